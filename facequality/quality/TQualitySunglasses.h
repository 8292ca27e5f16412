#pragma once
// Sunglasses: dark glasses make the eye regions much darker than the skin
// around them. On a 288 x 360 face (eye distance 90) the trimmed mean grey
// level of each eye region is compared with that of the skin above the eyes
// and of the lower face; the darker eye over the brighter skin is the
// measurement, which a curve turns into the score (1 = eyes as bright as the
// skin).
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualitySunglasses : public TQualityMetricCommon<unsigned char, float> {
public:
    // Regions: the two eyes, the skin above the eyes, the lower face.
    static constexpr int kRegions = 4;

    TQualitySunglasses();
    ~TQualitySunglasses() override = default;

    // Eyes as ints truncated toward zero, the one with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // The mode is not used. Returns the mapped score and leaves the unmapped
    // ratio in `score`; -1 (not stored) without an image, with eyes closer
    // than 50 or a coordinate not above 0, with a channel count other than 1
    // or 3, or when no face frame can be placed or the image does not hold
    // its regions (RegionsInSource).
    float Compute(int mode) override;

    void InitParameters();

    // Inclusive corners of region 0..3 of the frame, clamped to it.
    void RegionCorners(int region, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;
    // With the frame placed: whether a width x height image holds at least
    // the least share (kLeastRegionShare) of each eye region, and of the two
    // skin regions together.
    bool RegionsInSource(int width, int height) const;

    float rawScore;
    float secondResult;
    ScalarMapperQuadSigmoid<float> curve;
    float eyeDistance;
    int minEyeDistance;
    ImageYCbCr<GREY8> colourWork;
    // The Y plane of a colour view made elsewhere (the evaluator's grey
    // copy): used in place of converting the view again when its size
    // matches. Not owned.
    const ImageT<GREY8>* greyOfView = nullptr;
    ImageT<unsigned char> canonical;
    CanonicalFace face;
    int canonicalReady;
    Coord2D<int> regionTopLeft, regionBottomRight;
    // Lower and upper trimming fractions of the eye regions, then of the
    // skin regions.
    float fractions[4];

    // The last computation's trimmed means of the four regions.
    float values[kRegions];
};

}  // namespace OMRA
