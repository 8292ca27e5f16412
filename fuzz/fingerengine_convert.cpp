// The conversion dispatcher on arbitrary bytes: the first two bytes choose
// the source and target types, the rest is the source template.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerengine/templates/TemplateTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned from = data[0] % 14, to = data[1] % 14;
    std::vector<std::uint8_t> src(data + 2, data + size);  // exact size, so overruns are caught
    std::vector<std::uint8_t> out;
    int width = 0, height = 0, outSize = 0;
    dy6t::convertTemplateType(src.data(), src.size(), from, nullptr, nullptr, nullptr, nullptr, to, 0, 0, &width,
                              &height, &out, &outSize);
    return 0;
}
