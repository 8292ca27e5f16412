#pragma once
// Facial shadows: uneven light across the face. On the 180 x 252 face (eye
// distance 90) the grey histograms of the whole face and of six regions are
// split into a dark and a bright class by the minimum-error threshold; the
// class levels, shares and shapes of paired regions (inner cheeks, outer
// cheeks, forehead against lower face) and the entropy of the whole face's
// split give one measurement L, which a curve turns into the score (1 = no
// shadows). Flag 1 measures; flags 2 and 4 are sub-tests that were never
// written: they print a line and count as a zero sub-score.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityFacialShadows : public TQualityMetricCommon<GREY8, float> {
public:
    enum Flag { kShadows = 1, kBackgroundShadows = 2, kBackgroundSegment = 4 };
    // Region numbers: 0 the whole face, 13..18 the measured regions.
    enum Region { kWhole = 0, kInnerLeft = 13, kInnerRight, kOuterLeft, kOuterRight, kForehead, kLowerFace };
    static constexpr int kRegions = 6;

    // What one region's split gives.
    struct RegionSplit {
        float brightShare;  // U: share of the bright class
        float brightLevel;  // B: (bright class mean + 1) / 256
        float darkLevel;    // D: (dark class mean + 1) / 256
        float shape;        // N: ClassShape of the split
    };

    TQualityFacialShadows();
    ~TQualityFacialShadows() override = default;

    // Eyes as ints truncated toward zero, the one with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // Mode 1 computes the sub-scores of `flags`; -1 without an image or when
    // the eyes fail CheckEyes.
    float Compute(int mode) override;

    void InitParameters();
    // 1 when all four eye coordinates are above 0 and the eyes are at least 5
    // apart; otherwise the default eyes are stored and 0 returned.
    int CheckEyes();
    void ComputeSubScores();

    // Inclusive corners of a region of the frame (0 or 13..18), before the
    // clamping of the image's ROI.
    void RegionCorners(int region, Coord2D<int>& topLeft, Coord2D<int>& bottomRight) const;

    float rawScore;
    float secondResult;
    float subScores[3];
    float measures[3];
    ScalarMapperQuadSigmoid<float> mappers[3];
    int mode;
    int flags;
    float eyeDistance;
    int minEyeDistance;
    ImageYCbCr<GREY8> colourWork;
    ImagePadT<GREY8> canonical;
    CanonicalFace face;
    Coord2D<int> regionTopLeft, regionBottomRight;
    int canonicalReady;

    // The last shadow measure's parts: the whole face's split entropy H0,
    // the regions' splits (13..18 in order) and the pair terms F, G
    // (inner cheeks), H, I (outer cheeks) and P3 (forehead against lower
    // face).
    float wholeEntropy;
    RegionSplit splits[kRegions];
    float pairTerms[5];

private:
    void ShadowMeasure();
};

}  // namespace OMRA
