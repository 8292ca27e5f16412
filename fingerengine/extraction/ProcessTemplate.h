#pragma once
// The extraction core behind DY6T_LITEprocess and DY6TprocessDIB, reachable
// on its own so that a window's offset can be tried with a bitmap whose two
// axes have their own resolutions (DY6T_LITEformatDIB writes one for both).
#include <cstddef>
#include <cstdint>

#include "Dactyra6T.h"

namespace dy6t {

// Extracts from a bitmap of dibBytes bytes and writes the template of `type`
// as the exports do; width and height are the whole image's, (x0, y0) where
// the bitmap (the raw-pixel extraction's window) lies on it, in the image's
// pixels. The native head keeps the offsets; the records that state the
// image's size (types 2, 3, 4 and 10) move their minutiae and core by the
// offsets at 500 dpi, each by its own axis's resolution read back from the
// bitmap, and are refused (-3) when a position passes 14 bits.
int processDibToTemplate(EngineHandle* h, const std::uint8_t* dib, std::size_t dibBytes, int width, int height,
                         int fingerPos, int impression, unsigned type, void* out, int* outSize,
                         unsigned char* quality, int x0, int y0);

}  // namespace dy6t
