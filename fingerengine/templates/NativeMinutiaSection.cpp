// The packed minutia section belongs to the engine template format, which
// the extraction side owns. Until its unpacker is linked here, only an empty
// section can be decoded; every other section is reported as not unpackable,
// so a native template never converts to a wrong record.
#include "fingerengine/templates/NativeTemplate.h"

namespace dy6t {

int unpackNativeMinutiaSection(const std::uint8_t* section, std::size_t length, RawMinutia* out, int capacity) {
    (void)section;
    (void)out;
    (void)capacity;
    return length == 0 ? 0 : -1;
}

}  // namespace dy6t
