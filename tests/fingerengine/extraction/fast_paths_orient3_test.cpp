// The orientation stages' own ring loops and row forms give what the engine's
// walks and the plain forms give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationDeviation.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "orientation_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Level-0 sizes: a width 4 more than a multiple of 8, odd sides, levels
// narrower than the largest ring, and one too small to keep the smaller
// rings' scores beside the largest's.
const std::vector<std::array<int, 2>> kSizes = {{300, 228}, {211, 157}, {92, 84}, {40, 24}, {9, 7}, {3, 1}};

// The walker's cursors as offsets into the engine's plane block, and its
// position.
std::vector<std::int64_t> walkerState(const Codex& e) {
    // Each cursor becomes its byte distance from the first pixel buffer of slot[0][0], so two
    // separate engines, each with its own buffers, can be compared by position rather than by
    // address. A null cursor becomes INT64_MIN, which no real offset matches, so a null and a set
    // cursor never compare equal.
    const auto offset = [&e](const std::uint8_t* p) -> std::int64_t {
        return p ? static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p) -
                                             reinterpret_cast<std::uintptr_t>(e.slot[0][0].pixels))
                 : INT64_MIN;
    };
    // The order is P's offset, the position px and py, ringMultiplier, then each Q cursor's
    // offset; one vector comparison checks them all.
    std::vector<std::int64_t> s = {offset(e.P), e.px, e.py, e.ringMultiplier};
    for (const auto* q : e.Q) s.push_back(offset(q));
    return s;
}

}  // namespace

// Checks that forEachRingEntry yields the same (index, offset, dx, dy, angle) entries as
// walkRingStepwise, whether the ring is listed whole or in consecutive ranges. It also checks that
// a callback returning false ends the listing.
TEST(OrientFastPaths3, RingEntriesAreThosePresentedByTheStepwiseWalk) {
    // Every centre of levels 1..4, every ring size, the whole ring and the
    // pieces between the smaller rings' ends; then a stop after three points.
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int lv = 1; lv <= 4; ++lv) {
            const Level& L = e->level[lv];
            // Levels above 3 take the level-3 plane. Only the cursor's distance from the centre is
            // recorded, so the plane serves as the base address of the walk.
            std::uint8_t* plane = e->getOrCreatePlane(1, lv > 3 ? 3 : lv);
            for (int cy = 0; cy < L.height; ++cy)
                for (int cx = 0; cx < L.width; ++cx)
                    for (int ring = 0; ring <= 4; ++ring) {
                        // The row-major index of the centre; it is also subtracted from every
                        // cursor position in the walk's record.
                        const std::ptrdiff_t centre = static_cast<std::ptrdiff_t>(cy) * L.width + cx;
                        std::vector<std::array<int, 5>> walked;
                        // The walk moves P, px and py from wherever they stand, so all three are
                        // placed on the centre before each walk.
                        e->P = plane + centre;
                        e->px = cx;
                        e->py = cy;
                        // Each visited point is recorded as the entry's index, the cursor's offset
                        // from the centre, its displacement from (cx, cy) and the angle the walk
                        // passes.
                        e->walkRingStepwise<0>(lv, ring, 1, [&](Codex& en, int angle, int index) {
                            const int offset = static_cast<int>(en.P - plane - centre);
                            walked.push_back({index, offset, en.px - cx, en.py - cy, angle});
                        });
                        // The range ends are 0, the point count of each smaller ring, then n.
                        // Inserting before the last element keeps n at the end; for ring 2 the
                        // list becomes {0, ringPointCount(0), ringPointCount(1), n}, and ring 0
                        // keeps just {0, n}.
                        const int n = ringPointCount(ring);
                        std::vector<int> ends = {0, n};
                        for (int k = 0; k < ring; ++k) ends.insert(ends.end() - 1, ringPointCount(k));
                        std::vector<std::array<int, 5>> listed;
                        // Each adjacent pair [ends[k], ends[k+1]) is listed by a separate call and
                        // appended. Equality with the walk shows that a range starting mid-ring
                        // resumes at the right entry.
                        for (std::size_t k = 0; k + 1 < ends.size(); ++k)
                            forEachRingEntry(L, cx, cy, ring, ends[k], ends[k + 1], [&](const RingStep& s, int i) {
                                listed.push_back({i, s.offset, s.dx, s.dy, s.angle});
                                return true;
                            });
                        ASSERT_EQ(listed, walked) << "level " << lv << " ring " << ring << " at " << cx << "," << cy;
                        std::vector<std::array<int, 5>> stopped;
                        // The callback returns false once it has recorded three entries, so the
                        // listing must stop after the third entry, or after the whole ring if it
                        // has fewer.
                        forEachRingEntry(L, cx, cy, ring, 0, n, [&](const RingStep& s, int i) {
                            stopped.push_back({i, s.offset, s.dx, s.dy, s.angle});
                            return stopped.size() < 3;
                        });
                        // The walk is cut to its first min(size, 3) entries to match what the
                        // stopped listing should hold.
                        walked.resize(walked.size() < 3 ? walked.size() : 3);
                        ASSERT_EQ(stopped, walked) << "level " << lv << " ring " << ring << " at " << cx << "," << cy;
                    }
        }
    }
}

