// Ridge following and line walking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Builds a w x h engine with run plane limits and one allocated plane block; a failed allocation
// is recorded by EXPECT_TRUE, but the engine is still returned.
std::unique_ptr<Codex> walkEngine(int w = 120, int h = 100) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(w, h);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    return e;
}

// The positions the walk reported, one entry per onStep call, in call order.
struct Visit {
    std::vector<int> x, y;
};

// An onStep callback that reads the Visit through stageContext, so a caller must point
// stageContext at a live Visit first. It returns 0 on every step, and the first test shows the
// walk still runs to its full length.
int logStep(Codex& e, int) {
    auto& v = *static_cast<Visit*>(e.stageContext);
    v.x.push_back(e.px);
    v.y.push_back(e.py);
    return 0;
}

}  // namespace

// The start is (300, 300) on a 600 x 600 level, so even length 254 stays inside. Angles run from
// -90 to 449 in steps of 11, so values outside 0..359 go through normaliseAngle as well.
TEST(LineWalk, BresenhamVisitsMaxOfDxDyPixels) {
    auto e = walkEngine(600, 600);
    // The cursor points into this plane, and the last check compares the cursor against it.
    std::uint8_t* plane = e->getOrCreatePlane(3, 0);
    for (int length : {1, 2, 7, 30, 254})
        for (int t = -90; t < 450; t += 11) {
            Visit v;
            e->stageContext = &v;
            e->placeCursor(3, 300, 300, 0, 0);
            e->walk.onStep = logStep;
            const int steps = walkLine(*e, t, length, 0);
            const int a = normaliseAngle(t);
            const int dx = e->tables.lineDx[length][a], dy = e->tables.lineDy[length][a];
            const int major = std::max(std::abs(dx), std::abs(dy));
            // The step count must equal the line's major axis. For example, table entries dx = 7
            // and dy = -3 give 7 steps.
            ASSERT_EQ(steps, major) << t << " " << length;
            ASSERT_EQ(static_cast<int>(v.x.size()), major);
            int px = 300, py = 300;
            // Together these checks say that every step moves at most one pixel on each axis, that
            // there are exactly `major` steps, and that the walk ends at start + (dx, dy).
            for (int i = 0; i < major; ++i) {  // 8-connected unit steps
                ASSERT_LE(std::abs(v.x[i] - px), 1);
                ASSERT_LE(std::abs(v.y[i] - py), 1);
                px = v.x[i];
                py = v.y[i];
            }
            EXPECT_EQ(px, 300 + dx);
            EXPECT_EQ(py, 300 + dy);
            EXPECT_EQ(e->P, plane + py * 600 + px);  // the cursor moved with the position
        }
}

TEST(LineWalk, ZeroLinesAndTheLevelBorder) {
    auto e = walkEngine();
    e->placeCursor(3, 50, 50, 0, 0);
    e->walk.onStep = nullptr;
    // A zero-length line takes no steps and leaves the position alone.
    EXPECT_EQ(walkLine(*e, 37, 0, 0), 0);
    EXPECT_EQ(e->px, 50);
    // A line leaving the level stops at the border: never called outside.
    Visit v;
    e->stageContext = &v;
    e->placeCursor(3, 115, 50, 0, 0);
    e->walk.onStep = logStep;
    // From x = 115 on a 120-wide level, an east walk of length 30 visits 116..119, which is 4
    // steps, and then stops at the border.
    EXPECT_EQ(walkLine(*e, 0, 30, 0), 4);
    EXPECT_EQ(v.x.back(), 119);

    // The frame finder walks through everything until a 255 or the border.
    std::uint8_t* p = e->getOrCreatePlane(3, 0);
    // Taking i % 200 keeps every value below 255, so the planted pixel is the only frame pixel.
    for (int i = 0; i < e->level[0].size; ++i) p[i] = static_cast<std::uint8_t>(i % 200);
    p[50 * 120 + 70] = 255;
    e->placeCursor(3, 60, 50, 0, 0);
    // The finder heads east from x = 60, meets the 255 ten pixels on and leaves px on it.
    EXPECT_TRUE(lineFindsFrame(*e, 0, 40, 0));
    EXPECT_EQ(e->px, 70);
    e->placeCursor(3, 60, 50, 0, 0);
    // Going west from the same start, no 255 lies within 40 pixels, so the finder reports false.
    EXPECT_FALSE(lineFindsFrame(*e, 180, 40, 0));
    // Lengths beyond the table read its last row, never past it.
    e->placeCursor(3, 60, 50, 0, 0);
    // A length far past the table still reaches the frame pixel ten steps east.
    EXPECT_TRUE(lineFindsFrame(*e, 0, 100000, 0));
}

