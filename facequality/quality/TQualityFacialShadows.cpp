/*
 * Measures uneven lighting across a face. Compute checks the image and the eyes, and in mode 1
 * ComputeSubScores runs the flagged sub-tests and averages their sub-scores. ShadowMeasure frames
 * a grey canonical face and splits the histograms of the whole face, and of six regions from
 * RegionCorners, with a minimum-error threshold. It combines the paired regions' splits and the
 * whole face's split entropy into one value and maps that through the knots below. The runner
 * entry feeds an evaluator's canonical face in directly and bypasses Compute.
 */
#include "facequality/quality/TQualityFacialShadows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "facequality/quality/CanonicalGreyFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceMetricKnots.h"
#include "facequality/toolkit/Histogram.h"

namespace OMRA {

// These are mapper 0's knots: a measurement of 0.8325 maps to 1 and one of 3.8432 maps to 0, so
// more shadow gives a lower score.
const float kFacialShadowsX[5] = {0.8325f, 1.7727f, 1.9838f, 2.2283f, 3.8432f};
const float kFacialShadowsY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

// (1 - p) / p above one half, p / (1 - p) at or below it: how far a share is
// from an even split, 1 at p = 0.5.
float EvenSplitRatio(float p) { return p > 0.5f ? (1.0f - p) / p : p / (1.0f - p); }

float Log2(float x) { return std::log10(x) / std::log10(2.0f); }

// Share of the histogram's mass at or below threshold t (0 outside the bins).
float ShareAtOrBelow(const HistogramT<int>& h, int t) {
    if (t < 0 || t >= h.bins || !(h.total > 0.0f)) return 0.0f;
    // cumulative must be filled by Cumulate first. For example, counts 3 and 1 in bins 0 and 1
    // give a share of 0.75 at t = 0 and 1 at t = 1.
    return h.cumulative[t] / h.total;
}

}  // namespace

