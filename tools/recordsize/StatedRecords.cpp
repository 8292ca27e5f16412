#include "recordsize/StatedRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace recordsize {

namespace {

int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

Stated readStated(const std::vector<std::uint8_t>& bytes, std::size_t head, bool ansi) {
    Stated s;
    // The ANSI head holds a product identifier the ISO head does not: every
    // field after it stands two bytes on.
    const std::size_t base = head + (ansi ? 2 : 0);
    if (bytes.size() < base + 28) return s;
    const std::uint8_t* r = bytes.data() + base;
    const std::size_t size = bytes.size() - base;
    s.width = be16(r + 14);
    s.height = be16(r + 16);
    s.pixelsPerCm = be16(r + 18);
    s.finger = r[24];
    s.impression = r[25] & 0x0F;
    s.quality = r[26];
    const std::size_t n = r[27];
    if (size < 30 + 6 * n) return s;
    for (std::size_t i = 0; i < n; ++i)
        s.minutiae.emplace_back(be16(r + 28 + 6 * i) & 0x3FFF, be16(r + 30 + 6 * i) & 0x3FFF);
    // Blocks of type, length, data. ISO's length counts the data alone, ANSI's
    // the 4-byte head too, and ANSI's core block starts with the information
    // type beside the core count. The core block then holds the core's x and y.
    const std::size_t extLength = std::size_t(be16(r + 28 + 6 * n));
    const std::uint8_t* b = r + 30 + 6 * n;
    const std::size_t room = size - (30 + 6 * n);
    for (std::size_t at = 0; at + 4 <= extLength && at + 4 <= room;) {
        const int type = be16(b + at), length = be16(b + at + 2);
        const int step = ansi ? length : 4 + length;
        if (step < 4) break;
        if (type == 0x0002 && at + 9 <= room && (ansi ? b[at + 4] & 0x0F : b[at + 4]) > 0) {
            s.hasCore = true;
            s.coreX = be16(b + at + 5) & 0x3FFF;
            s.coreY = be16(b + at + 7) & 0x3FFF;
        }
        at += std::size_t(step);
    }
    return s;
}

int readBack(int dpi) {
    const std::int32_t ppm = static_cast<std::int32_t>(std::int64_t{dpi} * 10000 / 254);
    return static_cast<int>(std::trunc(double(ppm) * 25.4 / 1000.0));
}

int expectedSide(int side, int dpi) {
    const int d = readBack(dpi);
    if (d == 499 || d == 500) return side;
    return static_cast<int>(static_cast<float>(side) * (500.0f / static_cast<float>(d))) / 4 * 4;
}

imageio::Image resample(const imageio::Image& g, int from, int to) {
    if (from == to) return g;
    const double s = double(to) / from;
    imageio::Image r;
    r.width = std::max(1, int(std::lround(g.width * s)));
    r.height = std::max(1, int(std::lround(g.height * s)));
    r.channels = 1;
    r.pixels.resize(std::size_t(r.width) * r.height);
    const int n = std::max(2, int(std::ceil(1.0 / s)) + 1);
    auto at = [&](double x, double y) {
        x = std::clamp(x, 0.0, g.width - 1.0);
        y = std::clamp(y, 0.0, g.height - 1.0);
        const int x0 = std::min(int(x), std::max(g.width - 2, 0));
        const int y0 = std::min(int(y), std::max(g.height - 2, 0));
        const int x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
        const double fx = x - x0, fy = y - y0;
        return (g.row(y0)[x0] * (1 - fx) + g.row(y0)[x1] * fx) * (1 - fy) +
               (g.row(y1)[x0] * (1 - fx) + g.row(y1)[x1] * fx) * fy;
    };
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            double sum = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    sum += at((x + (i + 0.5) / n) / s - 0.5, (y + (j + 0.5) / n) / s - 0.5);
            r.row(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum / (n * n)), 0L, 255L));
        }
    return r;
}

imageio::Image crop(const imageio::Image& g, int width, int height) {
    imageio::Image r;
    r.width = width;
    r.height = height;
    r.channels = 1;
    r.pixels.resize(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) std::memcpy(r.row(y), g.row(y), std::size_t(width));
    return r;
}

}  // namespace recordsize
