#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "facefinder/LandmarkAligner.h"
#include "facefinder/LandmarkPatch.h"

using namespace Halvern;
using namespace Halvern::landmarks;

namespace {

SPositionVEML2 candidate(int left, int top, int right, int bottom, int yaw) {
    SPositionVEML2 c;
    c.Reset();
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.yawIndex = yaw;
    return c;
}

// A textured image, so that every patch and template has something to see.
std::vector<std::uint8_t> texture(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(100 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + rng() % 40);
    return image;
}

// Templates whose output is the same constant for every input.
std::vector<std::int16_t> constantTemplates(std::int16_t outputBias) {
    std::vector<std::int16_t> t(static_cast<std::size_t>(kTemplateCount) * kTemplateStride, 0);
    for (int k = 0; k < kTemplateCount; ++k) t[static_cast<std::size_t>(k) * kTemplateStride + kTemplateValues - 1] = outputBias;
    return t;
}

// Templates saturated at -1024 for every input (score 0 everywhere).
std::vector<std::int16_t> darkTemplates() {
    std::vector<std::int16_t> t(static_cast<std::size_t>(kTemplateCount) * kTemplateStride, 0);
    for (int k = 0; k < kTemplateCount; ++k) {
        std::int16_t* p = t.data() + static_cast<std::size_t>(k) * kTemplateStride;
        for (int u = 0; u < kHidden1; ++u) p[u * (kInputCount + 1) + kInputCount] = 32767;  // every unit at -1024
        std::int16_t* l2 = p + kHidden1 * (kInputCount + 1);
        for (int u = 0; u < kHidden2; ++u)
            for (int i = 0; i < kHidden1; ++i) l2[u * (kHidden1 + 1) + i] = 32767;
        for (int i = 0; i < kHidden2; ++i) l2[kHidden2 * (kHidden1 + 1) + i] = 32767;
    }
    return t;
}

}  // namespace

TEST(LandmarkPatch, ConstantTablesFollowTheirRules) {
    const auto& K = BarKernel();
    const int column[13] = {-207, -169, 252, 687, 428, -489, -1024, -489, 428, 687, 252, -169, -207};
    const int row0[7] = {-207, -338, -504, -687, -857, -979, -1024};
    for (int r = 0; r < 13; ++r) EXPECT_EQ(K[r][6], column[r]) << r;
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(K[6][c], row0[c]);
        EXPECT_EQ(K[6][12 - c], row0[c]);
    }
    const int frontal[16] = {128, 163, 207, 264, 336, 429, 546, 696, 886, 1129, 1438, 1832, 2334, 2973, 3787, 4823};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(RadiusRow(2)[k], frontal[k]);
    EXPECT_EQ(RadiusRow(3)[0], 128);
    EXPECT_EQ(RadiusRow(3)[15] >> 7, 72);
    const auto& A = ActivationTable();
    EXPECT_EQ(A[0], -1022);
    EXPECT_EQ(A[14], 0);
    EXPECT_EQ(A[28], 1022);
    EXPECT_EQ(Activate(-7169), -1024);
    EXPECT_EQ(Activate(7169), 1024);
    EXPECT_EQ(Activate(7168), 1022);
    EXPECT_EQ(Activate(0), 0);
    EXPECT_EQ(Activate(256), (256 * A[14] + 256 * A[15]) >> 9);
}

