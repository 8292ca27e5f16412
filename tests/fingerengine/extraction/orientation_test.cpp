// The orientation stages (block orientation from the level vectors, the
// deviation smoothing, the refinement and the reliable region): their row
// forms, tables, ring loops and lane forms give what the engine's walks and
// the plain per-pixel rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/CBase.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationDeviation.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "orientation_support.h"
#include "singular_support.h"

using namespace dy6t;

// Fast forms of the orientation stages' helpers give what the plain rule
// gives.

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

TEST(Orientation, BlockLoopsPresentTheBlocksAndCellsOfTheEngineVisits) {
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

TEST(Orientation, WrappedAngleIsTheNormalisedAngle) {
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

TEST(Orientation, WeightTableHoldsTheComputedWeightsOfEveryAngle) {
    // Negative and multi-turn angles reach the table through normalisation.
    for (int a = -1080; a <= 1080; ++a) {
        const OrientedWeights plain = computeOrientedWeights(a);
        const OrientedWeights& tabled = orientedWeights(a);
        ASSERT_EQ(tabled.total, plain.total) << a;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(tabled.axis[k], plain.axis[k]) << a << " axis " << k;
    }
}

TEST(Orientation, ReciprocalDivisionIsExactForEveryNumeratorOfTheMeans) {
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

TEST(Orientation, OrientedMeanMatchesTheRuleOnRandomAndExtremeBytes) {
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

TEST(Orientation, ReliableRegionFromRingPrefixesMatchesWalkingEveryRing) {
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

TEST(Orientation, RingWalkPresentsWhatTheStepwiseWalkPresents) {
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

TEST(Orientation, RoundedRootIsTheBlendOfSmallerRootsForEveryValue) {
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

TEST(Orientation, TabledAgreementAddsWhatTheAgreementRuleAdds) {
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

// The orientation stages' own ring loops and row forms give what the engine's
// walks and the plain forms give.

namespace {

// Level-0 sizes: a width 4 more than a multiple of 8, odd sides, levels
// narrower than the largest ring, and one too small to keep the smaller
// rings' scores beside the largest's.
const std::vector<std::array<int, 2>> kSizes = {{300, 228}, {211, 157}, {92, 84}, {40, 24}, {9, 7}, {3, 1}};

// The walker's cursors as offsets into the engine's plane block, and its
// position.
std::vector<std::int64_t> walkerState(const Codex& e) {
    const auto offset = [&e](const std::uint8_t* p) -> std::int64_t {
        return p ? static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p) -
                                             reinterpret_cast<std::uintptr_t>(e.slot[0][0].pixels))
                 : INT64_MIN;
    };
    std::vector<std::int64_t> s = {offset(e.P), e.px, e.py, e.ringMultiplier};
    for (const auto* q : e.Q) s.push_back(offset(q));
    return s;
}

}  // namespace

TEST(Orientation, RingEntriesAreThosePresentedByTheStepwiseWalk) {
    // Every centre of levels 1..4, every ring size, the whole ring and the
    // pieces between the smaller rings' ends; then a stop after three points.
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int lv = 1; lv <= 4; ++lv) {
            const Level& L = e->level[lv];
            std::uint8_t* plane = e->getOrCreatePlane(1, lv > 3 ? 3 : lv);
            for (int cy = 0; cy < L.height; ++cy)
                for (int cx = 0; cx < L.width; ++cx)
                    for (int ring = 0; ring <= 4; ++ring) {
                        const std::ptrdiff_t centre = static_cast<std::ptrdiff_t>(cy) * L.width + cx;
                        std::vector<std::array<int, 5>> walked;
                        e->P = plane + centre;
                        e->px = cx;
                        e->py = cy;
                        e->walkRingStepwise<0>(lv, ring, 1, [&](Codex& en, int angle, int index) {
                            const int offset = static_cast<int>(en.P - plane - centre);
                            walked.push_back({index, offset, en.px - cx, en.py - cy, angle});
                        });
                        const int n = ringPointCount(ring);
                        std::vector<int> ends = {0, n};
                        for (int k = 0; k < ring; ++k) ends.insert(ends.end() - 1, ringPointCount(k));
                        std::vector<std::array<int, 5>> listed;
                        for (std::size_t k = 0; k + 1 < ends.size(); ++k)
                            forEachRingEntry(L, cx, cy, ring, ends[k], ends[k + 1], [&](const RingStep& s, int i) {
                                listed.push_back({i, s.offset, s.dx, s.dy, s.angle});
                                return true;
                            });
                        ASSERT_EQ(listed, walked) << "level " << lv << " ring " << ring << " at " << cx << "," << cy;
                        std::vector<std::array<int, 5>> stopped;
                        forEachRingEntry(L, cx, cy, ring, 0, n, [&](const RingStep& s, int i) {
                            stopped.push_back({i, s.offset, s.dx, s.dy, s.angle});
                            return stopped.size() < 3;
                        });
                        walked.resize(walked.size() < 3 ? walked.size() : 3);
                        ASSERT_EQ(stopped, walked) << "level " << lv << " ring " << ring << " at " << cx << "," << cy;
                    }
        }
    }
}

TEST(Orientation, ReliableRegionMatchesThePlainWalksOnRandomAndRealPlanes) {
    // Random block orientations and strengths (with the unscored strengths
    // 0..6, the extremes and bytes past 179 among them) on every size, and
    // real prints; the stage's form against the plain one: flags, the four
    // score arrays, and where the walker ends after the enclosed-block passes.
    std::mt19937 random(2628);
    struct Case {
        std::unique_ptr<Codex> engines[2];
        std::string name;
    };
    std::vector<Case> cases;
    for (const auto& size : kSizes)
        for (int pattern = 0; pattern < 3; ++pattern) {
            Case c;
            c.name = std::to_string(size[0]) + " x " + std::to_string(size[1]) + " pattern " + std::to_string(pattern);
            for (auto& e : c.engines) {
                e = sptest::blankEngine(size[0], size[1]);
                ASSERT_TRUE(e->allocateDerivativeBuffers());
            }
            const Level& L = c.engines[0]->level[3];
            std::vector<std::uint8_t> orientation(L.size), strength(L.size);
            for (int i = 0; i < L.size; ++i) {
                const int r = static_cast<int>(random() % 16);
                // Pattern 1: a smooth field with noise, so that regions grow;
                // pattern 2: the extremes.
                orientation[i] = static_cast<std::uint8_t>(
                    pattern == 0   ? random() % 180
                    : pattern == 1 ? (i % L.width * 7 + i / L.width * 3 + random() % 9) % 180
                                   : (r < 5 ? 0 : r < 10 ? 179 : 255));
                strength[i] = static_cast<std::uint8_t>(r == 0 ? random() % 7 : r == 1 ? 255 : r == 2 ? 7 : random() % 256);
            }
            for (auto& e : c.engines) {
                std::copy(orientation.begin(), orientation.end(), e->getOrCreatePlane(plane::kBlockOrientation, 3));
                std::copy(strength.begin(), strength.end(), e->getOrCreatePlane(spplane::kClippedStrength, 3));
            }
            cases.push_back(std::move(c));
        }
    for (const char* name : {"fingerprints/fvc2002/DB1_B/101_1.tif", "fingerprints/fvc2002/DB3_B/110_8.tif"}) {
        const sptest::Grey g = sptest::loadFvc(name);
        Case c;
        c.name = name;
        for (auto& e : c.engines) {
            e = sptest::engineFor(g, -1);
            e->computeGradients();
            e->estimateBlockOrientation();
            e->clipStrengthPeaks();
        }
        cases.push_back(std::move(c));
    }
    int filled = 0;
    for (Case& c : cases) {
        for (int k = 0; k < 2; ++k) markReliableRegion(*c.engines[k], k == 0);
        const Codex& fast = *c.engines[0];
        const Codex& plain = *c.engines[1];
        const Level& L = fast.level[3];
        const std::uint8_t* flags[2] = {fast.planeIfExists(plane::kBlockFlags, 3),
                                        plain.planeIfExists(plane::kBlockFlags, 3)};
        ASSERT_TRUE(flags[0] && flags[1]);
        EXPECT_EQ(std::vector<std::uint8_t>(flags[0], flags[0] + L.size),
                  std::vector<std::uint8_t>(flags[1], flags[1] + L.size))
            << c.name;
        for (int ring = 0; ring <= 3; ++ring) {
            const std::int16_t* scores[2];
            for (int k = 0; k < 2; ++k)
                scores[k] = c.engines[k]->derivative[ring < 2 ? 1 : 3] + (ring % 2) * static_cast<std::ptrdiff_t>(L.size);
            EXPECT_EQ(std::vector<std::int16_t>(scores[0], scores[0] + L.size),
                      std::vector<std::int16_t>(scores[1], scores[1] + L.size))
                << c.name << " ring " << ring;
        }
        if (!plain.Q[0]) {  // the last walk was one of the enclosed-block passes
            ++filled;
            EXPECT_EQ(walkerState(fast), walkerState(plain)) << c.name;
        }
    }
    EXPECT_GT(filled, static_cast<int>(cases.size()) / 2);
}

TEST(Orientation, TabledOrientationDifferenceIsTheFoldOfEveryPair) {
    for (int a = 0; a < 360; ++a)
        for (int b = 0; b < 360; ++b) {
            ASSERT_EQ(normalisedOrientationDifference(a, b), orientationDifference(a, b)) << a << " " << b;
            ASSERT_EQ(std::abs(normalisedOrientationDifference(a, b)), orientationDistance(a, b)) << a << " " << b;
            ASSERT_EQ(normalisedOrientationDistance(a, b), orientationDistance(a, b)) << a << " " << b;
        }
}

TEST(Orientation, BlockAgreementAddsWhatThePixelRuleAdds) {
    // A plane 4 more than a multiple of 8 wide; whole, clipped and empty
    // blocks; angle bytes past 179, references past a turn, and the extreme
    // weights; agreements that start with earlier pixels' largest weights.
    std::mt19937 random(2629);
    const int W = 76, H = 21;
    std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
    int weight[256];
    for (int round = 0; round < 3000; ++round) {
        const int kind = round % 4;
        for (int i = 0; i < W * H; ++i) {
            angle[i] = static_cast<std::uint8_t>(kind == 1 ? 179 + random() % 77 : random() % 256);
            magnitude[i] = static_cast<std::uint8_t>(random() % 256);
        }
        for (int m = 0; m < 256; ++m)
            weight[m] = kind == 2 ? (random() % 2) * 255 : kind == 3 ? m : static_cast<int>(random() % 256);
        const int x0 = static_cast<int>(random() % (W - 8)), y0 = static_cast<int>(random() % (H - 8));
        const int x1 = x0 + static_cast<int>(random() % 9), y1 = y0 + static_cast<int>(random() % 9);
        const int reference = static_cast<int>(random() % 1200) - 300;
        GradientAgreement plain, fast;
        for (int k = 0; k < 4 && round % 3 == 0; ++k) plain.add(0, static_cast<int>(random() % 256));
        fast = plain;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
        addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, x0, y0, x1, y1, reference);
        ASSERT_EQ(fast.along, plain.along) << round;
        ASSERT_EQ(fast.across, plain.across) << round;
        ASSERT_EQ(std::vector<int>(fast.largest, fast.largest + 4), std::vector<int>(plain.largest, plain.largest + 4))
            << round;
    }
}

TEST(Orientation, LevelVectorsInRowsAreThoseOfEachPixel) {
    // The rule per pixel: the oriented mean off the outermost ring, the
    // pixel's own vector on it. Odd sides, a width 4 more than a multiple of
    // 8, and levels one and two pixels across.
    std::mt19937 random(2630);
    for (const auto& size : std::vector<std::array<int, 2>>{{12, 9}, {13, 7}, {1, 5}, {2, 2}, {3, 3}, {6, 1}, {29, 31}}) {
        Level L;
        L.width = size[0];
        L.height = size[1];
        L.size = L.width * L.height;
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> vx(L.size), vy(L.size), orientation(L.size);
            for (int i = 0; i < L.size; ++i) {
                const auto byte = [&] { return static_cast<std::uint8_t>(kind == 1 ? 0 : kind == 2 ? 255 : random() % 256); };
                vx[i] = byte();
                vy[i] = byte();
                orientation[i] = static_cast<std::uint8_t>(kind == 3 ? 180 + random() % 76 : random() % 256);
            }
            std::vector<std::array<int, 4>> rows, plain;
            forEachLevelVector(L, vx.data(), vy.data(), orientation.data(),
                               [&](int x, int y, int X, int Y) { rows.push_back({x, y, X, Y}); });
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const int i = y * L.width + x;
                    if (L.strictlyInside(x, y))
                        plain.push_back({x, y, orientedMean3x3(&vx[i], L.width, orientation[i], 127),
                                         orientedMean3x3(&vy[i], L.width, orientation[i], 127)});
                    else
                        plain.push_back({x, y, vx[i] - 127, vy[i] - 127});
                }
            ASSERT_EQ(rows, plain) << L.width << " x " << L.height << " kind " << kind;
        }
    }
}

TEST(Orientation, DeviationRingSumsAreThoseOfTheEngineWalks) {
    // Every block of level 3 on each size, against the walker placed on the
    // block with the vote callbacks: random directions and weights, the
    // extremes, and direction bytes past 179.
    std::mt19937 random(2631);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        std::uint8_t* direction = e->getOrCreatePlane(1, 3);
        std::uint8_t* weight = e->getOrCreatePlane(2, 3);
        for (int m = 0; m <= 180; ++m) e->angleWeights[m] = static_cast<std::int32_t>(random() % 400);
        for (int kind = 0; kind < 3; ++kind) {
            for (int i = 0; i < L.size; ++i) {
                direction[i] = static_cast<std::uint8_t>(kind == 2 ? 170 + random() % 86 : random() % 180);
                weight[i] = static_cast<std::uint8_t>(kind == 1 ? (random() % 2) * 255 : random() % 256);
            }
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    const auto place = [&](std::uint8_t* q0) {
                        e->P = direction + i;
                        e->Q[0] = q0;
                        e->px = x;
                        e->py = y;
                        e->voteCentre = direction[i];
                        e->clearVotes();
                    };
                    place(weight + i);
                    e->walkRingWith<1>(3, 0, 1, voteTwoSides);
                    const SideSums sides = ringSideSums(L, direction, weight, x, y);
                    ASSERT_EQ(std::vector<int>({sides.X[0], sides.X[1], sides.Y[0], sides.Y[1]}),
                              std::vector<int>({e->sideX[0], e->sideX[1], e->sideY[0], e->sideY[1]}))
                        << size[0] << " x " << size[1] << " block " << x << "," << y;
                    place(nullptr);
                    e->walkRingWith<0>(3, 0, 1, voteSectorAgreement);
                    const AgreementSums agreement = ringAgreementSums(L, direction, e->angleWeights, x, y);
                    ASSERT_EQ(std::vector<int>(agreement.H, agreement.H + 8), std::vector<int>(e->voteH, e->voteH + 8))
                        << size[0] << " x " << size[1] << " block " << x << "," << y;
                    ASSERT_EQ(agreement.points, e->votePoints);
                }
        }
    }
}

