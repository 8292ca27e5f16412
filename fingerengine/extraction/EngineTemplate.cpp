/*
 * Builds and reads the engine template byte string. On the writing side, Codex::measureTemplate
 * packs the singular-point and minutia records into their planes with packRecordSection. It also
 * checks the mask and ridge sections already left in planes and fills templateHead with lengths,
 * back-to-back offsets and the total size. Codex::writeTemplate must follow it: it copies that
 * head and each non-empty section's plane bytes in section order, then writes the checksum. On the
 * reading side, readEngineTemplate checks sizes, offsets and checksum before it unpacks the record
 * sections and the run-length mask.
 */
#include "fingerengine/extraction/EngineTemplate.h"

#include <cstring>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

// Indexed by TemplateSection: the plane key and level whose bytes hold each section.
// measureTemplate and writeTemplate both look planes up here, so the two stay in step.
const SectionPlane kSectionPlanes[kTemplateSections] = {{178, 3}, {177, 1}, {180, 3}, {181, 3}, {182, 3}, {179, 1}};
// Widths for the eight record fields. packRecordSection overwrites entries 0, 1 and 3 from the
// data, so only kind, quality, direction and the two unstored bytes take their width from here.
// Singular points get a 5-bit kind, a 6-bit quality and an 8-bit direction, and fields 6 and 7 get
// no bits.
const int kSingularWidths[8] = {0, 0, 5, 0, 6, 8, 0, 0};
// Minutiae get a 1-bit kind and an 8-bit quality and direction.
const int kMinutiaWidths[8] = {0, 0, 1, 0, 8, 8, 0, 0};