TEST(LandmarkPatch, TemplateEvaluationIsTheExactIntegerNet) {
    std::mt19937 rng(7);
    std::vector<std::int16_t> t(kTemplateStride);
    std::int16_t in[kInputCount];
    for (int trial = 0; trial < 50; ++trial) {
        for (int k = 0; k < kTemplateValues; ++k)
            t[k] = static_cast<std::int16_t>(static_cast<int>(rng() % 16383) - 8191);
        for (auto& v : in) v = static_cast<std::int16_t>(static_cast<int>(rng() % 2048) - 1024);
        // Plain 64-bit reference; no sum can leave 32 bits at these bounds.
        std::int32_t a[12], b[4];
        for (int u = 0; u < 12; ++u) {
            std::int64_t s = 0;
            for (int k = 0; k < 256; ++k) s += static_cast<std::int64_t>(t[u * 257 + k]) * in[k];
            a[u] = Activate(static_cast<int>((s - t[u * 257 + 256] * 1024LL) >> 10));
        }
        for (int u = 0; u < 4; ++u) {
            std::int64_t s = 0;
            for (int k = 0; k < 12; ++k) s += static_cast<std::int64_t>(t[12 * 257 + u * 13 + k]) * a[k];
            b[u] = Activate(static_cast<int>((s - t[12 * 257 + u * 13 + 12] * 1024LL) >> 13));
        }
        std::int64_t s = 0;
        for (int k = 0; k < 4; ++k) s += static_cast<std::int64_t>(t[12 * 257 + 52 + k]) * b[k];
        const int expected = Activate(static_cast<int>((s - t[12 * 257 + 56] * 1024LL) >> 13));
        EXPECT_EQ(EvaluateTemplate(t.data(), in), expected);
    }
}

TEST(LandmarkPatch, TrainedTemplatesCannotOverflowTheirSums) {
    const std::int16_t* trained = LandmarkTemplates();
    ASSERT_NE(trained, nullptr);
    for (int k = 0; k < kTemplateCount; ++k) {
        const std::int16_t* t = trained + static_cast<std::size_t>(k) * kTemplateStride;
        bool any = false;
        for (int u = 0; u < kHidden1; ++u) {
            std::int64_t s = 0;
            for (int i = 0; i <= kInputCount; ++i) {
                s += std::abs(static_cast<int>(t[u * (kInputCount + 1) + i]));
                any = any || t[u * (kInputCount + 1) + i] != 0;
            }
            EXPECT_LT(s * 1024, std::int64_t{1} << 31) << "template " << k << " unit " << u;
        }
        EXPECT_TRUE(any) << "template " << k << " is empty";
    }
}

TEST(LandmarkPatch, WarpCarriesTheAnchorsOntoTheirTargets) {
    const int W = 200, H = 160;
    const auto image = texture(W, H, 3);
    std::vector<std::int16_t> patch(kPatchPixels);
    PatchTransform t;
    const float p1[2] = {70.0f, 80.0f}, p2[2] = {130.0f, 70.0f};
    ASSERT_TRUE(WarpPatch(image.data(), W, H, p1, p2, kPatchTargets[2][0], kPatchTargets[2][1], patch.data(), t));
    EXPECT_NEAR(t.a * 70 - t.b * 80 + t.tx, 32.0f, 1e-3f);
    EXPECT_NEAR(t.b * 70 + t.a * 80 + t.ty, 26.0f, 1e-3f);
    EXPECT_NEAR(t.a * 130 - t.b * 70 + t.tx, 62.0f, 1e-3f);
    EXPECT_NEAR(t.b * 130 + t.a * 70 + t.ty, 26.0f, 1e-3f);
    // The patch pixel at an anchor target is the image pixel at the anchor.
    EXPECT_NEAR(patch[26 * kPatchSize + 32], image[80 * W + 70], 1);
    // Vertical anchor vectors keep their true angle.
    const float q1[2] = {100.0f, 40.0f}, q2[2] = {100.0f, 100.0f};
    ASSERT_TRUE(WarpPatch(image.data(), W, H, q1, q2, kPatchTargets[3][0], kPatchTargets[3][1], patch.data(), t));
    EXPECT_NEAR(t.a * 100 - t.b * 100 + t.tx, 32.0f, 1e-3f);
    EXPECT_NEAR(t.b * 100 + t.a * 100 + t.ty, 64.0f, 1e-3f);
    // Anchors closer than a pixel give no patch.
    const float r1[2] = {50.0f, 50.0f}, r2[2] = {50.5f, 50.0f};
    EXPECT_FALSE(WarpPatch(image.data(), W, H, r1, r2, kPatchTargets[2][0], kPatchTargets[2][1], patch.data(), t));
}

