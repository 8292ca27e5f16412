// The skeleton stage: thinning, marking and unmarking passes, the recursive
// visits and the minutia scan in their direct, listed and row forms give
// what the frame's callback forms and full passes give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"
#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

// The skeleton stage's direct forms give what the frame's callback forms give:
// the recursive visit with its rule called directly against the same rule
// through the pointer, and the stage's cell visits against the frame's
// visitor with the same operations as callbacks.

using thintest::throughPointer;

namespace {

std::vector<std::pair<int, int>>* leafLog = nullptr;
void logLeaf(Codex& e) { leafLog->push_back({e.px, e.py}); }

// Skeleton codes with mostly ridge pixels, so that visits run deep; the
// one-pixel frame is 255.
void fillSkeleton(std::uint8_t* p, const Level& L, std::mt19937& random) {
    static const std::uint8_t kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  7,  7,  7,   8,   15,  16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 40, 112, 128, 128, 200, 255};
    std::uniform_int_distribution<int> pick(0, sizeof kCodes - 1);
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : kCodes[pick(random)];
        }
}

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

TEST(Thinning, RecursiveVisitWithTheRuleInlinedVisitsAsThroughThePointer) {
    struct Rule {
        VisitRule direct, pointer;
    };
    const Rule rules[] = {
        {markSkeleton, throughPointer<markSkeleton>},     {unmarkSkeleton, throughPointer<unmarkSkeleton>},
        {eraseMarked, throughPointer<eraseMarked>},       {traceBranch25, throughPointer<traceBranch25>},
        {traceBranch16, throughPointer<traceBranch16>},   {unmarkBranch, throughPointer<unmarkBranch>},
        {closeBranch, throughPointer<closeBranch>},       {markBranch, throughPointer<markBranch>},
        {traceToEnd, throughPointer<traceToEnd>},         {traceToMinutia, throughPointer<traceToMinutia>},
    };
    std::mt19937 random(2611);
    // A width 4 more than a multiple of 8, an odd one, and level 1 of each.
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        for (int level = 0; level < 2; ++level) {
            const Level& L = e->level[level];
            std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, level);
            std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, level);
            for (int round = 0; round < 60; ++round) {
                fillSkeleton(skeleton, L, random);
                for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 256);
                const std::vector<std::uint8_t> plane0(skeleton, skeleton + L.size);
                const int x = 1 + static_cast<int>(random() % (L.width - 2));
                const int y = 1 + static_cast<int>(random() % (L.height - 2));
                // Short paths that the depth cuts off, then long ones up to and
                // past the deepest path the direct visit's stack holds.
                static const int kLong[] = {40, 100, 255, 256, 257, 300};
                const int depth = round < 54 ? 1 + round % 12 : kLong[round - 54];
                for (const Rule& rule : rules) {
                    VisitOutcome got[2];
                    for (int form = 0; form < 2; ++form) {
                        std::copy(plane0.begin(), plane0.end(), skeleton);
                        SkeletonState& s = e->skeleton;
                        thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                        sptest::placeCursors(*e, level, skeleton, labels, x, y);
                        thintest::startTrails(*e);
                        VisitOutcome& o = got[form];
                        leafLog = &o.leaves;
                        s.leaf = logLeaf;
                        s.rule = form == 0 ? rule.direct : rule.pointer;
                        visitNeighbours(*e, depth, level);
                        s.leaf = nullptr;
                        s.check = nullptr;
                        o.plane.assign(skeleton, skeleton + L.size);
                        o.labels.assign(labels, labels + L.size);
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
                    EXPECT_TRUE(got[0] == got[1]) << "level " << level << " round " << round << " depth " << depth;
                    EXPECT_EQ(got[0].P, skeleton + y * L.width + x);  // the walker is back
                }
            }
        }
    }
    leafLog = nullptr;
}

namespace {

struct CellPlanes {
    std::uint8_t* fine[2];
    std::uint8_t* coarse[7];
};

CellPlanes cellPlanes(Codex& e) {
    CellPlanes p{};
    p.fine[0] = e.getOrCreatePlane(plane::kRidgeMap, 0);
    p.fine[1] = e.getOrCreatePlane(plane::kRidgeMap2, 0);
    for (int i = 0; i < 7; ++i) p.coarse[i] = e.getOrCreatePlane(thintest::kCoarseKeys[i], 1);
    return p;
}

void fillCellPlanes(Codex& e, const CellPlanes& p, std::mt19937& random) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    fillSkeleton(p.fine[0], L0, random);
    for (int i = 0; i < L0.size; ++i) p.fine[1][i] = random() % 4 ? p.fine[0][i] : static_cast<std::uint8_t>(random() % 8);
    for (int i = 0; i < L1.size; ++i) {
        p.coarse[0][i] = static_cast<std::uint8_t>(random() % 2 ? 0x20 : random() % 256);
        p.coarse[1][i] = static_cast<std::uint8_t>(random() % 3 == 0);
        p.coarse[2][i] = static_cast<std::uint8_t>(random() % 64);
        p.coarse[3][i] = 0;
        p.coarse[4][i] = static_cast<std::uint8_t>(3 + random() % 8);  // ridge periods
        p.coarse[5][i] = static_cast<std::uint8_t>(random() % 180);
        p.coarse[6][i] = static_cast<std::uint8_t>(random() % 256);
    }
}

void changeFlagsAndClasses(Codex& e, int coarse, int) {
    e.C[1] = e.getOrCreatePlane(plane::kScratchFirst, coarse);
    e.C[2] = e.getOrCreatePlane(plane::kPixelClass, coarse);
}

}  // namespace

TEST(Thinning, SkeletonCellPassesVisitAsTheFramesCellVisit) {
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
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            for (const thintest::CellPass& pass : passes) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int counts[2][3];
                    for (int form = 0; form < 2; ++form) {
                        thintest::setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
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
                    for (int i = 0; i < 3; ++i) EXPECT_EQ(counts[0][i], counts[1][i]);
                }
            }
            // The unchanged marks, with a window short of the level's edges.
            std::vector<std::uint8_t> after[2];
            for (int form = 0; form < 2; ++form) {
                thintest::setThinningPlanes(*e, before);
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
    const int period = 5 + static_cast<int>(random() % 5), width = 2 + static_cast<int>(random() % 3);
    const int slope = static_cast<int>(random() % 5) - 2;
    static const std::uint8_t kOdd[] = {0, 1, 3, 4, 112, 200, 255};
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            const int phase = ((x + slope * y / 2) % period + period) % period;
            std::uint8_t v = phase < width ? 7 : 128;
            if (random() % 23 == 0) v = kOdd[random() % sizeof kOdd];
            p[y * L.width + x] = frame ? 255 : v;
        }
}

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

