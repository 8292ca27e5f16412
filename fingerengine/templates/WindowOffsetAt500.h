#pragma once
// Where the raw-pixel extraction's window lies on its image, at 500 dpi.
// DY6T_LITEprocess cuts a finger-sized window out of a larger image and keeps
// the window's top-left corner, in the image's pixels, in the native head. The
// records that state the image's size at 500 dpi must hold their minutiae and
// core where the print lies on that image, so they move by the window's
// offset at 500 dpi. Header only, as ImageSizeAt500.h: the SDK reaches the
// engine through its exports alone, yet must move its records as the engine
// moves its own.
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/ImageSizeAt500.h"

namespace dy6t {

// An offset of `offset` pixels at `dpi` (as read back, 100..1000) at 500 dpi:
// offset x 500 / dpi rounded to the nearest whole pixel, halves up, in exact
// integer arithmetic. At 500 dpi (read back as 499, or 500 from 501) the
// offset itself, as statedSide keeps the image's own side there: the stated
// image is then the image's own pixels.
inline std::int64_t offsetAt500(std::int64_t offset, int dpi) {
    if (isStatedAsGiven(dpi) || dpi < 1) return offset;
    return (offset * 1000 + dpi) / (2 * std::int64_t{dpi});
}

// Internal record bytes (little-endian: centre x and y at 0 and 2, the count
// at 18, minutia i's x and y at 20 + 52 i and 22 + 52 i).
namespace recordbytes {
constexpr std::size_t kCountAt = 18, kFirstMinutiaAt = 20, kMinutiaBytes = 52;
inline int get16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
inline void put16(std::uint8_t* p, std::int64_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace recordbytes

// Moves every minutia and the centre of an internal record of `length` bytes
// by (dx, dy). A record of no minutiae has no print to move, and its centre
// (a stand-in) stays. False, with the record unchanged, when the count does
// not fit the bytes or a position would leave 0..kMaxRecordPosition: a
// standard record cannot hold it, and one cut to its low bits would put the
// print elsewhere.
inline bool moveRecordPositions(std::uint8_t* record, std::size_t length, std::int64_t dx, std::int64_t dy) {
    using namespace recordbytes;
    if (length < kFirstMinutiaAt) return false;
    const int count = get16(record + kCountAt);
    if (count < 0 || kFirstMinutiaAt + kMinutiaBytes * std::size_t(count) > length) return false;
    if (count == 0 || (dx == 0 && dy == 0)) return true;
    auto fits = [&](const std::uint8_t* p) {
        const std::int64_t x = get16(p) + dx, y = get16(p + 2) + dy;
        return recordHoldsPosition(x) && recordHoldsPosition(y);
    };
    auto move = [&](std::uint8_t* p) {
        put16(p, get16(p) + dx);
        put16(p + 2, get16(p + 2) + dy);
    };
    bool inside = fits(record);
    for (int i = 0; i < count && inside; ++i) inside = fits(record + kFirstMinutiaAt + kMinutiaBytes * i);
    if (!inside) return false;
    move(record);
    for (int i = 0; i < count; ++i) move(record + kFirstMinutiaAt + kMinutiaBytes * i);
    return true;
}

}  // namespace dy6t
