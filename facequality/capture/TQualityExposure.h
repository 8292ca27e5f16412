#pragma once
// Exposure of the face from the grey-level histogram of the face resampled
// into a fixed frame: an exposure score (enough mid-tones against very dark
// and very bright pixels), the brightness balance, a dynamic-range score and
// the mean grey level.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityExposure : public TQualityMetricCommon<GREY8, float> {
public:
    static constexpr int kHistogramMethod = 4;

    TQualityExposure();
    ~TQualityExposure() override = default;

    // Mode 1 runs the histogram measure; other modes only check the eyes.
    float Compute(int mode) override;

    void InitParameters();
    // The eye check with fall-back to default eyes (minimum distance 5):
    // eyes that fail the rule, and eyes whose face frame lies wholly outside
    // the view, become the default eyes and give 0.
    int CheckEyes();
    // The view is already this frame's face (size, one channel, eyes).
    bool IsCanonicalInput() const;

    float result;
    float midToneRatio;
    float darkness;
    float balance;
    float dynamicRange;
    float meanGrey;
    ScalarMapperDualSigmoid<float> midToneCurve;
    ScalarMapperQuadSigmoid<float> balanceCurve;
    ScalarMapperSigmoid<float> brightBinsCurve;
    float eyeDistance;
    int minEyeDistance;
    int mode;
    int method;
    ImageYCbCr<GREY8> colourWork;
    ImagePadT<GREY8> faceImage;
    CanonicalFace frame;

private:
    // The measure on faceImage; false when it holds no pixels.
    bool HistogramMeasure();
};

}  // namespace OMRA
