#pragma once
// The row of a cell index of a level by a multiply in place of a division,
// which the cell loops over index lists would otherwise wait on.
#include <cstdint>

namespace dy6t {

// For 0 <= n < size, rowOf(n) is n / width. With r = ceil(2^40 / width),
// n * r / 2^40 exceeds n / width by less than n / 2^40, which is below
// 1 / width while n * width < 2^40, so the floor is the same; levels with
// size * width of 2^40 or more, or too many rows for n * r to fit in 64
// bits, divide.
class CellRows {
public:
    CellRows(int width, int size) : width_(width > 0 ? width : 1) {
        const std::uint64_t w = std::uint64_t(width_);
        if (size <= 0 || std::uint64_t(size) * w >= kOne) return;
        const std::uint64_t r = (kOne + w - 1) / w;
        if (std::uint64_t(size) <= ~std::uint64_t(0) / r) reciprocal_ = r;  // n * r fits
    }
    int rowOf(int n) const {
        if (reciprocal_ == 0) return n / width_;
        return static_cast<int>((std::uint64_t(n) * reciprocal_) >> 40);
    }

private:
    static constexpr std::uint64_t kOne = std::uint64_t(1) << 40;
    std::uint64_t reciprocal_ = 0;
    int width_;
};

}  // namespace dy6t
