// Illumination metric: the background regions and what a plain background
// scores, the rescaling of far-apart eyes, the balance measure with and
// without the forehead, real side light on Yale B faces, and the evaluator
// entry's cells.
#include "facequality/capture/TQualityIllumination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/toolkit/Resample.h"
#include "support/testdata.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::Coord2D;
using OMRA::TQualityIllumination;
using Result = TQualityIllumination::Result;

::testing::AssertionResult At(const Coord2D<int>& p, int x, int y) {
    if (p.x == x && p.y == y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ") is not (" << x << ", " << y << ")";
}

// The evaluator's configuration of the metric.
void Configure(TQualityIllumination& m) {
    m.foreheadFree = 1;
    m.filterType = TQualityIllumination::kPyramidFilter;
    m.passMode = 3;
    m.SetAnalysisParameters(5);
}

// Hand-computed for eyes (50, 60) and (90, 64) in a 400 x 300 image:
// d = 40.1995, T = trunc(60 - 86.43) = -26, h1 = 48, h2 = 97, 1.5 d -> 60,
// 1.33 d -> 53, 0.17 d -> 6, 1.16 d -> 46, ymax + 1.6 d -> 128. Row 1 ends at
// its unclamped start -10 plus 53; rows 5, 6, 8, 9 end h1 below their start
// raised to 0.
TEST(Illumination, BackgroundRegionsFollowTheTable) {
    TQualityIllumination m;
    m.SetEyes(90.0f, 64.0f, 50.0f, 60.0f);  // ordered by x
    m.work.Create(1, 400, 300);
    m.ComputeScale();
    const int want[11][4] = {
        {0, 0, -10, -26},    {0, 0, 43, -26},    {44, 0, 97, -26},    {96, 0, 150, -26},
        {150, 0, 399, -26},  {150, 0, 399, 48},  {150, 22, 399, 70},  {150, 71, 399, 128},
        {0, 0, -10, 48},     {0, 22, -10, 70},   {0, 71, -10, 128},
    };
    for (int i = 0; i < 11; ++i) {
        Coord2D<int> a, b;
        m.BackgroundRegion(i, a, b);
        EXPECT_EQ(a.x, want[i][0]) << "region " << i;
        EXPECT_EQ(a.y, want[i][1]) << "region " << i;
        EXPECT_EQ(b.x, want[i][2]) << "region " << i;
        EXPECT_EQ(b.y, want[i][3]) << "region " << i;
    }
    // Face boxes 5 and 7 of the same eyes, clamped to the image.
    Coord2D<int> a, b;
    m.FaceBox(5, a, b);
    EXPECT_TRUE(At(a, 0, 0));      // 50 - 50, trunc(60 - 80.4)
    EXPECT_TRUE(At(b, 140, 154));  // 90 + 50, trunc(64 + 90.45)
    m.FaceBox(7, a, b);
    EXPECT_TRUE(At(a, 18, 15));    // 50 - 32, trunc(60 - 44.2)
    EXPECT_TRUE(At(b, 122, 112));  // 90 + 32, trunc(64 + 48.2)
}

// A plain background of one grey scores raw 0 and 1, with its grey as the
// brightness, whatever lies inside the head area.
TEST(Illumination, PlainBackgroundScoresOne) {
    const int W = 400, H = 400, grey = 90;
    std::vector<unsigned char> px(W * H, grey);
    // eyes (160, 200) and (240, 200): regions end at x = 40 and start at
    // x = 360; the band above the head ends at row 28.
    for (int y = 35; y < H; ++y)
        for (int x = 45; x < 356; ++x) px[y * W + x] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
    TQualityIllumination m;
    Configure(m);
    m.SetImage(px.data(), W, H, 1);
    m.SetEyes(160.0f, 200.0f, 240.0f, 200.0f);
    m.MeasureRegions(0);
    EXPECT_EQ(m.results[Result::kBackgroundRaw], 0.0f);
    EXPECT_EQ(m.results[Result::kBackgroundScore], 1.0f);
    EXPECT_NEAR(m.results[Result::kBackgroundBrightness], grey / 255.0f, 1e-6f);

    // A ramp behind the head is measured; a face filling the image leaves
    // no background at all.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x <= 40 || x >= 360 || y <= 28) px[y * W + x] = static_cast<unsigned char>(40 + (x + y) / 8);
    m.SetEyes(160.0f, 200.0f, 240.0f, 200.0f);
    m.MeasureRegions(0);
    EXPECT_GT(m.results[Result::kBackgroundRaw], 0.0f);
    EXPECT_LT(m.results[Result::kBackgroundScore], 1.0f);
    m.SetEyes(30.0f, 150.0f, 370.0f, 150.0f);
    m.MeasureRegions(0);
    EXPECT_EQ(m.results[Result::kBackgroundRaw], TQualityIllumination::kNoBackgroundRaw);
    EXPECT_EQ(m.results[Result::kBackgroundScore], -1.0f);
    EXPECT_EQ(m.results[Result::kBackgroundBrightness], -1.0f);
}

// Eyes 180 apart are measured on the image halved, with eyes 90 apart; grey
// input is then stored in studio range (a 200 becomes the luma of (200, 200,
// 200), 187).
TEST(Illumination, FarApartEyesAreMeasuredAtNinety) {
    const int W = 720, H = 720;
    std::vector<unsigned char> px(W * H, 200);
    TQualityIllumination m;
    Configure(m);
    m.SetImage(px.data(), W, H, 1);
    // Low enough in the photo for background above the face.
    m.SetEyes(270.0f, 500.0f, 450.0f, 500.0f);
    m.MeasureRegions(0);
    ASSERT_EQ(m.work.width, 360);
    ASSERT_EQ(m.work.height, 360);
    EXPECT_TRUE(At(m.eye1, 135, 250));
    EXPECT_TRUE(At(m.eye2, 225, 250));
    EXPECT_EQ(m.d, 90.0f);
    EXPECT_FLOAT_EQ(m.s, 4.0f * 180.0f * 0.009090909f * 0.5f);
    const unsigned char studio = OMRA::LumaOf(200.0f, 200.0f, 200.0f);
    EXPECT_EQ(studio, 187);
    for (int i = 0; i < m.work.count; i += 97) ASSERT_EQ(m.work.data[i], studio) << i;
    EXPECT_NEAR(m.results[Result::kBackgroundBrightness], studio / 255.0f, 1e-5f);
}

// Background regions cut down to one row or column of the photo's edge read
// the border alone: with nothing else left the background is not measured.
// Eyes 90 apart: no room above the face (T < 0) and none right of it, while
// the regions left of it keep the first column only, or two.
TEST(Illumination, BackgroundCutToTheBorderIsNotMeasured) {
    std::vector<unsigned char> px(360 * 360);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7919) % 251);
    const struct {
        float firstEyeX;
        bool measured;
    } cases[] = {{135.0f, false}, {136.0f, true}};
    for (const auto& c : cases) {
        TQualityIllumination m;
        Configure(m);
        m.SetImage(px.data(), 360, 360, 1);
        m.SetEyes(c.firstEyeX, 150.0f, c.firstEyeX + 90.0f, 150.0f);
        m.MeasureRegions(0);
        EXPECT_EQ(m.results[Result::kBackgroundScore] >= 0.0f, c.measured) << c.firstEyeX;
        EXPECT_EQ(m.results[Result::kBackgroundBrightness] >= 0.0f, c.measured) << c.firstEyeX;
    }
}

