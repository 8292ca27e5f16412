// Deblurring, motion-blur removal and the two cascades: the blur sizes they
// derive, their gates, and on real photos that a blurred or smeared copy
// comes back closer to the photo and scores better.
#include "facequality/capture/Deblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/PSFGenerator.h"
#include "facequality/capture/TQualitySharpness.h"
#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::DeblurParams;

TEST(Deblur, BlurRadiusFromTheSharpnessAndItsGaussian) {
    OMRA::TQualitySharpness2 s;
    s.subMeasure = 2;
    s.spectralKurtosis = 3.0f;
    s.meanEdgeWidth = 4.0f;
    const float estimate = s.EstimateBlurSize();
    EXPECT_NEAR(estimate, 3.6956f, 1e-4f);
    const float r = OMRA::ScaleBlurToImage(estimate, 240.0f);
    EXPECT_NEAR(r, 7.3912f, 1e-4f);
    // The side comes from 2 r + 1 = 15.78, which rounds down to the odd 15.
    EXPECT_EQ(OMRA::PSFGenerator<float>::OddSide(2.0f * r + 1.0f), 15);
    // The Gaussian's sigma is two thirds of the radius, so 7.3912 gives 4.927.
    EXPECT_NEAR(r * 0.6666667f, 4.927f, 1e-3f);
    EXPECT_NEAR(OMRA::ScaleBlurToImage(estimate, 40.0f), estimate * 0.5f, 1e-6f);
    // r = 3: a 7 x 7 Gaussian of sigma 2.
    EXPECT_EQ(OMRA::PSFGenerator<float>::OddSide(7.0f), 7);
}

// With eyes at 240 and 40, the used length is scaled (6 becomes 12 and 3), while the estimate
// keeps the unscaled 6.
TEST(Deblur, MotionLengthScaleCapAndCrossingRule) {
    float est, used;
    OMRA::MotionBlurSizes(6.0f, 240.0f, 2000, 2000, true, est, used);
    EXPECT_FLOAT_EQ(used, 12.0f);
    EXPECT_FLOAT_EQ(est, 6.0f);
    OMRA::MotionBlurSizes(6.0f, 40.0f, 2000, 2000, true, est, used);
    EXPECT_FLOAT_EQ(used, 3.0f);
    // Capped at a sixth of the eye distance, the estimate scaled alike.
    OMRA::MotionBlurSizes(30.0f, 120.0f, 640, 480, true, est, used);
    // Eye distance 120 caps the length at 120 / 6 = 20, and the reported estimate is clamped to
    // the same 20.
    EXPECT_FLOAT_EQ(used, 20.0f);
    EXPECT_FLOAT_EQ(est, 20.0f);
    // Without eyes: unscaled, capped at a fifteenth of the longer side.
    OMRA::MotionBlurSizes(60.0f, 0.0f, 640, 480, false, est, used);
    // Here the longer side 640 sets the cap, 640 / 15 = 42.67, below the 60 asked for.
    EXPECT_NEAR(used, 640.0f / 15.0f, 1e-3f);
    EXPECT_NEAR(est, 640.0f / 15.0f, 1e-3f);

    // c is the mean of left and right, so 4 and 6 give c = 5. A length is pulled back only when L
    // / c is above 2 and q is below 0.5.
    const struct {
        float L, left, right, q, v;
    } cases[] = {
        {20.0f, 4.0f, 6.0f, 0.3f, 12.5f},  // L / c = 4, shallow: halfway back to c = 5
        {20.0f, 4.0f, 6.0f, 0.6f, 20.0f},  // deep enough ratio but q >= 0.5
        {10.0f, 4.0f, 6.0f, 0.3f, 10.0f},  // L / c = 2 is not above 2
        {12.0f, 0.0f, 0.0f, 0.1f, 12.0f},  // c = 0
        {12.0f, 3.0f, -3.0f, 0.1f, 12.0f},
    };
    // The length is streamed on failure, so a mismatch names its row.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(OMRA::MotionLength(c.L, c.left, c.right, c.q), c.v) << c.L;
}

