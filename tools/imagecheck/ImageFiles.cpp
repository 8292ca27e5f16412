/*
 * Builds image files in memory for the reader's tests, in two kinds. The first kind is valid files
 * written through libtiff (on an in-memory TiffSink), through giflib and through the reader's own
 * JPEG encoder, in many layouts. The second kind is files put together by hand whose headers claim
 * far more than their data holds. Each TIFF writer opens libtiff on a sink, sets its tags, writes
 * rows, tiles or strips, and closes the TIFF before it returns the sink's bytes. JpegScanStart and
 * JpegScanEnd walk JPEG marker segments, and ClaimedJpeg and JpegScanBytes build on them. Pattern
 * and Noise are seeded the same way each time, so every run makes the same files.
 */
#include "imagecheck/ImageFiles.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include <gif_lib.h>
#include <tiffio.h>
#include <zlib.h>

namespace imagefiles {
namespace {

using imageio::Error;
using imageio::Image;

// The image's colours as a palette (at most 256) and each pixel's index in it.
struct Palette {
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<std::uint8_t> indices;
};

// Colours are numbered in the order they first appear: pixels red, blue, red give colours [red,
// blue] and indices 0, 1, 0. An image of other than 3 channels is keyed on its first channel
// alone, repeated three times. The 257th distinct colour throws.
Palette MakePalette(const Image& image) {
    Palette p;
    std::map<std::tuple<int, int, int>, std::uint8_t> seen;
    // The count is taken in size_t so that width times height cannot overflow int.
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    p.indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = &image.pixels[i * image.channels];
        const std::array<std::uint8_t, 3> c{px[0], px[image.channels == 3 ? 1 : 0], px[image.channels == 3 ? 2 : 0]};
        const auto key = std::make_tuple(c[0], c[1], c[2]);
        auto found = seen.find(key);
        if (found == seen.end()) {
            if (p.colours.size() == 256) throw Error("palette: more than 256 colours");
            found = seen.emplace(key, static_cast<std::uint8_t>(p.colours.size())).first;
            p.colours.push_back(c);
        }
        p.indices[i] = found->second;
    }
    return p;
}

// Only the low 16 bits of v are written, low byte first.
void PutLe16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(Bytes& b, std::uint32_t v) {
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}
// Most significant byte first, the order PNG lengths and CRCs use.
void PutBe32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Bytes of no format, that no decoder can mistake for a short run.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    // Byte i is (i * 37 + 11) mod 256: 11, 48, 85, and so on. Because 37 is odd, any 256 bytes in
    // a row are all different, so no two neighbours are ever equal.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
}

// ---- library writers --------------------------------------------------------


// A growing file in memory for libtiff to write.
struct TiffSink {
    // The file grows as libtiff writes to it; `at` is the current read or write position, which
    // seeks move.
    Bytes data;
    std::size_t at = 0;
};
tmsize_t SinkRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    // A read at or past the end returns 0 bytes, and a read near the end returns only what is
    // left, which libtiff takes as a short read.
    const std::size_t count = s->at < s->data.size() ? std::min<std::size_t>(n, s->data.size() - s->at) : 0;
    std::memcpy(buffer, s->data.data() + s->at, count);
    s->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t SinkWrite(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    // A write past the end (after a seek beyond it) grows the file, and resize fills any gap with
    // zeros; otherwise bytes are overwritten in place.
    if (s->data.size() < s->at + n) s->data.resize(s->at + n);
    std::memcpy(s->data.data() + s->at, buffer, static_cast<std::size_t>(n));
    s->at += static_cast<std::size_t>(n);
    return n;
}
toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSink*>(h);
    // SEEK_SET counts from 0, SEEK_CUR from the position, SEEK_END from the size. The result may
    // lie past the end, and the next write then fills the gap.
    s->at = static_cast<std::size_t>((whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->data.size() : 0) + offset);
    return s->at;
}
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<TiffSink*>(h)->data.size(); }
// Returning 0 refuses memory mapping, so every read libtiff makes goes through SinkRead.
int SinkMap(thandle_t, void**, toff_t*) { return 0; }
void SinkUnmap(thandle_t, void*, toff_t) {}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    // UserData is the Bytes given to EGifOpen; each block giflib writes is appended to it.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

}  // namespace

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    // The length counts the data alone, while the CRC (zlib's crc32, starting from 0) covers the
    // type and the data, from `start` on.
    PutBe32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    PutBe32(b, static_cast<std::uint32_t>(crc32(0L, b.data() + start, static_cast<uInt>(b.size() - start))));
}

