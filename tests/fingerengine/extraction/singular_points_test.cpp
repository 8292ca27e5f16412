// The singular-point stages and their votes (ring votes and sector sums, the
// relaxation, peak clipping, the region search and neighbour marks, the
// reliable region's stage form, the singular direction, the Poincare sum and
// the nearest singular points) against their plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/RingPoints.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/SingularPoints.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

// Fast forms of the singular-point and smoothing stages against their plain
// forms: the ring votes looked up by angle difference give the votes of the
// plain rules (every sector's axis formed, wrapped and weighed on its own)
// for every difference a ring walk can form, for differences outside that
// range, and for extreme direction and weight bytes; the orientation
// relaxation with its memo settles what it settles measuring every pass; the
// sorting network sorts nine bytes as the insertion sort.

namespace {

struct Sums {
    int X[8] = {}, Y[8] = {}, N[8] = {}, H[8] = {}, sideX[2] = {}, sideY[2] = {};
};

using sptest::plainAdd;

// What one ring point at `angle` adds by the plain rules.
Sums plainPoint(const Codex& e, int angle) {
    Sums s;
    const int u = e.voteCentre * e.ringMultiplier - angle;
    for (int n = 0; n < 8; ++n) {
        const int c = e.tables.cosineWeight(sptest::plainWrap(u + 45 * n));
        if (c > 0) {
            plainAdd(e, *e.P, *e.Q[0], c, s.X[n], s.Y[n]);
            s.N[n] += c;
        }
    }
    for (int side = 0; side < 2; ++side) {
        const int c = e.tables.cosineWeight(sptest::plainWrap(u + 180 * side));
        if (c > 0) plainAdd(e, *e.P, *e.Q[0], c, s.sideX[side], s.sideY[side]);
    }
    for (int i = 0; i < 8; ++i) {
        int d = std::abs(normaliseAngle(e.voteCentre * 2 + 45 * i) - 2 * *e.P) % 360;
        if (d > 180) d = 360 - d;
        s.H[i] += e.angleWeightAt(d / 2);
    }
    return s;
}

// What the four accumulators add for one point, from cleared votes.
Sums fastPoint(Codex& e, int angle) {
    e.clearVotes();
    vote::sectors<true>(e, angle);
    vote::twoSides(e, angle);
    vote::sectorAgreement(e);
    Sums s;
    for (int n = 0; n < 8; ++n) {
        s.X[n] = e.voteX[n];
        s.Y[n] = e.voteY[n];
        s.N[n] = e.voteN[n];
        s.H[n] = e.voteH[n];
    }
    for (int side = 0; side < 2; ++side) {
        s.sideX[side] = e.sideX[side];
        s.sideY[side] = e.sideY[side];
    }
    // The uncounted sector vote adds the same X and Y.
    e.clearVotes();
    vote::sectors<false>(e, angle);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(e.voteX[n], s.X[n]);
        EXPECT_EQ(e.voteY[n], s.Y[n]);
        EXPECT_EQ(e.voteN[n], 0);
    }
    EXPECT_EQ(e.votePoints, 0);
    return s;
}

void expectSame(const Sums& a, const Sums& b, int angle, int v, int w) {
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(a.X[n], b.X[n]) << "angle " << angle << " v " << v << " w " << w << " sector " << n;
        ASSERT_EQ(a.Y[n], b.Y[n]) << "angle " << angle << " v " << v << " w " << w << " sector " << n;
        ASSERT_EQ(a.N[n], b.N[n]) << "angle " << angle << " v " << v << " w " << w << " sector " << n;
        ASSERT_EQ(a.H[n], b.H[n]) << "angle " << angle << " v " << v << " w " << w << " sector " << n;
    }
    for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(a.sideX[side], b.sideX[side]) << "angle " << angle << " v " << v << " w " << w;
        ASSERT_EQ(a.sideY[side], b.sideY[side]) << "angle " << angle << " v " << v << " w " << w;
    }
}

}  // namespace

TEST(SingularPoints, RoundingWithTheSignsBiasIsTheQ13Rounding) {
    std::mt19937 random(27);
    const int edges[] = {0,     1,      -1,       4095,     4096,     -4096,    -4097,    8191,
                         8192,  -8192,  12287,    12288,    -12288,   -12289,   INT_MAX - 4096,
                         -INT_MAX + 4096, (1 << 30), -(1 << 30)};
    for (int p : edges) ASSERT_EQ(vote::roundQ13(p, vote::roundingBias(p)), q13Round(p)) << p;
    for (int k = 0; k < 1000000; ++k) {
        const int p = static_cast<int>(random() >> (k % 32)) * (k % 2 ? 1 : -1);
        if (p > INT_MAX - 4096 || p < -INT_MAX + 4096) continue;
        ASSERT_EQ(vote::roundQ13(p, vote::roundingBias(p)), q13Round(p)) << p;
    }
    // A zero product takes either sign's bias (the vote's sign decides it).
    EXPECT_EQ(vote::roundQ13(0, vote::roundingBias(-1)), 0);
}

TEST(SingularPoints, RingVotesByDifferenceAreThePlainRulesVotes) {
    auto e = std::make_unique<Codex>();
    const CurvePoint points[3] = {{0, 90}, {45, 40}, {90, -30}};
    e->AngleWeightsThrough(points, 3);
    const auto pointBytes = std::make_unique<std::uint8_t[]>(2);  // the ring point's value and weight
    std::uint8_t& value = pointBytes[0];
    std::uint8_t& weight = pointBytes[1];
    e->P = &value;
    e->Q[0] = &weight;
    std::mt19937 random(127);
    // Direction and weight bytes at their extremes (179 is the last table
    // row, bytes above it are clamped) and a random pair.
    const int bytes[][2] = {{0, 255}, {179, 255}, {180, 255}, {255, 255}, {90, 1}, {45, 0}, {-1, -1}};
    for (int multiplier = 1; multiplier <= 2; ++multiplier)
        for (int centre : {0, 37, 179, 255}) {
            e->voteCentre = centre;
            e->ringMultiplier = multiplier;
            // Every difference of the tables' range, and beyond it.
            for (int angle = -1300; angle <= 1300; ++angle)
                for (const auto& b : bytes) {
                    value = static_cast<std::uint8_t>(b[0] >= 0 ? b[0] : random() % 256);
                    weight = static_cast<std::uint8_t>(b[1] >= 0 ? b[1] : random() % 256);
                    expectSame(fastPoint(*e, angle), plainPoint(*e, angle), angle, value, weight);
                }
        }
    // The agreement over every centre and direction byte.
    for (int centre = -200; centre < 600; ++centre)
        for (int v = 0; v < 256; ++v) {
            e->voteCentre = centre;
            value = static_cast<std::uint8_t>(v);
            expectSame(fastPoint(*e, 0), plainPoint(*e, 0), 0, v, weight);
        }
}

