#pragma once
// The raw-pixel extraction's window: large scans are cut to a finger-sized
// window around the centroid of their darkness before the engine sees them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerengine/templates/ImageSizeAt500.h"

namespace dy6t {

// Window limit in pixels for a resolution: trunc(dpi / 500 * 1024), the
// resolution taken within 1..100000 so that nothing overflows.
std::int64_t windowLimit(int dpi);

// Copies a dw x dh window out of a width x rows image (rows `width` bytes
// apart), placed around the darkness centroid of the image without the
// margins, clamped inside it; the destination is first filled with 220.
// The window's top-left corner goes to *x0, *y0.
void cropAroundDarkness(const std::uint8_t* pixels, int width, int rows, std::uint8_t* dst, int dw, int dh,
                        int left, int right, int top, int bottom, int* x0, int* y0);

// The crop decision of the raw-pixel extraction: the window (cw x ch) and its
// offsets. False when the window cannot be allocated.
struct ProcessWindow {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int x0 = 0;
    int y0 = 0;
};
bool prepareProcessImage(const std::uint8_t* pixels, int width, int height, int dpi, ProcessWindow* window);

// Bytes of a grey bitmap of that pixel size: stride * height + 1064 (stride
// = width rounded up to 4), in 64 bits.
std::int64_t greyDibBytes(int width, int height);

// Bytes a bitmap occupies by its own header: header size, palette of 256
// entries and stride * |height| pixel bytes; 40 when the header cannot
// describe a readable bitmap (the intake then refuses it from those bytes).
std::size_t greyDibLengthFromHeader(const std::uint8_t* dib);

}  // namespace dy6t
