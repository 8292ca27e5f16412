// The ridge-distance stage's third set of fast forms against the plain ones
// they stand for (the whole stage is held against a plain reading in
// fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

using namespace dy6t;

TEST(RidgeDistanceTables, SobelHalfAnglesAreTheVectorAngles) {
    // Every gradient a Sobel operator on bytes can give, the axes and (0, 0)
    // among them.
    const HalfAngleTables& t = halfAngleTables();
    // Both components range over -kSobelLimit..kSobelLimit, so the square holds every gradient
    // checked, (0, 0) included.
    for (int x = -kSobelLimit; x <= kSobelLimit; ++x)
        for (int y = -kSobelLimit; y <= kSobelLimit; ++y)
            ASSERT_EQ(sobelHalfAngle(t, x, y), vectorAngle(x, y) / 2) << x << " " << y;
}

namespace {

// Rows of bytes: random, the extremes side by side (the largest gradients),
// and flat.
std::vector<std::uint8_t> testRow(int width, int kind, std::mt19937& random) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Kind 0 is random bytes. Kind 1 is 0/255 in pairs, moved by a random bit, giving jumps of
        // the full range between neighbours. Kind 2 is flat at 128.
        const int v = kind == 0 ? static_cast<int>(random() % 256)
                      : kind == 1 ? ((x / 2 + static_cast<int>(random() % 2)) % 2 ? 255 : 0)
                                  : 128;
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
    }
    return row;
}

}  // namespace

TEST(RidgeDistanceRows, SobelRowsAreThePlainSobel) {
    // Widths below, at and past the eight-pixel steps, 4 more than a multiple
    // of 8 among them.
    std::mt19937 random(2801);
    for (const int width : {3, 4, 8, 9, 10, 12, 17, 20, 33, 44, 100}) {
        for (int round = 0; round < 60; ++round) {
            const int kind = round % 3;
            // For kind 2 the middle row is random, not flat. In every other group of three rounds,
            // the lower row is the 0/255 kind, so flat and extreme rows meet.
            const auto up = testRow(width, kind, random), row = testRow(width, kind == 2 ? 0 : kind, random),
                       down = testRow(width, (round / 3) % 2 ? 1 : kind, random);
            // Sentinels at the row's ends, which the helper must not write.
            std::vector<std::int16_t> gx(width, -7), gy(width, -7), magnitude(width, -7);
            sobelRow(up.data(), row.data(), down.data(), width, gx.data(), gy.data(), magnitude.data());
            for (int x = 0; x < width; ++x) {
                // The first and last pixels lack a neighbour on one side and must stay untouched.
                if (x == 0 || x == width - 1) {
                    ASSERT_EQ(gx[x], -7);
                    ASSERT_EQ(gy[x], -7);
                    ASSERT_EQ(magnitude[x], -7);
                    continue;
                }
                const auto F = [&](const std::vector<std::uint8_t>& r, int dx) { return int{r[x + dx]}; };
                // This is the same Sobel form as the plain stage reading, with the horizontal pair
                // weighted 2.
                const int dx = 2 * (F(row, 1) - F(row, -1)) + (F(up, 1) + F(down, 1)) - (F(up, -1) + F(down, -1));
                const int dy = 2 * (F(down, 0) - F(up, 0)) + (F(down, -1) + F(down, 1)) - (F(up, -1) + F(up, 1));
                ASSERT_EQ(gx[x], dx) << width << " " << x;
                ASSERT_EQ(gy[x], dy) << width << " " << x;
                // The magnitude is the rounded root of the squared components.
                ASSERT_EQ(magnitude[x], roundedSqrt(dx * dx + dy * dy)) << width << " " << x;
            }
        }
    }
}

TEST(RidgeDistanceRows, TalliesSplitAndAverageAsPlainly) {
    std::mt19937 random(2802);
    // Tally counts around the sixteen-pixel steps; fine levels of odd sides.
    for (const int count : {0, 1, 15, 16, 17, 31, 32, 45, 100}) {
        // Each pixel's tally holds kTally bytes. About a third of them are 255.
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(count) * kTally);
        for (auto& t : tally) t = static_cast<std::uint8_t>(random() % 3 == 0 ? 255 : random() % 256);
        // Each plane is one byte longer than count and filled with 7, so a write past the end
        // shows.
        std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(count + 1, 7));
        std::uint8_t* votes[period::kClasses];
        for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
        splitTallies(tally.data(), count, votes);
        for (int k = 0; k < period::kClasses; ++k) {
            // Plane k must hold byte k of every pixel's tally, for the class bytes only.
            for (int p = 0; p < count; ++p) ASSERT_EQ(planes[k][p], tally[p * kTally + k]) << count << " " << p;
            ASSERT_EQ(planes[k][count], 7) << "written past the end";
        }
    }
    struct Sides {
        int width, height;
    };
    for (const Sides fine : {Sides{1, 1}, Sides{2, 2}, Sides{7, 5}, Sides{12, 9}, Sides{33, 20}}) {
        // The coarse sides are the fine ones halved, rounding up: 7 x 5 gives 4 x 3, and 1 x 1
        // stays 1 x 1.
        const int width = (fine.width + 1) / 2, height = (fine.height + 1) / 2;
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(fine.width * fine.height) * kTally);
        for (auto& t : tally) t = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : random() % 256);
        std::vector<std::uint8_t> coarse(static_cast<std::size_t>(width * height) * kTally);
        averageTallies(fine.width, fine.height, width, height, tally.data(), coarse.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < kTally; ++k) {
                    int sum = 0;
                    for (const int yy : {2 * y, 2 * y + 1})
                        for (const int xx : {2 * x, 2 * x + 1})
                            sum += tally[((std::min(yy, fine.height - 1) * fine.width) + std::min(xx, fine.width - 1)) *
                                             kTally + k];
                    // The +2 rounds the mean of four to nearest.
                    ASSERT_EQ(coarse[(y * width + x) * kTally + k], (sum + 2) / 4) << x << " " << y << " " << k;
                }
    }
}
