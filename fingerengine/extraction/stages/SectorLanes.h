#pragma once
// Ring sector votes in four lanes. A ring point's sector weights are
// positive in at most four sectors 45 degrees apart, whose numbers are then
// distinct modulo 4. So a point's votes take four 32-bit lanes, lane j for
// its sector of number j modulo 4: the lane's sum over the points is
// X[j] + X[j + 4], and the same sum over the lanes whose sector is below 4
// is X[j]. One multiply-add per coordinate gives a point's terms, where
// vote::sectorTerms takes two.
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

#if defined(__SSE2__)
constexpr int kRowsOfU = 615;  // u = centre - angle, -359..255 for a centre byte and a ring angle
constexpr int kCountedRings = 4;
struct SectorRows {
    struct alignas(16) Row {
        std::int16_t pairs[8];  // (c, 1) of the lane's sector, the weight pairs of vote::sectorTerms
        std::int32_t low[4];    // all ones where the lane's sector is below 4
    };
    Row row[kRowsOfU];  // at u + 359
    // The N sums around a block whose ring keeps off the frame depend on its
    // direction byte alone: per byte and ring 0..3, the sums of the sector
    // weights over the ring's entries.
    alignas(16) std::int32_t interiorCounts[256][kCountedRings][8];

    // From the sector weights of vote tables `t`.
    explicit SectorRows(const vote::Tables& t);
};

// Formed when the library loads, from vote tables of its own.
extern const SectorRows kSectorRows;

// The row of u = centre - angle.
inline const SectorRows::Row& sectorRow(int centre, int angle) { return kSectorRows.row[centre - angle + 359]; }

// The X, Y and N sums of vote::sectors<true> over a walk's points in
// registers, lane j holding sectors j and j + 4 (SectorRows): the terms are
// those of vote::sectorTerms, a multiply-add of the direction's (cos2, bias)
// lanes with (c w, 1). N's lanes hold N + 2^16 points (a ring has at most
// 96 points and N per point at most 64, so neither half carries).
struct SectorLaneSums {
    __m128i x = _mm_setzero_si128(), xLow = _mm_setzero_si128();
    __m128i y = _mm_setzero_si128(), yLow = _mm_setzero_si128();
    __m128i n = _mm_setzero_si128(), nLow = _mm_setzero_si128();
    template <bool kCounted>
    [[gnu::always_inline]] void add(const SectorRows::Row& row, const std::int16_t* w,
                                    const vote::Tables::DirectionLanes& d) {
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(row.pairs));
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(row.low));
        const __m128i cw = _mm_mullo_epi16(c, _mm_load_si128(reinterpret_cast<const __m128i*>(w)));
        const __m128i tx = _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d.x)), cw), 13);
        const __m128i ty = _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d.y)), cw), 13);
        xLow = _mm_add_epi32(xLow, _mm_and_si128(low, tx));
        yLow = _mm_add_epi32(yLow, _mm_and_si128(low, ty));
        x = _mm_add_epi32(x, tx);
        y = _mm_add_epi32(y, ty);
        if (kCounted) {
            n = _mm_add_epi32(n, c);
            nLow = _mm_add_epi32(nLow, _mm_and_si128(c, low));
        }
    }
    void writeSums(int X[8], int Y[8]) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(X), xLow);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(X + 4), _mm_sub_epi32(x, xLow));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), yLow);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 4), _mm_sub_epi32(y, yLow));
    }
    // sectorDirections of the sums, straight from the registers: lane j
    // holds sectors j and j + 4, so sectors 4..7 are the totals less the low.
    void directions(int D[8], int centre) const {
        vote::sectorDirectionsOfLanes(xLow, _mm_sub_epi32(x, xLow), yLow, _mm_sub_epi32(y, yLow), D, centre);
    }
    void write(int X[8], int Y[8], int N[8]) const {
        writeSums(X, Y);
        const __m128i mask = _mm_set1_epi32(0xFFFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(N), _mm_and_si128(nLow, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(N + 4), _mm_and_si128(_mm_sub_epi32(n, nLow), mask));
    }
};

#endif

}  // namespace dy6t
