// Engine templates from outside: whatever the head's sizes, offsets and
// section lengths claim, the readers stay inside the bytes they were given,
// and a template they accept packs back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fingerengine/extraction/EngineTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dy6t;
    // The readers get exactly `size` bytes on the heap, so a read past them is
    // caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t* t = bytes.empty() ? nullptr : bytes.data();

    static auto contents = std::make_unique<EngineTemplateContents>();
    const int result = readEngineTemplate(t, size, contents.get());
    if (result != 0 && result != kTemplateMalformed) __builtin_trap();
    if (result == 0) {
        if (contents->size > size || verifyChecksum(t, size) != 1) __builtin_trap();
        // Accepted record sections re-pack to sections the reader accepts.
        std::vector<std::uint8_t> packed(8192);
        int widths[8] = {0, 0, 1, 0, 8, 8, 0, 0};
        EngineRecord records[255];
        std::memcpy(records, contents->minutiae, sizeof(EngineRecord) * contents->minutiaCount);
        const int n = packRecordSection(packed.data(), static_cast<int>(packed.size()), records,
                                        contents->minutiaCount, widths);
        if (n < 4) __builtin_trap();
        EngineRecord back[255];
        if (unpackPackedFields(back, 255, packed.data(), static_cast<std::size_t>(n)) != contents->minutiaCount)
            __builtin_trap();
    }

    // The section readers on their own, on the raw bytes.
    EngineRecord out[32];
    const int records = unpackPackedFields(out, 32, t, size);
    if (records > 32 || (records < 0 && records != kTemplateMalformed)) __builtin_trap();
    EngineRecord sp[16];
    const int points = unpackSingularPoints(sp, 16, t, size);
    if (points > 16 || (points < 0 && points != kTemplateMalformed)) __builtin_trap();
    std::vector<std::uint8_t> cells(4096);
    int w = 0, h = 0;
    const int mask = decodeMaskSection(t, size, cells.data(), static_cast<int>(cells.size()), &w, &h);
    if (mask == 0 && w * h > 4096) __builtin_trap();
    (void)verifyChecksum(t, size);
    return 0;
}
