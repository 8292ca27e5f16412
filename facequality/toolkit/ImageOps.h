#pragma once
// Operations on the toolkit's images: colour conversions between interleaved
// buffers and planes, statistics over the region of interest, value scaling,
// operations on the band outside the region, border cropping, the 3 x 3
// median and the buffer copy.
//
// Statistics add up in double: over a whole photograph a float sum loses the
// low bits of every pixel, and the variance formula E[v^2] - E[v]^2 would
// cancel to noise.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

// Start value of minimum searches: the largest value a pixel type holds.
template <class T>
constexpr T PixelTypeMax() {
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, GREY8>) {
        return T(255);
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        return 65535;
    } else if constexpr (std::is_same_v<T, int>) {
        return 2147483647;
    } else if constexpr (std::is_same_v<T, float>) {
        return FLT_MAX;
    } else if constexpr (std::is_same_v<T, double>) {
        return DBL_MAX;
    } else {
        return T();
    }
}

namespace detail {

template <class T>
constexpr bool kScalarGrey = std::is_same_v<T, unsigned char> || std::is_same_v<T, float>;

template <class T>
inline double PixelValue(const T& v) {
    return static_cast<double>(static_cast<std::conditional_t<std::is_same_v<T, float>, float, unsigned char>>(v));
}

// Visits every pixel of the walk (the region of interest when one is active
// and smaller than the image, else the whole buffer).
template <class T, class F>
void ForEachInWalk(ImageT<T>& img, F&& f) {
    const typename ImageT<T>::Span s = img.WalkSpan();
    for (int r = 0; r < s.rows; ++r) {
        T* p = s.first + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int i = 0; i < s.rowLength; ++i) f(p[i]);
    }
}

template <class T>
long long WalkPixelCount(const ImageT<T>& img) {
    const typename ImageT<T>::Span s = img.WalkSpan();
    return static_cast<long long>(s.rows) * s.rowLength;
}

inline unsigned char ClampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Interleaved source with the stated size and a buffer to read.
template <class P>
bool HasPixels(const ImagePlainT<P>& src) {
    return src.data != nullptr && src.width > 0 && src.height > 0;
}

}  // namespace detail

// ---- colour conversions ------------------------------------------------------

// Studio-range BT.601 planes (Y 16..235), single precision, truncated.
inline void ConvertToYCbCr601(const ImagePlainT<unsigned char>& src, ImageYCbCr<unsigned char>& dst) {
    if (!detail::HasPixels(src)) return;
    dst.Y.Resize(src.width, src.height);
    dst.Cb.Resize(src.width, src.height);
    dst.Cr.Resize(src.width, src.height);
    const int n = dst.Y.count;
    const unsigned char* p = src.data;
    if (src.channels == 3) {
        for (int i = 0; i < n; ++i, p += 3) {
            const float r = p[0], g = p[1], b = p[2];
            dst.Y.data[i] = static_cast<unsigned char>(16.0f + (65.738f * r + 129.057f * g + 25.064f * b) / 256.0f);
            dst.Cb.data[i] = static_cast<unsigned char>(128.0f + (112.439f * b - (74.494f * g + 37.945f * r)) / 256.0f);
            dst.Cr.data[i] = static_cast<unsigned char>(128.0f + (112.439f * r - 94.154f * g - 18.285f * b) / 256.0f);
        }
    } else if (src.channels == 1) {
        for (int i = 0; i < n; ++i) {
            dst.Y.data[i] = static_cast<unsigned char>(16.0f + 219.859f * static_cast<float>(p[i]) / 256.0f);
            dst.Cb.data[i] = 128;
            dst.Cr.data[i] = 128;
        }
    } else {
        // Other layouts are not read; the planes hold a defined black.
        dst.Y.Fill(0);
        dst.Cb.Fill(0);
        dst.Cr.Fill(0);
    }
}

namespace detail {
// Full-range luma in 16-bit fixed point.
inline unsigned char FullRangeY(int r, int g, int b) { return ClampByte((19595 * r + 38470 * g + 7471 * b) >> 16); }
}  // namespace detail

