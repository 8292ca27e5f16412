#pragma once
// The axis candidates of a block measured walk by walk through the engine's
// ridge followers, each step tested against the frame. measureAxisCandidates
// gives the same result and leaves the walker in the same state; this form
// serves walk lengths below 1, centres on or outside the frame and the
// comparison tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

void measureAxisCandidatesStepwise(Codex& engine, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                                   AxisCandidates& out);

// fitOrientation as the plain rule, whatever its inputs; fitOrientation takes
// sector orientations and centres in 0..179 by table.
int fitOrientationPlain(const int D[8], int centre, int p);

// ---- walks by chooser table ------------------------------------------------------
// A block's follows and paired walks come in four kinds: crest along the axis
// (kind 0), valley along it (1), crest against it (2) and valley against it
// (3). A directional plane's chooser table holds one code per pixel off the
// frame: each kind's pick (0 the plus side, 1 straight, 2 the minus side) as
// a digit in base 3, kind j of weight 3^j, and 81 times the run class of the
// pixel itself (0 in a valley run, below 127; 1 in neither, 127; 2 in a crest
// run, 128 or more). The walks then step by table, one load per step, and
// see from the same code whether they stand in their run. The frame's pixels
// hold kChooserFrame, above every code, whose steps are 0.
constexpr std::uint8_t kChooserFrame = 255;
constexpr int kChooserKindWeight[4] = {1, 3, 9, 27};
constexpr int kChooserRunWeight = 81;
constexpr int chooserPick(int code, int kind) { return code / kChooserKindWeight[kind] % 3; }
// Whether a crest (valley) walk stands in its run on the pixel of `code`;
// the frame counts as a crest run, which changes nothing there.
constexpr bool inCrestRun(int code) { return code >= 2 * kChooserRunWeight; }
constexpr bool inValleyRun(int code) { return code < kChooserRunWeight; }

// Fills `table` (level 0's size) from the
// directional plane `gradient` for walks along `axis` and against it.
void buildChooserTable(const Level& level0, const std::uint8_t* gradient, int axis, std::uint8_t* table);
// The same pixel by pixel from the followers' comparison keys.
void buildChooserTablePlain(const Level& level0, const std::uint8_t* gradient, int axis, std::uint8_t* table);

// The strength of a paired walk's candidate from the sums of the pixels
// under its leader and under its companion over `steps` steps (at most g):
// the contrast of the crest side over the valley side, per step.
int pairedStrength(bool crestLed, int lead, int companion, int steps, int g);
// The same for eight walks, the even ones crest-led; in lanes for g from 2 to
// kPairedLanesReach.
constexpr int kPairedLanesReach = 16;
void pairedStrengths8(const int lead[8], const int companion[8], const int steps[8], int g, int strength[8]);

// Paired walks by table measure the orientation of their paths by the
// pointer step of up to kPathReach pixels each way.
constexpr int kPathReach = 15;

