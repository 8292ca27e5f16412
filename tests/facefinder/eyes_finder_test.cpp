#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "facefinder/EyesFinder.h"

using namespace Halvern;

namespace {

// A face-like grey image: a vertical gradient with two dark discs.
std::vector<std::uint8_t> twoEyes(int width, int height, int x0, int y0, int x1, int y1, int radius) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = 110 + y / 4 + ((x * 7 + y * 13) % 5);
            for (const auto& c : {std::pair<int, int>{x0, y0}, {x1, y1}})
                if ((x - c.first) * (x - c.first) + (y - c.second) * (y - c.second) <= radius * radius) v = 25;
            image[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
        }
    return image;
}

SPositionVEML2 frontal(int left, int top, int w, int e0x, int e0y, int e1x, int e1y) {
    SPositionVEML2 c;
    c.Reset();
    c.left = left;
    c.top = top;
    c.right = left + w;
    c.bottom = top + w;
    c.yawIndex = 90;
    c.eyeSmallerX[0] = e0x;
    c.eyeSmallerX[1] = e0y;
    c.eyeLargerX[0] = e1x;
    c.eyeLargerX[1] = e1y;
    return c;
}

void expectEyesAt(const SPositionVEML2& c, int x0, int y0, int x1, int y1, int tolerance) {
    EXPECT_NEAR(c.eyeSmallerX[0], x0, tolerance);
    EXPECT_NEAR(c.eyeSmallerX[1], y0, tolerance);
    EXPECT_NEAR(c.eyeLargerX[0], x1, tolerance);
    EXPECT_NEAR(c.eyeLargerX[1], y1, tolerance);
}

}  // namespace

TEST(EyesFinder, PoseClassFromYawKeepsTheLastClassOutsideTheRange) {
    CEyesFinder f(nullptr);
    const int cases[][2] = {{0, 0}, {42, 0}, {43, 1}, {74, 1}, {75, 2}, {105, 2}, {106, 3}, {137, 3}, {138, 4}, {180, 4}};
    for (const auto& c : cases) EXPECT_EQ(f.SetPoseClassFromYaw(c[0]), c[1]) << "yaw " << c[0];
    f.SetPoseClassFromYaw(60);
    EXPECT_EQ(f.SetPoseClassFromYaw(200), 1);
    EXPECT_EQ(f.SetPoseClassFromYaw(-1), 1);
}

TEST(EyesFinder, SearchRegionsOfAFrontalFace) {
    CEyesFinder f(nullptr);
    f.SetPoseClassFromYaw(90);
    // w = 100: P = 4, A = 9, B = 15, H = 19, Q = 16, scale 1.
    f.SetSearchRegions(100, frontal(50, 50, 100, 80, 100, 150, 100), 300, 300);
    EXPECT_EQ(f.Scale(), 1);
    EXPECT_EQ(f.EyeRadius(), 4);
    const auto& r1 = f.SearchRegion(1);
    const auto& r2 = f.SearchRegion(2);
    EXPECT_EQ(r1.left, 150 - 16);
    EXPECT_EQ(r1.right, 150 + 16);
    EXPECT_EQ(r1.top, 100 - 19);
    EXPECT_EQ(r1.bottom, 100 + 19);
    EXPECT_EQ(r2.left, 80 - 16);
    EXPECT_EQ(r2.right, 80 + 16);

    // w = 200: scale 2, P = 7, Q = 31, H = 37; coordinates and radius halved.
    f.SetSearchRegions(200, frontal(100, 100, 200, 160, 200, 300, 200), 600, 600);
    EXPECT_EQ(f.Scale(), 2);
    EXPECT_EQ(f.EyeRadius(), 3);
    EXPECT_EQ(f.SearchRegion(1).left, (300 - 31) / 2);
    EXPECT_EQ(f.SearchRegion(1).right, (300 + 31) / 2);
    EXPECT_EQ(f.SearchRegion(1).top, (200 - 37) / 2);
    EXPECT_EQ(f.SearchRegion(2).bottom, (200 + 37) / 2);

    // Clipped to the image.
    f.SetSearchRegions(100, frontal(0, 0, 100, 5, 5, 295, 298), 300, 300);
    EXPECT_EQ(f.SearchRegion(2).left, 0);
    EXPECT_EQ(f.SearchRegion(2).top, 0);
    EXPECT_EQ(f.SearchRegion(1).right, 300);
    EXPECT_EQ(f.SearchRegion(1).bottom, 300);
}

TEST(EyesFinder, ProfileClassesSearchOneRegion) {
    CEyesFinder f(nullptr);
    f.SetPoseClassFromYaw(160);
    f.SetSearchRegions(100, frontal(50, 50, 100, 80, 100, 150, 100), 300, 300);
    EXPECT_FALSE(f.SearchRegion(1).empty());
    EXPECT_TRUE(f.SearchRegion(2).empty());
    f.SetPoseClassFromYaw(20);
    f.SetSearchRegions(100, frontal(50, 50, 100, 80, 100, 150, 100), 300, 300);
    EXPECT_TRUE(f.SearchRegion(1).empty());
    EXPECT_FALSE(f.SearchRegion(2).empty());
    // Class 3 reaches further to the right of the eye near landmark 1:
    // P + A to the left, P + 146w/1024 to the right.
    f.SetPoseClassFromYaw(120);
    f.SetSearchRegions(100, frontal(50, 50, 100, 80, 100, 150, 100), 300, 300);
    EXPECT_EQ(f.SearchRegion(1).left, 150 - 13);
    EXPECT_EQ(f.SearchRegion(1).right, 150 + 4 + 14);
}