TEST(Orientation, ChildCopiesAndSmoothingFollowTheirPixelRules) {
    // Levels with odd and even sides, one and two pixels across.
    std::mt19937 random(2632);
    for (const auto& size : std::vector<std::array<int, 2>>{{12, 9}, {13, 7}, {1, 5}, {2, 2}, {3, 3}, {6, 1}, {29, 31}}) {
        Level fine, coarse;
        fine.width = size[0];
        fine.height = size[1];
        coarse.width = (fine.width + 1) / 2;
        coarse.height = (fine.height + 1) / 2;
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> from(static_cast<std::size_t>(coarse.width * coarse.height));
            std::vector<std::uint8_t> grid(static_cast<std::size_t>(fine.width * fine.height));
            for (auto& b : from) b = static_cast<std::uint8_t>(kind == 1 ? 255 : random() % 256);
            for (auto& b : grid) b = static_cast<std::uint8_t>(kind == 1 ? 255 : kind == 2 ? 0 : random() % 256);
            std::vector<std::uint8_t> children(grid.size(), 7), plainChildren(grid.size(), 7);
            copyToChildren(coarse, fine, from.data(), children.data());
            for (int y = 0; y < coarse.height; ++y)
                for (int x = 0; x < coarse.width; ++x)
                    forEachChild(fine, x, y, [&](std::ptrdiff_t c) { plainChildren[c] = from[y * coarse.width + x]; });
            ASSERT_EQ(children, plainChildren) << fine.width << " x " << fine.height;
            std::vector<std::uint8_t> smoothed(grid.size(), 7), plainSmoothed(grid.size(), 7);
            smoothInside(fine, grid.data(), smoothed.data());
            orienttest::plainSmoothInside(fine, grid.data(), plainSmoothed.data());
            ASSERT_EQ(smoothed, plainSmoothed) << fine.width << " x " << fine.height;
        }
    }
}

