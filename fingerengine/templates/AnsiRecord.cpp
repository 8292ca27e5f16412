/*
 * Converts between the in-memory DY5C template and big-endian ANSI finger minutiae records. Every
 * writer uses writeHead for the shared 30-byte head, then appends 6-byte minutiae. The extended
 * form also appends a ridge-count block and a core block. writeFromPivot works from a DY5CTemplate
 * and writeAnsiRecordFromRaw from raw minutiae. Both readers go through readCommon, which bounds
 * every access by the record's stated length, rescales positions by 197 over the stored pixels per
 * centimetre and rebuilds each minutia's polar form around a centre. splitView,
 * findAnsiCoreAndDeltas and locateAnsiView walk one view layout: a 4-byte head, 6 bytes per
 * minutia, a 2-byte extended-data length, then blocks whose length counts their own 4-byte head.
 */
#include "fingerengine/templates/AnsiRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fingerengine/templates/ImageSizeAt500.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// writeHead copies these bytes and then overwrites bytes 8-9 with the record length and 12-13 with
// the product type, so only bytes 0-7 and 10-11 survive as given.
constexpr std::uint8_t kHeadStart[14] = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0x00, 0x0C, 0x0A, 0x50};

// At 500 dpi this gives 500 / 2.54 = 196.85, rounded to 197, which is why 197 stands for 500 dpi
// in the scale factors below and in readCommon.
int pixelsPerCentimetre(int dpi) { return roundAddHalf(static_cast<float>(dpi) / 2.54f); }

// The 26-byte record head and the 4-byte head of the single view.
void writeHead(std::uint8_t* out, int length, std::uint16_t productType, int width, int height, int ppcm,
               int fingerPos, int impression, int quality, int count) {
    // The head also carries zero at 14-15, width and height at 16-19, and the same resolution for
    // both axes at 20-23. Byte 24 is 1 and reserved byte 25 is 0, which checkAnsiRecordHeader
    // requires. Bytes 26-29 form the view head: finger position, impression in the low 4 bits,
    // quality and minutia count. out must hold at least 30 bytes.
    std::memcpy(out, kHeadStart, sizeof kHeadStart);
    putBe16(out + 8, static_cast<unsigned>(length));
    putBe16(out + 12, productType);
    putBe16(out + 14, 0);
    putBe16(out + 16, static_cast<unsigned>(width));
    putBe16(out + 18, static_cast<unsigned>(height));
    putBe16(out + 20, static_cast<unsigned>(ppcm));
    putBe16(out + 22, static_cast<unsigned>(ppcm));
    out[24] = 1;
    out[25] = 0;
    out[26] = static_cast<std::uint8_t>(fingerPos);
    out[27] = static_cast<std::uint8_t>(impression & 0x0F);
    out[28] = static_cast<std::uint8_t>(quality);
    out[29] = static_cast<std::uint8_t>(count);
}

// Direction code into the counter-clockwise 2-degree angle byte.
std::uint8_t angleByteOf(const DY5CTemplate& t, const DY5CMinutia& m) {
    // This is the negation, mod 80, of minutiaDirection, so the clockwise code becomes
    // counter-clockwise; one 4.5-degree code is 2.25 two-degree units. Example: recordDirection 0
    // and radial plus relative 10 give a = 70, and 70 x 2.25 = 157.5 rounds to byte 158, which
    // ansiMinutiaPolarToCentre turns back into code 10.
    long long a = (static_cast<long long>(t.recordDirection) - m.relativeDirection - m.radialAngle + 80) % 80;
    // The remainder is negative when radialAngle plus relativeDirection exceeds recordDirection +
    // 80; after this step bytes range 0..178.
    if (a < 0) a += 80;
    return static_cast<std::uint8_t>(roundAddHalf(static_cast<float>(a) * 2.25f));
}

