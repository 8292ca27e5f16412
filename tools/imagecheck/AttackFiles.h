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
Bytes FlatProgressiveJpeg(int side, int refinements);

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

// Every attack file imagecheck knows: HugeClaims(), the files above and the
// PNG and GIF ones (PngGifAttackFiles).
std::vector<Named> AttackFiles();

}  // namespace imagefiles
