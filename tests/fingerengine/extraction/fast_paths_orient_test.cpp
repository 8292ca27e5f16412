// Fast forms of the orientation stages' helpers give what the plain rule
// gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// The oriented 3 x 3 mean written out from its rule: each of the eight
// neighbours weighted by the rounded 32 cos^2 of the angle between its axis
// and the orientation, the centre by 32, rounded half away from zero.
int plainOrientedMean(const std::uint8_t* p, int stride, int orientation, int bias) {
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    int sum = 32 * (*p - bias), total = 32;
    for (int k = 0; k < 8; ++k) {
        const int w = scaleSignedCos2(orientationDistance(45 * (k % 4), orientation), 32);
        sum += w * (p[dy[k] * stride + dx[k]] - bias);
        total += w;
    }
    return sum >= 0 ? (sum + total / 2) / total : -((-sum + total / 2) / total);
}

// What the engine's own visits present: (x, y, fineX, fineY) per call.
std::vector<std::array<int, 4>> visited;
void recordVisit(Codex& e) { visited.push_back({e.x, e.y, e.fineX, e.fineY}); }

}  // namespace

TEST(OrientFastPaths, BlockLoopsPresentTheBlocksAndCellsOfTheEngineVisits) {
    // Level-0 sizes: multiples of 8, a width 4 more than a multiple of 8 (the
    // last cell moves back), odd sizes, and a level 3 of one block.
    for (const auto& size : std::vector<std::array<int, 2>>{{256, 256}, {300, 364}, {227, 189}, {13, 9}, {8, 8}}) {
        auto e = std::make_unique<Codex>();
        e->layoutLevels(size[0], size[1]);
        std::vector<std::array<int, 4>> loop;

        visited.clear();
        e->onPixel = e->onOutsidePixel = recordVisit;
        e->moveCursors = false;
        e->visitCells(1, 0, 3, 0);
        forEachBlockCell(*e, [&](int x, int y, int cellX, int cellY) { loop.push_back({x, y, cellX, cellY}); });
        EXPECT_EQ(loop, visited) << size[0] << " x " << size[1] << " cells";

        for (const bool interior : {false, true}) {
            const Level& L = e->level[3];
            if (interior)
                e->setWindow(1, 1, L.width - 2, L.height - 2);
            else
                e->setWindowToLevel(3);
            visited.clear();
            loop.clear();
            e->onPixel = recordVisit;
            e->moveCursors = false;
            e->visitLevel(3);
            forEachBlock(*e, interior, [&](int x, int y) { loop.push_back({x, y, x, y}); });
            EXPECT_EQ(loop, visited) << size[0] << " x " << size[1] << (interior ? " interior" : " blocks");
        }
    }
}

TEST(OrientFastPaths, WrappedAngleIsTheNormalisedAngle) {
    // The rule: the remainder, negative angles counted up from 360.
    const auto rule = [](int a) { return a >= 0 ? a % 360 : 359 - ((-(a + 1)) % 360); };
    for (int a = -100000; a <= 100000; ++a) {
        ASSERT_EQ(normaliseAngle(a), rule(a)) << a;
        ASSERT_EQ(wrapAngle(a), rule(a)) << a;
    }
    for (const int a : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX}) {
        EXPECT_EQ(normaliseAngle(a), rule(a)) << a;
        EXPECT_EQ(wrapAngle(a), rule(a)) << a;
    }
}

TEST(OrientFastPaths, WeightTableHoldsTheComputedWeightsOfEveryAngle) {
    // Negative and multi-turn angles reach the table through normalisation.
    for (int a = -1080; a <= 1080; ++a) {
        const OrientedWeights plain = computeOrientedWeights(a);
        const OrientedWeights& tabled = orientedWeights(a);
        ASSERT_EQ(tabled.total, plain.total) << a;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(tabled.axis[k], plain.axis[k]) << a << " axis " << k;
    }
}