// Eyes the measure cannot use leave all five fields at -1: too close, on the
// border, or so far apart that the work image would shrink below 5 pixels.
TEST(Illumination, UnusableEyesGiveMinusOne) {
    std::vector<unsigned char> px(200 * 200, 100);
    struct Case {
        float x1, y1, x2, y2;
    };
    for (const Case c : {Case{100, 100, 110, 100}, Case{0, 100, 60, 100}, Case{20, 100, 60, -3},
                         Case{10, 10, 9000, 10}}) {
        TQualityIllumination m;
        Configure(m);
        m.SetImage(px.data(), 200, 200, 1);
        m.SetEyes(c.x1, c.y1, c.x2, c.y2);
        m.MeasureRegions(2);
        for (int r = Result::kBackgroundScore; r <= Result::kBackgroundBrightness; ++r)
            EXPECT_EQ(m.results[r], -1.0f) << c.x1 << " " << c.x2 << " field " << r;
    }
}

// A bright band in the upper rows of face box 7 moves the balance raw value
// less when the forehead is left out of the spread.
TEST(Illumination, ForeheadFreeBalanceIgnoresTheTopRows) {
    const int W = 360, H = 480;
    // Eyes at the frame's own positions: box 7 runs from row 118 to 322.
    std::vector<unsigned char> plain(W * H, 120), banded = plain;
    for (int y = 150; y < 230; ++y)
        for (int x = 64; x < 296; ++x) banded[y * W + x] = 235;
    float change[2];
    for (int flag = 0; flag < 2; ++flag) {
        float raw[2];
        for (int k = 0; k < 2; ++k) {
            TQualityIllumination m;
            Configure(m);
            m.foreheadFree = flag;
            m.SetImage(k == 0 ? plain.data() : banded.data(), W, H, 1);
            m.SetEyes(135.0f, 216.0f, 224.0f, 216.0f);
            m.MeasureRegions(1);
            raw[k] = m.results[Result::kBalanceRaw];
        }
        change[flag] = raw[1] - raw[0];
    }
    EXPECT_GT(change[0], 0.0f);
    EXPECT_LT(change[1], change[0]);
}

