/*
 * Scores how face-like the region around two eyes is. Compute checks the image and the eyes, and
 * in mode 1 ComputeSubScores runs the flagged sub-scores: the face check on the whole grey input,
 * the face check on a canonical crop after this metric's subspace is loaded, and the class measure
 * and reconstruction residual from projecting that crop. MakeCanonicalCrop builds the crop at most
 * once per run. ReconstructionResidual reads the coefficients that ClassMeasure's projection
 * leaves, so the class measure has to run first. Two runner entries write the likeness and the
 * plain face check into evaluator result cells.
 */
#include "facequality/quality/TQualityFaceLikeness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "facequality/models/FaceSubspaces.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceCrops.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

TQualityFaceLikeness::TQualityFaceLikeness()
    : likenessValue(0.0f),
      secondResult(0.0f),
      mapped{},
      raw{},
      eyeDistance(0.0f),
      minEyeDistance(kMinEyeDistance),
      mode(0),
      flags(2),
      face(90, 1),
      canonicalReady(0),
      modelLoaded(-1),
      cropPixels(nullptr) {
    InitParameters();
}

TQualityFaceLikeness::~TQualityFaceLikeness() = default;

void TQualityFaceLikeness::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    likenessValue = secondResult = 0.0f;
    // Mappers 0 to 2 rise from 0 to 1 across their knots. Mapper 3 falls, so a residual of 5 maps
    // to 1 and one of 50 maps to 0.
    const float y[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
    const float x0[5] = {0.001f, 0.1622f, 0.27f, 0.391f, 0.96f};
    const float x1[5] = {0.001f, 0.1962f, 0.2985f, 0.3583f, 0.99f};
    const float x2[5] = {0.05f, 0.2f, 0.5f, 1.0f, 2.0f};
    const float x3[5] = {5.0f, 20.0f, 30.0f, 40.0f, 50.0f};
    const float y3[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
    mappers[0].SetKnots(x0, y, 5);
    mappers[1].SetKnots(x1, y, 5);
    mappers[2].SetKnots(x2, y, 5);
    mappers[3].SetKnots(x3, y3, 5);
    flags = 2;
    minEyeDistance = kMinEyeDistance;
    SetFaceLikenessLayout(face);
    canonicalReady = 0;
    // -1 makes the next flag-2 run load this metric's subspace into the face check.
    modelLoaded = -1;
}

void TQualityFaceLikeness::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    // Whole points are swapped, so each eye keeps its own x and y and eye1 is the one further
    // left.
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

int TQualityFaceLikeness::CheckEyes() {
    // Eyes that put the face outside the image, or leave only a sliver of
    // it in, leave too little of it to compare: they fail like eyes against
    // the rule.
    return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance) &&
                   FaceOnEyesInImage(face, eye1, eye2, view.width, view.height)
               ? 1
               : 0;
}

float TQualityFaceLikeness::Compute(int computeMode) {
    if (!HasImage()) return -1.0f;
    // Only grey and RGB pixels can be read.
    if (view.channels != 1 && view.channels != 3) return -1.0f;
    mode = computeMode;
    likenessValue = secondResult = 0.0f;
    if (CheckEyes() == 0) {
        std::fill(mapped, mapped + 4, 0.0f);
        std::fill(raw, raw + 4, 0.0f);
        // Only eyes closer than the minimum give -1. Eyes that fail on coordinates or framing
        // leave the score at likenessValue, which was just reset to 0.
        this->TQualityMetricCommon::score = eyeDistance < static_cast<float>(minEyeDistance) ? -1.0f : likenessValue;
        return this->TQualityMetricCommon::score;
    }
    // Any other mode skips measuring and returns 0.
    if (computeMode == 1) ComputeSubScores();
    this->TQualityMetricCommon::score = likenessValue;
    return likenessValue;
}

const unsigned char* TQualityFaceLikeness::GreyInput() {
    if (view.channels == 1) return view.data;
    // The luma plane is converted once and reused until the view's size changes.
    if (luma.Y.data == nullptr || luma.Y.width != view.width || luma.Y.height != view.height) ConvertToYCbCr(view, luma);
    return reinterpret_cast<const unsigned char*>(luma.Y.data);
}

bool TQualityFaceLikeness::MakeCanonicalCrop() {
    if (canonicalReady == 1) return cropPixels != nullptr;
    // near(a, b) holds when a is within one pixel of b truncated. For example, near(30, 31.7)
    // compares 30 with 31 and holds.
    const auto near = [](int a, float b) { return std::abs(a - static_cast<int>(b)) < 2; };
    // An input that already is a grey canonical crop, with its eyes in place, is read as it is and
    // no copy is warped.
    if (view.width == face.width && view.height == face.height && view.channels == 1 && near(eye1.x, face.eyeXLeft) &&
        near(eye1.y, face.eyeYLeft) && near(eye2.x, face.eyeXRight) && near(eye2.y, face.eyeYRight)) {
        cropPixels = view.data;
    } else {
        cropPixels = WarpFaceLikenessCrop(GreyInput(), view.width, view.height, static_cast<float>(eye1.x),
                                          static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                                          static_cast<float>(eye2.y), face, crop)
                         ? crop.data
                         : nullptr;
    }
    // The crop is marked ready even after a failed warp, so later calls in the same run return
    // false without retrying.
    canonicalReady = 1;
    return cropPixels != nullptr;
}