TEST(SingularPoints, RelaxationWithItsMemoSettlesAsMeasuringEveryPass) {
    std::mt19937 random(327);
    // Level-3 sides 36 x 12 (4 more than a multiple of 8), 35 x 10, 8 x 9,
    // 3 x 3 (one inner block) and 2 x 2, 1 x 1 (frame only).
    const int sizes[][2] = {{284, 90}, {283, 77}, {64, 70}, {24, 24}, {16, 16}, {8, 8}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
        e->AngleWeightsThrough(kCorrection, 4);
        e->SmoothAngleWeights(4);
        const Level& L = e->level[3];
        const std::size_t n = static_cast<std::size_t>(L.size);
        for (int round = 0; round < 60; ++round) {
            // From almost nothing settled to almost everything settled.
            const int settledPercent = round % 10 * 11;
            std::vector<std::uint8_t> counter(n), orientation(n), flags(n), memo(n);
            for (std::size_t i = 0; i < n; ++i) {
                counter[i] = static_cast<std::uint8_t>(static_cast<int>(random() % 100) < settledPercent ? 0 : 255);
                // Now and then a byte past the 180 of an orientation.
                orientation[i] = static_cast<std::uint8_t>(round % 7 == 6 ? random() % 256 : random() % 180);
                flags[i] = static_cast<std::uint8_t>(random() % 2 ? blockflag::kScored : 0);
            }
            std::vector<std::uint8_t> plainCounter = counter, plainOrientation = orientation;
            relaxBlockOrientation(*e, {&L, plainCounter.data(), plainOrientation.data(), flags.data(), nullptr});
            relaxBlockOrientation(*e, {&L, counter.data(), orientation.data(), flags.data(), memo.data()});
            ASSERT_EQ(counter, plainCounter) << size[0] << " x " << size[1] << " round " << round;
            ASSERT_EQ(orientation, plainOrientation) << size[0] << " x " << size[1] << " round " << round;
        }
    }
}

TEST(SingularPoints, NeighbourhoodSortingNetworkSortsAsTheInsertionSort) {
    std::mt19937 random(427);
    auto check = [](const std::uint8_t in[9]) {
        for (int order = 0; order < 2; ++order) {
            std::uint8_t fast[9], plain[9];
            std::copy(in, in + 9, fast);
            std::copy(in, in + 9, plain);
            sortNeighbourhood(fast, order ? greater : less);
            // The orders as other functions than less and greater, which the
            // insertion sort takes through the pointer.
            const ByteOrder plainOrder = order ? ByteOrder{[](std::uint8_t a, std::uint8_t b) { return a > b; }}
                                               : ByteOrder{[](std::uint8_t a, std::uint8_t b) { return a < b; }};
            sortBytes(plain, 9, plainOrder);
            for (int k = 0; k < 9; ++k) ASSERT_EQ(fast[k], plain[k]) << "order " << order << " place " << k;
        }
    };
    // Every pattern of 0 and 255 (a network that sorts these sorts anything).
    for (int bits = 0; bits < 512; ++bits) {
        std::uint8_t v[9];
        for (int k = 0; k < 9; ++k) v[k] = (bits >> k & 1) ? 255 : 0;
        check(v);
    }
    for (int round = 0; round < 20000; ++round) {
        std::uint8_t v[9];
        for (auto& b : v) b = static_cast<std::uint8_t>(random() % (round % 2 ? 256 : 3));
        check(v);
    }
}

// Fast forms of the ring votes and the singular stages against their plain
// forms: the table-quadrant vector angle against vectorAngle, and the eight
// sector directions taken four at a time against it one by one; the sector
// votes summed side by side in registers, and the side votes summed in
// locals, against the plain rules summed point by point and against the
// engine's sector vote; the relaxation that visits only the blocks that may
// act (frame blocks resting while the block they copy is free) against the
// one that measures every free block each pass; the aligned-candidate pick by
// a weight table against its plain rule; the ring points visited through
// offsets against the ring walk; the singular direction fitted in runs of
// eight against the fit one direction at a time; the Poincare sum by a table
// of differences against the plain sum.

TEST(SingularPoints, SectorAngleIsVectorAngle) {
    // Axes, diagonals, the borders of the 32-bit quotient (2^24) and the
    // extremes, in every quadrant.
    const int magnitudes[] = {0,        1,        2,        127,       128,       129,       1000,
                              8191,     8192,     65535,    (1 << 23), (1 << 24) - 1, 1 << 24,
                              (1 << 24) + 1, 1 << 30, INT_MAX};
    for (int a : magnitudes)
        for (int b : magnitudes)
            for (int sx = -1; sx <= 1; sx += 2)
                for (int sy = -1; sy <= 1; sy += 2) {
                    const int x = sx * a, y = sy * b;
                    ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
                }
    EXPECT_EQ(vote::sectorAngle(INT_MIN, 5), vectorAngle(INT_MIN, 5));
    EXPECT_EQ(vote::sectorAngle(-7, INT_MIN), vectorAngle(-7, INT_MIN));
    // Random vectors at every scale the votes reach, and ratios near each
    // step of the angle table.
    std::mt19937 random(11);
    for (int k = 0; k < 2000000; ++k) {
        const int shift = static_cast<int>(random() % 26);
        const int x = static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1);
        const int y = static_cast<int>(random() >> (k % 2 ? shift : random() % 32)) * (random() & 1 ? 1 : -1);
        ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
    }
    for (int big = 1; big < 3000; big += 7)
        for (int small = 0; small <= big; ++small) {
            ASSERT_EQ(vote::sectorAngle(big, small), vectorAngle(big, small)) << big << " " << small;
            ASSERT_EQ(vote::sectorAngle(-small, big), vectorAngle(-small, big)) << small << " " << big;
        }
}

