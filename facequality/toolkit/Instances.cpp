// The instances of the toolkit's templates that the library uses, compiled
// once here so that every member of each is checked by the compiler.
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

// An explicit instantiation definition compiles each non-template member of the class; member
// templates, such as the kernel setters with their own parameter, are built only when called.
template class Coord2D<int>;
template class Coord2D<float>;
template class Coord3D<float>;

template class ImageT<unsigned char>;
template class ImageT<GREY8>;
template class ImageT<float>;
template class ImageT<ColorRGB<GREY8>>;
template class ImageT<Color601RGB<unsigned char>>;

template class ImagePlainT<unsigned char>;
template class ImagePlainT<float>;
template class ImagePlainT<GREY8>;
template class ImagePadT<unsigned char>;
template class ImagePadT<float>;
template class ImageRGB<unsigned char>;
template class ImageRGB<float>;
template class ImageHSV<GREY8>;
template class ImageHSV<unsigned char>;
template class ImageYCbCr<unsigned char>;
template class ImageYCbCr<GREY8>;

template class HistogramT<int>;
template class HistoThresholderT<int>;
template class OrderingMachine<float>;
template class OrderingMachine<unsigned char>;
// A function template is instantiated by its full signature, so these must match
// QuickSelectPartition's parameter list exactly.
template void QuickSelectPartition<float>(int, float*, int, int*);
template void QuickSelectPartition<unsigned char>(int, unsigned char*, int, int*);

// KnotSetIsSound builds each of these four float mappers.
template class ScalarMapperPL<float>;
template class ScalarMapperSigmoid<float>;
template class ScalarMapperDualSigmoid<float>;
template class ScalarMapperQuadSigmoid<float>;

}  // namespace OMRA