// False, writing nothing, for a position the record's 14 bits cannot hold.
bool writeMinutia(std::uint8_t* p, int x, int y, bool bifurcation, std::uint8_t angle) {
    if (!recordHoldsPosition(x) || !recordHoldsPosition(y)) return false;
    // The top two bits hold the type: 10 for a bifurcation, 01 for an ending. readCommon reads it
    // back with (p[0] >> 6) == 2. The 14-bit check above keeps x clear of these bits, and the
    // quality byte is always 0.
    putBe16(p, static_cast<unsigned>(x) | (bifurcation ? 0x8000u : 0x4000u));
    putBe16(p + 2, static_cast<unsigned>(y));
    p[4] = angle;
    p[5] = 0;
    return true;
}

int writeFromPivot(const DY5CTemplate* t, bool extended, int fingerPos, int impression, int dpi, int width,
                   int height, int quality, std::uint8_t* out, int* size) {
    if (t == nullptr || out == nullptr || size == nullptr) return -1;
    if (!recordHoldsSide(width) || !recordHoldsSide(height)) return -1;
    const int ppcm = pixelsPerCentimetre(dpi);
    // Positions are held at 500 dpi; for 250 dpi, ppcm is 98 and every coordinate is scaled by 98
    // / 197 = 0.497.
    const float scale = static_cast<float>(ppcm) / 197.0f;
    // A negative count writes no minutiae. Minutiae past kMaxDY5CMinutiae are dropped, and the
    // count byte takes n.
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    // Plain is 30 head bytes + 6n + a 2-byte zero length; extended adds a 5 + 24n ridge block and
    // an 11-byte core block. For n = 10 that is 92 or 348 bytes.
    const int length = extended ? 48 + 30 * n : 32 + 6 * n;
    // Zeroing the whole record first leaves empty triples and unwritten fields zero. A later -1
    // leaves out partly written.
    std::memset(out, 0, std::size_t(length));
    writeHead(out, length, kProductTypeConverted, width, height, ppcm, fingerPos, impression, quality, n);

    std::uint8_t* ext = out + 30 + 6 * n;
    // The extended-data length 24n + 16 is the ridge block (24n + 5) plus the core block (11); a
    // plain record ends after this zero.
    putBe16(ext, extended ? unsigned(24 * n + 16) : 0u);
    std::uint8_t* ridge = ext + 2;
    if (extended) {
        // Block type 1 (ridge counts); its length includes the 4-byte head and the method byte.
        putBe16(ridge, 0x0001);
        putBe16(ridge + 2, unsigned(24 * n + 5));
        ridge[4] = 2;  // eight neighbours per minutia
    }
    for (int i = 0; i < n; ++i) {
        const DY5CMinutia& m = t->minutiae[i];
        if (!writeMinutia(out + 30 + 6 * i, roundAddHalf(scale * m.x), roundAddHalf(scale * m.y),
                          (m.flags & kBifurcationBit) != 0, angleByteOf(*t, m)))
            return -1;
        if (!extended) continue;
        // Each minutia gets eight triples at ridge + 5 + 24i + 3k, always with its 1-based index.
        // The 1-based neighbour and the count are written only for slots with a nonzero
        // ridgeCount; the zeros left otherwise are skipped by fillSlotsFromAnsiRidgeCounts.
        for (int k = 0; k < 8; ++k) {
            std::uint8_t* triple = ridge + 5 + 24 * i + 3 * k;
            triple[0] = static_cast<std::uint8_t>(i + 1);
            if (m.slots[k].ridgeCount != 0) {
                triple[1] = static_cast<std::uint8_t>(m.neighbours[k] + 1);
                triple[2] = m.slots[k].ridgeCount;
            }
        }
    }
    if (extended) {
        // Block type 2, 11 bytes: head, info byte, x, y, angle byte and delta info byte.
        std::uint8_t* core = ridge + 5 + 24 * n;
        putBe16(core, 0x0002);
        putBe16(core + 2, 11);
        core[4] = 0x41;  // angles present, one core
        const int x = roundAddHalf(scale * t->centreX), y = roundAddHalf(scale * t->centreY);
        // The core passes the same 14-bit check as minutiae, then is clamped to the last pixel
        // column and row.
        if (!recordHoldsPosition(x) || !recordHoldsPosition(y)) return -1;
        unsigned cx = static_cast<unsigned>(x), cy = static_cast<unsigned>(y);
        if (cx > std::uint16_t(width - 1)) cx = std::uint16_t(width - 1);
        if (cy > std::uint16_t(height - 1)) cy = std::uint16_t(height - 1);
        putBe16(core + 5, cx);
        putBe16(core + 7, cy);
        // The 4.5-degree code becomes 2-degree units plus 45, folded into 0..179. Example: 10
        // gives 67.5, rounded to 68, which readCommon turns back into (68 - 45) / 2.25 = 10.2, or
        // 10. -30 gives -22.5, then 157.5, then 158.
        float a = static_cast<float>(t->recordDirection) * 2.25f + 45.0f;
        if (a < 0.0f) a += 180.0f * std::ceil(-a / 180.0f);
        core[9] = static_cast<std::uint8_t>(roundAddHalf(a) % 180);
        core[10] = 0;  // no deltas
    }
    *size = length;
    return 0;
}

