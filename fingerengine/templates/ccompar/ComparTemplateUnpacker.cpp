// Unpacking of an engine template's packed sections for the CCompar matcher.
// Bit fields come out of whole little-endian 32-bit words; a word that runs
// past its section's end is read with zeros there, and a section is valid
// only when its records end exactly at its length.
#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"

#include <algorithm>
#include <cstring>

#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

namespace {

// Indexed by field width from 0 to 32; entry w keeps the low w bits, so a 32-bit field reads whole
// and a 0-bit field reads as 0.
constexpr std::uint32_t kMask[33] = {
    0x0u,        0x1u,        0x3u,        0x7u,        0xFu,        0x1Fu,        0x3Fu,        0x7Fu,
    0xFFu,       0x1FFu,      0x3FFu,      0x7FFu,      0xFFFu,      0x1FFFu,      0x3FFFu,      0x7FFFu,
    0xFFFFu,     0x1FFFFu,    0x3FFFFu,    0x7FFFFu,    0xFFFFFu,    0x1FFFFFu,    0x3FFFFFu,    0x7FFFFFu,
    0xFFFFFFu,   0x1FFFFFFu,  0x3FFFFFFu,  0x7FFFFFFu,  0xFFFFFFFu,  0x1FFFFFFFu,  0x3FFFFFFFu,  0x7FFFFFFFu,
    0xFFFFFFFFu};

std::uint32_t get16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads fields least significant bit first across consecutive 32-bit words of one section; bit_ is
// the position inside current_, the word at index word_, and a field may straddle two words.
class BitStream {
public:
    BitStream(const std::uint8_t* section, std::uint32_t length, int startWord)
        : s_(section), length_(length), word_(std::uint32_t(startWord)), current_(load(word_)) {}

    // Returns the next w bits. A field that ends inside the current word is masked out in place;
    // one that reaches the word's end loads the next word. Example: bit_ 28 and w 8 give left 4,
    // the top 4 bits of this word as the low part and the low 4 bits of the next word shifted up
    // by 4, and bit_ becomes 4.
    std::uint32_t get(int w) {
        const int left = 32 - bit_;
        if (w < left) {
            const std::uint32_t v = (current_ >> bit_) & kMask[w];
            bit_ += w;
            return v;
        }
        // The field takes the rest of this word and, when wider, the low
        // bits of the next one.
        const std::uint32_t low = current_ >> bit_;
        const int high = w - left;
        next();
        // When bit_ was 0 and w is 32 the old word is the whole field; shifting a 32-bit value by
        // 32 would not be defined.
        const std::uint32_t v = left == 32 ? low : low | ((current_ & kMask[high]) << left);
        bit_ = high;
        return v;
    }
    void skipTo(int bit) { bit_ = bit; }
    // Whole words before the current one plus the started bytes of the current one: 3 bits into
    // word 2 count as 9 bytes.
    std::uint64_t consumed() const { return 4 * std::uint64_t(word_) + std::uint64_t((bit_ + 7) / 8); }
    bool more() const { return consumed() < length_; }
    bool exact() const { return consumed() == length_; }

private:
    // A word reaching past length_ takes only the bytes that remain, the rest reading as zero, so
    // nothing at or past the section end is read.
    std::uint32_t load(std::uint32_t i) const {
        const std::uint64_t at = 4 * std::uint64_t(i);
        if (at + 4 <= length_) return get32(s_ + at);
        std::uint32_t v = 0;
        for (std::uint64_t b = at; b < length_ && b < at + 4; ++b) v |= std::uint32_t(s_[b]) << (8 * (b - at));
        return v;
    }
    void next() { current_ = load(++word_); }

    const std::uint8_t* s_;
    std::uint32_t length_;
    std::uint32_t word_;
    std::uint32_t current_;
    int bit_ = 0;
};

}  // namespace

// A section of the template, or null when it lies outside totalLength.
static const std::uint8_t* sectionAt(const std::uint8_t* t, std::uint32_t total, int offsetAt, std::uint32_t length) {
    // The offset word is read as signed; the 64-bit sum keeps offset plus length from wrapping.
    const std::int64_t offset = static_cast<std::int32_t>(get32(t + offsetAt));
    if (offset < 0 || offset + std::int64_t(length) > std::int64_t(total)) return nullptr;
    return t + offset;
}

int ComparTemplateUnpacker::readHead(const std::uint8_t* t) {
    // The 67-byte minimum also covers every header byte read here and by the section readers,
    // whose last offset word ends at byte 58.
    totalLength = get32(t);
    if (totalLength < std::uint32_t(kComparMinTemplate) || totalLength > std::uint32_t(kComparMaxTemplate))
        return kUnpackHeadBad;
    imageQuality = t[10];
    periodDivisor = t[11] + 24;
    patternFlags = t[12];
    scanLetter = t[13];
    kernelSize = t[17];
    imageWidth = int(get16(t + 31));
    imageHeight = int(get16(t + 33));
    const bool scanOk = scanLetter == 'F' || scanLetter == 'L' || scanLetter == 'P' || scanLetter == 'S';
    // Byte 11 up to 72 keeps periodDivisor in 24..96, which the ridge reader divides 16384 by.
    if (!scanOk || kernelSize < 5 || kernelSize > 17 || t[11] > 72) return kUnpackHeadBad;
    return 0;
}

