#pragma once
// Stages that run their per-block rules in plain loops over a level instead
// of the engine's level visit leave the engine's visit state as the visits
// would have left it, so nothing after them can tell the difference.
#include <cstdint>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

// The visit state after `visits` single-level visits of `level` that move
// no cursor, with no set-up callback installed.
inline void endLevelVisits(Codex& e, int level, int visits) {
    const int lv = clampIndex(level, kLevelCount);
    const Level& L = e.level[lv];
    e.visitedLevel = e.fineLevel = e.coarseLevel = lv;
    e.width = L.width;
    e.height = L.height;
    for (int d = 0; d < 8; ++d) e.neighbourOffset[d] = L.step[d].offset;
    e.createdPlanes = 0;
    // The loops' counters run out at the level's sides; the last pixel visited
    // is the last one of the level.
    if (L.height > 0) {
        e.x = L.width > 0 ? L.width : 0;
        if (L.width > 0) {
            e.fineX = L.width - 1;
            e.fineY = L.height - 1;
            e.visitedCount += std::int64_t{visits} * L.width * L.height;
        }
    }
    e.y = L.height > 0 ? L.height : 0;
    e.resetCallbacks();
}

}  // namespace dy6t
