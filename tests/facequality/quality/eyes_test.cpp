// The eyes metric: block busyness, the brightness measure, the subspace
// ratio with injected tables, the flags' averaging, the evaluator cells, and
// the shipped tables on real photos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityEyes.h"
#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using namespace OMRA;

// The canonical eye positions of the 256 x 272 face: a grey input of that
// size with these eyes is sampled one to one.
constexpr float kEyes[4] = {68.0f, 128.0f, 187.0f, 128.0f};

TEST(EyesBusyness, RampGivesHandComputedBlockValues) {
    // gx = x - 2 over the region (2..13, 1..18), gy = 10: inside the ring
    // min(A, B) = min(2 (x - 2) - 1, 60) = 2 (x - 2) - 1; blocks are 6 x 2.
    ImageT<float> gx, gy;
    gx.Create(1, 16, 20, 0.0f);
    gy.Create(1, 16, 20, 10.0f);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 16; ++x) *gx.PixelAt(x, y) = static_cast<float>(x - 2);
    gx.SetROI(2, 1, 13, 18);
    TBlockBusyness<float> b;
    BlockBusyness(gx, gy, b);
    ASSERT_EQ(b.valueCount, 16);
    const float norm = 2 * 6 * 1530.0f;
    // Block (0, 0): its first row is the ring; the second adds 1+3+5+7+9.
    EXPECT_FLOAT_EQ(b.values[0], 25.0f / norm);
    // Block (1, 1): two rows of 11+13+15+17+19 (the last column is the ring).
    EXPECT_FLOAT_EQ(b.values[3], 150.0f / norm);
    EXPECT_FLOAT_EQ(b.values[14], 50.0f / norm);

    // Where B is the smaller: gy = 0.2 gives B = 1.2, A = 1 only at x - 2 = 1.
    gy.Fill(0.2f);
    BlockBusyness(gx, gy, b);
    EXPECT_FLOAT_EQ(b.values[2], 2 * (1.0f + 4 * 1.2f) / norm);
}

// A 256 x 272 grey face: skin texture around `skin`, the two eye boxes of
// the brightness measure around `eye`.
std::vector<unsigned char> TwoToneFace(int skin, int eye) {
    std::vector<unsigned char> img(256 * 272);
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool inEye = y >= 108 && y <= 147 && ((x >= 28 && x <= 107) || (x >= 147 && x <= 226));
            img[static_cast<std::size_t>(y) * 256 + x] = static_cast<unsigned char>((inEye ? eye : skin) + (x + y) % 8);
        }
    return img;
}

float Brightness(std::vector<unsigned char>& img, float* ratio) {
    TQualityEyes m;
    m.SetImage(img.data(), 256, 272, 1);
    m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
    m.flags = TQualityEyes::kBrightness;
    EXPECT_GE(m.Compute(1), 0.0f);
    *ratio = m.measureValues[2];
    return m.subScores[2];
}

TEST(EyesBrightness, DarkEyesOnBrightSkinScoreLowAndEvenFacesHigh) {
    float ratio = 0.0f;
    std::vector<unsigned char> dark = TwoToneFace(200, 8);
    EXPECT_NEAR(Brightness(dark, &ratio), 0.0f, 0.01f);
    EXPECT_LT(ratio, 0.07f);
    std::vector<unsigned char> even = TwoToneFace(120, 120);
    EXPECT_GT(Brightness(even, &ratio), 0.95f);
    EXPECT_NEAR(ratio, 1.0f, 0.05f);
    // One grey level everywhere leaves no bin between the percentiles.
    std::vector<unsigned char> flat(256 * 272, 128);
    EXPECT_EQ(Brightness(flat, &ratio), 0.0f);
    EXPECT_EQ(ratio, 0.0f);
}

// Models with zero means and scaled identity bases: every norm is the
// scale times the L1 norm of the busyness values.
std::vector<float> IdentityModels(float numerator, float denominator) {
    std::vector<float> t(static_cast<std::size_t>(kEyesModels) * kEyesModelFloats, 0.0f);
    for (int k = 0; k < kEyesModels; ++k) {
        const float s = (k % 4) < 2 ? numerator : denominator;
        for (int i = 0; i < kEyesInput; ++i)
            t[static_cast<std::size_t>(k) * kEyesModelFloats + kEyesInput + i * kEyesInput + i] = s;
    }
    return t;
}

