// The pyramid's tables and branch-free steps against the plain rules they
// stand for: every input of the tables, the agreement sums over every folded
// distance, and the two-sided ring vote at every centre byte, ring size and
// extreme plane.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

TEST(PyramidTables, QuarterMagnitudeIsTheRootsByte) {
    // Every squared magnitude up to the steps' limit, then past it.
    std::int64_t first = -1;
    for (std::int64_t n = 0; n < QuarterMagnitudeSteps::kLimit && first < 0; ++n)
        if (quarterMagnitude(n) != ((roundedSqrt(n) >> 2) & 0xFF)) first = n;
    EXPECT_EQ(first, -1) << "first squared magnitude whose byte differs";
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{INT_MIN}, QuarterMagnitudeSteps::kLimit,
                           QuarterMagnitudeSteps::kLimit + 1, std::int64_t{2} * 32767 * 32767, std::int64_t{1} << 40})
        EXPECT_EQ(quarterMagnitude(n), (roundedSqrt(n) >> 2) & 0xFF) << n;
}

TEST(PyramidTables, LevelVectorsAreAngleAndLength) {
    for (int x = -127; x <= 128; ++x)
        for (int y = -127; y <= 128; ++y) {
            const int v = kLevelVectors.entry[x + 127][y + 127];
            ASSERT_EQ(v & 0xFF, vectorAngle(x, y) / 2) << x << "," << y;
            ASSERT_EQ(v >> 8, clampInt(roundedSqrt(x * x + y * y), 0, 255)) << x << "," << y;
        }
}

TEST(PyramidTables, HalfGradientAngleIsHalfTheVectorAngle) {
    // Every vector within the table's range (axes and the origin included),
    // then components past it.
    for (int x = -1023; x <= 1023; ++x)
        for (int y = -1023; y <= 1023; ++y) ASSERT_EQ(halfGradientAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
    for (int x : {INT_MIN, -1025, -1024, -1, 0, 1, 1024, 5000, INT_MAX})
        for (int y : {INT_MIN, -100000, -1024, 0, 2, 1024, 1025, INT_MAX})
            EXPECT_EQ(halfGradientAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
}

TEST(PyramidTables, DoubledAngleDistanceIsTheFoldedDistance) {
    // Every angle byte (past 179 its double needs the turn taken off) against
    // every normalised expected direction.
    for (int angle = 0; angle <= 255; ++angle)
        for (int expected = 0; expected < 360; ++expected) {
            int a = 2 * angle;
            if (a >= 360) a -= 360;
            ASSERT_EQ(doubledAngleDistance(angle, expected), foldedOrientationDistance(std::abs(a - expected)))
                << angle << " " << expected;
            ASSERT_EQ(doubledAngleDistance(angle, expected), orientationDistance(a, expected)) << angle << " " << expected;
        }
}

TEST(PyramidTables, RoundingWithoutBranchesIsQ13Round) {
    std::vector<std::int64_t> values;
    for (std::int64_t p = -100000; p <= 100000; ++p) values.push_back(p);
    for (std::int64_t k = -300; k <= 300; ++k)
        for (int d : {-4097, -4096, -4095, -1, 0, 1, 4095, 4096, 4097})
            values.push_back(k * 8192 + d);
    for (std::int64_t p : {std::int64_t{INT_MIN}, std::int64_t{INT_MAX}, std::int64_t{1} << 42, -(std::int64_t{1} << 42)})
        values.push_back(p);
    for (std::int64_t p : values)
        if (q13RoundWide(p) != q13Round(p)) FAIL() << p;
}

TEST(PyramidTables, AgreementSumsAreTheGradientAgreement) {
    // Every folded distance with weights of either sign up to the int extremes,
    // in an order that moves the four largest around.
    std::vector<int> weights = {0, 1, -1, 255, 256, 4095, 4096, 4097, 65535, -65535, INT_MAX, INT_MIN + 1};
    std::mt19937 random(2628);
    std::uniform_int_distribution<int> weight(-2000, 300000);
    for (int i = 0; i < 400; ++i) weights.push_back(weight(random));
    for (int f = 0; f <= 90; ++f) {
        GradientAgreement plain, fast;
        for (int w : weights) {
            plain.add(f, w);
            addAgreement(fast, f, w);
            ASSERT_EQ(fast.along, plain.along) << f << " " << w;
            ASSERT_EQ(fast.across, plain.across) << f << " " << w;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]) << f << " " << w;
        }
    }
}

