#pragma once
// The native template (template type 0): the engine's payload (a 21-byte
// finger head, then the engine template) behind an 8-byte head that names
// the kind and version and protects the finger head with a check value.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/RawMinutia.h"

namespace dy6t {

constexpr int kNativeTemplateCapacity = 16376;
constexpr int kNativeHeaderSize = 8;
constexpr int kNativeFingerHeadSize = 21;
constexpr int kNativeWrittenSubversion = 2;
// Payload offsets read here (the engine template starts at 21, its head
// ends at 88).
constexpr int kNativePayloadLengthAt = 0;
constexpr int kNativeSingularSectionLengthAt = 39;
constexpr int kNativeMinutiaSectionLengthAt = 40;
constexpr int kNativeImageWidthAt = 52;
constexpr int kNativeImageHeightAt = 54;
constexpr int kNativeSectionsAt = 88;
constexpr int kNativeNeighbourBytesPerMinutia = 16;

// Check value of the 21-byte finger head.
std::uint32_t nativeHeadCrc32(const std::uint8_t* fingerHead);

// Moves a payload of payloadSize bytes (at least the finger head) up by 8
// bytes and writes the head in front; returns payloadSize + 8. The buffer
// must have room for the 8 more bytes.
int wrapNativeTemplate(std::uint8_t* buffer, int payloadSize);

// The payload's address (t + 8) when the head is valid: magic "DY", version
// 6, subversion 0..2, check value of the finger head. NULL otherwise, also
// when `length` cannot hold the head and the finger head.
const std::uint8_t* unwrapNativeTemplate(const std::uint8_t* t, std::size_t length);

// Decodes the minutiae of a payload of `length` bytes into a new record.
// 0; -2 when the record cannot be allocated; -3 when the payload's stated
// sections or appended neighbour data lie outside it, or its minutia section
// cannot be unpacked.
int nativeToDY5C(const std::uint8_t* payload, std::size_t length, std::unique_ptr<DY5CTemplate>* out, int* size,
                 bool skipNeighbourData);

// The record of `count` raw minutiae already unpacked from `payload`, with the
// payload's appended neighbour pairs unless skipNeighbourData. 0, or -3 when
// the appended data lies outside the payload.
int nativeRecordsToDY5C(const RawMinutia* raw, int count, const std::uint8_t* payload, std::size_t length,
                        bool skipNeighbourData, DY5CTemplate* out, int* size);

// The seam to the engine template format: unpacks a packed minutia section
// into at most `capacity` raw minutiae and returns their number, or a
// negative value when the section is malformed or cannot be unpacked here.
// An empty section (length 0) holds no minutiae.
int unpackNativeMinutiaSection(const std::uint8_t* section, std::size_t length, RawMinutia* out, int capacity);

}  // namespace dy6t
