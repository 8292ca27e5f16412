// Sixth round of the skeleton fast paths, each against the plain form it
// stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "fingerengine/extraction/stages/CellRows.h"

using namespace dy6t;

// Rows by the reciprocal against the division: every index of small levels
// of awkward widths, the ends of large ones, and levels at the size where
// the reciprocal stops being exact and division takes over.
TEST(FastPathsThin6, CellRowsAsDivision) {
    for (int width = 1; width <= 70; ++width)
        for (const int height : {1, 2, 3, 7, 36}) {
            const int size = width * height;
            const CellRows rows(width, size);
            for (int n = 0; n < size; ++n) ASSERT_EQ(rows.rowOf(n), n / width) << width << "x" << height << " " << n;
        }
    std::mt19937 random(9061);
    // Widths up to level sizes of 2^31 - 1; the last ones pass 2^40 for size
    // times width and divide, the ones before it multiply.
    const int widths[] = {2, 3, 97, 194, 255, 1023, 1024, 1025, 4095, 65535, 65536, 699051, 1048575, 1048576,
                          1048577, 2097151, 46341};
    for (const int width : widths) {
        const std::int64_t maxSize = (std::int64_t(1) << 31) - 1;
        for (const std::int64_t wanted : {std::int64_t(width) * 3, (std::int64_t(1) << 40) / width - 1,
                                          (std::int64_t(1) << 40) / width, (std::int64_t(1) << 40) / width + 1, maxSize}) {
            const int size = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(wanted, 1), maxSize));
            const CellRows rows(width, size);
            auto check = [&](std::int64_t n) {
                if (n < 0 || n >= size) return;
                const int i = static_cast<int>(n);
                ASSERT_EQ(rows.rowOf(i), i / width) << "width " << width << " size " << size << " n " << i;
            };
            for (int k = 0; k < 200; ++k) check(std::int64_t(size) - 1 - k);
            for (std::int64_t row = size / width; row >= size / width - 3; --row)
                for (const int d : {-1, 0, 1}) check(row * width + d);
            for (int k = 1; k < 64; ++k) {
                check(std::int64_t(k) * width - 1);  // the last cell of a row
                check(std::int64_t(k) * width);
                check(std::int64_t(size / 64) * k * 1 + k - 1);
            }
            for (int k = 0; k < 2000; ++k) check(std::int64_t(random() % std::uint32_t(size)));
        }
    }
}
