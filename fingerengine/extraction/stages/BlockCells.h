#pragma once
// Plain row-order loops over the level-3 blocks and their cells of level-0
// pixels, for stages whose per-block work reads no visit cursor.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The sixteen children at x.. of the eight parents at parent + x / 2: each
// parent byte twice.
inline __m128i childLanesOf(const std::uint8_t* parent, int x) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(parent + x / 2));
    return _mm_unpacklo_epi8(p, p);
}
#endif

// child[x] = parent[x >> 1] for the n pixels of a child row under a parent
// row of the next coarser level.
inline void copyParentRow(const std::uint8_t* parent, int n, std::uint8_t* child) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= n; x += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(child + x), childLanesOf(parent, x));
#endif
    for (; x < n; ++x) child[x] = parent[x >> 1];
}

// planes[k][c] = values[k] for every child c of parent (x, y) (the 2 x 2
// pixels of `fine` under it that exist), for parents of a level
// `parentWidth` wide visited in row order: each value goes twice into the
// first child row, and the second child row copies the first after the
// row's last parent.
template <int kPlanes>
inline void setChildrenInRowOrder(const Level& fine, int parentWidth, int x, int y,
                                  const std::uint8_t (&values)[kPlanes], std::uint8_t* const (&planes)[kPlanes]) {
    const int cx = 2 * x, cy = 2 * y;
    if (cy >= fine.height) return;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(cy) * fine.width;
    if (cx + 1 < fine.width) {
        for (int k = 0; k < kPlanes; ++k) planes[k][row + cx] = planes[k][row + cx + 1] = values[k];
    } else if (cx < fine.width) {
        for (int k = 0; k < kPlanes; ++k) planes[k][row + cx] = values[k];
    }
    if (x == parentWidth - 1 && cy + 1 < fine.height) {
        const int n = fine.width < 2 * parentWidth ? fine.width : 2 * parentWidth;
        for (int k = 0; k < kPlanes; ++k)
            std::memcpy(planes[k] + row + fine.width, planes[k] + row, static_cast<std::size_t>(n));
    }
}

// setChildrenInRowOrder for the n parents from (x, y), each plane k taking
// values[k][0..n - 1]: the same bytes, as the run's first child row then,
// after the row's last parent, the copy into the second.
template <int kPlanes>
inline void setChildRunInRowOrder(const Level& fine, int parentWidth, int x, int y, int n,
                                  const std::uint8_t* const (&values)[kPlanes], std::uint8_t* const (&planes)[kPlanes]) {
    const int cx = 2 * x, cy = 2 * y;
    if (cy >= fine.height || cx >= fine.width) return;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(cy) * fine.width;
    const int children = 2 * n < fine.width - cx ? 2 * n : fine.width - cx;
    for (int k = 0; k < kPlanes; ++k) copyParentRow(values[k], children, planes[k] + row + cx);
    if (x + n == parentWidth && cy + 1 < fine.height) {
        const int width = fine.width < 2 * parentWidth ? fine.width : 2 * parentWidth;
        for (int k = 0; k < kPlanes; ++k)
            std::memcpy(planes[k] + row + fine.width, planes[k] + row, static_cast<std::size_t>(width));
    }
}

}  // namespace dy6t
