#include "facequality/capture/TQualityIllumination.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Pyramid.h"
#include "facequality/toolkit/Region.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

const float kIlluminationBalanceX[4] = {15.0f, 22.0f, 41.0f, 100.0f};
const float kIlluminationBalanceY[4] = {1.0f, 0.7f, 0.4f, 0.0f};
const float kIlluminationBackgroundX[5] = {0.8374f, 6.798f, 10.27f, 13.73f, 52.68f};
const float kIlluminationBackgroundY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
const float kIlluminationBalanceNoForeheadX[5] = {11.2767f, 26.674f, 32.8683f, 46.1418f, 118.2352f};
const float kIlluminationBalanceNoForeheadY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

// Frame of the balance measure: layout 0 at eye distance 90, 360 x 480 with
// the eyes at (135, 216) and (224, 216).
constexpr int kBalanceFrameLayout = 0;
// Inset of the box whose spread is measured, and the rows left out at its
// top without the forehead.
constexpr int kBalanceInset = 30;
constexpr int kForeheadRows = 90;
constexpr float kNoSpread = 1e8f;

int Trunc(float v) { return TruncToInt(v); }

// Puts a borrowed caller buffer back however a computation ends.
struct WorkRelease {
    ImagePadT<unsigned char>& work;
    ~WorkRelease() {
        if (work.owns == 0) work.ReleaseBuffer();
    }
};

// dst := src rescaled by f into w x h: the bilinear sample of src at (j / f,
// i / f), read through a copy with a 2-pixel border replicated from the edge,
// each value then stored as the studio-range luma of a grey of that value.
void RescalePlane(const unsigned char* src, int W, int H, float f, int w, int h, unsigned char* dst) {
    constexpr int kBorder = 2;
    const int PW = W + 2 * kBorder, PH = H + 2 * kBorder;
    std::vector<unsigned char> padded(static_cast<std::size_t>(PW) * PH);
    for (int y = 0; y < PH; ++y) {
        const unsigned char* row = src + static_cast<std::ptrdiff_t>(std::clamp(y - kBorder, 0, H - 1)) * W;
        unsigned char* out = padded.data() + static_cast<std::ptrdiff_t>(y) * PW;
        std::fill(out, out + kBorder, row[0]);
        std::copy(row, row + W, out + kBorder);
        std::fill(out + kBorder + W, out + PW, row[W - 1]);
    }
    RotateScaleResample(padded.data(), PW, PH, dst, w, h, static_cast<float>(kBorder), static_cast<float>(kBorder),
                        1.0f / f, 0.0f, 1);
    const std::size_t n = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = dst[i];
        dst[i] = LumaOf(v, v, v);
    }
}

template <class T>
void RescaleInto(const ImageT<T>& src, float f, int w, int h, ImageT<T>& dst) {
    ImageT<T> out;
    out.Create(1, w, h);
    RescalePlane(reinterpret_cast<const unsigned char*>(src.data), src.width, src.height, f, w, h,
                 reinterpret_cast<unsigned char*>(out.data));
    dst = out;
}

// Multiplies a spectrum (zero frequency at element (0, 0)) by
// exp(-(u^2 + v^2)), u running from -a to a over the columns and v from -b to
// b over the rows of the spectrum with its quadrants swapped (zero frequency
// in the middle). The factors are taken at the swapped positions, so the
// spectrum itself is never swapped.
void GaussianLowPass(ImageT<float>& spectrum, float a, float b) {
    const int Nc = spectrum.width / 2, Nr = spectrum.height;
    std::vector<float> gu(static_cast<std::size_t>(Nc)), gv(static_cast<std::size_t>(Nr));
    for (int k0 = 0; k0 < Nc; ++k0) {
        const int k = (k0 + Nc / 2) % Nc;
        const float u = -a + 2.0f * a * static_cast<float>(k) / static_cast<float>(Nc);
        gu[static_cast<std::size_t>(k0)] = std::exp(-(u * u));
    }
    for (int j0 = 0; j0 < Nr; ++j0) {
        const int j = (j0 + Nr / 2) % Nr;
        const float v = -b + 2.0f * b * static_cast<float>(j) / static_cast<float>(Nr);
        gv[static_cast<std::size_t>(j0)] = std::exp(-(v * v));
    }
    for (int j = 0; j < Nr; ++j) {
        float* row = spectrum.data + static_cast<std::ptrdiff_t>(j) * spectrum.width;
        const float g = gv[static_cast<std::size_t>(j)];
        for (int k = 0; k < Nc; ++k) {
            const float m = g * gu[static_cast<std::size_t>(k)];
            row[2 * k] *= m;
            row[2 * k + 1] *= m;
        }
    }
}

