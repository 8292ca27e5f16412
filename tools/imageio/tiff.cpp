#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>

#include "imageio/jpeg_scans.h"
#include "imageio/reader_common.h"

namespace imageio::detail {
namespace {

std::string printed(const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// The file's bytes as libtiff's client file, mapped so that strips are read in
// place.
struct TiffSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0 || s->at >= s->size) return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(n), s->size - s->at);
    std::memcpy(buffer, s->data + s->at, count);
    s->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    // Offsets from the current place or the end may be negative, as unsigned.
    const toff_t to = (whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0) + offset;
    if (to > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<toff_t>(-1);
    s->at = static_cast<std::size_t>(to);  // past the end reads nothing
    return to;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int tiffMap(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<TiffSource*>(h);
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages for one file. Warnings while the directory is read are
// about tags and are let be; once pixels are read, a warning means libtiff
// made up data it could not decode (a fax line cut short, a JPEG strip
// libjpeg warned about), so it refuses the file as an error does.
struct TiffMessages {
    bool readingPixels = false;
    std::string first;
};

int tiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m->first.empty()) m->first = std::string(module ? module : "libtiff") + ": " + printed(format, args);
    return 1;
}

int tiffWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
    // Old-style LZW (codes least significant bit first, from libtiff's
    // early versions) is decoded whole, and so is a progressive JPEG strip
    // (held to a JPEG file's scans): libtiff only tells of other readers.
    if (std::strstr(format, "Old-style LZW codes") || std::strstr(format, "encoded with progressive mode")) return 1;
    if (static_cast<TiffMessages*>(user)->readingPixels) tiffError(tif, user, module, format, args);
    return 1;
}

// The bytes of the file that the strips or tiles (`count` of them) truly
// hold: each one's declared range cut to the file, ranges that overlap
// counted once. Anything else in the file (tags, gaps, bytes past the
// declared ranges) is no image data and holds no pixels.
std::uint64_t codedBytes(TIFF* tif, std::uint32_t count, std::size_t size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = TIFFGetStrileOffset(tif, i), n = TIFFGetStrileByteCount(tif, i);
        if (at < size && n > 0) ranges.emplace_back(at, at + std::min<std::uint64_t>(n, size - at));
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t total = 0, end = 0;
    for (const auto& [from, to] : ranges) {
        if (to <= end) continue;
        total += to - std::max(from, end);
        end = to;
    }
    return total;
}

// 8-bit samples of one stored row: grey, palette indices or colour, 1 to 16
// bits each (16-bit samples and palette entries read as the nearest 8-bit
// value, the rest are scaled to 0..255 except palette indices). `plane` is
// the one sample a separate plane holds, or -1 for all `spp` of a contiguous
// row. A grey pixel is the first of its `spp` samples and a colour pixel its
// first three (the others are extra samples such as alpha, dropped).
struct TiffRows {
    std::uint32_t width;
    int bps, spp;
    bool grey, minIsWhite;
    const std::uint16_t* map[3];  // palette, or null
    bool map8;                    // the palette's entries are 8-bit already
    // Grey of fewer than 8 bits: each stored value's 8-bit level, set once
    // (setLevels) rather than at every row, which may be a pixel long.
    std::uint8_t level[16] = {};

    void setLevels() {
        if (bps >= 8) return;
        const unsigned most = (1u << bps) - 1;
        for (unsigned v = 0; v <= most; ++v)
            level[v] = static_cast<std::uint8_t>(minIsWhite ? 255 - v * 255 / most : v * 255 / most);
    }

    unsigned sample(const std::uint8_t* row, std::size_t i) const {
        if (bps == 8) return row[i];
        if (bps == 16) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return nearest8(v);
        }
        const std::size_t bit = i * static_cast<std::size_t>(bps);
        const unsigned v = (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
        return map[0] ? v : v * 255 / ((1u << bps) - 1);
    }