Bytes Jpeg(const Image& image, JpegCoding coding, int quality) { return imageio::encodeJpeg(image, quality, coding); }

// Rows come one at a time from `row`, which writes into a buffer zeroed beforehand. For separate
// planes it is called once per row for each plane, so the callback never has to hold the image.
Bytes TiffOfRows(std::uint32_t width, std::uint32_t height, const RowTiffForm& form,
                 const std::function<void(std::uint32_t y, int plane, std::uint8_t* out)>& row) {
    TiffSink sink;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpen("memory", "wl", &sink, SinkRead, SinkWrite, SinkSeek,
                                                              SinkClose, SinkSize, SinkMap, SinkUnmap),
                                               TIFFClose);
    if (!tif) throw Error("TIFF writing failed");
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, form.depth);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, form.samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, form.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The compression is set first because libtiff only accepts its codec's own tags, such as
    // ZIPQUALITY and GROUP3OPTIONS, once that codec is chosen. Quality 1 is the fastest deflate.
    if (form.compression == COMPRESSION_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
    if (form.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, form.group3Options);
    if (form.extraSamples > 0) {
        const std::vector<std::uint16_t> alpha(static_cast<std::size_t>(form.extraSamples), EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, form.extraSamples, alpha.data());
    }
    if (!form.map.empty()) {
        // Each of the three colour channels needs 2^depth entries: 768 in all at depth 8.
        const std::size_t n = std::size_t{1} << form.depth;
        if (form.map.size() != 3 * n) throw Error("TIFF writing: a colour map of 3 x 2^depth entries");
        TIFFSetField(t, TIFFTAG_COLORMAP, form.map.data(), form.map.data() + n, form.map.data() + 2 * n);
    }
    const int planes = form.separate ? form.samples : 1;
    if (form.tile <= 0) {
        const std::uint64_t line = static_cast<std::uint64_t>(TIFFScanlineSize64(t));
        const std::uint32_t rows = form.rowsPerStrip > 0 ? static_cast<std::uint32_t>(form.rowsPerStrip)
                                                         : static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (1u << 20) / std::max<std::uint64_t>(1, line)));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min(rows, height));
        Bytes out(static_cast<std::size_t>(line));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < height; ++y) {
                std::fill(out.begin(), out.end(), 0);
                row(y, plane, out.data());
                // For separate planes the plane number goes in as libtiff's sample index, and
                // every plane's rows are written in full before the next plane starts.
                if (TIFFWriteScanline(t, out.data(), y, static_cast<std::uint16_t>(plane)) < 0)
                    throw Error("TIFF row writing failed");
            }
    } else {
        const std::uint32_t side = static_cast<std::uint32_t>(form.tile);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        const std::size_t line = static_cast<std::size_t>(TIFFScanlineSize64(t));
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize64(t));
        const std::size_t pixelBits = static_cast<std::size_t>(form.depth) * (form.separate ? 1 : form.samples);
        // `band` holds one tile height of image rows at the image's line width. Rows below the
        // image stay zero, and so does the part of each tile beyond the right edge.
        Bytes band(line * side), tile(static_cast<std::size_t>(TIFFTileSize64(t)));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < height; ty += side) {
                std::fill(band.begin(), band.end(), 0);
                for (std::uint32_t y = ty; y < std::min(height, ty + side); ++y)
                    row(y, plane, band.data() + (y - ty) * line);
                for (std::uint32_t tx = 0; tx < width; tx += side) {
                    std::fill(tile.begin(), tile.end(), 0);
                    // This is the byte offset of the tile's first pixel within an image row: at 8
                    // bits and 1 sample, tile x 16 starts at byte 16.
                    const std::size_t from = tx * pixelBits / 8;
                    for (std::uint32_t y = 0; y < side; ++y)
                        std::memcpy(tile.data() + y * tileRow, band.data() + y * line + from,
                                    std::min(tileRow, line - from));
                    if (TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
                        throw Error("TIFF tile writing failed");
                }
            }
    }
    // Closing libtiff here lets it finish the file in the sink before the bytes are returned.
    tif.reset();
    return sink.data;
}

