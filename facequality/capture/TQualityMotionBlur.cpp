/*
 * Estimates motion blur on a face and maps it to a score. MeasureRegion covers a region chosen by
 * Compute's type: an ROI, the fixed token or face frame, the two quadrants, or a canonical warp.
 * It windows the region with a Gaussian, transforms it and takes log(1 + magnitude), then
 * transforms back into a cepstrum. EstimateFromCepstrum stretches that cepstrum into two windows
 * around the origin. BuildSinogram's line integrals over the small window give a direction, an
 * angular peak measure, a radial spread and a confidence. DirectionProfile over the large window
 * gives length and depth. The direction is refined by the lowest directional RMS from
 * DifferenceMoments, and peak × spread × RMS × 100 is mapped through scoreCurve. Finish stores the
 * score and clears the estimate on failure.
 */
#include "facequality/capture/TQualityMotionBlur.h"

#include <algorithm>
#include <cmath>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

// Knots from the product peak × spread × RMS × 100 to the score; the scores rise from 0 to 1 as
// the product grows.
const float kMotionBlurScoreX[5] = {0.3197f, 1.6875f, 2.6984f, 3.2039f, 13.9892f};
const float kMotionBlurScoreY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
// Knots from spread × peak measure to the confidence.
const float kMotionBlurConfidenceX[4] = {0.45f, 1.51f, 3.22f, 10.2f};
const float kMotionBlurConfidenceY[4] = {0.0f, 0.4f, 0.7f, 1.0f};

namespace {

// π / 180, degrees to radians.
constexpr float kDegree = 0.017453292f;

// Frame geometry of the token image (480 x 640, eyes 120 apart on row 288)
// and of the face frame itself.
constexpr int kTokenWidth = 480, kTokenHeight = 640;
constexpr int kTokenEyes[4] = {180, 288, 299, 288};
// The token box covers 300 × 360 pixels (columns 90..389, rows 168..527), the same size as the
// face frame.
constexpr int kTokenBox[4] = {90, 168, 389, 527};
constexpr int kFrameWidth = 300, kFrameHeight = 360;
constexpr int kFrameEyes[4] = {90, 120, 209, 120};

// floor for the window coordinates of the line integrals, which stay well
// inside +-kFloorBias: truncation of a shifted value, without a call into the
// maths library on every sample.
constexpr int kFloorBias = 1 << 12;
// Adding the bias makes every in-range value positive, so truncation equals floor, e.g. -1.3 →
// 4094.7 → 4094 → -2. NaN and out-of-range values give -4096, which fails every image bound test.
int FloorInt(float v) {
    if (!(v > -static_cast<float>(kFloorBias) && v < static_cast<float>(kFloorBias))) return -kFloorBias;
    return static_cast<int>(v + static_cast<float>(kFloorBias)) - kFloorBias;
}

// Rounds half up, e.g. 2.5 → 3 and -2.5 → -2.
int RoundToInt(float v) { return FloorInt(v + 0.5f); }

// Bilinear sample of a w x h float image; neighbours outside the image are
// left out and the remaining weights renormalised.
float Bilinear(const ImageT<float>& img, float x, float y) {
    const int ix = FloorInt(x), iy = FloorInt(y);
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    if (ix >= 0 && iy >= 0 && ix + 1 < img.width && iy + 1 < img.height) {
        const float* p = img.data + static_cast<std::ptrdiff_t>(iy) * img.width + ix;
        const float* q = p + img.width;
        return (1.0f - fy) * ((1.0f - fx) * p[0] + fx * p[1]) + fy * ((1.0f - fx) * q[0] + fx * q[1]);
    }
    // On an edge the missing neighbours' weights are dropped and the rest rescaled. For example, x
    // = -0.5 keeps only column 0 with weight 0.5 of 0.5, so it returns column 0's value.
    const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const int xs[4] = {ix, ix + 1, ix, ix + 1}, ys[4] = {iy, iy, iy + 1, iy + 1};
    float sum = 0.0f, weight = 0.0f;
    for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= img.width || ys[k] >= img.height) continue;
        sum += wts[k] * img.data[static_cast<std::ptrdiff_t>(ys[k]) * img.width + xs[k]];
        weight += wts[k];
    }
    // No neighbour inside gives 0.
    return weight > 0.0f ? sum / weight : 0.0f;
}

bool Inside(const ImageT<float>& img, float x, float y) {
    const int ix = RoundToInt(x), iy = RoundToInt(y);
    return ix >= 0 && iy >= 0 && ix < img.width && iy < img.height;
}

