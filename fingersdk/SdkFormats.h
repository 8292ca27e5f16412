#pragma once
// The SDK's template formats: its own format codes and the internal codes they
// stand for, the engine template type behind each, the 12-byte heads written in
// front of stored templates, the 28-byte header kept in front of every native
// template, and the container (code 401) that bundles a native template with a
// pattern record.
//
// Every reader here takes the number of bytes it may read and a largest native
// template; an embedded length outside that range is refused, never copied.
#include <cstddef>
#include <cstdint>

namespace sdkfmt {

// SDK format codes as callers name them.
enum SdkTemplateFormat : int {
    kSdkIso = 101,
    kSdkIsoCardNormal = 102,
    kSdkIsoCardCompact = 103,
    kSdkRecord340 = 201,
    kSdkAnsi = 301,
    kSdkAnsiExtended = 302,
    kSdkContainer = 401,
};

// Internal format codes with a name of their own.
constexpr int kInternalNative = 0;
constexpr int kInternalPatternBlock = 10;
constexpr int kInternalNativeBlock = 11;
constexpr int kInternalContainer = 12;
constexpr int kInternalRecord340 = 13;

constexpr int kEngineNative = 0;
constexpr int kEngineInvalid = 14;

// The internal code of an SDK format code, or -1 for codes outside the map.
int internalFormatOf(int sdkFormat);
// The engine template type an internal code is stored as (kEngineInvalid for
// codes that have none: the container, the inner container heads, unknown).
int engineTypeOf(int internalFormat);
// The engine type a conversion may produce for an internal code
// (kEngineInvalid for the native, container and 340-dpi codes, which are only
// read).
int conversionTargetOf(int internalFormat);
// Head-table row written in front of a converted template of an internal code
// (-1: stored without a head).
int headRowOf(int internalFormat);

// ---- 12-byte heads ------------------------------------------------------------
constexpr int kSdkHeadSize = 12;
struct HeadRow {
    std::uint16_t formatOwner;
    std::uint16_t formatType;
};
constexpr int kHeadRows = 8;
extern const HeadRow kHeadTable[kHeadRows];
constexpr int kRowContainer = 5, kRowNativeBlock = 6, kRowPatternBlock = 7;

// Writes the head of table row `row` with `fieldByte` to out and returns the
// end of the head; writes nothing and returns out when fieldByte is negative
// or the row is outside the table.
std::uint8_t* writeSdkHead(int row, int fieldByte, std::uint8_t* out);

// ---- native templates ---------------------------------------------------------
// Seven little-endian 32-bit fields in front of every native template.
struct SdkNativeHeader {
    std::int32_t resolution = 0;
    std::int32_t finger = 0;
    std::int32_t impression = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t quality = 0;
    std::int32_t totalLength = 0;  // engine template length + 28
};
constexpr int kNativeHeaderSize = 28;
// Smallest native template worth reading: this header, the engine's 8-byte
// native head, its 21-byte finger head, and a 67-byte engine template head
// with its checksum byte.
constexpr int kSmallestNative = kNativeHeaderSize + 8 + 21 + 68;

void writeNativeHeader(const SdkNativeHeader& h, std::uint8_t* out);
// Reads the header from `size` bytes; false when fewer than 28 are there.
bool readNativeHeader(const std::uint8_t* data, std::size_t size, SdkNativeHeader* h);

// ---- the container (code 401) -------------------------------------------------
constexpr int kPatternRecordSize = 5;  // u8 class, f32 confidence (little-endian, unaligned)
constexpr int kContainerOverhead = 82;
constexpr int kContainerPrefix = 2 * kSdkHeadSize + 4;  // first head, native block head, marker
constexpr int kPatternBlockDataLength = 15;

// The largest container for native templates of at most templateBufferSize
// bytes (header included).
constexpr int containerBound(int templateBufferSize) { return templateBufferSize + kContainerOverhead; }

// Writes the container of `native` (its header's total length L, which must
// lie in kSmallestNative..templateBufferSize) and the 5-byte pattern record to
// out (room for L + 82 bytes). Returns L + 82, or -1 when L is refused.
int writeContainer(const std::uint8_t* native, const std::uint8_t* patternRecord, int templateBufferSize,
                   std::uint8_t* out);

// The embedded native template's length L after checking the first head
// (internal 12), the native block head (internal 11) and the marker; -1 when
// any of them is wrong, when L lies outside kSmallestNative..templateBufferSize
// or when the container's `size` bytes do not hold L. The first head's field
// byte goes to *fieldByte when asked for.
int embeddedNativeLength(const std::uint8_t* container, std::size_t size, int templateBufferSize,
                         std::uint8_t* fieldByte = nullptr);

// Copies the native template (with its header) out of the container into out
// (room for templateBufferSize bytes). L, or -1.
int containerToNative(const std::uint8_t* container, std::size_t size, int templateBufferSize, std::uint8_t* out);

// Reads the 5-byte pattern record; false when the container is not valid, its
// first head's field byte is below 2 or the pattern block is wrong.
bool readPatternRecord(const std::uint8_t* container, std::size_t size, int templateBufferSize,
                       std::uint8_t* record);

// The container's length by its own block lengths, or -1 when not valid.
int containerLength(const std::uint8_t* container, std::size_t size, int templateBufferSize);

// Pattern record fields.
void writePatternRecord(std::uint8_t patternClass, float confidence, std::uint8_t* record);
void readPatternRecordFields(const std::uint8_t* record, std::uint8_t* patternClass, float* confidence);

}  // namespace sdkfmt
