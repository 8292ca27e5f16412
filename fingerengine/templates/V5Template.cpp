/*
 * Moves the internal DY5CTemplate record to and from the V5 byte form, and reads two older
 * 10-byte-per-minutia records into it. Writing V5 takes two calls in order: dy5cToV5Body lays the
 * big-endian body at the start of a buffer, then wrapV5Template shifts it up behind the head.
 * Reading reverses this: unwrapV5Template checks the head and v5BodyToDY5C decodes the body, and
 * v5ToDY5C joins the two steps. The 340- and 390-dpi readers scale positions to 500 dpi; only the
 * 340-dpi reader searches neighbours afterwards.
 */
#include "fingerengine/templates/V5Template.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fingerengine/templates/EngineCrc.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// Head bytes 6..17 travel unchanged between the forms.
constexpr int kCarriedHeadStart = 6;
// Bytes 6..17 are copied as raw memory of the DY5CTemplate struct in both directions, so they
// round-trip only while the struct keeps that layout.
constexpr int kCarriedHeadLength = 12;

// The count at byte 18 is read as signed 16 bits, so a stored 0xFFFF becomes -1 and the callers' n
// < 0 test refuses it.
int recordCount(const ByteView& v, bool bigEndian) {
    return static_cast<std::int16_t>(bigEndian ? v.ube16(18) : v.ule16(18));
}

}  // namespace

int dy5cToV5Body(const DY5CTemplate* src, std::uint8_t* dst, int* size) {
    // Clamping keeps a corrupt count from writing past the body, and the stored count matches the
    // minutiae actually written.
    const int n = std::clamp<int>(src->count, 0, kMaxDY5CMinutiae);
    putBe16(dst, static_cast<std::uint16_t>(src->centreX));
    putBe16(dst + 2, static_cast<std::uint16_t>(src->centreY));
    putBe16(dst + 4, static_cast<std::uint16_t>(src->recordDirection));
    std::memcpy(dst + kCarriedHeadStart, reinterpret_cast<const std::uint8_t*>(src) + kCarriedHeadStart,
                kCarriedHeadLength);
    putBe16(dst + 18, static_cast<unsigned>(n));
    // Each minutia takes 50 bytes. Position, angle, direction, flags, half distance and quality
    // fill bytes 0..9, the slots take 4 bytes each in 10..41, and the neighbour indices fill
    // 42..49.
    std::uint8_t* p = dst + kV5BodyHeadSize;
    for (int i = 0; i < n; ++i, p += kV5MinutiaSize) {
        const DY5CMinutia& m = src->minutiae[i];
        putBe16(p, static_cast<std::uint16_t>(m.x));
        putBe16(p + 2, static_cast<std::uint16_t>(m.y));
        p[4] = m.radialAngle;
        p[5] = static_cast<std::uint8_t>(m.relativeDirection);
        p[6] = m.flags;
        putBe16(p + 7, static_cast<std::uint16_t>(m.halfDistance));
        p[9] = m.quality;
        for (int k = 0; k < 8; ++k) {  // each slot as a big-endian image of its little-endian bytes
            const DY5CSlot& s = m.slots[k];
            std::uint8_t* q = p + 10 + 4 * k;
            q[0] = s.sectorPosition;
            q[1] = s.relativeDirection;
            q[2] = s.ridgeCount;
            q[3] = s.distance;
        }
        std::memcpy(p + 42, m.neighbours, 8);
    }
    // E.g. 30 minutiae give 20 + 1500 = 1520 bytes.
    if (size) *size = kV5BodyHeadSize + kV5MinutiaSize * n;
    return 0;
}

int wrapV5Template(std::uint8_t* buffer, int* size) {
    // The check value covers only the 20-byte body head. It must be taken before the move, because
    // the head then overwrites the first 8 bytes. memmove is needed because source and destination
    // overlap.
    const std::uint32_t crc = engineCrc32(buffer, kV5BodyHeadSize);
    std::memmove(buffer + kV5HeaderSize, buffer, std::size_t(*size));
    buffer[0] = 'D';
    buffer[1] = 'Y';
    buffer[2] = 5;
    buffer[3] = 4;
    putBe32(buffer + 4, crc);
    *size += kV5HeaderSize;
    return 0;
}