TEST(LineWalk, EndFindersRememberWhereTheyStopped) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(3, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    p[40 * 120 + 45] = 21;  // a marked ridge pixel is passed over
    p[40 * 120 + 47] = 7;
    e->placeCursor(3, 40, 40, 0, 0);
    // The 7 at x = 47 is found, and both its position and its cursor are kept in the general slot.
    EXPECT_TRUE(lineFindsEnd7(*e, 0, 20, 0));
    EXPECT_EQ(e->saved[kGeneralSlot].x, 47);
    EXPECT_EQ(e->saved[kGeneralSlot].cursor, p + 40 * 120 + 47);
    e->placeCursor(3, 40, 40, 0, 0);
    EXPECT_FALSE(lineFindsEnd1(*e, 0, 20, 0));  // 21 stops the search for an end
    p[40 * 120 + 45] = 128;
    p[40 * 120 + 47] = 1;
    e->placeCursor(3, 40, 40, 0, 0);
    // Once the 21 is cleared and the end pixel is a 1, the end-1 finder succeeds at x = 47.
    EXPECT_TRUE(lineFindsEnd1(*e, 0, 20, 0));
    EXPECT_EQ(e->saved[kGeneralSlot].x, 47);
}

TEST(LineWalk, RecordLineNeverWritesPastTheCallersCapacity) {
    auto e = walkEngine();
    e->getOrCreatePlane(3, 0);
    e->placeCursor(3, 20, 20, 0, 0);
    LineRecord rec[8];
    for (auto& r : rec) r = LineRecord{-7, -7, nullptr, 1234};
    // With capacity 5, only 4 records are filled and the fifth is a terminator. The records begin
    // at x = 21, one past the start pixel, so the start pixel is not recorded.
    EXPECT_EQ(recordLine(*e, 0, 30, 0, rec, 5), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec[i].x, 21 + i);
        EXPECT_EQ(rec[i].y, 20);
        EXPECT_EQ(rec[i].extra, 1234);  // the caller's word is left alone
    }
    // The terminator entry has x = 0 and a null pixel.
    EXPECT_EQ(rec[4].x, 0);
    EXPECT_EQ(rec[4].pixel, nullptr);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(rec[i].x, -7);  // untouched
    EXPECT_EQ(e->px, 20);                                 // the recorder does not move the walker

    // At angle 90 with length 3, y goes 21, 22, 23, so angle 90 steps toward larger y. The length
    // limits the count here rather than the capacity.
    EXPECT_EQ(recordLine(*e, 90, 3, 0, rec, 8), 3);
    EXPECT_EQ(rec[2].y, 23);
    EXPECT_EQ(rec[3].pixel, nullptr);
    EXPECT_EQ(recordLine(*e, 90, 3, 0, rec, 0), 0);

    std::uint8_t* ptrs[4];
    // Filling with a non-null sentinel shows which entries were written.
    for (auto& q : ptrs) q = reinterpret_cast<std::uint8_t*>(1);
    // Capacity 3 gives 2 pointers and a null in entry 2. The first 45-degree step is +121 on a
    // 120-wide level, one row down and one column right.
    EXPECT_EQ(recordLinePointers(*e, 45, 20, 0, ptrs, 3), 2);
    EXPECT_EQ(ptrs[0], e->P + 121);
    EXPECT_EQ(ptrs[2], nullptr);
    EXPECT_EQ(ptrs[3], reinterpret_cast<std::uint8_t*>(1));
}

