#include "imageio/imageio.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace imageio {
namespace {

constexpr std::int64_t kMaxPixels = static_cast<std::int64_t>(kMostPixels);

// a * b, or the largest value when it does not fit: a claim that large is
// refused as any too large.
std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// Refuses, before anything is decoded, a size of no pixels or of more pixels
// than the caller takes (`maxPixels`, at most kMostPixels).
void checkSize(std::int64_t w, std::int64_t h, const std::string& path, std::uint64_t maxPixels) {
    if (w <= 0 || h <= 0) throw Error(path + ": unsupported image size");
    const std::uint64_t limit = std::min<std::uint64_t>(maxPixels, kMostPixels);
    if (product(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) > limit)
        throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image: more than the limit of " +
                    std::to_string(limit) + " pixels");
}

// The most bytes a coding gives per byte of its input: `num / den`.
struct Ratio {
    std::uint64_t num, den;
};
// Deflate codes a 258-byte match in two bits at best; an LZW code of 12 bits
// stands for at most 4,096 bytes (narrower codes for fewer); PackBits repeats
// one byte 128 times for two.
constexpr Ratio kStored{1, 1}, kPackBits{64, 1}, kDeflate{1032, 1}, kLzw{4096 * 8, 12};
// Every 8 x 8 block of a JPEG's full-resolution samples takes at least one
// bit: pixels per byte of file.
constexpr std::uint64_t kJpegPixelsPerByte = 512;
// Whatever the coding, no file is read as more pixels than this per byte of
// it: deflate's limit at 8 bits a pixel. Real photos and prints lie far below
// (`imagecheck scan` reports a folder's highest); codings without a small
// limit of their own (arithmetic-coded JPEG, fax, LZW at one bit a pixel)
// would otherwise let a few kilobytes ask for gigabytes.
constexpr std::uint64_t kMostPixelsPerByte = 1032;

// Refuses, before anything is allocated for the pixels, an image the file's
// `fileBytes` cannot hold: more than `pixelsPerByte` pixels a byte, or, where
// the coding's `ratio` is known, more than the `decoded` bytes its decoder
// must produce at the least.
void checkClaim(const std::string& what, std::uint64_t maxPixels, std::int64_t w, std::int64_t h,
                std::size_t fileBytes, std::uint64_t pixelsPerByte = kMostPixelsPerByte, std::uint64_t decoded = 0,
                Ratio ratio = {0, 1}) {
    checkSize(w, h, what, maxPixels);
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (pixels > product(pixelsPerByte, fileBytes) || product(decoded, ratio.den) > product(ratio.num, fileBytes))
        throw Error(what + ": " + std::to_string(w) + " x " + std::to_string(h) + " image in " +
                    std::to_string(fileBytes) + " bytes: more than the file can hold");
}

std::string extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

enum class Format { Unknown, Tiff, Jpeg, Png, Gif, Pnm };

Format formatOf(const std::uint8_t* data, std::size_t size) {
    const auto starts = [&](std::initializer_list<int> bytes) {
        if (size < bytes.size()) return false;
        std::size_t i = 0;
        for (int b : bytes)
            if (data[i++] != b) return false;
        return true;
    };
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return Format::Tiff;
    if (starts({0xFF, 0xD8})) return Format::Jpeg;
    if (starts({0x89, 'P', 'N', 'G'})) return Format::Png;
    if (starts({'G', 'I', 'F'})) return Format::Gif;
    if (starts({'P', '2'}) || starts({'P', '3'}) || starts({'P', '5'}) || starts({'P', '6'})) return Format::Pnm;
    return Format::Unknown;
}

std::string printed(const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// ---- TIFF -----------------------------------------------------------------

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
    if (static_cast<TiffMessages*>(user)->readingPixels) tiffError(tif, user, module, format, args);
    return 1;
}

