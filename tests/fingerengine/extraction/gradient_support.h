#pragma once
// Test-only plain forms of the intake and gradient stages' rules.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fingerengine/extraction/ExtractionHolder.h"

namespace gradtest {

// The resize one pixel at a time: bilinear through `map`, rounded and
// clamped as std::lround and the byte range say, the width cut to a
// multiple of 4 and the last column taken from the source's last column.
inline std::vector<std::uint8_t> plainResize(int W, int H, const std::uint8_t* src, const std::uint8_t* map, float sx,
                                             float sy, int* outWidth, int* outHeight) {
    const int Wn = static_cast<int>(sx * static_cast<float>(W)) / 4 * 4;
    const int Hn = static_cast<int>(sy * static_cast<float>(H));
    *outWidth = Wn;
    *outHeight = Hn;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(Wn) * static_cast<std::size_t>(Hn));
    auto p = [&](int r, int c) {
        return static_cast<float>(map[src[std::ptrdiff_t(std::min(r, H - 1)) * W + std::min(c, W - 1)]]);
    };
    for (int i = 0; i < Hn; ++i) {
        const float v = static_cast<float>(i) / sy;
        const int r = std::max(0, std::min(static_cast<int>(v), H - 2));
        const float dy = v - static_cast<float>(r);
        for (int j = 0; j < Wn - 1; ++j) {
            const float u = static_cast<float>(j) / sx;
            const int c = std::max(0, std::min(static_cast<int>(u), W - 2));
            const float dx = u - static_cast<float>(c);
            const float value = p(r, c) * (1 - dy) * (1 - dx) + p(r, c + 1) * dx * (1 - dy) +
                                p(r + 1, c) * dy * (1 - dx) + p(r + 1, c + 1) * dy * dx;
            dst[std::size_t(i) * Wn + j] =
                value >= 255.0f ? 255 : (value <= 0.0f ? 0 : static_cast<std::uint8_t>(std::lround(value)));
        }
        if (Wn > 0) dst[std::size_t(i) * Wn + Wn - 1] = static_cast<std::uint8_t>(p(r, W - 1));
    }
    return dst;
}

// The rounded mean of the eight neighbours of `q` in rows `stride` apart.
inline int plainMeanOfEight(const std::uint8_t* q, int stride) {
    const int around =
        q[-stride - 1] + q[-stride] + q[-stride + 1] + q[-1] + q[1] + q[stride - 1] + q[stride] + q[stride + 1];
    return (around + 4) >> 3;
}

// The library's resize against the plain one: the same sides, not a byte
// past the image, the same pixels. Fatal when the sides differ.
inline void expectResizedAsPlain(int W, int H, const std::uint8_t* src, const std::uint8_t* map, float sx, float sy) {
    int pw = 0, ph = 0, fw = 0, fh = 0;
    const std::vector<std::uint8_t> plain = plainResize(W, H, src, map, sx, sy, &pw, &ph);
    std::vector<std::uint8_t> fast(plain.size() + 1, 77);
    dy6t::bilinearResize(W, H, src, map, sx, sy, fast.data(), &fw, &fh);
    ASSERT_EQ(fw, pw);
    ASSERT_EQ(fh, ph);
    EXPECT_EQ(fast.back(), 77) << "wrote past the image";
    fast.pop_back();
    EXPECT_EQ(fast, plain) << W << " x " << H;
}

// The four operators at (x, y) of a w-wide image, written out.
inline void plainOperators(const std::uint8_t* image, int w, int x, int y, int d[4]) {
    auto p = [&](int dx, int dy) { return int(image[(y + dy) * w + x + dx]); };
    d[0] = 2 * (p(-1, 0) - p(1, 0)) + (p(-1, 1) + p(-1, -1)) - (p(1, 1) + p(1, -1));
    d[1] = 2 * (p(-1, -1) - p(1, 1)) + (p(0, -1) + p(-1, 0)) - (p(0, 1) + p(1, 0));
    d[2] = 2 * (p(0, 1) - p(0, -1)) + (p(1, 1) + p(-1, 1)) - (p(-1, -1) + p(1, -1));
    d[3] = 2 * (p(-1, 1) - p(1, -1)) + (p(0, 1) + p(-1, 0)) - (p(0, -1) + p(1, 0));
}

}  // namespace gradtest