// One finger view split at its extended data; ext holds something only when hasExt is true.
struct ViewParts {
    ByteView view;       // view head onward, bounded by the record
    int countByte = 0;   // minutiae as stated
    bool hasExt = false;
    ByteView ext;        // extended-data blocks
};

// The extended-data area of a view: absent when the view is too short for
// its length field, refused (false) when the stated area leaves the view.
bool splitView(const ByteView& view, ViewParts* parts) {
    // view starts at the view head. With count byte 2, the minutiae occupy 4..15 and the length
    // field sits at 16.
    parts->view = view;
    if (!view.has(0, 4)) return false;
    parts->countByte = view.u8(3);
    const std::size_t extAt = 4 + 6 * std::size_t(parts->countByte);
    if (!view.has(4, extAt - 4)) return false;
    if (!view.has(extAt, 2)) return true;
    const std::size_t extLength = view.ube16(extAt);
    if (!view.has(extAt + 2, extLength)) return false;
    parts->hasExt = true;
    parts->ext = view.sub(extAt + 2, extLength);
    return true;
}

int readCommon(const std::uint8_t* record, std::size_t length, DY5CTemplate* out, int* size,
               std::uint8_t* fingerPos, std::uint8_t* impression, bool extended) {
    // Bytes 0-9 are checked first so the length at 8 can be read. Over-long records return -2
    // before the header check, which then confirms a length of at least 30 that fits the buffer.
    if (record == nullptr || out == nullptr || size == nullptr) return -1;
    ByteView r{record, length};
    if (!r.has(0, 10)) return -1;
    if (r.ube16(8) > kAnsiMaxRecordLength) return -2;
    if (!checkAnsiRecordHeader(record, length)) return -1;
    r.size = r.ube16(8);  // nothing beyond the stated record is read

    if (fingerPos) *fingerPos = r.u8(26);
    if (impression) *impression = r.u8(27) & 0x0F;
    // The x resolution in pixels per centimetre is the divisor, so zero is rejected. 98 gives a
    // scale of about 2.01 to 500 dpi.
    const int xres = r.ube16(20);
    if (xres == 0) return -1;
    const float scale = 197.0f / static_cast<float>(xres);
    const int width = r.ube16(16), height = r.ube16(18);

    // The minutiae must lie inside the record; the extended data is looked
    // at only by the extended reader.
    ViewParts view;
    // The view runs from offset 26 to the stated end. Every stated minutia must fit, even those
    // beyond the n kept, and the extended data is bounded only for the extended reader.
    view.view = r.sub(26, r.size - 26);
    if (!view.view.has(0, 4)) return -1;
    view.countByte = view.view.u8(3);
    if (!view.view.has(4, 6 * std::size_t(view.countByte))) return -1;
    if (extended && !splitView(view.view, &view)) return -1;
    const int n = std::min(view.countByte, kMaxDY5CMinutiae);

    clearDY5C(*out);
    // Without a core, the template is centred on the image centre scaled to 500 dpi, with
    // direction 0.
    int centreX = roundAddHalf(scale * static_cast<float>(width >> 1));
    int centreY = roundAddHalf(scale * static_cast<float>(height >> 1));
    int recordDirection = 0;
    // A malformed block fails the whole read. The direction is taken only when the core has an
    // angle (info type 1); it inverts writeFromPivot's core angle.
    if (extended && r.u8(24) <= 1) {
        AnsiCoreDeltas cd;
        const int found = findAnsiCoreAndDeltas(view.view.data, view.view.size, &cd);
        if (found < 0) return -1;
        if (found > 0) {
            centreX = roundAddHalf(scale * static_cast<float>(cd.core.x));
            centreY = roundAddHalf(scale * static_cast<float>(cd.core.y));
            if (cd.coreInfoType == 1)
                recordDirection = roundHalfAway(static_cast<float>(cd.core.angle - 45) * 2.0f * 0.22222222f);
            std::uint8_t* deltaBytes[2][2] = {{&out->delta1X, &out->delta1Y}, {&out->delta2X, &out->delta2Y}};
            // At most two deltas are kept; each coordinate is capped at 255 before scaling and
            // stored in one byte.
            for (int d = 0; d < std::min(cd.deltaCount, 2); ++d) {
                *deltaBytes[d][0] = static_cast<std::uint8_t>(
                    roundAddHalf(scale * static_cast<float>(std::min(cd.deltas[d].x, 255))));
                *deltaBytes[d][1] = static_cast<std::uint8_t>(
                    roundAddHalf(scale * static_cast<float>(std::min(cd.deltas[d].y, 255))));
            }
        }
    }
    // These go into out before the minutia loop because ansiMinutiaPolarToCentre takes its centre
    // and direction from out.
    out->centreX = static_cast<std::int16_t>(centreX);
    out->centreY = static_cast<std::int16_t>(centreY);
    out->recordDirection = static_cast<std::int16_t>(recordDirection);
    out->recordFlag = 0;
    out->count = static_cast<std::int16_t>(n);

    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = view.view.data + 4 + 6 * i;
        DY5CMinutia& m = out->minutiae[i];
        // The low 14 bits hold the position and the top two bits the type; only type 2 counts as a
        // bifurcation.
        m.x = static_cast<std::int16_t>(roundAddHalf(scale * static_cast<float>(be16(p) & 0x3FFF)));
        m.y = static_cast<std::int16_t>(roundAddHalf(scale * static_cast<float>(be16(p + 2) & 0x3FFF)));
        ansiMinutiaPolarToCentre(out->centreX, out->centreY, out->recordDirection, m.x, m.y, p[4],
                                 &m.radialAngle, &m.relativeDirection, &m.halfDistance);
        m.flags = (p[0] >> 6) == 2 ? kFlagsBifurcation : kFlagsEnding;
        m.quality = p[5];
    }
    // This runs after every minutia is filled, since slots use both minutiae's positions and
    // directions. fillSlotsFromAnsiRidgeCounts itself computes neighbours when no suitable block
    // exists.
    if (extended) {
        if (fillSlotsFromAnsiRidgeCounts(out, view.view.data, view.view.size) < 0) return -1;
    } else {
        findNeighbours(*out);
    }
    *size = dy5cSize(n);
    return 0;
}

}  // namespace

