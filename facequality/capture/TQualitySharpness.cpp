/*
 * Implements the sharpness measurements. Compute picks a rectangle: mode 0 uses the caller's
 * rectangle or a preset one, and modes 1 and 2 use the face frame, borrowed or warped from the
 * view. MeasureRegion then gates the rectangle on contrast and combines the spectral-kurtosis
 * score and the edge-width score according to subMeasure. A large, sharp-looking face can be
 * measured a second time around its first eye: SaveState and RestoreState keep the ordinary
 * results while that measurement reuses the same fields, and its results stay in recheck. Borrowed
 * views are dropped after every measurement so none outlives the call.
 */
#include "facequality/capture/TQualitySharpness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

// Knots of spectralMap: the score falls from 1 to 0 as the spectral kurtosis rises from 1 to 6.
const float kSharpnessSpectralX[4] = {1.0f, 3.5f, 4.0f, 6.0f};
const float kSharpnessSpectralY[4] = {1.0f, 0.8f, 0.3f, 0.0f};
// Knots of edgeMap for the base class: wider mean edges give lower scores.
const float kSharpnessEdgeX[4] = {3.0f, 4.8f, 5.5f, 10.0f};
const float kSharpnessEdgeY[4] = {1.0f, 0.7f, 0.4f, 0.0f};
// The second class's edge curve, which TQualitySharpness2::InitParameters sets over the base
// knots.
const float kSharpness2EdgeX[4] = {3.0f, 4.4f, 6.1f, 10.0f};
const float kSharpness2EdgeY[4] = {1.0f, 0.7f, 0.4f, 0.0f};
// Knots of tensorMap, applied to the normalised tensor sum of StructureTensorMeasure.
const float kSharpnessTensorX[5] = {0.0481f, 0.2328f, 0.26f, 0.29f, 0.4825f};
const float kSharpnessTensorY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// Knots of blurSizeMap: finalScore on x gives a factor that EstimateBlurSize multiplies by
// blurSizeScale.
const float kSharpnessBlurSizeX[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kSharpnessBlurSizeY[5] = {1.0f, 0.3f, 0.25f, 0.2f, 0.1f};
const float kSharpnessBlurExtentX[5] = {0.2426f, 0.5829f, 0.6978f, 0.8844f, 0.9911f};
const float kSharpnessBlurExtentY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
const float kSharpnessEdgeEnergyX[5] = {19.8948f, 27.5769f, 35.4669f, 46.0559f, 80.2017f};
const float kSharpnessEdgeEnergyY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};

namespace {

// The eyes of the face frame.
constexpr int kFrameEyes[4] = {90, 120, 209, 120};

}  // namespace

float SpectralKurtosis(ImageT<float>& m) {
    if (m.data == nullptr || m.count <= 0) return 0.0f;
    const PixelBox box = PixelBox::RegionOf(m);
    if (box.Empty()) return 0.0f;
    // The zero-frequency term would dominate s0, so it is zeroed for the sums and restored
    // afterwards; the caller's buffer comes back unchanged.
    const float zeroFrequency = m.data[0];
    m.data[0] = 0.0f;
    const int a = box.x0, b = box.x1, c = box.y0, d = box.y1;
    // Rows from yh onward and the column xh stand for negative frequencies of the uncentred
    // spectrum. For example, with rows 0..7, yh is 4 and row 5 has v = 5 - 7 - 1 = -2; with
    // columns 0..7, xh is 4 and u = 4 - 7 - 1 = -4.
    const int yh = c + (d - c + 1) / 2, xh = a + (b - a + 1) / 2;
    double s0 = 0.0, s2 = 0.0, s4 = 0.0;
    for (int y = c; y <= d; ++y) {
        const double v = y < yh ? y - c : y - d - 1;
        const float* row = m.data + static_cast<std::ptrdiff_t>(y) * m.width;
        for (int x = a; x <= xh; ++x) {
            const double u = x < xh ? x - a : xh - b - 1;
            // The zero and Nyquist columns have no mirror column in the half that is walked, so
            // they count once; every column between them counts twice.
            const double w = (x == a || x == xh) ? 1.0 : 2.0;
            const double r2 = u * u + v * v;
            const double wm = w * row[x];
            s0 += wm;
            s2 += wm * r2;
            s4 += wm * r2 * r2;
        }
    }
    m.data[0] = zeroFrequency;
    return s2 > 0.0 ? static_cast<float>(s0 * s4 / (s2 * s2)) : 0.0f;
}

