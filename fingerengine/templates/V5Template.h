#pragma once
// Record forms older than the native template: the V5 template (type 1), a
// big-endian image of the internal record behind an 8-byte head; the
// 340-dpi record (type 13, read only); and the headerless 390-dpi record that
// only the neighbour matcher's template reader accepts.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/DY5CTemplate.h"

namespace dy6t {

constexpr int kV5TemplateCapacity = 13028;
constexpr int kRecord340DpiCapacity = 13028;
constexpr int kV5HeaderSize = 8;
constexpr int kV5BodyHeadSize = 20;
constexpr int kV5MinutiaSize = 50;
constexpr int kOldRecordMinutiaSize = 10;  // 340-dpi and 390-dpi records

// Writes the body (20 + 50 n bytes) into dst; 0.
int dy5cToV5Body(const DY5CTemplate* src, std::uint8_t* dst, int* size);

// The buffer holds a body of *size bytes: the body moves up by 8 bytes behind
// the head "DY", 5, 4 and the big-endian check value of the body head; *size
// grows by 8. The buffer must have room for it.
int wrapV5Template(std::uint8_t* buffer, int* size);

// t + 8 when the magic matches, the version byte is 4 or more and the check
// value of the body head is right; otherwise t itself (also when `length`
// cannot hold the head and the body head).
const std::uint8_t* unwrapV5Template(const std::uint8_t* t, std::size_t length);

// The inverse of dy5cToV5Body; the reserved minutia bytes 7 and 11 read 0.
// 0, or -3 when the count lies outside 0..250, the body is shorter than its
// count says, or a neighbour index names no minutia of the record.
int v5BodyToDY5C(const std::uint8_t* body, std::size_t length, DY5CTemplate* out, int* size);

// Head check and body into a new record: 0, -4 head not valid, -2 no memory,
// -3 body refused.
int v5ToDY5C(const std::uint8_t* t, std::size_t length, std::unique_ptr<DY5CTemplate>* out, int* size);

// The 340-dpi record, scaled to 500 dpi, neighbours searched. 0, or 1 for a
// NULL argument, a count outside 0..250 or bytes shorter than the count says.
int read340DpiRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out, int* size);

// The headerless 390-dpi record, scaled to 500 dpi; slots 0..3 get the stored
// neighbour distances, nothing is recomputed. Fields the record does not
// carry are defined as: quality 0, slots 4..7 empty, all neighbour indices
// 255. 0, or 1 as read340DpiRecord.
int readHeaderless390DpiRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out);

}  // namespace dy6t