// Adds the bilinear sample at (x, y) to sum when the position rounds to a
// pixel of the image; false (nothing added) when it does not.
bool AddSample(const ImageT<float>& img, float x, float y, float& sum) {
    const int ix = FloorInt(x), iy = FloorInt(y);
    const float fx0 = static_cast<float>(ix), fy0 = static_cast<float>(iy);
    const float fx = x - fx0, fy = y - fy0;
    // rx and ry are the rounded position, computed the same way as Inside's RoundToInt, so a
    // sample counts only where Inside would accept it.
    const int rx = fx >= 0.5f ? ix + 1 : ix, ry = fy >= 0.5f ? iy + 1 : iy;
    if (rx < 0 || ry < 0 || rx >= img.width || ry >= img.height) return false;
    // Fully interior samples skip the renormalising path of Bilinear.
    if (ix >= 0 && iy >= 0 && ix + 1 < img.width && iy + 1 < img.height) {
        const float* p = img.data + static_cast<std::ptrdiff_t>(iy) * img.width + ix;
        const float* q = p + img.width;
        sum += (1.0f - fy) * ((1.0f - fx) * p[0] + fx * p[1]) + fy * ((1.0f - fx) * q[0] + fx * q[1]);
    } else {
        sum += Bilinear(img, x, y);
    }
    return true;
}

// v / w, or 0 when w is 0 (the measures of a flat frame).
float Ratio(double v, double w) { return w != 0.0 ? static_cast<float>(v / w) : 0.0f; }

bool EyesAre(const Coord2D<int>& e1, const Coord2D<int>& e2, const int want[4]) {
    // The eyes must match the fixed layout exactly.
    return e1.x == want[0] && e1.y == want[1] && e2.x == want[2] && e2.y == want[3];
}

}  // namespace

namespace {

// The step to the interpolated neighbour at angle a (degrees) as weights of
// the 2 x 2 block: D = w00 p(x, y) + w10 p(x+1, y) + w01 p(x, y+1) +
// w11 p(x+1, y+1). The weights sum to 0.
void DirectionWeights(float angle, float& w00, float& w10, float& w01, float& w11) {
    float a = std::fmod(angle, 360.0f);
    if (a < 0.0f) a += 360.0f;
    if (a > 180.0f) a -= 180.0f;
    // 180 / 45 = 4 is clamped into sector 3, where f = 1.
    const int sector = std::min(static_cast<int>(a / 45.0f), 3);  // 135 up to and with 180 share one
    float f = 0.0f;
    switch (sector) {
        case 0: f = a / 45.0f; break;
        case 1: f = (90.0f - a) / 45.0f; break;
        case 2: f = (a - 90.0f) / 45.0f; break;
        default: f = (a - 135.0f) / 45.0f; break;
    }
    const float g = 1.0f - f;
    switch (sector) {
        case 0: w00 = -1.0f; w10 = g; w01 = 0.0f; w11 = f; break;
        case 1: w00 = -1.0f; w10 = 0.0f; w01 = g; w11 = f; break;
        case 2: w00 = 0.0f; w10 = -1.0f; w01 = f; w11 = g; break;
        default: w00 = f; w10 = -1.0f; w01 = g; w11 = 0.0f; break;
    }
}

// Sums of the products of A = p(x+1, y) - p(x, y), B = p(x, y+1) - p(x, y)
// and C = p(x+1, y+1) - p(x, y) over the region without its last row and
// column. Every direction's sum of squared differences follows from them
// (the weights sum to 0, so D = w10 A + w01 B + w11 C), exactly, in one pass.
struct DifferenceMoments {
    long long aa = 0, bb = 0, cc = 0, ab = 0, ac = 0, bc = 0, count = 0;

    // The last column and row enter only as the +1 neighbours, so x1 and y1 must be inside the
    // image. count is w × h differences.
    DifferenceMoments(const ImageT<unsigned char>& image, int x0, int y0, int x1, int y1) {
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) return;
        count = static_cast<long long>(w) * h;
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = image.data + static_cast<std::ptrdiff_t>(y0 + y) * image.width + x0;
            const unsigned char* next = row + image.width;
            // Each product is at most 255² = 65025, so a row's int sum holds for rows of up to
            // about 33000 pixels.
            int saa = 0, sbb = 0, scc = 0, sab = 0, sac = 0, sbc = 0;  // a row stays far inside int
            for (int x = 0; x < w; ++x) {
                const int p = row[x], A = row[x + 1] - p, B = next[x] - p, C = next[x + 1] - p;
                saa += A * A;
                sbb += B * B;
                scc += C * C;
                sab += A * B;
                sac += A * C;
                sbc += B * C;
            }
            aa += saa;
            bb += sbb;
            cc += scc;
            ab += sab;
            ac += sac;
            bc += sbc;
        }
    }

    // RMS of the differences at `angle`, on the 0..1 scale.
    float Rms(float angle) const {
        if (count == 0) return 0.0f;
        float w00, w10, w01, w11;
        DirectionWeights(angle, w00, w10, w01, w11);
        const double a = w10, b = w01, c = w11;
        // This is the expansion of Σ(aA + bB + cC)². w00 is not needed because the weights sum to
        // 0. For example, at 90° only c = 1 is non-zero and s = cc.
        const double s = a * a * aa + b * b * bb + c * c * cc + 2.0 * (a * b * ab + a * c * ac + b * c * bc);
        // The max guards against a slightly negative rounding result. Dividing by 255 puts the RMS
        // on a 0..1 scale.
        return static_cast<float>(std::sqrt(std::max(s, 0.0) / static_cast<double>(count)) / 255.0);
    }
};

}  // namespace

