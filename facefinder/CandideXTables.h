#pragma once
// Constant tables of the CandideX face mesh, derived from the public CANDIDE-3
// model by tools/candidex/derive_candidex.py (facefinder/models/CandideXTables.cpp).
namespace Halvern {
namespace candidex {

constexpr int kVertexCount = 115;
constexpr int kTriangleCount = 188;
constexpr int kShapeUnitCount = 15;
constexpr int kShapeUnitEntryCount = 231;
constexpr int kAnimationUnitCount = 6;
constexpr int kAnimationUnitEntryCount = 76;

// Neutral mesh: x to the image's right, y downwards, z towards the viewer.
extern const int kBaseShape[kVertexCount][3];
// Vertex indices; front-facing triangles have positive doubled area on screen.
extern const int kTriangles[kTriangleCount][3];
// Mirror-image triangle and the mirror vertices of p, q, r in that order.
extern const int kTwins[kTriangleCount][4];
// trunc((x(p) + x(q) + x(r)) / 3) in the base shape.
extern const int kTriangleCentreX[kTriangleCount];
// [first, end) entry range of each unit.
extern const int kShapeUnitIndex[kShapeUnitCount][2];
extern const int kShapeUnitEntries[kShapeUnitEntryCount][4];  // vertex, dx, dy, dz
extern const int kAnimationUnitIndex[kAnimationUnitCount][2];
extern const int kAnimationUnitEntries[kAnimationUnitEntryCount][4];

}  // namespace candidex
}  // namespace Halvern
