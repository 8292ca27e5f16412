// Fast forms of the ring votes and the singular stages against their plain
// forms: the table-quadrant vector angle against vectorAngle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

TEST(SingFastPaths3, SectorAngleIsVectorAngle) {
    // Axes, diagonals, the borders of the 32-bit quotient (2^24) and the
    // extremes, in every quadrant.
    const int magnitudes[] = {0,        1,        2,        127,       128,       129,       1000,
                              8191,     8192,     65535,    (1 << 23), (1 << 24) - 1, 1 << 24,
                              (1 << 24) + 1, 1 << 30, INT_MAX};
    for (int a : magnitudes)
        for (int b : magnitudes)
            for (int sx = -1; sx <= 1; sx += 2)
                for (int sy = -1; sy <= 1; sy += 2) {
                    const int x = sx * a, y = sy * b;
                    ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
                }
    EXPECT_EQ(vote::sectorAngle(INT_MIN, 5), vectorAngle(INT_MIN, 5));
    EXPECT_EQ(vote::sectorAngle(-7, INT_MIN), vectorAngle(-7, INT_MIN));
    // Random vectors at every scale the votes reach, and ratios near each
    // step of the angle table.
    std::mt19937 random(11);
    for (int k = 0; k < 2000000; ++k) {
        const int shift = static_cast<int>(random() % 26);
        const int x = static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1);
        const int y = static_cast<int>(random() >> (k % 2 ? shift : random() % 32)) * (random() & 1 ? 1 : -1);
        ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
    }
    for (int big = 1; big < 3000; big += 7)
        for (int small = 0; small <= big; ++small) {
            ASSERT_EQ(vote::sectorAngle(big, small), vectorAngle(big, small)) << big << " " << small;
            ASSERT_EQ(vote::sectorAngle(-small, big), vectorAngle(-small, big)) << small << " " << big;
        }
}
