// Integer arithmetic and the engine's construction-time tables.
#include <gtest/gtest.h>

#include <cmath>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"

using namespace dy6t;

// An arithmetic shift rounds towards minus infinity: -7 >> 1 is -4 and -1 >> 8 stays -1.
TEST(EngineMath, ShiftAndQ13RoundingAreSymmetricAndArithmetic) {
    EXPECT_EQ(asr(-7, 1), -4);
    EXPECT_EQ(asr(-1, 8), -1);
    EXPECT_EQ(asr(7, 1), 3);
    EXPECT_EQ(-7 / 2, -3);  // truncating division is a different operation
    struct {
        long long p;
        int r;
    } cases[] = {{4096, 1}, {4095, 0}, {-4096, -1}, {-4095, 0}, {12288, 2}, {-12288, -2}, {0, 0}, {8192 * 100, 100}};
    // The product is divided by 8192 with halves rounded away from zero. 4096 is a half and gives
    // 1, 4095 gives 0, and 12288 (1.5) gives 2, with the same magnitudes when negative.
    for (auto c : cases) EXPECT_EQ(q13Round(c.p), c.r) << c.p;
    // Results fall in 0..359 for negative inputs and inputs of several turns alike.
    EXPECT_EQ(normaliseAngle(-1), 359);
    EXPECT_EQ(normaliseAngle(-360), 0);
    EXPECT_EQ(normaliseAngle(-361), 359);
    EXPECT_EQ(normaliseAngle(720), 0);
    // The most negative int must give the same angle as a value a whole number of turns above it.
    EXPECT_EQ(normaliseAngle(-2147483647 - 1), normaliseAngle(-2147483647 - 1 + 360 * 5965232));
}

TEST(EngineMath, ListedValues) {
    struct {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"scaledSin(30, 100)", scaledSin(30, 100), 50},
        {"scaledCos(-90, 100)", scaledCos(-90, 100), 0},
        {"scaledSin(-30, 3)", scaledSin(-30, 3), -2},
        {"scaledCos(180, 10)", scaledCos(180, 10), -10},
        {"roundedSqrt(65024)", roundedSqrt(65024), 255},
        {"roundedSqrt(65025)", roundedSqrt(65025), 254},
        {"roundedSqrt(1000000)", roundedSqrt(1000000), 1003},
        {"roundedSqrt(-1)", roundedSqrt(-1), 0},
        {"vectorAngle(5, 5)", vectorAngle(5, 5), 45},
        {"vectorAngle(-5, 5)", vectorAngle(-5, 5), 135},
        {"vectorAngle(1, -1000)", vectorAngle(1, -1000), 271},
        {"vectorAngle(0, 0)", vectorAngle(0, 0), 0},
        {"vectorAngle(-3, 0)", vectorAngle(-3, 0), 180},
        {"vectorAngle(0, -3)", vectorAngle(0, -3), 270},
        {"vectorAngle(0, 3)", vectorAngle(0, 3), 90},
    };
    // Angles count from +x towards +y in 0..359, so (0, 3) is 90 and (0, -3) is 270. The zero
    // vector gives 0, and a negative argument gives roundedSqrt 0.
    for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(EngineMath, VectorAngleWithinOneDegreeOfAtan2) {
    for (int y = -60; y <= 60; ++y)
        for (int x = -60; x <= 60; ++x) {
            // The origin is skipped because atan2 gives it no meaningful angle.
            if (x == 0 && y == 0) continue;
            double a = std::atan2(y, x) * 180.0 / M_PI;
            if (a < 0) a += 360;
            double d = std::fabs(a - vectorAngle(x, y));
            // The difference is wrapped around the circle, so 359 against 0 counts as 1.
            if (d > 180) d = 360 - d;
            ASSERT_LE(d, 1.0) << x << "," << y;
        }
    // Large components do not overflow the table index.
    EXPECT_EQ(vectorAngle(2000000000, 2000000000), 45);
    EXPECT_EQ(vectorAngle(-2000000000, 1), 179);  // 180 - T[1]
}