TEST(EyesFinder, RegionWithBothSidesNegativeHasNoArea) {
    CEyesFinder::Region r;
    r.left = 10;
    r.right = 4;
    r.top = 10;
    r.bottom = 2;
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.area(), 0);
}

TEST(EyesFinder, FindsTwoDarkDiscsAndScoresThePair) {
    const int W = 200, H = 200;
    const auto image = twoEyes(W, H, 72, 92, 131, 95, 4);
    CEyesFinder f(nullptr);
    SPositionVEML2 c = frontal(50, 60, 100, 68, 88, 135, 99);
    int score = -1;
    f.FindEyes(image.data(), W, H, c, &score);
    EXPECT_GE(score, 769);
    EXPECT_LE(score, 1024);
    expectEyesAt(c, 72, 92, 131, 95, 1);
}

TEST(EyesFinder, LargeFacesAreSearchedReducedAndAnswerInImagePixels) {
    const int W = 400, H = 400;
    const auto image = twoEyes(W, H, 144, 184, 262, 190, 8);
    CEyesFinder f(nullptr);
    SPositionVEML2 c = frontal(100, 120, 200, 136, 176, 270, 198);
    int score = 0;
    f.FindEyes(image.data(), W, H, c, &score);
    EXPECT_EQ(f.Scale(), 2);
    EXPECT_GE(score, 769);
    for (int v : {c.eyeSmallerX[0], c.eyeSmallerX[1], c.eyeLargerX[0], c.eyeLargerX[1]}) EXPECT_EQ(v % 2, 0);
    expectEyesAt(c, 144, 184, 262, 190, 3);
}

TEST(EyesFinder, NarrowRectanglesAreLeftAlone) {
    const int W = 120, H = 120;
    const auto image = twoEyes(W, H, 45, 50, 75, 50, 3);
    CEyesFinder f(nullptr);
    SPositionVEML2 c = frontal(38, 30, 44, 43, 48, 77, 52);
    int score = -7;
    f.FindEyes(image.data(), W, H, c, &score);
    EXPECT_EQ(score, -7);
    EXPECT_EQ(c.eyeSmallerX[0], 43);
    EXPECT_EQ(c.eyeLargerX[1], 52);

    c = frontal(38, 30, 45, 43, 48, 77, 52);
    f.FindEyes(image.data(), W, H, c, &score);
    EXPECT_NE(score, -7);
}

TEST(EyesFinder, FlatRegionsFindNothing) {
    std::vector<std::uint8_t> image(200 * 200, 128);
    CEyesFinder f(nullptr);
    SPositionVEML2 c = frontal(50, 60, 100, 68, 88, 135, 99);
    int score = -7;
    f.FindEyes(image.data(), 200, 200, c, &score);
    EXPECT_EQ(score, -7);
    EXPECT_EQ(c.eyeSmallerX[0], 68);
    EXPECT_EQ(c.eyeLargerX[0], 135);
}

// The dark-pixel threshold is the first level at which the interior values at
// or below it reach 7 % of the region's area; only values below it are
// marked. A profile face searches one region: w = 100 around (50, 50) gives
// 26 x 38 = 988 pixels, radius 4, scale 1, so a block average is 16 x the
// pixel. Three dark squares: 49 pixels at 0 (rows 37..43), then n pixels at
// 16 (rows from 51 on), then 9 at 32. With n = 25, 74 pixels reach 7 % at
// level 16 and only the first square is marked (the dark line lies at its
// mean row 40); with n = 20, 69 pixels fall short, level 32 is the threshold
// and the second square is marked too.
TEST(EyesFinder, DarkPixelsAreTheLevelsBelowSevenPercentOfTheRegion) {
    const int W = 120, H = 120;
    const struct {
        int rowsOfSecond;  // 5 columns each
        std::int32_t meanRowTimes1024;
    } cases[] = {
        {5, 40 * 1024},                                 // rows 51..55
        {4, (49 * 40 + 5 * (51 + 52 + 53 + 54)) * 1024 / 69},  // rows 51..54
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image(W * H, 200);
        const auto square = [&](int x0, int y0, int w, int h, std::uint8_t v) {
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) image[y * W + x] = v;
        };
        square(43, 37, 7, 7, 0);
        square(43, 51, 5, c.rowsOfSecond, 1);
        square(52, 59, 3, 3, 2);
        CEyesFinder f(nullptr);
        f.SetPoseClassFromYaw(20);
        f.SetSearchRegions(100, frontal(0, 0, 100, 50, 50, 150, 50), W, H);
        ASSERT_TRUE(f.SearchRegion(1).empty());
        ASSERT_EQ(f.SearchRegion(2).area(), 988);
        ASSERT_EQ(f.SearchRegion(2).top, 31);
        f.BlockAverage(image.data(), W);
        ASSERT_TRUE(f.MarkDarkPixels());
        ASSERT_TRUE(f.FitDarkLine());
        EXPECT_EQ(f.LineSlope(), 0);
        EXPECT_EQ(f.LineIntercept(), c.meanRowTimes1024) << c.rowsOfSecond;
    }
}

