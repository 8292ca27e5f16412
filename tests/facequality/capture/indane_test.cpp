// INDANE lighting correction: what the published method promises on real shadowed
// faces, and the rules of the luminance curve, the rectangle and the output forms.
#include "facequality/capture/LightingCorrectionINDANE.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "tools/imageio/imageio.h"

namespace {

using OMRA::Coord2D;

struct Output {
    std::unique_ptr<unsigned char[]> pixels;
    int width = -1, height = -1, channels = -1;
    unsigned char at(int x, int y, int c = 0) const { return pixels[(size_t(y) * width + x) * channels + c]; }
};

Output runEyes(const std::vector<unsigned char>& px, int w, int h, int ch, Coord2D<float> e1, Coord2D<float> e2,
               float P, bool colour) {
    Output o;
    unsigned char* out = nullptr;
    OMRA::ApplyLightingCorrectionINDANE(px.data(), w, h, ch, e1, e2, out, o.width, o.height, o.channels, P, colour);
    o.pixels.reset(out);
    return o;
}

Output runRect(const std::vector<unsigned char>& px, int w, int h, int ch, int x0, int y0, int x1, int y1, float P,
               bool colour) {
    Output o;
    unsigned char* out = nullptr;
    OMRA::ApplyLightingCorrectionINDANE_ROI(x0, y0, x1, y1, px.data(), w, h, ch, out, o.width, o.height, o.channels,
                                            P, colour);
    o.pixels.reset(out);
    return o;
}

// Cropped Yale B faces are aligned: the eyes sit near (35, 48) and (128, 47).
const Coord2D<float> kYaleEye1(35.0f, 48.0f), kYaleEye2(128.0f, 47.0f);

imageio::Image yale(const std::string& subject, const std::string& light) {
    return imageio::read(testdata::path("faces/yaleb/" + subject + "/" + subject + "_P00" + light + ".pgm"), 1);
}

// The promises of the method on faces lit from one side: the shadowed half gets
// brighter, dark pixels as a whole are lifted, the lit half does not get darker,
// and no more pixels end up clipped at white than before.
TEST(INDANE, BrightensShadowedHalvesOfYaleBFacesWithoutClippingHighlights) {
    const char* subjects[] = {"yaleB01", "yaleB02", "yaleB03", "yaleB05", "yaleB07",
                              "yaleB11", "yaleB15", "yaleB20", "yaleB25", "yaleB30"};
    struct Light {
        const char* name;
        bool shadowOnRight;  // light from the subject's right falls on the image's left
    };
    for (const char* subject : subjects)
        for (Light light : {Light{"A+050E+00", true}, Light{"A-050E+00", false}, Light{"A+070E+00", true},
                            Light{"A-035E+15", false}}) {
            const imageio::Image img = yale(subject, light.name);
            const Output out = runEyes(img.pixels, img.width, img.height, 1, kYaleEye1, kYaleEye2, 1.0f, false);
            ASSERT_EQ(out.channels, 1);
            double shadowIn = 0, shadowOut = 0, litIn = 0, litOut = 0, darkIn = 0, darkOut = 0;
            int dark = 0, darkBrighter = 0, clippedIn = 0, clippedOut = 0;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    const int a = img.pixels[size_t(y) * img.width + x], b = out.at(x, y);
                    const bool shadowSide = light.shadowOnRight ? x >= img.width / 2 : x < img.width / 2;
                    (shadowSide ? shadowIn : litIn) += a;
                    (shadowSide ? shadowOut : litOut) += b;
                    if (a > 10 && a < 60) {
                        ++dark;
                        darkIn += a;
                        darkOut += b;
                        darkBrighter += b > a;
                    }
                    clippedIn += a == 255;
                    clippedOut += b == 255;
                }
            const std::string what = std::string(subject) + " " + light.name;
            EXPECT_GT(shadowOut, 1.3 * shadowIn) << what;
            EXPECT_GE(litOut, litIn) << what;
            ASSERT_GT(dark, 0) << what;
            EXPECT_GT(darkOut / dark, darkIn / dark + 10.0) << what;
            EXPECT_GT(darkBrighter, dark / 2) << what;
            EXPECT_LE(clippedOut, clippedIn) << what;
        }
}

