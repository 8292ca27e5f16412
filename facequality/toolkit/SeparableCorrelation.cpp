/*
 * Correlates an image with a 1-D kernel along its rows or its columns over a rectangle, writing
 * float results into a destination the size of the source. Correlate clips the rectangle to the
 * image and narrows it to the centres whose whole window fits. It computes those centres, through
 * RowOutputs for rows or through a tap-by-tap row sweep for columns, then optionally zeroes
 * everything else and leaves the clipped rectangle as the destination's region. SeparablePair
 * chains two such passes in crossed directions through an intermediate image, running the first
 * over the rectangle grown by a margin.
 */
#include "facequality/toolkit/SeparableCorrelation.h"

#include <algorithm>
#include <cstddef>

#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Kernels.h"

namespace OMRA {

namespace {

// Outputs added up together along a row.
constexpr int kBlock = 8;

// Computes out[i] = sum over t of in[i+t]*k[t] for i in [0,count), so `in` must hold count+n-1
// readable values. Each block keeps eight accumulators that sum the taps in the same order as the
// tail loop, so both paths give the same result. For count 19, two blocks cover outputs 0..15 and
// the tail computes 16..18.
template <class T>
void RowOutputs(const T* in, float* out, int count, const float* k, int n) {
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        float acc[kBlock] = {};
        for (int t = 0; t < n; ++t) {
            const float kt = k[t];
            const T* p = in + i + t;
            for (int j = 0; j < kBlock; ++j) acc[j] += static_cast<float>(p[j]) * kt;
        }
        for (int j = 0; j < kBlock; ++j) out[i + j] = acc[j];
    }
    for (; i < count; ++i) {
        float s = 0.0f;
        for (int t = 0; t < n; ++t) s += static_cast<float>(in[i + t]) * k[t];
        out[i] = s;
    }
}

template <class T>
void Correlate(const ImageT<T>& src, const PixelBox& boxIn, const Taps& taps, bool horizontal, ImageT<float>& dst,
               bool zeroOutside) {
    const int W = src.width, H = src.height, n = taps.Count();
    if (dst.width != W || dst.height != H) {
        dst.Resize(W, H);
        dst.Fill(0.0f);
    }
    PixelBox box = boxIn;
    box.x0 = std::max(box.x0, 0);
    box.y0 = std::max(box.y0, 0);
    box.x1 = std::min(box.x1, W - 1);
    box.y1 = std::min(box.y1, H - 1);
    // An empty source, no taps, or a kernel longer than the side being filtered computes nothing:
    // dst keeps its values and only its region becomes the clipped box.
    if (src.data == nullptr || n < 1 || n > (horizontal ? W : H)) {
        box.ApplyTo(dst);
        return;
    }
    // A centre x needs x-half >= 0 and x-half+n-1 <= W-1, which gives the bounds below; for W 100
    // and n 5 (half 2), centres 2..97 are computed.
    const int half = n / 2;
    // Centres whose window fits.
    PixelBox valid = box;
    if (horizontal) {
        valid.x0 = std::max(box.x0, half);
        valid.x1 = std::min(box.x1, W - n + half);
    } else {
        valid.y0 = std::max(box.y0, half);
        valid.y1 = std::min(box.y1, H - n + half);
    }
    const float* k = taps.v.data();
    if (!valid.Empty()) {
        if (horizontal) {
            for (int y = valid.y0; y <= valid.y1; ++y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
                // The input starts half a kernel before the first centre, so out[0] takes the
                // window that begins at valid.x0-half.
                RowOutputs(src.data + row + valid.x0 - half, dst.data + row + valid.x0, valid.Width(), k, n);
            }
        } else {
            const int w = valid.Width();
            for (int y = valid.y0; y <= valid.y1; ++y) {
                float* out = dst.data + static_cast<std::ptrdiff_t>(y) * W + valid.x0;
                // The row is cleared, then each tap adds source row y-half+t, so the sum runs over
                // the taps in order, as in the horizontal path.
                std::fill(out, out + w, 0.0f);
                for (int t = 0; t < n; ++t) {
                    const T* in = src.data + static_cast<std::ptrdiff_t>(y - half + t) * W + valid.x0;
                    const float kt = k[t];
                    for (int x = 0; x < w; ++x) out[x] += static_cast<float>(in[x]) * kt;
                }
            }
        }
    }
    // This zeroes every pixel outside the valid centres, including pixels outside the box, by
    // narrowing the region to `valid` before the region is set back to the box below.
    if (zeroOutside) {
        if (valid.Empty()) {
            dst.Fill(0.0f);
        } else {
            valid.ApplyTo(dst);
            dst.ZeroOutsideROI();
        }
    }
    box.ApplyTo(dst);
}

}  // namespace

// Builds a one-column image n rows tall, fills it with the chosen generator and copies its values;
// without data the taps stay empty, and Correlate then computes nothing.
Taps MakeTaps(KernelShape shape, int n, float sigma) {
    ImageT<float> k;
    k.Create(1, n, 1, 0.0f);
    switch (shape) {
        case KernelShape::kGaussian: k.SetGaussian1D(sigma); break;
        case KernelShape::kNormalizedGaussian: k.SetNormalizedGaussian1D(sigma); break;
        case KernelShape::kFirstDerivative: k.SetGaussianDerivative1D(sigma); break;
        case KernelShape::kSecondDerivative: k.SetGaussianSecondDerivative1D(sigma); break;
        case KernelShape::kThirdDerivative: k.SetGaussianThirdDerivative1D(sigma); break;
    }
    Taps t;
    if (k.data != nullptr) t.v.assign(k.data, k.data + k.count);
    return t;
}

void CorrelateAlong(const ImageT<unsigned char>& src, const PixelBox& box, const Taps& k, bool horizontal,
                    ImageT<float>& dst, bool zeroOutside) {
    Correlate(src, box, k, horizontal, dst, zeroOutside);
}

void CorrelateAlong(const ImageT<float>& src, const PixelBox& box, const Taps& k, bool horizontal,
                    ImageT<float>& dst, bool zeroOutside) {
    Correlate(src, box, k, horizontal, dst, zeroOutside);
}

void SeparablePair(const ImageT<unsigned char>& src, const PixelBox& box, int margin, const Taps& first,
                   bool firstHorizontal, const Taps& second, ImageT<float>& between, ImageT<float>& out,
                   bool zeroOutside) {
    // `between` is cleared on every call, so pixels that the first pass does not compute read as 0
    // in the second pass.
    if (between.width != src.width || between.height != src.height) between.Resize(src.width, src.height);
    between.Fill(0.0f);
    CorrelateAlong(src, box.Grown(margin, src.width, src.height), first, firstHorizontal, between, zeroOutside);
    CorrelateAlong(between, box, second, !firstHorizontal, out, zeroOutside);
}

}  // namespace OMRA
