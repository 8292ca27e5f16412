/*
 * Scores aliasing in a face from its Fourier spectrum, and can also remove it. Compute and
 * RemoveScanningArtifacts both check the eyes and load a grey plane, borrowed for one channel or
 * taken from the Y of YCbCr for three. Each then picks a region around the eyes, transforms it and
 * centres the zero frequency. Compute sums the strength of isolated peaks in the median-filtered
 * log magnitude and maps that sum through the knots. RemoveScanningArtifacts overwrites standout
 * windows and their mirrors with a median, then transforms back. Working images are borrowed from
 * workspace and returned to it.
 */
#include "facequality/capture/TQualityAliasing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

// These are the knots through which mapper turns the raw peak measure into the score: 65.69 maps
// to 1 and 432.72 to 0.
const float kAliasingPeaksX[5] = {65.6919f, 97.8079f, 106.8454f, 149.5836f, 432.7239f};
const float kAliasingPeaksY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

// Mean of the rectangle x0..x1, y0..y1 (inclusive) cut to the image; false
// when nothing of it lies inside.
bool RectMean(const ImageT<float>& v, int x0, int x1, int y0, int y1, float& mean) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, v.width - 1);
    y1 = std::min(y1, v.height - 1);
    if (x0 > x1 || y0 > y1) return false;
    double s = 0.0;
    for (int y = y0; y <= y1; ++y) {
        const float* row = v.data + static_cast<std::ptrdiff_t>(y) * v.width;
        for (int x = x0; x <= x1; ++x) s += row[x];
    }
    mean = static_cast<float>(s / (static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1)));
    return true;
}

// s x trunc(v / s), integer division toward zero.
int OnGrid(int v, int s) { return s * (v / s); }

// Puts a borrowed grey buffer back however the computation ends.
struct GreyRelease {
    ImagePadT<unsigned char>& grey;
    ~GreyRelease() {
        // Only a borrowed buffer is let go; the owned plane made from colour input is left alone.
        if (grey.owns == 0) grey.ReleaseBuffer();
    }
};

}  // namespace

float FindMax(int count, const float* values, int* index) {
    float best = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Because of >=, a later equal value takes the index. Values that are all negative leave
        // index untouched and return 0.
        if (values[i] >= best) {
            best = values[i];
            *index = i;
        }
    }
    return best;
}

TQualityAliasing::TQualityAliasing()
    : minEyeDistance(15),
      eyeDistance(0.0f),
      windowArea(0),
      peakLevel(kPeakLevel),
      maxIndex(0),
      lo(0),
      hi(0),
      step(0),
      R(0),
      W(0),
      H(0),
      cx(0),
      cy(0),
      strength(0.0f) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

TQualityAliasing::~TQualityAliasing() {
    if (workspace == nullptr) return;
    // Each working image goes back to the workspace that lent it; without a workspace, nothing is
    // recycled.
    for (ImageT<float>* img : {&logMagnitude, &magnitude, &filteredLog, &phase, &spectrum, &inverse})
        workspace->Recycle(*img);
}

void TQualityAliasing::PrepareImages(int w, int h, bool repair) {
    const int pw = FFTPaddedSize(w), ph = FFTPaddedSize(h);
    // The repair path needs magnitude, phase and an output plane of the image's size. The
    // measuring path needs only the median-filtered log magnitude.
    AcquireImage(workspace, spectrum, 2 * pw, ph);
    AcquireImage(workspace, logMagnitude, pw, ph);
    if (repair) {
        AcquireImage(workspace, magnitude, pw, ph);
        AcquireImage(workspace, phase, pw, ph);
        AcquireImage(workspace, inverse, view.width, view.height);
    } else {
        AcquireImage(workspace, filteredLog, pw, ph);
    }
}

void TQualityAliasing::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    SetROI(0, 0, 0, 0);
    minEyeDistance = 15;
    mapper.SetKnots(kAliasingPeaksX, kAliasingPeaksY, 5);
}

int TQualityAliasing::CheckEyes() { return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance) ? 1 : 0; }

bool TQualityAliasing::LoadGrey() {
    if (view.channels == 1) {
        grey.Borrow(view.data, view.width, view.height);
    } else if (view.channels == 3) {
        ConvertToYCbCr(view, inputYCbCr);
        grey.Create(1, view.width, view.height);
        // Only the luma is copied into an owned plane; the chroma stays in inputYCbCr for the
        // repair path.
        for (int i = 0; i < grey.count; ++i) grey.data[i] = inputYCbCr.Y.data[i].value;
    } else {
        return false;
    }
    return grey.data != nullptr;
}