namespace {

// Largest width one 4-bit nibble of the section head can hold.
constexpr int kMaxWidth = 15;

// Little-endian stores and loads: byte 0 is the low byte.
void put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
unsigned get16(const std::uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Least-significant-bit-first writer; a byte is cleared when its first bit
// is written.
struct BitWriter {
    std::uint8_t* data;
    // Absolute bit position from data: the byte is bit >> 3 and the bit within it is bit & 7.
    std::int64_t bit = 0;
    void put(std::uint32_t value, int width) {
        for (int b = 0; b < width; ++b, ++bit) {
            std::uint8_t& byte = data[bit >> 3];
            // Clearing a byte on its first bit means dst need not be zeroed beforehand. A final
            // partial byte keeps zeros in its unused high bits.
            if ((bit & 7) == 0) byte = 0;
            if ((value >> b) & 1u) byte = static_cast<std::uint8_t>(byte | (1u << (bit & 7)));
        }
    }
};

// Reader of the same stream; the caller has checked that every bit it asks
// for lies inside the section.
struct BitReader {
    const std::uint8_t* data;
    std::int64_t bit = 0;
    // Bit b of the result comes from stream bit `bit + b`, mirroring BitWriter::put. Width 0
    // returns 0 and consumes nothing.
    std::uint32_t get(int width) {
        std::uint32_t v = 0;
        for (int b = 0; b < width; ++b, ++bit)
            if ((data[bit >> 3] >> (bit & 7)) & 1u) v |= 1u << b;
        return v;
    }
};

// Field f of a record in packing order: x, y, kind, value, quality, direction, then the two unused
// bytes. x and y are int32 values reinterpreted as unsigned, and the writer keeps only their low
// bits.
std::uint32_t fieldOf(const EngineRecord& r, int f) {
    switch (f) {
    case 0: return static_cast<std::uint32_t>(r.x);
    case 1: return static_cast<std::uint32_t>(r.y);
    case 2: return r.kind;
    case 3: return r.value;
    case 4: return r.quality;
    case 5: return r.direction;
    case 6: return r.unused[0];
    default: return r.unused[1];
    }
}

}  // namespace

// Counts up while 2^b <= m. So m=0 gives 0, m=1 gives 1, m=255 gives 8 and m=256 gives 9, while a
// negative m gives 0. The cap at 63 keeps the shift inside 64 bits.
int bitsFor(std::int64_t m) {
    int b = 0;
    while (b < 63 && (std::int64_t(1) << b) <= m) ++b;
    return b;
}

// The maxima start at 0, so a negative x, y or value never widens a field. widths is both input
// and output: entries 0, 1 and 3 are replaced and every entry is clamped, so the caller gets the
// widths actually written.
int packRecordSection(std::uint8_t* dst, int capacity, const EngineRecord* records, int count, int widths[8]) {
    if (count < 0 || (count > 0 && !records)) return -1;
    std::int64_t maxX = 0, maxY = 0, maxValue = 0;
    for (int i = 0; i < count; ++i) {
        if (records[i].x > maxX) maxX = records[i].x;
        if (records[i].y > maxY) maxY = records[i].y;
        if (records[i].value > maxValue) maxValue = records[i].value;
    }
    widths[0] = bitsFor(maxX);
    widths[1] = bitsFor(maxY);
    widths[3] = bitsFor(maxValue);
    int perRecord = 0;
    for (int f = 0; f < 8; ++f) {
        widths[f] = clampInt(widths[f], 0, kMaxWidth);
        perRecord += widths[f];
    }
    // Head plus records, rounded up to whole bytes. Example with the minutia widths and maxima x
    // 300, y 400, value 100: widths 9, 9, 1, 7, 8, 8, 0, 0 make 42 bits a record. Ten records take
    // 420 bits, which is 53 bytes, so the section is 57 bytes.
    const std::int64_t length = 4 + (std::int64_t(perRecord) * count + 7) / 8;
    // The length is computed in 64 bits before the capacity test, so a large count cannot wrap.
    // With count 0 the section is the 4-byte head alone.
    if (!dst || length > capacity) return -1;
    // Byte i holds width 2i in its low nibble and width 2i+1 in its high nibble.
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(widths[2 * i] | widths[2 * i + 1] << 4);
    BitWriter w{dst + 4};
    for (int i = 0; i < count; ++i)
        for (int f = 0; f < 8; ++f) w.put(fieldOf(records[i], f), widths[f]);
    return static_cast<int>(length);
}

// Only the first six nibbles are read, so the widths in the fourth head byte never count toward a
// record.
int unpackPackedFields(EngineRecord* out, int capacity, const std::uint8_t* section, std::size_t length) {
    if (length == 0) return 0;
    if (length < 4 || !section) return kTemplateMalformed;
    const std::uint32_t headWord = get32(section);
    int w[6];
    int perRecord = 0;
    for (int f = 0; f < 6; ++f) {
        w[f] = static_cast<int>((headWord >> (4 * f)) & 0xF);
        perRecord += w[f];
    }
    const std::int64_t dataBits = (static_cast<std::int64_t>(length) - 4) * 8;
    // Without this, a zero-bit record would never advance r.bit and the loop below would not end.
    if (perRecord == 0) return length == 4 ? 0 : kTemplateMalformed;
    BitReader r{section + 4};
    int count = 0;
    // Records are read while the bytes begun stay short of the length.
    while (4 + (r.bit + 7) / 8 < static_cast<std::int64_t>(length)) {
        // Example: with 42-bit records and length 57, ten records bring bit to 420, and 4 + 53 =
        // 57 stops the loop with count 10. A record running past the data bits, a full output or a
        // null out fails instead.
        if (r.bit + perRecord > dataBits || count >= capacity || !out) return kTemplateMalformed;
        EngineRecord& rec = out[count++];
        rec.x = static_cast<std::int32_t>(r.get(w[0]));
        rec.y = static_cast<std::int32_t>(r.get(w[1]));
        rec.kind = static_cast<std::uint8_t>(r.get(w[2]));
        // The bias is added back and the uint8 cast wraps, so a stored 240 reads as 8.
        rec.value = static_cast<std::uint8_t>(r.get(w[3]) + kTemplateValueBias);
        rec.quality = static_cast<std::uint8_t>(r.get(w[4]));
        rec.direction = static_cast<std::uint8_t>(r.get(w[5]));
    }
    return 4 + (r.bit + 7) / 8 == static_cast<std::int64_t>(length) ? count : kTemplateMalformed;
}

// Reads the head's first section offset and the u8 singular length. n > length - at is tested only
// after at <= length, so the subtraction cannot wrap.
int unpackSingularPoints(EngineRecord* out, int capacity, const std::uint8_t* t, std::size_t length) {
    if (!t || length < kEngineTemplateHeadSize) return kTemplateMalformed;
    const std::uint32_t at = get32(t + head::kFirstOffset);
    const std::uint32_t n = t[head::kSingularLength];
    if (at > length || n > length - at) return kTemplateMalformed;
    return unpackPackedFields(out, capacity, t + at, n);
}

// The size at offset 0 must already be set, and t must hold that many bytes. For a 1445-byte
// template the sum covers bytes 0..1443 and lands in byte 1444. A size of 0 writes nothing.
std::uint8_t writeChecksum(std::uint8_t* t) {
    const std::uint32_t size = get32(t + head::kSize);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i + 1 < size; ++i) sum = (sum + t[i]) % 251;
    if (size > 0) t[size - 1] = static_cast<std::uint8_t>(sum);
    return static_cast<std::uint8_t>(sum);
}