TEST(SingularPoints, SectorAndSideSumsAreThePlainVotesSummed) {
    auto e = std::make_unique<Codex>();
    const vote::Tables& t = vote::tables();
    std::mt19937 random(29);
    // Direction bytes at the table's ends and past them, weights at 0 and 255.
    const int directions[] = {0, 1, 90, 178, 179, 180, 255};
    const int weights[] = {0, 1, 128, 255};
    const auto point = std::make_unique<std::uint8_t[]>(2);  // the ring point's direction and weight bytes
    e->P = &point[0];
    e->Q[0] = &point[1];
    for (int trial = 0; trial < 3000; ++trial) {
        vote::SectorSums sums(t);
        vote::SectorSums<true> counted(t);
        vote::SideSums sides;
        int X[8] = {}, Y[8] = {}, N[8] = {}, sideX[2] = {}, sideY[2] = {};
        e->clearVotes();
        // A centre and multiplier fixed per walk; up to the largest ring's 96 points.
        e->voteCentre = static_cast<int>(random() % 256);
        e->ringMultiplier = 1 + static_cast<int>(random() % 2);
        const int points = 1 + static_cast<int>(random() % 96);
        for (int k = 0; k < points; ++k) {
            const int angle = static_cast<int>(random() % 360);
            const int v = trial % 3 ? static_cast<int>(random() % 256) : directions[random() % 7];
            const int w = trial % 5 ? static_cast<int>(random() % 256) : weights[random() % 4];
            const int u = e->voteCentre * e->ringMultiplier - angle;
            sums.add(vote::tableRow(u), v, w);
            counted.add(vote::tableRow(u), v, w);
            sides.add(t, vote::tableRow(u), v, w);
            for (int n = 0; n < 8; ++n) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 45 * n));
                if (c > 0) {
                    sptest::plainAdd(*e, v, w, c, X[n], Y[n]);
                    N[n] += c;
                }
            }
            for (int side = 0; side < 2; ++side) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 180 * side));
                if (c > 0) sptest::plainAdd(*e, v, w, c, sideX[side], sideY[side]);
            }
            point[0] = static_cast<std::uint8_t>(v);
            point[1] = static_cast<std::uint8_t>(w);
            vote::sectors<false>(*e, angle, t);
        }
        for (int side = 0; side < 2; ++side) {
            ASSERT_EQ(sides.x[side], sideX[side]) << "trial " << trial << " side " << side;
            ASSERT_EQ(sides.y[side], sideY[side]) << "trial " << trial << " side " << side;
        }
        int fastX[8], fastY[8], countedX[8], countedY[8], countedN[8];
        sums.write(fastX, fastY);
        counted.write(countedX, countedY, countedN);
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(fastX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(fastY[n], Y[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedY[n], Y[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedN[n], N[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(e->voteX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(e->voteY[n], Y[n]) << "trial " << trial << " sector " << n;
        }
    }
    // The largest sums a ring can reach: 96 points of weight 255 at the
    // direction of the largest cosine, every sector at its largest weight.
    for (int v : {0, 45, 90, 135}) {
        vote::SectorSums sums(t);
        vote::SectorSums<true> counted(t);
        int X[8] = {}, Y[8] = {}, N[8] = {};
        for (int k = 0; k < 96; ++k) {
            const int u = 45 * (k % 8);
            sums.add(vote::tableRow(u), v, 255);
            counted.add(vote::tableRow(u), v, 255);
            for (int n = 0; n < 8; ++n) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 45 * n));
                if (c > 0) {
                    sptest::plainAdd(*e, v, 255, c, X[n], Y[n]);
                    N[n] += c;
                }
            }
        }
        int fastX[8], fastY[8], countedX[8], countedY[8], countedN[8];
        sums.write(fastX, fastY);
        counted.write(countedX, countedY, countedN);
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(fastX[n], X[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(fastY[n], Y[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedX[n], X[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedY[n], Y[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedN[n], N[n]) << "direction " << v << " sector " << n;
        }
    }
}

TEST(SingularPoints, VoteRowIsTheTableRowOfEveryCentreByteAndRingAngle) {
    for (int centre = 0; centre < 256; ++centre)
        for (int angle = 0; angle < 360; ++angle)
            ASSERT_EQ(vote::voteRow(centre, angle), vote::tableRow(centre - angle)) << centre << " " << angle;
}

TEST(SingularPoints, SectorDirectionsAreTheVectorAnglesHalved) {
    const auto plain = [](const int X[8], const int Y[8], int D[8], int centre) {
        for (int k = 0; k < 8; ++k) D[k] = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : centre;
    };
    const auto check = [&](const int X[8], const int Y[8], int centre) {
        int fast[8], expected[8];
        sectorDirections(X, Y, fast, centre);
        plain(X, Y, expected, centre);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(fast[k], expected[k]) << "sector " << k << ": " << X[k] << " " << Y[k];
    };
    // Components at the axes, at 2^24 (where the four-at-a-time form hands
    // over) and at the extremes, mixed across the eight sectors.
    const int values[] = {0, 1, -1, 2, -3, 127, -128, 129, 8192, -8191, (1 << 24) - 1, -((1 << 24) - 1),
                          1 << 24, -(1 << 24), INT_MAX, INT_MIN, 5000000, -12345678};
    const int n = static_cast<int>(sizeof values / sizeof values[0]);
    std::mt19937 random(31);
    for (int trial = 0; trial < 200000; ++trial) {
        int X[8], Y[8];
        for (int k = 0; k < 8; ++k) {
            if (trial % 4 == 0) {
                X[k] = values[random() % n];
                Y[k] = values[random() % n];
            } else {
                // Magnitudes of every size below 2^24, now and then a zero.
                const int shift = 8 + static_cast<int>(random() % 24);
                X[k] = random() % 9 ? static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1) : 0;
                Y[k] = random() % 9 ? static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1) : 0;
            }
        }
        check(X, Y, static_cast<int>(random() % 256));
    }
    // Every ratio near each step of the angle table, in every octant.
    for (int big = 1; big < 700; big += 3)
        for (int small = 0; small <= big; ++small) {
            const int X[8] = {big, small, -small, -big, -big, -small, small, big};
            const int Y[8] = {small, big, big, small, -small, -big, -big, -small};
            check(X, Y, 90);
        }
}

TEST(SingularPoints, RelaxationVisitingActingBlocksSettlesAsThePlainPasses) {
    std::mt19937 random(41);
    // Level-3 sides 20 x 7 (4 more than a multiple of 8, odd height), 17 x 17,
    // 3 x 5, 4 x 3 and 1 x 6: levels of 16-block groups and tails, and frames
    // with one or no inner block.
    const int sizes[][2] = {{160, 56}, {136, 136}, {24, 40}, {32, 24}, {8, 48}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
        e->AngleWeightsThrough(kCorrection, 4);
        e->SmoothAngleWeights(4);
        const Level& L = e->level[3];
        const std::size_t n = static_cast<std::size_t>(L.size);
        for (int round = 0; round < 80; ++round) {
            std::vector<std::uint8_t> counter(n), orientation(n), flags(n), memo(n);
            for (std::size_t i = 0; i < n; ++i) {
                const int x = static_cast<int>(i) % L.width, y = static_cast<int>(i) / L.width;
                const bool nearFrame = x <= 1 || y <= 1 || x >= L.width - 2 || y >= L.height - 2;
                // Some rounds leave free only the blocks at the frame and next
                // to it, where frame blocks wait on the blocks they copy.
                const int settledPercent = round % 4 == 3 ? (nearFrame ? 10 : 100) : round % 10 * 11;
                counter[i] = static_cast<std::uint8_t>(static_cast<int>(random() % 100) < settledPercent ? 0 : 255);
                // Orientations around a common one, so that many blocks
                // settle late, and now and then a byte past 180.
                orientation[i] = static_cast<std::uint8_t>(round % 7 == 6 ? random() % 256
                                                          : round % 2  ? (60 + random() % 40) % 180
                                                                       : random() % 180);
                flags[i] = static_cast<std::uint8_t>(random() % 2 ? blockflag::kScored : 0);
            }
            std::vector<std::uint8_t> plainCounter = counter, plainOrientation = orientation;
            relaxBlockOrientation(*e, {&L, plainCounter.data(), plainOrientation.data(), flags.data(), nullptr});
            relaxBlockOrientation(*e, {&L, counter.data(), orientation.data(), flags.data(), memo.data()});
            ASSERT_EQ(counter, plainCounter) << L.width << " x " << L.height << " round " << round;
            ASSERT_EQ(orientation, plainOrientation) << L.width << " x " << L.height << " round " << round;
        }
    }
}

TEST(SingularPoints, AlignedCandidatePickIsThePlainRule) {
    // The plain rule: the strictly largest positive score, the first of equals.
    const auto plain = [](const std::uint8_t dir[4], const std::uint8_t str[4], int a, int& index, int& largest) {
        int best = 0;
        index = -1;
        largest = 0;
        for (int n = 0; n < 4; ++n) {
            largest = str[n] > largest ? str[n] : largest;
            const int score = scaleSignedCos2(orientationDifference(dir[n], a), str[n]);
            if (score > best) {
                best = score;
                index = n;
            }
        }
    };
    std::mt19937 random(43);
    const int edges[] = {0, 1, 44, 45, 46, 89, 90, 91, 135, 179, 180, 181, 255};
    for (int trial = 0; trial < 400000; ++trial) {
        std::uint8_t dir[4], str[4];
        for (int n = 0; n < 4; ++n) {
            dir[n] = static_cast<std::uint8_t>(trial % 3 ? random() % 256 : edges[random() % 13]);
            // Equal strengths now and then, so ties are taken.
            str[n] = static_cast<std::uint8_t>(trial % 5 ? random() % 256 : 200 + random() % 2);
        }
        // Orientations of a byte (the table) and beyond (the plain rule).
        const int a = trial % 4 ? static_cast<int>(random() % 256)
                                : static_cast<int>(random() % 1200) - 400;
        const std::uint8_t* const d[4] = {dir, dir + 1, dir + 2, dir + 3};
        const std::uint8_t* const st[4] = {str, str + 1, str + 2, str + 3};
        int index, largest;
        plain(dir, str, a, index, largest);
        std::uint8_t outDir = 7, outStr = 9;
        bool written = false;
        ASSERT_EQ(pickAlignedCandidateMax(d, st, a, &outDir, &outStr, &written), largest) << trial;
        ASSERT_EQ(written, index >= 0) << trial;
        ASSERT_EQ(outDir, index >= 0 ? dir[index] : 7) << trial;
        ASSERT_EQ(outStr, index >= 0 ? str[index] : 9) << trial;
        outDir = 7;
        ASSERT_EQ(pickAlignedCandidate(d, st, a, &outDir, &outStr), index >= 0) << trial;
        ASSERT_EQ(outDir, index >= 0 ? dir[index] : 7) << trial;
    }
}

TEST(SingularPoints, RingPointsByOffsetAreTheWalksPoints) {
    // Levels 20 x 7, 9 x 9, 3 x 5 and 1 x 2 (level 3), and their level 2,
    // every centre in them and one step outside, every ring size.
    const int sizes[][2] = {{160, 56}, {72, 72}, {24, 40}, {8, 16}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int level = 2; level <= 3; ++level) {
            const Level& L = e->level[level];
            const std::ptrdiff_t margin = 16 * (L.width + 2);
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size + 2 * margin));
            std::uint8_t* const origin = plane.data() + margin;
            for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                const RingOffsets ring(*e, level, ringSize);
                for (int y = -1; y <= L.height; ++y)
                    for (int x = -1; x <= L.width; ++x) {
                        std::uint8_t* const centre = origin + static_cast<std::ptrdiff_t>(y) * L.width + x;
                        const auto place = [&] {
                            e->P = centre;
                            e->Q[0] = centre + 1;
                            e->Q[1] = centre + 2;
                            e->px = x;
                            e->py = y;
                            e->ringMultiplier = 2;
                        };
                        std::vector<std::pair<int, std::ptrdiff_t>> walked, offset;
                        place();
                        e->walkRingWith<2>(level, ringSize, 1,
                                           [&](Codex& en, int, int k) { walked.emplace_back(k, en.P - centre); });
                        const std::uint8_t* const walkedP = e->P;
                        const std::uint8_t* const walkedQ1 = e->Q[1];
                        const int walkedX = e->px, walkedY = e->py;
                        place();
                        forRingPoints<2>(*e, ring, x, y,
                                         [&](int k, std::ptrdiff_t o) { offset.emplace_back(k, o); });
                        ASSERT_EQ(offset, walked) << L.width << " x " << L.height << " at " << x << ", " << y
                                                  << " ring " << ringSize;
                        ASSERT_EQ(e->P, walkedP);
                        ASSERT_EQ(e->Q[1], walkedQ1);
                        ASSERT_EQ(e->Q[0], walkedP + 1);
                        ASSERT_EQ(e->px, walkedX);
                        ASSERT_EQ(e->py, walkedY);
                        ASSERT_EQ(e->ringMultiplier, 1);
                    }
            }
        }
    }
}

