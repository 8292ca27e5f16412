// Motion blur: a real face in the 300 x 360 face frame, smeared with the
// measuring kit's line kernel, gives back the smear's direction and length,
// and its score falls as the smear grows; frames without content and unusable
// eyes give defined results.
#include "facequality/capture/TQualityMotionBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OMRAFaceQuality.h"
#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::TQualityMotionBlur;

constexpr int kW = 300, kH = 360;
const float kFrameEyes[4] = {90, 120, 209, 120};

// A Yale B face (eyes 93 pixels apart, the largest in the data) warped into
// the face frame by the metric itself.
const std::vector<unsigned char>& CanonicalFace() {
    static const std::vector<unsigned char> frame = [] {
        imageio::Image face = imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"), 1);
        TQualityMotionBlur m;
        m.SetImage(face.pixels.data(), face.width, face.height, 1);
        m.SetEyes(35, 48, 128, 47);
        m.Compute(TQualityMotionBlur::kInFaceFrame);
        if (m.faceFrame.data == nullptr) {
            ADD_FAILURE() << "the metric refused the tight crop's face";
            return std::vector<unsigned char>(kW * kH, 0);
        }
        return std::vector<unsigned char>(m.faceFrame.data, m.faceFrame.data + kW * kH);
    }();
    return frame;
}

struct Measured {
    float score, angle, length, cepstralAngle;
    int offset;  // of the fine direction search
};

Measured Measure(std::vector<unsigned char> px) {
    TQualityMotionBlur m;
    m.SetImage(px.data(), kW, kH, 1);
    m.SetEyes(kFrameEyes[0], kFrameEyes[1], kFrameEyes[2], kFrameEyes[3]);
    const float s = m.Compute(TQualityMotionBlur::kInFaceFrame);
    EXPECT_EQ(m.faceFrame.data, nullptr) << "a frame-sized input is measured as it is";
    return {s, m.estimate.angle, m.estimate.length, m.estimate.angle - static_cast<float>(m.bestOffset),
            m.bestOffset};
}

float AngleError(float measured, float truth) {
    float e = std::fmod(std::fabs(measured - truth), 180.0f);
    return std::min(e, 180.0f - e);
}

// measured - truth for two directions (a and a + 180 alike), in (-90, 90].
float SignedAngleError(float measured, float truth) {
    float e = std::fmod(measured - truth, 180.0f);
    if (e <= -90.0f) e += 180.0f;
    if (e > 90.0f) e -= 180.0f;
    return e;
}

TEST(MotionBlur, SmearedCanonicalFaceGivesBackDirectionLengthAndAFallingScore) {
    ASSERT_EQ(CanonicalFace().size(), static_cast<std::size_t>(kW * kH));
    const float sharp = Measure(CanonicalFace()).score;
    // Off the axes the cepstrum finds the smear's direction, and the search
    // on the face then leans towards an axis (a one-pixel step differs less
    // than a diagonal one); on the axes the cepstrum strays by 20-30 degrees
    // and the search brings it back. The searched angle is the one the
    // motion-blur removal smears back with, so its error is held on both
    // sides, 2 degrees around what this face gives at 8, 12 and 16 pixels:
    // -2..-1 at 0, -22..-21 at 30 (towards 0), -1..1 at 90 and 32..33 at
    // 135 (towards 180).
    const struct {
        int angle;
        float low, high;  // signed error of the searched angle
    } smears[] = {{0, -4, 1}, {30, -24, -19}, {90, -3, 3}, {135, 30, 35}};
    for (const auto& smear : smears) {
        const int angle = smear.angle;
        float previous = sharp;
        for (const int length : {8, 12, 16}) {
            degrade::Planar p{kW, kH, 1, CanonicalFace()};
            degrade::Smear(p, length, angle);
            const Measured m = Measure(p.pixels);
            SCOPED_TRACE(testing::Message() << angle << " degrees, " << length << " px: angle " << m.angle
                                            << ", length " << m.length << ", score " << m.score << ", cepstral "
                                            << m.cepstralAngle << ", offset " << m.offset);
            EXPECT_LT(m.score, previous);
            previous = m.score;
            // The search tries -30 to 30 degrees around the cepstral angle in
            // steps of 5.
            EXPECT_EQ(m.offset % 5, 0);
            EXPECT_LE(std::abs(m.offset), 30);
            const float error = SignedAngleError(m.angle, static_cast<float>(angle));
            EXPECT_GE(error, smear.low);
            EXPECT_LE(error, smear.high);
            if (angle % 90 != 0) {
                EXPECT_LE(AngleError(m.cepstralAngle, static_cast<float>(angle)), 10.0f);
                // The cepstral minima sit at the smear's length where the
                // cepstral direction is right (off the axes).
                EXPECT_NEAR(m.length, length, 3.0f);
            }
        }
    }
}