// The profile spans offsets -r..r with r = min(w/2, h/2), e.g. an 8 × 8 window gives 9 offsets
// -4..4. The integer expression i * 179 / 179 equals i, so the angles are whole degrees 0, 1, …
// angleCount - 1.
void LineIntegralSet::Prepare(int w, int h) {
    const int r = std::min(w / 2, h / 2);
    profileLength = 2 * r + 1;
    offsets.resize(static_cast<std::size_t>(profileLength));
    for (int i = 0; i < profileLength; ++i) offsets[static_cast<std::size_t>(i)] = static_cast<float>(i - r);
    angles.resize(static_cast<std::size_t>(angleCount));
    for (int i = 0; i < angleCount; ++i) angles[static_cast<std::size_t>(i)] = static_cast<float>(i * 179 / 179);
}

MotionBlurEstimate::MotionBlurEstimate() { SetKnots(kMotionBlurConfidenceX, kMotionBlurConfidenceY, 4); }

// Sizes of 0 or less leave a profile as it is; a matching size keeps the old values, which the
// caller then overwrites.
void MotionBlurEstimate::ResizeProfiles(int first, int second) {
    if (first > 0 && static_cast<int>(angularProfile.size()) != first)
        angularProfile.assign(static_cast<std::size_t>(first), 0.0f);
    if (second > 0 && static_cast<int>(radialProfile.size()) != second)
        radialProfile.assign(static_cast<std::size_t>(second), 0.0f);
}

void MotionBlurEstimate::Clear() {
    // Only the scalar results and `usable` are reset; the profiles keep their contents.
    angle = peakMeasure = spread = length = leftCrossing = rightCrossing = depthRatio = confidence = 0.0f;
    usable = 0;
}

TQualityMotionBlur::TQualityMotionBlur()
    : bestRMS(1.0f),
      bestOffset(0),
      eyeDistance(0.0f),
      minEyeDistance(5),
      computeType(0),
      frameSize(1),
      frame(90, 1) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

TQualityMotionBlur::~TQualityMotionBlur() {
    // Without a workspace the images keep their own buffers; with one, the three work images go
    // back to it.
    if (workspace == nullptr) return;
    for (ImageT<float>* img : {&spectrum, &windowedFace, &difference}) workspace->Recycle(*img);
}

void TQualityMotionBlur::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    SetROI(0, 0, 0, 0);
    frameSize = 1;
    frame.SetLayout(kFrameEyeDistance, 2);
    scoreCurve.SetKnots(kMotionBlurScoreX, kMotionBlurScoreY, 5);
    minEyeDistance = 5;
    // The top-left, bottom-right, top-right and bottom-left halves of the 300 × 360 face frame;
    // MeasureFrame measures only the first two.
    const int boxes[4][4] = {{0, 0, 149, 179}, {150, 180, 299, 359}, {150, 0, 299, 179}, {0, 180, 149, 359}};
    for (int i = 0; i < 4; ++i) {
        quadrants[i][0] = Coord2D<int>(boxes[i][0], boxes[i][1]);
        quadrants[i][1] = Coord2D<int>(boxes[i][2], boxes[i][3]);
    }
}

bool TQualityMotionBlur::CheckEyes() { return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance); }

// An unknown type, or an early return that skips Finish, leaves the score at 0 instead of -1.
float TQualityMotionBlur::Compute(int type) {
    computeType = type;
    score = 0.0f;
    if (!HasImage()) return -1.0f;
    switch (type) {
        case kInROI: ComputeInROI(); break;
        case kInTokenFrame: ComputeInTokenFrame(); break;
        case kInFaceFrame: ComputeInFaceFrame(); break;
        case kInQuadrants: ComputeInQuadrants(); break;
        default: break;
    }
    return score;
}

void TQualityMotionBlur::Finish(float s) {
    // NaN or infinite scores are reported as -1, which also clears the estimate.
    if (!std::isfinite(s)) s = -1.0f;
    score = s;
    if (s < 0.0f) estimate.Clear();
    if (attached.owns == 0) attached.ReleaseBuffer();
}