// ---- construction ------------------------------------------------------------

TQualitySharpness::TQualitySharpness() : face(90, 1) {
    minContrast = 10;
    minRoofEdges = 4;
    spectralKurtosis = spectralScore = edgeScore = contrast = finalScore = meanEdgeWidth = minNoise = edgeDensity =
        0.0f;
    eyeDistance = 0.0f;
    minEyeDistance = 5;
    roiPreset = -1;
    windowWidth = kFrameWidth;
    windowHeight = kFrameHeight;
    subMeasure = 3;
    mode = 0;
    recheckOption = 0;
    useRecheck = 0;
    blurSizeScale = 13.33f;
    // InitParameters sets most of these again, and it also sets the eyes, the rectangle, the
    // quadrants and the mapper knots.
    InitParameters();
}

void TQualitySharpness::InitParameters() {
    SetEyes(0, 0, 0, 0);
    SetROI(0, 0, 0, 0);
    quadrants[0][0] = Coord2D<int>(0, 0);
    quadrants[0][1] = Coord2D<int>(149, 179);
    quadrants[1][0] = Coord2D<int>(150, 180);
    quadrants[1][1] = Coord2D<int>(299, 359);
    quadrants[2][0] = Coord2D<int>(150, 0);
    quadrants[2][1] = Coord2D<int>(299, 179);
    quadrants[3][0] = Coord2D<int>(0, 180);
    quadrants[3][1] = Coord2D<int>(149, 359);
    subMeasure = 3;
    minContrast = 10;
    minRoofEdges = 4;
    minEyeDistance = 5;
    spectralMap.SetKnots(kSharpnessSpectralX, kSharpnessSpectralY, 4);
    edgeMap.SetKnots(kSharpnessEdgeX, kSharpnessEdgeY, 4);
    tensorMap.SetKnots(kSharpnessTensorX, kSharpnessTensorY, 5);
    blurSizeMap.SetKnots(kSharpnessBlurSizeX, kSharpnessBlurSizeY, 5);
    blurExtentMap.SetKnots(kSharpnessBlurExtentX, kSharpnessBlurExtentY, 5);
    edgeEnergyMap.SetKnots(kSharpnessEdgeEnergyX, kSharpnessEdgeEnergyY, 5);
    blurSizeScale = 13.33f;
    face.SetLayout(kFrameEyeDistance, 2);
    spectralKurtosis = spectralScore = edgeScore = contrast = finalScore = meanEdgeWidth = minNoise = edgeDensity =
        0.0f;
    windowWidth = kFrameWidth;
    windowHeight = kFrameHeight;
    recheckOption = 0;
    useRecheck = 0;
}

// The base constructor has already run the base InitParameters (the function is not virtual); this
// call runs it again and then swaps in the second edge curve.
TQualitySharpness2::TQualitySharpness2() { InitParameters(); }

void TQualitySharpness2::InitParameters() {
    TQualitySharpness::InitParameters();
    edgeMap.SetKnots(kSharpness2EdgeX, kSharpness2EdgeY, 4);
}

void TQualitySharpness::SetROI(int x0, int y0, int x1, int y1) {
    TQualityMetricCommon::SetROI(x0, y0, x1, y1);
    // An explicit rectangle cancels any preset, so ApplyROIPreset leaves it as set.
    roiPreset = -1;
}

// ---- state -------------------------------------------------------------------

