// Unnatural colour and sensor noise: a colour cast and added noise lower the
// scores of a real face; the grey-picture test, the luma band and the colour
// conversions behave at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/TQualitySensornoise.h"
#include "facequality/capture/TQualityUnnaturalColor.h"
#include "facequality/quality/QualityEvaluator.h"
#include "support/testface.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::TQualitySensornoise;
using OMRA::TQualityUnnaturalColor;


std::vector<unsigned char> Degraded(const imageio::Image& src, const char* kind) {
    degrade::Planar p{src.width, src.height, src.channels, src.pixels};
    degrade::Find(kind)->apply(p, degrade::Context{});
    return p.pixels;
}

struct Colour {
    float score, raw;
};

Colour ColourOf(std::vector<unsigned char> px, int w, int h, int channels, const float eyes[4]) {
    TQualityUnnaturalColor m;
    m.SetImage(px.data(), w, h, channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    const float s = m.Compute(0);
    return {s, m.raw};
}

// A colour image of w x h filled with one colour.
std::vector<unsigned char> Filled(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    return px;
}

void Paint(std::vector<unsigned char>& px, int w, int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    unsigned char* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

TEST(UnnaturalColour, ACastFaceScoresBelowTheNaturalOne) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const int w = f.colour.width, h = f.colour.height;
    const Colour natural = ColourOf(f.colour.pixels, w, h, 3, f.eyes);
    const Colour light = ColourOf(Degraded(f.colour, "colour-cast-light"), w, h, 3, f.eyes);
    const Colour heavy = ColourOf(Degraded(f.colour, "colour-cast-heavy"), w, h, 3, f.eyes);
    EXPECT_GT(natural.score, light.score);
    EXPECT_GT(light.score, heavy.score);
    EXPECT_LT(natural.raw, light.raw);
    EXPECT_LT(heavy.score, 0.2f);
}

// The grey-picture test reads three blocks: top left, centre, bottom right.
TEST(UnnaturalColour, GreyPictureTestReadsOnlyItsThreeBlocks) {
    const int w = 64, h = 64;
    const float eyes[4] = {20, 30, 44, 30};
    std::vector<unsigned char> px = Filled(w, h, 100, 100, 100);
    // Strong colour in rows 12..20, outside every block.
    for (int y = 12; y <= 20; ++y)
        for (int x = 0; x < w; ++x) Paint(px, w, x, y, 200, 40, 90);
    EXPECT_EQ(ColourOf(px, w, h, 3, eyes).score, OMRA::kColourlessPicture);
    // The public table holds it as "not computable".
    FaceQuality q;
    qualitykit::Fill(q, px.data(), w, h, 3, eyes);
    q.SetQualityMetrics(2, 0x40, true);
    ASSERT_EQ(q.CheckQuality(), 0);
    EXPECT_EQ(q.m_evaluator->results[14], OMRA::kColourlessPicture);
    EXPECT_EQ(q.m_scores[2][6], -1.0f);
    EXPECT_EQ(q.GetQualityScore(2, 0x40), -1.0f);

    struct Case {
        const char* what;
        int x, y;
        unsigned char r, g, b;
        bool colourful;
    };
    const Case cases[] = {
        {"|R - G| = 64 in block A", 3, 3, 164, 100, 100, true},
        {"|R - G| = 63 in block A", 3, 3, 163, 100, 100, false},
        {"|G - B| = 64 in block A", 7, 7, 100, 100, 36, true},
        {"centre block, last row", 35, 35, 100, 180, 100, true},
        {"one row below the centre block", 35, 36, 100, 180, 100, false},
        {"bottom-right block, first row", 56, 55, 100, 180, 100, true},
        {"one row above it", 56, 54, 100, 180, 100, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> one = px;
        Paint(one, w, c.x, c.y, c.r, c.g, c.b);
        TQualityUnnaturalColor m;
        m.SetImage(one.data(), w, h, 3);
        EXPECT_EQ(m.IsColourful(), c.colourful) << c.what;
    }
}

// A 240 x 336 photo with its eyes 120 apart at (60, 144) is its own colour
// frame. 30 % of it is dark and 20 % bright, both far from skin; the rest
// has the skin model's colour. The dark level is the band's lower end and
// the bright level its upper end, both left out, so only skin is summed.
TEST(UnnaturalColour, LumaBandLeavesOutItsEndsAndSkinAtTheModelScoresOne) {
    const int w = 240, h = 336;
    const float eyes[4] = {60, 144, 180, 144};
    std::vector<unsigned char> px = Filled(w, h, 150, 111, 96);  // Y 120, Cb 113, Cr 148
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (y < 101) Paint(px, w, x, y, 10, 30, 200);
            if (y >= 269) Paint(px, w, x, y, 250, 240, 20);
        }
    const Colour c = ColourOf(px, w, h, 3, eyes);
    EXPECT_EQ(c.score, 1.0f);
    // 168 rows of skin at 0.034 each give 37, a few pixels the warp mixes at
    // the frame's edges add some; the dark band alone would add about 2000.
    EXPECT_GT(c.raw, 36.0f);
    EXPECT_LT(c.raw, 60.0f);

    // One colour everywhere: every pixel is at both ends of the band.
    const Colour flat = ColourOf(Filled(w, h, 10, 30, 200), w, h, 3, eyes);
    EXPECT_EQ(flat.raw, 0.0f);
    EXPECT_EQ(flat.score, 1.0f);
}

TEST(UnnaturalColour, ConversionToFloatYCbCr) {
    OMRA::ImageT<OMRA::ColorRGB<OMRA::GREY8>> src;
    src.Create(1, 3, 1);
    src.data[0] = OMRA::ColorRGB<OMRA::GREY8>(255, 255, 255);
    src.data[1] = OMRA::ColorRGB<OMRA::GREY8>(0, 0, 255);
    src.data[2] = OMRA::ColorRGB<OMRA::GREY8>(150, 111, 96);
    OMRA::ImageYCbCr<OMRA::GREY8> dst;
    OMRA::ConvertToYCbCrFloat(src, dst);
    const int expected[3][3] = {{255, 128, 128}, {29, 255, 107}, {120, 113, 148}};  // Y, Cb, Cr
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dst.Y.data[i].value, expected[i][0]) << i;
        EXPECT_EQ(dst.Cb.data[i].value, expected[i][1]) << i;
        EXPECT_EQ(dst.Cr.data[i].value, expected[i][2]) << i;
    }
}