int writeAnsiRecord(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                    int quality, std::uint8_t* out, int* size) {
    return writeFromPivot(t, false, fingerPos, impression, dpi, width, height, quality, out, size);
}

int writeAnsiRecordExtended(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width,
                            int height, int quality, std::uint8_t* out, int* size) {
    return writeFromPivot(t, true, fingerPos, impression, dpi, width, height, quality, out, size);
}

// Writes 32 bytes: the head with count 0 and a zero extended-data length. The resolution is fixed
// at 197 px/cm, i.e. 500 dpi.
int writeEmptyAnsiRecord(int fingerPos, int impression, int width, int height, int quality,
                         std::uint8_t* out, int* size) {
    if (out == nullptr || size == nullptr) return -1;
    if (!recordHoldsSide(width) || !recordHoldsSide(height)) return -1;
    std::memset(out, 0, 32);
    writeHead(out, 32, kProductTypeProcess, width, height, 197, fingerPos, impression, quality, 0);
    *size = 32;
    return 0;
}

int writeAnsiRecordFromRaw(const RawMinutia* raw, int count, int maxCount, int fingerPos, int impression,
                           int dpi, int width, int height, int quality, std::uint8_t* out, int* size) {
    if (out == nullptr || size == nullptr) return -1;
    if (!recordHoldsSide(width) || !recordHoldsSide(height)) return -1;
    // Out-of-range values are replaced, not refused: finger position becomes 0 and impression 3.
    if (fingerPos < 1 || fingerPos > 10) fingerPos = 0;
    if (impression < 0 || impression > 2) impression = 3;
    if (raw == nullptr || count <= 0)
        return writeEmptyAnsiRecord(fingerPos, impression, width, height, quality, out, size);

    double sumX = 0, sumY = 0;
    for (int i = 0; i < count; ++i) {
        sumX += raw[i].x;
        sumY += raw[i].y;
    }
    const int meanX = roundAddHalf(sumX / count), meanY = roundAddHalf(sumY / count);
    struct Sorted {
        int angle;
        int index;
    };
    std::vector<Sorted> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The angle is in degrees, -180..180, from each minutia toward the mean position. The
        // stable sort keeps input order among equal rounded angles.
        const double a = std::atan2(double(meanY) - raw[i].y, double(meanX) - raw[i].x) * 180.0 / 3.1415;
        order[std::size_t(i)] = Sorted{saturateToInt(a + 0.5), i};
    }
    std::stable_sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) { return a.angle < b.angle; });

    // The count byte holds at most 255 minutiae; a maxCount below 1 yields a 32-byte record with
    // no minutiae.
    const int n = std::clamp(std::min(count, maxCount), 0, 255);
    const int ppcm = pixelsPerCentimetre(dpi);
    const float scale = static_cast<float>(ppcm) / 197.0f;
    auto at = [&](std::int32_t v) { return roundAddHalf(scale * static_cast<float>(v)); };
    // The caller's buffer is written only for a record it can hold whole.
    for (int i = 0; i < n; ++i) {
        const RawMinutia& m = raw[order[std::size_t(i)].index];
        if (!recordHoldsPosition(at(m.x)) || !recordHoldsPosition(at(m.y))) return -1;
    }
    const int length = 32 + 6 * n;
    std::memset(out, 0, std::size_t(length));
    writeHead(out, length, kProductTypeProcess, width, height, ppcm, fingerPos, impression, quality, n);
    for (int i = 0; i < n; ++i) {
        const RawMinutia& m = raw[order[std::size_t(i)].index];
        // The angle byte is (180 - direction) mod 180: 30 gives 150 and 200 gives -20, then 160.
        int angle = (180 - m.direction) % 180;
        if (angle < 0) angle += 180;
        // The result is ignored because the first pass already checked every position; kind 0 is
        // written as a bifurcation.
        writeMinutia(out + 30 + 6 * i, at(m.x), at(m.y), m.kind == 0, static_cast<std::uint8_t>(angle));
    }
    *size = length;
    return 0;
}

