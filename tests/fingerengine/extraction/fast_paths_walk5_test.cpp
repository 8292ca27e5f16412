// Blocks measured several at once, their walks side by side, against the
// walk-by-walk form block by block: the same candidates for every block of a
// batch, whether its walks stay off the frame or reach it, and the walker
// left as the last block's measure leaves it; a batch with any centre the
// tables do not take is refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

enum class Pattern { Random, Ridges, Stripes, Bright, Dark };

void fill(std::uint8_t* plane, int w, int h, Pattern pattern, std::mt19937& random) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& v = plane[y * w + x];
            switch (pattern) {
                case Pattern::Random: {  // byte ends, ties and values around the run thresholds
                    const int r = static_cast<int>(random() % 8);
                    v = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 124 + random() % 7 : random() % 256);
                    break;
                }
                case Pattern::Ridges:  // long runs, walks that turn
                    v = static_cast<std::uint8_t>(
                        std::lround(127 + 110 * std::sin(0.8 * x + 0.35 * y + 0.004 * x * y)) + random() % 9 - 4);
                    break;
                case Pattern::Stripes:  // steep ridges that lead walks into the frame
                    v = static_cast<std::uint8_t>((x + 2 * y) % 6 < 3 ? 0 : 255);
                    break;
                // The largest sums a paired walk can collect, and the least.
                case Pattern::Bright: v = static_cast<std::uint8_t>(random() % 4 == 0 ? 254 : 255); break;
                case Pattern::Dark: v = static_cast<std::uint8_t>(random() % 4 == 0 ? 1 : 0); break;
            }
        }
}

constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Ridges, Pattern::Stripes, Pattern::Bright,
                                 Pattern::Dark};

struct Walker {
    const std::uint8_t* p;
    int px, py;
    SavedCursor pair;
};

Walker walkerOf(const Codex& e) { return {e.P, e.px, e.py, e.saved[kPairSlot]}; }

}  // namespace