TEST(LandmarkPatch, PreparedPatchIsStretchedAndEqualised) {
    const auto image = texture(120, 120, 5);
    std::vector<std::int16_t> patch(kPatchPixels);
    PatchTransform t;
    const float p1[2] = {40.0f, 50.0f}, p2[2] = {80.0f, 50.0f};
    ASSERT_TRUE(WarpPatch(image.data(), 120, 120, p1, p2, kPatchTargets[2][0], kPatchTargets[2][1], patch.data(), t));
    auto work = std::make_unique<PatchWork>();
    PreparePatch(patch.data(), 2, *work);
    const int* region = kBarRegion[2];
    int lo = 4096, hi = -1;
    std::vector<int> histogram(2048, 0);
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) {
            const int v = patch[y * kPatchSize + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            ++histogram[v];
        }
    EXPECT_GE(lo, 0);
    EXPECT_EQ(hi, 2047);  // the region's brightest value maps to the top
    // Equalised: about a quarter of the region lies below level 512.
    int below = 0;
    for (int v = 0; v < 512; ++v) below += histogram[v];
    const int n = (region[2] - region[0]) * (region[3] - region[1]);
    EXPECT_NEAR(static_cast<double>(below) / n, 0.25, 0.03);

    std::vector<std::int16_t> bar(kPatchPixels);
    BarResponse(patch.data(), region, bar.data(), *work);
    int saturated = 0;
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) saturated += bar[y * kPatchSize + x] == 2047;
    EXPECT_LE(saturated * 100 / n, 10);
    EXPECT_GE(saturated * 100 / n, 7);
}

TEST(LandmarkAligner, InitialPlacementPutsTheAnchorsByTheRectangle) {
    CVEMLAligner aligner(nullptr);
    // Frontal: k = (100 * 202) >> 10 = 19.
    SPositionVEML2 c = candidate(50, 40, 150, 140, 90);
    aligner.PlaceInitialLandmarks(c);
    EXPECT_EQ(aligner.PoseClass(), 2);
    EXPECT_EQ(c.landmarks[0][0], 69);
    EXPECT_EQ(c.landmarks[0][1], 59);
    EXPECT_EQ(c.landmarks[1][0], 131);
    EXPECT_EQ(c.landmarks[1][1], 59);
    // The mean shape's nose base lies on the eyes' bisector, below them.
    EXPECT_NEAR(c.landmarks[3][0], 100, 1);
    EXPECT_GT(c.landmarks[3][1], 80);

    // Classes 0 and 4 first grow the rectangle by w / 8 on every side.
    c = candidate(50, 40, 150, 140, 160);
    aligner.PlaceInitialLandmarks(c);
    EXPECT_EQ(aligner.PoseClass(), 4);
    EXPECT_EQ(c.left, 38);
    EXPECT_EQ(c.top, 28);
    EXPECT_EQ(c.right, 162);
    EXPECT_EQ(c.bottom, 152);
    EXPECT_EQ(c.landmarks[1][0], 38 + 125 / 3);
    EXPECT_EQ(c.landmarks[1][1], 28 + 125 / 4);
    EXPECT_EQ(c.landmarks[6][0], 38 + 125 / 5);
    EXPECT_EQ(c.landmarks[6][1], 152 - 125 / 3);
    // Landmarks the class lacks stay (0, 0).
    for (int i : {0, 2, 5}) EXPECT_EQ(c.landmarks[i][0] | c.landmarks[i][1], 0);

    // A yaw outside 0..180 keeps the previous class.
    c = candidate(50, 40, 150, 140, 200);
    aligner.PlaceInitialLandmarks(c);
    EXPECT_EQ(aligner.PoseClass(), 4);
}

