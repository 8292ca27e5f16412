/*
 * Helpers shared by the feature stages. wholeOutputPlane turns a failed plane allocation into a
 * thrown -1. lineSteps resets the walker cursor, then records the steps of a digital line as
 * coordinates plus offsets into a plane of the line's level.
 */
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

std::uint8_t* wholeOutputPlane(Codex& e, int key, int level) {
    std::uint8_t* p = e.getOrCreateWholePlane(key, level);
    if (!p) throw -1;
    return p;
}

int lineSteps(Codex& e, int t, int L, int level, LineOffset* out, int capacity) {
    constexpr int kRecords = 16;
    capacity = capacity < kRecords ? capacity : kRecords;
    e.P = nullptr;
    e.px = 0;
    e.py = 0;
    if (!out || capacity <= 0) return 0;
    prepareLineOf(e, t, L, level);
    const int width = e.level[clampIndex(level, kLevelCount)].width;
    LineOffset* o = out;
    // capacity - 1 leaves room for the terminator. Offsets use the level's width, so they index
    // only planes of that level.
    return traceLine(e.walk, 0, 0, capacity - 1, [&](int x, int y, std::ptrdiff_t) {
        *o++ = LineOffset{x, y, static_cast<std::ptrdiff_t>(y) * width + x};
        return true;
    });
}

}  // namespace dy6t