void TQualitySharpness::SaveState(SharpnessState& s) const {
    // Field order fixes the indices: results[4] is finalScore, which Compute reads from recheck.
    const float r[8] = {spectralKurtosis, spectralScore, edgeScore, contrast, finalScore, meanEdgeWidth, minNoise,
                        edgeDensity};
    std::copy(r, r + 8, s.results);
    s.roi[0] = roiTopLeft;
    s.roi[1] = roiBottomRight;
    s.roiPreset = roiPreset;
    s.windowWidth = windowWidth;
    s.windowHeight = windowHeight;
    s.subMeasure = subMeasure;
}

void TQualitySharpness::RestoreState(const SharpnessState& s) {
    float* r[8] = {&spectralKurtosis, &spectralScore, &edgeScore, &contrast, &finalScore, &meanEdgeWidth, &minNoise,
                   &edgeDensity};
    for (int i = 0; i < 8; ++i) *r[i] = s.results[i];
    roiTopLeft = s.roi[0];
    roiBottomRight = s.roi[1];
    roiPreset = s.roiPreset;
    windowWidth = s.windowWidth;
    windowHeight = s.windowHeight;
    subMeasure = s.subMeasure;
}

bool TQualitySharpness::CheckEyes() { return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance); }

bool TQualitySharpness::IsCanonicalGeometry() const {
    return view.width == kFrameWidth && view.height == kFrameHeight && eye1.x == kFrameEyes[0] &&
           eye1.y == kFrameEyes[1] && eye2.x == kFrameEyes[2] && eye2.y == kFrameEyes[3];
}

// Halves are arithmetic shifts (towards minus infinity). The corners are
// formed in 64 bits and then limited to int: eyes and window sizes come from
// callers, and far-off eyes must not wrap a corner round.
void TQualitySharpness::ApplyROIPreset() {
    const long long W = windowWidth, H = windowHeight, w = view.width, h = view.height;
    const long long ex1 = eye1.x, ey1 = eye1.y, ex2 = eye2.x, ey2 = eye2.y;
    const auto corner = [](long long x, long long y) {
        const auto limit = [](long long v) {
            return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
        };
        return Coord2D<int>(limit(x), limit(y));
    };
    long long x0, y0;
    // Presets above 4 fall into the centre case. For example, a 1000 x 800 view with a 300 x 360
    // window gives (350, 220) to (649, 579).
    switch (roiPreset < 0 ? -1 : std::min(roiPreset, 4)) {
        case -1: return;
        case 0:
            roiTopLeft = Coord2D<int>(0, 0);
            roiBottomRight = corner(w - 1, h - 1);
            return;
        case 1:  // centred on the first eye
            // For example, W = 300, H = 360 and eye1 = (500, 400) give (350, 220) to (649, 579).
            // Only the low ends are held at 0 here; MeasureInROI cuts the far ends to the image.
            x0 = std::max(ex1 - (W >> 1), 0LL);
            y0 = std::max(ey1 - (H >> 1), 0LL);
            break;
        case 2: {  // ending half a window beyond the second eye
            // The far corner is cut to the image, so the near corner can go below 0; MeasureInROI
            // later raises it to 0.
            const long long x1 = std::min(ex2 + (W >> 1), w - 1), y1 = std::min(ey2 + (H >> 1), h - 1);
            roiTopLeft = corner(x1 - W + 1, y1 - H + 1);
            roiBottomRight = corner(x1, y1);
            return;
        }
        case 3: {  // between the eyes, lowered by three quarters of their distance
            const float dx = static_cast<float>(ex1 - ex2), dy = static_cast<float>(ey1 - ey2);
            const float d = std::sqrt(dx * dx + dy * dy);
            const long long sx = ex1 + ex2 - W;
            x0 = sx < 0 ? 0 : sx >> 1;
            // For example, eyes (400, 500) and (520, 500) with a 300 x 360 window give d = 120, x0
            // = 620 >> 1 = 310 and y0 = 90 + 320 = 410.
            y0 = static_cast<long long>(0.75f * d + static_cast<float>((ey1 + ey2 - H) >> 1));
            if (y0 < 0) y0 = 0;
            break;
        }
        default:  // the centre of the image
            x0 = std::max((w >> 1) - (W >> 1), 0LL);
            y0 = std::max((h >> 1) - (H >> 1), 0LL);
            break;
    }
    roiTopLeft = corner(x0, y0);
    roiBottomRight = corner(x0 + W - 1, y0 + H - 1);
}