Bytes Tiff(const Image& image, const TiffLayout& layout) {
    TiffSink sink;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpen("memory", layout.bigEndian ? "wb" : "wl", &sink, SinkRead,
                                                              SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                                                              SinkUnmap),
                                               TIFFClose);
    if (!tif) throw Error("TIFF writing failed");
    // The palette is built before any tag is set, so that an image of more than 256 colours throws
    // early.
    const Palette palette = layout.palette ? MakePalette(image) : Palette{};
    if (layout.cmyk && (image.channels != 3 || layout.palette || layout.alpha >= 0))
        throw Error("TIFF writing: CMYK is for colour without alpha");
    if (layout.unspecified > 0 && layout.alpha < 0) throw Error("TIFF writing: extra samples follow an alpha");
    const int colours = layout.palette ? 1 : layout.cmyk ? 4 : image.channels;
    // An RGB image with an alpha and two unspecified extra samples gives 3 + 1 + 2 = 6 samples per
    // pixel.
    const int spp = colours + (layout.alpha >= 0 ? 1 + layout.unspecified : 0);
    // Depth 8 gives 1 byte and depth 16 gives 2. Depth 1 gives 0, but the bilevel branch never
    // uses it.
    const int bytesPerSample = layout.depth / 8;
    const std::uint32_t w = static_cast<std::uint32_t>(image.width), h = static_cast<std::uint32_t>(image.height);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, layout.depth);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const bool bilevel = layout.depth == 1;
    if (bilevel && spp != 1) throw Error("TIFF writing: bilevel needs a grey image");
    // The cases are tried in this order: palette first, then bilevel (always min-is-white), then
    // grey, CMYK, and finally RGB.
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                 layout.palette ? PHOTOMETRIC_PALETTE
                 : bilevel      ? PHOTOMETRIC_MINISWHITE
                 : colours == 1 ? PHOTOMETRIC_MINISBLACK
                 : layout.cmyk  ? PHOTOMETRIC_SEPARATED
                                : PHOTOMETRIC_RGB);
    if (layout.orientation) TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.sampleFormat != 1) TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    if (layout.alpha >= 0) {
        std::vector<std::uint16_t> kinds(1 + static_cast<std::size_t>(layout.unspecified), EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = layout.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kinds.size()), kinds.data());
    }
    // This runs after the photometric tag and the JPEG compression tag. It overrides the
    // photometric with YCbCr, and JPEGCOLORMODE_RGB makes libtiff's JPEG codec take RGB rows and
    // convert them itself.
    if (layout.ycbcr) {
        if (layout.compression != COMPRESSION_JPEG || spp != 3) throw Error("TIFF writing: YCbCr is for colour JPEG");
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The 8-bit colours are scaled by 257 to the 16-bit map, so 255 becomes 65,535; unused entries
    // stay black.
    std::vector<std::uint16_t> map(3 * 256, 0);
    if (layout.palette) {
        for (std::size_t i = 0; i < palette.colours.size(); ++i)
            for (int c = 0; c < 3; ++c) map[c * 256 + i] = static_cast<std::uint16_t>(palette.colours[i][c] * 257);
        TIFFSetField(tif.get(), TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // One sample as the file stores it: its palette index, or its value.
    const auto sample = [&](std::uint32_t x, std::uint32_t y, int s, std::uint8_t* to) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        // Alpha steps through the pixels and wraps at 8 bits: alpha 0 with step 3 gives 258, so 2,
        // at pixel 86. Any unspecified samples after it hold 255 minus the alpha.
        const auto alpha = static_cast<std::uint8_t>(layout.alpha + layout.alphaStep * static_cast<long long>(i));
        const std::uint8_t v = s == colours    ? alpha
                               : s > colours    ? static_cast<std::uint8_t>(255 - alpha)
                               : layout.palette ? palette.indices[i]
                               : layout.cmyk    ? static_cast<std::uint8_t>(s == 3 ? 0 : 255 - image.pixels[i * 3 + s])
                                                : image.pixels[i * colours + s];
        if (bytesPerSample == 1) {
            *to = v;
        } else {
            // 16-bit samples are v times 257 (255 becomes 65,535), in the machine's byte order.
            const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
            std::memcpy(to, &wide, 2);
        }
    };
    // With separate planes, each plane holds one sample per pixel; otherwise one plane holds all
    // spp samples.
    const int planes = layout.separate ? spp : 1, perPlane = layout.separate ? 1 : spp;
    const std::size_t pixelBytes = static_cast<std::size_t>(perPlane) * bytesPerSample;
    if (bilevel) {
        // Rows of bits, white (0) where the image is above 127, written one
        // by one so that fax coding sees each row.
        if (layout.tile > 0 || layout.separate) throw Error("TIFF writing: bilevel is written in strips");
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip > 0 ? layout.rowsPerStrip : h);
        Bytes line((w + 7) / 8);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::fill(line.begin(), line.end(), 0);
            for (std::uint32_t x = 0; x < w; ++x)
                if (image.pixels[static_cast<std::size_t>(y) * w + x] <= 127) line[x / 8] |= 0x80 >> (x % 8);
            if (TIFFWriteScanline(tif.get(), line.data(), y, 0) < 0) throw Error("TIFF row writing failed");
        }
        tif.reset();
        return sink.data;
    }
    if (layout.tile > 0) {
        const std::uint32_t t = static_cast<std::uint32_t>(layout.tile);
        TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, t);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < h; ty += t)
                for (std::uint32_t tx = 0; tx < w; tx += t) {
                    // A fresh zeroed tile is used each time, so samples past the image's right and
                    // bottom edges are 0.
                    Bytes buffer(t * t * pixelBytes, 0);
                    for (std::uint32_t y = ty; y < std::min(h, ty + t); ++y)
                        for (std::uint32_t x = tx; x < std::min(w, tx + t); ++x)
                            for (int s = 0; s < perPlane; ++s)
                                sample(x, y, layout.separate ? plane : s,
                                       &buffer[((y - ty) * t + (x - tx)) * pixelBytes + s * bytesPerSample]);
                    if (TIFFWriteTile(tif.get(), buffer.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
                        throw Error("TIFF tile writing failed");
                }
    } else {
        const std::uint32_t rows = layout.rowsPerStrip > 0 ? static_cast<std::uint32_t>(layout.rowsPerStrip) : h;
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows);
        // For example, h 100 with 32 rows per strip gives 4 strips, the last holding 4 rows.
        const std::uint32_t strips = (h + rows - 1) / rows;
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t strip = 0; strip < strips; ++strip) {
                const std::uint32_t y0 = strip * rows, y1 = std::min(h, y0 + rows);
                Bytes buffer(static_cast<std::size_t>(y1 - y0) * w * pixelBytes);
                for (std::uint32_t y = y0; y < y1; ++y)
                    for (std::uint32_t x = 0; x < w; ++x)
                        for (int s = 0; s < perPlane; ++s)
                            sample(x, y, layout.separate ? plane : s,
                                   &buffer[((y - y0) * w + x) * pixelBytes + s * bytesPerSample]);
                // Separate planes are stored one after another, so plane p's strips are numbered
                // from p times strips.
                if (TIFFWriteEncodedStrip(tif.get(), plane * strips + strip, buffer.data(),
                                          static_cast<tmsize_t>(buffer.size())) < 0)
                    throw Error("TIFF strip writing failed");
            }
    }
    tif.reset();
    return sink.data;
}

