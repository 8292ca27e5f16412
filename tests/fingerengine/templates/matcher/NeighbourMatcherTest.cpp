// The neighbour matcher: tables, scores of moved and foreign fingers, the
// entry points' codes and slot handling, and records whose slot bytes and
// counts cannot be trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MatcherFixtures.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

using namespace matcher_test;
using dy6t::DY5CTemplate;
using dy6t::NeighbourMatcher;

TEST(NeighbourMatcherTables, ToleranceTablesCosinesAndCandidateScore) {
    MatcherPtr m = newMatcher();
    ASSERT_TRUE(m);
    struct Range {
        int from, to, value;
    };
    const Range distance[] = {{0, 6, 6},     {7, 19, 8},     {20, 32, 9},    {33, 44, 10},
                              {45, 57, 12},  {58, 70, 13},   {71, 83, 14},   {84, 96, 15},
                              {97, 108, 17}, {109, 121, 18}, {122, 134, 19}, {135, 1100, 21}};
    for (const Range& r : distance)
        for (int d = r.from; d <= r.to; ++d) ASSERT_EQ(m->distanceTolerance[d], r.value) << "distance " << d;
    const Range segment[] = {{0, 3, 6}, {4, 9, 8}, {10, 16, 9}, {17, 22, 10}, {23, 28, 12}, {164, 1100, 40}};
    for (const Range& r : segment)
        for (int d = r.from; d <= r.to; ++d) ASSERT_EQ(m->segmentTolerance[d], r.value) << "segment " << d;
    const int steps[][2] = {{29, 13}, {42, 15}, {49, 17}, {68, 21}, {93, 26}, {119, 31}, {145, 36}};
    for (const auto& s : steps) {
        EXPECT_EQ(m->segmentTolerance[s[0]], s[1]) << s[0];
        EXPECT_LT(m->segmentTolerance[s[0] - 1], s[1]) << s[0];
    }
    // Beyond the tables the last value holds; below them the first.
    EXPECT_EQ(m->segmentToleranceAt(40000), 40);
    EXPECT_EQ(m->distanceToleranceAt(-5), 6);

    for (int k = 0; k <= 40; ++k)
        EXPECT_EQ(dy6t::kCosine100[k], std::lround(100 * std::cos(4.5 * k * 3.14159265358979323846 / 180))) << k;

    // Neighbour-implied pairs weigh 14, 12, 10 by ridge-count difference.
    EXPECT_EQ(dy6t::neighbourScore(14, 7.0f, 1), 14);
    EXPECT_EQ(dy6t::neighbourScore(15, 7.0f, 1), 12);
    EXPECT_EQ(dy6t::neighbourScore(16, 7.0f, 1), 10);
    EXPECT_EQ(dy6t::neighbourScore(40, 7.0f, 1), 10);
    EXPECT_EQ(dy6t::neighbourScore(0, 0.0f, 8), 112);
    EXPECT_EQ(dy6t::neighbourScore(0, 0.0f, 20), 112);
    EXPECT_EQ(dy6t::neighbourScore(0, std::nanf(""), 8), 96);
}

TEST(NeighbourMatcherScores, MovedCopyScoresHighAndAnotherFingerLow) {
    MatcherPtr m = newMatcher();
    const auto finger = syntheticFinger(45, 7);
    const RecordPtr a = recordOf(finger);
    const int self = rawScore(*m, *a, *a);
    ASSERT_GT(self, 0);

    // Turned, shifted, four minutiae lost and four spurious ones found.
    struct Case {
        double degrees;
        int dx, dy;
    };
    const Case cases[] = {{0, 25, -30}, {12, -40, 10}, {-20, 15, 35}, {30, 0, 0}};
    auto extra = syntheticFinger(4, 99);
    for (const Case& c : cases) {
        auto copy = moved(finger, c.degrees, c.dx, c.dy);
        copy.erase(copy.begin() + 3, copy.begin() + 7);
        copy.insert(copy.end(), extra.begin(), extra.end());
        const RecordPtr b = recordOf(copy);
        const int ab = rawScore(*m, *a, *b), ba = rawScore(*m, *b, *a);
        EXPECT_GT(ab, self / 4) << c.degrees << " degrees";
        EXPECT_GT(ba, self / 4) << c.degrees << " degrees";
    }
    for (unsigned seed : {11u, 12u, 13u}) {
        const RecordPtr other = recordOf(syntheticFinger(45, seed));
        EXPECT_LT(rawScore(*m, *a, *other), self / 20) << "seed " << seed;
        EXPECT_LT(rawScore(*m, *other, *a), self / 20) << "seed " << seed;
    }
}

