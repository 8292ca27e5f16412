// The skeleton stage's direct forms give what the frame's callback forms give:
// the recursive visit with its rule called directly against the same rule
// through the pointer, and the stage's cell visits against the frame's
// visitor with the same operations as callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::throughPointer;

namespace {

// Each leaf reported by a visit is appended here as the engine's (px, py); it must point at a live
// vector while a visit runs with logLeaf as the leaf callback, and it is reset to null once the
// test ends.
std::vector<std::pair<int, int>>* leafLog = nullptr;
void logLeaf(Codex& e) { leafLog->push_back({e.px, e.py}); }

// Skeleton codes with mostly ridge pixels, so that visits run deep; the
// one-pixel frame is 255.
void fillSkeleton(std::uint8_t* p, const Level& L, std::mt19937& random) {
    // Repeated entries weight the uniform pick: 7 fills 4 of the 28 slots and 128 fills 2, so
    // those codes come up more often than the rest.
    static const std::uint8_t kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  7,  7,  7,   8,   15,  16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 40, 112, 128, 128, 200, 255};
    // sizeof gives the element count only because each entry is one byte, so pick spans indices 0
    // to 27.
    std::uniform_int_distribution<int> pick(0, sizeof kCodes - 1);
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            // The outermost row and column on every side is the frame, so a visit starting inside
            // never reads past the plane.
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : kCodes[pick(random)];
        }
}

// Holds everything a visit can leave behind, so the direct and pointer forms can be compared in
// one test; equality checks only the cursor and coordinates of the saved general slot, not the
// whole SavedCursor.
struct VisitOutcome {
    std::vector<std::uint8_t> plane, labels;
    std::vector<std::pair<int, int>> leaves, trail;
    std::vector<std::uint8_t*> marked;
    int result = 0, recordValue = 0, px = 0, py = 0;
    std::uint8_t* P = nullptr;
    std::uint8_t* Q0 = nullptr;
    SavedCursor general;
    bool operator==(const VisitOutcome& o) const {
        return plane == o.plane && labels == o.labels && leaves == o.leaves && trail == o.trail &&
               marked == o.marked && result == o.result && recordValue == o.recordValue && px == o.px &&
               py == o.py && P == o.P && Q0 == o.Q0 && general.cursor == o.general.cursor &&
               general.x == o.general.x && general.y == o.general.y;
    }
};

}  // namespace