Bytes SampleTiff(const std::vector<std::uint16_t>& samples, int width, int height, const SampleTiffForm& form) {
    const int d = form.depth;
    // Only depths 1, 2, 4, 8 and 16 pass, and the sample count must be exactly width times height.
    if ((d != 1 && d != 2 && d != 4 && d != 8 && d != 16) || width <= 0 || height <= 0 ||
        samples.size() != static_cast<std::size_t>(width) * height)
        throw Error("TIFF writing: samples do not fit the form");
    for (const std::uint16_t v : samples)
        if (d < 16 && v >> d) throw Error("TIFF writing: a sample wider than its depth");
    const bool palette = form.photometric == PHOTOMETRIC_PALETTE;
    // A palette needs 3 << depth entries, for example 12 at depth 2. A 16-bit palette is refused.
    if (palette && (d == 16 || form.map.size() != std::size_t{3} << d))
        throw Error("TIFF writing: a palette needs 3 x 2^depth map entries");
    // 0 means strips. Otherwise the side must be a positive multiple of 16, as TIFF requires of
    // tiles.
    if (form.tile < 0 || form.tile % 16) throw Error("TIFF writing: tiles are a multiple of 16");
    if (form.extra < 0 || (form.extra > 0 && palette)) throw Error("TIFF writing: extra samples are for grey");
    TiffSink sink;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpen("memory", "wl", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap, SinkUnmap),
        TIFFClose);
    if (!tif) throw Error("TIFF writing failed");
    TIFF* t = tif.get();
    const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, d);
    const int spp = 1 + form.extra, planes = form.separate ? spp : 1, perPlane = form.separate ? 1 : spp;
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, form.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.photometric);
    if (form.extra > 0) {
        std::vector<std::uint16_t> kinds(static_cast<std::size_t>(form.extra), EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(form.extra), kinds.data());
    }
    std::vector<std::uint16_t> map = form.map;  // libtiff takes the map as not const
    const std::size_t entries = std::size_t{1} << d;
    if (palette) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    // The samples of `n` pixels of row y from x0 that `plane` holds, packed
    // at the depth (the first in the highest bits; 16-bit ones in the
    // machine's order, as libtiff takes them) into `to`, which holds zeros.
    const std::uint16_t most = static_cast<std::uint16_t>((1u << d) - 1);
    const auto pack = [&](std::uint32_t x0, std::uint32_t y, std::uint32_t n, int plane, std::uint8_t* to) {
        for (std::uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < perPlane; ++k) {
                const std::uint16_t stored = samples[static_cast<std::size_t>(y) * w + x0 + i];
                // The first sample of the first plane is the stored value; every other sample, in
                // a plane or pixel, is its complement at the depth: at depth 4, 3 becomes 12.
                const std::uint16_t v = plane + k == 0 ? stored : static_cast<std::uint16_t>(most - stored);
                const std::size_t at = static_cast<std::size_t>(i) * perPlane + static_cast<std::size_t>(k);
                if (d == 16) {
                    std::memcpy(to + 2 * at, &v, 2);
                } else {
                    const std::size_t bit = at * d;
                    // The depths below 16 all divide 8, so no sample crosses a byte. At depth 2,
                    // sample 3 takes bit 6 and a shift of 0, which puts it in the two lowest bits
                    // of byte 0.
                    to[bit / 8] = static_cast<std::uint8_t>(to[bit / 8] | v << (8 - d - bit % 8));
                }
            }
    };
    if (form.tile > 0) {
        const std::uint32_t side = static_cast<std::uint32_t>(form.tile);
        // Tile rows are rounded up to whole bytes: a 16-pixel tile at depth 1 with one sample
        // takes 2 bytes a row.
        const std::size_t rowBytes = (static_cast<std::size_t>(side) * perPlane * d + 7) / 8;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < h; ty += side)
                for (std::uint32_t tx = 0; tx < w; tx += side) {
                    Bytes buffer(rowBytes * side, 0);
                    for (std::uint32_t y = ty; y < std::min(h, ty + side); ++y)
                        pack(tx, y, std::min(side, w - tx), plane, &buffer[(y - ty) * rowBytes]);
                    if (TIFFWriteTile(t, buffer.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0)
                        throw Error("TIFF tile writing failed");
                }
    } else {
        const std::size_t rowBytes = (static_cast<std::size_t>(w) * perPlane * d + 7) / 8;
        // Each plane is one strip that holds every row.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        for (int plane = 0; plane < planes; ++plane) {
            Bytes buffer(rowBytes * h, 0);
            for (std::uint32_t y = 0; y < h; ++y) pack(0, y, w, plane, &buffer[y * rowBytes]);
            if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(plane), buffer.data(),
                                      static_cast<tmsize_t>(buffer.size())) < 0)
                throw Error("TIFF strip writing failed");
        }
    }
    tif.reset();
    return sink.data;
}

