/*
 * Scores specular highlights on the skin of a face framed in the canonical grey layout. Compute
 * first takes the face's typical grey level from the whole frame's histogram. For each of the five
 * regions that RegionCorners places around the eyes, it narrows the frame's ROI, builds a
 * cumulative histogram and lets the entropy thresholder split it into a dark and a bright class.
 * Each region's term and the weighted sum follow from that split, and the sum's square root goes
 * through the curve to the score. RunHotspotsEntry checks the evaluator's input, runs the metric
 * and writes result cell 25.
 */
#include "facequality/quality/TQualityHotspots.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "facequality/quality/CanonicalGreyFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceMetricKnots.h"
#include "facequality/toolkit/Histogram.h"

namespace OMRA {

// Knots of the curve from the measure M to the score: as M rises from 0.1043 to 0.4071, the score
// falls from 1 to 0.
const float kHotspotsX[5] = {0.1043f, 0.1934f, 0.2218f, 0.2684f, 0.4071f};
const float kHotspotsY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {
// Weights of the forehead, nose, left cheek, right cheek and chin terms.
constexpr float kTermWeights[TQualityHotspots::kRegions] = {0.2185f, 0.2038f, 0.2017f, 0.2038f, 0.1723f};
}  // namespace

TQualityHotspots::TQualityHotspots()
    : rawScore(0.0f),
      secondResult(0.0f),
      eyeDistance(0.0f),
      minEyeDistance(5),
      face(90, 1),
      canonicalReady(0),
      faceLevel(0.0f),
      terms{0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      measure(0.0f) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualityHotspots::InitParameters() {
    rawScore = secondResult = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    minEyeDistance = 5;
    canonicalReady = 0;
    curve.SetKnots(kHotspotsX, kHotspotsY, 5);
    face.SetCustomLayout(90, 0.5f, 0.5f, 1.2f, 1.6f);
}

// Corners follow the truncated eye positions and e, the frame's eye distance, with steps of e/3
// and e/6. With e = 90 (steps 30 and 15): the forehead runs from 30 left of the left eye to 30
// right of the right eye, and from row 14 to 15 rows above the left eye. The nose lies between 30
// inside each eye, from the eye row to 75 below. The cheeks are 60 wide around each eye, from 15
// to 72 below it. The chin spans the eye columns from 110 below the left eye to the last row.
void TQualityHotspots::RegionCorners(int region, Coord2D<int>& tl, Coord2D<int>& br) const {
    const float e = static_cast<float>(face.eyeDistance);
    const float e3 = e / 3.0f, e6 = e / 6.0f;
    const double e08 = 0.8 * static_cast<double>(face.eyeDistance);
    const int xe1 = TruncToInt(face.eyeXLeft), ye1 = TruncToInt(face.eyeYLeft);
    const int xe2 = TruncToInt(face.eyeXRight), ye2 = TruncToInt(face.eyeYRight);
    const float fx1 = static_cast<float>(xe1), fy1 = static_cast<float>(ye1);
    const float fx2 = static_cast<float>(xe2), fy2 = static_cast<float>(ye2);
    const auto t = [](float v) { return TruncToInt(v); };
    bool floorTop = true;
    switch (region) {
        case kForehead:
            tl = {t(fx1 - e3), t(e6 - 1.0f)};
            br = {t(fx2 + e3), t(fy1 - e6)};
            floorTop = false;
            break;
        case kNose:
            tl = {t(fx1 + e3), ye1};
            br = {t(fx2 - e3), t(fy1 + e - e6)};
            break;
        case kLeftCheek:
            tl = {t(fx1 - e3), t(fy1 + e6)};
            br = {t(fx1 + e3), static_cast<int>(ye1 + e08)};
            break;
        case kRightCheek:
            tl = {t(fx2 - e3), t(fy2 + e6)};
            br = {t(fx2 + e3), static_cast<int>(ye2 + e08)};
            break;
        default:  // the chin
            tl = {xe1, t(fy1 + e + 20.0f)};
            br = {xe2, face.height - 1};
            break;
    }
    tl.x = std::max(tl.x, 0);
    // The forehead's top comes from e alone (e/6 - 1), so only the other regions' tops are floored
    // at 0.
    if (floorTop) tl.y = std::max(tl.y, 0);
    br.x = std::min(br.x, face.width - 1);
    br.y = std::min(br.y, face.height - 1);
}

float TQualityHotspots::Compute(int) {
    if (!HasImage()) return -1.0f;
    if (!EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance)) return -1.0f;
    bool warped = false;
    if (!FrameGreyFace(view, eye1, eye2, face, colourWork, canonical, &warped)) return -1.0f;
    if (warped) canonicalReady = 1;

    // The face's typical grey level: the mean between the 30th percentile and
    // the level below which all but the brightest 20 % lie.
    {
        const std::unique_ptr<HistogramT<int>> whole(canonical.MakeHistogram());
        // 0.003921569 is 1/255, so the face level lies in 0..1 like the regional levels.
        faceLevel = whole->MeanBin(whole->Percentile(0.3f), whole->UpperPercentile(0.2f)) * 0.003921569f;
    }

    HistogramT<int> h(256);
    HistoThresholderT<int> thresholder;
    float M = 0.0f;
    for (int i = 0; i < kRegions; ++i) {
        RegionCorners(i, regionTopLeft, regionBottomRight);
        canonical.SetROI(regionTopLeft, regionBottomRight);
        h.Clear();
        canonical.AccumulateHistogram(h);
        h.Cumulate();
        thresholder.FindThreshold(h);
        const int t = thresholder.bestThreshold;
        // f is the share of pixels at or below the threshold. A threshold outside the bins or an
        // empty region gives f = 0, so the whole region counts as bright.
        const float f = t >= 0 && t < h.bins && h.total > 0.0f ? h.cumulative[t] / h.total : 0.0f;
        const float share = 1.0f - f;
        const float level = (thresholder.bestUpperMean + 1.0f) * 0.00390625f;
        const float split = thresholder.maxEntropy;
        const float root = std::sqrt(share);
        const float b = root > 0.0f ? BinaryEntropy(root) : 0.0f;
        // With positive entropies, the term's sign follows level minus faceLevel, where level is
        // (bright mean + 1)/256. Example: a level of 0.9 against a face level of 0.5 gives 0.4 * b
        // * split * 0.9 = 0.36 * b * split.
        terms[i] = (level - faceLevel) * b * split * level;
    }
    canonical.SetFullROI();
    // Summed as the weights pair them: the nose and the right cheek share one.
    M = kTermWeights[0] * terms[0] + kTermWeights[1] * (terms[1] + terms[3]) + kTermWeights[2] * terms[2] +
        kTermWeights[4] * terms[4];
    // A sum at or below 0 goes to the curve as it is, without the square root.
    if (M > 0.0f) M = std::sqrt(M);
    measure = M;
    score = curve.Map(M);

    // Borrowed pixels go back to their owner.
    if (canonical.owns == 0) canonical.ReleaseBuffer();
    return score;
}

void RunHotspotsEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // Eyes failing the measure's rule (a coordinate not above 0, or closer
    // than 5) leave it not computable, as does a frame that was not warped.
    if ((ev.image.channels != 1 && ev.image.channels != 3) || !ev.CanonicalFaceFromUsableEyes()) {
        ev.SetResult(25, -1.0f);
        return;
    }
    TQualityHotspots metric;
    GiveCanonicalInput(ev, metric);
    ev.SetResult(25, metric.Compute(0));
}

}  // namespace OMRA