// Grey input is borrowed; colour input is converted pixel by pixel into `attached`; other channel
// counts fail.
bool TQualityMotionBlur::AttachGrey() {
    if (view.channels == 1) {
        attached.Borrow(view.data, view.width, view.height);
    } else if (view.channels == 3) {
        colourWork.FromInterleaved(view);
        attached.Create(1, view.width, view.height);
        if (attached.data == nullptr) return false;
        // Studio-range luma, as the colour warps take it.
        for (int i = 0; i < attached.count; ++i)
            attached.data[i] = detail::PixelConvert<unsigned char, ColorRGB<GREY8>>::Do(colourWork.data[i]);
    } else {
        return false;
    }
    return attached.data != nullptr;
}

// Three ways to get a frame. A token-sized image with the token eyes is measured inside kTokenBox,
// only when acceptToken is set. A face-sized image with the frame eyes is measured whole, only
// when acceptToken is not set. Anything else is warped to the canonical face, including a token
// image in face mode.
bool TQualityMotionBlur::PrepareFrame(bool acceptToken, const ImageT<unsigned char>*& image, int region[4]) {
    if (acceptToken && view.width == kTokenWidth && view.height == kTokenHeight && EyesAre(eye1, eye2, kTokenEyes)) {
        if (!AttachGrey()) return false;
        image = &attached;
        for (int i = 0; i < 4; ++i) region[i] = kTokenBox[i];
        return true;
    }
    if (!acceptToken && view.width == kFrameWidth && view.height == kFrameHeight && EyesAre(eye1, eye2, kFrameEyes)) {
        if (!AttachGrey()) return false;
        image = &attached;
        region[0] = region[1] = 0;
        region[2] = kFrameWidth - 1;
        region[3] = kFrameHeight - 1;
        return true;
    }
    // A frame wholly outside the photo would measure the warp's edge copies
    // alone.
    if (!FaceOnEyesInImage(frame, eye1, eye2, view.width, view.height)) return false;
    // The warp needs the source size set on the frame before it runs.
    frame.sourceWidth = view.width;
    frame.sourceHeight = view.height;
    if (!WarpViewToCanonicalFace(view, frame, attached, colourWork, faceFrame)) return false;
    image = &faceFrame;
    region[0] = region[1] = 0;
    region[2] = faceFrame.width - 1;
    region[3] = faceFrame.height - 1;
    return true;
}

void TQualityMotionBlur::ComputeInROI() {
    // Channel counts other than 1 and 3 return without Finish, leaving the 0 that Compute set.
    if (view.channels != 1 && view.channels != 3) return;
    if (!AttachGrey()) return Finish(-1.0f);
    // The ROI is clipped to the image; it does not need eyes.
    const int x0 = std::max(roiTopLeft.x, 0), y0 = std::max(roiTopLeft.y, 0);
    const int x1 = std::min(roiBottomRight.x, view.width - 1), y1 = std::min(roiBottomRight.y, view.height - 1);
    if (x0 > x1 || y0 > y1) return Finish(-1.0f);
    Finish(MeasureRegion(attached, x0, y0, x1, y1));
}

void TQualityMotionBlur::ComputeInTokenFrame() { MeasureFrame(true, false); }
void TQualityMotionBlur::ComputeInFaceFrame() { MeasureFrame(false, false); }
void TQualityMotionBlur::ComputeInQuadrants() { MeasureFrame(false, true); }

void TQualityMotionBlur::MeasureFrame(bool acceptToken, bool inQuadrants) {
    // Every frame-based mode needs usable eyes first; failing eyes give -1.
    if (!CheckEyes()) return Finish(-1.0f);
    if (view.channels != 1 && view.channels != 3) return;
    const ImageT<unsigned char>* image = nullptr;
    int r[4];
    if (!PrepareFrame(acceptToken, image, r)) return Finish(-1.0f);
    if (!inQuadrants) return Finish(MeasureRegion(*image, r[0], r[1], r[2], r[3]));
    // The top-left box, then the bottom-right one, whose result is kept.
    float s = -1.0f;
    // Each MeasureRegion clears and refills the estimate, so after the loop both the score and the
    // estimate belong to the bottom-right box.
    for (int q = 0; q < 2; ++q)
        s = MeasureRegion(*image, quadrants[q][0].x, quadrants[q][0].y, quadrants[q][1].x, quadrants[q][1].y);
    Finish(s);
}