// Light from one side costs as much as light from above: the same step
// between the face box's halves, once left against right (at the box's
// middle column) and once upper against lower part (at its row 40.74 %
// down), moves the balance raw value alike. Each step shows in the spread and
// in its own difference of means.
TEST(Illumination, SideLightWeighsAsMuchAsTopLight) {
    const int W = 360, H = 480;
    // Eyes at the frame's own positions: box 7 is columns 64..295, rows
    // 118..322, split at column 179 and row 201.
    std::vector<unsigned char> side(W * H), top(W * H), flat(W * H, 140);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            side[y * W + x] = x < 180 ? 200 : 80;
            top[y * W + x] = y < 202 ? 200 : 80;
        }
    const auto raw = [&](std::vector<unsigned char>& px) {
        TQualityIllumination m;
        Configure(m);
        m.foreheadFree = 0;
        m.SetImage(px.data(), W, H, 1);
        m.SetEyes(135.0f, 216.0f, 224.0f, 216.0f);
        m.MeasureRegions(1);
        return m.results[Result::kBalanceRaw];
    };
    const float even = raw(flat), fromSide = raw(side), fromAbove = raw(top);
    // Spread about 60 and a difference of means about 120; an evenly lit face
    // keeps only a trace of the filter's edges.
    EXPECT_GT(fromSide, 150.0f);
    EXPECT_LT(even, 0.05f * fromSide);
    EXPECT_NEAR(fromSide, fromAbove, 0.1f * fromAbove);
}

float BalanceScore(const imageio::Image& img) {
    FaceQuality q;
    std::vector<unsigned char> px = img.pixels;
    qualitykit::Fill(q, px.data(), img.width, img.height, img.channels, photosets::kYaleBEyes);
    q.SetQualityMetrics(3, 0x20, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(3, 0x20);
}

// Real side light: every Yale B subject lit from 70 degrees to either side
// scores a lower balance than under frontal light.
TEST(Illumination, YaleBSideLightScoresBelowFrontalLight) {
    const char* subjects[] = {"yaleB01", "yaleB02", "yaleB03", "yaleB05", "yaleB07",
                              "yaleB11", "yaleB15", "yaleB20", "yaleB25", "yaleB30"};
    const auto read = [](const std::string& subject, const char* light) {
        return imageio::read(testdata::path("faces/yaleb/" + subject + "/" + subject + "_P00" + light + ".pgm"), 1);
    };
    for (const char* subject : subjects) {
        const float frontal = BalanceScore(read(subject, "A+000E+00"));
        EXPECT_GT(frontal, BalanceScore(read(subject, "A+070E+00"))) << subject;
        EXPECT_GT(frontal, BalanceScore(read(subject, "A-070E+00"))) << subject;
    }
}

// Bit 22 alone fills cell 22; bits 26 or 27 fill both background cells; an
// image without a grey form gets -1 in all three.
TEST(Illumination, EvaluatorEntryWritesItsCells) {
    const imageio::Image face = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    std::vector<unsigned char> px = face.pixels;
    struct Case {
        std::vector<int> bits;
        int channels;
        bool c22, c26, c27;  // written
    };
    const Case cases[] = {
        {{22}, 3, true, false, false},
        {{26}, 3, false, true, true},
        {{27}, 1, false, true, true},
        {{22, 26}, 3, true, true, true},
    };
    for (const Case& c : cases) {
        OMRA::QualityEvaluator ev;
        ev.SetImage(px.data(), face.width, c.channels == 3 ? face.height : face.height * 3, c.channels);
        ev.SetEyes(107.25f, 108.75f, 147.75f, 113.25f);
        for (int b : c.bits) ev.mask.Set(b);
        ev.RunMetrics();
        const bool written[3] = {c.c22, c.c26, c.c27};
        const int cells[3] = {22, 26, 27};
        for (int k = 0; k < 3; ++k) {
            const float v = ev.results[cells[k]];
            if (written[k]) {
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "cell " << cells[k] << " = " << v;
            } else {
                EXPECT_EQ(v, -2.0f) << "cell " << cells[k];
            }
        }
    }
    OMRA::QualityEvaluator ev;
    ev.SetImage(px.data(), face.width, face.height, 2);
    ev.SetEyes(107.25f, 108.75f, 147.75f, 113.25f);
    ev.mask.Set(22);
    ev.RunMetrics();
    for (int cell : {22, 26, 27}) EXPECT_EQ(ev.results[cell], -1.0f) << cell;
}

}  // namespace