TEST(UnnaturalColour, InputsItCannotJudge) {
    struct Case {
        const char* what;
        int w, h, channels;
        float eyes[4];
    };
    const Case cases[] = {
        {"one channel", 64, 64, 1, {20, 30, 44, 30}},
        {"two channels", 64, 64, 2, {20, 30, 44, 30}},
        {"four channels", 64, 64, 4, {20, 30, 44, 30}},
        {"7 x 10 colour", 7, 10, 3, {1, 5, 6, 5}},
        {"8 x 9 colour", 8, 9, 3, {1, 5, 6, 5}},
        {"coincident eyes", 64, 64, 3, {30, 30, 30, 30}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.w) * c.h * c.channels);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 37);
        TQualityUnnaturalColor m;
        m.score = 0.5f;
        m.SetImage(px.data(), c.w, c.h, c.channels);
        m.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        EXPECT_EQ(m.Compute(0), -1.0f) << c.what;
        EXPECT_EQ(m.score, 0.5f) << c.what << ": the score field keeps its value";
    }
    // The smallest pictures that hold the test blocks, odd widths included
    // (the centre block drifts left row by row there): judged, nothing read
    // outside (the sanitizer build checks).
    for (const int w : {8, 9, 11}) {
        for (const int h : {10, 11}) {
            std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 37);
            const float eyes[4] = {2, 4, 6, 4};
            const float s = ColourOf(px, w, h, 3, eyes).score;
            EXPECT_GE(s, 0.0f) << w << " x " << h;
            EXPECT_LE(s, 1.0f) << w << " x " << h;
        }
    }
}

