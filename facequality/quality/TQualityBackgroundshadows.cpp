#include "facequality/quality/TQualityBackgroundshadows.h"

#include <algorithm>
#include <cmath>

#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/GreyFaceWarp.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

namespace {

const float kCurveX[5] = {351.0f, 1039.0f, 1507.0f, 2148.0f, 5954.0f};
const float kCurveY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
// A side has room for background when its eye lies this many eye distances
// from the border.
constexpr float kMarginInEyeDistances = 1.3f;

}  // namespace

TQualityBackgroundshadows::TQualityBackgroundshadows()
    : eyeDistance(0.0f), minEyeDistance(5), strips(), face(90, 1), norms{0.0f, 0.0f},
      models(BuiltInBgShadowsModels()) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualityBackgroundshadows::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    SetROI(0, 0, 0, 0);
    minEyeDistance = 5;
    face.SetCustomLayout(kFaceEyeDistance, 1.8f, 1.8f, 1.6f, 1.6f);
    curve.SetKnots(kCurveX, kCurveY, 5);
}

void TQualityBackgroundshadows::StripCorners(int side, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const {
    const int W = canonical.width, H = canonical.height;
    if (side == 0) {
        topLeft = Coord2D<int>(0, 0);
        bottomRight = Coord2D<int>(static_cast<int>(face.eyeXLeft) - kFaceEyeDistance, H - 1);
    } else {
        topLeft = Coord2D<int>(static_cast<int>(face.eyeXRight) + kFaceEyeDistance, 0);
        bottomRight = Coord2D<int>(W - 1, H - 1);
    }
}

bool TQualityBackgroundshadows::CutStrips() {
    face.interpolation = 1;
    if (!WarpGreyViewToFace(view, eye1, eye2, face, sourceGrey, ycbcr, canonical)) return false;
    // Strips outside the photo, or with only a sliver of them in, would hold
    // the warp's fill and its copies of the edge. The room above lets a strip,
    // which reaches 1.8 eye distances out, lie partly past the edge by design,
    // so one strip the photo holds enough of is enough.
    bool inSource = false;
    for (int side = 0; side < 2; ++side) {
        Coord2D<int> tl, br;
        StripCorners(side, tl, br);
        inSource = inSource || (tl.x < br.x && tl.y < br.y &&
                                face.RegionInSource(static_cast<float>(tl.x), static_cast<float>(tl.y),
                                                    static_cast<float>(br.x), static_cast<float>(br.y), view.width,
                                                    view.height));
    }
    if (!inSource) return false;
    const int W = canonical.width, H = canonical.height;
    for (int side = 0; side < 2; ++side) {
        float* v = strips[side];
        std::fill(v, v + kBgStripLength, 0.0f);
        StripCorners(side, stripTopLeft, stripBottomRight);
        if (stripTopLeft.x >= stripBottomRight.x || stripTopLeft.y >= stripBottomRight.y) continue;
        const int x0 = std::clamp(stripTopLeft.x, 0, W - 1), x1 = std::clamp(stripBottomRight.x, 0, W - 1);
        const int y0 = std::clamp(stripTopLeft.y, 0, H - 1), y1 = std::clamp(stripBottomRight.y, 0, H - 1);
        canonical.SetROI(x0, y0, x1, y1);
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1 && n < kBgStripLength; ++x) v[n++] = static_cast<float>(*canonical.PixelAt(x, y));
    }
    canonical.SetFullROI();
    return true;
}

float TQualityBackgroundshadows::Compute(int) {
    score = 0.0f;
    if (!HasImage()) return -1.0f;
    if (!EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance)) return -1.0f;
    const float d = static_cast<float>(static_cast<int>(eyeDistance));
    const float room = kMarginInEyeDistances * d;
    if (room - static_cast<float>(eye1.x) > 0.0f && room - static_cast<float>(view.width - eye2.x) > 0.0f)
        return -1.0f;
    if (!CutStrips()) return -1.0f;
    norms[0] = norms[1] = 0.0f;
    if (models == nullptr) return score;
    for (int side = 0; side < 2; ++side) {
        const float* mean = models + static_cast<std::ptrdiff_t>(side) * kBgShadowsModelFloats;
        if (!Project(projection, strips[side], mean, mean + kBgStripLength)) throw kAllocationError;
        float s = 0.0f;
        for (int j = 0; j < kBgShadowsCoefficients; ++j) s += std::fabs(projection.coefficients.data[j]);
        norms[side] = s;
    }
    score = curve.Map(std::sqrt(norms[0] * norms[1]));
    return score;
}

void RunBackgroundShadowsEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // The evaluator's grey copy is the Y plane the metric would make of a
    // colour image itself; taking it spares a conversion of the whole photo.
    TQualityBackgroundshadows metric;
    if (!GiveGreyInput(ev, 28, metric)) return;
    ev.SetResult(28, metric.Compute(0));
}

}  // namespace OMRA
