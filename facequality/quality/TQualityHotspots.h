#pragma once
// Hot spots: specular highlights on the skin. On the 180 x 252 face (eye
// distance 90) the histograms of five regions (forehead, nose, both cheeks,
// chin) are split by the entropy threshold search; each region's term grows
// with how far its bright class lies above the face's typical grey level g0,
// how much of the region it covers and how distinct the split is. The
// weighted terms give one measurement M, which a curve turns into the score
// (1 = no hot spots).
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityHotspots : public TQualityMetricCommon<GREY8, float> {
public:
    enum Region { kForehead = 0, kNose, kLeftCheek, kRightCheek, kChin };
    static constexpr int kRegions = 5;

    TQualityHotspots();
    ~TQualityHotspots() override = default;

    // The mode is not used. -1 without an image, when the eyes are closer
    // than 5 or a coordinate is not above 0, or when no face can be formed
    // (a channel count other than 1 or 3).
    float Compute(int mode) override;

    void InitParameters();

    // Inclusive corners of region 0..4 of the frame, clamped to it.
    void RegionCorners(int region, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;

    float rawScore;
    float secondResult;
    ScalarMapperQuadSigmoid<float> curve;
    float eyeDistance;
    int minEyeDistance;
    ImageYCbCr<GREY8> colourWork;
    ImagePadT<GREY8> canonical;
    Coord2D<int> regionTopLeft, regionBottomRight;
    CanonicalFace face;
    int canonicalReady;

    // The last computation's face level g0, regional terms and measure M.
    float faceLevel;
    float terms[kRegions];
    float measure;
};

}  // namespace OMRA
