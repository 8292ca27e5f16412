/*
 * Checks the scalar mappers that turn a measured value into a score through knots, and the
 * registered knot sets. The piecewise-linear base holds the knot arrays: it interpolates between
 * knots and returns the end values beyond them. The sigmoid forms store fitted fields (ratio,
 * centre, slope) that map inside the first and last knot and clamp outside. KnotSetIsSound refuses
 * sets whose count, order or logits would break a fit.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "facequality/toolkit/KnotSets.h"
#include "facequality/toolkit/ScalarMapper.h"

using namespace OMRA;

namespace {

TEST(ScalarMapperPL, KnotsClampingAndLinearPieces) {
    const float x[] = {0.0f, 10.0f, 20.0f, 40.0f};
    const float y[] = {1.0f, 0.8f, 0.2f, 0.0f};
    ScalarMapperPL<float> m;
    m.SetKnots(x, y, 4);
    // For example, 5 is halfway from (0, 1) to (10, 0.8) and gives 0.9; 15 gives 0.5; 30 gives
    // 0.1. Values past the ends take the end values.
    const struct {
        float v, want;
    } cases[] = {{-5.0f, 1.0f}, {0.0f, 1.0f}, {10.0f, 0.8f}, {20.0f, 0.2f}, {40.0f, 0.0f}, {1e9f, 0.0f},
                 {5.0f, 0.9f},  {15.0f, 0.5f}, {30.0f, 0.1f}};
    for (const auto& c : cases) EXPECT_NEAR(m.Map(c.v), c.want, 1e-6f) << c.v;
    // The integer argument maps exactly as its float value does.
    EXPECT_EQ(m.Map(3), m.Map(3.0f));
    EXPECT_EQ(m.Map(-5.0f), 1.0f);  // the ends exactly
    EXPECT_EQ(m.Map(40.0f), 0.0f);
}

TEST(ScalarMapperPL, KnotArraysAreReusedForTheSameCount) {
    const float x[] = {0, 1, 2, 3, 4}, y[] = {0, 1, 2, 3, 4};
    ScalarMapperQuadSigmoid<float> m;
    // Knots are set through the piecewise-linear base of a quad sigmoid.
    ScalarMapperPL<float>& pl = m;
    pl.SetKnots(x, y, 5);
    float* before = m.x;
    pl.SetKnots(x, y, 5);
    // An unchanged pointer shows that the same count reuses the arrays instead of allocating new
    // ones.
    EXPECT_EQ(m.x, before);
    pl.SetKnots(x, y, 4);
    EXPECT_EQ(m.count, 4);
}

// Fewer than two knots leave the curve empty without writing through a null
// array; an empty curve reads nothing and maps everything to 0.
TEST(ScalarMapperPL, TooFewKnotsAndEmptyCurvesAreSafe) {
    const float x[] = {1.0f, 2.0f}, y[] = {0.3f, 0.6f};
    ScalarMapperPL<float> m;
    EXPECT_EQ(m.Map(1.5f), 0.0f);
    m.SetKnots(x, y, 2);
    EXPECT_NEAR(m.Map(1.5f), 0.45f, 1e-6f);
    m.SetKnots(x, y, 1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.x, nullptr);
    EXPECT_EQ(m.Map(1.5f), 0.0f);
    m.SetKnots(x, y, 0);
    // A null x array with count 2 also leaves the curve empty.
    m.SetKnots(nullptr, y, 2);
    EXPECT_EQ(m.count, 0);
    // Setting a count of 1 still leaves Map returning 0.
    m.SetKnotCount(1);
    EXPECT_EQ(m.Map(7), 0.0f);

    ScalarMapperSigmoid<float> s;
    EXPECT_EQ(s.Map(0.5f), 0.0f);
    // The sigmoid accepts null arrays and stays at count 0.
    s.SetKnots(nullptr, nullptr);
    EXPECT_EQ(s.count, 0);
    ScalarMapperDualSigmoid<float> d;
    EXPECT_EQ(d.Map(0.5f), 0.0f);
    ScalarMapperQuadSigmoid<float> q;
    EXPECT_EQ(q.Map(0.5f), 0.0f);
}

TEST(ScalarMapperSigmoid, FitsThroughTheInnerKnots) {
    const float x[] = {0.0f, 1.0f, 3.0f, 5.0f};
    const float y[] = {1.0f, 0.9f, 0.2f, 0.0f};
    ScalarMapperSigmoid<float> m;
    m.SetKnots(x, y);
    EXPECT_EQ(m.count, 4);
    EXPECT_NEAR(m.Map(1.0f), 0.9f, 1e-5f);
    EXPECT_NEAR(m.Map(3.0f), 0.2f, 1e-5f);
    EXPECT_NEAR(Logistic(m.centre, m.centre, m.slope), 0.5f, 1e-6f);
    EXPECT_GT(m.Map(1.5f), m.Map(2.5f));
    // At or before the first x the result is y0 = 1; at the last x it is y3 = 0.
    EXPECT_EQ(m.Map(-1.0f), 1.0f);
    EXPECT_EQ(m.Map(5.0f), 0.0f);
    // The fitted fields as metrics read them inline.
    const float r = std::log(1.0f / 0.9f - 1.0f) / std::log(1.0f / 0.2f - 1.0f);
    EXPECT_FLOAT_EQ(m.ratio, r);
    EXPECT_FLOAT_EQ(m.centre, (1.0f - 3.0f * r) / (1.0f - r));
}

TEST(ScalarMapperDualSigmoid, HalfAtTheCentreWhateverY2) {
    const float x[] = {0.0f, 2.0f, 5.0f, 6.0f, 9.0f};
    for (float y2 : {0.0f, 0.5f, 0.93f}) {
        const float y[] = {0.0f, 0.2f, y2, 0.95f, 1.0f};
        ScalarMapperDualSigmoid<float> m;
        m.SetKnots(x, y);
        // The middle knot's y is not used: both halves meet at 0.5 at x2 = 5 for every y2.
        EXPECT_FLOAT_EQ(m.Map(5.0f), 0.5f);
        EXPECT_NEAR(m.Map(2.0f), 0.2f, 1e-5f);
        EXPECT_NEAR(m.Map(6.0f), 0.95f, 1e-5f);
        EXPECT_EQ(m.Map(-0.1f), 0.0f);
        EXPECT_EQ(m.Map(9.0f), 1.0f);
        EXPECT_LT(m.Map(4.0f), 0.5f);
        EXPECT_GT(m.Map(5.5f), 0.5f);
    }
}

TEST(ScalarMapperQuadSigmoid, FourPiecesWithFivePercentEnds) {
    const float x[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    const float y[] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
    ScalarMapperQuadSigmoid<float> m;
    m.SetKnots(x, y, 5);
    EXPECT_FLOAT_EQ(m.Map(2.0f), 0.5f);
    EXPECT_NEAR(m.Map(1.0f), 0.7f, 1e-5f);
    EXPECT_NEAR(m.Map(3.0f), 0.4f, 1e-5f);
    // Just inside x0 the curve is 0.95 * y0 + 0.05 * y1 = 0.985. Just below x4 it is 0.05 * y3 =
    // 0.02.
    EXPECT_NEAR(m.Map(1e-4f), 0.95f * 1.0f + 0.05f * 0.7f, 1e-3f);
    EXPECT_NEAR(m.Map(4.0f - 1e-4f), 0.95f * 0.0f + 0.05f * 0.4f, 1e-3f);
    EXPECT_EQ(m.Map(-1e-4f), 1.0f);  // the jump to the clamp values
    EXPECT_EQ(m.Map(4.0f), 0.0f);
    // The start value 2 lies above any value the curve can give, so the first comparison always
    // passes.
    float last = 2.0f;  // decreasing all the way
    for (float v = -0.5f; v <= 4.5f; v += 0.05f) {
        const float r = m.Map(v);
        EXPECT_LE(r, last + 1e-6f) << v;
        last = r;
    }
}

// Every curve registered in the library must be usable: the knot sets added
// by the metrics are checked here, all of them.
TEST(KnotSets, EveryRegisteredSetIsSound) {
    // Starting at -1 shows that CalibrationKnotSets wrote a count.
    int n = -1;
    const KnotSet* sets = CalibrationKnotSets(n);
    ASSERT_GE(n, 0);
    for (int i = 0; i < n; ++i) {
        std::string why;
        // why carries the reason a set is refused, for the failure message.
        EXPECT_TRUE(KnotSetIsSound(sets[i], &why)) << sets[i].name << ": " << why;
    }
}

TEST(KnotSets, DegenerateSetsAreRecognised) {
    const float inc5[] = {0, 1, 2, 3, 4};
    const float inc4[] = {0, 1, 2, 3};
    // The repeated x value 1 is not strictly increasing, so piecewise-linear and dual sets built
    // on it are refused.
    const float flat[] = {0, 1, 1, 3, 4};
    const float good5[] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
    const float good4[] = {1.0f, 0.8f, 0.3f, 0.0f};
    const float half4[] = {1.0f, 0.8f, 0.5f, 0.0f};   // ln(1/0.5 - 1) = 0 divides the ratio
    const float zero4[] = {1.0f, 0.0f, 0.3f, 0.0f};   // y1 = 0 has no logit
    const float halfq[] = {1.0f, 0.5f, 0.5f, 0.4f, 0.0f};  // low outer ratio divides by ln(1) = 0
    const float nanq[] = {1.0f, 0.7f, NAN, 0.4f, 0.0f};
    const struct {
        KnotSet set;
        bool sound;
    } cases[] = {
        {{"pl", CurveShape::PiecewiseLinear, inc5, good5, 5}, true},
        {{"pl.one", CurveShape::PiecewiseLinear, inc5, good5, 1}, false},
        {{"pl.flat", CurveShape::PiecewiseLinear, flat, good5, 5}, false},
        {{"sig", CurveShape::Sigmoid, inc4, good4, 4}, true},
        {{"sig.count", CurveShape::Sigmoid, inc5, good5, 5}, false},
        {{"sig.half", CurveShape::Sigmoid, inc4, half4, 4}, false},
        {{"sig.zero", CurveShape::Sigmoid, inc4, zero4, 4}, false},
        {{"dual", CurveShape::DualSigmoid, inc5, good5, 5}, true},
        {{"dual.flat", CurveShape::DualSigmoid, flat, good5, 5}, false},
        {{"quad", CurveShape::QuadSigmoid, inc5, good5, 5}, true},
        {{"quad.half", CurveShape::QuadSigmoid, inc5, halfq, 5}, false},
        {{"quad.nan", CurveShape::QuadSigmoid, inc5, nanq, 5}, false},
        {{"null", CurveShape::QuadSigmoid, nullptr, good5, 5}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(KnotSetIsSound(c.set), c.sound) << c.set.name;
}

}  // namespace
