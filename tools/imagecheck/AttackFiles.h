#pragma once
// Files that lie to the image reader about what they hold, and the JPEG and
// TIFF makers behind them: huge claims over padding (comments, dead space in
// or beside the coded data), JPEGs of as many scans as the coding allows,
// blank fax pages and flat arithmetic-coded images, each as a reader or a
// host meets it from outside. imagecheck runs the example hosts on all of
// them (imagecheck hosts); the reader's tests read the smaller ones.
#include <array>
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

// A JPEG of three components, each sampled h x v (1..4) as `sampling` gives
// them (h << 4 | v), every coefficient 0 but for DC differences: of its
// components, only `scanned` are coded, in one scan (interleaved when more
// than one), a progressive DC first scan (a bit a block, DC differences 0)
// or a sequential scan (two bits a block); the others are left unscanned.
// libjpeg reads it without a warning, but for the bytes it skips (`stray`,
// `padding`). Its DC table codes a difference of 0 in one bit and the
// categories 2 to 11 in five.
struct ScannedJpegForm {
    int width = 0, height = 0;
    std::array<std::uint8_t, 3> sampling{{0x11, 0x44, 0x44}};
    std::vector<int> scanned{0};  // component indices, 0..2
    bool progressive = true;
    unsigned restartInterval = 0;  // MCUs between restart markers; 0: none
    // When not 0, DC differences in the last blocks of each restart interval
    // grow the scan's coded data (restart markers and stuffed bytes counted,
    // fill, stray and padding bytes not) to exactly this many bytes.
    std::size_t codedBytes = 0;
    bool stuffed = false;     // the first block's DC difference of 2,047 puts a stuffed byte 0xFF 0x00 in the data
    // Fill bytes 0xFF inside the stuffed byte: no valid JPEG has them (fill
    // bytes come before a marker), but libjpeg's decoder reads on past them
    // without a warning.
    std::size_t stuffedFills = 0;
    std::size_t fills = 0;    // fill bytes 0xFF before each restart marker
    std::size_t stray = 0;    // zero bytes before each restart marker, which libjpeg skips
    std::size_t padding = 0;  // zero bytes after the scan, before the end marker, which libjpeg skips
    int repeats = 1;          // the scan written that many times over (libjpeg decodes each)
};
Bytes ScannedJpeg(const ScannedJpegForm& form);

// A flat colour JPEG of side x side (a multiple of 32) whose chroma is
// sampled at full resolution and its luma at a quarter of it each way (as
// `cjpeg -sample 1x1,4x4,4x4` writes), of which only the luma is scanned:
// by its DC scan, a bit a block (progressive), or by one sequential scan,
// two bits a block; `padding` zero bytes follow before the end marker.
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

// How libjpeg writes a JPEG of 1 or 3 components (LibjpegFile): each
// component sampled as `sampling` gives (h << 4 | v, 1..4 each; grey takes
// the first), a restart marker every `restartInterval` MCUs or, when
// `restartRows` is not 0, every that many rows of MCUs of each scan (a DRI
// segment before each scan whose MCUs differ), and a scan script:
// sequential in one interleaved scan (colour sampled to at most 10 blocks an
// MCU) or in a scan a component; progressive as libjpeg's simple
// progression (its DC scan interleaved, the same bound), or a DC scan and
// then an AC scan for each component.
// Its Huffman tables: libjpeg's standard ones, ones optimised for the
// image, or the standard AC tables with DC tables whose code of difference 0
// is "1111111110" (categories 1 to 9 take "0" to "111111110", 10 and 11 the
// two codes after 0's): a block of difference 0 first in the scan starts with
// nine ones, which no standard DC table holds.
enum class JpegScript { Interleaved, ComponentScans, Progressive, ProgressiveComponentScans };
enum class HuffmanTables { Standard, Optimised, BeyondStandard };
struct JpegForm {
    std::array<std::uint8_t, 3> sampling{{0x22, 0x11, 0x11}};
    unsigned restartInterval = 0;
    int restartRows = 0;
    JpegScript script = JpegScript::Interleaved;
    HuffmanTables huffman = HuffmanTables::Standard;
};
Bytes LibjpegFile(const imageio::Image& image, const JpegForm& form);

// A JPEG file as a TIFF holds it: its quantisation and Huffman tables alone
// (start, DQT and DHT segments, end), for the JPEGTables tag, and the stream
// without them or its APPn segments, for a strip or tile.
struct JpegTablesApart {
    Bytes tables, stream;
};
JpegTablesApart SplitJpegTables(const Bytes& jpeg);

// A flat grey progressive JPEG of side x side (a multiple of 8) whose DC
// first scan (difference 0 coded "0", a bit a block) ends after half its
// blocks, placed after a scan of another kind: an AC first scan (Ss 1), a
// DC refinement (Ah 1) or an AC refinement (Ss 1, Ah 1), of one zero byte
// for every 8 blocks (what the whole DC first scan would take). libjpeg
// refuses the progression; what a scan before the DC first scan holds codes
// no block.
enum class EarlyScan { AcFirst, DcRefinement, AcRefinement };
Bytes ScanBeforeDcJpeg(int side, EarlyScan kind);

// libjpeg's own decoding of `jpeg` to grey (one component) or RGB, with
// its defaults, as the reader asks for it, and the number of warnings it
// gave; throws on an error.
struct LibjpegDecoded {
    imageio::Image image;
    long warnings = 0;
};
LibjpegDecoded LibjpegDecode(const Bytes& jpeg);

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
// after it, or 140,000 and 150,000 fill bytes 0xFF inside a stuffed byte and
// before its restart markers, or its DC scan 16 times over, a JPEG-in-TIFF
// strip of 99 scans and one in
// YCbCr of which only the chroma is scanned, 140,000 bytes of padding after
// it. Each takes seconds to make (gigabytes of tile to deflate).
std::vector<Named> TileAndScanAttackFiles();

// A 16 x 16 grey gradient, as the tile attack files hold it.
imageio::Image Gradient16();

// Every attack file imagecheck knows: HugeClaims(), the files above, the
// PNG and GIF ones (PngGifAttackFiles), one-row 16-bit RGBA PNGs of 2^26 and
// 2^27 pixels and 16 x 16 PNGs whose image data goes on with zeros to 2.6 and
// 10.4 MB of file.
std::vector<Named> AttackFiles();

}  // namespace imagefiles
