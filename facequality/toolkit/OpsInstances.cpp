// The image operations and kernel generators of the instances the library
// uses, compiled once here so that every one is checked by the compiler.
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Kernels.h"

namespace OMRA {

// Each explicit instantiation makes the compiler generate and check that member for the named
// pixel type, and gives other translation units a definition to link against.
template float ImageT<float>::Sum<float>();
template float ImageT<unsigned char>::Sum<unsigned char>();
template float ImageT<float>::Variance<float>();
template float ImageT<unsigned char>::Variance<unsigned char>();
// MeanAbsDeviation is produced in both forms, with and without the float* parameter, for float and
// byte images.
template float ImageT<float>::MeanAbsDeviation<float>(float*);
template float ImageT<float>::MeanAbsDeviation<float>();
template float ImageT<unsigned char>::MeanAbsDeviation<unsigned char>(float*);
template float ImageT<unsigned char>::MeanAbsDeviation<unsigned char>();
template float ImageT<float>::MinPositive<float>();
template float ImageT<float>::ArgMax<float>(Coord2D<int>&);
template void ImageT<float>::ClampTo255<float>();
template void ImageT<float>::LogScaleTo255<float>();
// The compound arithmetic operators are produced only for float images.
template ImageT<float>& ImageT<float>::operator+=<float>(const ImageT<float>&);
template ImageT<float>& ImageT<float>::operator/=<float>(const float&);
template void ImageT<float>::ZeroOutsideROI<float>();
template void ImageT<unsigned char>::ZeroOutsideROI<unsigned char>();
template void ImageT<unsigned char>::ReplicateBorder<unsigned char>();
// Conversion from an interleaved byte buffer exists for both ColorRGB<GREY8> images and
// ImageRGB<unsigned char>.
template void ImageT<ColorRGB<GREY8>>::FromInterleaved<ColorRGB<GREY8>>(const ImagePlainT<unsigned char>&);
template void ImageRGB<unsigned char>::FromInterleaved<unsigned char>(const ImagePlainT<unsigned char>&);
template void ImageRGB<unsigned char>::ToInterleaved<unsigned char>(ImagePlainT<unsigned char>&);
template void ImageRGB<float>::ToInterleaved<float>(ImagePlainT<unsigned char>&);

// The kernel generators are produced only for float images, each taking one float.
template void ImageT<float>::SetGaussian1D<float>(float);
template void ImageT<float>::SetNormalizedGaussian1D<float>(float);
template void ImageT<float>::SetGaussianDerivative1D<float>(float);
template void ImageT<float>::SetGaussianSecondDerivative1D<float>(float);
template void ImageT<float>::SetGaussianThirdDerivative1D<float>(float);
template void ImageT<float>::SetGaussian2D<float>(float);

// Both unsigned char and GREY8 sources are needed: they are distinct types even though both are
// one byte.
template void ConvertToYCbCr<unsigned char>(const ImagePlainT<unsigned char>&, ImageYCbCr<GREY8>&);
template void ConvertToYCbCr<GREY8>(const ImagePlainT<GREY8>&, ImageYCbCr<GREY8>&);
template void ConvertYCbCrToRGB<unsigned char>(const ImageYCbCr<unsigned char>&, ImagePlainT<unsigned char>&);
template void ConvertYCbCrToRGB<GREY8>(const ImageYCbCr<GREY8>&, ImagePlainT<unsigned char>&);

}  // namespace OMRA
