#pragma once
// Glare: specular reflections on the lenses of eyeglasses, small and very
// bright blobs around the eyes. On a 150 x 180 face (eye distance 60) a
// scale-normalised bright-blob response is taken from the Hessian of the
// smoothed face at two scales; around each eye up to two well separated
// response peaks are picked and scored by their strength, how much of their
// neighbourhood responds strongly and how close they lie to the eye. The
// score is the worse of the two eyes (1 = no glare). The evaluator only runs
// it when the glasses detector finds glasses likely.
#include "facequality/quality/CCGlasses.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityGlare : public TQualityMetricCommon<unsigned char, float>, public CCGlasses {
public:
    static constexpr int kScales = 2;
    static constexpr int kMaxPeakTries = 20;
    static constexpr int kMaxPeaks = 2;

    // What the peak search of one eye's part found.
    struct PartResult {
        int peaks;           // accepted peaks
        float brightShare;   // S: summed bright shares of their 8 x 8 blocks, percent
        float strongest;     // P: largest accepted response
        float nearestEye;    // E: smallest squared distance of a peak to an eye
        float score;
    };

    TQualityGlare();
    ~TQualityGlare() override;

    // The mode is not used. -1 without an image, with eyes closer than 15 or
    // a coordinate not above 0, with a channel count other than 1 or 3, when
    // no face frame can be placed, or when the image holds less than the
    // least share (kLeastRegionShare) of either eye's part of the band of the
    // eyes.
    float Compute(int mode) override;

    void InitParameters();

    // The blob response of the canonical face at `scale` into `response`
    // (canonical size; only the ROI shrunk by the derivative margin is
    // written, the rest is 0).
    void BlobResponse(float scale, ImageT<float>& response);
    // Peak search and score of one part, on `r` (a copy of the response
    // whose ROI is the part's rectangle); `r` is changed.
    PartResult ScorePart(ImageT<float>& r) const;

    float rawScore;
    float secondResult;
    Coord2D<int> canonicalEye1, canonicalEye2;
    int canonicalEyeDistance;
    int canonicalWidth, canonicalHeight;
    Coord2D<int> regionTopLeft, regionBottomRight;
    int minEyeDistance;
    float eyeDistance;
    ImageYCbCr<GREY8> colourWork;
    // The Y plane of a colour view made elsewhere (the evaluator's grey
    // copy): used in place of converting the view again when its size
    // matches. Not owned.
    const ImageT<GREY8>* greyOfView = nullptr;
    ImageT<unsigned char> canonical;
    ImageT<float> smoothed;
    ImageT<float> dxx, dyy, dxy;
    CanonicalFace face;
    ScalarMapperPL<float> glassesCurve;
    float scaleRatio;
    int baseSize;
    float* scales;
    float extentFactor;
    int scaleCount;
    int derivativeMargin;
    int peakMargin;
    ScalarMapperQuadSigmoid<float> shareCurve;
    ScalarMapperQuadSigmoid<float> distanceCurve;
    ScalarMapperQuadSigmoid<float> strengthCurve;

    // The last Compute's parts: left eye, right eye.
    PartResult parts[2];
};

}  // namespace OMRA
