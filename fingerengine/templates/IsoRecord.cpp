/*
 * Converts engine records to and from three standard forms: a finger minutiae record with extended
 * data blocks, and 5-byte or 3-byte card minutiae inside nested tag-length-value fields, each also
 * behind a 12-byte wrapper. The writers scale 500-dpi pixel positions to the units of the target,
 * turn direction codes into counter-clockwise angle units, and refuse any value a field cannot
 * hold rather than cut it. The readers check each length before reading and put positions and
 * directions into a cleared record. They then derive the centre (from a core or from the
 * minutiae), the polar fields around it and the neighbour slots, in that order, because each step
 * needs the one before it. The angle conversions and the card predicates are shared with the ILO
 * record.
 */
#include "fingerengine/templates/IsoRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fingerengine/templates/ImageSizeAt500.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// When writing, byte 3 is replaced by twice the mode. The reader checks bytes 0 and 1, and in card
// modes also bytes 2 to 7, 10 and 11.
constexpr std::uint8_t kWrapperHead[kIsoWrapperHeadSize] = {0x01, 0x01, 0x00, 0x00, 0x08, 0x00,
                                                            0x00, 0x03, 0x00, 0x0C, 0x0A, 0x50};

// Size of a tag-length-value length field for a content of `n` bytes.
int lengthFieldSize(int n) { return n < 128 ? 1 : (n < 256 ? 2 : 3); }

// A length below 128 takes one byte; below 256 it takes 0x81 plus one byte; otherwise 0x82 plus
// two big-endian bytes. For example, 150 takes 2 bytes and 300 takes 3, matching lengthFieldSize.
std::uint8_t* putLengthField(std::uint8_t* p, int n) {
    if (n < 128) {
        *p++ = static_cast<std::uint8_t>(n);
    } else if (n < 256) {
        *p++ = 0x81;
        *p++ = static_cast<std::uint8_t>(n);
    } else {
        *p++ = 0x82;
        putBe16(p, static_cast<unsigned>(n));
        p += 2;
    }
    return p;
}

// A length field at `at`; false for forms other than short, 0x81 and 0x82.
bool readLengthField(const ByteView& v, std::size_t at, std::size_t* length, std::size_t* fieldSize) {
    if (!v.has(at, 1)) return false;
    const std::uint8_t first = v.u8(at);
    if (first < 0x80) {
        *length = first;
        *fieldSize = 1;
        return true;
    }
    if (first == 0x81 && v.has(at, 2)) {
        *length = v.u8(at + 1);
        *fieldSize = 2;
        return true;
    }
    if (first == 0x82 && v.has(at, 3)) {
        *length = v.ube16(at + 1);
        *fieldSize = 3;
        return true;
    }
    // The forms 0x80 and 0x83 or above are refused, and so is a field cut off by the end of the
    // view.
    return false;
}

// Whether the blocks tile the area exactly when each block takes its stated
// length plus `headExtra` bytes.
bool blocksTile(const ByteView& area, std::size_t headExtra) {
    // An empty area tiles under either convention.
    for (std::size_t at = 0; at < area.size;) {
        if (!area.has(at, 4)) return false;
        const std::size_t length = area.ube16(at + 2);
        // A block shorter than its own 4-byte head is refused, which also keeps a zero length from
        // looping forever at the same offset.
        if (length + headExtra < 4 || !area.has(at, length + headExtra)) return false;
        at += length + headExtra;
    }
    return true;
}

float isoAngleOfCode(int code) {
    // Codes above 80 are reduced to the congruent value 1..80, so 81 (no direction) gives 1.
    // Negative codes pass through unchanged and are wrapped by the loops below.
    const int e = code <= 80 ? code : (code - 81) % 80 + 1;
    // Direction codes turn from +x towards +y and the angles here turn the other way, hence the
    // subtraction. For example, code 20 gives 270 degrees, and code 0 gives 360, which wraps to 0.
    float angle = 360.0f - static_cast<float>(e) * 4.5f;
    while (angle >= 360.0f) angle -= 360.0f;
    while (angle < 0.0f) angle += 360.0f;
    return angle;
}

