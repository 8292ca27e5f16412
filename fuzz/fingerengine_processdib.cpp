// Bitmaps of any header through the bitmap extraction export: the bitmap
// lies in a heap block of exactly the bytes its own header describes, so
// extraction may read all of it and nothing beyond; every template type is
// asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Dactyra6T.h"
#include "fingerengine/extraction/ProcessImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static EngineHandle* h = [] {
        EngineHandle* e = nullptr;
        DY6T_LITEinitSDK(&e);
        return e;
    }();
    // Byte 0: template type; then the 40-byte header, palette and pixels,
    // repeated to fill what the header describes.
    if (size < 1 + 40) return 0;
    const unsigned type = data[0] % 16;
    ++data;
    --size;
    const std::size_t length = dy6t::greyDibLengthFromHeader(data);
    if (length > (std::size_t(1) << 22)) return 0;  // no larger bitmap than the engine's 1024 x 1024 window
    std::vector<std::uint8_t> dib(length);
    for (std::size_t i = 0; i < length; ++i) dib[i] = data[i % size];
    const std::vector<std::uint8_t> before = dib;
    const int capacity = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type);
    std::vector<std::uint8_t> out(capacity > 0 ? std::size_t(capacity) : 1);
    int outSize = -1;
    unsigned char quality = 0;
    const int rc = DY6TprocessDIB(h, reinterpret_cast<const GreyDib*>(dib.data()), 400, 400, 500, 1, 0, type,
                                  out.data(), &outSize, &quality);
    if (dib != before) __builtin_trap();  // the caller's bitmap is only read
    if (rc == 0 && (outSize <= 0 || outSize > capacity || quality > 100)) __builtin_trap();
    if (rc != 0 && rc != DY6T_NO_MEMORY && rc != DY6T_FAILED && rc != DY6T_BAD_ARGUMENT && rc != DY6T_UNSUPPORTED &&
        rc != DY6T_FLAT_IMAGE)
        __builtin_trap();
    return 0;
}