// ---- measurements ------------------------------------------------------------

float TQualitySharpness::Compute(int mode_) {
    mode = mode_;
    // Results of an earlier call are cleared, so modes outside 0..2 return 0.
    finalScore = score = edgeScore = meanEdgeWidth = spectralScore = spectralKurtosis = 0.0f;
    useRecheck = 0;
    if (!HasImage()) return score = kNotComputable;
    switch (mode_) {
        case kInROI: MeasureInROI(); break;
        case kCanonical: MeasureCanonical(); break;
        case kCanonicalQuadrants: MeasureCanonicalQuadrants(); break;
        default: break;
    }
    // A large face that scores sharp in the frame is checked once more at
    // full resolution around its first eye.
    const float ddx = static_cast<float>(eye1.x) - static_cast<float>(eye2.x),
                ddy = static_cast<float>(eye1.y) - static_cast<float>(eye2.y);
    // finalScore of -1 (unusable eyes) never passes the 0.7 test, and mode 0 is excluded, so only
    // frame measurements are rechecked.
    if (recheckOption != 0 && finalScore > 0.7f && mode_ > 0 && std::sqrt(ddx * ddx + ddy * ddy) > 150.0f) {
        SharpnessState ordinary;
        SaveState(ordinary);
        finalScore = edgeScore = meanEdgeWidth = spectralScore = spectralKurtosis = 0.0f;
        subMeasure = 2;
        roiPreset = 1;
        windowWidth = kFrameWidth;
        windowHeight = kFrameHeight;
        // This measurement overwrites the result fields, the spectrum buffers and the detector
        // state; RestoreState brings back only the fields that SaveState copied.
        MeasureInROI();
        SaveState(recheck);
        RestoreState(ordinary);
        // The recheck replaces the score only when it disagrees with the sharp result, that is,
        // when it falls below 0.7.
        if (recheck.results[4] < 0.7f) useRecheck = 1;
    }
    score = useRecheck ? recheck.results[4] : finalScore;
    return score;
}

ImageT<unsigned char>* TQualitySharpness::GreyOfView() {
    if (view.channels == 1) {
        greyWrap.Borrow(view.data, view.width, view.height);
        return greyWrap.data != nullptr ? &greyWrap : nullptr;
    }
    if (view.channels != 3) return nullptr;
    colourCopy.FromInterleaved(view);
    // The assignment converts the colour copy into the grey work image.
    greyWork = colourCopy;
    return greyWork.data != nullptr ? &greyWork : nullptr;
}

void TQualitySharpness::ReleaseWraps() {
    greyWrap.ReleaseBuffer();
    canonicalWrap.ReleaseBuffer();
}

void TQualitySharpness::MeasureInROI() {
    ImageT<unsigned char>* grey = GreyOfView();
    if (grey == nullptr) return;
    ApplyROIPreset();
    // A rectangle that lies wholly off the image ends up with x0 > x1 or y0 > y1; MeasureRegion
    // then sees an empty box and scores 0.
    grey->SetROI(std::max(roiTopLeft.x, 0), std::max(roiTopLeft.y, 0), std::min(roiBottomRight.x, view.width - 1),
                 std::min(roiBottomRight.y, view.height - 1));
    MeasureRegion(*grey, false, false);
    ReleaseWraps();
}

void TQualitySharpness::MeasureCanonical() { MeasureFrame(false); }
void TQualitySharpness::MeasureCanonicalQuadrants() { MeasureFrame(true); }

