// Internal minutiae record loader and the slot fillers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int length = 0;
    if (dy6t::loadDY5CRecord(data, size, t.get(), &length) != 0) return 0;
    dy6t::findNeighbours(*t);
    dy6t::fillSlotsFromIsoRidgeCounts(t.get(), data, size);
    return 0;
}