TEST(Thinning, ThinningThatRevisitsOnlyChangedCellsSettlesAsFullPasses) {
    std::mt19937 random(2613);
    for (const auto& size : {std::pair<int, int>{40, 24}, std::pair<int, int>{36, 22}, std::pair<int, int>{37, 23}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const CellPlanes p = cellPlanes(*e);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        for (int round = 0; round < 12; ++round) {
            fillStripes(p.fine[0], L0, random);
            std::copy(p.fine[0], p.fine[0] + L0.size, p.fine[1]);
            for (int i = 0; i < L1.size; ++i) {
                // Mostly open ridge-class cells, some held (0x10) or finished
                // (0x01), some with a change to spread (0x20).
                static const std::uint8_t kClasses[] = {2, 2, 8, 8, 3, 9, 0, 0x12, 0x18, 0x22, 0x28, 0x23, 0x0A};
                p.coarse[2][i] = kClasses[random() % sizeof kClasses];
                p.coarse[1][i] = static_cast<std::uint8_t>(random() % 2);
            }
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            const int cleanupRound = round % 2;
            ThinOutcome got[2];
            for (int form = 0; form < 2; ++form) {
                thintest::setThinningPlanes(*e, before);
                e->setWindowToLevel(1);
                SkeletonState& s = e->skeleton;
                s.workOnThree = round % 4 < 2;
                s.cleanupRound = cleanupRound;
                s.blockChanged = 7;
                ThinOutcome& o = got[form];
                if (form == 0) {
                    o.passes = thinUntilStable(*e, p.coarse[1], p.coarse[2], 200);
                } else {
                    std::fill(p.coarse[1], p.coarse[1] + L1.size, 0);
                    spreadChanges(*e, 1);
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
            EXPECT_GT(got[1].passes, 2) << "round " << round;  // the fixture thins for a while
            EXPECT_TRUE(got[0] == got[1]) << "round " << round << " size " << size.first << "x" << size.second
                                          << " passes " << got[0].passes << " / " << got[1].passes;
        }
    }
}

TEST(Thinning, NearestMinutiaOfALabelAsTheFullScan) {
    // The plain search: every minutia, filtered by its index modulo 128.
    auto plain = [](const Codex& e, int x, int y, int label) {
        int best = -1;
        std::int64_t bestD = 0;
        for (int i = 0; i < e.minutiaCount; ++i) {
            if (label != -1 && i % 128 != label) continue;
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
    std::vector<EngineRecord> list(300);
    e->minutiae = list.data();
    for (int count : {0, 1, 5, 127, 128, 129, 255, 256, 300}) {
        e->minutiaCount = count;
        for (int round = 0; round < 40; ++round) {
            // A small field, so that distances tie often.
            for (auto& m : list) {
                m.x = static_cast<std::int32_t>(random() % 12);
                m.y = static_cast<std::int32_t>(random() % 12);
            }
            const int x = static_cast<int>(random() % 14) - 1, y = static_cast<int>(random() % 14) - 1;
            for (int label : {-2, -1, 0, 1, 44, 127, 128, 200, 255, 256})
                EXPECT_EQ(nearestMinutia(*e, x, y, label), plain(*e, x, y, label))
                    << "count " << count << " label " << label;
        }
    }
}

// Unmarkings that undo a list against the unmarking visits, marked branch
// codes, classification entries and unchanged marks from rows, and the
// thinning passes over rows against the cell visits.

using thintest::placeWalker;

namespace {

// Skeleton codes as the ridge-relation stage finds them (no marked branch
// code), mostly ridge pixels so that traces run long; the one-pixel frame is
// 255.
void fillUnmarkedSkeleton(std::uint8_t* p, const Level& L, std::mt19937& random) {
    static const std::uint8_t kCodes[] = {0, 1, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 112, 128, 128, 128, 128};
    std::uniform_int_distribution<int> pick(0, sizeof kCodes - 1);
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : kCodes[pick(random)];
        }
}

struct BranchOutcome {
    std::vector<std::uint8_t> plane;
    std::vector<int> records;
    bool operator==(const BranchOutcome& o) const { return plane == o.plane && records == o.records; }
};

}  // namespace

TEST(Thinning, ListedUnmarkingsUndoAsTheUnmarkingVisits) {
    std::mt19937 random(2631);
    // A width 4 more than a multiple of 8 and odd sides.
    for (const auto& size : {std::pair<int, int>{36, 22}, std::pair<int, int>{29, 31}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int markings = 0, traces = 0;
        for (int round = 0; round < 300; ++round) {
            fillUnmarkedSkeleton(skeleton, L, random);
            for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 128);
            ASSERT_FALSE(holdsMarkedBranchCode(skeleton, L.size));
            const std::vector<std::uint8_t> start(skeleton, skeleton + L.size);
            // Anywhere, the frame included; depths from one step to past the
            // longest path the field holds.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            static const int kDepths[] = {1, 2, 3, 5, 8, 13, 40, 255};
            const int depth = kDepths[round % 8];

            // A branch marking and its unmarking.
            std::vector<std::uint8_t> marked[2], unmarked[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), skeleton);
                e->skeleton.marksListed = form == 0;
                std::vector<std::uint8_t*> marks;
                placeWalker(*e, skeleton, labels, x, y);
                markBranchesListed(*e, depth, marks);
                marked[form].assign(skeleton, skeleton + L.size);
                placeWalker(*e, skeleton, labels, x, y);
                unmarkBranchesListed(*e, depth, marks);
                unmarked[form].assign(skeleton, skeleton + L.size);
            }
            EXPECT_EQ(marked[0], marked[1]) << "round " << round;
            EXPECT_EQ(unmarked[0], unmarked[1]) << "round " << round;
            EXPECT_EQ(unmarked[0], start) << "round " << round;
            markings += marked[0] != start;

            // The traces to minutiae, each unmarked before the next.
            BranchOutcome got[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), skeleton);
                SkeletonState& s = e->skeleton;
                s.marksListed = form == 0;
                s.check = thintest::labelBelowNinety;
                placeWalker(*e, skeleton, labels, x, y);
                minutiaBranches(*e, depth);
                s.check = nullptr;
                BranchOutcome& o = got[form];
                o.plane.assign(skeleton, skeleton + L.size);
                o.records.push_back(s.recordCount);
                o.records.push_back(s.result);
                for (const BranchRecord& r : s.record) {
                    for (int v : {r.x, r.y, r.flag, r.value, r.chordDirection, r.chordLength}) o.records.push_back(v);
                    o.records.push_back(static_cast<int>(r.pixel ? r.pixel - skeleton : -1));
                }
                o.records.push_back(e->px);
                o.records.push_back(e->py);
            }
            e->skeleton.marksListed = false;
            EXPECT_TRUE(got[0] == got[1]) << "round " << round << " at " << x << "," << y << " depth " << depth;
            EXPECT_EQ(got[0].plane, start) << "round " << round;
            traces += got[0].records[0] > 0;
        }
        // The fixture reaches far enough to show a fault.
        EXPECT_GT(markings, 100);
        EXPECT_GT(traces, 100);
    }
}

TEST(Thinning, MarkedBranchCodesAreFoundAtEveryPlaceAndLength) {
    std::vector<std::uint8_t> codes(67, 128);
    for (int n : {0, 1, 15, 16, 17, 33, 67}) EXPECT_FALSE(holdsMarkedBranchCode(codes.data(), n));
    for (int code = 0; code < 256; ++code) {
        const bool marked = code >= 20 && code <= 23;
        for (int at : {0, 7, 15, 16, 31, 66}) {
            codes[at] = static_cast<std::uint8_t>(code);
            EXPECT_EQ(holdsMarkedBranchCode(codes.data(), 67), marked) << "code " << code << " at " << at;
            EXPECT_FALSE(holdsMarkedBranchCode(codes.data(), at));  // just short of it
            codes[at] = 128;
        }
    }
}

TEST(Thinning, ClassificationEntriesFromRowsAsFromTheLaneTables) {
    // Three rows of five codes; the pixel in the middle of the second row.
    constexpr int kWidth = 5;
    std::uint8_t rows[3 * kWidth];
    std::uint8_t* const centre = rows + kWidth + 2;
    // Neighbour k (E, SE, S, SW, W, NW, N, NE) as an offset from the centre.
    const int offset[8] = {1, kWidth + 1, kWidth, kWidth - 1, -1, -kWidth - 1, -kWidth, -kWidth + 1};
    auto check = [&](const char* what) {
        int codes[8];
        for (int k = 0; k < 8; ++k) codes[k] = centre[offset[k]];
        ASSERT_EQ(classificationEntries(centre, kWidth), classificationEntriesOfCodes(codes)) << what;
    };
    // Every neighbourhood of one code from each class: end, ridge, removed,
    // background, frame.
    static const std::uint8_t kClassCodes[] = {1, 7, 112, 128, 255};
    for (int n = 0; n < 5 * 5 * 5 * 5 * 5 * 5 * 5 * 5; ++n) {
        for (int k = 0, m = n; k < 8; ++k, m /= 5) centre[offset[k]] = kClassCodes[m % 5];
        check("class codes");
    }
    // The codes at each border of the classes, the pixels beyond the
    // neighbourhood anything.
    static const std::uint8_t kBorders[] = {0, 1, 2, 7, 8, 16, 111, 112, 113, 127, 128, 129, 254, 255};
    std::mt19937 random(2632);
    for (int round = 0; round < 20000; ++round) {
        for (auto& v : rows) v = static_cast<std::uint8_t>(random() % 256);
        for (int k = 0; k < 8; ++k)
            if (random() % 4) centre[offset[k]] = kBorders[random() % sizeof kBorders];
        check("border codes");
    }
}

TEST(Thinning, UnchangedMarksOverTheWholeLevelAsTheLevelVisit) {
    std::mt19937 random(2633);
    // Level 1 20 wide (4 more than a multiple of 8), 19 (odd), 7 (less than
    // eight cells a row) and 1.
    for (const auto& size : {std::pair<int, int>{40, 26}, std::pair<int, int>{38, 23}, std::pair<int, int>{14, 9},
                             std::pair<int, int>{2, 6}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[1];
        std::uint8_t* changes = e->getOrCreatePlane(plane::kScratchFirst, 1);
        std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
        for (int round = 0; round < 40; ++round) {
            // Few changes, so that many cells are unchanged; any flag value
            // and any class.
            for (int i = 0; i < L.size; ++i) {
                changes[i] = random() % 9 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
                classes[i] = static_cast<std::uint8_t>(random() % 256);
            }
            const std::vector<std::uint8_t> start(classes, classes + L.size);
            std::vector<std::uint8_t> got[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), classes);
                e->setWindowToLevel(1);
                if (form == 0) {
                    markUnchangedCells(*e, changes, classes);
                } else {
                    e->onSetup = [](Codex& en, int coarse, int) {
                        en.C[1] = en.getOrCreatePlane(plane::kScratchFirst, coarse);
                        en.C[2] = en.getOrCreatePlane(plane::kPixelClass, coarse);
                    };
                    e->onPixel = markUnchanged;
                    e->visitLevel(1);
                }
                got[form].assign(classes, classes + L.size);
            }
            EXPECT_EQ(got[0], got[1]) << "round " << round << " level 1 " << L.width << "x" << L.height;
        }
    }
}

