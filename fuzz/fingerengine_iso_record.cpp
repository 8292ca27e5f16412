// ISO finger minutiae record reader on arbitrary bytes; a record that reads
// is written back and read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fingerengine/templates/IsoRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int length = 0;
    if (dy6t::readIsoFamily(data, size, dy6t::kIsoModeRecord, t.get(), &length) != 0) return 0;
    std::vector<std::uint8_t> out(dy6t::kIsoRecordCapacity);
    if (dy6t::writeIsoFamily(t.get(), 1, 0, 500, 300, 400, 50, out.data(), &length, dy6t::kIsoModeRecord) == 0) {
        out.resize(static_cast<std::size_t>(length));
        dy6t::readIsoFamily(out.data(), out.size(), dy6t::kIsoModeRecord, t.get(), &length);
    }
    return 0;
}