Image readTiff(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    TiffSource source{data, size};
    TiffMessages messages;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) throw Error(path + ": out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &messages);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpenExt(path.c_str(), "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                          tiffUnmap, options.get()),
        TIFFClose);
    if (!tif) throw Error(path + ": not a readable TIFF" + (messages.first.empty() ? "" : " (" + messages.first + ")"));
    const auto refuseOnMessage = [&] {
        if (!messages.first.empty()) throw Error(path + ": corrupt TIFF (" + messages.first + ")");
    };
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 8, photometric = PHOTOMETRIC_MINISBLACK, config = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &config);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    checkSize(w, h, path, maxPixels);
    // What the decoder must produce: whole tiles, or the image's rows of
    // strips (subsampled colour counted as libtiff stores it).
    std::uint64_t decoded = 0;
    if (TIFFIsTiled(tif.get()))
        decoded = product(TIFFNumberOfTiles(tif.get()), TIFFTileSize64(tif.get()));
    else
        decoded = product(TIFFVStripSize64(tif.get(), h), config == PLANARCONFIG_SEPARATE ? spp : 1);
    refuseOnMessage();
    switch (compression) {
        case COMPRESSION_NONE: checkClaim(path, maxPixels, w, h, size, kMostPixelsPerByte, decoded, kStored); break;
        case COMPRESSION_PACKBITS: checkClaim(path, maxPixels, w, h, size, kMostPixelsPerByte, decoded, kPackBits); break;
        case COMPRESSION_LZW: checkClaim(path, maxPixels, w, h, size, kMostPixelsPerByte, decoded, kLzw); break;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE: checkClaim(path, maxPixels, w, h, size, kMostPixelsPerByte, decoded, kDeflate); break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: checkClaim(path, maxPixels, w, h, size, kJpegPixelsPerByte); break;
        default: checkClaim(path, maxPixels, w, h, size);
    }
    messages.readingPixels = true;
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);

    // Plain 8-bit grey strips are copied as they are, so the pixel values are
    // exactly those of the file.
    if (spp == 1 && bps == 8 && !TIFFIsTiled(tif.get()) &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        img.channels = 1;
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif.get())) < w) throw Error(path + ": bad scanline");
        img.pixels.resize(static_cast<std::size_t>(w) * h);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(tif.get())));
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) {
                refuseOnMessage();
                throw Error(path + ": read error");
            }
            std::memcpy(img.row(static_cast<int>(y)), line.data(), w);
        }
        refuseOnMessage();
        if (photometric == PHOTOMETRIC_MINISWHITE)
            for (auto& p : img.pixels) p = static_cast<std::uint8_t>(255 - p);
        return img;
    }

    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
    const bool read = TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 1);
    refuseOnMessage();
    if (!read) throw Error(path + ": unsupported TIFF layout");
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        img.pixels[3 * i] = static_cast<std::uint8_t>(TIFFGetR(rgba[i]));
        img.pixels[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(rgba[i]));
        img.pixels[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(rgba[i]));
    }
    return img;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg only warns about data it cannot decode (a file cut short, a bad
// code, a marker in the scan) and fills the rest of the image with grey: such
// a file is refused. The two warnings about labels alone are let be.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR && info->err->msg_code != JWRN_ADOBE_XFORM)
        jpegFail(info);
}

// Decompresses `bytes`; `what` names the input in errors.
Image decompressJpeg(const std::string& what, const std::uint8_t* bytes, std::size_t size,
                     std::uint64_t maxPixels = kMostPixels) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    volatile bool created = false;
    Image img;
    if (setjmp(err.jump)) {
        if (created) jpeg_destroy_decompress(&info);
        throw Error(what + ": corrupt JPEG" + (err.message[0] ? std::string(" (") + err.message + ")" : ""));
    }
    jpeg_create_decompress(&info);
    created = true;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // The whole claim is checked before libjpeg sets up for it: a file in
    // several scans has all its coefficients held at once.
    try {
        checkClaim(what, maxPixels, info.image_width, info.image_height, size, kJpegPixelsPerByte);
    } catch (const Error&) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 ||
        static_cast<std::int64_t>(info.output_width) * info.output_height > kMaxPixels)
        longjmp(err.jump, 1);
    img.width = static_cast<int>(info.output_width);
    img.height = static_cast<int>(info.output_height);
    img.channels = info.output_components;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * img.channels);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = img.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return img;
}

// ---- PNG ------------------------------------------------------------------

Image readPng(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) throw Error(path + ": not a readable PNG");
    std::unique_ptr<png_image, void (*)(png_image*)> guard(&png, png_image_free);
    const bool grey = (png.format & PNG_FORMAT_FLAG_COLOR) == 0;
    png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) throw Error(path + ": not a readable PNG");
    // libpng has read the header chunk, always the first: its bit depth,
    // colour type and interlacing give the least the compressed stream must
    // inflate to (samples, and a filter byte a row when not interlaced).
    const std::uint64_t depth = data[24], colourType = data[25];
    const std::uint64_t samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t rowBits = static_cast<std::uint64_t>(png.width) * samples * depth;
    const std::uint64_t decoded = data[28] ? (rowBits * png.height + 7) / 8 : png.height * (1 + (rowBits + 7) / 8);
    checkClaim(path, maxPixels, png.width, png.height, size, kMostPixelsPerByte, decoded, kDeflate);
    Image img;
    img.width = static_cast<int>(png.width);
    img.height = static_cast<int>(png.height);
    img.channels = grey ? 1 : 3;
    img.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr))
        throw Error(path + ": corrupt PNG (" + png.message + ")");
    // libpng stops at the last row; a file cut after it must still end in
    // its end chunk.
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = static_cast<std::size_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return img;
        at += 12 + length;
    }
    throw Error(path + ": truncated PNG");
}

