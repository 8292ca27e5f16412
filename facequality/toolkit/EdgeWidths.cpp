// Second stage of Detect: the width of every edge pixel, measured at its own
// curvature scale between the nearest zero crossings of the third derivative
// along the gradient on either side, and the mean width and edge density.
#include <cmath>

#include "facequality/toolkit/EdgeDetector.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/SeparableCorrelation.h"

namespace OMRA {

namespace {

constexpr float kQuarterTurn = 1.5708f;
constexpr float kEighthTurn = 0.7854f;

int ThirdMargin(float s) { return static_cast<int>(3.0f * std::max(s, 0.5f) + 0.5f); }

// One walk from (x, y) along the gradient: `steps` steps of one row (steep)
// or one column (flat) in direction dir (+1 or -1), drifting sideways by
// `drift` per step. The distance of the first third-derivative crossing, 0
// when the walk leaves the image or finds none. The step counter counts 0 for
// the first step.
int Walk(const ImageT<float>& crossings, int x, int y, bool steep, float drift, int dir, int steps) {
    float acc = (drift >= 0.0f ? 0.5f : -0.5f) * static_cast<float>(dir);
    int along = steep ? y : x, side = steep ? x : y, offset = 0;
    const int W = crossings.width, H = crossings.height;
    for (int k = 0; k < steps; ++k) {
        along += dir;
        if (dir > 0) {
            acc += drift;
        } else {
            acc -= drift;
        }
        if (acc > 1.0f || acc < -1.0f) {
            const int m = static_cast<int>(acc);
            side += m;
            offset += m;
            acc -= static_cast<float>(m);
        }
        const int px = steep ? side : along, py = steep ? along : side;
        if (px < 0 || py < 0 || px >= W || py >= H) return 0;
        if (crossings.data[static_cast<std::ptrdiff_t>(py) * W + px] > 0.0f) {
            const float kk = static_cast<float>(dir * k), o = static_cast<float>(offset);
            return static_cast<int>(std::sqrt(kk * kk + o * o));
        }
    }
    return 0;
}

}  // namespace

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::LocateEdges(const PixelBox& region) {
    blurMap.ResizeLike(*this->source);
    blurMap.Fill(2.0f * scales[N - 1]);
    blurMap.SetFullROI();
    edgeCount = 0;
    meanBlur = 0.0f;
    blurWeight = 0.0f;
    const bool recursive = MeasuresRecursively();
    for (int i = N - 1; i != stopScaleIndex; --i) {
        if (CrossingsAt(i, region)) MeasureEdgeWidths(2.0f * scales[i], recursive);
    }
    if (recursive) {
        // A plain mean.
        if (edgeCount > 0) meanBlur /= static_cast<float>(edgeCount);
        blurWeight = static_cast<float>(edgeCount);
    } else if (edgeCount > 0 && blurWeight > 0.0f) {
        // Weighted by the normalised gradient magnitude.
        meanBlur /= blurWeight;
    }
    // An empty or inverted region has no area: no density rather than 0/0.
    const PixelBox box = PixelBox::RegionOf(curvScaleMap);
    const float area = box.Empty() ? 0.0f : static_cast<float>(box.Width() * box.Height());
    edgeDensity = area > 0.0f ? std::min(static_cast<float>(edgeCount) / (0.05f * area), 1.0f) : 0.0f;
}

template <class S, class W, int N>
bool TEdgeDetectorLSC<S, W, N>::ThirdDerivativeCrossings(float s, const PixelBox& region) {
    const ImageT<S>& src = *this->source;
    const float sigma = std::max(s, 0.5f);
    const int h = ThirdMargin(s);
    // An even length: the kernels are centred half a pixel before the
    // window's centre.
    const int L = 2 * h;
    if (src.width < L || src.height < L) return false;
    const Taps g = MakeTaps(KernelShape::kNormalizedGaussian, L, sigma);
    const Taps d3 = MakeTaps(KernelShape::kThirdDerivative, L, sigma);
    const bool zero = zeroOutside != 0;
    SeparablePair(src, region, h, g, false, d3, between, gxxx, zero);
    SeparablePair(src, region, h, g, true, d3, between, gyyy, zero);
    thirdSum = gxxx;
    thirdSum += gyyy;
    ZeroCrossings(thirdSum, blurCrossings, zero);
    return true;
}

template <class S, class W, int N>
void TEdgeDetectorLSC<S, W, N>::MeasureEdgeWidths(float twoS, bool recursive) {
    const PixelBox box = PixelBox::RegionOf(curvScaleMap);
    const int Wd = curvScaleMap.width;
    const ImageT<W>& selEdge = this->selEdge;
    const ImageT<W>& selOrientation = this->selOrientation;
    const ImageT<W>& selMagnitude = this->selMagnitude;
    if (selEdge.width != Wd || selOrientation.width != Wd || blurMap.width != Wd || blurCrossings.width != Wd ||
        selEdge.height != curvScaleMap.height || blurMap.height != curvScaleMap.height ||
        blurCrossings.height != curvScaleMap.height)
        return;
    const GREY8 code(static_cast<unsigned char>(static_cast<int>(twoS)));
    const int steps = static_cast<int>(twoS);
    for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * Wd + x;
            if (curvScaleMap.data[i] != code || !(selEdge.data[i] > 0.0f)) continue;
            const float t = selOrientation.data[i];
            const bool steep = std::fabs(std::fabs(t) - kQuarterTurn) < kEighthTurn;
            const float T = std::tan(t);
            const float drift = steep ? 1.0f / T : T;
            const int d1 = Walk(blurCrossings, x, y, steep, drift, 1, steps);
            const int d2 = Walk(blurCrossings, x, y, steep, drift, -1, steps);
            if (d1 > 0 || d2 > 0) blurMap.data[i] = std::max(0.0f, 0.5f * (static_cast<float>(d2 + d1) - twoS));
            ++edgeCount;
            if (recursive) {
                meanBlur += blurMap.data[i];
            } else {
                meanBlur += selMagnitude.data[i] * blurMap.data[i];
                blurWeight += selMagnitude.data[i];
            }
        }
    }
}

