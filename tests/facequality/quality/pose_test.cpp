// The head-pose metric: canonical face, feature images, sub-measures, the
// fixed results of bad eyes, its evaluator entry, and the trained model on
// real held-out photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <set>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/PoseModel.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityPose.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

using namespace OMRA;

namespace {

// Fills a row-major, channel-interleaved buffer with (7x + 3y + 40c) & 0xff, so neighbouring
// pixels and channels differ; for example pixel (1, 2), channel 1 holds 7 + 6 + 40 = 53.
std::vector<unsigned char> Gradient(int w, int h, int channels) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                px[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<unsigned char>((7 * x + 3 * y + 40 * c) & 0xff);
    return px;
}

// A 40 x 56 grey input whose eyes lie within one pixel of (10, 24) and (29, 24) is taken as the
// canonical face without resampling (canonicalReady 0, pixels identical), whichever eye is given
// first; a two-pixel offset forces resampling (canonicalReady 1).
TEST(PoseMetric, CanonicalInputIsUsedAsItIs) {
    std::vector<unsigned char> face = Gradient(40, 56, 1);
    const struct {
        float eyes[4];
        bool asIs;
    } cases[] = {
        {{10, 24, 29, 24}, true},
        {{29, 25, 11, 23}, true},  // ordered by x, each within one pixel
        {{12, 24, 29, 24}, false},
    };
    for (const auto& c : cases) {
        TQualityPose pose;
        pose.SetImage(face.data(), 40, 56, 1);
        pose.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        ASSERT_TRUE(pose.MakeFeatureImage());
        EXPECT_EQ(pose.canonicalReady, c.asIs ? 0 : 1);
        if (c.asIs) {
            EXPECT_TRUE(std::equal(face.begin(), face.end(), pose.canonicalGrey.data));
        }
        // The feature image is 80 x 56 on both paths, twice the canonical width.
        EXPECT_EQ(pose.feature.width, 80);
        EXPECT_EQ(pose.feature.height, 56);
    }
}

// Uniform black and white inputs, grey or colour, are resampled to the 40 x 56 canonical face and
// come out as 16 and 235, not 0 and 255.
TEST(PoseMetric, ResampledFacesTakeTheStudioRangeLuma) {
    for (int channels : {1, 3}) {
        for (const auto& [value, luma] : {std::pair{0, 16}, std::pair{255, 235}}) {
            std::vector<unsigned char> img(200 * 200 * static_cast<std::size_t>(channels), static_cast<unsigned char>(value));
            TQualityPose pose;
            pose.SetImage(img.data(), 200, 200, channels);
            // Eyes 40 apart do not match the canonical positions, so this input is always
            // resampled rather than used as it is.
            pose.SetEyes(80, 100, 120, 100);
            ASSERT_TRUE(pose.MakeFeatureImage());
            ASSERT_EQ(pose.canonicalGrey.count, 40 * 56);
            for (int i = 0; i < pose.canonicalGrey.count; ++i)
                ASSERT_EQ(pose.canonicalGrey.data[i], luma) << channels << " channels, value " << value << ", pixel " << i;
        }
    }
}

// The roll angle comes from the eye line: level eyes give 0 and sub-score 1, a 40 by 40 step gives
// 45. In the third case the eyes are reordered by x, so (60, 140) comes first and the line rises
// by 40; the expected angle is still 45. A negative subScore marks a case whose sub-score is not
// checked.
TEST(PoseMetric, RollOfTheEyeLine) {
    std::vector<unsigned char> img = Gradient(200, 200, 1);
    const struct {
        float eyes[4];
        float angle, subScore;
    } cases[] = {{{60, 90, 120, 90}, 0.0f, 1.0f}, {{60, 60, 100, 100}, 45.0f, -1.0f}, {{100, 100, 60, 140}, 45.0f, -1.0f}};
    for (const auto& c : cases) {
        TQualityPose pose;
        pose.SetImage(img.data(), 200, 200, 1);
        pose.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        pose.flags = TQualityPose::kRoll;
        const float score = pose.Compute(1);
        EXPECT_NEAR(pose.rollAngle, c.angle, 1e-4f);
        if (c.subScore >= 0) {
            EXPECT_FLOAT_EQ(pose.subScores[3], c.subScore);
        }
        // With only roll selected, the returned score is the roll sub-score itself.
        EXPECT_EQ(score, pose.subScores[3]);  // one sub-measure: the score is it
        EXPECT_EQ(pose.manifold.nearest, -1);  // roll alone estimates no pose
    }
}

// Each kind of unusable eye pair gives the same fixed results: score and every sub-score 0, pitch
// step 4 and roll 90. Only the sign of the yaw step differs from case to case, as listed.
TEST(PoseMetric, BadEyesGiveTheFixedSubResults) {
    std::vector<unsigned char> img = Gradient(200, 200, 1);
    const struct {
        const char* what;
        float eyes[4];
        float yawStep;
    } cases[] = {
        {"closer than 5", {50, 50, 53, 52}, 5.0f},
        {"first eye x 0", {0, 50, 60, 50}, -5.0f},
        {"first eye y 0", {40, 0, 60, 50}, -5.0f},
        {"second eye y 0", {40, 50, 60, 0}, 5.0f},
        {"negative", {-40, 50, 60, 50}, 5.0f},  // ordered by x: (-40, 50) comes first
    };
    for (const auto& c : cases) {
        TQualityPose pose;
        pose.SetImage(img.data(), 200, 200, 1);
        pose.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        // Flags 15 select all four sub-measures; the next test shows their average becomes the raw
        // score.
        pose.flags = 15;
        EXPECT_EQ(pose.Compute(1), 0.0f) << c.what;
        EXPECT_EQ(pose.yawStep, c.yawStep) << c.what;
        EXPECT_EQ(pose.pitchStep, 4.0f) << c.what;
        EXPECT_EQ(pose.rollAngle, 90.0f) << c.what;
        for (float s : pose.subScores) EXPECT_EQ(s, 0.0f) << c.what;
    }
}

// Each run builds its own object on the heap and returns it, so its fields can still be read after
// Compute.
TEST(PoseMetric, FlagsCountTheirSubScores) {
    std::vector<unsigned char> img = Gradient(200, 200, 3);
    const auto run = [&](int flags) {
        auto pose = std::make_unique<TQualityPose>();
        pose->SetImage(img.data(), 200, 200, 3);
        pose->SetEyes(80, 100, 120, 104);
        pose->flags = flags;
        pose->Compute(1);
        return pose;
    };
    auto yaw = run(TQualityPose::kYaw);
    EXPECT_GE(yaw->manifold.nearest, 0);  // the subspace estimate runs...
    EXPECT_EQ(yaw->rawScore, yaw->subScores[1]);  // ...but only yaw counts
    auto pitch = run(TQualityPose::kPitch);
    // Selecting pitch averages sub-scores 1 and 2, not pitch alone.
    EXPECT_FLOAT_EQ(pitch->rawScore, (pitch->subScores[1] + pitch->subScores[2]) / 2);
    auto all = run(15);
    EXPECT_FLOAT_EQ(all->rawScore, (all->subScores[0] + all->subScores[1] + all->subScores[2] + all->subScores[3]) / 4);
    // The yaw and pitch steps are read off the nearest subspace point on an 11-wide grid. Point 38
    // gives 38 % 11 - 5 = 0 and 38 / 11 - 3 = 0, a frontal estimate in both directions.
    EXPECT_EQ(all->yawStep, static_cast<float>(all->manifold.nearest % 11 - 5));
    EXPECT_EQ(all->pitchStep, static_cast<float>(all->manifold.bestPitchRow - 3));
    // With no flags there is nothing to average, so the raw score stays 0.
    EXPECT_EQ(run(0)->rawScore, 0.0f);  // nothing selected, nothing averaged
}

// One object measured again and again, between a photo and an input that is
// already the canonical face, gives what a fresh object gives every time and
// keeps no buffer of an earlier run (the sanitizer build checks for leaks).
TEST(PoseMetric, OneObjectComputesAgainAsAFreshOne) {
    // The eyes given with this photo send it down the resampling path, while the 40 x 56 gradient
    // is used as the canonical face directly.
    imageio::Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    std::vector<unsigned char> canonical = Gradient(40, 56, 1);
    struct Input {
        unsigned char* pixels;
        int width, height, channels;
        float eyes[4];
    };
    const Input inputs[] = {
        {photo.pixels.data(), photo.width, photo.height, 3, {107.25f, 108.75f, 147.75f, 113.25f}},
        {canonical.data(), 40, 56, 1, {10, 24, 29, 24}},
    };
    const auto measure = [](TQualityPose& pose, const Input& in) {
        pose.SetImage(in.pixels, in.width, in.height, in.channels);
        pose.SetEyes(in.eyes[0], in.eyes[1], in.eyes[2], in.eyes[3]);
        pose.flags = 15;
        return pose.Compute(1);
    };
    TQualityPose reused;
    // Switching between the two paths in this order (0, 0, 0, 1, 0, 1) checks that no state from
    // one path carries into the next run on the same object.
    for (const int k : {0, 0, 0, 1, 0, 1}) {
        TQualityPose fresh;
        const float expected = measure(fresh, inputs[k]);
        EXPECT_EQ(measure(reused, inputs[k]), expected) << "input " << k;
        EXPECT_EQ(reused.manifold.nearest, fresh.manifold.nearest) << "input " << k;
    }
}

// With four channels, the score, the raw score and each selected sub-score are -1, while the
// unselected sub-score keeps 0. An object that was never given an image also returns -1.
TEST(PoseMetric, ChannelCountsOtherThanOneOrThreeAreNotComputable) {
    std::vector<unsigned char> img = Gradient(100, 100, 4);
    TQualityPose pose;
    pose.SetImage(img.data(), 100, 100, 4);
    pose.SetEyes(30, 50, 70, 50);
    pose.flags = TQualityPose::kSubspace | TQualityPose::kPitch;
    EXPECT_EQ(pose.Compute(1), -1.0f);
    EXPECT_EQ(pose.rawScore, -1.0f);
    EXPECT_EQ(pose.subScores[0], -1.0f);
    EXPECT_EQ(pose.subScores[2], -1.0f);
    EXPECT_EQ(pose.subScores[1], 0.0f);  // not selected
    TQualityPose none;
    EXPECT_EQ(none.Compute(1), -1.0f);  // no image
}

// kPoseFrontalOrder is a permutation of 0..kPosePoints-1. Point n sits at column n % 11 and row n
// / 11, and its ring is the larger offset from (5, 3). Point 38 is ring 0; point 50, at (6, 4), is
// ring 1. The loop checks that the ring never decreases along the order.
TEST(PoseMetric, FrontalOrderIsASquareSpiralAroundPoint38) {
    std::set<int> seen(kPoseFrontalOrder, kPoseFrontalOrder + kPosePoints);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPosePoints));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kPosePoints - 1);
    EXPECT_EQ(kPoseFrontalOrder[0], 38);
    int ring = 0;
    for (int r = 0; r < kPosePoints; ++r) {
        const int n = kPoseFrontalOrder[r];
        const int d = std::max(std::abs(n % 11 - 5), std::abs(n / 11 - 3));
        EXPECT_GE(d, ring) << "position " << r;
        ring = d;
    }
}

