/*
 * Correlates or convolves an image with a float kernel into a float image, computing only windows
 * that lie fully inside the source. FilterWindows gives the range of window top-left corners,
 * either the whole image or the region of interest widened by half a kernel and clamped so that
 * each window fits. Filter sums each window and writes it at the window's centre offset, then can
 * clear everything it did not write. All public entry points go through Filter and differ only in
 * kernel source, flipping and clearing. FilterGeometry also points the source's cursor and end at
 * the window range.
 */
#include "facequality/toolkit/Convolve.h"

#include <algorithm>

#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

namespace {

// The windows of a kw x kh kernel on src; src itself is not touched.
template <class T>
FilterGeometryT WindowsOf(const ImageT<T>& src, int kw, int kh) {
    // The region only limits the windows when it is active and does not already cover the whole
    // image.
    return FilterWindows(src.width, src.height, src.roiActive && !src.ROICoversImage(), src.roiX0, src.roiY0,
                         src.roiX1, src.roiY1, kw, kh);
}

template <class T>
FilterGeometryT GeometryOf(ImageT<T>& src, int kw, int kh) {
    const FilterGeometryT g = WindowsOf(src, kw, kh);
    // With no windows or no data, cursor equals end, so a walk from cursor to end visits nothing.
    if (g.Empty() || src.data == nullptr || g.kw < 1 || g.kh < 1) {
        src.cursor = src.data;
        src.end = src.data;
    } else {
        // end is one past the top-left pixel of the last window.
        src.cursor = src.PixelAt(g.x0, g.y0);
        src.end = src.PixelAt(g.x1, g.y1) + 1;
    }
    return g;
}

// Flip turns the kernel by 180 degrees (convolution).
template <class T>
void Filter(const ImageT<T>& srcIn, const float* kernel, int kw, int kh, ImageT<float>& dst, bool zeroOutside,
            bool flip) {
    // A filter into its own source would read pixels it has already written.
    if constexpr (std::is_same_v<T, float>) {
        // The recursive call receives the copy, which is not dst, so it cannot recurse again.
        if (&srcIn == &dst) {
            ImageT<float> copy(srcIn);
            Filter(copy, kernel, kw, kh, dst, zeroOutside, flip);
            return;
        }
    }
    const ImageT<T>& src = srcIn;
    // kh <= 0 means a square kernel of side kw.
    if (kh <= 0) kh = kw;
    // dst is only resized and cleared on a size mismatch. Otherwise its old pixels outside the
    // written area remain unless zeroOutside is set.
    if (dst.width != src.width || dst.height != src.height) {
        dst.Resize(src.width, src.height);
        dst.Fill(0.0f);
    }
    // An unusable kernel, or one larger than the source, writes no pixels.
    if (kernel == nullptr || kw < 1 || kh < 1 || kw > src.width || kh > src.height || src.data == nullptr) {
        ImageT<float>::CopyROI(src, dst);
        return;
    }
    const FilterGeometryT g = WindowsOf(src, kw, kh);
    const int W = src.width;
    for (int y = g.y0; y <= g.y1; ++y) {
        for (int x = g.x0; x <= g.x1; ++x) {
            float s = 0.0f;
            for (int r = 0; r < kh; ++r) {
                const T* sp = src.data + static_cast<std::ptrdiff_t>(y + r) * W + x;
                // Flipping reads kernel row kh-1-r and column kw-1-c, which turns the kernel by
                // 180 degrees.
                const float* kp = flip ? kernel + static_cast<std::ptrdiff_t>(kh - 1 - r) * kw : kernel + static_cast<std::ptrdiff_t>(r) * kw;
                if (flip) {
                    for (int c = 0; c < kw; ++c) s += static_cast<float>(sp[c]) * kp[kw - 1 - c];
                } else {
                    for (int c = 0; c < kw; ++c) s += static_cast<float>(sp[c]) * kp[c];
                }
            }
            // The sum lands at the window centre. A 3 x 3 window at (0,0) writes dst(1,1), so a
            // border of hw columns and hh rows is never written.
            dst.data[static_cast<std::ptrdiff_t>(y + g.hh) * W + x + g.hw] = s;
        }
    }
    if (zeroOutside) {
        if (g.Empty()) {
            dst.Fill(0.0f);
        } else {
            // Marks the written area as dst's region so that ZeroOutsideROI clears the unwritten
            // border.
            dst.SetROI(g.x0 + g.hw, g.y0 + g.hh, g.x1 + g.hw, g.y1 + g.hh);
            dst.ZeroOutsideROI();
        }
    }
    ImageT<float>::CopyROI(src, dst);
}

}  // namespace

