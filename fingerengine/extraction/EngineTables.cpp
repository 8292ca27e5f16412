#include "fingerengine/extraction/EngineTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace dy6t {
namespace {

// The ring path: it leaves the centre eastwards and circles rings 1 to 5, each
// in order of increasing polar angle. Per entry: position after the step
// relative to the centre, polar angle, skip count. The step direction is the
// direction from the previous position and is derived when the table is built.
struct RingPoint {
    int dx, dy, angle, skip;
};
constexpr RingPoint kRingPath[kRingEntries] = {
    // ring 1
    {1, 0, 0, 2}, {1, 1, 45, 3}, {0, 1, 90, 0}, {-1, 1, 135, 3}, {-1, 0, 180, 0}, {-1, -1, 225, 4},
    {0, -1, 270, 0}, {1, -1, 315, 6},
    // ring 2
    {2, -1, 338, 4}, {2, 0, 0, 0}, {2, 1, 23, 7}, {2, 2, 45, 5}, {1, 2, 68, 0}, {0, 2, 90, 0},
    {-1, 2, 113, 7}, {-2, 2, 135, 5}, {-2, 1, 158, 0}, {-2, 0, 180, 0}, {-2, -1, 203, 8},
    {-2, -2, 225, 6}, {-1, -2, 248, 0}, {0, -2, 270, 0}, {1, -2, 293, 9}, {2, -2, 315, 7},
    // ring 3
    {3, -2, 324, 5}, {3, -1, 342, 0}, {3, 0, 0, 0}, {3, 1, 18, 9}, {3, 2, 36, 7}, {2, 3, 54, 5},
    {1, 3, 72, 0}, {0, 3, 90, 0}, {-1, 3, 108, 9}, {-2, 3, 126, 7}, {-3, 2, 144, 5},
    {-3, 1, 162, 0}, {-3, 0, 180, 0}, {-3, -1, 198, 10}, {-3, -2, 216, 8}, {-2, -3, 234, 6},
    {-1, -3, 252, 0}, {0, -3, 270, 0}, {1, -3, 288, 11}, {2, -3, 306, 9},
    // ring 4
    {3, -3, 315, 7}, {4, -2, 330, 5}, {4, -1, 345, 0}, {4, 0, 0, 0}, {4, 1, 15, 11}, {4, 2, 30, 9},
    {3, 3, 45, 7}, {2, 4, 60, 5}, {1, 4, 75, 0}, {0, 4, 90, 0}, {-1, 4, 105, 11}, {-2, 4, 120, 9},
    {-3, 3, 135, 7}, {-4, 2, 150, 5}, {-4, 1, 165, 0}, {-4, 0, 180, 0}, {-4, -1, 195, 12},
    {-4, -2, 210, 10}, {-3, -3, 225, 8}, {-2, -4, 240, 6}, {-1, -4, 255, 0}, {0, -4, 270, 0},
    {1, -4, 285, 13}, {2, -4, 300, 11},
    // ring 5
    {3, -4, 309, 9}, {4, -3, 322, 7}, {5, -2, 335, 5}, {5, -1, 348, 0}, {5, 0, 0, 0}, {5, 1, 13, 13},
    {5, 2, 26, 11}, {4, 3, 39, 9}, {3, 4, 52, 7}, {2, 5, 65, 5}, {1, 5, 78, 0}, {0, 5, 90, 0},
    {-1, 5, 103, 13}, {-2, 5, 116, 11}, {-3, 4, 129, 9}, {-4, 3, 142, 7}, {-5, 2, 155, 5},
    {-5, 1, 168, 0}, {-5, 0, 180, 0}, {-5, -1, 193, 14}, {-5, -2, 206, 12}, {-4, -3, 219, 10},
    {-3, -4, 232, 8}, {-2, -5, 245, 6}, {-1, -5, 258, 0}, {0, -5, 270, 0}, {1, -5, 283, 15},
    {2, -5, 296, 13},
};

int directionOfStep(int dx, int dy) {
    static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (int k = 0; k < 8; ++k)
        if (kDx[k] == dx && kDy[k] == dy) return k;
    return -1;  // never: every step of the path is one of the eight
}

// The entries a stepwise ring walk presents from centre (l, t) of a level of
// l + r + 1 by t + b + 1 pixels: each step that leaves the level skips the
// path's next points up to its skip count, and only points inside count.
void markRingCalls(const RingEntry* ring, int l, int r, int t, int b, std::uint64_t calls[2]) {
    static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    const int w = l + r + 1, h = t + b + 1;
    int x = l, y = t, skipUntil = 0;
    calls[0] = calls[1] = 0;
    for (int i = 0; i < kRingEntries; ++i) {
        const int dx = kDx[ring[i].direction], dy = kDy[ring[i].direction];
        const bool leaves = (dx > 0 && x == w - 1) || (dx < 0 && x == 0) || (dy > 0 && y == h - 1) || (dy < 0 && y == 0);
        if (leaves && i + ring[i].skip > skipUntil) skipUntil = i + ring[i].skip;
        x += dx;
        y += dy;
        if (i >= skipUntil && x >= 0 && x < w && y >= 0 && y < h) calls[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

std::unique_ptr<EngineTables> buildTables() {
    auto t = std::make_unique<EngineTables>();
    const double kPi = 3.14159265358979323846;
    for (int a = 0; a <= 90; ++a)
        t->sineQuarter[a] = static_cast<std::int32_t>(std::floor(8192.0 * std::sin(a * kPi / 180.0) + 0.5));
    auto s = [&](int a) { return sineFromQuarter(t->sineQuarter, a); };
    auto c = [&](int a) { return sineFromQuarter(t->sineQuarter, a + 90); };
    for (int v = 0; v < 180; ++v) {
        t->cos2[v] = static_cast<std::int16_t>(c(2 * v));
        t->sin2[v] = static_cast<std::int16_t>(s(2 * v));
        t->cos2Small[v] = static_cast<std::int8_t>(q13Round(64LL * c(2 * v)));
        t->sin2Small[v] = static_cast<std::int8_t>(q13Round(64LL * s(2 * v)));
        t->cos2Fine[v] = q13Round(256LL * c(2 * v));
        t->sin2Fine[v] = q13Round(256LL * s(2 * v));
    }
    for (int d = -180; d <= 180; ++d) t->cosineWeightTable[d + 180] = q13Round(64LL * c(d));
    for (int L = 0; L < kLineLengths; ++L)
        for (int a = 0; a < 360; ++a) {
            t->lineDx[L][a] = static_cast<std::int16_t>(q13Round(static_cast<std::int64_t>(L) * c(a)));
            t->lineDy[L][a] = static_cast<std::int16_t>(q13Round(static_cast<std::int64_t>(L) * s(a)));
        }
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            t->distance[i][j] = static_cast<std::uint8_t>(std::floor(std::sqrt(double(i * i + j * j)) + 0.5));
    int prevX = 0, prevY = 0;
    for (int e = 0; e < kRingEntries; ++e) {
        const RingPoint& p = kRingPath[e];
        t->ring[e] = {directionOfStep(p.dx - prevX, p.dy - prevY), p.skip, p.angle, p.dx, p.dy};
        prevX = p.dx;
        prevY = p.dy;
    }
    for (int size = 0; size < 5; ++size) {
        int reach = 0;
        for (int e = 0; e < ringPointCount(size); ++e) {
            reach = std::max(reach, std::abs(t->ring[e].dx));
            reach = std::max(reach, std::abs(t->ring[e].dy));
        }
        t->ringReach[size] = reach;
    }
    for (int l = 0; l < kRingEdgeKeys; ++l)
        for (int r = 0; r < kRingEdgeKeys; ++r)
            for (int u = 0; u < kRingEdgeKeys; ++u)
                for (int b = 0; b < kRingEdgeKeys; ++b) markRingCalls(t->ring, l, r, u, b, t->ringCalls[l][r][u][b]);
    return t;
}

}  // namespace

const EngineTables& engineTables() {
    static const std::unique_ptr<EngineTables> tables = buildTables();
    return *tables;
}

}  // namespace dy6t
