// The CCompar holder's codes and the match driver's roles, passes and score
// cap, with a scripted comparison in place of the passes.
#include <gtest/gtest.h>

#include <vector>

#include "ComparFixtures.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparHolder.h"

using namespace dy6t;

namespace {

struct Script {
    std::vector<int> scores;  // one per pass, in order
    std::vector<bool> probeOnB;
    std::vector<int> galleryCount;  // side holding the gallery: its minutia count
    int calls = 0;
};

void scripted(CCompar& m, void* context) {
    auto& s = *static_cast<Script*>(context);
    m.score = s.calls < int(s.scores.size()) ? s.scores[std::size_t(s.calls)] : 0;
    m.pairs.count = 2;
    m.pairs.pair[0] = {1, 2, 0, 0, 0};
    m.pairs.pair[1] = {3, 4, 0, 0, 0};
    s.probeOnB.push_back(m.probeOnB);
    ++s.calls;
}

struct Loaded {
    ComparHolder holder;
    Script script;
    Loaded(const std::vector<std::uint8_t>& gallery) {
        EXPECT_EQ(holder.Create(), 0);
        const FingerEntry e{1, gallery.data()};
        EXPECT_EQ(holder.LoadFingers(1, &e), 0);
        holder.matcher()->passHook = scripted;
        holder.matcher()->passHookContext = &script;
    }
};

}  // namespace

TEST(ComparHolder, CodesBeforeAndAroundLoading) {
    const auto& payloads = compar_test::suitePayloads();
    ASSERT_FALSE(payloads.empty());
    ComparHolder h;
    std::uint8_t score = 99;
    EXPECT_EQ(h.MatchFinger(0, 1, payloads[0].data(), 30, 30, &score), kHolderNoMatcher);
    EXPECT_EQ(score, 99);
    ASSERT_EQ(h.Create(), 0);
    EXPECT_EQ(h.Create(), kHolderExists);
    const FingerEntry good{1, payloads[0].data()};
    EXPECT_EQ(h.LoadFingers(0, &good), kHolderBadCount);
    EXPECT_EQ(h.LoadFingers(11, &good), kHolderBadCount);
    EXPECT_EQ(h.LoadFingers(1, nullptr), kHolderNullEntries);
    EXPECT_EQ(h.MatchFinger(0, 1, payloads[0].data(), 30, 30, &score), kHolderNotLoaded);
    EXPECT_EQ(score, 0);

    // A broken payload fails the load and leaves the matcher empty.
    std::vector<std::uint8_t> broken = payloads[0];
    broken[21 + 13] = 'X';
    const FingerEntry both[2] = {{1, payloads[0].data()}, {2, broken.data()}};
    EXPECT_EQ(h.LoadFingers(2, both), kHolderBadTemplate);
    EXPECT_EQ(h.MatchFinger(1, 1, payloads[0].data(), 30, 30, &score), kHolderNotLoaded);

    // Positions outside 1..10 are skipped; a later entry for one position wins.
    const FingerEntry entries[3] = {{0, broken.data()}, {3, broken.data()}, {3, payloads[0].data()}};
    EXPECT_EQ(h.LoadFingers(3, entries), 0);
    EXPECT_EQ(h.MatchFinger(1, 3, payloads[0].data(), 30, 30, &score), 0);
    // A position with no template, a bad finger, a broken probe.
    EXPECT_EQ(h.MatchFinger(1, 1, payloads[0].data(), 30, 30, &score), kHolderNotLoaded);
    score = 7;
    EXPECT_EQ(h.MatchFinger(1, 0, payloads[0].data(), 30, 30, &score), kHolderBadFinger);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(h.MatchFinger(1, 3, broken.data(), 30, 30, &score), kHolderMatchFailed);
    h.Destroy();
    EXPECT_EQ(h.matcher(), nullptr);
}