TEST(NeighbourMatcherScores, RealRecordsGenuineAboveImpostorBothWays) {
    MatcherPtr m = newMatcher();
    const RecordPtr a = isoRecord("fingerprints/fvc2002/DB1_B/101_1.iso");
    const RecordPtr same = isoRecord("fingerprints/fvc2002/DB1_B/101_3.iso");
    const RecordPtr other = isoRecord("fingerprints/fvc2002/DB1_B/102_1.iso");
    const int self = rawScore(*m, *a, *a);
    const int genuine = rawScore(*m, *a, *same), genuineBack = rawScore(*m, *same, *a);
    const int impostor = rawScore(*m, *a, *other), impostorBack = rawScore(*m, *other, *a);
    EXPECT_GT(self, genuine);
    // The matcher is not symmetric (the gallery's centre and the probe's
    // centre play different parts), but both directions must separate.
    EXPECT_GT(std::min(genuine, genuineBack), 5 * std::max(impostor, impostorBack));

    // The same finger turned: the coarse pass looks for partners within 8
    // direction codes (36 degrees) without any rotation, so a turn well
    // inside that still matches, across the wrap of the direction codes too
    // (a turned copy moves some directions from +40 to -39).
    std::vector<dy6t::RawMinutia> raw;
    for (int i = 0; i < a->count; ++i) {
        dy6t::RawMinutia r;
        r.x = a->minutiae[i].x;
        r.y = a->minutiae[i].y;
        r.direction = static_cast<std::uint8_t>(std::lround(dy6t::minutiaDirection(*a, a->minutiae[i]) * 2.25) % 180);
        r.kind = (a->minutiae[i].flags & dy6t::kBifurcationBit) ? 0 : 1;
        raw.push_back(r);
    }
    const RecordPtr base = recordOf(raw);
    const int baseSelf = rawScore(*m, *base, *base);
    for (double degrees : {-25.0, 25.0}) {
        const RecordPtr turned = recordOf(moved(raw, degrees, 30, 20));
        EXPECT_GT(rawScore(*m, *base, *turned), baseSelf / 4) << degrees;
    }
    const RecordPtr upsideDown = recordOf(moved(raw, 180, 0, 0));
    EXPECT_LT(rawScore(*m, *base, *upsideDown), baseSelf / 20);
}

TEST(NeighbourMatcherEntryPoints, CountsCodesAndLowScores) {
    MatcherPtr m = newMatcher();
    const RecordPtr good = recordOf(syntheticFinger(30, 3));
    std::int32_t raw = -1;

    // Right after creation the gallery is empty: score 0.
    EXPECT_EQ(dy6t::matchProbeRecord(good.get(), &raw, m.get()), dy6t::kMatchOk);
    EXPECT_EQ(raw, 0);

    // 0 or 1 minutiae on either side: code 0, score 0.
    for (int n : {0, 1}) {
        RecordPtr small(new DY5CTemplate(*good));
        small->count = static_cast<std::int16_t>(n);
        raw = -1;
        EXPECT_EQ(dy6t::matchDY5CRecords(small.get(), good.get(), &raw, m.get()), dy6t::kMatchOk);
        EXPECT_EQ(raw, 0) << n;
        raw = -1;
        EXPECT_EQ(dy6t::matchDY5CRecords(good.get(), small.get(), &raw, m.get()), dy6t::kMatchOk);
        EXPECT_EQ(raw, 0) << n;
    }

    // A count outside 0..250 is refused everywhere.
    for (int bad : {251, -1, 32767}) {
        RecordPtr r(new DY5CTemplate(*good));
        r->count = static_cast<std::int16_t>(bad);
        EXPECT_EQ(dy6t::loadGalleryRecord(r.get(), m.get()), dy6t::kMatchBadCount);
        raw = 77;
        EXPECT_EQ(dy6t::matchProbeRecord(r.get(), &raw, m.get()), dy6t::kMatchBadCount);
        EXPECT_EQ(raw, 0);
        raw = 77;
        EXPECT_EQ(dy6t::matchDY5CRecords(good.get(), r.get(), &raw, m.get()), dy6t::kMatchBadCount);
        EXPECT_EQ(raw, 77);
        EXPECT_EQ(dy6t::matchDY5CRecords(r.get(), good.get(), &raw, m.get()), dy6t::kMatchBadCount);
    }
    NeighbourMatcher::Destroy(nullptr);
}