    // Puts `n` pixels of the stored `row` at x0 of the image row `out`
    // (channels: 1 for grey, else 3).
    void put(const std::uint8_t* row, std::uint32_t x0, std::uint32_t n, int plane, std::uint8_t* out) const {
        if (map[0]) {
            for (std::uint32_t x = 0; x < n; ++x) {
                const unsigned v = sample(row, x);
                for (int c = 0; c < 3; ++c)
                    out[3 * (x0 + x) + c] = static_cast<std::uint8_t>(map8 ? map[c][v] : nearest8(map[c][v]));
            }
        } else if (grey && spp == 1 && bps < 8) {
            // Bilevel and few-level grey, a byte of the row at a time.
            const unsigned most = (1u << bps) - 1;
            const unsigned perByte = 8 / static_cast<unsigned>(bps);
            for (std::uint32_t x = 0; x < n; x += perByte) {
                unsigned byte = row[x / perByte];
                const std::uint32_t end = std::min<std::uint32_t>(n, x + perByte);
                for (std::uint32_t i = x; i < end; ++i, byte <<= bps) out[x0 + i] = level[(byte >> (8 - bps)) & most];
            }
        } else if (grey) {
            for (std::uint32_t x = 0; x < n; ++x) {
                const unsigned v = sample(row, std::size_t{x} * spp);
                out[x0 + x] = static_cast<std::uint8_t>(minIsWhite ? 255 - v : v);
            }
        } else if (plane >= 0) {
            for (std::uint32_t x = 0; x < n; ++x) out[3 * (x0 + x) + plane] = static_cast<std::uint8_t>(sample(row, x));
        } else {
            for (std::uint32_t x = 0; x < n; ++x)
                for (int c = 0; c < 3; ++c)
                    out[3 * (x0 + x) + c] = static_cast<std::uint8_t>(sample(row, std::size_t{x} * spp + c));
        }
    }
};

}  // namespace

