#pragma once
// The orientation refinement's per-pixel steps.
#include <cstdint>

#include "fingerengine/extraction/CBase.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

// GradientAgreement::add(f, w) with both terms read from a table formed when
// the library loads; for 0 <= f <= 90 and 0 <= w < 256.
void addTabledAgreement(GradientAgreement& g, int f, int w);

// vectorAngle(X, Y) / 2 as the stage reads it: from the pyramid's table of
// level vectors where both components lie in -127..128 (the range of the
// stage's vectors, bytes less 127 and oriented means of those).
int halfVectorAngle(int X, int Y);

// The agreement of the pixels of columns x0..x1 - 1 of rows y0..y1 - 1 of
// the level-0 planes `angle` and `magnitude` (row stride
// `stride`) with `reference`: for each pixel in row order,
// GradientAgreement::add(orientationDistance(2 angle, reference),
// weight[magnitude]), where every weight lies in 0..255.
void addBlockAgreement(GradientAgreement& g, const std::uint8_t* angle, const std::uint8_t* magnitude,
                       const int weight[256], int stride, int x0, int y0, int x1, int y1, int reference);

// The rows y0..y1 - 1 of columns x0..x1 - 1 narrowed to [top, bottom) by
// leaving out the rows at either end whose magnitude bytes all lie below
// weightedFrom (1..255; 0 leaves every row). Rows of up to eight pixels
// are tested at once, and only where the eight bytes read lie within the
// `size` bytes of the plane; other rows are kept. top == bottom: none left.
inline void weightedEndRows(const std::uint8_t* magnitude, int stride, std::ptrdiff_t size, int weightedFrom,
                            int x0, int y0, int x1, int y1, int& top, int& bottom) {
    top = y0;
    bottom = y1;
    const int n = x1 - x0;
    if (weightedFrom <= 0 || n <= 0 || n > 8) return;
    const auto unweighted = [&](int y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * stride + x0;
        return at + 8 <= size && allBelow(magnitude + at, n, weightedFrom);
    };
    while (top < bottom && unweighted(top)) ++top;
    while (bottom > top && unweighted(bottom - 1)) --bottom;
}

// orientedMean3x3(vx + i, W, orientation[i], 127) into X[k] and the same of
// vy into Y[k] for the n pixels i = at + k of one row, all of them inside
// the outermost ring of a level of width W; eight pixels at a time in 16-bit
// lanes where SSE2 is present.
void orientedMeansInRow(const std::uint8_t* vx, const std::uint8_t* vy, const std::uint8_t* orientation, int W,
                        std::ptrdiff_t at, int n, std::int16_t* X, std::int16_t* Y);

// halfVectorAngle(X[k], Y[k]) into out[k] for k < n, eight at a time where
// SSE2 is present.
void halfVectorAnglesInRow(const std::int16_t* X, const std::int16_t* Y, int n, std::uint8_t* out);

// The most pixels in a run of level vectors.
constexpr int kLevelVectorRun = 64;

// The doubled-angle vectors (X, Y) of every pixel of a level, in row order,
// as runs of pixels along a row, visitRun(x, y, n, X, Y) for the n pixels
// from (x, y): the orientation-weighted 3 x 3 mean of the vector planes
// (bytes less 127) for an interior pixel, its own vector on the outermost
// ring. An interior run is formed whole before it is visited.
template <class VisitRun>
void forEachLevelVectorRun(const Level& L, const std::uint8_t* vx, const std::uint8_t* vy,
                           const std::uint8_t* orientation, VisitRun visitRun) {
    const int W = L.width;
    constexpr int kRun = kLevelVectorRun;
    std::int16_t X[kRun], Y[kRun];
    for (int y = 0; y < L.height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
        const auto own = [&](int x) {
            const std::int16_t ownX = static_cast<std::int16_t>(vx[row + x] - 127);
            const std::int16_t ownY = static_cast<std::int16_t>(vy[row + x] - 127);
            visitRun(x, y, 1, &ownX, &ownY);
        };
        if (y == 0 || y == L.height - 1 || W < 3) {
            for (int x = 0; x < W; ++x) own(x);
            continue;
        }
        own(0);
        for (int x = 1; x < W - 1; x += kRun) {
            const int n = W - 1 - x < kRun ? W - 1 - x : kRun;
            orientedMeansInRow(vx, vy, orientation, W, row + x, n, X, Y);
            visitRun(x, y, n, X, Y);
        }
        own(W - 1);
    }
}

// The same vectors one pixel at a time, as visit(x, y, X, Y).
template <class Visit>
void forEachLevelVector(const Level& L, const std::uint8_t* vx, const std::uint8_t* vy,
                        const std::uint8_t* orientation, Visit visit) {
    forEachLevelVectorRun(L, vx, vy, orientation,
                          [&visit](int x, int y, int n, const std::int16_t* X, const std::int16_t* Y) {
                              for (int k = 0; k < n; ++k) visit(x + k, y, X[k], Y[k]);
                          });
}

}  // namespace dy6t
