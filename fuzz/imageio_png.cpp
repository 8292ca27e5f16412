// PNG files through the image reader (fuzz/ImageRead.h): grey, 16-bit
// colour, palette and interlaced seeds. Every chunk's CRC is made right
// before reading, or libpng would refuse nearly every mutation of a header
// before the reader saw its claim.
#include <vector>

#include "ImageRead.h"

namespace {

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0x89 || data[1] != 'P' || data[2] != 'N' || data[3] != 'G') return 0;
    std::vector<std::uint8_t> file(data, data + size);
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (length > file.size() - at - 12) break;
        const std::uint32_t crc = Crc32(&file[at + 4], length + 4);
        for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        at += 12 + length;
    }
    fuzzinput::CheckImageRead(file.data(), file.size());
    return 0;
}