// Reads the 26-byte head plus the 4-byte view head, hence the 30-byte minimum.
bool checkAnsiRecordHeader(const std::uint8_t* header, std::size_t length) {
    const ByteView h{header, length};
    if (!h.has(0, 30)) return false;
    if (std::memcmp(header, "FMR\0", 4) != 0) return false;
    if (std::memcmp(header + 4, " 20\0", 4) != 0 && std::memcmp(header + 4, "020\0", 4) != 0) return false;
    const std::size_t recordLength = h.ube16(8);
    return recordLength >= 30 && recordLength <= length && h.u8(25) == 0;
}

int readAnsiRecord(const std::uint8_t* record, std::size_t length, DY5CTemplate* out, int* size,
                   std::uint8_t* fingerPos, std::uint8_t* impression) {
    return readCommon(record, length, out, size, fingerPos, impression, false);
}

int readAnsiRecordExtended(const std::uint8_t* record, std::size_t length, DY5CTemplate* out, int* size,
                           std::uint8_t* fingerPos, std::uint8_t* impression) {
    return readCommon(record, length, out, size, fingerPos, impression, true);
}

// out is reset first, so fields not reached before a return stay zero.
int findAnsiCoreAndDeltas(const std::uint8_t* viewBytes, std::size_t viewLength, AnsiCoreDeltas* out) {
    if (out == nullptr) return -1;
    *out = AnsiCoreDeltas{};
    ViewParts view;
    if (!splitView(ByteView{viewBytes, viewLength}, &view)) return -1;
    if (!view.hasExt) return 0;
    const ByteView& ext = view.ext;
    // Blocks shorter than 4 are refused because a zero length would never move at forward. Only
    // the first type-2 block is read; other blocks are skipped by their length.
    for (std::size_t at = 0; at < ext.size;) {
        if (!ext.has(at, 4)) return -1;
        const unsigned type = ext.ube16(at), blockLength = ext.ube16(at + 2);
        if (blockLength < 4 || !ext.has(at, blockLength)) return -1;
        if (type == 0x0002) {
            const ByteView block = ext.sub(at + 4, blockLength - 4);
            if (!block.has(0, 1)) return -1;
            out->coreInfoType = block.u8(0) >> 6;
            out->coreCount = block.u8(0) & 0x0F;
            // A core block without cores ends the search with 0; later blocks are not examined.
            if (out->coreCount == 0) return 0;
            const std::size_t coreSize = out->coreInfoType == 1 ? 5 : 4;
            // Every stated core must fit, 5 bytes each with an angle and 4 otherwise, though only
            // the first is kept.
            if (!block.has(1, coreSize * std::size_t(out->coreCount))) return -1;
            out->core.x = block.ube16(1) & 0x3FFF;
            out->core.y = block.ube16(3) & 0x3FFF;
            out->core.angle = coreSize == 5 ? block.u8(5) : 0;
            const std::size_t deltaAt = 1 + coreSize * std::size_t(out->coreCount);
            // A block that ends after its cores still counts as found.
            if (!block.has(deltaAt, 1)) return 1;  // cores only
            out->deltaInfoType = block.u8(deltaAt) >> 6;
            out->deltaCount = block.u8(deltaAt) & 0x0F;
            // Deltas take 7 bytes with angle data and 4 otherwise. Only the first two must fit,
            // yet deltaCount keeps the stated number.
            const std::size_t deltaSize = out->deltaInfoType == 1 ? 7 : 4;
            const int used = std::min(out->deltaCount, 2);
            if (!block.has(deltaAt + 1, deltaSize * std::size_t(used))) return -1;
            for (int d = 0; d < used; ++d) {
                const std::size_t p = deltaAt + 1 + deltaSize * std::size_t(d);
                out->deltas[d].x = block.ube16(p) & 0x3FFF;
                out->deltas[d].y = block.ube16(p + 2) & 0x3FFF;
                out->deltas[d].angle = deltaSize == 7 ? block.u8(p + 4) : 0;
            }
            return 1;
        }
        at += blockLength;
    }
    return 0;
}

bool locateAnsiView(const std::uint8_t* record, std::size_t length, int index, std::size_t* offset,
                    std::size_t* viewLength) {
    // Views are walked from offset 26 within the stated length. Each spans 4 head bytes, 6 per
    // minutia, a 2-byte length and that many bytes. Each step advances by at least 6, so a missing
    // index or truncated view ends in false.
    if (!checkAnsiRecordHeader(record, length) || index < 0) return false;
    const ByteView r{record, std::size_t(be16(record + 8))};
    std::size_t at = kAnsiHeadSize;
    for (int v = 0;; ++v) {
        if (!r.has(at, 4)) return false;
        const std::size_t extAt = at + 4 + 6 * std::size_t(r.u8(at + 3));
        if (!r.has(extAt, 2)) return false;
        const std::size_t end = extAt + 2 + r.ube16(extAt);
        if (end > r.size) return false;
        if (v == index) {
            *offset = at;
            *viewLength = end - at;
            return true;
        }
        at = end;
    }
}

}  // namespace dy6t
