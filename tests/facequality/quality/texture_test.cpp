/*
 * Checks the texture metric on synthetic images: the geometry of its square frame, flat, noise and
 * grating inputs, rejected eyes, the raw-to-score curves, and the evaluator entry that gates on
 * the aliasing score. Each metric test goes through Measure, which sets the image, the eyes and
 * the variant, then calls Compute with a type. The test then reads the score and the fields the
 * call leaves behind (rawValue, face.placed). The evaluator test reads the aliasing score from
 * results[6] and checks the texture score in results[44].
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityTexture.h"

namespace {

using OMRA::TQualityTexture;

// kF is the side of the metric's square frame; every flat, noise and grating image below is this
// size, so the frame is filled exactly.
constexpr int kF = TQualityTexture::kFrame;

// The low byte of each draw is taken, so values are roughly uniform over 0..255, and a fixed seed
// gives the same image on every run.
std::vector<unsigned char> Noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<std::size_t>(w) * h);
    for (auto& v : p) v = static_cast<unsigned char>(rng() & 0xff);
    return p;
}

// The score is returned, while rawValue and the face placement stay on t for the caller to
// inspect.
float Measure(TQualityTexture& t, std::vector<unsigned char>& image, int w, int h, const float eyes[4], int type,
          int variant) {
    t.SetImage(image.data(), w, h, 1);
    t.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    t.SetVariant(variant);
    return t.Compute(type);
}

// These are the frame's own eye positions (checked in RegionsOfTheFrame), so an image of side kF
// with these eyes needs no placement.
const float kCanonicalEyes[4] = {106, 213, 361, 213};

TEST(Texture, RegionsOfTheFrame) {
    const TQualityTexture t;
    // Four regions of 128 x 128 pixels each (inclusive corners 127 apart): two along the top at y
    // = 15 and two lower down at y = 284.
    const int want[4][2] = {{117, 15}, {234, 15}, {15, 284}, {326, 284}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(t.regions[r][0].x, want[r][0]) << r;
        EXPECT_EQ(t.regions[r][0].y, want[r][1]) << r;
        EXPECT_EQ(t.regions[r][1].x - t.regions[r][0].x, 127) << r;
        EXPECT_EQ(t.regions[r][1].y - t.regions[r][0].y, 127) << r;
    }
    EXPECT_EQ(t.face.width, kF);
    EXPECT_EQ(t.face.eyeXLeft, 106.0f);
    EXPECT_EQ(t.face.eyeXRight, 361.0f);
    EXPECT_EQ(t.face.eyeYLeft, 213.0f);
}

TEST(Texture, FlatImageScoresZero) {
    std::vector<unsigned char> flat(kF * kF, 77);
    // A region is a whole power-of-two transform: a flat one has the zero
    // frequency alone.
    TQualityTexture t;
    EXPECT_EQ(Measure(t, flat, kF, kF, kCanonicalEyes, 3, 0), 0.0f);
    EXPECT_EQ(t.rawValue, 0.0f);
    // The whole face is padded with zeros to 512 x 512; the frame's edge is
    // all its spectrum holds, which the calibration curve maps to 0.
    EXPECT_EQ(Measure(t, flat, kF, kF, kCanonicalEyes, 2, 0), 0.0f);
    EXPECT_LT(t.rawValue, 0.1098f);
}

TEST(Texture, CanonicalInputIsUsedWithoutWarpingAndLeftUntouched) {
    std::vector<unsigned char> noise = Noise(kF, kF, 5);
    const std::vector<unsigned char> before = noise;
    TQualityTexture t;
    Measure(t, noise, kF, kF, kCanonicalEyes, 1, 0);
    EXPECT_EQ(t.face.placed, 0);
    EXPECT_EQ(noise, before);  // equalised in the metric's own copy
    // White noise, equalised: the inner box holds about 0.9 x 0.9 of the spectrum.
    EXPECT_NEAR(t.rawValue, 0.81f, 0.02f);

    // Only the left eye's x moves, by one pixel, and that alone is enough to make the metric place
    // the face (placed becomes 1).
    const float off[4] = {107, 213, 361, 213};
    TQualityTexture u;
    Measure(u, noise, kF, kF, off, 1, 0);
    EXPECT_EQ(u.face.placed, 1);
}

TEST(Texture, StrongGratingDrivesMeasureBToZero) {
    std::vector<unsigned char> grating(kF * kF);
    for (int y = 0; y < kF; ++y)
        for (int x = 0; x < kF; ++x)
            grating[static_cast<std::size_t>(y) * kF + x] =
                static_cast<unsigned char>(128 + 100 * std::cos(2 * 3.14159265 * x / 3.0));
    TQualityTexture t;
    EXPECT_EQ(Measure(t, grating, kF, kF, kCanonicalEyes, 1, 1), 0.0f);
    EXPECT_LE(t.rawValue, 0.0f);
}

TEST(Texture, EyesTooCloseOrMissing) {
    std::vector<unsigned char> noise = Noise(200, 200, 2);
    TQualityTexture t;
    // The eyes are only 4 apart, so both the score and rawValue come back as -1.
    const float close[4] = {100, 100, 104, 100};
    EXPECT_EQ(Measure(t, noise, 200, 200, close, 1, 1), -1.0f);
    EXPECT_EQ(t.rawValue, -1.0f);
    // With no image at all, Compute also returns -1.
    t.SetImage(nullptr, 0, 0, 0);
    EXPECT_EQ(t.Compute(1), -1.0f);
}

TEST(Texture, RawToScore) {
    // The two curves agree at 0.1 but part by 0.25 (0.9 against 1.0), and a negative raw value
    // clamps to 0.
    EXPECT_FLOAT_EQ(TQualityTexture::Type1Score(0.1f), 0.2f);
    EXPECT_FLOAT_EQ(TQualityTexture::Type3Score(0.1f), 0.2f);
    EXPECT_FLOAT_EQ(TQualityTexture::Type1Score(0.25f), 0.9f);
    EXPECT_FLOAT_EQ(TQualityTexture::Type3Score(0.25f), 1.0f);
    EXPECT_EQ(TQualityTexture::Type1Score(-0.3f), 0.0f);
}

TEST(Texture, EvaluatorGateOnTheAliasingScore) {
    std::vector<unsigned char> noise = Noise(200, 200, 3);
    OMRA::QualityEvaluator ev;
    ev.SetImage(noise.data(), 200, 200, 1);
    ev.SetEyes(80, 90, 120, 90);
    // The entry's mask bit 44 matches the result slot the runner writes.
    const OMRA::RunnerEntry entry{"texture", 1ull << 44, OMRA::EntryGate::Always, OMRA::RunTextureEntry};
    const struct {
        float aliasing, want;
    } cases[] = {{0.3f, 0.375f}, {-1.0f, -1.0f}, {0.0f, 0.0f}, {0.25f, 0.3125f}};
    for (const auto& c : cases) {
        ev.results[6] = c.aliasing;
        OMRA::RunTextureEntry(ev, entry);
        EXPECT_FLOAT_EQ(ev.results[44], c.want) << c.aliasing;
    }
    // Above 0.4 the texture is measured; 0.4f itself, widened, lies above.
    ev.results[6] = 0.4f;
    OMRA::RunTextureEntry(ev, entry);
    EXPECT_GE(ev.results[44], 0.0f);
    EXPECT_LE(ev.results[44], 1.0f);
}

}  // namespace