TEST(RidgeFollow, CrestAndValleyWalks) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(9, 0);
    // Background 127, a bright crest along row 30 from x = 20 to 60, a dark valley on row 34.
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 127;
    for (int x = 20; x <= 60; ++x) {
        p[30 * 120 + x] = 200;
        p[34 * 120 + x] = 40;
    }
    // From just below the crest heading east it climbs onto it and follows it.
    e->placeCursor(9, 20, 31, 0, 0);
    // Ten steps east from (20, 31) end at x = 30 on the crest row: the first step climbs onto the
    // crest diagonally. The result is true because 200 is at least 128.
    EXPECT_TRUE(followCrest(*e, 0, 10, false, 0));
    EXPECT_EQ(e->py, 30);
    EXPECT_EQ(e->px, 30);
    // With the stop rule it stops at the first pixel below 128 after the run.
    EXPECT_FALSE(followCrest(*e, 0, 100, true, 0));
    EXPECT_EQ(e->px, 61);

    e->placeCursor(9, 25, 33, 0, 0);
    // The valley pixel 40 is below 127, so the walk ends in the valley and returns true.
    EXPECT_TRUE(followValley(*e, 0, 5, false, 0));
    EXPECT_EQ(e->py, 34);

    // A walk starting on the border does not move.
    e->placeCursor(9, 0, 30, 0, 0);
    // A start on column 0 is not strictly inside the level, so no step is taken.
    followCrest(*e, 0, 10, false, 0);
    EXPECT_EQ(e->px, 0);
    e->placeCursor(9, 119, 30, 0, 0);
    followValley(*e, 4, 10, false, 0);
    EXPECT_EQ(e->px, 119);
}

TEST(RidgeFollow, PairedWalkNeverGoesNegative) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(9, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 127;
    for (int x = 10; x <= 80; ++x) {
        p[20 * 120 + x] = 160;  // leader's crest
        p[25 * 120 + x] = 230;  // companion's crest, brighter
        p[40 * 120 + x] = 60;   // a valley
    }
    // Crest-led over a valley companion: b = sum(127 - 60), c = sum(160 - 127).
    e->placeCursor(9, 40, 40, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 20, 0, 0);
    // Leader 160 and companion 60 over 10 steps give b = 10 * 67 = 670 and c = 10 * 33 = 330. The
    // result is 2 * 330 = 660.
    EXPECT_EQ(pairedWalkByCrest(*e, 0, 10, false, 0), 2 * std::min(10 * 67, 10 * 33));
    EXPECT_EQ(e->saved[kPairSlot].x, 50);  // the companion took the same steps
    // Companion on a brighter crest: b is negative, the result is 0.
    e->placeCursor(9, 40, 25, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 20, 0, 0);
    // Here b = 10 * (127 - 230) = -1030, and min(b, c) is negative, so the result is 0.
    EXPECT_EQ(pairedWalkByCrest(*e, 0, 10, false, 0), 0);
    // Valley-led: b = sum(127 - 60), c = sum(160 - 127) with the crest as companion.
    e->placeCursor(9, 40, 20, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 40, 0, 0);
    // Six valley steps give b = 6 * 67 = 402 and c = 6 * 33 = 198, so the result is 2 * 198 = 396.
    EXPECT_EQ(pairedWalkByValley(*e, 0, 6, false, 0), 2 * 6 * 33);
    // A count of 0 returns 0 before any step.
    EXPECT_EQ(pairedWalkByValley(*e, 0, 0, false, 0), 0);
    // A companion on the border stops the walk before any step.
    e->placeCursor(9, 0, 20, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 40, 0, 0);
    // Both cursors must be strictly inside before each step, and the companion on column 0 fails
    // that check, so the leader stays at x = 40.
    EXPECT_EQ(pairedWalkByValley(*e, 0, 6, false, 0), 0);
    EXPECT_EQ(e->px, 40);
}