TEST(Thinning, PassesOverSparseSkeletonsVisitAsTheFramesCellVisit) {
    const thintest::CellPass passes[] = {
        {SkeletonPass::kMarkChanges, blockHasFlag20, markChange, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(2634);
    // Level 0 even, 4 more than a multiple of 8 on level 1, odd with the last
    // cells moved back, and narrower than four cells.
    for (const auto& size : {std::pair<int, int>{48, 24}, std::pair<int, int>{40, 22}, std::pair<int, int>{37, 23},
                             std::pair<int, int>{6, 9}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        for (int round = 0; round < 30; ++round) {
            // Runs of background with a skeleton pixel here and there, and
            // cells with change flag 0x20 as seldom.
            const int sparse = 4 + round % 40;
            std::uint8_t* fine[2] = {e->getOrCreatePlane(plane::kRidgeMap, 0),
                                     e->getOrCreatePlane(plane::kRidgeMap2, 0)};
            static const std::uint8_t kCodes[] = {0, 1, 2, 3, 7, 8, 112, 255};
            for (int i = 0; i < L0.size; ++i) {
                const int x = i % L0.width, y = i / L0.width;
                const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                fine[0][i] = frame ? 255 : random() % sparse ? 128 : kCodes[random() % sizeof kCodes];
                fine[1][i] = random() % 5 ? fine[0][i] : static_cast<std::uint8_t>(random() % 8);
            }
            for (int key = 0; key < 7; ++key) {
                std::uint8_t* c = e->getOrCreatePlane(thintest::kCoarseKeys[key], 1);
                for (int i = 0; i < L1.size; ++i) c[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::uint8_t* flags = e->getOrCreatePlane(plane::kBlockFlags, 1);
            std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                if (random() % sparse) flags[i] &= static_cast<std::uint8_t>(~0x20);
                periods[i] = static_cast<std::uint8_t>(3 + random() % 8);
            }
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            for (const thintest::CellPass& pass : passes) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int pixels[2];
                    for (int form = 0; form < 2; ++form) {
                        thintest::setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        s.blockPixels = 5;
                        if (form == 0) {
                            runSkeletonPass(*e, pass.pass);
                        } else {
                            thintest::visitCellsAsCallbacks(*e, pass);
                        }
                        after[form] = thintest::thinningPlanes(*e);
                        pixels[form] = s.blockPixels;
                    }
                    EXPECT_EQ(after[0], after[1]) << "pass " << int(pass.pass) << " round " << round << " size "
                                                  << size.first << "x" << size.second;
                    EXPECT_EQ(pixels[0], pixels[1]);
                }
            }
        }
    }
}

// Thinning of blobs in rows, visits of forking ridges, inner pixel
// classification by table, the neighbour walk and the sparse end passes
// against their plain forms.

using thintest::kCoarseKeys;
using thintest::setThinningPlanes;
using thintest::thinningPlanes;

// Thinning that lists the next pass's cells from the rows next to a change
// only, against full passes, on a tall level where a few thick blobs of
// ridge keep changing in rows far apart while the rest settles at once.
TEST(Thinning, ThinningOfBlobsInRowsFarApartSettlesAsFullPasses) {
    std::mt19937 random(4421);
    // Level-1 widths 22, 19 and 25 (level 0 one more than twice, for the
    // edge cells moved back), heights odd and even.
    for (const auto& size : {std::pair<int, int>{44, 121}, std::pair<int, int>{39, 96}, std::pair<int, int>{51, 75}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        int thinnedLong = 0;
        for (int round = 0; round < 16; ++round) {
            std::uint8_t* fine = e->getOrCreatePlane(plane::kRidgeMap, 0);
            for (int y = 0; y < L0.height; ++y)
                for (int x = 0; x < L0.width; ++x) {
                    const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                    fine[y * L0.width + x] = frame ? 255 : 128;
                }
            // Blobs at the top and bottom edges and in between, some touching
            // the frame, with an odd code inside now and then.
            const int blobs = 2 + static_cast<int>(random() % 4);
            for (int b = 0; b < blobs; ++b) {
                const int bw = 3 + static_cast<int>(random() % 9), bh = 3 + static_cast<int>(random() % 9);
                const int bx = static_cast<int>(random() % (L0.width - bw));
                const int by = b == 0 ? 0 : b == 1 ? L0.height - bh : static_cast<int>(random() % (L0.height - bh));
                for (int y = by; y < by + bh; ++y)
                    for (int x = bx; x < bx + bw; ++x) {
                        if (x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1) continue;
                        static const std::uint8_t kInside[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 1, 3, 4};
                        fine[y * L0.width + x] = kInside[random() % sizeof kInside];
                    }
            }
            std::copy(fine, fine + L0.size, e->getOrCreatePlane(plane::kRidgeMap2, 0));
            std::uint8_t* changes = e->getOrCreatePlane(plane::kScratchFirst, 1);
            std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                // Mostly open ridge-class cells, some held or finished.
                static const std::uint8_t kClasses[] = {2, 2, 2, 8, 8, 8, 3, 9, 0, 0x12, 0x18, 0x0A};
                classes[i] = kClasses[random() % sizeof kClasses];
                changes[i] = 0;
            }
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            std::vector<std::uint8_t> after[2];
            int passes[2] = {};
            bool three[2] = {};
            for (int form = 0; form < 2; ++form) {
                setThinningPlanes(*e, before);
                e->setWindowToLevel(1);
                SkeletonState& s = e->skeleton;
                s.workOnThree = round % 2 == 0;
                s.cleanupRound = 0;
                if (form == 0) {
                    passes[form] = thinUntilStable(*e, changes, classes, 500);
                } else {
                    std::fill(changes, changes + L1.size, 0);
                    for (passes[form] = 1;; ++passes[form]) {
                        s.passChanged = 0;
                        runSkeletonPass(*e, SkeletonPass::kThin);
                        markUnchangedCells(*e, changes, classes);
                        s.workOnThree = !s.workOnThree;
                        if (!s.passChanged) break;
                    }
                }
                after[form] = thinningPlanes(*e);
                three[form] = s.workOnThree;
            }
            EXPECT_EQ(passes[0], passes[1]) << "round " << round;
            EXPECT_EQ(three[0], three[1]) << "round " << round;
            EXPECT_TRUE(after[0] == after[1]) << "round " << round << " size " << size.first << "x" << size.second;
            thinnedLong += passes[1] > 3;
        }
        EXPECT_GT(thinnedLong, 4);  // the blobs thin over several passes
    }
}

namespace {

struct TraceOutcome {
    std::vector<std::uint8_t> plane;
    std::vector<std::uint8_t*> marked;
    std::vector<int> rest;  // trails, result, record value, walker
    bool operator==(const TraceOutcome& o) const { return plane == o.plane && marked == o.marked && rest == o.rest; }
};

}  // namespace

// Visits that return from a dead end straight to the last pixel with
// neighbours left, against the recursive form, without a leaf action (the
// walker and companions are not carried then): dense ridges so that the
// paths fork and die often, depths that cut them and depths past them.
TEST(Thinning, VisitsOfForkingRidgesReturnAsTheRecursiveForm) {
    struct Rule {
        VisitRule direct, pointer;
    };
    const Rule rules[] = {
        {markBranch, throughPointer<markBranch>},         {markBranchListed, throughPointer<markBranchListed>},
        {traceBranch16, throughPointer<traceBranch16>},   {traceBranch25, throughPointer<traceBranch25>},
        {traceToMinutia, throughPointer<traceToMinutia>}, {traceToEnd, throughPointer<traceToEnd>},
        {markSkeleton, throughPointer<markSkeleton>},     {unmarkSkeleton, throughPointer<unmarkSkeleton>},
        {closeBranch, throughPointer<closeBranch>},       {unmarkBranch, throughPointer<unmarkBranch>},
    };
    std::mt19937 random(4431);
    for (const auto& size : {std::pair<int, int>{36, 29}, std::pair<int, int>{41, 22}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 120; ++round) {
            // Ridge pixels of every code the rules act on, marked ones, and
            // a few that end a path; the one-pixel frame is 255.
            static const std::uint8_t kCodes[] = {4,  5,  6,  7,  7,  7,  5,   6,   4,   0,   1,  3,
                                                  20, 21, 22, 23, 16, 17, 128, 128, 128, 112, 2, 19};
            const int spread = round % 3 == 0 ? 12 : static_cast<int>(sizeof kCodes);
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
                    skeleton[y * L.width + x] = frame ? 255 : kCodes[random() % spread];
                }
            for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 256);
            const std::vector<std::uint8_t> plane0(skeleton, skeleton + L.size);
            const int x = 1 + static_cast<int>(random() % (L.width - 2));
            const int y = 1 + static_cast<int>(random() % (L.height - 2));
            static const int kDepths[] = {1, 2, 3, 4, 7, 12, 30, 100, 255, 256};
            const int depth = kDepths[round % 10];
            for (const Rule& rule : rules) {
                TraceOutcome got[2];
                for (int form = 0; form < 2; ++form) {
                    std::copy(plane0.begin(), plane0.end(), skeleton);
                    SkeletonState& s = e->skeleton;
                    thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                    s.leaf = nullptr;
                    placeWalker(*e, skeleton, labels, x, y);
                    e->Q[2] = labels;
                    thintest::startTrails(*e);
                    s.rule = form == 0 ? rule.direct : rule.pointer;
                    visitNeighbours(*e, depth, 0);
                    s.check = nullptr;
                    TraceOutcome& o = got[form];
                    o.plane.assign(skeleton, skeleton + L.size);
                    o.marked = s.marked;
                    for (const auto& t : s.trail16.entry) o.rest.insert(o.rest.end(), {t.x, t.y});
                    for (const auto& t : s.trail25.entry) o.rest.insert(o.rest.end(), {t.x, t.y});
                    o.rest.insert(o.rest.end(), {s.trail16.write, s.trail16.oldest, s.trail25.write, s.trail25.oldest,
                                                 s.result, s.record[0].value, e->px, e->py,
                                                 static_cast<int>(e->P - skeleton), static_cast<int>(e->Q[0] - labels),
                                                 static_cast<int>(e->Q[2] - labels), e->saved[kGeneralSlot].x,
                                                 e->saved[kGeneralSlot].y});
                }
                EXPECT_TRUE(got[0] == got[1]) << "round " << round << " depth " << depth;
            }
        }
    }
}

