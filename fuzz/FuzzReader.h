#pragma once
// Takes fuzz input apart into 32-bit values; a short input reads as zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace fuzzinput