// Worked by hand from this reading of the rule: for each pair of different
// labelled neighbours, entry[larger label] := smaller label, entries never
// followed. Pixel (2,2) sets entry[3] = 2, then (4,2) overwrites it with 1,
// so the chain of seven 8-connected pixels ends up as two blobs.
TEST(EyesFinder, LabellingKeepsItsOneLevelEquivalenceTable) {
    const int W = 7, H = 3;
    std::int16_t map[H][W] = {
        {0, 0, 0, 0, 0, -1, 0},
        {-1, 0, 0, -1, 0, -1, 0},
        {0, -1, -1, 0, -1, 0, 0},
    };
    const std::int16_t expected[H][W] = {
        {0, 0, 0, 0, 0, 1, 0},
        {2, 0, 0, 1, 0, 1, 0},
        {0, 2, 1, 0, 1, 0, 0},
    };
    EXPECT_EQ(CEyesFinder::LabelBlobs(&map[0][0], W, H), 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(map[y][x], expected[y][x]) << x << "," << y;
}

TEST(EyesFinder, LabellingHandsOutThirtyLabels) {
    const int W = 62;
    std::vector<std::int16_t> map(W, 0);
    for (int x = 0; x < W; x += 2) map[x] = -1;  // 31 separate pixels
    EXPECT_EQ(CEyesFinder::LabelBlobs(map.data(), W, 1), 30);
    EXPECT_EQ(map[58], 30);
    EXPECT_EQ(map[60], 0);
}

TEST(EyesFinder, RejectionExaminesAllButTheLastBlob) {
    // Three small blobs above a line far below them (intercept y = 40): each
    // is a rejection candidate. Blob 1 becomes the reference and is rejected,
    // blob 2 lies at least a quarter of the region's height from it and
    // stays, blob 3 is never examined.
    const int W = 30, H = 40;
    std::vector<std::int32_t> values(W * H, 200);
    std::vector<std::int16_t> labels(W * H, 0);
    auto put = [&](int x, int y, int label, int value) {
        labels[y * W + x] = static_cast<std::int16_t>(label);
        values[y * W + x] = value;
    };
    put(3, 2, 1, 10);
    put(10, 20, 2, 20);
    put(20, 5, 3, 5);
    CEyesFinder::Region region;
    region.right = W;
    region.bottom = H;
    CEyesFinder::Blob blobs[4];
    CEyesFinder::MeasureBlobs(values.data(), labels.data(), region, 3, 0, 40 * 1024, blobs);
    EXPECT_TRUE(blobs[0].rejected);
    EXPECT_TRUE(blobs[1].rejected);
    EXPECT_FALSE(blobs[2].rejected);
    EXPECT_FALSE(blobs[3].rejected);
    EXPECT_EQ(blobs[3].darkest, 5);
    EXPECT_EQ(blobs[3].count, 1);

    CEyesFinder::Point positions[7];
    std::int32_t darkness[7];
    EXPECT_EQ(CEyesFinder::RankCandidates(blobs, 3, positions, darkness), 2);
    EXPECT_EQ(darkness[0], 5);  // darkest first
    EXPECT_EQ(positions[0].x, 20);
    EXPECT_EQ(darkness[1], 20);
}

TEST(EyesFinder, ElongatedBlobAboveAnotherIsAnEyebrow) {
    // A wide bar (aspect > 1.5) near the line with a compact blob more than
    // five rows below it: the bar is rejected, the blob below stays.
    const int W = 30, H = 40;
    std::vector<std::int32_t> values(W * H, 200);
    std::vector<std::int16_t> labels(W * H, 0);
    for (int x = 5; x < 15; ++x)
        for (int y = 10; y < 12; ++y) labels[y * W + x] = 1, values[y * W + x] = 30;
    for (int x = 8; x < 11; ++x)
        for (int y = 20; y < 23; ++y) labels[y * W + x] = 2, values[y * W + x] = 40;
    CEyesFinder::Region region;
    region.right = W;
    region.bottom = H;
    CEyesFinder::Blob blobs[3];
    CEyesFinder::MeasureBlobs(values.data(), labels.data(), region, 2, 0, 12 * 1024, blobs);
    EXPECT_EQ(blobs[1].aspect, (10 << 10) / 2);
    EXPECT_TRUE(blobs[1].rejected);
    EXPECT_FALSE(blobs[2].rejected);
    EXPECT_EQ(blobs[2].weightedX, 9);
    EXPECT_EQ(blobs[2].weightedY, 21);
}
