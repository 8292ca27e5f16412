/*
 * Measures face sharpness from a Haar wavelet pyramid of the face region. WaveletFaceBox turns the
 * eyes into a box clamped to the image, with both sides trimmed to multiples of 8.
 * ComputeWaveletSharpness takes a grey image, either by borrowing it or as the Y plane of a
 * conversion. It builds a three-level pyramid over that box and reduces each level's detail bands
 * to a maximum map with WaveletMaxMap. ClassifyWaveletEdges counts edge and roof points across the
 * three equal-sized maps, and the blur extent and edge energy are each mapped and then mixed by
 * fixed weights.
 */
#include "facequality/capture/WaveletSharpness.h"

#include <algorithm>
#include <cmath>

#include "facequality/capture/TQualitySharpness.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

namespace {

// Moves both ends of [lo, hi) inwards so that its length becomes a multiple
// of 8, half of the excess (rounded down) on the low side.
void TrimToEight(int& lo, int& hi) {
    // Example: lo = 3, hi = 24 gives c = 5 and d = 2 (2.5 truncated), so lo = 5 and hi = 21, a
    // length of 16.
    const int c = (hi - lo) % 8;
    if (c == 0) return;
    const int d = static_cast<int>(0.5f * static_cast<float>(c));
    lo += d;
    hi = hi + d - c;
}

// int(v) for a near corner: 0 below 1, and never past `limit` (so that a
// face far off the image cannot overflow the conversion).
int NearCorner(float v, int limit) {
    // The negated test also sends NaN to 0. For example, NearCorner(-3.2, 640) = 0 and
    // NearCorner(12.7, 640) = 12.
    if (!(v >= 1.0f)) return 0;
    return v >= static_cast<float>(limit) ? limit : static_cast<int>(v);
}

// min(int(v), limit) for a far corner.
int FarCorner(float v, int limit) {
    // The negated test sends NaN to limit. For example, FarCorner(700.1, 640) = 640.
    if (!(v < static_cast<float>(limit))) return limit;
    return v <= 0.0f ? 0 : static_cast<int>(v);
}

}  // namespace

WaveletBox WaveletFaceBox(int eyeX1, int eyeY1, int eyeX2, int eyeY2, float d, int width, int height) {
    const EyeFaceBoxEdges e = EyeFaceBox(eyeX1, eyeY1, eyeX2, eyeY2, d);
    WaveletBox b;
    b.x0 = NearCorner(e.left, width);
    b.y0 = NearCorner(e.top, height);
    b.x1 = FarCorner(e.right, width);
    b.y1 = FarCorner(e.bottom, height);
    // Trimming runs after capping, so the trimmed box stays inside the capped one.
    TrimToEight(b.x0, b.x1);
    TrimToEight(b.y0, b.y1);
    return b;
}

void WaveletMaxMap(const ImageT<float>& lh, const ImageT<float>& hl, const ImageT<float>& hh, int s, float scale,
                   ImageT<float>& emax) {
    // Band rows and columns past a whole multiple of s are ignored. For example, a band 30 wide
    // with s = 8 gives 3 columns, and columns 24 to 29 are never read.
    const int w = std::min({lh.width, hl.width, hh.width}) / s;
    const int h = std::min({lh.height, hl.height, hh.height}) / s;
    emax.ResizeClear(std::max(w, 0), std::max(h, 0));
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            // Starting at 0 is enough because every root is non-negative.
            float m = 0.0f;
            for (int y = j * s; y < (j + 1) * s; ++y) {
                for (int x = i * s; x < (i + 1) * s; ++x) {
                    const float a = scale * lh.data[static_cast<std::ptrdiff_t>(y) * lh.width + x];
                    const float b = scale * hl.data[static_cast<std::ptrdiff_t>(y) * hl.width + x];
                    const float c = scale * hh.data[static_cast<std::ptrdiff_t>(y) * hh.width + x];
                    m = std::max(m, std::sqrt(a * a + b * b + c * c));
                }
            }
            emax.data[static_cast<std::ptrdiff_t>(j) * w + i] = m;
        }
    }
}

