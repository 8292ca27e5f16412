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

// Makes `buffer` `n` bytes long for the next rows, growing its room by
// doubling up to `most` (the whole image): a file whose data ends early, or
// decodes to garbage, never has its whole claim allocated, and the image's
// room costs at most half as much again while it grows.
void growTo(std::vector<std::uint8_t>& buffer, std::size_t n, std::size_t most) {
    if (n > buffer.capacity()) buffer.reserve(std::min(most, std::max(n, 2 * buffer.capacity())));
    buffer.resize(n);
}

// The bytes of a PNG's image data: its first run of IDAT chunks, all that
// libpng inflates. Text, profiles and other chunks hold no pixels, and
// counting them would let padding stand for image data.
std::uint64_t pngImageDataBytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t bytes = 0;
    bool inRun = false;
    for (std::size_t at = 8; at + 8 <= size;) {
        const std::size_t length = static_cast<std::size_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        if (!idat && inRun) break;
        inRun = idat;
        if (idat) bytes += std::min(length, size - at - 8);
        if (length > size - at - 8) break;
        at += 12 + length;
    }
    return bytes;
}

// The file's bytes as libpng's input, and libpng's first error.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool cutShort = false;
    char message[256] = "";
};

void pngFail(png_structp png, png_const_charp message) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
    if (!s->message[0]) std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, data past the last row) tell of
// nothing lost from the pixels.
void pngWarn(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->size - s->at) {
        s->cutShort = true;
        png_error(png, "file cut short");
    }
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

// The functions below hold no object of their own with a destructor: libpng
// leaves them by longjmp on an error.

// Reads the chunks up to the image data and sets libpng to hand over stored
// values: only the chunks that make the pixels are read (IHDR, PLTE, IDAT,
// IEND); every other chunk, compressed text and colour profiles included, is
// skipped unread, so that it costs no memory and no time but its CRC's. No
// gamma, colour profile, transparency or significant-bits chunk changes a
// sample. False on an error (its message in the source).
bool pngHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte transparency[] = {'t', 'R', 'N', 'S', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, transparency, 1);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    return true;
}

// Decodes the rows into `rows`, grown as they come: an interlaced image's
// seven passes one after the other, each as libpng gives it (a small image
// of its own), then the chunks to the end. Sets the samples a pixel has and
// the bytes a sample takes as libpng hands them over. libpng writes a whole
// row of the image's width whatever the pass: `row` takes it. False on an
// error.
bool pngRows(png_structp png, png_infop info, std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& row,
             int& channels, int& sampleBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    if (channels != 1 && channels != 3) png_error(png, "unsupported layout");
    const std::size_t pixelBytes = static_cast<std::size_t>(channels) * sampleBytes;
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const std::size_t total = static_cast<std::size_t>(w) * h * pixelBytes;
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const png_uint_32 cols = interlaced ? PNG_PASS_COLS(w, pass) : w;
        const png_uint_32 passRows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
        if (cols == 0) continue;  // libpng skips a pass of no columns
        for (png_uint_32 y = 0; y < passRows; ++y) {
            png_read_row(png, row.data(), nullptr);
            const std::size_t at = rows.size();
            growTo(rows, at + cols * pixelBytes, total);
            std::memcpy(rows.data() + at, row.data(), cols * pixelBytes);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

Image readPng(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) throw Error(path + ": not a readable PNG");
    PngSource source{data, size};
    struct Structs {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Structs() { png_destroy_read_struct(&png, &info, nullptr); }
    } structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngFail, pngWarn);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    png_structp png = structs.png;
    png_infop info = structs.info;
    if (!png || !info) throw Error(path + ": out of memory");
    png_set_read_fn(png, &source, pngRead);
    if (!pngHeader(png, info))
        throw Error(path + (source.cutShort ? ": truncated PNG" : ": not a readable PNG (" + std::string(source.message) + ")"));
    // The header's bit depth, colour type and interlacing give the least the
    // image data must inflate to (samples, and a filter byte a row when not
    // interlaced); only the image data's own bytes can hold it.
    const std::uint64_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const std::uint64_t depth = png_get_bit_depth(png, info), colourType = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const std::uint64_t samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t rowBits = width * samples * depth;
    const std::uint64_t decoded = interlaced ? (rowBits * height + 7) / 8 : height * (1 + (rowBits + 7) / 8);
    checkClaim(path, maxPixels, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
               pngImageDataBytes(data, size), kMostPixelsPerByte, decoded, kDeflate);
    std::vector<std::uint8_t> rows, row;
    int channels = 0, sampleBytes = 1;
    if (!pngRows(png, info, rows, row, channels, sampleBytes))
        throw Error(path + (source.cutShort ? ": truncated PNG" : ": corrupt PNG (" + std::string(source.message) + ")"));
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.channels = channels;
    const std::size_t pixelSamples = static_cast<std::size_t>(width) * height * channels;
    // A 16-bit sample v reads v x 255 / 65535, rounded: stored as v x 257 it
    // reads v.
    const auto sample = [&](std::size_t i) {
        return sampleBytes == 1 ? rows[i]
                                : static_cast<std::uint8_t>(((rows[2 * i] << 8 | rows[2 * i + 1]) * 255u + 32767u) / 65535u);
    };
    if (!interlaced && sampleBytes == 1) {
        img.pixels = std::move(rows);
    } else if (!interlaced) {
        img.pixels.resize(pixelSamples);
        for (std::size_t i = 0; i < pixelSamples; ++i) img.pixels[i] = sample(i);
    } else {
        img.pixels.resize(pixelSamples);
        std::size_t i = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(width, pass), passRows = PNG_PASS_ROWS(height, pass);
            if (cols == 0) continue;
            for (png_uint_32 y = 0; y < passRows; ++y)
                for (png_uint_32 x = 0; x < cols; ++x)
                    for (int c = 0; c < channels; ++c)
                        img.row(static_cast<int>(PNG_ROW_FROM_PASS_ROW(y, pass)))[PNG_COL_FROM_PASS_COL(x, pass) * channels + c] =
                            sample(i++);
        }
    }
    // A palette reads as grey when every pixel's colour is grey, as a GIF's.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        bool grey = true;
        for (std::size_t i = 0; grey && i < img.pixels.size(); i += 3)
            grey = img.pixels[i] == img.pixels[i + 1] && img.pixels[i + 1] == img.pixels[i + 2];
        if (grey) return toGrey(img);
    }
    return img;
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

