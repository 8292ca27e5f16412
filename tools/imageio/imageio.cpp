/*
 * Picks a decoder by a file's first bytes, not its name, and converts the result to the channel
 * count asked for. read loads a file into memory and hands it to decode, which dispatches on
 * formatOf to the per-format readers and then applies toGrey or toRgb. The extension is used only
 * in the unknown-format error and in hasImageExtension.
 */
#include "imageio/imageio.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "imageio/reader_common.h"

namespace imageio {
namespace {

// Returns the text after the last dot, lowercased, or an empty string when there is no dot;
// hasImageExtension strips the directory first so that a dot in a folder name is not taken.
std::string extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

enum class Format { Unknown, Tiff, Jpeg, Png, Gif, Pnm };

Format formatOf(const std::uint8_t* data, std::size_t size) {
    // A pattern matches only when at least as many bytes as it has are present, so a file shorter
    // than a signature is Unknown rather than read past its end.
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
    // Only P2, P3, P5 and P6 count, so P1 and P4 bitmaps are Unknown.
    if (starts({'P', '2'}) || starts({'P', '3'}) || starts({'P', '5'}) || starts({'P', '6'})) return Format::Pnm;
    return Format::Unknown;
}

}  // namespace

Image toGrey(const Image& image) {
    // Any channel count other than 1 is read as 3 interleaved samples.
    if (image.channels == 1) return image;
    Image g;
    g.width = image.width;
    g.height = image.height;
    g.channels = 1;
    std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    g.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &image.pixels[3 * i];
        // The weights sum to 256, so adding 128 and shifting by 8 rounds to nearest: white
        // (255,255,255) gives (65280+128)>>8 = 255.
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
        case Format::Tiff: img = detail::readTiff(data, size, name, maxPixels); break;
        case Format::Jpeg: img = detail::readJpeg(name, data, size, maxPixels); break;
        case Format::Png: img = detail::readPng(data, size, name, maxPixels); break;
        case Format::Gif: img = detail::readGif(data, size, name, maxPixels); break;
        case Format::Pnm: img = detail::readPnm(data, size, name, maxPixels); break;
        default: throw Error(name + ": unknown image format (." + extension(name) + ")");
    }
    // A channels value of 0, or any other value, keeps the decoder's own form.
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
    // For an unknown format only the head goes to decode, which throws, so a large non-image file
    // is never read whole.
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
    // Only .pgm and .ppm are listed for PNM; other PNM names are not picked out here, though read
    // would take their bytes.
    for (const char* known : {"tif", "tiff", "jpg", "jpeg", "png", "gif", "pgm", "ppm"})
        if (ext == known) return true;
    return false;
}

}  // namespace imageio
