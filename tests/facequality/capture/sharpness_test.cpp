// Sharpness metrics: real faces score lower and estimate more blur as they
// are blurred; the frame, quadrant, preset and recheck rules; the spectral
// measure and the blur-size table; the structure-tensor cue.
#include "facequality/capture/TQualitySharpness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"

namespace {

using OMRA::TQualitySharpness;
using OMRA::TQualitySharpness2;

constexpr int kW = 300, kH = 360;
const float kFrameEyes[4] = {90, 120, 209, 120};

// A Yale B face under frontal light (168 x 192, eyes about 93 pixels apart).
degrade::Planar YaleFace(const char* subject) {
    const std::string s(subject);
    imageio::Image img = imageio::read(testdata::path("faces/yaleb/" + s + "/" + s + "_P00A+000E+00.pgm"), 1);
    return degrade::Planar{img.width, img.height, 1, img.pixels};
}
const float kYaleEyes[4] = {35, 48, 128, 47};

// The first Yale B face in the face frame, warped by the metric itself.
const std::vector<unsigned char>& FrameFace() {
    static const std::vector<unsigned char> frame = [] {
        degrade::Planar p = YaleFace("yaleB01");
        TQualitySharpness2 m;
        m.SetImage(p.pixels.data(), p.width, p.height, 1);
        m.SetEyes(kYaleEyes[0], kYaleEyes[1], kYaleEyes[2], kYaleEyes[3]);
        m.Compute(TQualitySharpness::kCanonical);
        return std::vector<unsigned char>(m.canonical.data, m.canonical.data + kW * kH);
    }();
    return frame;
}

// Score and blur size of the face frame (mode 1) under sub-measure `sub`.
template <class Metric>
void FallsWithBlur(const char* name, int sub) {
    for (const char* subject : {"yaleB01", "yaleB02", "yaleB03"}) {
        SCOPED_TRACE(testing::Message() << name << " " << subject);
        float lastScore = 2.0f, lastBlur = 0.0f;
        for (const double sigma : {0.0, 1.0, 2.0, 4.0}) {
            degrade::Planar p = YaleFace(subject);
            if (sigma > 0) degrade::Blur(p, sigma);
            Metric m;
            m.SetImage(p.pixels.data(), p.width, p.height, 1);
            m.SetEyes(kYaleEyes[0], kYaleEyes[1], kYaleEyes[2], kYaleEyes[3]);
            m.subMeasure = sub;
            const float s = m.Compute(TQualitySharpness::kCanonical);
            const float blur = m.EstimateBlurSize();
            EXPECT_LT(s, lastScore) << sigma;
            EXPECT_GT(blur, lastBlur) << sigma;
            lastScore = s;
            lastBlur = blur;
        }
    }
}

TEST(Sharpness, RealFacesScoreLowerAndEstimateMoreBlurAsTheyAreBlurred) {
    FallsWithBlur<TQualitySharpness>("kernel detector", 2);
    FallsWithBlur<TQualitySharpness2>("recursive detector", 2);
}

TEST(Sharpness, AFaceFrameInputIsMeasuredAsItIsAndAnythingElseIsWarped) {
    std::vector<unsigned char> px = FrameFace();
    TQualitySharpness2 exact;
    exact.SetImage(px.data(), kW, kH, 1);
    exact.SetEyes(kFrameEyes[0], kFrameEyes[1], kFrameEyes[2], kFrameEyes[3]);
    exact.subMeasure = 2;
    EXPECT_GT(exact.Compute(TQualitySharpness::kCanonical), 0.0f);
    EXPECT_EQ(exact.canonical.data, nullptr);
    TQualitySharpness2 moved;
    moved.SetImage(px.data(), kW, kH, 1);
    moved.SetEyes(kFrameEyes[0], kFrameEyes[1] + 1, kFrameEyes[2], kFrameEyes[3]);
    moved.subMeasure = 2;
    EXPECT_GT(moved.Compute(TQualitySharpness::kCanonicalQuadrants), 0.0f);
    EXPECT_NE(moved.canonical.data, nullptr);
    EXPECT_EQ(px, FrameFace()) << "the caller's pixels are only read";
}

TEST(Sharpness, QuadrantModeMeasuresTheTopLeftAndBottomRightQuadrantsOnly) {
    const auto measure = [](std::vector<unsigned char> px) {
        TQualitySharpness2 m;
        m.SetImage(px.data(), kW, kH, 1);
        m.SetEyes(kFrameEyes[0], kFrameEyes[1], kFrameEyes[2], kFrameEyes[3]);
        m.subMeasure = 1;
        m.Compute(TQualitySharpness::kCanonicalQuadrants);
        return m.meanEdgeWidth;
    };
    // A copy whose quadrant at (x0, y0) is blurred, except for a band of
    // `keep` pixels next to the measured quadrants.
    const auto blurred = [](int x0, int y0, int keep) {
        degrade::Planar p{kW, kH, 1, FrameFace()};
        degrade::Blur(p, 3.0);
        std::vector<unsigned char> px = FrameFace();
        for (int y = y0; y < y0 + 180; ++y)
            for (int x = x0; x < x0 + 150; ++x)
                if (x >= x0 + keep && y < y0 + 180 - keep) px[y * kW + x] = p.pixels[y * kW + x];
        return px;
    };
    const float sharp = measure(FrameFace());
    EXPECT_EQ(measure(blurred(150, 0, 48)), sharp);
    EXPECT_GT(measure(blurred(0, 0, 0)), sharp);
}

// ---- rectangles, presets and measurements in a region ------------------------

TEST(Sharpness, PresetRectangles) {
    struct Row {
        int preset, eyes[4], rect[4];
    } rows[] = {
        {0, {100, 120, 180, 124}, {0, 0, 639, 479}},
        {1, {100, 120, 180, 124}, {0, 0, 299, 359}},       // x0 = 100 - 150 < 0
        {1, {400, 300, 480, 300}, {250, 120, 549, 479}},
        {2, {100, 120, 180, 124}, {31, -55, 330, 304}},    // x1 = 180 + 150, y1 = 124 + 180
        {2, {300, 300, 600, 300}, {340, 120, 639, 479}},   // capped at the image
        {3, {100, 120, 180, 124}, {0, 2, 299, 361}},       // 280 - 300 < 0; y0 = int(0.75 x 80.1 + (-116 >> 1))
        {3, {250, 200, 350, 200}, {150, 95, 449, 454}},    // y0 = int(75 + 20)
        {4, {100, 120, 180, 124}, {170, 60, 469, 419}},
        {7, {100, 120, 180, 124}, {170, 60, 469, 419}},
    };
    for (const Row& r : rows) {
        TQualitySharpness m;
        std::vector<unsigned char> px(640 * 480);
        m.SetImage(px.data(), 640, 480, 1);
        m.SetEyes(r.eyes[0], r.eyes[1], r.eyes[2], r.eyes[3]);
        m.roiPreset = r.preset;
        m.ApplyROIPreset();
        EXPECT_EQ(m.roiTopLeft.x, r.rect[0]) << r.preset;
        EXPECT_EQ(m.roiTopLeft.y, r.rect[1]) << r.preset;
        EXPECT_EQ(m.roiBottomRight.x, r.rect[2]) << r.preset;
        EXPECT_EQ(m.roiBottomRight.y, r.rect[3]) << r.preset;
    }
    // SetROI selects its own rectangle again.
    TQualitySharpness m;
    m.roiPreset = 2;
    m.SetROI(5, 6, 7, 8);
    EXPECT_EQ(m.roiPreset, -1);
}

TEST(Sharpness, RegionsWithoutContrastAndUnusableInputs) {
    std::vector<unsigned char> px = FrameFace();
    TQualitySharpness2 m;
    m.SetImage(px.data(), kW, kH, 1);
    // Without a rectangle mode 0 measures the pixel (0, 0): no contrast.
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), 0.0f);
    // A rectangle that is empty once cut to the image scores 0 too.
    m.SetROI(400, 10, 500, 50);
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), 0.0f);
    m.SetROI(2000000000, 10, -2000000000, 50);
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), 0.0f);
    m.SetEyes(2147483000.0f, 100, 2147483500.0f, 100);  // a window far right of the image
    m.roiPreset = 1;
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), 0.0f);
    EXPECT_EQ(m.contrast, 0.0f);
    m.SetROI(40, 60, 260, 300);
    m.subMeasure = 2;
    EXPECT_GT(m.Compute(TQualitySharpness::kInROI), 0.0f);
    EXPECT_GT(m.contrast, 10.0f);
    // Eyes unusable for the frame: -1 in modes 1 and 2.
    m.SetEyes(0, 120, 209, 120);
    EXPECT_EQ(m.Compute(TQualitySharpness::kCanonical), -1.0f);
    m.SetEyes(90, 120, 93, 121);
    EXPECT_EQ(m.Compute(TQualitySharpness::kCanonicalQuadrants), -1.0f);
    // Other modes and channel counts measure nothing.
    EXPECT_EQ(m.Compute(3), 0.0f);
    m.SetImage(px.data(), kW / 2, kH, 2);
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), 0.0f);
    m.SetImage(nullptr, 0, 0, 0);
    EXPECT_EQ(m.Compute(TQualitySharpness::kInROI), -1.0f);
}