template <class S, class W, int N>
bool TEdgeDetectorLSC_IIR<S, W, N>::ThirdDerivativeCrossingsIIR(float s, const PixelBox& region) {
    using F = GaussianIIRFilter<S, W>;
    const int h = ThirdMargin(s);
    PassPair(F::kSmooth, false, F::kThird, s, h, region, this->gxxx);
    PassPair(F::kSmooth, true, F::kThird, s, h, region, this->gyyy);
    this->thirdSum = this->gxxx;
    this->thirdSum += this->gyyy;
    ZeroCrossings(this->thirdSum, this->blurCrossings, this->zeroOutside != 0);
    return true;
}

template <class S, class W, int N>
bool TEdgeDetectorLSC_IIR<S, W, N>::CrossingsAt(int i, const PixelBox&) {
    const ImageT<unsigned char>& kept = crossingsAt[i];
    ImageT<W>& out = this->blurCrossings;
    if (kept.width != out.width || kept.height != out.height) return false;
    for (int k = 0; k < out.count; ++k) out.data[k] = static_cast<W>(kept.data[k]);
    return true;
}

template void TEdgeDetectorLSC<unsigned char, float, 6>::LocateEdges(const PixelBox&);
template bool TEdgeDetectorLSC<unsigned char, float, 6>::ThirdDerivativeCrossings(float, const PixelBox&);
template void TEdgeDetectorLSC<unsigned char, float, 6>::MeasureEdgeWidths(float, bool);
template bool TEdgeDetectorLSC_IIR<unsigned char, float, 6>::ThirdDerivativeCrossingsIIR(float, const PixelBox&);
template bool TEdgeDetectorLSC_IIR<unsigned char, float, 6>::CrossingsAt(int, const PixelBox&);

}  // namespace OMRA
