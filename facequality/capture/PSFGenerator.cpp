/*
 * Builds the square blur kernel that `type` selects. Sizes pass through BoundedOddSide, which maps
 * every request, NaN included, to an odd side of at least 3, or to kMaxSide + 1 as a refusal.
 * OddSide and Line turn that refusal into kAllocationError, while PlannedSide only reports it.
 * Generate dispatches on `type`, and LineGaussian builds both a line and a Gaussian and convolves
 * one with the other.
 */
#include "facequality/capture/PSFGenerator.h"

#include <algorithm>
#include <cmath>

#include "facequality/toolkit/Convolve.h"

namespace OMRA {

namespace {

// A failed resize becomes kAllocationError, so no kernel is written through a null pointer.
template <class T>
T* SizedOrThrow(ImagePlainT<T>& psf, int n) {
    T* p = psf.Resize(n, n);
    if (p == nullptr) throw kAllocationError;
    return p;
}

template <class T>
void Normalise(T* v, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += v[i];
    // A sum that is zero, negative or NaN leaves the values as they are instead of being divided
    // by.
    if (!(sum > 0.0)) return;
    const T k = static_cast<T>(sum);
    for (int i = 0; i < count; ++i) v[i] /= k;
}

// Rounding half away from zero, for values known to fit an int.
int RoundAway(float v) { return static_cast<int>(v < 0.0f ? v - 0.5f : v + 0.5f); }

}  // namespace

template <class T>
int PSFGenerator<T>::BoundedOddSide(T v) {
    if (!(v >= static_cast<T>(3))) return 3;  // also NaN and every negative size
    if (!(v < static_cast<T>(kMaxSide + 1))) return kMaxSide + 1;
    // Setting the lowest bit rounds an even truncation up: 10 and 10.9 both give 11, and 4094.9
    // gives 4095, so this branch never goes past kMaxSide.
    return static_cast<int>(v) | 1;
}

template <class T>
int PSFGenerator<T>::OddSide(T v) {
    const int n = BoundedOddSide(v);
    if (n > kMaxSide) throw kAllocationError;
    return n;
}

template <class T>
int PSFGenerator<T>::LineSide() const {
    const float theta = static_cast<float>(angle) * 0.01745f;
    const float len = static_cast<float>(length);
    // A non-finite input, or a length beyond kMaxSide, is refused before the float products are
    // rounded into an int they might not fit.
    if (!std::isfinite(len) || !std::isfinite(theta) || std::fabs(len) > static_cast<float>(kMaxSide))
        return kMaxSide + 1;
    // The side is taken from the line's horizontal and vertical extent. Length 10 at angle 0 gives
    // bx 10 and by 0, so the side is 11; at 45 degrees both are 7, so the side is 7.
    const int bx = std::abs(RoundAway(len * std::cos(theta))), by = std::abs(RoundAway(len * std::sin(theta)));
    return std::min(std::max(3, std::max(bx | 1, by | 1)), kMaxSide + 1);
}

template <class T>
int PSFGenerator<T>::PlannedSide() const {
    switch (type) {
        case kBox: return BoundedOddSide(length);
        case kGaussian:
        case kGaussianToo: return BoundedOddSide(kernelSize);
        case kLine: return LineSide();
        case kLineGaussian: return std::max(LineSide(), BoundedOddSide(kernelSize));
        default: return 0;
    }
}

template <class T>
void PSFGenerator<T>::Generate(ImagePlainT<T>& psf) {
    switch (type) {
        case kBox: Box(psf); break;
        case kGaussian:
        case kGaussianToo: Gaussian(psf); break;
        case kLine: Line(psf); break;
        case kLineGaussian: LineGaussian(psf); break;
        default: break;  // the buffer keeps the kernel it holds
    }
}

template <class T>
void PSFGenerator<T>::Box(ImagePlainT<T>& psf) {
    const int n = OddSide(length);
    SizedOrThrow(psf, n);
    // Every cell gets 1/(n*n), for example 1/121 when n is 11.
    psf.ResizeFill(n, n, static_cast<T>(1) / static_cast<T>(n * n));
}

template <class T>
void PSFGenerator<T>::Gaussian(ImagePlainT<T>& psf) {
    const int n = OddSide(kernelSize);
    T* p = SizedOrThrow(psf, n);
    std::fill(p, p + n * n, static_cast<T>(0));
    // The derived sigma is written back to the member, so later calls reuse it; n = 9 gives 1.5.
    if (sigma < static_cast<T>(0.0001)) sigma = static_cast<T>(n) * static_cast<T>(0.16666667);
    const T s2 = sigma * sigma;
    const int h = n / 2;
    for (int i = -h; i <= h; ++i) {
        // The weight exp(-(i*i + j*j) / sigma^2) is a row factor times a column factor, so fi is
        // computed once per row.
        const T fi = std::exp(-static_cast<T>(i * i) / s2);
        T* row = p + static_cast<std::ptrdiff_t>(i + h) * n;
        // Filled symmetrically from both ends, as the two halves are equal.
        for (int j = 0; j <= h; ++j) {
            const T v = fi * std::exp(-static_cast<T>(j * j) / s2);
            row[h - j] = v;
            row[h + j] = v;
        }
    }
    Normalise(p, n * n);
}

template <class T>
void PSFGenerator<T>::Line(ImagePlainT<T>& psf) {
    const int n = LineSide();
    if (n > kMaxSide) throw kAllocationError;
    const float theta = static_cast<float>(angle) * 0.01745f;
    const float c = std::cos(theta), s = std::sin(theta);
    T* p = SizedOrThrow(psf, n);
    std::fill(p, p + n * n, static_cast<T>(0));
    const int m = n / 2;
    // This is the perpendicular distance of (x, y) from the line through the centre with direction
    // (c, s); pixels closer than 1 get weight 1 - d.
    const auto dist = [&](int x, int y) { return std::fabs(static_cast<float>(x - m) * s - static_cast<float>(y - m) * c); };
    double total = 0.0;
    const auto accept = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= n || y >= n) return;
        const float d = dist(x, y);
        if (!(d < 1.0f)) return;
        const T w = static_cast<T>(1.0f - d);
        p[static_cast<std::ptrdiff_t>(y) * n + x] = w;
        // Each accepted pixel is also written at its point mirror through the centre, so only the
        // half from the centre outwards needs walking; the centre itself is counted once.
        if (x == m && y == m) {
            total += w;
        } else {
            p[static_cast<std::ptrdiff_t>(n - 1 - y) * n + (n - 1 - x)] = w;
            total += 2.0 * w;
        }
    };
    // The walk steps one pixel along the axis the line lies closer to, so the other coordinate
    // moves at most one per step, and testing it with its two neighbours covers the line.
    const bool alongX = std::fabs(c) > 0.707f;
    const float slope = alongX ? s / c : c / s;
    float fx = static_cast<float>(m), fy = static_cast<float>(m);
    // At angle 0 with n = 11, only row 5 is closer than 1. The centre and x = 6..10 get 1, with
    // mirrors at x = 0..4, for a total of 11, so each weight ends at 1/11.
    for (int k = 0; k <= m; ++k) {
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        if (alongX) {
            accept(ix, iy);
            accept(ix, iy + 1);
            accept(ix, iy - 1);
            fx += 1.0f;
            fy += slope;
        } else {
            accept(ix, iy);
            accept(ix + 1, iy);
            accept(ix - 1, iy);
            fy += 1.0f;
            fx += slope;
        }
    }
    if (total > 0.0) {
        const T k = static_cast<T>(total);
        for (int i = 0; i < n * n; ++i) p[i] /= k;
    }
}

template <class T>
void PSFGenerator<T>::LineGaussian(ImagePlainT<T>& psf) {
    ImagePlainT<T> line, gauss;
    Line(line);
    Gaussian(gauss);
    // The wider kernel is convolved with the other (the Gaussian is the
    // source when both are as wide).
    ImagePlainT<T>& source = line.width > gauss.width ? line : gauss;
    ImagePlainT<T>& kernel = line.width > gauss.width ? gauss : line;
    ImagePadT<float> src;
    src.Borrow(source.data, source.width, source.height);
    ImageT<float> result;
    Convolve2D(src, kernel.data, kernel.width, kernel.height, result);
    const int n = result.width;
    T* buffer = result.data;
    // The result gives up its buffer before psf attaches it, leaving psf the only image holding
    // it.
    result.Release();
    psf.Attach(buffer, n, n);
    Normalise(psf.data, n * n);
}

template class PSFGenerator<float>;

}  // namespace OMRA
