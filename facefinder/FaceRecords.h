#pragma once
// The hidden records behind Face2D and Face3D, and the one way internal code
// makes or reads a Face3D.
#include <cstdint>

#include "HvnVEMLO.h"

namespace Halvern {

constexpr int kLandmarkCount = 8;
constexpr int kMeshParameterCount = 21;
constexpr int kMeshVertexCount = 115;

// Mesh vertices of the eight landmarks, in HvnVemloLandmark order.
constexpr int kLandmarkVertices[kLandmarkCount] = {112, 113, 59, 6, 26, 88, 7, 87};

// A found face: 36 int32 values, all zero in a new record.
struct Face2DRecord {
    std::int32_t values[36];

    static constexpr int kFindingScore = 0;
    static constexpr int kRectangle = 1;   // left, top, right, bottom
    static constexpr int kPoints = 5;      // eight (x, y)
    static constexpr int kScores = 21;     // eight scores
    static constexpr int kCount = 29;
    static constexpr int kPose = 30;       // pitch, yaw, roll
    static constexpr int kScoreSum = 33;
    static constexpr int kEyesScore = 34;
    static constexpr int kCheckFaceScore = 35;
};

// A head pose whose only virtual operation resets it.
struct SPose {
    std::int32_t pitch = 0;
    std::int32_t yaw = 0;
    std::int32_t roll = 0;

    SPose() = default;
    SPose(int p, int y, int r) : pitch(p), yaw(y), roll(r) {}
    SPose(const SPose&) = default;
    SPose& operator=(const SPose&) = default;
    virtual ~SPose() = default;
    virtual void Reset() { pitch = yaw = roll = 0; }
};

struct FittingQualityBlock {
    std::int32_t qualityClass = 0;        // -2, -1, 0, 1 or 2
    std::int32_t eyeRecheck = 0;
    std::int32_t largestDeviation = 0;   // 1024 = one reference eye distance
    std::int32_t smallestRecheckScore = 0;
    std::int32_t fittingScore = 0;       // a residual: lower is better
    std::int32_t fullFaceResidual = 0;
    std::int32_t symmetryResidual = 0;
    std::int32_t partialResiduals[3] = {0, 0, 0};
};

// A fitted face: mesh parameters, pose, the 115 projected vertices (x and y in
// pixels of the fitted image) and the quality block.
struct FittingResult {
    std::int32_t parameters[kMeshParameterCount] = {};
    SPose pose;
    std::int32_t vertices[kMeshVertexCount][3] = {};
    FittingQualityBlock quality;
};

// A face that a fit or a placement has put on an image. The projected vertices
// of a default (never fitted) record all lie at one point, where there is
// nothing to draw from.
inline bool IsPlaced(const FittingResult& r) {
    for (int i = 1; i < kMeshVertexCount; ++i)
        if (r.vertices[i][0] != r.vertices[0][0] || r.vertices[i][1] != r.vertices[0][1]) return true;
    return false;
}

struct Face3DAccess {
    static Face3D make(const FittingResult& result) { return Face3D(result); }
    // Null when the face has no record.
    static const FittingResult* result(const Face3D& face) { return face.result_; }
};

}  // namespace Halvern