TEST(LandmarkAligner, MeanShapeLandsExactlyOnTheAnchors) {
    CVEMLAligner aligner(nullptr);
    std::mt19937 rng(11);
    for (int yaw : {20, 60, 90, 120, 160}) {
        aligner.SetPoseClassFromYaw(yaw);
        const int c = aligner.PoseClass();
        for (int trial = 0; trial < 20; ++trial) {
            const std::int32_t v[2] = {static_cast<int>(rng() % 400) - 50, static_cast<int>(rng() % 400) - 50};
            const std::int32_t w[2] = {static_cast<int>(rng() % 400) - 50, static_cast<int>(rng() % 400) - 50};
            SPositionVEML2 cand = candidate(0, 0, 100, 100, yaw);
            aligner.FitMeanShape(cand, v, w);
            EXPECT_EQ(cand.landmarks[kAnchors[c][0]][0], v[0]);
            EXPECT_EQ(cand.landmarks[kAnchors[c][0]][1], v[1]);
            EXPECT_EQ(cand.landmarks[kAnchors[c][1]][0], w[0]);
            EXPECT_EQ(cand.landmarks[kAnchors[c][1]][1], w[1]);
        }
    }
    // Anchors straight above each other are turned like their neighbours one
    // pixel to the side, not treated as angle 0.
    aligner.SetPoseClassFromYaw(120);
    SPositionVEML2 a = candidate(0, 0, 100, 100, 120), b = a;
    const std::int32_t v[2] = {100, 50}, w0[2] = {100, 150}, w1[2] = {101, 150};
    aligner.FitMeanShape(a, v, w0);
    aligner.FitMeanShape(b, v, w1);
    for (int i : {0, 3, 4, 7}) {
        EXPECT_NEAR(a.landmarks[i][0], b.landmarks[i][0], 2) << i;
        EXPECT_NEAR(a.landmarks[i][1], b.landmarks[i][1], 2) << i;
    }
}

TEST(LandmarkAligner, LeastSquaresSimilarityRecoversRotationAndScale) {
    const float q[8] = {-3, 4, 1, 2, -1, -2, 5, 1};  // four points: x values, then y values
    float p[8], out[8];
    const float angle = 0.5f, scale = 2.5f;
    for (int i = 0; i < 4; ++i) {
        p[i] = scale * (std::cos(angle) * q[i] - std::sin(angle) * q[4 + i]) + 17;
        p[4 + i] = scale * (std::sin(angle) * q[i] + std::cos(angle) * q[4 + i]) - 9;
    }
    ASSERT_TRUE(CVEMLAligner::AlignSimilarity(p, q, 4, out));
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[k], q[k], 1e-4f) << k;
    const float flat[8] = {1, 1, 1, 1, 2, 2, 2, 2};
    EXPECT_FALSE(CVEMLAligner::AlignSimilarity(flat, q, 4, out));
}

TEST(LandmarkAligner, ShapeConstraintKeepsTheMeanAndClampsTheMode) {
    CVEMLAligner aligner(nullptr);
    for (int yaw : {90, 122, 159}) {
        aligner.SetPoseClassFromYaw(yaw);
        const ShapeModel& m = ShapeModelOf(aligner.PoseClass());
        const int n = m.count;
        // A similarity copy of the mean: scale 400, 20 degrees, moved.
        SPositionVEML2 c = candidate(0, 0, 100, 100, yaw);
        const float ca = 400 * std::cos(0.35f), sa = 400 * std::sin(0.35f);
        for (int k = 0; k < n; ++k) {
            const float x = m.mean[k], y = m.mean[n + k];
            c.landmarks[m.landmarks[k]][0] = static_cast<int>(std::lround(ca * x - sa * y + 300));
            c.landmarks[m.landmarks[k]][1] = static_cast<int>(std::lround(sa * x + ca * y + 250));
        }
        SPositionVEML2 before = c;
        const float b = aligner.ConstrainShape(c);
        EXPECT_GE(b, m.low);
        EXPECT_LE(b, m.low + m.range);
        for (int k = 0; k < n; ++k)
            for (int d = 0; d < 2; ++d)
                EXPECT_NEAR(c.landmarks[m.landmarks[k]][d], before.landmarks[m.landmarks[k]][d], 1 + 400 * std::fabs(b) * 0.6);

        // Far along the mode: b is clamped to the top of its range.
        for (int k = 0; k < n; ++k) {
            const float x = m.mean[k] + 3.0f * m.eigenvector[k], y = m.mean[n + k] + 3.0f * m.eigenvector[n + k];
            c.landmarks[m.landmarks[k]][0] = static_cast<int>(std::lround(400 * x + 300));
            c.landmarks[m.landmarks[k]][1] = static_cast<int>(std::lround(400 * y + 250));
        }
        EXPECT_FLOAT_EQ(aligner.ConstrainShape(c), m.low + m.range);
    }
}

