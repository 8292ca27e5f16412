// The pyramid's one-table gradient bytes, the two-sided ring vote's vector
// sums and the sector agreement table against the plain rules they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

int plainGradientBytes(int hx, int vy) {
    const std::int64_t n = static_cast<std::int64_t>(hx) * hx + static_cast<std::int64_t>(vy) * vy;
    return vectorAngle(-hx, vy) / 2 | ((roundedSqrt(n) >> 2) & 0xFF) << 8;
}

}  // namespace

TEST(PyramidGradientBytes, AreTheHalfAngleAndQuarterMagnitude) {
    // Every pair around the short table's edges (-64..63) and out to past the
    // Sobel range, then the extremes of the 16-bit derivative planes.
    for (int hx = -1100; hx <= 1100; ++hx)
        for (int vy = -1100; vy <= 1100; ++vy) ASSERT_EQ(gradientBytes(hx, vy), plainGradientBytes(hx, vy)) << hx << "," << vy;
    const int kExtremes[] = {-32768, -32767, -1024, -65, -64, -63, -1, 0, 1, 63, 64, 1023, 1024, 32767};
    for (int hx : kExtremes)
        for (int vy : kExtremes) EXPECT_EQ(gradientBytes(hx, vy), plainGradientBytes(hx, vy)) << hx << "," << vy;
}

TEST(PyramidGradientBytes, RowsAreThePixelBytes) {
    // Rows of every length up to 45 (tails of 0..7 after the steps of eight)
    // and one of 388 - 2, mixing short, long and far pairs in every lane:
    // random over the Sobel range, small values round the short table's
    // edges, and the 16-bit extremes.
    std::mt19937 random(2631);
    const std::int16_t kEdges[] = {-32768, -32767, -1025, -1024, -1023, -65, -64, -63, -1, 0,
                                   1,      62,     63,    64,    65,    1023, 1024, 32767};
    std::vector<int> lengths;
    for (int n = 0; n <= 45; ++n) lengths.push_back(n);
    lengths.push_back(386);
    for (int kind = 0; kind < 4; ++kind)
        for (int n : lengths)
            for (int round = 0; round < 20; ++round) {
                std::vector<std::int16_t> hx(n), vy(n);
                for (int i = 0; i < n; ++i) {
                    const auto pick = [&]() -> std::int16_t {
                        switch (kind) {
                        case 0: return static_cast<std::int16_t>(static_cast<int>(random() % 2041) - 1020);
                        case 1: return static_cast<std::int16_t>(static_cast<int>(random() % 141) - 70);
                        case 2: return kEdges[random() % (sizeof kEdges / sizeof kEdges[0])];
                        default: return static_cast<std::int16_t>(random() % 8 ? static_cast<int>(random() % 121) - 60
                                                                              : static_cast<int>(random() % 65536) - 32768);
                        }
                    };
                    hx[static_cast<std::size_t>(i)] = pick();
                    vy[static_cast<std::size_t>(i)] = pick();
                }
                std::vector<std::uint8_t> angle(n + 1, 0xA5), magnitude(n + 1, 0x5A);
                gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
                for (int i = 0; i < n; ++i) {
                    const std::size_t k = static_cast<std::size_t>(i);
                    const int plain = plainGradientBytes(hx[k], vy[k]);
                    ASSERT_EQ(angle[k], plain & 0xFF) << "kind " << kind << " n " << n << " at " << i << ": " << hx[k]
                                                      << "," << vy[k];
                    ASSERT_EQ(magnitude[k], plain >> 8) << "kind " << kind << " n " << n << " at " << i << ": "
                                                        << hx[k] << "," << vy[k];
                }
                // Nothing past the row is written.
                ASSERT_EQ(angle[static_cast<std::size_t>(n)], 0xA5);
                ASSERT_EQ(magnitude[static_cast<std::size_t>(n)], 0x5A);
            }
}

