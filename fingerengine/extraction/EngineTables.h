#pragma once
// Trigonometric and geometric tables of the extraction engine. They depend on
// nothing but whole-degree angles, so they are built once per process, never
// change afterwards and are shared read-only by every engine object.
#include <cstdint>

#include "fingerengine/extraction/EngineMath.h"

namespace dy6t {

// One step of the ring walk: the step direction (0 E .. 7 NE), how many ring
// points to leave out when the step would leave the level, the polar angle of
// the point reached and its position relative to the ring centre.
struct RingEntry {
    int direction;
    int skip;
    int angle;
    int dx;
    int dy;
};

constexpr int kRingEntries = 96;
// Distances of a ring centre from the four edges of its level, each counted
// up to kRingEdgeFar (no ring point lies that far out, so a farther edge acts
// like one at that distance).
constexpr int kRingEdgeFar = 6;
constexpr int kRingEdgeKeys = kRingEdgeFar + 1;
constexpr int kLineLengths = 255;  // line vectors exist for lengths 0..254

struct EngineTables {
    // round(8192 sin a) for a = 0..90: the quarter wave every Q13 sine and
    // cosine of the engine is folded from.
    std::int32_t sineQuarter[91];

    // Per orientation v = 0..179: Q13 cosine and sine of 2v and two rescaled forms.
    std::int16_t cos2[180], sin2[180];
    std::int8_t cos2Small[180], sin2Small[180];   // r(64 c(2v))
    std::int32_t cos2Fine[180], sin2Fine[180];    // r(256 c(2v))
    // r(64 c(d)) for d = -180..180, stored at index d + 180.
    std::int32_t cosineWeightTable[361];
    // r(L c(t)) and r(L s(t)) for L = 0..254, t = 0..359.
    std::int16_t lineDx[kLineLengths][360], lineDy[kLineLengths][360];
    // round(sqrt(i^2 + j^2)) for i, j = 0..29.
    std::uint8_t distance[30][30];
    RingEntry ring[kRingEntries];
    // Per ring size 0..4: the largest |dx| or |dy| of its points.
    int ringReach[5];
    // The ring entries a walk presents (bit i of word i / 64) from a centre
    // inside its level at distances [left][right][top][bottom] from the edges
    // (each clamped to kRingEdgeFar): the entries inside the level and not
    // left out by the skip counts of steps that leave it. A smaller ring is a
    // prefix of the path, so one mask serves every size.
    std::uint64_t ringCalls[kRingEdgeKeys][kRingEdgeKeys][kRingEdgeKeys][kRingEdgeKeys][2];

    int cosineWeight(int d) const { return cosineWeightTable[clampIndex(d + 180, 361)]; }
};

// The process-wide tables (built on first use; thread-safe).
const EngineTables& engineTables();

// Q13 sine and cosine of a whole-degree angle (any int; normalised first).
int q13Sin(int a);
int q13Cos(int a);

// b sin a and b cos a, rounded half away from zero.
int scaledSin(int a, int b);
int scaledCos(int a, int b);

// Ring points for ring sizes 0..4 (8, 24, 44, 68, 96); any other size counts as 1.
int ringPointCount(int size);
// The ring size those counts are taken for.
constexpr int ringSizeIndex(int size) { return (size >= 0 && size <= 4) ? size : 1; }

// The centre of coarse pixel c in the coordinates of a finer level.
constexpr int toFinerLevel(int c, int fineLevel, int coarseLevel) {
    return c * (1 << (coarseLevel - fineLevel)) + (1 << (coarseLevel - fineLevel)) / 2;
}

}  // namespace dy6t