// Room for the head and checksum byte, and a stated size inside length, are required before any
// byte is summed. Failure returns 0, not an error code.
int verifyChecksum(const std::uint8_t* t, std::size_t length) {
    if (!t || length < kEngineTemplateHeadSize + 1) return 0;
    const std::uint32_t size = get32(t + head::kSize);
    if (size < kEngineTemplateHeadSize + 1 || size > length) return 0;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i + 1 < size; ++i) sum = (sum + t[i]) % 251;
    return t[size - 1] == sum ? 1 : 0;
}

// This form takes the size at offset 0 as the length, so only its lower bound is checked; t must
// hold that many bytes.
int verifyChecksum(const std::uint8_t* t) {
    if (!t) return 0;
    return verifyChecksum(t, get32(t + head::kSize));
}

// Width and height must fit the u16 head fields. The head is written last, since the runs start at
// byte 4.
int encodeMaskSection(const std::uint8_t* cells, int width, int height, std::uint8_t* dst, int capacity) {
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF || !dst || capacity < 4) return -1;
    int at = 4;
    // Every byte goes through emit, which refuses rather than writes past capacity. A refusal
    // makes the whole encode return -1 and leaves a partial section in dst.
    auto emit = [&](int byte) {
        if (at >= capacity) return false;
        dst[at++] = static_cast<std::uint8_t>(byte);
        return true;
    };
    // A run is flushed as pairs (255, 0) while it is longer than 255, then
    // its remaining length.
    auto flush = [&](std::int64_t run) {
        // Example: a run of 300 is written 255, 0, 45. The decoder fills 255 cells, toggles for an
        // empty run of the other value, toggles back and fills 45, so the values still alternate.
        while (run > 255) {
            if (!emit(255) || !emit(0)) return false;
            run -= 255;
        }
        return emit(static_cast<int>(run));
    };
    // Runs start with value 0, so a grid whose first cell is set begins with an empty run byte 0.
    int value = 0;
    std::int64_t run = 0;
    const std::int64_t n = std::int64_t(width) * height;
    for (std::int64_t i = 0; i < n; ++i) {
        const int cell = cells[i] ? 1 : 0;
        if (cell == value) {
            ++run;
        } else {
            if (!flush(run)) return -1;
            run = 1;
            value = cell;
        }
    }
    // The last run is flushed even when it is 0, as for an empty grid, so every section has at
    // least one run byte.
    if (!flush(run)) return -1;
    put16(dst, static_cast<unsigned>(width));
    put16(dst + 2, static_cast<unsigned>(height));
    return at;
}