TQualityFacialShadows::TQualityFacialShadows()
    : rawScore(0.0f),
      secondResult(0.0f),
      subScores{0.0f, 0.0f, 0.0f},
      measures{0.0f, 0.0f, 0.0f},
      mode(0),
      flags(kShadows),
      eyeDistance(0.0f),
      minEyeDistance(5),
      face(90, 1),
      canonicalReady(0),
      wholeEntropy(0.0f),
      splits{},
      pairTerms{0.0f, 0.0f, 0.0f, 0.0f, 0.0f} {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualityFacialShadows::InitParameters() {
    rawScore = secondResult = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    flags = kShadows;
    minEyeDistance = 5;
    canonicalReady = 0;
    mappers[0].SetKnots(kFacialShadowsX, kFacialShadowsY, 5);
    face.SetCustomLayout(90, 0.5f, 0.5f, 1.2f, 1.6f);
}

void TQualityFacialShadows::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

int TQualityFacialShadows::CheckEyes() {
    // eyeDistance is computed whether or not the check passes.
    const int ok = OMRA::CheckEyes(eye1, eye2, view.width, view.height, minEyeDistance);
    const float ddx = static_cast<float>(eye1.x - eye2.x);
    const float ddy = static_cast<float>(eye1.y - eye2.y);
    eyeDistance = std::sqrt(ddx * ddx + ddy * ddy);
    return ok;
}

float TQualityFacialShadows::Compute(int m) {
    if (!HasImage()) return -1.0f;
    mode = m;
    rawScore = secondResult = 0.0f;
    if (CheckEyes() < 1) {
        rawScore = secondResult = score = -1.0f;
        return -1.0f;
    }
    // Any other mode leaves the score at 0 without measuring.
    if (mode == 1) ComputeSubScores();
    score = rawScore;
    return score;
}

void TQualityFacialShadows::ComputeSubScores() {
    canonicalReady = 0;
    rawScore = 0.0f;
    // rawScore ends as the mean of the sub-scores of the selected sub-tests.
    int count = 0;
    if ((flags & kShadows) != 0) {
        ShadowMeasure();
        if (subScores[0] < 0.0f) {
            // No face to measure (a channel count the metric cannot read, or
            // eyes that place no frame).
            rawScore = secondResult = -1.0f;
            return;
        }
        rawScore += subScores[0];
        ++count;
    }
    if ((flags & kBackgroundShadows) != 0) {
        measures[1] = subScores[1] = 0.0f;
        std::fputs("ApplyFaceImageBGShadows() to-do\n", stdout);
        ++count;
    }
    if ((flags & kBackgroundSegment) != 0) {
        measures[2] = subScores[2] = 0.0f;
        std::fputs("ApplyFaceImageBGSegment() to-do\n", stdout);
        ++count;
    }
    // No sub-test selected: nothing measured, score 0.
    if (count > 0) rawScore /= static_cast<float>(count);
}

void TQualityFacialShadows::RegionCorners(int region, Coord2D<int>& tl, Coord2D<int>& br) const {
    // Every region scales with the frame's eye distance g. With g = 90, g/3 = 30, g/6 = 15 and
    // g/12 = 7.5.
    const float g = static_cast<float>(face.eyeDistance);
    const float g3 = g / 3.0f, g6 = g / 6.0f, g12 = 0.083333336f * g;
    const int xe1 = TruncToInt(face.eyeXLeft), ye1 = TruncToInt(face.eyeYLeft);
    const int xe2 = TruncToInt(face.eyeXRight), ye2 = TruncToInt(face.eyeYRight);
    const float fx1 = static_cast<float>(xe1), fy1 = static_cast<float>(ye1);
    const float fx2 = static_cast<float>(xe2), fy2 = static_cast<float>(ye2);
    const int w = face.width, h = face.height;
    const auto floor0 = [](int v) { return std::max(v, 0); };
    const auto t = [](float v) { return TruncToInt(v); };
    bool capRight = true;
    switch (region) {
        case kInnerLeft:
            tl = {floor0(t(fx1 - g3)), t(fy1 + g6)};
            // The -1 makes the exclusive ends inclusive. With g = 90, the inner-left region runs
            // from eye x - 30 to eye x + 44, and from eye y + 15 to eye y + 80.
            br = {t(fx1 + 0.5f * g) - 1, t(fy1 + 0.9f * g) - 1};
            break;
        case kInnerRight:
            tl = {floor0(t(fx2 - 0.5f * g)), t(fy2 + g6)};
            br = {t(fx2 + g3) - 1, t(fy2 + 0.9f * g) - 1};
            break;
        case kOuterLeft:
            // The outer-left region starts g/12 in from the frame's left edge, not at an offset
            // from the eye.
            tl = {t(g12), t(fy1 + g6)};
            br = {t(fx1 + g6) - 1, t(fy1 + 1.2f * g) - 1};
            break;
        case kOuterRight:
            tl = {floor0(t(fx2 - g6)), t(fy2 + g6)};
            br = {floor0(t(static_cast<float>(w) - g12) + 1), t(fy2 + 1.2f * g) - 1};
            capRight = false;
            break;
        case kForehead:
            tl = {floor0(t(fx1 - g3)), 0};
            // The forehead runs from the frame's top row down to g/3 above the left eye's row.
            br = {t(fx2 + g3) - 1, floor0(t(fy1 - g3) - 1)};
            break;
        case kLowerFace:
            tl = {floor0(t(fx1 - g3)), t(fy1 + g6)};
            // The lower face spans the band from a third of g left of the left eye to a third of g
            // right of the right eye, and from g/6 to 1.2 g below the left eye's row.
            br = {t(fx2 + g3) - 1, t(fy1 + 1.2f * g)};
            break;
        default:  // the whole face
            tl = {0, 0};
            br = {w - 1, h - 1};
            return;
    }
    // The outer-right region's right edge is exempt from this cap.
    if (capRight) br.x = std::min(br.x, w - 1);
    br.y = std::min(br.y, h - 1);
    // Clamping tl.y keeps a region that would start below the frame on the frame's last row.
    tl.y = std::min(tl.y, h - 1);
}

void TQualityFacialShadows::ShadowMeasure() {
    measures[0] = subScores[0] = 0.0f;
    bool warped = false;
    if (!FrameGreyFace(view, eye1, eye2, face, colourWork, canonical, &warped)) {
        measures[0] = subScores[0] = -1.0f;
        return;
    }
    // canonicalReady records only that a warp took place; an input already framed leaves it at 0.
    if (warped) canonicalReady = 1;

    HistogramT<int> h(256);
    HistoThresholderT<int> thresholder;

    RegionCorners(kWhole, regionTopLeft, regionBottomRight);
    canonical.SetROI(regionTopLeft, regionBottomRight);
    canonical.AccumulateHistogram(h);
    h.Cumulate();
    const int t0 = thresholder.FindMinimumErrorThreshold(h);
    const float a = ShareAtOrBelow(h, t0);
    // This is the binary entropy of the whole face's split, in bits. An even split (a = 0.5) gives
    // 1, and an all-dark or all-bright face gives 0.
    wholeEntropy = a > 0.0f && a < 1.0f ? -(a * Log2(a) + (1.0f - a) * Log2(1.0f - a)) : 0.0f;

    // splits[k] holds region 13 + k: 0 and 1 are the inner cheeks, 2 and 3 the outer cheeks, 4 the
    // forehead and 5 the lower face.
    for (int k = 0; k < kRegions; ++k) {
        // One histogram serves every region, so it is cleared first.
        h.Clear();
        RegionCorners(kInnerLeft + k, regionTopLeft, regionBottomRight);
        canonical.SetROI(regionTopLeft, regionBottomRight);
        canonical.AccumulateHistogram(h);
        h.Cumulate();
        const int t = thresholder.FindMinimumErrorThreshold(h);
        RegionSplit& s = splits[k];
        s.brightShare = 1.0f - ShareAtOrBelow(h, t);
        // Class means lie on 0..255; adding 1 and dividing by 256 puts the levels in (0, 1].
        s.brightLevel = (thresholder.upperMean + 1.0f) / 256.0f;
        s.darkLevel = (thresholder.lowerMean + 1.0f) / 256.0f;
        s.shape = thresholder.ClassShape(h);
    }
    // Restores the full ROI so that later readers of canonical see the whole frame.
    canonical.SetFullROI();

    const RegionSplit* r = splits;
    const auto sq = [](float v) { return v * v; };
    float& F = pairTerms[0];
    float& G = pairTerms[1];
    float& H = pairTerms[2];
    float& I = pairTerms[3];
    float& P3 = pairTerms[4];
    // F grows when the left inner cheek is bright where the right one is dark. It is the squared
    // level gap, weighted by both regions' shapes and bright shares. G is the same term with the
    // sides swapped.
    F = (1.0f - r[0].shape) * r[1].shape * sq(r[0].brightLevel - r[1].darkLevel) * EvenSplitRatio(r[1].brightShare) *
        r[0].brightShare;
    G = (1.0f - r[1].shape) * r[0].shape * sq(r[1].brightLevel - r[0].darkLevel) * r[1].brightShare *
        EvenSplitRatio(r[0].brightShare);
    H = (1.0f - r[2].shape) * (1.0f - r[3].brightShare) * r[3].shape * r[2].brightShare *
        sq(r[2].brightLevel - r[3].darkLevel);
    I = (1.0f - r[3].shape) * (1.0f - r[2].brightShare) * r[2].shape * r[3].brightShare *
        sq(r[3].brightLevel - r[2].darkLevel);
    // P3 compares the forehead's bright level with the lower face's.
    P3 = (1.0f - r[5].shape) * (1.0f - r[4].shape) * r[5].brightShare * r[4].brightShare *
         sq(r[4].brightLevel - r[5].brightLevel);
    // Only the stronger direction of each cheek pair is counted, so a shadow on either side adds
    // to T once.
    const float T = std::max(F, G) + std::max(H, I) + P3;
    const float K = T > 0.0f ? std::sqrt(T) : T;
    // L grows with both the split entropy and the root of the pair terms; a higher L maps to a
    // lower score.
    const float L = 1.029654f * wholeEntropy + 9.23361f * K;
    measures[0] = L;
    subScores[0] = mappers[0].Map(L);

    // Borrowed pixels go back to their owner.
    if (canonical.owns == 0) canonical.ReleaseBuffer();
}

void RunFacialShadowsEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // Cell 23 gets -1 for a channel count the metric cannot read.
    if (ev.image.channels != 1 && ev.image.channels != 3) {
        ev.SetResult(23, -1.0f);
        return;
    }
    if (!ev.CanonicalFaceFromUsableEyes()) {
        // The eyes fail the measure's rule (a coordinate not above 0, or
        // closer than 5), or no frame could be warped: nothing to judge.
        ev.SetResult(23, -1.0f);
        return;
    }
    TQualityFacialShadows metric;
    // The metric is driven by hand because its input is already a canonical face. Mode and results
    // are set here, and ComputeSubScores runs directly once CheckEyes passes.
    GiveCanonicalInput(ev, metric);
    metric.mode = 1;
    metric.rawScore = metric.secondResult = 0.0f;
    if (metric.CheckEyes() < 1) {
        metric.rawScore = metric.secondResult = -1.0f;
    } else {
        metric.ComputeSubScores();
    }
    ev.SetResult(23, metric.rawScore);
}

}  // namespace OMRA
