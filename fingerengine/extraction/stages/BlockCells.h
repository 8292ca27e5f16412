#pragma once
// Plain row-order loops over the level-3 blocks and their cells of level-0
// pixels, for stages whose per-block work reads no visit cursor.
#include "fingerengine/extraction/Codex.h"

namespace dy6t {

// visit(x, y) for every block in row order, or only for those off the
// outermost ring.
template <class Visit>
void forEachBlock(const Codex& e, bool interiorOnly, Visit visit) {
    const Level& L3 = e.level[3];
    const int m = interiorOnly ? 1 : 0;
    for (int y = m; y < L3.height - m; ++y)
        for (int x = m; x < L3.width - m; ++x) visit(x, y);
}

// visit(x, y, cellX, cellY) for every block (x, y) in row order, with the
// first level-0 pixel of its cell; a cell that would reach past the right or
// bottom edge is moved back to end at the edge, as the cell visits do.
template <class Visit>
void forEachBlockCell(const Codex& e, Visit visit) {
    const Level& L3 = e.level[3];
    const Level& L0 = e.level[0];
    const int f = L3.scale / L0.scale;
    for (int y = 0; y < L3.height; ++y) {
        const int cellY = y * f + f > L0.height ? L0.height - f : y * f;
        for (int x = 0; x < L3.width; ++x) visit(x, y, x * f + f > L0.width ? L0.width - f : x * f, cellY);
    }
}

}  // namespace dy6t