TEST(SingularPoints, SingularDirectionIsThePlainBestFit) {
    // The plain fit: every candidate direction in turn, its sector row by the
    // truncating quotient, the cost summed from the folded distances.
    const auto plain = [](const int D[8], int centre, int type) {
        static const int kWhorlModel[8] = {90, 137, 0, 43, 90, 137, 0, 43};
        static const int kCoreModel[8] = {0, 3, 14, 50, 90, 130, 166, 177};
        static const int kDeltaModel[8] = {0, 158, 135, 113, 90, 68, 45, 23};
        const int* model = type == kWhorl ? kWhorlModel : type == kCore ? kCoreModel : kDeltaModel;
        const int first = type == kWhorl ? 358 : type == kCore ? 90 : 200;
        const int count = type == kWhorl ? 90 : type == kCore ? 180 : 72;
        int best = 129600, out = -1;
        for (int i = 0; i < count; ++i) {
            const int e = normaliseAngle(first + 2 * i);
            const int sector = ((e - centre + 23) / 45) & 7;
            int cost = 0;
            for (int j = 0; j < 8; ++j)
                cost += foldedOrientationDistance(normaliseAngle(e + model[j] - normaliseAngle(D[(sector + j) & 7])));
            if (cost < best) {
                best = cost;
                out = e / 2;
            }
        }
        return out;
    };
    std::mt19937 random(47);
    for (int trial = 0; trial < 30000; ++trial) {
        int D[8];
        for (int& d : D)
            // Sector directions 0..179 mostly; now and then any angle, or
            // all alike (many equal costs).
            d = trial % 7 == 0 ? static_cast<int>(random() % 1200) - 400
                : trial % 11 == 0 ? 33 : static_cast<int>(random() % 180);
        // Every centre byte, at the ends too.
        const int centre = trial % 5 == 0 ? (trial / 5 % 2 ? 255 : 0) : static_cast<int>(random() % 256);
        for (int type : {kWhorl, kCore, kDelta})
            ASSERT_EQ(singularDirection(D, centre, type), plain(D, centre, type))
                << "trial " << trial << " type " << type << " centre " << centre;
    }
    EXPECT_EQ(singularDirection(nullptr, 0, 0), -1);
}