int ComparTemplateUnpacker::readSingular(const std::uint8_t* t) {
    singularCount = 0;
    const std::uint32_t length = t[18];
    if (length == 0) return 0;
    const std::uint8_t* s = sectionAt(t, totalLength, 35, length);
    if (!s) return kUnpackSingularBad;
    BitStream head(s, length, 0);
    // The first word gives the widths of x (bits 0..3), y (bits 4..7) and strength (bits 12..15);
    // records start at word 1, read by a second stream.
    const std::uint32_t widths = head.get(32);
    const int wx = int(widths & 15), wy = int((widths >> 4) & 15), wp = int((widths >> 12) & 15);
    BitStream in(s, length, 1);
    // A section holding only the width word yields no records, since the record stream starts with
    // 4 bytes consumed; a last record ending short of or past the length fails the exact test.
    while (in.more() && singularCount < kComparUnpackSingular) {
        ComparSingularRecord& r = singular[singularCount++];
        r.x = std::int32_t(in.get(wx));
        r.y = std::int32_t(in.get(wy));
        r.kind = std::uint8_t(in.get(5));
        r.strength = std::uint8_t(in.get(wp) + 24);
        r.quality = std::uint8_t(in.get(6));
        r.direction = std::uint8_t(in.get(8));
    }
    return in.exact() ? 0 : kUnpackSingularBad;
}

int ComparTemplateUnpacker::readMinutiae(const std::uint8_t* t) {
    minutiaCount = 0;
    const std::uint32_t length = get16(t + 19);
    if (length == 0) return 0;
    const std::uint8_t* s = sectionAt(t, totalLength, 39, length);
    if (!s) return kUnpackMinutiaeBad;
    BitStream head(s, length, 0);
    const std::uint32_t widths = head.get(32);
    const int wx = int(widths & 15), wy = int((widths >> 4) & 15), wv = int((widths >> 12) & 15);
    BitStream in(s, length, 1);
    while (in.more() && minutiaCount < kComparUnpackMinutiae) {
        ComparMinutiaRecord& m = minutiae[minutiaCount++];
        // Zeroing leaves relation entries of reference points and slots past slotCount at 0.
        std::memset(static_cast<void*>(&m), 0, sizeof m);
        m.x = std::int32_t(in.get(wx));
        m.y = std::int32_t(in.get(wy));
        m.type = std::uint8_t(in.get(1));
        m.ridgeValue = std::uint8_t(in.get(wv) + 24);
        m.qualityByte = std::uint8_t(in.get(8));
        m.direction = std::uint8_t(in.get(8));
        // With kernelSize 5..17 this gives 9 to 35 slots; a junction at kernel 17 fills all of
        // kComparSlots.
        m.slotCount = std::uint8_t(m.type == 1 ? 2 * kernelSize - 1 : 2 * kernelSize + 1);
    }
    return in.exact() ? 0 : kUnpackMinutiaeBad;
}

int ComparTemplateUnpacker::readRelations(const std::uint8_t* t) {
    const std::uint32_t length = get16(t + 23);
    if (length == 0) return 0;
    const std::uint8_t* s = sectionAt(t, totalLength, 47, length);
    if (!s) return kUnpackRelationsBad;
    BitStream in(s, length, 0);
    // One field per singular point other than kind 16: a 2-bit code, followed by 5 bits only when
    // it is nonzero, so code 2 with 3 gives 2 + 12 = 14. Reading may stop early, and the exact
    // test decides.
    for (int j = 0; j < minutiaCount && in.more(); ++j) {
        for (int k = 0; k < singularCount; ++k) {
            if (singular[k].kind == 16) continue;
            const std::uint32_t c = in.get(2);
            minutiae[j].relations[k] = std::uint8_t(c == 0 ? 0 : c + 4 * in.get(5));
        }
    }
    return in.exact() ? 0 : kUnpackRelationsBad;
}

