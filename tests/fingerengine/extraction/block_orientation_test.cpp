// The block orientation's walks: axis candidates measured side by side, by
// chooser table and code, in batches and in lanes give what the walk-by-walk
// form gives and leave the walker where it leaves it; the ring sums, fits and
// rows by reciprocal against their plain rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

// The block's axis candidates measured with its walks side by side give what
// the walk-by-walk form gives, and leave the walker where it leaves it.

namespace {

struct WalkerState {
    std::uint8_t* p;
    int x, y;
    SavedCursor pair;
    std::uint8_t* q[4];
    WalkState walk;
};

WalkerState stateOf(const Codex& e) {
    return WalkerState{e.P, e.px, e.py, e.saved[kPairSlot], {e.Q[0], e.Q[1], e.Q[2], e.Q[3]}, e.walk};
}

void expectSameState(const WalkerState& a, const WalkerState& b, const char* where) {
    EXPECT_EQ(a.p, b.p) << where;
    EXPECT_EQ(a.x, b.x) << where;
    EXPECT_EQ(a.y, b.y) << where;
    EXPECT_EQ(a.pair.cursor, b.pair.cursor) << where;
    EXPECT_EQ(a.pair.x, b.pair.x) << where;
    EXPECT_EQ(a.pair.y, b.pair.y) << where;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.q[k], b.q[k]) << where;
    EXPECT_EQ(a.walk.level, b.walk.level) << where;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.walk.forward[k], b.walk.forward[k]) << where;
        EXPECT_EQ(a.walk.forwardDir[k], b.walk.forwardDir[k]) << where;
    }
}

enum class Pattern { Random, Ridges, Flat0, Flat255, Threshold, Stripes };

void fill(std::uint8_t* plane, int w, int h, Pattern pattern, std::mt19937& random) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& v = plane[y * w + x];
            switch (pattern) {
                case Pattern::Random: {  // ties, byte ends and values around the run thresholds
                    const int r = static_cast<int>(random() % 8);
                    v = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 120 + random() % 16 : random() % 256);
                    break;
                }
                case Pattern::Ridges:  // slanted ridges about 8 pixels apart with noise: runs for the stop rule
                    v = static_cast<std::uint8_t>(
                        std::lround(127 + 110 * std::sin(0.8 * x + 0.35 * y + 0.004 * x * y)) + random() % 9 - 4);
                    break;
                case Pattern::Flat0: v = 0; break;
                case Pattern::Flat255: v = 255; break;
                case Pattern::Threshold: v = static_cast<std::uint8_t>(126 + random() % 3); break;
                case Pattern::Stripes:  // steep ridges that lead walks straight into the frame
                    v = static_cast<std::uint8_t>((x + 2 * y) % 6 < 3 ? 0 : 255);
                    break;
            }
        }
}

}  // namespace

TEST(BlockOrientation, AxisCandidatesSideBySideMatchTheWalkByWalkForm) {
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
            for (int cy = 0; cy < H; cy += flat ? 7 : 2)
                for (int cx = 0; cx < W; cx += flat ? 7 : 3)
                    for (int g : {1, 2, 6, 9, 11}) {
                        const int axis = static_cast<int>(random() % 8);
                        AxisCandidates plain{}, fast{};
                        measureAxisCandidatesStepwise(*e, plane, cx, cy, axis, g, plain);
                        const WalkerState plainState = stateOf(*e);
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
                        if (HasFailure()) return;
                    }
        }
    }
}

TEST(BlockOrientation, ChooserKeysPickWhatTheChoosersPick) {
    // Every order of three values near the followers' thresholds and at the
    // ends of the byte range, ties included.
    const int values[] = {0, 1, 126, 127, 128, 129, 254, 255};
    std::uint8_t pixels[3];
    const std::ptrdiff_t ahead[3] = {0, 1, 2};
    for (int plus : values)
        for (int s : values)
            for (int m : values) {
                pixels[0] = static_cast<std::uint8_t>(plus);
                pixels[1] = static_cast<std::uint8_t>(s);
                pixels[2] = static_cast<std::uint8_t>(m);
                const int crest = plus > s && plus > m ? 0 : s >= plus && s >= m ? 1 : 2;
                const int valley = plus < s && plus < m ? 0 : s <= plus && s <= m ? 1 : 2;
                ASSERT_EQ(choiceOfKey(aheadKey<true>(pixels, ahead)), crest) << plus << " " << s << " " << m;
                ASSERT_EQ(choiceOfKey(aheadKey<false>(pixels, ahead)), valley) << plus << " " << s << " " << m;
            }
}

// Block walks by chooser table: the table holds the followers' picks, and the
// axis candidates measured by table give what the walk-by-walk form gives,
// leaving the walker where it leaves it.

namespace {

int kindDirection(int axis, int kind) { return kind < 2 ? axis : axis + 4; }

}  // namespace