// Full-range conversion in 16-bit fixed point. The integer weights are used
// as they are: grey results of the whole library were calibrated on them.
template <class P>
void ConvertToYCbCr(const ImagePlainT<P>& src, ImageYCbCr<GREY8>& dst) {
    static_assert(std::is_same_v<P, unsigned char> || std::is_same_v<P, GREY8>, "8-bit sources");
    if (!detail::HasPixels(src)) return;
    dst.Y.Resize(src.width, src.height);
    dst.Cb.Resize(src.width, src.height);
    dst.Cr.Resize(src.width, src.height);
    const int n = dst.Y.count;
    const P* p = src.data;
    if (src.channels == 3) {
        for (int i = 0; i < n; ++i, p += 3) {
            const int r = static_cast<unsigned char>(p[0]);
            const int g = static_cast<unsigned char>(p[1]);
            const int b = static_cast<unsigned char>(p[2]);
            dst.Y.data[i] = detail::FullRangeY(r, g, b);
            dst.Cb.data[i] = detail::ClampByte(((32768 * b - 21712 * g - 11056 * r) >> 16) + 128);
            dst.Cr.data[i] = detail::ClampByte(((32768 * r - 27440 * g - 5328 * b) >> 16) + 128);
        }
    } else if (src.channels == 1) {
        for (int i = 0; i < n; ++i) {
            dst.Y.data[i] = static_cast<unsigned char>(p[i]);
            dst.Cb.data[i] = 128;
            dst.Cr.data[i] = 128;
        }
    } else {
        dst.Y.Fill(GREY8());
        dst.Cb.Fill(GREY8());
        dst.Cr.Fill(GREY8());
    }
}

// The Y plane of ConvertToYCbCr alone, for users that need no colour: the
// same bytes at a third of the work. One channel is copied; other layouts
// give a defined black.
template <class P>
void ConvertToY(const ImagePlainT<P>& src, ImageT<GREY8>& Y) {
    static_assert(std::is_same_v<P, unsigned char> || std::is_same_v<P, GREY8>, "8-bit sources");
    if (!detail::HasPixels(src)) return;
    Y.Resize(src.width, src.height);
    const int n = Y.count;
    const P* p = src.data;
    if (src.channels == 3) {
        for (int i = 0; i < n; ++i, p += 3)
            Y.data[i] = detail::FullRangeY(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]),
                                           static_cast<unsigned char>(p[2]));
    } else if (src.channels == 1) {
        for (int i = 0; i < n; ++i) Y.data[i] = static_cast<unsigned char>(p[i]);
    } else {
        Y.Fill(GREY8());
    }
}

// Back to interleaved R, G, B. Planes of unequal size are not converted (a
// smaller chroma plane would be read past its end).
template <class P>
void ConvertYCbCrToRGB(const ImageYCbCr<P>& src, ImagePlainT<unsigned char>& dst) {
    static_assert(std::is_same_v<P, unsigned char> || std::is_same_v<P, GREY8>, "8-bit planes");
    if (src.Y.data == nullptr || src.Y.count <= 0) return;
    if (src.Cb.data == nullptr || src.Cr.data == nullptr || src.Cb.count != src.Y.count || src.Cr.count != src.Y.count)
        return;
    dst.ResizeRGB(src.Y.width, src.Y.height);
    if (dst.data == nullptr) return;
    const auto clamp = [](float v) {
        return static_cast<unsigned char>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
    };
    unsigned char* q = dst.data;
    for (int i = 0; i < src.Y.count; ++i, q += 3) {
        const float y = static_cast<unsigned char>(src.Y.data[i]);
        const float cb = static_cast<float>(static_cast<unsigned char>(src.Cb.data[i])) - 128.0f;
        const float cr = static_cast<float>(static_cast<unsigned char>(src.Cr.data[i])) - 128.0f;
        q[0] = clamp(y + 1.402f * cr);
        q[1] = clamp(y - 0.34414f * cb - 0.71414f * cr);
        q[2] = clamp(y + 1.772f * cb);
    }
}

