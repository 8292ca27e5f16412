// The background-shadows metric: the margin rule with the eyes in the order
// given, the strips, injected tables and the shipped tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityBackgroundshadows.h"

namespace {

using namespace OMRA;

float Score(std::vector<unsigned char>& img, int w, int h, const float eyes[4], const float* models = nullptr) {
    TQualityBackgroundshadows m;
    if (models != nullptr) m.models = models;
    m.SetImage(img.data(), w, h, 1);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    return m.Compute(0);
}

TEST(BackgroundShadows, MarginRuleTakesTheEyesInTheOrderGiven) {
    std::vector<unsigned char> img(100 * 60, 120);
    const struct {
        int width;
        float eyes[4];
        bool computed;
    } cases[] = {
        {60, {20, 30, 40, 30}, false},   // d 20: both margins 20 < 26
        {100, {20, 30, 40, 30}, true},   // the right margin (60) is enough
        {60, {40, 30, 20, 30}, true},    // reversed: x1 = 40 counts as the left margin
        {100, {0, 30, 40, 30}, false},   // an eye at x = 0
        {100, {40, 30, 43, 30}, false},  // eyes under 5 px apart
    };
    for (const auto& c : cases) {
        const float s = Score(img, c.width, 60, c.eyes);
        if (c.computed) {
            EXPECT_GE(s, 0.0f) << c.width << " " << c.eyes[0];
        } else {
            EXPECT_EQ(s, -1.0f) << c.width << " " << c.eyes[0];
        }
    }
}

TEST(BackgroundShadows, StripsAreTheFramesOuterColumns) {
    // Grey level = column of a 69 x 48 image that is already the frame.
    TQualityBackgroundshadows m;
    std::vector<unsigned char> img(400 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) img[static_cast<std::size_t>(y) * 400 + x] = static_cast<unsigned char>(x / 2);
    m.SetImage(img.data(), 400, 300, 1);
    m.SetEyes(170, 150, 230, 150);
    ASSERT_TRUE(m.CutStrips());
    EXPECT_EQ(m.canonical.width, 69);
    EXPECT_EQ(m.canonical.height, 48);
    Coord2D<int> a, b;
    m.StripCorners(0, a, b);
    EXPECT_EQ((std::vector<int>{a.x, a.y, b.x, b.y}), (std::vector<int>{0, 0, 12, 47}));
    m.StripCorners(1, a, b);
    EXPECT_EQ((std::vector<int>{a.x, a.y, b.x, b.y}), (std::vector<int>{56, 0, 68, 47}));
    // Row by row: element 13 r + c is frame pixel (c, r) of the strip.
    for (int side = 0; side < 2; ++side)
        for (int r : {0, 20, 47})
            for (int c : {0, 6, 12})
                EXPECT_EQ(m.strips[side][13 * r + c], *m.canonical.PixelAt(c + 56 * side, r)) << side << r << c;
    EXPECT_LT(m.strips[0][6], m.strips[1][6]);
}

TEST(BackgroundShadows, InjectedTablesGiveTheCurveAtTheGeometricMean) {
    // A flat grey 100 photo: every strip element is 100; only coefficient 0
    // has weights, w on every element, so L = 62400 wL and R = 62400 wR.
    std::vector<unsigned char> img(300 * 200, 100);
    const float eyes[4] = {130, 90, 170, 90};
    const struct {
        float L, R, score;
    } cases[] = {{2148, 2148, 0.7f}, {2078, 519.5f, 0.4f}, {300, 300, 0.0f}, {8000, 8000, 1.0f}};
    for (const auto& c : cases) {
        std::vector<float> t(static_cast<std::size_t>(kBgShadowsModels) * kBgShadowsModelFloats, 0.0f);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < kBgStripLength; ++i)
                t[static_cast<std::size_t>(side) * kBgShadowsModelFloats + kBgStripLength + i * 7] =
                    (side == 0 ? c.L : c.R) / (100.0f * kBgStripLength);
        EXPECT_NEAR(Score(img, 300, 200, eyes, t.data()), c.score, 2e-3f) << c.L << " " << c.R;
    }
}

TEST(BackgroundShadows, EvaluatorCellTakesTheScore) {
    std::vector<unsigned char> img(60 * 60, 120);
    QualityEvaluator ev;
    ev.SetImage(img.data(), 60, 60, 1);
    ev.SetEyes(20, 30, 40, 30);
    ev.mask.Assign(1ull << 28);
    RunFaceMetrics(ev);
    EXPECT_EQ(ev.results[28], -1.0f);  // no margin on either side
}

TEST(BackgroundShadowsModel, ShippedBasisColumnsAreOrthogonalWithOneNorm) {
    const float* t = BuiltInBgShadowsModels();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kBgShadowsModels * kBgShadowsModelFloats; ++i) ASSERT_TRUE(std::isfinite(t[i])) << i;
    double norm0 = -1.0;
    for (int side = 0; side < 2; ++side) {
        const float* basis = t + side * kBgShadowsModelFloats + kBgStripLength;
        for (int a = 0; a < 7; ++a)
            for (int b = a; b < 7; ++b) {
                double dot = 0.0;
                for (int i = 0; i < kBgStripLength; ++i) dot += static_cast<double>(basis[i * 7 + a]) * basis[i * 7 + b];
                if (a != b) {
                    EXPECT_NEAR(dot, 0.0, 1e-4 * (norm0 > 0 ? norm0 * norm0 : 1.0)) << side << a << b;
                } else if (norm0 < 0) {
                    norm0 = std::sqrt(dot);
                    EXPECT_GT(norm0, 0.0);
                } else {
                    EXPECT_NEAR(std::sqrt(dot), norm0, 1e-4 * norm0) << side << a;
                }
            }
    }
}

}  // namespace
