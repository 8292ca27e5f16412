// Fast forms of the intake, gradient, period and quality stages against their
// plain rules (written out here or kept in the library), on random,
// table-driven and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"

using namespace dy6t;

namespace {

// The least of the twelve oriented means taken one orientation at a time.
int plainLeastOfTwelve(const std::uint8_t* p, int stride) {
    OrientedWeights twelve[12];
    for (int k = 0; k < 12; ++k) twelve[k] = orientedWeights(15 * k);
    return leastOrientedMean(p, stride, twelve, 12);
}

}  // namespace

TEST(Grad4FastPaths, LeastMeansOfRowsTakeEveryOrientation) {
    std::mt19937 random(4101);
    // Row spans below, at and past the eight-pixel step (8k + 4 among them);
    // bytes of every kind, and each of the four axis pairs alone at 0 or 255
    // (the largest and smallest parts of a group's sum).
    for (int span : {1, 5, 7, 8, 9, 12, 15, 16, 20, 31, 65, 132}) {
        const int width = span + 2;
        for (int kind = 0; kind < 7; ++kind) {
            std::vector<std::uint8_t> rel(3 * width), index(3 * width);
            for (int i = 0; i < 3 * width; ++i) {
                const int x = i % width, y = i / width;
                int v = 0;
                switch (kind) {
                    case 0: v = static_cast<int>(random() % 256); break;
                    case 1: v = 255 * static_cast<int>(random() % 2); break;
                    case 2: v = 255; break;
                    case 3: v = 255 * (y == 1); break;             // the 0-degree axis (E, W) and the centre
                    case 4: v = 255 * (x % 2 == 1); break;         // columns: the 90-degree axis alternates
                    case 5: v = 255 * ((x + y) % 2 == 0); break;   // one diagonal pair
                    default: v = 255 * ((x - y + 3 * width) % 3 == 0); break;
                }
                rel[i] = static_cast<std::uint8_t>(v);
                index[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::vector<std::uint8_t> least(width, 7), mean(width, 7);
            leastMeansOfRow(rel.data() + width, index.data() + width, width, 1, width - 1, least.data(), mean.data());
            for (int x = 1; x < width - 1; ++x) {
                const std::uint8_t* q = index.data() + width + x;
                const int around = q[-width - 1] + q[-width] + q[-width + 1] + q[-1] + q[1] + q[width - 1] + q[width] +
                                   q[width + 1];
                ASSERT_EQ(least[x], plainLeastOfTwelve(rel.data() + width + x, width))
                    << span << " " << kind << " " << x;
                ASSERT_EQ(mean[x], (around + 4) >> 3) << span << " " << kind << " " << x;
            }
            EXPECT_EQ(least[0], 7);
            EXPECT_EQ(least[width - 1], 7);
            EXPECT_EQ(mean[0], 7);
            EXPECT_EQ(mean[width - 1], 7);
        }
    }
}