template <class T>
template <class U>
void ImageRGB<T>::FromInterleaved(const ImagePlainT<unsigned char>& src) {
    static_assert(std::is_same_v<T, unsigned char>, "unsigned char planes");
    if (!detail::HasPixels(src)) return;
    R.Resize(src.width, src.height);
    G.Resize(src.width, src.height);
    B.Resize(src.width, src.height);
    const int n = R.count;
    const unsigned char* p = src.data;
    if (src.channels == 3) {
        for (int i = 0; i < n; ++i, p += 3) {
            R.data[i] = p[0];
            G.data[i] = p[1];
            B.data[i] = p[2];
        }
    } else if (src.channels == 1) {
        std::memcpy(R.data, p, static_cast<std::size_t>(n));
        std::memcpy(G.data, p, static_cast<std::size_t>(n));
        std::memcpy(B.data, p, static_cast<std::size_t>(n));
    } else {
        // Other layouts are not read; the planes hold a defined black.
        R.Fill(0);
        G.Fill(0);
        B.Fill(0);
    }
}

template <class T>
template <class U>
void ImageRGB<T>::ToInterleaved(ImagePlainT<unsigned char>& dst) {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, float>, "unsigned char or float planes");
    if (R.data == nullptr || G.data == nullptr || B.data == nullptr) return;
    if (G.count != R.count || B.count != R.count || R.count <= 0) return;
    dst.ResizeRGB(R.width, R.height);
    if (dst.data == nullptr) return;
    unsigned char* q = dst.data;
    for (int i = 0; i < R.count; ++i, q += 3) {
        q[0] = detail::PixelConvert<unsigned char, T>::Do(R.data[i]);
        q[1] = detail::PixelConvert<unsigned char, T>::Do(G.data[i]);
        q[2] = detail::PixelConvert<unsigned char, T>::Do(B.data[i]);
    }
}

template <class T>
template <class U>
void ImageT<T>::FromInterleaved(const ImagePlainT<unsigned char>& src) {
    static_assert(std::is_same_v<T, ColorRGB<GREY8>>, "colour images");
    if (!detail::HasPixels(src)) return;
    Resize(src.width, src.height);
    const unsigned char* p = src.data;
    if (src.channels == 3) {
        for (int i = 0; i < count; ++i, p += 3) data[i] = T(p[0], p[1], p[2]);
    } else if (src.channels == 1) {
        for (int i = 0; i < count; ++i) data[i] = T(p[i], p[i], p[i]);
    } else {
        Fill(T());
    }
}

// ---- statistics --------------------------------------------------------------

// Every statistic divides by the number of pixels it actually visited; an
// empty region gives 0.
template <class T>
template <class U>
float ImageT<T>::Sum() {
    static_assert(detail::kScalarGrey<T>, "float and unsigned char images");
    double s = 0.0;
    detail::ForEachInWalk(*this, [&](T& v) { s += detail::PixelValue(v); });
    return static_cast<float>(s);
}

template <class T>
template <class U>
float ImageT<T>::Variance() {
    static_assert(detail::kScalarGrey<T>, "float and unsigned char images");
    const long long n = detail::WalkPixelCount(*this);
    if (n <= 0) return 0.0f;
    double s = 0.0, s2 = 0.0;
    detail::ForEachInWalk(*this, [&](T& v) {
        const double d = detail::PixelValue(v);
        s += d;
        s2 += d * d;
    });
    const double mean = s / static_cast<double>(n);
    const double var = s2 / static_cast<double>(n) - mean * mean;
    return static_cast<float>(var > 0.0 ? var : 0.0);
}

template <class T>
template <class U>
float ImageT<T>::MeanAbsDeviation(float* meanOut) {
    static_assert(detail::kScalarGrey<T>, "float and unsigned char images");
    const long long n = detail::WalkPixelCount(*this);
    if (n <= 0) {
        if (meanOut != nullptr) *meanOut = 0.0f;
        return 0.0f;
    }
    double s = 0.0;
    detail::ForEachInWalk(*this, [&](T& v) { s += detail::PixelValue(v); });
    const double mean = s / static_cast<double>(n);
    double dev = 0.0;
    detail::ForEachInWalk(*this, [&](T& v) { dev += std::fabs(detail::PixelValue(v) - mean); });
    if (meanOut != nullptr) *meanOut = static_cast<float>(mean);
    return static_cast<float>(dev / static_cast<double>(n));
}

template <class T>
template <class U>
float ImageT<T>::MeanAbsDeviation() {
    return MeanAbsDeviation<U>(nullptr);
}

template <class T>
template <class U>
float ImageT<T>::MinPositive() {
    static_assert(std::is_same_v<T, float>, "float images");
    const float top = PixelTypeMax<float>();
    float best = top;
    detail::ForEachInWalk(*this, [&](T& v) {
        if (v > 0.0f && v < top && v < best) best = v;
    });
    return best;
}

