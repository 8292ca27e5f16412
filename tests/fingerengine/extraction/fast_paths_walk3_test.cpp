// Block walks by chooser table: the table holds the followers' picks, and the
// axis candidates measured by table give what the walk-by-walk form gives,
// leaving the walker where it leaves it.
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

// Each pattern sets up a different kind of plane: mixed bytes, smooth slanted ridges, two uniform
// planes, a band of three neighbouring values, and hard-edged stripes.
enum class Pattern { Random, Ridges, Flat0, Flat255, Threshold, Stripes };

// Writes w*h bytes in row order, so the plane must hold at least that many. Every call draws fresh
// numbers from the shared generator, so refilling between axes gives each axis different data.
void fill(std::uint8_t* plane, int w, int h, Pattern pattern, std::mt19937& random) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& v = plane[y * w + x];
            switch (pattern) {
                case Pattern::Random: {  // ties, byte ends and values around the run thresholds
                    // r is 0..7, giving 1/8 zeros, 1/8 bytes of 255, 3/8 in 120..135 (r of 2, 3 or
                    // 4) and 3/8 any byte.
                    const int r = static_cast<int>(random() % 8);
                    v = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : r < 5 ? 120 + random() % 16 : random() % 256);
                    break;
                }
                case Pattern::Ridges:  // slanted ridges about 8 pixels apart with noise: runs for the stop rule
                    // lround of 127 + 110*sin lies in 17..237. The noise of -4..+4 moves that to
                    // 13..241, so the value always fits a byte without clipping.
                    v = static_cast<std::uint8_t>(
                        std::lround(127 + 110 * std::sin(0.8 * x + 0.35 * y + 0.004 * x * y)) + random() % 9 - 4);
                    break;
                case Pattern::Flat0: v = 0; break;
                case Pattern::Flat255: v = 255; break;
                // Only the three neighbouring bytes 126, 127 and 128 appear.
                case Pattern::Threshold: v = static_cast<std::uint8_t>(126 + random() % 3); break;
                case Pattern::Stripes:  // steep ridges that lead walks straight into the frame
                    // Along each row the pattern is three zeros, then three 255s, shifted two
                    // pixels per row. At y = 0 the zeros are at x = 0..2; at y = 1 they are at x =
                    // 0, 4 and 5.
                    v = static_cast<std::uint8_t>((x + 2 * y) % 6 < 3 ? 0 : 255);
                    break;
            }
        }
}

// Kinds 0 and 1 follow the axis, and kinds 2 and 3 the direction four steps round, the opposite of
// eight. The result can exceed 7 and is wrapped later with & 7: axis 6 with kind 3 gives 10, which
// becomes 2.
int kindDirection(int axis, int kind) { return kind < 2 ? axis : axis + 4; }

}  // namespace

// For every size, pattern and axis, the fast and plain builds must agree byte for byte. Every cell
// off the strict interior must hold the frame code, and every interior cell must decode, for each
// of the four kinds, to the choice its ahead key gives.
TEST(WalkTableFastPaths, ChooserTableHoldsTheFollowersPicks) {
    std::mt19937 random(2603);
    // Widths below, at and just past one 16-pixel row piece, 4 more than a
    // multiple of 8, odd; odd heights.
    const std::pair<int, int> sizes[] = {{3, 3}, {17, 5}, {18, 7}, {19, 4}, {20, 9}, {33, 3}, {124, 31}, {61, 58}};
    for (const auto& size : sizes) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        // Cells are indexed as y*W + x, which assumes the level holds at least W*H bytes.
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
                        // Frame cells carry no picks, so the per-kind check is skipped for them.
                        if (!L.strictlyInside(x, y)) {
                            ASSERT_EQ(plain[i], kChooserFrame) << W << "x" << H << " at " << x << "," << y;
                            continue;
                        }
                        ASSERT_NE(plain[i], kChooserFrame);
                        for (int kind = 0; kind < 4; ++kind) {
                            const KeyedSteps steps(L, kindDirection(axis, kind));
                            // Even kinds read the key with the true form and odd kinds with the
                            // false form, matching how kindDirection pairs them.
                            const int key = kind % 2 == 0 ? aheadKey<true>(plane.data() + i, steps.ahead)
                                                          : aheadKey<false>(plane.data() + i, steps.ahead);
                            ASSERT_EQ(chooserPick(plain[i], kind), choiceOfKey(key))
                                << W << "x" << H << " at " << x << "," << y << " axis " << axis << " kind " << kind;
                        }
                    }
            }
    }
}