// Each case runs markReliableRegion twice on identical inputs, once in the stage form and once in
// the plain form. The flags, the four ring score arrays and, where the last walk was an
// enclosed-block pass, the walker's final state must agree.
TEST(OrientFastPaths3, ReliableRegionMatchesThePlainWalksOnRandomAndRealPlanes) {
    // Random block orientations and strengths (with the unscored strengths
    // 0..6, the extremes and bytes past 179 among them) on every size, and
    // real prints; the stage's form against the plain one: flags, the four
    // score arrays, and where the walker ends after the enclosed-block passes.
    std::mt19937 random(2628);
    // engines[0] runs the stage form and engines[1] the plain form.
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
                // The ring scores are read back from the derivative buffers, so these are
                // allocated before marking.
                ASSERT_TRUE(e->allocateDerivativeBuffers());
            }
            const Level& L = c.engines[0]->level[3];
            std::vector<std::uint8_t> orientation(L.size), strength(L.size);
            for (int i = 0; i < L.size; ++i) {
                // One draw of r per block sets both the strength mix and pattern 2's orientation.
                // r of 0 gives strength 0..6, 1 gives 255, 2 gives 7, any other value gives a
                // random byte; for pattern 2, r below 5 gives 0, 5..9 gives 179 and 10..15 gives
                // 255.
                const int r = static_cast<int>(random() % 16);
                // Pattern 1: a smooth field with noise, so that regions grow;
                // pattern 2: the extremes.
                orientation[i] = static_cast<std::uint8_t>(
                    pattern == 0   ? random() % 180
                    : pattern == 1 ? (i % L.width * 7 + i / L.width * 3 + random() % 9) % 180
                                   : (r < 5 ? 0 : r < 10 ? 179 : 255));
                strength[i] = static_cast<std::uint8_t>(r == 0 ? random() % 7 : r == 1 ? 255 : r == 2 ? 7 : random() % 256);
            }
            // Both engines receive the same planes, so any difference comes from the form alone.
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
            // Both engines run the same three stages in this order on the same print.
            e = sptest::engineFor(g, -1);
            e->computeGradients();
            e->estimateBlockOrientation();
            e->clipStrengthPeaks();
        }
        cases.push_back(std::move(c));
    }
    int filled = 0;
    for (Case& c : cases) {
        // k == 0 passes true, selecting the stage form for engines[0].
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
        // Rings 0 and 1 sit in derivative[1] and rings 2 and 3 in derivative[3], the odd ring in
        // the second half. For example, ring 3 starts at derivative[3] + L.size.
        for (int ring = 0; ring <= 3; ++ring) {
            const std::int16_t* scores[2];
            for (int k = 0; k < 2; ++k)
                scores[k] = c.engines[k]->derivative[ring < 2 ? 1 : 3] + (ring % 2) * static_cast<std::ptrdiff_t>(L.size);
            EXPECT_EQ(std::vector<std::int16_t>(scores[0], scores[0] + L.size),
                      std::vector<std::int16_t>(scores[1], scores[1] + L.size))
                << c.name << " ring " << ring;
        }
        // The plain engine's walker state is compared only when its Q[0] is null.
        if (!plain.Q[0]) {  // the last walk was one of the enclosed-block passes
            ++filled;
            EXPECT_EQ(walkerState(fast), walkerState(plain)) << c.name;
        }
    }
    // There are 6 sizes × 3 patterns + 2 prints = 20 cases, so more than 10 must have reached the
    // walker comparison, which keeps that check from passing by never running.
    EXPECT_GT(filled, static_cast<int>(cases.size()) / 2);
}