// The candidate starts at the first pixel of the walk, so the answer always
// lies inside the region (and the first of equal maxima wins). An empty image
// gives (-1, -1) and 0.
template <class T>
template <class U>
float ImageT<T>::ArgMax(Coord2D<int>& pos) {
    static_assert(std::is_same_v<T, float>, "float images");
    const Span s = WalkSpan();
    if (s.rows <= 0 || s.rowLength <= 0 || width <= 0) {
        pos.x = -1;
        pos.y = -1;
        return 0.0f;
    }
    const T* best = s.first;
    for (int r = 0; r < s.rows; ++r) {
        const T* p = s.first + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int i = 0; i < s.rowLength; ++i)
            if (p[i] > *best) best = p + i;
    }
    const std::ptrdiff_t k = best - data;
    pos.x = static_cast<int>(k % width);
    pos.y = static_cast<int>(k / width);
    return *best;
}

// ---- value operations --------------------------------------------------------

template <class T>
template <class U>
void ImageT<T>::ClampTo255() {
    static_assert(std::is_same_v<T, float>, "float images");
    for (int i = 0; i < count; ++i) {
        if (data[i] > 255.0f) data[i] = 255.0f;
        if (data[i] < 0.0f) data[i] = 0.0f;
    }
}

// A region whose logarithms are all equal has no range to stretch; it
// becomes 0.
template <class T>
template <class U>
void ImageT<T>::LogScaleTo255() {
    static_assert(std::is_same_v<T, float>, "float images");
    float lo = FLT_MAX, hi = -FLT_MAX;
    detail::ForEachInWalk(*this, [&](T& v) {
        const float l = std::log(v + 1.0f);
        if (l < lo) lo = l;
        if (l > hi) hi = l;
    });
    if (!(hi > lo)) {
        detail::ForEachInWalk(*this, [](T& v) { v = 0.0f; });
        return;
    }
    const float f = 255.0f / (hi - lo);
    detail::ForEachInWalk(*this, [&](T& v) { v = f * (std::log(v + 1.0f) - lo); });
}

// Images of different sizes are left alone.
template <class T>
template <class U>
ImageT<T>& ImageT<T>::operator+=(const ImageT<float>& other) {
    static_assert(std::is_same_v<T, float>, "float images");
    if (other.width != width || other.height != height || other.data == nullptr || data == nullptr) return *this;
    const Span s = WalkSpan();
    for (int r = 0; r < s.rows; ++r) {
        const std::ptrdiff_t off = (s.first - data) + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int i = 0; i < s.rowLength; ++i) data[off + i] += other.data[off + i];
    }
    return *this;
}

template <class T>
template <class U>
ImageT<T>& ImageT<T>::operator/=(const float& d) {
    static_assert(std::is_same_v<T, float>, "float images");
    const float div = d;
    detail::ForEachInWalk(*this, [div](T& v) { v /= div; });
    return *this;
}

// ---- region operations -------------------------------------------------------

template <class T>
template <class U>
void ImageT<T>::ZeroOutsideROI() {
    static_assert(detail::kScalarGrey<T>, "float and unsigned char images");
    if (ROICoversImage() || data == nullptr) return;
    const int x0 = std::max(roiX0, 0), y0 = std::max(roiY0, 0);
    const int x1 = std::min(roiX1, width - 1), y1 = std::min(roiY1, height - 1);
    for (int y = 0; y < height; ++y) {
        T* row = data + static_cast<std::ptrdiff_t>(y) * width;
        if (y < y0 || y > y1 || x0 > x1) {
            std::fill(row, row + width, T());
        } else {
            std::fill(row, row + x0, T());
            std::fill(row + x1 + 1, row + width, T());
        }
    }
}