// The orientation stages' row forms and tables give what their plain rules
// give: half angles of level vectors, block agreements past the packed sums'
// limit, child copies and the deviation smoothing on wide levels.

namespace {

TEST(Orientation, HalfVectorAngleIsHalfTheVectorAngleEverywhere) {
    // Every vector of the tabled range, and vectors just past it (which take
    // the rule itself).
    for (int x = -127; x <= 128; ++x)
        for (int y = -127; y <= 128; ++y) ASSERT_EQ(halfVectorAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
    const int outside[][2] = {{-128, 0}, {129, 5}, {0, -128}, {-3, 129}, {-128, -128}, {129, 129}, {100000, -7}, {-5, 99999}};
    for (const auto& v : outside) EXPECT_EQ(halfVectorAngle(v[0], v[1]), vectorAngle(v[0], v[1]) / 2) << v[0] << "," << v[1];
}

TEST(Orientation, RowMeansAreTheOrientedMeansOfEachPixel) {
    // Every orientation byte (those past 179 too) at every lane, runs of 1 to
    // 64 pixels from any interior start, and planes that give the largest
    // sums of both signs (all 255, all 0, and 0/255 patterns) besides random
    // ones; widths 4 more than a multiple of 8 and odd.
    std::mt19937 random(4406);
    for (const int W : {76, 300, 11, 3}) {
        const int H = 5;
        std::vector<std::uint8_t> vx(W * H), vy(W * H), orientation(W * H);
        for (int round = 0; round < 400; ++round) {
            const int kind = round % 5;
            for (int i = 0; i < W * H; ++i) {
                const auto pick = [&](int bit) -> std::uint8_t {
                    switch (kind) {
                    case 0: return 255;
                    case 1: return 0;
                    case 2: return static_cast<std::uint8_t>(((i >> bit) & 1) * 255);
                    default: return static_cast<std::uint8_t>(random() % 256);
                    }
                };
                vx[i] = pick(0);
                vy[i] = kind == 2 ? static_cast<std::uint8_t>(255 - vx[i]) : pick(1);
                orientation[i] = static_cast<std::uint8_t>((i + round * 7) % 256);
            }
            const int y = 1 + static_cast<int>(random() % (H - 2));
            const int x = 1 + static_cast<int>(random() % (W - 2));
            const int n = 1 + static_cast<int>(random() % std::min(64, W - 1 - x));
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * W + x;
            std::vector<std::int16_t> X(64, 7777), Y(64, 7777);
            orientedMeansInRow(vx.data(), vy.data(), orientation.data(), W, at, n, X.data(), Y.data());
            for (int k = 0; k < 64; ++k) {
                if (k >= n) {
                    ASSERT_EQ(X[k], 7777);
                    continue;
                }
                ASSERT_EQ(X[k], orientedMean3x3(&vx[at + k], W, orientation[at + k], 127)) << W << " " << x + k << " kind " << kind;
                ASSERT_EQ(Y[k], orientedMean3x3(&vy[at + k], W, orientation[at + k], 127)) << W << " " << x + k << " kind " << kind;
            }
        }
    }
}

TEST(Orientation, BlockAgreementSumsStayExactPastThePackedLimit) {
    // Blocks around the 257 pixels whose sums share one word, with every
    // weight 255 at the differences that give the largest terms (0 along,
    // 90 across), and large random blocks; the sums must carry nothing from
    // one half into the other.
    struct Block {
        int width, height;
    };
    const Block blocks[] = {{257, 1}, {1, 257}, {16, 16}, {16, 17}, {258, 1}, {20, 20}, {130, 3}, {0, 40}, {33, 0}};
    std::mt19937 random(4404);
    int full[256], randomWeights[256];
    for (int m = 0; m < 256; ++m) {
        full[m] = 255;
        randomWeights[m] = static_cast<int>(random() % 256);
    }
    for (const Block& b : blocks)
        for (int kind = 0; kind < 4; ++kind) {
            const int W = b.width + 5, H = b.height + 3;
            std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
            // Reference 90: an angle byte of 45 lies at difference 0 (all
            // along), 0 at difference 90 (all across).
            for (int i = 0; i < W * H; ++i) {
                angle[i] = static_cast<std::uint8_t>(kind == 0 ? 45 : kind == 1 ? 0 : random() % 256);
                magnitude[i] = static_cast<std::uint8_t>(random() % 256);
            }
            const int* weight = kind < 3 ? full : randomWeights;
            const int reference = kind < 2 ? 90 : static_cast<int>(random() % 1000) - 300;
            GradientAgreement plain, fast;
            for (int y = 2; y < 2 + b.height; ++y)
                for (int x = 3; x < 3 + b.width; ++x)
                    plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
            addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, 3, 2, 3 + b.width, 2 + b.height,
                              reference);
            ASSERT_EQ(fast.along, plain.along) << b.width << " x " << b.height << " kind " << kind;
            ASSERT_EQ(fast.across, plain.across) << b.width << " x " << b.height << " kind " << kind;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]);
        }
}

