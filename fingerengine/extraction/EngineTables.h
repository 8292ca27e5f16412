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

// EngineTables::sineQuarter written out, for the inline helpers below (the
// suite checks the two are equal): they need no look-up of the tables.
inline constexpr std::int32_t kSineQuarter[91] = {
    0, 143, 286, 429, 571, 714, 856, 998, 1140, 1282, 1423, 1563, 1703, 1843, 1982, 2120,
    2258, 2395, 2531, 2667, 2802, 2936, 3069, 3201, 3332, 3462, 3591, 3719, 3846, 3972, 4096, 4219,
    4341, 4462, 4581, 4699, 4815, 4930, 5043, 5155, 5266, 5374, 5482, 5587, 5691, 5793, 5893, 5991,
    6088, 6183, 6275, 6366, 6455, 6542, 6627, 6710, 6791, 6870, 6947, 7022, 7094, 7165, 7233, 7299,
    7363, 7424, 7484, 7541, 7595, 7648, 7698, 7746, 7791, 7834, 7875, 7913, 7949, 7982, 8013, 8041,
    8068, 8091, 8112, 8131, 8147, 8161, 8172, 8181, 8187, 8191, 8192};

// The Q13 sine of a whole-degree angle (any int), folded from the quarter wave.
constexpr int sineFromQuarter(const std::int32_t* quarter, int a) {
    a = normaliseAngle(a);
    if (a <= 90) return quarter[a];
    if (a <= 180) return quarter[180 - a];
    if (a <= 270) return -quarter[a - 180];
    return -quarter[360 - a];
}

// Q13 sine and cosine of a whole-degree angle (any int; normalised first).
inline int q13Sin(int a) { return sineFromQuarter(kSineQuarter, a); }
inline int q13Cos(int a) { return sineFromQuarter(kSineQuarter, normaliseAngle(a) + 90); }

// b sin a and b cos a, rounded half away from zero.
inline int scaledSin(int a, int b) { return q13Round(static_cast<std::int64_t>(b) * q13Sin(a)); }
inline int scaledCos(int a, int b) { return q13Round(static_cast<std::int64_t>(b) * q13Cos(a)); }

// The ring size the counts below are taken for.
constexpr int ringSizeIndex(int size) { return (size >= 0 && size <= 4) ? size : 1; }
// Ring points for ring sizes 0..4 (8, 24, 44, 68, 96); any other size counts as 1.
constexpr int ringPointCount(int size) {
    constexpr int kCounts[5] = {8, 24, 44, 68, 96};
    return kCounts[ringSizeIndex(size)];
}

// The centre of coarse pixel c in the coordinates of a finer level.
constexpr int toFinerLevel(int c, int fineLevel, int coarseLevel) {
    return c * (1 << (coarseLevel - fineLevel)) + (1 << (coarseLevel - fineLevel)) / 2;
}

}  // namespace dy6t
