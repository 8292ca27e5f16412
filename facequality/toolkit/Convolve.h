#pragma once
// Direct 2-D correlation and convolution with small float kernels. Only the
// windows that lie wholly inside the source (the valid region) are computed;
// the band around it is cleared by the variants that say so.
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Where the kernel windows of a filter run: half sizes, the first and last
// window corner (top-left pixel of the window), and the walk over the source
// that visits those corners.
struct FilterGeometryT {
    int hw = 0, hh = 0;  // half width and half height of the kernel
    int kw = 0, kh = 0;  // kernel size (kh <= 0 on entry means square)
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    int rowLength = 0;   // x1 - x0 + 1
    int rowSkip = 0;     // width - rowLength
    int widthMinusKw = 0;

    bool Empty() const { return x1 < x0 || y1 < y0; }
};

// Geometry of a kw x kh kernel on src; positions src's walk cursor at the
// first window's corner and its end one past the last window's corner.
FilterGeometryT FilterGeometry(ImageT<unsigned char>& src, int kw, int kh);
// The same windows for a W x H image whose region (rx0, ry0)-(rx1, ry1) is
// partial (active and smaller than the image); a region that is not partial
// gives every window that fits.
FilterGeometryT FilterWindows(int W, int H, bool partial, int rx0, int ry0, int rx1, int ry1, int kw, int kh);
FilterGeometryT FilterGeometry(ImageT<float>& src, int kw, int kh);

// Every variant first gives dst the source's size (a newly sized dst is all
// 0) and ends with dst carrying the source's region of interest. A kernel
// larger than the source (or empty) computes nothing.
void Correlate2D(const ImageT<float>& kernel, ImageT<unsigned char>& src, ImageT<float>& dst, bool zeroOutside);
void Correlate2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst, bool zeroOutside);
void Correlate2D(const ImageT<float>& kernel, ImageT<unsigned char>& src, ImageT<float>& dst);
void Correlate2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst);
void Correlate2D(ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst);
// Correlation with the kernel turned by 180 degrees.
void Convolve2D(const ImageT<float>& kernel, ImageT<float>& src, ImageT<float>& dst);
// The same with a raw kw x kh kernel (element (c, r) at kernel[r kw + c]):
// window (x, y) lands on dst(x + kw/2, y + kh/2).
void Convolve2D(const ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst);
// Convolve2D of an 8-bit source with a 2-tap row kernel: dst(x) = taps[1]
// src(x - 1) + taps[0] src(x); column 0 (and a source narrower than 2) gives 0.
void ConvolveRows(const ImageT<unsigned char>& src, const float* taps, ImageT<float>& dst);

}  // namespace OMRA
