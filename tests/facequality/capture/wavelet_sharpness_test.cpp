// The wavelet sharpness measure: real faces score lower as they are blurred,
// through the metric and through CheckQuality; its face box and trim, the
// maximum maps of the detail energy, and the classification of map positions
// into edges, roofs and blurred roofs with the blur extent built from them;
// the inputs it cannot measure.
#include "facequality/capture/WaveletSharpness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/TQualitySharpness.h"
#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::ImageT;
using OMRA::TQualitySharpness2;

// A Yale B face under frontal light (168 x 192, eyes about 93 pixels apart:
// the face box is the whole image).
degrade::Planar YaleFace(const char* subject) {
    const std::string s(subject);
    imageio::Image img = imageio::read(testdata::path("faces/yaleb/" + s + "/" + s + "_P00A+000E+00.pgm"), 1);
    return degrade::Planar{img.width, img.height, 1, img.pixels};
}
const float kYaleEyes[4] = {35, 48, 128, 47};

float Wavelet(std::vector<unsigned char>& px, int width, int height, int channels, const float eyes[4]) {
    TQualitySharpness2 m;
    m.SetImage(px.data(), width, height, channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    const float s = m.ComputeWaveletSharpness();
    EXPECT_EQ(m.score, 0.0f);  // the metric's own score is left alone
    return s;
}

TEST(WaveletSharpness, RealFacesScoreLowerAsTheyAreBlurred) {
    for (const char* subject : {"yaleB01", "yaleB02", "yaleB03"}) {
        float last = 2.0f;
        for (const double sigma : {0.0, 1.0, 2.0, 4.0}) {
            degrade::Planar p = YaleFace(subject);
            if (sigma > 0) degrade::Blur(p, sigma);
            const float s = Wavelet(p.pixels, p.width, p.height, 1, kYaleEyes);
            EXPECT_LT(s, last) << subject << ", sigma " << sigma;
            EXPECT_GE(s, 0.0f);
            last = s;
        }
    }
}

// Colour input is measured on its luma, which for grey pixels is the grey
// value itself; the evaluator hands its own grey copy to the measure.
TEST(WaveletSharpness, ColourInputAndThePublicScore) {
    degrade::Planar p = YaleFace("yaleB01");
    std::vector<unsigned char> rgb;
    for (const unsigned char v : p.pixels) rgb.insert(rgb.end(), {v, v, v});
    const float grey = Wavelet(p.pixels, p.width, p.height, 1, kYaleEyes);
    EXPECT_GT(grey, 0.0f);
    EXPECT_EQ(Wavelet(rgb, p.width, p.height, 3, kYaleEyes), grey);

    FaceQuality q;
    qualitykit::Fill(q, rgb.data(), p.width, p.height, 3, kYaleEyes);
    q.SetQualityMetrics(2, 0x10, true);
    ASSERT_EQ(q.CheckQuality(), 0);
    EXPECT_FLOAT_EQ(q.GetQualityScore(2, 0x10), 10.0f * grey);
}

TEST(WaveletSharpness, InputsThatCannotBeMeasured) {
    std::vector<unsigned char> flat(200 * 200, 128);
    const float eyes[4] = {70, 80, 130, 80};
    // A flat face has no edges: wholly blurred and without energy. (The
    // same eyes on a picture 15 rows high leave too small a box, below.)
    EXPECT_EQ(Wavelet(flat, 200, 200, 1, eyes), 0.0f);
    const float low[4] = {20, 6, 60, 6};
    EXPECT_EQ(Wavelet(flat, 200, 40, 1, low), 0.0f);
    const struct {
        const char* what;
        int width, height, channels;
        float eyes[4];
    } cases[] = {
        {"an eye at 0", 200, 200, 1, {0, 80, 130, 80}},
        {"eyes 4 pixels apart", 200, 200, 1, {70, 80, 74, 80}},
        {"2 channels", 100, 200, 2, {70, 80, 130, 80}},
        {"no pixels", 0, 200, 1, {70, 80, 130, 80}},
        // d = 40: rows 0 .. 15 (15 the image's height), trimmed to 3 .. 11.
        {"a box 9 rows high", 200, 15, 1, {20, 6, 60, 6}},
        // Both eyes right of the image: the box starts beyond it.
        {"eyes off the image", 200, 200, 1, {400, 80, 460, 80}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(std::max(c.width, 1)) * c.height * c.channels, 128);
        EXPECT_EQ(Wavelet(px, c.width, c.height, c.channels, c.eyes), -1.0f) << c.what;
    }
}

TEST(WaveletSharpness, FaceBoxIsTrimmedEvenlyToMultiplesOfEight) {
    // Eyes (100, 100) and (150, 100), d = 50: columns 60 .. min(190, 160),
    // a 100-pixel box (C = 4, D = 2); rows 50 .. 180, 130 pixels (C = 2, D = 1).
    OMRA::WaveletBox b = OMRA::WaveletFaceBox(100, 100, 150, 100, 50.0f, 160, 400);
    EXPECT_EQ(b.x0, 62);
    EXPECT_EQ(b.x1, 158);
    EXPECT_EQ(b.y0, 51);
    EXPECT_EQ(b.y1, 179);

    // Near corners below pixel 1 go to 0 (20 - 0.8 x 24.4 = 0.48), far ones
    // stop at the image's size (79 and 49 -> 64 and 48); no trim is left.
    b = OMRA::WaveletFaceBox(20, 10, 60, 10, 24.4f, 64, 48);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.x1, 64);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.y1, 48);
}

