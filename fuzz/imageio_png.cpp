// PNG files through the image reader (fuzz/ImageRead.h): grey, 16-bit
// colour, palette and interlaced seeds.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0x89 || data[1] != 'P' || data[2] != 'N' || data[3] != 'G') return 0;
    fuzzinput::CheckImageRead(data, size);
    return 0;
}
