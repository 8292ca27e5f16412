/*
 * Decides how a raw-pixel image is cut before extraction, and sizes grey bitmaps.
 * prepareProcessImage derives a window limit from the resolution. An image below the limit on both
 * axes is copied whole; otherwise cropAroundDarkness centres a limit-sized window on the darkness
 * centroid. The margins on the cut axes are ignored when finding the centroid. greyDibBytes and
 * greyDibLengthFromHeader give bitmap byte lengths from a pixel size or from a header.
 */
#include "fingerengine/extraction/ProcessImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fingerengine/extraction/ExtractionHolder.h"

namespace dy6t {

namespace {

constexpr std::uint8_t kBackgroundGrey = 220;

std::int64_t boundedDpi(int dpi) { return std::clamp<std::int64_t>(dpi, 1, 100000); }

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Start of a window of `size` around `centre` inside 0..extent - 1.
int windowStart(long double weighted, long double total, int size, int extent) {
    if (size >= extent) return 0;
    long long start = static_cast<long long>(std::floor(weighted / total + 0.5L)) - size / 2;
    if (start < 0) start = 0;
    if (start + size - 1 > extent - 1) start = extent - size;
    return static_cast<int>(start);
}

}  // namespace

// For example, 500 dpi gives 1024, 1000 dpi gives 2048 and 250 dpi gives 512.
std::int64_t windowLimit(int dpi) { return static_cast<std::int64_t>(boundedDpi(dpi) / 500.0 * 1024); }

std::int64_t greyDibBytes(int width, int height) {
    const std::int64_t stride = (std::int64_t(width) + 3) / 4 * 4;
    // The 1064 bytes are the 40-byte information header plus the 1024-byte palette.
    return stride * height + 1064;
}

std::size_t greyDibLengthFromHeader(const std::uint8_t* dib) {
    const std::uint32_t headerSize = get32(dib);
    const auto width = static_cast<std::int32_t>(get32(dib + 4));
    const auto height = static_cast<std::int32_t>(get32(dib + 8));
    // A negative height marks a top-down bitmap, so its absolute value is used for the row count.
    if (headerSize < 40 || headerSize > 124 || width <= 0 || height == 0) return 40;
    const std::uint64_t stride = (std::uint64_t(width) + 3) / 4 * 4;
    const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    return static_cast<std::size_t>(headerSize + 1024 + stride * rows);
}

void cropAroundDarkness(const std::uint8_t* pixels, int width, int rows, std::uint8_t* dst, int dw, int dh,
                        int left, int right, int top, int bottom, int* x0, int* y0) {
    long double s = 0, sx = 0, sy = 0;
    for (int y = top; y < rows - bottom; ++y) {
        const std::uint8_t* row = pixels + std::ptrdiff_t(y) * width;
        std::int64_t rowSum = 0;
        long double rowSumX = 0;
        for (int x = left; x < width - right; ++x) {
            // Darkness is 255 minus grey, so black pixels weigh 255 and white ones nothing.
            const int g = 255 - row[x];
            rowSum += g;
            rowSumX += static_cast<long double>(g) * x;
        }
        s += rowSum;
        sx += rowSumX;
        sy += static_cast<long double>(rowSum) * y;
    }
    // An all-white region gives s = 0. Clamping it to 1 keeps the division finite, and the window
    // then starts at the top-left corner.
    if (s < 1) s = 1;
    const int cx = windowStart(sx, s, dw, width);
    const int cy = windowStart(sy, s, dh, rows);
    const int cols = std::min(dw, width), copied = std::min(dh, rows);
    std::memset(dst, kBackgroundGrey, std::size_t(dw) * std::size_t(dh));
    // A destination larger than the source (never asked by the crop decision)
    // gets the source centred.
    const int ox = dw > width ? (dw - width) / 2 : 0, oy = dh > rows ? (dh - rows) / 2 : 0;
    for (int y = 0; y < copied; ++y)
        std::memcpy(dst + std::ptrdiff_t(y + oy) * dw + ox, pixels + std::ptrdiff_t(cy + y) * width + cx,
                    std::size_t(cols));
    *x0 = cx;
    *y0 = cy;
}

bool prepareProcessImage(const std::uint8_t* pixels, int width, int height, int dpi, ProcessWindow* window) {
    const std::int64_t limit = windowLimit(dpi);
    const int cw = static_cast<int>(std::min<std::int64_t>(width, limit));
    const int ch = static_cast<int>(std::min<std::int64_t>(height, limit));
    try {
        window->pixels.assign(std::size_t(cw) * std::size_t(ch), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    window->width = cw;
    window->height = ch;
    window->x0 = window->y0 = 0;
    // Both axes must be strictly below the limit. A side equal to the limit, or one long side
    // alone, leads to a crop.
    if (width < limit && height < limit) {
        std::memcpy(window->pixels.data(), pixels, window->pixels.size());
        return true;
    }
    // Margins apply only on an axis that reaches the limit: 80 pixels at each side, 80 at the top
    // and 150 at the bottom.
    const int side = width >= limit ? 80 : 0;
    const int top = height >= limit ? 80 : 0, bottom = height >= limit ? 150 : 0;
    cropAroundDarkness(pixels, width, height, window->pixels.data(), cw, ch, side, side, top, bottom, &window->x0,
                       &window->y0);
    return true;
}

}  // namespace dy6t