namespace {

// One update of the constraint's shape parameter for the shape y (class
// order, x values then y values): y aligned onto the model at b, normalised
// by its projection on the mean, projected on the mode and clamped.
float shapeUpdate(const ShapeModel& m, const float* y, float b) {
    const int n = m.count;
    float model[2 * kLandmarkCount] = {}, z[2 * kLandmarkCount] = {};
    for (int k = 0; k < 2 * n; ++k) model[k] = m.mean[k] + b * m.eigenvector[k];
    EXPECT_TRUE(CVEMLAligner::AlignSimilarity(y, model, n, z));
    float dot = 0.0f, next = 0.0f;
    for (int k = 0; k < 2 * n; ++k) dot += z[k] * m.mean[k];
    for (int k = 0; k < 2 * n; ++k) next += (z[k] / dot - m.mean[k]) * m.eigenvector[k];
    return std::clamp(next, m.low, m.low + m.range);
}

}  // namespace

TEST(LandmarkAligner, ShapeConstraintSettlesOnTheFixedPointOfItsUpdate) {
    // The constraint iterates its update from b = 0 until b settles; the
    // constrained shape is the model at that b fitted onto the landmarks.
    // One update is not enough for these shapes: they are off the model in a
    // way that makes the fit depend on b. The first is what the trained
    // templates find in the second pass on AFLW photo 0184-image12729; the
    // others are mean shapes with every point moved (300 px a model unit).
    struct Case {
        int yaw;
        float y[2 * kLandmarkCount];  // present landmarks: x values, then y values
    } cases[] = {
        {90, {60, 97, 65, 83, 81, 51, 67, 90, 53, 55, 74, 79, 78, 91, 86, 80}},
        {90, {477, 633, 515, 457, 577, 460, 538, 566, 472, 365, 683, 528, 546, 710, 580, 482}},
        {122, {366, 487, 535, 639, 496, 694, 360, 482, 534, 532, 499, 613}},
        {159, {612, 366, 599, 429, 465, 377, 515, 479, 595, 464}},
    };
    CVEMLAligner aligner(nullptr);
    for (const Case& t : cases) {
        aligner.SetPoseClassFromYaw(t.yaw);
        const ShapeModel& m = ShapeModelOf(aligner.PoseClass());
        const int n = m.count;
        SPositionVEML2 c = candidate(0, 0, 1000, 1000, t.yaw);
        for (int k = 0; k < n; ++k) {
            c.landmarks[m.landmarks[k]][0] = static_cast<int>(t.y[k]);
            c.landmarks[m.landmarks[k]][1] = static_cast<int>(t.y[n + k]);
        }
        float fixed = 0.0f;
        for (int i = 0; i < 200; ++i) fixed = shapeUpdate(m, t.y, fixed);
        ASSERT_NEAR(shapeUpdate(m, t.y, fixed), fixed, 1e-6f) << t.yaw;
        const float oneUpdate = shapeUpdate(m, t.y, 0.0f);
        ASSERT_GT(std::fabs(oneUpdate - fixed), 0.005f) << t.yaw;

        // The stop rule leaves b short of the fixed point, but far nearer to
        // it than a single update gets.
        const float b = aligner.ConstrainShape(c);
        EXPECT_LE(std::fabs(b - fixed), 0.25f * std::fabs(oneUpdate - fixed)) << t.yaw << ": b " << b << ", fixed point "
                                                                              << fixed << ", one update " << oneUpdate;
        // The landmarks are the model at the fixed point, fitted onto the shape
        // (within what the stop rule leaves: one update there moves them 10 to
        // 17 pixels in the moved mean shapes).
        float model[2 * kLandmarkCount] = {}, fitted[2 * kLandmarkCount] = {};
        for (int k = 0; k < 2 * n; ++k) model[k] = m.mean[k] + fixed * m.eigenvector[k];
        ASSERT_TRUE(CVEMLAligner::AlignSimilarity(model, t.y, n, fitted));
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(c.landmarks[m.landmarks[k]][0], fitted[k], 2.0f) << t.yaw << " landmark " << m.landmarks[k];
            EXPECT_NEAR(c.landmarks[m.landmarks[k]][1], fitted[n + k], 2.0f) << t.yaw << " landmark " << m.landmarks[k];
        }
        // A constrained shape is constrained already (a shape on the model
        // needs only one update, so this alone would not notice a loop cut
        // short).
        const SPositionVEML2 once = c;
        aligner.ConstrainShape(c);
        for (int k = 0; k < n; ++k)
            for (int d = 0; d < 2; ++d)
                EXPECT_NEAR(c.landmarks[m.landmarks[k]][d], once.landmarks[m.landmarks[k]][d], 1) << t.yaw;
    }
}

