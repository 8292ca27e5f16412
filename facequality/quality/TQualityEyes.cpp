/*
 * Rates the eyes of a face in two ways, a busyness measure and a brightness measure. Both work on
 * a grey frame warped from the stored eyes, and an evaluator entry writes them to cells 29 and 24.
 * The busyness measure takes an 80 x 40 window round each fixed eye centre and equalises it. It
 * turns the window's gradient, and the gradient of its orientations, into 16 block values each.
 * These are projected onto eight models, and norm ratios are mapped to a score. The brightness
 * measure compares a trimmed mean of the darker eye box with the brighter of a box above and a box
 * below the eyes. ComputeSubScores clears canonicalReady so that the busyness measure builds the
 * frame and the brightness measure reuses it.
 */
#include "facequality/quality/TQualityEyes.h"

#include <algorithm>
#include <cmath>

#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/GreyFaceWarp.h"
#include "facequality/toolkit/EdgeDetector.h"
#include "facequality/toolkit/SeparableCorrelation.h"

namespace OMRA {

namespace {

// Knot pairs of mappers[0] (busyness value to score); the y values fall as x rises, so busier
// ratios score lower.
const float kSubspaceX[5] = {0.9211f, 1.8319f, 2.0161f, 2.1551f, 3.3845f};
const float kSubspaceY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// Knot pairs of mappers[2] (brightness ratio to score); the y values rise with x.
const float kBrightnessX[5] = {0.0677f, 0.3716f, 0.3786f, 0.3855f, 0.8047f};
const float kBrightnessY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};

// The float epsilon that SafeDenominator puts in place of a denominator under 1e-6.
constexpr float kTinyDenominator = 1.1920929e-7f;
constexpr float kSmallestDenominator = 0.000001f;
// BlockBusyness divides each block's sum by this times the block's pixel count.
constexpr float kBusynessNormaliser = 1530.0f;
// Orientations -pi..pi onto 0..255.
constexpr float kHalfTurn = 3.1415925f;
// Maps (angle + kHalfTurn) onto 0..255: 2 x 3.1415925 x 40.584415 is about 255.
constexpr float kOrientationToByteScale = 40.584415f;
constexpr float kGradientSigma = 2.0f;
constexpr int kGradientTaps = 5;
// The two canonical eye centres of the subspace measure.
const int kEyeCentreX[2] = {68, 187};
constexpr int kEyeCentreY = 128;

// Any value below 1e-6, zero and negatives included, becomes 1.19e-7, so the norm ratios stay
// finite.
float SafeDenominator(float d) { return d < kSmallestDenominator ? kTinyDenominator : d; }

// Corners are inclusive; callers build boxes with x1 = x0 + width - 1.
PixelBox BoxOf(int x0, int y0, int x1, int y1) {
    PixelBox b;
    b.x0 = x0;
    b.y0 = y0;
    b.x1 = x1;
    b.y1 = y1;
    return b;
}

// L1 norm of the coefficients of v in model k of the table.
float ProjectionNorm(TEyesSubspace<0, kEyesInput, float>& model, const float* v, const float* table, int k) {
    // Model k's mean starts at k x kEyesModelFloats, and the rest of the model follows the first
    // kEyesInput floats; a failed projection throws kAllocationError.
    const float* mean = table + static_cast<std::ptrdiff_t>(k) * kEyesModelFloats;
    if (!Project(model, v, mean, mean + kEyesInput)) throw kAllocationError;
    float s = 0.0f;
    for (int j = 0; j < kEyesInput; ++j) s += std::fabs(model.coefficients.data[j]);
    return s;
}

}  // namespace