TEST(WalkBatchFastPaths, BatchMeasuresEachBlockAsTheWalkByWalkForm) {
    std::mt19937 random(2651);
    // 30 is too narrow for path orientations by pointer step, 31 the
    // narrowest that takes them; 20 and 124 are 4 more than a multiple of 8;
    // odd heights.
    const std::pair<int, int> sizes[] = {{20, 9}, {30, 29}, {31, 33}, {124, 61}, {97, 103}};
    const int lengths[] = {1, 2, 3, 5, 6, 8, 11, 15, 16};
    int mixed = 0;  // batches with walks both off and near the frame
    for (const auto& size : sizes) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        std::uint8_t* plane = e->getOrCreatePlane(9, 0);
        ASSERT_NE(plane, nullptr);
        std::vector<std::uint8_t> chooser(static_cast<std::size_t>(L.size));
        for (Pattern pattern : kPatterns) {
            fill(plane, W, H, pattern, random);
            for (int axis = 0; axis < 4; ++axis) {
                buildChooserTable(L, plane, axis, chooser.data());
                AxisWalkTable t;
                t.prepare(L, chooser.data(), axis);
                for (int trial = 0; trial < 60; ++trial) {
                    const int g = lengths[random() % (sizeof lengths / sizeof lengths[0])];
                    int cx[kBlocksAtOnce], cy[kBlocksAtOnce];
                    bool near = false, far = false;
                    for (int b = 0; b < kBlocksAtOnce; ++b) {
                        // Anywhere on the level, the frame included, or
                        // (one trial in four) right beside the previous one.
                        const bool beside = b > 0 && random() % 4 == 0;
                        cx[b] = beside ? std::min(cx[b - 1] + 1, W - 1) : static_cast<int>(random() % W);
                        cy[b] = beside ? cy[b - 1] : static_cast<int>(random() % H);
                        (stepsOffFrame(L, cx[b], cy[b]) >= g / 2 + 1 + 2 * g ? far : near) = true;
                    }
                    mixed += near && far;
                    AxisCandidates plain[kBlocksAtOnce];
                    Walker last{};
                    for (int b = 0; b < kBlocksAtOnce; ++b) {
                        measureAxisCandidatesStepwise(*e, plane, cx[b], cy[b], axis, g, plain[b]);
                        last = walkerOf(*e);
                    }
                    e->P = nullptr;
                    e->px = e->py = -1;
                    e->saved[kPairSlot] = SavedCursor{};
                    AxisCandidates fast[kBlocksAtOnce];
                    TableWalkEnd end;
                    ASSERT_TRUE(measureAxisCandidatesByTable(L, plane, t, cx, cy, g, fast, end));
                    for (int b = 0; b < kBlocksAtOnce; ++b)
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(fast[b].strength[k], plain[b].strength[k])
                                << W << "x" << H << " block " << b << " at " << cx[b] << "," << cy[b] << " axis "
                                << axis << " g " << g << " candidate " << k;
                            ASSERT_EQ(fast[b].orientation[k], plain[b].orientation[k])
                                << W << "x" << H << " block " << b << " at " << cx[b] << "," << cy[b] << " axis "
                                << axis << " g " << g << " candidate " << k;
                        }
                    ASSERT_EQ(e->P, nullptr);  // the walker waits for leaveWalkerAfterTable
                    leaveWalkerAfterTable(*e, plane, axis, end);
                    const Walker now = walkerOf(*e);
                    ASSERT_EQ(now.p, last.p) << W << "x" << H << " axis " << axis << " g " << g;
                    ASSERT_EQ(now.px, last.px);
                    ASSERT_EQ(now.py, last.py);
                    ASSERT_EQ(now.pair.cursor, last.pair.cursor);
                    ASSERT_EQ(now.pair.x, last.pair.x);
                    ASSERT_EQ(now.pair.y, last.pair.y);
                }
            }
        }
    }
    EXPECT_GT(mixed, 100);
}

TEST(WalkBatchFastPaths, BatchWithACentreTheTablesDoNotTakeIsRefused) {
    auto e = sptest::blankEngine(40, 33);
    const Level& L = e->level[0];
    std::uint8_t* plane = e->getOrCreatePlane(9, 0);
    ASSERT_NE(plane, nullptr);
    std::mt19937 random(2652);
    fill(plane, L.width, L.height, Pattern::Random, random);
    std::vector<std::uint8_t> chooser(static_cast<std::size_t>(L.size));
    buildChooserTable(L, plane, 1, chooser.data());
    AxisWalkTable t;
    t.prepare(L, chooser.data(), 1);
    const int outside[][2] = {{-1, 5}, {40, 5}, {5, -1}, {5, 33}};
    for (int b = 0; b < kBlocksAtOnce; ++b)
        for (const auto& o : outside)
            for (int g : {8, 0, -1}) {
                int cx[kBlocksAtOnce], cy[kBlocksAtOnce];
                for (int k = 0; k < kBlocksAtOnce; ++k) cx[k] = cy[k] = 16;
                if (g == 8) {
                    cx[b] = o[0];
                    cy[b] = o[1];
                }
                AxisCandidates out[kBlocksAtOnce];
                for (AxisCandidates& c : out)
                    for (int k = 0; k < 4; ++k) c.strength[k] = c.orientation[k] = -7;
                TableWalkEnd end{1, 2, 3};
                ASSERT_FALSE(measureAxisCandidatesByTable(L, plane, t, cx, cy, g, out, end)) << b << " g " << g;
                for (const AxisCandidates& c : out)
                    for (int k = 0; k < 4; ++k) ASSERT_TRUE(c.strength[k] == -7 && c.orientation[k] == -7);
                ASSERT_TRUE(end.lead == 1 && end.leadStart == 2 && end.companionStart == 3);
            }
}
