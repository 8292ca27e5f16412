#pragma once
// Draws a fitted face at a new pose into an 8-bit grey image without any
// graphics library: the fitted mesh is rotated to the pose and every output
// pixel covered by a visible triangle takes the source pixel at the same place
// of that triangle in the source image (nearest neighbour).
#include <cstdint>

#include "facefinder/CandideX.h"
#include "facefinder/RenderRecord.h"

namespace Halvern {

// source: SW x SH grey pixels; sourceVertices: the fitted projection of the
// 115 vertices in source pixels; destination: record.width x record.height.
// False when a pose angle lies outside -180..180: the destination is black and
// the result holds the pose only, no landmarks.
bool renderSoftware(const RenderRecord& record, FaceGeometry& result, const std::uint8_t* source, int SW, int SH,
                    const CandideX& mesh, const std::int32_t (*sourceVertices)[3], std::uint8_t* destination);

void rasteriseFace(const CandideX& rotated, const std::int32_t (*sourceVertices)[3], const RenderRecord& record,
                   const std::uint8_t* source, int SW, int SH, std::uint8_t* destination, FaceGeometry& result);

// Mesh units per output pixel, times 1024, that fit the mesh's extent on both
// sides of its origin into W x H; at least 1.
int fitScale(const CandideX& mesh, int W, int H);

}  // namespace Halvern
