#pragma once
// Skeleton visits and classification: the skeleton codes, the classification
// of a skeleton pixel from its eight neighbours, the depth-limited recursive
// visit of 8-connected pixels with a pluggable visit rule, the trails and
// branch records the rules fill, the probes built from them and the per-pixel
// operations of the skeleton stage.
//
// All visits start at the walker cursor P (position px, py) and move it, with
// its companions Q[0..3], by stepAndCarry; every visit returns P to where it
// started.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerengine/extraction/stages/RidgeRelations.h"

namespace dy6t {

class Codex;

// Skeleton codes (byte per level-0 pixel of skeleton planes 3 and 4).
enum SkeletonCode : int {
    kJunction = 0,     // several branches meet
    kRidgeEnd = 1,
    kStopPixel = 3,    // ridge pixel at which a marking visit stops
    kRidgePixel = 7,   // 4..7 are ridge pixels the branch traces follow
    kVisitedMark = 16, // codes 0..7 + 16 while a visit runs
    kRemoving = 112,
    kBackground = 128,
    kFrame = 255,
};

// Visit rule: decides on the pixel under P; true continues the visit from it.
using VisitRule = bool (*)(Codex& engine);
// Leaf action: runs at a pixel reached at full depth.
using LeafAction = void (*)(Codex& engine);
// Per-neighbour action of the neighbour walkers; returns its result flag.
using NeighbourAction = int (*)(Codex& engine, int depth);
// Check function of traceToMinutia on a companion value: true accepts.
using ValueCheck = bool (*)(Codex& engine, int value);

struct TrailEntry {
    int x = 0;
    int y = 0;
    std::uint8_t* pixel = nullptr;
};

// A ring of positions: start() stores the current position as entry 0;
// push() stores it at the write index and advances (the oldest advances too
// when the ring is full).
template <int N>
struct Trail {
    TrailEntry entry[N];
    int write = 0;
    int oldest = 0;
    static constexpr int kSize = N;
};

struct BranchRecord {
    int x = 0;
    int y = 0;
    std::uint8_t* pixel = nullptr;       // a position the visit remembered
    std::uint8_t* firstPixel = nullptr;  // neighbour where the branch starts
    int flag = 0;
    int value = -1;
    int chordDirection = 0;  // degrees
    int chordLength = 0;
};

struct SkeletonState {
    int level = 0;      // level of the running visit
    int direction = 0;  // direction of the last step of the recursive visit
    VisitRule rule = nullptr;
    LeafAction leaf = nullptr;
    NeighbourAction perNeighbour = nullptr;
    ValueCheck check = nullptr;  // for traceToMinutia

    Trail<25> trail25;
    Trail<16> trail16;
    BranchRecord record[4];
    int recordCount = 0;

    int result = 0;  // result flag of the current probe
    int reference = 0;
    int closedCount = 0;
    std::vector<std::uint8_t*> marked;  // pixels marked by the current visit
    // Set by a caller that knows no pixel holds a marked branch code (20..23)
    // but those its probes mark and unmark again in turn. The visit that
    // unmarks after a trace or a branch marking then finds exactly the pixels
    // that marking left, one by one along the same paths, so undoing the
    // list of them does the same.
    bool marksListed = false;

    // Skeleton stage: change flags of the block and of the pass, the clean-up
    // round counter and the block's skeleton-pixel count.
    int blockChanged = 0;
    int passChanged = 0;
    int cleanupRound = 0;
    int blockPixels = 0;
    bool workOnThree = false;  // which skeleton plane the current pass works
    int passes[2] = {};        // thinning passes before and after the clean-up

    // Work lists of the thinning passes, level-1 cell indices in raster
    // order, kept to spare allocations: cells whose unchanged mark is clear,
    // the cells the next pass visits and the cells the last pass changed.
    std::vector<int> openCells, passCells, changedCells;
    std::vector<std::uint8_t> rowWork;  // a row of level 1 and a byte each side
    // For each level-1 cell, the offset of its first level-0 pixel, or its
    // complement (below zero) for a cell with a pixel on the level's edge;
    // kept between runs and made again for other level sizes (wf, hf, wc, hc).
    std::vector<std::int32_t> cellFirst;
    int cellFirstSizes[4] = {};
    // Row bitmaps of level 1 (64 cells a word) of the cells next to a
    // change, all clear between passes unless a listing was cut short (an
    // allocation failed), which `nearChangesDirty` tells the next pass.
    std::vector<std::uint64_t> nearChanges;
    bool nearChangesDirty = false;

    // The ridge-relation stage's side-ridge lines, kept between runs, and
    // its work area of minutia distances.
    SideLineTable sideLines;
    std::vector<std::int32_t> chainDistances;