// The darkness parameter z follows the 10 % point L10 of the rectangle's
// histogram; a uniform image of value v has L10 = v - 1. With P = 0 the contrast
// step is neutral, so the output is exactly 255 x L'(v) truncated.
TEST(INDANE, LuminanceCurveFollowsTheDarknessOfTheRegion) {
    const auto curve = [](int v, float z, float a) {
        const float L = float(v) * 0.00392f;
        const float Lp = 0.5f * (float(std::pow(double(L), double(a))) + 0.4f * (1.0f - L) * (1.0f - z) +
                                 float(std::pow(double(L), double(2.0f - z))));
        return int(255.0f * Lp);
    };
    struct Case {
        int v;
        float zEye, zRect;
    };
    for (Case c : {Case{40, 0.0f, 0.0f}, Case{51, 0.0f, 0.0f}, Case{52, 0.014285714f, 0.01f},
                   Case{100, 49 * 0.014285714f, float(49 * 0.01)}, Case{121, 1.0f, 0.7f}, Case{122, 1.0f, 1.0f},
                   Case{200, 1.0f, 1.0f}}) {
        const int w = 64, h = 48;
        std::vector<unsigned char> px(w * h, static_cast<unsigned char>(c.v));
        // Eyes 10 apart: the whole image, every pixel enhanced.
        const Output eye = runEyes(px, w, h, 1, {30, 20}, {40, 20}, 0.0f, false);
        const int wantEye = curve(c.v, c.zEye, (1.0f + c.zEye) * 0.5f);
        EXPECT_EQ(eye.at(0, 0), wantEye) << c.v;
        EXPECT_EQ(eye.at(w / 2, h / 2), wantEye) << c.v;
        const Output rect = runRect(px, w, h, 1, 0, 0, w, h, 0.0f, false);
        EXPECT_EQ(rect.at(w / 2, h / 2), curve(c.v, c.zRect, 0.75f * c.zRect + 0.25f)) << c.v;
        // With z = 1 the curve is the identity: L' = L.
        if (c.zEye == 1.0f) {
            EXPECT_EQ(wantEye, int(255.0f * (float(c.v) * 0.00392f))) << c.v;
        }
    }
}

TEST(INDANE, PixelsOfTenOrLessAreKeptAndElevenIsEnhanced) {
    const int w = 64, h = 64;
    std::vector<unsigned char> px(w * h, 100);
    px[32 * w + 30] = 10;
    px[32 * w + 34] = 11;
    px[32 * w + 38] = 0;
    for (float P : {0.0f, 1.0f}) {
        const Output out = runRect(px, w, h, 1, 0, 0, w, h, P, false);
        EXPECT_EQ(out.at(30, 32), 10);
        EXPECT_EQ(out.at(38, 32), 0);
        EXPECT_NE(out.at(34, 32), 11) << P;
    }
}

// The caller's rectangle is pulled in by half the surround size where it touches
// a border; what lies outside the final rectangle is passed through.
TEST(INDANE, RectangleTouchingTheBordersKeepsAGuardMargin) {
    const int w = 168, h = 192;  // S = 192, E = 19.2, F = 9.6: rectangle (9, 9)-(158, 182)
    std::vector<unsigned char> px(w * h, 80);
    const Output out = runRect(px, w, h, 1, 0, 0, w, h, 0.0f, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 9 && x <= 158 && y >= 9 && y <= 182;
            if (inside)
                ASSERT_NE(out.at(x, y), 80) << x << "," << y;
            else
                ASSERT_EQ(out.at(x, y), 80) << x << "," << y;
        }
}