// ---- GIF ------------------------------------------------------------------

struct GifSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), s->size - s->at);
    std::memcpy(buffer, s->data + s->at, count);
    s->at += count;
    return static_cast<int>(count);
}

// The first frame at its own size (the logical screen around it is not
// drawn). The frame's rows are read only after its size is checked against
// the file; later frames and extensions are read through without keeping
// them, so that a file cut short anywhere is refused.
Image readGif(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    GifSource source{data, size};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gifRead, &error);
    if (!gif) throw Error(path + ": not a readable GIF");
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    const auto corrupt = [&] {
        const char* why = GifErrorString(gif->Error);
        return Error(path + ": corrupt GIF" + (why ? std::string(" (") + why + ")" : ""));
    };
    std::vector<GifPixelType> indices;
    std::vector<GifColorType> colours;
    bool first = true;
    int w = 0, h = 0;
    GifRecordType record;
    do {
        if (DGifGetRecordType(gif, &record) != GIF_OK) throw corrupt();
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) throw corrupt();
            if (first) {
                first = false;
                w = gif->Image.Width;
                h = gif->Image.Height;
                checkClaim(path, maxPixels, w, h, size);
                const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
                if (!map) throw Error(path + ": GIF without palette");
                colours.assign(map->Colors, map->Colors + map->ColorCount);
                indices.resize(static_cast<std::size_t>(w) * h);
                // Interlaced rows come in four passes.
                static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
                for (int pass = 0; pass < (gif->Image.Interlace ? 4 : 1); ++pass)
                    for (int y = gif->Image.Interlace ? start[pass] : 0; y < h; y += gif->Image.Interlace ? step[pass] : 1)
                        if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * w, w) != GIF_OK)
                            throw corrupt();
            } else {
                int codeSize = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) throw corrupt();
                while (block)
                    if (DGifGetCodeNext(gif, &block) != GIF_OK) throw corrupt();
            }
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) throw corrupt();
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) throw corrupt();
        }
    } while (record != TERMINATE_RECORD_TYPE);
    if (first) throw Error(path + ": GIF without an image");
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(indices.size() * 3);
    bool grey = true;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const GifColorType c = indices[i] < colours.size() ? colours[indices[i]] : GifColorType{0, 0, 0};
        img.pixels[3 * i] = c.Red;
        img.pixels[3 * i + 1] = c.Green;
        img.pixels[3 * i + 2] = c.Blue;
        grey = grey && c.Red == c.Green && c.Green == c.Blue;
    }
    return grey ? toGrey(img) : img;
}

// ---- PGM / PPM ------------------------------------------------------------

