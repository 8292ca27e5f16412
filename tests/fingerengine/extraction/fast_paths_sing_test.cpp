// Fast forms of the singular-point and smoothing stages against their plain
// forms: the ring votes looked up by angle difference give the votes of the
// plain rules (every sector's axis formed, wrapped and weighed on its own)
// for every difference a ring walk can form, for differences outside that
// range, and for extreme direction and weight bytes; the orientation
// relaxation with its memo settles what it settles measuring every pass; the
// sorting network sorts nine bytes as the insertion sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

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

TEST(SingFastPaths, RoundingWithTheSignsBiasIsTheQ13Rounding) {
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

TEST(SingFastPaths, RingVotesByDifferenceAreThePlainRulesVotes) {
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

TEST(SingFastPaths, RelaxationWithItsMemoSettlesAsMeasuringEveryPass) {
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

TEST(SingFastPaths, NeighbourhoodSortingNetworkSortsAsTheInsertionSort) {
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