TEST(Sharpness, SubMeasureThreeRunsTheEdgePassOnlyForMiddlingSpectralScores) {
    std::vector<unsigned char> px = FrameFace();
    for (const float spectral : {0.9f, 0.5f}) {
        TQualitySharpness2 m;
        const float x[2] = {0.0f, 100.0f}, y[2] = {spectral, spectral};
        m.spectralMap.SetKnots(x, y, 2);
        m.SetImage(px.data(), kW, kH, 1);
        m.SetROI(0, 0, kW - 1, kH - 1);
        const float s = m.Compute(TQualitySharpness::kInROI);
        if (spectral > 0.8f) {
            EXPECT_EQ(s, spectral);
            EXPECT_EQ(m.meanEdgeWidth, 0.0f);
        } else {
            EXPECT_GT(m.meanEdgeWidth, 0.0f);
            EXPECT_FLOAT_EQ(s, (m.edgeScore + spectral) * m.edgeDensity * 0.5f);
        }
    }
}

// A large sharp-looking face is measured once more at full resolution
// around its first eye; that window's score is returned when it is below
// 0.7, and the ordinary results stay either way.
TEST(Sharpness, RecheckOfLargeFacesAtFullResolution) {
    degrade::Planar face = YaleFace("yaleB01");
    // Twice the size: eyes about 186 pixels apart.
    degrade::Planar big{2 * face.width, 2 * face.height, 1, {}};
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) big.pixels.push_back(face.pixels[(y / 2) * face.width + x / 2]);
    for (const double blur : {0.0, 3.0}) {
        SCOPED_TRACE(blur);
        degrade::Planar p = big;
        if (blur > 0) degrade::Blur(p, blur);
        TQualitySharpness2 m;
        // A spectral score of 0.9 everywhere: the frame scores 0.9 without
        // an edge pass.
        const float x[2] = {0.0f, 100.0f}, y[2] = {0.9f, 0.9f};
        m.spectralMap.SetKnots(x, y, 2);
        m.SetImage(p.pixels.data(), p.width, p.height, 1);
        m.SetEyes(2 * kYaleEyes[0], 2 * kYaleEyes[1], 2 * kYaleEyes[2], 2 * kYaleEyes[3]);
        m.recheckOption = 1;
        const float s = m.Compute(TQualitySharpness::kCanonical);
        EXPECT_EQ(m.finalScore, 0.9f);
        EXPECT_EQ(m.subMeasure, 3);
        EXPECT_EQ(m.roiPreset, -1);
        EXPECT_EQ(m.recheck.subMeasure, 2);
        EXPECT_EQ(m.recheck.roiPreset, 1);
        EXPECT_GT(m.recheck.results[4], 0.0f);
        if (blur == 0.0) {
            EXPECT_GE(m.recheck.results[4], 0.7f);
            EXPECT_EQ(s, 0.9f);
        } else {
            EXPECT_LT(m.recheck.results[4], 0.7f);
            EXPECT_EQ(s, m.recheck.results[4]);
        }
        EXPECT_EQ(m.useRecheck, blur > 0 ? 1 : 0);
    }
}

