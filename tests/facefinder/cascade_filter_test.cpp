#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "facefinder/CascadeFilter.h"

using namespace Halvern;

namespace {

std::vector<std::uint8_t> randomImage(int w, int h, int lo, int hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h);
    for (auto& p : v) p = static_cast<std::uint8_t>(d(rng));
    return v;
}

// Sums over x0 < x <= x1, y0 < y <= y1, the box convention of the filter.
void bruteBox(const std::vector<std::uint8_t>& img, int w, int x0, int y0, int x1, int y1, std::int64_t& sum,
              std::uint64_t& squares) {
    sum = 0;
    squares = 0;
    for (int y = y0 + 1; y <= y1; ++y)
        for (int x = x0 + 1; x <= x1; ++x) {
            const int p = img[static_cast<std::size_t>(y) * w + x];
            sum += p;
            squares += static_cast<std::uint64_t>(p) * p;
        }
}

}  // namespace

TEST(CascadeFilter, BoxSumsMatchBruteForceAlsoWhereSquaresPass32Bits) {
    // 1200 x 1000 bright pixels: the integral of squares wraps many times over,
    // box sums stay exact. A 300-pixel window side switches to 64-bit sums,
    // where one box of squares alone passes 2^32.
    const int w = 1200, h = 1000;
    const auto img = randomImage(w, h, 230, 255, 7);
    VOzeroReviRuzuru c;
    c.Prepare(img.data(), w, h, 22);
    ASSERT_EQ(c.reduction(), 1024);
    std::mt19937 rng(3);
    for (int window : {22, 300}) {
        c.SetWindowSize(window);
        for (int k = 0; k < 20; ++k) {
            const int side = window == 22 ? 1 + static_cast<int>(rng() % 60) : 300 + static_cast<int>(rng() % 20);
            const int x0 = static_cast<int>(rng() % (w - side - 1)), y0 = static_cast<int>(rng() % (h - side - 1));
            std::int64_t sum;
            std::uint64_t squares;
            bruteBox(img, w, x0, y0, x0 + side, y0 + side, sum, squares);
            EXPECT_EQ(c.BoxSum(x0, y0, x0 + side, y0 + side), sum);
            EXPECT_EQ(c.BoxSquares(x0, y0, x0 + side, y0 + side), squares);
            if (window == 300) {
                EXPECT_GT(squares, 0xffffffffull);
            }
        }
    }
}

TEST(CascadeFilter, ReductionFollowsTheSmallestWindow) {
    const int w = 101, h = 61;
    const auto img = randomImage(w, h, 0, 255, 11);
    VOzeroReviRuzuru c;
    for (int smallest : {15, 22}) {
        c.Prepare(img.data(), w, h, smallest);
        EXPECT_EQ(c.reduction(), 1024);
        EXPECT_EQ(c.reducedWidth(), w);
        EXPECT_EQ(c.reducedHeight(), h);
    }
    // 44 pixels: f = 2048, each reduced pixel the mean of a 2 x 2 block.
    c.Prepare(img.data(), w, h, 44);
    ASSERT_EQ(c.reduction(), 2048);
    ASSERT_EQ(c.reducedWidth(), 50);
    ASSERT_EQ(c.reducedHeight(), 30);
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 50; ++j) {
            const int s = img[(2 * i) * w + 2 * j] + img[(2 * i) * w + 2 * j + 1] + img[(2 * i + 1) * w + 2 * j] +
                          img[(2 * i + 1) * w + 2 * j + 1];
            ASSERT_EQ(c.reducedImage()[i * 50 + j], s / 4);
        }
}

