#pragma once
// Tables and inline steps of the orientation vector pyramid, shared with the
// tests that hold them against the plain rules.
#include <emmintrin.h>

#include <cstdint>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

// q13Round without a branch on the sign, for |p| < 2^62: for p < 0,
// (p + 4095) >> 13 = floor((p + 4095) / 8192) = -floor((4096 - p) / 8192).
inline std::int64_t q13RoundWide(std::int64_t p) { return (p + 4096 + (p >> 63)) >> 13; }

// (roundedSqrt(n) >> 2) & 0xFF, the magnitude byte of a squared gradient n.
// Past the root table and below 2^21 (which holds every squared Sobel
// magnitude, 2 x 1020^2) the root is a step function whose byte takes some
// 2000 values of n per step, so it changes at most once in each run of 1024
// values of n: per run, where it changes and the bytes before and after. The
// few runs where the root steps back are left to the root itself. Formed when
// the library loads.
struct QuarterMagnitudeSteps {
    static constexpr int kShift = 10;
    static constexpr std::int64_t kLimit = std::int64_t{1} << 21;
    // Offset of the change in the run (1024 for none) | byte before << 11 |
    // byte after << 19, or kExact where the root is not monotonic.
    static constexpr std::uint32_t kExact = 1u << 27;
    std::uint32_t run[kLimit >> kShift];
    QuarterMagnitudeSteps();
};
extern const QuarterMagnitudeSteps kQuarterMagnitudeSteps;

inline int quarterMagnitude(std::int64_t n) {
    if (static_cast<std::uint64_t>(n) < static_cast<std::uint64_t>(kRoundedSqrtTableSize))
        return kRoundedSqrtTable[n] >> 2;
    if (n < 0 || n >= QuarterMagnitudeSteps::kLimit) return (roundedSqrt(n) >> 2) & 0xFF;
    const std::uint32_t e = kQuarterMagnitudeSteps.run[n >> QuarterMagnitudeSteps::kShift];
    if (e == QuarterMagnitudeSteps::kExact) return (roundedSqrt(n) >> 2) & 0xFF;
    return static_cast<int>((n & 1023) < (e & 0x7FF) ? (e >> 11) & 0xFF : e >> 19);
}

// quarterMagnitude(n) for every n below QuarterMagnitudeSteps::kLimit from
// one table of steps, so that a lane takes a single read: runs of 32 values
// of n below 2^16 (the byte steps every 44 values of n or more there) at
// n >> 5, then the runs of 1024 of QuarterMagnitudeSteps at 2048 + (n >> 10).
// Each entry is laid out as those runs' are: offset of the change in the run
// | byte before << 11 | byte after << 19, or kExact where the byte does not
// take a single step (left to quarterMagnitude). Formed when the library
// loads, from quarterMagnitude itself below 2^16.
struct MagnitudeSteps {
    static constexpr int kFineShift = 5;
    static constexpr int kFineLimit = 1 << 16;
    static constexpr int kCoarseFirst = kFineLimit >> kFineShift;
    std::uint32_t step[kCoarseFirst + (QuarterMagnitudeSteps::kLimit >> QuarterMagnitudeSteps::kShift)];
    MagnitudeSteps();
};
extern const MagnitudeSteps kMagnitudeSteps;

// The byte kMagnitudeSteps gives for 0 <= n < QuarterMagnitudeSteps::kLimit,
// or -1 where the entry is kExact.
inline int steppedMagnitude(std::int64_t n) {
    const bool fine = n < MagnitudeSteps::kFineLimit;
    const std::uint32_t e =
        kMagnitudeSteps.step[fine ? n >> MagnitudeSteps::kFineShift
                                  : MagnitudeSteps::kCoarseFirst + (n >> QuarterMagnitudeSteps::kShift)];
    if (e == QuarterMagnitudeSteps::kExact) return -1;
    const std::int64_t offset = n & (fine ? (1 << MagnitudeSteps::kFineShift) - 1 : (1 << QuarterMagnitudeSteps::kShift) - 1);
    return static_cast<int>(offset < (e & 0x7FF) ? (e >> 11) & 0xFF : e >> 19);
}