// ---- the spectral measure and the blur size --------------------------------------

TEST(Sharpness, SpectralKurtosisLeavesOutAndPutsBackTheZeroFrequency) {
    OMRA::ImageT<float> m;
    m.Create(1, 2, 2);
    // Columns a and a + 1 = xh, each of weight 1; frequencies (0, 0), (-1, 0),
    // (0, -1), (-1, -1): S0 = 6, S2 = 1 + 2 + 2 x 3 = 9, S4 = 1 + 2 + 4 x 3 = 15.
    const float v[4] = {500.0f, 1.0f, 2.0f, 3.0f};
    std::copy(v, v + 4, m.data);
    EXPECT_FLOAT_EQ(OMRA::SpectralKurtosis(m), 6.0f * 15.0f / 81.0f);
    EXPECT_EQ(m.data[0], 500.0f);
    m.data[0] = 7.0f;
    EXPECT_FLOAT_EQ(OMRA::SpectralKurtosis(m), 6.0f * 15.0f / 81.0f);
    // Nothing but the zero frequency: no spread, no 0 / 0.
    m.Fill(0.0f);
    m.data[0] = 9.0f;
    EXPECT_EQ(OMRA::SpectralKurtosis(m), 0.0f);
}

TEST(Sharpness, BlurSizeFromTheResults) {
    struct Row {
        int subMeasure;
        float kurtosis, spectralScore, width, finalScore, blur;
    } rows[] = {
        {0, 0.005f, 0, 0, 0, 5.9346f}, {0, 3.0f, 0, 0, 0, 3.3912f},   {0, 5.25f, 0, 0, 0, 5.9346f},
        {0, 9.0f, 0, 0, 0, 5.9346f},   {1, 0, 0, 0.0f, 0, 20.0f},     {1, 0, 0, 25.0f, 0, 20.0f},
        {1, 0, 0, 7.0f, 0, 7.0f},      {2, 3.0f, 0, 7.0f, 0, 5.1956f}, {3, 3.0f, 0.5f, 7.0f, 0, 5.1956f},
        {3, 3.0f, 0.9f, 7.0f, 0, 3.3912f}, {4, 0, 0, 0, 1.0f, 1.333f}, {5, 3.0f, 0, 7.0f, 0.5f, 0.0f},
    };
    for (const Row& r : rows) {
        TQualitySharpness m;
        m.subMeasure = r.subMeasure;
        m.spectralKurtosis = r.kurtosis;
        m.spectralScore = r.spectralScore;
        m.meanEdgeWidth = r.width;
        m.finalScore = r.finalScore;
        EXPECT_NEAR(m.EstimateBlurSize(), r.blur, 1e-4f) << r.subMeasure << " " << r.kurtosis << " " << r.width;
    }
}