// The directional difference on two ramps, p = x and p = y, where every
// pixel's difference is the same number: the step to the interpolated
// neighbour at angle a, with the neighbour's weights as given and nothing
// scaled by the step's length (a diagonal step of a ramp differs by the full
// 1 per pixel column it crosses).
TEST(MotionBlur, DirectionalDifferenceOnRamps) {
    constexpr int kSide = 40;
    OMRA::ImageT<unsigned char> alongX, alongY;
    alongX.Create(1, kSide, kSide);
    alongY.Create(1, kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            *alongX.PixelAt(x, y) = static_cast<unsigned char>(x);
            *alongY.PixelAt(x, y) = static_cast<unsigned char>(y);
        }
    const struct {
        float angle, dx, dy;  // D on p = x, D on p = y
    } cases[] = {
        {0, 1, 0},          {30, 1, 2.0f / 3},   {45, 1, 1},         {60, 2.0f / 3, 1},
        {90, 0, 1},         {120, -2.0f / 3, 1}, {135, -1, 1},       {160, -1, 4.0f / 9},
        {-30, -1, 2.0f / 3}, {390, 1, 2.0f / 3},  {225, 1, 1},
    };
    TQualityMotionBlur m;
    for (const auto& c : cases) {
        for (const auto& [image, d] : {std::pair{&alongX, c.dx}, std::pair{&alongY, c.dy}}) {
            const float rms = m.DirectionalRMS(*image, 0, 0, kSide - 1, kSide - 1, c.angle);
            EXPECT_NEAR(rms, std::fabs(d) / 255.0f, 1e-6f) << c.angle << (image == &alongX ? " on p = x" : " on p = y");
            ASSERT_EQ(m.difference.count, (kSide - 1) * (kSide - 1));
            EXPECT_NEAR(m.difference.data[kSide + 3], d, 1e-5f) << c.angle;
        }
    }
}

// An input already in the token geometry is measured where it is; one pixel
// off in an eye and it goes through the warp.
TEST(MotionBlur, TokenImageIsUsedWithoutResampling) {
    std::vector<unsigned char> token(480 * 640);
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<unsigned char>((i * 37) % 251);
    for (const int dx : {0, 1}) {
        TQualityMotionBlur m;
        m.SetImage(token.data(), 480, 640, 1);
        m.SetEyes(180 + dx, 288, 299, 288);
        const float s = m.Compute(TQualityMotionBlur::kInTokenFrame);
        EXPECT_GE(s, 0.0f);
        EXPECT_EQ(m.faceFrame.data != nullptr, dx != 0);
    }
}

// Black and flat frames have no range anywhere (0/0 in every normalisation):
// the lowest score, 0, with a finite estimate. Unusable eyes, and eyes whose
// frame lies wholly off the image, give -1 and no estimate.
TEST(MotionBlur, DegenerateInputs) {
    struct Case {
        const char* what;
        int width, height;
        unsigned char fill;
        float eyes[4];
        float score;  // -1, or 0 for frames without content, or 2 for "a score"
    };
    const Case cases[] = {
        {"black frame", kW, kH, 0, {90, 120, 209, 120}, 0.0f},
        {"flat frame", kW, kH, 128, {90, 120, 209, 120}, 0.0f},
        {"black photo", 200, 200, 0, {70, 90, 130, 90}, 0.0f},
        {"8 x 8 image", 8, 8, 128, {1, 4, 7, 4}, 0.0f},
        {"eyes 4 apart", 200, 200, 128, {90, 100, 94, 100}, -1.0f},
        {"an eye at x = 0", 200, 200, 128, {0, 100, 60, 100}, -1.0f},
        {"eyes far off the image", 300, 300, 128, {1000, 1000, 1100, 1000}, -1.0f},
        {"60 x 400 image", 60, 400, 128, {15, 150, 45, 150}, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.width) * c.height, c.fill);
        for (const int type : {1, 2, 3}) {
            TQualityMotionBlur m;
            m.SetImage(px.data(), c.width, c.height, 1);
            m.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
            const float s = m.Compute(type);
            EXPECT_EQ(s, c.score) << c.what << ", type " << type;
            EXPECT_TRUE(std::isfinite(m.estimate.angle) && std::isfinite(m.estimate.length)) << c.what;
            EXPECT_EQ(m.estimate.usable, s >= 0.0f ? 1 : 0) << c.what;
        }
    }
}

// Both metrics reach the public table through CheckQuality.
TEST(MotionBlur, CheckQualityReportsMotionBlurAndScanArtefacts) {
    imageio::Image img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    FaceQuality q;
    const float eyes[4] = {147.75f, 113.25f, 107.25f, 108.75f};  // right to left: the evaluator orders them
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, 3, eyes);
    q.SetQualityMetrics(1, 0x4, true);
    q.SetQualityMetrics(2, 0x20, true);
    ASSERT_EQ(q.CheckQuality(), 0);
    for (const auto& cf : {std::make_pair(1, 0x4), std::make_pair(2, 0x20)}) {
        const float s = q.GetQualityScore(cf.first, cf.second);
        EXPECT_GT(s, 0.0f);
        EXPECT_LE(s, 10.0f);
    }
}

}  // namespace
