#pragma once
// Calibration knots (x -> y) of the face-content metrics' curves: facial
// shadows, hot spots, the glasses detector, glare and sunglasses. Shared with
// the register of every curve (KnotSets.cpp).
namespace OMRA {

// Facial shadows: the shadow measurement L (quad sigmoid, falling).
extern const float kFacialShadowsX[5];
extern const float kFacialShadowsY[5];

// Hot spots: the weighted regional measurement M (quad sigmoid, falling).
extern const float kHotspotsX[5];
extern const float kHotspotsY[5];

// Glasses: strength of the lower-rim lines and of the bridge lines (quad
// sigmoids, falling).
extern const float kGlassesRimX[5];
extern const float kGlassesRimY[5];
extern const float kGlassesBridgeX[5];
extern const float kGlassesBridgeY[5];

// Glare: bright share of the peaks (falling), squared distance of the
// nearest peak to an eye (rising), strongest peak response (falling), all
// quad sigmoids; and the piecewise-linear curve the evaluator applies to a
// continuous glasses score of 0.5 or more.
extern const float kGlareShareX[5];
extern const float kGlareShareY[5];
extern const float kGlareDistanceX[5];
extern const float kGlareDistanceY[5];
extern const float kGlareStrengthX[5];
extern const float kGlareStrengthY[5];
extern const float kGlareGlassesX[5];
extern const float kGlareGlassesY[5];

// Sunglasses: darker eye region over brighter skin region (quad sigmoid,
// rising).
extern const float kSunglassesX[5];
extern const float kSunglassesY[5];

}  // namespace OMRA