TEST(LineWalk, CleanupMakesIsolatedPixelsRidgeAndJoinDrawsALine) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(4, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    e->placeCursor(4, 30, 30, 0, 0);
    // The fill value 128 is not a skeleton value, so the pixel has no neighbours and is rewritten
    // as 7.
    cleanupStep(*e, 0);  // no skeleton neighbour: table entry 0 is 01
    EXPECT_EQ(p[30 * 120 + 30], 7);
    EXPECT_EQ(cleanupTable()[0], 0x01);

    p[30 * 120 + 30] = 1;
    p[30 * 120 + 40] = 1;
    e->placeCursor(4, 30, 30, 0, 0);
    joinLine(*e, 40, 30);
    // The join marks every pixel from x = 30 to 40 with a value of at most 7, and leaves the rows
    // above and below untouched.
    for (int x = 30; x <= 40; ++x) EXPECT_LE(p[30 * 120 + x], 7) << x;
    EXPECT_EQ(p[29 * 120 + 35], 128);
    EXPECT_EQ(p[31 * 120 + 35], 128);

    // The frame stops a join.
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    // The join heading east reaches this 255 at x = 65. Pixels before it are drawn, and pixels
    // past it stay 128.
    p[60 * 120 + 65] = 255;
    e->placeCursor(4, 60, 60, 0, 0);
    joinLine(*e, 70, 60);
    EXPECT_EQ(p[60 * 120 + 66], 128);
    EXPECT_EQ(p[60 * 120 + 64], 7);
}

// The followers and the line walk kept in locals against the step-by-step
// walks through the public steppers.

namespace {

// Fills the level-0 plane of a blank engine: 1/8 of pixels are 0, 1/8 are 255, 3/8 fall in
// 120..135 around the run thresholds, and 3/8 are uniform. The plane is returned through `plane`.
std::unique_ptr<Codex> randomPlaneEngine(int w, int h, std::mt19937& random, std::uint8_t*& plane) {
    auto e = sptest::blankEngine(w, h);
    plane = e->getOrCreatePlane(3, 0);
    for (int i = 0; i < e->level[0].size; ++i) {
        // Runs of ridge and valley values around the choosers' thresholds.
        const int r = static_cast<int>(random() % 8);
        plane[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 120 + random() % 16 : random() % 256);
    }
    return e;
}

// The walks stepped one pixel at a time through the public steppers (which
// refuse to step off the frame; the choice is not read there).
int plainChoice(Codex& e, bool crest) {
    // Of the three forward neighbours, the first wins only when it is strictly beyond both others.
    // Otherwise the second wins when it is at least as extreme as both, so ties go to the second;
    // for example, p = s = m picks forwardDir[1].
    const int p = e.P[e.walk.forward[0]], s = e.P[e.walk.forward[1]], m = e.P[e.walk.forward[2]];
    if (crest ? (p > s && p > m) : (p < s && p < m)) return e.walk.forwardDir[0];
    if (crest ? (s >= p && s >= m) : (s <= p && s <= m)) return e.walk.forwardDir[1];
    return e.walk.forwardDir[2];
}

// A crest run is 128..255 and a valley run is 0..126. The value 127 belongs to neither.
bool plainInRun(int v, bool crest) { return crest ? v >= 128 : v < 127; }

// Takes up to count steps, so zero or negative counts take none. It stops when the current
// position touches the frame or stepTo refuses, and with stopRule it also stops at the first pixel
// outside the run once a run has begun. It returns whether the final pixel is in the run.
bool plainFollow(Codex& e, int a, int count, bool stopRule, bool crest) {
    setForwardTriple(e, a, 0);
    int run = 0;
    for (int i = 0; i < count; ++i) {
        if (!e.level[0].strictlyInside(e.px, e.py) || !stepTo(e, plainChoice(e, crest))) break;
        if (!stopRule) continue;
        if (plainInRun(*e.P, crest))
            ++run;
        else if (run > 0)
            break;
    }
    return plainInRun(*e.P, crest);
}

int plainPairedWalk(Codex& e, int a, int count, bool stopRule, bool crest) {
    if (count <= 0) return 0;
    setForwardTriple(e, a, 0);
    int b = 0, c = 0, run = 0;
    for (int i = 0; i < count; ++i) {
        const SavedCursor& pair = e.saved[kPairSlot];
        const Level& L = e.level[0];
        // Both the leader and the companion must be strictly inside before each step.
        if (!L.strictlyInside(e.px, e.py) || !L.strictlyInside(pair.x, pair.y)) break;
        if (!stepPairTo(e, plainChoice(e, crest))) break;
        const int lead = *e.P, companion = *e.saved[kPairSlot].cursor;
        if (stopRule) {
            if (plainInRun(lead, crest))
                ++run;
            else if (run > 0)
                break;
        }
        // Crest-led, b measures how far the companion is below 127 and c how far the leader is
        // above it; valley-led swaps the two roles. A stop-rule break comes before these sums, so
        // the pixel that ends the run is never added.
        b += crest ? 127 - companion : 127 - lead;
        c += crest ? lead - 127 : companion - 127;
    }
    const int least = std::min(b, c);
    // Only a positive lesser sum counts, doubled. If either sum is zero or negative, the result is
    // 0.
    return least > 0 ? 2 * least : 0;
}

// The cursor, the position and the pair slot, compared field by field so that the plain walk and
// the fast walk must leave an identical state.
struct Walker {
    std::uint8_t* p;
    int x, y;
    SavedCursor pair;
    bool operator==(const Walker& o) const {
        return p == o.p && x == o.x && y == o.y && pair.cursor == o.pair.cursor && pair.x == o.pair.x &&
               pair.y == o.pair.y;
    }
};

Walker walkerOf(const Codex& e) { return Walker{e.P, e.px, e.py, e.saved[kPairSlot]}; }

// Sets the cursor, position and pair slot directly on the level-0 plane, so each walk in a round
// starts from the same state.
void place(Codex& e, std::uint8_t* plane, int x, int y, int qx, int qy) {
    const int w = e.level[0].width;
    e.P = plane + y * w + x;
    e.px = x;
    e.py = y;
    e.saved[kPairSlot] = SavedCursor{plane + qy * w + qx, qx, qy};
}

}  // namespace