// Clips the box, then windows, transforms and reads the cepstrum, then refines the direction.
// Returns the score, or -1 for an empty box, a cepstrum too small to read, or a non-finite result.
float TQualityMotionBlur::MeasureRegion(const ImageT<unsigned char>& image, int x0, int y0, int x1, int y1) {
    estimate.Clear();
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width - 1);
    y1 = std::min(y1, image.height - 1);
    if (image.data == nullptr || x0 > x1 || y0 > y1) return -1.0f;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;

    // 1. Gaussian window over the region.
    const float cxw = 0.5f * static_cast<float>(x0 + x1), hx = 0.5f * static_cast<float>(w);
    const float cyw = 0.5f * static_cast<float>(y0 + y1), hy = 0.5f * static_cast<float>(h);
    std::vector<float> gx(static_cast<std::size_t>(w)), gy(static_cast<std::size_t>(h));
    for (int i = 0; i < w; ++i) {
        const float t = (cxw - static_cast<float>(x0 + i)) / hx;
        gx[static_cast<std::size_t>(i)] = std::exp(-0.5f * t * t);
    }
    for (int j = 0; j < h; ++j) {
        const float t = (cyw - static_cast<float>(y0 + j)) / hy;
        gy[static_cast<std::size_t>(j)] = std::exp(-0.5f * t * t);
    }
    AcquireImage(workspace, windowedFace, w, h);
    // Twice the padded width holds interleaved real and imaginary floats.
    AcquireImage(workspace, spectrum, 2 * FFTPaddedSize(w), FFTPaddedSize(h));
    // At least 1 × 1, so the image stays valid for a one-pixel region.
    AcquireImage(workspace, difference, std::max(w - 1, 1), std::max(h - 1, 1));
    for (int j = 0; j < h; ++j) {
        const unsigned char* src = image.data + static_cast<std::ptrdiff_t>(y0 + j) * image.width + x0;
        float* dst = windowedFace.data + static_cast<std::ptrdiff_t>(j) * w;
        for (int i = 0; i < w; ++i)
            dst[i] = static_cast<float>(src[i]) * gx[static_cast<std::size_t>(i)] * gy[static_cast<std::size_t>(j)];
    }
    windowedFace.SetFullROI();

    // 2, 3. Spectrum, then in place the complex image (log(1 + magnitude), 0)
    // and its transform: the power cepstrum in the real parts.
    // (The forward transform of the zero-padded region, as FFT2D forms it,
    // in the half-cost form for real grids.)
    const int W = spectrum.width / 2, H = spectrum.height;
    float* z = spectrum.data;
    // The buffer may come back from the workspace with old data, so the padding is cleared first.
    std::fill(z, z + spectrum.count, 0.0f);
    for (int j = 0; j < h; ++j) {
        const float* src = windowedFace.data + static_cast<std::ptrdiff_t>(j) * w;
        float* dst = z + static_cast<std::ptrdiff_t>(j) * 2 * W;
        // Region pixels go into the real parts; the imaginary parts stay 0.
        for (int i = 0; i < w; ++i) dst[2 * i] = src[i];
    }
    TransformRealSpectrum(spectrum, +1);
    for (int i = 0; i < W * H; ++i) {
        const float re = z[2 * i], im = z[2 * i + 1];
        // Only the log magnitude is kept; zeroing the imaginary part makes the inverse transform a
        // power cepstrum.
        z[2 * i] = std::log(1.0f + std::sqrt(re * re + im * im));
        z[2 * i + 1] = 0.0f;
    }
    TransformRealSpectrum(spectrum, -1);

    // Fails when the padded grid is under 32 in either direction, since the small window would
    // then be too small.
    if (!EstimateFromCepstrum(W, H)) return -1.0f;

    // Fine direction search on the face itself.
    const float A = estimate.angle;
    bestRMS = 1.0f;
    bestOffset = 0;
    // Moments are computed once, so each tried angle costs a constant-time Rms call.
    const DifferenceMoments moments(image, x0, y0, x1, y1);
    // |D| never exceeds 255, so the RMS is at most 1. A strict < keeps the first (most negative)
    // offset of equal RMS, and bestOffset stays 0 when nothing is below 1.
    for (int o = -kFineSearchSpan; o <= kFineSearchSpan; o += kFineSearchStep) {
        const float rms = moments.Rms(A + static_cast<float>(o));
        if (rms < bestRMS) {
            bestRMS = rms;
            bestOffset = o;
        }
    }
    DirectionalRMS(image, x0, y0, x1, y1, A + static_cast<float>(kFineSearchSpan));
    estimate.angle = A + static_cast<float>(bestOffset);

    // For example, peak 1.2 × spread 2.0 × RMS 0.05 × 100 = 12, which falls between the last two
    // score knots.
    const float product = estimate.peakMeasure * estimate.spread * bestRMS * 100.0f;
    const float s = scoreCurve.Map(product);
    const bool finite = std::isfinite(s) && std::isfinite(estimate.angle) && std::isfinite(estimate.length) &&
                        std::isfinite(estimate.depthRatio) && std::isfinite(estimate.confidence);
    // Any non-finite part leaves usable at 0.
    if (!finite) return -1.0f;
    estimate.usable = 1;
    return s;
}

