// The ridge-distance stage's third set of fast forms against the plain ones
// they stand for (the whole stage is held against a plain reading in
// fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

using namespace dy6t;

TEST(RidgeDistanceTables, SignedWeightsAreTheFoldedWeights) {
    const ProfileTables& t = profileTables();
    for (int L = 0; L < 256; ++L)
        for (int h = 0; h <= 90; ++h)
            for (const int f : {h, h | 0x80}) ASSERT_EQ(t.weight[L][f], profileWeight(t, L, f)) << L << " " << f;
}

TEST(RidgeDistanceTables, SobelHalfAnglesAreTheVectorAngles) {
    // Every gradient a Sobel operator on bytes can give, the axes and (0, 0)
    // among them.
    const HalfAngleTables& t = halfAngleTables();
    for (int x = -kSobelLimit; x <= kSobelLimit; ++x)
        for (int y = -kSobelLimit; y <= kSobelLimit; ++y)
            ASSERT_EQ(sobelHalfAngle(t, x, y), vectorAngle(x, y) / 2) << x << " " << y;
}