// The low-pass of the 8-bit image's region into out (out takes the image's
// size and region; the region's pixels are written).
void LowPass(const ImageT<unsigned char>& image, float a, float b, ImageT<float>& out, WorkBuffers* workspace) {
    const RegionRect r = RegionOf(image);
    if (r.empty()) return;
    const int x0 = r.x0, y0 = r.y0, w = r.w(), h = r.h();
    const int Nc = FFTPaddedSize(w), Nr = FFTPaddedSize(h);
    ImageT<float> spectrum;
    AcquireImage(workspace, spectrum, 2 * Nc, Nr);
    std::fill(spectrum.data, spectrum.data + spectrum.count, 0.0f);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = image.data + static_cast<std::ptrdiff_t>(y0 + y) * image.width + x0;
        float* dst = spectrum.data + static_cast<std::ptrdiff_t>(y) * spectrum.width;
        for (int x = 0; x < w; ++x) dst[2 * x] = src[x];
    }
    TransformRealSpectrum(spectrum, +1);
    GaussianLowPass(spectrum, a, b < 0.00001f ? a : b);
    AcquireImage(workspace, out, image.width, image.height);  // only the region is written and read
    out.SetROI(r.x0, r.y0, r.x1, r.y1);
    FFT2D(out, spectrum, +1);
    if (workspace != nullptr) workspace->Recycle(spectrum);
}

// Mean of the inclusive rectangle of an 8-bit image over its area, cut to the
// image; 0 when nothing of it lies inside.
float RectMean(const ImageT<unsigned char>& img, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, img.width - 1);
    y1 = std::min(y1, img.height - 1);
    if (x0 > x1 || y0 > y1 || img.data == nullptr) return 0.0f;
    double sum = 0.0;
    for (int y = y0; y <= y1; ++y) {
        const unsigned char* row = img.data + static_cast<std::ptrdiff_t>(y) * img.width;
        long long r = 0;
        for (int x = x0; x <= x1; ++x) r += row[x];
        sum += static_cast<double>(r);
    }
    return static_cast<float>(sum / (static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1)));
}

void Clamp(Coord2D<int>& a, Coord2D<int>& b, int W, int H) {
    a.x = std::max(a.x, 0);
    a.y = std::max(a.y, 0);
    b.x = std::min(b.x, W - 1);
    b.y = std::min(b.y, H - 1);
}

}  // namespace

TQualityIllumination::TQualityIllumination() {
    scale = 100;
    score = 0.0f;
    std::fill(results, results + kResultCount, 0.0f);
    s = d = 0.0f;
    regionIndex = 0;
    boxWidth = boxHeight = boxCentreX = boxCentreY = 0;
    computeType = 0;
    colourResult = true;
    InitParameters();
}

TQualityIllumination::~TQualityIllumination() {
    if (work.owns == 0) work.ReleaseBuffer();
    if (workspace != nullptr) {
        workspace->Recycle(estimate);
        workspace->Recycle(corrected);
    }
}

void TQualityIllumination::InitParameters() {
    results[kComputeResult] = 0.0f;
    results[kChangeMeasure] = 0.0f;
    eye1 = Coord2D<int>(0, 0);
    eye2 = Coord2D<int>(0, 0);
    filterSizeFactor = 4.0f;
    passMode = 1;
    filterType = kSingleResolution;
    minEyeDistance = 15;
    regionFlag = 0;
    foreheadFree = 0;
    curveA.SetKnots(kIlluminationBalanceX, kIlluminationBalanceY);
    curveC.SetKnots(kIlluminationBackgroundX, kIlluminationBackgroundY, 5);
    curveD.SetKnots(kIlluminationBalanceNoForeheadX, kIlluminationBalanceNoForeheadY, 5);
}

