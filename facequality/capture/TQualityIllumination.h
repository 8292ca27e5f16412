#pragma once
// How the face is lit. One object gives two independent measures:
//   - background: eleven rectangles around the head (a band above it, bands
//     left and right of it) are examined for texture and unevenness; a plain,
//     evenly lit background scores near 1;
//   - balance: the face is warped into a 360 x 480 frame, its slowly varying
//     illumination field is estimated by a Gaussian low-pass filter in the
//     frequency domain, and the differences between its upper and lower part
//     and between its halves are scored; an evenly lit face scores near 1.
// The same object carries the correction passes of the lighting correction
// (LightingCorrection.h): each pixel divided by the illumination field, then
// stretched between robust percentiles.
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// The correction's transform may hold up to kCorrectionPointsPerPixel
// complex points per pixel of the work image, or kCorrectionPointsFloor,
// whichever is more; a face photo needs about one. Beyond it (strips such as
// 8191 x 2 with eyes far apart) the region is filtered without the margins
// that keep the field's estimate level up to its border; a region longer
// than the transform's largest side (2^24) is not corrected.
constexpr long long kCorrectionPointsPerPixel = 16;
constexpr long long kCorrectionPointsFloor = 1LL << 20;

class TQualityIllumination : public TQualityMetricCommon<unsigned char, float> {
public:
    // The result fields, in order.
    enum Result {
        kComputeResult,         // written by the change measure only
        kChangeMeasure,
        kBackgroundScore,
        kBalanceScore,
        kBackgroundRaw,
        kBalanceRaw,
        kBackgroundBrightness,  // mean of the background regions, 0..1
        kResultCount
    };
    // Filter types: the frequency filter at full size, or on the coarsest
    // level of a Gaussian pyramid whose depth follows the pass mode.
    static constexpr int kSingleResolution = 0;
    static constexpr int kPyramidFilter = 14;
    // Background raw value when every region is empty.
    static constexpr float kNoBackgroundRaw = 55.0f;
    // Eye distance of the measures' work image and of the rescaled correction.
    static constexpr int kMeasureEyeDistance = 90;
    static constexpr int kCorrectionEyeDistance = 120;
    // Smallest side a rescaled work image may have.
    static constexpr int kMinWorkSide = 5;

    TQualityIllumination();
    ~TQualityIllumination() override;

    // Stores the eyes as truncated ints, the one with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // -1 without an image. 0: correction pass without rescaling; 1: the same
    // and the change measure; 2: correction pass with rescaling; 3..7:
    // MeasureRegions(type - 3), 6 and 7 with the forehead-free flag. Returns
    // the first result field.
    float Compute(int type) override;

    void InitParameters();
    // 1..3: pyramid filter, pass mode 1..3, whole-image region; 4: pass mode
    // 1, face box 5; 5..7: pyramid filter, pass mode 1..3, face box 5; other
    // values: filter size 4 and pass mode 1 only.
    void SetPreset(int preset);
    // Region index n, box 256 x 256 at (0, 0), regions from the eyes.
    void SetAnalysisParameters(int n);
    // 0: background only; 1: balance only; 2..4: both. Eyes closer than the
    // minimum distance or with a coordinate not above 0 give -1 in all five
    // result fields; eyes whose face box the image does not hold (less than
    // the least share of it in, kLeastRegionShare) give -1 for the balance
    // (raw and score), while the background regions, clamped to the image,
    // are still measured.
    void MeasureRegions(int mode);

    // The correction passes (with rescaling to eyes kCorrectionEyeDistance
    // apart, or without), optionally followed by the change measure: the
    // mean absolute deviation m of (corrected - work) from its mean over the
    // region, on the 0..1 scale, and exp(-3.6652 m) as the first result. A
    // face box that leaves the image corrects nothing: the outputs stay
    // empty (and the change measure reports no change).
    void CorrectionPass(bool rescale, bool measureChange = false);

    // The face box of `index` (-1 as set by SetROI, 0 the whole work image,
    // 5 and 7 from the eyes), clamped to the work image; empty or inverted
    // when it lies outside.
    void FaceBox(int index, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;
    // Background region i (0..10), clamped; see the .cpp for the table.
    void BackgroundRegion(int i, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;

    // ---- results and outputs ---------------------------------------------
    ImagePlainT<unsigned char> outputView;  // RGB result for colour input
    ImageYCbCr<unsigned char> output;       // Y: estimate (measures) or corrected intensity
    float results[kResultCount];

    ScalarMapperSigmoid<float> curveA;      // balance
    ScalarMapperQuadSigmoid<float> curveC;  // background
    ScalarMapperQuadSigmoid<float> curveD;  // balance without the forehead

    float s;  // Gaussian extent unit from the eye distance
    float d;  // eye distance in the work image

    // ---- settings --------------------------------------------------------
    int regionIndex;
    int boxWidth, boxHeight, boxCentreX, boxCentreY;
    int minEyeDistance;
    int computeType;
    int filterType;
    float filterSizeFactor;
    int passMode;
    int regionFlag;
    int foreheadFree;

    // ---- work ------------------------------------------------------------
    ImageYCbCr<GREY8> workPlanes;
    ImagePadT<unsigned char> work;  // borrows a grey caller's pixels when not rescaled
    ImageT<float> estimate;
    ImageT<float> corrected;
    // Where spectra and float images come from and go back to (null:
    // allocated).
    WorkBuffers* workspace = nullptr;
    // False: a correction pass on colour input leaves the RGB output view
    // empty (its caller wants the corrected luma only).
    bool colourResult;

    // The scale rule: d from the eye ints, s from d and the filter size.
    void ComputeScale();

private:
    // Loads the work image from the view: rescaled by f when f is not 1
    // (false when a side would be below kMinWorkSide), else attached (grey)
    // or copied from the Y plane (colour). False for other channel counts.
    bool LoadWork(float f);
    // Depth of the pyramid filter for a region of w x h (0 for the
    // single-resolution filter).
    int PyramidDepth(int w, int h) const;
    // The low-pass estimate of the image's region with extents a, b into
    // `estimate`, on the coarsest of `levels` pyramid levels when levels >= 1
    // (the estimate then has that level's size); returns the depth used.
    int EstimateIllumination(ImageT<unsigned char>& image, int levels, float a, float b);
    void BackgroundMeasure();
    void BalanceMeasure();
    // False when the region is too long for the transform (nothing done).
    bool CorrectRegion(int x0, int y0, int x1, int y1);
    void ChangeMeasure();
    void SetFiveResults(float v);
};

}  // namespace OMRA
