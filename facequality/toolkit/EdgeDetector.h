#pragma once
// Local-scale-control edge detection: edges of an 8-bit grey image found at
// the smallest Gaussian scale at which the gradient (and the second
// derivative along it) is reliable against the image's noise, with the
// width of every edge measured between the zero crossings of the third
// derivative on either side of it.
//
// Two detectors share one interface: TEdgeDetectorLSC takes its derivatives
// from sampled Gaussian-derivative kernels, TEdgeDetectorLSC_IIR from the
// recursive Gaussian filter; they differ in their thresholds and in how they
// average edge widths. Their results are the noise level, the mean edge
// width (meanBlur) and the edge density of the source's region of interest,
// and the per-pixel maps.
//
// The kernel derivatives are the negative intensity derivatives (scaled by
// the kernels' sums), so its orientation points from bright to dark; the
// recursive ones are the true derivatives, whose orientation points from
// dark to bright. The zero-crossing test along the gradient exists in both
// sign conventions to match.
#include "facequality/toolkit/EdgeDetectorBase.h"
#include "facequality/toolkit/GaussianIIR.h"
#include "facequality/toolkit/PixelTypes.h"

namespace OMRA {

// Gaussian gradient of src by kernels of sigma (at least 0.25), over src's
// region of interest: the column smoothing runs over the region grown by the
// kernel's half width, the row derivative over the region (and the other way
// round for y). magnitude, orientation, gradX and gradY carry the region;
// pixels of the region whose window leaves the image are 0 when zeroOutside,
// else keep what the images held.
void ComputeGaussianGradient(const ImageT<unsigned char>& src, float sigma, ImageT<float>& magnitude,
                             ImageT<float>& orientation, ImageT<float>& gradX, ImageT<float>& gradY,
                             bool zeroOutside);
// The same over an explicit region of src.
void ComputeGaussianGradient(const ImageT<unsigned char>& src, const PixelBox& region, float sigma,
                             ImageT<float>& magnitude, ImageT<float>& orientation, ImageT<float>& gradX,
                             ImageT<float>& gradY, bool zeroOutside);

// magnitude := sqrt(gx^2 + gy^2), orientation := atan2(gy, gx) (double,
// -pi..pi) over gradX's region; both take gradX's size (cleared when it
// changes) and region.
void GradientOrientation(const ImageT<float>& gradX, const ImageT<float>& gradY, ImageT<float>& magnitude,
                         ImageT<float>& orientation);

// Which way the derivatives point: kKernel for the kernel detector's negative
// derivatives, kRecursive for the recursive filter's true ones.
enum class CrossingConvention { kKernel, kRecursive };

// out := 1 where value changes sign across the pixel along the gradient
// direction (the orientation's nearest of the vertical, the two diagonals and
// the horizontal), else 0, over value's region shrunk by one pixel; out takes
// value's size and that shrunk region, and with zeroOutside every pixel
// outside it is 0.
void ZeroCrossingsAlongGradient(const ImageT<float>& value, const ImageT<float>& orientation, ImageT<float>& out,
                                bool zeroOutside, CrossingConvention convention);
// The same without a direction: a positive pixel with a negative 4-neighbour,
// or a pixel in (-0.00001, 0] between neighbours of opposite sign.
void ZeroCrossings(const ImageT<float>& value, ImageT<float>& out, bool zeroOutside);

template <class S, class W, int N>
class TEdgeDetectorLSC : public TEdgeDetectorBase<S, W> {
    static_assert(N == 6, "the detectors work on six scales");

public:
    TEdgeDetectorLSC();
    ~TEdgeDetectorLSC() override = default;

    void SetDefaults() override;
    void SetSource(const ImageT<S>* image) override { this->source = image; }
    // mode 0 detects (and returns 1); any other mode returns 1 and changes
    // nothing. Without a source nothing is measured: edgeCount, meanBlur,
    // blurWeight and edgeDensity are 0 and noise is the largest float.
    int Detect(int mode) override;
    // Clears both crossing maps unless zeroOutside is set; callers that run
    // Detect on several regions of one image call it first.
    void ClearCrossingMaps();

    // ---- stages -----------------------------------------------------------

