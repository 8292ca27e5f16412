/*
 * Implements the free gradient and zero-crossing operations and the scale-selection half of both
 * local-scale-control detectors. Detect estimates noise from 12 x 12 blocks, clamps it, then
 * SelectGradientScales walks the scales from the coarsest down, computing gradient, second
 * derivatives, mixed derivative and curvature into member images, and UpdateScaleMaps overwrites
 * the per-pixel maps wherever a scale passes its threshold. Because finer scales come later, each
 * pixel ends up with the smallest passing scale. The member images (between, magnitude,
 * orientation, gxx, gyy, gxy) are shared scratch reused at every scale, so each stage must follow
 * the one whose output it reads. The recursive form caches its smoothing passes and keeps every
 * scale's third-derivative crossings for LocateEdges.
 */
#include "facequality/toolkit/EdgeDetector.h"

#include <cfloat>
#include <cmath>

#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/SeparableCorrelation.h"

namespace OMRA {

namespace {

// The direction bands of the zero-crossing tests: the float constants the
// thresholds were tuned with, not pi/2 and pi/4 to full precision.
constexpr float kQuarterTurn = 1.5708f;
constexpr float kEighthTurn = 0.7854f;
constexpr float kDiagonalBand = 1.7181f;
// Values in (-kNearZero, 0] count as zero crossings between neighbours of
// opposite sign; tested in double.
constexpr double kNearZero = 0.00001;

bool NearZero(float c) { return static_cast<double>(c) > -kNearZero && c <= 0.0f; }

// Margins of the separable passes at scale s.
int GradientMargin(float s) { return static_cast<int>(2.0f * std::max(s, 0.25f) + 1.5f) / 2; }
// Half width of the second-derivative kernels: s = 1 gives int(2.964) = 2 (5 taps), s = 16 gives
// int(39.924) = 39.
int SecondMargin(float s) { return static_cast<int>(2.464 * std::max(static_cast<double>(s), 0.203) + 0.5); }

void GradientPasses(const ImageT<unsigned char>& src, const PixelBox& region, float sigma, ImageT<float>& between,
                    ImageT<float>& magnitude, ImageT<float>& orientation, ImageT<float>& gradX,
                    ImageT<float>& gradY, bool zeroOutside) {
    sigma = std::max(sigma, 0.25f);
    // Kernel length; sigma 2 gives int(5.5) = 5, so SeparablePair works with a margin of 2.
    const int L = static_cast<int>(2.0f * sigma + 1.5f);
    const Taps g = MakeTaps(KernelShape::kGaussian, L, sigma);
    const Taps dg = MakeTaps(KernelShape::kFirstDerivative, L, sigma);
    // between is scratch shared by both passes, so gradX must be complete before the gradY pass
    // overwrites it; the flag selects which axis gets the smoothing and which the derivative.
    SeparablePair(src, region, L / 2, g, false, dg, between, gradX, zeroOutside);
    SeparablePair(src, region, L / 2, g, true, dg, between, gradY, zeroOutside);
    // Magnitude and orientation need both components, so this runs last.
    GradientOrientation(gradX, gradY, magnitude, orientation);
}

// Does the decision table mark the pixel? sg is +1 in the kernel convention
// and -1 in the recursive one, where every comparison of a neighbour with 0
// is reversed.
inline bool CrossesAlongGradient(float C, float t, float N, float S, float Wv, float E, float NW, float NE, float SW,
                                 float SE, float sg) {
    // With sg = -1 pos means "negative" and neg means "positive", which flips every sign test
    // below except the products such as N * S, whose sign is unaffected.
    const auto pos = [sg](float v) { return sg * v > 0.0f; };
    const auto neg = [sg](float v) { return sg * v < 0.0f; };
    // t is in -pi..pi, so a is the signed distance of |t| from the vertical and d its size; for
    // example t = 1.5 gives d = 0.0708 (N/S test), while t = 0.2 gives d = 1.3708 (horizontal
    // test).
    const float a = std::fabs(t) - kQuarterTurn;
    const float d = std::fabs(a);
    // A positive centre needs the neighbours on the two sides of the chosen axis to have opposite
    // signs, in the order fixed by the sign of t (or of a for the horizontal).
    if (C > 0.0f) {
        if (d <= kEighthTurn && ((t < 0.0f && pos(N) && neg(S)) || (t >= 0.0f && neg(N) && pos(S)))) return true;
        if (d <= kDiagonalBand) {
            if (a > 0.0f) {
                if ((t < 0.0f && pos(NE) && neg(SW)) || (t >= 0.0f && neg(NE) && pos(SW))) return true;
            } else {
                if ((t < 0.0f && pos(NW) && neg(SE)) || (t >= 0.0f && neg(NW) && pos(SE))) return true;
            }
        }
        return d > kEighthTurn && ((a < 0.0f && pos(E) && neg(Wv)) || (a >= 0.0f && neg(E) && pos(Wv)));
    }
    // A non-positive centre counts only when it is within 0.00001 of zero.
    if (!NearZero(C)) return false;
    if (d <= kEighthTurn && N * S < 0.0f && ((t < 0.0f && pos(N)) || (t >= 0.0f && pos(S)))) return true;
    if (d > kEighthTurn && E * Wv < 0.0f && ((a < 0.0f && pos(E)) || (a >= 0.0f && pos(Wv)))) return true;
    // The diagonal tests of a near-zero centre depend only on the sign of a, not on d, so a
    // near-zero pixel can also pass on a diagonal when the axis test fails.
    if (a > 0.0f && NE * SW < 0.0f && ((t < 0.0f && pos(NE)) || (t >= 0.0f && pos(SW)))) return true;
    return a <= 0.0f && NW * SE < 0.0f && ((t < 0.0f && pos(NW)) || (t >= 0.0f && pos(SE)));
}

// out takes value's size and the shrunk region; f(x, y) decides each pixel
// of it.
template <class F>
void MarkShrunkRegion(const ImageT<float>& value, ImageT<float>& out, bool zeroOutside, F&& f) {
    // Captured before ResizeLike; a buffer allocated just now is already cleared, so the outside
    // is zeroed only for an image that had pixels before.
    const bool wasEmpty = out.data == nullptr;
    out.ResizeLike(value);
    // Shrinking by one keeps every neighbour read at x +- 1 and y +- 1 inside the region.
    const PixelBox inner = PixelBox::RegionOf(value).Shrunk();
    const int W = value.width;
    for (int y = inner.y0; y <= inner.y1; ++y) {
        float* o = out.data + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = inner.x0; x <= inner.x1; ++x) o[x] = f(x, y) ? 1.0f : 0.0f;
    }
    // out reports the shrunk region, so later stages work only on pixels whose neighbours were
    // valid.
    inner.ApplyTo(out);
    if (zeroOutside && !wasEmpty) out.ZeroOutsideROI();
}

}  // namespace

