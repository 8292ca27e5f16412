#pragma once
// Takes fuzz input apart into 32-bit values; a short input reads as zeros.
// Also the pixels of a fuzzed image and the check of a repair's outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzinput {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::int32_t next() {
        std::int32_t v = 0;
        const std::size_t n = size < 4 ? size : 4;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    // 1..limit.
    int small(int limit) { return 1 + static_cast<int>(static_cast<std::uint32_t>(next()) % static_cast<std::uint32_t>(limit)); }
    // Any float bit pattern, NaN and infinities included.
    float real() {
        const std::int32_t v = next();
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
};

// A hash of the whole input (FNV-1a), to run a costly step on one input in
// 2^k (k bits of it all zero): the same input is chosen every time, so a
// finding reproduces, but its mutations are drawn afresh. Gated on a byte of
// the input instead, the step fills the corpus with inputs that have the
// byte set (it adds coverage), and their mutations keep it.
inline std::uint32_t InputHash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// width x height pixels of `channels` bytes (at least one): the input's
// remaining bytes over and over, or a ramp when none are left.
inline std::vector<unsigned char> Pixels(const Reader& in, int width, int height, int channels) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * (channels > 0 ? channels : 1));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = in.size > 0 ? in.data[i % in.size] : static_cast<unsigned char>(i);
    return pixels;
}

// A repair either returns 0 with an image of the input's size (every byte
// readable) or another code with no image; anything else traps.
inline void CheckRepair(int code, const unsigned char* out, int w, int h, int c, int width, int height) {
    if (code != 0) {
        if (out != nullptr) __builtin_trap();
        return;
    }
    if (out == nullptr || w != width || h != height || (c != 1 && c != 3)) __builtin_trap();
    volatile unsigned char last = out[static_cast<std::size_t>(w) * h * c - 1];
    (void)last;
}

}  // namespace fuzzinput