void TQualityIllumination::SetEyes(float x1, float y1, float x2, float y2) {
    TQualityMetricCommon::SetEyes(x1, y1, x2, y2);
    if (eye1.x > eye2.x) std::swap(eye1, eye2);
}

void TQualityIllumination::SetPreset(int preset) {
    if (preset >= 1 && preset <= 3) {
        filterType = kPyramidFilter;
        passMode = preset;
        SetAnalysisParameters(0);
    } else if (preset == 4) {
        filterSizeFactor = 4.0f;
        passMode = 1;
        SetAnalysisParameters(5);
    } else if (preset >= 5 && preset <= 7) {
        filterType = kPyramidFilter;
        passMode = preset - 4;
        SetAnalysisParameters(5);
    } else {
        filterSizeFactor = 4.0f;
        passMode = 1;
    }
}

void TQualityIllumination::SetAnalysisParameters(int n) {
    regionIndex = n;
    boxWidth = 256;
    boxHeight = 256;
    boxCentreX = 0;
    boxCentreY = 0;
    regionFlag = 1;
}

void TQualityIllumination::ComputeScale() {
    const float dx = static_cast<float>(eye1.x - eye2.x), dy = static_cast<float>(eye1.y - eye2.y);
    d = std::sqrt(dx * dx + dy * dy);
    if (d < 1.0f) {
        s = 4.3636f;
    } else {
        s = filterSizeFactor * d * 0.009090909f;
        if (s < 1.073f) s = 1.073f;
    }
}

float TQualityIllumination::Compute(int type) {
    if (!HasImage()) return -1.0f;
    computeType = type;
    results[kComputeResult] = 0.0f;
    results[kChangeMeasure] = 0.0f;
    switch (type) {
        case 0: CorrectionPass(false); break;
        case 1: CorrectionPass(false, true); break;
        case 2: CorrectionPass(true); break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            if (type >= 6) foreheadFree = 1;
            MeasureRegions(type - 3);
            break;
        default: break;
    }
    score = results[kComputeResult];
    return score;
}

void TQualityIllumination::SetFiveResults(float v) {
    for (int i = kBackgroundScore; i <= kBackgroundBrightness; ++i) results[i] = v;
}

bool TQualityIllumination::LoadWork(float f) {
    const int W = view.width, H = view.height;
    if (view.data == nullptr || W < 1 || H < 1 || (view.channels != 1 && view.channels != 3)) return false;
    if (view.channels == 3) ConvertToYCbCr(view, workPlanes);
    if (f == 1.0f) {
        if (view.channels == 1) {
            work.Borrow(view.data, W, H);
        } else {
            work.Create(1, W, H);
            std::copy(reinterpret_cast<const unsigned char*>(workPlanes.Y.data),
                      reinterpret_cast<const unsigned char*>(workPlanes.Y.data) + workPlanes.Y.count, work.data);
        }
        return true;
    }
    const int w = Trunc(static_cast<float>(W) * f), h = Trunc(static_cast<float>(H) * f);
    if (w < kMinWorkSide || h < kMinWorkSide) return false;
    work.Create(1, w, h);
    if (view.channels == 1) {
        RescalePlane(view.data, W, H, f, w, h, work.data);
    } else {
        for (ImageT<GREY8>* plane : {&workPlanes.Y, &workPlanes.Cb, &workPlanes.Cr}) RescaleInto(*plane, f, w, h, *plane);
        std::copy(reinterpret_cast<const unsigned char*>(workPlanes.Y.data),
                  reinterpret_cast<const unsigned char*>(workPlanes.Y.data) + workPlanes.Y.count, work.data);
    }
    eye1.x = Trunc(static_cast<float>(eye1.x) * f);
    eye1.y = Trunc(static_cast<float>(eye1.y) * f);
    eye2.x = Trunc(static_cast<float>(eye2.x) * f);
    eye2.y = Trunc(static_cast<float>(eye2.y) * f);
    return true;
}

// ---- regions ---------------------------------------------------------------------