ImageT<unsigned char>* TQualitySharpness::FaceFrame(bool* failed) {
    *failed = false;
    if (view.channels != 1 && view.channels != 3) return nullptr;
    if (IsCanonicalGeometry()) {
        if (view.channels == 1) {
            canonicalWrap.Borrow(view.data, view.width, view.height);
            return &canonicalWrap;
        }
        colourCopy.FromInterleaved(view);
        canonical = colourCopy;
        return &canonical;
    }
    face.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                 static_cast<float>(eye2.y));
    face.sourceWidth = view.width;
    face.sourceHeight = view.height;
    const bool warped = WarpViewToCanonicalFace(view, face, greyWrap, colourCopy, canonical);
    // A source too small to sample gives no frame.
    *failed = !warped;
    return warped ? &canonical : nullptr;
}

void TQualitySharpness::MeasureFrame(bool quadrantsOnly) {
    if (!CheckEyes()) {
        finalScore = kNotComputable;
        return;
    }
    bool failed = false;
    ImageT<unsigned char>* frame = FaceFrame(&failed);
    if (frame == nullptr) {
        if (failed) finalScore = kNotComputable;
        ReleaseWraps();
        return;
    }
    frame->SetFullROI();
    // Sub-measure 4 is handled only in mode 1, and the base class's StructureTensorMeasure leaves
    // finalScore at 0. In mode 2, MeasureRegion has no case for sub-measure 4, so finalScore stays
    // 0 there as well.
    if (!quadrantsOnly && subMeasure == 4) {
        StructureTensorMeasure(*frame);
    } else {
        MeasureRegion(*frame, true, quadrantsOnly);
    }
    ReleaseWraps();
}

void TQualitySharpness::MeasureRegion(ImageT<unsigned char>& img, bool whole, bool quadrantsOnly) {
    const bool spectral = subMeasure == 0 || subMeasure == 2 || subMeasure == 3;
    // A rectangle that lies wholly off the image has no contrast.
    const PixelBox box = PixelBox::RegionOf(img);
    contrast = box.Empty() ? 0.0f : img.MeanAbsDeviation();
    // For example, a mean absolute deviation of 8 under the default minContrast of 10 gives
    // finalScore 0 without any spectrum or edge pass.
    if (static_cast<float>(minContrast) > contrast || box.Empty()) {
        if (subMeasure == 2 || subMeasure == 3) spectralScore = 0.0f;
        if (spectral) edgeScore = 0.0f;
        finalScore = 0.0f;
        return;
    }
    if (spectral) {
        spectrum.Fill(0.0f);
        FFT2D(img, spectrum, -1);
        SpectrumMagnitude(spectrum, magnitude);
        spectralKurtosis = SpectralKurtosis(magnitude);
        spectralScore = spectralMap.Map(spectralKurtosis);
    }
    const auto edges = [&] {
        if (quadrantsOnly) {
            QuadrantEdgePass(img);
        } else {
            EdgePass(img, whole);
        }
    };
    switch (subMeasure) {
        case 0: finalScore = spectralScore; break;
        case 1:
            edges();
            finalScore = edgeScore;
            break;
        case 2:
            edges();
            // The mean of the two scores is weighted by edge density. For example, edgeScore 0.6,
            // spectralScore 0.5 and density 0.8 give 1.1 x 0.8 x 0.5 = 0.44.
            finalScore = (edgeScore + spectralScore) * edgeDensity * 0.5f;
            break;
        case 3:
            // Edges are measured only when the spectral score is undecided; clearly sharp or
            // clearly blurred rectangles keep the spectral score alone.
            if (spectralScore > 0.3f && spectralScore < 0.8f) {
                edges();
                finalScore = (edgeScore + spectralScore) * edgeDensity * 0.5f;
            } else {
                finalScore = spectralScore;
            }
            break;
        default: break;
    }
}

TEdgeDetectorLSC<unsigned char, float, 6>& TQualitySharpness::StartEdgePass(ImageT<unsigned char>& img) {
    // The call is virtual, so the second class measures with its recursive detector.
    TEdgeDetectorLSC<unsigned char, float, 6>& d = EdgeDetector();
    d.ClearCrossingMaps();
    d.SetSource(&img);
    meanEdgeWidth = 0.0f;
    // minNoise starts at 255 so that the quadrant pass can take the minimum over its two
    // detections.
    minNoise = 255.0f;
    edgeDensity = 0.0f;
    return d;
}