// ---- sensor noise ---------------------------------------------------------

float Noise(std::vector<unsigned char> px, int w, int h, int channels, const float eyes[4], int mode = 2) {
    TQualitySensornoise m;
    m.SetImage(px.data(), w, h, channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    return m.Compute(mode);
}

// A Yale B face (grey, stored without compression) and the colour lfw face.
TEST(SensorNoise, AddedNoiseLowersTheScoreOfGreyAndColourPhotos) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const imageio::Image yale = imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"), 1);
    const float yaleEyes[4] = {35, 48, 128, 47};
    for (const bool colour : {false, true}) {
        const imageio::Image& img = colour ? f.colour : yale;
        const float* eyes = colour ? f.eyes : yaleEyes;
        float previous = 2.0f;
        for (const double sigma : {0.0, 2.0, 8.0, 20.0}) {
            degrade::Planar p{img.width, img.height, img.channels, img.pixels};
            if (sigma > 0.0) degrade::Noise(p, sigma, 7);
            const float s = Noise(p.pixels, p.width, p.height, p.channels, eyes);
            EXPECT_LT(s, previous) << img.channels << " channels, sigma " << sigma;
            previous = s;
        }
    }
}

TEST(SensorNoise, HueAndSaturationBytes) {
    const unsigned char rgb[] = {255, 0, 128, 255, 10, 128, 0, 0, 0, 90, 90, 90, 0, 200, 100};
    OMRA::ImagePlainT<unsigned char> view;
    view.Wrap(const_cast<unsigned char*>(rgb), 5, 1, 3);
    OMRA::ImageHSV<unsigned char> bytes;
    OMRA::ConvertToHSVBytes(view, bytes);
    OMRA::ImageHSV<OMRA::GREY8> scaled;
    const OMRA::Coord2D<int> all[2] = {OMRA::Coord2D<int>(0, 0), OMRA::Coord2D<int>(4, 0)};
    OMRA::ConvertToHSVScaled(view, all, scaled);
    // Hue -30.1 degrees: 226 as a byte, scaled -21.3 -> 235.
    EXPECT_EQ(bytes.H.data[0], 226);
    EXPECT_EQ(scaled.H.data[0].value, 235);
    EXPECT_EQ(scaled.S.data[0].value, 255);
    // Saturation truncates to 1 only where a channel is 0 (and one is not).
    const unsigned char s[] = {1, 0, 0, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes.S.data[i], s[i]) << i;
    EXPECT_EQ(bytes.H.data[3], 0);  // grey: hue 0
    EXPECT_EQ(bytes.H.data[4], 150);  // green maximum: 60 (100 - 0) / 200 + 120
}

// Mode 2's window (grey, 400 x 400) sits halfway between the top of the
// image and the eye line, or at the image centre without usable eyes. Mode 0
// on colour input (300 x 300) keeps the eyes' corners only near the thirds
// of the image; otherwise the central third is measured.
TEST(SensorNoise, WindowAndBandFollowTheEyes) {
    struct Case {
        const char* what;
        int side, channels, mode;
        float eyes[4];
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"window centre (130, 100)", 400, 1, 2, {100, 200, 160, 200}, 66, 36, 194, 164},
        {"eyes too close: image centre", 400, 1, 2, {100, 200, 102, 200}, 136, 136, 264, 264},
        {"window clipped at the right", 400, 1, 2, {390, 10, 395, 390}, 328, 36, 399, 164},
        {"band near the thirds; lower edge 2h/3", 300, 3, 0, {105, 95, 195, 105}, 105, 95, 195, 200},
        {"eyes far from the thirds: central third", 300, 3, 0, {60, 40, 240, 40}, 100, 100, 200, 200},
        {"y1 = second eye + h/3, within 10 of the first eye", 300, 3, 0, {108, 190, 192, 92}, 108, 100, 192, 192},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.side) * c.side * c.channels);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7919) % 251);
        TQualitySensornoise m;
        m.SetImage(px.data(), c.side, c.side, c.channels);
        m.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        const float s = m.Compute(c.mode);
        EXPECT_GE(s, 0.0f) << c.what;
        EXPECT_LE(s, 1.0f) << c.what;
        const OMRA::Coord2D<int>* r = c.mode == 2 ? m.window : m.region;
        EXPECT_EQ(r[0].x, c.x0) << c.what;
        EXPECT_EQ(r[0].y, c.y0) << c.what;
        EXPECT_EQ(r[1].x, c.x1) << c.what;
        EXPECT_EQ(r[1].y, c.y1) << c.what;
    }
}