TEST(CascadeFilter, ContrastStageRejectsFlatAndHarshWindows) {
    const int w = 80, h = 80;
    VOzeroReviRuzuru c;
    int bins[VOzeroReviRuzuru::kFeatureCount];
    bool inside = false;

    std::vector<std::uint8_t> flat(w * h, 117);
    c.Prepare(flat.data(), w, h, 22);
    c.SetWindowSize(40);
    EXPECT_FALSE(c.Measure(10, 10, bins, &inside));
    EXPECT_TRUE(inside);
    EXPECT_EQ(c.Test(10, 10), -1);

    // A 0/255 checkerboard: standard deviation 127.5, so N falls below 14.
    std::vector<std::uint8_t> board(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) board[y * w + x] = (x + y) % 2 ? 255 : 0;
    c.Prepare(board.data(), w, h, 22);
    c.SetWindowSize(40);
    EXPECT_FALSE(c.Measure(10, 10, bins, &inside));
    EXPECT_TRUE(inside);

    // Moderate noise passes the contrast stage and yields eight table indices.
    const auto noise = randomImage(w, h, 60, 190, 5);
    c.Prepare(noise.data(), w, h, 22);
    c.SetWindowSize(40);
    ASSERT_TRUE(c.Measure(10, 10, bins, &inside));
    for (int b : bins) EXPECT_TRUE(b >= 0 && b < 64);
}

TEST(CascadeFilter, WindowsLeavingTheReducedImageAreLeftToTheNetworks) {
    const int w = 60, h = 60;
    const auto noise = randomImage(w, h, 0, 255, 9);
    std::vector<std::uint8_t> flat(w * h, 50);
    VOzeroReviRuzuru c;
    const std::vector<std::uint8_t>* images[] = {&noise, &flat};
    for (const std::vector<std::uint8_t>* img : images) {
        c.Prepare(img->data(), w, h, 22);
        c.SetWindowSize(40);
        for (auto xy : {std::pair{30, 0}, std::pair{0, 30}, std::pair{-1, 0}, std::pair{59, 59}})
            EXPECT_EQ(c.Test(xy.first, xy.second), 1) << xy.first << "," << xy.second;
    }
    // Before any Prepare nothing is decided either.
    VOzeroReviRuzuru fresh;
    EXPECT_EQ(fresh.Test(0, 0), 1);
}

// Tables of one value each make every feature's score independent of the
// window, so a window that passes the contrast stage is decided by the stage
// sums alone: each pair of cases straddles one stage's bound by one unit.
TEST(CascadeFilter, StagesDecideAtTheirBounds) {
    const int w = 80, h = 80;
    const auto noise = randomImage(w, h, 60, 190, 5);
    struct Case {
        std::int16_t scores[8];
        int kept;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{-1601, 2000, 0, 0, 0, 0, 0, 0}, -1},  // stage 2: d < -1600
        {{-1600, 2000, 0, 0, 0, 0, 0, 0}, 1},
        {{0, -820, 0, 0, 0, 0, 0, 0}, -1},      // stage 3: d < -819
        {{0, -819, 0, 0, 0, 0, 0, 0}, 1},
        {{-400, -400, -500, -472, 0, 0, 0, 0}, -1},  // stage 4: 45 * 800 + 33 * 972 = 68076
        {{-400, -397, -500, -476, 0, 0, 0, 0}, 1},   // 45 * 797 + 33 * 976 = 68073
        {{-25, -25, -27, -27, -428, -428, -428, -428}, -1},  // stage 5: 29 * 50 + 25 * 54 + 32 * 1712 = 57584
        {{-25, -25, -40, -37, -424, -424, -423, -423}, 1},   // 29 * 50 + 25 * 77 + 32 * 1694 = 57583
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> tables(VOzeroReviRuzuru::kFeatureCount * VOzeroReviRuzuru::kTableSize);
        for (int f = 0; f < VOzeroReviRuzuru::kFeatureCount; ++f)
            std::fill_n(tables.begin() + f * VOzeroReviRuzuru::kTableSize, VOzeroReviRuzuru::kTableSize, c.scores[f]);
        VOzeroReviRuzuru cascade(tables.data());
        cascade.Prepare(noise.data(), w, h, 22);
        cascade.SetWindowSize(40);
        int bins[VOzeroReviRuzuru::kFeatureCount];
        ASSERT_TRUE(cascade.Measure(10, 10, bins));
        EXPECT_EQ(cascade.Test(10, 10), c.kept) << c.scores[0] << " " << c.scores[1] << " " << c.scores[2] << " "
                                                << c.scores[4];
        EXPECT_EQ(cascade.Test(bins), c.kept);
    }
}
