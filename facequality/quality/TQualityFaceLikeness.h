#pragma once
// How much the image around the given eyes looks like a face. The main value
// (flag 2) is the face check's likeness of a 60 x 65 canonical crop of the
// face, measured in this metric's own face subspace and mapped through a
// calibration curve. Further sub-scores, selected by flags: 1 the face
// check's likeness on the uncropped input; 4 the class measure, from the
// nearest of seven appearance clusters in the face subspace (printed); 8 the
// class measure and the residual of the subspace reconstruction (printed).
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/Subspace.h"

namespace OMRA {

class TQualityFaceLikeness : public TQualityMetricCommon<unsigned char, float>, public CFaceCheck {
public:
    static constexpr int kMinEyeDistance = 5;

    TQualityFaceLikeness();
    ~TQualityFaceLikeness() override;

    // Eyes truncated to int, the one with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // Mode 1 computes the flagged sub-scores; returns the likeness value, -1
    // without an image, for a channel count other than 1 or 3, or for eyes
    // closer than the minimum.
    float Compute(int mode) override;
    void InitParameters();
    // 1 when the eyes are at least the minimum apart, every coordinate is
    // above 0 and the crop's frame they place meets the image; else 0.
    int CheckEyes();

    void ComputeSubScores();
    // The 60 x 65 crop of this run (made once per run); false when the eyes
    // place no frame.
    bool MakeCanonicalCrop();
    // The class measure of the crop (its coefficients are kept for the
    // residual) and the reconstruction residual.
    float ClassMeasure();
    float ReconstructionResidual();

    float likenessValue;
    float secondResult;
    float mapped[4];
    float raw[4];
    ScalarMapperQuadSigmoid<float> mappers[4];
    float eyeDistance;
    int minEyeDistance;
    int mode;
    int flags;
    ImageYCbCr<GREY8> luma;
    ImageT<unsigned char> crop;
    CanonicalFace face;
    int canonicalReady;
    TRaceManifold<0, 201, 7, float> manifold;
    int modelLoaded;

private:
    // The grey form of the input: the caller's pixels or the luma plane.
    const unsigned char* GreyInput();
    const unsigned char* cropPixels;
};


}  // namespace OMRA
