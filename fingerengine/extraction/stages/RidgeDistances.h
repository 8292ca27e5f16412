#pragma once
// Tables and helpers of the ridge-distance stage (ridgeDistanceStageBody),
// declared here so that the suite can hold them against the rules they
// stand for.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

namespace dy6t {

// The weights of the profiles: the line vector table round(L cos h) for the
// doubled-angle distances h the profiles meet, rounded half away from zero
// (the line vector table's own rule; its cosines are odd about 90 degrees,
// so no fold is needed). The row of L = 255 is the only one that is not a
// product. With c the Q13 cosine, the table keeps c' = 256 c, less 1 where c
// is negative, so that one rounding serves both signs:
//   (L c' + 2^20) >> 21 = floor((L c + 4096 - [c < 0] L / 256) / 8192),
// and as L c + 4096 is whole and L / 256 < 1, that is (L c + 4095) >> 13
// for a negative c and L > 0, (L c + 4096) >> 13 otherwise.
struct ProfileCosines {
    // For two half angles a, b (0..179), at b - a + 179: c' of twice their
    // difference. Past them, for b = kNoPartner, a product below every other
    // (see profileKeys).
    std::int64_t at[359 + 180];
};
const ProfileCosines& profileCosines();
constexpr int kProfileShift = 21;
constexpr std::int64_t kProfileRounding = std::int64_t{1} << 20;

// The product of L = 0..254 and a cosine entry, which rounded and shifted
// down is the weight. As the shift is monotonic, the smaller of two weights
// is the smaller product shifted.
inline std::int64_t profileProduct(std::int64_t c, int L) { return L * c; }
inline int profileWeight(std::int64_t product) {
    return static_cast<int>(asr(product + kProfileRounding, kProfileShift));
}
inline int profileProductWeight(const ProfileCosines& t, int L, int d) { return profileWeight(profileProduct(t.at[d], L)); }

// What the profiles read of a level-0 pixel as a partner: its key, the half
// angle, or kNoPartner where it has no strength; and its strength, or 254
// where it has none. A step with such a partner is left out, and the two
// make that branch-free: its product, -2^40 times 1..254 (the lesser of 254
// and the pixel's strength), is the smaller of the two whatever the other
// is, and its weight, a multiple of -2^19, has low 16 bits (all a profile
// entry keeps) of 0. (That narrowing to 16 bits keeps the low bits on every
// compiler this builds with, as C++20 requires; a test holds it to that.)
constexpr int kNoPartner = 359;
constexpr std::int64_t kNoPartnerCosine = -(std::int64_t{1} << 40);
constexpr int kNoPartnerStrength = 254;
// key[i] and partner[i] for i in 0 .. count - 1 from the strengths and
// angles there.
void profileKeys(const std::uint8_t* strength, const std::uint8_t* angle, std::ptrdiff_t count, std::uint16_t* key,
                 std::uint8_t* partner);

// vectorAngle(x, y) / 2 for the components of a Sobel gradient of bytes
// (|x|, |y| <= 1020): the table quotient (a + 128 b) / a by a reciprocal
// rather than a division, the octant's turn of the table angle read with it.
constexpr int kSobelLimit = 1020;
struct HalfAngleTables {
    // ceil(2^32 / a): for n < 2^32 / a (here n <= 129 a) the product with n,
    // shifted down 32 bits, is n / a.
    std::uint64_t reciprocal[kSobelLimit + 1];
    // By octant (bit 0: x < 0, bit 1: y < 0, bit 2: |y| > |x|) and quotient,
    // the half angle, at octant * 130 + quotient; then those of the four
    // gradients on an axis (y = 0 with x >= 0 and x < 0, x = 0 with y > 0 and
    // y < 0), which the row form reads from the same table.
    static constexpr int kAxes = 8 * 130;
    std::uint8_t half[kAxes + 4];
};
const HalfAngleTables& halfAngleTables();

inline int sobelHalfAngle(const HalfAngleTables& t, int x, int y) {
    if (y == 0) return x < 0 ? 90 : 0;
    if (x == 0) return y > 0 ? 45 : 135;
    const unsigned ax = static_cast<unsigned>(x < 0 ? -x : x), ay = static_cast<unsigned>(y < 0 ? -y : y);
    const bool steep = ay > ax;
    const unsigned a = steep ? ay : ax, b = steep ? ax : ay;
    const unsigned q = static_cast<unsigned>((static_cast<std::uint64_t>(a + 128 * b) * t.reciprocal[a]) >> 32);
    return t.half[((x < 0) | (y < 0) << 1 | steep << 2) * 130 + q];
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
    struct {
        int x, y;
    } reach[kAcrossSteps + 1];  // |dx| and |dy| of each step
    int entries;         // how many of the profile entries 1..12 the steps reach
    // A profile is kept in lanes, the entries the steps reach in rising
    // order (lane i the i-th of them): the entries no step reaches are 0
    // throughout, and the order keeps the first reversal where it was.
    int lane[kAcrossSteps + 1];  // the lane of each step's entry
    int laneOfSlot[16];          // of each entry; kZeroLane where no step reaches it
    static constexpr int kZeroLane = 15;  // no step reaches it: it stays 0
    unsigned readLanes;          // the lanes of entries 0..13 (those the votes read)
    std::int16_t energyLanes[16];  // -1 at the lanes of entries 0..12, else 0
    // The same steps for a pixel that keeps all of them: first those that
    // are the first to reach their entry (in the order of their lanes, so
    // the one of lane k is firsts...[k]), then the others in line order.
    // An entry is 0 until its first step, which therefore sets it outright;
    // only a later step compares, and it comes after all the first ones.
    std::ptrdiff_t firstsOffset[kAcrossSteps + 1];
    std::ptrdiff_t firstsBack[kAcrossSteps + 1];  // -firstsOffset: the other partner
    int firstsLane[kAcrossSteps + 1];
    int firsts;
};
// From the steps of the walk (at most kAcrossSteps + 1 of them).
void prepareProfileLine(const LineOffset* steps, int count, ProfileLine& line);

// Profile lines by angle (0..359), kept from run to run: a line is prepared
// again only when the steps it is asked for differ from those it was
// prepared from (at another level width, say).
class ProfileLineStore {
public:
    ProfileLineStore();
    const ProfileLine& prepare(int angle, const LineOffset* steps, int count);
    const ProfileLine& operator[](int angle) const { return lines_[angle]; }

private:
    std::unique_ptr<ProfileLine[]> lines_;
};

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
