// The angle helpers' tables and fast forms against the plain rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "fingerengine/extraction/stages/AngleMath.h"

using namespace dy6t;

// For each whole degree 0 to 90, the written-out table must equal the table that squaredSineTable
// computes.
TEST(AngleMath, WrittenOutTablesAreTheRuleTables) {
    for (int d = 0; d <= 90; ++d) ASSERT_EQ(kSquaredSine[d], squaredSineTable()[d]) << d;
}

TEST(AngleMath, RootTableIsTheRoundedSquareRoot) {
    // This is round half up, for example 2 for n = 2 and 3 for n = 7.
    for (int n = 0; n < kRoundedSqrtTableSize; ++n)
        ASSERT_EQ(roundedSqrt(n), static_cast<int>(std::floor(std::sqrt(double(n)) + 0.5))) << n;
    // Past the table the blend of smaller roots takes over unchanged.
    EXPECT_EQ(roundedSqrt(-1), 0);
    // 255 squared is past the table; the blend gives (2646 + 1016 + 416) / 16 = 4078 / 16, which
    // truncates to 254.
    EXPECT_EQ(roundedSqrt(65025), ((114 + 147 + 180) * 6 + 127 * 8 + 104 * 4) / 16);  // 254
}

namespace {

// The polar angle with every index formed in 64 bits.
int plainVectorAngle(int x, int y) {
    // The axes are handled first, so neither division below ever has a zero divisor.
    if (y == 0) return x < 0 ? 180 : 0;
    if (x == 0) return y > 0 ? 90 : 270;
    // In 64 bits, INT_MIN has an absolute value and 128 * ay cannot overflow.
    const std::int64_t ax = std::llabs(static_cast<long long>(x)), ay = std::llabs(static_cast<long long>(y));
    if (ax >= ay) {
        // The index is 1 + floor(128 * ay / ax), from 1 to 129; for example x = y gives 129.
        const int t = kVectorAngleTable[clampIndex(static_cast<int>((ax + 128 * ay) / ax), 130)];
        // The first-octant angle is reflected into its quadrant; for example x < 0, y > 0 gives
        // 180 - t.
        return x > 0 && y > 0 ? t : x < 0 && y > 0 ? 180 - t : x < 0 ? 180 + t : 360 - t;
    }
    const int u = kVectorAngleTable[clampIndex(static_cast<int>((ay + 128 * ax) / ay), 130)];
    return x > 0 && y > 0 ? 90 - u : x < 0 && y > 0 ? 90 + u : x < 0 ? 270 - u : 270 + u;
}

}  // namespace

TEST(AngleMath, VectorAngleInThirtyTwoBitsIsThePlainAngle) {
    std::mt19937 random(226);
    // The edges straddle 2^24 and reach both int extremes, where a 32-bit product would overflow.
    const int edges[] = {0, 1, -1, 255, -255, (1 << 24) - 1, 1 << 24, -(1 << 24), (1 << 24) + 1, 2147483647,
                         -2147483647 - 1};
    for (int x : edges)
        for (int y : edges) ASSERT_EQ(vectorAngle(x, y), plainVectorAngle(x, y)) << x << " " << y;
    for (int k = 0; k < 200000; ++k) {
        const int shift = static_cast<int>(random() % 31);
        // The right shifts spread magnitudes over every bit length, including negative values.
        const int x = static_cast<int>(random()) >> shift, y = static_cast<int>(random()) >> (k % 31);
        ASSERT_EQ(vectorAngle(x, y), plainVectorAngle(x, y)) << x << " " << y;
    }
}