TEST(RidgeFollow, WalksKeptInLocalsEndWhereTheStepByStepWalksEnd) {
    std::mt19937 random(2609);
    for (const auto& size : {std::pair<int, int>{124, 91}, {33, 17}}) {  // 124: 4 more than a multiple of 8
        std::uint8_t* plane = nullptr;
        auto e = randomPlaneEngine(size.first, size.second, random, plane);
        const int W = size.first, H = size.second;
        // There are 3000 random rounds for each size, and each round compares the single followers
        // and the paired walks against their plain forms.
        for (int round = 0; round < 3000; ++round) {
            // Starts on the frame and just inside it as well as anywhere.
            const auto coord = [&](int n) {
                // Two sixths of the draws are uniform, and each of 0, n - 1, 1 and n - 2 has one
                // sixth, so frame and near-frame starts are common.
                const int r = static_cast<int>(random() % 6);
                return r == 0 ? 0 : r == 1 ? n - 1 : r == 2 ? 1 : r == 3 ? n - 2 : static_cast<int>(random() % n);
            };
            const int x = coord(W), y = coord(H), qx = coord(W), qy = coord(H);
            // Angles fall in -4..11 and counts in -1..22, so negative and zero counts are covered.
            const int a = static_cast<int>(random() % 16) - 4, count = static_cast<int>(random() % 24) - 1;
            const bool stopRule = random() % 2, crest = random() % 2;

            place(*e, plane, x, y, qx, qy);
            const bool plainEnd = plainFollow(*e, a, count, stopRule, crest);
            const Walker plainFollowed = walkerOf(*e);
            place(*e, plane, x, y, qx, qy);
            const bool fastEnd = crest ? followCrest(*e, a, count, stopRule, 0) : followValley(*e, a, count, stopRule, 0);
            ASSERT_EQ(fastEnd, plainEnd) << round;
            ASSERT_TRUE(walkerOf(*e) == plainFollowed) << round;

            place(*e, plane, x, y, qx, qy);
            const int plainSum = plainPairedWalk(*e, a, count, stopRule, crest);
            const Walker plainPaired = walkerOf(*e);
            place(*e, plane, x, y, qx, qy);
            const int fastSum = crest ? pairedWalkByCrest(*e, a, count, stopRule, 0)
                                      : pairedWalkByValley(*e, a, count, stopRule, 0);
            ASSERT_EQ(fastSum, plainSum) << round;
            ASSERT_TRUE(walkerOf(*e) == plainPaired) << round;
        }
    }
}

