/*
 * Scores the exposure of a face. Compute checks the eyes first, then in mode 1 with the histogram
 * method has FrameGreyFace resample the face into `frame` and write it to faceImage.
 * HistogramMeasure turns that image's 256-bin grey histogram into the mean grey, a dynamic-range
 * score, a brightness balance and the exposure score. RunExposureEntry sets up the metric from the
 * evaluator's canonical face and copies these values into result cells 12, 10, 9, 3 and 45.
 */
#include "facequality/capture/TQualityExposure.h"

#include <algorithm>
#include <cmath>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/CanonicalGreyFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

const float kExposureMidToneX[5] = {0.1f, 0.9088f, 1.3916f, 2.84f, 25.9256f};
const float kExposureMidToneY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kExposureBalanceX[5] = {-1.002f, -0.6807f, -0.4958f, -0.3109f, 0.9647f};
const float kExposureBalanceY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kExposureBrightBinsX[4] = {0.0f, 32.0f, 70.0f, 100.0f};
const float kExposureBrightBinsY[4] = {0.0f, 0.4f, 0.7f, 1.0f};

namespace {
// The largest finite float, used as the mid-tone ratio when no pixel lies near either extreme.
constexpr float kLargestRatio = 3.4028235e38f;
}

TQualityExposure::TQualityExposure()
    : result(0.0f),
      midToneRatio(0.0f),
      darkness(0.0f),
      balance(0.0f),
      dynamicRange(0.0f),
      meanGrey(0.0f),
      eyeDistance(0.0f),
      minEyeDistance(5),
      mode(0),
      method(kHistogramMethod),
      frame(90, 1) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualityExposure::InitParameters() {
    result = midToneRatio = darkness = balance = dynamicRange = meanGrey = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    midToneCurve.SetKnots(kExposureMidToneX, kExposureMidToneY);
    balanceCurve.SetKnots(kExposureBalanceX, kExposureBalanceY, 5);
    brightBinsCurve.SetKnots(kExposureBrightBinsX, kExposureBrightBinsY);
    method = kHistogramMethod;
    minEyeDistance = 5;
    frame.SetCustomLayout(90, 0.5f, 0.5f, 1.2f, 1.6f);
}

// eyeDistance changes only when the check passes; otherwise it keeps its previous value.
int TQualityExposure::CheckEyes() {
    const int ok = CheckEyesOnFrame(frame, eye1, eye2, view.width, view.height, minEyeDistance);
    if (ok) {
        const float ddx = static_cast<float>(eye1.x - eye2.x);
        const float ddy = static_cast<float>(eye1.y - eye2.y);
        eyeDistance = std::sqrt(ddx * ddx + ddy * ddy);
    }
    return ok;
}

bool TQualityExposure::IsCanonicalInput() const { return OMRA::IsCanonicalInput(view, eye1, eye2, frame); }