bool TQualityAliasing::RegionTransformable() const {
    return grey.roiX0 <= grey.roiX1 && grey.roiY0 <= grey.roiY1 && grey.roiX1 - grey.roiX0 < kFFTMaxSide &&
           grey.roiY1 - grey.roiY0 < kFFTMaxSide;
}

void TQualityAliasing::ReleaseGrey() {
    if (grey.owns == 0) grey.ReleaseBuffer();
}

float TQualityAliasing::Compute(int) {
    // The score is reset first, so every failure returns -1 while score reads 0.
    score = 0.0f;
    if (!HasImage() || !CheckEyes() || !LoadGrey()) return -1.0f;
    GreyRelease release{grey};

    const float d = eyeDistance;
    const float x1 = static_cast<float>(eye1.x), y1 = static_cast<float>(eye1.y);
    const float x2 = static_cast<float>(eye2.x), y2 = static_cast<float>(eye2.y);
    int rx0 = 0, ry0 = 0, rx1 = view.width, ry1 = view.height;
    // Eyes at (100, 200) and (200, 200) give d = 100 and the region x 50..250, y 100..300. From
    // 256 on, the region is 512 tall around eye1 and (512 - d) wider than the eyes' span. At 60 or
    // closer, the whole image is used.
    if (d > 60.0f && d < 256.0f) {
        rx0 = TruncToInt(x1 - d / 2.0f);
        ry0 = TruncToInt(y1 - d);
        rx1 = TruncToInt(x2 + d / 2.0f);
        ry1 = TruncToInt(y2 + d);
    } else if (d >= 256.0f) {
        rx0 = TruncToInt(x1 - (512.0f - d) / 2.0f);
        rx1 = TruncToInt(x2 + (512.0f - d) / 2.0f);
        ry0 = TruncToInt(y1 - 256.0f);
        ry1 = TruncToInt(y1 + 256.0f);
    }
    // A face region the image holds only a sliver of has no spectrum of the
    // face to read: such eyes are unusable here.
    if (!BoxInSource(view.width, view.height, std::min(rx0, rx1), std::min(ry0, ry1), std::max(rx0, rx1),
                     std::max(ry0, ry1)))
        return -1.0f;
    // Clamping to the image happens only after the test above; the min and max there let corners
    // in either order pass.
    rx0 = std::max(rx0, 0);
    ry0 = std::max(ry0, 0);
    rx1 = std::min(rx1, view.width);
    ry1 = std::min(ry1, view.height);
    grey.SetROI(rx0, ry0, rx1, ry1);
    region[0] = Coord2D<int>(grey.roiX0, grey.roiY0);
    region[1] = Coord2D<int>(grey.roiX1, grey.roiY1);
    // Eyes off the image leave no region; a narrow one no spectrum to read,
    // and a strip longer than the transform's largest side none to make.
    if (!RegionTransformable()) return -1.0f;
    if (FFTPaddedSize(grey.roiX1 - grey.roiX0 + 1) < kMinSpectrumSide ||
        FFTPaddedSize(grey.roiY1 - grey.roiY0 + 1) < kMinSpectrumSide)
        return -1.0f;

    PrepareImages(grey.roiX1 - grey.roiX0 + 1, grey.roiY1 - grey.roiY0 + 1, false);
    // The forward transform (-1) is followed by the quadrant swap that puts the zero frequency at
    // the centre, which the peak search and the window scan both assume.
    FFT2D(grey, spectrum, -1);
    SwapQuadrants(spectrum);
    spectrum.SetFullROI();
    // The metric reads the magnitude only, so the phase is not formed.
    SpectrumMagnitude(spectrum, logMagnitude);
    logMagnitude.SetFullROI();
    // The peak thresholds 110, 170 and 180 are read on this 0..255 log scale. The 3 x 3 median
    // keeps single-pixel spikes from counting as peaks.
    logMagnitude.LogScaleTo255();
    Median3x3(logMagnitude, filteredLog);

    const float raw = MeasureSpectralPeaks(filteredLog);
    const float s = mapper.Map(raw);
    if (!std::isfinite(s)) return -1.0f;
    score = s;
    return s;
}

