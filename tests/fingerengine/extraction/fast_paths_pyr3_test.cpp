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
    for (std::int64_t n = 0; n < QuarterMagnitudeSteps::kLimit; ++n)
        ASSERT_EQ(quarterMagnitude(n), (roundedSqrt(n) >> 2) & 0xFF) << n;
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
    for (std::int64_t p : values) ASSERT_EQ(q13RoundWide(p), q13Round(p)) << p;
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
