#pragma once
// The CandideX face mesh: 115 vertices deformed by 15 shape units and 6
// animation units, rotated in fixed point. The topology and the units are
// constant tables shared by every mesh.
#include "facefinder/CandideXTables.h"

namespace Halvern {

class CandideX {
public:
    static constexpr int kVertexCount = candidex::kVertexCount;
    static constexpr int kParameterCount = candidex::kShapeUnitCount + candidex::kAnimationUnitCount;

    struct Extent {
        int min;
        int max;
    };

    CandideX();
    CandideX(const CandideX& other);
    CandideX& operator=(const CandideX& other);
    virtual ~CandideX();

    // Vertices := base shape.
    void Reset();
    // Reset, then add each unit's entries scaled by its parameter / 16
    // (floored): 15 shape-unit values, then 6 animation-unit values.
    void Deform(const int parameters[kParameterCount]);
    // Rotates every vertex in place by R = Rx(pitch) Ry(yaw) Rz(roll).
    void Rotate(int yaw, int pitch, int roll);

    Extent GetExtentX() const { return extent(0); }
    Extent GetExtentY() const { return extent(1); }
    Extent GetExtentZ() const { return extent(2); }

    const int (*Vertices() const)[3] { return vertices_; }
    int (*Vertices())[3] { return vertices_; }

private:
    Extent extent(int axis) const;

    int (*vertices_)[3];
};

}  // namespace Halvern
