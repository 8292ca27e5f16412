// Candidate pairs on hand-made neighbour structures: which candidates of one
// probe minutia are kept under each rule, how a neighbour matched twice is
// counted, and the bounds of the pair list.
#include <gtest/gtest.h>

#include "MatcherFixtures.h"

using namespace matcher_test;
using dy6t::DY5CMinutia;
using dy6t::DY5CTemplate;
using dy6t::NeighbourMatcher;

namespace {

// A minutia at (x, y) with direction 0 whose neighbour slots listed in
// `sectors` (bit k = sector k) hold one neighbour 20 px away, in the middle
// of its sector (bearing position 5), same direction, ridge count unknown.
DY5CMinutia minutia(int x, int y, unsigned sectors, int neighbourIndex = 0, int bearingPosition = 5) {
    DY5CMinutia m;
    m.x = static_cast<std::int16_t>(x);
    m.y = static_cast<std::int16_t>(y);
    m.flags = dy6t::kFlagsEnding;
    for (int k = 0; k < 8; ++k) {
        if (!(sectors & (1u << k))) continue;
        m.slots[k] = dy6t::DY5CSlot{20, dy6t::kComputedRidgeCount, 0, static_cast<std::uint8_t>(bearingPosition)};
        m.neighbours[k] = static_cast<std::uint8_t>(neighbourIndex);
    }
    return m;
}

RecordPtr record(const std::vector<DY5CMinutia>& minutiae) {
    RecordPtr r(new DY5CTemplate);
    dy6t::clearDY5C(*r);
    r->count = static_cast<std::int16_t>(minutiae.size());
    for (std::size_t i = 0; i < minutiae.size(); ++i) r->minutiae[i] = minutiae[i];
    return r;
}

// Gallery and probe in their slots, prepared, no translation or rotation.
void load(NeighbourMatcher& m, const DY5CTemplate& gallery, const DY5CTemplate& probe, int rule, int minMatches) {
    ASSERT_TRUE(NeighbourMatcher::FillSlot(gallery, m.gallery));
    ASSERT_TRUE(NeighbourMatcher::FillSlot(probe, m.probe));
    m.PrepareGallery();
    m.ExpandProbe(true);
    m.translationX = m.translationY = 0;
    m.directionRotation = 0;
    m.currentCandidateRule = static_cast<std::int16_t>(rule);
    m.params.minNeighbourMatches = static_cast<std::int16_t>(minMatches);
}

}  // namespace

TEST(NeighbourMatcherPairing, CandidateRulesKeepTheRightCandidates) {
    MatcherPtr m = newMatcher();
    const RecordPtr probe = record({minutia(100, 100, 0xFF)});

    // Rule 2: two equal candidates; the gallery index lists run from the
    // highest index down, so gallery minutia 2 is found first and stays.
    const RecordPtr twins = record({minutia(100, 100, 0x07), minutia(100, 100, 0x07)});
    load(*m, *twins, *probe, 2, 3);
    m->PairCandidates();
    ASSERT_EQ(m->pairCount, 1);
    EXPECT_EQ(m->pairs[0].galleryIndex, 2);
    EXPECT_EQ(m->pairs[0].matched, 3);
    // 8 x 3 + 2 (16 - 10) + 2 (8 - 5) = 42, plus the same-type bonus.
    EXPECT_EQ(m->pairs[0].weight, 44);
    EXPECT_EQ(m->pairs[0].support, 44);

    // Rule 3, matched counts 2, 3, 3 in the order found: the last two stay.
    const RecordPtr three = record({minutia(100, 100, 0x07), minutia(100, 100, 0x70), minutia(100, 100, 0x03)});
    load(*m, *three, *probe, 3, 1);
    m->PairCandidates();
    ASSERT_EQ(m->pairCount, 2);
    EXPECT_EQ(m->pairs[0].galleryIndex, 2);
    EXPECT_EQ(m->pairs[1].galleryIndex, 1);
    EXPECT_EQ(m->pairs[0].matched, 3);
    EXPECT_EQ(m->pairs[1].matched, 3);

    // Rule 2 with the better candidate found last replaces the first.
    load(*m, *three, *probe, 2, 1);
    m->PairCandidates();
    ASSERT_EQ(m->pairCount, 1);
    EXPECT_EQ(m->pairs[0].galleryIndex, 2);

    // Outside the position window nothing is examined.
    const RecordPtr far = record({minutia(400, 100, 0xFF), minutia(100, 300, 0xFF), minutia(240, 240, 0xFF)});
    load(*m, *far, *probe, 2, 1);
    m->PairCandidates();
    EXPECT_EQ(m->pairCount, 0);
}