TEST(SingularPoints, PoincareSumByTableIsThePlainSum) {
    std::mt19937 random(53);
    const int edges[] = {0, 1, 89, 90, 91, 179, 180, 181, 269, 270, 271, 359};
    for (int trial = 0; trial < 300000; ++trial) {
        int D[8];
        for (int& d : D)
            d = trial % 9 == 0 ? static_cast<int>(random() % 1500) - 500  // now and then beyond a turn
                : trial % 3 == 0 ? edges[random() % 12]
                                 : static_cast<int>(random() % (trial % 2 ? 180 : 360));
        int plain = 0;
        for (int i = 0; i < 8; ++i) plain += orientationDifference(D[(i + 1) % 8], D[i]);
        ASSERT_EQ(poincareSum(D), plain) << trial;
    }
}

// Fast forms of the singular stages and their votes against plain forms:
// the 3 x 3 rank of sixteen bytes at a time against the sorted
// neighbourhood, and the peak clipping run row by row against the same
// rules run through the engine's level visits; the 16-bit agreement rows
// against the agreement table; the search for singular regions with its own
// stack against the recursive search, and the neighbour marks found from
// the rows beside singular blocks against marks looked for at every block;
// the relaxation's packed sums of small vectors against the table sums.

namespace {

// Bytes for a level: random, one value, the two extremes mixed, or few
// values in runs, so that ties and plateaus are common.
std::vector<std::uint8_t> levelBytes(std::mt19937& random, std::size_t n, int kind) {
    std::vector<std::uint8_t> v(n);
    std::uint8_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind % 5) {
        case 0: v[i] = static_cast<std::uint8_t>(random()); break;
        case 1: v[i] = 255; break;
        case 2: v[i] = random() % 2 ? 255 : 0; break;
        case 3:
            if (random() % 4 == 0) run = static_cast<std::uint8_t>(random() % 4 * 60);
            v[i] = run;
            break;
        default: v[i] = static_cast<std::uint8_t>(random() % 3 ? 0 : random()); break;
        }
    }
    return v;
}

// Everything a level visit leaves in the engine's visit state.
void expectSameVisitState(const Codex& a, const Codex& b) {
    EXPECT_EQ(a.visitedLevel, b.visitedLevel);
    EXPECT_EQ(a.fineLevel, b.fineLevel);
    EXPECT_EQ(a.coarseLevel, b.coarseLevel);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.fineX, b.fineX);
    EXPECT_EQ(a.fineY, b.fineY);
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(a.visitedCount, b.visitedCount);
    EXPECT_EQ(a.createdPlanes, b.createdPlanes);
    for (int d = 0; d < 8; ++d) EXPECT_EQ(a.neighbourOffset[d], b.neighbourOffset[d]);
}

// Level-3 sides (image sides / 8): 20 x 7 (4 more than a multiple of 8,
// odd height), 18 and 19 wide (an inner row of exactly sixteen and one
// more), 17 x 17, narrow and flat levels down to one block.
const int kLevelSizes[][2] = {{20, 7}, {18, 9}, {19, 4}, {17, 17}, {37, 3}, {3, 5}, {2, 4}, {1, 6}, {6, 1}, {1, 1}};

}  // namespace

TEST(SingularPoints, RankRowsAreTheSortedNeighbourhoods) {
    std::mt19937 random(5);
    for (int n = 1; n <= 70; ++n)
        for (int kind = 0; kind < 10; ++kind) {
            // Three rows with a byte of margin at each end.
            std::vector<std::uint8_t> rows[3];
            for (auto& r : rows) r = levelBytes(random, static_cast<std::size_t>(n + 2), kind);
            for (int rank = 0; rank < 9; ++rank) {
                std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 1, 77);
                rankRow3x3(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, n, rank, out.data());
                for (int j = 0; j < n; ++j) {
                    std::uint8_t v[9];
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 3; ++d) v[3 * r + d] = rows[r][static_cast<std::size_t>(j + d)];
                    sortNeighbourhood(v, less);
                    ASSERT_EQ(out[static_cast<std::size_t>(j)], v[rank]) << n << " " << kind << " " << rank << " " << j;
                }
                ASSERT_EQ(out[static_cast<std::size_t>(n)], 77) << "wrote past the row";
            }
        }
}

namespace {

// The peak clipping as three visits of level 3 with per-block rules.
struct PlainClip {
    const std::uint8_t* strength;
    std::uint8_t* eroded;
    std::uint8_t* clipped;
    int width, height, threshold;
    int rank(const std::uint8_t* p, int x, int y, int r) const {
        std::uint8_t v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[n++] = p[(y + dy) * width + x + dx];
        sortNeighbourhood(v, less);
        return v[r];
    }
};

void plainClipping(Codex& e) {
    PlainClip c{e.planeIfExists(plane::kBlockCompanion, 3), e.getOrCreatePlane(plane::kScratchFirst, 3),
                e.getOrCreatePlane(spplane::kClippedStrength, 3), e.level[3].width, e.level[3].height, 0};
    const auto visit = [&](auto inside, auto outside) {
        e.setWindow(1, 1, c.width - 2, c.height - 2);
        e.visitLevelWith<0>(3, inside, outside);
    };
    visit([&](Codex& en) { c.eroded[en.y * c.width + en.x] = static_cast<std::uint8_t>(c.rank(c.strength, en.x, en.y, 1)); },
          [&](Codex& en) { c.eroded[en.y * c.width + en.x] = 0; });
    e.Fill(0);
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x, v = c.rank(c.eroded, en.x, en.y, 7);
            c.clipped[i] = static_cast<std::uint8_t>(v);
            if (v < c.strength[i]) ++en.curve[c.strength[i] - v];
        },
        [&](Codex& en) {
            const int x = en.x, y = en.y;
            const int dx = (x == 0 && x == c.width - 1) ? 0 : x == 0 ? 1 : x == c.width - 1 ? -1 : 0;
            const int dy = (y == 0 && y == c.height - 1) ? 0 : y == 0 ? 1 : y == c.height - 1 ? -1 : 0;
            c.clipped[y * c.width + x] = c.eroded[(y + dy) * c.width + x + dx];
        });
    c.threshold = e.TopPercentBin(4) + 1;
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x;
            if (c.strength[i] - c.clipped[i] < c.threshold) c.clipped[i] = c.strength[i];
        },
        [](Codex&) {});
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
}

}  // namespace

