#pragma once
// Reading and writing image files for tests, tools and examples: TIFF, JPEG,
// PNG, GIF and PGM/PPM (binary P5/P6 and plain P2/P3) in; PNG and binary
// PGM/PPM out; JPEG in memory both ways. Pixels are 8-bit, rows top to bottom
// without padding, grey (1 channel) or interleaved RGB (3).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imageio {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 or 3
    std::vector<std::uint8_t> pixels;

    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * channels; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width * channels; }
};

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The most pixels an image may have, whatever the caller takes.
constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 28;

// channels: 0 keeps the file's own form (grey stays grey, anything else RGB),
// 1 converts to grey, 3 to RGB. Throws Error on any failure. A GIF or PNG
// palette whose every pixel is grey reads as grey.
//
// Samples read as stored. One whose range is not 0..255 reads as the
// nearest 8-bit value, v x 255 / max rounded (max: 65,535 at 16 bits, a
// PGM/PPM's own maximum; 1, 3 or 15 for PNG grey of 1, 2 or 4 bits, which
// spreads exactly), so that a 16-bit sample stored as v x 257 reads v. No
// gamma, colour profile or
// significant-bits chunk changes a PNG's sample; alpha is dropped (the stored
// colour, not composited) and transparency is not applied.
//
// Grey TIFFs of every layout (strips or tiles, 1, 2, 4, 8 or 16 bits,
// bilevel and fax included, with or without extra samples such as alpha,
// which are dropped) read as grey, their samples by the rule above. TIFF
// samples are read as unsigned integers: signed and floating-point samples
// are refused as unsupported ("unsupported TIFF (signed samples)",
// "(floating-point samples)"), and so are samples of 32 bits. Old-style
// LZW reads. RGB TIFFs of 8 or 16 bits with extra samples (RGB+alpha,
// associated or unassociated, and any more) read their stored colour in
// every layout, the extra samples dropped as a PNG's alpha is: an
// associated alpha's colour reads as stored, premultiplied.
// A TIFF's rows are given as stored,
// the first stored row on top, in strips and tiles alike: its Orientation
// tag is left aside (it is often wrong, and the libraries take rows as the
// device wrote them).
//
// Files come from outside and are not trusted: a file cut short or whose
// data its library cannot decode is refused (never read with made-up
// pixels), and so is one that claims more pixels than its coded image data
// can hold, before the pixels are allocated. Only the coded data counts: a
// TIFF's strips or tiles as far as the file holds them (overlaps once), a
// JPEG's entropy-coded scans; comments, metadata and padding elsewhere hold
// no pixels. The limits are the coding's own (stored 1 byte a byte, PackBits
// 64, deflate 1,032, LZW 4,096 per 12 bits, Huffman-coded JPEG one bit per
// 8 x 8 block) and, whatever the coding, at most 1,032 pixels a byte (and
// 8 decoded bytes a pixel: four 16-bit samples).
// A Huffman-coded JPEG's room is only the bytes that its sequential and
// progressive DC scans take to code their blocks, as libjpeg decodes them:
// bytes skipped before a marker, fill bytes 0xFF, AC scans, components
// left unscanned and scans of components an earlier scan coded code no block (a file that scans its full-resolution components always
// has that bit a block there). A TIFF's JPEG strips and tiles are held to
// the same, each to 64 scans.
// Tiles decode to at most 8 times the image's pixels padded to whole 256 x
// 256 tiles, so every image in tiles of 256 or less reads (read row by row,
// only a tile's rows that lie in the image count; libtiff's RGBA reader
// decodes whole tiles): a 16 x 16 image in one tile of 16,384 x 16,384
// reads its 16 rows, one in a tile of 65,536 is refused ("more than the
// image needs").
// Arithmetic-coded JPEG and fax (G3/G4) TIFF have no such floor of their
// own: near-blank pages and flat images in them exceed that bound and are
// refused (a flat 4,096 x 4,096 arithmetic JPEG of 125 bytes, a blank 1,728
// x 2,200 G4 page of a few hundred bytes). So are other near-blank files past
// 1,032 pixels a byte, whatever their coding's own bound at their bit depth:
// a blank 1-bit letter page as PNG or deflate TIFF, a 1-bit PNG of ruled
// lines, a large flat GIF. A JPEG of more than 64 scans is
// refused: real encoders write 6 to about 20, and each scan costs a pass over
// the whole image however few bytes code it. Rows are allocated as they
// decode, so a file whose data breaks off early has taken little memory. A
// JPEG warning that loses nothing (stray bytes before a marker) is read; a
// CMYK JPEG, and one of 12-bit samples, whose height a DNL marker gives,
// whose sampling factors are no multiples of each other (3 and 2), with a
// side past 65,500 or with more than 10 components, are refused as
// unsupported.
//
// Only a file's coded image data counts as room for its claim: a PNG's
// image data chunks, a GIF frame's codes; text, comments, other frames and
// padding hold no pixels. Ancillary PNG chunks are skipped unread. Rows are
// kept as they decode, so a file whose data fails early costs what it
// decoded.
//
// A file costs what its image does, whatever its shape: a row's buffers at
// the file's depth (libpng's two rows, at the larger of the file's depth and
// the one it hands over; a TIFF's stored row, or a tile's, with a fax
// decoder's runs for it, 8 or 16 bytes a pixel; a row of libtiff's RGBA
// raster) take at most the image's decoded pixels (width x height x
// channels bytes) or 16 MiB, whichever is more, or the file is refused before
// any row is allocated ("whose rows take N bytes to decode: more than the
// image needs"). One row high, a 16-bit RGBA PNG's two rows are 16 bytes a
// pixel however little the file holds: a 67,108,864 x 1 one is refused, a
// 1,000,001 x 1 one of any depth and colour type reads. JPEG and GIF sides
// stop at 65,500 and 65,535, whose rows are small. A TIFF's rows narrower
// than 512 bytes, in strips stored, LZW, deflate, PackBits or fax, decode a
// strip at a time (in parts four times longer each) and the strip counts as
// a row buffer: libtiff's LZW walks a code's string of up to 4,096 bytes at
// each call, a row at a time. A narrow strip past the bound is read a row at
// a time, but an LZW one of more than 1,048,576 rows is refused.
// Nor does what follows the image cost more than its bytes: a PNG's image
// data is inflated to its last row and no further (a stream that goes on with
// zeros after a small image is not inflated); the rest of the file is then
// checked from its bytes as libpng checks it, every chunk whole up to IEND
// (else "truncated PNG"), a critical chunk's CRC (else "corrupt PNG (IDAT:
// CRC error)"), no unknown critical chunk, second IHDR or PLTE, and no chunk
// longer than libpng takes, but whether the stream ends is not: one that
// lacks its end after the last row reads. A TIFF strip or tile, a GIF frame and a JPEG
// scan decode no further than their image either, and what follows them is
// at most read through.
//
// maxPixels: the most pixels the caller takes (a library's own limit, for
// example); a file claiming more is refused before it is decoded, by an
// error that names the limit.
Image read(const std::string& path, int channels = 0, std::uint64_t maxPixels = kMostPixels);

// The same for a file's bytes held in memory; `name` stands for the file in
// errors.
Image decode(const std::uint8_t* data, std::size_t size, const std::string& name, int channels = 0,
             std::uint64_t maxPixels = kMostPixels);

// True when the file name ends in an extension of a format read() takes
// (.tif, .tiff, .jpg, .jpeg, .png, .gif, .pgm, .ppm; any case), for picking
// image files out of a folder. read() itself goes by the file's first bytes.
bool hasImageExtension(const std::string& path);

Image toGrey(const Image& image);
Image toRgb(const Image& image);

void writePng(const std::string& path, const Image& image);
void writePnm(const std::string& path, const Image& image);

// A JPEG file in memory at `quality` (1..100, default tables; baseline
// unless asked for progressive or arithmetic coding), and the image such bytes
// hold; for making compressed copies with known sizes.
enum class JpegCoding { Baseline, Progressive, Arithmetic };
std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, JpegCoding coding = JpegCoding::Baseline);
Image decodeJpeg(const std::vector<std::uint8_t>& bytes);

}  // namespace imageio
