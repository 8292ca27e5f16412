#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <new>
#include <string>

#include <png.h>
#include <zlib.h>

#include "imageio/reader_common.h"

namespace imageio {
namespace detail {
namespace {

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

// The file's bytes as libpng's input, and libpng's first error. `height`
// (0 until the rows are read) and `interlaced` tell when the last row is out
// (imageComplete).
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    png_uint_32 height = 0;
    bool interlaced = false;
    std::size_t at = 0;
    bool cutShort = false;
    bool imageComplete = false;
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

// libpng's blocks come from operator new, as the reader's own buffers do, so
// that one watch (a test's, a fuzzer's limit) sees every block a read takes.
png_voidp pngAllocate(png_structp, png_alloc_size_t n) {
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void pngRelease(png_structp, png_voidp p) { ::operator delete(p); }

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    // Once the last row is out, libpng would inflate whatever the image data
    // holds after it, to its end, before the call that gave the row returns:
    // a small image whose stream goes on with zeros would cost seconds a
    // megabyte of file. It is given nothing more; the rest of the file is
    // checked from its bytes (pngTail).
    if (s->height &&
        (png_get_current_pass_number(png) >= 7 || (!s->interlaced && png_get_current_row_number(png) >= s->height))) {
        s->imageComplete = true;
        png_longjmp(png, 1);
    }
    if (n > s->size - s->at) {
        s->cutShort = true;
        png_error(png, "file cut short");
    }
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

std::uint32_t bigEndian32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// The rest of a PNG after its last row, read as libpng reads it after the
// image but without inflating what the image data holds past the rows: from
// the image data on, every chunk whole in the file up to IEND (else the file
// is cut short), named in letters, of at most `mostChunkBytes` unless image
// data, a critical chunk (IDAT, IEND...) of good CRC where libpng has not
// checked it (one ending past `checkedTo`), no second IHDR or PLTE, and no
// critical chunk the format does not know. libpng's message for what it
// would refuse, or "" (and `cutShort` for a file cut short).
std::string pngTail(const std::uint8_t* d, std::size_t size, std::size_t checkedTo, std::uint64_t mostChunkBytes,
                    bool& cutShort) {
    bool imageData = false, palette = false;
    for (std::size_t at = 8;;) {
        if (size - at < 8) {
            cutShort = true;
            return "";
        }
        const std::uint32_t length = bigEndian32(d + at);
        const std::uint8_t* name = d + at + 4;
        const std::string named(reinterpret_cast<const char*>(name), 4);
        imageData = imageData || named == "IDAT";
        if (!imageData) palette = palette || named == "PLTE";
        if (imageData) {
            if (length > PNG_UINT_31_MAX) return "PNG unsigned integer out of range";
            std::string shown;
            bool letters = true;
            for (int i = 0; i < 4; ++i) {
                const int c = name[i];
                if (c < 65 || c > 122 || (c > 90 && c < 97)) {
                    static const char digits[] = "0123456789ABCDEF";
                    shown += {'[', digits[c >> 4], digits[c & 15], ']'};
                    letters = false;
                } else {
                    shown += static_cast<char>(c);
                }
            }
            if (!letters) return shown + ": invalid chunk type";
            if (named != "IDAT" && mostChunkBytes > 0 && length > mostChunkBytes) return named + ": chunk data is too large";
        }
        if (size - at - 8 < std::uint64_t{length} + 4) {
            cutShort = true;
            return "";
        }
        const std::size_t end = at + 12 + length;
        if (imageData) {
            const bool critical = (name[0] & 0x20) == 0;
            if (critical && end > checkedTo &&
                crc32(crc32(0L, nullptr, 0), name, length + 4) != bigEndian32(d + end - 4))
                return named + ": CRC error";
            if (named == "IHDR") return "IHDR: out of place";
            if (named == "IEND") return "";
            // A palette after the image data is only out of place (libpng
            // warns), unless it is the image's second.
            if (named == "PLTE" && palette) return "PLTE: duplicate";
            if (critical && named != "IDAT" && named != "PLTE") return named + ": unhandled critical chunk";
        }
        at = end;
    }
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
    // libpng's own limit of a million pixels a side gives way to the
    // reader's, on the pixels in all (checkSize), and on a row's cost
    // (checkRowBuffers).
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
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

// The rows as libpng hands them over: an interlaced image's seven passes one
// after the other, each as libpng gives it (a small image of its own), with
// the samples a pixel has and the bytes a sample takes.
struct PngRows {
    std::vector<std::uint8_t> rows;
    // libpng writes a whole row of the image's width whatever the pass: an
    // interlaced pass's row goes here, its first `pending` bytes then to the
    // end of `rows` (keepPending).
    std::vector<std::uint8_t> row;
    std::size_t pending = 0;
    int channels = 0, sampleBytes = 1;

    void keepPending() {
        if (pending) std::memcpy(rows.data() + rows.size() - pending, row.data(), pending);
        pending = 0;
    }
};

// Decodes the rows into `out`, grown as they come, until libpng stops: on an
// error, or once the last row is out (the source's imageComplete; the rows
// are then whole once `out` keeps its pending row).
void pngRows(png_structp png, png_infop info, PngRows& out) {
    if (setjmp(png_jmpbuf(png))) return;
    png_read_update_info(png, info);
    out.channels = png_get_channels(png, info);
    out.sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    if (out.channels != 1 && out.channels != 3) png_error(png, "unsupported layout");
    const std::size_t pixelBytes = static_cast<std::size_t>(out.channels) * out.sampleBytes;
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    const std::size_t total = static_cast<std::size_t>(w) * h * pixelBytes;
    if (interlaced) out.row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const png_uint_32 cols = interlaced ? PNG_PASS_COLS(w, pass) : w;
        const png_uint_32 passRows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
        if (cols == 0) continue;  // libpng skips a pass of no columns
        for (png_uint_32 y = 0; y < passRows; ++y) {
            out.keepPending();
            const std::size_t at = out.rows.size();
            growTo(out.rows, at + cols * pixelBytes, total);
            if (!interlaced) {
                png_read_row(png, out.rows.data() + at, nullptr);
                continue;
            }
            out.pending = cols * pixelBytes;
            png_read_row(png, out.row.data(), nullptr);
        }
    }
    // libpng reads on past the last row (its image data's end and CRC) and is
    // stopped there (pngRead); were it not, the rows are whole all the same.
    static_cast<PngSource*>(png_get_io_ptr(png))->imageComplete = true;
}

}  // namespace

Image readPng(const std::uint8_t* data, std::size_t size, const std::string& path, std::uint64_t maxPixels) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) throw Error(path + ": not a readable PNG");
    PngSource source{data, size};
    struct Structs {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Structs() { png_destroy_read_struct(&png, &info, nullptr); }
    } structs;
    structs.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &source, pngFail, pngWarn, nullptr, pngAllocate,
                                           pngRelease);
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
    // Before any data inflates, libpng allocates two rows (the row and the
    // one before it, for the filters) at the larger of the file's depth and
    // the depth it hands over (a palette's RGB, grey of fewer bits as 8),
    // each with a pixel and 49 bytes to spare, its width rounded up to 8.
    const int decodedChannels = colourType == 2 || colourType == 3 || colourType == 6 ? 3 : 1;
    const std::uint64_t pixelBits = std::max<std::uint64_t>(samples * depth, decodedChannels * (depth == 16 ? 16 : 8));
    const std::uint64_t libpngRow = ((width + 7) / 8 * 8 * pixelBits + 7) / 8 + 1 + (pixelBits + 7) / 8 + 48;
    checkRowBuffers(path, width, height, decodedChannels, 2 * libpngRow);
    source.height = static_cast<png_uint_32>(height);
    source.interlaced = interlaced;
    PngRows out;
    pngRows(png, info, out);
    if (!source.imageComplete)
        throw Error(path + (source.cutShort ? ": truncated PNG" : ": corrupt PNG (" + std::string(source.message) + ")"));
    out.keepPending();
    const std::string why = pngTail(data, size, source.at, png_get_chunk_malloc_max(png), source.cutShort);
    if (source.cutShort) throw Error(path + ": truncated PNG");
    if (!why.empty()) throw Error(path + ": corrupt PNG (" + why + ")");
    std::vector<std::uint8_t>& rows = out.rows;
    const int channels = out.channels, sampleBytes = out.sampleBytes;
    Image img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.channels = channels;
    const std::size_t pixelSamples = static_cast<std::size_t>(width) * height * channels;
    const auto sample = [&](std::size_t i) {
        return sampleBytes == 1 ? rows[i] : static_cast<std::uint8_t>(nearest8(rows[2 * i] << 8 | rows[2 * i + 1]));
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
    return colourType == PNG_COLOR_TYPE_PALETTE ? greyWhenEveryPixelIs(std::move(img)) : img;
}

}  // namespace detail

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

}  // namespace imageio
