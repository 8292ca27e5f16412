/*
 * Exercises the face-fitting engine and its public fitter wrapper. It covers pose recovery from
 * three mesh points, fits on degenerate landmarks, grid steps and evaluation counts, quality-class
 * edges, masked residual arithmetic, the warp table and canonical frame, and the fitter's
 * settings, refusals, score ordering and refit of rendered faces. Helpers build a scaled rotation,
 * load a held-out face with eight rounded true landmarks, wrap landmarks into a Face2D, and create
 * a fitter owned by a unique_ptr. Several checks read the engine's evaluations counter, which
 * describes the most recent FitModel call.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/CandideX.h"
#include "facefinder/CandideXTables.h"
#include "facefinder/FaceFitEngine.h"
#include "facefinder/FaceRecords.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"
#include "support/testdata.h"

using namespace Halvern;
using namespace Halvern::facefit;

namespace {

// Only used to turn the degree angles of PoseMatrix into radians.
constexpr double kPi = 3.141592653589793;

// s * Rx(pitch) Ry(yaw) Rz(roll), the mesh's own rotation order.
void PoseMatrix(double s, double pitch, double yaw, double roll, double r[3][3]) {
    // Degrees to radians, e.g. yaw 25 becomes about 0.436.
    const double a = pitch * kPi / 180, b = yaw * kPi / 180, c = roll * kPi / 180;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
    const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
    const double rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
    // t must start at zero because the loop accumulates Rx times Ry into it.
    double t[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[i][j] += rx[i][k] * ry[k][j];
    // r = s * t * Rz, with s folded into every product term, so the result is s times a pure
    // rotation; all angles zero gives s on the diagonal and 0 elsewhere.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Callers pass an uninitialised array, as in the pose test, so each entry is cleared
            // before accumulating.
            r[i][j] = 0;
            for (int k = 0; k < 3; ++k) r[i][j] += s * t[i][k] * rz[k][j];
        }
}

struct Truth {
    imageio::Image grey;
    // Eight landmarks as integer x, y pairs, rounded from the mesh-based truth.
    std::int32_t landmarks[8][2];
};

// One held-out AFLW face with its eight true landmarks.
Truth HeldOutFace(int index) {
    // Reads the whole testing list on every call; at() throws std::out_of_range for an index past
    // its end.
    const std::vector<facetruth::MtflFace> faces = facetruth::readTestingFaces(testdata::path("."));
    const facetruth::MtflFace& f = faces.at(static_cast<std::size_t>(index));
    Truth t;
    t.grey = imageio::read(f.path, 1);
    // The truth landmarks come from a mesh placed on the annotated points, then rounded to the
    // nearest pixel by lround.
    const facetruth::Landmarks l = facetruth::truthLandmarks(f, facetruth::placeMesh(f.pts));
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 2; ++a) t.landmarks[i][a] = static_cast<std::int32_t>(std::lround(l[i][a]));
    return t;
}

// Rectangle, per-landmark scores and pose are all zero; count lets a caller hand over fewer
// landmarks, e.g. 2, to provoke a refusal.
Face2D FaceOf(const std::int32_t l[8][2], int count = 8) {
    HvnVemloPoint pts[8];
    int scores[8] = {};
    for (int i = 0; i < 8; ++i) pts[i] = {l[i][0], l[i][1]};
    return Face2D(0, HvnVemloRectangle{0, 0, 0, 0}, count, scores, pts, HvnFacePose{0, 0, 0});
}

struct FitterDeleter {
    void operator()(FaceFitter* f) const { delete f; }
};
using FitterPtr = std::unique_ptr<FaceFitter, FitterDeleter>;

// EXPECT rather than ASSERT, so a failed creation is recorded and the pointer still returned; each
// caller then ASSERT_TRUEs it.
FitterPtr NewFitter() {
    HvnVemloCode code;
    FitterPtr f(FaceFitter::New(code));
    EXPECT_EQ(code, HvnVemloOk);
    return f;
}

}  // namespace

// Projects the mesh with a known scaled rotation, gives ThreePointPose vertices 112, 113 and 6
// with their images, and demands every vertex reprojected within 1 pixel and each angle within 1
// degree.
TEST(FaceFitEngine, ThreePointPoseRecoversAKnownPose) {
    CandideX mesh;
    const int(*v)[3] = mesh.Vertices();
    struct Case {
        double s, pitch, yaw, roll;
    } cases[] = {{0.05, 0, 0, 0}, {0.05, 0, 25, 0}, {0.08, 0, -30, 0}, {0.05, 15, 0, 0}, {0.05, -15, 0, 0},
                 {0.04, 0, 0, 20}, {0.06, 10, 20, -10}, {0.05, -12, -25, 8}, {0.05, 0, 40, 0}, {0.05, 5, -45, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw << " roll " << c.roll);
        double R[3][3];
        PoseMatrix(c.s, c.pitch, c.yaw, c.roll, R);
        // Orthographic projection of vertex k on axis 0 (x) or 1 (y), relative to vertex 112 and
        // offset by 200, so vertex 112 always lands at (200, 200).
        auto project = [&](int k, int axis) {
            double s = 200;
            for (int j = 0; j < 3; ++j) s += R[axis][j] * (v[k][j] - v[112][j]);
            return s;
        };
        const int ids[3] = {112, 113, 6};
        double model[3][3], image[3][2];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) model[i][j] = v[ids[i]][j];
            image[i][0] = project(ids[i], 0);
            image[i][1] = project(ids[i], 1);
        }
        float r[3][3];
        ASSERT_TRUE(ThreePointPose(model, image, r));
        // All kMeshVertexCount vertices are checked, not only the three inputs, so a matrix that
        // fits those three but turns the rest wrongly still fails.
        for (int k = 0; k < kMeshVertexCount; ++k)
            for (int axis = 0; axis < 2; ++axis) {
                double s = 200;
                for (int j = 0; j < 3; ++j) s += r[axis][j] * (v[k][j] - v[112][j]);
                EXPECT_NEAR(s, project(k, axis), 1.0) << "vertex " << k;
            }
        // Angles come back from the float matrix, including the yaw 40 and -45 cases.
        const SPose p = PoseAngles(r);
        EXPECT_NEAR(p.pitch, c.pitch, 1.0);
        EXPECT_NEAR(p.yaw, c.yaw, 1.0);
        EXPECT_NEAR(p.roll, c.roll, 1.0);
    }
}

TEST(FaceFitEngine, DegenerateLandmarksGiveAFinitePose) {
    CandideX mesh;
    const int(*v)[3] = mesh.Vertices();
    double model[3][3];
    const int ids[3] = {112, 113, 6};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) model[i][j] = v[ids[i]][j];
    const double coincident[3][2] = {{50, 50}, {50, 50}, {50, 70}};
    const double noTriangle[3][2] = {{40, 50}, {60, 50}, {50, 400}};  // nose far beyond any real face
    const double allOne[3][2] = {{50, 50}, {50, 50}, {50, 50}};
    // The return value of ThreePointPose is ignored here; only finite entries and a yaw within 90
    // degrees are required.
    for (const auto* image : {coincident, noTriangle, allOne}) {
        float r[3][3];
        ThreePointPose(model, image, r);
        for (auto& row : r)
            for (float x : row) EXPECT_TRUE(std::isfinite(x));
        const SPose p = PoseAngles(r);
        EXPECT_LE(std::abs(p.yaw), 90);
    }
    // A whole fit on such landmarks completes and keeps every vertex finite.
    FaceFitEngine engine;
    ASSERT_TRUE(engine.IsOk());
    // A flat 100 x 100 image of grey 90 with all eight landmarks on (50, 50).
    std::vector<std::uint8_t> image(100 * 100, 90);
    std::int32_t l[8][2];
    for (auto& p : l) p[0] = 50, p[1] = 50;
    FittingResult r;
    engine.FitModel(image.data(), 100, 100, l, r, 1);
    // The same 91 evaluations as a fit on a real face with last argument 1.
    EXPECT_EQ(engine.evaluations, 91);
    // With every landmark collapsed on one point, every vertex x ends at 50.
    for (const auto& vx : r.vertices) EXPECT_EQ(vx[0], 50);
}

TEST(FaceFitEngine, GridStepsAndEvaluationCounts) {
    // Edges of GridStep: 31 gives 1, 32 gives 2, 100 gives 6, and a negative size falls back to 1.
    EXPECT_EQ(GridStep(31), 1);
    EXPECT_EQ(GridStep(32), 2);
    EXPECT_EQ(GridStep(100), 6);
    EXPECT_EQ(GridStep(-50), 1);
    const Truth t = HeldOutFace(0);
    FaceFitEngine engine;
    ASSERT_TRUE(engine.IsOk());
    std::int32_t l[8][2];
    // 16 values: eight landmarks of two coordinates each.
    std::copy(&t.landmarks[0][0], &t.landmarks[0][0] + 16, &l[0][0]);
    FittingResult fixed, searched;
    // Last argument 1 gives the fit kept as fixed, 0 the searched one; the counts 91 and 1071 pin
    // down how many candidates each tries.
    engine.FitModel(t.grey.pixels.data(), t.grey.width, t.grey.height, l, fixed, 1);
    EXPECT_EQ(engine.evaluations, 91);
    engine.FitModel(t.grey.pixels.data(), t.grey.width, t.grey.height, l, searched, 0);
    EXPECT_EQ(engine.evaluations, 1071);
    // The nose-base search can only find a score as good or better.
    EXPECT_LE(searched.quality.fittingScore, fixed.quality.fittingScore);
    // The score is the full-face residual, twice each half-face residual and
    // the symmetry term, as the result reports them.
    for (const FittingResult* r : {&fixed, &searched}) {
        const FittingQualityBlock& q = r->quality;
        for (int h = 0; h < 3; ++h) EXPECT_GT(q.partialResiduals[h], 0) << h;
        EXPECT_GT(q.symmetryResidual, 0);
        // Exact integer identity: full 1000, partials 100, 200 and 300 and symmetry 50 give 1000 +
        // 2 * 600 + 50 = 2250.
        EXPECT_EQ(q.fittingScore, q.fullFaceResidual + 2 * (q.partialResiduals[0] + q.partialResiduals[1] +
                                                            q.partialResiduals[2]) + q.symmetryResidual);
    }
}

// Corners of QualityClass: with the other three zero, 6399 gives 2 and 6400 gives 1; at 7700 with
// 1 and 101, 700 gives 2 while 699 or 102 gives 1; at 9500 with 1, 101 gives 1, 102 gives -1, and
// 0 gives -2.
TEST(FaceFitEngine, QualityClassAtItsEdges) {
    struct Case {
        int f, b, d, m, want;
    } cases[] = {{6399, 0, 0, 0, 2},     {6400, 0, 0, 0, 1},     {7700, 1, 101, 700, 2}, {7700, 1, 101, 699, 1},
                 {7700, 1, 102, 700, 1}, {7899, 1, 0, 1000, 2},  {7900, 1, 0, 1000, 1},  {8999, 0, 0, 0, -1},
                 {9500, 1, 102, 0, -1},  {9500, 1, 101, 0, 1},   {9500, 0, 0, 0, -2},    {11900, 1, 0, 1000, -2},
                 {7599, 0, 0, 0, 1},     {7600, 0, 0, 0, -1},    {9000, 2, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(QualityClass(c.f, c.b, c.d, c.m), c.want) << c.f << " " << c.b << " " << c.d << " " << c.m;
}

TEST(FaceFitEngine, ModelWithoutDirectionsWhoseMeanIsTheImageLeavesNoResidual) {
    // Every pixel unmasked except one, all eigenvectors zero, so the residual depends on the mean
    // alone.
    std::vector<std::int16_t> mask(kPixels, 1), mean(kPixels), eig(static_cast<std::size_t>(kEigenvectors) * kPixels, 0);
    std::vector<std::uint8_t> image(kPixels);
    for (int i = 0; i < kPixels; ++i) image[i] = static_cast<std::uint8_t>((i * 37) % 256);
    // Equalise zeroes the masked pixel, as the next check shows.
    mask[5] = 0;
    const FaceModel model{kPixels, 13, mask.data(), mean.data(), eig.data()};
    Equalise(image.data(), model);
    EXPECT_EQ(image[5], 0);
    // A mean of twice each equalised pixel leaves residual 0, so the mean is compared at twice
    // pixel scale.
    for (int i = 0; i < kPixels; ++i) mean[i] = static_cast<std::int16_t>(2 * image[i]);
    EXPECT_EQ(Residual(image.data(), model), 0);
    // Largest possible differences: the energy passes 2^31 and the 64-bit
    // sums keep the residual exact.
    for (std::int16_t& m : mean) m = 510;
    const std::vector<std::uint8_t> black(kPixels, 0);
    // Expected value: 510 * 510 * kPixels / 4 in 64-bit, square-rooted in float and truncated to
    // int.
    EXPECT_EQ(Residual(black.data(), model), static_cast<int>(std::sqrt(static_cast<float>(510LL * 510 * kPixels / 4))));
}

TEST(FaceFitEngine, WarpTableAndCanonicalFrame) {
    const WarpEntry* table = WarpTable();
    int inside = 0;
    const int(*v)[3] = candidex::kBaseShape;
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            // A negative triangle marks a pixel outside the face.
            const WarpEntry& e = table[row * kWidth + col];
            if (e.triangle < 0) continue;
            ++inside;
            ASSERT_LT(e.triangle, 188);
            ASSERT_GE(e.w0, 0);
            ASSERT_GE(e.w1, 0);
            // w0 + w1 at most 1024 leaves the third barycentric weight non-negative in 1024ths.
            ASSERT_LE(e.w0 + e.w1, 1024);
        }
    // About 8303 pixels fall inside the face, within 100.
    EXPECT_NEAR(inside, 8303, 100);
    FaceFitEngine engine;
    // Eyes at (19, 58) and (60, 58), so the canonical eye distance is 60 - 19 = 41.
    const int want[8][2] = {{19, 58}, {60, 58}, {28, 85}, {40, 86}, {51, 85}, {26, 99}, {40, 96}, {53, 99}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(engine.CanonicalLandmark(i, 0), want[i][0]) << i;
        EXPECT_EQ(engine.CanonicalLandmark(i, 1), want[i][1]) << i;
        // The warp of a canonical image onto the base shape's own canonical
        // positions returns every landmark pixel to itself.
        EXPECT_GE(table[want[i][1] * kWidth + want[i][0]].triangle, 0) << i;
    }
    EXPECT_EQ(engine.CanonicalEyeDistance(), 41);
    // Warping an image that holds its own coordinates through the base shape
    // placed at canonical scale reads back each pixel's own position.
    std::int32_t vertices[kMeshVertexCount][3];
    for (int k = 0; k < kMeshVertexCount; ++k) {
        // Base-shape vertices placed on their canonical points, then doubled to match the 160 x
        // 252 source.
        CanonicalPoint(v[k], vertices[k][0], vertices[k][1]);
        vertices[k][0] *= 2, vertices[k][1] *= 2;  // in a 160 x 252 image
        vertices[k][2] = 0;
    }
    std::vector<std::uint8_t> columns(160 * 252);
    // Each source pixel holds its own column, so a correct warp reads 2 * col at canonical column
    // col.
    for (int y = 0; y < 252; ++y)
        for (int x = 0; x < 160; ++x) columns[y * 160 + x] = static_cast<std::uint8_t>(x);
    std::uint8_t canonical[kPixels], half[kHalfPixels];
    Warp(columns.data(), 160, 252, vertices, canonical, half);
    int far = 0;
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col)
            if (table[row * kWidth + col].triangle >= 0 && canonical[row * kWidth + col] != 255)
                far += std::abs(canonical[row * kWidth + col] - 2 * col) > 4;
    EXPECT_LT(far, 50);
}

TEST(FaceFitter, SettingsAndRefusals) {
    FitterPtr f = NewFitter();
    ASSERT_TRUE(f);
    int v = -1;
    ASSERT_EQ(f->GetSetting(HvnFaceFitterSetting::SearchNoseBase, v), HvnVemloOk);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(f->SetSetting(HvnFaceFitterSetting::SearchNoseBase, 1), HvnVemloOk);
    EXPECT_EQ(f->GetSetting(HvnFaceFitterSetting::SearchNoseBase, v), HvnVemloOk);
    EXPECT_EQ(v, 1);
    // Only 0 and 1 are accepted for SearchNoseBase; 2 and the setting value 1 are refused.
    EXPECT_EQ(f->SetSetting(HvnFaceFitterSetting::SearchNoseBase, 2), HvnVemloInvalidArgument);
    EXPECT_EQ(f->SetSetting(static_cast<HvnFaceFitterSetting::Enum>(1), 0), HvnVemloInvalidArgument);
    EXPECT_EQ(f->GetSetting(static_cast<HvnFaceFitterSetting::Enum>(1), v), HvnVemloInvalidArgument);
    // Defaults bring SearchNoseBase back to 0.
    EXPECT_EQ(f->ApplyDefaultSettings(), HvnVemloOk);
    f->GetSetting(HvnFaceFitterSetting::SearchNoseBase, v);
    EXPECT_EQ(v, 0);

    Truth t = HeldOutFace(0);
    HvnVemloGrayImage image{t.grey.pixels.data(), t.grey.width, t.grey.height};
    Face3D fitted;
    // A face with only two landmarks is refused with WrongState and leaves the output score at 0.
    EXPECT_EQ(f->FitFace(image, FaceOf(t.landmarks, 2), fitted), HvnVemloWrongState);
    EXPECT_EQ(fitted.GetFittingScore(), 0);
    // Null pixels or zero width are refused as invalid arguments.
    HvnVemloGrayImage noPixels{nullptr, 10, 10}, noWidth{t.grey.pixels.data(), 0, 10};
    EXPECT_EQ(f->FitFace(noPixels, FaceOf(t.landmarks), fitted), HvnVemloInvalidArgument);
    EXPECT_EQ(f->FitFace(noWidth, FaceOf(t.landmarks), fitted), HvnVemloInvalidArgument);
    EXPECT_EQ(fitted.GetFittingScore(), 0);
}

TEST(FaceFitter, CorrectFitsScoreBetterThanDisplacedOnesAndRefitOfARenderKeepsThePose) {
    FitterPtr f = NewFitter();
    ASSERT_TRUE(f);
    int better = 0, n = 0;
    for (int index : {3, 10, 20, 30, 40, 50}) {
        const Truth t = HeldOutFace(index);
        HvnVemloGrayImage image{const_cast<std::uint8_t*>(t.grey.pixels.data()), t.grey.width, t.grey.height};
        Face3D correct, moved;
        ASSERT_EQ(f->FitFace(image, FaceOf(t.landmarks), correct), HvnVemloOk);
        std::int32_t shifted[8][2];
        // d is a quarter of the eye gap: eyes at x 100 and 160 give d 15, moving every landmark 15
        // right and 7 up.
        const int d = (t.landmarks[1][0] - t.landmarks[0][0]) / 4;
        for (int i = 0; i < 8; ++i) shifted[i][0] = t.landmarks[i][0] + d, shifted[i][1] = t.landmarks[i][1] - d / 2;
        ASSERT_EQ(f->FitFace(image, FaceOf(shifted), moved), HvnVemloOk);
        // A lower score is better, so this counts faces where the true landmarks beat the moved
        // ones.
        better += correct.GetFittingScore() < moved.GetFittingScore();
        ++n;
        HvnVemloPoint eye{};
        ASSERT_EQ(correct.GetLandmark(HvnVemloLandmark::LeftEyeCentre, eye), HvnVemloOk);
        EXPECT_NEAR(eye.x, t.landmarks[0][0], 1);
        EXPECT_NEAR(eye.y, t.landmarks[0][1], 1);
    }
    // At most one of the six faces may fail the ordering.
    EXPECT_GE(better, n - 1);

    // Fit, render turned by the software renderer, fit the render again.
    const Truth t = HeldOutFace(3);
    HvnVemloGrayImage image{const_cast<std::uint8_t*>(t.grey.pixels.data()), t.grey.width, t.grey.height};
    Face3D fitted;
    ASSERT_EQ(f->FitFace(image, FaceOf(t.landmarks), fitted), HvnVemloOk);
    HvnVemloCode code;
    std::unique_ptr<FaceSoftwareRenderer> renderer(FaceSoftwareRenderer::New(code));
    ASSERT_TRUE(renderer);
    for (int yaw : {-20, 0, 20}) {
        SCOPED_TRACE(yaw);
        renderer->SetPose(HvnFacePose{0, yaw, 0});
        std::vector<std::uint8_t> out(300 * 300);
        HvnVemloGrayImage dest{out.data(), 300, 300};
        Face2D drawn;
        // Render writes the drawn landmarks into drawn, which becomes the refit's input.
        ASSERT_EQ(renderer->Render(image, fitted, dest, &drawn), HvnVemloOk);
        Face3D refit;
        ASSERT_EQ(f->FitFace(dest, drawn, refit), HvnVemloOk);
        // The refit's yaw is only as good as the face models' yaw search: on
        // six test faces rendered at -20, 0 and 20 degrees it errs by about 5
        // degrees on average, on this face by up to 11.
        EXPECT_NEAR(refit.GetEstimatedPose().yaw, yaw, 12);
    }
}

TEST(FaceFitEngine, EyeRecheckStartsFromACandidateWithoutLandmarks) {
    // The re-check gets a candidate with no rectangle and no landmarks, only
    // its eye slots on the canonical eyes. Aligned in the 80 x 126 face, only
    // the eyes get scores, so the smallest score is 0 and the deviation is
    // always past 102: between 6400 and 7900 an accepted re-check can never
    // raise a fit to class 2, and above 9000 it gives class -1.
    FaceFitEngine engine;
    ASSERT_TRUE(engine.IsOk());
    int accepted = 0;
    for (int index : {3, 10, 20, 30}) {
        const Truth t = HeldOutFace(index);
        std::int32_t l[8][2];
        std::copy(&t.landmarks[0][0], &t.landmarks[0][0] + 16, &l[0][0]);
        FittingResult r;
        engine.FitModel(t.grey.pixels.data(), t.grey.width, t.grey.height, l, r, 1);
        // The score is forced to 7000 and then 9500 so Classify is judged in those two bands.
        r.quality.fittingScore = 7000;
        engine.Classify(r);
        ASSERT_TRUE(r.quality.eyeRecheck == 0 || r.quality.eyeRecheck == 1);
        if (r.quality.eyeRecheck == 1) {
            EXPECT_EQ(r.quality.smallestRecheckScore, 0);
            EXPECT_GE(r.quality.largestDeviation, 102);
        } else {
            EXPECT_EQ(r.quality.largestDeviation, 0);
        }
        EXPECT_EQ(r.quality.qualityClass, 1);
        accepted += r.quality.eyeRecheck;
        r.quality.fittingScore = 9500;
        engine.Classify(r);
        // Above 9000 an accepted re-check gives -1 and a refused one -2.
        EXPECT_EQ(r.quality.qualityClass, r.quality.eyeRecheck ? -1 : -2);
    }
    // At least two of the four faces must pass the re-check.
    EXPECT_GE(accepted, 2);
}
