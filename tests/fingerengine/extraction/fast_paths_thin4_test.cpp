// Fourth round of the skeleton and ridge-relation fast paths, each against
// the plain form it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::placeWalker;

// The side-line probe (lines inside the level stepped branch-free, the rest
// stepped with their places) against the plain line walk with its stop rule.
TEST(FastPathsThin4, SideLineProbeFindsAsThePlainWalk) {
    std::mt19937 random(4417);
    // A width 4 more than a multiple of 8, an odd one, and a level large
    // enough that most lines stay inside it.
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}, std::pair<int, int>{101, 87}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int found = 0, inside = 0;
        for (int round = 0; round < 4000; ++round) {
            // Mostly crossable pixels (marked branch codes, background), with
            // ridge pixels and codes that end a line; sparse or dense stops.
            static const std::uint8_t kCrossed[] = {128, 128, 128, 128, 128, 128, 20, 21, 22, 23};
            static const std::uint8_t kStops[] = {7, 7, 7, 4, 0, 19, 24, 255, 6, 3, 1, 112};
            const int stops = round % 3 == 0 ? 40 : 8;
            for (int i = 0; i < L.size; ++i)
                skeleton[i] = random() % stops == 0 ? kStops[random() % sizeof kStops]
                                                    : kCrossed[random() % sizeof kCrossed];
            // Anywhere, the level's edge included; every angle, unnormalised
            // ones too; lengths from below zero to past the level.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 1080) - 360;
            const int length = round % 2 ? static_cast<int>(random() % 40) : static_cast<int>(random() % 300) - 20;
            std::uint8_t* at = skeleton + y * L.width + x;
            const bool probed = sideLineFindsSeven(*e, t, length, x, y, at);
            placeWalker(*e, skeleton, labels, x, y);
            const bool walked = lineFindsEnd7(*e, t, length, 0);
            EXPECT_EQ(probed, walked) << "round " << round << " at " << x << "," << y << " t " << t << " L " << length;
            found += walked;
            const int steps = std::max(std::abs(e->walk.dx), std::abs(e->walk.dy));
            inside += x - steps >= 0 && y - steps >= 0 && x + steps < L.width && y + steps < L.height;
        }
        // Both outcomes and both kinds of line are well represented.
        EXPECT_GT(found, 400);
        EXPECT_LT(found, 3600);
        EXPECT_GT(inside, 400);
    }
}

using thintest::kCoarseKeys;
using thintest::setThinningPlanes;
using thintest::thinningPlanes;

// Thinning that lists the next pass's cells from the rows next to a change
// only, against full passes, on a tall level where a few thick blobs of
// ridge keep changing in rows far apart while the rest settles at once.
TEST(FastPathsThin4, ThinningOfBlobsInRowsFarApartSettlesAsFullPasses) {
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

using thintest::throughPointer;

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
TEST(FastPathsThin4, VisitsOfForkingRidgesReturnAsTheRecursiveForm) {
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
TEST(FastPathsThin4, InnerPixelClassificationByTableAsByTheRule) {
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
TEST(FastPathsThin4, NeighbourWalkPassesOverHighCodesAsThePlainWalk) {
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
TEST(FastPathsThin4, SparseEndPassesVisitAsTheFramesCellVisit) {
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
