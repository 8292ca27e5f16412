/*
 * Reads and checks fingerprint records and works out what their sizes, offsets and minutiae should
 * be after rescaling to 500 dpi. readStated pulls the size, resolution, minutiae and optional core
 * from an ISO or ANSI finger record. readCard decodes compact card minutiae, optionally wrapped in
 * tag-length blocks, and cardFitting and cardHoldsExactly compare them with expected points.
 * readBack, expectedSide and expectedOffset predict rescaled geometry, estimateShift measures the
 * offset between two minutia sets, and resample, crop and pasted build grey images to compare.
 */
#include "recordsize/StatedRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace recordsize {

namespace {

int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

Stated readStated(const std::vector<std::uint8_t>& bytes, std::size_t head, bool ansi) {
    Stated s;
    // The ANSI head holds a product identifier the ISO head does not: every
    // field after it stands two bytes on.
    const std::size_t base = head + (ansi ? 2 : 0);
    // The 28 fixed bytes run to the minutia count at r[27]; any shorter input returns the empty
    // Stated.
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
    // Each minutia takes 6 bytes, and the 2-byte extension length follows them, so 30 + 6n bytes
    // must be present.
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
        // An ANSI block whose length is below 4 would never advance, so the walk stops there.
        if (step < 4) break;
        // Reading the core needs the type byte plus two 2-byte coordinates, hence 9 bytes; a zero
        // core count leaves hasCore false.
        if (type == 0x0002 && at + 9 <= room && (ansi ? b[at + 4] & 0x0F : b[at + 4]) > 0) {
            s.hasCore = true;
            s.coreX = be16(b + at + 5) & 0x3FFF;
            s.coreY = be16(b + at + 7) & 0x3FFF;
        }
        at += std::size_t(step);
    }
    return s;
}

namespace {

// A length field at `at` in its shortest form; its value and size, or false.
bool shortestLength(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t* value, std::size_t* size) {
    if (at >= b.size()) return false;
    if (b[at] < 0x80) {
        *value = b[at];
        *size = 1;
        return true;
    }
    if (b[at] == 0x81 && at + 1 < b.size() && b[at + 1] >= 0x80) {
        *value = b[at + 1];
        *size = 2;
        return true;
    }
    if (b[at] == 0x82 && at + 2 < b.size() && be16(&b[at + 1]) >= 0x100) {
        *value = std::size_t(be16(&b[at + 1]));
        *size = 3;
        return true;
    }
    return false;
}

}  // namespace

Card readCard(const std::vector<std::uint8_t>& bytes, std::size_t head, bool tlv, int bytesPer) {
    Card c;
    std::size_t at = head, end = bytes.size();
    if (at > end) return c;
    if (tlv) {
        std::size_t outer = 0, outerField = 0, inner = 0, innerField = 0;
        // The wrapper must start with tag 7F 2E, its length must run exactly to the end of the
        // input, and its content must open with tag 90 whose length fills the rest.
        if (end - at < 2 || bytes[at] != 0x7F || bytes[at + 1] != 0x2E) return c;
        if (!shortestLength(bytes, at + 2, &outer, &outerField)) return c;
        const std::size_t content = at + 2 + outerField;
        if (content + outer != end || outer < 2 || bytes[content] != 0x90) return c;
        if (!shortestLength(bytes, content + 1, &inner, &innerField)) return c;
        at = content + 1 + innerField;
        if (innerField + 1 + inner != outer) return c;
    }
    const std::size_t step = std::size_t(bytesPer);
    // Leftover bytes that do not make up a whole minutia reject the card; lengthsMatch then stays
    // false and the list stays empty.
    if ((end - at) % step != 0) return c;
    for (; at < end; at += step) {
        const std::uint8_t* p = &bytes[at];
        if (bytesPer == 5)
            c.minutiae.emplace_back((be16(p) & 0x3FFF) / 5.08, (be16(p + 2) & 0x3FFF) / 5.08);
        else
            c.minutiae.emplace_back(p[0] / 0.508, p[1] / 0.508);
    }
    // Reached only when every length check passed, so cardHoldsExactly can tell an empty valid
    // card from a rejected one.
    c.lengthsMatch = true;
    return c;
}

