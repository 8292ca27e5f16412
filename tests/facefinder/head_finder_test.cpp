#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <cmath>
#include <string>
#include <vector>

#include "facefinder/HeadFinder.h"
#include "support/testdata.h"
#include "tools/headfinder/HeadEvaluation.h"
#include "tools/headfinder/HeadScene.h"

using namespace Halvern;

namespace {

struct HeadProbe : CHead2KInt {
    using CHead2KInt::MergeCandidates;
    using CHead2KInt::TakeDetections;
};

HoughDetection detection(int x, int y, int halfSize, int score) {
    HoughDetection d{};
    d.imageX = x;
    d.imageY = y;
    d.size = halfSize << 10;
    d.score = score;
    return d;
}

std::vector<std::uint8_t> noise(int w, int h) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return image;
}

}  // namespace

TEST(HeadFinder, StepAndScaleCountFollowTheSizes) {
    const std::vector<std::uint8_t> image = noise(64, 64);
    const struct {
        int minSize, maxSize, offset, increment;
        int step, count;
    } cases[] = {
        {23, 201, 0, 0, 5, 12},  // ((201 + 23) / 2) / 25 + 1; (178 * 2867 / 5) >> 13
        {23, 201, 2, 1, 6, 12},  // one step more (10 sizes), plus the offset
        {100, 100, 2, 0, 5, 2},  // equal sizes: the offset alone
        {100, 100, 0, 0, 5, 1},  // ... at least 1
        {40, 20, 0, 0, 2, 1},    // sizes given the wrong way round
    };
    for (const auto& c : cases) {
        CHead2KInt f;
        f.scaleCountOffset = c.offset;
        f.stepIncrement = c.increment;
        f.FindHeads(c.maxSize, 64, image.data(), 64, c.minSize);
        EXPECT_EQ(f.ReductionStep(), c.step) << c.minSize << ".." << c.maxSize;
        EXPECT_EQ(f.ScaleCount(), c.count) << c.minSize << ".." << c.maxSize;
        EXPECT_EQ(f.ShapeFinder().reductionStep, c.step);
        EXPECT_EQ(f.ShapeFinder().scaleCount, c.count);
    }
    // Without the automatic flags the caller's values are used as they are.
    CHead2KInt f;
    f.autoStep = f.autoScaleCount = 0;
    ASSERT_TRUE(f.SetReductionStep(3));
    ASSERT_TRUE(f.SetScaleCount(9));
    f.FindHeads(201, 64, image.data(), 64, 23);
    EXPECT_EQ(f.ShapeFinder().reductionStep, 3);
    EXPECT_EQ(f.ShapeFinder().scaleCount, 9);
    EXPECT_EQ(f.ShapeFinder().minScore, 256);
    EXPECT_EQ(f.ShapeFinder().mergeDistanceFactor, 768);
    EXPECT_EQ(f.ShapeFinder().mergeRadiusFactor, 512);
}

TEST(HeadFinder, StepAndSizeCountAreBounded) {
    CHead2KInt f;
    EXPECT_EQ(f.ReductionStep(), 4);
    EXPECT_EQ(f.ScaleCount(), 7);
    for (int bad : {0, -1, kMaxHeadScale + 1, INT_MAX}) EXPECT_FALSE(f.SetReductionStep(bad)) << bad;
    for (int bad : {0, -1, kMaxHeadSizeCount + 1, INT_MAX}) EXPECT_FALSE(f.SetScaleCount(bad)) << bad;
    EXPECT_EQ(f.ReductionStep(), 4);
    EXPECT_EQ(f.ScaleCount(), 7);
    EXPECT_TRUE(f.SetReductionStep(kMaxHeadScale));
    EXPECT_TRUE(f.SetScaleCount(kMaxHeadSizeCount));

    // A derived count cannot pass the bound either (a small fixed step over a
    // wide size range), and the largest step still reduces correctly.
    const std::vector<std::uint8_t> image = noise(2100, 40);
    f.autoStep = 0;
    ASSERT_TRUE(f.SetReductionStep(1));
    f.FindHeads(2000, 2100, image.data(), 40, 10);
    EXPECT_EQ(f.ScaleCount(), kMaxHeadSizeCount);
    f.autoScaleCount = 0;
    ASSERT_TRUE(f.SetReductionStep(kMaxHeadScale));
    f.FindHeads(2000, 2100, image.data(), 40, 10);
    EXPECT_EQ(f.ShapeFinder().ReducedWidth(), 0);  // 40 rows make no block of 1024
}

TEST(HeadFinder, RefusesBadInputAndFoldsTheConfiguration) {
    const std::vector<std::uint8_t> image = noise(120, 100);
    CHead2KInt f;
    EXPECT_EQ(f.FindHeads(60, 120, nullptr, 100, 20), 0);
    EXPECT_EQ(f.FindHeads(60, 0, image.data(), 100, 20), 0);
    EXPECT_EQ(f.FindHeads(60, 120, image.data(), 0, 20), 0);
    EXPECT_EQ(f.FindHeads(0, 120, image.data(), 100, 0), 0);
    EXPECT_EQ(f.FindHeads(INT_MAX, 120, image.data(), 100, INT_MAX), 0);
    f.maxCandidates = 0;
    EXPECT_EQ(f.FindHeads(60, 120, image.data(), 100, 20), 0);
    f.maxCandidates = 5;
    f.configurationIndex = 7;
    f.FindHeads(60, 120, image.data(), 100, 20);
    EXPECT_EQ(f.configurationIndex, 0);
    EXPECT_EQ(f.Configuration(0).count, 4);
    EXPECT_EQ(f.Configuration(6).groups[0], 3);
}