TEST(SensorNoise, BlockMeasures) {
    OMRA::ImageT<unsigned char> img;
    img.Create(1, 20, 20, 90);
    img.SetROI(2, 3, 16, 17);
    EXPECT_EQ(OMRA::BlockPeakToVariance(img), 0.0f) << "a uniform window has no block of positive variance";
    EXPECT_EQ(OMRA::ColumnVarianceSpread(img), 0.0f);

    // One 3 x 3 block: columns (0, 0, 0), (0, 0, 0), (0, 3, 6) have variances
    // 0, 0 and 9; their spread is ((0 - 3)^2 + (0 - 3)^2 + (9 - 3)^2) / 2.
    OMRA::ImageT<unsigned char> block;
    block.Create(1, 3, 3, 0);
    block.data[5] = 3;
    block.data[8] = 6;
    EXPECT_FLOAT_EQ(OMRA::ColumnVarianceSpread(block), 27.0f);

    // One 5 x 5 block with a single 5 among 0s: mean 0.2, variance
    // 0.04 x 25 - 0.04 = 0.96, peak^2 / variance = 25 / 0.96.
    OMRA::ImageT<unsigned char> five;
    five.Create(1, 5, 5, 0);
    five.data[12] = 5;
    EXPECT_NEAR(OMRA::BlockPeakToVariance(five), 25.0f / 0.96f, 1e-3f);
}

TEST(SensorNoise, ModesAndInputsItCannotUse) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const imageio::Image& grey = f.grey;
    for (const int mode : {1, 3}) EXPECT_EQ(Noise(grey.pixels, grey.width, grey.height, 1, f.eyes, mode), 0.0f);
    for (const int mode : {0, 2}) {
        for (const imageio::Image* img : {&grey, &f.colour}) {
            const float s = Noise(img->pixels, img->width, img->height, img->channels, f.eyes, mode);
            EXPECT_GE(s, 0.0f) << "mode " << mode << ", " << img->channels << " channels";
            EXPECT_LE(s, 1.0f);
        }
    }

    std::vector<unsigned char> px(200 * 200 * 4, 100);
    const float eyes[4] = {70, 90, 130, 90};
    EXPECT_EQ(Noise(px, 200, 200, 2, eyes), -1.0f);
    EXPECT_EQ(Noise(px, 200, 200, 4, eyes), -1.0f);
    const float offImage[4] = {1000, 1000, 1100, 1000};
    const float tooClose[4] = {70, 90, 73, 90};
    // Eyes whose window lies off the image are measured at its centre, as
    // eyes against the rule are.
    EXPECT_EQ(Noise(px, 200, 200, 1, offImage), Noise(px, 200, 200, 1, tooClose)) << "window off the image";
    EXPECT_EQ(Noise(px, 200, 200, 1, offImage, 0), 0.0f) << "no band: nothing measured";
    EXPECT_EQ(Noise(px, 200, 200, 1, tooClose, 0), -1.0f);
    EXPECT_EQ(Noise(px, 200, 200, 3, tooClose, 0), -1.0f);
    // Eyes given right to left leave an empty band in grey mode 0.
    const float reversed[4] = {130, 90, 70, 90};
    EXPECT_EQ(Noise(grey.pixels, grey.width, grey.height, 1, reversed, 0), 0.0f);
}

}  // namespace
