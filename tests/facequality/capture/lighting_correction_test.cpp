// Lighting correction: the face box it works on and what stays untouched
// around it, side light evened out on real faces, the output sizes and the
// caller's buffer, and faces it cannot correct.
#include "facequality/capture/LightingCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/toolkit/ImageOps.h"
#include "support/testdata.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::LightingCorrectionParams;

struct Output {
    std::unique_ptr<unsigned char[]> pixels;
    int width = -1, height = -1, channels = -1;
    LightingCorrectionParams params;
};

Output Correct(const imageio::Image& img, const float eyes[4], LightingCorrectionParams params) {
    Output o;
    o.params = params;
    unsigned char* out = nullptr;
    OMRA::ApplyLightingCorrection(img.pixels.data(), img.width, img.height, img.channels, eyes[0], eyes[1], eyes[2],
                                  eyes[3], out, o.width, o.height, o.channels, &o.params);
    o.pixels.reset(out);
    return o;
}

// The export's settings: no rescaling, face box 5.
LightingCorrectionParams ExportParams(int colour) {
    LightingCorrectionParams p;
    p.method = 0;
    p.colourOutput = colour;
    return p;
}

const float kFaceEyes[4] = {107.25f, 108.75f, 147.75f, 113.25f};

imageio::Image Uniform(int width, int height, int channels, unsigned char value) {
    imageio::Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.pixels.assign(static_cast<std::size_t>(width) * height * channels, value);
    return img;
}

imageio::Image Face(int channels) {
    return imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), channels);
}

// Colour input as it comes back from the luma and chroma planes unchanged.
std::vector<unsigned char> RoundTrip(const imageio::Image& img) {
    if (img.channels == 1) return img.pixels;
    OMRA::ImagePlainT<unsigned char> view, rgb;
    view.Wrap(const_cast<unsigned char*>(img.pixels.data()), img.width, img.height, 3);
    OMRA::ImageYCbCr<OMRA::GREY8> planes;
    OMRA::ConvertToYCbCr(view, planes);
    OMRA::ConvertYCbCrToRGB(planes, rgb);
    return std::vector<unsigned char>(rgb.data, rgb.data + img.pixels.size());
}

// Only face box 5 changes: outside it grey input comes back byte for byte,
// colour input as the round trip through YCbCr and back leaves it.
TEST(LightingCorrection, OnlyTheFaceBoxChanges) {
    for (int channels : {1, 3}) {
        const imageio::Image img = Face(channels);
        const std::vector<unsigned char> unchanged = RoundTrip(img);
        const Output o = Correct(img, kFaceEyes, ExportParams(channels == 3 ? 1 : 0));
        ASSERT_EQ(o.width, img.width);
        ASSERT_EQ(o.height, img.height);
        ASSERT_EQ(o.channels, channels);
        // eyes (107, 108) and (147, 113): d = 40.31; box 107 - 50 .. 147 + 50,
        // trunc(108 - 80.6) .. trunc(113 + 90.7)
        EXPECT_EQ(o.params.resultX0, 57);
        EXPECT_EQ(o.params.resultY0, 27);
        EXPECT_EQ(o.params.resultX1, 197);
        EXPECT_EQ(o.params.resultY1, 203);
        EXPECT_EQ(o.params.applied, 1);
        int changedInside = 0, changedOutside = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const bool inside = x >= 57 && x <= 197 && y >= 27 && y <= 203;
                for (int c = 0; c < channels; ++c) {
                    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * channels + c;
                    if (inside) {
                        changedInside += o.pixels[i] != img.pixels[i];
                    } else {
                        changedOutside += o.pixels[i] != unchanged[i];
                    }
                }
            }
        EXPECT_EQ(changedOutside, 0) << channels << " channels";
        EXPECT_GT(changedInside, 141 * 177 * channels / 2) << channels << " channels";
    }
}

// Faces lit from one side come back with the brightness ratio of their
// halves closer to 1: each pixel is divided by the light that falls on it.
// (Their difference need not shrink: the final stretch widens the range.)
TEST(LightingCorrection, EvensOutSideLight) {
    const char* subjects[] = {"yaleB01", "yaleB02", "yaleB03", "yaleB05", "yaleB07",
                              "yaleB11", "yaleB15", "yaleB20", "yaleB25", "yaleB30"};
    for (const char* subject : subjects)
        for (const char* light : {"A+050E+00", "A-050E+00", "A+070E+00", "A-070E+00"}) {
            const std::string name = std::string(subject) + "/" + subject + "_P00" + light + ".pgm";
            const imageio::Image img = imageio::read(testdata::path("faces/yaleb/" + name), 1);
            const Output o = Correct(img, photosets::kYaleBEyes, ExportParams(0));
            ASSERT_EQ(o.channels, 1);
            const auto ratio = [&](const unsigned char* px) {
                double left = 0.0, right = 0.0;
                for (int y = 0; y < img.height; ++y)
                    for (int x = 0; x < img.width; ++x) (x < img.width / 2 ? left : right) += px[y * img.width + x];
                return std::max(left, right) / std::min(left, right);
            };
            const double before = ratio(img.pixels.data()), after = ratio(o.pixels.get());
            EXPECT_LT(after, 0.9 * before) << name;
        }
}