// ---- free operations ---------------------------------------------------------

void ComputeGaussianGradient(const ImageT<unsigned char>& src, float sigma, ImageT<float>& magnitude,
                             ImageT<float>& orientation, ImageT<float>& gradX, ImageT<float>& gradY,
                             bool zeroOutside) {
    // Uses src's own region of interest as the region.
    ComputeGaussianGradient(src, PixelBox::RegionOf(src), sigma, magnitude, orientation, gradX, gradY, zeroOutside);
}

void ComputeGaussianGradient(const ImageT<unsigned char>& src, const PixelBox& region, float sigma,
                             ImageT<float>& magnitude, ImageT<float>& orientation, ImageT<float>& gradX,
                             ImageT<float>& gradY, bool zeroOutside) {
    // Local scratch that is dropped on return; the detector passes its member between instead.
    ImageT<float> between;
    GradientPasses(src, region, sigma, between, magnitude, orientation, gradX, gradY, zeroOutside);
}

void GradientOrientation(const ImageT<float>& gradX, const ImageT<float>& gradY, ImageT<float>& magnitude,
                         ImageT<float>& orientation) {
    // Sizing and region setting happen before the size check, so mismatched inputs still leave
    // both outputs sized and carrying the region, with their contents untouched.
    magnitude.ResizeLike(gradX);
    orientation.ResizeLike(gradX);
    const PixelBox box = PixelBox::RegionOf(gradX);
    box.ApplyTo(magnitude);
    box.ApplyTo(orientation);
    if (gradY.width != gradX.width || gradY.height != gradX.height) return;
    const int W = gradX.width;
    for (int y = box.y0; y <= box.y1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
        const float* gx = gradX.data + row;
        const float* gy = gradY.data + row;
        float* m = magnitude.data + row;
        float* o = orientation.data + row;
        for (int x = box.x0; x <= box.x1; ++x) {
            m[x] = std::sqrt(gx[x] * gx[x] + gy[x] * gy[x]);
            // For example gy = 1, gx = -1 gives about 2.356.
            o[x] = static_cast<float>(std::atan2(static_cast<double>(gy[x]), static_cast<double>(gx[x])));
        }
    }
}

