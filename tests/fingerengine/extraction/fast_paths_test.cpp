// Fast paths of the extraction kept beside a plain form of the same rule
// give what the plain form gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// The same orders, but not the functions the sort recognises, so they take
// the path through the pointer.
bool plainLess(std::uint8_t a, std::uint8_t b) { return a < b; }
bool plainGreater(std::uint8_t a, std::uint8_t b) { return a > b; }

}  // namespace

TEST(FastPaths, ByteSortWithTheOrderInlinedSortsAsThroughThePointer) {
    std::mt19937 random(26);
    for (int round = 0; round < 4000; ++round) {
        const int n = 1 + round % 13;  // 9 and 7 are the filters' sizes
        std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
        // Extreme values and runs of equal ones as well as plain random bytes.
        for (auto& b : v) b = round % 3 == 0 ? static_cast<std::uint8_t>(random() % 2 ? 0 : 255)
                                             : static_cast<std::uint8_t>(random() % (round % 3 == 1 ? 4 : 256));
        for (int order = 0; order < 2; ++order) {
            std::vector<std::uint8_t> fast = v, plain = v;
            sortBytes(fast.data(), n, order ? greater : less);
            sortBytes(plain.data(), n, order ? plainGreater : plainLess);
            ASSERT_EQ(fast, plain) << "n " << n << " order " << order;
        }
    }
}

TEST(FastPaths, WrittenOutTablesAreTheRuleTables) {
    for (int d = 0; d <= 90; ++d) ASSERT_EQ(kSquaredSine[d], squaredSineTable()[d]) << d;
}

TEST(FastPaths, RootTableIsTheRoundedSquareRoot) {
    for (int n = 0; n < kRoundedSqrtTableSize; ++n)
        ASSERT_EQ(roundedSqrt(n), static_cast<int>(std::floor(std::sqrt(double(n)) + 0.5))) << n;
    // Past the table the blend of smaller roots takes over unchanged.
    EXPECT_EQ(roundedSqrt(-1), 0);
    EXPECT_EQ(roundedSqrt(65025), ((114 + 147 + 180) * 6 + 127 * 8 + 104 * 4) / 16);  // 254
}

namespace {

// The ring votes as plain rules: every sector's axis and difference formed
// and wrapped on its own.
using sptest::plainAdd;
using sptest::plainWrap;

struct PlainVotes {
    int X[8] = {}, Y[8] = {}, N[8] = {}, H[8] = {}, sideX[2] = {}, sideY[2] = {}, points = 0;

    void sectors(const Codex& e, int angle) {
        for (int n = 0; n < 8; ++n) {
            const int c = e.tables.cosineWeight(plainWrap(e.voteCentre * e.ringMultiplier + 45 * n - angle));
            if (c > 0) {
                plainAdd(e, *e.P, *e.Q[0], c, X[n], Y[n]);
                N[n] += c;
            }
        }
    }
    void twoSides(const Codex& e, int angle) {
        for (int side = 0; side < 2; ++side) {
            const int c = e.tables.cosineWeight(plainWrap(e.voteCentre * e.ringMultiplier + 180 * side - angle));
            if (c > 0) plainAdd(e, *e.P, *e.Q[0], c, sideX[side], sideY[side]);
        }
    }
    void agreement(const Codex& e) {
        for (int i = 0; i < 8; ++i) {
            const int axis = normaliseAngle(e.voteCentre * 2 + 45 * i);
            int d = std::abs(axis - 2 * *e.P);
            d %= 360;
            if (d > 180) d = 360 - d;
            H[i] += e.angleWeightAt(d / 2);
        }
        ++points;
    }
};

}  // namespace

TEST(FastPaths, RingVotesGiveThePlainRulesVotes) {
    auto e = std::make_unique<Codex>();
    // Some signed weights by orientation difference.
    const CurvePoint points[3] = {{0, 90}, {45, 40}, {90, 0}};
    e->AngleWeightsThrough(points, 3);
    std::mt19937 random(126);
    const auto bytes = std::make_unique<std::uint8_t[]>(2);  // the ring point's value and weight
    std::uint8_t& value = bytes[0];
    std::uint8_t& weight = bytes[1];
    e->P = &value;
    e->Q[0] = &weight;
    for (int round = 0; round < 200; ++round) {
        e->clearVotes();
        PlainVotes plain;
        // Extreme centres, multipliers and ring angles as well as usual ones.
        e->voteCentre = round % 5 == 0 ? 255 : static_cast<int>(random() % 180);
        e->ringMultiplier = 1 + round % 2 + (round % 7 == 0);
        for (int k = 0; k < 96; ++k) {
            value = static_cast<std::uint8_t>(k % 11 == 0 ? 255 * (k & 1) : random() % 256);
            weight = static_cast<std::uint8_t>(k % 13 == 0 ? 255 : random() % 256);
            const int angle = k % 17 == 0 ? static_cast<int>(random() % 2000) - 1000 : static_cast<int>(random() % 360);
            voteSectorsCounted(*e, angle, k);
            voteTwoSides(*e, angle, k);
            voteSectorAgreement(*e, angle, k);
            plain.sectors(*e, angle);
            plain.twoSides(*e, angle);
            plain.agreement(*e);
        }
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(e->voteX[n], plain.X[n]) << round;
            ASSERT_EQ(e->voteY[n], plain.Y[n]) << round;
            ASSERT_EQ(e->voteN[n], plain.N[n]) << round;
            ASSERT_EQ(e->voteH[n], plain.H[n]) << round;
        }
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(e->sideX[s], plain.sideX[s]) << round;
            ASSERT_EQ(e->sideY[s], plain.sideY[s]) << round;
        }
        ASSERT_EQ(e->votePoints, plain.points);
    }
}

namespace {

// The polar angle with every index formed in 64 bits.
int plainVectorAngle(int x, int y) {
    if (y == 0) return x < 0 ? 180 : 0;
    if (x == 0) return y > 0 ? 90 : 270;
    const std::int64_t ax = std::llabs(static_cast<long long>(x)), ay = std::llabs(static_cast<long long>(y));
    if (ax >= ay) {
        const int t = kVectorAngleTable[clampIndex(static_cast<int>((ax + 128 * ay) / ax), 130)];
        return x > 0 && y > 0 ? t : x < 0 && y > 0 ? 180 - t : x < 0 ? 180 + t : 360 - t;
    }
    const int u = kVectorAngleTable[clampIndex(static_cast<int>((ay + 128 * ax) / ay), 130)];
    return x > 0 && y > 0 ? 90 - u : x < 0 && y > 0 ? 90 + u : x < 0 ? 270 - u : 270 + u;
}

}  // namespace

TEST(FastPaths, VectorAngleInThirtyTwoBitsIsThePlainAngle) {
    std::mt19937 random(226);
    const int edges[] = {0, 1, -1, 255, -255, (1 << 24) - 1, 1 << 24, -(1 << 24), (1 << 24) + 1, 2147483647,
                         -2147483647 - 1};
    for (int x : edges)
        for (int y : edges) ASSERT_EQ(vectorAngle(x, y), plainVectorAngle(x, y)) << x << " " << y;
    for (int k = 0; k < 200000; ++k) {
        const int shift = static_cast<int>(random() % 31);
        const int x = static_cast<int>(random()) >> shift, y = static_cast<int>(random()) >> (k % 31);
        ASSERT_EQ(vectorAngle(x, y), plainVectorAngle(x, y)) << x << " " << y;
    }
}
