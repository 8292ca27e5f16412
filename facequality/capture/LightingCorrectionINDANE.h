#pragma once
// INDANE lighting correction (illuminance-normalised dynamic-range adaptive
// nonlinear enhancement): an adaptive luminance curve whose shape follows how dark
// the face is, then a contrast step that compares every pixel with its Gaussian
// surround. Only the intensity is enhanced (colour keeps its chroma), and only
// inside a rectangle; everything outside it is passed through.
//
// Both cores take the caller's 8-bit pixels (rows of width x channels bytes,
// interleaved R, G, B when channels is 3; any other count is read as one grey
// plane) and hand back a new buffer from array new in `out` (the caller frees it
// through FaceQuality::FreeOutputtedImageBuffer), with outWidth = width,
// outHeight = height and outChannels 3 (colour input with colour output) or 1.
// Arguments are checked by the exports. The cores throw the toolkit's int codes
// (-1 when memory runs out) and kINDANEImageRefused for an image whose shape
// would make the surround cost far more than its area (below).
#include "facequality/toolkit/Coord.h"

namespace OMRA {

// Rectangle around the face from the two eye centres (the whole image when they
// are 15 pixels apart or closer).
void ApplyLightingCorrectionINDANE(const unsigned char* pixels, int width, int height, int channels,
                                   const Coord2D<float>& eye1, const Coord2D<float>& eye2,
                                   unsigned char*& out, int& outWidth, int& outHeight,
                                   int& outChannels, float P, bool colourOutput);

// The caller's rectangle, corners inclusive (x1 may equal width, y1 height).
void ApplyLightingCorrectionINDANE_ROI(int x0, int y0, int x1, int y1, const unsigned char* pixels,
                                       int width, int height, int channels, unsigned char*& out,
                                       int& outWidth, int& outHeight, int& outChannels, float P,
                                       bool colourOutput);

// The surround's cost bound: the padded copy and the complex points of the
// FFT block convolution together may reach kINDANEWorkPerPixel times the
// image's area, or kINDANEWorkFloor, whichever is larger. A face photo needs
// well under a tenth of it; only strips many times longer than wide (or a
// long thin caller rectangle) reach it. Beyond it the cores throw
// kINDANEImageRefused, which the exports return: the image fields code 4.
constexpr long long kINDANEWorkPerPixel = 64;
constexpr long long kINDANEWorkFloor = 1LL << 20;
constexpr int kINDANEImageRefused = 4;

}  // namespace OMRA