TEST(NeighbourMatcherPairing, NeighbourMatchedTwiceCountsOnce) {
    MatcherPtr m = newMatcher();
    // The gallery neighbour of sector 0 sits near the border to sector 1
    // (bearing position 8), so it may match the probe's sector 0 and
    // sector 1 neighbours; one-to-one it counts once.
    DY5CMinutia g = minutia(100, 100, 0x01, 0, 8);
    DY5CMinutia p = minutia(100, 100, 0x03, 0, 8);
    p.slots[1].sectorPosition = 2;  // 2 + 10 - 8 = 4: within the bearing tolerance
    const RecordPtr gallery = record({g, minutia(0, 0, 0)});
    const RecordPtr probe = record({p, minutia(0, 0, 0)});
    load(*m, *gallery, *probe, 2, 1);
    m->PairCandidates();
    ASSERT_EQ(m->pairCount, 1);
    EXPECT_EQ(m->pairs[0].matched, 1);
    EXPECT_EQ(m->pairs[0].links[0].gallery, 0);
    EXPECT_EQ(m->pairs[0].links[0].probe, 0);
}

TEST(NeighbourMatcherPairing, PairListBounds) {
    MatcherPtr m = newMatcher();
    // 250 alike minutiae on both sides under rule 3: every probe minutia
    // would keep 250 candidates; the list stops at 300.
    const std::vector<DY5CMinutia> alike(250, minutia(100, 100, 0xFF));
    const RecordPtr many = record(alike);
    load(*m, *many, *many, 3, 1);
    m->PairCandidates();
    EXPECT_EQ(m->pairCount, dy6t::kMaxPairs);

    // Neighbour-implied pairs stop at 299, skip minutiae already paired and
    // weigh 14, 12 or 10 by their ridge-count difference.
    load(*m, *many, *many, 2, 1);
    m->pairCount = 0;
    for (int i = 0; i < 295; ++i) {
        dy6t::PairEntry& e = m->pairs[m->pairCount++];
        e = dy6t::PairEntry{};
        e.galleryIndex = 1;
        e.probeIndex = 1;
    }
    m->pairs[0].links[0] = dy6t::NeighbourLink{0, 7, 0};  // gallery minutia 1 is taken
    m->pairs[0].links[1] = dy6t::NeighbourLink{7, 0, 0};  // probe minutia 1 is taken
    for (int i = 1; i < 8; ++i)
        m->pairs[i].links[2] = dy6t::NeighbourLink{std::uint8_t(10 + i), std::uint8_t(20 + i), std::uint8_t(i - 1)};
    m->AddNeighbourPairs();
    ASSERT_EQ(m->pairCount, 299);
    const int weights[] = {14, 12, 10, 10};
    for (int i = 0; i < 4; ++i) {
        const dy6t::PairEntry& e = m->pairs[295 + i];
        EXPECT_EQ(e.galleryIndex, 12 + i);
        EXPECT_EQ(e.probeIndex, 22 + i);
        EXPECT_EQ(e.weight, weights[i]);
        EXPECT_EQ(e.matched, 1);
        EXPECT_EQ(e.links[0].gallery, 0);
        EXPECT_EQ(e.links[0].probe, 0);
    }
}
