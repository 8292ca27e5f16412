#pragma once
// PNG, GIF and PGM/PPM files of every layout their readers take, written
// sample by sample so that what each stores is known, and files that cost a
// reader more than their image: ancillary chunks that inflate to gigabytes,
// and padding (text, comments, dead space, data that decodes to nothing)
// beside a claim of a huge image.
#include <functional>
#include <string>
#include <vector>

#include "imagecheck/ImageFiles.h"

// libpng's writer and its information, as png.h names them.
struct png_struct_def;
struct png_info_def;

namespace imagefiles {

// The PNG that libpng's `calls` write on a new writer and its information,
// whose output they are, at any size the format allows (past libpng's own
// limit of a million pixels a side). A libpng error throws.
Bytes PngWritten(const std::function<void(png_struct_def* png, png_info_def* info)>& calls);

// Every PNG colour type (grey 0, RGB 2, palette 3, grey and alpha 4, RGBA 6):
// its samples a pixel (a palette index is one), the depths the format allows
// it and its name in file names.
struct PngColourType {
    int type;
    int samples;
    std::vector<int> depths;
    const char* name;
};
inline const PngColourType kPngColourTypes[] = {{0, 1, {1, 2, 4, 8, 16}, "grey"},
                                                {2, 3, {8, 16}, "rgb"},
                                                {3, 1, {1, 2, 4, 8}, "palette"},
                                                {4, 2, {8, 16}, "grey-alpha"},
                                                {6, 4, {8, 16}, "rgba"}};

// A PNG of `stored`'s values. The colour type and depth are the file's own:
// grey (0) and grey with alpha (4) store the first channel, RGB (2) and RGBA
// (6) three; a palette (3) holds the image's colours (at most 2^depth). At
// depths below 8 every grey value must be a multiple of 255 / (2^depth - 1).
// 16-bit samples store v x 257. Alpha, where the type has it, is a pattern
// of its own, never 255 throughout, so that compositing would show.
// The ancillary chunks come before the image data, except the text after it.
struct PngForm {
    int colourType = 0;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false;   // tRNS: a palette's first half transparent, or one colour
    std::uint32_t gamma = 0;     // gAMA in units of 1 / 100,000; 0: none
    bool srgb = false;           // sRGB, perceptual
    bool texts = false;          // tEXt, zTXt and iTXt (compressed) before, tEXt after the image data
    bool profile = false;        // iCCP
    bool unknown = false;        // a private ancillary chunk
};
Bytes PngFile(const imageio::Image& stored, const PngForm& form);

// `data` deflated at level 9 and flushed with `flush` (Z_SYNC_FLUSH leaves
// the stream open, Z_FULL_FLUSH also drops every reference to what came
// before), with a zlib head or raw (`windowBits` -15), with no end or check.
Bytes DeflatedFlushed(const Bytes& data, int flush, int windowBits = 15, int memLevel = 8);

// A bare 16-bit grey PNG of any `samples`, row by row.
Bytes PngGrey16(const std::vector<std::uint16_t>& samples, int width, int height);

// A GIF of `stored` (at most 256 colours): in a global or a local palette,
// interlaced or not, at an offset on a logical screen larger than it, after
// a graphic control, comment and application extension, followed by
// `frames - 1` more frames with their indices reversed.
struct GifForm {
    bool interlaced = false;
    bool localPalette = false;
    bool extensions = false;
    int frames = 1;
    int offset = 0;  // the frame's left and top on the screen
};
Bytes GifFile(const imageio::Image& stored, const GifForm& form);

// Seeds for the PNG, GIF and PGM/PPM fuzz targets from a small colour image
// (its grey and a palette of its colours made from it): every PNG colour
// type at every depth, interlaced, with transparency, gamma, sRGB, profile,
// text and private chunks; GIFs plain, interlaced, of several frames, with
// a local palette and extensions; PGM/PPM plain and binary at maxima 15,
// 255, 1000 and 65535. Names are "png/...", "gif/..." and "pnm/...".
std::vector<Named> PngGifSeeds(const imageio::Image& colour);

// Files that cost a reader more than their image (names ending in .png or
// .gif). Those of a valid 64 x 64 or 1 x 1 image read as that image, whatever
// else they hold ("-reads" in the name); every other claims 16,384 x 16,384
// pixels and must be refused before its pixels are allocated.
std::vector<Named> PngGifAttackFiles();

}  // namespace imagefiles