int writeRecord(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height, int quality,
                std::uint8_t* out, int* size) {
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    // The 28-byte head, 6 bytes per minutia, a 2-byte extended length and blocks of 24n + 5, n +
    // 4, 19, 9 and 8 bytes sum to 31n + 75. For example, 10 minutiae give 385 bytes.
    const int length = 31 * n + 75;
    // This is checked before any byte is written. Later refusals leave the output partly written
    // and *size untouched.
    if (!recordHoldsSide(width) || !recordHoldsSide(height)) return 1;
    std::memset(out, 0, std::size_t(length));
    // Pixels per centimetre: 500 dpi gives 196.85, rounded to 197, which the reader's 195..199
    // band takes as 500 dpi again.
    const int ppcm = roundAddHalf(static_cast<float>(dpi) / 2.54f);
    std::memcpy(out, "FMR\0 20\0", 8);
    putBe32(out + 8, static_cast<std::uint32_t>(length));
    putBe16(out + 12, 0);
    putBe16(out + 14, static_cast<unsigned>(width));
    putBe16(out + 16, static_cast<unsigned>(height));
    putBe16(out + 18, static_cast<unsigned>(ppcm));
    putBe16(out + 20, static_cast<unsigned>(ppcm));
    out[22] = 1;
    out[23] = 0;
    out[24] = static_cast<std::uint8_t>(fingerPos);
    out[25] = static_cast<std::uint8_t>(impression & 0x0F);  // view number 0: a finger's views count from 0
    out[26] = static_cast<std::uint8_t>(quality);
    out[27] = static_cast<std::uint8_t>(n);

    // Positions are held at 500 dpi and scaled to the image's own resolution; at 1000 dpi, x = 120
    // is written as 240.
    const float m = static_cast<float>(dpi) / 500.0f;
    std::uint8_t* p = out + 28;
    for (int i = 0; i < n; ++i, p += 6) {
        const DY5CMinutia& mi = t->minutiae[i];
        // These are the top two bits above the 14-bit x: 10 for a bifurcation and 01 for an
        // ending. The reader tells them apart by (byte >> 6) == 2.
        const unsigned type = (mi.flags & kBifurcationBit) ? 0x8000u : 0x4000u;
        const int x = roundHalfAway(m * mi.x), y = roundHalfAway(m * mi.y);
        if (!recordHoldsPosition(x) || !recordHoldsPosition(y)) return 1;
        putBe16(p, static_cast<unsigned>(x) | type);
        putBe16(p + 2, static_cast<unsigned>(y));
        p[4] = isoAngleByteOfCode(minutiaDirection(*t, mi));
        // Records allow qualities of 0..100 only: the ridge quality goes out
        // alone, the two flags on top of it stay with the engine.
        p[5] = mi.quality & kRidgeQualityMask;
    }
    // The extended data length covers the five blocks below: 24n + 5, n + 4, 19, 9 and 8, which
    // sum to 25n + 45.
    putBe16(p, static_cast<unsigned>(25 * n + 45));
    p += 2;

    // Block lengths count data only, the convention putIsoBlockHead writes and
    // findIsoExtendedBlock tries first.
    p = putIsoBlockHead(p, 0x0001, 24 * std::size_t(n) + 1);
    *p++ = 2;  // extraction method
    for (int i = 0; i < n; ++i) {
        const DY5CMinutia& mi = t->minutiae[i];
        // Eight triples are written per minutia, in slot order, with the minutia and the neighbour
        // 1-based. An empty slot (ridge count 0) keeps zero neighbour and count bytes from the
        // memset.
        for (int k = 0; k < 8; ++k, p += 3) {
            p[0] = static_cast<std::uint8_t>(i + 1);
            if (mi.slots[k].ridgeCount != 0) {
                p[1] = static_cast<std::uint8_t>(mi.neighbours[k] + 1);
                // The stored count is the slot value less one, so a computed slot (15) goes out as
                // 14.
                p[2] = static_cast<std::uint8_t>(mi.slots[k].ridgeCount - 1);
            }
        }
    }
    p = putIsoBlockHead(p, 0x0102, std::size_t(n));
    // The flags go out without the bifurcation bit, which the x field already carries; the reader
    // ORs it back in.
    for (int i = 0; i < n; ++i) *p++ = static_cast<std::uint8_t>(t->minutiae[i].flags & 0x7F);

    p = putIsoBlockHead(p, 0x0002, 15);
    p[0] = 0x01;  // one core
    const int coreX = roundHalfAway(m * t->centreX), coreY = roundHalfAway(m * t->centreY);
    if (!recordHoldsPosition(coreX) || !recordHoldsPosition(coreY)) return 1;
    // 0x4000 puts info 1 in the top bits, which the reader takes as a 5-byte core with an angle
    // byte at offset 4.
    putBe16(p + 1, static_cast<unsigned>(coreX) | 0x4000u);
    putBe16(p + 3, static_cast<unsigned>(coreY));
    // The record direction is shifted by 20 codes and wrapped once, then scaled by 3.2 (256 / 80).
    // For example, 0 gives 64. For -25 the shift gives -5, the wrap gives 75, and 75 x 3.2 = 240,
    // which reads back as 240 / 3.2 - 20 = 55, congruent to -25.
    int direction = t->recordDirection + 20;
    if (direction < 0) direction += 80;
    p[5] = static_cast<std::uint8_t>(saturateToInt(static_cast<float>(direction) * 3.2f));
    p[6] = 0x02;  // two deltas, no angles
    const std::uint8_t deltas[4] = {t->delta1X, t->delta1Y, t->delta2X, t->delta2Y};
    // Each delta takes 4 bytes with info bits 00. The 8-bit header coordinates are scaled and kept
    // to 14 bits, so an absent delta (0) goes out as 0.
    for (int d = 0; d < 4; ++d) putBe16(p + 7 + 2 * d, static_cast<unsigned>(roundHalfAway(m * deltas[d])) & 0x3FFF);
    p += 15;

    // A 5-byte block of zeros and a block of four fixed bytes close the extended data.
    p = putIsoBlockHead(p, 0x0103, 5);
    p += 5;
    p = putIsoBlockHead(p, 0x0104, 4);
    std::memcpy(p, "DA54", 4);
    p += 4;

    // Checks the length formula against the bytes actually written.
    if (p - out != length) return 1;
    *size = length;
    return 0;
}