// Each rule is run through visitNeighbours once as itself and once wrapped by throughPointer, from
// the same planes, cursors and records; every visible result must match.
TEST(FastPathsThin, RecursiveVisitWithTheRuleInlinedVisitsAsThroughThePointer) {
    struct Rule {
        VisitRule direct, pointer;
    };
    // Each row pairs a rule with its throughPointer instantiation, so the same rule body is
    // reached both directly and through the pointer.
    const Rule rules[] = {
        {markSkeleton, throughPointer<markSkeleton>},     {unmarkSkeleton, throughPointer<unmarkSkeleton>},
        {eraseMarked, throughPointer<eraseMarked>},       {traceBranch25, throughPointer<traceBranch25>},
        {traceBranch16, throughPointer<traceBranch16>},   {unmarkBranch, throughPointer<unmarkBranch>},
        {closeBranch, throughPointer<closeBranch>},       {markBranch, throughPointer<markBranch>},
        {traceToEnd, throughPointer<traceToEnd>},         {traceToMinutia, throughPointer<traceToMinutia>},
    };
    // A fixed seed makes every round reproducible, so a failure message naming its level, round
    // and depth can be replayed.
    std::mt19937 random(2611);
    // A width 4 more than a multiple of 8, an odd one, and level 1 of each.
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        for (int level = 0; level < 2; ++level) {
            const Level& L = e->level[level];
            // The skeleton and label planes are fetched separately for each level, so level 1
            // works on its own smaller planes.
            std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, level);
            std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, level);
            for (int round = 0; round < 60; ++round) {
                fillSkeleton(skeleton, L, random);
                // Labels are random bytes; they are filled once per round and then shared by both
                // forms.
                for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 256);
                // Snapshot of the freshly filled skeleton, restored before each form because a
                // visit rewrites the plane.
                const std::vector<std::uint8_t> plane0(skeleton, skeleton + L.size);
                // The start lies strictly inside the frame: for width 36, x runs from 1 to 34.
                const int x = 1 + static_cast<int>(random() % (L.width - 2));
                const int y = 1 + static_cast<int>(random() % (L.height - 2));
                // Short paths that the depth cuts off, then long ones up to and
                // past the deepest path the direct visit's stack holds.
                static const int kLong[] = {40, 100, 255, 256, 257, 300};
                // Rounds 0 to 53 cycle the depth through 1 to 12; rounds 54 to 59 take the long
                // depths in order, so round 57 uses 256.
                const int depth = round < 54 ? 1 + round % 12 : kLong[round - 54];
                for (const Rule& rule : rules) {
                    // Slot 0 holds the direct form's outcome and slot 1 the pointer form's.
                    VisitOutcome got[2];
                    for (int form = 0; form < 2; ++form) {
                        std::copy(plane0.begin(), plane0.end(), skeleton);
                        SkeletonState& s = e->skeleton;
                        // Visit records are reset before each form, so the second run does not see
                        // what the first one recorded.
                        thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                        sptest::placeCursors(*e, level, skeleton, labels, x, y);
                        thintest::startTrails(*e);
                        VisitOutcome& o = got[form];
                        leafLog = &o.leaves;
                        // The leaf callback feeds leafLog, so each form's leaves are collected in
                        // the order the visit reports them.
                        s.leaf = logLeaf;
                        s.rule = form == 0 ? rule.direct : rule.pointer;
                        visitNeighbours(*e, depth, level);
                        // Both callbacks are cleared after the visit, so neither carries over into
                        // the next form or rule.
                        s.leaf = nullptr;
                        s.check = nullptr;
                        o.plane.assign(skeleton, skeleton + L.size);
                        o.labels.assign(labels, labels + L.size);
                        // The entries of both trails are flattened into one list, followed by a
                        // pair holding the two write positions, so the order and the fill level
                        // are both compared.
                        for (const auto& t : s.trail16.entry) o.trail.push_back({t.x, t.y});
                        for (const auto& t : s.trail25.entry) o.trail.push_back({t.x, t.y});
                        o.trail.push_back({s.trail16.write, s.trail25.write});
                        o.marked = s.marked;
                        o.result = s.result;
                        o.recordValue = s.record[0].value;
                        o.px = e->px;
                        o.py = e->py;
                        o.P = e->P;
                        o.Q0 = e->Q[0];
                        o.general = e->saved[kGeneralSlot];
                    }
                    // The message names level, round and depth so that a mismatch can be traced
                    // back to one case.
                    EXPECT_TRUE(got[0] == got[1]) << "level " << level << " round " << round << " depth " << depth;
                    // Whatever path the visit took, the walker's pixel pointer must end on the
                    // start pixel (x, y).
                    EXPECT_EQ(got[0].P, skeleton + y * L.width + x);  // the walker is back
                }
            }
        }
    }
    // The global is cleared so no later test can write through a pointer to a vector that no
    // longer exists.
    leafLog = nullptr;
}

