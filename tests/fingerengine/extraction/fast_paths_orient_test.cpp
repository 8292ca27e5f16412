// Fast forms of the orientation stages' helpers give what the plain rule
// gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"

using namespace dy6t;

namespace {

// The oriented 3 x 3 mean written out from its rule: each of the eight
// neighbours weighted by the rounded 32 cos^2 of the angle between its axis
// and the orientation, the centre by 32, rounded half away from zero.
int plainOrientedMean(const std::uint8_t* p, int stride, int orientation, int bias) {
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    int sum = 32 * (*p - bias), total = 32;
    for (int k = 0; k < 8; ++k) {
        const int w = scaleSignedCos2(orientationDistance(45 * (k % 4), orientation), 32);
        sum += w * (p[dy[k] * stride + dx[k]] - bias);
        total += w;
    }
    return sum >= 0 ? (sum + total / 2) / total : -((-sum + total / 2) / total);
}

}  // namespace

TEST(OrientFastPaths, WeightTableHoldsTheComputedWeightsOfEveryAngle) {
    // Negative and multi-turn angles reach the table through normalisation.
    for (int a = -1080; a <= 1080; ++a) {
        const OrientedWeights plain = computeOrientedWeights(a);
        const OrientedWeights& tabled = orientedWeights(a);
        ASSERT_EQ(tabled.total, plain.total) << a;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(tabled.axis[k], plain.axis[k]) << a << " axis " << k;
    }
}

TEST(OrientFastPaths, OrientedMeanMatchesTheRuleOnRandomAndExtremeBytes) {
    std::mt19937 random(2626);
    // A stride 4 more than a multiple of 8, and an odd one.
    for (const int stride : {12, 13}) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(stride) * 3);
        for (int round = 0; round < 3000; ++round) {
            const int kind = round % 3;  // random bytes, all 0, all 255
            for (auto& b : plane)
                b = kind == 0 ? static_cast<std::uint8_t>(random() & 255) : kind == 1 ? 0 : 255;
            const std::uint8_t* centre = plane.data() + stride + 1 + round % (stride - 2);
            const int orientation = static_cast<int>(random() % 256);
            for (const int bias : {0, 127}) {
                ASSERT_EQ(orientedMean3x3(centre, stride, orientation, bias),
                          plainOrientedMean(centre, stride, orientation, bias))
                    << "stride " << stride << " orientation " << orientation << " bias " << bias;
            }
        }
    }
}