int writeCard(const DY5CTemplate* t, std::uint8_t* out, int* size, int mode) {
    const int bytesPer = mode == kIsoModeCardNormal ? 5 : 3;
    // A record with minutiae, none of which fits the form, is refused; an empty one yields just
    // the field heads.
    if (cardKeepsNone(t, bytesPer)) return 1;
    const int k = cardMinutiaeKept(t, bytesPer);
    const int inner = bytesPer * k;
    // The 0x90 field, holding its length and the minutiae, sits inside the two-byte tag 0x7F 0x2E.
    // For example, 30 normal minutiae give inner 150, outer 150 + 2 + 1 = 153 and total 153 + 2 +
    // 2 = 157.
    const int outer = inner + lengthFieldSize(inner) + 1;
    const int total = outer + lengthFieldSize(outer) + 2;
    std::uint8_t* p = out;
    *p++ = 0x7F;
    *p++ = 0x2E;
    p = putLengthField(p, outer);
    *p++ = 0x90;
    p = putLengthField(p, inner);
    // Both minutia writers skip by the same predicate that cardMinutiaeKept counts, so exactly k
    // minutiae follow.
    p = mode == kIsoModeCardNormal ? writeCardNormalMinutiae(t, p) : writeCardCompactMinutiae(t, p);
    if (p - out != total) return 1;
    *size = total;
    return 0;
}

