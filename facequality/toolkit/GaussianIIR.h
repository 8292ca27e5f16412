#pragma once
// Recursive Gaussian smoothing and Gaussian derivatives along one axis, at a
// cost per pixel that does not depend on sigma: a causal and an anti-causal
// pass of one third-order recursion (Young and van Vliet), with the scale
// parameter q from sigma by the closed formula.
//
// Every pass works on the lines (rows for the X forms, columns for the Y
// forms) of a rectangle of its source: the source's region of interest, or a
// rectangle given explicitly. dst takes the source's size (reallocated and
// cleared only when the size differs) and the rectangle as its region; only
// pixels inside the rectangle are written. Each line is filtered on its own
// and reads only its own samples: outputs before and after the line count as
// 0, and a line too short for an end rule takes its missing neighbours as 0.
// The derivatives are the true derivatives of the smoothed line (positive
// where the intensity grows with x or y), up to the filter's gain.
#include "facequality/toolkit/EdgeDetectorBase.h"

namespace OMRA {

template <class S, class W>
class GaussianIIRFilter : public TEdgeDetectorBase<S, W> {
public:
    GaussianIIRFilter() = default;
    ~GaussianIIRFilter() override = default;

    void SetDefaults() override {}
    void SetSource(const ImageT<S>* image) override { this->source = image; }
    int Detect(int) override { return 0; }

    // Coefficients for sigma (at least 1.0); every pass sets them first.
    void SetCoefficients(float sigma);

    void SmoothX(const ImageT<S>& src, ImageT<W>& dst, float sigma);
    void SmoothY(const ImageT<S>& src, ImageT<W>& dst, float sigma);
    void DerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma);
    void DerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma);
    void DerivativeY(const ImageT<S>& src, ImageT<W>& dst, float sigma);
    void SecondDerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma);
    void SecondDerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma);
    void ThirdDerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma);
    void ThirdDerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma);

    // The same passes over an explicit rectangle of src (cut to the image).
    enum Order { kSmooth = 0, kFirst = 1, kSecond = 2, kThird = 3 };
    void Pass(Order order, bool alongX, const ImageT<S>& src, const PixelBox& box, ImageT<W>& dst, float sigma);
    void Pass(Order order, bool alongX, const ImageT<W>& src, const PixelBox& box, ImageT<W>& dst, float sigma);

    float gainB = 0.0f;
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;

private:
    template <class T>
    void Run(Order order, bool alongX, const ImageT<T>& src, const PixelBox& box, ImageT<W>& dst, float sigma);
};

extern template class GaussianIIRFilter<unsigned char, float>;

}  // namespace OMRA
