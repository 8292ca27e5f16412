// The ridge-distance stage's fifth set of fast forms against the plain ones
// they stand for (the whole stage is held against a plain reading in
// fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

using namespace dy6t;

namespace {

// A strength table with runs of 0 among the small magnitudes and the large
// ones, so that rows mix pixels with and without strength.
std::vector<std::uint8_t> strengthTable(std::mt19937& rng) {
    std::vector<std::uint8_t> t(kSobelMagnitudes);
    for (int m = 0; m < kSobelMagnitudes; ++m) t[m] = static_cast<std::uint8_t>(m % 7 < 3 ? 0 : rng() % 256);
    t[0] = 9;  // flat rows: (0, 0) components with strength
    t[kSobelMagnitudes - 1] = 255;
    return t;
}

}  // namespace

TEST(RidgeDistanceNormalising, RowsAreThoseOfThePlainPixelRule) {
    std::mt19937 rng(29);
    const HalfAngleTables& halves = halfAngleTables();
    const std::vector<std::uint8_t> byMagnitude = strengthTable(rng);
    // Widths around the 16-pixel groups, 8k + 4 and odd ones among them.
    for (int width : {1, 2, 3, 15, 16, 17, 20, 31, 33, 44, 64, 93, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Rows from sobelRow over random, flat, extreme and sparse bytes,
            // so the components meet the axes, (0, 0) and +-1020.
            std::vector<std::uint8_t> up(width), row(width), down(width);
            for (int x = 0; x < width; ++x) {
                const auto byte = [&]() -> std::uint8_t {
                    switch (kind) {
                        case 0: return static_cast<std::uint8_t>(rng());
                        case 1: return 77;
                        case 2: return rng() % 2 ? 255 : 0;
                        default: return rng() % 5 ? 0 : static_cast<std::uint8_t>(rng());
                    }
                };
                up[x] = byte();
                row[x] = byte();
                down[x] = byte();
            }
            std::vector<std::int16_t> gx(width, 0), gy(width, 0), magnitude(width, 0);
            if (width >= 3) sobelRow(up.data(), row.data(), down.data(), width, gx.data(), gy.data(), magnitude.data());
            // Stale bytes beforehand: every output byte must be written.
            std::vector<std::uint8_t> angle(width + 1, 0xA5), strength(width + 1, 0x5A);
            normaliseRow(halves, byMagnitude.data(), gx.data(), gy.data(), magnitude.data(), width, angle.data(),
                         strength.data());
            int withStrength = 0;
            for (int x = 0; x < width; ++x) {
                const bool end = x == 0 || x == width - 1;
                const int g = end ? 0 : byMagnitude[magnitude[x]];
                const int a = g ? vectorAngle(gx[x], gy[x]) / 2 : 0;
                ASSERT_EQ(strength[x], g) << width << " " << kind << " " << x;
                ASSERT_EQ(angle[x], a) << width << " " << kind << " " << x;
                withStrength += g != 0;
            }
            EXPECT_EQ(angle[width], 0xA5) << "nothing past the row";
            EXPECT_EQ(strength[width], 0x5A) << "nothing past the row";
            if (width >= 64) {
                EXPECT_GT(withStrength, 0);
            }
        }
    }
}

TEST(RidgeDistanceNormalising, EverySobelMagnitudeHasAStrength) {
    // The strength table is read at sobelRow's magnitudes with no bound test:
    // the rounded root (not monotonic past its table) of every square a
    // Sobel gradient of bytes can have must lie inside it.
    int largest = 0;
    for (std::int64_t n = 0; n <= 2 * kSobelLimit * kSobelLimit; ++n) {
        const int r = roundedSqrt(n);
        largest = r > largest ? r : largest;
    }
    EXPECT_LT(largest, kSobelMagnitudes);
    EXPECT_GE(largest, 1440);
}
