/*
 * Packs one or two engine records into a single record and unpacks it again: a little-endian outer
 * head, a big-endian minutiae record head, then two finger views of 5-byte card minutiae, back to
 * back. Building first counts each finger's kept minutiae, then sizes and zeroes the whole output
 * and writes both heads. Each view's 4-byte head is followed by the nearest minutiae from
 * writeNearestCardMinutiae, so the view's count byte always matches the minutiae after it.
 * Decoding checks both heads, narrows the readable bytes to the stated lengths and reads the two
 * views one after the other through the card-minutia reader.
 */
#include "fingerengine/templates/IloRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fingerengine/templates/IsoRecord.h"
#include "fingerengine/templates/TemplateBytes.h"

namespace dy6t {

namespace {

constexpr std::uint8_t kFixedHead[6] = {0x01, 0x04, 0x03, 0x02, 0x01, 0x01};
constexpr std::size_t kMinutiaeRecordAt = 16;
// The first view follows the 22-byte minutiae record head that starts at offset 16.
constexpr std::size_t kFirstViewAt = 38;
// The full 566-byte record less the 16-byte outer head.
constexpr int kMaxMinutiaeRecordLength = 550;

// The minutiae of a finger the record holds: those its 5-byte card minutiae
// can hold, at most 52.
int fingerCount(const DY5CTemplate* f) {
    // This is the same filter and the same limit the view writer uses, so the count byte written
    // from it equals the number of minutiae actually written.
    return f ? std::min(cardMinutiaeKept(f, 5), kIloMaxMinutiaePerFinger) : 0;
}

// One view: its 4-byte head and minutiae at `at`; returns false when it
// does not fit the record or its head is out of range.
bool readView(const ByteView& r, std::size_t at, DY5CTemplate* out, std::uint8_t* quality, std::uint8_t* position,
              std::size_t* end) {
    if (!r.has(at, 4)) return false;
    const int count = r.u8(at + 3);
    // A position above 10 or more than 52 minutiae refuses the view; byte at + 1 is never read.
    if (r.u8(at) > 10 || count > kIloMaxMinutiaePerFinger) return false;
    // The minutiae follow the 4-byte head, and the next view starts right after them.
    if (!r.has(at + 4, 5 * std::size_t(count))) return false;
    // Rebuilds the whole record from the view's minutiae: the centre comes from their positions,
    // the direction is 0 and the neighbours are searched.
    cardMinutiaeToDY5C(r.data + at + 4, count, 5, out, nullptr);
    if (quality) *quality = r.u8(at + 2);
    if (position) *position = r.u8(at);
    *end = at + 4 + 5 * std::size_t(count);
    return true;
}

}  // namespace

std::uint8_t* writeNearestCardMinutiae(const DY5CTemplate* t, std::uint8_t* out, unsigned limit) {
    // Counts outside 0..250 are clamped so that the scan stays inside the minutiae array.
    const int n = std::clamp<int>(t->count, 0, kMaxDY5CMinutiae);
    struct Near {
        std::int64_t distance;
        int index;
    };
    std::vector<Near> order;
    order.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Minutiae that the 5-byte form cannot hold are left out before ranking rather than cut.
        if (!cardNormalHolds(t->minutiae[i])) continue;
        const std::int64_t dx = std::int64_t(t->minutiae[i].x) - t->centreX;
        const std::int64_t dy = std::int64_t(t->minutiae[i].y) - t->centreY;
        // The distances are squared in 64 bits, so ranking needs no square root and no product can
        // overflow.
        order.push_back(Near{dx * dx + dy * dy, i});
    }
    // The stable sort keeps record order among equal distances, so on a tie the lower index goes
    // first.
    std::stable_sort(order.begin(), order.end(), [](const Near& a, const Near& b) { return a.distance < b.distance; });
    const std::size_t k = std::min<std::size_t>(limit, order.size());
    for (std::size_t i = 0; i < k; ++i) out = putCardNormalMinutia(*t, t->minutiae[order[i].index], out);
    return out;
}