bool TQualityMotionBlur::EstimateFromCepstrum(int W, int H) {
    // The cepstrum is read in place: element (x, y) is the real part at
    // float 2 (y W + x) of the spectrum.
    float* c = spectrum.data;
    // at(x, y) returns a reference, so the writes below change the cepstrum in place.
    const auto at = [c, W](int x, int y) -> float& { return c[2 * (static_cast<std::ptrdiff_t>(y) * W + x)]; };

    // 4. Cepstrum preparation.
    float largest = c[0];
    for (int i = 1; i < W * H; ++i) largest = std::max(largest, c[2 * i]);
    // The threshold is 0.05% of the largest value, taken before row 0 and column 0 are
    // overwritten.
    const float t = 0.0005f * largest;
    // Row 1 is copied over row 0, then column 1 over column 0, so c[0] ends as at(1, 1).
    if (H > 1)
        for (int x = 0; x < W; ++x) at(x, 0) = at(x, 1);
    if (W > 1)
        for (int y = 0; y < H; ++y) at(0, y) = at(1, y);
    float m = c[0], M = c[0];
    for (int i = 1; i < W * H; ++i) {
        m = std::min(m, c[2 * i]);
        M = std::max(M, c[2 * i]);
    }
    // A flat cepstrum (black or uniform frame) has no range: every value and
    // the threshold become 0.
    const float range = M - m;
    // Maps m to log 1 = 0 and M to log 65 ≈ 4.17. A value below m, such as a low threshold, gives
    // a ≤ 0 and so 0.
    const auto stretch = [m, range](float v) {
        if (!(range > 0.0f)) return 0.0f;
        const float a = 1.0f + 64.0f * (v - m) / range;
        return a > 0.0f ? std::log(a) : 0.0f;
    };
    lines.threshold = stretch(t);

    // 5. Windows around the origin, origin at (w / 2, h / 2). Only they are
    // read from here on, so the stretch is applied to them alone.
    const int sw = 2 * (W / 32), sh = 2 * (H / 32);
    const int lw = 2 * (W / 8), lh = 2 * (H / 8);
    if (sw < 2 || sh < 2) return false;
    const auto window = [&](int w, int h, float floor, ImageT<float>& out) {
        if (out.width != w || out.height != h) out.Create(1, w, h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // Wraparound indexing centres the window on the origin, e.g. i = 0 reads column W
                // - w/2.
                const float v = stretch(at(((i - w / 2) % W + W) % W, ((j - h / 2) % H + H) % H));
                // The small window keeps only values above the threshold; the large one keeps
                // positive values.
                out.data[static_cast<std::ptrdiff_t>(j) * w + i] = v > floor ? v : 0.0f;
            }
        out.SetFullROI();
    };
    window(sw, sh, lines.threshold, smallWindow);
    window(lw, lh, 0.0f, largeWindow);

    // 6, 7. Sinogram and direction.
    BuildSinogram();
    Coord2D<int> best;
    sinogram.SetFullROI();
    // Only the column of the largest entry, the angle index, is used.
    sinogram.ArgMax(best);
    const int b = std::max(best.x, 0);
    estimate.angle = lines.angles[static_cast<std::size_t>(b)] + 90.0f;

    // 8. Angular profile and peak measure.
    const int n = lines.profileLength, r = n / 2, A = lines.angleCount;
    estimate.ResizeProfiles(A, n);
    estimate.maximaFlags.assign(static_cast<std::size_t>(A), 0.0f);
    const auto sino = [&](int row, int col) { return sinogram.data[static_cast<std::ptrdiff_t>(row) * A + col]; };
    for (int a = 0; a < A; ++a) {
        float s = 0.0f;
        // Sums the three offsets -1, 0, 1 around the centre row.
        for (int row = std::max(r - 1, 0); row <= std::min(r + 1, n - 1); ++row) s += sino(row, a);
        // The profile is rotated so that column b lands at index 90 when A exceeds 90, e.g. A =
        // 180 and b = 10 put a = 10 at 90.
        estimate.angularProfile[static_cast<std::size_t>(((a - b + 90) % A + A) % A)] = s;
    }
    // This is (180 × 0.2222222 + 1) × 0.5, truncated, which gives a reach of 20.
    const int reach = static_cast<int>((180.0f * std::max(3.0f / 180.0f, 0.2222222f) + 1.0f) * 0.5f);
    const std::vector<float>& ap = estimate.angularProfile;
    float g = ap[0], lowest = ap[0];
    for (float v : ap) {
        g = std::max(g, v);
        lowest = std::min(lowest, v);
    }
    float peak = 0.0f;
    for (int i = 0; i < A; ++i) {
        bool isMax = true;
        for (int k = 1; k <= reach && isMax; ++k)
            isMax = !(ap[static_cast<std::size_t>((i + k) % A)] > ap[static_cast<std::size_t>(i)]) &&
                    !(ap[static_cast<std::size_t>((i - k + A) % A)] > ap[static_cast<std::size_t>(i)]);
        if (!isMax) continue;
        estimate.maximaFlags[static_cast<std::size_t>(i)] = 1.0f;
        // Heights are scaled 0..1 between the lowest and highest values. A flat profile gives 0
        // everywhere and adds nothing.
        const float height = Ratio(ap[static_cast<std::size_t>(i)] - lowest, g - lowest);
        if (height > 0.3f) peak += height;
    }
    estimate.peakMeasure = peak;

    // 9. Radial profile and spread.
    for (int row = 0; row < n; ++row) {
        float s = 0.0f;
        // The radial profile sums the 21 angle columns b - 10..b + 10, wrapping around.
        for (int k = -10; k <= 10; ++k) s += sino(row, ((b + k) % A + A) % A);
        estimate.radialProfile[static_cast<std::size_t>(row)] = s;
    }
    double S = 0.0, weighted = 0.0, weights = 0.0;
    // S accumulates over offsets -r..0, each row weighted by S⁴. The spread is the square root of
    // the weighted mean of the squared offsets, and a zero weight sum gives 0.
    for (int row = 0; row <= r; ++row) {
        S += estimate.radialProfile[static_cast<std::size_t>(row)];
        const double wgt = S * S * S * S;
        const double o = lines.offsets[static_cast<std::size_t>(row)];
        weighted += o * o * wgt;
        weights += wgt;
    }
    estimate.spread = std::sqrt(Ratio(weighted, weights));

    // 10. Confidence.
    estimate.confidence = estimate.Map(estimate.spread * estimate.peakMeasure);

    // 11, 12. Direction profile and length.
    DirectionProfile();
    return true;
}