TEST(Orientation, ChildrenSetInRowOrderAreThoseEachParentSets) {
    // Fine levels twice as large as the parent, one pixel short of it (the
    // odd sides the levels have), shorter still and larger (where some
    // parents or pixels have no children, or some pixels no parent).
    struct Sizes {
        int parentWidth, parentHeight, fineWidth, fineHeight;
    };
    const Sizes cases[] = {{6, 4, 12, 8}, {6, 4, 11, 7}, {1, 1, 1, 1}, {1, 3, 2, 5},
                           {5, 5, 7, 6}, {4, 3, 10, 9}, {38, 29, 76, 57}, {3, 2, 1, 3}};
    std::mt19937 random(4407);
    for (const Sizes& c : cases) {
        Level fine;
        fine.width = c.fineWidth;
        fine.height = c.fineHeight;
        const std::size_t n = static_cast<std::size_t>(fine.width * fine.height);
        // Pixels without a parent keep what they held.
        std::vector<std::uint8_t> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = static_cast<std::uint8_t>(random() % 256);
            b[i] = static_cast<std::uint8_t>(random() % 256);
        }
        std::vector<std::uint8_t> plainA = a, plainB = b;
        std::uint8_t* const planes[2] = {a.data(), b.data()};
        for (int y = 0; y < c.parentHeight; ++y)
            for (int x = 0; x < c.parentWidth; ++x) {
                const std::uint8_t values[2] = {static_cast<std::uint8_t>(random() % 256),
                                                static_cast<std::uint8_t>(random() % 256)};
                setChildrenInRowOrder(fine, c.parentWidth, x, y, values, planes);
                forEachChild(fine, x, y, [&](std::ptrdiff_t i) {
                    plainA[i] = values[0];
                    plainB[i] = values[1];
                });
            }
        ASSERT_EQ(a, plainA) << c.fineWidth << " x " << c.fineHeight;
        ASSERT_EQ(b, plainB) << c.fineWidth << " x " << c.fineHeight;
    }
}