TEST(BlockOrientation, ChooserTableHoldsTheFollowersPicks) {
    std::mt19937 random(2603);
    // Widths below, at and just past one 16-pixel row piece, 4 more than a
    // multiple of 8, odd; odd heights.
    const std::pair<int, int> sizes[] = {{3, 3}, {17, 5}, {18, 7}, {19, 4}, {20, 9}, {33, 3}, {124, 31}, {61, 58}};
    for (const auto& size : sizes) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
        std::vector<std::uint8_t> fast(plane.size()), plain(plane.size());
        for (Pattern pattern :
             {Pattern::Random, Pattern::Ridges, Pattern::Flat0, Pattern::Flat255, Pattern::Threshold, Pattern::Stripes})
            for (int axis = 0; axis < 8; ++axis) {
                fill(plane.data(), W, H, pattern, random);
                buildChooserTable(L, plane.data(), axis, fast.data());
                buildChooserTablePlain(L, plane.data(), axis, plain.data());
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * W + x;
                        ASSERT_EQ(fast[i], plain[i]) << W << "x" << H << " at " << x << "," << y << " axis " << axis;
                        if (!L.strictlyInside(x, y)) {
                            ASSERT_EQ(plain[i], kChooserFrame) << W << "x" << H << " at " << x << "," << y;
                            continue;
                        }
                        ASSERT_NE(plain[i], kChooserFrame);
                        for (int kind = 0; kind < 4; ++kind) {
                            const KeyedSteps steps(L, kindDirection(axis, kind));
                            const int key = kind % 2 == 0 ? aheadKey<true>(plane.data() + i, steps.ahead)
                                                          : aheadKey<false>(plane.data() + i, steps.ahead);
                            ASSERT_EQ(chooserPick(plain[i], kind), choiceOfKey(key))
                                << W << "x" << H << " at " << x << "," << y << " axis " << axis << " kind " << kind;
                        }
                    }
            }
    }
}

TEST(BlockOrientation, StepsByTableFollowThePicksAndStopOnTheFrame) {
    auto e = sptest::blankEngine(20, 9);
    const Level& L = e->level[0];
    std::vector<std::uint8_t> table(static_cast<std::size_t>(L.size));
    for (int axis = 0; axis < 8; ++axis) {
        AxisWalkTable t;
        t.prepare(L, table.data(), axis);
        for (int kind = 0; kind < 4; ++kind) {
            const int a = kindDirection(axis, kind);
            const int dirs[3] = {(a + 1) & 7, a & 7, (a + 7) & 7};
            for (int v = 0; v < 256; ++v) {
                const std::ptrdiff_t expected = v == kChooserFrame ? 0 : L.step[dirs[chooserPick(v, kind)]].offset;
                ASSERT_EQ(t.step[kind][v], expected) << "axis " << axis << " kind " << kind << " byte " << v;
            }
        }
    }
}

TEST(BlockOrientation, AxisCandidatesByTableMatchTheWalkByWalkForm) {
    std::mt19937 random(2604);
    // 124: 4 more than a multiple of 8; 61 x 57 leaves few interior centres;
    // 12 x 11 keeps every walk near the frame.
    for (const auto& size : {std::pair<int, int>{124, 93}, {61, 57}, {12, 11}}) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        std::uint8_t* plane = e->getOrCreatePlane(9, 0);
        ASSERT_NE(plane, nullptr);
        std::vector<std::uint8_t> chooser(static_cast<std::size_t>(L.size));
        for (Pattern pattern :
             {Pattern::Random, Pattern::Ridges, Pattern::Flat0, Pattern::Flat255, Pattern::Threshold, Pattern::Stripes}) {
            fill(plane, W, H, pattern, random);
            const bool flat = pattern == Pattern::Flat0 || pattern == Pattern::Flat255;
            for (int axis = 0; axis < 8; ++axis) {
                buildChooserTable(L, plane, axis, chooser.data());
                AxisWalkTable t;
                t.prepare(L, chooser.data(), axis);
                for (int cy = 0; cy < H; cy += flat ? 5 : 1 + static_cast<int>(random() % 3))
                    for (int cx = 0; cx < W; cx += flat ? 5 : 1 + static_cast<int>(random() % 3)) {
                        const int g = std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 11, 14}[random() % 10];
                        AxisCandidates plain{}, fast{};
                        measureAxisCandidatesStepwise(*e, plane, cx, cy, axis, g, plain);
                        const std::uint8_t* p = e->P;
                        const int px = e->px, py = e->py;
                        const SavedCursor pair = e->saved[kPairSlot];
                        const WalkState walk = e->walk;
                        std::uint8_t* const q[4] = {e->Q[0], e->Q[1], e->Q[2], e->Q[3]};
                        e->P = nullptr;  // nothing of the walker may carry over
                        e->px = e->py = -1;
                        e->saved[kPairSlot] = SavedCursor{};
                        for (auto& c : e->Q) c = plane;
                        measureAxisCandidatesByTable(*e, plane, t, cx, cy, g, fast);
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(fast.strength[k], plain.strength[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                            ASSERT_EQ(fast.orientation[k], plain.orientation[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                        }
                        ASSERT_EQ(e->P, p) << cx << "," << cy << " axis " << axis << " g " << g;
                        ASSERT_EQ(e->px, px);
                        ASSERT_EQ(e->py, py);
                        ASSERT_EQ(e->saved[kPairSlot].cursor, pair.cursor);
                        ASSERT_EQ(e->saved[kPairSlot].x, pair.x);
                        ASSERT_EQ(e->saved[kPairSlot].y, pair.y);
                        for (int k = 0; k < 4; ++k) ASSERT_EQ(e->Q[k], q[k]);
                        ASSERT_EQ(e->walk.level, walk.level);
                        for (int k = 0; k < 3; ++k) {
                            ASSERT_EQ(e->walk.forward[k], walk.forward[k]);
                            ASSERT_EQ(e->walk.forwardDir[k], walk.forwardDir[k]);
                        }
                    }
            }
        }
    }
}

TEST(BlockOrientation, OrientationFitByTableIsThePlainFit) {
    std::mt19937 random(2605);
    // Poincare sums of each kind, and others the fit treats as regular.
    const int sums[] = {-180, 180, 360, 0, 90, -360, 540};
    // Orientations at the ends of the range and 45 or 90 apart, where the
    // folded differences change sign; some out of range to take the plain way.
    const int edges[] = {0, 1, 44, 45, 46, 89, 90, 91, 134, 135, 136, 178, 179};
    const int outside[] = {-1, 180, 270, 359, 360, -200};
    int D[8];
    for (int n = 0; n < 60000; ++n) {
        const int shape = n % 4;
        for (int k = 0; k < 8; ++k) {
            switch (shape) {
                case 0: D[k] = static_cast<int>(random() % 180); break;
                case 1: D[k] = edges[random() % 13]; break;
                case 2: D[k] = (static_cast<int>(random() % 4) * 45 + 90 * k) % 180; break;  // ties of cost
                default: D[k] = random() % 6 == 0 ? outside[random() % 6] : static_cast<int>(random() % 180); break;
            }
        }
        int centre = n % 3 == 0 ? edges[random() % 13] : static_cast<int>(random() % 180);
        if (shape == 3 && random() % 8 == 0) centre = outside[random() % 6];
        const int p = sums[random() % 7];
        ASSERT_EQ(fitOrientation(D, centre, p), fitOrientationPlain(D, centre, p))
            << "centre " << centre << " p " << p << " D " << D[0] << " " << D[1] << " " << D[2] << " " << D[3] << " "
            << D[4] << " " << D[5] << " " << D[6] << " " << D[7];
    }
}

// Planes for the walks by chooser code and in batches: byte ends, ties and
// values around the run thresholds, ridges, stripes that lead walks into the
// frame, flat planes and the largest and least sums a paired walk collects.
namespace walkplanetest {

namespace {

enum class Pattern { Random, Ridges, Threshold, Stripes, Flat, Bright, Dark };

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
                case Pattern::Ridges:  // ridges about 8 pixels apart: long runs, walks that turn
                    v = static_cast<std::uint8_t>(
                        std::lround(127 + 110 * std::sin(0.8 * x + 0.35 * y + 0.004 * x * y)) + random() % 9 - 4);
                    break;
                case Pattern::Threshold: v = static_cast<std::uint8_t>(126 + random() % 3); break;
                case Pattern::Stripes:  // steep ridges that lead walks into the frame
                    v = static_cast<std::uint8_t>((x + 2 * y) % 6 < 3 ? 0 : 255);
                    break;
                case Pattern::Flat: v = 127; break;  // neither run anywhere
                // The largest sums a paired walk can collect, and the least.
                case Pattern::Bright: v = static_cast<std::uint8_t>(random() % 4 == 0 ? 254 : 255); break;
                case Pattern::Dark: v = static_cast<std::uint8_t>(random() % 4 == 0 ? 1 : 0); break;
            }
        }
}

}  // namespace

}  // namespace walkplanetest

