#pragma once
// Tables and helpers of the ridge-distance stage (ridgeDistanceStageBody),
// declared here so that the suite can hold them against the rules they
// stand for.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

namespace dy6t {

// The weights of the profiles: the line vector table round(L cos h) for the
// doubled-angle distances h the profiles meet, formed as L times the Q13
// cosine of h, rounded half away from zero (the line vector
// table's own rule, and its cosines are odd about 90 degrees, so no fold is
// needed). The row of L = 255 is the only one that is not a product.
struct ProfileCosines {
    struct Entry {
        std::int32_t cosine;
        // Added to the product before the shift down 13 bits: 4096, or 4095
        // for a negative cosine, whose products are at most 0 (floor rounds
        // them half away from zero then).
        std::int32_t rounding;
    };
    // For two half angles a, b (0..179), at b - a + 179: the cosine of
    // twice their difference.
    Entry at[359];
};
const ProfileCosines& profileCosines();

// The product of L = 0..254 and a cosine entry, which shifted down 13 bits is
// the weight. As the shift is monotonic, the smaller of two weights is the
// smaller product shifted.
inline int profileProduct(const ProfileCosines::Entry& c, int L) { return L * c.cosine + c.rounding; }
inline int profileProductWeight(const ProfileCosines& t, int L, int d) { return asr32(profileProduct(t.at[d], L), 13); }

// vectorAngle(x, y) / 2 for the components of a Sobel gradient of bytes
// (|x|, |y| <= 1020): the table quotient (a + 128 b) / a by a reciprocal
// rather than a division, the octant's turn of the table angle read with it.
constexpr int kSobelLimit = 1020;
struct HalfAngleTables {
    // ceil(2^32 / a): for n < 2^32 / a (here n <= 129 a) the product with n,
    // shifted down 32 bits, is n / a.
    std::uint64_t reciprocal[kSobelLimit + 1];
    // By octant (bit 0: x < 0, bit 1: y < 0, bit 2: |y| > |x|) and quotient,
    // the half angle.
    std::uint8_t half[8][130];
};
const HalfAngleTables& halfAngleTables();

inline int sobelHalfAngle(const HalfAngleTables& t, int x, int y) {
    if (y == 0) return x < 0 ? 90 : 0;
    if (x == 0) return y > 0 ? 45 : 135;
    const unsigned ax = static_cast<unsigned>(x < 0 ? -x : x), ay = static_cast<unsigned>(y < 0 ? -y : y);
    const bool steep = ay > ax;
    const unsigned a = steep ? ay : ax, b = steep ? ax : ay;
    const unsigned q = static_cast<unsigned>((static_cast<std::uint64_t>(a + 128 * b) * t.reciprocal[a]) >> 32);
    return t.half[(x < 0) | (y < 0) << 1 | steep << 2][q];
}

// The Sobel gradients and their rounded magnitudes at x = 1 .. width - 2 of
// the row between `up` and `down` (the three rows width bytes long; the
// outputs are the row's own).
void sobelRow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int width, std::int16_t* gx,
              std::int16_t* gy, std::int16_t* magnitude);

// The rounded magnitudes sobelRow gives are at most roundedSqrt(2 * 1020^2)
// = 1443: a table of strengths by magnitude this long covers them all.
constexpr int kSobelMagnitudes = 1536;

// A row of the normalised gradient image from sobelRow's outputs: strength
// byMagnitude[magnitude] at x = 1 .. width - 2, and the Sobel half angle
// where that strength is not 0; everything else (both ends too) is 0.
void normaliseRow(const HalfAngleTables& halves, const std::uint8_t* byMagnitude, const std::int16_t* gx,
                  const std::int16_t* gy, const std::int16_t* magnitude, int width, std::uint8_t* angle,
                  std::uint8_t* strength);

// The ten votes of a pixel side by side, padded to 16 bytes so that taking
// the largest of two tallies is one wide operation.
constexpr int kTally = 16;
// Tallies of a level averaged into the next, (sum + 2) >> 2 of the (up to)
// four children: a parent on an odd side counts its last children twice
// rather than reading past the level.
void averageTallies(int fineWidth, int fineHeight, int width, int height, const std::uint8_t* fine,
                    std::uint8_t* coarse);
// Tallies 0 .. count - 1 into the ten vote planes: votes[k][p] = tally[p][k].
void splitTallies(const std::uint8_t* tally, std::ptrdiff_t count, std::uint8_t* const* votes);

// ---- profiles across the ridges ----

// The walk across the ridges at level 0 that a cell's pixels are profiled
// along, with what the profiles derive from its steps.
constexpr int kAcrossSteps = 12;
struct ProfileLine {
    LineOffset step[kAcrossSteps + 1];
    std::ptrdiff_t offset[kAcrossSteps + 1];
    int slot[kAcrossSteps + 1];  // profile entry of the step's distance (+ 1)
    int count;
    int reachX, reachY;  // largest |dx| and |dy| of the steps
    int entries;         // how many of the profile entries 1..12 the steps reach
    // The same steps for a pixel that keeps all of them: first those that
    // are the first to reach their entry, then the others in line order.
    // An entry is 0 until its first step, which therefore sets it outright;
    // only a later step compares, and it comes after all the first ones.
    std::ptrdiff_t firstsOffset[kAcrossSteps + 1];
    std::ptrdiff_t firstsBack[kAcrossSteps + 1];  // -firstsOffset: the other partner
    int firstsSlot[kAcrossSteps + 1];
    int firsts;
};
// From the steps of the walk (at most kAcrossSteps + 1 of them).
void prepareProfileLine(const LineOffset* steps, int count, ProfileLine& line);

// The level-0 planes the profiles read.
struct ProfilePlanes {
    const std::uint8_t* strength;
    const std::uint8_t* angle;
    int width, height;
};

// The profiles of the Cell x Cell pixels from (x0, y0) along `line`: the
// votes of the best one (the highest energy, the later pixel of the cell on
// a tie), its entries 4..13 once the gaps among 3..12 are filled, in
// votes[0..9] (the rest 0). False when no profile has a reversal.
template <int Cell>
bool bestProfileVotes(const ProfilePlanes& planes, const ProfileLine& line, int x0, int y0,
                      std::int16_t (&votes)[kTally]);

}  // namespace dy6t