// Reads the record's first finger view.
int readRecord(const ByteView& data, DY5CTemplate* out, int* size) {
    ByteView r = data;
    if (!r.has(0, 28)) return 1;
    // Identifier and version, as the other record readers check them: bytes
    // that merely hold a plausible length and resolutions are no record.
    if (std::memcmp(r.data, "FMR\0", 4) != 0) return 1;
    if (std::memcmp(r.data + 4, " 20\0", 4) != 0 && std::memcmp(r.data + 4, "020\0", 4) != 0) return 1;
    const std::uint32_t recordLength = r.ube32(8);
    // From here on, reads are bounded by the stated record length rather than by the buffer.
    if (recordLength < 28 || recordLength > r.size) return 1;
    r.size = recordLength;

    const int xres = r.ube16(18), yres = r.ube16(20);
    if (xres == 0 || yres == 0) return 1;
    // The vertical resolution may differ from the horizontal by at most a tenth of the horizontal.
    // For example, 197 and 216 pass, while 197 and 217 do not.
    if (std::fabs(static_cast<float>(xres - yres)) > 0.1f * static_cast<float>(xres)) return 1;
    const int countByte = r.u8(27);
    // Every stated minutia must be present even though only the first 250 are kept, and the
    // extended data is looked for after all of them.
    if (!r.has(28, 6 * std::size_t(countByte))) return 1;
    const int n = std::min(countByte, kMaxDY5CMinutiae);
    // 195..199 pixels per centimetre is taken as exactly 500 dpi. Any other resolution rescales by
    // 500 / (ppcm x 2.54); for example, 394 gives about 0.4996.
    const float scale = (xres >= 195 && xres <= 199) ? 1.0f : 500.0f / (static_cast<float>(xres) * 2.54f);

    // Extended data, when the record is long enough for its length field.
    const std::size_t extAt = 28 + 6 * std::size_t(countByte);
    const std::uint8_t* blocks = nullptr;
    std::size_t extLength = 0;
    // A record that ends right after its minutiae has no extended data; a stated length reaching
    // beyond the record refuses it.
    if (r.has(extAt, 2)) {
        extLength = r.ube16(extAt);
        if (!r.has(extAt + 2, extLength)) return 1;
        blocks = r.data + extAt + 2;
    }
    const std::uint8_t* ridge = nullptr;
    std::size_t ridgeLength = 0;
    const std::uint8_t* vendor = nullptr;
    std::size_t vendorLength = 0;
    const std::uint8_t* coreBlock = nullptr;
    std::size_t coreLength = 0;
    if (extLength > 0) {
        // A ridge-count block of the wrong size or method is ignored, and the neighbours are
        // searched instead.
        if (findIsoExtendedBlock(blocks, extLength, 0x0001, &ridge, &ridgeLength) &&
            !(ridgeLength == 24 * std::size_t(countByte) + 1 && ridge[0] == 2))
            ridge = nullptr;
        // A vendor block is taken only with one flag byte per stated minutia; any other length
        // refuses the whole record.
        if (findIsoExtendedBlock(blocks, extLength, 0x0102, &vendor, &vendorLength) &&
            vendorLength != std::size_t(countByte))
            return 1;
        findIsoExtendedBlock(blocks, extLength, 0x0002, &coreBlock, &coreLength);
    }

    clearDY5C(*out);
    out->recordFlag = 1;
    out->count = static_cast<std::int16_t>(n);
    // Directions wait here because the polar fields need the centre, which is known only after the
    // core block or all positions are read.
    int direction[kMaxDY5CMinutiae];
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = r.data + 28 + 6 * i;
        DY5CMinutia& m = out->minutiae[i];
        m.x = static_cast<std::int16_t>(roundHalfAway(scale * static_cast<float>(be16(p) & 0x3FFF)));
        m.y = static_cast<std::int16_t>(roundHalfAway(scale * static_cast<float>(be16(p + 2) & 0x3FFF)));
        direction[i] = codeOfIsoAngleByte(p[4]);
        // The whole quality byte is kept, whereas the writer sends only its low six bits.
        m.quality = p[5];
        const bool bifurcation = (p[0] >> 6) == 2;
        // Vendor bytes supply the low flag bits; without them every minutia gets the default flags
        // of its type.
        if (vendor)
            m.flags = static_cast<std::uint8_t>(vendor[i] | (bifurcation ? kBifurcationBit : 0));
        else
            m.flags = bifurcation ? kFlagsBifurcation : kFlagsEnding;
    }

    bool haveCore = false;
    if (coreBlock != nullptr) {
        const ByteView block{coreBlock, coreLength};
        if (!block.has(0, 1)) return 1;
        // The low four bits count the cores. Only the first core sets the centre and direction;
        // the rest are only stepped over to reach the deltas behind them.
        const int cores = block.u8(0) & 0x0F;
        if (cores > 0) {
            std::size_t at = 1;
            for (int c = 0; c < cores; ++c) {
                if (!block.has(at, 4)) return 1;
                const int info = block.u8(at) >> 6;
                // Info 1 makes a core 5 bytes, with an angle byte at offset 4; any other info
                // gives 4 bytes and, on the first core, direction 0.
                const std::size_t coreSize = info == 1 ? 5 : 4;
                if (!block.has(at, coreSize)) return 1;
                if (c == 0) {
                    // A first core with info 2 or 3 refuses the record.
                    if (info >= 2) return 1;
                    out->centreX = static_cast<std::int16_t>(roundHalfAway(scale * static_cast<float>(block.ube16(at) & 0x3FFF)));
                    out->centreY = static_cast<std::int16_t>(roundHalfAway(scale * static_cast<float>(block.ube16(at + 2) & 0x3FFF)));
                    // This is the inverse of the writer's scaling; for example, 64 gives 64 / 3.2
                    // - 20 = 0.
                    out->recordDirection = static_cast<std::int16_t>(
                        info == 1 ? roundHalfAway(static_cast<float>(block.u8(at + 4)) / 3.2f - 20.0f) : 0);
                }
                at += coreSize;
            }
            haveCore = true;
            if (block.has(at, 1)) {
                // At most two deltas are read, and the first must have info 0 or 1. Info 1 makes a
                // delta 7 bytes, and each coordinate is stored in an 8-bit header field.
                const int deltas = block.u8(at) & 0x0F;
                ++at;
                std::uint8_t* bytes[2][2] = {{&out->delta1X, &out->delta1Y}, {&out->delta2X, &out->delta2Y}};
                for (int d = 0; d < std::min(deltas, 2); ++d) {
                    if (!block.has(at, 4)) return 1;
                    const int info = block.u8(at) >> 6;
                    if (d == 0 && info >= 2) return 1;
                    const std::size_t deltaSize = info == 1 ? 7 : 4;
                    if (!block.has(at, deltaSize)) return 1;
                    *bytes[d][0] = static_cast<std::uint8_t>(roundHalfAway(scale * static_cast<float>(block.ube16(at) & 0x3FFF)));
                    *bytes[d][1] = static_cast<std::uint8_t>(roundHalfAway(scale * static_cast<float>(block.ube16(at + 2) & 0x3FFF)));
                    at += deltaSize;
                }
            }
        }
    }
    // Without a core (no block, or a block stating none), the centre comes from the minutiae and
    // the direction is 0.
    if (!haveCore) {
        std::int16_t centre[2];
        minutiaeCentre(n, out->minutiae, centre);
        out->centreX = centre[0];
        out->centreY = centre[1];
        out->recordDirection = 0;
    }
    for (int i = 0; i < n; ++i) {
        DY5CMinutia& m = out->minutiae[i];
        minutiaPolarToCentre(out->centreX, out->centreY, out->recordDirection, m.x, m.y, direction[i],
                             &m.radialAngle, &m.relativeDirection, &m.halfDistance);
    }
    // The method byte is skipped, and the triples go to fillSlotsFromIsoRidgeCounts.
    if (ridge != nullptr)
        fillSlotsFromIsoRidgeCounts(out, ridge + 1, ridgeLength - 1);
    else
        findNeighbours(*out);
    *size = dy5cSize(n);
    return 0;
}

