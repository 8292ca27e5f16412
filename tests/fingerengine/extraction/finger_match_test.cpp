// Multi-finger matching against a stand-in per-finger matcher whose scores
// are set by the test.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "fingerengine/extraction/FingerMatch.h"

namespace dy6t {
namespace {

// Stands in for the per-finger matcher: it records each finger in the order it is asked for and
// reports the score the test set for it. A finger missing from scores reads 0, because
// map::operator[] inserts a zero entry.
struct FakeComparer : FingerComparer {
    std::map<int, int> scores;  // by finger
    std::vector<int> matched;   // fingers in the order asked
    int loadResult = 0;
    int LoadFingers(int, const FingerEntry*) override { return loadResult; }
    // Every call succeeds and writes the set score, so the holder's order and early stop are the
    // only things that change what gets matched.
    int MatchFinger(int, int finger, const void*, int, int, std::uint8_t* score) override {
        matched.push_back(finger);
        *score = static_cast<std::uint8_t>(scores[finger]);
        return 0;
    }
};

// A payload head with the bytes the weights read.
std::array<std::uint8_t, 21> head(int count, int reliable, int quality) {
    // Zero-filled, so every byte other than 11, 13 and 14 is 0.
    std::array<std::uint8_t, 21> h{};
    h[11] = static_cast<std::uint8_t>(count);
    h[13] = static_cast<std::uint8_t>(reliable);
    h[14] = static_cast<std::uint8_t>(quality);
    return h;
}

// The holder owns the fake through the unique_ptr, and the raw pointer is only for inspecting it.
// It stays valid as long as the fixture lives and must never be deleted.
struct Fixture {
    FakeComparer* fake = new FakeComparer;
    FingerMatchHolder holder{std::unique_ptr<FingerComparer>(fake)};
};

TEST(FingerMatch, WeightsAndFusion) {
    // fingerWeight takes quality, count and reliable in that order, matching head(50, 40, 80)
    // loading with weight 64 below. Equal reliable/count ratios, 40/50 and 16/20, still give
    // different weights, and a count of 0 gives 0.
    EXPECT_EQ(fingerWeight(80, 50, 40), 64);
    EXPECT_EQ(fingerWeight(80, 20, 16), 32);
    EXPECT_EQ(fingerWeight(80, 0, 16), 0);
    // Scores are sorted from highest down and weighted 8, 4, 2, 1, then divided with truncation by
    // the sum of the weights used. For example {90, 10, 60} becomes (8·90 + 4·60 + 2·10) / 14 =
    // 980 / 14 = 70, and with five scores the lowest (10) is dropped.
    EXPECT_EQ(fusedScore({100, 50}), 83);
    EXPECT_EQ(fusedScore({90, 10, 60}), 70);
    EXPECT_EQ(fusedScore({77}), 77);
    EXPECT_EQ(fusedScore({10, 20, 30, 40, 100}), (8 * 100 + 4 * 40 + 2 * 30 + 20) / 15);
}

// The weights are 32 for weak, 64 for strong and 0 for none. Strong finger 2 goes first, weak
// fingers 1 and 3 tie and keep slot order, and finger 4 comes last.
TEST(FingerMatch, FingersGoBestWeightedFirstAndEqualWeightsInSlotOrder) {
    Fixture f;
    const auto weak = head(20, 16, 80), strong = head(50, 40, 80), none = head(0, 0, 0);
    const FingerEntry gallery[] = {{1, weak.data()}, {2, strong.data()}, {3, weak.data()}, {4, none.data()}};
    ASSERT_EQ(f.holder.loadGalleryFingers(4, gallery), 0);
    // Gallery slot index is finger − 1, so slot 1 holds finger 2.
    EXPECT_EQ(f.holder.slots().gallery[1].weight, 64);
    std::uint8_t score = 0;
    int used = 0;
    // Finger 4 has weight 0 on both sides but is still matched.
    ASSERT_EQ(f.holder.matchFingers(0, 4, gallery, 180, 196, 0, 100, &score, &used, 10), 0);
    EXPECT_EQ(f.fake->matched, (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(used, 4);
}

TEST(FingerMatch, NoCommonFingerAndArgumentCodes) {
    Fixture f;
    const auto h = head(30, 30, 60);
    const FingerEntry g1[] = {{1, h.data()}}, p2[] = {{2, h.data()}};
    ASSERT_EQ(f.holder.loadGalleryFingers(1, g1), 0);
    std::uint8_t score = 7;
    // The only gallery finger is 1 and the only probe finger is 2. The score is overwritten from 7
    // to 0, the matcher is never called, and a null used-pointer is accepted.
    EXPECT_EQ(f.holder.matchFingers(0, 1, p2, 180, 196, 0, 100, &score, nullptr, 1), kFingerMatchNoCommonFinger);
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(f.fake->matched.empty());
    EXPECT_EQ(f.holder.matchFingers(0, 0, g1, 180, 196, 0, 100, &score, nullptr, 1), kHolderBadCount);
    EXPECT_EQ(f.holder.matchFingers(0, 11, g1, 180, 196, 0, 100, &score, nullptr, 1), kHolderBadCount);
    EXPECT_EQ(f.holder.matchFingers(0, 1, nullptr, 180, 196, 0, 100, &score, nullptr, 1), kHolderNullEntries);
    // Each row changes one argument of an otherwise valid call. It pushes the first above 180 or
    // the second below 0, low or high above 100, or the budget to 0 or 11, outside 1 to 10.
    for (auto bad : {std::array<int, 5>{181, 196, 0, 100, 1}, std::array<int, 5>{180, -1, 0, 100, 1},
                     std::array<int, 5>{180, 196, 101, 100, 1}, std::array<int, 5>{180, 196, 0, 101, 1},
                     std::array<int, 5>{180, 196, 0, 100, 0}, std::array<int, 5>{180, 196, 0, 100, 11}})
        EXPECT_EQ(f.holder.matchFingers(0, 1, g1, bad[0], bad[1], static_cast<std::uint8_t>(bad[2]),
                                        static_cast<std::uint8_t>(bad[3]), &score, nullptr, bad[4]),
                  kFingerMatchBadArgument);
    EXPECT_EQ(f.holder.loadGalleryFingers(11, g1), kHolderBadCount);
    EXPECT_EQ(f.holder.loadGalleryFingers(1, nullptr), kHolderNullEntries);
}

// Three fingers, budget two: the third is matched only while the fused
// score of the first two lies strictly between low and high.
TEST(FingerMatch, EarlyStopAfterTheBudget) {
    const auto h1 = head(50, 40, 90), h2 = head(50, 40, 80), h3 = head(50, 40, 70);
    const FingerEntry fingers[] = {{1, h1.data()}, {2, h2.data()}, {3, h3.data()}};
    struct Case {
        int s1, s2, s3;
        std::uint8_t low, high;
        int used;
        int fused;
    };
    // Cases: fused 95 ≥ high 90 stops. Fused 10 < low 20 stops. Fused 20 equals low, so the strict
    // bound stops. 60/40 fuse to 640/12 = 53, inside 20 to 90, so finger 3 is matched and all
    // three fuse to 1040/14 = 74. With high 0 the same 53 cannot lie below it, so it stops at 53.
    for (const Case& c : {Case{95, 95, 10, 20, 90, 2, 95}, Case{10, 10, 90, 20, 90, 2, 10},
                          Case{20, 20, 90, 20, 90, 2, 20}, Case{60, 40, 90, 20, 90, 3, (8 * 90 + 4 * 60 + 2 * 40) / 14},
                          Case{60, 40, 90, 20, 0, 2, (8 * 60 + 4 * 40) / 12}}) {
        Fixture f;
        f.fake->scores = {{1, c.s1}, {2, c.s2}, {3, c.s3}};
        ASSERT_EQ(f.holder.loadGalleryFingers(3, fingers), 0);
        std::uint8_t score = 0;
        int used = 0;
        ASSERT_EQ(f.holder.matchFingers(1, 3, fingers, 180, 196, c.low, c.high, &score, &used, 2), 0);
        EXPECT_EQ(used, c.used) << c.s1 << " " << c.s2;
        EXPECT_EQ(score, c.fused) << c.s1 << " " << c.s2;
    }
}

TEST(FingerMatch, LaterEntryOfAFingerReplacesTheEarlierAndOutOfRangePositionsAreSkipped) {
    FingerWeight slots[kFingerSlots];
    const auto a = head(20, 16, 80), b = head(50, 40, 80);
    const FingerEntry entries[] = {{3, a.data()}, {0, b.data()}, {11, b.data()}, {3, b.data()}, {5, nullptr}};
    // A later entry for finger 3 overwrites the earlier one: the weight is b's 64, not a's 32.
    // Fingers 0 and 11 fall outside the slots, and finger 5 with a null head leaves slot 4 empty.
    ASSERT_EQ(fillFingerSlots(5, entries, slots), 0);
    EXPECT_EQ(slots[2].finger, 3);
    EXPECT_EQ(slots[2].weight, 64);
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(slots[i].finger, 0) << i;
}

}  // namespace
}  // namespace dy6t
