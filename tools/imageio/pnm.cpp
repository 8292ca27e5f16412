#include <fstream>

#include "imageio/reader_common.h"

namespace imageio {
namespace detail {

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
    const long w = number(static_cast<long>(kMostPixels), "header"), h = number(static_cast<long>(kMostPixels), "header");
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

}  // namespace detail

void writePnm(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw Error(path + ": cannot write");
    out << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    if (!out) throw Error(path + ": write error");
}

}  // namespace imageio
