#pragma once
// Eyes: do the two eyes look like normal, open, visible eyes? Two working
// sub-measures on a 256 x 272 face (eye distance 120), selected by flags:
//  - flag 1, the subspace measure: the block busyness of each eye window's
//    gradient and of its gradient orientations (16 values each) is projected
//    onto eight trained subspaces; the ratios of the projection norms of
//    models centred on normal eyes and on abnormal ones give the score;
//  - flag 4, the brightness measure: the eye windows' brightness against the
//    skin above and below the eyes.
// Flags 2 and 8 measure nothing and add a zero sub-score to the mean.
#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/EdgeDetectorBase.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/Subspace.h"

namespace OMRA {

// Block busyness of (gx, gy) over gx's region (x0..x1, y0..y1) into the 8 x 2
// grid of b: per pixel strictly inside the region, min(A, B) with A the
// |gx| of the two pixels below-left and below, B the |gy| of the three pixels
// above and the three of its own row; each block's sum over its pixels
// divided by (block pixels x 1530). b.work keeps its outer ring.
void BlockBusyness(const ImageT<float>& gx, const ImageT<float>& gy, TBlockBusyness<float>& b);

class TQualityEyes : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Flag { kSubspace = 1, kUnused2 = 2, kBrightness = 4, kUnused8 = 8 };
    static constexpr int kFaceEyeDistance = 120;
    static constexpr int kFaceLayout = 8;

    TQualityEyes();
    ~TQualityEyes() override = default;

    // Ints truncated toward zero, the eye with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // Without an image -1 (score unchanged). Eyes failing CheckEyes give -1;
    // mode 1 measures the sub-measures of `flags`.
    float Compute(int mode) override;

    void InitParameters();
    // 1 when the eyes are at least minEyeDistance apart, all coordinates
    // are above 0 and the image holds enough of the face frame they place
    // (CanonicalFace::InSource); else the default eyes replace them and 0.
    int CheckEyes();
    // After a passed CheckEyes: whether the image holds at least the least
    // share (kLeastRegionShare) of what the sub-measure reads (flag
    // kSubspace: each eye window; kBrightness: each eye box, and the skin
    // above and below them together). A face whose frame is in the photo may
    // still have an eye past an edge.
    bool SubMeasureRegionInSource(int flag) const;
    void ComputeSubScores();
    void SubspaceMeasure();
    void BrightnessMeasure();
    // The canonical face and the four busyness vectors the subspace measure
    // projects; false when no face could be formed (channel count other than
    // 1 or 3, or no frame on the eyes).
    bool MeasureBusyness();

    float rawScore;
    float secondResult;
    float subScores[4];
    float measureValues[4];
    ScalarMapperQuadSigmoid<float> mappers[4];
    float eyeDistance;
    int minEyeDistance;
    int mode;
    int flags;
    ImageYCbCr<GREY8> ycbcr;
    ImagePadT<unsigned char> sourceGrey;
    ImageT<unsigned char> canonical;
    CanonicalFace face;
    // The equalised eye window (the window's size).
    ImageT<unsigned char> eyeWork;
    int canonicalReady;
    Coord2D<int> regionTopLeft, regionBottomRight;
    TBlockBusyness<float> gradientBusyness[2];
    TBlockBusyness<float> orientationBusyness[2];
    float percentiles[4];
    // The eight subspace models (kEyesModels x kEyesModelFloats), by default
    // the library's own; null: no model, sub-score 0.
    const float* models;

private:
    // The window of eye 0 or 1 the subspace measure reads, and box i (0, 1
    // the eyes, 2 above, 3 below them) of the brightness measure, cut to the
    // frame.
    PixelBox EyeWindow(int eye) const;
    PixelBox BrightnessBox(int i) const;
    bool BuildCanonical();
    void MeasureEye(int eye, HistogramT<int>& histogram);
    TEyesSubspace<0, kEyesInput, float> projection;
};

}  // namespace OMRA