Bytes Gif(const Image& image, const GifLayout& layout) {
    const Palette palette = MakePalette(image);
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) throw Error("GIF writing failed");
    // The map always has 256 entries, with black filling the entries past the image's colours.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (std::size_t i = 0; i < 256; ++i) {
        const auto c = i < palette.colours.size() ? palette.colours[i] : std::array<std::uint8_t, 3>{0, 0, 0};
        map->Colors[i] = {c[0], c[1], c[2]};
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) == GIF_OK;
    // These are GIF's four interlace passes: rows 0, 8, 16 and so on, then 4, 12, then 2, 6, then
    // the odd rows. Lines are written in that order, as the image descriptor's interlace flag
    // tells giflib.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.width));
    for (int frame = 0; ok && frame < layout.frames; ++frame) {
        ok = EGifPutImageDesc(gif, 0, 0, image.width, image.height, layout.interlaced, nullptr) == GIF_OK;
        for (int pass = 0; ok && pass < (layout.interlaced ? 4 : 1); ++pass)
            for (int y = layout.interlaced ? start[pass] : 0; ok && y < image.height;
                 y += layout.interlaced ? step[pass] : 1) {
                for (int x = 0; x < image.width; ++x) {
                    const std::uint8_t index = palette.indices[static_cast<std::size_t>(y) * image.width + x];
                    // Frames after the first use 255 minus each index, so no two neighbouring
                    // frames are the same.
                    line[static_cast<std::size_t>(x)] = frame == 0 ? index : static_cast<GifPixelType>(255 - index);
                }
                ok = EGifPutLine(gif, line.data(), image.width) == GIF_OK;
            }
    }
    // The file is closed even after an earlier failure so that giflib frees its handle; success
    // needs both the close and every earlier step.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok) throw Error("GIF writing failed");
    return out;
}