namespace {

// Two level-0 planes and seven level-1 planes, gathered so that fill and pass code can address
// them by index.
struct CellPlanes {
    std::uint8_t* fine[2];
    std::uint8_t* coarse[7];
};

CellPlanes cellPlanes(Codex& e) {
    CellPlanes p{};
    p.fine[0] = e.getOrCreatePlane(plane::kRidgeMap, 0);
    p.fine[1] = e.getOrCreatePlane(plane::kRidgeMap2, 0);
    // The seven level-1 planes come from thintest::kCoarseKeys in that order, so coarse[i] is the
    // plane for the i-th key.
    for (int i = 0; i < 7; ++i) p.coarse[i] = e.getOrCreatePlane(thintest::kCoarseKeys[i], 1);
    return p;
}

void fillCellPlanes(Codex& e, const CellPlanes& p, std::mt19937& random) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    fillSkeleton(p.fine[0], L0, random);
    // fine[1] copies fine[0] at about three pixels in four (whenever random() % 4 is non-zero) and
    // otherwise takes a random code from 0 to 7.
    for (int i = 0; i < L0.size; ++i) p.fine[1][i] = random() % 4 ? p.fine[0][i] : static_cast<std::uint8_t>(random() % 8);
    for (int i = 0; i < L1.size; ++i) {
        // About half the coarse[0] cells hold 0x20 and the rest hold any byte value.
        p.coarse[0][i] = static_cast<std::uint8_t>(random() % 2 ? 0x20 : random() % 256);
        // Roughly one cell in three is set to 1 and the rest to 0.
        p.coarse[1][i] = static_cast<std::uint8_t>(random() % 3 == 0);
        p.coarse[2][i] = static_cast<std::uint8_t>(random() % 64);
        p.coarse[3][i] = 0;
        p.coarse[4][i] = static_cast<std::uint8_t>(3 + random() % 8);  // ridge periods
        p.coarse[5][i] = static_cast<std::uint8_t>(random() % 180);
        p.coarse[6][i] = static_cast<std::uint8_t>(random() % 256);
    }
}

// Used as the frame's setup callback: it points C[1] and C[2] at the coarse level's scratch and
// pixel-class planes before the per-pixel callback runs; the third argument is ignored.
void changeFlagsAndClasses(Codex& e, int coarse, int) {
    e.C[1] = e.getOrCreatePlane(plane::kScratchFirst, coarse);
    e.C[2] = e.getOrCreatePlane(plane::kPixelClass, coarse);
}

}  // namespace

