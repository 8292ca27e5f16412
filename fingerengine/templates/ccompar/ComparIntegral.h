#pragma once
// Working values of the singular-point check of the CCompar integral list:
// what one check of two head records (side A and side B) computes before it
// turns compatible configurations into alignment hypotheses.
#include <cstdint>

namespace dy6t {

constexpr int kIntegralFull = -200;       // the list holds 99 records
constexpr int kIntegralMaxSets = 10;      // core correspondence sets
constexpr int kIntegralMaxSetPairs = 10;  // pairs of one set

// Constants of the check's angle tests.
constexpr int kIntegralAngle = 38;
constexpr int kIntegralAngleWide = kIntegralAngle + kIntegralAngle / 4;     // 47
constexpr int kIntegralAngleNarrow = kIntegralAngle + kIntegralAngle / 8;   // 42

struct ComparPoint {
    int x;
    int y;
};

// A point described about a centre: its own angle turned by the centre's
// reference angle (-1: the point has none), its distance from the centre
// (scaled) and the direction in which it lies, both in degrees 0..359.
struct ComparPolar {
    int ownAngle;
    int radius;
    int direction;
};

// One side's counts and flags as the check sees them; the reinterpretation
// rules change these and, where they say so, the side's record.
struct ComparIntegralCounts {
    int whorls;
    int cores;
    int deltas;
    int flags;  // pattern flags, four 2-bit fields
};

struct ComparIntegralWork {
    int P;  // side A's ridge period
    int T;  // distance slack, P * 5 / 8
    int R;  // rotation between the reference angles
    float k;  // period ratio A / B
    int D;  // displacement window
    int W;  // angle window
    ComparIntegralCounts a, b;
    // Cores and deltas about each side's reference point.
    ComparPolar coresA[3], coresB[3], deltasA[3], deltasB[3];
    // Deltas about a hypothesis's source (B) and destination (A), for the
    // delta tests.
    ComparPolar deltaTableA[3], deltaTableB[3];
    int setCount;
    int setSize[kIntegralMaxSets];
    int sets[kIntegralMaxSets][kIntegralMaxSetPairs][2];  // (side-B core, side-A core)
    int needA, needB;
    int refDeltaA, refDeltaB;  // index of the delta at the reference point, or -1
    // Records changed by a rule are saved before their first change and
    // restored before the check returns.
    bool savedA, savedB;
};

}  // namespace dy6t
