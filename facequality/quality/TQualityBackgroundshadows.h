#pragma once
// Background shadows: is the background beside the head evenly lit? The face
// is resampled to a 69 x 48 frame (eye distance 15); a 13 x 48 strip left of
// the face and one right of it are projected onto a trained 7-dimensional
// subspace each, and the geometric mean of the two projection norms (L1) is
// mapped to the score. Photographs with no room for background on either
// side (both eye-to-border margins below 1.3 eye distances) give -1.
#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/Subspace.h"

namespace OMRA {

class TQualityBackgroundshadows : public TQualityMetricCommon<unsigned char, float> {
public:
    static constexpr int kFaceEyeDistance = 15;

    TQualityBackgroundshadows();
    ~TQualityBackgroundshadows() override = default;

    // Ints truncated toward zero, in the order given: eye 1 gives the left
    // margin and eye 2 the right one.
    void SetEyes(float x1, float y1, float x2, float y2) override { TQualityMetricCommon::SetEyes(x1, y1, x2, y2); }
    // The score 0..1, or -1 without an image, with eyes failing the check,
    // without a background margin on either side, with neither strip in the
    // image (a tenth of it at least), or with a channel count other than 1
    // or 3 (the score field then stays 0).
    float Compute(int mode) override;

    void InitParameters();
    // The 69 x 48 frame and both strip vectors; false when the frame cannot
    // be formed or neither strip lies in the image. The eye and margin tests
    // are Compute's.
    bool CutStrips();
    // Strip corners of `side` (0 left, 1 right) in the frame.
    void StripCorners(int side, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;

    ScalarMapperQuadSigmoid<float> spareMapper;
    ScalarMapperQuadSigmoid<float> curve;
    Coord2D<int> stripTopLeft, stripBottomRight;
    float eyeDistance;
    int minEyeDistance;
    ImageT<unsigned char> canonical;
    ImagePadT<unsigned char> sourceGrey;
    float strips[2][kBgStripLength];
    ImageYCbCr<GREY8> ycbcr;
    CanonicalFace face;
    // Projection norms L and R of the last Compute.
    float norms[2];
    // The two subspace models (kBgShadowsModels x kBgShadowsModelFloats), by
    // default the library's own; null: no model, score 0.
    const float* models;

private:
    TBgShadowsSubspace<0, kBgStripLength, kBgShadowsCoefficients, float> projection;
};

}  // namespace OMRA
