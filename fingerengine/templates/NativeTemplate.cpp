/*
 * Adds and checks the 8-byte native head and decodes a payload's minutiae into a record.
 * wrapNativeTemplate shifts the payload up and writes the magic, version, subversion and the check
 * value of the finger head, which unwrapNativeTemplate verifies before returning the payload
 * start. nativeToDY5C finds the minutia section from fixed payload offsets and unpacks it, then
 * nativeRecordsToDY5C converts the raw minutiae and attaches neighbour pairs.
 */
#include "fingerengine/templates/NativeTemplate.h"

#include <cstring>
#include <new>

#include "fingerengine/templates/EngineCrc.h"
#include "fingerengine/templates/TemplateBytes.h"

namespace dy6t {

std::uint32_t nativeHeadCrc32(const std::uint8_t* fingerHead) {
    return engineCrc32(fingerHead, kNativeFingerHeadSize);
}

int wrapNativeTemplate(std::uint8_t* buffer, int payloadSize) {
    // Source and destination overlap, so memmove rather than memcpy.
    std::memmove(buffer + kNativeHeaderSize, buffer, std::size_t(payloadSize));
    buffer[0] = 'D';
    buffer[1] = 'Y';
    buffer[2] = 6;
    buffer[3] = kNativeWrittenSubversion;
    // The check value is taken after the move, over the finger head now at offset 8.
    putLe32(buffer + 4, nativeHeadCrc32(buffer + kNativeHeaderSize));
    return payloadSize + kNativeHeaderSize;
}

const std::uint8_t* unwrapNativeTemplate(const std::uint8_t* t, std::size_t length) {
    const ByteView v{t, length};
    if (!v.has(0, kNativeHeaderSize + kNativeFingerHeadSize)) return nullptr;
    // Any subversion 0..2 is accepted, though only 2 is written.
    if (t[0] != 'D' || t[1] != 'Y' || t[2] != 6 || t[3] > 2) return nullptr;
    if (le32(t + 4) != nativeHeadCrc32(t + kNativeHeaderSize)) return nullptr;
    return t + kNativeHeaderSize;
}

int nativeRecordsToDY5C(const RawMinutia* raw, int count, const std::uint8_t* payload, std::size_t length,
                        bool skipNeighbourData, DY5CTemplate* out, int* size) {
    rawMinutiaeToDY5C(raw, count, out, size);
    if (skipNeighbourData) return 0;
    const ByteView v{payload, length};
    if (!v.has(kNativePayloadLengthAt, 4)) return -3;
    // Neighbour data is sized by the converted record's count, not by `count`.
    const int n = out->count;
    const std::size_t at = v.ule32(kNativePayloadLengthAt);
    // Each minutia has 16 bytes: eight (index, ridge count) pairs; for example, 3 minutiae need 48
    // bytes at `at`.
    if (!v.has(at, std::size_t(kNativeNeighbourBytesPerMinutia) * std::size_t(n))) return -3;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* pairs = payload + at + std::size_t(kNativeNeighbourBytesPerMinutia) * std::size_t(i);
        DY5CMinutia& m = out->minutiae[i];
        for (int k = 0; k < 8; ++k) {
            std::uint8_t index = pairs[2 * k];
            // An index that names no minutia of the record is an empty slot.
            if (index >= n) index = kNoNeighbour;
            m.neighbours[k] = index;
            m.slots[k].ridgeCount = index == kNoNeighbour ? 0 : pairs[2 * k + 1];
        }
    }
    return 0;
}

int nativeToDY5C(const std::uint8_t* payload, std::size_t length, std::unique_ptr<DY5CTemplate>* out, int* size,
                 bool skipNeighbourData) {
    out->reset(new (std::nothrow) DY5CTemplate);
    if (!*out) return -2;
    clearDY5C(**out);
    const ByteView v{payload, length};
    if (!v.has(0, kNativeSectionsAt)) return -3;
    // The minutia section follows the 88 fixed bytes and the singular section, whose length is one
    // byte; if that byte is 10, the section starts at 98.
    const std::size_t sectionAt = std::size_t(kNativeSectionsAt) + v.u8(kNativeSingularSectionLengthAt);
    const std::size_t sectionLength = v.ule16(kNativeMinutiaSectionLengthAt);
    if (!v.has(sectionAt, sectionLength)) return -3;

    std::unique_ptr<RawMinutia[]> raw(new (std::nothrow) RawMinutia[kRawMinutiaCapacity]);
    if (!raw) return -2;
    const int count = unpackNativeMinutiaSection(payload + sectionAt, sectionLength, raw.get(), kRawMinutiaCapacity);
    if (count < 0 || count > kRawMinutiaCapacity) return -3;
    return nativeRecordsToDY5C(raw.get(), count, payload, length, skipNeighbourData, out->get(), size);
}

}  // namespace dy6t
