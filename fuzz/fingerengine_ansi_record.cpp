// ANSI 378 record readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/AnsiRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int length = 0;
    std::uint8_t position = 0, impression = 0;
    // Both readers fill the same template and outputs, so the extended reader starts from whatever
    // the first reader left there.
    dy6t::readAnsiRecord(data, size, t.get(), &length, &position, &impression);
    dy6t::readAnsiRecordExtended(data, size, t.get(), &length, &position, &impression);
    std::size_t offset = 0, viewLength = 0;
    // The loop visits at most three views and stops at the first one locateAnsiView does not find.
    // Each found view is passed on as its own slice, from offset for viewLength bytes.
    for (int view = 0; view < 3; ++view) {
        if (!dy6t::locateAnsiView(data, size, view, &offset, &viewLength)) break;
        dy6t::AnsiCoreDeltas cd;
        dy6t::findAnsiCoreAndDeltas(data + offset, viewLength, &cd);
        dy6t::fillSlotsFromAnsiRidgeCounts(t.get(), data + offset, viewLength);
    }
    return 0;
}
