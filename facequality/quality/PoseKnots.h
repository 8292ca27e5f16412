#pragma once
// Calibration knots (x -> y) of the head-pose curves: the subspace value, the
// yaw and pitch of the nearest manifold point in degrees, and the roll of the
// eye line in degrees. Shared with the register of every curve
// (KnotSets.cpp).
namespace OMRA {

extern const float kPoseSubspaceX[5];
extern const float kPoseSubspaceY[5];
extern const float kPoseStepX[5];
extern const float kPoseStepY[5];
extern const float kPoseRollX[5];
extern const float kPoseRollY[5];

}  // namespace OMRA