// For each skeleton pass, runSkeletonPass must leave the same planes and counters as the frame's
// cell visitor driven by the same operations as callbacks.
TEST(FastPathsThin, SkeletonCellPassesVisitAsTheFramesCellVisit) {
    // Each entry names a pass and up to three operations; nullptr marks a slot that pass does not
    // use.
    const thintest::CellPass passes[] = {
        {SkeletonPass::kThin, blockIsRidgeClass, classifySkeletonPixel, storeBlockChange},
        {SkeletonPass::kPruneEnds, nullptr, pruneFromEnd, nullptr},
        {SkeletonPass::kResolveCrossings, nullptr, resolveCrossings, nullptr},
        {SkeletonPass::kBridgeEnds, nullptr, bridgeFromEnd, nullptr},
        {SkeletonPass::kMarkChanges, blockHasFlag20, markChange, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(2612);
    // Even sides, a width 4 more than a multiple of 8, and odd sides whose last
    // cells are moved back over the previous ones.
    for (const auto& size : {std::pair<int, int>{40, 24}, std::pair<int, int>{36, 22}, std::pair<int, int>{37, 23}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const CellPlanes p = cellPlanes(*e);
        for (int round = 0; round < 6; ++round) {
            fillCellPlanes(*e, p, random);
            // The thinning planes are saved once per round, so every pass and plane choice starts
            // from identical input.
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            for (const thintest::CellPass& pass : passes) {
                // Each pass is run with workOnThree both off and on.
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int counts[2][3];
                    for (int form = 0; form < 2; ++form) {
                        thintest::setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        // Counters are zeroed, so each form's totals come only from its own run.
                        s.passChanged = s.blockChanged = s.blockPixels = 0;
                        if (form == 0) {
                            runSkeletonPass(*e, pass.pass);
                        } else {
                            thintest::visitCellsAsCallbacks(*e, pass);
                        }
                        after[form] = thintest::thinningPlanes(*e);
                        counts[form][0] = s.passChanged;
                        counts[form][1] = s.blockChanged;
                        counts[form][2] = s.blockPixels;
                    }
                    EXPECT_EQ(after[0], after[1]) << "pass " << int(pass.pass) << " round " << round << " size "
                                                  << size.first << "x" << size.second << " plane three " << three;
                    // passChanged, blockChanged and blockPixels must each agree between the two
                    // forms.
                    for (int i = 0; i < 3; ++i) EXPECT_EQ(counts[0][i], counts[1][i]);
                }
            }
            // The unchanged marks, with a window short of the level's edges.
            std::vector<std::uint8_t> after[2];
            // markUnchangedCells is checked against the frame visiting level 1 with
            // changeFlagsAndClasses as setup and markUnchanged as the pixel callback.
            for (int form = 0; form < 2; ++form) {
                thintest::setThinningPlanes(*e, before);
                // The same window is set for both forms, so both visit the same cells.
                e->setWindow(1, 2, e->level[1].width - 2, e->level[1].height - 1);
                if (form == 0) {
                    markUnchangedCells(*e, p.coarse[1], p.coarse[2]);
                } else {
                    e->onSetup = changeFlagsAndClasses;
                    e->onPixel = markUnchanged;
                    e->visitLevel(1);
                }
                after[form] = thintest::thinningPlanes(*e);
            }
            EXPECT_EQ(after[0], after[1]) << "unchanged marks, round " << round;
        }
    }
}

namespace {

// A ridge map of thick random stripes (7 on 128) with a few other codes and
// the one-pixel frame, so that thinning runs for several passes.
void fillStripes(std::uint8_t* p, const Level& L, std::mt19937& random) {
    // Stripe period is 5 to 9 pixels, with 2 to 4 of them ridge, and the slope runs from -2 to 2.
    const int period = 5 + static_cast<int>(random() % 5), width = 2 + static_cast<int>(random() % 3);
    const int slope = static_cast<int>(random() % 5) - 2;
    static const std::uint8_t kOdd[] = {0, 1, 3, 4, 112, 200, 255};
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            // The double modulo keeps the phase non-negative when x + slope*y/2 is negative: with
            // x=1, slope=-2, y=6 and period 7, -5 % 7 is -5, plus 7 gives 2, so the phase is 2.
            const int phase = ((x + slope * y / 2) % period + period) % period;
            std::uint8_t v = phase < width ? 7 : 128;
            // About one pixel in 23 is replaced with another code, which breaks up the clean
            // stripes.
            if (random() % 23 == 0) v = kOdd[random() % sizeof kOdd];
            p[y * L.width + x] = frame ? 255 : v;
        }
}

// Captures the settled planes, the pass count, the last counters and the final workOnThree setting
// of one thinning run.
struct ThinOutcome {
    std::vector<std::uint8_t> planes;
    int passes = 0, passChanged = 0, blockChanged = 0;
    bool three = false;
    bool operator==(const ThinOutcome& o) const {
        return planes == o.planes && passes == o.passes && passChanged == o.passChanged &&
               blockChanged == o.blockChanged && three == o.three;
    }
};

}  // namespace

// thinUntilStable must reach the same planes, pass count and counters as a loop that runs full
// thinning passes until nothing changes.
TEST(FastPathsThin, ThinningThatRevisitsOnlyChangedCellsSettlesAsFullPasses) {
    std::mt19937 random(2613);
    for (const auto& size : {std::pair<int, int>{40, 24}, std::pair<int, int>{36, 22}, std::pair<int, int>{37, 23}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const CellPlanes p = cellPlanes(*e);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        for (int round = 0; round < 12; ++round) {
            fillStripes(p.fine[0], L0, random);
            // Both fine planes start the round identical.
            std::copy(p.fine[0], p.fine[0] + L0.size, p.fine[1]);
            for (int i = 0; i < L1.size; ++i) {
                // Mostly open ridge-class cells, some held (0x10) or finished
                // (0x01), some with a change to spread (0x20).
                static const std::uint8_t kClasses[] = {2, 2, 8, 8, 3, 9, 0, 0x12, 0x18, 0x22, 0x28, 0x23, 0x0A};
                p.coarse[2][i] = kClasses[random() % sizeof kClasses];
                // coarse[1] is filled with random 0 and 1 bytes; the loop form clears it before it
                // starts.
                p.coarse[1][i] = static_cast<std::uint8_t>(random() % 2);
            }
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            // cleanupRound alternates between 0 and 1 from round to round.
            const int cleanupRound = round % 2;
            ThinOutcome got[2];
            for (int form = 0; form < 2; ++form) {
                thintest::setThinningPlanes(*e, before);
                e->setWindowToLevel(1);
                SkeletonState& s = e->skeleton;
                // workOnThree starts true for rounds with round % 4 equal to 0 or 1, and false
                // otherwise.
                s.workOnThree = round % 4 < 2;
                s.cleanupRound = cleanupRound;
                // Both forms start from the same non-zero blockChanged, so a difference in how
                // they reset or keep it shows up in the comparison.
                s.blockChanged = 7;
                ThinOutcome& o = got[form];
                if (form == 0) {
                    // Returns the number of passes run, with at most 200 allowed.
                    o.passes = thinUntilStable(*e, p.coarse[1], p.coarse[2], 200);
                } else {
                    std::fill(p.coarse[1], p.coarse[1] + L1.size, 0);
                    // Before the first pass, the explicit form clears coarse[1] and spreads the
                    // changes on level 1.
                    spreadChanges(*e, 1);
                    // passes counts every pass, including the final one that changed nothing;
                    // workOnThree is flipped after each pass, the last one too, so o.three records
                    // the final setting.
                    for (o.passes = 1;; ++o.passes) {
                        s.passChanged = 0;
                        runSkeletonPass(*e, SkeletonPass::kThin);
                        markUnchangedCells(*e, p.coarse[1], p.coarse[2]);
                        s.workOnThree = !s.workOnThree;
                        if (!s.passChanged) break;
                    }
                }
                o.planes = thintest::thinningPlanes(*e);
                o.passChanged = s.passChanged;
                o.blockChanged = s.blockChanged;
                o.three = s.workOnThree;
            }
            // The stripes must take more than two passes to settle; otherwise the comparison would
            // test little.
            EXPECT_GT(got[1].passes, 2) << "round " << round;  // the fixture thins for a while
            EXPECT_TRUE(got[0] == got[1]) << "round " << round << " size " << size.first << "x" << size.second
                                          << " passes " << got[0].passes << " / " << got[1].passes;
        }
    }
}

// The direct line walk lineFindsSeven must match lineFindsEnd7 called with 0 in its found result,
// cursors, saved slot and every walk field.
TEST(FastPathsThin, SideRidgeLineWalkStopsAsTheCallbackWalk) {
    std::mt19937 random(2614);
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 400; ++round) {
            // Mostly crossable pixels, so that lines run long, with ends (7)
            // and other codes that stop them.
            static const std::uint8_t kCodes[] = {128, 128, 128, 20, 21, 22, 23, 7, 4, 0, 19, 24, 255};
            // Odd rounds draw only from the first seven codes, which contain no 7, so lines run
            // long; even rounds draw from all thirteen.
            for (int i = 0; i < L.size; ++i) skeleton[i] = kCodes[random() % (round % 2 ? 7 : sizeof kCodes)];
            // Anywhere, the level's edge included.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            // The direction t runs from -180 to 539 and the length from -20 to 279, so negative
            // and zero lengths are tried as well.
            const int t = static_cast<int>(random() % 720) - 180;
            const int length = static_cast<int>(random() % 300) - 20;
            struct Outcome {
                bool found;
                std::uint8_t* P;
                std::uint8_t* Q[4];
                int px, py;
                SavedCursor general;
                WalkState walk;
            } got[2];
            for (int form = 0; form < 2; ++form) {
                // Cursors, saved slot and walk state are reset identically before each form,
                // including the found field preset to 3.
                e->P = skeleton + y * L.width + x;
                e->Q[0] = labels + y * L.width + x;
                e->Q[1] = nullptr;
                e->Q[2] = labels;
                e->Q[3] = skeleton;
                e->px = x;
                e->py = y;
                e->saved[kGeneralSlot] = SavedCursor{};
                e->walk = WalkState{};
                e->walk.found = 3;
                Outcome& o = got[form];
                o.found = form == 0 ? lineFindsSeven(*e, t, length) : lineFindsEnd7(*e, t, length, 0);
                o.P = e->P;
                for (int i = 0; i < 4; ++i) o.Q[i] = e->Q[i];
                o.px = e->px;
                o.py = e->py;
                o.general = e->saved[kGeneralSlot];
                o.walk = e->walk;
            }
            // a and b refer to the walk states left by the direct and the callback forms.
            const WalkState &a = got[0].walk, &b = got[1].walk;
            EXPECT_EQ(got[0].found, got[1].found) << "round " << round;
            EXPECT_TRUE(got[0].P == got[1].P && got[0].px == got[1].px && got[0].py == got[1].py) << "round " << round;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[0].Q[i], got[1].Q[i]) << "round " << round;
            EXPECT_TRUE(got[0].general.cursor == got[1].general.cursor && got[0].general.x == got[1].general.x &&
                        got[0].general.y == got[1].general.y)
                << "round " << round;
            EXPECT_TRUE(a.stepCount == b.stepCount && a.found == b.found && a.dx == b.dx && a.dy == b.dy &&
                        a.stepX == b.stepX && a.stepRow == b.stepRow && a.error == b.error && a.level == b.level &&
                        a.limitX == b.limitX && a.limitY == b.limitY && a.onStep == b.onStep)
                << "round " << round;
        }
    }
}

