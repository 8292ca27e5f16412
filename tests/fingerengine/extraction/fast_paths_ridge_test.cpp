// Fast forms of the ridge stages' helpers give what the plain rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

#include "singular_support.h"

using namespace dy6t;

TEST(RidgeFastPaths, RankMeanOfSevenSortsAndWeighsLikeAPlainSort) {
    std::mt19937 random(2607);
    for (int round = 0; round < 20000; ++round) {
        std::array<std::uint8_t, 7> v;
        // Every 0/255 pattern (a network that sorts them sorts everything),
        // then few distinct values, then any bytes.
        for (int k = 0; k < 7; ++k)
            v[k] = round < 128 ? ((round >> k) & 1 ? 255 : 0)
                               : static_cast<std::uint8_t>(round % 2 ? random() % 3 : random() % 256);
        std::array<std::uint8_t, 7> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        const int expected = (sorted[0] + sorted[1] + 2 * sorted[2] + 4 * sorted[3] + 2 * sorted[4] + sorted[5] +
                              sorted[6] + 6) / 12;
        ASSERT_EQ(rankMean7(v.data()), expected) << round;
        // rankMean7 also leaves its seven bytes sorted in place, and that is checked too.
        ASSERT_EQ(v, sorted) << round;
    }
}

TEST(RidgeFastPaths, ReweightedVotesAreTheClosenessCosines) {
    std::mt19937 random(2608);
    for (int c = 0; c <= 20; ++c)
        for (int round = 0; round < 200; ++round) {
            int v[period::kClasses], q[period::kClasses];
            // Rounds 0, 1 and 2 give all 0, all 255, and 1 << 20, which is well past a byte.
            for (int& x : v) x = round == 0 ? 0 : round == 1 ? 255 : round == 2 ? 1 << 20 : static_cast<int>(random() % 256);
            period::reweightVotes(v, c, q);
            for (int j = 0; j < period::kClasses; ++j) {
                // A class's distance from c is scaled by 240 / (c + 1) and then capped at 90. A
                // distance of 2 with c = 3 gives 480 / 4 = 120, which caps to 90.
                int x = (j + period::kFirstClass - c) * 240 / (c + 1);
                x = std::min(std::abs(x), 90);
                ASSERT_EQ(q[j], scaledCos(scaledSin(x, x), v[j])) << "class " << c << " vote " << j;
            }
        }
}

namespace {

std::unique_ptr<Codex> randomPlaneEngine(int w, int h, std::mt19937& random, std::uint8_t*& plane) {
    auto e = sptest::blankEngine(w, h);
    // The walks read plane key 3 at level 0.
    plane = e->getOrCreatePlane(3, 0);
    for (int i = 0; i < e->level[0].size; ++i) {
        // Runs of ridge and valley values around the choosers' thresholds.
        const int r = static_cast<int>(random() % 8);
        // About 1/8 of pixels are 0, 1/8 are 255, 3/8 lie in 120..135, near the run thresholds
        // 127/128, and 3/8 are any byte.
        plane[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 120 + random() % 16 : random() % 256);
    }
    return e;
}

// The walks stepped one pixel at a time through the public steppers (which
// refuse to step off the frame; the choice is not read there).
int plainChoice(Codex& e, bool crest) {
    const int p = e.P[e.walk.forward[0]], s = e.P[e.walk.forward[1]], m = e.P[e.walk.forward[2]];
    // On a crest the first cursor wins only as a strict maximum. The second wins when it is not
    // below either of the others, so ties go to it, and the third takes the rest. Valleys mirror
    // this.
    if (crest ? (p > s && p > m) : (p < s && p < m)) return e.walk.forwardDir[0];
    if (crest ? (s >= p && s >= m) : (s <= p && s <= m)) return e.walk.forwardDir[1];
    return e.walk.forwardDir[2];
}

// 127 belongs to neither run, so it ends a crest run and a valley run alike.
bool plainInRun(int v, bool crest) { return crest ? v >= 128 : v < 127; }

bool plainFollow(Codex& e, int a, int count, bool stopRule, bool crest) {
    setForwardTriple(e, a, 0);
    int run = 0;
    for (int i = 0; i < count; ++i) {
        // The walk stops when the cursor is not strictly inside, or when the step is refused.
        if (!e.level[0].strictlyInside(e.px, e.py) || !stepTo(e, plainChoice(e, crest))) break;
        if (!stopRule) continue;
        // With the stop rule, the walk ends at the first pixel out of the run, but only after the
        // run has begun. Pixels out of the run at the start do not stop it.
        if (plainInRun(*e.P, crest))
            ++run;
        else if (run > 0)
            break;
    }
    return plainInRun(*e.P, crest);
}

int plainPairedWalk(Codex& e, int a, int count, bool stopRule, bool crest) {
    // A count of 0 or less returns 0 before the forward triple is set.
    if (count <= 0) return 0;
    setForwardTriple(e, a, 0);
    int b = 0, c = 0, run = 0;
    for (int i = 0; i < count; ++i) {
        const SavedCursor& pair = e.saved[kPairSlot];
        const Level& L = e.level[0];
        // Both the lead and the pair cursor must be strictly inside before each step.
        if (!L.strictlyInside(e.px, e.py) || !L.strictlyInside(pair.x, pair.y)) break;
        if (!stepPairTo(e, plainChoice(e, crest))) break;
        const int lead = *e.P, companion = *e.saved[kPairSlot].cursor;
        if (stopRule) {
            if (plainInRun(lead, crest))
                ++run;
            else if (run > 0)
                break;
        }
        // b sums how far the valley-side pixel lies below 127, and c how far the crest-side pixel
        // lies above it. The result is twice the lesser sum when positive: b = 10 and c = 6 give
        // 12.
        b += crest ? 127 - companion : 127 - lead;
        c += crest ? lead - 127 : companion - 127;
    }
    const int least = std::min(b, c);
    return least > 0 ? 2 * least : 0;
}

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

// Both cursors are reset before every walk, so the plain and fast forms start alike.
void place(Codex& e, std::uint8_t* plane, int x, int y, int qx, int qy) {
    const int w = e.level[0].width;
    e.P = plane + y * w + x;
    e.px = x;
    e.py = y;
    e.saved[kPairSlot] = SavedCursor{plane + qy * w + qx, qx, qy};
}

}  // namespace

