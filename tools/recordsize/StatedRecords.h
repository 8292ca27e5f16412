#pragma once
// What the engine's and the SDK's standard finger records (ISO 19794-2 and
// ANSI 378) state of the finger and its image, the size they should state of
// an image at a given resolution, and prints resampled and cut to the sizes
// the checks sweep; shared by recordsize and the host tests of those records.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "imageio/imageio.h"

namespace recordsize {

// A record's head, minutiae (x, y) and core; -1 and empty where the bytes
// end before them.
struct Stated {
    int finger = -1, impression = -1, quality = -1;
    int width = -1, height = -1, pixelsPerCm = -1;
    std::vector<std::pair<int, int>> minutiae;
    bool hasCore = false;
    int coreX = -1, coreY = -1;
};

// The record that starts `head` bytes into `bytes` (the SDK's templates put
// 12 before it), read at the ISO offsets or, with `ansi`, the ANSI ones two
// bytes on. Nothing past the end of `bytes` is read.
Stated readStated(const std::vector<std::uint8_t>& bytes, std::size_t head, bool ansi);
inline Stated readIso(const std::vector<std::uint8_t>& bytes, std::size_t head = 0) {
    return readStated(bytes, head, false);
}
inline Stated readAnsi(const std::vector<std::uint8_t>& bytes, std::size_t head = 0) {
    return readStated(bytes, head, true);
}

// The minutiae of a card, read from its own bytes: `bytesPer` 5 (x and y in
// 0.01 mm, 14 bits) or 3 (in 0.1 mm, 8 bits), as pixels at 500 dpi (code /
// 5.08 or code / 0.508), in their order. The tag-length-value card (`tlv`:
// tag 0x7F2E, its length, tag 0x90, its length, the minutiae) starts `head`
// bytes in; the bare minutiae fill the bytes from `head` on. `lengthsMatch`
// is false unless every length field counts exactly what follows it, in the
// shortest form (one byte below 128, 0x81 and one below 256, 0x82 and two),
// and the minutiae fill the bytes to their end.
struct Card {
    bool lengthsMatch = false;
    std::vector<std::pair<double, double>> minutiae;
};
Card readCard(const std::vector<std::uint8_t>& bytes, std::size_t head, bool tlv, int bytesPer);

// The last pixel at 500 dpi, on each axis, that card minutiae of `bytesPer`
// bytes hold, restated from their units rather than taken from the library:
// trunc(3225 x 5.08) = 16382 is the last within 14 bits, round(502 x 0.508) =
// 255 the last within 8.
int cardLastPixel(int bytesPer);

// The points of `from` (pixels at 500 dpi) that such a card holds, in order.
std::vector<std::pair<int, int>> cardFitting(const std::vector<std::pair<int, int>>& from, int bytesPer);

// Whether the card holds exactly `expected`, in order, each position within
// its unit's rounding (under 0.2 pixel for 5-byte minutiae, which truncate,
// at most 1 for 3-byte ones).
bool cardHoldsExactly(const Card& card, const std::vector<std::pair<int, int>>& expected, int bytesPer);

// The resolution the engine reads back from the whole pixels per metre a
// bitmap of `dpi` carries (500 as 499).
int readBack(int dpi);

// The side a record of an image at `dpi` should state, restated here from
// the rule rather than taken from the libraries: at 500 dpi (read back as
// 499 or 500) the image's own, else the image's at 500 dpi rounded down to a
// multiple of 4.
int expectedSide(int side, int dpi);

// Where a record of an image at `dpi` puts what lies `pixels` into the image:
// restated from the rule, as expectedSide is. At 500 dpi (read back as 499
// or 500) the pixels themselves, else pixels x 500 / (resolution read back)
// rounded to the nearest whole pixel, halves up.
int expectedOffset(int pixels, int dpi);

// The window the raw-pixel extraction cuts at `dpi`: trunc(dpi / 500 x 1024)
// pixels a side.
int windowLimit(int dpi);

// The offset that carries most of the points `from` onto the points `to`:
// every pair's difference votes, and the best-supported one pairs each point
// of `from` with the nearest of `to` within 5 px of it; on each axis the
// offset is the paired difference most pairs agree on to the pixel (with the
// most pairs within a pixel of it), refined as the mean of those pairs.
// `pairs` is how many it paired (0: no points).
struct Shift {
    double dx = 0, dy = 0;
    int pairs = 0;
};
Shift estimateShift(const std::vector<std::pair<int, int>>& from, const std::vector<std::pair<int, int>>& to);

// A grey print at `from` dpi resampled to `to` dpi, each output pixel the
// mean of its footprint, supersampled bilinearly.
imageio::Image resample(const imageio::Image& g, int from, int to);

// The top left width x height of a grey image (sizes at most its own).
imageio::Image crop(const imageio::Image& g, int width, int height);

// The print laid on a white canvas of width x height, its top-left corner at
// (x, y); the part of the print past the canvas is dropped.
imageio::Image pasted(const imageio::Image& print, int width, int height, int x, int y);

}  // namespace recordsize