// Block walks by chooser code: the code carries each pixel's run class for
// the stop rule, the run steps end a walk where the followers end it, and
// the measure in two parts (walks, then the walker left once) gives what the
// walk-by-walk form gives, on levels on both sides of the width where path
// orientations come from their pointer steps; the neighbours' ring vote
// summed through the ring's offsets is the engine's walk with the sector vote.

namespace choosercodetest {

using walkplanetest::fill;
using walkplanetest::Pattern;

namespace {

constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Ridges, Pattern::Threshold, Pattern::Stripes,
                                 Pattern::Flat};

int runClassOf(int v) { return v >= 128 ? 2 : v < 127 ? 0 : 1; }

}  // namespace

TEST(BlockOrientation, CodesCarryEachPixelsRunClass) {
    std::mt19937 random(2631);
    // Below, at and past one 16-pixel piece of a row; 20 and 124 are 4 more
    // than a multiple of 8; odd heights.
    const std::pair<int, int> sizes[] = {{3, 3}, {17, 5}, {18, 7}, {20, 9}, {33, 3}, {124, 31}};
    for (const auto& size : sizes) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size)), fast(plane.size()), plain(plane.size());
        for (Pattern pattern : kPatterns)
            for (int axis = 0; axis < 4; ++axis) {
                fill(plane.data(), W, H, pattern, random);
                buildChooserTable(L, plane.data(), axis, fast.data());
                buildChooserTablePlain(L, plane.data(), axis, plain.data());
                for (int y = 1; y < H - 1; ++y)
                    for (int x = 1; x < W - 1; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * W + x;
                        ASSERT_EQ(fast[i], plain[i]) << W << "x" << H << " at " << x << "," << y;
                        const int code = plain[i];
                        ASSERT_LT(code, 3 * kChooserRunWeight);
                        const int run = runClassOf(plane[i]);
                        ASSERT_EQ(code / kChooserRunWeight, run) << "pixel " << int{plane[i]};
                        ASSERT_EQ(inCrestRun(code), run == 2) << "pixel " << int{plane[i]};
                        ASSERT_EQ(inValleyRun(code), run == 0) << "pixel " << int{plane[i]};
                    }
            }
    }
}

TEST(BlockOrientation, RunStepsAreTheStepsInTheRunAndZeroOut) {
    auto e = sptest::blankEngine(20, 9);
    const Level& L = e->level[0];
    std::vector<std::uint8_t> table(static_cast<std::size_t>(L.size));
    for (int axis = 0; axis < 4; ++axis) {
        AxisWalkTable t;
        t.prepare(L, table.data(), axis);
        // Every code a pixel off the frame can hold, and the frame's.
        for (int kind = 0; kind < 4; ++kind)
            for (int code = 0; code < 256; code = code + 1 == 3 * kChooserRunWeight ? kChooserFrame : code + 1) {
                const bool crest = kind % 2 == 0;
                const bool inRun = code == kChooserFrame ? crest : code / kChooserRunWeight == (crest ? 2 : 0);
                ASSERT_EQ(crest ? inCrestRun(code) : inValleyRun(code), inRun) << code;
                ASSERT_EQ(t.runStep[kind][code], inRun ? t.step[kind][code] : 0)
                    << "axis " << axis << " kind " << kind << " code " << code;
            }
        for (int kind = 0; kind < 4; ++kind) {
            ASSERT_EQ(t.step[kind][kChooserFrame], 0);
            ASSERT_EQ(t.runStep[kind][kChooserFrame], 0);
        }
    }
}