TEST(Deblur, CascadeGate) {
    // Bounds 0 and 1.1 (export 0 and 11) let every score in 0..1 through, but
    // not an unusable -1; 0.5 and 0.5 let none through.
    for (const float s : {0.0f, 0.3f, 1.0f}) EXPECT_TRUE(OMRA::CascadeGate(s, 0.0f, 1.1f)) << s;
    EXPECT_FALSE(OMRA::CascadeGate(-1.0f, 0.0f, 1.1f));
    // 0.0 passes with a lower bound of 0, while 0.5 fails against an upper bound of 0.5, so the
    // lower bound is inclusive and the upper bound exclusive.
    for (const float s : {0.0f, 0.49f, 0.5f, 0.51f, 1.0f}) EXPECT_FALSE(OMRA::CascadeGate(s, 0.5f, 0.5f)) << s;
    // 0.5 lies inside (0.3, 0.7) and passes; 0.8 is above the upper bound.
    EXPECT_TRUE(OMRA::CascadeGate(0.5f, 0.3f, 0.7f));
    EXPECT_FALSE(OMRA::CascadeGate(0.8f, 0.3f, 0.7f));
    // A negative lower bound does not widen the gate: 0.9 is still above 0.6.
    EXPECT_FALSE(OMRA::CascadeGate(0.9f, -1.0f, 0.6f));
}

// An lfw photo and its annotated eyes.
struct Photo {
    degrade::Planar image;
    degrade::Context ctx;
};
// Channels is 1 or 3. The same file, read at either count, keeps the eye coordinates valid for
// both.
Photo Load(int channels) {
    const imageio::Image img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Sorkin_0001.jpg"), channels);
    Photo p{degrade::Planar{img.width, img.height, img.channels, img.pixels}, {}};
    // These are left x, y then right x, y, about 42.5 pixels apart.
    const float eyes[4] = {102.25f, 113.25f, 144.75f, 112.75f};
    for (int k = 0; k < 4; ++k) p.ctx.eyes[k] = eyes[k];
    p.ctx.index = 1;  // the kit's smear at 45 degrees
    return p;
}

// All metrics are switched off but the one asked for. A failed check returns -1, below any usable
// score, so a comparison against a failed image cannot pass by chance.
float PublicScore(degrade::Planar& img, const float eyes[4], int category, int flag) {
    FaceQuality q;
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
    q.SetAllQualityMetrics(false);
    q.SetQualityMetrics(category, flag, true);
    return q.CheckQuality() == 0 ? q.GetQualityScore(category, flag) : -1.0f;
}

// This is the RMS difference over the inclusive box, with b read in a's layout. For a 2 x 2 box of
// one channel with every difference 2, it gives sqrt(16 / 4) = 2.
double Error(const degrade::Planar& a, const unsigned char* b, int x0, int y0, int x1, int y1) {
    double s = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int c = 0; c < a.channels; ++c) {
                const std::size_t i = (std::size_t(y) * a.width + x) * a.channels + c;
                const double d = double(a.pixels[i]) - b[i];
                s += d * d;
            }
    return std::sqrt(s / ((x1 - x0 + 1.0) * (y1 - y0 + 1.0) * a.channels));
}

// The error is compared only inside the result box ApplyDeblur reports, because pixels outside it
// are not claimed to be restored.
TEST(Deblur, BlurredPhotoComesBackCloserAndSharper) {
    for (const int channels : {1, 3}) {
        const Photo p = Load(channels);
        degrade::Planar blurred = p.image;
        degrade::Blur(blurred, 2.0);
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        DeblurParams params;
        // colourOutput keeps the input's channel count, which the check that c equals channels
        // relies on.
        params.colourOutput = 1;
        params.searchFlag = 0;
        OMRA::ApplyDeblur(blurred.pixels.data(), blurred.width, blurred.height, blurred.channels, p.ctx.eyes[0],
                          p.ctx.eyes[1], p.ctx.eyes[2], p.ctx.eyes[3], out, w, h, c, &params);
        ASSERT_NE(out, nullptr) << channels;
        ASSERT_EQ(params.applied, 1);
        ASSERT_EQ(w, blurred.width);
        ASSERT_EQ(c, channels);
        EXPECT_GT(params.blurSizeUsed, 0.5f);
        const int x0 = params.resultX0, y0 = params.resultY0, x1 = params.resultX1, y1 = params.resultY1;
        ASSERT_LT(x0, x1);
        const double before = Error(p.image, blurred.pixels.data(), x0, y0, x1, y1);
        const double after = Error(p.image, out, x0, y0, x1, y1);
        EXPECT_LT(after, before) << channels;
        // The pixels are copied out first, since the buffer comes from new[] and is freed on the
        // next line.
        degrade::Planar restored{w, h, c, std::vector<std::uint8_t>(out, out + std::size_t(w) * h * c)};
        delete[] out;
        EXPECT_GT(PublicScore(restored, p.ctx.eyes, 2, 0x10), PublicScore(blurred, p.ctx.eyes, 2, 0x10)) << channels;
    }
}