// ---- hand-made claims -------------------------------------------------------

Bytes ClaimedTiff(std::uint32_t width, std::uint32_t height, int depth, int samples, int compression,
                  int photometric, std::size_t dataBytes, std::uint32_t declaredBytes, std::uint32_t tile) {
    // The data is Pattern bytes, which decode to nothing meaningful in any compression.
    return TiffAround(width, height, depth, samples, compression, photometric, Pattern(dataBytes), declaredBytes, tile);
}

// Builds a little-endian TIFF with one directory at offset 8 and the data right after it. The
// entries are listed in ascending tag order, as TIFF requires: the strip offset (273) is inserted
// before the samples-per-pixel tag (277), and the rows-per-strip and byte-count tags follow.
// JPEGTables (347) is appended last, after the data.
Bytes TiffAround(std::uint32_t width, std::uint32_t height, int depth, int samples, int compression,
                 int photometric, const Bytes& data, std::uint32_t declaredBytes, std::uint32_t tile,
                 const Bytes& jpegTables) {
    struct Entry {
        unsigned tag, type;
        std::uint32_t value, count = 1;
    };
    // A declaredBytes of 0 means the real data size; any other value is claimed as it stands, even
    // when it is larger than the data.
    const std::uint32_t length = declaredBytes ? declaredBytes : static_cast<std::uint32_t>(data.size());
    std::vector<Entry> entries = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, static_cast<std::uint32_t>(depth)},
        {259, 3, static_cast<std::uint32_t>(compression)},
        {262, 3, static_cast<std::uint32_t>(photometric)},
        {277, 3, static_cast<std::uint32_t>(samples)},
    };
    // The offset of the data (0 here) is set below: right after the directory.
    if (tile)
        entries.insert(entries.end(), {{322, 4, tile}, {323, 4, tile}, {324, 4, 0}, {325, 4, length}});
    else
        entries.insert(entries.begin() + 5, {{273, 4, 0}}), entries.insert(entries.end(), {{278, 4, height}, {279, 4, length}});
    const auto count = static_cast<std::uint32_t>(entries.size() + (jpegTables.empty() ? 0 : 1));
    // Header 8, entry count 2, entries 12 each and next-directory link 4 bytes: 9 strip entries
    // give 122 and 10 tile entries give 134. The tables' entry is counted before this sum, because
    // its offset depends on it.
    const std::uint32_t dataAt = 8 + 2 + 12 * count + 4;
    // The tables follow the data.
    if (!jpegTables.empty())
        entries.push_back({347, 7, dataAt + static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint32_t>(jpegTables.size())});
    Bytes b{'I', 'I', 42, 0};
    PutLe32(b, 8);
    PutLe16(b, count);
    for (const auto& e : entries) {
        PutLe16(b, e.tag);
        PutLe16(b, e.type);
        PutLe32(b, e.count);
        const std::uint32_t value = e.tag == 273 || e.tag == 324 ? dataAt : e.value;
        // SHORT values (type 3) are written as 16 bits followed by two pad bytes, which fills the
        // 4-byte value field; LONGs fill it whole.
        if (e.type == 3) {
            PutLe16(b, value);
            PutLe16(b, 0);
        } else {
            PutLe32(b, value);
        }
    }
    // A next-directory offset of 0 ends the file after one directory.
    PutLe32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), jpegTables.begin(), jpegTables.end());
    return b;
}

