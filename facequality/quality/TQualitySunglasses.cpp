/*
 * Measures sunglasses as the ratio of the darker eye region's trimmed mean grey level to the
 * brighter skin region's, on the canonical grey face. Compute first brings the view to that face.
 * An input already in canonical form is copied; otherwise the grey form of the view is warped onto
 * a frame placed on the eyes. For each of the four regions from RegionCorners it then sets the
 * ROI, builds a cumulated histogram and takes TrimmedMean with the eye or skin fractions.
 * RunSunglassesEntry feeds the evaluator's image and eyes in and stores the mapped score.
 */
#include "facequality/quality/TQualitySunglasses.h"

#include <algorithm>
#include <utility>

#include "facequality/quality/CanonicalGreyFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceMetricKnots.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Histogram.h"

namespace OMRA {

// Knots of the curve that maps the eye-to-skin ratio to the score: the ratio knots run from 0.1 to
// 1.0 and the score knots from 0 to 1.
const float kSunglassesX[5] = {0.1f, 0.4284f, 0.5192f, 0.71f, 1.0f};
const float kSunglassesY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};

namespace {

// Mean bin strictly between the p-quantile and the level above which a
// share q of the mass lies; 0 when no bin or no count lies between them.
float TrimmedMean(const HistogramT<int>& h, float p, float q) {
    // The bins lo and hi are themselves excluded: with lo 40 and hi 42 only bin 41 is averaged,
    // and with hi = lo + 1 the result is 0.
    const int lo = h.Percentile(p), hi = h.UpperPercentile(1.0f - q);
    if (lo + 1 >= hi) return 0.0f;
    float weighted = 0.0f, n = 0.0f;
    for (int b = lo + 1; b <= hi - 1; ++b) {
        weighted += static_cast<float>(b) * static_cast<float>(h.counts[b]);
        n += static_cast<float>(h.counts[b]);
    }
    // An empty span gives 0 instead of a division by zero.
    return n < 1.0f ? 0.0f : weighted / n;
}

}  // namespace