namespace {

struct SideSums {
    int x[2] = {}, y[2] = {};
    const std::uint8_t *P = nullptr, *Q0 = nullptr;
    int px = 0, py = 0;
    bool operator==(const SideSums& o) const {
        return x[0] == o.x[0] && x[1] == o.x[1] && y[0] == o.y[0] && y[1] == o.y[1] && P == o.P && Q0 == o.Q0 &&
               px == o.px && py == o.py;
    }
};

SideSums sumsOf(const Codex& e) {
    SideSums s;
    for (int side = 0; side < 2; ++side) {
        s.x[side] = e.sideX[side];
        s.y[side] = e.sideY[side];
    }
    s.P = e.P;
    s.Q0 = e.Q[0];
    s.px = e.px;
    s.py = e.py;
    return s;
}

// The two-sided vote by its plain rule over the points the walk presents:
// a side whose cosine weight is positive takes round(cos2 w c), round(sin2 w c).
SideSums plainTwoSides(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                       int centre) {
    sptest::placeCursors(e, level, direction, weight, x, y);
    e.voteCentre = centre;
    e.clearVotes();
    int sx[2] = {}, sy[2] = {};
    e.walkRingWith<1>(level, size, 1, [&](Codex& en, int angle, int) {
        for (int side = 0; side < 2; ++side) {
            const int c = en.tables.cosineWeight(sptest::plainWrap(centre - angle + 180 * side));
            if (c > 0) sptest::plainAdd(en, *en.P, *en.Q[0], c, sx[side], sy[side]);
        }
    });
    SideSums s = sumsOf(e);
    for (int side = 0; side < 2; ++side) {
        s.x[side] = sx[side];
        s.y[side] = sy[side];
    }
    return s;
}

}  // namespace

TEST(PyramidTables, TwoSidedRingVoteIsThePlainRule) {
    // Levels 4 more than a multiple of 8 wide and odd, every ring size, every
    // centre byte (and two outside the bytes) at the frame and inside; planes
    // of random bytes and of the extremes (directions on and past the axes,
    // weights 0 and 255).
    const int kSizes[][2] = {{284, 90}, {283, 77}, {45, 39}};
    std::mt19937 random(2629);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int level = 1; level <= 3; level += 2) {
            const Level& L = e->level[level];
            std::uint8_t* direction = e->getOrCreatePlane(1, level);
            std::uint8_t* weight = e->getOrCreatePlane(2, level);
            ASSERT_TRUE(direction && weight);
            static const int kDirections[] = {0, 1, 44, 45, 89, 90, 134, 135, 179, 180, 255};
            for (int fill = 0; fill < 2; ++fill) {
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(fill ? kDirections[random() % 11] : random() & 0xFF);
                    weight[i] = static_cast<std::uint8_t>(fill ? (random() % 3 == 0 ? 0 : 255) : random() & 0xFF);
                }
                for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int centre = -1; centre <= 256; ++centre) {
                        // One inside point and one on or near the frame per centre.
                        const int points[2][2] = {{L.width / 2, L.height / 2},
                                                  {centre % 2 ? 0 : (centre * 7) % L.width, (centre * 3) % L.height}};
                        for (const auto& at : points) {
                            const SideSums plain = plainTwoSides(*e, level, ringSize, at[0], at[1], direction, weight,
                                                                 centre);
                            ringTwoSides(*e, ring, at[0], at[1], direction, weight, centre);
                            ASSERT_TRUE(sumsOf(*e) == plain)
                                << size[0] << "x" << size[1] << " level " << level << " ring " << ringSize
                                << " centre " << centre << " at " << at[0] << "," << at[1];
                        }
                    }
                }
            }
        }
    }
}