TEST(SingularPoints, PeakClippingByRowsIsTheVisitedRules) {
    std::mt19937 random(7);
    for (const auto& size : kLevelSizes)
        for (int kind = 0; kind < 10; ++kind) {
            auto fast = sptest::blankEngine(8 * size[0], 8 * size[1]);
            auto plain = sptest::blankEngine(8 * size[0], 8 * size[1]);
            ASSERT_EQ(fast->level[3].width, size[0]);
            ASSERT_EQ(fast->level[3].height, size[1]);
            const std::size_t n = static_cast<std::size_t>(fast->level[3].size);
            const std::vector<std::uint8_t> strength = levelBytes(random, n, kind);
            for (Codex* e : {fast.get(), plain.get()}) {
                std::memcpy(e->getOrCreatePlane(plane::kBlockCompanion, 3), strength.data(), n);
                // Whatever the scratch plane held before must not matter.
                std::memset(e->getOrCreatePlane(plane::kScratchFirst, 3), 0x5A, n);
                e->visitedCount = 1000;
            }
            clippingStageBody(*fast, 0);
            plainClipping(*plain);
            const std::uint8_t* a = fast->planeIfExists(spplane::kClippedStrength, 3);
            const std::uint8_t* b = plain->planeIfExists(spplane::kClippedStrength, 3);
            ASSERT_EQ(std::vector<std::uint8_t>(a, a + n), std::vector<std::uint8_t>(b, b + n))
                << size[0] << " x " << size[1] << " kind " << kind;
            for (int k = 0; k < 256; ++k) ASSERT_EQ(fast->curve[k], plain->curve[k]) << k;
            EXPECT_EQ(fast->planeIfExists(plane::kScratchFirst, 3), nullptr);
            expectSameVisitState(*fast, *plain);
        }
}

TEST(SingularPoints, AgreementRowsAreTheAgreementTable) {
    // The stage's two weight curves, and random weights within -180..180.
    auto e = sptest::blankEngine(64, 64);
    std::mt19937 random(13);
    for (int round = 0; round < 12; ++round) {
        if (round == 0) {
            static const CurvePoint kFirst[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
            e->AngleWeightsThrough(kFirst, 4);
            e->SmoothAngleWeights(2);
            for (auto& w : e->angleWeights) w *= 2;
        } else if (round == 1) {
            static const CurvePoint kSecond[4] = {{0, 0}, {10, 10}, {45, 1}, {90, 0}};
            e->AngleWeightsThrough(kSecond, 4);
            e->SmoothAngleWeights(4);
        } else {
            for (auto& w : e->angleWeights) w = static_cast<int>(random() % 361) - 180;
        }
        const auto plain = std::make_unique<SectorAgreementTable>(*e);
        const auto rows = std::make_unique<SingularAgreementRows>(e->angleWeights);
        for (int r = 0; r < 511; ++r)
            for (int s = 0; s < 8; ++s) ASSERT_EQ(rows->weight[r][s], plain->weight[r][s]) << round << " " << r << " " << s;
    }
}

namespace {

// The search for singular regions as a recursive visit of the blocks.
struct PlainSearch {
    SingularSearchPlanes& p;
    const LevelStep* step;
    int startType = 0, startDirection = 0, bestStrength = 0, floor = 0;
    std::ptrdiff_t best = 0;
    bool explored = false;

    static int circular(int a, int b) {
        int d = normaliseAngle(a) - normaliseAngle(b);
        if (d < 0) d = -d;
        return d > 180 ? 360 - d : d;
    }
    bool visit(std::ptrdiff_t i) {
        if (p.marker[i] == p.currentMarker) return false;
        p.marker[i] = static_cast<std::uint8_t>(p.currentMarker);
        const int v = p.score[i];
        if (v < floor * 62 / 100) return false;
        const int type = p.type[i];
        if (type & 0x0B) {
            if (type != startType) return false;
            if (type == kCore && circular(2 * p.direction[i], 2 * startDirection) >= 120) return false;
            if (v >= bestStrength) {
                bestStrength = v;
                best = i;
            }
        }
        if (v > floor) floor = v;
        return true;
    }
    void explore(std::ptrdiff_t i, int x, int y, int depth) {
        if (depth <= 0 || x <= 0 || y <= 0 || x >= p.width - 1 || y >= p.height - 1) return;
        explored = true;
        for (int k = 0; k < 8; ++k) {
            const std::ptrdiff_t n = i + step[k].offset;
            if (visit(n)) explore(n, x + step[k].dx, y + step[k].dy, depth - 1);
        }
    }
    ClusterPass pass() {
        ClusterPass result;
        explored = false;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * p.width + x;
                if (!isSingular(p.type[i])) continue;
                result.last = i;
                p.currentMarker = p.currentMarker >= 254 ? 1 : p.currentMarker + 1;
                startType = p.type[i];
                startDirection = p.direction[i];
                best = i;
                bestStrength = floor = p.score[i];
                if (visit(i)) explore(i, x, y, 254);
                if (best != i) {
                    if (p.score[best] < 255) ++p.score[best];
                    p.type[i] = 0;
                    result.changed = true;
                }
            }
        result.explored = explored;
        return result;
    }
};

// Random block planes with singular blocks of every type, some in groups,
// some on the frame, and neighbour marks.
struct SearchLevel {
    int width, height;
    std::vector<std::uint8_t> type, score, direction, marker, number;
    SearchLevel(std::mt19937& random, int w, int h, int density) : width(w), height(h) {
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        type.assign(n, 0);
        score.resize(n);
        direction.resize(n);
        marker.resize(n);
        number.resize(n);
        static const std::uint8_t kTypes[] = {kWhorl, kCore, kDelta, kCore | 0x80, 4, 3};
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<int>(random() % 100) < density) type[i] = kTypes[random() % 6];
            // Strengths mostly high (regions spread far), sometimes saturated.
            score[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : 150 + random() % 100);
            direction[i] = static_cast<std::uint8_t>(random() % 180);
            marker[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 255 : 0);
            number[i] = static_cast<std::uint8_t>(random());
        }
    }
    SingularSearchPlanes planes(int currentMarker) {
        return {type.data(), score.data(), direction.data(), marker.data(), number.data(), width, height, currentMarker};
    }
};

}  // namespace

