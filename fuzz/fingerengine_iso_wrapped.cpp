// Readers of the wrapped ISO record and card templates on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/IsoRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int length = 0;
    for (int mode = 1; mode <= 3; ++mode) dy6t::readIsoFamilyWrapped(data, size, mode, t.get(), &length);
    return 0;
}