TEST(RidgeFastPaths, WalksKeptInLocalsEndWhereTheStepByStepWalksEnd) {
    std::mt19937 random(2609);
    for (const auto& size : {std::pair<int, int>{124, 91}, {33, 17}}) {  // 124: 4 more than a multiple of 8
        std::uint8_t* plane = nullptr;
        auto e = randomPlaneEngine(size.first, size.second, random, plane);
        const int W = size.first, H = size.second;
        for (int round = 0; round < 3000; ++round) {
            // Starts on the frame and just inside it as well as anywhere.
            const auto coord = [&](int n) {
                const int r = static_cast<int>(random() % 6);
                return r == 0 ? 0 : r == 1 ? n - 1 : r == 2 ? 1 : r == 3 ? n - 2 : static_cast<int>(random() % n);
            };
            // A third of the coordinates land on 0, 1, n - 2 or n - 1, so starts on and next to
            // the frame are common.
            const int x = coord(W), y = coord(H), qx = coord(W), qy = coord(H);
            // a ranges over -4..11 and count over -1..22, so zero and negative counts are tested.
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

// This is the onStep hook. It appends the cursor's position to the trail that stageContext points
// at.
int logTrail(Codex& e, int) {
    static_cast<LineTrail*>(e.stageContext)->steps.emplace_back(e.px, e.py);
    return 0;
}

}  // namespace

TEST(RidgeFastPaths, RecordedLineStepsAreTheWalkedLine) {
    std::mt19937 random(2610);
    std::uint8_t* plane = nullptr;
    auto e = randomPlaneEngine(1100, 1100, random, plane);
    for (int level = 0; level < 4; ++level) {
        const int W = e->level[level].width;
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
                    // lineSteps keeps at most min(capacity, 16) - 1 steps. Capacity 40 gives 15
                    // steps, and capacity 0 or 1 gives none.
                    const int expected = std::min<int>(static_cast<int>(trail.steps.size()), std::max(0, std::min(capacity, 16) - 1));
                    ASSERT_EQ(n, expected) << "t " << t << " L " << length << " capacity " << capacity;
                    for (int k = 0; k < n; ++k) {
                        const int dx = trail.steps[k].first - c, dy = trail.steps[k].second - c;
                        ASSERT_EQ(out[k].dx, dx) << t << " " << length << " step " << k;
                        ASSERT_EQ(out[k].dy, dy) << t << " " << length << " step " << k;
                        // The offset uses the row width W of the level walked.
                        ASSERT_EQ(out[k].offset, static_cast<std::ptrdiff_t>(dy) * W + dx);
                    }
                    LineRecord records[40];
                    // The cursor is set back to the centre the walk started from.
                    e->P = plane + c * W + c;
                    e->px = e->py = c;
                    const int r = recordLine(*e, t, length, level, records, capacity);
                    // Unlike lineSteps, recordLine keeps capacity - 1 steps with no cap of 16.
                    ASSERT_EQ(r, std::min<int>(static_cast<int>(trail.steps.size()), std::max(0, capacity - 1)));
                    for (int k = 0; k < r; ++k) {
                        ASSERT_EQ(records[k].x, trail.steps[k].first);
                        ASSERT_EQ(records[k].pixel, plane + trail.steps[k].second * W + trail.steps[k].first);
                    }
                    if (capacity > 0) {
                        // The slot after the last record holds a null pixel, marking the end.
                        ASSERT_EQ(records[r].pixel, nullptr);
                    }
                }
            }
    }
    // stageContext pointed at a local trail, so it is cleared before the trail is gone.
    e->stageContext = nullptr;
}

TEST(RidgeFastPaths, LeastOrientedMeanIsTheLeastOfTheMeans) {
    std::mt19937 random(2611);
    OrientedWeights weights[12];
    // There are twelve directions, 15 degrees apart: 0, 15, ..., 165.
    for (int k = 0; k < 12; ++k) weights[k] = orientedWeights(15 * k);
    const int stride = 13;  // a patch in a wider row
    for (int round = 0; round < 20000; ++round) {
        std::uint8_t patch[3 * stride];
        for (auto& b : patch)
            b = round % 4 == 0 ? (random() % 2 ? 0 : 255) : static_cast<std::uint8_t>(random() % (round % 4 == 1 ? 3 : 256));
        // p lies in the middle row at column 1..10 of 13, so its 3 x 3 neighbourhood stays inside
        // the patch.
        const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 10);
        for (int count : {0, 1, 12}) {
            // With count 0 the result must be 255, the starting value of the running least.
            int expected = 255;
            for (int k = 0; k < count; ++k) expected = std::min(expected, orientedMean3x3(p, stride, weights[k]));
            ASSERT_EQ(leastOrientedMean(p, stride, weights, count), expected) << round;
        }
    }
}