// A bright disc of radius 11 on a dark 40 x 56 background. Every nonzero output of
// PoseZeroCrossings must lie within 1.6 pixels of the rim, and there must be more than 40 of them,
// so that the rim is traced and not just touched.
TEST(PoseFeatures, ZeroCrossingsOfADiscLieOnItsRim) {
    ImageT<unsigned char> disc;
    disc.Create(1, 40, 56, static_cast<unsigned char>(40));
    const float cx = 19.5f, cy = 27.5f, radius = 11.0f;
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 40; ++x)
            if (std::hypot(x - cx, y - cy) <= radius) *disc.PixelAt(x, y) = 200;
    ImageT<float> z;
    PoseZeroCrossings(disc, 20 * 0.041666668f, z);
    int crossings = 0;
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 40; ++x) {
            if (*z.PixelAt(x, y) == 0.0f) continue;
            ++crossings;
            EXPECT_NEAR(std::hypot(x - cx, y - cy), radius, 1.6f) << x << "," << y;
        }
    EXPECT_GT(crossings, 40);

    ImageT<unsigned char> bytes;
    // Inside the one-pixel border, scaling maps zero to 127 and each crossing to 255.
    ScaleSymmetricToBytes(z, bytes);
    for (int y = 1; y <= 54; ++y)
        for (int x = 1; x <= 38; ++x) {
            const int b = *bytes.PixelAt(x, y);
            EXPECT_EQ(b, *z.PixelAt(x, y) != 0.0f ? 255 : 127);
        }
    EXPECT_EQ(*bytes.PixelAt(0, 0), 0);  // outside the crossings' ROI: untouched
}