int ComparTemplateUnpacker::readRidgeRelations(const std::uint8_t* t) {
    const std::uint32_t length = get32(t + 27);
    if (length == 0) return 0;
    const std::uint8_t* s = sectionAt(t, totalLength, 55, length);
    if (!s) return kUnpackRidgeBad;
    BitStream in(s, length, 0);
    // Bits 16..19 and 20..23 give the widths of each minutia's base index and of its offset-width
    // field.
    const std::uint32_t widths = in.get(24);
    const int wBase = int((widths >> 16) & 15), wWidth = int((widths >> 20) & 15);
    // From 682 down to 170 over the allowed divisors 24..96.
    const int divisor = 16384 / periodDivisor;
    for (int j = 0; j < minutiaCount && in.more(); ++j) {
        ComparMinutiaRecord& m = minutiae[j];
        const int slots = m.slotCount;
        for (int k = 0; k < slots; ++k) {
            // 0 marks an empty slot; 1 and 2 take one more bit as bit 2 (codes 1, 2, 5, 6); 3
            // takes two bits as bits 2..3 and then a flag bit (codes 3, 7, 11, 15).
            const std::uint32_t g = in.get(2);
            if (g == 0) {
                m.neighbourCode[k] = 0;
                m.neighbourFlag[k] = 0;
            } else if (g == 3) {
                const std::uint32_t o = in.get(2);
                m.neighbourCode[k] = std::uint8_t(4 * o + 3);
                m.neighbourFlag[k] = std::uint8_t(in.get(1));
            } else {
                m.neighbourCode[k] = std::uint8_t(g + 4 * in.get(1));
                m.neighbourFlag[k] = 0;
            }
        }
        const std::uint32_t base = in.get(wBase);
        const int offsetWidth = int(in.get(wWidth));
        // Widths above 32 would index past kMask.
        if (offsetWidth > kComparMaxOffsetWidth) return kUnpackRidgeBad;
        for (int k = 0; k < slots; ++k) {
            if (m.neighbourCode[k] == 0) continue;
            const std::uint64_t index = std::uint64_t(base) + in.get(offsetWidth);
            if (index >= std::uint64_t(minutiaCount)) return kUnpackRidgeBad;
            const ComparMinutiaRecord& other = minutiae[index];
            // A ridge-end neighbour sets bit 3 of the slot code.
            if (other.type == 1) m.neighbourCode[k] = std::uint8_t(m.neighbourCode[k] | 8);
            m.neighbourIndex[k] = std::uint16_t(index);
            const std::int64_t dx = std::int64_t(m.x) - other.x, dy = std::int64_t(m.y) - other.y;
            // Scaled by divisor/128: periodDivisor 64 gives divisor 256, and a root of 20 becomes
            // 256 * 20 >> 7 = 40.
            m.neighbourDistance[k] = std::uint16_t((std::int64_t(divisor) * roundedSqrt(dx * dx + dy * dy)) >> 7);
        }
    }
    return in.exact() ? 0 : kUnpackRidgeBad;
}

int ComparTemplateUnpacker::readMask(const std::uint8_t* t, std::uint8_t* maskOut) {
    maskWidth = maskHeight = 0;
    const std::uint32_t length = get16(t + 25);
    if (length < 4) return kUnpackMaskBad;
    const std::uint8_t* s = sectionAt(t, totalLength, 51, length);
    if (!s) return kUnpackMaskBad;
    // Columns and rows must equal the image size in 8-pixel cells rounded up, so width 500 gives
    // 63, and stay within 183.
    const int w = int(get16(s)), h = int(get16(s + 2));
    if (w > kComparMaskSide || h > kComparMaskSide || w != (imageWidth + 7) / 8 || h != (imageHeight + 7) / 8)
        return kUnpackMaskBad;
    if (length < 5) return kUnpackMaskBad;
    const int cells = w * h;
    std::memset(maskOut, kComparMaskBackground, std::size_t(cells));
    std::uint32_t at = 5;  // next run byte
    bool bad = false;
    auto take = [&]() -> int {
        if (at >= length) {
            bad = true;
            return 0;
        }
        return s[at++];
    };
    // Runs start at byte 4 in state 0, background. When a run ends the state flips and the next
    // byte is read; a zero byte flips it back, so 255, 0, 45 continues one state for 300 cells.
    // Two zero bytes after a run skip one cell, which keeps its background fill.
    int state = 0, run = s[4];
    for (int c = 0; c < cells && !bad;) {
        if (run == 0) {
            state ^= 1;
            run = take();
            if (run == 0) {
                state ^= 1;
                run = take();
                if (run == 0) {  // an empty pair: this cell gets no value
                    ++c;
                    continue;
                }
            }
        }
        // The rest of the run at once, up to the grid's end.
        const int n = std::min(run, cells - c);
        std::memset(maskOut + c, state == 0 ? kComparMaskBackground : kComparMaskForeground, std::size_t(n));
        c += n;
        run -= n;
    }
    // Every cell must be decoded and every byte up to the length used; a run left over at the
    // grid's end is dropped.
    if (bad || at != length) return kUnpackMaskBad;
    maskWidth = w;
    maskHeight = h;
    return 0;
}

int ComparTemplateUnpacker::Unpack(std::uint8_t* maskOut, const std::uint8_t* engineTemplate) {
    minutiaCount = singularCount = 0;
    maskWidth = maskHeight = 0;
    const std::uint8_t* t = engineTemplate;
    // Each reader runs only after all before it returned 0: relations need the singular kinds,
    // ridge relations the minutiae and kernelSize, and the mask the image size.
    int rc = readHead(t);
    if (rc == 0) rc = readSingular(t);
    if (rc == 0) rc = readMinutiae(t);
    if (rc == 0 && minutiaCount > 256) rc = kUnpackMinutiaeBad;
    if (rc == 0) rc = readRelations(t);
    if (rc == 0) rc = readRidgeRelations(t);
    if (rc == 0) rc = readMask(t, maskOut);
    return rc;
}

}  // namespace dy6t