// The classification of an inner skeleton pixel by its action table against
// the rule's chain of tests: every neighbourhood of the five neighbour
// classes (codes 0..1, 2..7, 8..112, 113..254 and the frame 255, which the
// rule never writes) around a centre of each skeleton class, then random
// codes from the classes' borders. Both planes around the pixel and both
// change flags must end alike.
TEST(Thinning, InnerPixelClassificationByTableAsByTheRule) {
    auto e = sptest::blankEngine(7, 5);
    const Level& L = e->level[0];
    std::uint8_t* worked = e->getOrCreatePlane(plane::kRidgeMap, 0);
    std::uint8_t* other = e->getOrCreatePlane(plane::kRidgeMap2, 0);
    const int cx = 3, cy = 2, centre = cy * L.width + cx;
    SkeletonState& s = e->skeleton;
    auto run = [&](const std::vector<std::uint8_t>& start, bool byRule, std::vector<std::uint8_t>& out) {
        std::copy(start.begin(), start.begin() + L.size, worked);
        std::copy(start.begin() + L.size, start.end(), other);
        e->F[0] = worked + centre;
        e->F[1] = other + centre;
        e->fineX = cx;
        e->fineY = cy;
        s.blockChanged = 0;
        s.passChanged = 5;  // left as it is unless something changes
        if (byRule)
            classifySkeletonPixelByRule(*e);
        else
            classifySkeletonPixel(*e);
        out.assign(worked, worked + L.size);
        out.insert(out.end(), other, other + L.size);
        out.push_back(static_cast<std::uint8_t>(s.blockChanged));
        out.push_back(static_cast<std::uint8_t>(s.passChanged));
    };
    std::vector<std::uint8_t> start(2 * static_cast<std::size_t>(L.size), 128), got, want;
    for (int i = 0; i < L.size; ++i) start[L.size + i] = static_cast<std::uint8_t>(40 + i);  // the other plane
    static const std::uint8_t kClassCodes[] = {1, 5, 60, 200, 255};
    int differences = 0, changes = 0, neighbourWrites = 0;
    for (const std::uint8_t centreCode : {0, 1, 5}) {
        start[centre] = centreCode;
        for (int n = 0; n < 390625; ++n) {  // 5^8 neighbourhoods
            int rest = n;
            for (int k = 0; k < 8; ++k, rest /= 5)
                start[centre + L.step[k].offset] = kClassCodes[rest % 5];
            run(start, false, got);
            run(start, true, want);
            if (got != want && ++differences <= 5)
                ADD_FAILURE() << "centre " << int(centreCode) << " neighbourhood " << n;
            changes += want[2 * L.size] != 0;
            int written = 0;
            for (int k = 0; k < 8; ++k) written += want[centre + L.step[k].offset] != start[centre + L.step[k].offset];
            neighbourWrites += written != 0;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(changes, 1000);
    EXPECT_GT(neighbourWrites, 100);

    std::mt19937 random(4441);
    static const std::uint8_t kBorders[] = {0, 1, 2, 3, 4, 7, 8, 16, 23, 111, 112, 113, 127, 128, 129, 200, 254, 255};
    for (int round = 0; round < 200000; ++round) {
        for (int k = 0; k < 8; ++k) start[centre + L.step[k].offset] = kBorders[random() % sizeof kBorders];
        start[centre] = kBorders[random() % 6 + (round % 10 == 0 ? 6 : 0)];  // now and then not a skeleton code
        run(start, false, got);
        run(start, true, want);
        EXPECT_EQ(got, want) << "round " << round;
        if (got != want) break;
    }
}

namespace {

// The neighbour walk as written plainly: from each of the eight neighbours
// in turn, the walker saved, the trail started, a step taken (where the
// walker stands strictly inside), the action run on a code below 128, and
// the walker restored.
void plainFromNeighbours16(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    s.closedCount = 0;
    s.level = 0;
    e.walk.level = 0;
    if (*e.P >= 128) return;
    std::uint8_t* centre = e.P;
    const std::uint8_t centreCode = *centre;
    *centre = 128;
    const Level& L = e.level[0];
    const NeighbourAction action = s.perNeighbour;
    for (int k = 0; k < 8; ++k) {
        std::uint8_t* const P = e.P;
        std::uint8_t* const Q[4] = {e.Q[0], e.Q[1], e.Q[2], e.Q[3]};
        const int px = e.px, py = e.py, walkLevel = e.walk.level;
        trailStart(e, s.trail16);
        if (L.strictlyInside(e.px, e.py)) {
            const LevelStep& st = L.step[k];
            e.px += st.dx;
            e.py += st.dy;
            e.P += st.offset;
            for (auto& q : e.Q)
                if (q) q += st.offset;
            if (*e.P < 128) {
                if (s.recordCount < 4 && s.recordCount >= 0) s.record[s.recordCount].firstPixel = e.P;
                s.perNeighbour = action;
                action(e, depth);
            }
        }
        e.P = P;
        for (int i = 0; i < 4; ++i) e.Q[i] = Q[i];
        e.px = px;
        e.py = py;
        e.walk.level = walkLevel;
    }
    *centre = centreCode;
}

}  // namespace

// The neighbour walk that does not step onto background, frame or marked
// codes (128 and above) against the plain walk, with the probes' actions:
// sparse and dense skeletons, centres anywhere, the frame included.
TEST(Thinning, NeighbourWalkPassesOverHighCodesAsThePlainWalk) {
    const NeighbourAction actions[] = {branchDirection16, branchToMinutia, visitMark, visitUnmarkBranch,
                                       closeShortBranch};
    std::mt19937 random(4451);
    for (const auto& size : {std::pair<int, int>{36, 23}, std::pair<int, int>{29, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 400; ++round) {
            static const std::uint8_t kCodes[] = {0,   1,   3,   4,   5,   6,   7,   7,   7,   7,   20,
                                                  21,  23,  112, 128, 128, 128, 128, 128, 200, 255};
            const int background = round % 2 ? 4 : 1;  // extra background now and then
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
                    std::uint8_t v = kCodes[random() % sizeof kCodes];
                    if (random() % 5 < static_cast<unsigned>(background - 1)) v = 128;
                    skeleton[y * L.width + x] = frame ? 255 : v;
                }
            for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 128);
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            skeleton[y * L.width + x] = kCodes[random() % 7];  // a skeleton centre
            const std::vector<std::uint8_t> start(skeleton, skeleton + L.size);
            const NeighbourAction action = actions[round % 5];
            const int depth = 1 + static_cast<int>(random() % 40);
            TraceOutcome got[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), skeleton);
                SkeletonState& s = e->skeleton;
                s.marked.clear();
                s.marksListed = false;
                s.reference = 30;
                s.check = thintest::labelBelowNinety;
                s.leaf = nullptr;
                resetBranchRecords(*e);
                placeWalker(*e, skeleton, labels, x, y);
                e->Q[3] = skeleton + y * L.width + x;
                s.trail16 = Trail<16>{};
                e->saved[kGeneralSlot] = SavedCursor{};
                s.perNeighbour = action;
                if (form == 0)
                    fromNeighbours16(*e, depth);
                else
                    plainFromNeighbours16(*e, depth);
                s.check = nullptr;
                TraceOutcome& o = got[form];
                o.plane.assign(skeleton, skeleton + L.size);
                o.marked = s.marked;
                for (const auto& t : s.trail16.entry) o.rest.insert(o.rest.end(), {t.x, t.y});
                for (const BranchRecord& r : s.record)
                    o.rest.insert(o.rest.end(), {r.x, r.y, r.flag, r.value, r.chordDirection, r.chordLength,
                                                 static_cast<int>(r.firstPixel ? r.firstPixel - skeleton : -1)});
                o.rest.insert(o.rest.end(), {s.trail16.write, s.trail16.oldest, s.recordCount, s.closedCount,
                                             s.result, e->px, e->py, static_cast<int>(e->P - skeleton),
                                             static_cast<int>(e->Q[0] - labels), static_cast<int>(e->Q[3] - skeleton),
                                             e->walk.level, s.level});
            }
            EXPECT_TRUE(got[0] == got[1]) << "round " << round << " at " << x << "," << y;
        }
    }
}

