// Native template head check and payload decoding on arbitrary bytes; the
// input is also taken as a bare payload so the decoder sees payloads whose
// head check would fail.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/NativeTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<dy6t::DY5CTemplate> t;
    int length = 0;
    if (const std::uint8_t* payload = dy6t::unwrapNativeTemplate(data, size))
        dy6t::nativeToDY5C(payload, size - dy6t::kNativeHeaderSize, &t, &length, data[3] == 2);
    dy6t::nativeToDY5C(data, size, &t, &length, false);
    dy6t::RawMinutia raw[4];
    auto out = std::make_unique<dy6t::DY5CTemplate>();
    dy6t::nativeRecordsToDY5C(raw, 4, data, size, false, out.get(), &length);
    return 0;
}
