// JPEG files through the image reader (fuzz/ImageRead.h): seeds baseline,
// progressive and arithmetic-coded, grey and colour, with restart markers,
// comments, stray bytes before a marker, CMYK, flat files of 64 and 127
// scans, and colour files of which only the quarter-resolution luma is
// scanned (padded after it); truncated or corrupt data is refused, never
// filled in.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    fuzzinput::CheckImageRead(data, size);
    return 0;
}