// Face boxes, from the left eye xl, the right eye xr and the smaller and
// larger eye y (products truncated one by one):
//    5: xl - 1.25 d .. xr + 1.25 d, ymin - 2 d .. ymax + 2.25 d
//    7: xl - 0.8 d  .. xr + 0.8 d,  ymin - 1.1 d .. ymax + 1.2 d
// With eyes closer than the minimum both are the whole image.
void TQualityIllumination::FaceBox(int index, Coord2D<int>& a, Coord2D<int>& b) const {
    const int W = work.width, H = work.height;
    const int xl = eye1.x, xr = eye2.x;
    const float ymin = static_cast<float>(std::min(eye1.y, eye2.y)), ymax = static_cast<float>(std::max(eye1.y, eye2.y));
    a = Coord2D<int>(0, 0);
    b = Coord2D<int>(W - 1, H - 1);
    if (index == -1) {
        a = roiTopLeft;
        b = roiBottomRight;
    } else if (d >= static_cast<float>(minEyeDistance) && index == 5) {
        a = Coord2D<int>(xl - Trunc(1.25f * d), Trunc(ymin - 2.0f * d));
        b = Coord2D<int>(xr + Trunc(1.25f * d), Trunc(ymax + 2.25f * d));
    } else if (d >= static_cast<float>(minEyeDistance) && index == 7) {
        a = Coord2D<int>(xl - Trunc(0.8f * d), Trunc(ymin - 1.1f * d));
        b = Coord2D<int>(xr + Trunc(0.8f * d), Trunc(ymax + 1.2f * d));
    }
    Clamp(a, b, W, H);
}

// Background regions: with T = trunc(ymin - 2.15 d), h1 = trunc(1.216 d),
// h2 = trunc(2.432 d) and every product truncated on its own,
//    i  x0                 x1                  y0        y1
//    0  0                  xl - 1.5 d          0         T
//    1  xl - 1.5 d         x0 + 1.33 d         0         T
//    2  xl - 0.17 d        x0 + 1.33 d         0         T
//    3  xl + 1.16 d        xr + 1.5 d          0         T
//    4  xr + 1.5 d         W - 1               0         T
//    5  xr + 1.5 d         W - 1               T         y0 + h1
//    6  xr + 1.5 d         W - 1               T + h1    y0 + h1
//    7  xr + 1.5 d         W - 1               T + h2    ymax + 1.6 d
//    8  0                  xl - 1.5 d          T         y0 + h1
//    9  0                  xl - 1.5 d          T + h1    y0 + h1
//   10  0                  xl - 1.5 d          T + h2    ymax + 1.6 d
// Rows 1 and 2 take x0 before clamping; rows 5, 6, 8 and 9 take y0 after it.
void TQualityIllumination::BackgroundRegion(int i, Coord2D<int>& a, Coord2D<int>& b) const {
    const int W = work.width, H = work.height;
    a = Coord2D<int>(0, 0);
    b = Coord2D<int>(W - 1, H - 1);
    if (d < static_cast<float>(minEyeDistance)) return;
    const int xl = eye1.x, xr = eye2.x;
    const float ymin = static_cast<float>(std::min(eye1.y, eye2.y)), ymax = static_cast<float>(std::max(eye1.y, eye2.y));
    const int T = Trunc(ymin - 2.15f * d), h1 = Trunc(1.216f * d), h2 = Trunc(2.432f * d);
    const int leftEdge = xl - Trunc(1.5f * d), rightEdge = xr + Trunc(1.5f * d);
    const int bottom = Trunc(ymax + 1.6f * d);
    switch (i) {
        case 0: a = {0, 0}; b = {leftEdge, T}; break;
        case 1: a = {leftEdge, 0}; b = {leftEdge + Trunc(1.33f * d), T}; break;
        case 2: a = {xl - Trunc(0.17f * d), 0}; b = {a.x + Trunc(1.33f * d), T}; break;
        case 3: a = {xl + Trunc(1.16f * d), 0}; b = {rightEdge, T}; break;
        case 4: a = {rightEdge, 0}; b = {W - 1, T}; break;
        case 5: a = {rightEdge, std::max(T, 0)}; b = {W - 1, a.y + h1}; break;
        case 6: a = {rightEdge, std::max(T + h1, 0)}; b = {W - 1, a.y + h1}; break;
        case 7: a = {rightEdge, T + h2}; b = {W - 1, bottom}; break;
        case 8: a = {0, std::max(T, 0)}; b = {leftEdge, a.y + h1}; break;
        case 9: a = {0, std::max(T + h1, 0)}; b = {leftEdge, a.y + h1}; break;
        case 10: a = {0, T + h2}; b = {leftEdge, bottom}; break;
        default: break;
    }
    Clamp(a, b, W, H);
}

