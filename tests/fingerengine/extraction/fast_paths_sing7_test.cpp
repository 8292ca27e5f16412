// Sector votes in four lanes (a point's sectors by number modulo 4) against
// the vote tables and their eight-lane sums, and the reliable region's
// stage form, which takes them with per-direction counts for rings that keep
// off the frame and tests its enclosed-block walks every four points,
// against the plain walks: on levels whose blocks sit at every distance from
// the frame up to past the largest ring's reach, with every direction byte.
// Also the singular marking's plane of nearest singular points against the
// plain least over the points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

#if defined(__SSE2__)

TEST(SingFastPaths7, SectorRowsHoldEachPositiveWeightInTheLaneOfItsSectorModuloFour) {
    const vote::Tables& t = vote::tables();
    for (int u = -359; u <= 255; ++u) {
        const SectorRows::Row& row = kSectorRows.row[u + 359];
        const std::int16_t* const c = t.sectors[vote::voteRow(u, 0)].weight;
        for (int s = 0; s < 8; ++s) {
            const int lane = s & 3;
            const bool here = (row.low[lane] != 0) == (s < 4);
            // Every positive weight sits in its lane; a lane of the other
            // half of the circle holds this sector's weight as 0.
            EXPECT_EQ(here ? row.pairs[2 * lane] : 0, c[s] > 0 ? c[s] : 0) << "u " << u << " sector " << s;
        }
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(row.pairs[2 * lane + 1], 1) << "u " << u;
            EXPECT_TRUE(row.low[lane] == 0 || row.low[lane] == -1) << "u " << u;
        }
        EXPECT_EQ(&sectorRow(0, -u), &row);
    }
    // The interior counts are the ring prefixes' sums of the weights.
    const EngineTables& e = engineTables();
    for (int centre = 0; centre < 256; ++centre)
        for (int ring = 0; ring < kCountedRings; ++ring) {
            int sum[8] = {};
            for (int k = 0; k < ringPointCount(ring); ++k)
                for (int s = 0; s < 8; ++s) sum[s] += t.sectors[vote::voteRow(centre, e.ring[k].angle)].weight[s];
            for (int s = 0; s < 8; ++s)
                EXPECT_EQ(kSectorRows.interiorCounts[centre][ring][s], sum[s]) << centre << " " << ring << " " << s;
        }
}

TEST(SingFastPaths7, FourLaneSumsAreTheEightLaneSums) {
    // Walks of 1..96 points around every centre byte, with directions at
    // 0, 179, past 179 and random, weights 0, 1, 255 and random, and ring
    // angles at the ends of 0..359: X, Y and N must be those of
    // vote::SectorSums<true> (the terms one by one, also their rounding).
    const vote::Tables& t = vote::tables();
    std::mt19937 random(7701);
    const auto pick = [&random](std::initializer_list<int> ends, int below) {
        const int k = static_cast<int>(random() % (ends.size() + 2));
        return k < static_cast<int>(ends.size()) ? ends.begin()[k] : static_cast<int>(random() % below);
    };
    for (int round = 0; round < 6000; ++round) {
        const int centre = round % 256;
        const int points = 1 + static_cast<int>(random() % 96);
        vote::SectorSums<true> plain(t);
        SectorLaneSums lanes;
        for (int k = 0; k < points; ++k) {
            const int angle = pick({0, 359, 180, 90}, 360);
            const int v = pick({0, 179, 180, 255}, 256);
            const int w = round % 7 == 0 ? 255 : pick({0, 1, 255}, 256);
            plain.add(vote::voteRow(centre, angle), v, w);
            lanes.add<true>(sectorRow(centre, angle), t.weightPairs[w], t.lanes[v]);
        }
        int X[2][8], Y[2][8], N[2][8];
        plain.write(X[0], Y[0], N[0]);
        lanes.write(X[1], Y[1], N[1]);
        for (int s = 0; s < 8; ++s) {
            ASSERT_EQ(X[1][s], X[0][s]) << "round " << round << " sector " << s;
            ASSERT_EQ(Y[1][s], Y[0][s]) << "round " << round << " sector " << s;
            ASSERT_EQ(N[1][s], N[0][s]) << "round " << round << " sector " << s;
        }
        // Without counts the same X and Y.
        int Xs[8], Ys[8];
        lanes.writeSums(Xs, Ys);
        for (int s = 0; s < 8; ++s) ASSERT_TRUE(Xs[s] == X[0][s] && Ys[s] == Y[0][s]) << round;
    }
}