// An evenly lit flat region stays even: the field is not drawn towards
// black at the rim of the face box (which used to leave the box black inside
// a white frame).
TEST(LightingCorrection, EvenLightStaysEven) {
    const imageio::Image flat = Uniform(300, 300, 1, 100);
    const float eyes[4] = {110.0f, 150.0f, 190.0f, 150.0f};
    const Output o = Correct(flat, eyes, ExportParams(0));
    ASSERT_EQ(o.params.resultX0, 10);  // 110 - 100
    ASSERT_EQ(o.params.resultX1, 290);
    const unsigned char first = o.pixels[static_cast<std::size_t>(o.params.resultY0) * 300 + 10];
    EXPECT_GT(first, 100);
    for (int y = o.params.resultY0; y <= o.params.resultY1; ++y)
        for (int x = 10; x <= 290; ++x) ASSERT_EQ(o.pixels[static_cast<std::size_t>(y) * 300 + x], first) << x << ", " << y;
}

// With rescaling, eyes 240 apart are brought to 120: the output is half the
// input's size.
TEST(LightingCorrection, RescalesLargeFacesToEyesOneHundredTwentyApart) {
    imageio::Image img = Uniform(800, 600, 3, 0);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<unsigned char>((i / 3) % 251);
    const float eyes[4] = {280.0f, 300.0f, 520.0f, 300.0f};
    for (int colour : {0, 1}) {
        LightingCorrectionParams p;
        p.colourOutput = colour;
        const Output o = Correct(img, eyes, p);
        EXPECT_EQ(o.width, 400);
        EXPECT_EQ(o.height, 300);
        EXPECT_EQ(o.channels, colour != 0 ? 3 : 1);
        EXPECT_EQ(o.params.eyeDistance, 120.0f);
        // face box 5 around eyes (140, 150) and (260, 150), clamped
        EXPECT_EQ(o.params.resultX0, 0);
        EXPECT_EQ(o.params.resultX1, 399);
        EXPECT_EQ(o.params.resultY0, 0);
        EXPECT_EQ(o.params.resultY1, 299);
    }
}

// A caller's buffer of the result's size is written in place; one of another
// size is released and replaced (the sanitizers see a leak or a double free).
TEST(LightingCorrection, CallerBufferIsReusedOrReplaced) {
    const imageio::Image img = Face(1);
    const Output fresh = Correct(img, kFaceEyes, ExportParams(0));
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;

    unsigned char* same = new unsigned char[n]();
    unsigned char* out = same;
    int w = img.width, h = img.height, c = 1;
    LightingCorrectionParams p = ExportParams(0);
    OMRA::ApplyLightingCorrection(img.pixels.data(), img.width, img.height, 1, kFaceEyes[0], kFaceEyes[1],
                                  kFaceEyes[2], kFaceEyes[3], out, w, h, c, &p);
    EXPECT_EQ(out, same);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), std::vector<unsigned char>(fresh.pixels.get(), fresh.pixels.get() + n));
    delete[] out;

    out = new unsigned char[10];
    w = 5;
    h = 2;
    c = 1;
    OMRA::ApplyLightingCorrection(img.pixels.data(), img.width, img.height, 1, kFaceEyes[0], kFaceEyes[1],
                                  kFaceEyes[2], kFaceEyes[3], out, w, h, c, &p);
    ASSERT_EQ(w, img.width);
    ASSERT_EQ(h, img.height);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), std::vector<unsigned char>(fresh.pixels.get(), fresh.pixels.get() + n));
    delete[] out;
}

// Faces it cannot correct have a defined outcome: an all-black face stays
// black (nothing to stretch), eyes off the image correct nothing and give no
// image (the export's 8), and so do channel counts other than 1 and 3.
TEST(LightingCorrection, FacesItCannotCorrect) {
    const imageio::Image black = Uniform(200, 220, 1, 0);
    const float eyes[4] = {70.0f, 90.0f, 130.0f, 90.0f};
    const Output o = Correct(black, eyes, ExportParams(0));
    ASSERT_NE(o.pixels, nullptr);
    for (int i = 0; i < 200 * 220; ++i) ASSERT_EQ(o.pixels[i], 0) << i;

    const imageio::Image img = Face(3);
    std::vector<unsigned char> px = img.pixels;
    FaceQuality q;
    const float offImage[4] = {900.0f, 900.0f, 960.0f, 905.0f};
    qualitykit::Fill(q, px.data(), img.width, img.height, 3, offImage);
    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    EXPECT_EQ(q.LightingCorrection(out, w, h, c, 1), 8);
    EXPECT_EQ(out, nullptr);
    qualitykit::Fill(q, px.data(), img.width, img.height / 2, 6, kFaceEyes);
    EXPECT_EQ(q.LightingCorrection(out, w, h, c, 0), 8);
    EXPECT_EQ(out, nullptr);

    // The export itself: colour in, colour or grey out, the common codes.
    qualitykit::Fill(q, px.data(), img.width, img.height, 3, kFaceEyes);
    for (int colour : {0, 1}) {
        EXPECT_EQ(q.LightingCorrection(out, w, h, c, colour), 0);
        EXPECT_EQ(c, colour != 0 ? 3 : 1);
        EXPECT_EQ(q.LightingCorrection(out, w, h, c, colour), 3);
        EXPECT_EQ(q.FreeOutputtedImageBuffer(out), 0);
    }
    q.m_eye1X = 0.0f;
    EXPECT_EQ(q.LightingCorrection(out, w, h, c, 0), 5);

    // A strip whose margins would make the transform cost far more than its
    // area is corrected without them: a valid image, so an image comes back.
    std::vector<unsigned char> strip(1 << 22, 90);
    const float stripEyes[4] = {100.0f, 1.0f, 105.0f, 1.0f};
    qualitykit::Fill(q, strip.data(), 1 << 22, 1, 1, stripEyes);
    ASSERT_EQ(q.LightingCorrection(out, w, h, c, 0), 0);
    EXPECT_EQ(w, 1 << 22);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(q.FreeOutputtedImageBuffer(out), 0);
}

}  // namespace