FilterGeometryT FilterWindows(int W, int H, bool partial, int rx0, int ry0, int rx1, int ry1, int kw, int kh) {
    FilterGeometryT g;
    g.kw = kw;
    g.kh = kh <= 0 ? kw : kh;
    // hw comes from kw, while hh comes from kh after the default, which may itself be kw.
    g.hw = kw / 2;
    g.hh = g.kh / 2;
    if (partial) {
        // Example: W = 100, kw = 5 (hw = 2) and region x 10..98 give x0 = 8 and x1 = 96, which is
        // clamped to 95 because 96 + 5 > 100.
        g.x0 = std::max(rx0 - g.hw, 0);
        g.x1 = rx1 - g.hw;
        if (g.x1 + g.kw > W) g.x1 = W - g.kw;
        g.y0 = std::max(ry0 - g.hh, 0);
        g.y1 = ry1 - g.hh;
        if (g.y1 + g.kh > H) g.y1 = H - g.kh;
    } else {
        g.x0 = 0;
        // Whole image: corners run from 0 to W-kw, so W = 100 and kw = 5 give 96 positions.
        g.x1 = W - g.kw;
        g.y0 = 0;
        g.y1 = H - g.kh;
    }
    g.rowLength = g.x1 - g.x0 + 1;
    // rowSkip moves from the pixel after a row's last window to the first window of the next row.
    g.rowSkip = W - g.rowLength;
    g.widthMinusKw = W - g.kw;
    return g;
}

FilterGeometryT FilterGeometry(ImageT<unsigned char>& src, int kw, int kh) { return GeometryOf(src, kw, kh); }
FilterGeometryT FilterGeometry(ImageT<float>& src, int kw, int kh) { return GeometryOf(src, kw, kh); }

// The variants with an explicit zeroOutside once trusted the caller with the
// kernel size; a kernel larger than the source would have walked out of the
// buffer, so they test it like the others.
void Correlate2D(const ImageT<float>& kernel, ImageT<unsigned char>& src, ImageT<float>& dst, bool zeroOutside) {
    Filter(src, kernel.data, kernel.width, kernel.height, dst, zeroOutside, false);
}
void Correlate2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst, bool zeroOutside) {
    Filter(src, kernel.data, kernel.width, kernel.height, dst, zeroOutside, false);
}
void Correlate2D(const ImageT<float>& kernel, ImageT<unsigned char>& src, ImageT<float>& dst) {
    Filter(src, kernel.data, kernel.width, kernel.height, dst, true, false);
}
void Correlate2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst) {
    Filter(src, kernel.data, kernel.width, kernel.height, dst, true, false);
}
void Correlate2D(ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst) {
    Filter(src, kernel, kw, kh, dst, true, false);
}
void Convolve2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst) {
    Filter(src, kernel.data, kernel.width, kernel.height, dst, true, true);
}
void Convolve2D(const ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst) {
    Filter(src, kernel, kw, kh, dst, true, true);
}
void ConvolveRows(const ImageT<unsigned char>& src, const float* taps, ImageT<float>& dst) {
    // The 2 x 1 kernel is flipped and written at offset hw = 1, so dst(x+1) = src(x)·taps[1] +
    // src(x+1)·taps[0], and column 0 is cleared.
    Filter(src, taps, 2, 1, dst, true, true);
}

}  // namespace OMRA