// Fills 16 block values, 8 rows by 2 columns, filled row by row. Each interior pixel holds the
// smaller of two sums. One is |gx| at the two pixels below-left and below. The other is |gy| over
// the three pixels above and the three on its own row. Each block sum is divided by its area and
// kBusynessNormaliser.
void BlockBusyness(const ImageT<float>& gx, const ImageT<float>& gy, TBlockBusyness<float>& b) {
    // The values buffer is reallocated only when it is missing or sized differently, so a reused
    // TBlockBusyness keeps its allocation.
    if (b.valueCount != 16 || b.values == nullptr) {
        delete[] b.values;
        b.values = new float[16];
        b.blockRows = 8;
        b.blockCols = 2;
        b.valueCount = 16;
    }
    std::fill(b.values, b.values + 16, 0.0f);
    if (b.work.width != gx.width || b.work.height != gx.height) {
        b.work.Create(1, gx.width, gx.height, 0.0f);
    }
    const PixelBox r = PixelBox::RegionOf(gx);
    b.work.SetROI(r.x0, r.y0, r.x1, r.y1);
    // An empty region or mismatched gy leaves all 16 values at 0.
    if (r.Empty() || gy.width != gx.width || gy.height != gx.height) return;
    const int W = gx.width;
    const auto GX = [&](int x, int y) { return std::fabs(gx.data[static_cast<std::ptrdiff_t>(y) * W + x]); };
    const auto GY = [&](int x, int y) { return std::fabs(gy.data[static_cast<std::ptrdiff_t>(y) * W + x]); };
    // The first and last rows and columns of the region are skipped, because each pixel reads its
    // neighbours at x - 1, x + 1, y - 1 and y + 1.
    for (int y = r.y0 + 1; y < r.y1; ++y)
        for (int x = r.x0 + 1; x < r.x1; ++x) {
            const float A = GX(x - 1, y + 1) + GX(x, y + 1);
            const float B = GY(x - 1, y - 1) + GY(x, y - 1) + GY(x + 1, y - 1) + GY(x - 1, y) + GY(x, y) + GY(x + 1, y);
            b.work.data[static_cast<std::ptrdiff_t>(y) * W + x] = std::min(A, B);
        }
    // Integer block sizes; pixels past 2 x bw or 8 x bh fall into no block. A region 76 wide and
    // 36 tall gives 38 x 4 blocks, and 4 columns and rows are left out.
    const int bw = r.Width() / 2, bh = r.Height() / 8;
    if (bw <= 0 || bh <= 0) return;
    const float norm = static_cast<float>(bh * bw) * kBusynessNormaliser;
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 2; ++col) {
            float s = 0.0f;
            for (int y = r.y0 + row * bh; y < r.y0 + (row + 1) * bh; ++y)
                for (int x = r.x0 + col * bw; x < r.x0 + (col + 1) * bw; ++x)
                    s += b.work.data[static_cast<std::ptrdiff_t>(y) * W + x];
            b.values[2 * row + col] = s / norm;
        }
}

// By default only the busyness measure is selected, and the built-in eye models are used.
TQualityEyes::TQualityEyes()
    : rawScore(0.0f),
      secondResult(0.0f),
      subScores{0.0f, 0.0f, 0.0f, 0.0f},
      measureValues{0.0f, 0.0f, 0.0f, 0.0f},
      eyeDistance(0.0f),
      minEyeDistance(5),
      mode(0),
      flags(kSubspace),
      face(90, 1),
      canonicalReady(0),
      percentiles{0.2f, 0.8f, 0.6f, 1.0f},
      models(BuiltInEyesModels()) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

// Restores the selection flags, the eye rule's minimum distance and the brightness percentiles,
// and loads the knots of mappers 0 and 2.
void TQualityEyes::InitParameters() {
    rawScore = 0.0f;
    secondResult = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    flags = kSubspace;
    minEyeDistance = 5;
    canonicalReady = 0;
    percentiles[0] = 0.2f;
    percentiles[1] = 0.8f;
    percentiles[2] = 0.6f;
    percentiles[3] = 1.0f;
    mappers[0].SetKnots(kSubspaceX, kSubspaceY, 5);
    mappers[2].SetKnots(kBrightnessX, kBrightnessY, 5);
}

// Swaps so that eye1 is the one with the smaller x; EyeWindow 0 and BrightnessBox 0 then belong to
// it. Equal x keeps the given order.
void TQualityEyes::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

// Returns CheckEyesOnFrame's verdict, 0 meaning fail; eyeDistance is updated in either case.
int TQualityEyes::CheckEyes() {
    // Eyes that put the face wholly outside the image leave no pixel of it
    // to judge: they fail like eyes against the rule.
    face.SetLayout(kFaceEyeDistance, kFaceLayout);
    const int ok = CheckEyesOnFrame(face, eye1, eye2, view.width, view.height, minEyeDistance);
    const float dx = static_cast<float>(eye1.x) - static_cast<float>(eye2.x);
    const float dy = static_cast<float>(eye1.y) - static_cast<float>(eye2.y);
    eyeDistance = std::sqrt(dx * dx + dy * dy);
    return ok;
}

