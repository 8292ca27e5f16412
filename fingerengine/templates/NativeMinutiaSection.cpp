// The packed minutia section belongs to the engine template format, which the
// extraction side owns: its unpacker reads the section into engine records,
// which have the raw minutia's layout.
#include <cstring>

#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/templates/NativeTemplate.h"

namespace dy6t {

static_assert(sizeof(RawMinutia) == sizeof(EngineRecord), "raw minutiae are engine records");

int unpackNativeMinutiaSection(const std::uint8_t* section, std::size_t length, RawMinutia* out, int capacity) {
    if (length == 0) return 0;
    if (!out || capacity <= 0) return -1;
    EngineRecord records[kRawMinutiaCapacity];
    const int n = unpackPackedFields(records, capacity < kRawMinutiaCapacity ? capacity : kRawMinutiaCapacity,
                                     section, length);
    if (n < 0) return n;
    std::memcpy(static_cast<void*>(out), records, sizeof(EngineRecord) * static_cast<std::size_t>(n));
    return n;
}

}  // namespace dy6t