// The prepared step table is checked for all 256 code bytes, so the check does not depend on what
// the zero-filled table holds.
TEST(WalkTableFastPaths, StepsByTableFollowThePicksAndStopOnTheFrame) {
    auto e = sptest::blankEngine(20, 9);
    const Level& L = e->level[0];
    std::vector<std::uint8_t> table(static_cast<std::size_t>(L.size));
    for (int axis = 0; axis < 8; ++axis) {
        AxisWalkTable t;
        t.prepare(L, table.data(), axis);
        for (int kind = 0; kind < 4; ++kind) {
            const int a = kindDirection(axis, kind);
            // The three candidate directions are one to each side of a and a itself; (a + 7) & 7
            // is a - 1 wrapped, so a = 0 gives {1, 0, 7}.
            const int dirs[3] = {(a + 1) & 7, a & 7, (a + 7) & 7};
            for (int v = 0; v < 256; ++v) {
                // The frame code maps to offset 0, so a walk that reaches the frame stays where it
                // is; any other byte moves by the level's offset for the direction its pick
                // selects.
                const std::ptrdiff_t expected = v == kChooserFrame ? 0 : L.step[dirs[chooserPick(v, kind)]].offset;
                ASSERT_EQ(t.step[kind][v], expected) << "axis " << axis << " kind " << kind << " byte " << v;
            }
        }
    }
}

TEST(WalkTableFastPaths, AxisCandidatesByTableMatchTheWalkByWalkForm) {
    std::mt19937 random(2604);
    // 124: 4 more than a multiple of 8; 61 x 57 leaves few interior centres;
    // 12 x 11 keeps every walk near the frame.
    for (const auto& size : {std::pair<int, int>{124, 93}, {61, 57}, {12, 11}}) {
        const int W = size.first, H = size.second;
        auto e = sptest::blankEngine(W, H);
        const Level& L = e->level[0];
        // Plane 9 is taken from the engine itself, so the stepwise form and the table form read
        // the same bytes.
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
                // Uniform planes give the same result at every centre, so they are sampled every 5
                // pixels. Other planes use a random stride of 1..3 so that centres vary from axis
                // to axis.
                for (int cy = 0; cy < H; cy += flat ? 5 : 1 + static_cast<int>(random() % 3))
                    for (int cx = 0; cx < W; cx += flat ? 5 : 1 + static_cast<int>(random() % 3)) {
                        const int g = std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 11, 14}[random() % 10];
                        AxisCandidates plain{}, fast{};
                        // The stepwise form runs first, and the walker state it leaves is recorded
                        // as the expected result for the table form.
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
                        // The table form must give equal candidates and must also restore every
                        // walker field cleared above to exactly what the stepwise form left.
                        measureAxisCandidatesByTable(*e, plane, t, cx, cy, g, fast);
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(fast.strength[k], plain.strength[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                            ASSERT_EQ(fast.orientation[k], plain.orientation[k])
                                << W << "x" << H << " at " << cx << "," << cy << " axis " << axis << " g " << g << " candidate " << k;
                        }
                        // Without these checks, later code that reads the walker after a table
                        // measure could see a different position from the one the stepwise path
                        // leaves.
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

// Each of 60000 draws picks its shape from n % 4: random values, values from the edge list,
// multiples of 45, or random values with some out of range. Each fit must return the same result
// as the plain rule.
TEST(WalkTableFastPaths, OrientationFitByTableIsThePlainFit) {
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
                // Only 0, 45, 90 and 135 can appear here. For example, r = 1 with k = 1 gives (45
                // + 90) % 180 = 135, so many sectors repeat and costs tie.
                case 2: D[k] = (static_cast<int>(random() % 4) * 45 + 90 * k) % 180; break;  // ties of cost
                // About one sector in six takes a value from outside 0..179.
                default: D[k] = random() % 6 == 0 ? outside[random() % 6] : static_cast<int>(random() % 180); break;
            }
        }
        // Every third draw puts the centre on an edge value. In shape 3, one draw in eight then
        // moves the centre out of range.
        int centre = n % 3 == 0 ? edges[random() % 13] : static_cast<int>(random() % 180);
        if (shape == 3 && random() % 8 == 0) centre = outside[random() % 6];
        const int p = sums[random() % 7];
        ASSERT_EQ(fitOrientation(D, centre, p), fitOrientationPlain(D, centre, p))
            << "centre " << centre << " p " << p << " D " << D[0] << " " << D[1] << " " << D[2] << " " << D[3] << " "
            << D[4] << " " << D[5] << " " << D[6] << " " << D[7];
    }
}
