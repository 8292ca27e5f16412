#pragma once
// Places the CandideX mesh on a frontal face photo by its two eye centres: the
// mesh, deformed by the given parameters, is scaled, turned in the image plane
// and moved so that its eye-centre vertices land on the eyes. The result
// carries the pose (0, 0, roll) and is what rendering needs of a fit.
#include "HvnVEMLO.h"
#include "facefinder/FaceRecords.h"

namespace Halvern {

// leftEye has the smaller x. parameters may be null (the neutral mesh).
FittingResult placeFaceByEyes(const HvnVemloPoint& leftEye, const HvnVemloPoint& rightEye,
                              const int* parameters = nullptr);

}  // namespace Halvern