bool TQualityExposure::HistogramMeasure() {
    if (!FrameGreyFace(view, eye1, eye2, frame, colourWork, faceImage)) return false;
    const int N = faceImage.count;
    if (faceImage.data == nullptr || N <= 0) return false;

    HistogramT<int> h(256);
    for (int i = 0; i < N; ++i) ++h.counts[faceImage.data[i].value];
    h.total = static_cast<float>(N);

    // lo and hi are the first and last occupied levels, occupied counts the non-empty levels, and
    // brightBins counts the occupied levels at 128 or above.
    double weighted = 0.0;
    int lo = -1, hi = -1, occupied = 0, brightBins = 0;
    for (int i = 0; i < 256; ++i) {
        if (h.counts[i] == 0) continue;
        weighted += static_cast<double>(i) * h.counts[i];
        if (lo < 0) lo = i;
        hi = i;
        ++occupied;
        if (i >= 128) ++brightBins;
    }
    // Dividing by 255 puts the mean in 0..1; a face that is all level 128 gives 0.502.
    meanGrey = static_cast<float>(weighted / N) * 0.003921569f;

    const int r = std::min(hi - lo + 1, occupied);
    // With fewer than 128 occupied levels the score is r / 320, so 100 levels give 0.3125.
    // Otherwise it comes from the histogram's entropy: 0.7 at entropy 7, and never below 0.4.
    if (r < 128) {
        dynamicRange = static_cast<float>(r) * 0.003125f;
    } else {
        const float E = h.Entropy();
        dynamicRange = std::max(0.7f * std::exp(0.3567f * (E - 7.0f)), 0.4f);
    }

    // Folds each bright level 255 - i onto level i, so bin i then holds the pixels i levels from
    // either extreme. bright counts the pixels at 128..255, and 2 * bright / N - 1 runs from -1
    // (all dark) to 1 (all bright).
    long long bright = 0;
    for (int i = 0; i < 128; ++i) {
        bright += h.counts[255 - i];
        h.counts[i] += h.counts[255 - i];
        h.counts[255 - i] = 0;
    }
    balance = balanceCurve.Map(2.0f * static_cast<float>(bright) / static_cast<float>(N) - 1.0f);
    darkness = 1.0f - balance;

    // L counts the pixels within 64 levels of either extreme and M the mid-tones (64..191). With
    // no extreme pixels the score is 1.
    long long L = 0, M = 0;
    for (int i = 0; i < 64; ++i) L += h.counts[i];
    for (int i = 64; i < 128; ++i) M += h.counts[i];
    if (L == 0) {
        midToneRatio = kLargestRatio;
        result = 1.0f;
    } else {
        midToneRatio = static_cast<float>(M) / static_cast<float>(L);
        result = midToneCurve.Map(midToneRatio);
    }
    // A score above 0.7 takes 70 % of its value from the number of occupied bright levels.
    if (result > 0.7f) result = 0.3f * result + 0.7f * brightBinsCurve.Map(static_cast<float>(brightBins));
    return true;
}

float TQualityExposure::Compute(int m) {
    if (!HasImage()) return -1.0f;
    mode = m;
    result = midToneRatio = darkness = balance = 0.0f;
    CheckEyes();
    // Other modes or methods only check the eyes and return 0.
    if (mode == 1 && method == kHistogramMethod) {
        if (!HistogramMeasure()) {
            // Nothing to measure (no frame could be placed, or a view of a
            // channel count the warp cannot read).
            result = balance = darkness = dynamicRange = meanGrey = -1.0f;
        }
        // Borrowed pixels go back to their owner.
        if (faceImage.owns == 0) faceImage.ReleaseBuffer();
    }
    score = result;
    return result;
}

void RunExposureEntry(QualityEvaluator& ev, const RunnerEntry&) {
    if (ev.image.channels != 1 && ev.image.channels != 3) {
        ev.SetResult(12, -1.0f);
        return;
    }
    if (!ev.CanonicalFaceReady()) {
        // No frame (an image under 5 x 5): nothing to judge. Eyes never
        // stop the measure; the evaluator falls back to default eyes (also
        // for eyes whose face lies wholly outside the photo).
        for (int cell : {3, 9, 10, 12, 45}) ev.SetResult(cell, -1.0f);
        ev.exposureBalance = -1.0f;
        return;
    }
    TQualityExposure metric;
    GiveCanonicalInput(ev, metric);
    metric.method = TQualityExposure::kHistogramMethod;
    const float exposure = metric.Compute(1);
    ev.SetResult(12, exposure);
    ev.SetResult(10, metric.balance);
    // A failed measure writes -1 here as well, rather than 1 - (-1) = 2.
    ev.SetResult(9, metric.balance < 0.0f ? -1.0f : 1.0f - metric.balance);
    ev.SetResult(3, metric.dynamicRange);
    ev.SetResult(45, metric.meanGrey);
    ev.exposureBalance = metric.balance;
}

}  // namespace OMRA
