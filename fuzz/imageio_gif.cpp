// GIF files through the image reader (fuzz/ImageRead.h): seeds plain,
// interlaced, of several frames, with local palettes, extensions and an
// offset on a larger screen; the first frame is read, the rest read through.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F') return 0;
    fuzzinput::CheckImageRead(data, size);
    return 0;
}