TEST(NeighbourMatcherEntryPoints, PreparedGalleryServesManyProbesAlike) {
    MatcherPtr m = newMatcher();
    const RecordPtr a = isoRecord("fingerprints/fvc2002/DB1_B/104_1.iso");
    const RecordPtr b = isoRecord("fingerprints/fvc2002/DB1_B/104_4.iso");
    const RecordPtr c = isoRecord("fingerprints/fvc2002/DB1_B/107_1.iso");
    const int ab = rawScore(*m, *a, *b);
    ASSERT_GT(ab, 0);

    // After a two-record match the gallery slot holds the first record again
    // (relative directions) and serves later probes just as a loaded one.
    std::int32_t raw = -1;
    EXPECT_EQ(dy6t::matchProbeRecord(b.get(), &raw, m.get()), dy6t::kMatchOk);
    EXPECT_EQ(raw, ab);

    ASSERT_EQ(dy6t::loadGalleryRecord(a.get(), m.get()), dy6t::kMatchOk);
    for (int round = 0; round < 3; ++round) {
        raw = -1;
        EXPECT_EQ(dy6t::matchProbeRecord(b.get(), &raw, m.get()), dy6t::kMatchOk);
        EXPECT_EQ(raw, ab) << "round " << round;
        EXPECT_EQ(dy6t::matchProbeRecord(c.get(), &raw, m.get()), dy6t::kMatchOk);
    }
    EXPECT_EQ(m->params.directionWindow, 8);
    EXPECT_EQ(m->params.positionWindow, 192);
    EXPECT_EQ(m->saveDepth, 0);

    // A refused probe of a two-record match leaves the prepared gallery alone.
    RecordPtr bad(new DY5CTemplate(*c));
    bad->count = 251;
    EXPECT_EQ(dy6t::matchDY5CRecords(c.get(), bad.get(), &raw, m.get()), dy6t::kMatchBadCount);
    EXPECT_EQ(dy6t::matchProbeRecord(b.get(), &raw, m.get()), dy6t::kMatchOk);
    EXPECT_EQ(raw, ab);
}

TEST(NeighbourMatcherUntrustedRecords, SlotBytesNamingNoMinutiaCountAsEmpty) {
    MatcherPtr m = newMatcher();
    const RecordPtr a = isoRecord("fingerprints/fvc2002/DB1_B/103_1.iso");
    const RecordPtr b = isoRecord("fingerprints/fvc2002/DB1_B/103_2.iso");
    ASSERT_GT(a->count, 10);

    // Slots whose index lies beyond the record, in both records, against the
    // same records with those slots cleared.
    RecordPtr aBad(new DY5CTemplate(*a)), aClear(new DY5CTemplate(*a));
    RecordPtr bBad(new DY5CTemplate(*b)), bClear(new DY5CTemplate(*b));
    for (auto* pair : {&aBad, &bBad}) {
        DY5CTemplate& r = **pair;
        DY5CTemplate& clear = *(pair == &aBad ? aClear : bClear);
        for (int i = 0; i < r.count; i += 3) {
            const int k = i % 8;
            r.minutiae[i].neighbours[k] = static_cast<std::uint8_t>(r.count + i % 7);
            r.minutiae[i].slots[k] = dy6t::DY5CSlot{40, 15, 3, 4};
            clear.minutiae[i].neighbours[k] = 255;
            clear.minutiae[i].slots[k] = dy6t::DY5CSlot{};
        }
    }
    const int clean = rawScore(*m, *aClear, *bClear);
    EXPECT_GT(clean, 0);
    EXPECT_EQ(rawScore(*m, *aBad, *bBad), clean);

    // Wild bytes elsewhere: half distances beyond the tables, radial angles
    // and bearing positions out of their ranges, a record direction far off.
    RecordPtr wild(new DY5CTemplate(*b));
    wild->recordDirection = -30000;
    for (int i = 0; i < wild->count; ++i) {
        wild->minutiae[i].halfDistance = static_cast<std::int16_t>(i % 2 ? -32768 : 32767);
        wild->minutiae[i].radialAngle = static_cast<std::uint8_t>(200 + i);
        for (auto& s : wild->minutiae[i].slots) s.sectorPosition = static_cast<std::uint8_t>(250 - i);
    }
    const int w1 = rawScore(*m, *a, *wild), w2 = rawScore(*m, *wild, *a);
    EXPECT_GE(w1, 0);
    EXPECT_GE(w2, 0);
    EXPECT_EQ(rawScore(*m, *a, *wild), w1);

    // A gallery whose slots all have ridge-count byte 0 offers no candidates.
    RecordPtr blind(new DY5CTemplate(*a));
    for (int i = 0; i < blind->count; ++i)
        for (auto& s : blind->minutiae[i].slots) s.ridgeCount = 0;
    EXPECT_EQ(rawScore(*m, *blind, *a), 0);
}

