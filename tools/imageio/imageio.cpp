#include "imageio/imageio.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace imageio {
namespace {

constexpr std::int64_t kMaxPixels = 1 << 28;

void checkSize(std::int64_t w, std::int64_t h, const std::string& path) {
    if (w <= 0 || h <= 0 || w * h > kMaxPixels) throw Error(path + ": unsupported image size");
}

std::string extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::vector<std::uint8_t> fileHead(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open");
    std::vector<std::uint8_t> head(n);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(n));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// ---- TIFF -----------------------------------------------------------------

void silentTiffHandler(const char*, const char*, va_list) {}

Image readTiff(const std::string& path) {
    TIFFSetWarningHandler(silentTiffHandler);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) throw Error(path + ": not a readable TIFF");
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 8, photometric = PHOTOMETRIC_MINISBLACK, config = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &config);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    checkSize(w, h, path);
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);

    // Plain 8-bit grey strips are copied as they are, so the pixel values are
    // exactly those of the file.
    if (spp == 1 && bps == 8 && !TIFFIsTiled(tif.get()) &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        img.channels = 1;
        img.pixels.resize(static_cast<std::size_t>(w) * h);
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif.get())) < w) throw Error(path + ": bad scanline");
        std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(tif.get())));
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) throw Error(path + ": read error");
            std::memcpy(img.row(static_cast<int>(y)), line.data(), w);
        }
        if (photometric == PHOTOMETRIC_MINISWHITE)
            for (auto& p : img.pixels) p = static_cast<std::uint8_t>(255 - p);
        return img;
    }

    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        throw Error(path + ": unsupported TIFF layout");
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
};

void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Decompresses from whatever source `attach` gives the decoder; `what` names
// the input in errors.
template <class Attach>
Image decompressJpeg(const std::string& what, Attach attach) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    Image img;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        throw Error(what + ": corrupt JPEG");
    }
    jpeg_create_decompress(&info);
    attach(info);
    jpeg_read_header(&info, TRUE);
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

Image readJpeg(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw Error(path + ": cannot open");
    return decompressJpeg(path, [&](jpeg_decompress_struct& info) { jpeg_stdio_src(&info, f.get()); });
}

// ---- PNG ------------------------------------------------------------------

Image readPng(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) throw Error(path + ": not a readable PNG");
    bool grey = (png.format & PNG_FORMAT_FLAG_COLOR) == 0;
    png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    try {
        checkSize(png.width, png.height, path);
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    Image img;
    img.width = static_cast<int>(png.width);
    img.height = static_cast<int>(png.height);
    img.channels = grey ? 1 : 3;
    img.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        throw Error(path + ": corrupt PNG");
    }
    return img;
}

// ---- GIF ------------------------------------------------------------------

Image readGif(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) throw Error(path + ": not a readable GIF");
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) throw Error(path + ": corrupt GIF");
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!map) throw Error(path + ": GIF without palette");
    int w = frame.ImageDesc.Width, h = frame.ImageDesc.Height;
    checkSize(w, h, path);
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    bool grey = true;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        int index = frame.RasterBits[i];
        const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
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
Image readPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error(path + ": cannot open");
    const std::streamoff length = in.tellg();
    if (length < 0 || !in.seekg(0)) throw Error(path + ": cannot read");
    // Exactly the file's bytes, so that a read past them is a fault the
    // sanitizers see.
    std::vector<std::uint8_t> f(static_cast<std::size_t>(length));
    if (!in.read(reinterpret_cast<char*>(f.data()), length)) throw Error(path + ": cannot read");
    std::size_t at = 0;
    const auto isSpace = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Skips whitespace and comments ('#' to the end of the line).
    const auto skip = [&]() {
        while (at < f.size()) {
            if (f[at] == '#') {
                while (at < f.size() && f[at] != '\n') ++at;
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
        if (at >= f.size() || f[at] < '0' || f[at] > '9') throw Error(path + ": bad PNM " + what);
        long v = 0;
        for (; at < f.size() && f[at] >= '0' && f[at] <= '9'; ++at) {
            v = v * 10 + (f[at] - '0');
            if (v > limit) throw Error(path + ": bad PNM " + what);
        }
        return v;
    };
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '2' && f[1] != '3' && f[1] != '5' && f[1] != '6'))
        throw Error(path + ": unsupported PNM kind");
    if (f.size() > 2 && !isSpace(f[2]) && f[2] != '#') throw Error(path + ": bad PNM header");
    const bool plain = f[1] == '2' || f[1] == '3';
    at = 2;
    const long w = number(kMaxPixels, "header"), h = number(kMaxPixels, "header");
    const long maxval = number(65535, "header");
    checkSize(w, h, path);
    if (maxval < 1) throw Error(path + ": bad PNM maximum");
    Image img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.channels = f[1] == '2' || f[1] == '5' ? 1 : 3;
    const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * img.channels;
    const auto scaled = [&](long v) { return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval); };
    if (plain) {
        // Every sample takes a digit and every one but the last a separator.
        if (f.size() - at < 2 * samples - 1) throw Error(path + ": truncated PNM");
        img.pixels.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            skip();
            if (at >= f.size()) throw Error(path + ": truncated PNM");
            img.pixels[i] = scaled(number(maxval, "sample"));
            if (at < f.size() && !isSpace(f[at]) && f[at] != '#') throw Error(path + ": bad PNM sample");
        }
        return img;
    }
    // One whitespace byte ends the header of a binary file.
    if (at >= f.size() || !isSpace(f[at])) throw Error(path + ": bad PNM header");
    ++at;
    const std::size_t bytes = maxval > 255 ? 2 : 1;
    if (f.size() - at < samples * bytes) throw Error(path + ": truncated PNM");
    img.pixels.resize(samples);
    const std::uint8_t* raw = f.data() + at;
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

Image read(const std::string& path, int channels) {
    std::vector<std::uint8_t> head = fileHead(path, 8);
    auto starts = [&](std::initializer_list<int> bytes) {
        if (head.size() < bytes.size()) return false;
        std::size_t i = 0;
        for (int b : bytes)
            if (head[i++] != b) return false;
        return true;
    };
    Image img;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) img = readTiff(path);
    else if (starts({0xFF, 0xD8})) img = readJpeg(path);
    else if (starts({0x89, 'P', 'N', 'G'})) img = readPng(path);
    else if (starts({'G', 'I', 'F'})) img = readGif(path);
    else if (starts({'P', '2'}) || starts({'P', '3'}) || starts({'P', '5'}) || starts({'P', '6'})) img = readPnm(path);
    else throw Error(path + ": unknown image format (." + extension(path) + ")");
    if (channels == 1) return toGrey(img);
    if (channels == 3) return toRgb(img);
    return img;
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
    return decompressJpeg("JPEG bytes", [&](jpeg_decompress_struct& info) {
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    });
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality) {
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
