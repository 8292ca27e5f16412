#pragma once
// The singular-point chain: six demand-driven stages from the normalised grey
// image (plane 0 of level 0) to the orientation vectors of levels 3..1.
//
//   0 directional gradients       planes 1, 9..12 at level 0           tag 2
//   1 block orientation           planes 32, 33, 112, 113, 160, 37 (3) tag 3
//   2 strength peak clipping      plane 114 at level 3                 tag 4
//   3 reliable orientation region plane 128 at level 3                 tag 5
//   4 singular points             planes 48, 129, 37, 152 at 3..finest tag 6
//   5 orientation vector pyramid  planes 34, 144 at 3..finest, 115 (3) tag 7
//
// Each stage runs the one before it when its input plane is missing (the
// generic driver of FeatureChain.h), so asking for the last one runs the
// chain once. The singular-point core (Codex::singularPointCore) then turns
// the marks into the engine's singular-point list.
#include <cstdint>

#include "fingerengine/extraction/CBase.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"

namespace dy6t {

class Codex;

constexpr int kSingularStageCount = 6;
extern const StageEntry kSingularStages[kSingularStageCount];

// Runs stage `order` of the chain on demand (the Codex entries of the
// stages call it).
void runSingularStage(Codex& engine, int order, int finestLevel);

// Stage bodies: the work after the driver's input test, tag and release.
void gradientStageBody(Codex& engine, int finestLevel);
void blockOrientationStageBody(Codex& engine, int finestLevel);
void clippingStageBody(Codex& engine, int finestLevel);
void reliableRegionStageBody(Codex& engine, int finestLevel);
void singularPointStageBody(Codex& engine, int finestLevel);
void pyramidStageBody(Codex& engine, int finestLevel);

// Plane keys of the chain that the feature chain's catalogue does not name.
namespace spplane {
constexpr int kWorkingImage = 0;        // level 0, written by the engine's intake
constexpr int kFittedOrientation = 33;  // level 3
constexpr int kPyramidOrientation = 34; // levels 3..1
constexpr int kClippedStrength = 114;   // level 3
constexpr int kFittedStrength = 113;    // level 3
constexpr int kAgreementStrength = 115; // level 3
constexpr int kVectorMagnitude = 144;   // levels 3..1
constexpr int kSingularNumber = 152;    // levels 3..finest
constexpr int kBlockState = 160;        // level 3
constexpr int kAxisCopyAngle = 256;     // 256..259 at level 3
constexpr int kAxisCopyStrength = 261;  // 261..264 at level 3
}  // namespace spplane

// Block states of plane 160 during the block orientation stage.
namespace blockstate {
constexpr int kRegular = 0;
constexpr int kExcluded = 128;
}  // namespace blockstate

// Orientation (0..179) of the best fit of eight sector orientations D around
// a block whose own orientation is `centre`, given the block's Poincare sum p.
int fitOrientation(const int D[8], int centre, int p);

// The four contrast candidates of one axis at the level-0 point (cx, cy) of
// directional plane `gradient` (plane 9 + axis): for the step directions
// d = axis and axis + 4 in turn, the crest and the valley through the point
// are followed, then a valley-led and a crest-led paired walk of length g
// give a strength (contrast per step + 7) and an orientation each.
struct AxisCandidates {
    int strength[4];
    int orientation[4];
};
// The index of the last of the strongest candidates, taken without branches
// (which one wins follows no pattern).
inline int strongestCandidate(const AxisCandidates& c) {
    int best = 0, strength = c.strength[0];
    for (int k = 1; k < 4; ++k) {
        const bool later = c.strength[k] >= strength;
        strength = later ? c.strength[k] : strength;
        best = later ? k : best;
    }
    return best;
}
void measureAxisCandidates(Codex& engine, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                           AxisCandidates& out);

// Coarse-to-fine replication: every pixel of plane `key` at `fineLevel` takes
// the value of its parent pixel (x >> k, y >> k) at `coarseLevel`. The plane
// is created at the fine level when missing; false when either plane is
// unavailable.
bool replicateToFiner(Codex& engine, int key, int coarseLevel, int fineLevel);

// The points of a ring of `size` on one level as pointer offsets from its
// centre, the level's ring entries that the walk places its cursors by. Where
// the whole walk keeps off the level's frame (the test of
// CBase::walkRingWith), it presents every point in ring order, and near the
// frame the points of its mask, so a loop over these offsets stands for the
// walk without moving cursors at every point.
struct RingOffsets {
    int level = 0;
    int size = 0;
    int count = 0;
    std::ptrdiff_t offset[kRingEntries] = {};
    int angle[kRingEntries] = {};
    RingOffsets(const Codex& engine, int level, int size);
    // Whether a walk from (x, y) keeps off the frame.
    bool keepsOffFrame(int x, int y) const {
        return ringKeepsOffFrame(width_, height_, x, y, reach_);
    }
    // Whether (x, y) is a pixel of the level. From such a pixel near the
    // frame the walk presents the entries whose bits are set in
    // presented(x, y) (a mask of kRingEntries bits) and ends as it does
    // elsewhere.
    bool holds(int x, int y) const {
        return static_cast<unsigned>(x) < static_cast<unsigned>(width_) &&
               static_cast<unsigned>(y) < static_cast<unsigned>(height_);
    }
    const std::uint64_t* presented(int x, int y) const;
    // Leaves the walker as the walk from (px, py) does: P, Q0..Q(kCompanions
    // - 1) and (px, py) on the last point, and the walk's multiplier.
    template <int kCompanions>
    void moveWalkerToEnd(Codex& engine, int multiplier) const;

private:
    int reach_ = 0, width_ = 0, height_ = 0;
    int endX_ = 0, endY_ = 0;
};

template <int kCompanions>
void RingOffsets::moveWalkerToEnd(Codex& e, int multiplier) const {
    const std::ptrdiff_t last = count > 0 ? offset[count - 1] : 0;
    e.P = cursorAdvance(e.P, last);
    for (int q = 0; q < kCompanions; ++q) e.Q[q] = cursorAdvance(e.Q[q], last);
    e.px += endX_;
    e.py += endY_;
    e.ringMultiplier = multiplier;
}

// Ring votes of the singular-point core around (x, y) of the ring's level,
// each the walk with its vote (Votes.h) as it stands, the walker left where
// the walk leaves it; off the frame a loop over the ring's offsets.
// vote::twoSides with directions from plane `direction` and weights from
// `weight` (planes of the ring's level): the sums in sideX and sideY.
void ringTwoSides(Codex& engine, const RingOffsets& ring, int x, int y, std::uint8_t* direction,
                  std::uint8_t* weight, int centre);
// Every pixel of plane `type` (of the ring's level) that is 0 and lies on the
// ring around a singular pixel takes `mark`, which must not be singular (so
// the singular pixels, and the result, do not depend on the order); the
// walker is left as the walk around the last singular pixel leaves it.
void markAroundSingular(Codex& engine, const RingOffsets& ring, std::uint8_t* type, int mark);
// vote::sectorAgreement over plane `direction` with the engine's angle weights
// as they are when the table is formed: the sums in voteH and votePoints.
struct SectorAgreementTable {
    // [v - centre + 255][sector] for centre and v 0..255: the weight a ring
    // point of direction v adds to the sector.
    alignas(16) std::int32_t weight[511][8];
    // The same in 16 bits, for rings whose sums cannot leave 16 bits: the
    // largest |weight| times the ring's point count stays within 32767.
    alignas(16) std::int16_t narrow[511][8];
    int largest = 0;
    bool sumsFitNarrow(int points) const { return largest <= 32767 / (points > 0 ? points : 1); }
    explicit SectorAgreementTable(const Codex& engine);
};
void ringSectorAgreement(Codex& engine, const RingOffsets& ring, const SectorAgreementTable& table, int x, int y,
                         std::uint8_t* direction, int centre);

// vectorAngle of a vector whose components lie within +-1023 (gradients and
// pyramid vectors): the quotient by a reciprocal (exact for these sizes) and
// the quadrant by table, so that noisy signs cost no mispredicted branches.
// Other vectors take vectorAngle itself.
struct GradientAngleTables {
    std::uint32_t reciprocal[1024];  // ceil(2^28 / a): floor(n / a) = n r >> 28 for n < 2^18
    constexpr GradientAngleTables() : reciprocal{} {
        for (int a = 1; a < 1024; ++a)
            reciprocal[a] = static_cast<std::uint32_t>(((std::uint64_t(1) << 28) + a - 1) / a);
    }
};
inline constexpr GradientAngleTables kGradientAngleTables{};
inline int gradientAngle(int x, int y) {
    if (y == 0) return x < 0 ? 180 : 0;
    if (x == 0) return y > 0 ? 90 : 270;
    const unsigned ux = x < 0 ? 0u - static_cast<unsigned>(x) : static_cast<unsigned>(x);
    const unsigned uy = y < 0 ? 0u - static_cast<unsigned>(y) : static_cast<unsigned>(y);
    if (ux > 1023 || uy > 1023) return vectorAngle(x, y);
    const int ax = static_cast<int>(ux), ay = static_cast<int>(uy);
    // Past the diagonal the table gives the angle from the y axis.
    const int steep = ax < ay ? 1 : 0;
    const int big = steep ? ay : ax, small = steep ? ax : ay;
    const int t = kVectorAngleTable[(static_cast<std::uint64_t>(big + 128 * small) *
                                     kGradientAngleTables.reciprocal[big]) >>
                                    28];
    // Quadrant q = 2 (x < 0) + (y < 0): the angle is base + sign t.
    static constexpr int kBase[2][4] = {{0, 360, 180, 180}, {90, 270, 90, 270}};
    static constexpr int kSign[2][4] = {{1, -1, -1, 1}, {-1, 1, 1, -1}};
    const int q = 2 * (x < 0 ? 1 : 0) + (y < 0 ? 1 : 0);
    return kBase[steep][q] + kSign[steep][q] * t;
}

// The plane's pixel at (x, y) of `level` (the plane must exist).
std::uint8_t* pixelOf(Codex& engine, int key, int level, int x, int y);

// A visit of every level-3 block with its level-0 pixels (cell mode 0, no
// border), the same callbacks for every block, with `context` as the stage
// context for the visit. Neither this visit nor the next moves the cursors
// F and C: the chain's callbacks read none of them.
void visitBlockPixels(Codex& engine, void* context, CellCallback start, VisitCallback pixel, VisitCallback end);
// The same with the callbacks inlined (no stage context is set: the function
// objects carry their own state).
template <class Start, class Pixel, class End>
void visitBlockPixelsWith(Codex& engine, Start start, Pixel pixel, End end) {
    engine.visitCellsWith<0>(0, 0, 3, 0, everyCell(start, pixel, end));
}

}  // namespace dy6t