// Uses the stored corners whatever the flag says; corners beyond the image
// are cut to it, and an empty region changes nothing.
template <class T>
template <class U>
void ImageT<T>::ReplicateBorder() {
    static_assert(std::is_same_v<T, unsigned char>, "unsigned char images");
    if (data == nullptr) return;
    const int x0 = std::max(roiX0, 0), y0 = std::max(roiY0, 0);
    const int x1 = std::min(roiX1, width - 1), y1 = std::min(roiY1, height - 1);
    if (x0 > x1 || y0 > y1) return;
    for (int y = y0; y <= y1; ++y) {
        T* row = data + static_cast<std::ptrdiff_t>(y) * width;
        std::fill(row, row + x0, row[x0]);
        std::fill(row + x1 + 1, row + width, row[x1]);
    }
    const T* top = data + static_cast<std::ptrdiff_t>(y0) * width;
    for (int y = 0; y < y0; ++y) std::copy(top, top + width, data + static_cast<std::ptrdiff_t>(y) * width);
    const T* bottom = data + static_cast<std::ptrdiff_t>(y1) * width;
    for (int y = y1 + 1; y < height; ++y) std::copy(bottom, bottom + width, data + static_cast<std::ptrdiff_t>(y) * width);
}

// dst := src without `border` pixels on each side. A band that leaves nothing
// empties dst; a null source changes nothing.
inline void CropBorder(ImageT<unsigned char>& dst, const unsigned char* src, int width, int height, int border) {
    if (src == nullptr || border < 0) return;
    const long long w = static_cast<long long>(width) - 2LL * border;
    const long long h = static_cast<long long>(height) - 2LL * border;
    if (w < 1 || h < 1) {
        dst.Resize(0, 0);
        return;
    }
    dst.Resize(static_cast<int>(w), static_cast<int>(h));
    dst.Fill(0);
    for (int y = 0; y < h; ++y)
        std::memcpy(dst.data + static_cast<std::ptrdiff_t>(y) * w,
                    src + static_cast<std::ptrdiff_t>(y + border) * width + border, static_cast<std::size_t>(w));
}

// Smooths the pixels of dst outside dst's region from src with a 5 x 5 box of
// weight 0.04, leaving out samples beyond the image without renormalising.
// Images of different sizes are left alone.
inline void Filter5x5OutsideROI(const ImageT<unsigned char>& src, ImageT<unsigned char>& dst) {
    if (dst.ROICoversImage() || dst.data == nullptr || src.data == nullptr) return;
    if (src.width != dst.width || src.height != dst.height) return;
    const int W = dst.width, H = dst.height;
    const int x0 = std::max(dst.roiX0, 0), y0 = std::max(dst.roiY0, 0);
    const int x1 = std::min(dst.roiX1, W - 1), y1 = std::min(dst.roiY1, H - 1);
    const auto smooth = [&](int x, int y) {
        float s = 0.0f;
        for (int j = -2; j <= 2; ++j) {
            const int yy = y + j;
            if (yy < 0 || yy >= H) continue;
            for (int i = -2; i <= 2; ++i) {
                const int xx = x + i;
                if (xx < 0 || xx >= W) continue;
                s += 0.04f * static_cast<float>(src.data[static_cast<std::ptrdiff_t>(yy) * W + xx]);
            }
        }
        dst.data[static_cast<std::ptrdiff_t>(y) * W + x] = static_cast<unsigned char>(std::min(s, 255.0f));
    };
    for (int y = 0; y < H; ++y) {
        const bool band = y < y0 || y > y1 || x0 > x1;
        for (int x = 0; x < W; ++x)
            if (band || x < x0 || x > x1) smooth(x, y);
    }
}

namespace detail {

// The pixels a 3 x 3 median filters: the source region (the whole image
// without an active one) shrunk by one pixel, so that every window lies
// inside the image.
template <class T>
void MedianInterior(const ImageT<T>& src, int& x0, int& y0, int& x1, int& y1) {
    const int W = src.width, H = src.height;
    x0 = 0;
    y0 = 0;
    x1 = W - 1;
    y1 = H - 1;
    if (src.roiActive) {
        x0 = std::max(src.roiX0, 0);
        y0 = std::max(src.roiY0, 0);
        x1 = std::min(src.roiX1, W - 1);
        y1 = std::min(src.roiY1, H - 1);
    }
    x0 = std::max(x0 + 1, 1);
    y0 = std::max(y0 + 1, 1);
    x1 = std::min(x1 - 1, W - 2);
    y1 = std::min(y1 - 1, H - 2);
}

}  // namespace detail