TEST(NeighbourMatcherSteps, RotationMovesProbeOffTheFrameToOrigin) {
    MatcherPtr m = newMatcher();
    RecordPtr r = recordOf(syntheticFinger(5, 4));
    r->minutiae[0].x = 300;
    r->minutiae[0].y = 100;
    r->minutiae[1].x = 100;
    r->minutiae[1].y = 150;
    ASSERT_TRUE(NeighbourMatcher::FillSlot(*r, m->probe));
    const std::uint8_t indices[8] = {1, 2, 3, 4, 255, 255, 255, 255};
    std::memcpy(m->probe.minutiae[0].neighbours, indices, 8);
    m->probe.minutiae[0].slots[2] = dy6t::DY5CSlot{30, 15, 5, 5};

    // A quarter turn (20 codes) about (100, 100): (+200, 0) goes to
    // (0, -200), below the frame; (0, +50) goes to (+50, 0).
    m->RotateProbe(100, 100, 20);
    EXPECT_EQ(m->probe.minutiae[0].x, 0);
    EXPECT_EQ(m->probe.minutiae[0].y, 0);
    for (const auto& s : m->probe.minutiae[0].slots) EXPECT_EQ(s.ridgeCount + s.distance, 0);
    EXPECT_EQ(0, std::memcmp(m->probe.minutiae[0].neighbours, indices, 8));
    EXPECT_EQ(m->probe.minutiae[1].x, 150);
    EXPECT_EQ(m->probe.minutiae[1].y, 100);

    // Rotations beyond a half turn act as their wrapped value.
    m->probe.minutiae[1].x = 100;
    m->probe.minutiae[1].y = 150;
    m->RotateProbe(100, 100, 100);  // 100 codes = 20 codes
    EXPECT_EQ(m->probe.minutiae[1].x, 150);
    EXPECT_EQ(m->probe.minutiae[1].y, 100);
}

TEST(NeighbourMatcherSteps, FinalPairsAreOneToOneAndConfirmedByNeighbourLinks) {
    MatcherPtr m = newMatcher();
    const RecordPtr r = recordOf(syntheticFinger(10, 5));
    ASSERT_TRUE(NeighbourMatcher::FillSlot(*r, m->gallery));
    ASSERT_TRUE(NeighbourMatcher::FillSlot(*r, m->probe));
    const auto pair = [](int g, int p, int support, int level) {
        dy6t::PairEntry e;
        e.galleryIndex = static_cast<std::uint8_t>(g);
        e.probeIndex = static_cast<std::uint8_t>(p);
        e.support = static_cast<std::uint16_t>(support);
        e.level = static_cast<std::uint8_t>(level);
        return e;
    };
    const auto link = [](int g, int p) { return dy6t::NeighbourLink{std::uint8_t(g), std::uint8_t(p), 0}; };

    // Pairs 0 and 1 share gallery minutia 1; pair 1 is stronger. Pair 2 and
    // pair 3 share probe minutia 5 with equal support: the first stays.
    // Pair 4 links only to itself and pair 5 to a gallery minutia no accepted
    // pair holds.
    m->seedCount = 2;
    m->pairs[0] = pair(1, 1, 30, 2);
    m->pairs[1] = pair(1, 2, 50, 101);
    m->pairs[2] = pair(3, 5, 40, 3);
    m->pairs[3] = pair(4, 5, 40, 2);
    m->pairs[4] = pair(6, 6, 90, 102);
    m->pairs[5] = pair(7, 7, 90, 2);
    m->pairs[1].links[3] = link(2, 4);  // gallery minutia 3 (0-based 2): pair 2
    m->pairs[4].links[0] = link(5, 5);  // its own gallery minutia
    m->pairs[5].links[6] = link(8, 8);
    m->pairCount = 6;

    m->SelectFinalPairs();
    m->SumSupport();
    EXPECT_EQ(m->pairs[0].level, 0);
    EXPECT_EQ(m->pairs[3].level, 0);
    EXPECT_EQ(m->pairs[4].level, 0);
    EXPECT_EQ(m->pairs[5].level, 0);
    EXPECT_EQ(m->finalPairs, 2);
    EXPECT_EQ(m->supportSum, 90u);

    // A single accepted pair cannot be confirmed: nothing counts.
    m->pairs[0] = pair(1, 1, 30, 101);
    m->pairs[0].links[0] = link(0, 0);
    m->pairCount = 1;
    m->seedCount = 1;
    m->SelectFinalPairs();
    m->SumSupport();
    EXPECT_EQ(m->finalPairs, 0);
    EXPECT_EQ(m->supportSum, 0u);
}
