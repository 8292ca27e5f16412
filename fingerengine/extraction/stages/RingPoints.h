#pragma once
// The points a ring walk presents, visited through the ring's pointer
// offsets from its centre instead of moving the walker to each of them.
#include <cstddef>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

// Calls point(k, offset) for every point the walk of `ring` (multiplier 1)
// from (x, y) of the ring's level presents, in its order (k the ring entry,
// offset its pointer offset from the centre), and leaves the walker where
// the walk leaves it. The walker (P, Q0..Q(kCompanions - 1), px, py) starts
// on the centre. Inside the level the entries are those forEachRingEntry
// presents; a centre outside the level takes the walk.
template <int kCompanions, class Point>
void forRingPoints(Codex& e, const RingOffsets& ring, int x, int y, Point point) {
    const Level& L = e.level[ring.level];
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(L.width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(L.height)) {
        const std::uint8_t* const centre = e.P;
        e.walkRingWith<kCompanions>(ring.level, ring.size, 1,
                                    [centre, &point](Codex& en, int, int k) { point(k, en.P - centre); });
        return;
    }
    forEachRingEntry(L, x, y, ring.size, 0, ring.count, [&point](const RingStep& s, int k) {
        point(k, s.offset);
        return true;
    });
    ring.moveWalkerToEnd<kCompanions>(e, 1);
}

}  // namespace dy6t
