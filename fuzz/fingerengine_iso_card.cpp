// Card template readers (5-byte and 3-byte minutiae) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/IsoRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int length = 0;
    dy6t::readIsoFamily(data, size, dy6t::kIsoModeCardNormal, t.get(), &length);
    dy6t::readIsoFamily(data, size, dy6t::kIsoModeCardCompact, t.get(), &length);
    return 0;
}
