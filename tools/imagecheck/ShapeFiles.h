#pragma once
// Files whose cost must follow the image they hold: one image's pixels as a
// row (pixels x 1), a column (1 x pixels) and a square, in every format and
// layout the reader takes, at each depth and colour type; and files whose
// coded data goes on after the image's last row, strip, frame or scan,
// beside the same files without it. imagecheck runs the example hosts on them
// (imagecheck shapes); the reader's tests read small ones.
#include <cstdint>
#include <vector>

#include "imagecheck/ImageFiles.h"

namespace imagefiles {

// Sample c (0..3) of pixel i, in row order, of every shape file: 0 but in
// about one pixel of 512, where a hash of i sets it. Such a file packs about
// a hundred decoded bytes into a byte: small, yet far from the reader's limit
// of 1,032 pixels a byte.
std::uint8_t ShapeSample(std::uint64_t i, int c);

// A PNG of width x height of that colour type and depth, written row by row
// (never the whole image held), deflated at zlib's fastest. Its samples are
// ShapeSample's v at the file's depth: v x 257 at 16 bits, v's top bits below
// 8; a palette index is v mod 2^depth, into ShapePalette's colours; alpha
// is 255 - v.
Bytes ShapePng(std::uint32_t width, std::uint32_t height, int colourType, int depth, bool interlaced = false);

// The colour of palette index k (0..255) in ShapePng and the TIFF palette:
// no two alike and none grey.
std::uint8_t ShapePalette(unsigned k, int c);

// A TIFF of width x height of the layout, its samples as ShapePng's (the
// first `colours` samples of a pixel ShapeSample's, an alpha sample 255 - v;
// a 1-bit sample white where v is not 0, min-is-white as fax pages are).
Bytes ShapeTiff(std::uint32_t width, std::uint32_t height, const RowTiffForm& form);

// Every layout as a row `side` x `side` pixels long, a column and a square
// of side x side: each PNG colour type and depth (and interlaced grey); TIFF
// grey of 1 to 16 bits, grey and alpha, palette, RGB of 8 and 16 bits, RGB in
// planes and CMYK (libtiff's RGBA reader) in deflate strips, grey in tiles of
// 16, LZW and PackBits, and bilevel fax (G4, 2-D and 1-D G3); PGM and PPM.
// JPEG (baseline, progressive, arithmetic, grey and colour) and GIF sides stop
// at 65,500 and 65,535: theirs are `smallSide` x `smallSide` pixels. Names:
// "shape-<layout>-row.<ext>", "-column", "-square".
std::vector<Named> ShapeFiles(std::uint32_t side, std::uint32_t smallSide);

// A zlib stream of `zeros` zero bytes with no header, end or check: byte
// aligned, holding no reference to data before it, to go on a stream whose
// output so far was flushed whole (Z_FULL_FLUSH). A megabyte takes about a
// kilobyte.
Bytes DeflatedZeros(std::size_t zeros);

// A 16 x 16 grey PNG (ShapeSample's, interlaced when asked) whose image data
// stream goes on with `zeros` zero bytes after its last row, ending and
// checked as a stream should, in IDAT chunks of at most 1 MB.
Bytes PngWithTrailingZeros(std::size_t zeros, bool interlaced = false);

// Files with coded data after their image, each named "trail-<what>-trailing"
// beside its "-untrailed" twin: a PNG whose image data stream goes on with
// `megabytes` MB of zeros (plain and interlaced) and one with IDAT chunks
// after its stream's end; TIFF deflate, PackBits and G4 strips whose data
// goes on after the last row; a JPEG with stray bytes after its last scan and
// bytes after its end; a GIF frame whose codes go on after its last pixel;
// a PGM with bytes after its samples.
std::vector<Named> TrailingDataFiles(int megabytes);

}  // namespace imagefiles