// Without an image it returns -1 and leaves score alone. Failing eyes give -1. Any mode other than
// 1 leaves the score at 0.
float TQualityEyes::Compute(int m) {
    if (!HasImage()) return -1.0f;
    mode = m;
    rawScore = 0.0f;
    secondResult = 0.0f;
    if (CheckEyes() == 0) {
        rawScore = -1.0f;
        secondResult = -1.0f;
    } else if (mode == 1) {
        ComputeSubScores();
    }
    score = rawScore;
    return score;
}

// Every set flag counts towards the average, and the two unused flags add 0. Busyness 0.8 together
// with kUnused2 gives 0.8 / 2 = 0.4.
void TQualityEyes::ComputeSubScores() {
    canonicalReady = 0;
    int count = 0;
    float sum = 0.0f;
    if ((flags & kSubspace) != 0) {
        SubspaceMeasure();
        sum += subScores[0];
        ++count;
    }
    if ((flags & kUnused2) != 0) {
        measureValues[1] = subScores[1] = 0.0f;
        ++count;
    }
    if ((flags & kBrightness) != 0) {
        BrightnessMeasure();
        sum += subScores[2];
        ++count;
    }
    if ((flags & kUnused8) != 0) {
        measureValues[3] = subScores[3] = 0.0f;
        ++count;
    }
    // No flag selects nothing to average: the score stays 0.
    rawScore = count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

// Success is recorded in canonicalReady, which BrightnessMeasure checks before building the frame
// again.
bool TQualityEyes::BuildCanonical() {
    face.SetLayout(kFaceEyeDistance, kFaceLayout);
    face.interpolation = 1;
    const bool ok = WarpGreyViewToFace(view, eye1, eye2, face, sourceGrey, ycbcr, canonical);
    canonicalReady = ok ? 1 : 0;
    return ok;
}

// An 80 x 40 box (ex - 40 .. ex + 39, ey - 20 .. ey + 19) round the fixed centre, clipped to the
// frame. For eye 0 it spans x 28..107, y 108..147.
PixelBox TQualityEyes::EyeWindow(int eye) const {
    const int W = face.width, H = face.height;
    const int ex = kEyeCentreX[eye], ey = kEyeCentreY;
    return BoxOf(std::max(ex - 40, 0), std::max(ey - 20, 0), std::min(ex + 39, W - 1), std::min(ey + 19, H - 1));
}

// Boxes 0 and 1 cover each eye, 2d/3 wide and d/3 tall. Box 2 runs from the top row to d/3 above
// the left eye. Box 3 is d/3 tall, starting d/6 below the right eye. With d = 90, each eye box is
// 60 x 30.
PixelBox TQualityEyes::BrightnessBox(int i) const {
    const int W = face.width, H = face.height;
    const float d = static_cast<float>(face.eyeDistance);
    const int d3 = static_cast<int>(d / 3.0f), d6 = static_cast<int>(d / 6.0f);
    const int ex1 = static_cast<int>(face.eyeXLeft), ey1 = static_cast<int>(face.eyeYLeft);
    const int ex2 = static_cast<int>(face.eyeXRight), ey2 = static_cast<int>(face.eyeYRight);
    const PixelBox regions[4] = {
        BoxOf(ex1 - d3, ey1 - d6, ex1 + d3 - 1, ey1 + d6 - 1),
        BoxOf(ex2 - d3, ey2 - d6, ex2 + d3 - 1, ey2 + d6 - 1),
        BoxOf(ex1 - d3, 0, ex2 + d3 - 1, ey1 - d3 - 1),
        BoxOf(ex1 - d3, ey2 + d6, ex2 + d3 - 1, ey2 + d6 + d3 - 1),
    };
    const PixelBox& r = regions[i];
    return BoxOf(std::clamp(r.x0, 0, W - 1), std::clamp(r.y0, 0, H - 1), std::clamp(r.x1, 0, W - 1),
                 std::clamp(r.y1, 0, H - 1));
}

// Any flag other than the two measures gives false.
bool TQualityEyes::SubMeasureRegionInSource(int flag) const {
    const auto box = [](const PixelBox& b) {
        return FrameBox{static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1),
                        static_cast<float>(b.y1)};
    };
    const int W = view.width, H = view.height;
    // Each eye on its own: the measures take the better or the worse of the
    // two eyes, which an eye past the edge would decide from the fill.
    if (flag == kSubspace)
        return RegionsInSource(face, {box(EyeWindow(0))}, W, H) && RegionsInSource(face, {box(EyeWindow(1))}, W, H);
    if (flag == kBrightness)
        return RegionsInSource(face, {box(BrightnessBox(0))}, W, H) &&
               RegionsInSource(face, {box(BrightnessBox(1))}, W, H) &&
               RegionsInSource(face, {box(BrightnessBox(2)), box(BrightnessBox(3))}, W, H);
    return false;
}