TEST(WaveletSharpness, FaceBoxOfEyesFarOffTheImageIsInvertedAndFinite) {
    // The box starts beyond the image's last column and ends at its edge, so
    // capped to the image it has no column; no float-to-int overflow on the
    // way.
    const OMRA::WaveletBox b = OMRA::WaveletFaceBox(2000000000, 5, 2000000100, 5, 100.0f, 640, 480);
    EXPECT_GT(b.x0, std::min(b.x1, 639));
    EXPECT_LE(b.x0, 640);
}

TEST(WaveletSharpness, MaximumMapsTakeTheLargestScaledMagnitudePerBlock) {
    ImageT<float> lh, hl, hh, emax;
    for (ImageT<float>* b : {&lh, &hl, &hh}) b->ResizeClear(9, 5);  // 2 x 1 blocks of 4, a partial column and row dropped
    lh.data[1 * 9 + 2] = 3.0f;
    hl.data[1 * 9 + 2] = 4.0f;      // 5 in block (0, 0)
    hh.data[3 * 9 + 1] = -6.0f;     // 6 wins there
    lh.data[0 * 9 + 5] = -2.0f;     // block (1, 0)
    lh.data[4 * 9 + 8] = 100.0f;    // outside every block
    OMRA::WaveletMaxMap(lh, hl, hh, 4, 0.5f, emax);
    ASSERT_EQ(emax.width, 2);
    ASSERT_EQ(emax.height, 1);
    EXPECT_FLOAT_EQ(emax.data[0], 3.0f);
    EXPECT_FLOAT_EQ(emax.data[1], 1.0f);
}

// Each row is one map position (E1 finest, E3 coarsest).
TEST(WaveletSharpness, ClassificationOfMapPositions) {
    struct Row {
        float e1, e2, e3;
        bool edge, roof, blurred;
    };
    const Row rows[] = {
        {50, 40, 30, true, false, false},   // sharp step: edge only
        {35, 35, 35, false, false, false},  // the threshold is strict
        {10, 20, 30, false, false, false},  // growing but never above 35
        {10, 20, 40, true, true, true},     // gradual step, fine level below 35
        {40, 50, 60, true, true, false},    // gradual step, fine level above 35
        {20, 50, 45, true, true, true},     // roof peaking at the middle level
        {40, 50, 50, true, false, false},   // neither strictly growing nor a peak
        {36, 36, 36, true, false, false},
    };
    ImageT<float> e1, e2, e3;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.e1 << " " << r.e2 << " " << r.e3);
        e1.ResizeClear(1, 1);
        e2.ResizeClear(1, 1);
        e3.ResizeClear(1, 1);
        e1.data[0] = r.e1;
        e2.data[0] = r.e2;
        e3.data[0] = r.e3;
        const OMRA::WaveletEdges c = OMRA::ClassifyWaveletEdges(e1, e2, e3);
        EXPECT_EQ(c.edges, r.edge ? 1 : 0);
        EXPECT_EQ(c.roofs, r.roof ? 1 : 0);
        EXPECT_EQ(c.blurredRoofs, r.blurred ? 1 : 0);
        EXPECT_FLOAT_EQ(c.energy, r.e1 + r.e2 + r.e3);
    }
}

TEST(WaveletSharpness, BlurExtentNeedsFourRoofs) {
    OMRA::WaveletEdges e;
    e.roofs = 4;
    e.blurredRoofs = 1;
    EXPECT_FLOAT_EQ(OMRA::WaveletBlurExtent(e, 4), 0.25f);
    e.roofs = 3;
    for (const int blurred : {0, 1, 3}) {
        e.blurredRoofs = blurred;
        EXPECT_FLOAT_EQ(OMRA::WaveletBlurExtent(e, 4), 1.0f) << blurred;
    }
    // No edges at all: wholly blurred, never 0/0, whatever the minimum.
    EXPECT_FLOAT_EQ(OMRA::WaveletBlurExtent(OMRA::WaveletEdges{}, 4), 1.0f);
    EXPECT_FLOAT_EQ(OMRA::WaveletBlurExtent(OMRA::WaveletEdges{}, 0), 1.0f);
}

// The energy weight is the float just below 0.4, as the curves were tuned
// with; it must not be "tidied" to 0.4f.
TEST(WaveletSharpness, EnergyWeightIsTheFloatBelowPointFour) {
    EXPECT_EQ(OMRA::kWaveletEnergyWeight, std::nextafter(0.4f, 0.0f));
    EXPECT_EQ(OMRA::kWaveletExtentWeight, 0.6f);
}

TEST(WaveletSharpness, EnergyIsTheSumOfAllThreeMapsOverTheFinestArea) {
    ImageT<float> e1, e2, e3;
    for (ImageT<float>* m : {&e1, &e2, &e3}) m->ResizeClear(2, 3);
    for (int k = 0; k < 6; ++k) {
        e1.data[k] = 1.0f;
        e2.data[k] = 2.0f;
        e3.data[k] = static_cast<float>(k);
    }
    EXPECT_FLOAT_EQ(OMRA::ClassifyWaveletEdges(e1, e2, e3).energy, (15.0f + 12.0f + 6.0f) / 6.0f);
    ImageT<float> none;
    EXPECT_EQ(OMRA::ClassifyWaveletEdges(none, none, none).energy, 0.0f);
}

}  // namespace