namespace {

struct Sums {
    int x[2], y[2];
    bool operator==(const Sums& o) const {
        return x[0] == o.x[0] && x[1] == o.x[1] && y[0] == o.y[0] && y[1] == o.y[1];
    }
};

Sums sumsOf(const Codex& e) { return {{e.sideX[0], e.sideX[1]}, {e.sideY[0], e.sideY[1]}}; }

// The two-sided vote by its plain rule over the walk: a side whose cosine
// weight is positive takes round(cos2 w c), round(sin2 w c).
Sums plainTwoSides(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                   int centre) {
    sptest::placeCursors(e, level, direction, weight, x, y);
    Sums s{};
    e.walkRingWith<1>(level, size, 1, [&](Codex& en, int angle, int) {
        for (int side = 0; side < 2; ++side) {
            const int c = en.tables.cosineWeight(sptest::plainWrap(centre - angle + 180 * side));
            if (c > 0) sptest::plainAdd(en, *en.P, *en.Q[0], c, s.x[side], s.y[side]);
        }
    });
    return s;
}

}  // namespace

TEST(TwoSidedVoteSums, EveryDirectionAndWeightByte) {
    // Planes of one direction and one weight, so that every point of the ring
    // rounds the same cos2 w and sin2 w against its own side weight: each
    // direction byte (cosines and sines of both signs, 0 on the axes, and the
    // bytes past 179) with each weight byte, at centres that move the sides
    // round the ring; levels 0 and 2 of a width 4 more than a multiple of 8.
    auto e = sptest::blankEngine(284, 90);
    for (int level : {0, 2}) {
        const Level& L = e->level[level];
        std::uint8_t* direction = e->getOrCreatePlane(1, level);
        std::uint8_t* weight = e->getOrCreatePlane(2, level);
        ASSERT_TRUE(direction && weight);
        const RingOffsets ring(*e, level, 3);
        const int x = L.width / 2, y = L.height / 2;
        ASSERT_TRUE(ring.keepsOffFrame(x, y));
        for (int v = 0; v < 256; ++v)
            for (int w = 0; w < 256; w += level == 0 ? 1 : 15) {
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(v);
                    weight[i] = static_cast<std::uint8_t>(w);
                }
                for (int centre : {v, (v * 37 + w) % 256, 255 - v}) {
                    const Sums plain = plainTwoSides(*e, level, 3, x, y, direction, weight, centre);
                    ringTwoSides(*e, ring, x, y, direction, weight, centre);
                    ASSERT_TRUE(sumsOf(*e) == plain) << "level " << level << " v " << v << " w " << w << " centre "
                                                     << centre;
                }
            }
    }
}

TEST(TwoSidedVoteSums, RandomPlanesEveryRingSize) {
    // Random and extreme planes, every ring size and every centre byte, at
    // points inside and on the frame of odd levels.
    std::mt19937 random(2630);
    for (const auto& size : {std::pair<int, int>{283, 77}, std::pair<int, int>{45, 39}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        for (int level : {0, 2}) {
            const Level& L = e->level[level];
            std::uint8_t* direction = e->getOrCreatePlane(1, level);
            std::uint8_t* weight = e->getOrCreatePlane(2, level);
            ASSERT_TRUE(direction && weight);
            for (int fill = 0; fill < 2; ++fill) {
                static const int kDirections[] = {0, 44, 45, 46, 89, 90, 134, 135, 136, 179, 180, 255};
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(fill ? kDirections[random() % 12] : random() & 0xFF);
                    weight[i] = static_cast<std::uint8_t>(fill ? (random() % 2 ? 255 : 0) : random() & 0xFF);
                }
                for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int centre = 0; centre < 256; ++centre) {
                        const int points[2][2] = {{L.width / 2 + centre % 3, L.height / 2},
                                                  {(centre * 11) % L.width, centre % 2 ? L.height - 1 : 2}};
                        for (const auto& at : points) {
                            const Sums plain =
                                plainTwoSides(*e, level, ringSize, at[0], at[1], direction, weight, centre);
                            ringTwoSides(*e, ring, at[0], at[1], direction, weight, centre);
                            ASSERT_TRUE(sumsOf(*e) == plain) << size.first << "x" << size.second << " level " << level
                                                             << " ring " << ringSize << " centre " << centre;
                        }
                    }
                }
            }
        }
    }
}