TEST(Orientation, AgreementRowSumsAreThoseOfTheEngineWalks) {
    // Every block of level 3 (ring points cut by every edge) against the
    // walker with the agreement callback: signed and extreme weights, and
    // direction bytes past 179 (the rows' whole range of b).
    std::mt19937 random(4408);
    for (const auto& size : std::vector<std::array<int, 2>>{{300, 228}, {211, 157}, {40, 24}, {9, 7}}) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        std::uint8_t* direction = e->getOrCreatePlane(1, 3);
        for (int kind = 0; kind < 3; ++kind) {
            for (int m = 0; m <= 180; ++m)
                e->angleWeights[m] = kind == 1 ? (m % 2 ? 1 << 20 : -(1 << 20)) : static_cast<std::int32_t>(random() % 800) - 400;
            AgreementRows rows;
            formAgreementRows(e->angleWeights, rows);
            for (int i = 0; i < L.size; ++i)
                direction[i] = static_cast<std::uint8_t>(kind == 2 ? 170 + random() % 86 : random() % 256);
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    e->P = direction + i;
                    e->Q[0] = nullptr;
                    e->px = x;
                    e->py = y;
                    e->voteCentre = direction[i];
                    e->clearVotes();
                    e->walkRingWith<0>(3, 0, 1, voteSectorAgreement);
                    const AgreementSums sums = ringAgreementSums(L, direction, rows, x, y);
                    ASSERT_EQ(std::vector<int>(sums.H, sums.H + 8), std::vector<int>(e->voteH, e->voteH + 8))
                        << size[0] << " x " << size[1] << " block " << x << "," << y;
                    ASSERT_EQ(sums.points, e->votePoints);
                }
        }
    }
}

TEST(Orientation, WideChildCopiesAndSmoothingFollowTheirPixelRules) {
    // Widths around the sixteen-byte copies and the eight-pixel smoothing
    // (4 more than a multiple of 8, one short of and one past a step), odd
    // heights, and fine levels one pixel narrower than twice the coarse.
    const std::vector<std::array<int, 2>> sizes = {{300, 227}, {36, 9},  {16, 5}, {17, 3},
                                                   {15, 4},    {9, 3},   {10, 10}, {33, 1}};
    std::mt19937 random(4405);
    for (const auto& size : sizes) {
        Level fine, coarse;
        fine.width = size[0];
        fine.height = size[1];
        fine.size = fine.width * fine.height;
        coarse.width = (fine.width + 1) / 2;
        coarse.height = (fine.height + 1) / 2;
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> from(static_cast<std::size_t>(coarse.width * coarse.height));
            std::vector<std::uint8_t> grid(static_cast<std::size_t>(fine.size));
            for (auto& v : from) v = static_cast<std::uint8_t>(kind == 1 ? 255 : random() % 256);
            for (auto& v : grid) v = static_cast<std::uint8_t>(kind == 1 ? 255 : kind == 2 ? random() % 2 * 255 : random() % 256);
            std::vector<std::uint8_t> children(grid.size(), 7), plainChildren(grid.size(), 7);
            copyToChildren(coarse, fine, from.data(), children.data());
            for (int y = 0; y < fine.height; ++y)
                for (int x = 0; x < fine.width; ++x)
                    plainChildren[y * fine.width + x] = from[(y / 2) * coarse.width + x / 2];
            ASSERT_EQ(children, plainChildren) << fine.width << " x " << fine.height;

            std::vector<std::uint8_t> smoothed(grid.size(), 7), plainSmoothed(grid.size(), 7);
            smoothInside(fine, grid.data(), smoothed.data());
            orienttest::plainSmoothInside(fine, grid.data(), plainSmoothed.data());
            ASSERT_EQ(smoothed, plainSmoothed) << fine.width << " x " << fine.height;
        }
    }
}

}  // namespace

// The reliable region's register votes (paired sector-weight rows and
// weight lanes) and its scores without the coherence past the score limit
// give what the plain walks give, on planes chosen for the extremes of the
// sums: every weight 255, every direction byte at 0, 179 and past 179, the
// lowest scored strength, and fields smooth enough for the region to grow.

namespace regionvotetest {

namespace {

// Level-0 sizes: 4 more than a multiple of 8 wide, odd heights, and levels
// narrower than the largest ring (every walk clipped by the frame).
const std::vector<std::array<int, 2>> kSizes = {{300, 229}, {212, 157}, {76, 45}, {44, 31}, {20, 13}};

struct Outcome {
    std::vector<std::uint8_t> flags;
    std::vector<std::int16_t> scores[4];
};

Outcome regionOf(const std::array<int, 2>& size, const std::vector<std::uint8_t>& orientation,
                 const std::vector<std::uint8_t>& strength, bool stageForm) {
    auto e = sptest::blankEngine(size[0], size[1]);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    const Level& L = e->level[3];
    std::copy(orientation.begin(), orientation.end(), e->getOrCreatePlane(plane::kBlockOrientation, 3));
    std::copy(strength.begin(), strength.end(), e->getOrCreatePlane(spplane::kClippedStrength, 3));
    markReliableRegion(*e, stageForm);
    Outcome o;
    const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, 3);
    o.flags.assign(flags, flags + L.size);
    for (int ring = 0; ring <= 3; ++ring) {
        const std::int16_t* s = e->derivative[ring < 2 ? 1 : 3] + (ring % 2) * static_cast<std::ptrdiff_t>(L.size);
        o.scores[ring].assign(s, s + L.size);
    }
    return o;
}

int levelSize(const std::array<int, 2>& size) {
    auto e = sptest::blankEngine(size[0], size[1]);
    return e->level[3].size;
}

}  // namespace