TEST(OrientFastPaths, ReciprocalDivisionIsExactForEveryNumeratorOfTheMeans) {
    std::vector<int> totals;
    for (int a = 0; a < 360; ++a) {
        const OrientedWeights& w = orientedWeights(a);
        ASSERT_TRUE(w.total > 0 && w.total <= 256) << a;
        if (std::find(totals.begin(), totals.end(), w.total) == totals.end()) totals.push_back(w.total);
    }
    for (int a = 0; a < 360; ++a) {
        const OrientedWeights& w = orientedWeights(a);
        if (std::find(totals.begin(), totals.end(), w.total) == totals.end()) continue;
        totals.erase(std::find(totals.begin(), totals.end(), w.total));
        for (int n = 0; n < (1 << 20); ++n) ASSERT_EQ(divideByTotal(n, w), n / w.total) << n << " / " << w.total;
        EXPECT_EQ(divideByTotal((1 << 24) - 1, w), ((1 << 24) - 1) / w.total) << w.total;
    }
}

TEST(OrientFastPaths, OrientedMeanMatchesTheRuleOnRandomAndExtremeBytes) {
    std::mt19937 random(2626);
    // A stride 4 more than a multiple of 8, and an odd one.
    for (const int stride : {12, 13}) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(stride) * 3);
        for (int round = 0; round < 3000; ++round) {
            const int kind = round % 3;  // random bytes, all 0, all 255
            for (auto& b : plane)
                b = kind == 0 ? static_cast<std::uint8_t>(random() & 255) : kind == 1 ? 0 : 255;
            const std::uint8_t* centre = plane.data() + stride + 1 + round % (stride - 2);
            const int orientation = static_cast<int>(random() % 256);
            for (const int bias : {0, 127}) {
                ASSERT_EQ(orientedMean3x3(centre, stride, orientation, bias),
                          plainOrientedMean(centre, stride, orientation, bias))
                    << "stride " << stride << " orientation " << orientation << " bias " << bias;
            }
        }
    }
}

TEST(OrientFastPaths, ReliableRegionFromRingPrefixesMatchesWalkingEveryRing) {
    // Real prints of both resolutions (DB2's levels are not multiples of
    // eight), a whorl and a flat image whose blocks all score alike.
    std::vector<sptest::Grey> images;
    for (const char* name : {"fingerprints/fvc2002/DB1_B/101_1.tif", "fingerprints/fvc2002/DB2_B/105_4.tif"})
        images.push_back(sptest::loadFvc(name));
    images.push_back(sptest::circleRidges(236, 180, 8.0, 100, 90));
    images.push_back(sptest::flatImage(100, 68, 128));
    for (const auto& g : images) {
        std::unique_ptr<Codex> engines[2] = {sptest::engineFor(g, -1), sptest::engineFor(g, -1)};
        for (int k = 0; k < 2; ++k) {
            Codex& e = *engines[k];
            e.computeGradients();
            e.estimateBlockOrientation();
            e.clipStrengthPeaks();
            markReliableRegion(e, k == 0);
        }
        const Level& L = engines[0]->level[3];
        const std::uint8_t* flags[2];
        for (int k = 0; k < 2; ++k) flags[k] = engines[k]->planeIfExists(plane::kBlockFlags, 3);
        ASSERT_TRUE(flags[0] && flags[1]);
        EXPECT_EQ(std::vector<std::uint8_t>(flags[0], flags[0] + L.size),
                  std::vector<std::uint8_t>(flags[1], flags[1] + L.size))
            << g.width << " x " << g.height;
        // The four score arrays, which the enclosed-block pass read.
        for (const int buffer : {1, 3}) {
            const std::int16_t* a = engines[0]->derivative[buffer];
            const std::int16_t* b = engines[1]->derivative[buffer];
            EXPECT_EQ(std::vector<std::int16_t>(a, a + 2 * L.size), std::vector<std::int16_t>(b, b + 2 * L.size))
                << g.width << " x " << g.height << " buffer " << buffer;
        }
    }
}

