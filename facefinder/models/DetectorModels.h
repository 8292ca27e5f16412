#pragma once
// Trained tables of the window detector and its cascade pre-filter. The values
// live in DetectorModels.cpp, which tools/detectortrain generates.
#include <cstdint>

namespace Halvern {

constexpr int kCascadeFeatures = 8;
constexpr int kCascadeBins = 64;
constexpr int kYawTemplateCount = 13;
constexpr int kWindowPixels = 400;  // one 20 x 20 window
constexpr int kYawNetworkSize = 9 * 14 + 7 * 10;
constexpr int kPoseNetworkCount = 7;
constexpr int kPoseNetworkSize = 2905;

extern const std::int16_t kCascadeScoreTables[kCascadeFeatures * kCascadeBins];
extern const std::int16_t kYawTemplates[kYawTemplateCount * kWindowPixels];
extern const std::int16_t kYawNetwork[kYawNetworkSize];
extern const std::int16_t kPoseNetworks[kPoseNetworkCount * kPoseNetworkSize];

}  // namespace Halvern