// Expects a cleared histogram; the pixel counts of the window are added to it here.
void TQualityEyes::MeasureEye(int eye, HistogramT<int>& histogram) {
    const PixelBox window = EyeWindow(eye);
    const int x0 = window.x0, y0 = window.y0, x1 = window.x1, y1 = window.y1;
    regionTopLeft = Coord2D<int>(x0, y0);
    regionBottomRight = Coord2D<int>(x1, y1);

    // Equalised with the window's own histogram, into a work image of the
    // window's size (the gradients read nothing outside the window).
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            ++histogram.counts[*canonical.PixelAt(x, y)];
            histogram.total += 1.0f;
        }
    histogram.Cumulate();
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (eyeWork.width != w || eyeWork.height != h) {
        eyeWork.Create(1, w, h, static_cast<unsigned char>(0));
    }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const unsigned char v = *canonical.PixelAt(x, y);
            *eyeWork.PixelAt(x - x0, y - y0) = static_cast<unsigned char>(
                static_cast<int>(histogram.cumulative[v] / histogram.total * 255.0f));
        }

    // Gradient of the equalised window and its block busyness.
    const PixelBox inner = BoxOf(2, 2, w - 3, h - 3);
    ImageT<float> magnitude, orientation, gx, gy;
    ComputeGaussianGradient(eyeWork, inner, kGradientSigma, magnitude, orientation, gx, gy, false);
    BlockBusyness(gx, gy, gradientBusyness[eye]);

    // Gradient of the orientations as bytes-scaled floats, and its busyness.
    for (int y = inner.y0; y <= inner.y1; ++y)
        for (int x = inner.x0; x <= inner.x1; ++x) {
            float* t = orientation.PixelAt(x, y);
            *t = (*t + kHalfTurn) * kOrientationToByteScale;
        }
    // The orientation gradient is taken on a box 4 pixels in, and its smoothing pass reads the box
    // widened by 2.
    const PixelBox core = BoxOf(4, 4, w - 5, h - 5);
    const Taps g = MakeTaps(KernelShape::kGaussian, kGradientTaps, kGradientSigma);
    const Taps dg = MakeTaps(KernelShape::kFirstDerivative, kGradientTaps, kGradientSigma);
    const PixelBox widened = core.Grown(kGradientTaps / 2, w, h);
    ImageT<float> between, ox, oy;
    // The first pair gives ox and the second gives oy. Each smooths along one axis and then
    // differentiates along the other, with the axes swapped between the pairs.
    CorrelateAlong(orientation, widened, g, false, between, false);
    CorrelateAlong(between, core, dg, true, ox, false);
    CorrelateAlong(orientation, widened, g, true, between, false);
    CorrelateAlong(between, core, dg, false, oy, false);
    BlockBusyness(ox, oy, orientationBusyness[eye]);
}

// False when no frame could be warped; the busyness values then keep their old contents.
bool TQualityEyes::MeasureBusyness() {
    if (!BuildCanonical()) return false;
    HistogramT<int> histogram(256);
    for (int eye = 0; eye < 2; ++eye) {
        histogram.Clear();
        MeasureEye(eye, histogram);
    }
    return true;
}