// The two-part measure against the walk-by-walk form: the same candidates,
// and the walker left as that form leaves it, only once asked; walks the
// tables do not take (g below 1, centres outside the level) are refused with
// nothing done.
TEST(BlockOrientation, TwoPartMeasureMatchesTheWalkByWalkForm) {
    std::mt19937 random(2632);
    // 30 is too narrow for path orientations by pointer step, 31 the
    // narrowest that takes them; 124 is 4 more than a multiple of 8.
    const std::pair<int, int> sizes[] = {{30, 29}, {31, 33}, {32, 17}, {124, 61}};
    const int lengths[] = {-1, 0, 1, 2, 3, 6, 8, 9, 11, 14, 15, 16};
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
                ASSERT_EQ(t.pathWidth, W >= 2 * kPathReach + 1 ? W : 0);
                for (int cy = -1; cy <= H; cy += 1 + static_cast<int>(random() % 3))
                    for (int cx = -1; cx <= W; cx += 1 + static_cast<int>(random() % 3)) {
                        const int g = lengths[random() % (sizeof lengths / sizeof lengths[0])];
                        AxisCandidates plain{}, fast{};
                        TableWalkEnd end;
                        if (g < 1 || !L.inside(cx, cy)) {
                            e->P = nullptr;
                            ASSERT_FALSE(measureAxisCandidatesByTable(L, plane, t, cx, cy, g, fast, end))
                                << cx << "," << cy << " g " << g;
                            ASSERT_EQ(e->P, nullptr);
                            continue;
                        }
                        measureAxisCandidatesStepwise(*e, plane, cx, cy, axis, g, plain);
                        const std::uint8_t* p = e->P;
                        const int px = e->px, py = e->py;
                        const SavedCursor pair = e->saved[kPairSlot];
                        const WalkState walk = e->walk;
                        e->P = nullptr;
                        e->px = e->py = -1;
                        e->saved[kPairSlot] = SavedCursor{};
                        ASSERT_TRUE(measureAxisCandidatesByTable(L, plane, t, cx, cy, g, fast, end));
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(fast.strength[k], plain.strength[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g
                                << " candidate " << k;
                            ASSERT_EQ(fast.orientation[k], plain.orientation[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g
                                << " candidate " << k;
                        }
                        ASSERT_EQ(e->P, nullptr);  // the walker waits for leaveWalkerAfterTable
                        leaveWalkerAfterTable(*e, plane, axis, end);
                        ASSERT_EQ(e->P, p) << cx << "," << cy << " axis " << axis << " g " << g;
                        ASSERT_EQ(e->px, px);
                        ASSERT_EQ(e->py, py);
                        ASSERT_EQ(e->saved[kPairSlot].cursor, pair.cursor);
                        ASSERT_EQ(e->saved[kPairSlot].x, pair.x);
                        ASSERT_EQ(e->saved[kPairSlot].y, pair.y);
                        ASSERT_EQ(e->walk.level, walk.level);
                        for (int k = 0; k < 3; ++k) ASSERT_EQ(e->walk.forward[k], walk.forward[k]);
                    }
            }
        }
    }
}

TEST(BlockOrientation, RingSectorSumsAreTheWalksSectorVotes) {
    // Level 3 of 20 x 7, 9 x 9, 12 x 5 (a width 4 more than a multiple of 8)
    // and 1 x 2: every block, the frame ones among them.
    const int sizes[][2] = {{160, 56}, {72, 72}, {96, 40}, {8, 16}};
    std::mt19937 random(2633);
    // Direction bytes at the table's ends and past them, weights at 0 and 255.
    const int directions[] = {0, 1, 90, 179, 180, 255};
    const int weights[] = {0, 1, 127, 255};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        const RingOffsets ring(*e, 3, 0);
        for (int fill = 0; fill < 4; ++fill) {
            std::vector<std::uint8_t> dir(static_cast<std::size_t>(L.size)), weight(dir.size());
            for (std::size_t k = 0; k < dir.size(); ++k) {
                dir[k] = static_cast<std::uint8_t>(fill == 1 ? directions[random() % 6] : random() % 256);
                weight[k] = static_cast<std::uint8_t>(fill == 2 ? weights[random() % 4] : fill == 3 ? 255 : random() % 256);
            }
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    const auto place = [&] {
                        e->P = dir.data() + i;
                        e->Q[0] = weight.data() + i;
                        e->px = x;
                        e->py = y;
                        e->ringMultiplier = 2;
                    };
                    place();
                    e->voteCentre = dir[static_cast<std::size_t>(i)];
                    e->clearVotes();
                    e->walkRingWith<1>(3, 0, 1, voteSectors);
                    const std::uint8_t* const walkedP = e->P;
                    const std::uint8_t* const walkedQ0 = e->Q[0];
                    const int walkedX = e->px, walkedY = e->py;
                    int X[8], Y[8];
                    place();
                    ringSectorSums(*e, ring, dir.data(), weight.data(), x, y, X, Y);
                    for (int n = 0; n < 8; ++n) {
                        ASSERT_EQ(X[n], e->voteX[n]) << size[0] << " at " << x << ", " << y << " sector " << n;
                        ASSERT_EQ(Y[n], e->voteY[n]) << size[0] << " at " << x << ", " << y << " sector " << n;
                    }
                    ASSERT_EQ(e->P, walkedP);
                    ASSERT_EQ(e->Q[0], walkedQ0);
                    ASSERT_EQ(e->px, walkedX);
                    ASSERT_EQ(e->py, walkedY);
                    ASSERT_EQ(e->ringMultiplier, 1);
                }
        }
    }
}

