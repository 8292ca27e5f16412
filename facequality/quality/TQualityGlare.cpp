/*
 * Scores glare around the eyes. Compute brings the input to grey, places a canonical frame on the
 * eyes and warps the eye band into it. It then computes a scale-normalised bright-blob response at
 * each scale and keeps the per-pixel maximum. ScorePart picks separated peaks in the band's left
 * and right parts and scores their strength, bright area and closeness to the eyes through three
 * knot curves; the worse part gives the score. The runner entry first asks a glasses detector,
 * then either runs the metric or maps the detector's continuous score through the glasses curve.
 */
#include "facequality/quality/TQualityGlare.h"

#include <algorithm>
#include <cmath>

#include "facequality/quality/CanonicalGreyFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceMetricKnots.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/Kernels.h"

namespace OMRA {

// The share curve falls from 1 at a bright share of 0 to 0 at 126.813.
const float kGlareShareX[5] = {0.0f, 20.313f, 56.313f, 88.5938f, 126.813f};
const float kGlareShareY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// The distance curve rises, so peaks far from the eyes score higher. It is read with a squared
// distance.
const float kGlareDistanceX[5] = {20.0f, 350.0f, 500.0f, 1000.0f, 2561.0f};
const float kGlareDistanceY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
// The strength curve falls from 1 at a response of 83.9811 to 0 at 905.2354.
const float kGlareStrengthX[5] = {83.9811f, 240.7458f, 362.6668f, 520.6828f, 905.2354f};
const float kGlareStrengthY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// The glasses curve maps 0.5..1 linearly onto 0.7..1 at its knots.
const float kGlareGlassesX[5] = {0.5f, 0.625f, 0.75f, 0.875f, 1.0f};
const float kGlareGlassesY[5] = {0.7f, 0.775f, 0.85f, 0.925f, 1.0f};

namespace {

constexpr float kTwoPi = 6.283185f;
// A response value of the 8 x 8 block around a peak counts as bright from here.
constexpr float kBrightResponse = 120.0f;
// Separation (squared pixels) a peak needs from the previous one examined:
// before any acceptance, and after one.
constexpr int kSeparation = 100;
constexpr int kSeparationAfterPeak = 200;

// A 1-row (horizontal) or 1-column (vertical) kernel image of length n.
ImageT<float> KernelImage(int n, bool horizontal) {
    ImageT<float> k;
    k.Create(1, horizontal ? n : 1, horizontal ? 1 : n);
    return k;
}

// Two separable passes: `first` over src's ROI, then `second` over `roi`.
void TwoPasses(const ImageT<float>& first, const ImageT<float>& second, ImageT<float>& src, ImageT<float>& work,
               ImageT<float>& dst, int x0, int y0, int x1, int y1) {
    // The first pass runs over src's current ROI; the second runs only over the given rectangle.
    Correlate2D(first, src, work);
    work.SetROI(x0, y0, x1, y1);
    Correlate2D(second, work, dst);
}

}  // namespace

TQualityGlare::TQualityGlare()
    : rawScore(0.0f),
      secondResult(0.0f),
      canonicalEyeDistance(60),
      canonicalWidth(0),
      canonicalHeight(0),
      minEyeDistance(15),
      eyeDistance(0.0f),
      face(90, 1),
      scaleRatio(0.0f),
      baseSize(0),
      scales(nullptr),
      extentFactor(0.0f),
      scaleCount(0),
      derivativeMargin(0),
      peakMargin(0),
      parts{} {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

// scales is owned here and replaced on each InitParameters.
TQualityGlare::~TQualityGlare() { delete[] scales; }

void TQualityGlare::InitParameters() {
    rawScore = secondResult = 0.0f;
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    baseSize = 6;
    minEyeDistance = 15;
    scaleCount = kScales;
    // Consecutive scales differ by a factor of 1.6667: scales[0] is 6 * 0.25 = 1.5, then 2.5, then
    // about 4.17.
    scaleRatio = std::pow(1.6666666f, 1.0f);
    delete[] scales;
    scales = new float[static_cast<std::size_t>(scaleCount)];
    scales[0] = static_cast<float>(baseSize) * 0.25f;
    for (int k = 1; k < scaleCount; ++k) scales[k] = scales[0] * std::pow(scaleRatio, static_cast<float>(k));
    extentFactor = 2.464f;
    // The margin grows with the largest scale. For example, a largest scale of 2.5 would give
    // int(6.16 + 0.5) = 6 pixels kept clear of the derivative border.
    derivativeMargin = static_cast<int>(scales[scaleCount - 1] * extentFactor + 0.5f);
    peakMargin = 6;
    canonicalEyeDistance = 60;
    face.SetLayout(canonicalEyeDistance, 2);
    shareCurve.SetKnots(kGlareShareX, kGlareShareY, 5);
    distanceCurve.SetKnots(kGlareDistanceX, kGlareDistanceY, 5);
    strengthCurve.SetKnots(kGlareStrengthX, kGlareStrengthY, 5);
    glassesCurve.SetKnots(kGlareGlassesX, kGlareGlassesY, 5);
}

void TQualityGlare::BlobResponse(float s, ImageT<float>& response) {
    // The caller's ROI is saved because the smoothing pass widens it.
    const int rx0 = canonical.roiX0, ry0 = canonical.roiY0, rx1 = canonical.roiX1, ry1 = canonical.roiY1;

    // Smoothing: normalised Gaussian of length int(2 sigma + 1.5), rows over
    // the ROI widened by half the kernel, then columns over the ROI.
    float sigma = s <= 0.0f ? 3.0f : s;
    sigma = std::max(sigma, 0.25f);
    // For example, sigma = 1.5 gives n = int(4.5) = 4 taps.
    const int n = static_cast<int>(2.0f * sigma + 1.5f);
    ImageT<float> row = KernelImage(n, true), column = KernelImage(n, false);
    row.SetNormalizedGaussian1D(sigma);
    column.SetNormalizedGaussian1D(sigma);
    ImageT<float> work;
    // Widening by half the kernel means the column pass over the ROI reads rows that the row pass
    // has smoothed.
    canonical.ExpandROI(n / 2, n / 2);
    Correlate2D(row, canonical, work);
    canonical.SetROI(rx0, ry0, rx1, ry1);
    work.SetROI(rx0, ry0, rx1, ry1);
    Correlate2D(column, work, smoothed);

    // Second derivatives on the ROI shrunk by the derivative margin.
    const float sd = std::max(s, 0.203f);
    // For example, sd = 1.5 gives a = 3 and 7-tap kernels.
    const int a = static_cast<int>(2.0f * sd + 0.5f);
    const int len = 2 * a + 1;
    ImageT<float> gRow = KernelImage(len, true), gColumn = KernelImage(len, false);
    ImageT<float> d1Row = KernelImage(len, true), d1Column = KernelImage(len, false);
    ImageT<float> d2Row = KernelImage(len, true), d2Column = KernelImage(len, false);
    gRow.SetNormalizedGaussian1D(sd);
    gColumn.SetNormalizedGaussian1D(sd);
    d1Row.SetGaussianDerivative1D(sd);
    d1Column.SetGaussianDerivative1D(sd);
    d2Row.SetGaussianSecondDerivative1D(sd);
    d2Column.SetGaussianSecondDerivative1D(sd);
    const int m = derivativeMargin;
    const int x0 = rx0 + m, y0 = ry0 + m, x1 = rx1 - m, y1 = ry1 - m;
    // dxx smooths down columns and differentiates twice along rows; dyy does the reverse; dxy
    // differentiates once in each direction.
    TwoPasses(gColumn, d2Row, smoothed, work, dxx, x0, y0, x1, y1);
    TwoPasses(gRow, d2Column, smoothed, work, dyy, x0, y0, x1, y1);
    TwoPasses(d1Column, d1Row, smoothed, work, dxy, x0, y0, x1, y1);

    // A bright blob has two negative Hessian eigenvalues; its response is
    // the smaller magnitude, normalised by the scale. The mixed term alone is
    // divided by 2 pi s^6: the strength knots are calibrated on that form.
    response.ResizeClear(canonical.width, canonical.height);
    // Multiplying by s squared normalises the eigenvalue for scale, so responses from different
    // scales can be compared in the maximum below.
    const float s2 = s * s;
    const float mixedNorm = kTwoPi * s2 * s2 * s2;
    for (int y = std::max(y0, 0); y <= y1 && y < canonical.height; ++y)
        for (int x = std::max(x0, 0); x <= x1 && x < canonical.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * canonical.width + x;
            const float xx = dxx.data[i], yy = dyy.data[i], xy = dxy.data[i];
            const float mean = (xx + yy) / 2.0f;
            const float q = xx * yy - xy * xy / mixedNorm;
            // The eigenvalues are mean ± sqrt(mean² - q). A negative discriminant, or any
            // eigenvalue at or above 0, leaves the pixel at 0.
            const float disc = mean * mean - q;
            float v = 0.0f;
            if (disc >= 0.0f) {
                const float root = std::sqrt(disc);
                const float l1 = mean + root, l2 = mean - root;
                if (l1 < 0.0f && l2 < 0.0f) v = std::min(std::fabs(l1), std::fabs(l2)) * s2;
            }
            response.data[i] = v;
        }
    // The response's ROI is the shrunken rectangle, which the merge and the part searches inherit.
    response.SetROI(x0, y0, x1, y1);
}

TQualityGlare::PartResult TQualityGlare::ScorePart(ImageT<float>& r) const {
    // nearestEye starts at 100000 squared pixels, and a part with no accepted peak keeps that
    // value.
    PartResult out{0, 0.0f, 0.0f, 100000.0f, 0.0f};
    const int x0 = r.roiX0, y0 = r.roiY0, x1 = r.roiX1, y1 = r.roiY1;
    int b = kSeparation;
    bool havePrevious = false;
    Coord2D<int> previous;
    // Each attempt takes the current maximum and zeroes it, so the next attempt finds the
    // next-highest value.
    for (int attempt = 0; attempt < kMaxPeakTries && out.peaks < kMaxPeaks; ++attempt) {
        Coord2D<int> p;
        r.ArgMax(p);
        if (p.x < 0) break;  // an empty part
        const long long ddx = p.x - previous.x, ddy = p.y - previous.y;
        // With no previous peak, or one at x 0, e = b + 1 passes the separation test outright.
        const long long e = !havePrevious || previous.x == 0 ? b + 1 : ddx * ddx + ddy * ddy;
        const int m = peakMargin;
        // A peak is accepted when it is far enough from the last peak examined, accepted or not,
        // and at least peakMargin inside the ROI.
        if (e > b && p.x >= x0 + m && p.x <= x1 - m && p.y >= y0 + m && p.y <= y1 - m) {
            out.strongest = std::max(out.strongest, *r.PixelAt(p.x, p.y));
            int bright = 0;
            // The block spans p - 4 to p + 3 in each direction, which is 64 pixels.
            for (int yy = p.y - 4; yy < p.y + 4; ++yy)
                for (int xx = p.x - 4; xx < p.x + 4; ++xx)
                    if (r.InImage(xx, yy) && *r.PixelAt(xx, yy) >= kBrightResponse) ++bright;
            // 1.5625 = 100 / 64, so each accepted peak adds its block's bright share in percent.
            // The sum over several peaks can exceed 100.
            out.brightShare += static_cast<float>(bright) * 1.5625f;
            for (const Coord2D<int>& eye : {canonicalEye1, canonicalEye2}) {
                const float ex = static_cast<float>(p.x - eye.x), ey = static_cast<float>(p.y - eye.y);
                out.nearestEye = std::min(out.nearestEye, ex * ex + ey * ey);
            }
            ++out.peaks;
            // After an acceptance, the next peak needs a squared distance above 200; after a
            // rejection, above 100.
            b = kSeparationAfterPeak;
        } else {
            b = kSeparation;
        }
        *r.PixelAt(p.x, p.y) = 0.0f;
        previous = p;
        havePrevious = true;
    }
    // Only once more than a quarter of a block, summed over peaks, is bright does the distance to
    // the eyes enter the score, taking a fifth of its weight.
    if (out.brightShare > 25.0f) {
        out.score = 0.2f * distanceCurve.Map(out.nearestEye) + 0.3f * shareCurve.Map(out.brightShare) +
                    0.5f * strengthCurve.Map(out.strongest);
    } else {
        out.score = 0.6f * shareCurve.Map(out.brightShare) + 0.4f * strengthCurve.Map(out.strongest);
    }
    return out;
}

float TQualityGlare::Compute(int) {
    // The mode argument is ignored; every call measures.
    if (!HasImage() || (view.channels != 1 && view.channels != 3)) return -1.0f;
    if (!EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance)) return -1.0f;

    ImagePadT<GREY8> borrowed;
    const ImageT<GREY8>* source = GreyFormOf(view, borrowed, colourWork, greyOfView);
    if (source == nullptr || !PlaceFrame(face, eye1, eye2, *source)) return -1.0f;
    canonicalEye1 = Coord2D<int>(TruncToInt(face.eyeXLeft), TruncToInt(face.eyeYLeft));
    canonicalEye2 = Coord2D<int>(TruncToInt(face.eyeXRight), TruncToInt(face.eyeYRight));
    canonicalWidth = face.width;
    canonicalHeight = face.height;

    // The band of the eyes: from 0.75 d left of the first eye to 0.5 d right
    // of the second, 0.5 d above to 0.6 d below the eye line.
    const float d = static_cast<float>(canonicalEyeDistance);
    // With d = 60, the band runs from 45 left of eye1 to 30 right of eye2, and from 30 above to 36
    // below eye1's row. The left and top edges are clamped at 0 and the bottom at the frame
    // height.
    regionTopLeft = Coord2D<int>(std::max(TruncToInt(static_cast<float>(canonicalEye1.x) - 0.75f * d), 0),
                                 std::max(TruncToInt(static_cast<float>(canonicalEye1.y) - 0.5f * d), 0));
    regionBottomRight = Coord2D<int>(TruncToInt(static_cast<float>(canonicalEye2.x) + 0.5f * d),
                                     std::min(TruncToInt(static_cast<float>(canonicalEye1.y) + 0.6f * d), canonicalHeight));
    // The score is the worse of the two eyes' parts of the band: a part all
    // but wholly past the photo's edges would show the fill's glare.
    const float reach = 0.4167f * d;
    // reach is 0.4167 × 60 ≈ 25 pixels, so the left part ends about 25 right of eye1 and the right
    // part starts about 25 left of eye2.
    const float bandTop = static_cast<float>(regionTopLeft.y), bandBottom = static_cast<float>(regionBottomRight.y);
    const float leftEnd = std::min(static_cast<float>(canonicalEye1.x) + reach, static_cast<float>(canonicalWidth - 1));
    const float rightStart = std::max(static_cast<float>(canonicalEye2.x) - reach, 0.0f);
    if (!face.RegionInSource(static_cast<float>(regionTopLeft.x), bandTop, leftEnd, bandBottom, source->width,
                             source->height) ||
        !face.RegionInSource(rightStart, bandTop, static_cast<float>(regionBottomRight.x), bandBottom, source->width,
                             source->height))
        return -1.0f;
    if (!WarpToCanonicalFaceGrey(*source, face, canonical, 0)) return -1.0f;
    canonical.SetROI(regionTopLeft, regionBottomRight);

    ImageT<float> response[kScales];
    // The loop is bounded by both scaleCount and the size of the response array.
    for (int k = 0; k < scaleCount && k < kScales; ++k) BlobResponse(scales[k], response[k]);
    ImageT<float>& R = response[0];
    for (int k = 1; k < scaleCount && k < kScales; ++k) {
        // The merge works over response[0]'s ROI. o points at the same pixel of response[k] by
        // offset from the data start, since every response has the canonical size.
        const ImageT<float>::Span sp = R.CornerSpan();
        for (int y = 0; y < sp.rows; ++y) {
            float* a = sp.first + static_cast<std::ptrdiff_t>(y) * sp.stride;
            const float* o = response[k].data + (a - R.data);
            for (int x = 0; x < sp.rowLength; ++x) a[x] = std::max(a[x], o[x]);
        }
    }

    // Left and right parts of the response, each searched on its own copy.
    const int x0 = R.roiX0, y0 = R.roiY0, x1 = R.roiX1, y1 = R.roiY1;
    // Each part gets its own copy because ScorePart zeroes the peaks it takes.
    ImageT<float> left(R), right(R);
    left.SetROI(x0, y0, std::min(TruncToInt(static_cast<float>(canonicalEye1.x) + reach), canonicalWidth - 1), y1);
    right.SetROI(std::max(TruncToInt(static_cast<float>(canonicalEye2.x) - reach), 0), y0, x1, y1);
    parts[0] = ScorePart(left);
    parts[1] = ScorePart(right);
    // Taking the minimum means glare near either eye lowers the score.
    score = std::min(parts[0].score, parts[1].score);
    return score;
}

void RunGlareEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        ev.SetResult(33, -1.0f);
        return;
    }
    // The glare metric runs only where glasses are likely; elsewhere the cell
    // takes the continuous glasses score through the glare's glasses curve.
    float continuous = -1.0f;
    {
        CCGlasses detector;
        detector.Detect(grey, ev.image.width, ev.image.height, ev.eyes[0], ev.eyes[1], ev.eyes[2], ev.eyes[3],
                        &continuous);
    }
    // -1 left in continuous means the detector gave no score, and the cell gets -1.
    if (continuous == -1.0f) {
        ev.SetResult(33, -1.0f);
        return;
    }
    TQualityGlare glare;
    if (continuous < 0.5f) {
        glare.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
        // For colour input, the evaluator's grey copy is handed to the metric as the view's grey
        // form.
        if (ev.image.channels == 3) glare.greyOfView = &ev.greyCopy.Y;
        // The eyes are stored directly, bypassing SetEyes, so they keep the caller's order.
        glare.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
        glare.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
        ev.SetResult(33, glare.Compute(0));
    } else {
        // For example, a continuous score of 0.75 gives 0.85 here.
        ev.SetResult(33, glare.glassesCurve.Map(continuous));
    }
}

}  // namespace OMRA