// Value = the better eye's gradient ratio plus the better eye's orientation ratio, where each
// ratio is model 0/1 (eye 1) or 4/5 (eye 2) over model 2/3 or 6/7. With s0 = 2, s2 = 1, s4 = 3 and
// s6 = 2, the first term is max(2, 1.5) = 2.
void TQualityEyes::SubspaceMeasure() {
    measureValues[0] = 0.0f;
    subScores[0] = 0.0f;
    if (!MeasureBusyness() || models == nullptr) return;
    // Model k reads: 0/2 gradient of eye 1, 1/3 orientation of eye 1, 4/6 and
    // 5/7 the same of eye 2.
    const float* inputs[8] = {gradientBusyness[0].values,    orientationBusyness[0].values,
                              gradientBusyness[0].values,    orientationBusyness[0].values,
                              gradientBusyness[1].values,    orientationBusyness[1].values,
                              gradientBusyness[1].values,    orientationBusyness[1].values};
    float s[8];
    for (int k = 0; k < 8; ++k) s[k] = ProjectionNorm(projection, inputs[k], models, k);
    for (int k : {2, 3, 6, 7}) s[k] = SafeDenominator(s[k]);
    const float value = std::max(s[0] / s[2], s[4] / s[6]) + std::max(s[1] / s[3], s[5] / s[7]);
    measureValues[0] = value;
    subScores[0] = mappers[0].Map(value);
}

// For each box it takes the mean of the bins strictly between the lower and upper percentile bins.
// The eye boxes trim 20% at each end; the other boxes drop only the lower 60%. A box with no bin
// between them gives 0.
void TQualityEyes::BrightnessMeasure() {
    measureValues[2] = 0.0f;
    subScores[2] = 0.0f;
    if (canonicalReady == 0 && !BuildCanonical()) return;
    HistogramT<int> histogram(256);
    float values[4];
    for (int i = 0; i < 4; ++i) {
        const PixelBox r = BrightnessBox(i);
        histogram.Clear();
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) {
                ++histogram.counts[*canonical.PixelAt(x, y)];
                histogram.total += 1.0f;
            }
        histogram.Cumulate();
        const bool eye = i < 2;
        const int lo = histogram.Percentile(percentiles[eye ? 0 : 2]);
        const int hi = histogram.UpperPercentile(1.0f - percentiles[eye ? 1 : 3]);
        float weighted = 0.0f, n = 0.0f;
        for (int b = lo + 1; b <= hi - 1; ++b) {
            weighted += static_cast<float>(b) * static_cast<float>(histogram.counts[b]);
            n += static_cast<float>(histogram.counts[b]);
        }
        values[i] = lo + 1 >= hi || n < 1.0f ? 0.0f : weighted / n;
    }
    // The darker eye over the brighter of the boxes above and below: eyes at 60 and 80 against 100
    // and 120 give 0.5.
    const float ratio = std::min(values[0], values[1]) / SafeDenominator(std::max(values[2], values[3]));
    measureValues[2] = ratio;
    subScores[2] = mappers[2].Map(ratio);
}

// Cell 29 is first set to 0 and cell 24 is left alone until the end. Only selected cells are
// written.
void RunEyesEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const bool eyesBit = ev.Selected(29), brightnessBit = ev.Selected(24);
    if (eyesBit) ev.SetResult(29, 0.0f);
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        if (eyesBit) ev.SetResult(29, -1.0f);
        return;
    }
    TQualityEyes metric;
    metric.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, 1);
    metric.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
                   static_cast<float>(ev.eyes[3]));
    metric.mode = 1;
    metric.rawScore = metric.secondResult = 0.0f;
    // The flags are set by hand instead of calling Compute, so each sub-measure runs only when
    // both its bit is selected and its regions lie in the photo.
    const bool usable = metric.CheckEyes() > 0;
    // A sub-measure whose own region the photo holds only a sliver of is not
    // run: a face cut by an edge can keep its frame in the photo while an eye
    // lies past the edge.
    const bool subspace = usable && metric.SubMeasureRegionInSource(TQualityEyes::kSubspace);
    const bool brightness = usable && metric.SubMeasureRegionInSource(TQualityEyes::kBrightness);
    metric.flags = (eyesBit && subspace ? TQualityEyes::kSubspace : 0) |
                   (brightnessBit && brightness ? TQualityEyes::kBrightness : 0);
    if (metric.flags != 0) {
        metric.ComputeSubScores();
    } else {
        metric.rawScore = metric.secondResult = -1.0f;
    }
    // Eyes that cannot be measured publish -1, not the untouched sub-scores.
    if (eyesBit) ev.SetResult(29, subspace ? metric.subScores[0] : -1.0f);
    if (brightnessBit) ev.SetResult(24, brightness ? metric.subScores[2] : -1.0f);
}

}  // namespace OMRA