// The fit on eight lanes against the plain rule: one sector swept over every
// orientation with the others level (ties of cost everywhere), and random
// sectors with centres at and around the fold points; Poincare sums of each
// kind and one the fit treats as regular.
TEST(BlockOrientation, OrientationFitOnLanesIsThePlainFit) {
    const int sums[] = {-180, 180, 360, 0};
    const int levels[] = {0, 1, 45, 89, 90, 91, 135, 179};
    int D[8];
    for (int p : sums)
        for (int level : levels)
            for (int k = 0; k < 8; ++k)
                for (int v = 0; v < 180; ++v)
                    for (int centre = v % 7; centre < 180; centre += 7) {
                        for (int n = 0; n < 8; ++n) D[n] = n == k ? v : level;
                        ASSERT_EQ(fitOrientation(D, centre, p), fitOrientationPlain(D, centre, p))
                            << "p " << p << " level " << level << " sector " << k << " = " << v << " centre " << centre;
                    }
    std::mt19937 random(2634);
    const int edges[] = {0, 1, 44, 45, 46, 89, 90, 91, 134, 135, 136, 178, 179};
    for (int n = 0; n < 200000; ++n) {
        for (int& d : D) d = n % 2 ? static_cast<int>(random() % 180) : edges[random() % 13];
        const int centre = n % 3 ? static_cast<int>(random() % 180) : edges[random() % 13];
        const int p = sums[random() % 4];
        ASSERT_EQ(fitOrientation(D, centre, p), fitOrientationPlain(D, centre, p))
            << "centre " << centre << " p " << p << " D " << D[0] << " " << D[1] << " " << D[2] << " " << D[3] << " "
            << D[4] << " " << D[5] << " " << D[6] << " " << D[7];
    }
}

// The line searches with their stop rules inline against the same walk
// through the callback slot: every angle and length from every pixel of
// skeleton-like planes (codes 0..7, 20..23, 128, the frame's 255 and
// others), on an odd size and a width 4 more than a multiple of 8.
TEST(BlockOrientation, LineSearchesAreTheWalksThroughTheCallbackSlot) {
    std::mt19937 random(2635);
    const int values[] = {0, 1, 2, 7, 8, 20, 21, 23, 24, 128, 128, 128, 128, 255, 19, 200};
    using Search = bool (*)(Codex&, int, int, int);
    const struct {
        Search search;
        LineStepCallback stop;
    } searches[] = {{lineFindsEnd7, stopAtSeven}, {lineFindsEnd1, stopAtOne}, {lineFindsFrame, stopAtFrame}};
    for (const auto& size : {std::pair<int, int>{23, 17}, {20, 13}}) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        std::uint8_t* plane = e->getOrCreatePlane(9, 0);
        std::uint8_t* other = e->getOrCreatePlane(10, 0);
        ASSERT_NE(plane, nullptr);
        ASSERT_NE(other, nullptr);
        for (int fill = 0; fill < 3; ++fill) {
            for (int k = 0; k < W * H; ++k)
                plane[k] = static_cast<std::uint8_t>(fill == 2 ? 128 : values[random() % (fill == 0 ? 16 : 10)]);
            for (const auto& s : searches)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const int t = static_cast<int>(random() % 400) - 20, L = static_cast<int>(random() % 40) - 2;
                        const auto place = [&] {
                            e->P = plane + y * W + x;
                            e->Q[0] = other + y * W + x;
                            e->Q[1] = nullptr;
                            e->Q[2] = e->Q[3] = plane;
                            e->px = x;
                            e->py = y;
                            e->saved[kGeneralSlot] = SavedCursor{};
                            e->walk.onStep = nullptr;
                        };
                        place();
                        e->walk.onStep = s.stop;
                        walkLine(*e, t, L, 0);
                        const bool plainFound = e->walk.found != 0;
                        const std::uint8_t* p = e->P;
                        std::uint8_t* const q[4] = {e->Q[0], e->Q[1], e->Q[2], e->Q[3]};
                        const int px = e->px, py = e->py, steps = e->walk.stepCount;
                        const SavedCursor general = e->saved[kGeneralSlot];
                        place();
                        ASSERT_EQ(s.search(*e, t, L, 0), plainFound) << x << "," << y << " t " << t << " L " << L;
                        ASSERT_EQ(e->P, p) << x << "," << y << " t " << t << " L " << L;
                        for (int k = 0; k < 4; ++k) ASSERT_EQ(e->Q[k], q[k]);
                        ASSERT_EQ(e->px, px);
                        ASSERT_EQ(e->py, py);
                        ASSERT_EQ(e->walk.stepCount, steps);
                        ASSERT_EQ(e->walk.found != 0, plainFound);
                        ASSERT_EQ(e->walk.onStep, s.stop);
                        ASSERT_EQ(e->saved[kGeneralSlot].cursor, general.cursor);
                        ASSERT_EQ(e->saved[kGeneralSlot].x, general.x);
                        ASSERT_EQ(e->saved[kGeneralSlot].y, general.y);
                    }
        }
    }
}

}  // namespace choosercodetest

// Blocks measured several at once, their walks side by side, against the
// walk-by-walk form block by block: the same candidates for every block of a
// batch, whether its walks stay off the frame or reach it, and the walker
// left as the last block's measure leaves it; a batch with any centre the
// tables do not take is refused with nothing written.

