// The ridge-distance stage's row forms of its gradients and tallies against
// the plain row helpers they replace (the whole stage is held against a
// plain reading in fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"
#include "fingerengine/extraction/stages/RidgeRows.h"

using namespace dy6t;

TEST(RidgeDistanceRows, HalfAnglesSideBySideAreSobelHalfAngles) {
    // Every pair of components a Sobel gradient of bytes can have: the axes,
    // (0, 0), the diagonals, +-1020 and every quotient of the table.
    const HalfAngleTables& plain = halfAngleTables();
    alignas(16) std::int16_t xs[8], ys[8], places[8];
    int n = 0, checked = 0;
    const auto check = [&]() {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(xs));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(ys));
        _mm_store_si128(reinterpret_cast<__m128i*>(places), halfAnglePlaces(x, y));
        for (int i = 0; i < n; ++i) {
            ASSERT_GE(places[i], 0);
            ASSERT_LT(places[i], HalfAngleTables::kAxes + 4);
            ASSERT_EQ(plain.half[places[i]], sobelHalfAngle(plain, xs[i], ys[i])) << xs[i] << ", " << ys[i];
        }
        checked += n;
        n = 0;
    };
    for (int y = -kSobelLimit; y <= kSobelLimit; ++y)
        for (int x = -kSobelLimit; x <= kSobelLimit; ++x) {
            xs[n] = static_cast<std::int16_t>(x);
            ys[n] = static_cast<std::int16_t>(y);
            if (++n == 8) {
                check();
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    check();
    EXPECT_EQ(checked, (2 * kSobelLimit + 1) * (2 * kSobelLimit + 1));
}

TEST(RidgeDistanceRows, RootsSideBySideAreTheTable) {
    // Every square the table holds, four at a time (the last group runs on
    // past the table's end, where the roots are not read).
    alignas(16) std::int32_t roots[4];
    for (int n = 0; n < kRoundedSqrtTableSize; n += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(roots), smallRoots(_mm_setr_epi32(n, n + 1, n + 2, n + 3)));
        for (int i = 0; i < 4 && n + i < kRoundedSqrtTableSize; ++i)
            ASSERT_EQ(roots[i], kRoundedSqrtTable[n + i]) << n + i;
    }
}

TEST(RidgeDistanceRows, OnePassRowsAreSobelThenNormalise) {
    std::mt19937 rng(2026);
    // Strength tables with runs of 0, one giving (0, 0) components strength,
    // one with strength everywhere and one with none.
    std::vector<std::vector<std::uint8_t>> tables(3, std::vector<std::uint8_t>(kSobelMagnitudes));
    for (int m = 0; m < kSobelMagnitudes; ++m) {
        tables[0][m] = static_cast<std::uint8_t>(m % 7 < 3 ? 0 : rng() % 256);
        tables[1][m] = static_cast<std::uint8_t>(1 + rng() % 255);
        tables[2][m] = 0;
    }
    tables[0][0] = 9;
    const HalfAngleTables& halves = halfAngleTables();
    // Widths around the groups of eight and sixteen, 8k + 4 and odd ones.
    for (int width : {1, 2, 3, 4, 9, 10, 11, 15, 16, 17, 18, 20, 31, 33, 44, 64, 93, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Random, flat, extreme and sparse bytes: the components meet the
            // axes, (0, 0) and +-1020, and the magnitudes both root tables.
            std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(width));
            for (std::uint8_t& b : rows)
                b = static_cast<std::uint8_t>(kind == 0   ? rng()
                                              : kind == 1 ? 77
                                              : kind == 2 ? (rng() % 2 ? 255 : 0)
                                                          : (rng() % 5 ? 0 : rng()));
            const std::uint8_t* up = rows.data();
            const std::uint8_t* row = up + width;
            const std::uint8_t* down = row + width;
            for (const std::vector<std::uint8_t>& byMagnitude : tables) {
                std::vector<std::int16_t> gx(width, 0), gy(width, 0), expectedMagnitude(width, 0);
                if (width >= 3) sobelRow(up, row, down, width, gx.data(), gy.data(), expectedMagnitude.data());
                std::vector<std::uint8_t> expectedAngle(width, 0), expectedStrength(width, 0);
                normaliseRow(halves, byMagnitude.data(), gx.data(), gy.data(), expectedMagnitude.data(), width,
                             expectedAngle.data(), expectedStrength.data());

                // Stale bytes beforehand, and one past the row that must stay.
                std::vector<std::int16_t> magnitude(width + 1, 0x5A5A);
                std::vector<std::uint8_t> angle(width + 1, 0xA5), strength(width + 1, 0x5A);
                sobelAngleRow(up, row, down, width, magnitude.data(), angle.data());
                for (int x = 0; x < width; ++x) {
                    // Before the strengths, every pixel has its angle (0 at the ends).
                    const bool end = x == 0 || x == width - 1;
                    ASSERT_EQ(angle[x], end ? 0 : sobelHalfAngle(halves, gx[x], gy[x])) << width << " " << kind << " " << x;
                    if (!end) {
                        ASSERT_EQ(magnitude[x], expectedMagnitude[x]) << width << " " << kind << " " << x;
                    }
                }
                strengthRow(byMagnitude.data(), magnitude.data(), width, angle.data(), strength.data());
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(strength[x], expectedStrength[x]) << width << " " << kind << " " << x;
                    ASSERT_EQ(angle[x], expectedAngle[x]) << width << " " << kind << " " << x;
                }
                EXPECT_EQ(magnitude[width], 0x5A5A) << "nothing past the row";
                EXPECT_EQ(angle[width], 0xA5) << "nothing past the row";
                EXPECT_EQ(strength[width], 0x5A) << "nothing past the row";
            }
        }
    }
}

TEST(RidgeDistanceRows, TakenTalliesAreSplitAndLeftCleared) {
    std::mt19937 rng(17);
    // Counts around the groups of sixteen, and a level's worth.
    for (int count : {0, 1, 15, 16, 17, 33, 47, 97 * 93}) {
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(count) * kTally + kTally, 0xEE);
        for (int i = 0; i < count * kTally; ++i) {
            const int r = static_cast<int>(rng() % 4);
            tally[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
        }
        std::vector<std::vector<std::uint8_t>> expected(period::kClasses, std::vector<std::uint8_t>(count + 1, 0x11));
        std::vector<std::vector<std::uint8_t>> got(period::kClasses, std::vector<std::uint8_t>(count + 1, 0x11));
        std::uint8_t* expectedPlanes[period::kClasses];
        std::uint8_t* gotPlanes[period::kClasses];
        for (int k = 0; k < period::kClasses; ++k) {
            expectedPlanes[k] = expected[k].data();
            gotPlanes[k] = got[k].data();
        }
        splitTallies(tally.data(), count, expectedPlanes);
        takeTallies(tally.data(), count, gotPlanes);
        EXPECT_EQ(got, expected) << count;
        for (int i = 0; i < count * kTally; ++i) ASSERT_EQ(tally[i], 0) << count << " " << i;
        for (int i = count * kTally; i < (count + 1) * kTally; ++i) ASSERT_EQ(tally[i], 0xEE) << "past the tallies";
    }
}
