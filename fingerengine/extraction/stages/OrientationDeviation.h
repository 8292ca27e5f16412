#pragma once
// The orientation deviation stage's ring sums and level steps, read and
// written through the stage's own pointers.
#include <cstdint>

#include "fingerengine/extraction/CBase.h"

namespace dy6t {

// The side sums (vote::twoSides) of the ring-0 walk around pixel (x, y) of
// L over direction bytes `direction` and weight bytes `weight`, centred on
// the direction at (x, y), multiplier 1.
struct SideSums {
    int X[2] = {};
    int Y[2] = {};
};
SideSums ringSideSums(const Level& L, const std::uint8_t* direction, const std::uint8_t* weight, int x, int y);

// The agreement sums and point count (vote::sectorAgreement) of the ring-0
// walk around pixel (x, y) of L over `direction`, centred on the direction
// at (x, y), with the 181 agreement weights `angleWeights`.
struct AgreementSums {
    int H[8] = {};
    int points = 0;
};
AgreementSums ringAgreementSums(const Level& L, const std::uint8_t* direction, const std::int32_t* angleWeights,
                                int x, int y);

// The eight agreement weights a ring point adds (what vote::sectorAgreement
// adds to H), per b = wrapAngle(2 centre) + 510 - 2 direction (0..869),
// formed from a run's 181 agreement weights.
struct AgreementRows {
    static constexpr int kRows = 870;
    alignas(16) std::int32_t weights[kRows][8];
};
void formAgreementRows(const std::int32_t* angleWeights, AgreementRows& rows);
// ringAgreementSums with the weights read from the rows.
AgreementSums ringAgreementSums(const Level& L, const std::uint8_t* direction, const AgreementRows& rows, int x,
                                int y);

// Every pixel of `fine` (the level below `coarse`) takes the byte of its
// parent pixel.
void copyToChildren(const Level& coarse, const Level& fine, const std::uint8_t* from, std::uint8_t* to);

// The 1-2-1 binomial smoothing (corners 1, edges 2, centre 4, rounded) of
// `from` into `to` inside the outermost ring of L; the ring is not written.
void smoothInside(const Level& L, const std::uint8_t* from, std::uint8_t* to);

}  // namespace dy6t