int readCard(const ByteView& v, int mode, DY5CTemplate* out, int* size) {
    if (!v.has(0, 2) || v.u8(0) != 0x7F || v.u8(1) != 0x2E) return 1;
    std::size_t outer = 0, outerField = 0;
    // The outer value must hold at least the 0x90 tag and a one-byte length.
    if (!readLengthField(v, 2, &outer, &outerField) || outer < 2) return 1;
    if (!v.has(2 + outerField, outer)) return 1;
    const ByteView content = v.sub(2 + outerField, outer);
    if (content.u8(0) != 0x90) return 1;
    std::size_t inner = 0, innerField = 0;
    // An empty inner value is refused, and the inner value must stay inside the outer one.
    if (!readLengthField(content, 1, &inner, &innerField) || inner == 0) return 1;
    if (!content.has(1 + innerField, inner)) return 1;  // the inner value stays inside the outer one
    const int bytesPer = mode == kIsoModeCardNormal ? 5 : 3;
    // Trailing bytes short of a whole minutia are ignored; for example, 152 inner bytes in normal
    // mode give 30 minutiae.
    cardMinutiaeToDY5C(content.data + 1 + innerField, static_cast<int>(inner / std::size_t(bytesPer)), bytesPer,
                       out, size);
    return 0;
}

}  // namespace