Image readTiff(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    TiffSource source{data, size};
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) throw Error(path + ": out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &messages);
    // "c": a single stored strip stays one strip, as the file declares it
    // (libtiff would cut it into strips of its own, as many as the declared
    // length asks, whatever the file holds); rows are read one by one anyway.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpenExt(path.c_str(), "rc", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                          tiffUnmap, options.get()),
        TIFFClose);
    if (!tif) throw Error(path + ": not a readable TIFF" + (messages.first.empty() ? "" : " (" + messages.first + ")"));
    TIFF* t = tif.get();
    const auto refuseOnMessage = [&] {
        if (!messages.first.empty()) throw Error(path + ": corrupt TIFF (" + messages.first + ")");
    };
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 8, photometric = PHOTOMETRIC_MINISBLACK, config = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    checkSize(w, h, path, maxPixels);
    // Samples are read as unsigned integers; others have no 8-bit form here.
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_INT) throw Error(path + ": unsupported TIFF (signed samples)");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        throw Error(path + ": unsupported TIFF (" +
                    (sampleFormat == SAMPLEFORMAT_IEEEFP ? std::string("floating-point") : std::string("complex")) +
                    " samples)");
    const bool tiled = TIFFIsTiled(t);
    // JPEG data in YCbCr is handed over as RGB by libjpeg itself.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    // Grey (1..16 bits, bilevel included), palette (1..8 bits) and RGB (8 or
    // 16 bits) are read row by row as stored, grey and RGB with or without
    // extra samples such as alpha; other layouts through libtiff's RGBA
    // reader. That reader would multiply RGB by an unassociated alpha: the
    // colour read is the stored one, as a PNG's is.
    std::uint16_t extra = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    std::uint16_t* maps[3] = {nullptr, nullptr, nullptr};
    const bool grey = (spp == 1 || spp == extra + 1) &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16);
    const bool palette = spp == 1 && photometric == PHOTOMETRIC_PALETTE &&
                         (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
                         TIFFGetField(t, TIFFTAG_COLORMAP, &maps[0], &maps[1], &maps[2]);
    const bool rgb = spp >= 3 && photometric == PHOTOMETRIC_RGB && (bps == 8 || bps == 16);
    const bool rowByRow = grey || palette || rgb;
    // Tiles: a tile's rows are coded whole, so a tile wider than the image
    // costs its whole width for every row of the image (and libtiff's RGBA
    // reader decodes whole tiles, rows past the image too). What the tiles
    // decode to is held to the image: at most 8 times its pixels padded to
    // whole 256 x 256 tiles, so that any image in tiles of 256 (what tiffcp
    // writes), however narrow or small, reads.
    std::uint32_t tw = 0, tl = 0;
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        if (tw == 0 || tl == 0) throw Error(path + ": bad tile size");
        const std::uint64_t across = product((w + std::uint64_t{tw} - 1) / tw, tw);
        const std::uint64_t down = rowByRow ? h : product((h + std::uint64_t{tl} - 1) / tl, tl);
        const auto padded = [](std::uint64_t side) { return (side + 255) / 256 * 256; };
        if (product(across, down) > 8 * padded(w) * padded(h))
            throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image in tiles of " +
                        std::to_string(tw) + " x " + std::to_string(tl) + ": more than the image needs");
    }
    // What the decoder must produce: whole tiles, or the image's rows of
    // strips (subsampled colour counted as libtiff stores it).
    std::uint64_t decoded = 0;
    if (tiled)
        decoded = product(TIFFNumberOfTiles(t), TIFFTileSize64(t));
    else
        decoded = product(TIFFVStripSize64(t, h), config == PLANARCONFIG_SEPARATE ? spp : 1);
    // Each strip or tile takes an offset in the file; more than it could
    // list are refused before they are walked.
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (striles > size / 2) throw Error(path + ": more strips or tiles than the file can hold");
    refuseOnMessage();
    // Only the strips' and tiles' own bytes hold pixels: padding, comments
    // and unused space elsewhere in the file are no capacity.
    const std::uint64_t coded = codedBytes(t, striles, size);
    refuseOnMessage();
    // A JPEG strip or tile is a JPEG stream of its own (after the file's
    // JPEG tables), held to a JPEG file's limit of scans, and only what its
    // scans truly code counts (JpegScans), as in a JPEG file.
    std::uint64_t room = coded;
    if (compression == COMPRESSION_JPEG) {
        std::uint32_t tablesBytes = 0;
        const std::uint8_t* tables = nullptr;
        if (!TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesBytes, &tables)) tables = nullptr;
        std::uint64_t scanned = 0;
        for (std::uint32_t i = 0; i < striles; ++i) {
            const std::uint64_t at = TIFFGetStrileOffset(t, i), n = TIFFGetStrileByteCount(t, i);
            if (at >= size || n == 0) continue;
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
            JpegScans scans;
            if (tables && tablesBytes >= 2) scans.walk(tables, tablesBytes);
            scans.walk(data + at, bytes);
            if (scans.count > kMostJpegScans)
                throw Error(path + ": JPEG " + (tiled ? "tile" : "strip") + " of " + std::to_string(scans.count) +
                            " scans: more than the limit of " + std::to_string(kMostJpegScans));
            scanned += scans.frame && !scans.arithmetic ? scans.coded : bytes;
        }
        refuseOnMessage();
        // Strips that share bytes still count them once.
        room = std::min(room, scanned);
    }
    const auto claim = [&](std::uint64_t pixelsPerByte, Ratio ratio) {
        checkClaim(path, maxPixels, w, h, static_cast<std::size_t>(room), pixelsPerByte, decoded, ratio);
    };
    switch (compression) {
        case COMPRESSION_NONE: claim(kMostPixelsPerByte, kStored); break;
        case COMPRESSION_PACKBITS: claim(kMostPixelsPerByte, kPackBits); break;
        case COMPRESSION_LZW: claim(kMostPixelsPerByte, kLzw); break;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE: claim(kMostPixelsPerByte, kDeflate); break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: claim(kJpegPixelsPerByte, kMostDecoded); break;
        default: claim(kMostPixelsPerByte, kMostDecoded);
    }
    // A row's buffers at the file's depth: the stored row read a row at a
    // time (a tile's row, for tiles), a fax decoder's arrays of runs for it
    // (two of 4 bytes a pixel, four where a row is coded against the one
    // before, with a copy of that row: 16 bytes a pixel of a 1-bit image),
    // and a row of libtiff's RGBA raster for the layouts it reads.
    const int channels = rowByRow && grey ? 1 : 3;
    const std::uint64_t stored = tiled ? TIFFTileRowSize64(t) : TIFFScanlineSize64(t);
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                     compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    std::uint64_t beside = rowByRow ? 0 : 4 * std::uint64_t{w};
    if (fax) {
        std::uint32_t options = 0;
        if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &options);
        const bool twoD = compression == COMPRESSION_CCITTFAX4 || (options & GROUP3OPT_2DENCODING) != 0;
        beside += (std::uint64_t{tiled ? tw : w} + 31) / 32 * 32 * (twoD ? 4 : 2) * 4 + (twoD ? stored : 0);
    }
    const auto buffers = [&](std::uint64_t rowsHeld) { return product(rowsHeld, stored) + beside; };
    // Rows narrower than this cost libtiff more in its work per call than in
    // their pixels.
    constexpr std::uint64_t kNarrowRowBytes = 512;
    // Narrow rows in strips of the common codings decode a strip at a time
    // (stripRows rows), in parts four times longer each: libtiff's cost of a
    // call, a row at a time, would dwarf the row (LZW walks a code's string of
    // up to 4,096 bytes at every call: a 1 x 4,194,304 LZW strip of zeros
    // took 3 s, the same pixels square 0.02 s), and the parts keep the strip's
    // buffer to what its data truly gives. A strip is one more row buffer at
    // the file's depth; a strip that passes the bound that way is read a row
    // at a time, but an LZW one of more rows than kMostLzwRows, whose calls
    // alone would take seconds, is refused.
    constexpr std::uint32_t kMostLzwRows = std::uint32_t{1} << 20;
    std::uint32_t stripRows = 0;
    if (!tiled && rowByRow && stored < kNarrowRowBytes &&
        (fax || compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_PACKBITS)) {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &stripRows);
        stripRows = std::max<std::uint32_t>(1, std::min(stripRows, h));
        if (!rowBuffersFit(w, h, channels, buffers(stripRows)) && (compression != COMPRESSION_LZW || h <= kMostLzwRows))
            stripRows = 0;
    }
    checkRowBuffers(path, w, h, channels, buffers(stripRows ? stripRows : 1));
    messages.readingPixels = true;
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);

    // Decodes the first `rows` rows of tile `index` into `tile`. A large
    // tile is decoded first in part, then in parts four times longer, so
    // that its buffer follows what its data truly gives.
    const auto decodeTile = [&](std::uint32_t index, std::uint32_t rows, std::vector<std::uint8_t>& tile) {
        const std::uint64_t tileRow = TIFFTileRowSize64(t), tileBytes = TIFFTileSize64(t);
        if (tileRow == 0 || tileBytes < product(tileRow, tl)) throw Error(path + ": bad tile size");
        constexpr std::uint64_t kFirstPart = std::uint64_t{1} << 22;
        std::uint64_t part = std::min<std::uint64_t>(rows, std::max<std::uint64_t>(1, kFirstPart / tileRow));
        for (;;) {
            tile.resize(static_cast<std::size_t>(part * tileRow));
            const bool read = TIFFReadEncodedTile(t, index, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
            refuseOnMessage();
            if (!read) throw Error(path + ": read error");
            if (part == rows) return;
            part = std::min<std::uint64_t>(rows, 4 * part);
        }
    };

    // Row by row, the first stored row on top; the image grows with the rows
    // decoded, so that a file whose data breaks off early has allocated
    // little.
    if (rowByRow) {
        TiffRows rows{w, bps, spp, grey, photometric == PHOTOMETRIC_MINISWHITE,
                      {nullptr, nullptr, nullptr}, false};
        rows.setLevels();
        if (palette) {
            // As libtiff's own reader: a map whose entries all fit 8 bits was
            // written as 8-bit.
            rows.map8 = true;
            for (int c = 0; c < 3; ++c) {
                rows.map[c] = maps[c];
                for (unsigned i = 0; i < (1u << bps); ++i) rows.map8 = rows.map8 && maps[c][i] < 256;
            }
        }
        img.channels = channels;
        const std::size_t rowBytes = static_cast<std::size_t>(w) * img.channels;
        const std::size_t total = rowBytes * h;
        // Separate planes hold a sample each: colour reads its first three,
        // grey its first only; the planes of extra samples are not decoded.
        const bool separate = config == PLANARCONFIG_SEPARATE && spp > 1;
        if (separate) rows.spp = 1;
        const int planes = separate && !grey ? 3 : 1;
        const auto fail = [&]() -> Error {
            refuseOnMessage();
            return Error(path + ": read error");
        };
        const std::uint64_t lineBytes = tiled ? 0 : stored;
        if (!tiled && lineBytes < (static_cast<std::uint64_t>(w) * bps * (separate ? 1 : spp) + 7) / 8)
            throw Error(path + ": bad scanline");
        if (!tiled && stripRows) {
            std::vector<std::uint8_t> strip;
            constexpr std::uint64_t kFirstPart = std::uint64_t{1} << 20;
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y0 = 0; y0 < h; y0 += stripRows) {
                    const std::uint32_t down = std::min(stripRows, h - y0);
                    const std::uint32_t index = TIFFComputeStrip(t, y0, static_cast<std::uint16_t>(plane));
                    std::uint64_t part = std::min<std::uint64_t>(down, std::max<std::uint64_t>(1, kFirstPart / lineBytes));
                    for (std::uint64_t done = 0;;) {
                        strip.resize(static_cast<std::size_t>(part * lineBytes));
                        if (TIFFReadEncodedStrip(t, index, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
                            throw fail();
                        refuseOnMessage();
                        if (plane == 0) growTo(img.pixels, rowBytes * (y0 + part), total);
                        for (std::uint64_t y = done; y < part; ++y)
                            rows.put(strip.data() + y * lineBytes, 0, w, planes > 1 ? plane : -1,
                                     img.row(static_cast<int>(y0 + y)));
                        if (part == down) break;
                        done = part;
                        part = std::min<std::uint64_t>(down, 4 * part);
                    }
                }
        } else if (!tiled) {
            std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < h; ++y) {
                    if (TIFFReadScanline(t, line.data(), y, static_cast<std::uint16_t>(plane)) < 0) throw fail();
                    refuseOnMessage();
                    if (plane == 0) growTo(img.pixels, rowBytes * (y + 1), total);
                    rows.put(line.data(), 0, w, planes > 1 ? plane : -1, img.row(static_cast<int>(y)));
                }
        } else {
            const std::uint64_t tileRow = TIFFTileRowSize64(t);
            std::vector<std::uint8_t> tile;
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t ty = 0; ty < h; ty += tl) {
                    // Only the tile's rows that lie in the image are decoded.
                    const std::uint32_t down = std::min(tl, h - ty);
                    for (std::uint32_t tx = 0; tx < w; tx += tw) {
                        decodeTile(TIFFComputeTile(t, tx, ty, 0, static_cast<std::uint16_t>(plane)), down, tile);
                        // The rows grow once a tile of them has decoded.
                        if (plane == 0) growTo(img.pixels, rowBytes * (ty + down), total);
                        const std::uint32_t across = std::min(tw, w - tx);
                        for (std::uint32_t y = 0; y < down; ++y)
                            rows.put(tile.data() + y * tileRow, tx, across, planes > 1 ? plane : -1,
                                     img.row(static_cast<int>(ty + y)));
                    }
                }
        }
        return img;
    }

    // Other layouts (CMYK, YCbCr...) through libtiff's RGBA reader, told the
    // rows are stored top first so that it too leaves the Orientation tag
    // aside. It is handed bands of rows, each twice the last, so that its
    // raster and the image grow with what the file decodes to; a band read
    // again from its strip's start costs at most as much once more.
    //
    // libtiff's reader takes a buffer of a whole strip or tile before it
    // decodes any of it, so the data is first decoded once through, a row or
    // a part of a tile at a time: data that breaks off is refused before that
    // buffer is taken, at twice the cost of a plain decode for these rare
    // layouts.
    if (!tiled) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(t)));
        const int planes = config == PLANARCONFIG_SEPARATE ? spp : 1;
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < h; ++y) {
                const bool read = TIFFReadScanline(t, line.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
                refuseOnMessage();
                if (!read) throw Error(path + ": read error");
            }
    } else {
        std::vector<std::uint8_t> tile;
        for (std::uint32_t index = 0; index < striles; ++index) decodeTile(index, tl, tile);
    }
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    char why[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(t, why) || !TIFFRGBAImageBegin(&rgba, t, 1, why)) {
        refuseOnMessage();
        throw Error(path + ": unsupported TIFF layout (" + why + ")");
    }
    std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&rgba, TIFFRGBAImageEnd);
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    img.channels = 3;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    std::vector<std::uint32_t> band;
    std::uint32_t rows = std::max<std::uint32_t>(1, (std::uint32_t{1} << 20) / w);
    for (std::uint32_t y = 0; y < h; y += rows, rows = rows > h / 2 ? h : 2 * rows) {
        const std::uint32_t n = std::min(rows, h - y);
        band.resize(static_cast<std::size_t>(w) * n);
        rgba.row_offset = static_cast<int>(y);
        rgba.col_offset = 0;
        const bool read = TIFFRGBAImageGet(&rgba, band.data(), w, n);
        refuseOnMessage();
        if (!read) throw Error(path + ": unsupported TIFF layout");
        growTo(img.pixels, rowBytes * (y + n), rowBytes * h);
        std::uint8_t* out = img.row(static_cast<int>(y));
        for (std::size_t i = 0; i < band.size(); ++i) {
            out[3 * i] = static_cast<std::uint8_t>(TIFFGetR(band[i]));
            out[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(band[i]));
            out[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(band[i]));
        }
    }
    return img;
}

}  // namespace imageio::detail