void ZeroCrossingsAlongGradient(const ImageT<float>& value, const ImageT<float>& orientation, ImageT<float>& out,
                                bool zeroOutside, CrossingConvention convention) {
    // The kernel detector's derivatives are negated, so the recursive convention reverses the
    // neighbour sign tests.
    const float sg = convention == CrossingConvention::kKernel ? 1.0f : -1.0f;
    const int W = value.width;
    // When orientation does not match value, every pixel of the shrunk region is marked 0.
    const bool sized = orientation.width == value.width && orientation.height == value.height;
    MarkShrunkRegion(value, out, zeroOutside, [&](int x, int y) {
        if (!sized) return false;
        // One row stride W indexes both images; this is valid only because sized guarantees equal
        // widths.
        const float* r = value.data + static_cast<std::ptrdiff_t>(y) * W + x;
        const float* up = r - W;
        const float* dn = r + W;
        const float t = orientation.data[static_cast<std::ptrdiff_t>(y) * W + x];
        return CrossesAlongGradient(r[0], t, up[0], dn[0], r[-1], r[1], up[-1], up[1], dn[-1], dn[1], sg);
    });
}

void ZeroCrossings(const ImageT<float>& value, ImageT<float>& out, bool zeroOutside) {
    const int W = value.width;
    MarkShrunkRegion(value, out, zeroOutside, [&](int x, int y) {
        const float* r = value.data + static_cast<std::ptrdiff_t>(y) * W + x;
        const float C = r[0], N = r[-W], S = r[W], Wv = r[-1], E = r[1];
        // A positive pixel passes with any negative 4-neighbour, whatever the direction.
        if (C > 0.0f) return N < 0.0f || S < 0.0f || E < 0.0f || Wv < 0.0f;
        return NearZero(C) && (E * Wv < 0.0f || S * N < 0.0f);
    });
}

// ---- kernel detector ---------------------------------------------------------

