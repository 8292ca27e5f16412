// Facial shadows and hot spots on the evaluator's 180 x 252 face: regions,
// degenerate faces, the pair terms, the sub-test lines, and real light.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/TQualityFacialShadows.h"
#include "facequality/quality/TQualityHotspots.h"
#include "facequality/toolkit/Resample.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

using namespace OMRA;

namespace {

constexpr int kW = 180, kH = 252;
// The frame's eyes.
constexpr float kEyes[4] = {45, 108, 134, 108};

// A canonical face whose grey level is f(x, y).
template <class F>
std::vector<unsigned char> Face(F f) {
    std::vector<unsigned char> px(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) px[static_cast<std::size_t>(y) * kW + x] = static_cast<unsigned char>(f(x, y));
    return px;
}

template <class Metric>
void View(Metric& m, std::vector<unsigned char>& px) {
    m.SetImage(reinterpret_cast<GREY8*>(px.data()), kW, kH, 1);
    m.SetEyes(kEyes[0], kEyes[1], kEyes[2], kEyes[3]);
}

struct Corners {
    int region, x0, y0, x1, y1;
};

template <class Metric, std::size_t N>
void ExpectCorners(const Metric& m, const Corners (&table)[N]) {
    for (const Corners& c : table) {
        Coord2D<int> tl, br;
        m.RegionCorners(c.region, tl, br);
        EXPECT_EQ(tl.x, c.x0) << c.region;
        EXPECT_EQ(tl.y, c.y0) << c.region;
        EXPECT_EQ(br.x, c.x1) << c.region;
        EXPECT_EQ(br.y, c.y1) << c.region;
    }
}

TEST(FacialShadows, RegionCornersOfTheCanonicalFace) {
    TQualityFacialShadows m;
    const Corners table[] = {
        {0, 0, 0, 179, 251},    {13, 15, 123, 89, 188},  {14, 89, 123, 163, 188}, {15, 7, 123, 59, 215},
        {16, 119, 123, 173, 215}, {17, 15, 0, 163, 77}, {18, 15, 123, 163, 216},
    };
    ExpectCorners(m, table);
}

TEST(FacialShadows, ConstantFaceHasNoShadow) {
    std::vector<unsigned char> px = Face([](int, int) { return 120; });
    TQualityFacialShadows m;
    View(m, px);
    EXPECT_EQ(m.Compute(1), 1.0f);
    EXPECT_EQ(m.measures[0], 0.0f);
    EXPECT_EQ(m.wholeEntropy, 0.0f);
    EXPECT_EQ(m.canonicalReady, 0);  // the canonical face was used as it is
    for (const auto& s : m.splits) EXPECT_EQ(s.shape, 0.0f);
}

// Left and right regions are not mirror images of each other, but with a
// grey level that depends on y alone each pair sees the same histograms.
TEST(FacialShadows, LevelVaryingWithHeightOnlyBalancesThePairs) {
    std::vector<unsigned char> px = Face([](int, int y) { return 40 + (y * 7) % 150 + (y % 5) * 9; });
    TQualityFacialShadows m;
    View(m, px);
    const float s = m.Compute(1);
    EXPECT_GE(s, 0.0f);
    EXPECT_LE(s, 1.0f);
    EXPECT_GT(m.pairTerms[0], 0.0f);
    EXPECT_EQ(m.pairTerms[0], m.pairTerms[1]);  // F = G
    EXPECT_EQ(m.pairTerms[2], m.pairTerms[3]);  // H = I
}

TEST(FacialShadows, ShadowedSideScoresLowerThanEvenLight) {
    const auto skin = [](int x, int y) { return 150 + ((x * 3 + y * 5) % 11); };
    std::vector<unsigned char> even = Face(skin);
    // Cast shadow over the right half of the lower face.
    std::vector<unsigned char> shadow = Face([&](int x, int y) { return x > 100 && y > 120 ? skin(x, y) / 3 : skin(x, y); });
    TQualityFacialShadows a, b;
    View(a, even);
    View(b, shadow);
    EXPECT_GT(a.Compute(1), b.Compute(1));
    EXPECT_GT(b.measures[0], a.measures[0]);
}

TEST(FacialShadows, SubTestsPrintOnceAndCountAsZero) {
    std::vector<unsigned char> px = Face([](int x, int y) { return 60 + (x * 5 + y * 3) % 120; });
    TQualityFacialShadows alone, both;
    View(alone, px);
    View(both, px);
    const float full = alone.Compute(1);
    both.flags = TQualityFacialShadows::kShadows | TQualityFacialShadows::kBackgroundShadows;
    testing::internal::CaptureStdout();
    const float half = both.Compute(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ApplyFaceImageBGShadows() to-do\n");
    EXPECT_FLOAT_EQ(half, full / 2.0f);
    EXPECT_EQ(both.subScores[1], 0.0f);

    both.flags = TQualityFacialShadows::kBackgroundSegment;
    testing::internal::CaptureStdout();
    EXPECT_EQ(both.Compute(1), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ApplyFaceImageBGSegment() to-do\n");
    both.flags = 0;  // nothing selected: nothing measured
    EXPECT_EQ(both.Compute(1), 0.0f);
}

TEST(FacialShadows, BadInput) {
    std::vector<unsigned char> px = Face([](int, int) { return 99; });
    TQualityFacialShadows m;
    EXPECT_EQ(m.Compute(1), -1.0f);  // no image
    m.SetImage(reinterpret_cast<GREY8*>(px.data()), kW, kH, 1);
    m.SetEyes(50, 100, 53, 100);  // 3 apart: default eyes stored, -1
    EXPECT_EQ(m.Compute(1), -1.0f);
    EXPECT_EQ(m.rawScore, -1.0f);
    EXPECT_EQ(m.eye1.x, kW / 4);
    EXPECT_EQ(m.eye2.x, kW - kW / 4);
    // A channel count the metric cannot read gives no face.
    m.SetImage(reinterpret_cast<GREY8*>(px.data()), 90, 126, 4);
    m.SetEyes(20, 50, 70, 50);
    EXPECT_EQ(m.Compute(1), -1.0f);
}

TEST(Hotspots, RegionCornersOfTheCanonicalFace) {
    TQualityHotspots m;
    const Corners table[] = {
        {0, 15, 14, 164, 93}, {1, 75, 108, 104, 183}, {2, 15, 123, 75, 180}, {3, 104, 123, 164, 180},
        {4, 45, 218, 134, 251},
    };
    ExpectCorners(m, table);
}

bool InAnyRegion(const TQualityHotspots& m, int x, int y) {
    for (int r = 0; r < TQualityHotspots::kRegions; ++r) {
        Coord2D<int> tl, br;
        m.RegionCorners(r, tl, br);
        if (x >= tl.x && x <= br.x && y >= tl.y && y <= br.y) return true;
    }
    return false;
}

// Every region's bright class lies below the face level: M < 0, score 1.
TEST(Hotspots, RegionsDarkerThanTheFaceScoreOne) {
    TQualityHotspots m;
    std::vector<unsigned char> px =
        Face([&](int x, int y) { return InAnyRegion(m, x, y) ? 50 + (x + 2 * y) % 21 : 230; });
    View(m, px);
    EXPECT_EQ(m.Compute(0), 1.0f);
    EXPECT_LT(m.measure, 0.0f);
    for (float t : m.terms) EXPECT_LE(t, 0.0f);
}

TEST(Hotspots, BrightForeheadPatchRaisesTheForeheadTerm) {
    const auto skin = [](int x, int y) { return (x + y) % 2 == 0 ? 95 : 105; };
    std::vector<unsigned char> plain = Face(skin);
    std::vector<unsigned char> shiny =
        Face([&](int x, int y) { return x >= 75 && x < 105 && y >= 40 && y < 70 ? 200 + (3 * x + 7 * y) % 50 : skin(x, y); });
    TQualityHotspots a, b;
    View(a, plain);
    View(b, shiny);
    const float sa = a.Compute(0), sb = b.Compute(0);
    EXPECT_EQ(a.faceLevel, b.faceLevel);
    EXPECT_GT(b.terms[0], a.terms[0]);
    for (int i = 1; i < TQualityHotspots::kRegions; ++i) EXPECT_EQ(b.terms[i], a.terms[i]) << i;
    EXPECT_GT(b.measure, a.measure);
    EXPECT_LT(sb, sa);
}

TEST(Hotspots, BadEyesAndChannels) {
    std::vector<unsigned char> px = Face([](int, int) { return 99; });
    TQualityHotspots m;
    EXPECT_EQ(m.Compute(0), -1.0f);
    m.SetImage(reinterpret_cast<GREY8*>(px.data()), kW, kH, 1);
    m.SetEyes(50, 100, 54, 100);
    EXPECT_EQ(m.Compute(0), -1.0f);
    m.SetEyes(0, 100, 54, 100);
    EXPECT_EQ(m.Compute(0), -1.0f);
    m.SetImage(reinterpret_cast<GREY8*>(px.data()), 90, 126, 2);
    m.SetEyes(20, 50, 70, 50);
    EXPECT_EQ(m.Compute(0), -1.0f);
}

// A 300 x 300 photo whose face reaches past the right edge: the Yale B
// frontal face scaled so that its eyes land at (200, 120) and (310, 120),
// mid grey outside the source.
std::vector<unsigned char> FaceCutByTheRightEdge() {
    const imageio::Image src =
        imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"), 1);
    const float s = 93.0f / 110.0f;  // source eyes (35, 48) and (128, 47)
    std::vector<unsigned char> px(300 * 300);
    OMRA::RotateScaleResample(src.pixels.data(), src.width, src.height, px.data(), 300, 300, 35.0f - 200.0f * s,
                              48.0f - 120.0f * s, s, 0.0f, 1, 127);
    return px;
}

// Both measures are computed wherever the eyes pass their rule (at least 5
// apart, every coordinate above 0), whether or not an eye lies inside the
// image, and the public score is what the metric itself gives on the photo;
// eyes that put the whole face outside the image leave nothing to measure.
TEST(ShadowsAndHotspots, EyesBeyondTheImageEdgeStillMeasureTheFace) {
    std::vector<unsigned char> px = FaceCutByTheRightEdge();
    const struct {
        const char* what;
        float eyes[4];
        bool computed;
    } cases[] = {
        {"both eyes inside", {200, 120, 280, 120}, true},
        {"right eye beyond the right edge", {200, 120, 310, 120}, true},
        {"an eye below the image", {120, 250, 200, 330}, true},
        {"an eye at x = 0", {0, 120, 90, 120}, false},
        {"eyes 4 apart", {200, 120, 204, 120}, false},
        {"face wholly right of the image", {400, 120, 490, 120}, false},
        {"face wholly below the image", {120, 500, 210, 500}, false},
    };
    for (const auto& c : cases) {
        FaceQuality q;
        qualitykit::Fill(q, px.data(), 300, 300, 1, c.eyes);
        q.SetQualityMetrics(3, 0x80, true);
        q.SetQualityMetrics(3, 0x40, true);
        ASSERT_EQ(q.CheckQuality(), 0) << c.what;
        const float shadows = q.GetQualityScore(3, 0x80), hotspots = q.GetQualityScore(3, 0x40);
        TQualityFacialShadows fs;
        fs.SetImage(reinterpret_cast<GREY8*>(px.data()), 300, 300, 1);
        fs.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        TQualityHotspots hs;
        hs.SetImage(reinterpret_cast<GREY8*>(px.data()), 300, 300, 1);
        hs.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        const float ownShadows = fs.Compute(1), ownHotspots = hs.Compute(0);
        if (!c.computed) {
            EXPECT_EQ(shadows, -1.0f) << c.what;
            EXPECT_EQ(hotspots, -1.0f) << c.what;
            EXPECT_EQ(ownShadows, -1.0f) << c.what;
            EXPECT_EQ(ownHotspots, -1.0f) << c.what;
            continue;
        }
        ASSERT_GE(ownShadows, 0.0f) << c.what;
        ASSERT_GE(ownHotspots, 0.0f) << c.what;
        EXPECT_FLOAT_EQ(shadows, 10.0f * ownShadows) << c.what;
        EXPECT_FLOAT_EQ(hotspots, 10.0f * ownHotspots) << c.what;
    }
}

// Public facial-shadows score of a Yale B photo (cropped, aligned faces).
float YaleShadowScore(const std::string& subject, const std::string& light) {
    imageio::Image img = imageio::read(testdata::path("faces/yaleb/" + subject + "/" + subject + "_P00" + light + ".pgm"), 1);
    FaceQuality q;
    const float eyes[4] = {35, 48, 128, 47};
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, 1, eyes);
    q.SetQualityMetrics(3, 0x80, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(3, 0x80);
}

TEST(FacialShadows, SideLightScoresBelowFrontalLightForEveryYaleBSubject) {
    for (const char* s : {"yaleB01", "yaleB02", "yaleB03", "yaleB05", "yaleB07", "yaleB11", "yaleB15", "yaleB20",
                          "yaleB25", "yaleB30"}) {
        const float frontal = YaleShadowScore(s, "A+000E+00");
        EXPECT_GT(frontal, YaleShadowScore(s, "A+070E+00")) << s;
        EXPECT_GT(frontal, YaleShadowScore(s, "A-070E+00")) << s;
    }
}

}  // namespace