// gradientAngle(x, y) / 2 with the quadrant and the halving in one table per
// octant (steep, x < 0, y < 0), indexed by gradientAngle's quotient index
// (1..129) plus 1 when neither component is 0; index 1 is then a vector on
// an axis and index 0 the zero vector. Components past +-1023 take
// gradientAngle itself. Formed when the library loads.
struct HalfAngleTable {
    std::uint8_t angle[8 * 256];  // [octant * 256 + index]
    HalfAngleTable();
};
extern const HalfAngleTable kHalfAngles;

// gradientAngle(x, y) / 2 out of line, for components past +-1023.
int halfGradientAngleFar(int x, int y);

inline int halfGradientAngle(int x, int y) {
    const unsigned ux = x < 0 ? 0u - static_cast<unsigned>(x) : static_cast<unsigned>(x);
    const unsigned uy = y < 0 ? 0u - static_cast<unsigned>(y) : static_cast<unsigned>(y);
    if ((ux | uy) > 1023) return halfGradientAngleFar(x, y);
    const int ax = static_cast<int>(ux), ay = static_cast<int>(uy);
    const int steep = ax < ay ? 1 : 0;
    const int big = steep ? ay : ax, small = steep ? ax : ay;
    const int index = static_cast<int>((static_cast<std::uint64_t>(big + 128 * small) *
                                        kGradientAngleTables.reciprocal[big]) >> 28);
    return kHalfAngles.angle[(4 * steep + 2 * (x < 0 ? 1 : 0) + (y < 0 ? 1 : 0)) * 256 + index + (small != 0 ? 1 : 0)];
}

// The angle byte halfGradientAngle(-hx, vy) (low) and the magnitude byte
// quarterMagnitude(hx^2 + vy^2) (high) of a pixel's Sobel pair: the short
// pairs (both within -64..63, half of a finger image with its background)
// from one table, [(hx + 64) * 128 + vy + 64], formed when the library loads.
struct ShortGradientTable {
    std::uint16_t entry[128 * 128];
    ShortGradientTable();
};
extern const ShortGradientTable kShortGradients;

inline int gradientBytes(int hx, int vy) {
    const unsigned bx = static_cast<unsigned>(hx) + 64u, by = static_cast<unsigned>(vy) + 64u;
    if ((bx | by) < 128u) return kShortGradients.entry[bx * 128 + by];
    return halfGradientAngle(-hx, vy) |
           quarterMagnitude(static_cast<std::int64_t>(hx) * hx + static_cast<std::int64_t>(vy) * vy) << 8;
}

// gradientBytes of n pixels, split into angle and magnitude bytes, eight
// pixels to a step: the signs, the octant and the squared length are taken
// for eight pairs at once, then each pixel reads its tables.
void gradientBytesRow(const std::int16_t* hx, const std::int16_t* vy, int n, std::uint8_t* angle,
                      std::uint8_t* magnitude);

// Orientation (low byte) and magnitude (high byte) of every vector whose
// components lie in -127..128 (the level vectors of the pyramid), indexed by
// the components biased by 127: gradientAngle / 2 and the rounded length
// clamped to a byte. Formed when the library loads.
struct LevelVectorTable {
    std::uint16_t entry[256][256];
    LevelVectorTable();
};
extern const LevelVectorTable kLevelVectors;