template <class S, class W, int N>
TEdgeDetectorLSC<S, W, N>::TEdgeDetectorLSC() {
    // SetDefaults does not touch noise or logAlphaP, so they are set here.
    SetDefaults();
    noise = 0.0f;
    logAlphaP = 0.0f;
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::SetDefaults() {
    // The static_assert on N == 6 makes these six values fill scales exactly.
    static const float kScales[N] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    std::copy(kScales, kScales + N, scales);
    significance = 0.05f;
    noiseGain = 25.0f;
    // The loop in SelectGradientScales stops when i reaches stopScaleIndex, so with 0 it runs
    // scales 16 down to 1.0, and 0.5 (index 0) is never processed.
    stopScaleIndex = 0;
    zeroOutside = 0;
    this->mode = 0;
    edgeCount = 0;
    meanBlur = 0.0f;
    edgeDensity = 0.0f;
    blurWeight = 0.0f;
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::ClearCrossingMaps() {
    // With zeroOutside set, each stage zeroes everything outside its region itself, so clearing
    // here would be redundant.
    if (zeroOutside >= 1) return;
    edgeCrossings.Fill(0.0f);
    blurCrossings.Fill(0.0f);
}

template <class S, class W, int N>
PixelBox TEdgeDetectorLSC<S, W, N>::Region() const {
    return PixelBox::RegionOf(*this->source);
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::ClearResults() {
    // These are the values reported for a missing or empty source.
    noise = FLT_MAX;
    edgeCount = 0;
    meanBlur = 0.0f;
    blurWeight = 0.0f;
    edgeDensity = 0.0f;
}

template <class S, class W, int N>
int TEdgeDetectorLSC<S, W, N>::Detect(int mode_) {
    this->mode = mode_;
    // A nonzero mode is stored but nothing is computed or cleared.
    if (mode_ != 0) return 1;
    const ImageT<S>* src = this->source;
    if (src == nullptr || src->data == nullptr || src->count <= 0) {
        ClearResults();
        return 1;
    }
    // Noise must be known before SelectGradientScales, whose thresholds scale with it.
    noise = EstimateNoise();
    // The floor keeps the thresholds from collapsing on very clean images; a FLT_MAX result passes
    // through unchanged.
    if (noise < 0.8f) noise = 0.8f;
    const PixelBox region = Region();
    SelectGradientScales(region);
    LocateEdges(region);
    return 1;
}

template <class S, class W, int N>
float TEdgeDetectorLSC<S, W, N>::EstimateNoise() {
    const ImageT<S>& src = *this->source;
    // Only whole blocks from the top-left corner count, over the whole source rather than the
    // region: a 100-pixel width gives 8 blocks covering 96 columns, and an image under 12 pixels
    // in either dimension gives none.
    const int bw = src.width / 12, bh = src.height / 12;
    blockStd.Resize(bw, bh);
    for (int j = 0; j < bh; ++j) {
        for (int i = 0; i < bw; ++i) {
            double s = 0.0, s2 = 0.0;
            for (int y = 12 * j; y < 12 * j + 12; ++y) {
                const S* p = src.data + static_cast<std::ptrdiff_t>(y) * src.width + 12 * i;
                for (int x = 0; x < 12; ++x) {
                    const double v = p[x];
                    s += v;
                    s2 += v * v;
                }
            }
            const double mean = s / 144.0;
            // Computed as E[v^2] - mean^2, which can come out slightly negative by rounding; it is
            // clamped to 0 below.
            const double var = s2 / 144.0 - mean * mean;
            blockStd.data[j * bw + i] = std::sqrt(static_cast<float>(var > 0.0 ? var : 0.0));
        }
    }
    // Blocks with zero deviation are skipped, so flat areas do not drive the estimate to 0.
    return blockStd.MinPositive();
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::SelectGradientScales(const PixelBox& region) {
    const ImageT<S>& src = *this->source;
    const double n = static_cast<double>(static_cast<unsigned>(src.width) * static_cast<unsigned>(src.height));
    // Per-pixel level from the image-wide significance: with 0.05 and n = 10000, alphaP is about
    // 3.0e-4, logAlphaP about -8.11 and c about 4.03.
    const float alphaP = static_cast<float>(1.0 - std::pow(static_cast<double>(significance), 1.0 / n));
    logAlphaP = std::log(alphaP);
    // If alphaP reaches 1, logAlphaP is 0 and c is 0 rather than the square root of a non-positive
    // value.
    const float c = -2.0f * logAlphaP > 0.0f ? std::sqrt(-2.0f * logAlphaP) : 0.0f;
    PrepareScaleMaps();
    // The curvature threshold is the same for every scale, while t1 below grows with s: noise 0.8,
    // gain 25, c 4.03 and s 2 give t1 = 80.6 and t2 of about 49.4.
    const float t2 = noise * noiseGain * c * 0.6124f;
    const bool zero = zeroOutside != 0;
    // Runs coarsest first so each finer scale that passes overwrites the maps.
    for (int i = N - 1; i != stopScaleIndex; --i) {
        const float s = scales[i];
        GradientPasses(src, region, s, between, magnitude, orientation, gradX, gradY, zero);
        ComputeSecondDerivatives(s, region);
        ComputeMixedDerivative(s, region);
        ComputeCurvature();
        UpdateScaleMaps(0.5f * c * noise * noiseGain * s, t2, 2.0f * s);
    }
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::PrepareScaleMaps() {
    const ImageT<S>& src = *this->source;
    // int(16 * 4) = 64 lies above every code UpdateScaleMaps writes (int(2s), at most 32), so it
    // marks "no scale passed".
    const GREY8 none(static_cast<unsigned char>(static_cast<int>(scales[N - 1] * 4.0f)));
    gradScaleMap.Resize(src.width, src.height);
    curvScaleMap.Resize(src.width, src.height);
    gradScaleMap.Fill(none);
    curvScaleMap.Fill(none);
    this->selMagnitude.ResizeLike(src);
    this->selOrientation.ResizeLike(src);
    this->selEdge.ResizeLike(src);
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::ComputeSecondDerivatives(float s, const PixelBox& region) {
    const ImageT<S>& src = *this->source;
    // Same floor as SecondMargin, so sigma and kernel length agree.
    const float sigma = static_cast<float>(std::max(static_cast<double>(s), 0.203));
    const int h = SecondMargin(s);
    const Taps g = MakeTaps(KernelShape::kNormalizedGaussian, 2 * h + 1, sigma);
    const Taps d2 = MakeTaps(KernelShape::kSecondDerivative, 2 * h + 1, sigma);
    const bool zero = zeroOutside != 0;
    SeparablePair(src, region, h, g, false, d2, between, gxx, zero);
    SeparablePair(src, region, h, g, true, d2, between, gyy, zero);
    // Copied first so gxx stays intact for the curvature.
    laplacian = gxx;
    laplacian += gyy;
    // Uses the orientation from this scale's gradient pass, which is why the gradient runs first.
    ZeroCrossingsAlongGradient(laplacian, orientation, edgeCrossings, zero, CrossingConvention::kKernel);
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::ComputeMixedDerivative(float s, const PixelBox& region) {
    const float sigma = static_cast<float>(std::max(static_cast<double>(s), 0.203));
    const int h = SecondMargin(s);
    const Taps d = MakeTaps(KernelShape::kFirstDerivative, 2 * h + 1, sigma);
    // First derivative along both axes gives the mixed derivative.
    SeparablePair(*this->source, region, h, d, false, d, between, gxy, zeroOutside != 0);
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::ComputeCurvature() {
    // Same rule as MarkShrunkRegion: the outside is zeroed only if the buffer existed before this
    // call.
    const bool hadPixels = curvature.data != nullptr;
    curvature.ResizeLike(gxx);
    const PixelBox box = PixelBox::RegionOf(gxx);
    const int Wd = gxx.width;
    const bool sized = orientation.width == Wd && gyy.width == Wd && gxy.width == Wd &&
                       orientation.height == gxx.height && gyy.height == gxx.height && gxy.height == gxx.height;
    // On a size mismatch the curvature keeps its previous contents but still takes gxx's region.
    if (sized) {
        for (int y = box.y0; y <= box.y1; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * Wd;
            for (int x = box.x0; x <= box.x1; ++x) {
                const std::ptrdiff_t i = row + x;
                const float t = orientation.data[i];
                const float co = std::cos(t), si = std::sin(t);
                // The absolute value lets t2 test the size of the second derivative along the
                // orientation regardless of its sign.
                curvature.data[i] =
                    std::fabs(gxx.data[i] * co * co + gyy.data[i] * si * si - 2.0f * gxy.data[i] * si * co);
            }
        }
    }
    box.ApplyTo(curvature);
    if (zeroOutside != 0 && hadPixels) curvature.ZeroOutsideROI();
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::UpdateScaleMaps(float t1, float t2, float twoS) {
    const PixelBox box = PixelBox::RegionOf(magnitude);
    box.ApplyTo(gradScaleMap);
    box.ApplyTo(this->selMagnitude);
    box.ApplyTo(this->selOrientation);
    box.ApplyTo(orientation);
    PixelBox::RegionOf(curvature).ApplyTo(curvScaleMap);
    const int Wd = magnitude.width;
    // On a size mismatch the regions are still applied, but no map changes.
    if (gradScaleMap.width != Wd || curvature.width != Wd || edgeCrossings.width != Wd ||
        gradScaleMap.height != magnitude.height || curvature.height != magnitude.height ||
        edgeCrossings.height != magnitude.height)
        return;
    // int(2s): 0.5 gives 1, 1 gives 2, 16 gives 32.
    const GREY8 code(static_cast<unsigned char>(static_cast<int>(twoS)));
    // (2s)^3 / 8 = s^3; for s = 2, 64 * 0.125 = 8.
    const float cube = twoS * twoS * twoS * 0.125f;
    for (int y = box.y0; y <= box.y1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * Wd;
        for (int x = box.x0; x <= box.x1; ++x) {
            const std::ptrdiff_t i = row + x;
            // The negated test also skips NaN magnitudes.
            if (!(magnitude.data[i] > t1)) continue;
            gradScaleMap.data[i] = code;
            this->selMagnitude.data[i] = magnitude.data[i] / cube;
            this->selOrientation.data[i] = orientation.data[i];
            // Nested, so a pixel takes a curvature scale only at a scale where its gradient also
            // passed.
            if (curvature.data[i] > t2) {
                curvScaleMap.data[i] = code;
                this->selEdge.data[i] = edgeCrossings.data[i];
            }
        }
    }
}

// ---- recursive detector ------------------------------------------------------

template <class S, class W, int N>
void TEdgeDetectorLSC_IIR<S, W, N>::PassPair(Order first, bool firstAlongX, Order second, float s, int margin,
                                              const PixelBox& region, ImageT<W>& dst) {
    const ImageT<S>& src = *this->source;
    const PixelBox grown = region.Grown(margin, src.width, src.height);
    GaussianIIRFilter<S, W> filter;
    const ImageT<W>* firstPass = &this->between;
    // The cache is keyed by direction, scale and grown box, so a call at the same scale with a
    // different margin recomputes it.
    if (first == GaussianIIRFilter<S, W>::kSmooth) {
        Smoothed& kept = smoothed[firstAlongX ? 1 : 0];
        if (!kept.valid || kept.scale != s || !(kept.box == grown)) {
            filter.Pass(first, firstAlongX, src, grown, kept.image, s);
            kept.box = grown;
            kept.scale = s;
            kept.valid = true;
        }
        firstPass = &kept.image;
    } else {
        // Non-smoothing first passes are not cached and go to the shared between.
        filter.Pass(first, firstAlongX, src, grown, this->between, s);
    }
    // The second pass runs along the other axis over the same grown box.
    filter.Pass(second, !firstAlongX, *firstPass, grown, dst, s);
    // dst reports the requested region, not the grown one.
    region.ApplyTo(dst);
}

template <class S, class W, int N>
void TEdgeDetectorLSC_IIR<S, W, N>::ComputeGaussianGradientIIR(float s, const PixelBox& region) {
    using F = GaussianIIRFilter<S, W>;
    const int h = GradientMargin(s);
    PassPair(F::kSmooth, false, F::kFirst, s, h, region, this->gradX);
    PassPair(F::kSmooth, true, F::kFirst, s, h, region, this->gradY);
    GradientOrientation(this->gradX, this->gradY, this->magnitude, this->orientation);
}

template <class S, class W, int N>
void TEdgeDetectorLSC_IIR<S, W, N>::ComputeSecondDerivativesIIR(float s, const PixelBox& region) {
    using F = GaussianIIRFilter<S, W>;
    const int h = SecondMargin(s);
    PassPair(F::kSmooth, false, F::kSecond, s, h, region, this->gxx);
    PassPair(F::kSmooth, true, F::kSecond, s, h, region, this->gyy);
    this->laplacian = this->gxx;
    this->laplacian += this->gyy;
    ZeroCrossingsAlongGradient(this->laplacian, this->orientation, this->edgeCrossings, this->zeroOutside != 0,
                               CrossingConvention::kRecursive);
}

template <class S, class W, int N>
void TEdgeDetectorLSC_IIR<S, W, N>::ComputeMixedDerivativeIIR(float s, const PixelBox& region) {
    using F = GaussianIIRFilter<S, W>;
    PassPair(F::kFirst, false, F::kFirst, s, SecondMargin(s), region, this->gxy);
}

template <class S, class W, int N>
void TEdgeDetectorLSC_IIR<S, W, N>::SelectGradientScales(const PixelBox& region) {
    const ImageT<S>& src = *this->source;
    const double n = static_cast<double>(static_cast<unsigned>(src.width) * static_cast<unsigned>(src.height));
    // Unlike the kernel form this uses 1 - significance: 0.05 and n = 10000 give alphaP of about
    // 5.1e-6, logAlphaP about -12.18 and c about 4.94.
    const float alphaP = static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(this->significance), 1.0 / n));
    this->logAlphaP = std::log(alphaP);
    const float c = std::sqrt(-2.0f * this->logAlphaP);
    this->PrepareScaleMaps();
    const float noise = this->noise, gain = this->noiseGain;
    // Both thresholds are divided by powers of s in the call below, so they shrink at coarser
    // scales.
    const float tg = c * gain * noise * 0.07978777f;
    const float tq = alphaP * (0.0802f * alphaP * alphaP + 0.3062f) * gain * noise * 0.4f;
    // Invalidated on every call, so a new source is never served smoothings of the previous one
    // that happen to match in scale and box.
    smoothed[0].valid = smoothed[1].valid = false;
    for (int i = N - 1; i != this->stopScaleIndex; --i) {
        const float s = this->scales[i];
        ComputeGaussianGradientIIR(s, region);
        ComputeSecondDerivativesIIR(s, region);
        ComputeMixedDerivativeIIR(s, region);
        this->ComputeCurvature();
        this->UpdateScaleMaps(tg / (s * s), tq / (s * s * s), 2.0f * s);
        // The edge widths need the maps of every scale first; the crossings
        // are kept until then.
        ThirdDerivativeCrossingsIIR(s, region);
        ImageT<W>& c = this->blurCrossings;
        crossingsAt[i].Resize(c.width, c.height);
        // Stored as 0/1 bytes; entries at or below stopScaleIndex keep whatever they held.
        for (int k = 0; k < c.count; ++k) crossingsAt[i].data[k] = c.data[k] > 0.0f ? 1 : 0;
    }
}

// The templates are defined in this file, so only these argument sets can be used elsewhere.
template class TEdgeDetectorLSC<unsigned char, float, 6>;
template class TEdgeDetectorLSC_IIR<unsigned char, float, 6>;

}  // namespace OMRA
