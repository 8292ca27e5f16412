// V5 template reader on arbitrary bytes, with and without a valid head.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/V5Template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<dy6t::DY5CTemplate> t;
    int length = 0;
    dy6t::v5ToDY5C(data, size, &t, &length);
    auto body = std::make_unique<dy6t::DY5CTemplate>();
    dy6t::v5BodyToDY5C(data, size, body.get(), &length);
    return 0;
}
