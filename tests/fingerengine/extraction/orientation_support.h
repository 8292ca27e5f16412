#pragma once
// Test-only plain forms of the orientation stages' rules.
#include <cstdint>

#include "fingerengine/extraction/CBase.h"

namespace orienttest {

// The 1-2-1 smoothing of every pixel off the level's edge, written plainly:
// corners once, edges twice, the centre four times, rounded over 16. The
// edge pixels of `out` are left as they are.
inline void plainSmoothInside(const dy6t::Level& L, const std::uint8_t* grid, std::uint8_t* out) {
    const int W = L.width;
    for (int y = 1; y < L.height - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const std::uint8_t* p = &grid[y * W + x];
            const int corners = p[-W - 1] + p[-W + 1] + p[W - 1] + p[W + 1];
            const int edges = p[-W] + p[-1] + p[1] + p[W];
            out[y * W + x] = static_cast<std::uint8_t>((corners + 2 * edges + 4 * p[0] + 8) >> 4);
        }
}

}  // namespace orienttest
