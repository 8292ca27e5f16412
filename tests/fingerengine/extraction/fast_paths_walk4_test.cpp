// Block walks by chooser code: the code carries each pixel's run class for
// the stop rule, the run steps end a walk where the followers end it, and
// the measure in two parts (walks, then the walker left once) gives what the
// walk-by-walk form gives, on levels on both sides of the width where path
// orientations come from their pointer steps; the neighbours' ring vote
// summed through the ring's offsets is the engine's walk with the sector vote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

enum class Pattern { Random, Ridges, Threshold, Stripes, Flat };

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
            }
        }
}

constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Ridges, Pattern::Threshold, Pattern::Stripes,
                                 Pattern::Flat};

int runClassOf(int v) { return v >= 128 ? 2 : v < 127 ? 0 : 1; }

}  // namespace

TEST(WalkCodeFastPaths, CodesCarryEachPixelsRunClass) {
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

TEST(WalkCodeFastPaths, RunStepsAreTheStepsInTheRunAndZeroOut) {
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
TEST(WalkCodeFastPaths, TwoPartMeasureMatchesTheWalkByWalkForm) {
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

TEST(WalkCodeFastPaths, RingSectorSumsAreTheWalksSectorVotes) {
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
TEST(WalkCodeFastPaths, OrientationFitOnLanesIsThePlainFit) {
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
TEST(WalkCodeFastPaths, LineSearchesAreTheWalksThroughTheCallbackSlot) {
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