    // For each neighbour mask of a visit (bit k: neighbour k), the step to
    // its lowest neighbour on a level of the given width (0: not made yet),
    // one table per visit level so that a nested visit never remakes a table
    // in use.
    struct MaskStep {
        std::int32_t offset;
        std::int16_t dx, dy;
    };
    struct MaskSteps {
        int width = 0;
        MaskStep step[256];
    };
    MaskSteps maskSteps[5];
};

// 256-entry classification table (bit k: neighbour k, E, SE, ..., NE).
const std::uint8_t* classificationTable();
// The neighbour classes the classification looks up, a byte each from the
// lowest: ridge or background (code <= 112), skeleton (<= 7), each with
// frame (255) on the axes E, S, W, N; skeleton; end or junction (<= 1);
// frame on the axes. Bit k of a byte: neighbour k (codes[k]).
std::uint64_t classificationLanesOfCodes(const int codes[8]);
// The table entries of those five classes, a byte each: from the eight codes,
// and from the pixel at s, strictly inside a level of the given width.
std::uint64_t classificationEntriesOfCodes(const int codes[8]);
std::uint64_t classificationEntries(const std::uint8_t* s, std::ptrdiff_t width);

// ---- recursive visit ----------------------------------------------------------
void visitNeighbours(Codex& e, int depth, int level);
void visitDeeper(Codex& e, int depth);

// ---- visit rules ----------------------------------------------------------------
bool markSkeleton(Codex& e);
bool unmarkSkeleton(Codex& e);
bool eraseMarked(Codex& e);
bool traceBranch25(Codex& e);
bool traceBranch16(Codex& e);
bool unmarkBranch(Codex& e);
bool closeBranch(Codex& e);
bool markBranch(Codex& e);
bool markBranchListed(Codex& e);  // markBranch, listing the pixel in e.skeleton.marked
bool traceToEnd(Codex& e);
bool traceToMinutia(Codex& e);

// ---- visit operations (rule, visitNeighbours(depth, 0), result flag) ------------
int visitMark(Codex& e, int depth);
int visitUnmark(Codex& e, int depth);
int visitErase(Codex& e, int depth);
int visitUnmarkBranch(Codex& e, int depth);
int visitMarkBranch(Codex& e, int depth);
int closeShortBranch(Codex& e, int depth);
int branchDirection25(Codex& e, int depth);
int branchDirection16(Codex& e, int depth);
int branchToMinutia(Codex& e, int depth);

// ---- trails and records ----------------------------------------------------------
template <int N>
void trailStart(Codex& e, Trail<N>& t);
template <int N>
void trailPush(Codex& e, Trail<N>& t);
void resetBranchRecords(Codex& e);

// ---- neighbour walkers and probes ------------------------------------------------
void fromNeighbours25(Codex& e, int depth);
void fromNeighbours16(Codex& e, int depth);
void pruneSpurs(Codex& e, int depth, int reference);
void markBranches(Codex& e, int depth);
void unmarkBranches(Codex& e, int depth);
// markBranches that, when e.skeleton.marksListed, keeps the pixels it marks
// (the centre too) in `marks`; and unmarkBranches at the same pixel and depth
// after it, which then only undoes that list.
void markBranchesListed(Codex& e, int depth, std::vector<std::uint8_t*>& marks);
void unmarkBranchesListed(Codex& e, int depth, std::vector<std::uint8_t*>& marks);
void branchDirections25(Codex& e, int depth);
void branchDirections16(Codex& e, int depth);
void minutiaBranches(Codex& e, int depth);
int isBranchPoint(Codex& e, int depth);
int resolveCrossing(Codex& e, int depth, int reference);

// ---- skeleton stage operations ---------------------------------------------------
// Cursor roles of a cell visit of coarse level L over level 0: F0 the worked
// skeleton plane (4, or 3 when e.skeleton.workOnThree), F1 the other; C0 = 128,
// C1 = 240, C2 = 161, C3 = 164, C4 = 56, C6 = 36, C7 = 162 at level L.
void skeletonPlanes(Codex& e, int coarseLevel, int fineLevel);

void classifySkeletonPixel(Codex& e);
// The same by the rule's chain of tests on the neighbours' codes, which the
// level's edge pixels take; the inner ones take an action table.
void classifySkeletonPixelByRule(Codex& e);
void clearChangedNeighbours(Codex& e, int angle, int index);
void spreadChanges(Codex& e, int level);
void markUnchanged(Codex& e);
void markChange(Codex& e);
bool blockIsRidgeClass(Codex& e);
bool blockHasFlag20(Codex& e);
void storeBlockChange(Codex& e);
bool startEndCount(Codex& e);
void storeEndCount(Codex& e);
void pruneFromEnd(Codex& e);
void bridgeFromEnd(Codex& e);
void classifyEndNearFrame(Codex& e);
void resolveCrossings(Codex& e);

// The stage's visits of every level-1 cell and its level-0 pixels (the frame's
// cell visit of level 1 over level 0 with skeletonPlanes as set-up), each with
// its cell start, pixel and cell end operations called directly.
enum class SkeletonPass {
    kThin,               // blockIsRidgeClass, classifySkeletonPixel, storeBlockChange
    kPruneEnds,          // pruneFromEnd
    kResolveCrossings,   // resolveCrossings
    kBridgeEnds,         // bridgeFromEnd
    kMarkChanges,        // blockHasFlag20, markChange
    kMarkEndsNearFrame,  // startEndCount, classifyEndNearFrame, storeEndCount
};
void runSkeletonPass(Codex& e, SkeletonPass pass);
// markUnchanged over level 1 in raster order, C1 on `changes` and C2 on
// `classes` (both level-1 planes).
void markUnchangedCells(Codex& e, std::uint8_t* changes, std::uint8_t* classes);
// Thinning passes, each a kThin pass followed by markUnchangedCells, until one
// changes nothing; returns the passes run and throws kThinningDoesNotSettle
// after `cap`. `changes` (C1) is cleared first. After the first pass only the
// cells near a change are visited and re-marked.
int thinUntilStable(Codex& e, std::uint8_t* changes, std::uint8_t* classes, int cap);

}  // namespace dy6t