const std::uint8_t* unwrapV5Template(const std::uint8_t* t, std::size_t length) {
    const ByteView v{t, length};
    // Returning t itself signals failure; callers compare the result against t.
    if (!v.has(0, kV5HeaderSize + kV5BodyHeadSize)) return t;
    // The version test accepts 5, the value wrapV5Template writes.
    if (t[0] != 'D' || t[1] != 'Y' || t[2] < 4) return t;
    if (be32(t + 4) != engineCrc32(t + kV5HeaderSize, kV5BodyHeadSize)) return t;
    return t + kV5HeaderSize;
}

int v5BodyToDY5C(const std::uint8_t* body, std::size_t length, DY5CTemplate* out, int* size) {
    const ByteView v{body, length};
    // -3 also covers a NULL record or a body too short for its head.
    if (out == nullptr || !v.has(0, kV5BodyHeadSize)) return -3;
    const int n = recordCount(v, true);
    // All the count's minutia bytes are checked before anything is written into out.
    if (n < 0 || n > kMaxDY5CMinutiae || !v.has(kV5BodyHeadSize, std::size_t(kV5MinutiaSize) * std::size_t(n)))
        return -3;
    // Clearing first gives fields that V5 does not carry a defined value.
    clearDY5C(*out);
    out->centreX = static_cast<std::int16_t>(v.ube16(0));
    out->centreY = static_cast<std::int16_t>(v.ube16(2));
    out->recordDirection = static_cast<std::int16_t>(v.ube16(4));
    std::memcpy(reinterpret_cast<std::uint8_t*>(out) + kCarriedHeadStart, body + kCarriedHeadStart, kCarriedHeadLength);
    out->count = static_cast<std::int16_t>(n);
    const std::uint8_t* p = body + kV5BodyHeadSize;
    for (int i = 0; i < n; ++i, p += kV5MinutiaSize) {
        DY5CMinutia& m = out->minutiae[i];
        m.x = static_cast<std::int16_t>(be16(p));
        m.y = static_cast<std::int16_t>(be16(p + 2));
        m.radialAngle = p[4];
        m.relativeDirection = static_cast<std::int8_t>(p[5]);
        m.flags = p[6];
        m.halfDistance = static_cast<std::int16_t>(be16(p + 7));
        m.quality = p[9];
        for (int k = 0; k < 8; ++k) {
            const std::uint8_t* q = p + 10 + 4 * k;
            // The four bytes go to the slot's brace initialiser in reverse position order,
            // mirroring the field-by-field placement dy5cToV5Body uses.
            m.slots[k] = DY5CSlot{q[3], q[2], q[1], q[0]};
        }
        std::memcpy(m.neighbours, p + 42, 8);
        // Each index must be kNoNeighbour or name a minutia of this record, which keeps later
        // lookups by index inside the count.
        for (std::uint8_t index : m.neighbours)
            if (index != kNoNeighbour && index >= n) return -3;
    }
    if (size) *size = dy5cSize(n);
    return 0;
}

int v5ToDY5C(const std::uint8_t* t, std::size_t length, std::unique_ptr<DY5CTemplate>* out, int* size) {
    const std::uint8_t* body = unwrapV5Template(t, length);
    // -4 marks a bad head, apart from a bad body (-3).
    if (body == t) return -4;
    out->reset(new (std::nothrow) DY5CTemplate);
    if (!*out) return -2;
    // unwrapV5Template already required at least 28 bytes, so length - 8 cannot wrap.
    return v5BodyToDY5C(body, length - kV5HeaderSize, out->get(), size);
}

