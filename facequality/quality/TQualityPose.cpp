/*
 * Estimates head pose from a face framed in the canonical layout and turns it into up to four
 * sub-scores chosen by `flags`: subspace, yaw, pitch and roll. Roll comes from the eye line alone.
 * The other three come from EstimatePose, which builds a feature image (gradient orientations on
 * the left half, Laplacian-of-Gaussian zero crossings on the right), projects it onto the pose
 * basis and finds the nearest of the kPosePoints manifold points, laid out in pitch rows by yaw
 * columns. Each selected sub-score goes through its mapper, and their mean becomes the score. Only
 * Compute with mode 1 and usable eyes reaches that path. RunPoseEntry turns the evaluator's
 * selected cells into flags and publishes the sub-scores.
 */
#include "facequality/quality/TQualityPose.h"

#include <cmath>
#include <cstdlib>

#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/Kernels.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

// Manifold point indices in order of falling subspace value: the point at position r gets 1 -
// r/87, so the first gets 1 and the last gets 0. EstimatePose searches this table without a bound,
// so every index the nearest search can return must appear in it.
const int kPoseFrontalOrder[kPosePoints] = {
    38, 39, 50, 49, 48, 37, 26, 27, 28, 29, 40, 51, 62, 61, 60, 59, 58, 47, 36, 25, 14, 15,
    16, 17, 18, 19, 30, 41, 52, 63, 74, 73, 72, 71, 70, 69, 68, 57, 46, 35, 24, 13, 2,  3,
    4,  5,  6,  7,  8,  9,  20, 31, 42, 53, 64, 75, 86, 85, 84, 83, 82, 81, 80, 79, 78, 67,
    56, 45, 34, 23, 12, 1,  10, 21, 32, 43, 54, 65, 76, 87, 77, 66, 55, 44, 33, 22, 11, 0};

const float kPoseSubspaceX[5] = {0.01f, 0.32f, 0.6274f, 0.6757f, 0.9793f};
const float kPoseSubspaceY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kPoseStepX[5] = {5.0f, 10.0f, 16.0f, 20.0f, 48.0f};
const float kPoseStepY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// Roll knots are in degrees: 5 maps to 1 and 90 maps to 0.
const float kPoseRollX[5] = {5.0f, 10.0f, 16.0f, 25.0f, 90.0f};
const float kPoseRollY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

constexpr float kRadiansToDegrees = 57.295784f;
// Subspace value per position in the frontal order (1/87).
constexpr float kOrderStep = 0.011494253f;
// Marks a step for which no manifold point was found; the mappers take its magnitude like any
// other step.
constexpr float kNoStep = -99.0f;

// A zero-filled one-channel kernel, w wide and h high: Kernel(1, L) is a column and Kernel(L, 1)
// is a row.
ImageT<float> Kernel(int w, int h) {
    ImageT<float> k;
    k.Create(1, w, h, 0.0f);
    return k;
}

// (face correlated with `first`) correlated with `second`.
void Separable(const ImageT<float>& first, const ImageT<float>& second, ImageT<unsigned char>& face,
               ImageT<float>& out) {
    ImageT<float> pass;
    Correlate2D(first, face, pass);
    Correlate2D(second, pass, out);
}

}  // namespace

// Maps values symmetrically around 0 into bytes, where M is the largest magnitude in the ROI: -M
// goes to 0, 0 to 127.5 and M to 255. Example: values from -2 to 1 give M = 2, and 1 becomes 3 *
// 255 / 4 = 191.25, stored as 191. Only the ROI is written; the rest of dst keeps what it held.
void ScaleSymmetricToBytes(const ImageT<float>& src, ImageT<unsigned char>& dst) {
    if (dst.width != src.width || dst.height != src.height) {
        dst.Create(1, src.width, src.height, static_cast<unsigned char>(0));
    }
    // An empty source leaves dst sized but unwritten.
    if (src.count <= 0) return;
    const bool roi = src.roiActive && !src.ROICoversImage();
    int x0 = 0, y0 = 0, x1 = src.width - 1, y1 = src.height - 1;
    if (roi) {
        x0 = std::max(src.roiX0, 0);
        y0 = std::max(src.roiY0, 0);
        x1 = std::min(src.roiX1, src.width - 1);
        y1 = std::min(src.roiY1, src.height - 1);
    }
    float lo = 0.0f, hi = 0.0f;
    bool first = true;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float v = *src.PixelAt(x, y);
            if (first || v < lo) lo = v;
            if (first || v > hi) hi = v;
            first = false;
        }
    const float M = std::max(std::fabs(lo), std::fabs(hi));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // A flat image has no scale of its own: it becomes the middle grey.
            const float v = M > 0.0f ? (*src.PixelAt(x, y) + M) * 255.0f / (2.0f * M) : 127.0f;
            *dst.PixelAt(x, y) = LowByteOfTrunc(v);
        }
}