// A given face box replaces the eye-derived one, and the result box shrinks by one PSF side on
// every edge.
TEST(Deblur, AGivenFaceBoxIsRestoredLessThePSFWidth) {
    Photo p = Load(1);
    degrade::Blur(p.image, 1.5);
    DeblurParams params;
    params.searchFlag = 0;
    params.faceX0 = 10;
    params.faceY0 = 10;
    params.faceX1 = 200;
    params.faceY1 = 220;
    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    OMRA::ApplyDeblur(p.image.pixels.data(), p.image.width, p.image.height, 1, p.ctx.eyes[0], p.ctx.eyes[1],
                      p.ctx.eyes[2], p.ctx.eyes[3], out, w, h, c, &params);
    ASSERT_NE(out, nullptr);
    // Side is computed from the blur size the call reports, the same rule as in the first test.
    const int side = OMRA::PSFGenerator<float>::OddSide(2.0f * params.blurSizeUsed + 1.0f);
    EXPECT_EQ(params.resultX0, 10 + side);
    EXPECT_EQ(params.resultY0, 10 + side);
    EXPECT_EQ(params.resultX1, 200 - side);
    EXPECT_EQ(params.resultY1, 220 - side);
    // A second call with an output of the same shape writes into it.
    unsigned char* const same = out;
    // Out is passed back non-null with w, h and c unchanged from the first call.
    OMRA::ApplyDeblur(p.image.pixels.data(), p.image.width, p.image.height, 1, p.ctx.eyes[0], p.ctx.eyes[1],
                      p.ctx.eyes[2], p.ctx.eyes[3], out, w, h, c, &params);
    EXPECT_EQ(out, same);
    delete[] out;
}

// The cases are eyes lying left of the image, two coincident eyes with zero distance, and a
// two-channel input. Each must leave out null and applied 0, for both entry points.
TEST(Deblur, UnusableInputsDeliverNothing) {
    Photo p = Load(1);
    const struct {
        float eyes[4];
        int channels;
    } cases[] = {{{-50, 113, -10, 112}, 1}, {{102, 113, 102, 113}, 1}, {{102.25f, 113.25f, 144.75f, 112.75f}, 2}};
    for (const auto& c : cases) {
        for (const bool motion : {false, true}) {
            unsigned char* out = nullptr;
            int w = 0, h = 0, ch = 0;
            DeblurParams params;
            params.searchFlag = 0;
            // Halving the width for two channels keeps width x height x 2 within the one-channel
            // buffer.
            const int width = c.channels == 2 ? p.image.width / 2 : p.image.width;
            if (motion)
                OMRA::ApplyMotionBlurRemoval(p.image.pixels.data(), width, p.image.height, c.channels, c.eyes[0],
                                             c.eyes[1], c.eyes[2], c.eyes[3], out, w, h, ch, &params);
            else
                OMRA::ApplyDeblur(p.image.pixels.data(), width, p.image.height, c.channels, c.eyes[0], c.eyes[1],
                                  c.eyes[2], c.eyes[3], out, w, h, ch, &params);
            EXPECT_EQ(out, nullptr) << motion << " " << c.channels;
            EXPECT_EQ(params.applied, 0);
        }
    }
}

