#pragma once
#include <cstdint>

#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

// The least of orientedMean3x3(p, stride, w[k]) over k < count, starting from
// 255; the opposite neighbours of each axis are summed once for all k.
int leastOrientedMean(const std::uint8_t* p, int stride, const OrientedWeights* w, int count);

// The same for the twelve orientations 0, 15, ..., 165 degrees the ridge
// quality takes: equal to leastOrientedMean with orientedWeights(15 k).
int leastOfTwelveOrientedMeans(const std::uint8_t* p, int stride);

}  // namespace dy6t
