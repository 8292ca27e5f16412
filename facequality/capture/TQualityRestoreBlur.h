#pragma once
// The restoration engine behind the deblurring and motion-blur repairs: a
// blind deconvolution of one rectangle of the image (the face box around the
// eyes, a caller's rectangle or the whole image), in the image's own geometry
// or in the token frame (width 4 d, height 16 d / 3, eyes 2.4 d below the top
// for an eye distance d). Starting from a generated point-spread function
// (PSF) and from the blurred plane itself, it alternately refines the image
// estimate and the PSF by conjugate-gradient steps on a least-squares cost
// with a Laplacian smoothness term weighted by the plane's local variance.
// Colour is restored plane by plane. The restored rectangle, shrunk by the
// PSF width on every side, is pasted into an otherwise unchanged copy of the
// input. Compute gives no quality score (always 0); the product is the
// restored image in the output members.
#include "facequality/capture/PSFGenerator.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"

namespace OMRA {

// Per-pixel population variance of the 8-bit values in the window x window
// neighbourhood, for every pixel whose window lies in the image's region; 0
// elsewhere. out takes the image's size and region.
void LocalVarianceMap(ImageT<float>& out, int window, const ImageT<unsigned char>& image);

// The 3 x 3 Laplacian (0, -1, 0; -1, 4, -1; 0, -1, 0), owned by the kernel.
void MakeLaplacianKernel(ImagePadT<float>& kernel);

// Work record of one side of the deconvolution (the image side uses the
// first group, the PSF side the model image as its residual, `reg` as the
// Laplacian of the PSF, and the second group).
struct DeconvolutionWorkSet {
    float alpha = 1.0f, beta = 1.0f;  // last step length and direction factor
    int psfWidth = 0, psfHalfWidth = 0;
    float gradNormOld = 0.0f, gradNormNew = 0.0f;  // squared gradient norms
    ImageT<float> observed;  // the observed plane as float (image side)
    float lambda = 10.0f;
    int varianceWindow = 3;
    ImagePadT<float> laplacian;
    ImageT<float> weight;            // normalised local variance
    ImageT<float> model;             // estimate convolved with the PSF; PSF side: the residual
    ImageT<float> gradient;
    ImageT<float> back;              // residual correlated with the PSF
    ImageT<float> reg;               // Laplacian of the estimate (PSF side: of the PSF)
    ImageT<float> direction;
    ImageT<float> blurredDirection;
    ImageT<float> regDirection;
    ImageT<float> residual;          // observed minus model over the region
    // PSF side.
    ImagePadT<float> laplacian2;
    ImageT<float> work;
    ImageT<float> psfGradient;
    ImageT<float> correlation;
    ImageT<float> psfReg;
    ImageT<float> psfDirection;
    ImageT<float> psfRegDirection;
    ImageT<float> psfBlurredDirection;
};

class TQualityRestoreBlur : public TQualityMetricCommon<unsigned char, float> {
public:
    TQualityRestoreBlur();
    ~TQualityRestoreBlur() override = default;

    // Mode 0 restores in the image's geometry, 1 in the token frame, others
    // do nothing; always returns 0.
    float Compute(int mode) override;

    void InitParameters();
    // t = 1..3: coarseLevel t, whole image; 4..7: coarseLevel t - 4, face
    // box; any other: coarseLevel 0, whole image. Also useROI 1 and a
    // 256 x 256 box at (0, 0) for preset 6.
    void SetRestorationType(int t);
    // The token frame for eye distance (d / 30) x 30, at least 60.
    void SetTokenEyeDistance(int d);
    void GetTokenEyes(int& x1, int& y1, int& x2, int& y2) const;
    // The view already has the token geometry of the current frame.
    bool IsTokenGeometry() const;

    // Each leaves the restored image in greyOutput or rgbOutput (and the
    // replaced rectangle in the ROI corners), or no output at all: for a
    // channel count other than 1 and 3, a region that comes out empty or
    // inverted, one narrower or lower than 2 x (PSF width) + 1, no PSF, or
    // a token frame that cannot be placed.
    void RestoreInSourceFrame();
    void RestoreInTokenFrame();

    // Restores observed's region into estimate (same size and region, 0
    // outside it, clamped to 0..255) and refines the PSF buffer in place.
    void DeconvolvePlane(const ImageT<unsigned char>& observed, ImageT<float>& estimate, int iterations);
    void ImageGradient(ImageT<float>& x);
    void ImageStep(ImageT<float>& x, ImageT<float>& next);
    void PSFGradient(ImageT<float>& x);
    void PSFStep(ImageT<float>& next);

    // The PSF convolution of the deconvolution (correlation when asked):
    // directly for a kernel side up to maxDirectKernelSide on an image side
    // up to maxDirectImageSide, otherwise (or when forced) by block FFT.
    // Values for centres in src's region, 0 elsewhere; dst keeps src's
    // region.
    void Convolve(ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst, bool correlate,
                  bool forceFFT = false);
    // The block side of the FFT convolution of src's region with a kw x kh
    // kernel: fftBlockSize, doubled until it is at least four kernel sides,
    // unless fftBlockSize itself costs fewer transformed points.
    int BlockSideFor(const ImageT<float>& src, int kw, int kh) const;

    // The rectangle of roiPreset in a W x H image with the given eyes, clamped.
    void ApplyROIPreset();
    void ApplyTokenROIPreset();

    ImagePlainT<unsigned char> rgbOutput;  // interleaved R, G, B
    ImageT<unsigned char> greyOutput;
    ImagePlainT<float> psf;
    float restorationScore;
    ImageRGB<float> floatColour;
    ImageT<float> floatGrey;
    DeconvolutionWorkSet imageSide, psfSide;
    int useROI, roiPreset, boxWidth, boxHeight, boxCentreX, boxCentreY, minEyeDistance, coarseLevel;
    int maxDirectImageSide, maxDirectKernelSide, fftBlockSize;
    float change, tolerance;  // the tolerance is carried, never consulted
    int iteration, iterations, mode;
    PSFGenerator<float> generator;
    ImageRGB<unsigned char> colourInput;
    ImageT<unsigned char> greyInput;
    int colourOutput;
    CanonicalFace token;
    ImageRGB<unsigned char> tokenPlanes;
    ImageT<ColorRGB<GREY8>> tokenColour;
    ImageT<unsigned char> tokenGrey;

private:
    // The region (by the preset of the source or the token frame, or the
    // whole W x H image) and its restoration.
    void RestoreRegion(ImageT<unsigned char>* grey, ImageRGB<unsigned char>* colour, int W, int H, bool tokenPreset);
    // The restoration of the prepared planes (grey or R, G, B, all W x H) in
    // the region (x0, y0)-(x1, y1).
    void RestorePlanes(ImageT<unsigned char>* grey, ImageRGB<unsigned char>* colour, int x0, int y0, int x1, int y1);
    ImagePadT<unsigned char> greyWrap;
    ImageT<ColorRGB<GREY8>> colourCopy;
};

}  // namespace OMRA