namespace batchtest {

using walkplanetest::fill;
using walkplanetest::Pattern;

namespace {

constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Ridges, Pattern::Stripes, Pattern::Bright,
                                 Pattern::Dark};

struct Walker {
    const std::uint8_t* p;
    int px, py;
    SavedCursor pair;
};

Walker walkerOf(const Codex& e) { return {e.P, e.px, e.py, e.saved[kPairSlot]}; }

}  // namespace

TEST(BlockOrientation, BatchMeasuresEachBlockAsTheWalkByWalkForm) {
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

TEST(BlockOrientation, BatchWithACentreTheTablesDoNotTakeIsRefused) {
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

}  // namespace batchtest

// Block walks in lanes: the chooser codes built by unsigned maxima and
// minima against the per-pixel form on planes of ties and byte ends; the
// paired walks' strengths in 16-bit lanes against the plain rule for every
// walk length, at the sums' extremes and at random; a walk table prepared
// again for other levels and axes against a fresh one; the fit's range
// test; and the singular neighbours counted through the ring's offsets
// against the ring walk with its callback.

// Ties everywhere: each pixel one of the byte ends, the run thresholds or
// their neighbours, so every comparison of the three pixels ahead meets
// equal values, and the plane's first and last bytes sit beside the largest
// and least unsigned values.
TEST(BlockOrientation, ChooserCodesByMaximaAreThePerPixelCodes) {
    std::mt19937 random(2661);
    const std::uint8_t values[] = {0, 1, 126, 127, 128, 129, 254, 255};
    // 18 is the narrowest level the lanes take (16 pixels off the frame),
    // 20 and 36 are 4 more than a multiple of 8; odd heights.
    const std::pair<int, int> sizes[] = {{18, 3}, {20, 5}, {36, 7}, {37, 9}, {124, 11}};
    for (const auto& size : sizes) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size)), fast(plane.size()), plain(plane.size());
        for (int round = 0; round < 6; ++round) {
            // Rounds 0 and 1: two values only (long equal runs); later, all eight.
            const int spread = round < 2 ? 2 : 8;
            const int first = round == 1 ? 6 : 0;
            for (auto& v : plane) v = values[(first + random() % spread) % 8];
            for (int axis = 0; axis < 4; ++axis) {
                buildChooserTable(L, plane.data(), axis, fast.data());
                buildChooserTablePlain(L, plane.data(), axis, plain.data());
                ASSERT_EQ(fast, plain) << W << "x" << H << " round " << round << " axis " << axis;
            }
        }
    }
}

namespace {

struct PairedSums {
    int lead[8], companion[8], steps[8];
};

void expectPlainStrengths(const PairedSums& s, int g, const char* what) {
    int lanes[8];
    pairedStrengths8(s.lead, s.companion, s.steps, g, lanes);
    for (int k = 0; k < 8; ++k)
        ASSERT_EQ(lanes[k], pairedStrength(k % 2 == 0, s.lead[k], s.companion[k], s.steps[k], g))
            << what << ", g " << g << ", walk " << k << ": lead " << s.lead[k] << " companion " << s.companion[k]
            << " steps " << s.steps[k];
}

}  // namespace

// Lengths inside the lanes' reach and past it (the plain rule then); sums at
// the ends of their range, where the contrast is largest, zero or negative
// and where the clamp to 255 bites, and at random; walks stopped early.
TEST(BlockOrientation, PairedStrengthsInLanesAreThePlainRule) {
    std::mt19937 random(2662);
    for (int g = 1; g <= kPairedLanesReach + 4; ++g) {
        // Each walk of the table: its steps, then lead and companion sums as
        // a share of their largest value (255 per step), in eighths.
        const int table[][3] = {{g, 8, 0}, {g, 0, 8}, {g, 8, 8}, {g, 0, 0}, {0, 0, 0},     {1, 8, 0},
                                {g, 4, 4}, {g, 8, 4}, {g, 4, 8}, {g - 1, 8, 0}, {g / 2, 0, 8}, {g, 7, 1}};
        constexpr int kRows = sizeof table / sizeof table[0];
        for (int first = 0; first < kRows; ++first) {
            PairedSums s{};
            for (int k = 0; k < 8; ++k) {
                const int* row = table[(first + k) % kRows];
                s.steps[k] = row[0] < 0 ? 0 : row[0];
                s.lead[k] = 255 * s.steps[k] * row[1] / 8;
                s.companion[k] = 255 * s.steps[k] * row[2] / 8;
            }
            expectPlainStrengths(s, g, "table");
        }
        for (int n = 0; n < 2000; ++n) {
            PairedSums s{};
            for (int k = 0; k < 8; ++k) {
                s.steps[k] = random() % 4 == 0 ? static_cast<int>(random() % (g + 1)) : g;
                const int most = 255 * s.steps[k];
                // Sums near 127 a step, where the contrast changes sign, or anywhere.
                auto sum = [&] {
                    return random() % 2 ? static_cast<int>(random() % (most + 1))
                                        : std::min(most, std::max(0, 127 * s.steps[k] + static_cast<int>(random() % 9) - 4));
                };
                s.lead[k] = sum();
                s.companion[k] = sum();
            }
            expectPlainStrengths(s, g, "random");
        }
    }
}