// One axis's chooser table and the pointer step of each kind per code: `step`
// always, `runStep` for a walk that has stood in its run, which ends it (a
// step of 0) on the first code out of the run. With them, for levels at
// least 2 kPathReach + 1 wide (pathWidth, else 0), vectorAngle(dx, dy) % 180
// of a path of |dx|, |dy| <= kPathReach by its step dy pathWidth + dx.
struct AxisWalkTable {
    const std::uint8_t* chooser = nullptr;
    int axis = 0;
    std::ptrdiff_t step[4][256];
    std::ptrdiff_t runStep[4][256];
    int pathWidth = 0;
    // Per pass (along the axis, against it): whether some step goes toward
    // the left, right, top or bottom side of the level.
    enum Side { kLeft, kRight, kTop, kBottom };
    bool towardSide[2][4] = {};
    AxisWalkTable() = default;
    AxisWalkTable(const AxisWalkTable&) = delete;
    AxisWalkTable& operator=(const AxisWalkTable&) = delete;
    void prepare(const Level& level0, const std::uint8_t* table, int tableAxis);
    int pathAngle(std::ptrdiff_t pathStep) const { return pathAngleOfStep[pathStep]; }
    // The row of level-0 index i (0 <= i < the level's size), i / width,
    // by a multiply where that is exact (i width < 2^32, the levels of
    // every image this engine takes), else by the division.
    int rowOf(std::ptrdiff_t i) const {
        if (rowReciprocal == 0) return static_cast<int>(i / rowWidth);
        return static_cast<int>((static_cast<std::uint64_t>(i) * rowReciprocal) >> 32);
    }

private:
    void prepareSteps(const Level& level0);
    bool stepsReady = false;
    int stepOffset[8] = {};  // the level's pointer steps the tables were made for
    std::ptrdiff_t rowWidth = 1;
    std::uint64_t rowReciprocal = 0;  // floor(2^32 / width) + 1, or 0
    std::vector<std::uint8_t> pathAngleTable;
    const std::uint8_t* pathAngleOfStep = nullptr;  // the entry of step 0
};

// Whether the tables take the walks of length g from (cx, cy).
inline bool tableWalksTake(const Level& level0, int cx, int cy, int g) { return g >= 1 && level0.inside(cx, cy); }

// measureAxisCandidates for a plane whose chooser table `t` was built for the
// same axis: the same results and walker state.
void measureAxisCandidatesByTable(Codex& engine, const std::uint8_t* gradient, const AxisWalkTable& t, int cx,
                                  int cy, int g, AxisCandidates& out);

// The same in two parts, for a stage that measures many blocks and needs the
// walker only after the last: the measure, false (and nothing done) for
// walks the tables do not take (g below 1, centres outside the level), and
// where it leaves the walker, as level-0 indexes: the end of the crest-led
// paired walk of the second pass and the starts of that walk and of its
// companion.
struct TableWalkEnd {
    std::ptrdiff_t lead = 0, leadStart = 0, companionStart = 0;
};
bool measureAxisCandidatesByTable(const Level& level0, const std::uint8_t* gradient, const AxisWalkTable& t, int cx,
                                  int cy, int g, AxisCandidates& out, TableWalkEnd& end);
// The same for kBlocksAtOnce blocks, their walks side by side: false (and
// nothing done) unless the tables take them all; `end` as the last leaves
// the walker.
constexpr int kBlocksAtOnce = 2;
bool measureAxisCandidatesByTable(const Level& level0, const std::uint8_t* gradient, const AxisWalkTable& t,
                                  const int cx[kBlocksAtOnce], const int cy[kBlocksAtOnce], int g,
                                  AxisCandidates out[kBlocksAtOnce], TableWalkEnd& end);
void leaveWalkerAfterTable(Codex& engine, const std::uint8_t* gradient, int axis, const TableWalkEnd& end);

// ---- the ring vote of a block's eight neighbours --------------------------------
// The sector sums of the ring walk (level 3, size 0) around block (x, y) over
// orientation plane `dir` weighted by `weight`, as the sector vote adds them
// to cleared vote arrays with the centre dir[x, y], kept in registers. The
// walker (P, Q0, px, py) starts on the centre and ends where the walk leaves
// it; the engine's vote arrays are not touched. `ring` is RingOffsets(e, 3, 0).
void ringSectorSums(Codex& engine, const RingOffsets& ring, const std::uint8_t* dir, const std::uint8_t* weight,
                    int x, int y, int X[8], int Y[8]);

// How many of block (x, y)'s eight neighbours (level 3) are whorls or deltas
// in plane `state`, or cores whose direction in `coreDir` turns far enough
// from the way to them, as the ring walk (size 0) counts them; the walker
// (P, Q0, px, py) starts on the centre and ends where that walk leaves it.
int singularNeighbours(Codex& engine, const RingOffsets& ring, const std::uint8_t* state,
                       const std::uint8_t* coreDir, int x, int y);

}  // namespace dy6t
