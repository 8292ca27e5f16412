// Fast forms of the ridge stages' helpers give what the plain rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

using namespace dy6t;

TEST(RidgeFastPaths, RankMeanOfSevenSortsAndWeighsLikeAPlainSort) {
    std::mt19937 random(2607);
    for (int round = 0; round < 20000; ++round) {
        std::array<std::uint8_t, 7> v;
        // Every 0/255 pattern (a network that sorts them sorts everything),
        // then few distinct values, then any bytes.
        for (int k = 0; k < 7; ++k)
            v[k] = round < 128 ? ((round >> k) & 1 ? 255 : 0)
                               : static_cast<std::uint8_t>(round % 2 ? random() % 3 : random() % 256);
        std::array<std::uint8_t, 7> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        const int expected = (sorted[0] + sorted[1] + 2 * sorted[2] + 4 * sorted[3] + 2 * sorted[4] + sorted[5] +
                              sorted[6] + 6) / 12;
        ASSERT_EQ(rankMean7(v.data()), expected) << round;
        ASSERT_EQ(v, sorted) << round;
    }
}

TEST(RidgeFastPaths, ReweightedVotesAreTheClosenessCosines) {
    std::mt19937 random(2608);
    for (int c = 0; c <= 20; ++c)
        for (int round = 0; round < 200; ++round) {
            int v[period::kClasses], q[period::kClasses];
            for (int& x : v) x = round == 0 ? 0 : round == 1 ? 255 : round == 2 ? 1 << 20 : static_cast<int>(random() % 256);
            period::reweightVotes(v, c, q);
            for (int j = 0; j < period::kClasses; ++j) {
                int x = (j + period::kFirstClass - c) * 240 / (c + 1);
                x = std::min(std::abs(x), 90);
                ASSERT_EQ(q[j], scaledCos(scaledSin(x, x), v[j])) << "class " << c << " vote " << j;
            }
        }
}