TEST(Orientation, ReliableRegionVotesMatchThePlainWalksAtTheExtremes) {
    std::mt19937 random(5501);
    // Each pattern fills (orientation, strength) of block i of a level w wide.
    using Fill = std::array<int, 2> (*)(std::mt19937&, int i, int w);
    const std::vector<std::pair<std::string, Fill>> patterns = {
        // The largest sums: every weight 255 at one direction, the sectors
        // the same for every block (scores 0, coherence at its largest).
        {"uniform 0 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{0, 255}; }},
        {"uniform 179 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{179, 255}; }},
        {"uniform 255 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{255, 255}; }},
        // Bytes past 179 and at the ends, all at the largest weight.
        {"extreme bytes at 255",
         [](std::mt19937& r, int, int) {
             const int k = static_cast<int>(r() % 4);
             return std::array<int, 2>{k == 0 ? 0 : k == 1 ? 179 : 180 + static_cast<int>(r() % 76), 255};
         }},
        // The lowest scored strength beside the largest and the unscored.
        {"strengths 6, 7 and 255",
         [](std::mt19937& r, int, int) {
             const int k = static_cast<int>(r() % 3);
             return std::array<int, 2>{static_cast<int>(r() % 256), k == 0 ? 6 : k == 1 ? 7 : 255};
         }},
        // Random directions: most scores at or past the limit.
        {"random", [](std::mt19937& r, int, int) {
             return std::array<int, 2>{static_cast<int>(r() % 180), static_cast<int>(r() % 256)};
         }},
        // A slowly turning field with noise and a weak patch: the region
        // grows ring by ring and encloses blocks.
        {"smooth",
         [](std::mt19937& r, int i, int w) {
             const int x = i % w, y = i / w;
             const bool weak = x % 7 == 3 && y % 5 == 2;
             return std::array<int, 2>{(4 * x + 3 * y + static_cast<int>(r() % 7)) % 180,
                                       weak ? static_cast<int>(r() % 40) : 200 + static_cast<int>(r() % 56)};
         }},
    };
    int grown = 0, limited = 0;
    for (const auto& size : kSizes) {
        auto probe = sptest::blankEngine(size[0], size[1]);
        const int width = probe->level[3].width;
        const int n = levelSize(size);
        for (const auto& [name, fill] : patterns) {
            std::vector<std::uint8_t> orientation(n), strength(n);
            for (int i = 0; i < n; ++i) {
                const std::array<int, 2> v = fill(random, i, width);
                orientation[i] = static_cast<std::uint8_t>(v[0]);
                strength[i] = static_cast<std::uint8_t>(v[1]);
            }
            const Outcome fast = regionOf(size, orientation, strength, true);
            const Outcome plain = regionOf(size, orientation, strength, false);
            const std::string where = std::to_string(size[0]) + " x " + std::to_string(size[1]) + " " + name;
            EXPECT_EQ(fast.flags, plain.flags) << where;
            for (int ring = 0; ring <= 3; ++ring) EXPECT_EQ(fast.scores[ring], plain.scores[ring]) << where << " ring " << ring;
            grown += std::count_if(plain.flags.begin(), plain.flags.end(), [](std::uint8_t f) { return f != 0; }) > 0;
            limited += std::count_if(plain.scores[3].begin(), plain.scores[3].end(),
                                     [](std::int16_t s) { return s >= 370 && s != 400; }) > 0;
        }
    }
    // The cases reach both a region and scores past the limit.
    EXPECT_GT(grown, 10);
    EXPECT_GT(limited, 3);
}

TEST(Orientation, ConsistencyScoresAndReliabilitiesMatchTheRuleAroundTheScoreLimit) {
    // Sector votes turned from the centre by a spread that takes the
    // scores from 0 through the limit (370) to the largest; empty sectors,
    // the largest sums of a ring (96 points of weight 255 at sector weight
    // 64) and centre bytes past 179.
    std::mt19937 random(5502);
    int below = 0, past = 0;
    for (int round = 0; round < 20000; ++round) {
        const int centre = round % 7 == 0 ? 180 + static_cast<int>(random() % 76) : static_cast<int>(random() % 180);
        const int spread = static_cast<int>(random() % 120);
        const int a = round % 5 == 0 ? 255 : 7 + static_cast<int>(random() % 249);
        int X[8], Y[8], N[8];
        for (int k = 0; k < 8; ++k) {
            N[k] = round % 11 == 0 ? 96 * 64 : static_cast<int>(random() % 4353);
            if (random() % 9 == 0) N[k] = 0;
            const double turn = 2.0 * (centre + static_cast<int>(random() % (2 * spread + 1)) - spread) * M_PI / 180.0;
            const double length = N[k] == 0 ? 0.0 : N[k] * (round % 11 == 0 ? 255.0 : static_cast<double>(random() % 256));
            X[k] = static_cast<int>(std::lround(length * std::cos(turn)));
            Y[k] = static_cast<int>(std::lround(length * std::sin(turn)));
        }
        int fastReliability = -1, plainReliability = -1;
        const int fast = regionConsistency(X, Y, N, centre, a, fastReliability, true);
        const int plain = regionConsistency(X, Y, N, centre, a, plainReliability, false);
        ASSERT_EQ(fast, plain) << round;
        ASSERT_EQ(fastReliability, plainReliability) << round << " score " << plain;
        below += plain < 370 && plain >= 330;
        past += plain >= 370;
    }
    EXPECT_GT(below, 500);
    EXPECT_GT(past, 500);
}

TEST(Orientation, BlockAgreementKeepsTheFourLargestWeightsWhateverTheirOrder) {
    // The largest weights are taken eight pixels at a time in lanes and
    // merged at the end: rows of 8, 16 and 24 pixels (whole lanes), of 12
    // and 20 (4 more than a multiple of 8, the rest one by one) and of 3;
    // weights rising, falling, all equal, with ties at the top, with the
    // four largest in one lane or spread over lanes and rows, and
    // agreements that already hold larger or smaller weights.
    struct Block {
        int width, height;
    };
    const Block blocks[] = {{8, 8}, {16, 3}, {24, 1}, {12, 5}, {20, 7}, {3, 9}, {8, 1}, {1, 1}};
    using Order = int (*)(int index, int count, std::mt19937& random);
    const std::vector<std::pair<std::string, Order>> orders = {
        {"rising", [](int i, int n, std::mt19937&) { return i * 255 / (n > 1 ? n - 1 : 1); }},
        {"falling", [](int i, int n, std::mt19937&) { return 255 - i * 255 / (n > 1 ? n - 1 : 1); }},
        {"all 255", [](int, int, std::mt19937&) { return 255; }},
        {"all 0", [](int, int, std::mt19937&) { return 0; }},
        {"ties at the top", [](int i, int, std::mt19937& r) { return i % 5 == 0 ? 200 : static_cast<int>(r() % 200); }},
        {"largest in lane 3", [](int i, int, std::mt19937& r) { return i % 8 == 3 ? 250 - i / 8 : static_cast<int>(r() % 50); }},
        {"largest in the last lanes", [](int i, int n, std::mt19937&) { return i >= n - 4 ? 255 - (n - i) : 1; }},
        {"random", [](int, int, std::mt19937& r) { return static_cast<int>(r() % 256); }},
    };
    std::mt19937 random(5503);
    for (const Block& b : blocks)
        for (const auto& [name, order] : orders)
            for (int earlier = 0; earlier < 3; ++earlier) {
                const int W = b.width + 6, H = b.height + 2;
                // Magnitude bytes index the weight table one to one, so the
                // weight of each pixel is set through its magnitude.
                std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
                int weight[256];
                for (int m = 0; m < 256; ++m) weight[m] = m;
                const int n = b.width * b.height;
                for (int i = 0; i < W * H; ++i) {
                    angle[i] = static_cast<std::uint8_t>(random() % 256);
                    magnitude[i] = static_cast<std::uint8_t>(random() % 256);
                }
                for (int i = 0; i < n; ++i)
                    magnitude[(1 + i / b.width) * W + 5 + i % b.width] = static_cast<std::uint8_t>(order(i, n, random));
                GradientAgreement plain, fast;
                // None earlier, four small ones, or four above most.
                for (int k = 0; k < 4 && earlier > 0; ++k) plain.add(0, earlier == 1 ? 1 + k : 252 + k);
                fast = plain;
                const int reference = static_cast<int>(random() % 720) - 180;
                for (int y = 1; y < 1 + b.height; ++y)
                    for (int x = 5; x < 5 + b.width; ++x)
                        plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
                addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, 5, 1, 5 + b.width, 1 + b.height,
                                  reference);
                const std::string where = std::to_string(b.width) + " x " + std::to_string(b.height) + " " + name +
                                          " earlier " + std::to_string(earlier);
                EXPECT_EQ(std::vector<int>(fast.largest, fast.largest + 4),
                          std::vector<int>(plain.largest, plain.largest + 4))
                    << where;
                EXPECT_EQ(fast.along, plain.along) << where;
                EXPECT_EQ(fast.across, plain.across) << where;
            }
}

}  // namespace regionvotetest

// The reliable region's coherence with its quotients in lanes gives the
// integer rule's sum, inside the range where the lanes are exact and across
// the limits where the lane form hands over to the scalar one; and the plane
// block, cleared slot by slot as slots are first handed out, shows every
// plane as zero on first use (unless its writer fills it whole) and keeps
// what a released plane left.

namespace {

struct Votes {
    int X[8], Y[8], N[8];
};

void expectSameCoherence(const Votes& v, const char* what) {
    EXPECT_EQ(regionCoherence(v.X, v.Y, v.N, true), regionCoherence(v.X, v.Y, v.N, false))
        << what << ": X0 " << v.X[0] << " Y0 " << v.Y[0] << " N0 " << v.N[0];
}

}  // namespace

TEST(Orientation, CoherenceInLanesIsTheIntegerRule) {
    // Random votes of ring size (|X| up to 255 N + 96), votes a whole
    // quotient apart and just off it (the truncation's edge), negative sums
    // with quotients between -1 and 0, and empty sectors carrying sums.
    std::mt19937 random(6601);
    for (int round = 0; round < 40000; ++round) {
        Votes v;
        for (int k = 0; k < 8; ++k) {
            const int n = round % 13 == 0 ? 96 * 64 : 1 + static_cast<int>(random() % 6144);
            const int qx = static_cast<int>(random() % 513) - 256, qy = static_cast<int>(random() % 513) - 256;
            const int off = static_cast<int>(random() % 3) - 1;
            switch (round % 4) {
                case 0:  // anywhere in the ring's range
                    v.X[k] = static_cast<int>(random() % (2u * (255u * n + 96u) + 1u)) - (255 * n + 96);
                    v.Y[k] = static_cast<int>(random() % (2u * (255u * n + 96u) + 1u)) - (255 * n + 96);
                    break;
                case 1:  // at a whole quotient, or one either side
                    v.X[k] = qx * n + off;
                    v.Y[k] = qy * n - off;
                    break;
                case 2:  // small sums of both signs: quotients around 0
                    v.X[k] = static_cast<int>(random() % (2u * n + 1u)) - n;
                    v.Y[k] = static_cast<int>(random() % (2u * n + 1u)) - n;
                    break;
                default:  // the largest quotients of a ring at the lowest weights
                    v.X[k] = (k % 2 ? -1 : 1) * (255 * n + static_cast<int>(random() % 97));
                    v.Y[k] = (k % 3 ? 1 : -1) * (255 * n);
                    break;
            }
            v.N[k] = n;
            if (random() % 7 == 0) v.N[k] = 0;  // an empty sector keeps its sums
        }
        expectSameCoherence(v, "random");
        if (HasFailure()) return;
    }
}

TEST(Orientation, CoherenceOutsideTheExactRangeTakesTheScalarForm) {
    // Each case puts one sector at an edge of the lanes' range; the others
    // hold ordinary votes. Past an edge the scalar form must take over (a
    // quotient of 2^21 or a sum past 2^21 would round in single precision).
    // The quotients stay small enough for the rule's blended roots, which
    // take exponentially many steps on very large squares.
    struct Edge {
        const char* what;
        int x, y, n;
    };
    const Edge edges[] = {
        {"sum at 2^21 - 1", (1 << 21) - 1, 5, 4099},
        {"sum at 2^21", 1 << 21, 5, 4099},
        {"sum at -2^21", -(1 << 21), 7, 4097},
        {"sum far past, odd divisor", 16777213, -16777211, 4099},
        {"sum past 2^24, whole quotient", 16777217, 0, 172961},  // 97 x 172961
        {"quotient 2047", 2047 * 5 + 4, 0, 5},
        {"quotient 2048", 2048 * 5, 0, 5},
        {"quotient -2048", 0, -2048 * 3 - 2, 3},
        {"largest sums", INT_MAX, INT_MIN + 1, 1 << 20},
        // INT_MIN's size wraps below 0; in single precision it would give
        // -1025 where the rule gives -1024.
        {"sum at INT_MIN", INT_MIN, 5, 2095106},
        {"divisor at 2^21 - 1", 123456789, 5, (1 << 21) - 1},
        {"divisor past 2^21", 1999999999, -1999999999, (1 << 24) + 1},
        {"negative divisor", 1000, -3000, -7},
        {"empty sector with large sums", INT_MAX, INT_MIN, 0},
    };
    for (const Edge& edge : edges) {
        for (int at = 0; at < 8; at += 5) {
            Votes v;
            for (int k = 0; k < 8; ++k) {
                v.N[k] = 300 + 17 * k;
                v.X[k] = (k * 37 - 100) * v.N[k] + k;
                v.Y[k] = (90 - k * 29) * v.N[k] - k;
            }
            v.X[at] = edge.x;
            v.Y[at] = edge.y;
            v.N[at] = edge.n;
            expectSameCoherence(v, edge.what);
        }
    }
}

TEST(Orientation, PlaneSlotsReadZeroOnFirstUseAndKeepTheirBytesAfterRelease) {
    auto e = std::make_unique<Codex>();
    e->layoutLevels(92, 70);  // level 0 a multiple of 8 plus 4 wide
    const int limits[kLevelCount] = {3, 2, 2, 4, 0};
    e->setPlaneLimits(limits);
    for (int block = 0; block < 2; ++block) {
        // A second block from the same allocator may reuse the first's
        // bytes: it must read as zero all the same.
        ASSERT_TRUE(e->allocatePlaneBlock(true));
        for (int lv = 0; lv < 4; ++lv) {
            const std::size_t size = static_cast<std::size_t>(e->level[lv].size);
            for (int key = 10; key < 10 + limits[lv]; ++key) {
                std::uint8_t* p = e->getOrCreatePlane(key, lv);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(std::vector<std::uint8_t>(p, p + size), std::vector<std::uint8_t>(size, 0))
                    << "level " << lv << " key " << key;
                std::memset(p, 0xA5 ^ key, size);
            }
        }
        // A slot handed out again in the same block keeps what its last
        // plane left there, and a live plane is not cleared by a lookup.
        std::uint8_t* first = e->getOrCreatePlane(10, 0);
        e->releasePlane(10, 0);
        std::uint8_t* again = e->getOrCreatePlane(40, 0);
        ASSERT_EQ(again, first);
        EXPECT_EQ(again[0], 0xA5 ^ 10);
        EXPECT_EQ(again[e->level[0].size - 1], 0xA5 ^ 10);
        EXPECT_EQ(e->getOrCreatePlane(11, 0)[7], 0xA5 ^ 11);
        // A plane its writer fills whole is not cleared first, and its slot
        // is not cleared later either: it holds what the writer left.
        e->releasePlane(12, 0);
        std::uint8_t* whole = e->getOrCreateWholePlane(60, 0);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole[3], 0xA5 ^ 12);
        std::memset(whole, 0x77, static_cast<std::size_t>(e->level[0].size));
        e->releasePlane(60, 0);
        EXPECT_EQ(e->getOrCreatePlane(61, 0), whole);
        EXPECT_EQ(whole[e->level[0].size - 1], 0x77);
        // Poison still fills every created plane.
        e->setPoison(0x3C);
        e->releasePlane(11, 3);
        std::uint8_t* poisoned = e->getOrCreatePlane(50, 3);
        EXPECT_EQ(poisoned[0], 0x3C);
        EXPECT_EQ(poisoned[e->level[3].size - 1], 0x3C);
        e->setPoison(-1);
        for (auto& slots : e->slot)
            for (auto& s : slots)
                if (s.pixels) std::memset(s.pixels, 0xEE, static_cast<std::size_t>(e->level[&slots - e->slot].size));
        e->releasePlaneMemory();
    }
    // A block without clearing hands out its slots as they are.
    ASSERT_TRUE(e->allocatePlaneBlock(false));
    for (auto& slots : e->slot)
        for (auto& s : slots) EXPECT_FALSE(s.clearPending);
}

