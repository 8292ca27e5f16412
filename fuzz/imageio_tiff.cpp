// TIFF files through the image reader (fuzz/ImageRead.h): strips and tiles,
// contiguous and separate planes, stored, PackBits, LZW, deflate and JPEG
// data, grey, colour, palette and 16-bit seeds.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || !((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
        return 0;
    fuzzinput::CheckImageRead(data, size);
    return 0;
}