namespace {

struct LineTrail {
    std::vector<std::pair<int, int>> steps;
};

// Records each position the walk reports, in order, through stageContext.
int logTrail(Codex& e, int) {
    static_cast<LineTrail*>(e.stageContext)->steps.emplace_back(e.px, e.py);
    return 0;
}

}  // namespace

TEST(LineWalk, RecordedLineStepsAreTheWalkedLine) {
    std::mt19937 random(2610);
    std::uint8_t* plane = nullptr;
    auto e = randomPlaneEngine(1100, 1100, random, plane);
    for (int level = 0; level < 4; ++level) {
        const int W = e->level[level].width;
        // The same value c is used as both centre coordinates.
        const int c = e->level[level].width / 2;
        for (int length : {0, 1, 7, 8, 12, 13, 30, 254, 300})
            for (int t = -361; t <= 721; t += (length > 13 ? 7 : 1)) {
                LineTrail trail;
                e->stageContext = &trail;
                e->P = plane + c * W + c;
                e->px = e->py = c;
                e->walk.onStep = logTrail;
                walkLine(*e, t, length, level);
                for (int capacity : {0, 1, 9, 13, 16, 40}) {
                    LineOffset out[40];
                    const int n = lineSteps(*e, t, length, level, out, capacity);
                    // lineSteps keeps at most min(capacity, 16) - 1 offsets. For example, capacity
                    // 40 gives up to 15, and capacity 0 or 1 gives none.
                    const int expected = std::min<int>(static_cast<int>(trail.steps.size()), std::max(0, std::min(capacity, 16) - 1));
                    ASSERT_EQ(n, expected) << "t " << t << " L " << length << " capacity " << capacity;
                    for (int k = 0; k < n; ++k) {
                        const int dx = trail.steps[k].first - c, dy = trail.steps[k].second - c;
                        ASSERT_EQ(out[k].dx, dx) << t << " " << length << " step " << k;
                        ASSERT_EQ(out[k].dy, dy) << t << " " << length << " step " << k;
                        // Each offset is the step's displacement from the centre flattened with
                        // the level width, dy * W + dx.
                        ASSERT_EQ(out[k].offset, static_cast<std::ptrdiff_t>(dy) * W + dx);
                    }
                    LineRecord records[40];
                    // walkLine moved the cursor away from the centre, so it is reset before
                    // recording.
                    e->P = plane + c * W + c;
                    e->px = e->py = c;
                    const int r = recordLine(*e, t, length, level, records, capacity);
                    // recordLine keeps up to capacity - 1 records. For example, capacity 9 gives
                    // at most 8, leaving room for the terminator.
                    ASSERT_EQ(r, std::min<int>(static_cast<int>(trail.steps.size()), std::max(0, capacity - 1)));
                    for (int k = 0; k < r; ++k) {
                        ASSERT_EQ(records[k].x, trail.steps[k].first);
                        ASSERT_EQ(records[k].pixel, plane + trail.steps[k].second * W + trail.steps[k].first);
                    }
                    if (capacity > 0) {
                        ASSERT_EQ(records[r].pixel, nullptr);
                    }
                }
            }
    }
    // The trail is a local, so stageContext must not keep pointing at it after this test.
    e->stageContext = nullptr;
}