// The passes that act at ridge ends or junctions only (and the end marks
// near the frame), which pass over runs of eight or four cells without
// them, against the frame's cell visit with the same operations: sparse
// skeletons on levels wide enough for runs of eight, a level-1 width 4 more
// than a multiple of 8, and odd sides with the last cells moved back.
TEST(Thinning, SparseEndPassesVisitAsTheFramesCellVisit) {
    const thintest::CellPass passes[] = {
        {SkeletonPass::kPruneEnds, nullptr, pruneFromEnd, nullptr},
        {SkeletonPass::kResolveCrossings, nullptr, resolveCrossings, nullptr},
        {SkeletonPass::kBridgeEnds, nullptr, bridgeFromEnd, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(4461);
    for (const auto& size : {std::pair<int, int>{64, 26}, std::pair<int, int>{72, 21}, std::pair<int, int>{53, 31}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        int acted = 0;
        for (int round = 0; round < 24; ++round) {
            // Background with ridge pixels here and there, ends and junctions
            // seldom, so that most runs of cells hold none.
            const int sparse = 3 + round % 30;
            static const std::uint8_t kCodes[] = {0, 1, 7, 7, 7, 3, 4, 112, 255};
            for (int key : {plane::kRidgeMap, plane::kRidgeMap2}) {
                std::uint8_t* fine = e->getOrCreatePlane(key, 0);
                for (int i = 0; i < L0.size; ++i) {
                    const int x = i % L0.width, y = i / L0.width;
                    const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                    fine[i] = frame ? 255 : random() % sparse ? 128 : kCodes[random() % sizeof kCodes];
                }
            }
            for (int key : kCoarseKeys) {
                std::uint8_t* c = e->getOrCreatePlane(key, 1);
                for (int i = 0; i < L1.size; ++i) c[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
            for (int i = 0; i < L1.size; ++i) periods[i] = static_cast<std::uint8_t>(3 + random() % 8);
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            for (const thintest::CellPass& pass : passes) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int pixels[2];
                    for (int form = 0; form < 2; ++form) {
                        setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        s.blockPixels = 5;
                        // Both forms start from the same records and trails (a
                        // bridge from an end without branches reads the last
                        // record left).
                        resetBranchRecords(*e);
                        s.trail16 = Trail<16>{};
                        s.trail25 = Trail<25>{};
                        s.marked.clear();
                        if (form == 0) {
                            runSkeletonPass(*e, pass.pass);
                        } else {
                            thintest::visitCellsAsCallbacks(*e, pass);
                        }
                        after[form] = thinningPlanes(*e);
                        pixels[form] = s.blockPixels;
                    }
                    EXPECT_TRUE(after[0] == after[1]) << "pass " << int(pass.pass) << " round " << round << " size "
                                                      << size.first << "x" << size.second;
                    EXPECT_EQ(pixels[0], pixels[1]);
                    acted += after[0] != before;
                }
            }
        }
        EXPECT_GT(acted, 20);  // the passes change something often enough to show a fault
    }
}

// Visits along long paths against the recursive form.

namespace longpathtest {

using thintest::throughPointer;

namespace {

std::vector<std::pair<int, int>>* leaves = nullptr;
void logLeaf(Codex& e) { leaves->push_back({e.px, e.py}); }

// Long one-pixel paths over background (128) inside a frame (255): random
// walks that keep a direction for a while and then turn, so that every step
// direction comes up, through straight runs, corners and crossings. The
// path codes come from `codes`.
void drawPaths(std::uint8_t* p, const Level& L, const std::vector<std::uint8_t>& codes, std::mt19937& random) {
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : 128;
        }
    for (int path = 0; path < 3; ++path) {
        int x = 1 + static_cast<int>(random() % (L.width - 2)), y = 1 + static_cast<int>(random() % (L.height - 2));
        int k = static_cast<int>(random() % 8);
        for (int n = 0; n < 160; ++n) {
            p[y * L.width + x] = codes[random() % codes.size()];
            if (random() % 6 == 0) k = (k + (random() % 2 ? 1 : 7)) & 7;
            const LevelStep& s = L.step[k];
            // Turn back at the frame; a path may touch it.
            if (x + s.dx < 1 || y + s.dy < 1 || x + s.dx > L.width - 2 || y + s.dy > L.height - 2) {
                k = (k + 4) & 7;
                continue;
            }
            x += s.dx;
            y += s.dy;
        }
    }
}

struct Outcome {
    std::vector<std::uint8_t> plane;
    std::vector<std::uint8_t*> marked;
    std::vector<std::pair<int, int>> leaves, trail;
    std::vector<int> rest;  // result, record value, walker, general slot
    bool operator==(const Outcome& o) const {
        return plane == o.plane && marked == o.marked && leaves == o.leaves && trail == o.trail && rest == o.rest;
    }
};

}  // namespace

// The visits step from a pixel to the first neighbour of the mask read
// there without testing it again, and read the neighbours a byte at a
// time: along long paths in every direction, with and without a leaf, cut
// short by the depth or running to their ends, they must do what the
// recursive form through the rule pointer does.
TEST(Thinning, VisitsAlongLongPathsAsTheRecursiveForm) {
    struct Case {
        VisitRule direct, pointer;
        std::vector<std::uint8_t> codes;  // of the path pixels
    };
    const std::vector<std::uint8_t> ridge = {5, 6, 7, 7, 7, 7, 7, 7, 4, 5, 6, 0, 1, 3, 2};
    const std::vector<std::uint8_t> marked = {20, 21, 22, 23, 23, 23, 4, 7, 16};
    const Case cases[] = {
        {traceToMinutia, throughPointer<traceToMinutia>, ridge},
        {traceBranch16, throughPointer<traceBranch16>, ridge},
        {traceBranch25, throughPointer<traceBranch25>, ridge},
        {traceToEnd, throughPointer<traceToEnd>, ridge},
        {markBranch, throughPointer<markBranch>, ridge},
        {markBranchListed, throughPointer<markBranchListed>, ridge},
        {unmarkBranch, throughPointer<unmarkBranch>, marked},
        {closeBranch, throughPointer<closeBranch>, marked},
    };
    std::mt19937 random(6607);
    // A width 4 more than a multiple of 8 with an odd height, and an odd width.
    for (const auto& size : {std::pair<int, int>{44, 37}, std::pair<int, int>{31, 28}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int longest = 0;
        for (int round = 0; round < 40; ++round) {
            for (const Case& c : cases) {
                drawPaths(skeleton, L, c.codes, random);
                for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 256);
                const std::vector<std::uint8_t> before(skeleton, skeleton + L.size);
                // Start on a path pixel.
                int at = static_cast<int>(random() % L.size);
                while (before[at] >= 128) at = (at + 1) % L.size;
                const int x = at % L.width, y = at / L.width;
                static const int kDepths[] = {1, 2, 3, 8, 30, 255, 256, 257};
                const int depth = kDepths[round % 8];
                const bool withLeaf = round % 3 != 0;
                Outcome got[2];
                for (int form = 0; form < 2; ++form) {
                    std::copy(before.begin(), before.end(), skeleton);
                    SkeletonState& s = e->skeleton;
                    thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                    thintest::placeWalker(*e, skeleton, labels, x, y);
                    thintest::startTrails(*e);
                    Outcome& o = got[form];
                    leaves = &o.leaves;
                    s.leaf = withLeaf ? logLeaf : nullptr;
                    s.rule = form == 0 ? c.direct : c.pointer;
                    visitNeighbours(*e, depth, 0);
                    s.leaf = nullptr;
                    s.check = nullptr;
                    o.plane.assign(skeleton, skeleton + L.size);
                    o.marked = s.marked;
                    for (const auto& t : s.trail16.entry) o.trail.push_back({t.x, t.y});
                    for (const auto& t : s.trail25.entry) o.trail.push_back({t.x, t.y});
                    o.trail.push_back({s.trail16.write, s.trail25.write});
                    o.rest = {s.result,
                              s.record[0].value,
                              e->px,
                              e->py,
                              static_cast<int>(e->P - skeleton),
                              static_cast<int>(e->Q[0] - labels),
                              e->saved[kGeneralSlot].x,
                              e->saved[kGeneralSlot].y,
                              e->saved[kGeneralSlot].cursor ? static_cast<int>(e->saved[kGeneralSlot].cursor - skeleton)
                                                            : -1};
                }
                EXPECT_TRUE(got[0] == got[1]) << "round " << round << " depth " << depth << " leaf " << withLeaf;
                EXPECT_EQ(got[0].rest[4], at);  // the walker is back
                longest = std::max(longest, static_cast<int>(got[0].marked.size()));
            }
        }
        EXPECT_GT(longest, 40);  // some traces ran far along a path
    }
    leaves = nullptr;
}

}  // namespace longpathtest

// The thinning lists made from a bitmap of the cells next to a change and
// the cells' first pixels from a table kept between runs, the change and
// end-count marks eight cells at a time, and the minutia scan that passes
// over cells without ridge ends or junctions, against their plain forms.

namespace listedthinningtest {

using thintest::kCoarseKeys;
using thintest::setThinningPlanes;
using thintest::thinningPlanes;
using thintest::ThinOutcome;
using thintest::thinFrom;

namespace {

// Frame (255) around background (128), with thick blobs of ridge that take
// several passes to thin, an odd code inside now and then. Some blobs lie
// across the level-1 columns 63 and 64, where the bitmap rows change words;
// with `overFrame` blobs also cover the level's edge pixels.
void drawBlobs(Codex& e, std::mt19937& random, bool overFrame) {
    const Level& L0 = e.level[0];
    std::uint8_t* fine = e.getOrCreatePlane(plane::kRidgeMap, 0);
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
            fine[y * L0.width + x] = frame ? 255 : 128;
        }
    const int blobs = 3 + static_cast<int>(random() % 6);
    for (int b = 0; b < blobs; ++b) {
        const int bw = 3 + static_cast<int>(random() % 12), bh = 3 + static_cast<int>(random() % 12);
        int bx = static_cast<int>(random() % (L0.width - bw));
        if (b == 0 && L0.width >= 130) bx = 120 + static_cast<int>(random() % 6);
        const int by = b == 1 ? L0.height - bh : static_cast<int>(random() % (L0.height - bh));
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) {
                if (!overFrame && (x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1)) continue;
                static const std::uint8_t kInside[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 1, 3, 4};
                fine[y * L0.width + x] = kInside[random() % sizeof kInside];
            }
    }
    std::copy(fine, fine + L0.size, e.getOrCreatePlane(plane::kRidgeMap2, 0));
}

}  // namespace

// Listed thinning against full passes on levels whose level-1 width is 4 more
// than a multiple of 8, just over one bitmap word, exactly one word, or odd
// with the last cells moved back, and heights odd and even. One skeleton
// state serves the levels in turn, so its cell table and bitmap were last
// made for another size: the same cells over a level 0 one pixel wider, the
// same count of cells in another shape.
TEST(Thinning, ListedThinningWithTablesKeptAcrossSizesAsFullPasses) {
    std::mt19937 random(7101);
    const std::pair<int, int> sizes[] = {{137, 75}, {136, 74}, {130, 121}, {121, 130},
                                         {128, 64}, {45, 97},  {137, 75},  {39, 96}};
    std::vector<std::int32_t> keptTable;
    int keptSizes[4] = {};
    std::vector<std::uint64_t> keptBitmap;
    int thinnedLong = 0;
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L1 = e->level[1];
        SkeletonState& s = e->skeleton;
        s.cellFirst = keptTable;
        std::copy(keptSizes, keptSizes + 4, s.cellFirstSizes);
        s.nearChanges = keptBitmap;
        for (int round = 0; round < 10; ++round) {
            drawBlobs(*e, random, round % 3 == 1);
            std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                // Mostly open ridge-class cells, some held or finished.
                static const std::uint8_t kClasses[] = {2, 2, 2, 8, 8, 8, 3, 9, 0, 0x12, 0x18, 0x0A};
                classes[i] = kClasses[random() % sizeof kClasses];
            }
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            const bool three = round % 2 == 0;
            const ThinOutcome listed = thinFrom(*e, before, true, three);
            const ThinOutcome full = thinFrom(*e, before, false, three);
            EXPECT_EQ(listed.passes, full.passes) << size.first << "x" << size.second << " round " << round;
            EXPECT_EQ(listed.three, full.three);
            EXPECT_EQ(listed.blockChanged, full.blockChanged);
            EXPECT_TRUE(listed.planes == full.planes) << size.first << "x" << size.second << " round " << round;
            thinnedLong += full.passes > 3;
        }
        // Between passes the bitmap is left clear.
        EXPECT_TRUE(std::all_of(s.nearChanges.begin(), s.nearChanges.end(), [](std::uint64_t v) { return v == 0; }));
        keptTable = s.cellFirst;
        std::copy(s.cellFirstSizes, s.cellFirstSizes + 4, keptSizes);
        keptBitmap = s.nearChanges;
    }
    EXPECT_GT(thinnedLong, 20);  // the blobs thin over several passes
}

