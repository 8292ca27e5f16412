#pragma once
// What the format readers share: the checks of a file's claim against its
// coded data, row buffers that grow with what decodes, 8-bit samples, and the
// readers themselves for decode() to pick from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace imageio::detail {

// a * b, or the largest value when it does not fit: a claim that large is
// refused as any too large.
inline std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// Refuses, before anything is decoded, a size of no pixels or of more pixels
// than the caller takes (`maxPixels`, at most kMostPixels).
void checkSize(std::int64_t w, std::int64_t h, const std::string& path, std::uint64_t maxPixels);

// The most bytes a coding gives per byte of its input: `num / den`.
struct Ratio {
    std::uint64_t num, den;
};
// Deflate codes a 258-byte match in two bits at best; an LZW code of 12 bits
// stands for at most 4,096 bytes (narrower codes for fewer); PackBits repeats
// one byte 128 times for two.
inline constexpr Ratio kStored{1, 1}, kPackBits{64, 1}, kDeflate{1032, 1}, kLzw{4096 * 8, 12};
// Every 8 x 8 block of a JPEG's full-resolution samples takes at least one
// bit: pixels per byte of file.
inline constexpr std::uint64_t kJpegPixelsPerByte = 512;
// Whatever the coding, no file is read as more pixels than this per byte of
// it: deflate's limit at 8 bits a pixel. Real photos and prints lie far below
// (`imagecheck scan` reports a folder's highest); codings without a small
// limit of their own (arithmetic-coded JPEG, fax, LZW at one bit a pixel)
// would otherwise let a few kilobytes ask for gigabytes.
inline constexpr std::uint64_t kMostPixelsPerByte = 1032;
// Nor as more decoded bytes than that many pixels of four 16-bit samples:
// the bound for codings of no ratio of their own, whose samples per pixel the
// file states freely.
inline constexpr Ratio kMostDecoded{8 * kMostPixelsPerByte, 1};

// Refuses, before anything is allocated for the pixels, an image the file's
// `fileBytes` cannot hold: more than `pixelsPerByte` pixels a byte, or, where
// the coding's `ratio` is known, more than the `decoded` bytes its decoder
// must produce at the least.
void checkClaim(const std::string& what, std::uint64_t maxPixels, std::int64_t w, std::int64_t h,
                std::size_t fileBytes, std::uint64_t pixelsPerByte = kMostPixelsPerByte, std::uint64_t decoded = 0,
                Ratio ratio = {0, 1});

// What a decoder's row buffers at the file's depth may take in all when the
// image itself is smaller. One row high, a wide image's rows are the whole
// image at the file's depth (four 16-bit samples: 8 bytes a pixel, twice over
// where the decoder keeps the row before for its filters), however little
// the file holds; the same pixels as a square take a sliver of that.
inline constexpr std::uint64_t kMostRowBufferBytes = std::uint64_t{1} << 24;

// Whether a decoder's row buffers of `rowBufferBytes` in all fit an image:
// at most its decoded pixels (w x h x channels bytes) or kMostRowBufferBytes.
bool rowBuffersFit(std::uint64_t w, std::uint64_t h, int channels, std::uint64_t rowBufferBytes);
// Refuses, before any row is allocated, an image whose row buffers do not.
void checkRowBuffers(const std::string& path, std::uint64_t w, std::uint64_t h, int channels,
                     std::uint64_t rowBufferBytes);

// Makes `pixels` `bytes` long on the way to `total`, growing its storage by
// doubling: a reader that fills rows as its decoder gives them has allocated
// about what the file truly decoded to when it stops on bad data, and no more
// than `total` once it is whole.
void growTo(std::vector<std::uint8_t>& pixels, std::size_t bytes, std::size_t total);

// A 16-bit sample as the nearest 8-bit value: stored as v x 257, it reads v.
inline unsigned nearest8(unsigned v) { return (v * 255u + 32767u) / 65535u; }

// An image of palette colours reads as grey when every pixel's colour is
// grey.
Image greyWhenEveryPixelIs(Image img);

// The readers of each format, from the file's bytes; `path` names the file in
// errors. Each throws Error on any failure.
Image readTiff(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels);
Image readJpeg(const std::string& what, const std::uint8_t* bytes, std::size_t size,
               std::uint64_t maxPixels = kMostPixels);
Image readPng(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels);
Image readGif(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels);
Image readPnm(const std::uint8_t* f, std::size_t size, const std::string& path, std::uint64_t maxPixels);

}  // namespace imageio::detail