TEST(SingularPoints, RegionSearchWithItsOwnStackIsTheRecursiveSearch) {
    std::mt19937 random(17);
    // Levels from one block to wider than the exploration is deep, sparse and
    // crowded, and markers close to their wrap from 254 to 1.
    const int sizes[][2] = {{20, 7}, {17, 17}, {3, 5}, {1, 6}, {6, 1}, {300, 3}, {40, 40}};
    for (const auto& size : sizes)
        for (int round = 0; round < 40; ++round) {
            const int density = round % 4 == 0 ? 60 : round % 4 == 1 ? 2 : 15;
            const int marker = round % 3 == 0 ? 250 : static_cast<int>(1 + random() % 254);
            SearchLevel a(random, size[0], size[1], density);
            SearchLevel b = a;
            auto e = sptest::blankEngine(8 * size[0], 8 * size[1]);
            const LevelStep* step = e->level[3].step;
            SingularSearchPlanes fast = a.planes(marker), plainPlanes = b.planes(marker);
            PlainSearch plain{plainPlanes, step};
            for (int pass = 0; pass < 3; ++pass) {
                const ClusterPass got = keepStrongestOfClusters(fast, step);
                const ClusterPass want = plain.pass();
                ASSERT_EQ(got.changed, want.changed) << size[0] << " x " << size[1] << " round " << round;
                ASSERT_EQ(got.last, want.last);
                ASSERT_EQ(got.explored, want.explored);
                ASSERT_EQ(fast.currentMarker, plainPlanes.currentMarker);
                ASSERT_EQ(a.type, b.type);
                ASSERT_EQ(a.score, b.score);
                ASSERT_EQ(a.marker, b.marker);
            }
        }
    // A region longer than the exploration may go deep: a snake of strong
    // blocks through a wide level, with the strongest singular block at its end.
    SearchLevel a(random, 300, 5, 0);
    for (int x = 0; x < 300; ++x) {
        a.score[static_cast<std::size_t>(300 * 2 + x)] = 200;
        for (int y : {1, 3}) a.score[static_cast<std::size_t>(300 * y + x)] = 0;
    }
    a.type[300 * 2 + 1] = kDelta;
    a.type[300 * 2 + 298] = kDelta;
    a.score[300 * 2 + 298] = 250;
    SearchLevel b = a;
    auto e = sptest::blankEngine(8 * 300, 8 * 5);
    SingularSearchPlanes fast = a.planes(1), plainPlanes = b.planes(1);
    PlainSearch plain{plainPlanes, e->level[3].step};
    const ClusterPass got = keepStrongestOfClusters(fast, e->level[3].step);
    const ClusterPass want = plain.pass();
    EXPECT_EQ(got.changed, want.changed);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.marker, b.marker);
}

TEST(SingularPoints, NeighbourMarksNextToSingularRowsAreTheMarksOfEveryBlock) {
    std::mt19937 random(19);
    const int sizes[][2] = {{20, 7}, {17, 17}, {3, 5}, {3, 3}, {1, 6}, {6, 1}, {2, 2}, {45, 4}};
    for (const auto& size : sizes)
        for (int round = 0; round < 60; ++round) {
            SearchLevel a(random, size[0], size[1], round % 3 == 0 ? 30 : round % 3 == 1 ? 1 : 6);
            SearchLevel b = a;
            auto e = sptest::blankEngine(8 * size[0], 8 * size[1]);
            const LevelStep* step = e->level[3].step;
            markSingularNeighbours(a.planes(1), step);
            // Every block off the frame in row order, its eight neighbours.
            const int W = size[0], H = size[1];
            for (int y = 1; y < H - 1; ++y)
                for (int x = 1; x < W - 1; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * W + x);
                    if (isSingular(b.type[i])) continue;
                    int found = 0;
                    std::size_t at = 0;
                    for (int k = 0; k < 8; ++k) {
                        const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + step[k].offset);
                        if (isSingular(b.type[n])) {
                            ++found;
                            at = n;
                        }
                    }
                    if (found == 1) {
                        b.number[i] = b.number[at];
                        b.type[i] = static_cast<std::uint8_t>(b.type[at] | 0x80);
                        b.direction[i] = b.direction[at];
                    }
                }
            ASSERT_EQ(a.type, b.type) << W << " x " << H << " round " << round;
            ASSERT_EQ(a.number, b.number);
            ASSERT_EQ(a.direction, b.direction);
        }
}

TEST(SingularPoints, PackedSmallVectorSumsAreTheTableSums) {
    const EngineTables& t = engineTables();
    const auto vectors = std::make_unique<SmallVectors>(t);
    std::mt19937 random(23);
    // Bytes at the table's end and past it, the axes, and the extreme sums:
    // eight neighbours all at one orientation.
    const int edges[] = {0, 45, 90, 135, 178, 179, 180, 255};
    for (int trial = 0; trial < 200000; ++trial) {
        int sum = 0, x = 0, y = 0;
        const int n = static_cast<int>(random() % 9);  // settled neighbours
        const int same = static_cast<int>(random() % 256);
        for (int k = 0; k < n; ++k) {
            const int v = trial % 5 == 0 ? same : trial % 5 == 1 ? edges[random() % 8] : static_cast<int>(random() % 256);
            sum += vectors->of[v];
            x += t.cos2Small[clampIndex(v, 180)];
            y += t.sin2Small[clampIndex(v, 180)];
        }
        int ux, uy;
        SmallVectors::unpack(sum, ux, uy);
        ASSERT_EQ(ux, x) << trial;
        ASSERT_EQ(uy, y) << trial;
    }
}

// Fast forms of the relaxation against its plain passes: the settled
// neighbours of a free block read as three words of their rows' counters
// (with every counter byte a block may hold, and every pattern of settled
// neighbours around blocks at the corners of the inner area) against the
// neighbours tested one by one.

