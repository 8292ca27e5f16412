#pragma once
// The relaxation of the block orientation field (smoothBlockOrientation),
// open to the tests, which run it with and without its memo.
#include <cstdint>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"

namespace dy6t {

struct RelaxationPlanes {
    const Level* level;
    std::uint8_t* counter;      // 240: 255 free, 0 settled (7 while a pass settles it)
    std::uint8_t* orientation;  // 35
    const std::uint8_t* flags;  // 128
    std::uint8_t* memo;         // 243: what each free block measured; null measures every pass
};

// The small vector (cos2Small, sin2Small) of each orientation byte (bytes
// past 179 take 179) as one number, 65536 x + y: a sum of up to eight of
// them is 65536 X + Y with |X|, |Y| <= 8 x 64, from which X and Y come back
// exactly. The relaxation sums a block's settled neighbours so.
struct SmallVectors {
    std::int32_t of[256];
    explicit SmallVectors(const EngineTables& t);
    static void unpack(int sum, int& x, int& y) {
        y = static_cast<std::int16_t>(sum & 0xFFFF);
        x = (sum - y) / 65536;
    }
};

// Per block of a level w x h: the rounded distance (0..3) of the nearest
// listed singular point (kind singular, block position bx, by) less than 4
// blocks away along each axis, or 4 when there is none.
void nearestSingularDistances(const int* bx, const int* by, const int* kind, int count, int w, int h,
                              std::uint8_t* nearest);

// Settles the free blocks from their settled neighbours, in passes whose
// threshold falls from 66 by 2 until a pass at 0 settles nothing.
void relaxBlockOrientation(Codex& e, const RelaxationPlanes& r);

}  // namespace dy6t
