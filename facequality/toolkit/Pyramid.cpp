/*
 * Builds multi-resolution images: a separable Gaussian smooth limited to the image's region,
 * decimation by whole steps, a Gaussian pyramid whose levels smooth and halve the previous one,
 * and a pyramid splitting each level into four sub-bands with low- and high-pass taps. Both
 * pyramids cap their depth at floor(log2) of the region's shorter side. TImagePyramid::Build runs
 * Allocate before Reduce because Reduce writes into the levels Allocate created;
 * TWavePyramid::Build sizes and fills its bands itself.
 */
#include "facequality/toolkit/Pyramid.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/Kernels.h"
#include "facequality/toolkit/Region.h"

namespace OMRA {

namespace {

using Rect = RegionRect;

// True when the rectangle reaches every image edge, so restricting a pass to it gains nothing.
bool Covers(const Rect& r, int W, int H) { return r.x0 <= 0 && r.y0 <= 0 && r.x1 >= W - 1 && r.y1 >= H - 1; }

template <class T>
T FromSum(float s) {
    if constexpr (std::is_same_v<T, unsigned char>) {
        // Taps sum to 1, so the sum of bytes stays within 0..255 up to rounding.
        return static_cast<unsigned char>(std::min(std::max(s, 0.0f), 255.0f));
    } else {
        return s;
    }
}

// One pass of an n-tap correlation along x (vertical false) or y over the
// windows of `region` (partial: a region smaller than the image, whose window
// centres must lie in it); dst has src's size, 0 outside the windows.
template <class T>
void SmoothPass(const ImageT<T>& src, const Rect& region, bool partial, const float* taps, int n, bool vertical,
                ImageT<T>& dst) {
    dst.ResizeClear(src.width, src.height);
    const int kw = vertical ? 1 : n, kh = vertical ? n : 1;
    // A kernel longer than the image in its direction leaves dst all zero.
    if (kw > src.width || kh > src.height) return;
    const FilterGeometryT g =
        FilterWindows(src.width, src.height, partial, region.x0, region.y0, region.x1, region.y1, kw, kh);
    const int W = src.width;
    for (int y = g.y0; y <= g.y1; ++y) {
        // g.hw and g.hh shift the output to the window centre: the window starting at column x is
        // written to column x + hw.
        T* out = dst.data + static_cast<std::ptrdiff_t>(y + g.hh) * W + g.hw;
        for (int x = g.x0; x <= g.x1; ++x) {
            const T* p = src.data + static_cast<std::ptrdiff_t>(y) * W + x;
            float s = 0.0f;
            if (vertical) {
                // Vertical taps step one whole row, W elements, at a time.
                for (int i = 0; i < n; ++i) s += static_cast<float>(p[static_cast<std::ptrdiff_t>(i) * W]) * taps[i];
            } else {
                for (int i = 0; i < n; ++i) s += static_cast<float>(p[i]) * taps[i];
            }
            out[x] = FromSum<T>(s);
        }
    }
}

template <class T>
void Smooth(const ImageT<T>& src, ImageT<T>& dst, int size, float sigma) {
    // An in-place call would clear its own source in the first pass, so it smooths a copy instead.
    if (&src == &dst) {
        const ImageT<T> copy(src);
        Smooth(copy, dst, size, sigma);
        return;
    }
    // A sigma of 0 or below becomes 3, and any other sigma under 0.25 is raised to 0.25.
    if (sigma <= 0.0f) sigma = 3.0f;
    if (sigma < 0.25f) sigma = 0.25f;
    // A size of 2 or less is derived from sigma: sigma 1.1 gives int(3.7) = 3 taps, sigma 3 gives
    // int(7.5) = 7.
    if (size <= 2) size = static_cast<int>(2.0f * sigma + 1.5f);
    const int half = size / 2;
    ImageT<float> kernel;
    kernel.Create(1, size, 1);
    kernel.SetNormalizedGaussian1D(sigma);

    const Rect region = RegionOf(src);
    // Filtering is partial only when a region is active, non-empty and smaller than the image;
    // otherwise whole windows are used.
    const bool partial = src.roiActive && !src.ROICoversImage() && !region.empty();
    ImageT<T> rows;
    if (region.empty()) {
        dst.ResizeClear(src.width, src.height);
    } else {
        // Rows are needed half a kernel beyond the region for the column pass.
        const Rect grown{std::max(region.x0 - half, 0), std::max(region.y0 - half, 0),
                         std::min(region.x1 + half, src.width - 1), std::min(region.y1 + half, src.height - 1)};
        // The row pass uses whole-image windows once the grown rectangle reaches every edge.
        SmoothPass(src, grown, partial && !Covers(grown, src.width, src.height), kernel.data, size, false, rows);
        SmoothPass(rows, region, partial, kernel.data, size, true, dst);
    }
    ImageT<T>::CopyROI(src, dst);
}

}  // namespace

// Multiplying log10 by 3.321928, about 1 / log10 2, gives log2: x = 256 gives 8 up to float
// rounding.
float Log2OfSize(float x) { return static_cast<float>(std::log10(static_cast<double>(x))) * 3.321928f; }

int FloorLog2OfSize(float x) { return static_cast<int>(std::floor(Log2OfSize(x))); }

int CeilLog2OfSize(float x) { return static_cast<int>(std::ceil(Log2OfSize(x))); }

// Levels needed to bring the image down to the minimum size, capped at floor(log2) of the shorter
// side. For 640x480 with minimum 40x30, both axes need ceil(log2 16) = 4, and the cap is
// floor(log2 480) = 8, so the result is 4. Any size below 1 gives 0.
int PyramidLevelCount(int width, int height, int minWidth, int minHeight) {
    if (width < 1 || height < 1 || minWidth < 1 || minHeight < 1) return 0;
    const int limit = FloorLog2OfSize(static_cast<float>(std::min(width, height)));
    const int a = CeilLog2OfSize(static_cast<float>(width) / static_cast<float>(minWidth));
    const int b = CeilLog2OfSize(static_cast<float>(height) / static_cast<float>(minHeight));
    const int n = std::max(a, b);
    return n > limit ? limit : std::max(n, 0);
}

template <class L>
void Decimate(const ImageT<L>& src, ImageT<L>& dst, int stepX, int stepY) {
    if (stepX < 1 || stepY < 1) return;
    const Rect r = RegionOf(src);
    if (r.empty()) return;
    // The output is the region size divided by the step, rounded down, and each sample is the last
    // pixel of its block; step 2 takes columns x0 + 1, x0 + 3, and so on.
    const int outW = r.w() / stepX, outH = r.h() / stepY;
    if (outW < 1 || outH < 1) return;
    // This comes after the size checks, so an in-place call that produces nothing leaves dst
    // unchanged.
    if (&src == &dst) {
        const ImageT<L> copy(src);
        Decimate(copy, dst, stepX, stepY);
        return;
    }
    dst.ResizeClear(outW, outH);
    dst.SetFullROI();
    for (int row = 0; row < outH; ++row) {
        const L* in = src.data + static_cast<std::ptrdiff_t>(r.y0 + stepY * row + stepY - 1) * src.width + r.x0 +
                      stepX - 1;
        L* out = dst.data + static_cast<std::ptrdiff_t>(row) * outW;
        for (int c = 0; c < outW; ++c) out[c] = in[static_cast<std::ptrdiff_t>(stepX) * c];
    }
}

template void Decimate<unsigned char>(const ImageT<unsigned char>&, ImageT<unsigned char>&, int, int);
template void Decimate<float>(const ImageT<float>&, ImageT<float>&, int, int);

void PyramidSmooth(const ImageT<unsigned char>& src, ImageT<unsigned char>& dst, int size, float sigma) {
    Smooth(src, dst, size, sigma);
}

void PyramidSmooth(const ImageT<float>& src, ImageT<float>& dst, int size, float sigma) {
    Smooth(src, dst, size, sigma);
}

// ---- Gaussian pyramid ---------------------------------------------------------

template <class S, class L>
int TImagePyramid<S, L>::Allocate(int requested) {
    if (source == nullptr) return 0;
    const Rect r = RegionOf(*source);
    // The cap comes from the region's shorter side: a 100x60 region allows floor(log2 60) = 5
    // levels.
    levelLimit = r.empty() ? 0 : std::max(FloorLog2OfSize(static_cast<float>(std::min(r.w(), r.h()))), 0);
    // A request outside 1..levelLimit takes the cap.
    const int n = requested >= 1 && requested <= levelLimit ? requested : levelLimit;
    FreeLevels();
    levels = new (std::nothrow) ImageT<L>[static_cast<std::size_t>(n)];
    // Returns 0 without a source, -1 when the level array cannot be allocated, and 1 on success.
    if (levels == nullptr) return -1;
    levelCount = n;
    // Level i halves the region i + 1 times: 100x60 gives 50x30, 25x15, 12x7, and so on.
    for (int i = 0; i < n; ++i) levels[i].Create(1, r.w() >> (i + 1), r.h() >> (i + 1), L());
    return 1;
}

template <class S, class L>
int TImagePyramid<S, L>::Reduce() {
    // Returns 1 even when there is nothing to reduce.
    if (source == nullptr || levelCount < 1) return 1;
    int size = 5;
    float sigma = 1.1f;
    ImageT<L> converted;
    // When the source and level types differ, the source is converted once for the first level.
    if constexpr (!std::is_same_v<S, L>) converted = *source;
    for (int i = 0; i < levelCount; ++i) {
        const ImageT<L>* input;
        if (i > 0) {
            input = &levels[i - 1];
        } else if constexpr (std::is_same_v<S, L>) {
            input = source;
        } else {
            input = &converted;
        }
        const int W = input->width, H = input->height;
        // The kernel shrinks to fit a small input: a 4-pixel side gives size 4 and sigma 1. size
        // is not reset, so the smaller kernel carries over to later, smaller levels.
        if (size > W) {
            size = W;
            sigma = 0.25f * static_cast<float>(W);
        }
        if (size > H) {
            size = H;
            sigma = 0.25f * static_cast<float>(H);
        }
        // Size 2 falls under Smooth's rule for sizes of 2 or less, which recomputes it from sigma
        // 0.5 as int(2.5) = 2.
        if (size < 2) {
            size = 2;
            sigma = 0.5f;
        }
        ImageT<L> smoothed;
        PyramidSmooth(*input, smoothed, size, sigma);
        // Every second pixel of the smoothed image, taken from the second row and column of the
        // region.
        Decimate(smoothed, levels[i], 2, 2);
    }
    return 1;
}

template <class S, class L>
int TImagePyramid<S, L>::Build(int requested) {
    const int r = Allocate(requested);
    if (r > 0) {
        reduceMethod = 0;
        Reduce();
    }
    return r;
}

template <class S, class L>
void TImagePyramid<S, L>::FreeLevels() {
    // auxLevels is released with the levels, so no band array outlives them.
    if (auxLevels != nullptr) {
        delete[] auxLevels;
        auxLevels = nullptr;
    }
    if (levels != nullptr) {
        delete[] levels;
        levels = nullptr;
        levelCount = 0;
    }
}

// The third instance smooths a byte source into float levels through the conversion in Reduce.
template class TImagePyramid<unsigned char, unsigned char>;
template class TImagePyramid<float, float>;
template class TImagePyramid<unsigned char, float>;

// ---- Haar wavelet pyramid -----------------------------------------------------

namespace {

// Every second column (from one right of the region's corner), the column
// filter, then every second row.
void ColumnsAndDecimate(const ImageT<float>& t, const float* taps, ImageT<float>& dst) {
    ImageT<float> a, b;
    Decimate(t, a, 2, 1);
    Convolve2D(a, taps, 1, 2, b);
    Decimate(b, dst, 1, 2);
}

}  // namespace

// The source starts null, so Build returns 0 until a source is set.
TWavePyramid::TWavePyramid()
    : TImagePyramid<unsigned char, float>(nullptr),
      bandLL(nullptr),
      bandLH(nullptr),
      bandHL(nullptr),
      bandHH(nullptr),
      requestedLevels(0) {}

TWavePyramid::~TWavePyramid() { FreeBands(); }

void TWavePyramid::FreeBands() {
    for (ImageT<float>** band : {&bandLL, &bandLH, &bandHL, &bandHH}) {
        delete[] *band;
        *band = nullptr;
    }
    // levelCount is reset so that a failed Build reports no levels.
    levelCount = 0;
}

int TWavePyramid::Build() {
    if (source == nullptr) return 0;
    const Rect r = RegionOf(*source);
    const int limit = r.empty() ? 0 : std::max(FloorLog2OfSize(static_cast<float>(std::min(r.w(), r.h()))), 0);
    FreeBands();
    levelLimit = limit;
    // The depth is limited to kMaxLevels as well as by the region's shorter side.
    const int n = std::min(kMaxLevels, limit);
    for (ImageT<float>** band : {&bandLL, &bandLH, &bandHL, &bandHH}) {
        *band = new (std::nothrow) ImageT<float>[static_cast<std::size_t>(n)];
        // An allocation failure releases the bands already made, so all four end up null.
        if (*band == nullptr) {
            FreeBands();
            return -1;
        }
        for (int i = 0; i < n; ++i) (*band)[i].Create(1, r.w() >> (i + 1), r.h() >> (i + 1), 0.0f);
    }
    levelCount = n;
    ImageT<float> t;
    // Rows of the source at the first level, of the previous approximation after.
    const auto rows = [&](int i, const float* taps) {
        if (i == 0) {
            ConvolveRows(*source, taps, t);
        } else {
            Convolve2D(bandLL[i - 1], taps, 2, 1, t);
        }
    };
    // Low-pass rows followed by low- and high-pass columns give LL and LH; high-pass rows followed
    // by the same give HL and HH. t is shared, so each rows call must precede its two column
    // passes. Level i + 1 reads bandLL[i], so levels are built in order.
    for (int i = 0; i < n; ++i) {
        rows(i, kLowPass);
        ColumnsAndDecimate(t, kLowPass, bandLL[i]);
        ColumnsAndDecimate(t, kHighPass, bandLH[i]);
        rows(i, kHighPass);
        ColumnsAndDecimate(t, kLowPass, bandHL[i]);
        ColumnsAndDecimate(t, kHighPass, bandHH[i]);
    }
    return 1;
}

}  // namespace OMRA