namespace {

// Counter bytes around the settled limit 7 and around the top bit, where a
// byte-wise test in a word could go wrong: settled below 7, not from 7 on.
const std::uint8_t kSettledBytes[] = {0, 1, 5, 6};
const std::uint8_t kUnsettledBytes[] = {7, 8, 0x79, 0x7F, 0x80, 0x81, 0x86, 0x87, 0xF9, 0xFE, 0xFF};

struct Relaxed {
    std::vector<std::uint8_t> counter, orientation;
};

// The relaxation with its memo (the fast form) and without (the plain one).
void expectSameRelaxation(Codex& e, const std::vector<std::uint8_t>& counter,
                          const std::vector<std::uint8_t>& orientation, const std::vector<std::uint8_t>& flags,
                          const char* what, int round) {
    const Level& L = e.level[3];
    Relaxed plain{counter, orientation}, fast{counter, orientation};
    std::vector<std::uint8_t> memo(counter.size());
    relaxBlockOrientation(e, {&L, plain.counter.data(), plain.orientation.data(), flags.data(), nullptr});
    relaxBlockOrientation(e, {&L, fast.counter.data(), fast.orientation.data(), flags.data(), memo.data()});
    ASSERT_EQ(fast.counter, plain.counter) << what << ' ' << L.width << " x " << L.height << " round " << round;
    ASSERT_EQ(fast.orientation, plain.orientation) << what << ' ' << L.width << " x " << L.height << " round " << round;
}

void prepareWeights(Codex& e) {
    static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
    e.AngleWeightsThrough(kCorrection, 4);
    e.SmoothAngleWeights(4);
}

}  // namespace

TEST(SingularPoints, RelaxationOverEveryCounterByteSettlesAsThePlainPasses) {
    std::mt19937 random(77);
    // Level-3 sides 20 x 7 and 12 x 5 (4 more than a multiple of 8, odd
    // heights), 19 x 4, 3 x 3 (one inner block, its words ending at the
    // level's last byte), 4 x 3 and 36 x 9. The planes are exactly the
    // level's size, so a word read past it shows under the sanitizers.
    const int sizes[][2] = {{160, 56}, {96, 40}, {152, 32}, {24, 24}, {32, 24}, {288, 72}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        prepareWeights(*e);
        const std::size_t n = static_cast<std::size_t>(e->level[3].size);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> counter(n), orientation(n), flags(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Half free, the rest of every kind, settled more often in later rounds.
                const int draw = static_cast<int>(random() % 100);
                counter[i] = draw < 50                  ? 255
                             : draw < 50 + round % 5 * 10 ? kSettledBytes[random() % 4]
                                                          : kUnsettledBytes[random() % 11];
                orientation[i] = static_cast<std::uint8_t>(round % 3 ? random() % 180 : random() % 256);
                flags[i] = static_cast<std::uint8_t>(random() % 2 ? blockflag::kScored : 0);
            }
            expectSameRelaxation(*e, counter, orientation, flags, "random", round);
        }
    }
}

TEST(SingularPoints, EveryPatternOfSettledNeighboursSettlesAsThePlainPasses) {
    // One free block at each corner of the inner area and in the middle, its
    // eight neighbours settled or not by every mask, with settled and
    // unsettled bytes taken in turn; the blocks around are settled.
    std::mt19937 random(78);
    const int sizes[][2] = {{40, 32}, {160, 56}, {24, 24}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        prepareWeights(*e);
        const Level& L = e->level[3];
        const std::size_t n = static_cast<std::size_t>(L.size);
        const int places[][2] = {{1, 1}, {L.width - 2, 1}, {1, L.height - 2}, {L.width - 2, L.height - 2},
                                 {L.width / 2, L.height / 2}};
        for (const auto& place : places)
            for (int mask = 0; mask < 256; ++mask) {
                std::vector<std::uint8_t> counter(n, 0), orientation(n), flags(n);
                for (std::size_t i = 0; i < n; ++i) {
                    orientation[i] = static_cast<std::uint8_t>(random() % 180);
                    flags[i] = static_cast<std::uint8_t>(mask % 3 ? blockflag::kScored : 0);
                }
                const std::ptrdiff_t centre = static_cast<std::ptrdiff_t>(place[1]) * L.width + place[0];
                counter[static_cast<std::size_t>(centre)] = 255;
                for (int k = 0; k < 8; ++k) {
                    const std::size_t i = static_cast<std::size_t>(centre + L.step[k].offset);
                    counter[i] = mask >> k & 1 ? kSettledBytes[(mask + k) % 4] : kUnsettledBytes[(mask + k) % 11];
                }
                expectSameRelaxation(*e, counter, orientation, flags, "pattern", mask);
            }
    }
}

// Sector votes in four lanes (a point's sectors by number modulo 4) against
// the vote tables and their eight-lane sums, and the reliable region's
// stage form, which takes them with per-direction counts for rings that keep
// off the frame and tests its enclosed-block walks every four points,
// against the plain walks: on levels whose blocks sit at every distance from
// the frame up to past the largest ring's reach, with every direction byte.
// Also the singular marking's plane of nearest singular points against the
// plain least over the points.

#if defined(__SSE2__)

TEST(SingularPoints, SectorRowsHoldEachPositiveWeightInTheLaneOfItsSectorModuloFour) {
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

TEST(SingularPoints, FourLaneSumsAreTheEightLaneSums) {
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

TEST(SingularPoints, ReliableRegionStageFormIsThePlainWalksAtEveryDistanceFromTheFrame) {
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

TEST(SingularPoints, NearestSingularDistancesAreThePlainLeastOverThePoints) {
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

// The model fit with the orientations normalised once gives the fit of the
// plain rule, also for sector orientations outside 0..359.
TEST(SingularPoints, SingularDirectionOfWideOrientationsIsThePlainBestFit) {
    const auto plain = [](const int D[8], int centre, int type) {
        static const int kWhorlModel[8] = {90, 137, 0, 43, 90, 137, 0, 43};
        static const int kCoreModel[8] = {0, 3, 14, 50, 90, 130, 166, 177};
        static const int kDeltaModel[8] = {0, 158, 135, 113, 90, 68, 45, 23};
        const int* model = type == kWhorl ? kWhorlModel : type == kCore ? kCoreModel : kDeltaModel;
        const int first = type == kWhorl ? 358 : type == kCore ? 90 : 200;
        const int count = type == kWhorl ? 90 : type == kCore ? 180 : 72;
        int best = 129600, out = -1;
        for (int i = 0; i < count; ++i) {
            const int e = normaliseAngle(first + 2 * i);
            const int sector = (e - centre + 23) / 45;
            int cost = 0;
            for (int j = 0; j < 8; ++j) cost += orientationDistance(e + model[j], D[(sector + j) & 7]);
            if (cost < best) {
                best = cost;
                out = e / 2;
            }
        }
        return out;
    };
    std::mt19937 random(5);
    std::uniform_int_distribution<int> orientation(0, 179), wide(-1000, 1000);
    for (int round = 0; round < 3000; ++round) {
        int D[8];
        for (int& d : D) d = round % 4 == 3 ? wide(random) : orientation(random);
        const int centre = round % 5 == 4 ? wide(random) : orientation(random);
        for (int type : {kWhorl, kCore, kDelta})
            ASSERT_EQ(singularDirection(D, centre, type), plain(D, centre, type)) << round << " type " << type;
    }
}