// Points beyond this coordinate cannot be stored on a card with that many bytes per minutia, so
// cardFitting drops them.
int cardLastPixel(int bytesPer) { return bytesPer == 5 ? 3225 : 502; }

std::vector<std::pair<int, int>> cardFitting(const std::vector<std::pair<int, int>>& from, int bytesPer) {
    const int last = cardLastPixel(bytesPer);
    std::vector<std::pair<int, int>> out;
    for (const auto& [x, y] : from)
        if (x >= 0 && y >= 0 && x <= last && y <= last) out.emplace_back(x, y);
    return out;
}

bool cardHoldsExactly(const Card& card, const std::vector<std::pair<int, int>>& expected, int bytesPer) {
    if (!card.lengthsMatch || card.minutiae.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double dx = expected[i].first - card.minutiae[i].first, dy = expected[i].second - card.minutiae[i].second;
        // With 5 bytes a minutia the decoded value may only sit below the expected one by under
        // 0.2; otherwise either direction within one unit passes.
        const bool near = bytesPer == 5 ? (dx >= 0 && dx < 0.2 && dy >= 0 && dy < 0.2)
                                        : (std::fabs(dx) <= 1.0 && std::fabs(dy) <= 1.0);
        if (!near) return false;
    }
    return true;
}

int readBack(int dpi) {
    // Both steps truncate, so 500 dpi gives 5000000 / 254 = 19685 and then 19685 * 25.4 / 1000 =
    // 499.99, read back as 499.
    const std::int32_t ppm = static_cast<std::int32_t>(std::int64_t{dpi} * 10000 / 254);
    return static_cast<int>(std::trunc(double(ppm) * 25.4 / 1000.0));
}

int expectedSide(int side, int dpi) {
    const int d = readBack(dpi);
    // Both 499 and 500 mean the image was already at 500 dpi. At 1000 dpi, d is 999, so side 800
    // becomes 800 * 0.5005 = 400.4, then 400 after rounding down to a multiple of 4.
    if (d == 499 || d == 500) return side;
    return static_cast<int>(static_cast<float>(side) * (500.0f / static_cast<float>(d))) / 4 * 4;
}

int expectedOffset(int pixels, int dpi) {
    const int d = readBack(dpi);
    if (d == 499 || d == 500) return pixels;
    // Rounds to nearest; 100 pixels at 1000 dpi gives 100 * 500 / 999 + 0.5 = 50.55, floored to
    // 50.
    return static_cast<int>(std::floor(double(pixels) * 500.0 / d + 0.5));
}

// Scales 1024 with the resolution: 500 dpi gives 1024 and 1000 dpi gives 2048.
int windowLimit(int dpi) { return static_cast<int>(dpi / 500.0 * 1024); }

