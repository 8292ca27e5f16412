#pragma once
// Hand-made face candidates for the finding engine's and the finder's tests:
// a square at (left, top) with the given scores, its landmarks spread one
// pixel apart from the corner so that each can be told from the others.
#include "facefinder/Candidates.h"

namespace testdata {

inline Halvern::PositionVEML Candidate(int left, int top, int side, int sum, int eyes, int check, int yaw = 90) {
    Halvern::PositionVEML c;
    c.left = left;
    c.top = top;
    c.right = left + side;
    c.bottom = top + side;
    c.scoreSum = sum;
    c.eyesScore = eyes;
    c.checkFaceScore = check;
    c.findingScore = sum / 2;
    c.pose.yaw = yaw;
    for (int k = 0; k < Halvern::kLandmarkCount; ++k) {
        c.landmarks[k][0] = left + k;
        c.landmarks[k][1] = top + k;
        c.landmarkScores[k] = 100 + k;
    }
    return c;
}

}  // namespace testdata