// The change marks and the end-count marks, which take eight whole cells at
// once, against the frame's cell visit with the same operations: dense and
// sparse skeletons, the two planes equal but for scattered differences,
// random coarse planes, level-1 widths 4 more than a multiple of 8 and odd
// level-0 sides with the last cells moved back.
TEST(Thinning, MarkPassesOverEightCellsAsTheFramesCellVisit) {
    const thintest::CellPass passes[] = {
        {SkeletonPass::kMarkChanges, blockHasFlag20, markChange, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(7102);
    for (const auto& size : {std::pair<int, int>{56, 27}, std::pair<int, int>{105, 40}, std::pair<int, int>{88, 19}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        int acted[2] = {};
        for (int round = 0; round < 24; ++round) {
            // Every few rounds a skeleton without ends or junctions, so that
            // runs of eight cells with skeleton pixels are marked at once.
            const int sparse = 1 + round % 6;
            const bool noEnds = round % 3 == 0;
            static const std::uint8_t kCodes[] = {0, 1, 7, 7, 7, 3, 4, 2, 5, 6, 112, 127, 128, 255};
            std::uint8_t* worked = e->getOrCreatePlane(plane::kRidgeMap, 0);
            std::uint8_t* other = e->getOrCreatePlane(plane::kRidgeMap2, 0);
            for (int i = 0; i < L0.size; ++i) {
                const int x = i % L0.width, y = i / L0.width;
                const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                int code = frame ? 255 : random() % sparse ? 128 : kCodes[random() % sizeof kCodes];
                if (noEnds && code <= 1) code = 7;
                worked[i] = static_cast<std::uint8_t>(code);
                other[i] = random() % 9 == 0 ? kCodes[random() % sizeof kCodes] : worked[i];
            }
            for (int key : kCoarseKeys) {
                std::uint8_t* c = e->getOrCreatePlane(key, 1);
                for (int i = 0; i < L1.size; ++i) c[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
            for (int i = 0; i < L1.size; ++i) periods[i] = static_cast<std::uint8_t>(3 + random() % 8);
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            for (int p = 0; p < 2; ++p) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int pixels[2];
                    for (int form = 0; form < 2; ++form) {
                        setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        s.blockPixels = 5;
                        if (form == 0)
                            runSkeletonPass(*e, passes[p].pass);
                        else
                            thintest::visitCellsAsCallbacks(*e, passes[p]);
                        after[form] = thinningPlanes(*e);
                        pixels[form] = s.blockPixels;
                    }
                    EXPECT_TRUE(after[0] == after[1]) << "pass " << int(passes[p].pass) << " round " << round
                                                      << " size " << size.first << "x" << size.second;
                    EXPECT_EQ(pixels[0], pixels[1]);
                    acted[p] += after[0] != before;
                }
            }
        }
        EXPECT_GT(acted[0], 20);
        EXPECT_GT(acted[1], 20);
    }
}

namespace {

// The minutia stage's scan and head values as a plain loop over every
// level-1 cell, with the direction rules as the stage has them.
constexpr int kSingularBits = 0x0b;

int wrapSigned(int d) {
    d = normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}

int plainEndDirection(Codex& e, int period, int orientation, int singular) {
    int d = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        d = e.skeleton.record[0].chordDirection;
        --R;
        if (R <= 2 || orientationDistance(d, orientation) <= 45) break;
    }
    if (singular & kSingularBits) return normaliseAngle(d);
    return sameHalfPlane(d, orientation) ? orientation : normaliseAngle(orientation + 180);
}

int plainJunctionDirection(Codex& e, int period, int orientation, int singular) {
    int m = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        const int n = e.skeleton.recordCount < 4 ? e.skeleton.recordCount : 4;
        int best = 1000;
        for (int i = 0; i < n; ++i) {
            const int a = e.skeleton.record[i].chordDirection;
            const int b = e.skeleton.record[(i + 1) % n].chordDirection;
            const int diff = wrapSigned(a - b);
            if (std::abs(diff) <= best) {
                best = std::abs(diff);
                m = normaliseAngle(a - diff / 2);
            }
        }
        --R;
        if (R < 3 || orientationDistance(m, orientation) <= 45) break;
    }
    const int c = (singular & kSingularBits) ? m + 180 : sameHalfPlane(m, orientation) ? orientation + 180 : orientation;
    return normaliseAngle(c + 180);
}

void plainMinutiae(Codex& e) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    std::uint8_t* ridge = inputPlane(e, plane::kRidgeMap, 0);
    std::uint8_t* skeleton = inputPlane(e, plane::kRidgeMap2, 0);
    const std::uint8_t* ends = inputPlane(e, plane::kEndNearFrame, 1);
    const std::uint8_t* filter = inputPlane(e, plane::kPeriodFilterMean, 1);
    const std::uint8_t* singular = inputPlane(e, plane::kSingularMark, 1);
    const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, 1);
    const std::uint8_t* quality = inputPlane(e, plane::kRidgeQuality, 1);
    const std::uint8_t* period = inputPlane(e, plane::kPeriodClass, 1);
    const std::uint8_t* flags = inputPlane(e, plane::kBlockFlags, 1);
    auto* list = reinterpret_cast<EngineRecord*>(outputPlane(e, plane::kMinutiaList, 1));
    e.minutiae = list;
    e.minutiaCount = 0;
    const int capacity = minutiaCapacity(L1.size, e.scanLetter);
    std::int64_t s57 = 0, s147 = 0, n = 0;
    for (int y1 = 0; y1 < L1.height; ++y1) {
        for (int x1 = 0; x1 < L1.width; ++x1) {
            const std::ptrdiff_t i1 = std::ptrdiff_t(y1) * L1.width + x1;
            const bool excluded = (flags[i1] & (blockflag::kBackground | blockflag::kUnreliable)) != 0;
            const int weight = excluded ? 1 : 16;
            s57 += weight * filter[i1];
            s147 += weight * quality[i1];
            n += weight;
            if (excluded || ends[i1] == 0) continue;
            for (int y = 2 * y1; y < 2 * y1 + 2 && y < L0.height; ++y) {
                for (int x = 2 * x1; x < 2 * x1 + 2 && x < L0.width; ++x) {
                    const std::ptrdiff_t i0 = std::ptrdiff_t(y) * L0.width + x;
                    const int v = skeleton[i0];
                    if (v >= 3) continue;
                    if (ends[i1] == 8) {
                        ridge[i0] = skeleton[i0] = 3;
                        continue;
                    }
                    if (e.minutiaCount >= capacity) continue;
                    const int P = period[i1], o = orientation[i1], s = singular[i1];
                    e.P = skeleton + i0;
                    e.px = x;
                    e.py = y;
                    for (auto& q : e.Q) q = nullptr;
                    e.walk.level = 0;
                    e.skeleton.level = 0;
                    const int b = v == kRidgeEnd ? plainEndDirection(e, P, o, s) : plainJunctionDirection(e, P, o, s);
                    EngineRecord& r = list[e.minutiaCount++];
                    r = EngineRecord{};
                    r.x = x;
                    r.y = y;
                    r.kind = static_cast<std::uint8_t>(v);
                    r.value = filter[i1];
                    r.quality = static_cast<std::uint8_t>(quality[i1] | (ends[i1] == 4 ? 0x80 : 0));
                    r.direction = static_cast<std::uint8_t>(b / 2);
                }
            }
        }
    }
    if (!e.writeSwitch) return;
    for (int i = 0; i < e.minutiaCount; ++i) {
        EngineRecord& a = list[i];
        const std::int64_t k = a.value / 8 + 4;
        for (int j = 0; j < e.minutiaCount; ++j) {
            if (j == i) continue;
            EngineRecord& b = list[j];
            const int turn = normaliseAngle(2 * b.direction - 2 * a.direction);
            const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
            if (turn >= 90 && turn <= 269 && dx * dx + dy * dy < 3 * k * k) {
                b.quality |= 0x80;
                a.quality |= 0x80;
                break;
            }
        }
        for (int j = 0; j < e.singularCount; ++j) {
            const EngineRecord& sp = e.singularPoints[j];
            const std::int64_t dx = sp.x - a.x, dy = sp.y - a.y;
            if ((sp.kind & kSingularBits) && dx * dx + dy * dy < 5 * k * k) {
                a.quality |= 0x40;
                break;
            }
        }
    }
    const std::int64_t q = n > 0 ? (s147 / 43) * 100 / n : 0;
    e.imageQuality = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 100 ? 100 : q));
    const auto m = static_cast<std::uint8_t>(n > 0 ? (2 * s57 + n) / (2 * n) : 0);
    e.ridgeSpacing = static_cast<std::uint8_t>(static_cast<int>(m * 50.0 / 35.0 + 0.5));
}

