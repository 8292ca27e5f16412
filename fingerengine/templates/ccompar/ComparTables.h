#pragma once
// Fixed tables of the CCompar matcher and the integer geometry it is built
// on: distances from a square-root table, angles in whole degrees from an
// arctangent table and quadrant rules, Q20 cosines, and bit counting for the
// neighbour signatures.
#include <cstdint>

namespace dy6t {

constexpr int kComparSlots = 35;            // neighbour slots of one minutia
constexpr int kComparDistanceEntries = 9872;
constexpr int kComparPermutations = 7;
constexpr int kComparPairedPermutations = 8;
constexpr int kComparLayouts = 8;

struct ComparSlotLayout {
    std::uint8_t a;  // 0..3
    std::uint8_t b;  // 0..9
};

struct ComparTables {
    ComparTables();  // builds every table

    std::uint8_t distance[kComparDistanceEntries];  // trunc(sqrt(i) + 0.4)
    std::int32_t cosine[91];                          // Q20 cos of 0..90 degrees
    std::uint8_t arctangent[130];                     // degrees at 1 + 128 * small / large
    std::uint8_t bitCount[256];
    std::uint8_t codeFilter[16];                      // 1 for codes 5, 6, 7, 11, 13, 14, 15
    std::uint8_t compatible[2][16 * 16];              // [c * 16 + e]: code e is listed for code c
    std::int8_t permutation[kComparPermutations][kComparSlots];
    std::int8_t pairedPermutation[kComparPairedPermutations][kComparSlots];
    ComparSlotLayout layout[kComparLayouts][kComparSlots];
    std::uint8_t codeClass[16];                       // code & 3
    std::uint8_t quarterSwap[4];                      // 1, 0, 3, 2

    // Distance of (dx, dy): the table below 9872, else max + 3/8 min.
    int distanceApprox(int dx, int dy) const;
    // Distance of (dx, dy): the table below 9872, else the truncated root;
    // 0 for a square sum that does not fit 32 bits.
    int rootDistance(int dx, int dy) const;
    // Polar angle 0..359 of (dx, dy).
    int angleOf(int dx, int dy) const;
    // r cos a and r sin a, a in 0..359, through the Q20 quarter table.
    int cosScaled(int r, int a) const;
    int sinScaled(int r, int a) const;
    // Inline: the signature stage counts bits for every pair of minutiae
    // inside the search windows.
    int countBits(std::uint32_t w) const {
        return bitCount[w & 0xff] + bitCount[(w >> 8) & 0xff] + bitCount[(w >> 16) & 0xff] + bitCount[w >> 24];
    }
    // Neighbours present in both signatures that agree in the filter, less
    // those that disagree.
    int signatureScore(std::uint32_t presentA, std::uint32_t filteredA, std::uint32_t presentB,
                       std::uint32_t filteredB) const {
        const std::uint32_t m = presentA & presentB, x = filteredA ^ filteredB;
        return countBits(m & ~x) - countBits(m & x);
    }
};

// A difference of two angles in 0..359 folded into 0..180.
inline int foldAngle(int d) {
    if (d < 0) d += 360;
    return d > 180 ? 360 - d : d;
}

}  // namespace dy6t