// Covers every pair of angles 0..359. The tabled difference must equal orientationDifference, and
// both its absolute value and the tabled distance must equal orientationDistance.
TEST(OrientFastPaths3, TabledOrientationDifferenceIsTheFoldOfEveryPair) {
    for (int a = 0; a < 360; ++a)
        for (int b = 0; b < 360; ++b) {
            ASSERT_EQ(normalisedOrientationDifference(a, b), orientationDifference(a, b)) << a << " " << b;
            ASSERT_EQ(std::abs(normalisedOrientationDifference(a, b)), orientationDistance(a, b)) << a << " " << b;
            ASSERT_EQ(normalisedOrientationDistance(a, b), orientationDistance(a, b)) << a << " " << b;
        }
}

TEST(OrientFastPaths3, BlockAgreementAddsWhatThePixelRuleAdds) {
    // A plane 4 more than a multiple of 8 wide; whole, clipped and empty
    // blocks; angle bytes past 179, references past a turn, and the extreme
    // weights; agreements that start with earlier pixels' largest weights.
    std::mt19937 random(2629);
    // 76 is 8 × 9 + 4, so a row ends with four pixels beyond the last whole group of eight.
    const int W = 76, H = 21;
    std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
    int weight[256];
    for (int round = 0; round < 3000; ++round) {
        // kind 1 draws angle bytes from 179..255, kind 2 makes every weight 0 or 255, kind 3 makes
        // weight[m] = m, and kind 0 is random throughout.
        const int kind = round % 4;
        for (int i = 0; i < W * H; ++i) {
            angle[i] = static_cast<std::uint8_t>(kind == 1 ? 179 + random() % 77 : random() % 256);
            magnitude[i] = static_cast<std::uint8_t>(random() % 256);
        }
        for (int m = 0; m < 256; ++m)
            weight[m] = kind == 2 ? (random() % 2) * 255 : kind == 3 ? m : static_cast<int>(random() % 256);
        // x0 is at most W − 9 and x1 at most x0 + 8, so x1 ≤ 75 and the block stays in the plane.
        // Likewise y1 ≤ 20. A block is empty when x1 == x0 or y1 == y0.
        const int x0 = static_cast<int>(random() % (W - 8)), y0 = static_cast<int>(random() % (H - 8));
        const int x1 = x0 + static_cast<int>(random() % 9), y1 = y0 + static_cast<int>(random() % 9);
        // The reference lies in −300..899, past a full turn either side of the doubled angles
        // 0..510.
        const int reference = static_cast<int>(random() % 1200) - 300;
        GradientAgreement plain, fast;
        // Every third round, four adds with difference 0 and random weights fill the largest
        // weights in advance. The fast agreement then copies this state, so both forms start
        // equal.
        for (int k = 0; k < 4 && round % 3 == 0; ++k) plain.add(0, static_cast<int>(random() % 256));
        fast = plain;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
        // The block is the half-open rectangle [x0, x1) × [y0, y1) of a plane with row stride W.
        addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, x0, y0, x1, y1, reference);
        ASSERT_EQ(fast.along, plain.along) << round;
        ASSERT_EQ(fast.across, plain.across) << round;
        ASSERT_EQ(std::vector<int>(fast.largest, fast.largest + 4), std::vector<int>(plain.largest, plain.largest + 4))
            << round;
    }
}

