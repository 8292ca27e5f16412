#pragma once
// The trained subspaces of the eyes and background-shadows metrics
// (tools/eyestrain, tools/bgshadowtrain).
//
// EyesSubspace: eight models k = 0..7 one after another, each a 16-float
// mean and a 16 x 16 element-major basis (272 floats).
// BgShadowsSubspace: two models (0 left strip, 1 right strip), each a
// 624-float mean and a 624 x 7 element-major basis.
#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(float, EyesSubspace)
SDK_MODEL_TABLE(float, BgShadowsSubspace)

namespace OMRA {

constexpr int kEyesModels = 8;
constexpr int kEyesInput = 16;
constexpr int kEyesModelFloats = kEyesInput + kEyesInput * kEyesInput;
constexpr int kBgShadowsModels = 2;
constexpr int kBgStripWidth = 13;
constexpr int kBgStripHeight = 48;
constexpr int kBgStripLength = kBgStripWidth * kBgStripHeight;
constexpr int kBgShadowsCoefficients = 7;
constexpr int kBgShadowsModelFloats = kBgStripLength + kBgStripLength * kBgShadowsCoefficients;

// The built-in tables, or null when the library carries none of that size.
inline const float* BuiltInEyesModels() {
    return ModelTableBytes(EyesSubspace) ==
                   sizeof(float) * kEyesModels * kEyesModelFloats
               ? sdk_table_EyesSubspace
               : nullptr;
}
inline const float* BuiltInBgShadowsModels() {
    return ModelTableBytes(BgShadowsSubspace) ==
                   sizeof(float) * kBgShadowsModels * kBgShadowsModelFloats
               ? sdk_table_BgShadowsSubspace
               : nullptr;
}

}  // namespace OMRA
