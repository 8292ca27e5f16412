#pragma once
// The engine template: the byte string the extraction engine hands out after
// the 21-byte finger head of a native payload. A 67-byte head, six sections
// (singular points, minutiae, two always-empty sections, the foreground mask,
// the ridge relations) and a checksum byte. Little-endian throughout.
//
// Record sections are bit-packed: a 4-byte head of eight 4-bit field widths,
// then per record the fields x, y, kind, value, quality, direction (and two
// bytes that are never stored), each with its width, least significant bit
// first. The reader adds 24 to the value byte (byte 9): templates carry it
// 24 lower than the engine reads it back, and every reader relies on that.
//
// Everything that reads outside bytes checks lengths first and fails with
// kTemplateMalformed instead of reading past its input.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/EngineRecord.h"

namespace dy6t {

constexpr int kEngineTemplateHeadSize = 67;
constexpr int kEngineTemplateMaxSize = 0x3000;  // callers refuse larger templates
constexpr int kTemplateMalformed = -8;
constexpr int kTemplateSingularLimit = 10;  // the writer keeps the first 10
constexpr int kTemplateSingularCapacity = 16;  // the reader accepts up to 16
constexpr int kTemplateValueBias = 24;

// Sections in template order, and their index in Codex::sectionLength.
enum TemplateSection : int {
    kSectionSingular = 0,
    kSectionMinutiae = 1,
    kSectionThree = 2,
    kSectionFour = 3,
    kSectionMask = 4,
    kSectionRidgeRelations = 5,
    kTemplateSections = 6,
};

// Plane (key, level) that holds each section's bytes in the engine.
struct SectionPlane {
    int key;
    int level;
};
extern const SectionPlane kSectionPlanes[kTemplateSections];

// Head offsets.
namespace head {
constexpr int kSize = 0;
constexpr int kFormatLetter = 4;
constexpr int kFingerCode = 5;
constexpr int kInputResolution = 6;
constexpr int kWorkingResolution = 8;
constexpr int kImageQuality = 10;
constexpr int kRidgeSpacing = 11;
constexpr int kPatternFlags = 12;
constexpr int kScanLetter = 13;
constexpr int kDisplacementWindow = 15;
constexpr int kAngleWindow = 16;
constexpr int kKernelSize = 17;
constexpr int kSingularLength = 18;   // u8
constexpr int kMinutiaLength = 19;    // u16
constexpr int kSectionThreeLength = 21;
constexpr int kSectionFourLength = 23;
constexpr int kMaskLength = 25;
constexpr int kRidgeLength = 27;      // u32
constexpr int kImageWidth = 31;
constexpr int kImageHeight = 33;
constexpr int kFirstOffset = 35;      // seven u32 offsets: six sections, then the checksum
constexpr int kChecksumOffset = 59;
constexpr int kSizeAgain = 63;
}  // namespace head

constexpr std::uint8_t kFormatLetterI = 'I';

// Field widths the writer uses (0, 1 and 3 are completed from the data).
extern const int kSingularWidths[8];
extern const int kMinutiaWidths[8];

// Smallest b with 2^b > m (0 for m <= 0).
int bitsFor(std::int64_t m);

// Packs `count` records into dst (capacity bytes): widths 0, 1 and 3 are
// completed from the data (capped at 15, the largest a 4-bit width holds;
// wider values lose their high bits, as every narrower field does). Returns
// the section length, or -1 when it would not fit.
int packRecordSection(std::uint8_t* dst, int capacity, const EngineRecord* records, int count, int widths[8]);

// Reads a packed record section of `length` bytes into at most `capacity`
// records. The record count; 0 for length 0; kTemplateMalformed when the
// section is shorter than its head, when its records do not end exactly at
// `length`, when records have no bits but bytes are left, or when more than
// `capacity` records would be read. Bytes 12 and 13 of each record are left.
int unpackPackedFields(EngineRecord* out, int capacity, const std::uint8_t* section, std::size_t length);

// The singular-point section of a template of `length` bytes, through the
// head's offset and length fields (checked against `length`).
int unpackSingularPoints(EngineRecord* out, int capacity, const std::uint8_t* engineTemplate, std::size_t length);

// Checksum byte: the sum of the template's bytes before it, modulo 251; the
// template's size is read from offset 0. Returns the byte written.
std::uint8_t writeChecksum(std::uint8_t* t);
// 1 when the stored byte matches, else 0; also 0 when the size at offset 0 is
// below the head, or above `length` for the bounded form.
int verifyChecksum(const std::uint8_t* t);
int verifyChecksum(const std::uint8_t* t, std::size_t length);

// Mask section: u16 width and height of the cell grid, then runs of
// alternating values starting with 0 (a run above 255 becomes 255, 0, ...).
// Returns the section length, or -1 when dst cannot hold it.
int encodeMaskSection(const std::uint8_t* cells, int width, int height, std::uint8_t* dst, int capacity);
// Decodes a mask section into `cells` (capacity bytes); writes the grid size.
// 0, or kTemplateMalformed when the runs do not cover the grid exactly, the
// section is shorter than its head or the grid does not fit `capacity`.
int decodeMaskSection(const std::uint8_t* section, std::size_t length, std::uint8_t* cells, int capacity,
                      int* width, int* height);

// The 21-byte finger head in front of the engine template in a native
// payload (little-endian, unaligned fields).
#pragma pack(push, 1)
struct NativeFingerHead {
    std::uint32_t payloadSize;   // 21 + engine template size
    std::uint8_t one;            // 1
    std::uint8_t reserved5[5];   // 0
    std::uint8_t impression;     // low byte of the caller's impression code (set by the extraction export)
    std::uint16_t minutiaCount;
    std::uint8_t reliableMinutiae;  // quality byte with bit 7 clear
    std::uint8_t imageQuality;      // engine template byte 10
    std::uint8_t flags;             // bit 0 set by the extraction export
    std::uint16_t cropX;            // where the engine's window starts in the source image
    std::uint16_t cropY;
    std::uint8_t reserved20;
};
#pragma pack(pop)
static_assert(sizeof(NativeFingerHead) == 21, "the finger head is 21 bytes");
constexpr int kNativeFingerHeadBytes = 21;

// Writes the finger head for an engine template of `templateSize` bytes at
// dst (21 bytes) from the engine's minutia list and the template's quality
// byte; impression, flags and crop position are left 0 for the extraction
// export to complete.
void writeNativeFingerHead(std::uint8_t* dst, int templateSize, const EngineRecord* minutiae, int minutiaCount,
                           std::uint8_t imageQuality);

// A whole template read back: head fields, sections and the decoded records.
struct EngineTemplateContents {
    std::uint32_t size = 0;
    std::uint8_t formatLetter = 0;
    std::uint8_t fingerCode = 0;
    std::uint16_t inputResolution = 0;
    std::uint16_t workingResolution = 0;
    std::uint8_t imageQuality = 0;
    std::uint8_t ridgeSpacing = 0;
    std::uint8_t patternFlags = 0;
    std::uint8_t scanLetter = 0;
    std::uint8_t displacementWindow = 0;
    std::uint8_t angleWindow = 0;
    std::uint8_t kernelSize = 0;
    std::uint16_t imageWidth = 0;
    std::uint16_t imageHeight = 0;
    std::uint32_t sectionOffset[kTemplateSections] = {};
    std::uint32_t sectionLength[kTemplateSections] = {};
    EngineRecord singular[kTemplateSingularCapacity] = {};
    int singularCount = 0;
    EngineRecord minutiae[255] = {};
    int minutiaCount = 0;
    int maskWidth = 0;
    int maskHeight = 0;
    std::uint8_t mask[256 * 256] = {};  // cell grid of the mask section
};

// Reads and checks a template of `length` bytes: head sizes and offsets
// consistent and inside `length`, checksum, record sections and mask. 0, or
// kTemplateMalformed.
int readEngineTemplate(const std::uint8_t* t, std::size_t length, EngineTemplateContents* out);

}  // namespace dy6t