TEST(SectorAgreementTable, EveryRowIsTheSectorAxisDistance) {
    // Every difference of direction and centre, rows past the first half turn
    // included, with angle weights that tell every entry apart.
    auto e = sptest::blankEngine(64, 64);
    for (int i = 0; i < 181; ++i) e->angleWeights[i] = 1000 * i - 7;
    const SectorAgreementTable table(*e);
    for (int d = -255; d <= 255; ++d)
        for (int s = 0; s < 8; ++s) {
            int t = (2 * (((d % 180) + 180) % 180) + 45 * s) % 360;
            if (t > 180) t = 360 - t;
            ASSERT_EQ(table.weight[255 - d][s], e->angleWeights[90 + t / 2]) << d << " " << s;
        }
}

TEST(MarkAroundSingular, IsEveryPixelsOwnRingWalk) {
    // Planes of sparse singular pixels in runs of every length, some at the
    // frame, among zeros and other marks, on levels of odd sizes and one 4
    // more than a multiple of 8; the marked plane and the walker's last
    // place must be those of a walk around each singular pixel in turn.
    std::mt19937 random(2632);
    const int kKinds[] = {kCore, kDelta, kWhorl, 1, 64, 200};
    for (const auto& size : {std::pair<int, int>{284, 90}, std::pair<int, int>{283, 77}, std::pair<int, int>{45, 39}})
        for (int level : {0, 1, 3})
            for (int round = 0; round < 6; ++round) {
                auto fast = sptest::blankEngine(size.first, size.second);
                auto slow = sptest::blankEngine(size.first, size.second);
                const Level& L = fast->level[level];
                std::uint8_t* a = fast->getOrCreatePlane(1, level);
                std::uint8_t* b = slow->getOrCreatePlane(1, level);
                ASSERT_TRUE(a && b);
                for (int i = 0; i < L.size; ++i) a[i] = 0;
                // Runs of 1..12 pixels of random kinds.
                const int runs = 1 + static_cast<int>(random() % 12);
                for (int r = 0; r < runs; ++r) {
                    const int x = static_cast<int>(random() % static_cast<unsigned>(L.width));
                    const int y = static_cast<int>(random() % static_cast<unsigned>(L.height));
                    const int length = 1 + static_cast<int>(random() % 12);
                    for (int k = 0; k < length && x + k < L.width; ++k)
                        a[y * L.width + x + k] = static_cast<std::uint8_t>(kKinds[random() % 6]);
                }
                if (round == 0) a[0] = static_cast<std::uint8_t>(kCore);  // a corner
                std::copy(a, a + L.size, b);
                // A walker left alone (no singular pixel) stays at the start.
                fast->P = a;
                slow->P = b;
                fast->px = slow->px = fast->py = slow->py = 0;
                const RingOffsets ring(*fast, level, 3);
                markAroundSingular(*fast, ring, a, 64);
                for (int y = 0; y < L.height; ++y)
                    for (int x = 0; x < L.width; ++x) {
                        std::uint8_t* p = b + y * L.width + x;
                        if (!isSingular(*p)) continue;
                        slow->P = p;
                        slow->Q[0] = slow->Q[1] = slow->Q[2] = slow->Q[3] = nullptr;
                        slow->px = x;
                        slow->py = y;
                        slow->walkRingWith<0>(level, 3, 1, [](Codex& en, int, int) {
                            if (*en.P == 0) *en.P = 64;
                        });
                    }
                const std::string where = std::to_string(size.first) + "x" + std::to_string(size.second) + " level " +
                                          std::to_string(level) + " round " + std::to_string(round);
                ASSERT_EQ(std::vector<std::uint8_t>(a, a + L.size), std::vector<std::uint8_t>(b, b + L.size)) << where;
                EXPECT_EQ(fast->P - a, slow->P - b) << where;
                EXPECT_EQ(fast->px, slow->px) << where;
                EXPECT_EQ(fast->py, slow->py) << where;
            }
}
