// Decoding of a native payload into the matcher's record and working side.
#include <algorithm>
#include <cstring>

#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

int CCompar::DecodeFingerHead(const std::uint8_t* payload, ComparFingerRecord* out) {
    (void)payload;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    return kUnpackHeadBad;
}

int CCompar::DecodeMinutiae(const std::uint8_t* payload, ComparFingerRecord* record, ComparSideId which) {
    (void)payload;
    (void)record;
    (void)which;
    return kUnpackHeadBad;
}

}  // namespace dy6t