TEST(LandmarkAligner, CoincidentPointsLeaveTheShape) {
    CVEMLAligner aligner(nullptr);
    aligner.SetPoseClassFromYaw(90);
    SPositionVEML2 c = candidate(0, 0, 100, 100, 90);
    for (auto& p : c.landmarks) p[0] = 40, p[1] = 40;
    aligner.ConstrainShape(c);
    for (auto& p : c.landmarks) EXPECT_TRUE(p[0] == 40 && p[1] == 40);
}

TEST(LandmarkAligner, SearchTiesGoToTheFirstPositionInRowOrder) {
    const auto templates = constantTemplates(-4096);  // every position scores the same
    CVEMLAligner aligner(nullptr, templates.data());
    const auto image = texture(200, 200, 9);
    SPositionVEML2 c = candidate(50, 50, 150, 150, 90);
    aligner.PlaceInitialLandmarks(c);
    aligner.barFilter = 0;
    ASSERT_TRUE(aligner.PreparePatchFrom(image.data(), 200, 200, c));
    int X = 40, Y = 50;
    EXPECT_GT(aligner.SearchLandmark(3, X, Y), 0);
    EXPECT_EQ(X, 40 - 9 + 1);
    EXPECT_EQ(Y, 50 - 9 + 1);
    // Near the border the window is clipped: columns 0..11, inner 1..10.
    X = 3;
    Y = 50;
    aligner.SearchLandmark(3, X, Y);
    EXPECT_EQ(X, 1);
    EXPECT_EQ(Y, 42);
    // Nothing above 0: the position stays, score 0.
    const auto negative = darkTemplates();
    CVEMLAligner dark(nullptr, negative.data());
    dark.PlaceInitialLandmarks(c);
    ASSERT_TRUE(dark.PreparePatchFrom(image.data(), 200, 200, c));
    X = 40;
    Y = 50;
    EXPECT_EQ(dark.SearchLandmark(3, X, Y), 0);
    EXPECT_EQ(X, 40);
    EXPECT_EQ(Y, 50);
    // Far outside the patch: an empty window.
    X = -500;
    EXPECT_EQ(aligner.SearchLandmark(3, X, Y), 0);
}

TEST(LandmarkAligner, EyesOnlyLeavesTheOtherLandmarksWherePlaced) {
    const auto image = texture(240, 240, 13);
    CVEMLAligner aligner(nullptr);
    for (int yaw : {30, 60, 90, 120, 150}) {
        SPositionVEML2 placed = candidate(60, 60, 180, 180, yaw), aligned = placed;
        aligner.PlaceInitialLandmarks(placed);
        aligner.eyesOnly = 1;
        int scores[8] = {-5, -5, -5, -5, -5, -5, -5, -5};
        aligner.Align(image.data(), 240, 240, scores, aligned);
        for (int i = 2; i < 8; ++i) {
            EXPECT_EQ(aligned.landmarks[i][0], placed.landmarks[i][0]) << yaw << " " << i;
            EXPECT_EQ(aligned.landmarks[i][1], placed.landmarks[i][1]) << yaw << " " << i;
        }
        for (int s : scores) EXPECT_EQ(s, -5);
    }
}

