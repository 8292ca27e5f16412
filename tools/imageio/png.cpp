#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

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
    // libpng's own limit of a million pixels a side gives way to the
    // reader's, on the pixels in all (checkSize).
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

}  // namespace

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
