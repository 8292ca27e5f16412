#include <gtest/gtest.h>

#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/FaceGeometry.h"

using namespace OMRA;

namespace {

// The face-shape score (0..10) as CheckQuality asks for it.
float ShapeScore(int width, int height, int x1, int y1, int x2, int y2) {
    FaceGeometryReport report;
    report.EnableCheck(FaceGeometryReport::kNarrowBoxCheck);
    report.EnableCheck(FaceGeometryReport::kShapeCheck);
    FaceGeometryCheck check;
    check.SetEye1(x1, y1);
    check.SetEye2(x2, y2);
    check.Check(report, height, width);
    return report.GetScore(FaceGeometryReport::kShapeCheck);
}

TEST(FaceGeometry, WorkedExamples) {
    const struct {
        const char* what;
        int w, h, x1, y1, x2, y2;
        float score;
    } cases[] = {
        // s = 4: box 120..359 x 138..261 after trimming; margins > 10, proportion 240/124.
        {"well inside", 400, 500, 150, 200, 250, 200, 10.0f},
        {"bottom clamped, margin 0", 400, 360, 150, 200, 250, 200, 0.0f},
        {"bottom margin 5 pixels", 400, 365, 150, 200, 250, 200, 2.0f},
        {"top clamped", 400, 500, 150, 20, 250, 20, 0.0f},
        {"left margin 2 pixels", 400, 500, 14, 200, 114, 200, 0.8f},  // left = int(14 - 12) = 2
        // Eye line below the image: top 520, bottom clamped to 499, the box
        // height trims to -20 and the proportion -20 / 124 scores 4 q - 0.1.
        {"eyes below the image", 400, 500, 150, 600, 250, 600, 4.0f * (-20.0f / 124.0f) - 0.1f},
        {"eye at x = 0", 400, 500, 0, 200, 100, 200, -1.0f},
        {"eye at y = 0", 400, 500, 150, 0, 250, 200, -1.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(ShapeScore(c.w, c.h, c.x1, c.y1, c.x2, c.y2), c.score, 1e-5f) << c.what;
}

// First eye to the right of the second: the box width turns negative, so does
// the proportion and with it the score.
TEST(FaceGeometry, SwappedEyesScoreNegative) {
    EXPECT_LT(ShapeScore(400, 500, 250, 200, 150, 200), 0.0f);
}

// Equal eyes give a box of width 0 after trimming: an infinite proportion,
// which scores 10 without a division by zero.
TEST(FaceGeometry, ZeroWidthBoxHasTheFullProportionScore) {
    // s = 0: the box is the single eye point, trimmed to height and width 0.
    EXPECT_EQ(ShapeScore(400, 500, 200, 200, 200, 200), 10.0f);
}

TEST(FaceGeometry, ReportRules) {
    FaceGeometryReport report;
    for (int i = 0; i < FaceGeometryReport::kScores; ++i) EXPECT_EQ(report.GetScore(i), -1.0f);
    FaceGeometryCheck check;
    check.SetEye1(150, 200);
    check.SetEye2(250, 200);
    report.scores[4] = 3.0f;
    check.Check(report, 500, 400);  // no check enabled: every score back to -1
    EXPECT_EQ(report.GetScore(4), -1.0f);
    report.EnableCheck(99);  // ignored
    EXPECT_EQ(report.GetScore(8), -1.0f);
    EXPECT_EQ(check.pointX[FaceGeometryCheck::kEye2], 250);
}

TEST(FacePosition, WorkedExamples) {
    const struct {
        const char* what;
        int w, h, x1, y1, x2, y2;
        float score;
    } cases[] = {
        // D = 60, cx = 200 >= 2D: horizontal 1.0; cy = 200 <= 225: t = 144,
        // vertical (200 - 144) / (225 - 144) x 0.3 + 0.7.
        {"centred", 400, 500, 170, 200, 230, 200, 56.0f / 81.0f * 0.3f + 0.7f},
        {"eyes swapped", 400, 500, 230, 200, 170, 200, 56.0f / 81.0f * 0.3f + 0.7f},
        // Right of centre is measured from the right border: cx = 300 -> 100.
        {"right half", 400, 500, 270, 225, 330, 225, 40.0f / 60.0f * 0.4f + 0.3f},
        {"mirrored", 400, 500, 70, 225, 130, 225, 40.0f / 60.0f * 0.4f + 0.3f},
        {"cx exactly 2D", 400, 500, 90, 225, 150, 225, 0.7f},
        {"cx exactly D", 400, 500, 30, 225, 90, 225, 0.3f},
        {"cx below D", 400, 500, 0, 225, 60, 225, 30.0f / 60.0f * 0.3f},
        // Lower half: cy = 300 -> 200, t = 2.93 D, L = 275.
        {"lower half", 400, 500, 170, 300, 230, 300, (200.0f - 175.8f) / (275.0f - 175.8f) * 0.3f + 0.7f},
        {"on the eye line limit", 400, 500, 170, 225, 230, 225, 1.0f},
        // Half the width is taken in float: W = 401 gives 200.5, not 200.
        {"odd width", 401, 500, 170, 225, 230, 225, 80.0f / 80.5f * 0.3f + 0.7f},
        // Equal eyes (D = 0) still compute, and nothing divides by zero.
        {"equal eyes", 400, 500, 100, 100, 100, 100, 100.0f / 225.0f * 0.3f + 0.7f},
        {"equal eyes outside", 400, 500, -10, -10, -10, -10, 0.0f},
        {"eyes above the image", 400, 500, 170, -50, 230, -50, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(FacePositionScore(c.w, c.h, c.x1, c.y1, c.x2, c.y2), c.score, 2e-5f) << c.what;
    }
    EXPECT_NEAR(FacePositionScore(400, 500, 170, 200, 230, 200), 0.907f, 5e-4f);
}

TEST(FacePosition, ThroughTheFaceCheck) {
    CFaceCheck check;
    EXPECT_EQ(check.GetScore(0), -1.0f);  // nothing computed yet
    const float r = check.Check(nullptr, 400, 500, 170, 200, 230, 200, 2);
    EXPECT_NEAR(r, 0.907f, 5e-4f);
    EXPECT_EQ(check.GetScore(2), r);
    EXPECT_EQ(check.GetScore(0), r);  // the only non-negative score
    EXPECT_EQ(check.GetScore(9), -1.0f);
    // Far-out coordinates stay defined.
    const float far = check.Check(nullptr, 400, 500, 2147483647, 2147483647, -2147483647, 5, 2);
    EXPECT_GE(far, 0.0f);
    EXPECT_LE(far, 1.0f);
}

}  // namespace