// ---- the measures ----------------------------------------------------------------

void TQualityIllumination::MeasureRegions(int mode) {
    float distance = 0.0f;
    if (!EyesUsable(eye1, eye2, minEyeDistance, &distance)) {
        SetFiveResults(-1.0f);
        return;
    }
    SetFiveResults(0.0f);
    ComputeScale();
    if (view.channels != 1 && view.channels != 3) return;
    WorkRelease release{work};
    const bool rescale = d > static_cast<float>(kMeasureEyeDistance);
    const float f = rescale ? static_cast<float>(kMeasureEyeDistance) / d : 1.0f;
    if (!LoadWork(f)) {
        // The eyes are so far apart that the work image would shrink to
        // almost nothing: no measure is possible.
        SetFiveResults(-1.0f);
        return;
    }
    if (rescale) {
        d = static_cast<float>(kMeasureEyeDistance);
        s *= f;
    }
    if (mode == 0 || mode >= 2) BackgroundMeasure();
    if (mode >= 1) BalanceMeasure();
    if (view.channels == 3) ConvertYCbCrToRGB(output, outputView);
}

void TQualityIllumination::BackgroundMeasure() {
    float sumM = 0.0f, sumMean = 0.0f, sumG = 0.0f;
    int empty = 0, slivers = 0;
    for (int i = 0; i < 11; ++i) {
        Coord2D<int> a(0, 0), b(work.width - 1, work.height - 1);
        if (regionFlag != 0) BackgroundRegion(i, a, b);
        if (b.x - a.x + 1 < 1 || b.y - a.y + 1 < 1) {
            ++empty;
            continue;
        }
        // A region one pixel thin is what is left of one cut down to the
        // photo's edge row or column.
        if (b.x - a.x + 1 < 2 || b.y - a.y + 1 < 2) ++slivers;
        work.SetROI(a, b);
        float mean = 0.0f;
        const float M = work.MeanAbsDeviation(&mean);
        long long gx = 0, gy = 0;
        for (int y = a.y; y <= b.y; ++y) {
            const unsigned char* row = work.data + static_cast<std::ptrdiff_t>(y) * work.width;
            const unsigned char* below = row + work.width;
            for (int x = a.x; x <= b.x; ++x) {
                if (x < b.x) gx += std::abs(row[x + 1] - row[x]);
                if (y < b.y) gy += std::abs(below[x] - row[x]);
            }
        }
        const float A = static_cast<float>(b.x - a.x + 1) * static_cast<float>(b.y - a.y + 1);
        sumM += M;
        sumMean += mean;
        sumG += static_cast<float>(gx) / A + static_cast<float>(gy) / A;
    }
    work.SetFullROI();
    // Slivers alone would judge the background from the photo's border.
    if (empty + slivers == 11) {
        results[kBackgroundRaw] = kNoBackgroundRaw;
        results[kBackgroundBrightness] = -1.0f;
        results[kBackgroundScore] = -1.0f;
        return;
    }
    const float k = 1.0f / static_cast<float>(11 - empty);
    results[kBackgroundRaw] = k * (sumM + sumG);
    results[kBackgroundScore] = curveC.Map(results[kBackgroundRaw]);
    results[kBackgroundBrightness] = k * sumMean * 0.003921569f;
}

