#pragma once
// The points a ring walk presents, visited through the ring's pointer
// offsets from its centre instead of moving the walker to each of them.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

// Calls point(k, offset) for every point the walk of `ring` (multiplier 1)
// from (x, y) of the ring's level presents, in its order (k the ring entry,
// offset its pointer offset from the centre), and leaves the walker where
// the walk leaves it. The walker (P, Q0..Q(kCompanions - 1), px, py) starts
// on the centre. Near the frame the entries presented are those the walk's
// table of edge distances gives; a centre outside the level takes the walk.
template <int kCompanions, class Point>
void forRingPoints(Codex& e, const RingOffsets& ring, int x, int y, Point point) {
    if (ring.keepsOffFrame(x, y)) {
        for (int k = 0; k < ring.count; ++k) point(k, ring.offset[k]);
        ring.moveWalkerToEnd<kCompanions>(e, 1);
        return;
    }
    const Level& L = e.level[ring.level];
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(L.width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(L.height)) {
        const std::uint8_t* const centre = e.P;
        e.walkRingWith<kCompanions>(ring.level, ring.size, 1,
                                    [centre, &point](Codex& en, int, int k) { point(k, en.P - centre); });
        return;
    }
    const auto key = [](int d) { return d < kRingEdgeFar ? d : kRingEdgeFar; };
    const std::uint64_t* const calls =
        engineTables().ringCalls[key(x)][key(L.width - 1 - x)][key(y)][key(L.height - 1 - y)];
    const int n = ring.count;
    for (int word = 0; word * 64 < n; ++word) {
        std::uint64_t bits = calls[word];
        if (n - word * 64 < 64) bits &= (std::uint64_t{1} << (n - word * 64)) - 1;
        for (; bits; bits &= bits - 1) {
            const int k = word * 64 + __builtin_ctzll(bits);
            point(k, ring.offset[k]);
        }
    }
    ring.moveWalkerToEnd<kCompanions>(e, 1);
}

}  // namespace dy6t