// (p[x - 1] + 2 p[x] + p[x + 1] + 8) >> 4 of the column sums p = a + 2 b + c
// for the eight pixels from x (reading x - 1..x + 8 of each row), in 16-bit
// lanes (the sums stay below 4096), as the low eight bytes. The columns from
// x - 1 and from x + 1 are loaded; the centre columns are the first set moved
// on by one lane, with the last taken from the second.
inline __m128i binomialEight(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, int x) {
    const __m128i zero = _mm_setzero_si128();
    const auto column = [&](int at) {
        const auto bytes = [&](const std::uint8_t* p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)), zero);
        };
        const __m128i middle = bytes(b);
        return _mm_add_epi16(_mm_add_epi16(bytes(a), bytes(c)), _mm_add_epi16(middle, middle));
    };
    const __m128i before = column(x - 1), after = column(x + 1);
    const __m128i centre = _mm_or_si128(_mm_srli_si128(before, 2), _mm_slli_si128(_mm_srli_si128(after, 12), 14));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(before, after), _mm_add_epi16(centre, centre));
    const __m128i rounded = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
    return _mm_packus_epi16(rounded, rounded);
}

// The table's orientation and magnitude bytes of eight pixels whose biased
// components are the eight bytes from bx and from by.
void levelVectorBytesEight(const std::uint8_t* bx, const std::uint8_t* by, std::uint8_t* orientation,
                           std::uint8_t* magnitude);

// foldedOrientationDistance(|2 angle - expected|) for an angle byte whose
// double is taken once round (0..510 into 0..359) and an expected direction
// of 0..359: the distance of the difference from the nearest half turn,
// which a whole turn does not change, by table on the difference.
struct DoubledAngleDistances {
    std::uint8_t distance[2 * 255 + 360];  // [2 angle - expected + 359]
    DoubledAngleDistances();
};
extern const DoubledAngleDistances kDoubledAngleDistances;
inline int doubledAngleDistance(int angle, int expected) {
    return kDoubledAngleDistances.distance[2 * angle - expected + 359];
}

// Whether the first n (at most 8) of the eight bytes from `bytes` all lie
// below `least` (1..255), by one comparison of eight bytes.
inline bool allBelow(const std::uint8_t* bytes, int n, int least) {
    const __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    const __m128i atLeast = _mm_cmpeq_epi8(_mm_max_epu8(m, _mm_set1_epi8(static_cast<char>(least))), m);
    return (static_cast<unsigned>(_mm_movemask_epi8(atLeast)) & ((1u << n) - 1)) == 0;
}

// A cell's pixel weights per magnitude byte: the least byte whose weight
// is not 0 (256 for none) and whether every weight lies in 0..255.
struct CellWeights {
    const int* weight;  // [256]
    int weightedFrom;
    bool tabled;
};
// The gradient agreement of the pixels of columns x0..x1 - 1 of rows
// y0..y1 - 1 of the level-0 planes `angle` and `magnitude` (row stride
// `stride`, `size` bytes) with `expected` (0..359): addAgreement of
// doubledAngleDistance(angle, expected) and the pixel's weight, for each
// pixel whose weight is not 0. Rows whose bytes all lie below weightedFrom
// are passed over; with tabled weights the sums come from the table of
// terms (addBlockAgreement).
GradientAgreement cellAgreement(const std::uint8_t* angle, const std::uint8_t* magnitude, int stride,
                                std::ptrdiff_t size, const CellWeights& weights, int x0, int y0, int x1, int y1,
                                int expected);

// GradientAgreement::add for a folded distance f of 0..90, whose signed
// squares are the table entries themselves. The squares are not negative, so
// every product has the sign of w or is 0 (which either bias rounds to 0):
// q13RoundWide's bias, 4096 less 1 below 0, is w's for all four.
inline void addAgreement(GradientAgreement& g, int f, int w) {
    const std::int64_t c = kSquaredSine[90 - f], s = kSquaredSine[f];
    const std::int64_t bias = 4096 + (w >> 31);
    g.along += (((w * c + bias) >> 13) * c + bias) >> 13;
    g.across += (((w * s + bias) >> 13) * s + bias) >> 13;
    g.keepLargest(w);
}

}  // namespace dy6t