struct MinutiaOutcome {
    std::vector<std::uint8_t> records, ridge, skeleton;
    int count = 0, quality = 0, spacing = 0;
    bool operator==(const MinutiaOutcome& o) const {
        return records == o.records && ridge == o.ridge && skeleton == o.skeleton && count == o.count &&
               quality == o.quality && spacing == o.spacing;
    }
};

// An engine with random skeleton paths (ends and junctions among them) and
// random level-1 planes, the same for the same seed.
std::unique_ptr<Codex> minutiaEngine(int w, int h, unsigned seed, int endsOneIn, int scanLetter) {
    auto e = sptest::blankEngine(w, h);
    e->scanLetter = scanLetter;
    e->writeSwitch = true;
    std::mt19937 random(seed);
    const Level& L0 = e->level[0];
    const Level& L1 = e->level[1];
    std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
    for (int i = 0; i < L0.size; ++i) {
        const int x = i % L0.width, y = i / L0.width;
        const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
        skeleton[i] = frame ? 255 : 128;
    }
    for (int path = 0; path < L0.size / 25; ++path) {
        int x = 1 + static_cast<int>(random() % (L0.width - 2)), y = 1 + static_cast<int>(random() % (L0.height - 2));
        const int dx = static_cast<int>(random() % 3) - 1, dy = dx == 0 ? 1 : static_cast<int>(random() % 3) - 1;
        const int length = 3 + static_cast<int>(random() % 20);
        for (int n = 0; n < length && x > 0 && y > 0 && x < L0.width - 1 && y < L0.height - 1; ++n) {
            skeleton[y * L0.width + x] = n == 0 || n == length - 1 ? 1 : random() % 15 == 0 ? 0 : 7;
            x += dx;
            y += dy;
        }
    }
    std::copy(skeleton, skeleton + L0.size, e->getOrCreatePlane(plane::kRidgeMap, 0));
    static const std::uint8_t kEnds[] = {2, 4, 8, 2, 4, 2};
    std::uint8_t* ends = e->getOrCreatePlane(plane::kEndNearFrame, 1);
    for (int i = 0; i < L1.size; ++i)
        ends[i] = random() % endsOneIn == 0 ? kEnds[random() % sizeof kEnds] : 0;
    static const std::uint8_t kFlags[] = {blockflag::kUsable, blockflag::kUsable, blockflag::kUsable,
                                          blockflag::kBackground, blockflag::kUnreliable};
    std::uint8_t* flags = e->getOrCreatePlane(plane::kBlockFlags, 1);
    for (int i = 0; i < L1.size; ++i) flags[i] = kFlags[random() % sizeof kFlags];
    const std::pair<int, int> ranges[] = {{plane::kPeriodFilterMean, 256}, {plane::kSingularMark, 32},
                                          {plane::kRefinedOrientation, 180}, {plane::kRidgeQuality, 128}};
    for (const auto& [key, range] : ranges) {
        std::uint8_t* p = e->getOrCreatePlane(key, 1);
        for (int i = 0; i < L1.size; ++i) p[i] = static_cast<std::uint8_t>(random() % range);
    }
    std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
    for (int i = 0; i < L1.size; ++i) periods[i] = static_cast<std::uint8_t>(3 + random() % 9);
    // Ends in the last cells, past the last whole run of eight: a ridge end,
    // and one that is only re-coded.
    for (int k = 1; k <= 2; ++k) {
        const int i1 = L1.size - k, x = 2 * (i1 % L1.width), y = 2 * (i1 / L1.width);
        skeleton[y * L0.width + x] = 1;
        ends[i1] = k == 1 ? 8 : 2;
        flags[i1] = blockflag::kUsable;
    }
    std::copy(skeleton, skeleton + L0.size, e->getOrCreatePlane(plane::kRidgeMap, 0));
    e->singularCount = 2;
    e->singularPoints[0] = EngineRecord{L0.width / 3, L0.height / 2, 1, 0, 0, 0, {0, 0}};
    e->singularPoints[1] = EngineRecord{L0.width / 2, L0.height / 3, 16, 0, 0, 0, {0, 0}};
    return e;
}

MinutiaOutcome minutiaOutcome(Codex& e) {
    MinutiaOutcome out;
    const auto* list = reinterpret_cast<const std::uint8_t*>(e.minutiae);
    out.records.assign(list, list + sizeof(EngineRecord) * e.minutiaCount);
    const std::uint8_t* ridge = e.planeIfExists(plane::kRidgeMap, 0);
    const std::uint8_t* skeleton = e.planeIfExists(plane::kRidgeMap2, 0);
    out.ridge.assign(ridge, ridge + e.level[0].size);
    out.skeleton.assign(skeleton, skeleton + e.level[0].size);
    out.count = e.minutiaCount;
    out.quality = e.imageQuality;
    out.spacing = e.ridgeSpacing;
    return out;
}

}  // namespace

// The minutia stage against the plain scan: level-1 widths 4 more than a
// multiple of 8 and odd, odd level-0 sides (the last cells reach past the
// level), ends marked in every cell down to one cell in fifty, and enough
// ends to reach the list's capacity.
TEST(Thinning, MinutiaScanAsThePlainScan) {
    struct Case {
        int w, h, endsOneIn, letter;
    };
    const Case cases[] = {{56, 41, 1, 'F'}, {57, 33, 3, 'F'}, {88, 60, 50, 'F'}, {75, 49, 7, 'P'},
                          {41, 90, 2, 'P'}, {41, 90, 60, 'P'}, {120, 23, 13, 'F'}};
    int found = 0, full = 0;
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            auto stage = minutiaEngine(c.w, c.h, seed * 7103, c.endsOneIn, c.letter);
            auto plain = minutiaEngine(c.w, c.h, seed * 7103, c.endsOneIn, c.letter);
            minutiaStageBody(*stage, 1);
            plainMinutiae(*plain);
            const MinutiaOutcome a = minutiaOutcome(*stage), b = minutiaOutcome(*plain);
            EXPECT_TRUE(a == b) << c.w << "x" << c.h << " seed " << seed << ": " << a.count << " against " << b.count;
            found += a.count;
            full += a.count == minutiaCapacity(stage->level[1].size, c.letter);
        }
    }
    EXPECT_GT(found, 100);
    EXPECT_GT(full, 2) << found;  // the capacity cut is reached
}

}  // namespace listedthinningtest