    // Smallest standard deviation of the whole 12 x 12 blocks of the whole
    // source; the largest float when no block has any.
    float EstimateNoise();
    virtual void SelectGradientScales(const PixelBox& region);
    // Widths of all edge pixels, scale by scale, then meanBlur, blurWeight
    // and edgeDensity.
    void LocateEdges(const PixelBox& region);
    // Kernel stages at scale s over region.
    void ComputeSecondDerivatives(float s, const PixelBox& region);
    void ComputeMixedDerivative(float s, const PixelBox& region);
    bool ThirdDerivativeCrossings(float s, const PixelBox& region);
    // curvature := |second derivative along the orientation| over gxx's
    // region.
    void ComputeCurvature();
    void UpdateScaleMaps(float t1, float t2, float twoS);
    // Widths of the edges whose curvature scale is twoS / 2; recursive
    // selects the plain mean of the recursive detector.
    void MeasureEdgeWidths(float twoS, bool recursive);

    // ---- fields -----------------------------------------------------------

    int stopScaleIndex;
    float noise;
    float noiseGain;
    ImageT<W> magnitude;
    ImageT<W> orientation;
    ImageT<W> gradX, gradY;
    ImageT<W> edgeCrossings;
    ImageT<W> laplacian;
    ImageT<W> gxx, gyy;
    ImageT<W> curvature;
    ImageT<W> gxy;
    ImageT<W> blurCrossings;
    ImageT<W> thirdSum;
    ImageT<W> gxxx, gyyy;
    float scales[N];
    float significance;
    float logAlphaP;
    int edgeCount;
    float meanBlur;
    float edgeDensity;
    float blurWeight;
    ImageT<W> blockStd;
    ImageT<GREY8> gradScaleMap;
    ImageT<GREY8> curvScaleMap;
    ImageT<W> blurMap;
    int zeroOutside;

protected:
    // blurCrossings of scale index i: false when the scale is not measured.
    virtual bool CrossingsAt(int i, const PixelBox& region) { return ThirdDerivativeCrossings(scales[i], region); }
    // The recursive form averages edge widths plainly.
    virtual bool MeasuresRecursively() const { return false; }
    // The region the last Detect analysed.
    PixelBox Region() const;
    // Resets the results as for a source without measurable content.
    void ClearResults();
    // Scale maps at the source's size, every pixel "no scale passed"; the
    // selected-value maps at the source's size.
    void PrepareScaleMaps();
    // The temporary between two separable passes.
    ImageT<W> between;
};

// The recursive-filter form: same interface and fields, its own pipeline.
template <class S, class W, int N>
class TEdgeDetectorLSC_IIR : public TEdgeDetectorLSC<S, W, N> {
public:
    TEdgeDetectorLSC_IIR() = default;
    ~TEdgeDetectorLSC_IIR() override = default;

    void SelectGradientScales(const PixelBox& region) override;
    void ComputeGaussianGradientIIR(float s, const PixelBox& region);
    void ComputeSecondDerivativesIIR(float s, const PixelBox& region);
    void ComputeMixedDerivativeIIR(float s, const PixelBox& region);
    bool ThirdDerivativeCrossingsIIR(float s, const PixelBox& region);

protected:
    bool CrossingsAt(int i, const PixelBox& region) override;
    bool MeasuresRecursively() const override { return true; }

private:
    using Order = typename GaussianIIRFilter<S, W>::Order;
    // dst := second(first(source)) over the region grown by margin; dst then
    // carries the region.
    void PassPair(Order first, bool firstAlongX, Order second, float s, int margin, const PixelBox& region,
                  ImageT<W>& dst);

    // The smoothing passes of one Detect are shared by the derivatives that
    // start from the same smoothing over the same rectangle: [0] along
    // columns, [1] along rows.
    struct Smoothed {
        ImageT<W> image;
        PixelBox box;
        float scale = 0.0f;
        bool valid = false;
    };
    Smoothed smoothed[2];
    // The third-derivative crossings of every scale, found while the
    // scale's smoothings are at hand; LocateEdges takes them back.
    ImageT<unsigned char> crossingsAt[N];
};

extern template class TEdgeDetectorLSC<unsigned char, float, 6>;
extern template class TEdgeDetectorLSC_IIR<unsigned char, float, 6>;

}  // namespace OMRA