TEST(OrientFastPaths, RingWalkPresentsWhatTheStepwiseWalkPresents) {
    // Every centre of levels 1..4 and a few pixels beyond their edges, on
    // level-0 sizes with a width 4 more than a multiple of 8, odd sizes, and
    // levels narrower than a ring.
    using Event = std::array<std::ptrdiff_t, 7>;
    for (const auto& size : std::vector<std::array<int, 2>>{{92, 84}, {83, 77}, {28, 20}, {9, 7}}) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (int lv = 1; lv <= 4; ++lv) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            std::uint8_t* plane = e->getOrCreatePlane(1, lv > 3 ? 3 : lv);
            const auto offset = [plane](const std::uint8_t* p) {
                return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(p) -
                                                   reinterpret_cast<std::uintptr_t>(plane));
            };
            for (int cy = -3; cy < h + 3; ++cy)
                for (int cx = -3; cx < w + 3; ++cx)
                    for (int ring = 0; ring <= 4; ++ring) {
                        std::vector<Event> walks[2];
                        Event ends[2];
                        for (int k = 0; k < 2; ++k) {
                            e->P = cursorAdvance(plane, cy * w + cx);
                            e->px = cx;
                            e->py = cy;
                            e->Q[0] = cursorAdvance(e->P, 1);
                            e->Q[1] = marker;
                            const auto record = [&](Codex& en, int angle, int index) {
                                walks[k].push_back({angle, index, en.px, en.py, offset(en.P), offset(en.Q[0]), 0});
                            };
                            const int n = k == 0 ? e->walkRingWith<1>(lv, ring, 2, record)
                                                 : e->walkRingStepwise<1>(lv, ring, 2, record);
                            ends[k] = {n, e->px, e->py, offset(e->P), offset(e->Q[0]), e->Q[1] == marker,
                                       e->ringMultiplier};
                        }
                        ASSERT_EQ(walks[0], walks[1]) << "level " << lv << " ring " << ring << " at " << cx << ","
                                                      << cy;
                        ASSERT_EQ(ends[0], ends[1]) << "level " << lv << " ring " << ring << " at " << cx << "," << cy;
                    }
        }
    }
}

TEST(OrientFastPaths, RoundedRootIsTheBlendOfSmallerRootsForEveryValue) {
    // The rule written out with every root kept, for all values below 2^21
    // plus a margin; beyond it the rule recurses into the kept values.
    const std::int64_t kept = (std::int64_t{1} << 21) + 4096;
    std::vector<int> rule(static_cast<std::size_t>(kept));
    for (std::int64_t n = 0, r = 0; n < kept; ++n) {
        if (n < 65025) {
            while (n > r * r + r) ++r;
            rule[n] = static_cast<int>(r);
        } else {
            rule[n] = ((rule[n / 5] + rule[n / 3] + rule[n / 2]) * 6 + rule[n / 4] * 8 + rule[n / 6] * 4) / 16;
        }
    }
    for (std::int64_t n = 0; n < kept; ++n) ASSERT_EQ(roundedSqrt(n), rule[n]) << n;
    std::function<std::int64_t(std::int64_t)> byRule = [&](std::int64_t n) -> std::int64_t {
        if (n < kept) return rule[n];
        return ((byRule(n / 5) + byRule(n / 3) + byRule(n / 2)) * 6 + byRule(n / 4) * 8 + byRule(n / 6) * 4) / 16;
    };
    std::mt19937_64 random(21);
    for (int round = 0; round < 300; ++round) {
        const std::int64_t n = kept + static_cast<std::int64_t>(random() % (std::uint64_t{1} << 27));
        ASSERT_EQ(roundedSqrt(n), byRule(n)) << n;
    }
    EXPECT_EQ(roundedSqrt(-1), 0);
    EXPECT_EQ(roundedSqrt(INT64_MIN), 0);
}

TEST(OrientFastPaths, TabledAgreementAddsWhatTheAgreementRuleAdds) {
    // Random pixels, then every difference with the extreme weights, in one
    // block each; the sums and the four largest weights must agree.
    std::mt19937 random(117);
    for (int round = 0; round < 400; ++round) {
        GradientAgreement plain, tabled;
        const int pixels = 1 + static_cast<int>(random() % 80);
        for (int p = 0; p < pixels; ++p) {
            const int f = static_cast<int>(random() % 91);
            const int w = round % 4 == 0 ? static_cast<int>(random() % 2) * 255 : static_cast<int>(random() % 256);
            plain.add(f, w);
            addTabledAgreement(tabled, f, w);
        }
        ASSERT_EQ(tabled.along, plain.along) << round;
        ASSERT_EQ(tabled.across, plain.across) << round;
        ASSERT_EQ(std::vector<int>(tabled.largest, tabled.largest + 4), std::vector<int>(plain.largest, plain.largest + 4))
            << round;
    }
    for (const int w : {0, 1, 254, 255}) {
        GradientAgreement plain, tabled;
        for (int f = 0; f <= 90; ++f) {
            plain.add(f, w);
            addTabledAgreement(tabled, f, w);
            ASSERT_EQ(tabled.along, plain.along) << f << " " << w;
            ASSERT_EQ(tabled.across, plain.across) << f << " " << w;
        }
    }
}
