#pragma once
// The trained pose model (tools/posetrain): a 4480-element mean, a 4480 x 64
// element-major basis and the 88 manifold points in the 64-coefficient space,
// coordinate-major (row k holds coordinate k of the 88 points). Point n is
// the head turned by 8 degrees x (n % 11 - 5) in yaw and 8 degrees x (n / 11
// - 3) in pitch.
#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(float, PoseMean)
SDK_MODEL_TABLE(float, PoseBasis)
SDK_MODEL_TABLE(float, PoseManifold)

namespace OMRA {

constexpr int kPoseFeatureLength = 4480;
constexpr int kPoseCoefficients = 64;
constexpr int kPoseYawColumns = 11;
constexpr int kPosePitchRows = 8;
constexpr int kPosePoints = kPoseYawColumns * kPosePitchRows;
// The frontal point: yaw column 5, pitch row 3.
constexpr int kPoseFrontalPoint = 38;
constexpr int kPoseFrontalColumn = 5;
constexpr int kPoseFrontalRow = 3;
// Degrees between neighbouring grid points in yaw and in pitch.
constexpr int kPoseGridStep = 8;

// True when the built-in tables have the sizes above.
inline bool PoseModelTablesComplete() {
    return ModelTableBytes(PoseMean) == sizeof(float) * kPoseFeatureLength &&
           ModelTableBytes(PoseBasis) == sizeof(float) * kPoseFeatureLength * kPoseCoefficients &&
           ModelTableBytes(PoseManifold) == sizeof(float) * kPoseCoefficients * kPosePoints;
}

}  // namespace OMRA
