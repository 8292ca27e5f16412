/*
 * Holds one mesh's 115 vertices as x, y, z integers in a heap array that each object owns. Reset
 * copies the shared base shape into it. Deform starts from that shape and adds the shape-unit and
 * animation-unit offsets scaled by the parameters. Rotate turns every vertex in place in fixed
 * point, and the extent methods scan one axis. Deform discards any earlier rotation, so it must
 * come before Rotate.
 */
#include "facefinder/CandideX.h"

#include <cstdint>
#include <cstring>

#include "facefinder/FixedMath.h"

namespace Halvern {

CandideX::CandideX() : vertices_(new int[kVertexCount][3]) { Reset(); }

// The copy allocates its own array, so two meshes never share vertex storage.
CandideX::CandideX(const CandideX& other) : vertices_(new int[kVertexCount][3]) {
    std::memcpy(vertices_, other.vertices_, sizeof(int) * 3 * kVertexCount);
}

// Both arrays always hold kVertexCount rows, so assignment copies into the existing one without
// reallocating.
CandideX& CandideX::operator=(const CandideX& other) {
    if (this != &other) std::memcpy(vertices_, other.vertices_, sizeof(int) * 3 * kVertexCount);
    return *this;
}

CandideX::~CandideX() { delete[] vertices_; }

void CandideX::Reset() { std::memcpy(vertices_, candidex::kBaseShape, sizeof(int) * 3 * kVertexCount); }

namespace {
// Unit u owns entries index[u][0] up to index[u][1]; each entry names a vertex and its dx, dy, dz,
// scaled by parameters[u] and shifted right by 4, i.e. divided by 16 and floored. Example: dx = 10
// with p = -20 gives -200 >> 4 = -13 (floor of -12.5).
void applyUnits(int (*vertices)[3], const int (*index)[2], int unitCount, const int (*entries)[4],
                const int* parameters) {
    for (int u = 0; u < unitCount; ++u) {
        const int p = parameters[u];
        for (int e = index[u][0]; e < index[u][1]; ++e) {
            int* v = vertices[entries[e][0]];
            // 64-bit products: a wild parameter must not overflow; ordinary
            // ones give the 32-bit values.
            v[0] = static_cast<int>(v[0] + ((static_cast<std::int64_t>(entries[e][1]) * p) >> 4));
            v[1] = static_cast<int>(v[1] + ((static_cast<std::int64_t>(entries[e][2]) * p) >> 4));
            v[2] = static_cast<int>(v[2] + ((static_cast<std::int64_t>(entries[e][3]) * p) >> 4));
        }
    }
}
}  // namespace

void CandideX::Deform(const int parameters[kParameterCount]) {
    Reset();
    applyUnits(vertices_, candidex::kShapeUnitIndex, candidex::kShapeUnitCount, candidex::kShapeUnitEntries,
               parameters);
    // The six animation parameters follow the fifteen shape parameters in the same array.
    applyUnits(vertices_, candidex::kAnimationUnitIndex, candidex::kAnimationUnitCount,
               candidex::kAnimationUnitEntries, parameters + candidex::kShapeUnitCount);
}

void CandideX::Rotate(int yaw, int pitch, int roll) {
    const int cy = Cos1024(yaw), sy = Sin1024(yaw);
    const int cp = Cos1024(pitch), sp = Sin1024(pitch);
    const int cr = Cos1024(roll), sr = Sin1024(roll);
    // The combined coefficients of the rows that mix all three angles.
    const int yx = (cp * sr + sy * ((sp * cr) >> 10)) >> 10;
    const int yy = (cp * cr + ((-(sp * sr)) >> 10) * sy) >> 10;
    const int zx = (sp * sr + ((-(cp * cr)) >> 10) * sy) >> 10;
    const int zy = (sp * cr + sy * ((cp * sr) >> 10)) >> 10;
    // Vertex products in 64 bits so that a far-flung mesh cannot overflow.
    for (int i = 0; i < kVertexCount; ++i) {
        int* v = vertices_[i];
        const std::int64_t x = v[0], y = v[1], z = v[2];
        const std::int64_t cyz = (cy * z) >> 10;
        // Each product of two trigonometric values is brought back to scale with >> 10, as are the
        // products with coordinates.
        v[0] = static_cast<int>(((cr * ((cy * x) >> 10)) >> 10) + ((sy * z) >> 10) - ((sr * ((cy * y) >> 10)) >> 10));
        v[1] = static_cast<int>(((yx * x) >> 10) + ((yy * y) >> 10) - ((sp * cyz) >> 10));
        v[2] = static_cast<int>(((zx * x) >> 10) + ((zy * y) >> 10) + ((cp * cyz) >> 10));
    }
}

// Starting from vertex 0 rather than sentinel values makes min and max always actual vertex
// coordinates.
CandideX::Extent CandideX::extent(int axis) const {
    Extent e{vertices_[0][axis], vertices_[0][axis]};
    for (int i = 1; i < kVertexCount; ++i) {
        const int v = vertices_[i][axis];
        if (v < e.min) e.min = v;
        if (v > e.max) e.max = v;
    }
    return e;
}

}  // namespace Halvern