float TQualityAliasing::MeasureSpectralPeaks(const ImageT<float>& v) const {
    const int w = v.width, h = v.height;
    if (v.data == nullptr || w < kMinSpectrumSide || h < kMinSpectrumSide) return 0.0f;
    const int ccx = w / 2, ccy = h / 2;
    // The spectrum width sets the exclusion half-width e, the neighbourhood g and the strip height
    // gh: w = 256 gives 17, 8 and 1. Below 224 they are fixed at 15, 7 and 0, which makes a
    // single-row strip.
    int e = w / 16 + 1;
    int g = e / 2;
    if (w < 224) {
        g = 7;
        e = 15;
    }
    const int gh = g / 8;
    const auto at = [&](int x, int y) { return v.data[static_cast<std::ptrdiff_t>(y) * w + x]; };

    double sum = 0.0;
    int count = 0;
    float mean = 0.0f;
    const float top = at(ccx, 0);
    // A strong middle of the top row counts on its own, weighted 0.7. Its value is its own plus
    // three neighbours, times its rise over the mean of columns ccx - g..ccx + g in rows g -
    // gh..g. The left column is handled the same way.
    if (top >= 180.0f && RectMean(v, ccx - g, ccx + g, g - gh, g, mean)) {
        sum = 0.7 * (at(ccx - 1, 0) + at(ccx + 1, 0) + at(ccx, 1) + top) * (top - mean);
        count = 1;
    }
    const float left = at(0, ccy);
    if (left >= 180.0f && RectMean(v, 0, g, ccy - g, ccy - g + gh, mean)) {
        sum += 0.7 * (at(0, ccy - 1) + at(0, ccy + 1) + at(1, ccy) + left) * (left - mean);
        count += 1;
    }
    // The inner spectrum is searched only when neither edge point counted. The upper half plus two
    // rows suffices, because a real image's spectrum magnitude is point-symmetric about the
    // centre.
    if (count == 0) {
        const int lastRow = std::min((h - 1) / 2 + 2, h - 1);
        for (int y = g; y <= lastRow && h - 1 - y >= g; ++y) {
            for (int x = g; w - 1 - x >= g; ++x) {
                // The square of half-width e around the zero frequency is skipped. Within 5 pixels
                // of either axis, a point needs 170 rather than 110.
                if (ccx - e < x && x < ccx + e && ccy - e < y && y < ccy + e) continue;
                const float p = at(x, y);
                if (!(p > 110.0f)) continue;
                if ((std::abs(x - ccx) <= 5 || std::abs(y - ccy) <= 5) && !(p >= 170.0f)) continue;
                // A point is a peak if nothing in its (2g + 1)-square is strictly greater, so
                // equal neighbours on a plateau each count. The loop bounds keep that square
                // inside the image.
                bool peak = true;
                for (int yy = y - g; yy <= y + g && peak; ++yy) {
                    const float* row = v.data + static_cast<std::ptrdiff_t>(yy) * w;
                    for (int xx = x - g; xx <= x + g; ++xx) {
                        if (row[xx] > p) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (!peak || !RectMean(v, x - g, x + g, y - g, y - g + gh, mean)) continue;
                sum += static_cast<double>(at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y) + p) * (p - mean);
                count += 1;
            }
        }
    }
    return count == 0 ? 0.0f : static_cast<float>(sum / (count * 100.0));
}

bool TQualityAliasing::BlockInside(int c, int r) const {
    return c >= 0 && r >= 0 && c + R <= W && r + R <= H;
}

bool TQualityAliasing::Collect(int c, int r, Window& win, float* values) const {
    // A block is used only when its point mirror about (cx, cy) also fits, since FillWithMirror
    // overwrites both.
    if (!BlockInside(c, r) || !BlockInside(2 * cx - R - c, 2 * cy - R - r)) return false;
    double s = 0.0, s2 = 0.0;
    int k = 0;
    for (int y = 0; y < R; ++y) {
        const float* row = logMagnitude.data + static_cast<std::ptrdiff_t>(r + y) * W + c;
        for (int x = 0; x < R; ++x, ++k) {
            const float value = row[x];
            values[k] = value;
            s += value;
            s2 += static_cast<double>(value) * value;
        }
    }
    const double n = static_cast<double>(R) * R;
    const double m = s / n;
    // The variance is computed as E[v^2] - m^2 in double.
    win.var = static_cast<float>(s2 / n - m * m);
    win.index = -1;
    win.max = FindMax(R * R, values, &win.index);
    win.med = 0.0f;
    return true;
}

bool TQualityAliasing::Qualifies(const Window& w, float V) const {
    // A maximum whose row-major index lies between lo and hi sits in the block's middle rows: R =
    // 15 with lo 90 and hi 135 means rows 6 to 9.
    return w.var > strength * V && w.max > static_cast<float>(peakLevel) && w.index >= lo && w.index <= hi;
}

void TQualityAliasing::FillBlock(int c, int r, float value) {
    if (!BlockInside(c, r)) return;
    for (int y = 0; y < R; ++y) {
        // Only magnitude, the linear copy, is written, so later windows are still judged on the
        // untouched log spectrum.
        float* row = magnitude.data + static_cast<std::ptrdiff_t>(r + y) * W + c;
        std::fill(row, row + R, value);
    }
}

void TQualityAliasing::FillWithMirror(int c, int r, float value) {
    FillBlock(c, r, value);
    FillBlock(2 * cx - R - c, 2 * cy - R - r, value);
}

void TQualityAliasing::SuppressPeaksInRegions() {
    // M is a tenth of the region span but at least R. Band limits are snapped toward zero onto the
    // step grid, so that s = 3 and 13 give 12.
    const int s = step, M = std::max(regionSpan / 10, R);
    const int A1 = OnGrid(cx - R - M, s);
    const int A2 = s * TruncToInt((static_cast<float>(cx) - 1.5f * static_cast<float>(R)) / static_cast<float>(s));
    const int A3 = OnGrid(cy - 2 * R, s);
    const int A4 = OnGrid(cy - R - M, s);
    const int A5 = OnGrid(cx + M, s);
    const int A6 = OnGrid(W - R, s);
    const int A7 = OnGrid(cx + R, s);
    const int B1 = OnGrid(cy + R, s);
    const int B2 = OnGrid(cx - 2 * R, s);

    std::vector<float> values(static_cast<std::size_t>(R) * R);
    Window win;
    const auto median = [&]() { return SelectMedian(R * R - 1, values.data()); };

    // First pass: every qualifying window away from the axes goes at once.
    lo = static_cast<int>(0.4f * static_cast<float>(windowArea));
    hi = static_cast<int>(0.6f * static_cast<float>(windowArea));
    const Band first[] = {{0, A4, A7, A5}, {0, A3, A5, A6}, {0, A4, A1, A2}, {0, A3, 0, A1}};
    for (const Band& b : first) {
        for (int r = b.r0; r <= b.r1; r += s)
            for (int c = b.c0; c <= b.c1; c += s) {
                if (!Collect(c, r, win, values.data()) || !Qualifies(win, centralVariance)) continue;
                maxIndex = win.index;
                FillWithMirror(c, r, median());
            }
    }

    // Second pass: along each axis band only the strongest window, and only
    // while few windows have stood out.
    lo = static_cast<int>(0.45f * static_cast<float>(windowArea));
    hi = static_cast<int>(0.55f * static_cast<float>(windowArea));
    const Band second[] = {{0, A4, B2, A7}, {A3, B1, 0, A1}};
    int counter = 0;
    // If no window is found, lastBestMedian stays 0, and the axis blocks below are filled with 0.
    lastBestMedian = 0.0f;
    for (const Band& b : second) {
        bool found = false;
        float bestVar = 0.0f, bestMed = 0.0f;
        int bestC = 0, bestR = 0;
        for (int r = b.r0; r <= b.r1; r += s)
            for (int c = b.c0; c <= b.c1; c += s) {
                if (!Collect(c, r, win, values.data()) || !Qualifies(win, centralVariance) || !(win.var > bestVar))
                    continue;
                found = true;
                bestVar = win.var;
                bestMed = median();
                bestC = c;
                bestR = r;
                maxIndex = win.index;
                lastBestMedian = bestMed;
                ++counter;
            }
        if (found && counter < 5) FillWithMirror(bestC, bestR, bestMed);
    }
}

void TQualityAliasing::SuppressStrongestPeakNearAxes() {
    const float m = lastBestMedian;
    const auto at = [&](int x, int y) { return logMagnitude.data[static_cast<std::ptrdiff_t>(y) * W + x]; };
    // A left-column middle above 140 gets an R-tall block at column 0 around cy, plus the block's
    // mirror on the right. The top-row middle is treated the same way.
    if (at(0, cy) > 140.0f) {
        const int t = TruncToInt(static_cast<float>(cy) - 0.5f * static_cast<float>(R));
        FillBlock(0, t, m);
        FillBlock(2 * cx - R, 2 * cy - R - t, m);
    }
    if (at(cx, 0) > 140.0f) {
        const int c = TruncToInt(static_cast<float>(cx) - 0.5f * static_cast<float>(R));
        FillBlock(c, 0, m);
        FillBlock(2 * cx - R - c, 2 * cy - R, m);
    }
}

bool TQualityAliasing::RemoveScanningArtifacts(float strengthArgument) {
    if (!HasImage() || !CheckEyes()) return false;
    strength = strengthArgument;
    if (!LoadGrey()) return false;
    GreyRelease release{grey};
    if (view.channels == 3) {
        outputYCbCr.Cb = inputYCbCr.Cb;
        outputYCbCr.Cr = inputYCbCr.Cr;
    }

    const float d = eyeDistance;
    int rx0 = 0, ry0 = 0, rx1 = view.width, ry1 = view.height;
    // Beyond 40 pixels between the eyes, the region reaches 1.5 d to either side and 2 d up and
    // down, clipped to the image.
    if (d > 40.0f) {
        rx0 = std::max(TruncToInt(static_cast<float>(eye1.x) - 1.5f * d), 0);
        ry0 = std::max(TruncToInt(static_cast<float>(eye1.y) - 2.0f * d), 0);
        rx1 = std::min(TruncToInt(static_cast<float>(eye2.x) + 1.5f * d), view.width);
        ry1 = std::min(TruncToInt(static_cast<float>(eye2.y) + 2.0f * d), view.height);
    }
    grey.SetFullROI();
    AcquireImage(workspace, inverse, view.width, view.height);
    inverse = grey;
    grey.SetROI(rx0, ry0, rx1, ry1);
    inverse.SetROI(rx0, ry0, rx1, ry1);
    region[0] = Coord2D<int>(grey.roiX0, grey.roiY0);
    region[1] = Coord2D<int>(grey.roiX1, grey.roiY1);
    if (!RegionTransformable()) return false;

    // Window side from the padded spectrum; a spectrum narrower than two
    // windows around its centre has nothing to scan.
    const int paddedW = FFTPaddedSize(grey.roiX1 - grey.roiX0 + 1);
    const int paddedH = FFTPaddedSize(grey.roiY1 - grey.roiY0 + 1);
    const int side = std::max(paddedW, paddedH);
    // The window side follows the larger padded side: up to 256 gives 15, 512 gives 20, 1024 gives
    // 25, and anything larger gives 30.
    R = side <= 256 ? 15 : side <= 512 ? 20 : side <= 1024 ? 25 : 30;
    if (std::min(paddedW, paddedH) < 2 * R + 1) return false;

    PrepareImages(grey.roiX1 - grey.roiX0 + 1, grey.roiY1 - grey.roiY0 + 1, true);
    FFT2D(grey, spectrum, -1);
    SwapQuadrants(spectrum);
    spectrum.SetFullROI();
    SpectrumToPolar(spectrum, logMagnitude, phase);
    logMagnitude.SetFullROI();
    // magnitude keeps the linear values that go back into the inverse transform; only logMagnitude
    // is log-scaled for the scan.
    magnitude = logMagnitude;
    logMagnitude.LogScaleTo255();

    W = logMagnitude.width;
    H = logMagnitude.height;
    cx = TruncToInt(static_cast<float>(W) * 0.5f);
    cy = TruncToInt(static_cast<float>(H) * 0.5f);
    // A step of one fifth of R, truncated: 15 gives 3 and 20 gives 4.
    step = TruncToInt(static_cast<float>(R) * 0.2f);
    windowArea = R * R;
    regionSpan = std::max(rx1 - rx0, ry1 - ry0);

    // centralVariance is taken over the (2R + 1)-square around the zero frequency; it is the
    // reference that Qualifies scales by strength.
    logMagnitude.SetROI(cx - R, cy - R, cx + R, cy + R);
    centralVariance = logMagnitude.Variance();
    logMagnitude.SetFullROI();

    SuppressPeaksInRegions();
    SuppressStrongestPeakNearAxes();

    magnitude.SetFullROI();
    // Magnitude and the original phase are recombined, the quadrant swap is undone, and the
    // inverse transform (+1) is written into inverse.
    PolarToSpectrum(magnitude, phase, spectrum);
    SwapQuadrants(spectrum);
    FFT2D(inverse, spectrum, +1);
    inverse.SetFullROI();
    inverse.ClampTo255();
    result = inverse;
    Median3x3(result, result);

    if (view.channels == 3) {
        outputYCbCr.Y = result;
        ConvertYCbCrToRGB(outputYCbCr, colourResult);
        if (colourResult.data == nullptr) throw kAllocationError;
    }
    return true;
}

void RunAliasingEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualityAliasing metric;
    metric.workspace = &ev.workspace;
    // Result 6 receives Compute's value, or -1 on failure, but only when GiveGreyInput returns
    // true.
    if (GiveGreyInput(ev, 6, metric)) ev.SetResult(6, metric.Compute(0));
}

}  // namespace OMRA