void TQualityIllumination::BalanceMeasure() {
    regionIndex = 7;
    CanonicalFace frame(kMeasureEyeDistance, kBalanceFrameLayout);
    frame.sourceWidth = work.width;
    frame.sourceHeight = work.height;
    if (!frame.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                       static_cast<float>(eye2.y)))
        return;
    ImageT<unsigned char> warped;
    WarpToCanonicalFace(warped, frame, work);
    if (view.channels == 3) {
        for (ImageT<GREY8>* plane : {&workPlanes.Cb, &workPlanes.Cr}) {
            ImageT<GREY8> planeWarped;
            WarpToCanonicalFace(planeWarped, frame, *plane);
            *plane = planeWarped;
        }
        workPlanes.Y = warped;
    }
    work.Attach(warped.data, warped.width, warped.height);
    warped.Release();
    eye1 = Coord2D<int>(TruncToInt(frame.eyeXLeft), TruncToInt(frame.eyeYLeft));
    eye2 = Coord2D<int>(TruncToInt(frame.eyeXRight), TruncToInt(frame.eyeYRight));
    ComputeScale();

    Coord2D<int> a(0, 0), b(work.width - 1, work.height - 1);
    if (regionFlag != 0) FaceBox(regionIndex, a, b);
    if (a.x > b.x || a.y > b.y) return;
    // A face box all but wholly outside the photo holds the warp's copies of
    // its edge: no light on the face to judge.
    if (!frame.RegionInSource(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                              static_cast<float>(b.y), frame.sourceWidth, frame.sourceHeight)) {
        results[kBalanceRaw] = results[kBalanceScore] = -1.0f;
        return;
    }
    work.SetROI(a, b);
    const float extent = filterType == kPyramidFilter ? 6.0f * s : 4.0f * s;
    EstimateIllumination(work, PyramidDepth(b.x - a.x + 1, b.y - a.y + 1), extent, extent);
    ImageT<unsigned char>& Y = output.Y;
    Y.ResizeClear(estimate.width, estimate.height);
    Y = estimate;
    const int x0 = Y.roiX0, y0 = Y.roiY0, x1 = Y.roiX1, y1 = Y.roiY1;

    const int top = y0 + kBalanceInset + (foreheadFree != 0 ? kForeheadRows : 0);
    Y.SetROI(x0 + kBalanceInset, top, x1 - kBalanceInset, y1 - kBalanceInset);
    const float mad = Y.MeanAbsDeviation();
    const int ym = Trunc(static_cast<float>(y1) * 0.4074f + static_cast<float>(y0) * 0.5926f);
    const int xm = (x0 + x1) / 2;
    const float upper = RectMean(Y, x0, y0, x1, ym), lower = RectMean(Y, x0, ym, x1, y1);
    const float left = RectMean(Y, x0, y0, xm, y1), right = RectMean(Y, xm, y0, x1, y1);
    results[kBalanceRaw] = mad + std::fabs(upper - lower) + std::fabs(left - right);
    results[kBalanceScore] = foreheadFree != 0 ? curveD.Map(results[kBalanceRaw]) : curveA.Map(results[kBalanceRaw]);
    Y.SetROI(x0, y0, x1, y1);
    if (view.channels == 3 && workPlanes.Cb.width == Y.width && workPlanes.Cb.height == Y.height) {
        output.Cb = workPlanes.Cb;
        output.Cr = workPlanes.Cr;
    }
}

int TQualityIllumination::PyramidDepth(int w, int h) const {
    if (filterType != kPyramidFilter) return 0;
    const int m = std::clamp(passMode, 1, 5);
    const int minSide = 1 << (11 - m);
    return PyramidLevelCount(w, h, minSide, minSide);
}

int TQualityIllumination::EstimateIllumination(ImageT<unsigned char>& image, int levels, float a, float b) {
    if (levels >= 1) {
        TImagePyramid<unsigned char, unsigned char> pyramid(&image);
        pyramid.Build(levels);
        if (pyramid.levelCount >= 1) {
            ImageT<unsigned char>& coarsest = pyramid.levels[pyramid.levelCount - 1];
            coarsest.SetFullROI();
            LowPass(coarsest, a, b, estimate, workspace);
            estimate.SetFullROI();
            return pyramid.levelCount;
        }
    }
    LowPass(image, a, b, estimate, workspace);
    return 0;
}

// ---- the correction --------------------------------------------------------------