int buildIloBir(const DY5CTemplate* f1, std::uint8_t quality1, std::uint8_t position1, const DY5CTemplate* f2,
                std::uint8_t quality2, std::uint8_t position2, std::uint8_t* out, int* size) {
    // A finger that has minutiae, none of which fits, refuses the whole record before any byte is
    // written; a null or empty finger does not.
    if (cardKeepsNone(f1, 5) || cardKeepsNone(f2, 5)) return 1;
    const int c1 = fingerCount(f1), c2 = fingerCount(f2);
    // The 22-byte minutiae record head plus two 4-byte view heads make the 30 bytes behind the 6.
    // For example, 30 and 40 kept minutiae give 5 x 76 = 380 bytes and a total of 396.
    const int minutiaeRecordLength = 5 * (c1 + c2 + 6);
    const int total = minutiaeRecordLength + 16;
    // Zeroing first leaves every byte not set below at 0.
    std::memset(out, 0, std::size_t(total));

    putLe32(out, static_cast<std::uint32_t>(total));
    std::memcpy(out + 4, kFixedHead, sizeof kFixedHead);
    // With two fingers this is the floor of their mean quality, e.g. 61 and 70 give 65; with one
    // finger it is that finger's own quality.
    out[10] = f1 && f2 ? static_cast<std::uint8_t>((quality1 + quality2) >> 1) : (f1 ? quality1 : (f2 ? quality2 : 0));
    out[11] = 1;
    putLe32(out + 12, 8);

    std::uint8_t* r = out + kMinutiaeRecordAt;
    std::memcpy(r, "FMR\0 11\0", 8);
    putBe16(r + 8, static_cast<unsigned>(minutiaeRecordLength));
    putBe16(r + 10, 0);
    putBe16(r + 12, 524);
    putBe16(r + 14, 524);
    putBe16(r + 16, 1000);
    putBe16(r + 18, 1000);
    r[20] = 1;
    r[21] = 0;

    std::uint8_t* p = out + kFirstViewAt;
    const DY5CTemplate* fingers[2] = {f1, f2};
    const std::uint8_t qualities[2] = {quality1, quality2}, positions[2] = {position1, position2};
    for (int f = 0; f < 2; ++f) {
        // An absent finger keeps its quality but has position 0 and no minutiae.
        p[0] = fingers[f] ? positions[f] : 0;
        p[1] = 0;
        p[2] = qualities[f];
        p[3] = static_cast<std::uint8_t>(fingerCount(fingers[f]));
        p += 4;
        if (fingers[f]) p = writeNearestCardMinutiae(fingers[f], p, kIloMaxMinutiaePerFinger);
    }
    if (size) *size = total;
    return 0;
}

int decodeIloBir(const std::uint8_t* record, std::size_t length, DY5CTemplate* f1, std::uint8_t* quality1,
                 std::uint8_t* position1, DY5CTemplate* f2, std::uint8_t* quality2, std::uint8_t* position2) {
    if (record == nullptr || f1 == nullptr || f2 == nullptr) return 1;
    ByteView r{record, length};
    if (!r.has(0, kIloMinRecordSize)) return 1;
    const std::uint32_t total = r.ule32(0);
    if (total < kIloMinRecordSize || total > kIloMaxRecordSize || total > length) return 1;
    if (std::memcmp(record + 4, kFixedHead, sizeof kFixedHead) != 0) return 1;
    // Byte 11 is written as 1 but read as either 1 or 2.
    if (r.u8(11) != 1 && r.u8(11) != 2) return 1;
    if (r.ule32(12) != 8) return 1;

    const std::uint8_t* m = record + kMinutiaeRecordAt;
    if (std::memcmp(m, "FMR\0 11\0", 8) != 0) return 1;
    const int minutiaeRecordLength = be16(m + 8);
    // 30 bytes is the head plus two empty views; 550 is the full record less the outer head.
    if (minutiaeRecordLength < 30 || minutiaeRecordLength > kMaxMinutiaeRecordLength) return 1;
    if (m[20] != 1 || m[21] != 0) return 1;
    // Both views must lie inside the stated lengths.
    r.size = std::min<std::size_t>(total, kMinutiaeRecordAt + std::size_t(minutiaeRecordLength));

    std::size_t next = 0;
    if (!readView(r, kFirstViewAt, f1, quality1, position1, &next)) return 1;
    // The second view is read from where the first one ended; a failure here leaves f1 already
    // filled.
    if (!readView(r, next, f2, quality2, position2, &next)) return 1;
    return 0;
}

}  // namespace dy6t