// An all-zero float image scales to 127 everywhere, the same middle grey that zero maps to in the
// disc test.
TEST(PoseFeatures, AFlatImageScalesToMiddleGrey) {
    ImageT<float> flat;
    flat.Create(1, 40, 56, 0.0f);
    ImageT<unsigned char> bytes;
    ScaleSymmetricToBytes(flat, bytes);
    for (int i = 0; i < bytes.count; ++i) ASSERT_EQ(bytes.data[i], 127);
}

// Only cells 18 and 20 are masked in. At preset 2 both stay -2. At preset 6 they hold the roll and
// yaw sub-scores of a direct pose run, and the unmasked cells 19 and 21 stay -2.
TEST(PoseEvaluator, CellsTakeTheSelectedSubScoresAtPresetThreeOrMore) {
    std::vector<unsigned char> img = Gradient(160, 160, 3);
    for (int preset : {2, 6}) {
        QualityEvaluator ev;
        ev.SetImage(img.data(), 160, 160, 3);
        ev.SetEyes(60, 80, 100, 86);
        ev.mask.Assign((1ull << 18) | (1ull << 20));
        ev.preset = preset;
        RunFaceMetrics(ev);
        if (preset < 3) {
            EXPECT_EQ(ev.results[18], -2.0f);
            EXPECT_EQ(ev.results[20], -2.0f);
            continue;
        }
        TQualityPose pose;
        pose.SetImage(img.data(), 160, 160, 3);
        pose.SetEyes(60, 80, 100, 86);
        pose.flags = TQualityPose::kYaw | TQualityPose::kRoll;
        pose.Compute(1);
        EXPECT_EQ(ev.results[18], pose.subScores[3]);
        EXPECT_EQ(ev.results[20], pose.subScores[1]);
        EXPECT_EQ(ev.results[19], -2.0f);
        EXPECT_EQ(ev.results[21], -2.0f);
    }
}

