// Block walks, sixth round: the chooser codes built by unsigned maxima and
// minima against the per-pixel form on planes of ties and byte ends; the
// paired walks' strengths in 16-bit lanes against the plain rule for every
// walk length, at the sums' extremes and at random; a walk table prepared
// again for other levels and axes against a fresh one; the fit's range
// test; and the singular neighbours counted through the ring's offsets
// against the ring walk with its callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

// Ties everywhere: each pixel one of the byte ends, the run thresholds or
// their neighbours, so every comparison of the three pixels ahead meets
// equal values, and the plane's first and last bytes sit beside the largest
// and least unsigned values.
TEST(WalkLanes, ChooserCodesByMaximaAreThePerPixelCodes) {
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
TEST(WalkLanes, PairedStrengthsInLanesAreThePlainRule) {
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
TEST(WalkLanes, WalkTablePreparedAgainIsAFreshOne) {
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
TEST(WalkLanes, OrientationFitSendsValuesPastSixteenBitsToThePlainFit) {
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
TEST(WalkLanes, SingularNeighboursAreTheRingWalksCount) {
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