std::vector<unsigned char> NoiseFace() {
    std::mt19937 rng(7);
    std::vector<unsigned char> img(256 * 272);
    for (unsigned char& p : img) p = static_cast<unsigned char>(rng() % 256);
    return img;
}

TEST(EyesSubspace, InjectedTablesAndFlagsGiveHandComputedScores) {
    // Ratios 1.8319 / 2 per eye and kind: the value is 1.8319, the 0.7 knot.
    const std::vector<float> tables = IdentityModels(1.8319f, 2.0f);
    std::vector<unsigned char> img = NoiseFace();
    const struct {
        int flags;
        float score;
    } cases[] = {{1, 0.7f}, {1 | 2, 0.35f}, {1 | 2 | 8, 0.7f / 3}, {2, 0.0f}};
    for (const auto& c : cases) {
        TQualityEyes m;
        m.models = tables.data();
        m.SetImage(img.data(), 256, 272, 1);
        m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
        m.flags = c.flags;
        EXPECT_NEAR(m.Compute(1), c.score, 1e-4f) << "flags " << c.flags;
        if ((c.flags & 1) != 0) {
            EXPECT_NEAR(m.measureValues[0], 1.8319f, 1e-4f);
        }
    }
    // A denominator whose norm is 0 gives a huge value and sub-score 0.
    const std::vector<float> zero = IdentityModels(1.0f, 0.0f);
    TQualityEyes m;
    m.models = zero.data();
    m.SetImage(img.data(), 256, 272, 1);
    m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
    EXPECT_EQ(m.Compute(1), 0.0f);
    EXPECT_GT(m.measureValues[0], 1e6f);
}

// Models with zero means and identity bases scaled by a factor of their own:
// a numerator and its denominator read the same busyness (0/2 and 4/6 the
// gradient, 1/3 and 5/7 the orientation busyness of eye 1 and eye 2), so
// each ratio is the ratio of the two factors whatever the face. A model
// reading another model's input makes the value depend on the face.
TEST(EyesSubspace, EachModelReadsItsOwnEyeAndBusyness) {
    const struct {
        float scale[8];
        float value;
    } cases[] = {
        // Eye 1 wins both maxima: 3 / 2 + 5 / 4.
        {{3, 5, 2, 4, 1, 1, 4, 8}, 1.5f + 1.25f},
        // Eye 2 wins both: 7 / 2 + 9 / 4.
        {{1, 1, 4, 8, 7, 9, 2, 4}, 3.5f + 2.25f},
        // Gradient from eye 1, orientation from eye 2: 6 / 3 + 5 / 2.
        {{6, 1, 3, 8, 1, 5, 4, 2}, 2.0f + 2.5f},
    };
    std::vector<unsigned char> img = NoiseFace();
    for (const auto& c : cases) {
        std::vector<float> t(static_cast<std::size_t>(kEyesModels) * kEyesModelFloats, 0.0f);
        for (int k = 0; k < kEyesModels; ++k)
            for (int i = 0; i < kEyesInput; ++i)
                t[static_cast<std::size_t>(k) * kEyesModelFloats + kEyesInput + i * kEyesInput + i] = c.scale[k];
        TQualityEyes m;
        m.models = t.data();
        m.SetImage(img.data(), 256, 272, 1);
        m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
        m.Compute(1);
        EXPECT_NEAR(m.measureValues[0], c.value, 1e-4f) << c.value;
    }
}

TEST(EyesMetric, EyesFailingTheRuleGiveMinusOneAlsoInTheEvaluator) {
    std::vector<unsigned char> img = NoiseFace();
    TQualityEyes m;
    m.SetImage(img.data(), 256, 272, 1);
    m.SetEyes(0.0f, 128.0f, 187.0f, 128.0f);
    EXPECT_EQ(m.Compute(1), -1.0f);
    EXPECT_EQ(m.secondResult, -1.0f);
    // The default eyes replace the refused ones.
    EXPECT_EQ(m.eye1.x, 64);
    EXPECT_EQ(m.eye2.x, 192);

    for (const float x2 : {187.0f, 3.0f}) {  // an eye at x = 0, then eyes 3 px apart
        QualityEvaluator ev;
        ev.SetImage(img.data(), 256, 272, 1);
        ev.SetEyes(x2 == 3.0f ? 1.0f : 0.0f, 128.0f, x2, 128.0f);
        ev.mask.Assign((1ull << 29) | (1ull << 24));
        RunFaceMetrics(ev);
        EXPECT_EQ(ev.results[29], -1.0f);
        EXPECT_EQ(ev.results[24], -1.0f);
    }
}