WaveletEdges ClassifyWaveletEdges(const ImageT<float>& e1, const ImageT<float>& e2, const ImageT<float>& e3) {
    WaveletEdges r;
    const int n = std::min({e1.count, e2.count, e3.count});
    const float t = kWaveletEdgeThreshold;
    float sum1 = 0.0f, sum2 = 0.0f, sum3 = 0.0f;
    // The energy sums run over all n positions, not only over edge points.
    for (int k = 0; k < n; ++k) {
        const float a = e1.data[k], b = e2.data[k], c = e3.data[k];
        sum1 += a;
        sum2 += b;
        sum3 += c;
        if (!(a > t || b > t || c > t)) continue;
        ++r.edges;
        // Example with t = 35: a = 10, b = 40, c = 50 is an edge, a roof and blurred. a = 50, b =
        // 40, c = 20 is an edge but not a roof.
        if ((a < b && b < c) || (b > a && b > c)) {
            ++r.roofs;
            if (a < t) ++r.blurredRoofs;
        }
    }
    const float area = static_cast<float>(e1.width) * static_cast<float>(e1.height);
    r.energy = n > 0 && area > 0.0f ? (sum3 + sum2 + sum1) / area : 0.0f;
    return r;
}

float WaveletBlurExtent(const WaveletEdges& e, int minRoofEdges) {
    // Example: 40 roofs, 10 of them blurred, with minRoofEdges ≤ 40 gives 0.25.
    if (e.roofs >= minRoofEdges || e.blurredRoofs >= minRoofEdges)
        return e.roofs > 0 ? static_cast<float>(e.blurredRoofs) / static_cast<float>(e.roofs) : 1.0f;
    return 1.0f;
}

float TQualitySharpness2::ComputeWaveletSharpness() {
    if (!HasImage() || !CheckEyes()) return kNotComputable;
    // A face box the image holds only a sliver of has too few edges of the
    // face to judge.
    if (!EyeFaceBoxInSource(view.width, view.height, eye1.x, eye1.y, eye2.x, eye2.y, eyeDistance))
        return kNotComputable;
    ImageT<unsigned char>* grey;
    if (view.channels == 1) {
        greyWrap.Borrow(view.data, view.width, view.height);
        grey = &greyWrap;
    } else if (view.channels == 3) {
        // A three-channel image is converted, and its Y plane is assigned to canonical, so the
        // pyramid sees only luma.
        ConvertToYCbCr(view, ycbcr);
        canonical = ycbcr.Y;
        grey = &canonical;
    } else {
        return kNotComputable;
    }
    const WaveletBox b = WaveletFaceBox(eye1.x, eye1.y, eye2.x, eye2.y, eyeDistance, view.width, view.height);
    // Each maximum map has a pixel per 16 x 16 of the box: a smaller box has
    // nothing to classify.
    const int w = std::min(b.x1, view.width - 1) - b.x0 + 1, h = std::min(b.y1, view.height - 1) - b.y0 + 1;
    float result = kNotComputable;
    if (w >= 16 && h >= 16) {
        grey->SetROI(b.x0, b.y0, b.x1, b.y1);
        pyramid.source = grey;
        pyramid.requestedLevels = 0;
        // Anything other than a successful build with exactly three levels leaves result at
        // kNotComputable.
        if (pyramid.Build() == 1 && pyramid.levelCount == 3) {
            // The levels halve in size while the block side halves, so all three maps have the
            // same size and ClassifyWaveletEdges can compare them position by position.
            static constexpr int kSides[3] = {8, 4, 2};
            static constexpr float kLevelScales[3] = {1.0f, 0.5f, 0.25f};
            ImageT<float> emax[3];
            for (int k = 0; k < 3; ++k)
                WaveletMaxMap(pyramid.bandLH[k], pyramid.bandHL[k], pyramid.bandHH[k], kSides[k], kLevelScales[k],
                              emax[k]);
            const WaveletEdges edges = ClassifyWaveletEdges(emax[0], emax[1], emax[2]);
            result = blurExtentMap.Map(WaveletBlurExtent(edges, minRoofEdges)) * kWaveletExtentWeight +
                     edgeEnergyMap.Map(edges.energy) * kWaveletEnergyWeight;
        }
        // Resetting the source and restoring the full ROI keeps the box from carrying over into
        // later use of grey.
        pyramid.source = nullptr;
        grey->SetFullROI();
    }
    // Reached on every path after the grey image is chosen, including a box that is too small.
    ReleaseWraps();
    return result;
}

void RunWaveletSharpnessEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualitySharpness2 metric;
    // When GiveGreyInput refuses, this runner writes no result of its own.
    if (!GiveGreyInput(ev, 13, metric)) return;
    ev.SetResult(13, metric.ComputeWaveletSharpness());
}

}  // namespace OMRA