TEST(PoseModel, TablesHaveTheirSizes) { EXPECT_TRUE(PoseModelTablesComplete()); }

// The public head-pose score (3, 0x400) of MTFL testing photos (never trained
// on): frontal ones above profile ones.
float HeadPoseScore(const std::string& rel, const float eyes[4]) {
    // Scores one MTFL photo through the public interface, with only category 3, flag 0x400
    // enabled; CheckQuality must return 0 first.
    imageio::Image img = imageio::read(testdata::path("faces/mtfl/" + rel));
    FaceQuality q;
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
    q.SetQualityMetrics(3, 0x400, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(3, 0x400);
}

// Each line of testing.txt holds a path, ten landmark values and four attributes. The eyes are the
// first two landmarks, whose x values come first and whose y values lie five places later.
// Attribute 3 set to 3 counts as frontal, 1 or 5 as profile, and reading stops once both lists
// hold 25.
TEST(PoseModel, FrontalTestPhotosScoreAboveProfileOnes) {
    std::ifstream in(testdata::path("faces/mtfl/testing.txt"));
    std::vector<float> frontal, profile;
    std::string line, rel;
    while (std::getline(in, line) && (frontal.size() < 25 || profile.size() < 25)) {
        std::istringstream s(line);
        float v[10];
        int attr[4];
        s >> rel;
        for (float& f : v) s >> f;
        for (int& a : attr) s >> a;
        ASSERT_TRUE(s) << line;
        // Paths in the list use backslashes, which are converted to forward slashes before the
        // file is opened.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const float eyes[4] = {v[0], v[5], v[1], v[6]};
        if (attr[3] == 3 && frontal.size() < 25) {
            frontal.push_back(HeadPoseScore(rel, eyes));
        } else if ((attr[3] == 1 || attr[3] == 5) && profile.size() < 25) {
            profile.push_back(HeadPoseScore(rel, eyes));
        }
    }
    ASSERT_EQ(frontal.size(), 25u);
    ASSERT_EQ(profile.size(), 25u);
    int ordered = 0;
    for (float f : frontal)
        for (float p : profile) ordered += f > p;
    // 25 * 25 * 8 / 10 = 500, so at least 500 of the 625 frontal-profile pairs must be ordered
    // correctly.
    EXPECT_GE(ordered, 25 * 25 * 8 / 10) << "of " << 25 * 25 << " frontal-profile pairs";
    const float eyesFrontal[4] = {56.607985f, 43.250454f, 101.326679f, 58.059891f};
    const float eyesProfile[4] = {64.157895f, 45.863884f, 101.036298f, 42.960073f};
    // One fixed frontal photo must also beat one fixed profile photo by a margin of more than 3.
    EXPECT_GT(HeadPoseScore("AFLW/0001-image20056.jpg", eyesFrontal), HeadPoseScore("AFLW/0016-image55673.jpg", eyesProfile) + 3.0f);
}

}  // namespace