void PoseZeroCrossings(ImageT<unsigned char>& face, float sigma, ImageT<float>& crossings) {
    // Sigma is floored at 0.203. With sigma 1, half = int(2.964) = 2, so the kernels are 5 long.
    const float s = std::max(sigma, 0.203f);
    const int half = static_cast<int>(2.464f * s + 0.5f);
    const int L = 2 * half + 1;
    ImageT<float> gv = Kernel(1, L), gh = Kernel(L, 1), d2h = Kernel(L, 1), d2v = Kernel(1, L);
    gv.SetNormalizedGaussian1D(s);
    gh.SetNormalizedGaussian1D(s);
    d2h.SetGaussianSecondDerivative1D(s);
    d2v.SetGaussianSecondDerivative1D(s);
    ImageT<float> ixx, iyy;
    Separable(gv, d2h, face, ixx);
    Separable(gh, d2v, face, iyy);
    ixx += iyy;  // the Laplacian of Gaussian

    const int W = face.width, H = face.height;
    crossings.Create(1, W, H, 0.0f);
    if (W < 3 || H < 3) return;
    // The test reads all 8 neighbours, so it runs one pixel inside the Laplacian's ROI. The
    // crossings' ROI is set to that interior at the end, and images smaller than 3 x 3 stay all
    // zero.
    const int x0 = std::max(ixx.roiX0, 0) + 1, y0 = std::max(ixx.roiY0, 0) + 1;
    const int x1 = std::min(ixx.roiX1, W - 1) - 1, y1 = std::min(ixx.roiY1, H - 1) - 1;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const auto at = [&](int dx, int dy) { return *ixx.PixelAt(x + dx, y + dy); };
            const float v = at(0, 0);
            bool crossing = false;
            // A positive pixel is marked when any of its 8 neighbours is negative. A pixel within
            // 1e-5 of 0 is marked when one of its four opposite neighbour pairs changes sign.
            // Negative pixels are never marked, so a crossing is drawn on its positive side.
            if (v > 0.0f) {
                for (int dy = -1; dy <= 1 && !crossing; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx != 0 || dy != 0) && at(dx, dy) < 0.0f) {
                            crossing = true;
                            break;
                        }
            } else if (v > -0.00001f && v < 0.00001f) {
                crossing = at(-1, 0) * at(1, 0) < 0.0f || at(0, -1) * at(0, 1) < 0.0f ||
                           at(-1, -1) * at(1, 1) < 0.0f || at(-1, 1) * at(1, -1) < 0.0f;
            }
            if (crossing) *crossings.PixelAt(x, y) = 1.0f;
        }
    }
    crossings.SetROI(x0, y0, x1, y1);
}

void PoseOrientations(ImageT<unsigned char>& face, float sigma, ImageT<float>& orientations) {
    const float s = std::max(sigma, 0.25f);
    // Sigma is floored at 0.25; sigma 1 gives L = int(3.5) = 3.
    const int L = static_cast<int>(2.0f * s + 1.5f);
    ImageT<float> gv = Kernel(1, L), gh = Kernel(L, 1), dh = Kernel(L, 1), dv = Kernel(1, L);
    gv.SetGaussian1D(s);
    gh.SetGaussian1D(s);
    dh.SetGaussianDerivative1D(s);
    dv.SetGaussianDerivative1D(s);
    ImageT<float> ix, iy;
    Separable(gv, dh, face, ix);
    Separable(gh, dv, face, iy);
    orientations.Create(1, face.width, face.height, 0.0f);
    // The gradient direction of each pixel, in radians from -pi to pi, over the whole image.
    for (int i = 0; i < orientations.count; ++i) orientations.data[i] = std::atan2(iy.data[i], ix.data[i]);
}

