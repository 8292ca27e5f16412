/*
 * Builds and takes apart SDK templates. Heads hold owner, type, control 8, field byte, presence
 * word 0x0003 and product owner and type, the layout PatronAReaderNode parses. A container wraps a
 * native template behind two heads and a marker and may append pattern blocks, each carrying a
 * five-byte pattern record. The write functions rely on the caller's buffer being large enough,
 * while the read functions check each offset against the size they are given before touching
 * bytes. The container's field byte tells how many parts follow: below 2 only the native template,
 * 2 adds one pattern block, more adds a second.
 */
#include "fingersdk/SdkFormats.h"

#include <cstring>

#include "fingersdk/SdkHead.h"

namespace sdkfmt {

// Owner and type pairs indexed by head row; headRowOf maps internal formats 2 to 6 onto rows 3, 4,
// 0, 1 and 2.
const HeadRow kHeadTable[kHeadRows] = {
    {0x0101, 0x0002}, {0x0101, 0x0004}, {0x0101, 0x0006}, {0x001B, 0x0201},
    {0x001B, 0x0202}, {0x000C, 0x0C60}, {0x000C, 0x0D60}, {0x000C, 0x0E60},
};

namespace {

constexpr std::uint8_t kMarker[4] = {'D', 'Y', 0x06, 0x00};
constexpr std::uint8_t kBlockId[4] = {'D', 'Y', 'I', 'D'};
constexpr std::uint16_t kProductOwner = 0x000C;
constexpr std::uint16_t kProductType = 0x0C60;
// A pattern block: head, "DYID", marker, u16 data length, record.
constexpr int kPatternBlockSize = kSdkHeadSize + 4 + 4 + 2 + kPatternRecordSize;

// Heads and block data lengths are written with the most significant byte first.
void putBig16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
std::uint16_t big16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Native header fields and confidence bits are stored with the least significant byte first.
void putLittle32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t little32(const std::uint8_t* p) {
    // p[3] is widened before the shift so that its top bit never lands in the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

std::uint8_t* writePatternBlock(const std::uint8_t* record, std::uint8_t* out) {
    // Writes the head with field byte 0, then block id, marker, big-endian data length and record;
    // a null record gives zeros, which writeContainer uses for its second block.
    out = writeSdkHead(kRowPatternBlock, 0, out);
    std::memcpy(out, kBlockId, 4);
    std::memcpy(out + 4, kMarker, 4);
    putBig16(out + 8, kPatternBlockDataLength);
    if (record)
        std::memcpy(out + 10, record, kPatternRecordSize);
    else
        std::memset(out + 10, 0, kPatternRecordSize);
    return out + 10 + kPatternRecordSize;
}

// Checks the pattern block at `at` of a container of `size` bytes; its data
// length goes to *length. Returns the record's address, or null.
const std::uint8_t* patternBlock(const std::uint8_t* container, std::size_t size, std::size_t at,
                                 int* length) {
    // size - at is formed only once size >= at is known, so a large at cannot wrap past the
    // container's end.
    if (size < at || size - at < static_cast<std::size_t>(kPatternBlockSize)) return nullptr;
    const std::uint8_t* p = container + at;
    // checkSdkHead answers the head's length when it accepts the head, so any other answer means a
    // wrong or foreign head.
    if (checkSdkHead(p, kSdkHeadSize, kInternalPatternBlock, nullptr) != kSdkHeadSize) return nullptr;
    p += kSdkHeadSize;
    if (std::memcmp(p, kBlockId, 4) != 0 || std::memcmp(p + 4, kMarker, 4) != 0) return nullptr;
    if (length) *length = big16(p + 8);
    // The record starts ten bytes past the head, after the id, the marker and the two-byte length.
    return p + 10;
}

}  // namespace

// Unknown SDK formats answer -1, which engineTypeOf and headRowOf also treat as having no mapping.
int internalFormatOf(int sdkFormat) {
    switch (sdkFormat) {
    case kSdkIso: return 4;
    case kSdkIsoCardNormal: return 5;
    case kSdkIsoCardCompact: return 6;
    case kSdkRecord340: return kInternalRecord340;
    case kSdkAnsi: return 2;
    case kSdkAnsiExtended: return 3;
    case kSdkContainer: return kInternalContainer;
    default: return -1;
    }
}

int engineTypeOf(int internalFormat) {
    switch (internalFormat) {
    // Example: internal 4 gives engine type 10, internal 5 and 8 both give 11, and internal 1
    // stays 1.
    case 0: case 1: case 2: case 3: case 7: return internalFormat;
    case 4: return 10;
    case 5: case 8: return 11;
    case 6: case 9: return 12;
    case kInternalRecord340: return 13;
    default: return kEngineInvalid;
    }
}

int conversionTargetOf(int internalFormat) {
    switch (internalFormat) {
    // These formats have no conversion target; for all others the target is their engine type.
    case 0: case kInternalPatternBlock: case kInternalNativeBlock: case kInternalContainer: case kInternalRecord340:
        return kEngineInvalid;
    default:
        return engineTypeOf(internalFormat);
    }
}

int headRowOf(int internalFormat) {
    switch (internalFormat) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 0;
    case 5: return 1;
    case 6: return 2;
    default: return -1;
    }
}

std::uint8_t* writeSdkHead(int row, int fieldByte, std::uint8_t* out) {
    // A negative field byte or a row outside the table writes nothing and returns out, so chained
    // calls keep writing at the same place.
    if (fieldByte < 0 || row < 0 || row >= kHeadRows) return out;
    putBig16(out, kHeadTable[row].formatOwner);
    putBig16(out + 2, kHeadTable[row].formatType);
    // Control 8 plus presence word 0x0003 announce the field byte (bit 0) and the product owner
    // and type (bit 1), the fields written after them.
    out[4] = 0x08;
    // Field bytes above 255 keep only their low eight bits.
    out[5] = static_cast<std::uint8_t>(fieldByte);
    putBig16(out + 6, 0x0003);
    putBig16(out + 8, kProductOwner);
    putBig16(out + 10, kProductType);
    return out + kSdkHeadSize;
}

void writeNativeHeader(const SdkNativeHeader& h, std::uint8_t* out) {
    // Seven four-byte fields, 28 bytes in this order, which readNativeHeader reads back in the
    // same order.
    const std::int32_t f[7] = {h.resolution, h.finger, h.impression, h.width, h.height, h.quality, h.totalLength};
    for (int i = 0; i < 7; ++i) putLittle32(out + 4 * i, static_cast<std::uint32_t>(f[i]));
}

bool readNativeHeader(const std::uint8_t* data, std::size_t size, SdkNativeHeader* h) {
    if (!data || size < static_cast<std::size_t>(kNativeHeaderSize)) return false;
    std::int32_t f[7];
    for (int i = 0; i < 7; ++i) f[i] = static_cast<std::int32_t>(little32(data + 4 * i));
    *h = {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    return true;
}

int writeContainer(const std::uint8_t* native, const std::uint8_t* patternRecord, int templateBufferSize,
                   std::uint8_t* out) {
    SdkNativeHeader h;
    if (!native || !out || !readNativeHeader(native, kNativeHeaderSize, &h)) return -1;
    // The native template's own header supplies its total length, which decides how many bytes are
    // copied.
    const int L = h.totalLength;
    // Only L is bounded here; out must hold the two heads, marker, L bytes and two pattern blocks,
    // which this function does not check.
    if (L < kSmallestNative || L > templateBufferSize) return -1;
    // Field byte 3 tells containerLength that two pattern blocks follow.
    std::uint8_t* p = writeSdkHead(kRowContainer, 3, out);
    p = writeSdkHead(kRowNativeBlock, 0, p);
    std::memcpy(p, kMarker, 4);
    std::memcpy(p + 4, native, static_cast<std::size_t>(L));
    p = writePatternBlock(patternRecord, p + 4 + L);
    p = writePatternBlock(nullptr, p);
    // Returns the number of bytes written.
    return static_cast<int>(p - out);
}

int embeddedNativeLength(const std::uint8_t* container, std::size_t size, int templateBufferSize,
                         std::uint8_t* fieldByte) {
    if (!container || size < static_cast<std::size_t>(kContainerPrefix + kNativeHeaderSize)) return -1;
    std::uint8_t field = 0;
    if (checkSdkHead(container, kSdkHeadSize, kInternalContainer, &field) != kSdkHeadSize) return -1;
    if (checkSdkHead(container + kSdkHeadSize, kSdkHeadSize, kInternalNativeBlock, nullptr) != kSdkHeadSize)
        return -1;
    if (std::memcmp(container + 2 * kSdkHeadSize, kMarker, 4) != 0) return -1;
    SdkNativeHeader h;
    // The result can go unchecked because the size test above already covers kContainerPrefix plus
    // a native header.
    readNativeHeader(container + kContainerPrefix, kNativeHeaderSize, &h);
    const int L = h.totalLength;
    if (L < kSmallestNative || L > templateBufferSize) return -1;
    // The first size test keeps this subtraction from underflowing; it ensures L bytes really
    // follow the prefix, so callers may copy them.
    if (size - kContainerPrefix < static_cast<std::size_t>(L)) return -1;
    if (fieldByte) *fieldByte = field;
    return L;
}

int containerToNative(const std::uint8_t* container, std::size_t size, int templateBufferSize, std::uint8_t* out) {
    if (!out) return -1;
    const int L = embeddedNativeLength(container, size, templateBufferSize);
    if (L < 0) return -1;
    std::memcpy(out, container + kContainerPrefix, static_cast<std::size_t>(L));
    return L;
}

bool readPatternRecord(const std::uint8_t* container, std::size_t size, int templateBufferSize,
                       std::uint8_t* record) {
    std::uint8_t n = 0;
    const int L = embeddedNativeLength(container, size, templateBufferSize, &n);
    // A field byte below 2 means no pattern block follows, so there is no record to read.
    if (L < 0 || n < 2 || !record) return false;
    const std::uint8_t* r = patternBlock(container, size, static_cast<std::size_t>(kContainerPrefix + L), nullptr);
    if (!r) return false;
    std::memcpy(record, r, kPatternRecordSize);
    return true;
}

int containerLength(const std::uint8_t* container, std::size_t size, int templateBufferSize) {
    std::uint8_t n = 0;
    const int L = embeddedNativeLength(container, size, templateBufferSize, &n);
    if (L < 0) return -1;
    // Example: field byte 1 and L = 500 give 500 + kContainerPrefix.
    if (n < 2) return L + kContainerPrefix;
    const std::size_t patternAt = static_cast<std::size_t>(kContainerPrefix + L);
    int f = 0;
    if (!patternBlock(container, size, patternAt, &f)) return -1;
    // Example: field byte 2, L = 500 and a block data length of 10 give 500 + 10 + 40 = 550.
    if (n == 2) return L + f + 40;
    int g = 0;
    // The second block is sought a fixed kPatternBlockSize after the first, whatever the first
    // block's data length says; any field byte above 2 counts both blocks.
    if (!patternBlock(container, size, patternAt + kPatternBlockSize, &g)) return -1;
    return L + f + g + 52;
}

void writePatternRecord(std::uint8_t patternClass, float confidence, std::uint8_t* record) {
    std::uint32_t bits;
    // memcpy copies the float's bit pattern into an integer without casting pointers between the
    // two types.
    std::memcpy(&bits, &confidence, 4);
    record[0] = patternClass;
    // Byte 0 holds the class and bytes 1 to 4 the confidence bits; readPatternRecordFields
    // reverses this.
    putLittle32(record + 1, bits);
}

void readPatternRecordFields(const std::uint8_t* record, std::uint8_t* patternClass, float* confidence) {
    const std::uint32_t bits = little32(record + 1);
    // Either output may be null to skip it.
    if (patternClass) *patternClass = record[0];
    if (confidence) std::memcpy(confidence, &bits, 4);
}

}  // namespace sdkfmt
