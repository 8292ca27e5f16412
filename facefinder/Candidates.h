#pragma once
// Candidate records passed between the finding engine, the window detector,
// the head finder and the landmark aligner.
#include <cstdint>

#include "facefinder/FaceRecords.h"

namespace Halvern {

struct SPositionVEML {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t yawIndex = -1;  // 0..180, 90 = frontal
    std::int32_t eyeLargerX[2] = {-1, -1};
    std::int32_t eyeSmallerX[2] = {-1, -1};

    SPositionVEML() = default;
    SPositionVEML(const SPositionVEML&) = default;
    SPositionVEML& operator=(const SPositionVEML&) = default;
    virtual ~SPositionVEML() = default;
    virtual void Reset() {
        left = top = right = bottom = 0;
        yawIndex = -1;
        eyeLargerX[0] = eyeLargerX[1] = eyeSmallerX[0] = eyeSmallerX[1] = -1;
    }
};

struct SPositionVEML2 : SPositionVEML {
    std::int32_t landmarks[kLandmarkCount][2] = {};

    void Reset() override {
        SPositionVEML::Reset();
        for (auto& p : landmarks) p[0] = p[1] = 0;
    }
};

struct PositionVEML {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    SPose pose;  // its yaw holds the yaw index
    std::int32_t landmarks[kLandmarkCount][2] = {};
    std::int32_t findingScore = 0;   // best single-window score
    std::int32_t scoreSum = 0;       // sum of the merged window scores
    std::int32_t eyesScore = 0;      // eye-pair score of the aligner
    std::int32_t checkFaceScore = 0; // 128 per passed face check
    std::int32_t landmarkScores[kLandmarkCount] = {};

    PositionVEML() = default;
    PositionVEML(const PositionVEML&) = default;
    PositionVEML& operator=(const PositionVEML&) = default;
    virtual ~PositionVEML() = default;
    virtual void Reset() {
        left = top = right = bottom = 0;
        pose.Reset();
        for (auto& p : landmarks) p[0] = p[1] = 0;
        findingScore = scoreSum = eyesScore = checkFaceScore = 0;
        for (auto& s : landmarkScores) s = 0;
    }
};

}  // namespace Halvern