int read340DpiRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out, int* size) {
    const ByteView v{src, length};
    // Unlike the V5 path, size must be non-NULL here.
    if (src == nullptr || out == nullptr || size == nullptr || !v.has(0, kDY5CHeadSize)) return 1;
    const int n = recordCount(v, false);
    if (n < 0 || n > kMaxDY5CMinutiae || !v.has(kDY5CHeadSize, std::size_t(kOldRecordMinutiaSize) * std::size_t(n)))
        return 1;
    const float scale = 1.4705882f;  // 500 / 340
    // Values are scaled and then passed through roundAddHalf; e.g. 100 at 340 dpi is about 147.06
    // before rounding.
    auto scaled = [scale](int value) { return roundAddHalf(static_cast<float>(value) * scale); };
    clearDY5C(*out);
    // The centre is read as signed 16 bits before scaling, so a negative centre keeps its sign.
    out->centreX = static_cast<std::int16_t>(scaled(static_cast<std::int16_t>(v.ule16(0))));
    out->centreY = static_cast<std::int16_t>(scaled(static_cast<std::int16_t>(v.ule16(2))));
    out->recordDirection = static_cast<std::int16_t>(v.ule16(4));
    std::memcpy(reinterpret_cast<std::uint8_t*>(out) + kCarriedHeadStart, src + kCarriedHeadStart, kCarriedHeadLength);
    // Source bytes 10..13 lie inside the raw-copied range but are read again as the delta values
    // and stored scaled.
    out->delta1X = static_cast<std::uint8_t>(scaled(src[10]));
    out->delta1Y = static_cast<std::uint8_t>(scaled(src[11]));
    out->delta2X = static_cast<std::uint8_t>(scaled(src[12]));
    out->delta2Y = static_cast<std::uint8_t>(scaled(src[13]));
    out->count = static_cast<std::int16_t>(n);
    const std::uint8_t* p = src + kDY5CHeadSize;
    for (int i = 0; i < n; ++i, p += kOldRecordMinutiaSize) {
        DY5CMinutia& m = out->minutiae[i];
        // Only bytes 0..5 of each 10-byte minutia are used, and the half distance stays unscaled.
        m.x = static_cast<std::int16_t>(scaled(p[0]));
        m.y = static_cast<std::int16_t>(scaled(p[1]));
        m.radialAngle = p[2];
        m.relativeDirection = static_cast<std::int8_t>(p[3]);
        m.flags = p[4];
        m.halfDistance = p[5];
    }
    // This record carries no slots or neighbours, so they are searched from the scaled positions
    // before the size is reported.
    findNeighbours(*out);
    *size = dy5cSize(n);
    return 0;
}

int readHeaderless390DpiRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out) {
    const ByteView v{src, length};
    if (src == nullptr || out == nullptr || !v.has(0, kDY5CHeadSize)) return 1;
    const int n = recordCount(v, false);
    if (n < 0 || n > kMaxDY5CMinutiae || !v.has(kDY5CHeadSize, std::size_t(kOldRecordMinutiaSize) * std::size_t(n)))
        return 1;
    // Uses double precision, where the 340-dpi reader uses float.
    const double scale = 1.2820512820512822;  // 500 / 390
    auto scaled = [scale](int value) { return roundAddHalf(static_cast<double>(value) * scale); };
    clearDY5C(*out);
    out->centreX = static_cast<std::int16_t>(scaled(static_cast<std::int16_t>(v.ule16(0))));
    out->centreY = static_cast<std::int16_t>(scaled(static_cast<std::int16_t>(v.ule16(2))));
    out->recordDirection = static_cast<std::int16_t>(v.ule16(4));
    std::memcpy(reinterpret_cast<std::uint8_t*>(out) + kCarriedHeadStart, src + kCarriedHeadStart, kCarriedHeadLength);
    out->count = static_cast<std::int16_t>(n);
    const std::uint8_t* p = src + kDY5CHeadSize;
    for (int i = 0; i < n; ++i, p += kOldRecordMinutiaSize) {
        DY5CMinutia& m = out->minutiae[i];
        m.x = static_cast<std::int16_t>(scaled(p[0]));
        m.y = static_cast<std::int16_t>(scaled(p[1]));
        m.radialAngle = p[2];
        m.relativeDirection = static_cast<std::int8_t>(p[3]);
        m.flags = p[4];
        // Unlike the 340-dpi reader, the half distance is scaled too. Bytes 6..9 fill slot
        // distances 0..3 unscaled. No neighbour search follows, so the indices keep the values
        // clearDY5C gave them.
        m.halfDistance = static_cast<std::int16_t>(scaled(p[5]));
        for (int k = 0; k < 4; ++k) m.slots[k].distance = p[6 + k];
    }
    return 0;
}

}  // namespace dy6t
