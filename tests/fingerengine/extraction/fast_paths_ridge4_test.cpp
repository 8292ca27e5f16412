// The ridge-distance stage's fourth set of fast forms against the plain ones
// they stand for (the whole stage is held against a plain reading in
// fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>

#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

using namespace dy6t;

TEST(RidgeDistanceProducts, ProductWeightsAreTheTableWeights) {
    // Every strength below full and every pair of half angles; the row of
    // full strength is the table's zero row, which no product forms.
    const ProfileTables& t = profileTables();
    const ProfileCosines& c = profileCosines();
    for (int a = 0; a < 180; ++a)
        for (int b = 0; b < 180; ++b) {
            const int d = b - a + 179, f = t.fold[d];
            for (int L = 0; L < 255; ++L) ASSERT_EQ(profileProductWeight(c, L, d), t.weight[L][f]) << L << " " << a << " " << b;
            ASSERT_EQ(t.weight[255][f], 0);
        }
}
