#pragma once
// The landmark aligner's patch pipeline: the 96 x 96 similarity warp, the
// smoothing, stretch and equalisation, the horizontal-bar response, log-polar
// sampling and the integer template net. The training program runs exactly
// these functions, so the templates see what the aligner feeds them.
#include <cstdint>

#include "facefinder/LandmarkModel.h"

namespace Halvern {
namespace landmarks {

constexpr int kPatchPixels = kPatchSize * kPatchSize;

// Image-to-patch similarity: X = a x - b y + tx, Y = b x + a y + ty.
struct PatchTransform {
    float a = 1.0f, b = 0.0f, tx = 0.0f, ty = 0.0f;
};

// Angle of the vector (dx, dy) in radians.
float VectorAngle(float dx, float dy);

// Nearest int of a finite float (adding 0.5 and truncating, as the aligner
// rounds), or `fallback` when the value is not finite or beyond +-2^30.
int RoundToInt(float v, int fallback);

// Warps the image so that image anchors p1, p2 land on patch points q1, q2,
// bilinear, values 0..255. Refuses (false, patch untouched) anchors less than
// a pixel apart or a transform that is not finite.
bool WarpPatch(const std::uint8_t* image, int width, int height, const float p1[2], const float p2[2],
               const int q1[2], const int q2[2], std::int16_t* patch, PatchTransform& transform);

// Work maps of the preprocessing (two 96 x 96 32-bit maps).
struct PatchWork {
    std::int32_t rows[kPatchPixels];
    std::int32_t smooth[kPatchPixels];
};

// Smooths the patch by the 1-4-16-4-1 kernel along rows then columns and
// stretches the result to 0..2047 into the patch.
void SmoothAndStretch(std::int16_t* patch, PatchWork& work);
// Histogram equalisation to 0..2047 inside the region (l, t, r, b; r and b
// exclusive).
void EqualiseRegion(std::int16_t* patch, const int region[4]);
// Horizontal-bar response of the region, stretched to 0..2047 with its top
// tenth saturated; zero outside the region.
void BarResponse(const std::int16_t* patch, const int region[4], std::int16_t* bar, PatchWork& work);
// Steps 1-3 of the preprocessing (the bar response is separate).
void PreparePatch(std::int16_t* patch, int poseClass, PatchWork& work);

// 13 x 13 horizontal-bar kernel, K[r + 6][c + 6].
const std::int32_t (&BarKernel())[13][13];
// 16 radii x 128 of a class.
const std::int32_t (&RadiusRow(int poseClass))[16];

// Offsets of the 16 directions x 16 radii of a fan, direction-major.
struct LogPolarOffsets {
    std::int16_t dx[kInputCount];
    std::int16_t dy[kInputCount];
};
void MakeLogPolarOffsets(const int fan[2], const std::int32_t radii[16], LogPolarOffsets& offsets);

// 256 log-polar inputs (patch value - 1024) around (px, py), each sample
// clamped to the patch.
void SampleLogPolar(const std::int16_t* patch, int px, int py, const LogPolarOffsets& offsets,
                    std::int16_t inputs[kInputCount]);

// Activation table A[0..28] and the interpolated tanh of the nets, x in
// 1/2048 units, result in -1024..1024.
const std::int32_t (&ActivationTable())[29];
int Activate(int x);

// The net's output -1024..1024 for 256 inputs in -1024..1023.
int EvaluateTemplate(const std::int16_t* templ, const std::int16_t inputs[kInputCount]);

// Searches a template over the window of +-9 around (X, Y) in the patch:
// scores (t + 1024) / 2 into scoreMap, their 3 x 3 means over the inner window
// into smoothed, weighted by bar / 2048 when bar is given; moves (X, Y) to the
// first largest value in row order and returns it, or returns 0 and leaves
// (X, Y) when nothing exceeds 0. The maps are kPatchPixels long.
int SearchPatch(const std::int16_t* templ, const LogPolarOffsets& offsets, const std::int16_t* patch,
                const std::int16_t* bar, int& X, int& Y, std::int32_t* scoreMap, std::int16_t* smoothed);

}  // namespace landmarks
}  // namespace Halvern