TEST(EngineTables, SineAndDoubledAngleTables) {
    const EngineTables& t = engineTables();
    // sineQuarter holds 8192 sin a rounded to nearest for a = 0..90.
    for (int a = 0; a <= 90; ++a) EXPECT_EQ(t.sineQuarter[a], std::lround(8192 * std::sin(a * M_PI / 180)));
    for (int a = -720; a <= 720; a += 7) {
        // Angles up to two turns either way must stay within half a unit of the exact Q13 sine and
        // cosine.
        EXPECT_NEAR(q13Sin(a), 8192 * std::sin(a * M_PI / 180), 0.5);
        EXPECT_NEAR(q13Cos(a), 8192 * std::cos(a * M_PI / 180), 0.5);
    }
    // These tables take half the angle: cos2[a] is cos 2a at scale 8192, so cos2[90] is -8192. The
    // Small tables scale by 64 and the Fine ones by 256.
    EXPECT_EQ(t.cos2[0], 8192);
    EXPECT_EQ(t.sin2[45], 8192);
    EXPECT_EQ(t.cos2[90], -8192);
    EXPECT_EQ(t.cos2Small[0], 64);
    EXPECT_EQ(t.sin2Small[135], -64);
    EXPECT_EQ(t.cos2Fine[30], 128);  // 256 cos 60
    // The weight is 64 cos a and is even in a: -60 gives 32.
    EXPECT_EQ(t.cosineWeight(0), 64);
    EXPECT_EQ(t.cosineWeight(180), -64);
    EXPECT_EQ(t.cosineWeight(-60), 32);
    EXPECT_EQ(t.cosineWeight(90), 0);
    // lineDx[r][a] and lineDy[r][a] are r cos a and r sin a, rounded like q13Round.
    EXPECT_EQ(t.lineDx[10][0], 10);
    EXPECT_EQ(t.lineDy[10][90], 10);
    EXPECT_EQ(t.lineDx[254][180], -254);
    EXPECT_EQ(t.lineDx[2][60], 1);   // r(2 * 4096) = 1
    EXPECT_EQ(t.lineDx[1][120], -1); // r(-4096) = -1: halves round away from zero
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) ASSERT_EQ(t.distance[i][j], roundedSqrt(i * i + j * j));
    EXPECT_EQ(t.distance[3][4], 5);
}

TEST(SupportTables, SquaredSineFollowsTheRuleExceptTheListedEntries) {
    // Each listed entry is one below (-1) or above (+1) the nearest value.
    const int lower[] = {4, 6, 7, 8, 13, 22, 23, 28, 34};
    const int higher[] = {56, 62, 67, 68, 77, 82, 83, 84, 86};
    // delta holds each entry's listed offset from 8192 sin^2 d rounded to nearest.
    int delta[91] = {};
    for (int d : lower) delta[d] = -1;
    for (int d : higher) delta[d] = +1;
    const std::int32_t* t = squaredSineTable();
    for (int d = 0; d <= 90; ++d) {
        const double s = std::sin(d * M_PI / 180);
        EXPECT_EQ(t[d], std::lround(8192 * s * s) + delta[d]) << "d = " << d;
    }
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[90], 8192);
    EXPECT_EQ(t[4], 39);   // 8192 sin^2 4 = 39.86
    EXPECT_EQ(t[56], 5631);  // 8192 sin^2 56 = 5630.3
}

TEST(SupportTables, ArctangentFollowsTheRuleExceptTheListedEntries) {
    const int lower[] = {6, 8, 15, 17, 24, 31, 38, 43, 48, 56, 64, 67, 76, 85, 88, 95, 102, 106, 126};
    int delta[129] = {};
    // Entry 1 is one above its rounded arctangent, and the entries listed in lower are one below.
    delta[1] = +1;
    for (int i : lower) delta[i] = -1;
    const std::int32_t* t = arctangentTable();
    for (int i = 0; i <= 128; ++i)
        EXPECT_EQ(t[i], std::lround(std::atan(i / 128.0) * 180 / M_PI) + delta[i]) << "i = " << i;
    EXPECT_EQ(t[128], 45);
    // vectorAngle's own table is the same arctangent, one entry longer.
    const std::uint8_t* T = vectorAngleTable();
    // Entry 0 is left out of the comparison, and index 129 repeats 45.
    for (int i = 1; i <= 128; ++i) EXPECT_EQ(T[i], t[i]) << i;
    EXPECT_EQ(T[129], 45);
}

TEST(SupportTables, LogarithmAndSine) {
    const std::int32_t* lg = logTable();
    // lg[v] is 2048 ln v / ln 255 rounded, so lg[1] is 0 and lg[255] is 2048. lg[0] is also 0.
    EXPECT_EQ(lg[0], 0);
    EXPECT_EQ(lg[1], 0);
    EXPECT_EQ(lg[255], 2048);
    EXPECT_EQ(lg[16], std::lround(2048 * std::log(16.0) / std::log(255.0)));
    // sineTable must hold the same values as the engine's quarter-wave sine.
    for (int d = 0; d <= 90; ++d) EXPECT_EQ(sineTable()[d], engineTables().sineQuarter[d]);
}