TEST(Deblur, SmearedPhotoScoresBetterAfterMotionBlurRemoval) {
    for (const int channels : {1, 3}) {
        const Photo p = Load(channels);
        degrade::Planar smeared = p.image;
        // The smear is a quarter of the eye distance long, at 45 degrees.
        degrade::Smear(smeared, 0.25 * p.ctx.EyeDistance(), 45.0);
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        DeblurParams params;
        params.searchFlag = 0;
        params.colourOutput = 1;
        OMRA::ApplyMotionBlurRemoval(smeared.pixels.data(), smeared.width, smeared.height, channels, p.ctx.eyes[0],
                                     p.ctx.eyes[1], p.ctx.eyes[2], p.ctx.eyes[3], out, w, h, c, &params);
        ASSERT_NE(out, nullptr) << channels;
        EXPECT_EQ(params.applied, 1);
        // The removal length may not exceed a sixth of the eye distance, the cap from
        // MotionLengthScaleCapAndCrossingRule.
        EXPECT_LE(params.blurSizeUsed, p.ctx.EyeDistance() / 6.0f + 1e-3f);
        degrade::Planar restored{w, h, c, std::vector<std::uint8_t>(out, out + std::size_t(w) * h * c)};
        delete[] out;
        EXPECT_GT(PublicScore(restored, p.ctx.eyes, 2, 0x20), PublicScore(smeared, p.ctx.eyes, 2, 0x20)) << channels;
    }
}

// A negative left-eye x counts as no eyes, so the stage measures the image centre and caps by the
// longer side. The photo is 250 x 250, which makes the cap 250 / 15.
TEST(Deblur, CascadeMotionStageWithoutEyesMeasuresTheCentre) {
    Photo p = Load(1);
    degrade::Smear(p.image, 20.0, 0.0);
    DeblurParams params;
    params.searchFlag = 0;
    // A single iteration keeps this run short.
    params.iterationCount = 1;
    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    OMRA::ApplyCascadeMotionStage(p.image.pixels.data(), p.image.width, p.image.height, 1, -1.0f, 113.0f, 144.0f,
                                  112.0f, out, w, h, c, &params);
    // A score was measured whether or not the gate opened.
    EXPECT_GE(params.score, 0.0f);
    EXPECT_LE(params.blurSizeUsed, 250.0f / 15.0f + 1e-3f);
    // Whether a result comes back depends on the measured score and the gate, so only the
    // agreement between out and applied is checked.
    EXPECT_EQ(params.applied, out != nullptr ? 1 : 0);
    delete[] out;
    out = nullptr;
    // A closed gate restores nothing.
    params = DeblurParams();
    params.searchFlag = 0;
    params.lowerBound = 0.5f;
    params.upperBound = 0.5f;
    OMRA::ApplyCascadeMotionStage(p.image.pixels.data(), p.image.width, p.image.height, 1, 102.0f, 113.0f, 144.0f,
                                  112.0f, out, w, h, c, &params);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(params.applied, 0);
}

TEST(Deblur, CascadesAlwaysDeliver) {
    Photo p = Load(3);
    degrade::Blur(p.image, 2.0);
    // Side light is added on top of the blur, so the lighting stage has something to correct even
    // when the gate blocks deblurring.
    degrade::SideLight(p.image, p.ctx, 0.3, true);
    for (const bool second : {false, true})
        for (const float lower : {0.0f, 0.5f}) {
            // (0, 1.1): every usable score passes; (0.5, 0.5): none does, and
            // the lighting result (or a copy) comes back all the same.
            const float upper = lower == 0.0f ? 1.1f : 0.5f;
            unsigned char* out = nullptr;
            int w = 0, h = 0, c = 0;
            if (second)
                OMRA::ApplyDeblurMotionBlurLCCascade(p.image.pixels.data(), p.image.width, p.image.height, 3,
                                                     p.ctx.eyes[0], p.ctx.eyes[1], p.ctx.eyes[2], p.ctx.eyes[3], out,
                                                     w, h, c, 1, lower, upper);
            else
                OMRA::ApplyLCDeblurCascade(p.image.pixels.data(), p.image.width, p.image.height, 3, p.ctx.eyes[0],
                                           p.ctx.eyes[1], p.ctx.eyes[2], p.ctx.eyes[3], out, w, h, c, 1, lower, upper);
            ASSERT_NE(out, nullptr) << second << lower;
            EXPECT_EQ(w, p.image.width);
            EXPECT_EQ(c, 3);
            degrade::Planar result{w, h, c, std::vector<std::uint8_t>(out, out + std::size_t(w) * h * c)};
            delete[] out;
            // Under either gate setting, the delivered image must beat the degraded input on this
            // score.
            EXPECT_GT(PublicScore(result, p.ctx.eyes, 3, 0x20), PublicScore(p.image, p.ctx.eyes, 3, 0x20))
                << second << lower;
        }
}

}  // namespace