TQualityPose::TQualityPose()
    : rawScore(0.0f),
      secondResult(0.0f),
      subScores{0.0f, 0.0f, 0.0f, 0.0f},
      subspaceValue(0.0f),
      yawStep(0.0f),
      pitchStep(0.0f),
      rollAngle(0.0f),
      eyeDistance(0.0f),
      minEyeDistance(5),
      mode(0),
      flags(kSubspace),
      face(90, 1),
      canonicalReady(0) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

// Only the subspace sub-score is selected by default, and yaw and pitch share one set of step
// knots.
void TQualityPose::InitParameters() {
    rawScore = 0.0f;
    secondResult = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    flags = kSubspace;
    minEyeDistance = 5;
    mappers[0].SetKnots(kPoseSubspaceX, kPoseSubspaceY, 5);
    mappers[1].SetKnots(kPoseStepX, kPoseStepY, 5);
    mappers[2].SetKnots(kPoseStepX, kPoseStepY, 5);
    mappers[3].SetKnots(kPoseRollX, kPoseRollY, 5);
    face.SetCustomLayout(kFaceEyeDistance, 0.5f, 0.5f, 1.2f, 1.6f);
    canonicalReady = 0;
}

void TQualityPose::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    // Keeps eye1 the left eye, so the roll's x difference is never negative and the
    // canonical-input test in MakeFeatureImage sees the left eye as eye1.
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

int TQualityPose::CheckEyes() {
    // Eyes that put the face outside the image, or leave only a sliver of
    // it in, leave too little of it to judge (the warp would fill the face).
    return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance) &&
                   FaceOnEyesInImage(face, eye1, eye2, view.width, view.height)
               ? 1
               : 0;
}

float TQualityPose::Compute(int m) {
    if (!HasImage()) return -1.0f;
    if (view.channels != 1 && view.channels != 3) {
        // Sub-scores that read 0 would be published as the worst pose.
        rawScore = -1.0f;
        for (int s = 0; s < 4; ++s)
            if ((flags & (1 << s)) != 0) subScores[s] = -1.0f;
        score = -1.0f;
        return -1.0f;
    }
    mode = m;
    rawScore = 0.0f;
    secondResult = 0.0f;
    // Eyes that fail leave every sub-score and the score at 0, not -1, so RunPoseEntry publishes
    // them as 0. The step and angle fields get fixed values that no mapper reads on this path.
    if (CheckEyes() == 0) {
        subspaceValue = 0.0f;
        for (float& s : subScores) s = 0.0f;
        yawStep = eye1.x != 0 && eye1.y != 0 ? 5.0f : -5.0f;
        pitchStep = 4.0f;
        rollAngle = 90.0f;
    } else if (mode == 1) {
        ComputeSubScores();
    }
    score = rawScore;
    return score;
}