// 3 x 3 median over the source region shrunk by one pixel; the region's
// outermost ring keeps the source values. A source without an active region
// is filtered over the whole image. dst ends with its region covering the
// whole image; pixels outside the source region are 0 when dst had to be
// sized, else what dst held.
inline void Median3x3(ImageT<unsigned char>& src, ImageT<unsigned char>& dst) {
    if (&src == &dst) {
        ImageT<unsigned char> copy(src);
        Median3x3(copy, dst);
        return;
    }
    if (dst.width != src.width || dst.height != src.height) dst.Create(1, src.width, src.height, 0);
    dst = src;
    if (src.data == nullptr || src.count <= 0) {
        dst.SetFullROI();
        return;
    }
    const int W = src.width;
    int x0, y0, x1, y1;
    detail::MedianInterior(src, x0, y0, x1, y1);
    OrderingMachine<unsigned char> order;
    order.Init();
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int k = 0;
            for (int j = -1; j <= 1; ++j) {
                const unsigned char* row = src.data + static_cast<std::ptrdiff_t>(y + j) * W + x - 1;
                order.buffer[k++] = row[0];
                order.buffer[k++] = row[1];
                order.buffer[k++] = row[2];
            }
            dst.data[static_cast<std::ptrdiff_t>(y) * W + x] = SelectMedian(8, order.buffer);
        }
    }
    dst.SetFullROI();
}

namespace detail {

// Median of nine values by a fixed exchange network (the values are
// reordered).
inline float Median9(float* p) {
    // Branch-free exchange: min and max compile to single instructions.
    const auto sort2 = [](float& a, float& b) {
        const float lo = std::min(a, b), hi = std::max(a, b);
        a = lo;
        b = hi;
    };
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[1]); sort2(p[3], p[4]); sort2(p[6], p[7]);
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[3]); sort2(p[5], p[8]); sort2(p[4], p[7]);
    sort2(p[3], p[6]); sort2(p[1], p[4]); sort2(p[2], p[5]);
    sort2(p[4], p[7]); sort2(p[4], p[2]); sort2(p[6], p[4]);
    sort2(p[4], p[2]);
    return p[4];
}

}  // namespace detail

// The float form: every pixel at least one pixel inside the source region
// receives the median of its 3 x 3 neighbourhood, the region's outermost
// ring and everything outside keep the source values; dst ends with its
// region covering the whole image.
inline void Median3x3(ImageT<float>& src, ImageT<float>& dst) {
    if (&src == &dst) {
        ImageT<float> copy(src);
        Median3x3(copy, dst);
        return;
    }
    if (src.data == nullptr || src.count <= 0) {
        dst.Create(1, 0, 0);
        return;
    }
    if (dst.width != src.width || dst.height != src.height || dst.data == nullptr) dst.Create(1, src.width, src.height);
    std::copy(src.data, src.data + src.count, dst.data);
    dst.SetFullROI();
    const int W = src.width;
    int x0, y0, x1, y1;
    detail::MedianInterior(src, x0, y0, x1, y1);
    float window[9];
    for (int y = y0; y <= y1; ++y) {
        const float* above = src.data + static_cast<std::ptrdiff_t>(y - 1) * W;
        const float* row = above + W;
        const float* below = row + W;
        float* out = dst.data + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = x0; x <= x1; ++x) {
            window[0] = above[x - 1]; window[1] = above[x]; window[2] = above[x + 1];
            window[3] = row[x - 1];   window[4] = row[x];   window[5] = row[x + 1];
            window[6] = below[x - 1]; window[7] = below[x]; window[8] = below[x + 1];
            out[x] = detail::Median9(window);
        }
    }
}

// Copies `length` bytes into *dst, reallocating with array new when the
// length differs from oldLength. 1 on success; 0 when there is nothing to copy,
// no buffer to copy into, or the allocation fails (then *dst is unchanged).
inline int CopyBuffer(unsigned length, const char* src, char** dst, int oldLength) {
    if (src == nullptr || length == 0 || dst == nullptr) return 0;
    if (static_cast<long long>(length) != static_cast<long long>(oldLength)) {
        char* fresh = new (std::nothrow) char[length];
        if (fresh == nullptr) return 0;
        delete[] *dst;
        *dst = fresh;
    } else if (*dst == nullptr) {
        return 0;
    }
    std::memcpy(*dst, src, length);
    return 1;
}

}  // namespace OMRA