std::uint8_t isoAngleByteOfCode(int code) {
    const float q = isoAngleOfCode(code) / 1.40625f;
    if (!(q > 0.0f)) return 0;
    // q > 0 also rejects NaN. For example, code 1 gives 355.5 degrees, 252.8 steps, rounded to
    // 253.
    return static_cast<std::uint8_t>(roundHalfAway(q) & 0xFF);  // 256 wraps to 0
}

std::uint8_t compactAngleCodeOfCode(int code) {
    // 64 steps per turn: code 20 gives 270 / 5.625 = 48, and a result of 64 wraps to 0.
    return static_cast<std::uint8_t>(roundHalfAway(isoAngleOfCode(code) / 5.625f) & 63);
}

// This is the inverse of isoAngleByteOfCode: 192 gives (360 - 270) / 4.5 = 20, and 0 gives 80, the
// same direction as 0.
int codeOfIsoAngleByte(int angle) { return roundHalfAway((360.0f - 1.40625f * static_cast<float>(angle)) / 4.5f); }

// For example, 48 gives 80 - 60 = 20, and 0 gives 80.
int codeOfCompactAngleCode(int code) { return roundHalfAway(80.0f - 5.625f * static_cast<float>(code) / 4.5f); }

bool cardNormalHolds(const DY5CMinutia& m) {
    // One 500-dpi pixel is 5.08 hundredths of a millimetre. The product must fit 14 bits, and a
    // negative position never fits.
    auto holds = [](int v) { return v >= 0 && saturateToInt(static_cast<float>(v) * 5.08f) <= 0x3FFF; };
    return holds(m.x) && holds(m.y);
}

bool cardCompactHolds(const DY5CMinutia& m) {
    // One pixel is 0.508 tenths of a millimetre, with one byte per axis. For example, 502 gives
    // 255.016 and fits, while 503 gives 255.524 and does not.
    auto holds = [](int v) { return v >= 0 && roundAddHalf(static_cast<float>(v) * 0.508f) <= 0xFF; };
    return holds(m.x) && holds(m.y);
}

int cardMinutiaeKept(const DY5CTemplate* t, int bytesPer) {
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        kept += (bytesPer == 5 ? cardNormalHolds(t->minutiae[i]) : cardCompactHolds(t->minutiae[i])) ? 1 : 0;
    return kept;
}

bool cardKeepsNone(const DY5CTemplate* t, int bytesPer) {
    // A null or empty record passes this test; only a record whose minutiae all fall outside the
    // form fails it.
    return t != nullptr && t->count > 0 && cardMinutiaeKept(t, bytesPer) == 0;
}

std::uint8_t* putCardNormalMinutia(const DY5CTemplate& t, const DY5CMinutia& m, std::uint8_t* out) {
    const unsigned type = (m.flags & kBifurcationBit) ? 0x8000u : 0x4000u;
    // The type bits sit above the 14-bit x in the same 16-bit field.
    putBe16(out, static_cast<unsigned>(saturateToInt(static_cast<float>(m.x) * 5.08f)) | type);
    putBe16(out + 2, static_cast<unsigned>(saturateToInt(static_cast<float>(m.y) * 5.08f)));
    out[4] = isoAngleByteOfCode(minutiaDirection(t, m));
    return out + 5;
}

