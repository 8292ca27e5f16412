// The block's axis candidates measured with its walks side by side give what
// the walk-by-walk form gives, and leave the walker where it leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Everything of the walker that either form may leave behind: the cursor and its position, the
// saved pair slot, the four Q cursors and the walk state. Both forms must agree on all of it.
struct WalkerState {
    std::uint8_t* p;
    int x, y;
    SavedCursor pair;
    std::uint8_t* q[4];
    WalkState walk;
};

// Takes the pointers themselves, not the bytes they point to, so equal snapshots mean the cursors
// stand at the same places.
WalkerState stateOf(const Codex& e) {
    return WalkerState{e.P, e.px, e.py, e.saved[kPairSlot], {e.Q[0], e.Q[1], e.Q[2], e.Q[3]}, e.walk};
}

// Uses EXPECT rather than ASSERT so that every differing field of one case is reported; the caller
// then stops on HasFailure.
void expectSameState(const WalkerState& a, const WalkerState& b, const char* where) {
    EXPECT_EQ(a.p, b.p) << where;
    EXPECT_EQ(a.x, b.x) << where;
    EXPECT_EQ(a.y, b.y) << where;
    EXPECT_EQ(a.pair.cursor, b.pair.cursor) << where;
    EXPECT_EQ(a.pair.x, b.pair.x) << where;
    EXPECT_EQ(a.pair.y, b.pair.y) << where;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.q[k], b.q[k]) << where;
    EXPECT_EQ(a.walk.level, b.walk.level) << where;
    // Only the first three entries of forward and forwardDir are compared.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.walk.forward[k], b.walk.forward[k]) << where;
        EXPECT_EQ(a.walk.forwardDir[k], b.walk.forwardDir[k]) << where;
    }
}

enum class Pattern { Random, Ridges, Flat0, Flat255, Threshold };

void fill(std::uint8_t* plane, int w, int h, Pattern pattern, std::mt19937& random) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& v = plane[y * w + x];
            switch (pattern) {
                // Draws r from 0..7: 0 gives 0, 1 gives 255, 2 to 4 give 120..135 around the
                // thresholds, and 5 to 7 give any byte. For example, r = 3 with a next draw of 21
                // gives 120 + 21 % 16 = 125.
                case Pattern::Random: {
                    const int r = static_cast<int>(random() % 8);
                    v = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 120 + random() % 16 : random() % 256);
                    break;
                }
                case Pattern::Ridges:  // slanted ridges about 8 pixels apart, with noise: runs for the stop rule
                    v = static_cast<std::uint8_t>(
                        std::lround(127 + 110 * std::sin(0.8 * x + 0.35 * y + 0.004 * x * y)) + random() % 9 - 4);
                    break;
                case Pattern::Flat0: v = 0; break;
                case Pattern::Flat255: v = 255; break;
                // Takes only 126, 127 or 128, so nearly every comparison on this plane falls at or
                // beside a threshold.
                case Pattern::Threshold: v = static_cast<std::uint8_t>(126 + random() % 3); break;
            }
        }
}

}  // namespace

TEST(WalkFastPaths, AxisCandidatesSideBySideMatchTheWalkByWalkForm) {
    std::mt19937 random(2626);
    // 124: 4 more than a multiple of 8; 61 x 58 leaves few interior centres.
    for (const auto& size : {std::pair<int, int>{124, 93}, {61, 58}}) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        std::uint8_t* plane = e->getOrCreatePlane(9, 0);
        ASSERT_NE(plane, nullptr);
        for (Pattern pattern : {Pattern::Random, Pattern::Ridges, Pattern::Flat0, Pattern::Flat255, Pattern::Threshold}) {
            fill(plane, W, H, pattern, random);
            const bool flat = pattern == Pattern::Flat0 || pattern == Pattern::Flat255;
            // Flat planes are sampled every 7th row and column; the others every 2nd row and every
            // 3rd column.
            for (int cy = 0; cy < H; cy += flat ? 7 : 2)
                for (int cx = 0; cx < W; cx += flat ? 7 : 3)
                    for (int g : {1, 2, 6, 9, 11}) {
                        // Draws the axis from 0..7, each time afresh, so neighbouring centres and
                        // lengths meet different axes.
                        const int axis = static_cast<int>(random() % 8);
                        AxisCandidates plain{}, fast{};
                        measureAxisCandidatesStepwise(*e, plane, cx, cy, axis, g, plain);
                        const WalkerState plainState = stateOf(*e);
                        // Clears the cursor and the pair slot after the walk-by-walk form, so a
                        // match with plainState shows that the side-by-side form sets them itself
                        // rather than inheriting them.
                        e->P = nullptr;  // nothing of the walker may carry over
                        e->saved[kPairSlot] = SavedCursor{};
                        measureAxisCandidates(*e, plane, cx, cy, axis, g, fast);
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(fast.strength[k], plain.strength[k])
                                << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                            ASSERT_EQ(fast.orientation[k], plain.orientation[k])
                                << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                        }
                        expectSameState(stateOf(*e), plainState, "walker");
                        // Stops at the first failing case instead of reporting every later centre.
                        if (HasFailure()) return;
                    }
        }
    }
}

TEST(WalkFastPaths, ChooserKeysPickWhatTheChoosersPick) {
    // Every order of three values near the followers' thresholds and at the
    // ends of the byte range, ties included.
    const int values[] = {0, 1, 126, 127, 128, 129, 254, 255};
    std::uint8_t pixels[3];
    // Offsets 0, 1 and 2 make the three pixels ahead the three consecutive bytes of pixels.
    const std::ptrdiff_t ahead[3] = {0, 1, 2};
    for (int plus : values)
        for (int s : values)
            for (int m : values) {
                pixels[0] = static_cast<std::uint8_t>(plus);
                pixels[1] = static_cast<std::uint8_t>(s);
                pixels[2] = static_cast<std::uint8_t>(m);
                // plus wins only when it is strictly above both; otherwise s wins if it is at
                // least each of the others; otherwise m. For example, plus = s = 127 and m = 0
                // gives 1.
                const int crest = plus > s && plus > m ? 0 : s >= plus && s >= m ? 1 : 2;
                // This is the mirror rule for the least value. For example, plus = m = 0 and s =
                // 127 gives 2, since plus is not strictly below m and s is not at most plus.
                const int valley = plus < s && plus < m ? 0 : s <= plus && s <= m ? 1 : 2;
                ASSERT_EQ(choiceOfKey(aheadKey<true>(pixels, ahead)), crest) << plus << " " << s << " " << m;
                ASSERT_EQ(choiceOfKey(aheadKey<false>(pixels, ahead)), valley) << plus << " " << s << " " << m;
            }
}