// The steps of a walk table kept from the last preparation must be those of
// the level and axis it is prepared for now.
TEST(BlockOrientation, WalkTablePreparedAgainIsAFreshOne) {
    const std::pair<int, int> sizes[] = {{31, 9}, {30, 9}, {124, 11}, {31, 5}, {31, 9}};
    std::vector<std::uint8_t> chooser(124 * 11);
    AxisWalkTable kept;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& size : sizes)
            for (int axis = 0; axis < 4; ++axis) {
                // The same axis twice in a row, then the next, and backwards in the second pass.
                const int a = pass == 0 ? axis : 3 - axis;
                auto e = sptest::blankEngine(size.first, size.second);
                const Level& L = e->level[0];
                kept.prepare(L, chooser.data(), a);
                AxisWalkTable fresh;
                fresh.prepare(L, chooser.data(), a);
                ASSERT_EQ(kept.axis, a);
                ASSERT_EQ(kept.chooser, fresh.chooser);
                ASSERT_EQ(kept.pathWidth, fresh.pathWidth);
                for (int kind = 0; kind < 4; ++kind)
                    for (int code = 0; code < 256; ++code) {
                        ASSERT_EQ(kept.step[kind][code], fresh.step[kind][code])
                            << size.first << "x" << size.second << " axis " << a << " kind " << kind;
                        ASSERT_EQ(kept.runStep[kind][code], fresh.runStep[kind][code]);
                    }
                if (fresh.pathWidth == 0) continue;
                for (int dy = -kPathReach; dy <= kPathReach; ++dy)
                    for (int dx = -kPathReach; dx <= kPathReach; ++dx) {
                        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(dy) * fresh.pathWidth + dx;
                        ASSERT_EQ(kept.pathAngle(step), fresh.pathAngle(step));
                    }
            }
}

// The fit takes its lanes only for orientations in 0..179; values past 16
// bits must not pass for ones inside by their low half (65536 + 90 is not 90)
// nor by saturation.
TEST(BlockOrientation, OrientationFitSendsValuesPastSixteenBitsToThePlainFit) {
    const int far[] = {65536 + 90, -65536 + 90, 32768, -32769, 65535, 1 << 30, -(1 << 30), 180, -1};
    const int sums[] = {-180, 180, 360, 0};
    for (int value : far)
        for (int k = 0; k < 9; ++k)
            for (int p : sums) {
                int D[8] = {10, 40, 85, 120, 175, 30, 95, 150};
                int centre = 60;
                (k < 8 ? D[k] : centre) = value;
                ASSERT_EQ(fitOrientation(D, centre, p), fitOrientationPlain(D, centre, p))
                    << "value " << value << " at " << k << " p " << p;
            }
}

namespace {

// The count as the ring walk's callback takes it, point by point under the
// walker's cursors.
int walkedSingularNeighbours(Codex& e) {
    int n = 0;
    e.walkRingWith<1>(3, 0, 1, [&n](Codex& en, int angle, int) {
        const int v = *en.P;
        if (v == kWhorl || v == kDelta) {
            ++n;
        } else if (v == kCore) {
            int d = normaliseAngle(2 * *en.Q[0]) - normaliseAngle(angle);
            if (d < 0) d = -d;
            if (d > 180) d = 360 - d;
            if (d >= 130) ++n;
        }
    });
    return n;
}

}  // namespace

// Every block, the frame's among them, of level-3 sizes 20 x 7, 9 x 9, 12 x 5
// (a width 4 more than a multiple of 8) and 1 x 2; states that count, others
// and ones past the kinds; core directions all round, so the turn to the
// neighbour falls on both sides of the threshold.
TEST(BlockOrientation, SingularNeighboursAreTheRingWalksCount) {
    const int sizes[][2] = {{160, 56}, {72, 72}, {96, 40}, {8, 16}};
    const std::uint8_t states[] = {0, kWhorl, kCore, kDelta, blockstate::kRegular, blockstate::kExcluded, 255};
    std::mt19937 random(2663);
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        const RingOffsets ring(*e, 3, 0);
        std::vector<std::uint8_t> state(static_cast<std::size_t>(L.size)), coreDir(state.size());
        int counted = 0;
        for (int fill = 0; fill < 6; ++fill) {
            for (std::size_t k = 0; k < state.size(); ++k) {
                state[k] = fill == 0 ? kCore : states[random() % (fill == 1 ? 4 : 7)];
                coreDir[k] = static_cast<std::uint8_t>(random() % 256);
            }
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    const auto place = [&] {
                        e->P = state.data() + i;
                        e->Q[0] = coreDir.data() + i;
                        e->px = x;
                        e->py = y;
                        e->ringMultiplier = 2;
                    };
                    place();
                    const int walked = walkedSingularNeighbours(*e);
                    const std::uint8_t* const walkedP = e->P;
                    const std::uint8_t* const walkedQ0 = e->Q[0];
                    const int walkedX = e->px, walkedY = e->py, walkedMultiplier = e->ringMultiplier;
                    place();
                    ASSERT_EQ(singularNeighbours(*e, ring, state.data(), coreDir.data(), x, y), walked)
                        << size[0] << " at " << x << ", " << y << " fill " << fill;
                    ASSERT_EQ(e->P, walkedP);
                    ASSERT_EQ(e->Q[0], walkedQ0);
                    ASSERT_EQ(e->px, walkedX);
                    ASSERT_EQ(e->py, walkedY);
                    ASSERT_EQ(e->ringMultiplier, walkedMultiplier);
                    counted += walked > 0 && walked < 8;
                }
        }
        EXPECT_GT(counted, 0) << "some blocks count some neighbours but not all";
    }
}

// Block walks from registers: the sector directions taken straight from the
// ring sums' registers against the plain angle of the written sums, also
// past the lanes' range; and the rows of walk ends by a reciprocal multiply
// against the division, on odd widths, at the edge of the multiply's reach
// and past it.