#endif

namespace {

struct Outcome {
    std::vector<std::uint8_t> flags;
    std::vector<std::int16_t> scores[4];
    std::vector<std::int64_t> walker;  // P, Q0, px, py and multiplier, as the last walks left them
};

Outcome regionOf(int w0, int h0, const std::vector<std::uint8_t>& orientation, const std::vector<std::uint8_t>& strength,
                 bool stageForm) {
    auto e = sptest::blankEngine(w0, h0);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    const Level& L = e->level[3];
    std::copy(orientation.begin(), orientation.end(), e->getOrCreatePlane(plane::kBlockOrientation, 3));
    std::copy(strength.begin(), strength.end(), e->getOrCreatePlane(spplane::kClippedStrength, 3));
    const std::uint8_t* const base = e->slot[0][0].pixels;
    markReliableRegion(*e, stageForm);
    Outcome o;
    const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, 3);
    o.flags.assign(flags, flags + L.size);
    for (int ring = 0; ring <= 3; ++ring) {
        const std::int16_t* s = e->derivative[ring < 2 ? 1 : 3] + (ring % 2) * static_cast<std::ptrdiff_t>(L.size);
        o.scores[ring].assign(s, s + L.size);
    }
    const auto offset = [base](const std::uint8_t* p) { return p ? static_cast<std::int64_t>(p - base) : -1; };
    o.walker = {offset(e->P), offset(e->Q[0]), e->px, e->py, e->ringMultiplier};
    return o;
}

}  // namespace

TEST(SingFastPaths7, ReliableRegionStageFormIsThePlainWalksAtEveryDistanceFromTheFrame) {
    // Level widths around twice the largest ring's reach (blocks inside it,
    // at it and just past it), widths 4 more than a multiple of 8 in level-0
    // pixels and odd heights.
    const int reach = engineTables().ringReach[3];
    std::vector<std::array<int, 2>> sizes;
    for (int blocks = 2 * reach; blocks <= 2 * reach + 5; ++blocks) sizes.push_back({8 * blocks + 4, 8 * (blocks + 1) + 1});
    sizes.push_back({8 * (2 * reach + 9) + 4, 8 * (2 * reach + 2) + 3});
    std::mt19937 random(7702);
    using Fill = std::array<int, 2> (*)(std::mt19937&, int x, int y, int i);
    const std::vector<std::pair<std::string, Fill>> patterns = {
        // Every direction byte, cycled over the blocks, at the largest weight:
        // each byte's counts meet blocks inside and near the frame.
        {"every byte at 255", [](std::mt19937&, int, int, int i) { return std::array<int, 2>{(i * 37) % 256, 255}; }},
        // One direction everywhere, with weak blocks that stay unscored.
        {"uniform with unscored",
         [](std::mt19937& r, int, int, int) {
             return std::array<int, 2>{100, r() % 5 == 0 ? static_cast<int>(r() % 7) : 200 + static_cast<int>(r() % 56)};
         }},
        // A slowly turning field with weak holes: the region grows ring by
        // ring and the passes enclose blocks.
        {"turning field with holes",
         [](std::mt19937& r, int x, int y, int) {
             const bool hole = (x % 4 == 2 && y % 3 == 1) || (x + y) % 9 == 4;
             return std::array<int, 2>{(5 * x + 2 * y + static_cast<int>(r() % 5)) % 180,
                                       hole ? 7 + static_cast<int>(r() % 20) : 180 + static_cast<int>(r() % 76)};
         }},
        // Half the blocks follow a smooth field, half point anywhere: a
        // sparse region, whose enclosed blocks often hang on one flagged
        // ring point in a sector.
        {"patchy",
         [](std::mt19937& r, int x, int y, int) {
             return std::array<int, 2>{r() % 2 ? (3 * x + 4 * y) % 180 : static_cast<int>(r() % 180),
                                       7 + static_cast<int>(r() % 249)};
         }},
        // Bytes past 179 and random weights.
        {"random", [](std::mt19937& r, int, int, int) {
             return std::array<int, 2>{static_cast<int>(r() % 256), static_cast<int>(r() % 256)};
         }},
    };
    int enclosed = 0, filled = 0;
    for (const auto& size : sizes) {
        auto probe = sptest::blankEngine(size[0], size[1]);
        const Level& L = probe->level[3];
        for (const auto& [name, fill] : patterns) {
            std::vector<std::uint8_t> orientation(static_cast<std::size_t>(L.size)), strength(orientation.size());
            for (int i = 0; i < L.size; ++i) {
                const std::array<int, 2> v = fill(random, i % L.width, i / L.width, i);
                orientation[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[0]);
                strength[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[1]);
            }
            const Outcome fast = regionOf(size[0], size[1], orientation, strength, true);
            const Outcome plain = regionOf(size[0], size[1], orientation, strength, false);
            const std::string where = std::to_string(L.width) + " x " + std::to_string(L.height) + " blocks, " + name;
            EXPECT_EQ(fast.flags, plain.flags) << where;
            for (int ring = 0; ring <= 3; ++ring) EXPECT_EQ(fast.scores[ring], plain.scores[ring]) << where << " ring " << ring;
            // The stage leaves the walker as the plain walks do when their
            // last walk was an enclosed-block pass (no companion cursor).
            if (plain.walker[1] < 0) {
                EXPECT_EQ(fast.walker, plain.walker) << where;
            }
            filled += plain.walker[1] < 0;
            enclosed += std::count_if(plain.flags.begin(), plain.flags.end(),
                                      [](std::uint8_t f) { return (f & blockflag::kChainB) != 0; }) > 0;
        }
    }
    // The enclosed-block passes flag blocks, and walk last, in a good part
    // of the cases.
    EXPECT_GT(enclosed, 6);
    EXPECT_GT(filled, 12);
}

