#pragma once
// The feature filter: removes a linear brightness trend from a cut, filters
// it with a separable pair of Gaussian or Gaussian-derivative kernels (a pair
// of twice the sigmas for cuts taken at scale 2), optionally weights it with
// the face masks resampled to the cut, and equalises its histogram.
#include <memory>
#include <vector>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureClasses.h"
#include "platform/event.h"

namespace Torv {

// Kernel types: 0 Gaussian, 1 first derivative, 2 second derivative, 3 the
// Gaussian times i^2 / (2 sigma^2); a negative type is the single tap 1.
// Samples -(length / 2) .. length - 1 - length / 2, scaled by 1 / (sum of the
// Gaussian + 0.00001), then both ends trimmed while both lie below
// `threshold` in magnitude and at least 3 taps remain.
BVector<float> MakeGaussDerivativeKernel(int type, float sigma, int length, float threshold);

struct GaussDerivativeKernelPair {
    GaussDerivativeKernelPair() = default;
    GaussDerivativeKernelPair(int xType, int yType, float sigmaX, float sigmaY, int length, float threshold);

    // How the passes use kernel symmetry: 1 antisymmetric in x and y, 2
    // symmetric in x and antisymmetric in y, 3 symmetric in both, 0 neither.
    int code = 0;
    BVector<float> y;
    BVector<float> x;
};

// Filters with edge padding so that the result keeps the input's size; the
// passes follow the pair's code. FilterSeparableGeneral always uses the
// general passes.
BImage<float> FilterSeparable(const BImage<float>& image, const GaussDerivativeKernelPair& pair);
BImage<float> FilterSeparableGeneral(const BImage<float>& image, const GaussDerivativeKernelPair& pair);

enum DetrendMode { kDetrendNone = 0, kDetrendX = 1, kDetrendY = 2 };

// Removes the least-squares slope along x or y (weighted when weights are
// given) from the image in place, without normalising.
void Detrend(BImage<float>& image, int mode, const BImage<float>* weights);

class CFeatureTransformatorConvolve : public CFeatureTransformator {
public:
    CFeatureTransformatorConvolve(int xType, int yType, float sigmaX, float sigmaY, int length, int detrend,
                                  const FeatureGeometry* owner, bool weights);
    CFeatureTransformatorConvolve(const CFeatureTransformatorConvolve& other);
    CFeatureTransformatorConvolve& operator=(const CFeatureTransformatorConvolve&) = delete;

    std::vector<BImage<float>>& transform(std::vector<BImage<float>>& out, const BImage<float>& input,
                                          int scale) override;
    std::unique_ptr<CFeatureTransformator> clone(const FeatureGeometry* owner) const override;

    // The cached weight maps (empty until a weighted transform built them).
    const BImage<float>& weightMapA() const { return mapA_; }
    const BImage<float>& weightMapB() const { return mapB_; }

private:
    void buildWeightMaps(int width, int height, int scale);

    const FeatureGeometry* owner_;
    int detrend_;
    GaussDerivativeKernelPair wide_;
    GaussDerivativeKernelPair narrow_;
    BImage<float> mapA_;
    BImage<float> mapB_;
    bool weights_;
    platform::AutoResetEvent lock_{true};
};

// Two 96 x 120 masks (the built-in face masks unless others are given)
// resampled into a width x height cut taken at `scale` for a feature of the
// given geometry, each normalised onto [0, 1]: the weight maps of a weighted
// filter.
void BuildFeatureWeightMaps(const FeatureGeometry& geometry, int width, int height, int scale,
                            const unsigned char* maskA, const unsigned char* maskB, BImage<float>& mapA,
                            BImage<float>& mapB);
void BuildFeatureWeightMaps(const FeatureGeometry& geometry, int width, int height, int scale, BImage<float>& mapA,
                            BImage<float>& mapB);

}  // namespace Torv
