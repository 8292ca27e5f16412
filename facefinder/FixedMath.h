#pragma once
// Integer fixed-point maths of the face engine: square roots, trigonometry in
// whole degrees scaled by 1024, the eye-anchored patch samplers and the
// rectangle measures used to compare candidate faces.
#include <cstdint>

#include "HvnVEMLO.h"

namespace Halvern {

extern const std::uint8_t kSqrtTable[256];  // floor(16 * sqrt(k))
extern const std::int32_t kSinTable[91];    // floor(1024 * sin k)
extern const std::int32_t kTanTable[90];    // floor(1024 * tan k)

// floor(sqrt(x)), 0..65535.
unsigned IntSqrt(unsigned x);
// Sine and cosine of any whole angle in degrees, times 1024.
int Sin1024(int degrees);
int Cos1024(int degrees);
// The angle 0..90 whose tangent times 1024 is nearest to ratio1024 (>= 0).
int AtanDegrees(int ratio1024);
// Direction of (x, y) in whole degrees 0..359.
int AngleDegrees(int x, int y);
// About 1024 * sqrt(x / 1024), i.e. 32 * sqrt(x), by logarithm and exponential
// series; 0 for x < 1.
int ScaledSqrt(int x);

// Cuts an output patch out of an image so that the image anchors (x0, y0) and
// (x1, y1) land on the canonical points (a, b) and (c, d).
struct PatchSampler {
    std::int32_t x0, y0, x1, y1;
    std::int32_t a, b, c, d;
    const std::uint8_t* source;
    std::int32_t width;   // also the row stride
    std::int32_t height;
    std::uint8_t* output;  // rows without padding
    std::int32_t outWidth;
    std::int32_t outHeight;
};

// Only when b = d; otherwise nothing is written.
void SamplePatchLevel(const PatchSampler& r);
// Any canonical points.
void SamplePatchRotated(const PatchSampler& r);

// Largest squared corner distance against the smaller squared half-diagonal,
// times 1024; below 256 the rectangles are close.
int CornerRatio(const HvnVemloRectangle& a, const HvnVemloRectangle& b);
// Intersection area times 1024 of the smaller area.
int RectOverlap(const HvnVemloRectangle& a, const HvnVemloRectangle& b);

}  // namespace Halvern