// The refinement's weighted end rows against the plain rule.

// The block's rows narrowed to those between its first and last weighted
// rows add what every pixel of the block adds by the plain rule (weight 0
// below weightedFrom), and only rows with no weighted byte are left out.
// Blocks of 1..8 columns and a wider one, blocks ending on the plane's last
// bytes (the eight-byte read would pass the end: the row is kept), weights
// from 1 and from 255, magnitudes mostly below the first weighted byte.
TEST(Orientation, WeightedEndRowsKeepEveryWeightedRow) {
    std::mt19937 random(2602);
    constexpr int W = 21, H = 19;
    std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
    for (int weightedFrom : {1, 2, 60, 254, 255}) {
        int weight[256];
        for (int m = 0; m < 256; ++m) weight[m] = m < weightedFrom ? 0 : 1 + (m * 7 + weightedFrom) % 255;
        for (int trial = 0; trial < 400; ++trial) {
            const int sparse = 1 + static_cast<int>(random() % 40);
            for (int i = 0; i < W * H; ++i) {
                angle[i] = static_cast<std::uint8_t>(random() % 180);
                magnitude[i] = static_cast<std::uint8_t>(
                    random() % static_cast<unsigned>(sparse) == 0 ? random() % 256 : random() % weightedFrom);
            }
            const int x0 = static_cast<int>(random() % (W - 1));
            const int x1 = std::min(W, x0 + 1 + static_cast<int>(random() % 10));
            const int y0 = static_cast<int>(random() % (H - 1));
            const int y1 = trial % 4 == 0 ? H : std::min(H, y0 + 1 + static_cast<int>(random() % 9));
            const int reference = static_cast<int>(random() % 360);
            int top = -1, bottom = -1;
            weightedEndRows(magnitude.data(), W, W * H, weightedFrom, x0, y0, x1, y1, top, bottom);
            ASSERT_LE(y0, top);
            ASSERT_LE(top, bottom);
            ASSERT_LE(bottom, y1);
            const auto weighted = [&](int y) {
                for (int x = x0; x < x1; ++x)
                    if (magnitude[y * W + x] >= weightedFrom) return true;
                return false;
            };
            for (int y = y0; y < y1; ++y)
                if (y < top || y >= bottom) {
                    ASSERT_FALSE(weighted(y)) << x0 << " " << y0 << " row " << y;
                }
            GradientAgreement plain, fast;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
            if (top < bottom)
                addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, x0, top, x1, bottom, reference);
            ASSERT_EQ(fast.along, plain.along) << weightedFrom << " " << trial;
            ASSERT_EQ(fast.across, plain.across) << weightedFrom << " " << trial;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]);
        }
    }
    // weightedFrom 0 leaves every row, whatever the bytes.
    int top = -1, bottom = -1;
    std::fill(magnitude.begin(), magnitude.end(), 0);
    weightedEndRows(magnitude.data(), W, W * H, 0, 2, 3, 9, 11, top, bottom);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(bottom, 11);
}
