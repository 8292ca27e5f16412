/*
 * Fits one similarity transform (a single scale, an in-plane turn and a shift) that carries the
 * deformed mesh's eye-centre vertices 112 and 113 onto the two given eye points. It applies that
 * transform to every mesh vertex, rounding to whole pixels, and sets only roll in the pose.
 */
#include "facefinder/FacePlacement.h"

#include <cmath>

#include "facefinder/CandideX.h"

namespace Halvern {

FittingResult placeFaceByEyes(const HvnVemloPoint& leftEye, const HvnVemloPoint& rightEye, const int* parameters) {
    FittingResult result;
    if (parameters)
        for (int i = 0; i < kMeshParameterCount; ++i) result.parameters[i] = parameters[i];
    CandideX mesh;
    mesh.Deform(result.parameters);
    const int (*v)[3] = mesh.Vertices();

    const double mx = 0.5 * (v[112][0] + v[113][0]), my = 0.5 * (v[112][1] + v[113][1]);
    const double mdx = v[113][0] - v[112][0], mdy = v[113][1] - v[112][1];
    const double ix = 0.5 * (leftEye.x + rightEye.x), iy = 0.5 * (leftEye.y + rightEye.y);
    const double idx = rightEye.x - leftEye.x, idy = rightEye.y - leftEye.y;
    const double meshLength = std::hypot(mdx, mdy);
    // Mesh eyes that coincide give scale 0, which puts every vertex on the image eye midpoint with
    // depth 0.
    const double scale = meshLength > 0 ? std::hypot(idx, idy) / meshLength : 0.0;
    const double angle = std::atan2(idy, idx) - std::atan2(mdy, mdx);
    const double ca = std::cos(angle) * scale, sa = std::sin(angle) * scale;
    for (int k = 0; k < kMeshVertexCount; ++k) {
        const double x = v[k][0] - mx, y = v[k][1] - my;
        result.vertices[k][0] = static_cast<std::int32_t>(std::lround(ix + ca * x - sa * y));
        result.vertices[k][1] = static_cast<std::int32_t>(std::lround(iy + sa * x + ca * y));
        // Depth gets no turn or shift; it only takes the scale.
        result.vertices[k][2] = static_cast<std::int32_t>(std::lround(v[k][2] * scale));
    }
    result.pose.roll = static_cast<std::int32_t>(std::lround(angle * 180.0 / 3.141592653589793));
    return result;
}

}  // namespace Halvern