void TQualityIllumination::CorrectionPass(bool rescale, bool measureChange) {
    if (workspace != nullptr) workspace->Recycle(corrected);
    corrected.Create(1, 0, 0);
    output.Y.Create(1, 0, 0);
    outputView.Wrap(nullptr, 0, 0, 0);
    ComputeScale();
    WorkRelease release{work};
    float f = 1.0f;
    if (rescale && d > static_cast<float>(kCorrectionEyeDistance)) f = static_cast<float>(kCorrectionEyeDistance) / d;
    if (!LoadWork(f)) return;
    if (f != 1.0f) d = static_cast<float>(kCorrectionEyeDistance);  // s keeps its value

    Coord2D<int> a(0, 0), b(work.width - 1, work.height - 1);
    if (regionFlag != 0) FaceBox(regionIndex, a, b);
    roiTopLeft = a;
    roiBottomRight = b;
    // A face box off the image, or a strip too long for the transform:
    // nothing is corrected and nothing changes.
    if (a.x > b.x || a.y > b.y || !CorrectRegion(a.x, a.y, b.x, b.y)) {
        if (measureChange) results[kComputeResult] = 1.0f;
        return;
    }

    // Outside the region the corrected plane keeps the work image.
    ImageT<unsigned char>& Y = output.Y;
    Y.Create(1, work.width, work.height);
    std::copy(work.data, work.data + work.count, Y.data);
    for (int y = a.y; y <= b.y; ++y) {
        const float* c = corrected.data + static_cast<std::ptrdiff_t>(y) * corrected.width;
        unsigned char* out = Y.data + static_cast<std::ptrdiff_t>(y) * Y.width;
        for (int x = a.x; x <= b.x; ++x) out[x] = LowByteOfTrunc(c[x]);
    }
    Y.SetROI(a, b);
    if (view.channels == 3 && colourResult) {
        output.Cb = workPlanes.Cb;
        output.Cr = workPlanes.Cr;
        Y.SetFullROI();
        ConvertYCbCrToRGB(output, outputView);
        if (outputView.data == nullptr) throw kAllocationError;
        Y.SetROI(a, b);
    }
    if (measureChange) ChangeMeasure();
}

bool TQualityIllumination::CorrectRegion(int x0, int y0, int x1, int y1) {
    const int W = work.width;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const float extent = 2.0f * s;
    // The field is estimated on the region extended by copies of its border
    // pixels, far enough that neither the filter (a Gaussian of standard
    // deviation extent x sqrt(2) / pi at the pyramid level) nor the zero
    // frames of the pyramid's smoothing reach into the region: estimated
    // within the region alone, the field fell towards the zeros around it,
    // and the minimum below (taken at the region's rim) drained the whole
    // correction (an evenly lit region came out black inside a white frame).
    const int levels = PyramidDepth(w, h);
    const int unit = 1 << levels;
    const float reach = 4.0f * 0.45016f * extent * static_cast<float>(unit) + 4.0f * static_cast<float>(unit);
    // A field wider than the region itself (eyes given absurdly far apart)
    // needs no margin beyond the region's size.
    const float cap = static_cast<float>(std::max(w, h));
    int margin = (static_cast<int>(std::ceil(std::min(reach, cap))) + unit - 1) / unit * unit;
    // Only a strip many times longer than wide makes the margins cost far
    // more than the image's area: it goes without them, its field falling
    // off towards its ends and sides. Without margins the transform holds at
    // most four points per pixel, but a strip longer than the transform's
    // largest side is not corrected at all.
    const auto padded = [](long long n) {
        long long p = 1;
        while (p < n) p *= 2;
        return p;
    };
    const auto points = [&](long long m) { return padded((w + 2 * m) >> levels) * padded((h + 2 * m) >> levels); };
    if (points(margin) > std::max(kCorrectionPointsPerPixel * work.width * work.height, kCorrectionPointsFloor))
        margin = 0;
    if (((w + 2LL * margin) >> levels) > kFFTMaxSide || ((h + 2LL * margin) >> levels) > kFFTMaxSide) return false;
    ImageT<unsigned char> extended;
    extended.Create(1, w + 2 * margin, h + 2 * margin);
    for (int y = 0; y < extended.height; ++y) {
        const unsigned char* row = work.data + static_cast<std::ptrdiff_t>(std::clamp(y0 + y - margin, y0, y1)) * W;
        unsigned char* out = extended.data + static_cast<std::ptrdiff_t>(y) * extended.width;
        std::fill(out, out + margin, row[x0]);
        std::copy(row + x0, row + x1 + 1, out + margin);
        std::fill(out + margin + w, out + extended.width, row[x1]);
    }
    const int used = EstimateIllumination(extended, levels, extent, extent);
    const auto illumination = [&](int x, int y) -> float {
        const int u = std::min((x - x0 + margin) >> used, estimate.width - 1);
        const int v = std::min((y - y0 + margin) >> used, estimate.height - 1);
        return estimate.data[static_cast<std::ptrdiff_t>(v) * estimate.width + u];
    };

    // Shift the field so that it is nowhere below the pixel it lights.
    float offset = kNoSpread;
    for (int y = y0; y <= y1; ++y) {
        const unsigned char* v = work.data + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = x0; x <= x1; ++x) offset = std::min(offset, illumination(x, y) - static_cast<float>(v[x]));
    }
    AcquireImage(workspace, corrected, W, work.height);
    corrected.SetFullROI();
    corrected.Fill(0.0f);
    for (int y = y0; y <= y1; ++y) {
        const unsigned char* v = work.data + static_cast<std::ptrdiff_t>(y) * W;
        float* c = corrected.data + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = x0; x <= x1; ++x) {
            const float denominator = illumination(x, y) - offset;
            const float q = denominator > 0.0f ? static_cast<float>(v[x]) / denominator * 255.0f : 0.0f;
            c[x] = std::clamp(q, 0.0f, 255.0f);
        }
    }

    // Stretch between the 0.5 % point from below and the 0.05 % point from
    // above; a region whose quotients are all alike has nothing to stretch.
    corrected.SetROI(x0, y0, x1, y1);
    HistogramT<int> histogram(256);
    corrected.AccumulateHistogram(histogram);
    histogram.Cumulate();
    const int lo = histogram.Percentile(0.005f), hi = histogram.UpperPercentile(0.0005f);
    if ((lo > 0 || hi < 255) && hi > lo) {
        const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
        for (int y = y0; y <= y1; ++y) {
            float* c = corrected.data + static_cast<std::ptrdiff_t>(y) * W;
            for (int x = x0; x <= x1; ++x) c[x] = 255.0f * (std::clamp(c[x], flo, fhi) - flo) / (fhi - flo);
        }
    }
    return true;
}