TEST(ComparHolder, SpeedSelectsModeThresholdAndSecondPass) {
    const auto& payloads = compar_test::suitePayloads();
    ASSERT_FALSE(payloads.empty());
    struct Case {
        int speed;
        std::vector<int> scores;
        int calls, mode;
        std::uint8_t reported;
    };
    const Case cases[] = {
        {0, {0, 0}, 2, 1, 0},        // speed 0: a first score of 0 still tries the other roles
        {1, {0}, 1, 1, 0},           // speeds 1 and 2: not for 0
        {2, {0}, 1, 2, 0},
        {0, {159, 40}, 2, 1, 159},   // the higher score stays
        {0, {100, 150}, 2, 1, 150},
        {0, {160}, 1, 1, 160},
        {1, {179, 200}, 2, 1, 160},  // capped at 160
        {1, {180}, 1, 1, 160},
        {2, {250}, 1, 2, 160},
    };
    for (const Case& c : cases) {
        Loaded l(payloads[0]);
        l.script.scores = c.scores;
        std::uint8_t score = 0;
        EXPECT_EQ(l.holder.MatchFinger(c.speed, 1, payloads[0].data(), 30, 30, &score), 0);
        EXPECT_EQ(l.script.calls, c.calls) << c.speed << " " << c.scores[0];
        EXPECT_EQ(l.holder.matcher()->searchMode, c.mode);
        EXPECT_EQ(score, c.reported);
    }
    // Speed 3 compares nothing and keeps the mode.
    Loaded l(payloads[0]);
    std::uint8_t score = 5;
    ASSERT_EQ(l.holder.MatchFinger(2, 1, payloads[0].data(), 30, 30, &score), 0);
    score = 5;
    EXPECT_EQ(l.holder.MatchFinger(3, 1, payloads[0].data(), 30, 30, &score), 0);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(l.script.calls, 1);
    EXPECT_EQ(l.holder.matcher()->searchMode, 2);
}

TEST(ComparHolder, RolesFollowQualityAndCount) {
    const auto& payloads = compar_test::suitePayloads();
    ASSERT_GE(payloads.size(), 2u);
    auto sum = [](const std::vector<std::uint8_t>& p) { return p[21 + 10] + (p[11] | p[12] << 8); };
    // The same finger on both sides: a tie puts the probe on side A.
    {
        Loaded l(payloads[0]);
        l.script.scores = {0, 0};
        std::uint8_t score = 0;
        ASSERT_EQ(l.holder.MatchFinger(0, 1, payloads[0].data(), 30, 30, &score), 0);
        ASSERT_EQ(l.script.probeOnB.size(), 2u);
        EXPECT_FALSE(l.script.probeOnB[0]);
        EXPECT_TRUE(l.script.probeOnB[1]);
    }
    // Otherwise the weaker finger goes to side B, and the pairs come out as
    // (gallery, probe) whichever side each was on.
    std::size_t weak = 0, strong = 1;
    if (sum(payloads[0]) > sum(payloads[1])) std::swap(weak, strong);
    ASSERT_NE(sum(payloads[weak]), sum(payloads[strong]));
    Loaded l(payloads[strong]);
    l.script.scores = {90};
    CCompar& m = *l.holder.matcher();
    ComparMatchResult result;
    EXPECT_EQ(m.MatchFinger(1, payloads[weak].data(), 10, 10, 0, 0, &result), 90);
    ASSERT_EQ(l.script.probeOnB.size(), 2u);
    EXPECT_TRUE(l.script.probeOnB[0]);
    EXPECT_EQ(result.score, 90);
    EXPECT_EQ(result.pairCount, 2);
    // The second pass scored 0: the first pass's pairs, probe on B: (a, b).
    EXPECT_EQ(result.pairs[0][0], 2);
    EXPECT_EQ(result.pairs[0][1], 1);
    // Windows are raised to 30.
    EXPECT_EQ(m.hypotheses[0].displacementWindow, 30);
    EXPECT_EQ(m.hypotheses[0].angleWindow, 30);
    EXPECT_EQ(m.hypothesisCount, 1);
    EXPECT_EQ(m.hypotheses[0].sourceX, m.sideB.record.centroidX);
    EXPECT_EQ(m.hypotheses[0].destinationX, m.sideA.record.centroidX);
}