std::uint8_t* writeCardNormalMinutiae(const DY5CTemplate* t, std::uint8_t* out) {
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    for (int i = 0; i < n; ++i)
        if (cardNormalHolds(t->minutiae[i])) out = putCardNormalMinutia(*t, t->minutiae[i], out);
    return out;
}

std::uint8_t* writeCardCompactMinutiae(const DY5CTemplate* t, std::uint8_t* out) {
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    for (int i = 0; i < n; ++i) {
        const DY5CMinutia& m = t->minutiae[i];
        if (!cardCompactHolds(m)) continue;
        out[0] = static_cast<std::uint8_t>(roundAddHalf(static_cast<float>(m.x) * 0.508f));
        out[1] = static_cast<std::uint8_t>(roundAddHalf(static_cast<float>(m.y) * 0.508f));
        // The third byte holds the type in its top two bits and the 64-step angle in its low six
        // bits.
        out[2] = static_cast<std::uint8_t>(((m.flags & kBifurcationBit) ? 0x80 : 0x40) |
                                           compactAngleCodeOfCode(minutiaDirection(*t, m)));
        out += 3;
    }
    return out;
}

void cardMinutiaeToDY5C(const std::uint8_t* minutiae, int count, int bytesPer, DY5CTemplate* out, int* size) {
    // Minutiae beyond the first 250 are dropped.
    const int n = std::clamp(count, 0, kMaxDY5CMinutiae);
    clearDY5C(*out);
    int direction[kMaxDY5CMinutiae];
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = minutiae + std::size_t(bytesPer) * std::size_t(i);
        DY5CMinutia& m = out->minutiae[i];
        bool bifurcation;
        if (bytesPer == 5) {
            // 1/5.08 and 1/0.508 turn card units back into 500-dpi pixels; for example, 16383
            // gives 3225.
            m.x = static_cast<std::int16_t>(roundAddHalf(0.19685039f * static_cast<float>(be16(p) & 0x3FFF)));
            m.y = static_cast<std::int16_t>(roundAddHalf(0.19685039f * static_cast<float>(be16(p + 2) & 0x3FFF)));
            bifurcation = (p[0] >> 6) == 2;
            direction[i] = codeOfIsoAngleByte(p[4]);
        } else {
            m.x = static_cast<std::int16_t>(roundAddHalf(1.968504f * static_cast<float>(p[0])));
            m.y = static_cast<std::int16_t>(roundAddHalf(1.968504f * static_cast<float>(p[1])));
            bifurcation = (p[2] >> 6) == 2;
            direction[i] = codeOfCompactAngleCode(p[2] & 63);
        }
        m.flags = bifurcation ? kFlagsBifurcation : kFlagsEnding;
    }
    // The centre comes from the positions, then the polar fields around it, then the neighbours,
    // because each step needs the one before it.
    std::int16_t centre[2];
    minutiaeCentre(n, out->minutiae, centre);
    out->centreX = centre[0];
    out->centreY = centre[1];
    out->recordDirection = 0;
    out->recordFlag = 1;
    out->count = static_cast<std::int16_t>(n);
    for (int i = 0; i < n; ++i) {
        DY5CMinutia& m = out->minutiae[i];
        minutiaPolarToCentre(out->centreX, out->centreY, 0, m.x, m.y, direction[i], &m.radialAngle,
                             &m.relativeDirection, &m.halfDistance);
    }
    findNeighbours(*out);
    if (size) *size = dy5cSize(n);
}

std::uint8_t* putIsoBlockHead(std::uint8_t* p, std::uint16_t type, std::size_t dataLength) {
    putBe16(p, type);
    putBe16(p + 2, static_cast<unsigned>(dataLength));
    return p + 4;
}

// Data-only is tried first, so an area that tiles both ways, such as an empty one, counts as
// data-only.
IsoBlockLengths isoBlockLengthConvention(const std::uint8_t* blocks, std::size_t totalLength) {
    const ByteView area{blocks, totalLength};
    if (blocksTile(area, 4)) return IsoBlockLengths::DataOnly;
    if (blocksTile(area, 0)) return IsoBlockLengths::CountHead;
    return IsoBlockLengths::Untiled;
}