// Eyes 15 pixels apart or closer: the whole image is corrected with no margin.
// Pixels near the border still have a whole neighbourhood (the border is
// replicated), so they are corrected like the rest instead of being driven to
// white by an empty surround.
TEST(INDANE, CloseEyesCorrectTheWholeImageUpToTheBorder) {
    const imageio::Image img = yale("yaleB03", "A+050E+00");
    const int w = img.width, h = img.height;
    for (float gap : {10.0f, 15.0f}) {
        const Output out = runEyes(img.pixels, w, h, 1, {80, 90}, {80 + gap, 90}, 1.0f, false);
        int changedOnBorder = 0, whitened = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x > 2 && y > 2 && x < w - 3 && y < h - 3) continue;
                const int a = img.pixels[size_t(y) * w + x], b = out.at(x, y);
                changedOnBorder += a != b;
                whitened += b == 255 && a < 200;
            }
        EXPECT_GT(changedOnBorder, 500) << gap;
        EXPECT_EQ(whitened, 0) << gap;
    }
    // 16 apart: a rectangle around the face; the top-left corner is outside it.
    const Output framed = runEyes(img.pixels, w, h, 1, {80, 90}, {96, 90}, 1.0f, false);
    EXPECT_EQ(framed.at(0, 0), img.pixels[0]);
}

// Eyes that put the face box outside the image leave nothing to correct: the
// output is the input. Absurd magnitudes give a box around the whole image.
TEST(INDANE, FaceBoxOutsideTheImageLeavesTheImageAsItIs) {
    const imageio::Image img = yale("yaleB07", "A+050E+00");
    for (auto eyes : std::vector<std::pair<Coord2D<float>, Coord2D<float>>>{
             {{5000, 5000}, {5100, 5000}}, {{400, 20}, {500, 20}}, {{20, 3000}, {120, 3000}}}) {
        const Output out = runEyes(img.pixels, img.width, img.height, 1, eyes.first, eyes.second, 1.0f, false);
        ASSERT_EQ(out.channels, 1);
        EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.end(), out.pixels.get())) << eyes.first.x;
    }
    const Output huge = runEyes(img.pixels, img.width, img.height, 1, {1e30f, 1e30f}, {3e30f, 1e30f}, 1.0f, false);
    EXPECT_EQ(huge.width, img.width);
    EXPECT_NE(huge.at(img.width / 2, img.height / 2), img.pixels[size_t(img.height / 2) * img.width + img.width / 2]);
}

TEST(INDANE, OutputFormsFollowTheInputAndTheColourFlag) {
    imageio::Image face = imageio::read(testdata::path("faces/yaleb/yaleB05/yaleB05_P00A-050E+00.pgm"), 3);
    imageio::Image grey = imageio::toGrey(face);
    struct Case {
        const imageio::Image* img;
        bool colour;
        int channels;
    };
    for (Case c : {Case{&face, true, 3}, Case{&face, false, 1}, Case{&grey, true, 1}, Case{&grey, false, 1}}) {
        const Output out = runEyes(c.img->pixels, c.img->width, c.img->height, c.img->channels, kYaleEye1, kYaleEye2,
                                   1.0f, c.colour);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.width, c.img->width);
        EXPECT_EQ(out.height, c.img->height);
    }
}

// Outside the rectangle a colour result is the input after the round trip through
// the luma-chroma conversions: within three grey levels of the input (both
// conversions truncate), and exact for grey colours.
TEST(INDANE, ColourOutsideTheRectangleSurvivesTheRoundTrip) {
    const int w = 120, h = 100;
    std::vector<unsigned char> px(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(size_t(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(40 + x);
            p[1] = static_cast<unsigned char>(30 + y);
            p[2] = static_cast<unsigned char>((x * y) % 200 + 20);
            if (y == 0) p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 2);
        }
    const Output out = runRect(px, w, h, 3, 50, 40, 90, 80, 1.0f, true);
    ASSERT_EQ(out.channels, 3);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= 45 && x <= 95 && y >= 35 && y <= 85) continue;  // rectangle and its margin
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(out.at(x, y, c)) - px[(size_t(y) * w + x) * 3 + c]);
                worst = std::max(worst, d);
                if (y == 0) {
                    ASSERT_EQ(d, 0) << x;
                }
            }
        }
    EXPECT_LE(worst, 3);
}

}  // namespace