// For each angle, walks offsets along the direction (c, s) from the window centre. At each offset
// it sums samples along the perpendicular (-s, c) until they leave the window. For example, at 0°
// each row of the sinogram is a column sum of the window.
void TQualityMotionBlur::BuildSinogram() {
    const int w = smallWindow.width, h = smallWindow.height;
    lines.Prepare(w, h);
    const int n = lines.profileLength, r = n / 2, A = lines.angleCount;
    // A negative centre coordinate means the window centre.
    const float cx = static_cast<float>(lines.centreX < 0 ? w / 2 : lines.centreX);
    const float cy = static_cast<float>(lines.centreY < 0 ? h / 2 : lines.centreY);
    if (sinogram.width != A || sinogram.height != n) sinogram.Create(1, A, n);
    // Offsets whose walk stops early keep 0.
    std::fill(sinogram.data, sinogram.data + sinogram.count, 0.0f);
    for (int a = 0; a < A; ++a) {
        const float rad = lines.angles[static_cast<std::size_t>(a)] * kDegree;
        const float c = std::cos(rad), s = std::sin(rad);
        // Offsets walk outwards on each side; a start outside the window ends
        // that side.
        for (int side = 0; side < 2; ++side) {
            // Side 0 covers offsets 0..r and side 1 covers -1..-r; the first start outside the
            // window ends that side.
            for (int k = side; k <= r; ++k) {
                const float off = side == 0 ? static_cast<float>(k) : -static_cast<float>(k);
                const float sx = cx + off * c, sy = cy + off * s;
                float sum = 0.0f;
                if (!AddSample(smallWindow, sx, sy, sum)) break;
                for (int dir = -1; dir <= 1; dir += 2) {
                    for (int step = 1; step <= r; ++step) {
                        const float px = sx - static_cast<float>(dir * step) * s;
                        const float py = sy + static_cast<float>(dir * step) * c;
                        if (!AddSample(smallWindow, px, py, sum)) break;
                    }
                }
                sinogram.data[static_cast<std::ptrdiff_t>(static_cast<int>(off) + r) * A + a] = sum;
            }
        }
    }
}

