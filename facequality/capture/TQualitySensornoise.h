#pragma once
// Visible sensor noise of a face photograph (1 = clean, 0 = noisy). Mode 0
// compares small planes of the face band with their own 5 x 5 smoothing (hue
// and saturation of colour input, 3 x 3 column variances of grey input);
// mode 2 reads a window of up to 129 x 129 pixels between the eye line and
// the top of the image and averages a histogram-roughness score with a
// score of the blocks' peak-to-variance ratios. The evaluator runs mode 2.
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// H := the hue in degrees (-60 .. 300) truncated, stored as its low 8 bits;
// S := 1 where a channel is 0 (and another is not), else 0; V := 0. The
// planes take the image's size.
void ConvertToHSVBytes(const ImagePlainT<unsigned char>& view, ImageHSV<unsigned char>& hsv);
// Inside the rectangle (inclusive corners) only: H := trunc(hue x 0.7083333)
// as its low 8 bits, S := trunc(saturation x 255). The H and S planes take
// the image's size; V is not touched.
void ConvertToHSVScaled(const ImagePlainT<unsigned char>& view, const Coord2D<int> rectangle[2],
                        ImageHSV<GREY8>& hsv);

// dst := trunc(0.04 x the 5 x 5 sum of src) over src's region clamped to the
// pixels at least 2 from every border; the other pixels of dst become 0
// (borderMode 0) or the same sum over the samples inside the image
// (borderMode 1). dst ends with src's size and region.
void Smooth5x5(const ImageT<unsigned char>& src, ImageT<unsigned char>& dst, int borderMode);
// Mean of |a - b| over a's region, b read from its own region's corner; 0
// for an empty region.
float MeanAbsDifferenceROI(const ImageT<unsigned char>& a, const ImageT<unsigned char>& b);

// The block walks below visit k x k blocks from the region's top-left pixel
// in buffer order: blocks every k pixels along a row while they start within
// the region's width, then the next block row starts k rows below the last
// block's right end, less the region's width (so an overshoot past the width
// carries into the next block row). Blocks with a pixel beyond the end of the
// image are skipped.

// Sum over the 3 x 3 blocks of the region of the spread of their three
// column variances (not averaged).
float ColumnVarianceSpread(const ImageT<unsigned char>& grey);
// Histogram of byte channelOffset of every pixel in the window (inclusive
// corners); (1/249) x the sum over i = 0..247 of the range of bins i..i+7,
// or -1 when part of the window lies outside the image.
float HistogramRoughness(const ImagePlainT<unsigned char>& view, const Coord2D<int> window[2], int channelOffset);
// Mean over the 5 x 5 blocks of positive variance of peak^2 / variance; 0
// when no block has a positive variance.
float BlockPeakToVariance(const ImageT<unsigned char>& img);
float BlockPeakToVariance(const ImageT<GREY8>& img);

class TQualitySensornoise : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Mapper {
        kGreyColumns,
        kColourPlanes,
        kGreyHistogram,
        kColourHistogram,
        kGreyBlocks,
        kColourBlocks,
        kMappers,
    };
    // Half side of the mode-2 window.
    static constexpr int kWindowRadius = 64;

    TQualitySensornoise();
    ~TQualitySensornoise() override;

    // -1 without a view or for a channel count other than 1 or 3; mode 0 the
    // plane measure, mode 2 the window measure, any other mode 0.
    float Compute(int mode) override;

    void InitParameters();
    // 1 when the eyes are at least minEyeDistance apart and every coordinate
    // is above 0; sets eyeDistance either way.
    int CheckEyes();
    void ComputePlaneNoise();
    // The 129 x 129 window halfway between the top of the image and the eye
    // line, or at the image centre for eyes against the rule and for eyes
    // whose window the image holds less than the least share of
    // (kLeastRegionShare).
    void ComputeWindowNoise();

    float mappedScore;
    float raw;
    ScalarMapperQuadSigmoid<float> mappers[kMappers];
    float eyeDistance;
    int minEyeDistance;
    Coord2D<int> window[2];
    int mode;
    ImageHSV<unsigned char> hsvBytes;
    ImageHSV<GREY8> hsvScaled;
    ImageRGB<unsigned char> rgbPlanes;
    // The caller's grey buffer, borrowed with the window (mode 2) or the
    // region (mode 0) as its region of interest.
    ImagePadT<unsigned char> windowImage;
    ImagePadT<unsigned char> work;
    // Mode 0's smoothed colour plane.
    ImageT<unsigned char> smoothed;
    // Where the mode-2 planes come from and go back to (null: allocated).
    WorkBuffers* workspace = nullptr;
    Coord2D<int> region[2];

private:
    void GreyPlaneNoise();
    void ColourPlaneNoise();
};

}  // namespace OMRA