void TQualityIllumination::ChangeMeasure() {
    const ImageT<unsigned char>& Y = output.Y;
    const int x0 = roiTopLeft.x, y0 = roiTopLeft.y, x1 = roiBottomRight.x, y1 = roiBottomRight.y;
    const double n = static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
    double sum = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            sum += static_cast<double>(Y.data[static_cast<std::ptrdiff_t>(y) * Y.width + x]) -
                   work.data[static_cast<std::ptrdiff_t>(y) * work.width + x];
    const double mu = sum / n;
    double dev = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            dev += std::fabs(static_cast<double>(Y.data[static_cast<std::ptrdiff_t>(y) * Y.width + x]) -
                             work.data[static_cast<std::ptrdiff_t>(y) * work.width + x] - mu);
    const float m = static_cast<float>(dev / (n * 255.0));
    results[kChangeMeasure] = m;
    results[kComputeResult] = std::exp(-3.6652f * m);
}

// ---- evaluator entry -------------------------------------------------------------

void RunIlluminationEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        for (int cell : {22, 26, 27}) ev.SetResult(cell, -1.0f);
        return;
    }
    TQualityIllumination metric;
    metric.workspace = &ev.workspace;
    metric.foreheadFree = 1;
    metric.filterType = TQualityIllumination::kPyramidFilter;
    metric.passMode = 3;
    metric.SetAnalysisParameters(5);
    metric.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, 1);
    metric.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
                   static_cast<float>(ev.eyes[3]));
    if (!metric.HasImage()) return;
    const bool balance = ev.Selected(22), background = ev.Selected(26) || ev.Selected(27);
    int mode;
    if (balance && !background) {
        metric.computeType = 4;
        mode = 1;
    } else if (balance) {
        metric.computeType = 5;
        mode = 2;
    } else {
        metric.computeType = 3;
        mode = 0;
    }
    metric.results[TQualityIllumination::kComputeResult] = 0.0f;
    metric.results[TQualityIllumination::kChangeMeasure] = 0.0f;
    metric.MeasureRegions(mode);
    if (balance) ev.SetResult(22, metric.results[TQualityIllumination::kBalanceScore]);
    if (background) {
        ev.SetResult(26, metric.results[TQualityIllumination::kBackgroundScore]);
        ev.SetResult(27, metric.results[TQualityIllumination::kBackgroundBrightness]);
    }
}

}  // namespace OMRA