// The product of the two u16 sides is formed in 64 bits. A grid larger than capacity is refused
// before any cell is written, and cells receive 0 and 1 bytes. width and height may be null and
// are written only on success.
int decodeMaskSection(const std::uint8_t* section, std::size_t length, std::uint8_t* cells, int capacity, int* width,
                      int* height) {
    if (!section || length < 4) return kTemplateMalformed;
    const int w = static_cast<int>(get16(section)), h = static_cast<int>(get16(section + 2));
    const std::int64_t n = std::int64_t(w) * h;
    if (n > capacity || (n > 0 && !cells)) return kTemplateMalformed;
    std::int64_t filled = 0;
    int value = 0;
    for (std::size_t i = 4; i < length; ++i) {
        const int run = section[i];
        // Each byte is one run. A run that would overrun the grid is refused, so memset never
        // writes past n cells.
        if (filled + run > n) return kTemplateMalformed;
        std::memset(cells + filled, value, static_cast<std::size_t>(run));
        filled += run;
        value ^= 1;
    }
    if (filled != n) return kTemplateMalformed;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// Each check comes before the bytes it guards are used: first the size and its copy at kSizeAgain,
// then the offsets, then the checksum, then the sections. On failure out may already hold some
// fields.
int readEngineTemplate(const std::uint8_t* t, std::size_t length, EngineTemplateContents* out) {
    if (!t || !out || length < kEngineTemplateHeadSize + 1) return kTemplateMalformed;
    const std::uint32_t size = get32(t + head::kSize);
    if (size < kEngineTemplateHeadSize + 1 || size > length || get32(t + head::kSizeAgain) != size)
        return kTemplateMalformed;
    const std::uint32_t lengths[kTemplateSections] = {
        t[head::kSingularLength],     get16(t + head::kMinutiaLength), get16(t + head::kSectionThreeLength),
        get16(t + head::kSectionFourLength), get16(t + head::kMaskLength), get32(t + head::kRidgeLength)};
    // The sections follow the head without gaps and end at the checksum byte.
    std::uint64_t expected = kEngineTemplateHeadSize;
    // The running offset is a u64, so a u32 ridge length cannot wrap it.
    for (int s = 0; s < kTemplateSections; ++s) {
        const std::uint32_t offset = get32(t + head::kFirstOffset + 4 * s);
        if (offset != expected) return kTemplateMalformed;
        out->sectionOffset[s] = offset;
        out->sectionLength[s] = lengths[s];
        expected += lengths[s];
    }
    // The checksum is summed only after the layout checks, over size - 1 bytes known to lie inside
    // length.
    if (get32(t + head::kChecksumOffset) != expected || expected + 1 != size) return kTemplateMalformed;
    if (!verifyChecksum(t, length)) return kTemplateMalformed;

    out->size = size;
    out->formatLetter = t[head::kFormatLetter];
    out->fingerCode = t[head::kFingerCode];
    out->inputResolution = static_cast<std::uint16_t>(get16(t + head::kInputResolution));
    out->workingResolution = static_cast<std::uint16_t>(get16(t + head::kWorkingResolution));
    out->imageQuality = t[head::kImageQuality];
    out->ridgeSpacing = t[head::kRidgeSpacing];
    out->patternFlags = t[head::kPatternFlags];
    out->scanLetter = t[head::kScanLetter];
    out->displacementWindow = t[head::kDisplacementWindow];
    out->angleWindow = t[head::kAngleWindow];
    out->kernelSize = t[head::kKernelSize];
    out->imageWidth = static_cast<std::uint16_t>(get16(t + head::kImageWidth));
    out->imageHeight = static_cast<std::uint16_t>(get16(t + head::kImageHeight));

    // Records go into out's fixed arrays: at most 16 singular points and 255 minutiae. More
    // records fail the whole read.
    const int sp = unpackPackedFields(out->singular, kTemplateSingularCapacity, t + out->sectionOffset[kSectionSingular],
                                      out->sectionLength[kSectionSingular]);
    if (sp < 0) return kTemplateMalformed;
    out->singularCount = sp;
    const int mn = unpackPackedFields(out->minutiae, 255, t + out->sectionOffset[kSectionMinutiae],
                                      out->sectionLength[kSectionMinutiae]);
    if (mn < 0) return kTemplateMalformed;
    out->minutiaCount = mn;
    // Reset so a template without a mask reports a 0 x 0 grid. The mask array holds 65536 cells,
    // so a 256 x 256 grid is the largest one accepted.
    out->maskWidth = out->maskHeight = 0;
    if (out->sectionLength[kSectionMask] > 0 &&
        decodeMaskSection(t + out->sectionOffset[kSectionMask], out->sectionLength[kSectionMask], out->mask,
                          static_cast<int>(sizeof out->mask), &out->maskWidth, &out->maskHeight) != 0)
        return kTemplateMalformed;
    return 0;
}

// dst must hold 21 bytes, and every field not set here stays 0. The stored fields are bytes 0-3 =
// 21 + templateSize, byte 4 = 1, bytes 11-12 = the minutia count, byte 13 = the count whose
// quality has bit 7 clear, byte 14 = the image quality.
void writeNativeFingerHead(std::uint8_t* dst, int templateSize, const EngineRecord* minutiae, int minutiaCount,
                           std::uint8_t imageQuality) {
    std::memset(dst, 0, kNativeFingerHeadBytes);
    put32(dst, static_cast<std::uint32_t>(kNativeFingerHeadBytes + templateSize));
    dst[4] = 1;
    int reliable = 0;
    for (int i = 0; i < minutiaCount; ++i) reliable += (minutiae[i].quality & 0x80) == 0;
    put16(dst + 11, static_cast<unsigned>(minutiaCount));
    dst[13] = static_cast<std::uint8_t>(reliable);
    dst[14] = imageQuality;
}

// ---- the engine's writer ----------------------------------------------------------

int Codex::packRecords(std::uint8_t* dst, int capacity, const EngineRecord* records, int count, int widths[8]) {
    return packRecordSection(dst, capacity, records, count, widths);
}

// Must run before writeTemplate, which copies the templateHead and sectionLength filled here.
// Returns the total size, or -3. On -3, templateHead is left as it was, but the record sections'
// lengths and singularCount may already have changed.
int Codex::measureTemplate(int* size) {
    // This clamps the member itself, so the count stays cut to 10 after the call.
    if (singularCount > kTemplateSingularLimit) singularCount = kTemplateSingularLimit;
    // Record sections are packed into their planes; a plane that cannot be
    // had or a section that does not fit fails the run instead of overflowing.
    auto packInto = [&](TemplateSection s, const EngineRecord* records, int count, const int* widths) {
        const SectionPlane& p = kSectionPlanes[s];
        std::uint8_t* dst = getOrCreatePlane(p.key, p.level);
        // A copy, since packRecords writes the widths back and the tables are const.
        int w[8];
        std::memcpy(w, widths, sizeof w);
        // The plane level's size is the capacity, so a section is never packed past its plane.
        const int n = dst ? packRecords(dst, level[p.level].size, records, count, w) : -1;
        if (n < 0) return false;
        sectionLength[s] = n;
        return true;
    };
    if (!packInto(kSectionSingular, singularPoints, singularCount, kSingularWidths)) return -3;
    if (minutiaCount > 0 && !minutiae) return -3;
    if (!packInto(kSectionMinutiae, minutiae, minutiaCount, kMinutiaWidths)) return -3;
    sectionLength[kSectionThree] = 0;
    sectionLength[kSectionFour] = 0;
    // The mask and ridge-relation sections were written by their stages.
    for (int s = kSectionMask; s <= kSectionRidgeRelations; ++s) {
        // A negative length from a stage fails. A non-empty section must have its plane and fit
        // its level.
        if (sectionLength[s] < 0) return -3;
        if (sectionLength[s] == 0) continue;
        const SectionPlane& p = kSectionPlanes[s];
        if (planeExists(p.key, p.level) < 0 || sectionLength[s] > level[p.level].size) return -3;
    }
    // The head stores the singular length in one byte and the minutia and mask lengths in two, so
    // larger sections cannot be described.
    if (sectionLength[kSectionSingular] > 0xFF || sectionLength[kSectionMinutiae] > 0xFFFF ||
        sectionLength[kSectionMask] > 0xFFFF)
        return -3;

    std::uint8_t* h = templateHead;
    std::memset(h, 0, sizeof templateHead);
    h[head::kFormatLetter] = kFormatLetterI;
    h[head::kFingerCode] = fingerCode;
    put16(h + head::kInputResolution, inputResolution);
    put16(h + head::kWorkingResolution, workingResolution);
    h[head::kImageQuality] = imageQuality;
    h[head::kRidgeSpacing] = ridgeSpacing;
    h[head::kPatternFlags] = patternFlags;
    h[head::kScanLetter] = scanLetter;
    h[head::kDisplacementWindow] = headByte15;
    h[head::kAngleWindow] = headByte16;
    h[head::kKernelSize] = kernelSize;
    h[head::kSingularLength] = static_cast<std::uint8_t>(sectionLength[kSectionSingular]);
    put16(h + head::kMinutiaLength, static_cast<unsigned>(sectionLength[kSectionMinutiae]));
    put16(h + head::kSectionThreeLength, 0);
    put16(h + head::kSectionFourLength, 0);
    put16(h + head::kMaskLength, static_cast<unsigned>(sectionLength[kSectionMask]));
    put32(h + head::kRidgeLength, static_cast<std::uint32_t>(sectionLength[kSectionRidgeRelations]));
    put16(h + head::kImageWidth, static_cast<unsigned>(level[0].width));
    put16(h + head::kImageHeight, static_cast<unsigned>(level[0].height));
    // Offsets add up from the end of the head. Example: lengths 20, 57, 0, 0, 300, 1000 give
    // offsets 67, 87, 144, 144, 144, 444, a checksum at 1444 and a total of 1445.
    std::uint32_t offset = kEngineTemplateHeadSize;
    for (int s = 0; s < kTemplateSections; ++s) {
        put32(h + head::kFirstOffset + 4 * s, offset);
        offset += static_cast<std::uint32_t>(sectionLength[s]);
    }
    put32(h + head::kChecksumOffset, offset);
    // One byte is added for the checksum. The total goes both at offset 0 and at kSizeAgain, which
    // readEngineTemplate requires to agree.
    const std::uint32_t total = offset + 1;
    put32(h + head::kSizeAgain, total);
    put32(h + head::kSize, total);
    if (size) *size = static_cast<int>(total);
    return static_cast<int>(total);
}

// dst must hold the total measureTemplate returned. Sections are copied back to back in section
// order, skipping empty ones, which matches the offsets the head states.
int Codex::writeTemplate(std::uint8_t* dst) {
    if (!dst) return -3;
    std::memcpy(dst, templateHead, kEngineTemplateHeadSize);
    std::uint8_t* at = dst + kEngineTemplateHeadSize;
    for (int s = 0; s < kTemplateSections; ++s) {
        const int n = sectionLength[s];
        if (n <= 0) continue;
        const SectionPlane& p = kSectionPlanes[s];
        const std::uint8_t* src = planeIfExists(p.key, p.level);
        if (!src || n > level[p.level].size) return -3;
        std::memcpy(at, src, static_cast<std::size_t>(n));
        at += n;
    }
    // Reads the total from the copied head at offset 0 and writes the last byte. The return value
    // is that same total.
    writeChecksum(dst);
    return static_cast<int>(get32(dst + head::kSize));
}

}  // namespace dy6t