Bytes ClaimedPng(std::uint32_t width, std::uint32_t height, int depth, int colourType, bool interlaced,
                 std::size_t dataBytes, bool palette) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBe32(header, width);
    PutBe32(header, height);
    // Compression method 0 and filter method 0 are the only ones PNG defines; the last byte is the
    // interlace method.
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0,
                                 static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    PngChunk(b, "IHDR", header);
    if (palette && colourType == 3) PngChunk(b, "PLTE", {0, 0, 0, 255, 255, 255});
    // A zlib stream's head, then data that is no valid deflate.
    Bytes data = Pattern(dataBytes);
    // 0x78 0x9C is a common zlib header, so a reader gets past the header before the deflate data
    // fails.
    if (dataBytes >= 2) data[0] = 0x78, data[1] = 0x9C;
    PngChunk(b, "IDAT", data);
    PngChunk(b, "IEND", {});
    return b;
}

Bytes ClaimedGif(std::uint16_t width, std::uint16_t height, std::size_t dataBytes) {
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(b, width);
    PutLe16(b, height);
    // The packed byte 0x80 asks for a global palette of 2 entries; background and aspect ratio are
    // 0.
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a palette of black and white
    b.push_back(',');
    PutLe16(b, 0);
    PutLe16(b, 0);
    PutLe16(b, width);
    PutLe16(b, height);
    b.insert(b.end(), {0, 2});  // no local palette; codes of 2 + 1 bits
    const Bytes data = Pattern(dataBytes);
    // The data goes out in sub-blocks of at most 255 bytes, each led by its length: 600 bytes
    // become 255, 255 and 90.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // An empty sub-block ends the image, and ';' ends the file.
    b.insert(b.end(), {0, ';'});
    return b;
}

// Scales each StripByteCounts and TileByteCounts value in the first directory by `keep`,
// truncating toward zero (1,000 at 0.5 gives 500), in place. The data itself and the file size
// stay the same. b.at throws on an offset past the end.
Bytes CutCodedData(const Bytes& tiff, double keep) {
    Bytes b = tiff;
    const auto le16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8); };
    const auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
    if (b.size() < 8 || b[0] != 'I') throw Error("TIFF cut: not a little-endian TIFF");
    const std::size_t directory = le32(4);
    for (std::uint32_t i = 0, n = le16(directory); i < n; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        const std::uint32_t tag = le16(entry), type = le16(entry + 2), count = le32(entry + 4);
        if (tag != 279 && tag != 325) continue;  // StripByteCounts, TileByteCounts
        const std::size_t width = type == 3 ? 2 : 4;
        // Values fit in the entry itself when they take 4 bytes or fewer (one LONG or two SHORTs);
        // otherwise the field holds their offset.
        const std::size_t values = count * width <= 4 ? entry + 8 : le32(entry + 8);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t at = values + k * width;
            const auto cut = static_cast<std::uint32_t>((width == 2 ? le16(at) : le32(at)) * keep);
            for (std::size_t byte = 0; byte < width; ++byte) b.at(at + byte) = static_cast<std::uint8_t>(cut >> (8 * byte));
        }
    }
    return b;
}

// Walks the segments after the start marker, each expected to begin with 0xFF and carry a length,
// and returns the offset just past the first SOS header, which is the first coded byte. It returns
// 0 when no scan is found, an offset no real scan can have since the start marker comes first.
std::size_t JpegScanStart(const Bytes& jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == 0xDA) return at + 2 + length;
        at += 2 + length;
    }
    return 0;
}

