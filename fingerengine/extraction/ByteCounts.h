#pragma once
// Counts of values 0..255 kept in four partial tables, taken in turn: on a
// run of equal values (a flat background, a zero gradient) each increment
// then waits on the store of the fourth before it, not of the one just made.
#include <cstddef>
#include <cstdint>

namespace dy6t {

template <class Count>
struct PartialCountsOf {
    Count part[4][256] = {};

    // One each for the n bytes from p on.
    void addBytes(const std::uint8_t* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++part[0][p[i]];
            ++part[1][p[i + 1]];
            ++part[2][p[i + 2]];
            ++part[3][p[i + 3]];
        }
        for (; i < n; ++i) ++part[0][p[i]];
    }
    Count total(int v) const { return part[0][v] + part[1][v] + part[2][v] + part[3][v]; }
};
using PartialCounts = PartialCountsOf<std::uint32_t>;

}  // namespace dy6t
