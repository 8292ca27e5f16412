#pragma once
// The records that cross between the exported renderer classes and the
// renderers: the render options and the face description they return.
#include <cstdint>

namespace Halvern {

// Rectangle (left, top, right, bottom), pose (pitch, yaw, roll in degrees),
// eight landmark points (x, y) in HvnVemloLandmark order.
struct FaceGeometry {
    std::int32_t values[23];

    static constexpr int kRectangle = 0;
    static constexpr int kPose = 4;
    static constexpr int kPoints = 7;
};

// Render options, built afresh by every Render.
struct RenderRecord {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double eyeX = -1.0;  // negative: the renderer places the face itself
    double eyeY = -1.0;
    std::int32_t eyeDistance = 0;  // output pixels; 0 = fit the face to the image
    double pitch = 0.0;
    double yaw = 0.0;
    double roll = 0.0;
    double quaternionW = 0.0;
    double quaternionX = 0.0;
    double quaternionY = 0.0;
    double quaternionZ = 0.0;
    std::uint8_t mirroring = 0;
    std::int32_t faceYaw = 0;
    std::int32_t maxYawBeforeMirroring = 0;
    std::uint8_t blending = 0;
    std::int32_t blendSource = 770;        // GL_SRC_ALPHA
    double alpha = 1.0;
    std::int32_t blendDestination = 771;   // GL_ONE_MINUS_SRC_ALPHA
    std::int32_t blendEquation = 32774;    // GL_FUNC_ADD
    std::uint8_t secondDisplayList = 0;
    std::uint8_t lighting = 1;
    std::uint8_t wireframe = 0;
    std::uint8_t reservedBytes[2] = {0, 0};
    double reservedDouble = 0.0;
};

}  // namespace Halvern
