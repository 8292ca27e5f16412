#pragma once
// Spectra of images and FFT convolution, on top of ComplexFFT2D.
//
// A spectrum is an ImageT<float> of W x H complex values (both powers of two)
// stored as H rows of 2 x W floats, real and imaginary parts interleaved; zero
// frequency sits at complex element (0, 0) until SwapQuadrants moves it to
// (W/2, H/2). The region of an image is its ROI when one is active, else the whole
// image; a region reaching past the image is cut to it.
//
// Direction codes: -1 forward (exp(+...) kernel), +1 inverse (exp(-...) kernel,
// divided by the padded area so that forward then inverse restores the region);
// any other value does nothing. The 8-bit forms transform forward only.
//
// Nothing is trusted that would make a transform read or write outside its
// buffers: spectra whose sides are not powers of two, preset spectra too small for
// the region, empty regions and bad kernel shapes throw kFFTArgumentError (-6);
// memory that cannot be had throws the toolkit's allocation error (-1).
#include "facequality/toolkit/ComplexFFT2D.h"
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Forward: region -> spectrum of 2 x P(region width) by P(region height) floats.
// Inverse (float image only): spectrum (transformed in place) -> region pixels.
void FFT2D(ImageT<unsigned char>& image, ImageT<float>& spectrum, int direction);
void FFT2D(ImageT<float>& image, ImageT<float>& spectrum, int direction);

// As FFT2D but padded by the kernel size (kw, kh) so that a linear convolution
// does not wrap around; the inverse reads the spectrum at offset (kw/2, kh/2) and
// divides by the spectrum's area.
void FFT2DPadded(ImageT<unsigned char>& image, ImageT<float>& spectrum, int kw, int kh,
                 int direction);
void FFT2DPadded(ImageT<float>& image, ImageT<float>& spectrum, int kw, int kh, int direction);

// As FFT2DPadded, but the spectrum keeps its current size (it must hold the region).
void FFT2DSameSize(ImageT<unsigned char>& image, ImageT<float>& spectrum, int kw, int kh,
                   int direction);
void FFT2DSameSize(ImageT<float>& image, ImageT<float>& spectrum, int kw, int kh, int direction);

// The whole spectrum transformed in place with the complex transform's sign
// convention (sign >= 0: exp(+...), else exp(-...)), unscaled.
void TransformSpectrum(ImageT<float>& spectrum, int sign);

// TransformSpectrum for a spectrum whose imaginary parts are all 0 (a real
// grid), at about half the cost: the same result to float rounding. The
// imaginary parts are not read.
void TransformRealSpectrum(ImageT<float>& spectrum, int sign);

// b := a x b, complex, element by element (no conjugation); nothing when the sizes
// differ.
void MultiplySpectra(const ImageT<float>& a, ImageT<float>& b);

// Exchanges the diagonal quadrants (top-left with bottom-right, top-right with
// bottom-left). Both sides must be even: anything else throws kFFTArgumentError.
void SwapQuadrants(ImageT<float>& image);

// Magnitude and phase (radians, -pi..pi) of the spectrum's ROI, in images of half
// the spectrum's width; outputs of another size are recreated filled with 0.
void SpectrumToPolar(const ImageT<float>& spectrum, ImageT<float>& magnitude,
                     ImageT<float>& phase);
// The inverse of SpectrumToPolar over the magnitude image's region.
void PolarToSpectrum(const ImageT<float>& magnitude, const ImageT<float>& phase,
                     ImageT<float>& spectrum);
// Magnitude of the spectrum's ROI; the magnitude image keeps the matching ROI.
void SpectrumMagnitude(const ImageT<float>& spectrum, ImageT<float>& magnitude);

// Copies src's region into dst's region (dst takes src's size first).
void CopyROIPixels(const ImageT<float>& src, ImageT<float>& dst);

// out(x, y) = sum over a < kw, b < kh of I(x + kw/2 - a, y + kh/2 - b) kernel(a, b)
// over the image's region, I being the region's pixels and 0 outside it. The
// kernel is kw x kh floats, row-major.
void ConvolveFFT(ImageT<unsigned char>& image, const float* kernel, int kw, int kh,
                 ImageT<float>& out);
void ConvolveFFT(ImageT<float>& image, const float* kernel, int kw, int kh, ImageT<float>& out);

// The same convolution in transforms of at most P(blockSize) per side (a side
// that is short against P(blockSize) is transformed at its own padded size). Inside the
// rectangle whose kernel support lies in the region extended by the kernel (and in
// the image) the result is the convolution of the image itself, outside it 0. The
// image's ROI is left as it was and out receives the same ROI.
void ConvolveFFTBlocks(ImageT<unsigned char>& image, const float* kernel, int kw, int kh,
                       ImageT<float>& out, int blockSize);
void ConvolveFFTBlocks(ImageT<float>& image, const float* kernel, int kw, int kh,
                       ImageT<float>& out, int blockSize);

// Complex points that ConvolveFFTBlocks would transform (the kernel's and every
// block's forward and inverse transforms) for a width x height image with the
// region (x0, y0)-(x1, y1): lets a caller bound the work before it allocates.
// Sizes no transform could take give a large count, never an error; an empty
// region or kernel gives 0.
long long FFTBlockConvolutionPoints(int width, int height, int x0, int y0, int x1, int y1, int kw, int kh,
                                    int blockSize);

}  // namespace OMRA