TEST(LandmarkAligner, MirroredClassesAreSearchedAsTheirMirrorImages) {
    // A candidate of class 1 on an image gives, mirrored back, what the
    // class-3 search finds on the mirrored image for the mirrored candidate.
    const int W = 220, H = 200;
    const auto image = texture(W, H, 17);
    std::vector<std::uint8_t> flipped(image.size());
    for (int y = 0; y < H; ++y)
        std::reverse_copy(image.begin() + y * W, image.begin() + (y + 1) * W, flipped.begin() + y * W);

    CVEMLAligner aligner(nullptr);
    SPositionVEML2 left = candidate(50, 40, 170, 160, 60);
    aligner.PlaceInitialLandmarks(left);
    SPositionVEML2 right = candidate(0, 0, 0, 0, 120);
    const int swap[8] = {1, 0, 4, 3, 2, 7, 6, 5};
    for (int i = 0; i < 8; ++i) {
        right.landmarks[i][0] = W - left.landmarks[swap[i]][0];
        right.landmarks[i][1] = left.landmarks[swap[i]][1];
    }
    int leftScores[8], rightScores[8];
    aligner.RefineLandmarks(image.data(), W, H, leftScores, left);
    EXPECT_EQ(aligner.PoseClass(), 1);
    aligner.SetPoseClassFromYaw(120);
    aligner.RefineLandmarks(flipped.data(), W, H, rightScores, right);
    for (int i = 0; i < 8; ++i) {
        if (!HasLandmark(1, i)) continue;
        EXPECT_EQ(left.landmarks[i][0], W - right.landmarks[swap[i]][0]) << i;
        EXPECT_EQ(left.landmarks[i][1], right.landmarks[swap[i]][1]) << i;
        EXPECT_EQ(leftScores[i], rightScores[swap[i]]) << i;
    }
    EXPECT_EQ(leftScores[4], 0);  // class 1 has no landmark 4
}

TEST(LandmarkAligner, CoincidentAnchorsSkipTheSearch) {
    const auto image = texture(100, 100, 19);
    CVEMLAligner aligner(nullptr);
    aligner.eyesOnly = 0;
    SPositionVEML2 c = candidate(50, 50, 50, 90, 90);  // zero width: both eyes at one point
    int scores[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    aligner.Align(image.data(), 100, 100, scores, c);
    for (int s : scores) EXPECT_EQ(s, 0);
    for (const auto& p : c.landmarks) {
        EXPECT_EQ(p[0], 50);
        EXPECT_EQ(p[1], 50);
    }
    EXPECT_LE(c.right, 100);
    EXPECT_GE(c.left, 0);
}

TEST(LandmarkAligner, RectangleFollowsTheLandmarksAndIsClipped) {
    CVEMLAligner aligner(nullptr);
    aligner.SetPoseClassFromYaw(90);
    SPositionVEML2 c = candidate(0, 0, 0, 0, 90);
    c.landmarks[0][0] = 100;
    c.landmarks[0][1] = 120;
    c.landmarks[1][0] = 162;
    c.landmarks[1][1] = 118;
    c.landmarks[6][1] = 170;
    aligner.UpdateRectangle(c, 400, 400);
    const int W = (62 << 10) / 620;  // 102
    EXPECT_EQ(c.left, 100 - W * 202 / 1024);
    EXPECT_EQ(c.top, 118 - W * 161 / 1024);
    EXPECT_EQ(c.right, c.left + W);
    EXPECT_EQ(c.bottom, 170 + W / 3);
    aligner.UpdateRectangle(c, 150, 160);
    EXPECT_EQ(c.right, 150);
    EXPECT_EQ(c.bottom, 160);

    // Profile classes: e = trunc(1.75 |P_w - P_v|).
    aligner.SetPoseClassFromYaw(120);
    c.landmarks[1][0] = 100;
    c.landmarks[1][1] = 100;
    c.landmarks[6][0] = 70;
    c.landmarks[6][1] = 140;
    aligner.UpdateRectangle(c, 400, 400);
    const int e = static_cast<int>(1.75 * 50);
    EXPECT_EQ(c.left, 100 - e / 2);
    EXPECT_EQ(c.top, 100 - 3 * e / 14);
    EXPECT_EQ(c.right, c.left + e);
    EXPECT_EQ(c.bottom, 140 + e / 3);
}