TQualitySunglasses::TQualitySunglasses()
    : rawScore(0.0f),
      secondResult(0.0f),
      eyeDistance(0.0f),
      minEyeDistance(50),
      face(90, 1),
      canonicalReady(0),
      fractions{0.2f, 0.8f, 0.6f, 1.0f},
      values{0.0f, 0.0f, 0.0f, 0.0f} {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualitySunglasses::InitParameters() {
    rawScore = secondResult = 0.0f;
    // Zero eyes fail the check that every coordinate is above 0, so Compute returns -1 until real
    // eyes are set.
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    minEyeDistance = 50;
    canonicalReady = 0;
    fractions[0] = 0.2f;
    fractions[1] = 0.8f;
    fractions[2] = 0.6f;
    fractions[3] = 1.0f;
    curve.SetKnots(kSunglassesX, kSunglassesY, 5);
}

void TQualitySunglasses::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

void TQualitySunglasses::RegionCorners(int region, Coord2D<int>& tl, Coord2D<int>& br) const {
    // Boxes are in canonical-frame pixels, from the frame's eye positions and eye distance d. With
    // d = 90 (d/2 45, d/3 30, d/6 15), the first eye's box spans x from xe1-45 to xe1+29 and y
    // from ye1-15 to ye1+29, and the second eye's box mirrors it about its own eye. The skin above
    // runs from ye1-90 to ye1-30 and from 30 left of the first eye to 29 right of the second. The
    // lower face starts 120 below the eye line, between the eye columns.
    const float d = static_cast<float>(face.eyeDistance);
    const float d2 = d / 2.0f, d3 = d / 3.0f, d6 = d / 6.0f;
    const int xe1 = TruncToInt(face.eyeXLeft), ye1 = TruncToInt(face.eyeYLeft);
    const int xe2 = TruncToInt(face.eyeXRight), ye2 = TruncToInt(face.eyeYRight);
    const float fx1 = static_cast<float>(xe1), fy1 = static_cast<float>(ye1);
    const float fx2 = static_cast<float>(xe2), fy2 = static_cast<float>(ye2);
    const auto t = [](float v) { return TruncToInt(v); };
    switch (region) {
        case 0:  // first eye
            tl = {t(fx1 - d2), t(fy1 - d6)};
            br = {t(fx1 + d3) - 1, t(fy1 + d3) - 1};
            break;
        case 1:  // second eye
            tl = {t(fx2 - d3), t(fy2 - d6)};
            br = {t(fx2 + d2) - 1, t(fy2 + d3) - 1};
            break;
        case 2:  // above the eyes
            tl = {t(fx1 - d3), t(fy1 - d)};
            br = {t(fx2 + d3) - 1, t(fy1 - d3)};
            break;
        default:  // lower face
            tl = {xe1, t(fy1 + d3 + d)};
            br = {xe2 - 1, face.height - 1};
            break;
    }
    // Clamping keeps the ROI set from these corners inside the canonical image.
    tl.x = std::max(tl.x, 0);
    tl.y = std::max(tl.y, 0);
    br.x = std::min(br.x, face.width - 1);
    br.y = std::min(br.y, face.height - 1);
}

bool TQualitySunglasses::RegionsInSource(int width, int height) const {
    FrameBox boxes[kRegions];
    for (int i = 0; i < kRegions; ++i) {
        Coord2D<int> tl, br;
        RegionCorners(i, tl, br);
        boxes[i] = {static_cast<float>(tl.x), static_cast<float>(tl.y), static_cast<float>(br.x),
                    static_cast<float>(br.y)};
    }
    static_assert(kRegions == 4, "the four regions of the measure");
    // The darker eye is compared with the brighter skin: each eye on its
    // own, the skin above and below together.
    return OMRA::RegionsInSource(face, {boxes[0]}, width, height) &&
           OMRA::RegionsInSource(face, {boxes[1]}, width, height) &&
           OMRA::RegionsInSource(face, {boxes[2], boxes[3]}, width, height);
}

float TQualitySunglasses::Compute(int) {
    if (!HasImage()) return -1.0f;
    if (!EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance)) return -1.0f;
    if (view.channels != 1 && view.channels != 3) return -1.0f;

    // An input already at the canonical geometry is copied as it is, skipping the frame placement,
    // RegionsInSource and the warp.
    if (IsCanonicalInput(view, eye1, eye2, face)) {
        canonical.Create(1, view.width, view.height);
        std::copy(view.data, view.data + canonical.count, canonical.data);
    } else {
        ImagePadT<GREY8> borrowed;
        // GreyFormOf gives the grey plane to warp from, using borrowed, colourWork or greyOfView
        // as it needs; nullptr ends with -1.
        const ImageT<GREY8>* source = GreyFormOf(view, borrowed, colourWork, greyOfView);
        if (source == nullptr || !PlaceFrame(face, eye1, eye2, *source)) return -1.0f;
        // Eyes and skin regions all but wholly past the photo's edges would be
        // judged on the fill and its copies of the edge.
        if (!RegionsInSource(source->width, source->height)) return -1.0f;
        if (!WarpToCanonicalFaceGrey(*source, face, canonical, 0)) return -1.0f;
        canonicalReady = 1;
    }

    HistogramT<int> h(256);
    for (int i = 0; i < kRegions; ++i) {
        RegionCorners(i, regionTopLeft, regionBottomRight);
        canonical.SetROI(regionTopLeft, regionBottomRight);
        canonical.AccumulateHistogram(h);
        // TrimmedMean reads the cumulated histogram, and Clear afterwards lets each region start
        // from an empty one.
        h.Cumulate();
        const bool eye = i < 2;
        // Eyes are trimmed with fractions 0 and 1 (0.2, 0.8), skin with fractions 2 and 3 (0.6,
        // 1.0).
        values[i] = TrimmedMean(h, fractions[eye ? 0 : 2], fractions[eye ? 1 : 3]);
        h.Clear();
    }
    canonical.SetFullROI();
    // Example: eye means 40 and 60 and skin means 120 and 100 give 40 / 120 ≈ 0.33. A skin mean
    // below 1e-6 is replaced by the float epsilon so the division stays finite.
    float skin = std::max(values[2], values[3]);
    if (skin < 0.000001f) skin = 1.1920929e-7f;
    score = std::min(values[0], values[1]) / skin;
    return curve.Map(score);
}

void RunSunglassesEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualitySunglasses metric;
    metric.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    // A colour image reuses the evaluator's grey copy instead of converting the view again.
    if (ev.image.channels == 3) metric.greyOfView = &ev.greyCopy.Y;
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    // Result cell 35 gets the mapped score, or -1.
    ev.SetResult(35, metric.Compute(0));
}

}  // namespace OMRA