TEST(SingFastPaths7, NearestSingularDistancesAreThePlainLeastOverThePoints) {
    // The plain rule per block: the least rounded distance of a singular
    // point less than 4 blocks away along each axis, else 4. Points near and
    // past the level's sides (also at negative positions), repeated points,
    // points of other kinds, and levels narrower than a point's reach.
    std::mt19937 random(7703);
    const std::array<int, 2> sizes[] = {{20, 13}, {7, 5}, {1, 1}, {3, 9}, {33, 2}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        for (int round = 0; round < 300; ++round) {
            const int count = static_cast<int>(random() % 17);
            int bx[16], by[16], kind[16];
            const int kinds[] = {kWhorl, kCore, kDelta, 0, 3, kCore | 0x80};
            for (int j = 0; j < count && j < 16; ++j) {
                bx[j] = static_cast<int>(random() % static_cast<unsigned>(w + 10)) - 5;
                by[j] = static_cast<int>(random() % static_cast<unsigned>(h + 10)) - 5;
                if (j > 0 && random() % 6 == 0) {
                    bx[j] = bx[j - 1];
                    by[j] = by[j - 1];
                }
                kind[j] = kinds[random() % 6];
            }
            const int n = count < 16 ? count : 16;
            std::vector<std::uint8_t> fast(static_cast<std::size_t>(w * h));
            nearestSingularDistances(bx, by, kind, n, w, h, fast.data());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int nearest = 4;
                    for (int j = 0; j < n; ++j) {
                        if (!isSingular(kind[j])) continue;
                        const int dx = bx[j] - x, dy = by[j] - y;
                        if (dx <= -4 || dx >= 4 || dy <= -4 || dy >= 4) continue;
                        const int d = roundedSqrt(dx * dx + dy * dy);
                        if (d < nearest) nearest = d;
                    }
                    ASSERT_EQ(fast[static_cast<std::size_t>(y * w + x)], nearest)
                        << w << " x " << h << " round " << round << " at " << x << ", " << y;
                }
        }
    }
}
