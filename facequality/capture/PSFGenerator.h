#pragma once
// Point-spread functions of the blur models the restorations start from: a
// box, a Gaussian, a motion line and a motion line smoothed by a Gaussian.
// Each is a square kernel of odd side n >= 3, centre (n/2, n/2), values >= 0
// normalised to sum 1 (a line kernel that accepts the pixels right beside
// its centre sums to a little less).
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

template <class T>
class PSFGenerator {
public:
    enum Type { kBox = 0, kGaussian = 1, kGaussianToo = 2, kLine = 5, kLineGaussian = 6, kKeep = 7 };
    // The largest side a kernel may have; a model asking for more is refused
    // like a failed allocation.
    static constexpr int kMaxSide = 4095;

    PSFGenerator() : length(10.0f), angle(0.0f), kernelSize(0.0f), sigma(0.0f), type(kBox) {}
    virtual ~PSFGenerator() = default;

    // Writes the kernel of `type` into psf. Types 3, 4 and 7 or more leave
    // psf as it is. A Gaussian with sigma below 0.0001 takes n / 6 and keeps
    // it in `sigma`. Throws kAllocationError when the buffer cannot be had.
    void Generate(ImagePlainT<T>& psf);

    // The odd side of the box and the Gaussian: int(v) with its lowest bit
    // set, at least 3.
    static int OddSide(T v);

    // The side Generate would give the kernel of the current type and
    // parameters, without making it: kMaxSide + 1 for a model it refuses, 0
    // for the types that leave the buffer as it is.
    int PlannedSide() const;

    T length;      // box side (type 0), line length in pixels (types 5, 6)
    T angle;       // line direction in degrees, positive slopes down to the right
    T kernelSize;  // Gaussian side (types 1, 2, 6)
    T sigma;       // Gaussian width; below 0.0001: derived from the side
    int type;

private:
    // OddSide, and the side of the line kernel, with kMaxSide + 1 for a size
    // that is refused.
    static int BoundedOddSide(T v);
    int LineSide() const;
    void Box(ImagePlainT<T>& psf);
    void Gaussian(ImagePlainT<T>& psf);
    void Line(ImagePlainT<T>& psf);
    void LineGaussian(ImagePlainT<T>& psf);
};

extern template class PSFGenerator<float>;

}  // namespace OMRA