// The thinning list's bitmap of cells next to a change after a listing cut
// short: a push_back that throws leaves bits in the rows not yet read, and
// the skeleton state says so. The next run must start from a clear bitmap
// and thin exactly as full passes do.

namespace stalebitmaptest {

using thintest::setThinningPlanes;
using thintest::thinningPlanes;
using thintest::ThinOutcome;
using thintest::thinFrom;

namespace {

// Frame (255) around background (128) with thick blobs of ridge that take
// several passes to thin.
void drawBlobs(Codex& e, std::mt19937& random) {
    const Level& L0 = e.level[0];
    std::uint8_t* fine = e.getOrCreatePlane(plane::kRidgeMap, 0);
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
            fine[y * L0.width + x] = frame ? 255 : 128;
        }
    const int blobs = 3 + static_cast<int>(random() % 6);
    for (int b = 0; b < blobs; ++b) {
        const int bw = 3 + static_cast<int>(random() % 12), bh = 3 + static_cast<int>(random() % 12);
        const int bx = 1 + static_cast<int>(random() % (L0.width - bw - 1));
        const int by = 1 + static_cast<int>(random() % (L0.height - bh - 1));
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) fine[y * L0.width + x] = 7;
    }
    std::copy(fine, fine + L0.size, e.getOrCreatePlane(plane::kRidgeMap2, 0));
}

}  // namespace

// The state a cut-short listing leaves: bits anywhere (rows past the changed
// ones too), of the right size or of another level's, with the dirty mark.
// Level-1 widths 4 more than a multiple of 8 and just over one bitmap word,
// odd heights.
TEST(Thinning, StaleBitmapAfterACutShortListingIsClearedFirst) {
    std::mt19937 random(27201);
    struct Case {
        int width, height;
        bool otherSize;  // the stale bitmap was made for another level
    };
    const Case cases[] = {{137, 75, false}, {130, 121, false}, {45, 97, false}, {137, 75, true}, {39, 96, true}};
    int thinnedLong = 0;
    for (const Case& c : cases) {
        auto e = sptest::blankEngine(c.width, c.height);
        const Level& L1 = e->level[1];
        SkeletonState& s = e->skeleton;
        const std::size_t words = std::size_t(L1.width + 63) / 64 * L1.height;
        for (int round = 0; round < 6; ++round) {
            drawBlobs(*e, random);
            std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                static const std::uint8_t kClasses[] = {2, 2, 2, 8, 8, 3, 0, 0x12, 0x0A};
                classes[i] = kClasses[random() % sizeof kClasses];
            }
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            const ThinOutcome full = thinFrom(*e, before, false, false);
            // Set bits only within the level's cells: a stale bit past the
            // row's end would name a cell of the next row.
            s.nearChanges.assign(c.otherSize ? words + 3 : words, 0);
            for (std::size_t i = 0; i < words; ++i) {
                const int inWord = L1.width - int(i % ((L1.width + 63) / 64)) * 64;
                const std::uint64_t valid = inWord >= 64 ? ~0ull : (1ull << inWord) - 1;
                s.nearChanges[i] = (std::uint64_t(random()) << 32 | random()) & valid;
            }
            s.nearChangesDirty = true;
            const ThinOutcome listed = thinFrom(*e, before, true, false);
            EXPECT_EQ(listed.passes, full.passes) << c.width << "x" << c.height << " round " << round;
            EXPECT_EQ(listed.three, full.three);
            EXPECT_TRUE(listed.planes == full.planes) << c.width << "x" << c.height << " round " << round;
            EXPECT_FALSE(s.nearChangesDirty);
            EXPECT_EQ(s.nearChanges.size(), words);
            EXPECT_TRUE(std::all_of(s.nearChanges.begin(), s.nearChanges.end(), [](std::uint64_t v) { return v == 0; }))
                << c.width << "x" << c.height << " round " << round;
            thinnedLong += full.passes > 3;
        }
    }
    EXPECT_GT(thinnedLong, 10);  // the blobs thin over several passes
}

}  // namespace stalebitmaptest

// The visits' step table by neighbour mask, against the recursive form
// through the rule pointer and against the level's own steps.

namespace {

// Random one-pixel walks of the given codes over background inside a frame.
void drawWalks(std::uint8_t* p, const Level& L, const std::vector<std::uint8_t>& codes, std::mt19937& random) {
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x)
            p[y * L.width + x] = (x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1) ? 255 : 128;
    for (int walk = 0; walk < 3; ++walk) {
        int x = 1 + int(random() % (L.width - 2)), y = 1 + int(random() % (L.height - 2));
        int k = int(random() % 8);
        for (int n = 0; n < 120; ++n) {
            p[y * L.width + x] = codes[random() % codes.size()];
            if (random() % 5 == 0) k = (k + (random() % 2 ? 1 : 7)) & 7;
            const LevelStep& s = L.step[k];
            if (x + s.dx < 1 || y + s.dy < 1 || x + s.dx > L.width - 2 || y + s.dy > L.height - 2) {
                k = (k + 4) & 7;
                continue;
            }
            x += s.dx;
            y += s.dy;
        }
    }
}

}  // namespace

// The table is kept in the skeleton state between runs. A state carried to
// levels of another width must remake it: every visit there must still do
// what the recursive form does, and each entry must be the step to the
// mask's lowest neighbour at the new width.
TEST(Thinning, StepTableFollowsTheLevelWidth) {
    struct Case {
        VisitRule direct, pointer;
        std::vector<std::uint8_t> codes;
    };
    const std::vector<std::uint8_t> ridge = {5, 6, 7, 7, 7, 7, 4, 0, 1, 3, 2};
    const Case cases[] = {
        {traceToMinutia, throughPointer<traceToMinutia>, ridge},
        {markBranch, throughPointer<markBranch>, ridge},
        {traceToEnd, throughPointer<traceToEnd>, ridge},
        {unmarkBranch, throughPointer<unmarkBranch>, {20, 21, 22, 23, 23, 4, 16}},
    };
    std::mt19937 random(916);
    std::vector<SkeletonState::MaskSteps> carried;
    // Widths 4 more than a multiple of 8, odd and small; odd heights; a
    // width met again after another.
    for (const auto& size : {std::pair<int, int>{44, 37}, std::pair<int, int>{31, 28}, std::pair<int, int>{5, 9},
                             std::pair<int, int>{44, 21}, std::pair<int, int>{68, 3}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        SkeletonState& s = e->skeleton;
        if (!carried.empty()) std::copy(carried.begin(), carried.end(), s.maskSteps);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 12; ++round) {
            for (const Case& c : cases) {
                drawWalks(skeleton, L, c.codes, random);
                for (int i = 0; i < L.size; ++i) labels[i] = std::uint8_t(random() % 256);
                const std::vector<std::uint8_t> before(skeleton, skeleton + L.size);
                int at = int(random() % L.size);
                while (before[at] >= 128) at = (at + 1) % L.size;
                std::vector<std::uint8_t> plane[2];
                std::vector<int> rest[2];
                for (int form = 0; form < 2; ++form) {
                    std::copy(before.begin(), before.end(), skeleton);
                    thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                    thintest::placeWalker(*e, skeleton, labels, at % L.width, at / L.width);
                    thintest::startTrails(*e);
                    s.rule = form == 0 ? c.direct : c.pointer;
                    visitNeighbours(*e, round % 2 ? 255 : 6, 0);
                    s.check = nullptr;
                    plane[form].assign(skeleton, skeleton + L.size);
                    rest[form] = {s.result, s.record[0].value, int(s.marked.size()), s.trail16.write,
                                  e->px,    e->py,             int(e->P - skeleton)};
                    for (const auto& t : s.trail16.entry) rest[form].insert(rest[form].end(), {t.x, t.y});
                }
                EXPECT_EQ(plane[0], plane[1]) << L.width << "x" << L.height << " round " << round;
                EXPECT_EQ(rest[0], rest[1]) << L.width << "x" << L.height << " round " << round;
            }
        }
        // The level-0 table made by the visits above.
        ASSERT_EQ(s.maskSteps[0].width, L.width);
        for (int m = 1; m < 256; ++m) {
            const LevelStep& k = L.step[__builtin_ctz(unsigned(m))];
            EXPECT_EQ(s.maskSteps[0].step[m].offset, k.offset) << m;
            EXPECT_EQ(s.maskSteps[0].step[m].dx, k.dx) << m;
            EXPECT_EQ(s.maskSteps[0].step[m].dy, k.dy) << m;
        }
        carried.assign(s.maskSteps, s.maskSteps + kLevelCount);
    }
}