// nearestMinutia must agree with a linear scan for every count, query point and label, including
// out-of-range labels.
TEST(FastPathsThin, NearestMinutiaOfALabelAsTheFullScan) {
    // The plain search: every minutia, filtered by its index modulo 128.
    auto plain = [](const Codex& e, int x, int y, int label) {
        int best = -1;
        std::int64_t bestD = 0;
        // Ties keep the lowest index because only a strictly smaller distance replaces the best;
        // an empty list returns -1.
        for (int i = 0; i < e.minutiaCount; ++i) {
            // Label -1 takes every minutia; any other label keeps index i only when i % 128 equals
            // it, so labels such as -2, 128, 200 and 256 match none and give -1.
            if (label != -1 && i % 128 != label) continue;
            // Squares are taken in 64 bits, so the distance cannot overflow int.
            const std::int64_t dx = e.minutiae[i].x - x, dy = e.minutiae[i].y - y;
            if (best < 0 || dx * dx + dy * dy < bestD) {
                best = i;
                bestD = dx * dx + dy * dy;
            }
        }
        return best;
    };
    std::mt19937 random(2615);
    auto e = sptest::blankEngine(40, 40);
    // Records are allocated for the largest count, and each count uses a prefix of them.
    std::vector<EngineRecord> list(300);
    e->minutiae = list.data();
    // The counts surround 128 and 256, where the index modulo 128 wraps.
    for (int count : {0, 1, 5, 127, 128, 129, 255, 256, 300}) {
        e->minutiaCount = count;
        for (int round = 0; round < 40; ++round) {
            // A small field, so that distances tie often.
            for (auto& m : list) {
                // Coordinates from 0 to 11 crowd 300 points into 144 cells, so equal distances
                // happen often.
                m.x = static_cast<std::int32_t>(random() % 12);
                m.y = static_cast<std::int32_t>(random() % 12);
            }
            // Query points run from -1 to 12, one step past the field on each side.
            const int x = static_cast<int>(random() % 14) - 1, y = static_cast<int>(random() % 14) - 1;
            for (int label : {-2, -1, 0, 1, 44, 127, 128, 200, 255, 256})
                EXPECT_EQ(nearestMinutia(*e, x, y, label), plain(*e, x, y, label))
                    << "count " << count << " label " << label;
        }
    }
}
