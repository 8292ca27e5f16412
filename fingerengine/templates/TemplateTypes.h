#pragma once
// The fourteen template type codes, their buffer sizes, and the conversion
// of any readable type into any writable type through the internal record.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dy6t {

enum class TemplateType : std::uint32_t {
    Native = 0,
    V5 = 1,
    Ansi378 = 2,
    Ansi378Extended = 3,
    IsoRecordWrapped = 4,
    IsoCardNormalWrapped = 5,
    IsoCardCompactWrapped = 6,
    DY5C = 7,
    CardNormalMinutiae = 8,
    CardCompactMinutiae = 9,
    IsoRecord = 10,
    IsoCardNormal = 11,
    IsoCardCompact = 12,
    Record340Dpi = 13,
};
constexpr unsigned kTemplateTypeCount = 14;

// Results of the conversion (engine status values).
constexpr int kConvertOk = 0;
constexpr int kConvertCodecFailed = -3;   // a reader or writer failed
constexpr int kConvertBadArgument = -4;   // finger position or impression out of range, bad native head
constexpr int kConvertUnsupported = -5;   // no such type, same type, or a pair without reader or writer

// Capacity of a buffer for the type (what every writer may fill); 0 for a
// code above 13.
int templateBufferSize(unsigned type);

// Converts `src` (srcLength bytes of type srcType) into dstType.
// fingerPos (0..10), impression (0..8), width and height are optional
// inputs written into the target record (0 when NULL); for an ANSI 378
// source a finger position or impression not given is taken from the
// source. outWidth and outHeight are filled from sources that carry an image
// size (native, ANSI 378, ISO record and its wrapped form). On success `out`
// holds the target template and *outSize its length. The two unnamed ints
// are ignored.
int convertTemplateType(const void* src, std::size_t srcLength, unsigned srcType, const int* fingerPos,
                        const int* impression, const int* width, const int* height, unsigned dstType, int, int,
                        int* outWidth, int* outHeight, std::vector<std::uint8_t>* out, int* outSize);

}  // namespace dy6t
