#pragma once
// Head pose: how frontal the head is. Four sub-measures, selected by flags:
// the subspace score (how near the face's appearance lies to the frontal
// point of the trained pose manifold), the yaw and pitch steps of the nearest
// manifold point, and the roll of the eye line. The appearance is a 40 x 56
// face (eye distance 20) turned into gradient orientations and Laplacian-of-
// Gaussian zero crossings side by side, 4480 bytes projected onto the
// 64-coefficient pose subspace and compared with the 88 manifold points (11
// yaw steps by 8 pitch steps) by L1 distance.
#include "facequality/models/PoseModel.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/PoseKnots.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/Subspace.h"

namespace OMRA {

// Manifold indices by increasing distance from the frontal point: a square
// spiral around point 38.
extern const int kPoseFrontalOrder[kPosePoints];

class TQualityPose : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Flag { kSubspace = 1, kYaw = 2, kPitch = 4, kRoll = 8 };
    static constexpr int kFaceWidth = 40;
    static constexpr int kFaceHeight = 56;
    static constexpr int kFaceEyeDistance = 20;
    static constexpr int kFeatureWidth = 2 * kFaceWidth;

    TQualityPose();
    ~TQualityPose() override = default;

    // Eyes as ints truncated toward zero, the one with the smaller x first.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    // Mode 1 measures the sub-measures of `flags`; the score is their mean.
    // -1 without an image or with a channel count other than 1 or 3 (the
    // selected sub-scores then read -1 too). Eyes that fail CheckEyes give 0
    // with fixed sub-results.
    float Compute(int mode) override;

    void InitParameters();
    // 1 when all four eye coordinates are above 0, the eyes are at least
    // minEyeDistance apart (stored in eyeDistance) and the face frame they
    // place meets the image, else 0; no default eyes.
    int CheckEyes();
    void ComputeSubScores();
    // Feature image, projection and nearest manifold point; sets the subspace
    // value and sub-score 0.
    void EstimatePose();
    // The 40 x 56 grey face and its 80 x 56 feature image (orientation left,
    // zero crossings right) in `feature`; false when no face frame could be
    // placed on the eyes.
    bool MakeFeatureImage();
    // Pitch step of the nearest point's yaw column (best row - 3), -99 when
    // there is no nearest point.
    float BestPitch();

    float rawScore;
    float secondResult;
    float subScores[4];  // subspace, yaw, pitch, roll
    float subspaceValue;
    float yawStep;
    float pitchStep;
    float rollAngle;
    ScalarMapperQuadSigmoid<float> mappers[4];
    float eyeDistance;
    int minEyeDistance;
    int mode;
    int flags;
    ImageT<unsigned char> canonicalGrey;
    ImageT<ColorRGB<GREY8>> canonicalColour;
    ImageT<unsigned char> feature;
    CanonicalFace face;
    int canonicalReady;
    TPoseManifold<0, kPoseCoefficients, kPosePoints, float> manifold;
};

// Symmetric scaling of a float image to bytes over its active ROI (the whole
// image when the ROI covers it): with M the largest magnitude, v becomes
// (v + M) 255 / (2 M), truncated; M = 0 gives 127. Only the scaled pixels of
// dst are written; dst is (re)created zero-filled when its size differs.
void ScaleSymmetricToBytes(const ImageT<float>& src, ImageT<unsigned char>& dst);

// Laplacian-of-Gaussian zero crossings of a grey face (1 at a crossing, 0
// elsewhere; ROI one pixel inside the image) and gradient orientations
// atan2(Iy, Ix) in radians, at the scale sigma.
void PoseZeroCrossings(ImageT<unsigned char>& face, float sigma, ImageT<float>& crossings);
void PoseOrientations(ImageT<unsigned char>& face, float sigma, ImageT<float>& orientations);

}  // namespace OMRA