// The bytes of LZW codes in the sub-blocks that start at `at`: all a
// frame's pixels come from. Comments, other frames and padding hold none of
// them, and counting them would let padding stand for image data.
std::uint64_t gifCodeBytes(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint64_t bytes = 0;
    while (at < size && data[at] != 0) {
        bytes += std::min<std::size_t>(data[at], size - at - 1);
        at += 1 + static_cast<std::size_t>(data[at]);
    }
    return bytes;
}

// The first frame at its own size (the logical screen around it is not
// drawn). The frame's size is checked against its own codes before its rows
// are read, and its rows are kept as they are decoded; later frames and
// extensions are read through without keeping them (nor giflib's record of
// each frame), so that a file cut short anywhere is refused.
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
    // The frame's palette indices, rows in the order the file gives them.
    std::vector<GifPixelType> indices;
    std::vector<GifColorType> colours;
    bool first = true, interlaced = false;
    int w = 0, h = 0;
    GifRecordType record;
    do {
        if (DGifGetRecordType(gif, &record) != GIF_OK) throw corrupt();
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) throw corrupt();
            // giflib keeps a record of every frame (and a copy of its
            // palette) for a whole-file read; a reader of one frame needs none.
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
            if (first) {
                first = false;
                w = gif->Image.Width;
                h = gif->Image.Height;
                interlaced = gif->Image.Interlace;
                // giflib has read the frame's code size: its sub-blocks follow.
                checkClaim(path, maxPixels, w, h, gifCodeBytes(data, size, source.at));
                const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
                if (!map) throw Error(path + ": GIF without palette");
                colours.assign(map->Colors, map->Colors + map->ColorCount);
                const std::size_t total = static_cast<std::size_t>(w) * h;
                for (int y = 0; y < h; ++y) {
                    growTo(indices, static_cast<std::size_t>(y + 1) * w, total);
                    if (DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * w, w) != GIF_OK)
                        throw corrupt();
                }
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
    // Interlaced rows come in four passes: row y is the file's row order[y].
    std::vector<std::size_t> order(static_cast<std::size_t>(h));
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    std::size_t k = 0;
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? start[pass] : 0; y < h; y += interlaced ? step[pass] : 1)
            order[static_cast<std::size_t>(y)] = k++;
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(indices.size() * 3);
    bool grey = true;
    for (int y = 0; y < h; ++y) {
        const GifPixelType* from = indices.data() + order[static_cast<std::size_t>(y)] * w;
        std::uint8_t* to = img.row(y);
        for (int x = 0; x < w; ++x) {
            const GifColorType c = from[x] < colours.size() ? colours[from[x]] : GifColorType{0, 0, 0};
            to[3 * x] = c.Red;
            to[3 * x + 1] = c.Green;
            to[3 * x + 2] = c.Blue;
            grey = grey && c.Red == c.Green && c.Green == c.Blue;
        }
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