Shift estimateShift(const std::vector<std::pair<int, int>>& from, const std::vector<std::pair<int, int>>& to) {
    Shift best;
    if (from.empty() || to.empty()) return best;
    // Votes in 2-pixel cells; a cell's support is its own and its eight
    // neighbours' votes.
    std::map<std::pair<int, int>, int> votes;
    // Floors the difference by 2 for negatives too: -1 and -2 fall in cell -1, and -3 falls in
    // cell -2.
    auto cell = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    for (const auto& a : from)
        for (const auto& b : to) ++votes[{cell(b.first - a.first), cell(b.second - a.second)}];
    int bestSupport = -1;
    std::pair<int, int> bestCell;
    for (const auto& [c, n] : votes) {
        int support = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const auto it = votes.find({c.first + i, c.second + j});
                if (it != votes.end()) support += it->second;
            }
        // The map runs in ascending cell order and only a strictly larger support wins, so ties
        // keep the lowest cell.
        if (support > bestSupport) {
            bestSupport = support;
            bestCell = c;
        }
    }
    // Cell c covers differences 2c and 2c + 1, so the guess is the middle of that cell.
    const double gx = 2.0 * bestCell.first + 0.5, gy = 2.0 * bestCell.second + 0.5;
    std::vector<double> dxs, dys;
    for (const auto& a : from) {
        double nearest = 1e18;
        std::pair<int, int> pick;
        for (const auto& b : to) {
            const double ex = b.first - a.first - gx, ey = b.second - a.second - gy;
            const double d = ex * ex + ey * ey;
            if (d < nearest) {
                nearest = d;
                pick = b;
            }
        }
        // Minutiae whose closest partner lies more than 5 pixels from the guessed offset have no
        // counterpart and cast no vote.
        if (nearest > 5.0 * 5.0) continue;
        dxs.push_back(pick.first - a.first);
        dys.push_back(pick.second - a.second);
    }
    // The difference most pairs agree on to the pixel, refined by the pairs a
    // pixel either side of it: the minutiae both extractions found alike move
    // by the offset itself, while those they found a little apart scatter
    // around it.
    auto centre = [](const std::vector<double>& v) {
        std::map<int, int> count;
        for (double d : v) ++count[static_cast<int>(std::lround(d))];
        int mode = 0, support = -1;
        for (const auto& [d, n] : count) {
            const int around = n + (count.count(d - 1) ? count.at(d - 1) : 0) + (count.count(d + 1) ? count.at(d + 1) : 0);
            if (around > support) {
                support = around;
                mode = d;
            }
        }
        double sum = 0;
        int k = 0;
        for (int d = mode - 1; d <= mode + 1; ++d)
            if (count.count(d)) {
                sum += double(d) * count.at(d);
                k += count.at(d);
            }
        // k is never zero because the mode itself is a key of count.
        return sum / k;
    };
    best.pairs = static_cast<int>(dxs.size());
    // Without matched pairs the Shift keeps its default dx and dy, and pairs reports 0.
    if (best.pairs == 0) return best;
    best.dx = centre(dxs);
    best.dy = centre(dys);
    return best;
}

imageio::Image resample(const imageio::Image& g, int from, int to) {
    if (from == to) return g;
    const double s = double(to) / from;
    imageio::Image r;
    r.width = std::max(1, int(std::lround(g.width * s)));
    r.height = std::max(1, int(std::lround(g.height * s)));
    r.channels = 1;
    r.pixels.resize(std::size_t(r.width) * r.height);
    // Each output pixel averages an n by n grid of bilinear samples, at least 2 a side; halving
    // from 1000 to 500 gives n = 3, or nine samples.
    const int n = std::max(2, int(std::ceil(1.0 / s)) + 1);
    auto at = [&](double x, double y) {
        x = std::clamp(x, 0.0, g.width - 1.0);
        y = std::clamp(y, 0.0, g.height - 1.0);
        // Capping x0 at width - 2 keeps x1 = x0 + 1 inside the row while fx can reach 1 at the
        // last column; with width 1 both fall on column 0.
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
    // Copies the top-left region row by row; the source must be at least width by height with one
    // byte per pixel.
    for (int y = 0; y < height; ++y) std::memcpy(r.row(y), g.row(y), std::size_t(width));
    return r;
}

imageio::Image pasted(const imageio::Image& print, int width, int height, int x, int y) {
    imageio::Image r;
    r.width = width;
    r.height = height;
    r.channels = 1;
    // Uncovered area is white, 255.
    r.pixels.assign(std::size_t(width) * height, 255);
    // Loop bounds clip the print on every side, so negative or overhanging x and y only copy the
    // part that lands on the canvas.
    for (int j = std::max(0, -y); j < print.height && y + j < height; ++j)
        for (int i = std::max(0, -x); i < print.width && x + i < width; ++i) r.row(y + j)[x + i] = print.row(j)[i];
    return r;
}

}  // namespace recordsize