std::size_t JpegScanEnd(const Bytes& jpeg, std::size_t at) {
    // Stuffed bytes (0xFF 0x00) and restart markers (0xFF 0xD0 to 0xD7) belong to the scan. In "12
    // FF 00 34 FF D0 56 FF D9" the search stops at the 0xFF before D9, at offset 7. Fill bytes
    // 0xFF 0xFF stop it at the first of them.
    while (at + 1 < jpeg.size() &&
           !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
        ++at;
    // With no marker found, the scan runs to the end of the file.
    return at + 1 < jpeg.size() ? at : jpeg.size();
}

// Adds up the coded bytes of each scan, from the end of its header to the next marker, and stops
// at the end marker or at any byte that is not 0xFF where a segment should start. With firstDcOnly
// it counts only scans with Ss 0 and Ah 0, which covers sequential scans and progressive DC first
// scans.
std::size_t JpegScanBytes(const Bytes& jpeg, bool firstDcOnly) {
    std::size_t bytes = 0;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9;) {
        const bool scan = jpeg[at + 1] == 0xDA;
        const std::size_t header = at + 4;
        at += 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (!scan) continue;
        const std::size_t end = JpegScanEnd(jpeg, at);
        // SOS: Ns, Ns selector pairs, then Ss, Se and Ah/Al.
        const std::size_t ss = header + 1 + 2 * std::size_t{jpeg[header]};
        // ss + 2 < at keeps the read inside the scan header.
        const bool counts = !firstDcOnly || (ss + 2 < at && jpeg[ss] == 0 && (jpeg[ss + 2] >> 4) == 0);
        if (counts) bytes += end - std::min(at, end);
        // The walk resumes at the marker that ended the scan.
        at = end;
    }
    return bytes;
}

Bytes ClaimedJpeg(const Bytes& jpeg, std::uint16_t width, std::uint16_t height, std::size_t scanBytes) {
    Bytes b = jpeg;
    const std::size_t scan = JpegScanStart(b);
    if (scan == 0) throw Error("JPEG claim: no scan");
    // Stops at the scan. at + 9 <= scan makes sure the frame's height and width bytes lie before
    // it.
    for (std::size_t at = 2; at + 9 <= scan && b[at] == 0xFF; at += 2 + (b[at + 2] << 8 | b[at + 3])) {
        // Every SOFn: C0..CF but the Huffman table (C4), JPG (C8) and
        // arithmetic conditioning (CC) segments.
        const std::uint8_t marker = b[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The frame header is marker (2 bytes), length (2), precision (1), then height and
            // width, each 16 bits big-endian.
            b[at + 5] = static_cast<std::uint8_t>(height >> 8);
            b[at + 6] = static_cast<std::uint8_t>(height);
            b[at + 7] = static_cast<std::uint8_t>(width >> 8);
            b[at + 8] = static_cast<std::uint8_t>(width);
        }
    }
    // The file is cut scanBytes into the coded data, which drops the end marker. A scan shorter
    // than that is kept whole.
    b.resize(std::min(b.size(), scan + scanBytes));
    return b;
}

Image Noise(int width, int height, int channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    std::uint32_t state = 12345;
    for (auto& p : image.pixels) {
        // The seed is fixed, so every call with the same size gives the same pixels. Only the top
        // byte is kept, because the low bits of a power-of-two linear congruential generator
        // repeat after short periods.
        state = state * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

// Each file claims a 16,000 or 16,384 square image over a few bytes of data. The PNG is 8-bit RGB
// (colour type 2) with 17 bytes of data. The TIFF is an uncompressed, min-is-black, 8-bit grey
// image of 10 bytes that declares 268,435,456, the byte count of the whole image. The GIF holds 10
// bytes, and the JPEG keeps 600 coded bytes of a 64 x 64 noise image.
std::vector<Named> HugeClaims() {
    return {
        {"huge-claim.jpg", ClaimedJpeg(Jpeg(Noise(64, 64, 3), JpegCoding::Baseline, 90), 16000, 16000, 600)},
        {"huge-claim.png", ClaimedPng(16384, 16384, 8, 2, false, 17)},
        {"huge-claim.tif", ClaimedTiff(16384, 16384, 8, 1, 1, 1, 10, 16384u * 16384u)},
        {"huge-claim.gif", ClaimedGif(16384, 16384, 10)},
    };
}

}  // namespace imagefiles
