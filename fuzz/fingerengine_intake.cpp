// Bitmaps from outside through the extraction holder: whatever the header,
// palette and pixel count claim, the intake reads only the bytes it was
// given and answers with a code (small images are run through both chains).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dy6t;
    static auto holder = std::make_unique<ExtractionHolder>();
    // Exactly `size` bytes on the heap, so a read past them is caught.
    std::vector<std::uint8_t> dib(data, data + size);
    const std::vector<std::uint8_t> before = dib;
    std::vector<std::uint8_t> payload(16376);
    ImageInputEntry in{1, dib.empty() ? nullptr : dib.data(), dib.size()};
    ImageOutputEntry out{0, payload.data()};
    const int code = holder->run(1, &in, &out);
    if (dib != before) __builtin_trap();  // the caller's bitmap is only read
    if (code > 0 && code != kHolderTemplateTooLarge) __builtin_trap();
    if (code == 0) {
        const std::uint32_t n = payload[0] | payload[1] << 8 | payload[2] << 16 | std::uint32_t(payload[3]) << 24;
        if (n < 21 || n > payload.size()) __builtin_trap();
    }
    return 0;
}
