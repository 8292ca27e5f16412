// PNG files through the image reader (fuzz/ImageRead.h): seeds of every
// colour type and depth, interlaced, with transparency, gamma, sRGB, profile,
// text and private chunks, a row or a column whose decoder's row buffers
// dwarf its image (16-bit RGBA, 1-bit palette interlaced, 8-bit grey, 16-bit
// RGBA interlaced), and image data that goes on with a megabyte of zeros
// after the last row, plain and interlaced (imagecheck seeds). Every chunk's
// CRC is made right before reading, or libpng would refuse nearly every
// mutation of a header before the reader saw its claim.
#include <vector>

#include <zlib.h>

#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0x89 || data[1] != 'P' || data[2] != 'N' || data[3] != 'G') return 0;
    std::vector<std::uint8_t> file(data, data + size);
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (length > file.size() - at - 12) break;
        const auto crc = static_cast<std::uint32_t>(crc32(0L, &file[at + 4], static_cast<uInt>(length + 4)));
        for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        at += 12 + length;
    }
    fuzzinput::CheckImageRead(file.data(), file.size());
    return 0;
}
