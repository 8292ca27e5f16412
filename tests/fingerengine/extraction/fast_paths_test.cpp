// Fast paths of the extraction kept beside a plain form of the same rule
// give what the plain form gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

namespace {

// The same orders, but not the functions the sort recognises, so they take
// the path through the pointer.
bool plainLess(std::uint8_t a, std::uint8_t b) { return a < b; }
bool plainGreater(std::uint8_t a, std::uint8_t b) { return a > b; }

}  // namespace

TEST(FastPaths, ByteSortWithTheOrderInlinedSortsAsThroughThePointer) {
    std::mt19937 random(26);
    for (int round = 0; round < 4000; ++round) {
        const int n = 1 + round % 13;  // 9 and 7 are the filters' sizes
        std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
        // Extreme values and runs of equal ones as well as plain random bytes.
        for (auto& b : v) b = round % 3 == 0 ? static_cast<std::uint8_t>(random() % 2 ? 0 : 255)
                                             : static_cast<std::uint8_t>(random() % (round % 3 == 1 ? 4 : 256));
        for (int order = 0; order < 2; ++order) {
            std::vector<std::uint8_t> fast = v, plain = v;
            sortBytes(fast.data(), n, order ? greater : less);
            sortBytes(plain.data(), n, order ? plainGreater : plainLess);
            ASSERT_EQ(fast, plain) << "n " << n << " order " << order;
        }
    }
}

TEST(FastPaths, RootTableIsTheRoundedSquareRoot) {
    for (int n = 0; n < kRoundedSqrtTableSize; ++n)
        ASSERT_EQ(roundedSqrt(n), static_cast<int>(std::floor(std::sqrt(double(n)) + 0.5))) << n;
    // Past the table the blend of smaller roots takes over unchanged.
    EXPECT_EQ(roundedSqrt(-1), 0);
    EXPECT_EQ(roundedSqrt(65025), ((114 + 147 + 180) * 6 + 127 * 8 + 104 * 4) / 16);  // 254
}
