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

// For the pixels x0 <= x < x1 of a row of `stride` bytes, all with both
// neighbours and the rows above and below: least[x] is
// leastOfTwelveOrientedMeans(rel + x, stride) and filterMean[x] the rounded
// mean of the eight neighbours of index[x]. Eight pixels at a time; the
// outputs must not overlap the inputs (a row's last eight may be formed twice).
void leastMeansOfRow(const std::uint8_t* rel, const std::uint8_t* index, int stride, int x0, int x1,
                     std::uint8_t* least, std::uint8_t* filterMean);

// quality[x] = max(0, least[x] - 127) * 63 / 127 for x < width.
void qualityOfRow(const std::uint8_t* least, int width, std::uint8_t* quality);

// fine[x] = parents[x / 2] for x < fineWidth: a finer row under its parents.
void spreadToFinerRow(const std::uint8_t* parents, int fineWidth, std::uint8_t* fine);

}  // namespace dy6t
