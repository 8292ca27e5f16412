// The raw-pixel extraction's crop decision and darkness window.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "fingerengine/extraction/ProcessImage.h"

namespace dy6t {
namespace {

std::vector<std::uint8_t> white(int w, int h) { return std::vector<std::uint8_t>(std::size_t(w) * h, 255); }

void fill(std::vector<std::uint8_t>& img, int w, int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) img[std::size_t(y) * w + x] = v;
}

TEST(ProcessWindow, LimitsAndResolutionInSixtyFourBits) {
    EXPECT_EQ(windowLimit(500), 1024);
    EXPECT_EQ(windowLimit(350), 716);
    EXPECT_EQ(windowLimit(5000), 10240);  // not clamped into the engine's range
    EXPECT_EQ(windowLimit(INT_MAX), 204800);
    EXPECT_EQ(pixelsPerMetre(500), 19685);
    EXPECT_EQ(pixelsPerMetre(INT_MAX), 3937007);
    EXPECT_EQ(greyDibBytes(5, 2), 1080);
    EXPECT_EQ(greyDibBytes(INT_MAX, INT_MAX), (std::int64_t(INT_MAX) + 1) * INT_MAX + 1064);
}

// Below the limit the image is kept whole; a window as wide as the image
// (1024 at 500 dpi) cuts nothing either.
TEST(ProcessWindow, ImagesThatFitTheWindowAreNotCut) {
    for (const auto& size : {std::pair<int, int>{1023, 1023}, std::pair<int, int>{1024, 600}}) {
        const int w = size.first, h = size.second;
        std::vector<std::uint8_t> img = white(w, h);
        fill(img, w, 700, 100, 800, 200, 0);
        ProcessWindow win;
        ASSERT_TRUE(prepareProcessImage(img.data(), w, h, 500, &win));
        EXPECT_EQ(win.width, w);
        EXPECT_EQ(win.height, h);
        EXPECT_EQ(win.x0, 0);
        EXPECT_EQ(win.y0, 0);
        EXPECT_EQ(win.pixels, img) << w << " x " << h;
    }
}

TEST(ProcessWindow, WideImagesAreCutAroundTheDarknessWithoutTheOuterColumns) {
    const int W = 1200, H = 600;
    std::vector<std::uint8_t> img = white(W, H);
    fill(img, W, 580, 280, 621, 320, 0);  // centroid column 600
    fill(img, W, 0, 0, 80, H, 0);         // inside the left margin: not counted
    img[std::size_t(10) * W + 88] = 254;  // marks the window's first column
    ProcessWindow w;
    ASSERT_TRUE(prepareProcessImage(img.data(), W, H, 500, &w));
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 600);
    EXPECT_EQ(w.x0, 600 - 512);
    EXPECT_EQ(w.y0, 0);
    EXPECT_EQ(w.pixels[std::size_t(10) * 1024], 254);
    EXPECT_EQ(w.pixels[std::size_t(300) * 1024 + (600 - 88)], 0);
    // The blob near the right edge pulls the window as far as it goes.
    std::vector<std::uint8_t> right = white(W, H);
    fill(right, W, 1050, 280, 1100, 320, 0);
    ASSERT_TRUE(prepareProcessImage(right.data(), W, H, 500, &w));
    EXPECT_EQ(w.x0, W - 1024);
}

TEST(ProcessWindow, AWhiteImageStartsAtTheCorner) {
    const std::vector<std::uint8_t> img = white(1200, 1300);
    ProcessWindow w;
    ASSERT_TRUE(prepareProcessImage(img.data(), 1200, 1300, 500, &w));
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 1024);
    EXPECT_EQ(w.x0, 0);
    EXPECT_EQ(w.y0, 0);
}

TEST(ProcessWindow, TallImagesLeaveTheTopAndBottomMarginsOut) {
    const int W = 600, H = 1400;
    std::vector<std::uint8_t> img = white(W, H);
    fill(img, W, 200, 700, 260, 760, 0);     // centroid row 729.5 -> 730
    fill(img, W, 0, H - 150, W, H, 0);       // bottom margin: not counted
    ProcessWindow w;
    ASSERT_TRUE(prepareProcessImage(img.data(), W, H, 500, &w));
    EXPECT_EQ(w.width, 600);
    EXPECT_EQ(w.height, 1024);
    EXPECT_EQ(w.x0, 0);
    EXPECT_EQ(w.y0, 730 - 512);
}

}  // namespace
}  // namespace dy6t