void TQualityFaceLikeness::ComputeSubScores() {
    // Dropping the cached crop makes this run warp from the current image and eyes.
    canonicalReady = 0;
    cropPixels = nullptr;
    if (flags & 1) {
        // The whole-image face check is stored unmapped in both raw and mapped.
        raw[0] = mapped[0] = Check(GreyInput(), view.width, view.height, eye1.x, eye1.y, eye2.x, eye2.y, 1);
    }
    if (flags & 2) {
        // The subspace is handed to the face check on the first flag-2 run only; after that
        // modelLoaded stays 0.
        if (modelLoaded != 0) {
            UseSubspace(FaceLikenessSubspace());
            modelLoaded = 0;
        }
        if (MakeCanonicalCrop()) {
            raw[1] = Check(cropPixels, face.width, face.height, static_cast<int>(face.eyeXLeft),
                           static_cast<int>(face.eyeYLeft), static_cast<int>(face.eyeXRight),
                           static_cast<int>(face.eyeYRight), 1);
        } else {
            // A failed crop gives a raw value of -1, which mapper 1 then maps like any other
            // input.
            raw[1] = -1.0f;
        }
        mapped[1] = mappers[1].Map(raw[1]);
    }
    if (flags & (4 | 8)) {
        raw[2] = ClassMeasure();
        mapped[2] = mappers[2].Map(raw[2]);
    }
    if (flags & 8) {
        raw[3] = ReconstructionResidual();
        mapped[3] = mappers[3].Map(raw[3]);
    }
    // Without flag 2 these are the previous run's values (or 0).
    likenessValue = mapped[1];
    secondResult = raw[1];
}

float TQualityFaceLikeness::ClassMeasure() {
    if (!FaceSubspaceTablesComplete() || !MakeCanonicalCrop()) return 0.0f;
    // A failed projection is thrown as an allocation error rather than returned as a score.
    if (!Project(manifold.subspace, cropPixels, sdk_table_FaceLikenessMean, sdk_table_FaceLikenessBasis))
        throw kAllocationError;
    const float* c = manifold.subspace.coefficients.data;
    constexpr int K = kFaceSubspaceCoefficients, C = kFaceLikenessClasses;
    const float* centres = sdk_table_FaceLikenessCentres;
    for (int j = 0; j < C; ++j) {
        float d = 0.0f;
        // Centres are stored with the class varying fastest: coefficient k of class j sits at k *
        // C + j. The distance is the L1 sum over all K coefficients.
        for (int k = 0; k < K; ++k) d += std::fabs(c[k] - centres[k * C + j]);
        manifold.distances[j] = d;
    }
    int best = 0;
    // Ties keep the lower class index.
    for (int j = 1; j < C; ++j)
        if (manifold.distances[j] < manifold.distances[best]) best = j;
    manifold.closest = best;
    float measure;
    // When class 0 is nearest, the measure is its scaled distance. For any other class it is the
    // crop's projection onto that class's centre, divided by that class's normaliser.
    if (best == 0) {
        measure = manifold.distances[0] * 1.8601067e-6f;
    } else {
        float dot = 0.0f;
        for (int k = 0; k < K; ++k) dot += c[k] * centres[k * C + best];
        measure = dot / sdk_table_FaceLikenessNormalisers[best];
    }
    manifold.classMeasure = measure;
    std::printf("m_idxClosest, m_metricRace = %d, %g\n", best, static_cast<double>(measure));
    return measure;
}

float TQualityFaceLikeness::ReconstructionResidual() {
    if (!FaceSubspaceTablesComplete() || !MakeCanonicalCrop() || manifold.subspace.coefficients.data == nullptr)
        return 0.0f;
    constexpr int N = kFaceSubspacePixels, K = kFaceSubspaceCoefficients;
    const float* c = manifold.subspace.coefficients.data;
    float sum = 0.0f, sum2 = 0.0f;
    // Each pixel is rebuilt as the mean plus the basis row times the coefficients, and clamped to
    // 0..255 before it is compared with the crop.
    for (int x = 0; x < N; ++x) {
        float r = sdk_table_FaceLikenessMean[x];
        const float* b = sdk_table_FaceLikenessBasis + static_cast<std::size_t>(x) * K;
        for (int k = 0; k < K; ++k) r += c[k] * b[k];
        r = std::clamp(r, 0.0f, 255.0f);
        manifold.reconstruction[x] = r;
        const float e = r - static_cast<float>(cropPixels[x]);
        sum += e;
        sum2 += e * e;
    }
    const float m = sum / N;
    // The result is the standard deviation of the per-pixel errors. For example, errors 1 and 3
    // give a mean of 2 and a mean square of 5, so sqrt(5 - 4) = 1. The max with 0 keeps float
    // rounding from producing the root of a negative.
    return std::sqrt(std::max(0.0f, sum2 / N - m * m));
}

void RunFaceLikenessEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualityFaceLikeness metric;
    if (ev.image.channels != 1 && ev.image.channels != 3) {
        ev.SetResult(46, -1.0f);
        return;
    }
    metric.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    metric.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
                   static_cast<float>(ev.eyes[3]));
    metric.Compute(1);
    ev.SetResult(46, metric.likenessValue);
}

void RunFaceCheckLikenessEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        ev.SetResult(21, -1.0f);
        return;
    }
    // Cell 21 gets the plain face check on the whole grey image, with no crop and no calibration
    // curve.
    CFaceCheck check;
    ev.SetResult(21, check.Check(grey, ev.image.width, ev.image.height, ev.eyes[0], ev.eyes[1], ev.eyes[2],
                                 ev.eyes[3], 1));
}

}  // namespace OMRA