// Binary (P5 grey, P6 colour) and plain (P2, P3: decimal samples) PGM/PPM.
// The header's claims are checked against the file's length before anything
// is allocated for the pixels.
Image readPnm(const std::uint8_t* f, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    std::size_t at = 0;
    const auto isSpace = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Skips whitespace and comments ('#' to the end of the line).
    const auto skip = [&]() {
        while (at < size) {
            if (f[at] == '#') {
                while (at < size && f[at] != '\n') ++at;
            } else if (isSpace(f[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    // A decimal number of at most `limit`, after whitespace and comments.
    const auto number = [&](long limit, const char* what) {
        skip();
        if (at >= size || f[at] < '0' || f[at] > '9') throw Error(path + ": bad PNM " + what);
        long v = 0;
        for (; at < size && f[at] >= '0' && f[at] <= '9'; ++at) {
            v = v * 10 + (f[at] - '0');
            if (v > limit) throw Error(path + ": bad PNM " + what);
        }
        return v;
    };
    if (size < 2 || f[0] != 'P' || (f[1] != '2' && f[1] != '3' && f[1] != '5' && f[1] != '6'))
        throw Error(path + ": unsupported PNM kind");
    if (size > 2 && !isSpace(f[2]) && f[2] != '#') throw Error(path + ": bad PNM header");
    const bool plain = f[1] == '2' || f[1] == '3';
    at = 2;
    const long w = number(kMaxPixels, "header"), h = number(kMaxPixels, "header");
    const long maxval = number(65535, "header");
    checkSize(w, h, path, maxPixels);
    if (maxval < 1) throw Error(path + ": bad PNM maximum");
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.channels = f[1] == '2' || f[1] == '5' ? 1 : 3;
    const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * img.channels;
    const auto scaled = [&](long v) { return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval); };
    if (plain) {
        // Every sample takes a digit and every one but the last a separator.
        if (size - at < 2 * samples - 1) throw Error(path + ": truncated PNM");
        img.pixels.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            skip();
            if (at >= size) throw Error(path + ": truncated PNM");
            img.pixels[i] = scaled(number(maxval, "sample"));
            if (at < size && !isSpace(f[at]) && f[at] != '#') throw Error(path + ": bad PNM sample");
        }
        return img;
    }
    // One whitespace byte ends the header of a binary file.
    if (at >= size || !isSpace(f[at])) throw Error(path + ": bad PNM header");
    ++at;
    const std::size_t bytes = maxval > 255 ? 2 : 1;
    if (size - at < samples * bytes) throw Error(path + ": truncated PNM");
    img.pixels.resize(samples);
    const std::uint8_t* raw = f + at;
    for (std::size_t i = 0; i < samples; ++i) {
        const long v = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
        img.pixels[i] = scaled(std::min(v, maxval));
    }
    return img;
}

}  // namespace

Image toGrey(const Image& image) {
    if (image.channels == 1) return image;
    Image g;
    g.width = image.width;
    g.height = image.height;
    g.channels = 1;
    std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    g.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &image.pixels[3 * i];
        g.pixels[i] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
    return g;
}

Image toRgb(const Image& image) {
    if (image.channels == 3) return image;
    Image c;
    c.width = image.width;
    c.height = image.height;
    c.channels = 3;
    c.pixels.resize(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        c.pixels[3 * i] = c.pixels[3 * i + 1] = c.pixels[3 * i + 2] = image.pixels[i];
    return c;
}

Image decode(const std::uint8_t* data, std::size_t size, const std::string& name, int channels,
             std::uint64_t maxPixels) {
    Image img;
    switch (formatOf(data, size)) {
        case Format::Tiff: img = readTiff(data, size, name, maxPixels); break;
        case Format::Jpeg: img = decompressJpeg(name, data, size, maxPixels); break;
        case Format::Png: img = readPng(data, size, name, maxPixels); break;
        case Format::Gif: img = readGif(data, size, name, maxPixels); break;
        case Format::Pnm: img = readPnm(data, size, name, maxPixels); break;
        default: throw Error(name + ": unknown image format (." + extension(name) + ")");
    }
    if (channels == 1) return toGrey(img);
    if (channels == 3) return toRgb(img);
    return img;
}

Image read(const std::string& path, int channels, std::uint64_t maxPixels) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error(path + ": cannot open");
    const std::streamoff length = in.tellg();
    if (length < 0 || !in.seekg(0)) throw Error(path + ": cannot read");
    // The first bytes tell the format; a file of none is not read whole.
    // Exactly the file's bytes are kept, so that a read past them is a fault
    // the sanitizers see.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::streamoff>(length, 8)));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Error(path + ": cannot read");
    const std::streamoff head = static_cast<std::streamoff>(bytes.size());
    if (formatOf(bytes.data(), bytes.size()) != Format::Unknown && length > head) {
        bytes.resize(static_cast<std::size_t>(length));
        if (!in.read(reinterpret_cast<char*>(bytes.data() + head), length - head))
            throw Error(path + ": cannot read");
    }
    return decode(bytes.data(), bytes.size(), path, channels, maxPixels);
}

bool hasImageExtension(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string ext = extension(slash == std::string::npos ? path : path.substr(slash + 1));
    for (const char* known : {"tif", "tiff", "jpg", "jpeg", "png", "gif", "pgm", "ppm"})
        if (ext == known) return true;
    return false;
}

void writePng(const std::string& path, const Image& image) {
    if (image.channels != 1 && image.channels != 3) throw Error(path + ": PNG needs 1 or 3 channels");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr))
        throw Error(path + ": cannot write PNG");
}

Image decodeJpeg(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) throw Error("JPEG bytes: empty");
    return decompressJpeg("JPEG bytes", bytes.data(), bytes.size());
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, JpegCoding coding) {
    if ((image.channels != 1 && image.channels != 3) || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
        throw Error("JPEG encoding: unsupported image");
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw Error("JPEG encoding failed");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    if (coding == JpegCoding::Progressive) jpeg_simple_progression(&info);
    if (coding == JpegCoding::Arithmetic) info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

void writePnm(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw Error(path + ": cannot write");
    out << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    if (!out) throw Error(path + ": write error");
}

}  // namespace imageio