void TQualitySharpness::EdgePass(ImageT<unsigned char>& img, bool whole) {
    TEdgeDetectorLSC<unsigned char, float, 6>& d = StartEdgePass(img);
    // On the face frame the edge pass covers the whole image; in mode 0 the rectangle set by
    // MeasureInROI stays in force.
    if (whole) img.SetFullROI();
    d.Detect(0);
    minNoise = std::min(d.noise, 255.0f);
    meanEdgeWidth = d.meanBlur;
    edgeDensity = d.edgeDensity;
    edgeScore = edgeMap.Map(meanEdgeWidth);
}

// Only the top-left and bottom-right quadrants are measured.
void TQualitySharpness::QuadrantEdgePass(ImageT<unsigned char>& img) {
    TEdgeDetectorLSC<unsigned char, float, 6>& d = StartEdgePass(img);
    // Only quadrant rows 0 and 1 are read: (0, 0)..(149, 179) and (150, 180)..(299, 359), each cut
    // to the image.
    for (int q = 0; q < 2; ++q) {
        img.SetROI(std::max(quadrants[q][0].x, 0), std::max(quadrants[q][0].y, 0),
                   std::min(quadrants[q][1].x, img.width - 1), std::min(quadrants[q][1].y, img.height - 1));
        d.Detect(0);
        minNoise = std::min(minNoise, d.noise);
        meanEdgeWidth += d.meanBlur;
        edgeDensity += d.edgeDensity;
    }
    meanEdgeWidth /= 2.0f;
    edgeDensity /= 2.0f;
    edgeScore = edgeMap.Map(meanEdgeWidth);
    // Restores the full region that MeasureFrame set before the pass.
    img.SetFullROI();
}

float TQualitySharpness::EstimateBlurSize() {
    // K is continuous at 5.25, because 5.25 x 1.1304 = 5.9346, and it is capped there. A kurtosis
    // below 0.01 counts as 5.25, and a kurtosis of 3 gives 3.3912.
    const float K = spectralKurtosis < 5.25f ? (spectralKurtosis < 0.01f ? 5.25f : spectralKurtosis) * 1.1304f
                                             : 5.9346f;
    // Widths below 0.01 or from 20 upward count as 20.
    const float E = meanEdgeWidth >= 0.01f && meanEdgeWidth < 20.0f ? meanEdgeWidth : 20.0f;
    switch (subMeasure) {
        case 0: return K;
        case 1: return E;
        case 2: return (E + K) * 0.5f;
        // Follows the same choice MeasureRegion makes for sub-measure 3.
        case 3: return spectralScore > 0.3f && spectralScore < 0.8f ? (E + K) * 0.5f : K;
        case 4: return blurSizeMap.Map(finalScore) * blurSizeScale;
        default: return 0.0f;
    }
}

// ---- the structure-tensor cue --------------------------------------------------

void TQualitySharpness2::StructureTensorMeasure(const ImageT<unsigned char>& frame) {
    StructureTensorMap map;
    map.Reset();
    // The tensor scale follows the frame's eye distance relative to 110 pixels.
    map.SetUp(&frame, static_cast<float>(face.eyeDistance) * (1.0f / 110.0f));
    map.Compute();
    const PixelBox box = PixelBox::RegionOf(map.result);
    const float pixels = box.Empty() ? 0.0f : static_cast<float>(box.Width()) * static_cast<float>(box.Height());
    // The sum is divided by pixel count x 255. For example, a 100 x 100 result summing to 637500
    // gives 637500 / 2550000 = 0.25 before mapping; an empty result scores 0.
    finalScore = pixels > 0.0f ? tensorMap.Map(map.result.Sum() / (pixels * 255.0f)) : 0.0f;
}

}  // namespace OMRA