// The row form must call back once per pixel in row-major order with the same values as the plain
// rule.
TEST(OrientFastPaths3, LevelVectorsInRowsAreThoseOfEachPixel) {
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
                // kind 1 makes every vector byte 0 and kind 2 makes every one 255; kind 3 draws
                // orientation bytes from 180..255.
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
                    // Pixels off the outermost ring take the oriented 3×3 mean about 127. Ring
                    // pixels take their bytes minus 127, so 0 gives −127 and 255 gives 128.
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

// Every level-3 block is walked on ring 0 twice: once with voteTwoSides against ringSideSums, and
// once with voteSectorAgreement against ringAgreementSums (eight sector sums and the point count).
TEST(OrientFastPaths3, DeviationRingSumsAreThoseOfTheEngineWalks) {
    // Every block of level 3 on each size, against the walker placed on the
    // block with the vote callbacks: random directions and weights, the
    // extremes, and direction bytes past 179.
    std::mt19937 random(2631);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        std::uint8_t* direction = e->getOrCreatePlane(1, 3);
        std::uint8_t* weight = e->getOrCreatePlane(2, 3);
        // The angle weights for differences 0..180 are drawn once and used by every kind.
        for (int m = 0; m <= 180; ++m) e->angleWeights[m] = static_cast<std::int32_t>(random() % 400);
        for (int kind = 0; kind < 3; ++kind) {
            for (int i = 0; i < L.size; ++i) {
                // kind 2 draws direction bytes from 170..255, crossing 179; kind 1 makes every
                // weight 0 or 255.
                direction[i] = static_cast<std::uint8_t>(kind == 2 ? 170 + random() % 86 : random() % 180);
                weight[i] = static_cast<std::uint8_t>(kind == 1 ? (random() % 2) * 255 : random() % 256);
            }
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    // The walker is placed at the block and its votes cleared before each walk.
                    // The previous walk has moved the walker and left sums behind, so each
                    // comparison must start from this reset.
                    const auto place = [&](std::uint8_t* q0) {
                        e->P = direction + i;
                        e->Q[0] = q0;
                        e->px = x;
                        e->py = y;
                        e->voteCentre = direction[i];
                        e->clearVotes();
                    };
                    // Q[0] points at the block's weight byte for the side vote.
                    place(weight + i);
                    e->walkRingWith<1>(3, 0, 1, voteTwoSides);
                    const SideSums sides = ringSideSums(L, direction, weight, x, y);
                    ASSERT_EQ(std::vector<int>({sides.X[0], sides.X[1], sides.Y[0], sides.Y[1]}),
                              std::vector<int>({e->sideX[0], e->sideX[1], e->sideY[0], e->sideY[1]}))
                        << size[0] << " x " << size[1] << " block " << x << "," << y;
                    // The sector vote is walked with no second plane.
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

// Checks copyToChildren against setting each parent's children through forEachChild, and
// smoothInside against the plain smoothing of the support code.
TEST(OrientFastPaths3, ChildCopiesAndSmoothingFollowTheirPixelRules) {
    // Levels with odd and even sides, one and two pixels across.
    std::mt19937 random(2632);
    for (const auto& size : std::vector<std::array<int, 2>>{{12, 9}, {13, 7}, {1, 5}, {2, 2}, {3, 3}, {6, 1}, {29, 31}}) {
        Level fine, coarse;
        fine.width = size[0];
        fine.height = size[1];
        // The coarse sides are the fine ones halved, rounding up: 13 gives 7 and 1 gives 1.
        coarse.width = (fine.width + 1) / 2;
        coarse.height = (fine.height + 1) / 2;
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> from(static_cast<std::size_t>(coarse.width * coarse.height));
            std::vector<std::uint8_t> grid(static_cast<std::size_t>(fine.width * fine.height));
            for (auto& b : from) b = static_cast<std::uint8_t>(kind == 1 ? 255 : random() % 256);
            for (auto& b : grid) b = static_cast<std::uint8_t>(kind == 1 ? 255 : kind == 2 ? 0 : random() % 256);
            // Both outputs start at 7, so a pixel that either form leaves unwritten only matches
            // if the other form also leaves it.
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
