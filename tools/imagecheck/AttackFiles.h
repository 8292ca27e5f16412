#pragma once
// Files that lie to the image reader about what they hold, and the JPEG and
// TIFF makers behind them: huge claims over padding (comments, dead space in
// or beside the coded data), JPEGs of as many scans as the coding allows,
// blank fax pages and flat arithmetic-coded images, each as a reader or a
// host meets it from outside. imagecheck runs the example hosts on all of
// them (imagecheck hosts); the reader's tests read the smaller ones.
#include <cstdint>
#include <vector>

#include "imagecheck/ImageFiles.h"

namespace imagefiles {

// `jpeg` with `bytes` bytes of comment segments (COM, at most 65,533 bytes
// each) right after its start marker.
Bytes WithComments(const Bytes& jpeg, std::size_t bytes);

// `jpeg` with `stray` bytes that belong to no segment just before the first
// marker `marker` (0xDA: its first scan, 0xD9: its end).
Bytes WithStrayBytes(const Bytes& jpeg, std::uint8_t marker, const Bytes& stray);

// A flat grey progressive JPEG of side x side (a multiple of 8): every
// coefficient 0, its DC scan a bit a block, then each of the 63 AC
// coefficients in a scan of its own made of end-of-band runs, followed by
// `refinements` (0..13) successive-approximation scans of it: 64 scans with
// none, 883 with 13 (as many as the coding allows without DC refinements).
// `scans`, when not 0, keeps only that many (the later AC coefficients are
// then left unscanned).
Bytes FlatProgressiveJpeg(int side, int refinements, int scans = 0);

// A flat colour JPEG of side x side (a multiple of 32) whose chroma is
// sampled at full resolution and its luma at a quarter of it each way (as
// `cjpeg -sample 1x1,4x4,4x4` writes), of which only the luma is scanned:
// by its DC scan, a bit a block (progressive), or by one sequential scan,
// two bits a block; `padding` zero bytes follow before the end marker, which
// libjpeg skips as extraneous.
Bytes LumaOnlyJpeg(int side, bool progressive, std::size_t padding);

// A grey `image` in one deflate tile of tile x tile (the rest of the tile
// 0), streamed through zlib so that no tile is held; with `samples` 4 it is
// CMYK (each ink the grey value), which libtiff's RGBA reader decodes.
Bytes TileBeyondImage(const imageio::Image& grey, std::uint32_t tile, int samples = 1);

// A grey `image` as an old-style LZW TIFF (codes least significant bit
// first, as libtiff wrote before 1991): one strip of 9-bit literal codes,
// the table cleared every 250.
Bytes OldStyleLzwTiff(const imageio::Image& grey);

// A 4-channel (CMYK, Adobe-marked) JPEG of width x height.
Bytes CmykJpeg(int width, int height);

// A baseline JPEG of `image` with a restart marker every `rows` rows of
// blocks.
Bytes RestartJpeg(const imageio::Image& image, int rows);

// The frame types libjpeg writes and reads: baseline (SOF0), extended
// sequential (SOF1, here for a quantisation table of 16-bit entries),
// progressive (SOF2), and arithmetic-coded sequential (SOF9) and progressive
// (SOF10). Lossless and hierarchical frames it neither writes nor reads.
enum class JpegFrame { Baseline, Extended, Progressive, Arithmetic, ArithmeticProgressive };

// `image` in a frame of that type, at libjpeg's default quality.
Bytes JpegOfFrame(const imageio::Image& image, JpegFrame frame);

// A JPEG whose frame claims width x height and whose one scan is `scanBytes`
// of bytes that code nothing (no marker among them).
Bytes GarbageScanJpeg(std::uint16_t width, std::uint16_t height, std::size_t scanBytes);

// A blank (white) fax page of width x height, coded Group 4 as one strip:
// each row one bit, then the end-of-block code.
Bytes BlankFax4(std::uint32_t width, std::uint32_t height);

// The JPEG and TIFF attack files, each named for what it is.
std::vector<Named> JpegTiffAttackFiles();

// Files that cost a reader more than the image they hold through what
// counted as room for it: a 16 x 16 grey image in one tile of 16,384 x
// 16,384 (deflate, and LZW as libtiff writes it) and of 65,536 x 65,536, a
// CMYK one in a tile of 8,192 x 8,192 (libtiff's RGBA reader decodes whole
// tiles), 8,192 x 8,192 colour JPEGs of which only the quarter-resolution
// luma is scanned (progressive and sequential), 140,000 bytes of padding
// after it, and a JPEG-in-TIFF strip of 99 scans. Each takes seconds to
// make (gigabytes of tile to deflate).
std::vector<Named> TileAndScanAttackFiles();

// A 16 x 16 grey gradient, as the tile attack files hold it.
imageio::Image Gradient16();

// Every attack file imagecheck knows: HugeClaims(), the files above and the
// PNG and GIF ones (PngGifAttackFiles).
std::vector<Named> AttackFiles();

}  // namespace imagefiles