void TQualityMotionBlur::DirectionProfile() {
    // The offset range comes from the width alone, r = w / 2, and the line through the centre
    // follows estimate.angle.
    const int w = largeWindow.width, h = largeWindow.height;
    const int r = w / 2, a = 2 * r + 1;
    const float cx = static_cast<float>(w / 2), cy = static_cast<float>(h / 2);
    const float rad = estimate.angle * kDegree;
    const float c = std::cos(rad), s = std::sin(rad);
    std::vector<float>& p = estimate.directionProfile;
    p.assign(static_cast<std::size_t>(a), 0.0f);
    for (int o = -r; o <= r; ++o) {
        const float bx = cx + static_cast<float>(o) * c, by = cy + static_cast<float>(o) * s;
        if (!Inside(largeWindow, bx, by)) continue;
        float sum = Bilinear(largeWindow, bx, by);
        int taken = 1;
        for (int dir = 1; dir >= -1; dir -= 2) {
            for (int t = 1; t <= 2; ++t) {
                const float px = bx - static_cast<float>(dir * t) * s, py = by + static_cast<float>(dir * t) * c;
                if (!Inside(largeWindow, px, py)) break;
                sum += Bilinear(largeWindow, px, py);
                ++taken;
            }
        }
        // Near the window's edge fewer of the five samples exist; their sum
        // would pass for a deep minimum there. Scaled to five samples, a
        // value means the same at every offset.
        p[static_cast<std::size_t>(o + r)] = sum * 5.0f / static_cast<float>(taken);
    }

    // For example, w = 32 gives a = 33, centre = 16 and quarter = 8, so the baseline averages
    // p[0..7] and p[25..32].
    const int centre = a / 2, quarter = a / 4;
    const float C = p[static_cast<std::size_t>(centre)];
    float B = p[0];
    // Profiles shorter than 4 use p[0] as the baseline.
    if (a >= 4) {
        double sum = 0.0;
        for (int i = 0; i < quarter; ++i)
            sum += p[static_cast<std::size_t>(i)] + p[static_cast<std::size_t>(a - 1 - i)];
        B = static_cast<float>(sum / (2.0 * quarter));
    }
    // Each side: the first distance past the baseline, and the deepest value
    // with its distance (the centre is the first candidate).
    float leftMin = C, rightMin = C;
    int leftAt = 0, rightAt = 0, leftCross = -1, rightCross = -1;
    for (int k = 1; k <= centre; ++k) {
        const float v = p[static_cast<std::size_t>(centre - k)];
        if (leftCross < 0 && v < B) leftCross = k;
        if (v < leftMin) {
            leftMin = v;
            leftAt = k;
        }
    }
    for (int k = 1; centre + k < a; ++k) {
        const float v = p[static_cast<std::size_t>(centre + k)];
        if (rightCross < 0 && v <= B) rightCross = k;
        if (v < rightMin) {
            rightMin = v;
            rightAt = k;
        }
    }
    // A side that never reaches the baseline reports its whole length.
    estimate.leftCrossing = static_cast<float>(leftCross < 0 ? centre : leftCross);
    estimate.rightCrossing = static_cast<float>(rightCross < 0 ? a - 1 - centre : rightCross);
    // The length is the mean of the two minima's distances from the centre.
    estimate.length = static_cast<float>(leftAt + rightAt) * 0.5f;
    // The depth ratio is (B - mean of the two minima) / (C - B) × 4, and 0 when C equals B.
    estimate.depthRatio = Ratio(B - 0.5 * (leftMin + rightMin), C - B) * 4.0f;
}

// Fills `difference` with the directional difference D of every pixel except the last column and
// row. It returns the same RMS through DifferenceMoments.
float TQualityMotionBlur::DirectionalRMS(const ImageT<unsigned char>& image, int x0, int y0, int x1, int y1,
                                         float angle) {
    const int w = x1 - x0, h = y1 - y0;  // without the last column and row
    // The image is rebuilt only when its size changes; an empty size is returned as 0 just below.
    if (difference.width != std::max(w, 0) || difference.height != std::max(h, 0)) difference.Create(1, w, h);
    if (w <= 0 || h <= 0) return 0.0f;
    float w00, w10, w01, w11;
    DirectionWeights(angle, w00, w10, w01, w11);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = image.data + static_cast<std::ptrdiff_t>(y0 + y) * image.width + x0;
        const unsigned char* next = row + image.width;
        float* out = difference.data + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = w00 * static_cast<float>(row[x]) + w10 * static_cast<float>(row[x + 1]) +
                     w01 * static_cast<float>(next[x]) + w11 * static_cast<float>(next[x + 1]);
    }
    return DifferenceMoments(image, x0, y0, x1, y1).Rms(angle);
}

// Measures the token frame directly; when GiveGreyInput fails, no result is set. The score, -1 on
// failure, goes into slot 16.
void RunMotionBlurEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualityMotionBlur metric;
    metric.workspace = &ev.workspace;
    if (!GiveGreyInput(ev, 16, metric)) return;
    // Sets what Compute would have set, without Compute's HasImage check.
    metric.computeType = TQualityMotionBlur::kInTokenFrame;
    metric.score = 0.0f;
    metric.ComputeInTokenFrame();
    ev.SetResult(16, metric.score);
}

}  // namespace OMRA