TEST(HeadFinder, DetectionsBecomeSquareBoxes) {
    HeadProbe f;
    const HoughDetection d = detection(100, 80, 20, 7);
    f.TakeDetections(&d, 1);
    ASSERT_EQ(f.CandidateCount(), 1);
    const HvnVemloRectangle r = f.CandidateRectangles()[0];
    EXPECT_EQ(r.left, 80);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 100);
    EXPECT_EQ(f.CandidateVotes()[0], 7);
    EXPECT_EQ(f.CandidateSmallestSizes()[0], 40);
    EXPECT_EQ(f.CandidateLargestSizes()[0], 40);
}

TEST(HeadFinder, MergesBoxesOfOneHeadWeightedByVotes) {
    HeadProbe f;
    const HoughDetection d[3] = {detection(120, 120, 20, 3), detection(300, 300, 20, 2), detection(124, 122, 24, 1)};
    f.TakeDetections(d, 3);
    f.MergeCandidates();
    ASSERT_EQ(f.CandidateCount(), 2);
    const HvnVemloRectangle m = f.CandidateRectangles()[0];
    // a = (100, 100, 140, 140) x3, b = (100, 98, 148, 146) x1.
    EXPECT_EQ(m.left, (3 * 100 + 100) / 4);
    EXPECT_EQ(m.top, (3 * 100 + 98) / 4);
    EXPECT_EQ(m.right, (3 * 140 + 148) / 4);
    EXPECT_EQ(m.bottom, (3 * 140 + 146) / 4);
    EXPECT_EQ(f.CandidateVotes()[0], 4);
    EXPECT_EQ(f.CandidateSmallestSizes()[0], 40);
    EXPECT_EQ(f.CandidateLargestSizes()[0], 48);
    EXPECT_EQ(f.CandidateRectangles()[1].left, 280);
    EXPECT_EQ(f.CandidateVotes()[1], 2);
}

// Descending votes, and equal votes keep their order: an exchange sort that
// swaps every larger later vote forward would put the second 1 before the first.
TEST(HeadFinder, SortKeepsTheOrderOfEqualVotes) {
    HeadProbe f;
    const HoughDetection d[4] = {detection(50, 50, 10, 1), detection(150, 50, 10, 3), detection(250, 50, 10, 1),
                                 detection(350, 50, 10, 2)};
    f.TakeDetections(d, 4);
    f.MergeCandidates();
    ASSERT_EQ(f.CandidateCount(), 4);
    const int expectLeft[4] = {140, 340, 40, 240};
    const int expectVotes[4] = {3, 2, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.CandidateRectangles()[i].left, expectLeft[i]) << i;
        EXPECT_EQ(f.CandidateVotes()[i], expectVotes[i]) << i;
    }
}

// A head of each built-in outline, drawn on noise at a known centre and
// half-size, is found by every configuration that searches its group: the top
// detection within 2.5 reduction steps of the centre (detections sit on cells
// of two reduced pixels, and ties go to the first cell) and within 15 % of the
// size, in at least 8 of the 12 scenes of every pair and 150 of all 192 (156
// when measured). Every scene is found within 5 steps: the misses are one cell
// off, or the narrower outline 0 matching the head of outline 1 higher up.
TEST(HeadFinder, FindsEveryOutlineWithEveryConfigurationOfItsGroup) {
    const std::vector<headscene::SceneResult> results = headscene::runScenes();
    ASSERT_EQ(results.size(), 16u * 12u);  // 3 + 6 + 3 + 4 pairs of shape and configuration, 12 scenes each
    std::map<std::pair<int, int>, int> passed;
    int total = 0;
    for (const headscene::SceneResult& r : results) {
        passed[{r.shape, r.configuration}] += 0;
        ASSERT_TRUE(r.found) << "shape " << r.shape << " configuration " << r.configuration;
        EXPECT_LE(r.sizeError, 0.15) << "shape " << r.shape << " configuration " << r.configuration;
        if (r.passed()) {
            ++passed[{r.shape, r.configuration}];
            ++total;
        } else {
            EXPECT_LE(r.stepsOff, 5.0) << "shape " << r.shape << " configuration " << r.configuration << " size "
                                       << r.halfSize << " centre " << r.cx << (r.region ? " region" : "");
        }
    }
    for (const auto& [pair, count] : passed)
        EXPECT_GE(count, 8) << "shape " << pair.first << " configuration " << pair.second;
    EXPECT_GE(total, 150);
}

// On real photos (the MTFL testing lines, 150 x 150 crops) with heads of about
// 100 pixels searched, a box among the first three holds both eyes with a
// side of 1.5 to 4 eye distances in about half the photos (the tool reports
// the share over all lines; here the first 300, with a margin).
TEST(HeadFinder, RealPhotosHoldTheEyesInAnEarlyBox) {
    const std::vector<headeval::Photo> photos =
        headeval::readMtflList(testdata::path("faces/mtfl"), "testing.txt", 300);
    ASSERT_EQ(photos.size(), 300u);
    headeval::SizeSettings sizes;
    sizes.minFace = 273;
    sizes.maxFace = 410;
    CHead2KInt f;
    const headeval::Tally t = headeval::evaluate(f, photos, sizes);
    EXPECT_EQ(t.unreadable, 0);
    EXPECT_GE(t.share3(), 50.0);
}