void TQualityPose::ComputeSubScores() {
    int count = 0;
    canonicalReady = 0;
    if ((flags & kRoll) != 0) {
        // Since eye1 is the left eye, the angle lies in 0..90 degrees. Example: eye2 10 below and
        // 90 right of eye1 gives atan2(10, 90) = 0.111 rad, about 6.3 degrees.
        rollAngle = std::fabs(std::atan2(static_cast<float>(eye2.y - eye1.y), static_cast<float>(eye2.x - eye1.x))) *
                    kRadiansToDegrees;
        subScores[3] = mappers[3].Map(rollAngle);
        rawScore += subScores[3];
        ++count;
    }
    // One estimate serves the subspace, yaw and pitch sub-scores.
    if ((flags & (kSubspace | kYaw | kPitch)) != 0) EstimatePose();
    if ((flags & kSubspace) != 0) {
        rawScore += subScores[0];
        ++count;
    }
    // Runs for pitch alone too, so the yaw sub-score then also enters the mean. A nearest point
    // two columns right of the frontal column gives yawStep 2, mapped as |2 * kPoseGridStep|.
    if ((flags & (kYaw | kPitch)) != 0) {
        const int n = manifold.nearest;
        if (n >= 0) {
            manifold.nearestPitchRow = n / kPoseYawColumns;
            manifold.nearestYawColumn = n % kPoseYawColumns;
            yawStep = static_cast<float>(manifold.nearestYawColumn - kPoseFrontalColumn);
        } else {
            yawStep = kNoStep;
        }
        manifold.yawStep = yawStep;
        subScores[1] = mappers[1].Map(std::fabs(static_cast<float>(kPoseGridStep) * yawStep));
        rawScore += subScores[1];
        ++count;
    }
    if ((flags & kPitch) != 0) {
        pitchStep = BestPitch();
        manifold.pitchStep = pitchStep;
        subScores[2] = mappers[2].Map(std::fabs(static_cast<float>(kPoseGridStep) * pitchStep));
        rawScore += subScores[2];
        ++count;
    }
    // No flag selects nothing to average: the score stays 0.
    rawScore = count > 0 ? rawScore / static_cast<float>(count) : 0.0f;
}

bool TQualityPose::MakeFeatureImage() {
    const int W = kFaceWidth, H = kFaceHeight;
    // An input of the canonical size with one channel and eyes within 1 of (10, 24) and (29, 24)
    // counts as already framed. In that case canonicalReady stays 0.
    if (view.width == W && view.height == H && view.channels == 1 && std::abs(eye1.x - 10) < 2 &&
        std::abs(eye1.y - 24) < 2 && std::abs(eye2.x - 29) < 2 && std::abs(eye2.y - 24) < 2) {
        // Already the canonical face: used as it is.
        canonicalGrey.Create(1, W, H);
        std::copy(view.data, view.data + W * H, canonicalGrey.data);
    } else {
        if (view.channels != 1 && view.channels != 3) return false;
        // Eyes that place no frame give no feature image, and EstimatePose then leaves its results
        // at 0.
        if (!face.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                          static_cast<float>(eye2.y)))
            return false;
        face.sourceWidth = view.width;
        face.sourceHeight = view.height;
        face.interpolation = 1;
        if (canonicalGrey.width != W || canonicalGrey.height != H) {
            canonicalGrey.Create(1, W, H, static_cast<unsigned char>(0));
        }
        if (canonicalColour.width != W || canonicalColour.height != H) {
            canonicalColour.Create(1, W, H, 0);
        }
        unsigned char* rgb = reinterpret_cast<unsigned char*>(canonicalColour.data);
        if (view.channels == 3) {
            RotateScaleResampleRGB(view.data, view.width, view.height, rgb, W, H, face.originX, face.originY,
                                   face.srcScale, face.angle, face.interpolation, 0);
        } else {
            // The grey resample gives each channel of a grey colour image
            // exactly; no colour copy of the whole input is needed.
            RotateScaleResample(view.data, view.width, view.height, canonicalGrey.data, W, H, face.originX,
                                face.originY, face.srcScale, face.angle, face.interpolation, 0);
            for (int i = 0; i < W * H; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = canonicalGrey.data[i];
        }
        // Both paths end by taking grey from the colour copy, so grey and colour inputs pass
        // through the same luma step.
        for (int i = 0; i < W * H; ++i)
            canonicalGrey.data[i] = LumaOf(static_cast<float>(rgb[3 * i]), static_cast<float>(rgb[3 * i + 1]),
                                           static_cast<float>(rgb[3 * i + 2]));
        canonicalReady = 1;
    }
    canonicalGrey.SetFullROI();

    // 0.041666668 is 1/24, so sigma is a 24th of the frame's eye distance.
    const float sigma = static_cast<float>(kFaceEyeDistance) * 0.041666668f;
    ImageT<float> zeroCrossings, orientations;
    PoseZeroCrossings(canonicalGrey, sigma, zeroCrossings);
    PoseOrientations(canonicalGrey, sigma, orientations);

    // The orientation bytes fill columns 0..W-1 and the crossing bytes start at column W.
    feature.Create(1, kFeatureWidth, H, static_cast<unsigned char>(0));
    ImageT<unsigned char> half;
    ScaleSymmetricToBytes(orientations, half);
    for (int y = 0; y < H; ++y) std::copy(half.PixelAt(0, y), half.PixelAt(0, y) + W, feature.PixelAt(0, y));
    // Only the crossings' ROI is written over the orientation bytes, so the
    // right half's border ring repeats the left half's.
    ScaleSymmetricToBytes(zeroCrossings, half);
    for (int y = 0; y < H; ++y) std::copy(half.PixelAt(0, y), half.PixelAt(0, y) + W, feature.PixelAt(W, y));
    return true;
}

