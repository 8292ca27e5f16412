#pragma once
// The relaxation of the block orientation field (smoothBlockOrientation),
// open to the tests, which run it with and without its memo.
#include <cstdint>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

struct RelaxationPlanes {
    const Level* level;
    std::uint8_t* counter;      // 240: 255 free, 0 settled (7 while a pass settles it)
    std::uint8_t* orientation;  // 35
    const std::uint8_t* flags;  // 128
    std::uint8_t* memo;         // 243: what each free block measured; null measures every pass
};

// Settles the free blocks from their settled neighbours, in passes whose
// threshold falls from 66 by 2 until a pass at 0 settles nothing.
void relaxBlockOrientation(Codex& e, const RelaxationPlanes& r);

}  // namespace dy6t