// Each eye is judged on its own window of the frame (the subspace measure)
// and its own box (the brightness measure): with the right eye past the
// photo's edge, the measures score while the photo holds a tenth of that
// eye's region and give -1 below, though most of the frame lies in the photo.
// The frame is sampled one to one, moved right by `shift`: the right eye's
// window and box, 80 columns wide, keep 109 - shift columns of the 256.
TEST(EyesMetric, AnEyeAllButWhollyPastTheEdgeGivesMinusOne) {
    std::vector<unsigned char> img = NoiseFace();
    const struct {
        float shift;
        bool measured;
    } cases[] = {{100, true}, {102, false}};  // 9 columns in (11 %), 7 (9 %)
    for (const auto& c : cases) {
        QualityEvaluator ev;
        ev.SetImage(img.data(), 256, 272, 1);
        ev.SetEyes(kEyes[0] + c.shift, kEyes[1], kEyes[2] + c.shift, kEyes[3]);
        ev.mask.Assign((1ull << 29) | (1ull << 24));
        RunFaceMetrics(ev);
        EXPECT_EQ(ev.results[29] >= 0.0f, c.measured) << "subspace, shift " << c.shift;
        EXPECT_EQ(ev.results[24] >= 0.0f, c.measured) << "brightness, shift " << c.shift;
    }
}

TEST(EyesMetric, EvaluatorCellsTakeTheSubScores) {
    std::vector<unsigned char> img = TwoToneFace(180, 60);
    QualityEvaluator ev;
    ev.SetImage(img.data(), 256, 272, 1);
    ev.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
    ev.mask.Assign(1ull << 24);
    RunFaceMetrics(ev);
    TQualityEyes m;
    m.SetImage(img.data(), 256, 272, 1);
    m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
    m.flags = TQualityEyes::kBrightness;
    m.Compute(1);
    EXPECT_EQ(ev.results[24], m.subScores[2]);
    EXPECT_EQ(ev.results[29], -2.0f);  // not selected: not computed
}

TEST(EyesModel, ShippedTablesAreCompleteAndFinite) {
    const float* t = BuiltInEyesModels();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kEyesModels * kEyesModelFloats; ++i) ASSERT_TRUE(std::isfinite(t[i])) << i;
}

// Public scores of held-out lfw photos (never trained on) and of copies
// with a kit degradation.
float PublicScore(degrade::Planar& img, const float eyes[4], int flag) {
    FaceQuality q;
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
    q.SetQualityMetrics(3, flag, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(3, flag);
}

// How many of the first n held-out photos score above their degraded copy.
int OrderedPhotos(int n, int flag, const char* degradation) {
    const std::vector<photosets::Photo> photos =
        photosets::Read(testdata::rootWith({"faces/mtfl/training.txt"}), *photosets::Find("margin"), n);
    EXPECT_EQ(static_cast<int>(photos.size()), n);
    int ordered = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        imageio::Image im = imageio::read(photos[i].path);
        degrade::Planar img{im.width, im.height, im.channels, std::move(im.pixels)};
        degrade::Context ctx;
        std::copy(photos[i].eyes, photos[i].eyes + 4, ctx.eyes);
        ctx.index = static_cast<int>(i);
        degrade::Planar copy = img;
        degrade::Find(degradation)->apply(copy, ctx);
        ordered += PublicScore(img, photos[i].eyes, flag) > PublicScore(copy, photos[i].eyes, flag);
    }
    return ordered;
}

TEST(EyesModel, HiddenEyesScoreBelowThePhoto) { EXPECT_GE(OrderedPhotos(8, 0x8, "eyes-hidden-heavy"), 7); }

TEST(BackgroundShadowsModel, CastShadowScoresBelowTheCleanBackground) {
    // The shipped model orders about three photos in four (see qualityrank).
    EXPECT_GE(OrderedPhotos(16, 0x200, "background-shadow-heavy"), 11);
}

}  // namespace