void TQualityPose::EstimatePose() {
    subspaceValue = 0.0f;
    subScores[0] = 0.0f;
    manifold.Clear();
    if (!PoseModelTablesComplete() || !MakeFeatureImage()) return;
    // A failed projection is thrown as kAllocationError out of Compute.
    if (!Project(manifold.subspace, feature.data, sdk_table_PoseMean, sdk_table_PoseBasis)) throw kAllocationError;
    const float* c = manifold.subspace.coefficients.data;
    for (int j = 0; j < kPosePoints; ++j) {
        float d = 0.0f;
        // The L1 distance between the coefficients and point j; the manifold table stores
        // coefficient k of point j at k * kPosePoints + j.
        for (int k = 0; k < kPoseCoefficients; ++k) d += std::fabs(c[k] - sdk_table_PoseManifold[k * kPosePoints + j]);
        manifold.distances[j] = d;
    }
    int n = 0;
    // Ties go to the lower index.
    for (int j = 1; j < kPosePoints; ++j)
        if (manifold.distances[j] < manifold.distances[n]) n = j;
    manifold.nearest = n;
    int r = 0;
    while (kPoseFrontalOrder[r] != n) ++r;
    // Example: a nearest point at position 10 gives 1 - 10/87 = 0.885.
    subspaceValue = 1.0f - static_cast<float>(r) * kOrderStep;
    manifold.subspaceValue = subspaceValue;
    subScores[0] = mappers[0].Map(subspaceValue);
}

float TQualityPose::BestPitch() {
    const int n = manifold.nearest;
    if (n < 0) return kNoStep;
    const int column = n % kPoseYawColumns;
    int best = 0;
    // Within the nearest point's yaw column, the pitch row of least distance wins, with ties going
    // to the lower row index. The step counts rows from the frontal row.
    for (int j = 1; j < kPosePitchRows; ++j)
        if (manifold.distances[kPoseYawColumns * j + column] < manifold.distances[kPoseYawColumns * best + column])
            best = j;
    manifold.bestPitchRow = best;
    return static_cast<float>(best - kPoseFrontalRow);
}

void RunPoseEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // Cells 21, 20, 19, 18 take sub-scores 0 (subspace), 1 (yaw), 2 (pitch), 3 (roll).
    static constexpr int kCellOf[4] = {21, 20, 19, 18};
    // Each selected cell is first set to 0 and adds its bit. With no cell selected, the metric
    // keeps its default flag and nothing is written.
    int selector = 0;
    for (int s = 0; s < 4; ++s) {
        if (!ev.Selected(kCellOf[s])) continue;
        ev.SetResult(kCellOf[s], 0.0f);
        selector |= 1 << s;
    }
    TQualityPose metric;
    metric.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    metric.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
                   static_cast<float>(ev.eyes[3]));
    if (selector >= 1 && selector <= 15) metric.flags = selector;
    // The -1 that Compute returns for an unusable channel count marks every selected cell -1.
    // Failing eyes return 0 and publish sub-scores of 0.
    const bool computable = metric.Compute(1) >= 0.0f;
    for (int s = 0; s < 4; ++s)
        if ((selector & (1 << s)) != 0) ev.SetResult(kCellOf[s], computable ? metric.subScores[s] : -1.0f);
}

}  // namespace OMRA