TEST(Sharpness, SaveAndRestoreState) {
    TQualitySharpness m;
    m.spectralKurtosis = 1;
    m.edgeDensity = 8;
    m.SetROI(1, 2, 3, 4);
    m.windowWidth = 100;
    m.subMeasure = 1;
    OMRA::SharpnessState s;
    m.SaveState(s);
    TQualitySharpness n;
    n.RestoreState(s);
    EXPECT_EQ(n.spectralKurtosis, 1.0f);
    EXPECT_EQ(n.edgeDensity, 8.0f);
    EXPECT_EQ(n.roiBottomRight.y, 4);
    EXPECT_EQ(n.windowWidth, 100);
    EXPECT_EQ(n.subMeasure, 1);
}

// ---- the structure tensor ------------------------------------------------------------

TEST(Sharpness, StructureTensorOfAFlatFrameIsUniform) {
    std::vector<unsigned char> px(kW * kH, 120);
    TQualitySharpness2 m;
    m.SetImage(px.data(), kW, kH, 1);
    m.SetEyes(kFrameEyes[0], kFrameEyes[1], kFrameEyes[2], kFrameEyes[3]);
    m.subMeasure = 4;
    OMRA::ImageT<unsigned char> frame;
    frame.Create(1, kW, kH, 120);
    OMRA::StructureTensorMap map;
    map.Reset();
    map.SetUp(&frame, 120.0f / 110.0f);
    map.Compute();
    EXPECT_EQ(map.window, 7);
    // Gradients of 3 taps: their region is the frame less one pixel.
    EXPECT_EQ(map.gradX.roiX0, 1);
    EXPECT_EQ(map.gradX.roiY1, kH - 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool written = x >= 3 && x <= kW - 4 && y >= 3 && y <= kH - 4;
            ASSERT_EQ(map.result.data[y * kW + x], written ? 255.0f : 0.0f) << x << "," << y;
        }
    // Nearly every pixel at 255 means no structure: score 0.
    EXPECT_EQ(m.Compute(TQualitySharpness::kCanonical), 0.0f);
}

// The structure-tensor cue (sub-measure 4, mode 1) of real faces falls as
// they are blurred, and the blur size it gives rises.
TEST(Sharpness, StructureTensorScoreFallsAsFacesAreBlurred) {
    FallsWithBlur<TQualitySharpness2>("structure tensor", 4);
    // The kernel-detector class has no such cue.
    std::vector<unsigned char> px = FrameFace();
    TQualitySharpness m;
    m.SetImage(px.data(), kW, kH, 1);
    m.SetEyes(kFrameEyes[0], kFrameEyes[1], kFrameEyes[2], kFrameEyes[3]);
    m.subMeasure = 4;
    EXPECT_EQ(m.Compute(TQualitySharpness::kCanonical), 0.0f);
}

}  // namespace
