#pragma once
// Small image files made in memory for checking the image reader: real
// pixels written in the layouts the reader takes (through each format's own
// library), and hand-made files whose headers claim any size over a few
// bytes of data. Shared by imagecheck and the reader's tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace imagefiles {

using Bytes = std::vector<std::uint8_t>;

using JpegCoding = imageio::JpegCoding;
Bytes Jpeg(const imageio::Image& image, JpegCoding coding, int quality = 85);

// Codes are libtiff's COMPRESSION_* values. rowsPerStrip 0 puts the image in
// one strip; tile > 0 writes square tiles of that side (a multiple of 16)
// instead of strips.
// depth 1 writes the image's pixels above 127 as white (bilevel, stored
// white-is-zero as fax pages are); bigEndian writes a Motorola-order file;
// orientation, when not 0, is stored as the Orientation tag (the rows stay as
// given).
struct TiffLayout {
    int compression = 1;
    int rowsPerStrip = 0;
    int tile = 0;
    bool separate = false;
    int depth = 8;
    bool palette = false;
    bool bigEndian = false;
    int orientation = 0;
    bool ycbcr = false;  // JPEG data (compression 7) in YCbCr, subsampled 2 x 2
    int sampleFormat = 1;  // the SampleFormat tag (1 unsigned, 2 signed, 3 floating point); samples as given
    int alpha = -1;        // 0..255: an alpha sample of that value after each pixel's
    int alphaStep = 0;     // added to the alpha (mod 256) at each next pixel, row by row
    bool associated = false;  // the alpha is associated (the colour stored premultiplied), else unassociated
    int unspecified = 0;      // extra samples of no stated meaning after the alpha, each 255 - the alpha
    bool cmyk = false;        // colour stored as CMYK of no black ink: 255 - each channel, then 0
};
Bytes Tiff(const imageio::Image& image, const TiffLayout& layout);

// A TIFF of one sample a pixel that stores `samples` (width x height, row by
// row) exactly as given, at `depth` 1, 2, 4, 8 or 16 bits, in one strip or in
// square tiles of side `tile` (a multiple of 16). photometric is libtiff's
// PHOTOMETRIC_* code: 0 min-is-white, 1 min-is-black, 3 palette; a
// palette's colour map is `map` as written, 2^depth red entries, then green,
// then blue. `extra` extra samples follow each pixel's (an unassociated
// alpha, then ones of no stated meaning), each the sample's complement
// (2^depth - 1 - v, never v); `separate` stores each sample in a plane of
// its own.
struct SampleTiffForm {
    int depth = 8;
    int photometric = 1;
    int tile = 0;
    std::vector<std::uint16_t> map;
    int extra = 0;
    bool separate = false;
};
Bytes SampleTiff(const std::vector<std::uint16_t>& samples, int width, int height, const SampleTiffForm& form);

// A TIFF of width x height written a stored row at a time, never holding the
// image: `row(y, plane, out)` fills row y (of `plane`, for separate planes)
// as the file stores it, TIFFScanlineSize bytes. Strips of about a megabyte
// (rowsPerStrip 0) or of the rows given, or square tiles of side `tile`;
// deflate at its fastest. `map` is a palette's colour map (3 x 2^depth
// entries), `extraSamples` the unassociated alpha samples after the colours,
// `group3Options` fax coding's T4Options.
struct RowTiffForm {
    int compression = 8;
    int depth = 8;
    int samples = 1;
    int photometric = 1;
    int extraSamples = 0;
    bool separate = false;
    int rowsPerStrip = 0;
    int tile = 0;
    std::uint32_t group3Options = 0;
    std::vector<std::uint16_t> map{};
};
Bytes TiffOfRows(std::uint32_t width, std::uint32_t height, const RowTiffForm& form,
                 const std::function<void(std::uint32_t y, int plane, std::uint8_t* out)>& row);

// A palette of the image's colours (at most 256); `frames` frames of the
// image's size, each after the first with its palette indices reversed.
struct GifLayout {
    bool interlaced = false;
    int frames = 1;
};
Bytes Gif(const imageio::Image& image, const GifLayout& layout);

// Files whose headers claim width x height over `dataBytes` bytes of coded
// data (an arbitrary pattern), complete as files otherwise. The TIFF's one
// strip (or square tile of side `tile`, when not 0) is declared
// `declaredBytes` long (0: the data's length); a JPEG claim
// is `jpeg` with its frame header's size replaced (a frame of any type) and
// its first scan cut after `scanBytes`.
Bytes ClaimedTiff(std::uint32_t width, std::uint32_t height, int depth, int samples, int compression,
                  int photometric, std::size_t dataBytes, std::uint32_t declaredBytes = 0,
                  std::uint32_t tile = 0);
// The same around the strip or tile `data` given, with `jpegTables` as
// the JPEGTables tag when not empty.
Bytes TiffAround(std::uint32_t width, std::uint32_t height, int depth, int samples, int compression,
                 int photometric, const Bytes& data, std::uint32_t declaredBytes = 0, std::uint32_t tile = 0,
                 const Bytes& jpegTables = {});
// A PNG of colour type 3 holds a palette of black and white after its header
// only when `palette` is set, as libpng reads no palette image without one.
Bytes ClaimedPng(std::uint32_t width, std::uint32_t height, int depth, int colourType, bool interlaced,
                 std::size_t dataBytes, bool palette = false);
Bytes ClaimedGif(std::uint16_t width, std::uint16_t height, std::size_t dataBytes);
Bytes ClaimedJpeg(const Bytes& jpeg, std::uint16_t width, std::uint16_t height, std::size_t scanBytes);

// Appends a PNG chunk of `type` holding `data`: its length, type, data and
// CRC.
void PngChunk(Bytes& b, const char* type, const Bytes& data);

// A little-endian TIFF as Tiff() writes it, with the byte count of every
// strip or tile cut to `keep` (0..1) of itself: coded data that ends early,
// the file otherwise whole.
Bytes CutCodedData(const Bytes& tiff, double keep);

// Where `jpeg`'s first scan starts (after its SOS segment); 0 when none.
std::size_t JpegScanStart(const Bytes& jpeg);

// Where the scan data from `at` ends: the next marker that is neither a
// stuffed byte nor a restart; the file's size when none.
std::size_t JpegScanEnd(const Bytes& jpeg, std::size_t at);

// The entropy-coded bytes of all `jpeg`'s scans (restart markers among
// them), each from its SOS segment to the next marker, in a file of
// segments and scans only (as libjpeg writes it).
// With `firstDcOnly`, only the scans that code a bit of every block of their
// components in a progressive file: its DC first scans (Ss 0, Ah 0).
std::size_t JpegScanBytes(const Bytes& jpeg, bool firstDcOnly = false);

// A colour image of `width` x `height` of fixed pseudo-random noise.
imageio::Image Noise(int width, int height, int channels);

// Small files that claim a huge image: a JPEG (16,000 x 16,000, cut 600
// bytes into its scan), a PNG, a TIFF and a GIF (16,384 x 16,384 each), each
// of a few hundred bytes at most.
struct Named {
    std::string name;
    Bytes bytes;
};
std::vector<Named> HugeClaims();

}  // namespace imagefiles
