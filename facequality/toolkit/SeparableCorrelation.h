#pragma once
// Separable filtering with 1-D kernels over an explicit rectangle of the
// source: the correlation of Convolve.h (kernel not reversed, only windows
// whose centre lies in the rectangle and that fit in the image, sums in
// single precision over the taps in order) in a form that reads a const
// source and adds up many outputs at once.
#include <vector>

#include "facequality/toolkit/EdgeDetectorBase.h"

namespace OMRA {

// A 1-D kernel of n taps; kernel(sigma, taps) fills it.
struct Taps {
    std::vector<float> v;
    int Count() const { return static_cast<int>(v.size()); }
};

enum class KernelShape { kGaussian, kNormalizedGaussian, kFirstDerivative, kSecondDerivative, kThirdDerivative };

// n taps of the given Gaussian kernel of sigma (the generators of Kernels.h).
Taps MakeTaps(KernelShape shape, int n, float sigma);

// dst := src correlated with the row kernel (horizontal) or the column kernel
// over box (cut to the image). dst takes src's size (cleared when it
// changes) and box as its region. Centres whose window leaves the image are
// not computed: 0 when zeroOutside (with everything else outside the valid
// rectangle), else they keep their values. A kernel longer than the image
// side computes nothing.
void CorrelateAlong(const ImageT<unsigned char>& src, const PixelBox& box, const Taps& k, bool horizontal,
                    ImageT<float>& dst, bool zeroOutside);
void CorrelateAlong(const ImageT<float>& src, const PixelBox& box, const Taps& k, bool horizontal,
                    ImageT<float>& dst, bool zeroOutside);

// out := second(first(src)): the first kernel over box grown by margin into
// `between` (cleared first), the second over box into out. firstHorizontal
// tells the first kernel's direction; the second runs across it.
void SeparablePair(const ImageT<unsigned char>& src, const PixelBox& box, int margin, const Taps& first,
                   bool firstHorizontal, const Taps& second, ImageT<float>& between, ImageT<float>& out,
                   bool zeroOutside);

}  // namespace OMRA