namespace {

// The plain rule: half the angle of each sum, the centre for a zero sum.
void expectPlainDirections(const int X[8], const int Y[8], const int D[8], int centre, const char* what) {
    for (int k = 0; k < 8; ++k) {
        const int expected = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : centre;
        ASSERT_EQ(D[k], expected) << what << " sector " << k << " (" << X[k] << ", " << Y[k] << ")";
    }
}

}  // namespace

// Ring walks of every length a ring has (and none), at random rows, direction
// bytes and weights, with the byte ends (0, 179, 180, 255) and the heaviest
// walks mixed in; a walk of no points leaves every sector at the centre.
TEST(BlockOrientation, SectorDirectionsOfTheSumsAreThoseOfTheWrittenSums) {
    const vote::Tables& t = vote::tables();
    std::mt19937 random(7107);
    const int ends[] = {0, 1, 89, 90, 179, 180, 254, 255};
    for (int round = 0; round < 20000; ++round) {
        vote::SectorSums<> sums(t);
        const int points = round % 97;
        const bool heavy = round % 11 == 0;
        for (int p = 0; p < points; ++p) {
            const int row = static_cast<int>(random() % vote::Tables::kRows);
            const int v = round % 3 == 0 ? ends[random() % 8] : static_cast<int>(random() % 256);
            const int w = heavy ? 255 : static_cast<int>(random() % 256);
            sums.add(row, v, w);
        }
        const int centre = static_cast<int>(random() % 180);
        int X[8], Y[8], D[8];
        sums.write(X, Y);
        sums.directions(D, centre);
        expectPlainDirections(X, Y, D, centre, "sums");
    }
}

#if defined(__SSE2__)

// Sums in lanes hand over to the one-by-one form as soon as any of the
// sixteen components reaches 2^24 in size, each alone past the limit.
TEST(BlockOrientation, SectorDirectionsOfLanesHandOverPastTheirRange) {
    const int large[] = {1 << 24, -(1 << 24), (1 << 24) - 1, -((1 << 24) - 1), INT_MAX, INT_MIN};
    const int smallX[8] = {3, -5, 0, 7, -1, 0, 2, -9};
    const int smallY[8] = {1, 4, -6, 0, -2, 0, 8, 5};
    for (int value : large)
        for (int slot = 0; slot < 16; ++slot) {
            alignas(16) int X[8], Y[8];
            for (int k = 0; k < 8; ++k) {
                X[k] = smallX[k];
                Y[k] = smallY[k];
            }
            (slot < 8 ? X[slot] : Y[slot - 8]) = value;
            auto lane = [](const int* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
            int D[8];
            vote::sectorDirectionsOfLanes(lane(X), lane(X + 4), lane(Y), lane(Y + 4), D, 97);
            expectPlainDirections(X, Y, D, 97, "lanes");
        }
}

#endif

namespace {

// A level of any size with the engine's step directions, for the walk
// tables' arithmetic alone (no plane is read).
Level levelOf(int width, int height) {
    static const auto engine = sptest::blankEngine(24, 20);
    Level L = engine->level[0];
    L.width = width;
    L.height = height;
    L.size = width * height;
    for (LevelStep& s : L.step) s.offset = s.dy * width + s.dx;
    return L;
}

}  // namespace

// Every index of small and odd levels (widths 4 more than a multiple of 8,
// odd heights), then the levels at the multiply's reach (size times width
// just below 2^32, a power of two and not) and past it, where the division
// serves: the first and last index of every row and random ones.
TEST(BlockOrientation, RowsByReciprocalAreRowsByDivision) {
    const std::pair<int, int> whole[] = {{1, 7}, {2, 5}, {3, 3}, {20, 9}, {31, 33}, {388, 375}, {1021, 13}};
    for (const auto& size : whole) {
        const Level L = levelOf(size.first, size.second);
        AxisWalkTable t;
        t.prepare(L, nullptr, 1);
        for (std::ptrdiff_t i = 0; i < L.size; ++i)
            ASSERT_EQ(t.rowOf(i), i / L.width) << L.width << "x" << L.height << " index " << i;
    }
    std::mt19937 random(71);
    // 4096 x 255 x 4096, 3000 x 477 x 3000 and 65535^2 lie just below 2^32;
    // 4096 x 257 and 3000 x 478 just past it.
    const std::pair<int, int> edges[] = {{4096, 255}, {3000, 477}, {65535, 1}, {4096, 257}, {3000, 478}};
    for (const auto& size : edges) {
        const Level L = levelOf(size.first, size.second);
        AxisWalkTable t;
        t.prepare(L, nullptr, 2);
        for (int y = 0; y < L.height; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
            ASSERT_EQ(t.rowOf(row), y) << L.width << "x" << L.height;
            ASSERT_EQ(t.rowOf(row + L.width - 1), y) << L.width << "x" << L.height;
        }
        for (int n = 0; n < 100000; ++n) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(random() % static_cast<unsigned>(L.size));
            ASSERT_EQ(t.rowOf(i), i / L.width) << L.width << "x" << L.height << " index " << i;
        }
    }
}

// A table prepared for a large level and then for a small one (and back)
// takes the new width each time.
TEST(BlockOrientation, RowsFollowTheLevelOfTheLastPrepare) {
    AxisWalkTable t;
    const int widths[] = {4096, 36, 3000, 37, 36};
    const int heights[] = {300, 11, 400, 9, 11};
    for (int n = 0; n < 5; ++n) {
        const Level L = levelOf(widths[n], heights[n]);
        t.prepare(L, nullptr, n % 4);
        for (std::ptrdiff_t i = 0; i < L.size; i += 7) ASSERT_EQ(t.rowOf(i), i / L.width) << L.width;
        ASSERT_EQ(t.rowOf(L.size - 1), L.height - 1) << L.width;
    }
}

