// PGM/PPM files through the image reader (fuzz/ImageRead.h); besides the
// common checks, a binary sample takes at least one byte of the file and a
// plain one a digit and a separator.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P' || (data[1] != '2' && data[1] != '3' && data[1] != '5' && data[1] != '6'))
        return 0;
    imageio::Image image;
    if (!fuzzinput::CheckImageRead(data, size, &image)) return 0;
    const bool plain = data[1] == '2' || data[1] == '3';
    if (image.pixels.size() > size || (plain && 2 * image.pixels.size() > size + 1)) __builtin_trap();
    return 0;
}