bool findIsoExtendedBlock(const std::uint8_t* blocks, std::size_t totalLength, std::uint16_t type,
                          const std::uint8_t** data, std::size_t* dataLength) {
    // An area that does not tile is walked as data-only.
    const bool countHead = isoBlockLengthConvention(blocks, totalLength) == IsoBlockLengths::CountHead;
    const ByteView area{blocks, totalLength};
    for (std::size_t at = 0; area.has(at, 4);) {
        const std::size_t length = area.ube16(at + 2);
        const std::size_t bodyLength = countHead ? length - 4 : length;  // a tiling area has lengths >= 4
        if (!area.has(at + 4, bodyLength)) return false;  // cannot be framed: neither it nor what follows is read
        if (area.ube16(at) == type) {
            *data = area.data + at + 4;
            *dataLength = bodyLength;
            return true;
        }
        at += bodyLength + 4;
    }
    return false;
}

int writeIsoFamily(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                   int quality, std::uint8_t* out, int* size, int mode) {
    if (t == nullptr || out == nullptr || size == nullptr) return 1;
    if (mode == kIsoModeRecord) return writeRecord(t, fingerPos, impression, dpi, width, height, quality, out, size);
    if (mode == kIsoModeCardNormal || mode == kIsoModeCardCompact) return writeCard(t, out, size, mode);
    return 1;
}

int writeIsoFamilyWrapped(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                          int quality, std::uint8_t* out, int* size, int mode) {
    // Modes outside 1..3 are refused before anything is written.
    if (t == nullptr || out == nullptr || size == nullptr || mode < 1 || mode > 3) return 1;
    int inner = 0;
    // The body is written past the head first, and the head is filled in only on success.
    const int result = writeIsoFamily(t, fingerPos, impression, dpi, width, height, quality,
                                      out + kIsoWrapperHeadSize, &inner, mode);
    if (result != 0) return result;
    std::memcpy(out, kWrapperHead, sizeof kWrapperHead);
    out[3] = static_cast<std::uint8_t>(2 * mode);  // 2 record, 4 card normal, 6 card compact
    *size = inner + kIsoWrapperHeadSize;
    return 0;
}

int readIsoFamily(const std::uint8_t* data, std::size_t length, int mode, DY5CTemplate* out, int* size) {
    if (data == nullptr || out == nullptr || size == nullptr) return 1;
    const ByteView v{data, length};
    if (mode == kIsoModeRecord) return readRecord(v, out, size);
    if (mode == kIsoModeCardNormal || mode == kIsoModeCardCompact) return readCard(v, mode, out, size);
    return 1;
}

int readIsoFamilyWrapped(const std::uint8_t* data, std::size_t length, int mode, DY5CTemplate* out, int* size) {
    if (data == nullptr || out == nullptr || size == nullptr) return 1;
    const ByteView v{data, length};
    // For the record mode, only the first two head bytes are checked.
    if (!v.has(0, kIsoWrapperHeadSize) || v.ube16(0) != 0x0101) return 1;
    const ByteView body = v.sub(kIsoWrapperHeadSize, length - kIsoWrapperHeadSize);
    if (mode == kIsoModeRecord) return readRecord(body, out, size);
    if (mode != kIsoModeCardNormal && mode != kIsoModeCardCompact) return 1;
    const int formatType = v.ube16(2);
    // Format type 3 or 4 is taken for normal card minutiae and 5 or 6 for compact ones; bytes 8
    // and 9 are not checked.
    const bool typeFits = mode == kIsoModeCardNormal ? (formatType == 3 || formatType == 4)
                                                     : (formatType == 5 || formatType == 6);
    if (!typeFits || v.u8(4) != 0x08 || v.u8(5) != 0 || v.ube16(6) != 0x0003 || v.ube16(10) != 0x0A50) return 1;
    return readCard(body, mode, out, size);
}

}  // namespace dy6t
