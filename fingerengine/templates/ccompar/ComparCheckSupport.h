#pragma once
// Helpers shared by the singular-point check and its hypothesis builders:
// angle arithmetic on whole degrees, polar descriptions, the two sides' views
// and the hypothesis table.
#include <cmath>

#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {
namespace check {

// Any angle brought into 0..359.
inline int wrap360(int a) { return ((a % 360) + 360) % 360; }

// An angle difference folded into 0..180. Angles read from outside bytes may
// exceed 359, so the difference is first brought into 0..359 (for
// differences of angles in 0..359 this is "plus 360 when negative").
inline int fold(int d) {
    d = wrap360(d);
    return d > 180 ? 360 - d : d;
}

// A difference of two angles in 0..359 brought into -180..180.
inline int wrap180(int d) {
    if (d < -180) d += 360;
    if (d > 180) d -= 360;
    return d;
}

// The turn two points may differ by, by the smaller of their radii.
inline int allowedTurn(int smallerRadius, int window) {
    if (smallerRadius < 20) return 360;
    if (smallerRadius < 35) return 3 * window / 2;
    return window + window / 6;
}

// Point p (with its own angle, 360 or more for none) about centre c with
// reference angle a0 and scale s. The direction comes from the double
// arctangent rounded half away from zero, as stored descriptions expect.
inline ComparPolar describe(const ComparTables& t, ComparPoint p, int angle, ComparPoint c, int a0, float s) {
    ComparPolar e{};
    const int dx = p.x - c.x, dy = p.y - c.y;
    const int distance = t.rootDistance(dx, dy);
    e.radius = static_cast<int>(static_cast<float>(distance) * s);
    if (distance == 0) {
        e.direction = 0;
    } else {
        int d = static_cast<int>(std::round(std::atan2(double(dy), double(dx)) * 180.0 / 3.14159265358979323846));
        if (d < 0) d += 360;
        e.direction = wrap360(d - a0);
    }
    e.ownAngle = angle >= 360 ? -1 : wrap360(angle - a0);
    return e;
}

inline ComparPoint refOf(const ComparFingerRecord& r) { return {r.refX, r.refY}; }
inline ComparPoint pointOf(const ComparSingularPoint& p) { return {p.x, p.y}; }
inline bool samePoint(ComparPoint a, ComparPoint b) { return a.x == b.x && a.y == b.y; }

// A reference point is usable unless both coordinates lie below 20.
inline bool usableReference(const ComparFingerRecord& r) { return !(r.refX < 20 && r.refY < 20); }

inline bool hasSingularPoints(const ComparIntegralCounts& c) { return c.whorls || c.cores || c.deltas; }

// One side as the check sees it.
struct SideView {
    ComparFingerRecord& record;
    ComparIntegralCounts& counts;
    ComparPolar* cores;
    ComparPolar* deltas;
    ComparPolar* deltaTable;
};

inline SideView view(CCompar& m, ComparSideId id) {
    ComparIntegralWork& w = m.integralWork;
    if (id == ComparSideId::A) return {m.sideA.record, w.a, w.coresA, w.deltasA, w.deltaTableA};
    return {m.sideB.record, w.b, w.coresB, w.deltasB, w.deltaTableB};
}

// Keeps the side's record as it entered the check before a rule first
// changes it.
inline void saveRecord(CCompar& m, ComparSideId id) {
    ComparIntegralWork& w = m.integralWork;
    bool& saved = id == ComparSideId::A ? w.savedA : w.savedB;
    if (saved) return;
    m.integralSaved[static_cast<int>(id)] = m.side(id).record;
    saved = true;
}

inline void restoreRecords(CCompar& m) {
    ComparIntegralWork& w = m.integralWork;
    if (w.savedA) m.sideA.record = m.integralSaved[static_cast<int>(ComparSideId::A)];
    if (w.savedB) m.sideB.record = m.integralSaved[static_cast<int>(ComparSideId::B)];
    w.savedA = w.savedB = false;
}

// Appends a hypothesis unless the table is full; true when added.
inline bool addHypothesis(CCompar& m, ComparPoint source, ComparPoint destination, int rotation, float scale,
                          int displacementWindow, int angleWindow) {
    if (m.hypothesisCount >= kComparHypotheses) return false;
    AlignmentHypothesis& h = m.hypotheses[m.hypothesisCount++];
    h.sourceX = source.x;
    h.sourceY = source.y;
    h.destinationX = destination.x;
    h.destinationY = destination.y;
    h.rotation = rotation;
    h.scale = scale;
    h.displacementWindow = displacementWindow;
    h.angleWindow = angleWindow;
    return true;
}

}  // namespace check
}  // namespace dy6t
