// The CCompar passes and the set scorer on small hand-built sides: a grid of
// ridge ends whose neighbour slots name the next minutiae of the grid, side B
// a copy of side A (moved or turned where a case needs it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparPassDetail.h"

using namespace dy6t;

namespace {

constexpr int kPeriod = 80;

// n ridge ends on a grid 45 px apart; slot j of minutia i names minutia
// i + j + 1 (mod n) with code 1.
void buildSide(CCompar& m, ComparSide& s, int n, int quality = 50) {
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    ComparFingerRecord& r = s.record;
    r.width = r.height = 320;
    r.formatLetter = 'I';
    r.quality = 60;
    r.ridgePeriod = kPeriod;
    r.minutiaCount = n;
    s.maskWidth = s.maskHeight = 40;
    std::fill_n(s.mask, 40 * 40, std::uint8_t(32));
    int sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        s.x[i] = static_cast<std::int16_t>(40 + (i % 6) * 45);
        s.y[i] = static_cast<std::int16_t>(40 + (i / 6) * 45);
        s.angle[i] = static_cast<std::int16_t>((i * 37) % 360);
        s.quality[i] = static_cast<std::uint8_t>(quality);
        s.type[i] = 1;
        sx += s.x[i];
        sy += s.y[i];
    }
    for (int i = 0; i < n; ++i) {
        const int slots = std::min(4, n - 1);
        for (int j = 0; j < slots; ++j) {
            const int nb = (i + j + 1) % n;
            s.code[i][j] = 1;
            s.neighbour[i][j] = static_cast<std::uint8_t>(nb);
            s.distance[i][j] = static_cast<std::uint16_t>(m.tables.rootDistance(s.x[nb] - s.x[i], s.y[nb] - s.y[i]));
            s.slotList[i][j] = static_cast<std::uint8_t>(j);
        }
        s.usedSlots[i] = s.slotListLength[i] = static_cast<std::uint8_t>(slots);
    }
    r.centroidX = n ? sx / n : 160;
    r.centroidY = n ? sy / n : 160;
}

struct Fixture {
    std::unique_ptr<CCompar> m = std::make_unique<CCompar>();
    ComparMatchWork& w = m->work;

    explicit Fixture(int n, int quality = 50) {
        buildSide(*m, m->sideA, n, quality);
        m->sideB = m->sideA;
        m->density = 0;
        m->hypotheses[0] = {m->sideB.record.centroidX, m->sideB.record.centroidY, m->sideA.record.centroidX,
                            m->sideA.record.centroidY, 0, 1.0f, 196, 180};
        m->currentHypothesis = 0;
        m->score = 0;
        m->pairs.count = m->pairs.baseCount = 0;
        w.minimumPairs = compar::minimumPairs(n);
        w.pairTolerance = kPeriod * 24 / 80;
        w.neighbourTolerance = kPeriod * 5 / 8;
        w.proposalCount = 0;
        for (auto& row : w.proposalFirst) std::fill_n(row, kComparMaxSide, std::int16_t(kComparProposalNone));
        moveIdentity();
    }
    void moveIdentity() {
        for (int b = 0; b < m->sideB.record.minutiaCount; ++b) {
            w.movedX[b] = m->sideB.x[b];
            w.movedY[b] = m->sideB.y[b];
            w.movedAngle[b] = m->sideB.angle[b];
        }
    }
    // Every minutia paired with its copy.
    void pairAll() {
        m->ResetGrowth();
        for (int i = 0; i < m->sideB.record.minutiaCount; ++i) m->AddPair(i, i, 100);
    }
    void turnB(int b, int degrees) {
        m->sideB.angle[b] = static_cast<std::int16_t>((m->sideB.angle[b] + degrees) % 360);
        w.movedAngle[b] = m->sideB.angle[b];
    }
};

}  // namespace

TEST(ComparSorts, BothSortHighestFirstAndSelectionKeepsTheFirstOfEqualScores) {
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 5, 14, 15, 16, 40, 254, 1000}) {
        std::vector<ComparCandidate> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = {int(rng() % 50), i, 0};
        std::vector<ComparCandidate> g = v, s = v;
        compar::gappedSort(g.data(), n, [](const ComparCandidate& c) { return c.score; });
        compar::selectionSort(s.data(), n, [](const ComparCandidate& c) { return c.score; });
        for (auto* sorted : {&g, &s}) {
            EXPECT_TRUE(std::is_sorted(sorted->begin(), sorted->end(),
                                       [](const ComparCandidate& a, const ComparCandidate& b) { return a.score > b.score; }))
                << n;
            std::vector<int> ids;
            for (const auto& c : *sorted) ids.push_back(c.b);
            std::sort(ids.begin(), ids.end());
            for (int i = 0; i < n; ++i) EXPECT_EQ(ids[std::size_t(i)], i);
        }
    }
    ComparCandidate ties[] = {{3, 0, 0}, {5, 1, 0}, {5, 2, 0}};
    compar::selectionSort(ties, 3, [](const ComparCandidate& c) { return c.score; });
    EXPECT_EQ(ties[0].b, 1);
}

TEST(ComparPass, HypothesisZeroOnlyTranslatesSideB) {
    Fixture f(12);
    f.m->hypotheses[0].destinationX += 17;
    f.m->hypotheses[0].destinationY -= 9;
    f.m->matchSearchMode = 2;
    f.m->MatchPass();
    for (int b = 0; b < 12; ++b) {
        EXPECT_EQ(f.w.movedX[b], f.m->sideB.x[b] + 17);
        EXPECT_EQ(f.w.movedY[b], f.m->sideB.y[b] - 9);
        EXPECT_EQ(f.w.movedAngle[b], f.m->sideB.angle[b]);
    }
    // Turned by a quarter, the same points land a quarter around the centre.
    f.m->hypotheses[0].rotation = 90;
    f.m->ApplyHypothesis(0);
    const AlignmentHypothesis& h = f.m->hypotheses[0];
    for (int b = 0; b < 12; ++b) {
        EXPECT_NEAR(f.w.movedX[b], h.destinationX - (f.m->sideB.y[b] - h.sourceY), 1);
        EXPECT_NEAR(f.w.movedY[b], h.destinationY + (f.m->sideB.x[b] - h.sourceX), 1);
        EXPECT_EQ(f.w.movedAngle[b], (f.m->sideB.angle[b] + 90) % 360);
    }
}

TEST(ComparPass, PairFitsUpToADirectionDifferenceOf36) {
    Fixture f(12);
    f.pairAll();
    ASSERT_EQ(f.w.est.rotation, 0);
    // (Positions come back through Q20 trigonometry: within a pixel.)
    EXPECT_NEAR(f.m->PairFits(4, 4), f.w.pairTolerance + 25, 1);
    for (const auto& [turn, fits] : {std::pair{36, true}, {37, false}, {324, true}, {323, false}}) {
        Fixture g(12);
        g.pairAll();
        g.turnB(4, turn);
        const int fit = g.m->PairFits(4, 4);
        EXPECT_EQ(fit != -100, fits) << turn;
        if (fits) {
            EXPECT_NEAR(fit, g.w.pairTolerance - 36 / 4 + 25, 1) << turn;
        }
    }
    // With fewer than three pairs nothing is known yet: everything fits.
    f.m->ResetGrowth();
    f.m->AddPair(0, 0, 1);
    f.turnB(5, 90);
    EXPECT_EQ(f.m->PairFits(5, 5), 1);
}

TEST(ComparPass, OnlyPointsBeyondRadius30VoteForTheRotation) {
    // Side A is side B turned by 90 degrees about (160, 160).
    for (const int radius : {30, 31}) {
        Fixture f(4);
        const int bx[] = {radius, 0, -radius, 0}, by[] = {0, radius, 0, -radius};
        for (int i = 0; i < 4; ++i) {
            f.w.movedX[i] = static_cast<std::int16_t>(160 + bx[i]);
            f.w.movedY[i] = static_cast<std::int16_t>(160 + by[i]);
            f.m->sideA.x[i] = static_cast<std::int16_t>(160 - by[i]);
            f.m->sideA.y[i] = static_cast<std::int16_t>(160 + bx[i]);
        }
        f.m->ResetGrowth();
        for (int i = 0; i < 4; ++i) f.m->AddPair(i, i, 1);
        EXPECT_EQ(f.w.est.rotation, radius > 30 ? 90 : 0) << radius;
        EXPECT_FLOAT_EQ(f.w.est.scale, 1.0f);
    }
}

TEST(ComparPass, RepeatedCorrespondencesMergeAndHalfRepeatsConflict) {
    Fixture f(12);
    ComparVariant& v = f.w.variant[0];
    const auto corr = [](int w, int nb, int na) { return std::uint32_t(w) << 16 | std::uint32_t(nb) << 8 | std::uint32_t(na); };
    v.count = 4;
    v.corr[0] = corr(10, 3, 4);
    v.corr[1] = corr(30, 3, 4);  // the same two neighbours again
    v.corr[2] = corr(20, 3, 7);  // side-B neighbour 3 again, another side-A one
    v.corr[3] = corr(5, 8, 9);
    f.m->MergeVariant(0);
    ASSERT_EQ(f.w.mergedCount, 2);
    EXPECT_EQ(f.w.merged[0].nb, 3);
    EXPECT_EQ(f.w.merged[0].na, 4);
    EXPECT_EQ(f.w.merged[0].weight, 40);
    EXPECT_EQ(f.w.merged[1].weight, 5);
    EXPECT_EQ(f.w.conflicts, 1);
}

TEST(ComparPass, FastPassNeedsASignatureOf8) {
    for (const auto& [bits, seeds] : {std::pair{0x7Fu, false}, {0xFFu, true}}) {
        Fixture f(12);
        for (ComparSide* s : {&f.m->sideA, &f.m->sideB})
            for (int i = 0; i < 12; ++i) s->present[i][0] = bits;
        f.m->matchSearchMode = 2;
        const int score = f.m->MatchPass();
        EXPECT_EQ(score > 0, seeds) << bits;
        EXPECT_EQ(f.w.fastCandCount, 12);
        EXPECT_EQ(f.w.seedCount > 0, seeds) << bits;
    }
    // No side-B minutia with a signature: the pass ends at once.
    Fixture none(12);
    none.m->matchSearchMode = 2;
    none.w.seedCount = -5;
    EXPECT_EQ(none.m->MatchPass(), 0);
    EXPECT_EQ(none.w.fastCandCount, 0);
}

TEST(ComparPass, FastPassGrowsOnlySeedsOf12AndMore) {
    // Minutia 0 alone has a signature of 8 (with itself); its seed gathers
    // the signature of its neighbour 1 (3 or 4 bits): u = 11 or 12.
    for (const auto& [neighbourBits, grown] : {std::pair{0x7u, false}, {0xFu, true}}) {
        Fixture f(12);
        for (ComparSide* s : {&f.m->sideA, &f.m->sideB}) {
            s->present[0][0] = 0xFF;
            s->present[1][0] = neighbourBits;
        }
        f.m->matchSearchMode = 2;
        f.w.matchCount = -5;
        f.m->MatchPass();
        ASSERT_EQ(f.w.seedCount, 1);
        EXPECT_EQ(f.w.seed[0].score, grown ? 12 : 11);
        EXPECT_EQ(f.w.matchCount != -5, grown) << neighbourBits;
    }
}

namespace {

// Two groups of the grid, 0..g-1 and g..n-1, whose neighbour slots stay
// inside their own group, with every minutia's own copy marked as a pair
// worth comparing and its proposals computed: growth from minutia 0 takes
// all of the first group and reaches the second only through the secondary
// seed (g, g).
void twoGroups(Fixture& f, int g) {
    const int n = f.m->sideA.record.minutiaCount;
    for (ComparSide* s : {&f.m->sideA, &f.m->sideB})
        for (int i = 0; i < n; ++i) {
            const int first = i < g ? 0 : g, size = i < g ? g : n - g;
            for (int j = 0; j < 4; ++j) {
                const int nb = first + (i - first + j + 1) % size;
                s->neighbour[i][j] = static_cast<std::uint8_t>(nb);
                s->distance[i][j] =
                    static_cast<std::uint16_t>(f.m->tables.rootDistance(s->x[nb] - s->x[i], s->y[nb] - s->y[i]));
            }
        }
    for (int c = 0; c < 16; ++c) f.w.listed[c] = c % 4 != 0;
    for (auto& row : f.w.proposalFirst) std::fill_n(row, kComparMaxSide, std::int16_t(kComparProposalUnknown));
    for (int i = 0; i < n; ++i) f.w.pairMatrix[i][i] = 1;
    f.w.thorough = false;
    f.m->ResetGrowth();
    for (int i = 0; i < n; ++i) f.m->ExpandFromPair(i, i);
    f.w.seed[0] = {500, 0, 0};
    f.w.seed[1] = {400, g, g};
    f.w.seedCount = 2;
}

}  // namespace

TEST(ComparGrowth, SecondarySeedsOnlyUpTo50PairsFastAnd35Thorough) {
    for (const auto& [g, all] : {std::pair{50, true}, {51, false}}) {
        Fixture f(64);
        twoGroups(f, g);
        f.m->GrowFast(f.w.seed[0], 1, 2);
        EXPECT_EQ(f.w.matchCount, all ? 64 : g) << "fast " << g;
    }
    for (const auto& [g, all] : {std::pair{35, true}, {36, false}}) {
        Fixture f(64);
        twoGroups(f, g);
        f.m->GrowThorough(0, 2);
        EXPECT_EQ(f.w.matchCount, all ? 64 : g) << "thorough " << g;
    }
}

TEST(ComparThorough, CandidateWeightsAndCoverage) {
    // Side B shifted by (3, 4): 5 px from its partners.
    for (const auto& [window, weight] : {std::pair{99, 198 - 5}, {100, 100}}) {
        Fixture f(12);
        for (int b = 0; b < 12; ++b) {
            f.w.movedX[b] = static_cast<std::int16_t>(f.m->sideB.x[b] + 3);
            f.w.movedY[b] = static_cast<std::int16_t>(f.m->sideB.y[b] + 4);
        }
        f.w.displacementWindow = window;
        f.w.angleWindow = 30;
        EXPECT_EQ(f.m->FindCandidates(), 0);
        const ComparCandidateEntry& own = f.w.candEntry[f.w.candFirst[5]];
        EXPECT_EQ(f.w.candNumber[5], 1);
        EXPECT_EQ(own.a, 5);
        EXPECT_EQ(own.weight, weight) << window;
    }
    // Coverage: at most 3 side-B minutiae with candidates fail outright.
    for (const auto& [withCandidates, expected] : {std::pair{3, -2}, {4, 0}}) {
        Fixture f(4);
        f.m->sideB.record.minutiaCount = withCandidates;
        f.w.displacementWindow = 40;
        f.w.angleWindow = 30;
        EXPECT_EQ(f.m->FindCandidates(), expected) << withCandidates;
    }
    // Good side-B minutiae without partners over side A's finger count
    // against the pass; poor ones or ones off the finger are excused.
    for (const auto& [quality, background, expected] : {std::tuple{22, false, -3}, {21, false, 0}, {60, true, 0}}) {
        Fixture f(12);
        for (int b = 4; b < 12; ++b) {
            f.m->sideB.quality[b] = static_cast<std::uint8_t>(quality);
            f.w.movedAngle[b] = static_cast<std::int16_t>((f.w.movedAngle[b] + 90) % 360);
        }
        if (background) std::fill_n(f.m->sideA.mask, 40 * 40, std::uint8_t(64));
        f.w.displacementWindow = 40;
        f.w.angleWindow = 30;
        EXPECT_EQ(f.m->FindCandidates(), expected) << quality << background;
    }
}

TEST(ComparThorough, RefinementRunsOnlyForMiddlingScores) {
    for (const auto& [score, runs] : {std::pair{0, false}, {49, false}, {50, true}, {159, true}, {160, false}}) {
        Fixture f(12);
        f.m->hypotheses[0].displacementWindow = 123;
        f.m->score = score;
        f.m->pairs.count = f.m->pairs.baseCount = 12;
        for (int i = 0; i < 12; ++i) f.m->pairs.pair[i] = {std::int16_t(i), std::int16_t(i), 0, 0, 0};
        f.m->matchSearchMode = 1;
        f.m->Refine();
        EXPECT_EQ(f.m->hypotheses[0].displacementWindow, runs ? 50 : 123) << score;
        EXPECT_GE(f.m->score, score);
        if (runs) {
            EXPECT_EQ(f.m->hypotheses[0].rotation, 0);
            EXPECT_FLOAT_EQ(f.m->hypotheses[0].scale, 1.0f);
        }
    }
}

TEST(ComparThorough, SearchMode2WantsASeedOf1000) {
    // Candidate weights of 100 make seeds far below 1000.
    for (const int mode : {1, 2}) {
        Fixture f(12);
        f.w.displacementWindow = 196;
        f.w.angleWindow = 30;
        f.m->matchSearchMode = mode;
        f.w.attemptLimit = 6;
        f.w.readingMode = 73;
        f.w.signatureCheck = false;
        for (int c = 0; c < 16; ++c) f.w.listed[c] = c % 4 != 0;
        ASSERT_EQ(f.m->FindCandidates(), 0);
        ASSERT_EQ(f.m->ScoreCandidates(), 0);
        f.m->score = 7;
        f.w.matchCount = -5;
        const int score = f.m->GrowAndScore();
        if (mode == 2) {
            EXPECT_EQ(score, 7);
            EXPECT_EQ(f.w.matchCount, -5);
        } else {
            EXPECT_GT(f.w.matchCount, 0);
        }
    }
}

TEST(ComparScore, AdjustmentsOfARawScore) {
    struct Case {
        float raw;
        int nB, nA, base, pairs, qA, qB;
        float expected;
    };
    const Case cases[] = {
        {50.0f, 60, 60, 20, 20, 80, 80, 50.0f},                            // 50 or less: not scaled
        {100.0f, 121, 60, 20, 20, 80, 80, 100.0f * 163.9f / 164.0f * 0.8f + 16.0f},  // scaled, then compressed
        {60.0f, 10, 60, 20, 20, 80, 80, 60.0f * 64.0f / 164.0f * 66.0f / 85.0f * 0.9f},  // few side-B minutiae
        {40.0f, 60, 60, 6, 11, 80, 80, 40.0f * (1.0f - (12.0f - 10.0f) / 30.0f)},  // few pairs
        {40.0f, 60, 20, 20, 20, 80, 80, 40.0f - 40.0f * 10.0f / 200.0f},       // few minutiae on A
        {40.0f, 60, 60, 20, 20, 45, 80, 40.0f - 40.0f * 10.0f / 90.0f},        // a poor image
    };
    for (const Case& c : cases)
        EXPECT_NEAR(compar::adjustedScore(c.raw, c.nB, c.nA, c.base, c.pairs, c.qA, c.qB), c.expected, 1e-3)
            << c.raw << " " << c.nB;
}

TEST(ComparScore, IdenticalGridScoresAndKeepsEveryPair) {
    Fixture f(24);
    f.pairAll();
    const int score = f.m->ScoreMatch(0);
    // Frozen after review: every pair kept, no extension, all structure
    // agreeing.
    EXPECT_EQ(score, 281);
    EXPECT_EQ(f.m->pairs.count, 24);
    EXPECT_EQ(f.m->pairs.baseCount, 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(f.m->pairs.pair[i].b, f.m->pairs.pair[i].a);
        EXPECT_NEAR(f.m->pairs.pair[i].x, f.m->sideA.x[f.m->pairs.pair[i].a], 1);
    }
    // Only an improvement is accepted.
    Fixture g(24);
    g.pairAll();
    g.m->score = score;
    EXPECT_EQ(g.m->ScoreMatch(0), 0);
    g.pairAll();
    g.m->score = score - 1;
    EXPECT_EQ(g.m->ScoreMatch(0), score);
}

TEST(ComparScore, FastPassScoresBelow50AreNeverAccepted) {
    // A poor image with few minutiae scores low but above 0.
    Fixture f(6);
    f.m->sideA.record.quality = f.m->sideB.record.quality = 1;
    f.pairAll();
    const int thorough = f.m->ScoreMatch(0);
    ASSERT_GT(thorough, 0);
    ASSERT_LT(thorough, 50);
    Fixture g(6);
    g.m->sideA.record.quality = g.m->sideB.record.quality = 1;
    g.pairAll();
    EXPECT_EQ(g.m->ScoreMatch(1), 0);
}

TEST(ComparScore, PruningByDirection) {
    // Turning two side-B minutiae: 22 keeps both, 23 makes them doubtful and
    // the worse half (one) goes, 31 drops them (they come back only as
    // extension pairs).
    for (const auto& [turn, base] : {std::pair{22, 24}, {23, 23}, {31, 22}}) {
        Fixture f(24);
        f.turnB(3, turn);
        f.turnB(9, turn);
        f.pairAll();
        ASSERT_GT(f.m->ScoreMatch(0), 0) << turn;
        EXPECT_EQ(f.m->pairs.baseCount, base) << turn;
    }
}

TEST(ComparScore, RefusedSets) {
    {
        Fixture f(24);  // fewer pairs than the minimum
        f.m->ResetGrowth();
        for (int i = 0; i < 4; ++i) f.m->AddPair(i, i, 1);
        EXPECT_EQ(f.m->ScoreMatch(0), -1);
    }
    for (const float scale : {0.80f, 1.20f}) {
        Fixture f(24);  // the hypothesis scale times the set's own
        f.m->hypotheses[0].scale = scale;
        f.pairAll();
        EXPECT_EQ(f.m->ScoreMatch(0), -1) << scale;
    }
    for (const float scale : {0.82f, 1.18f}) {
        Fixture f(24);
        f.m->hypotheses[0].scale = scale;
        f.pairAll();
        EXPECT_GT(f.m->ScoreMatch(0), 0) << scale;
    }
    {
        Fixture f(24);  // no neighbour structure at all
        for (ComparSide* s : {&f.m->sideA, &f.m->sideB})
            for (int i = 0; i < 24; ++i) std::memset(s->code[i], 0, kComparSlots);
        f.pairAll();
        EXPECT_EQ(f.m->ScoreMatch(0), -1);
    }
    {
        Fixture f(24);  // neighbour codes that contradict each other
        for (int i = 0; i < 24; ++i) std::fill_n(f.m->sideB.code[i], 4, std::uint8_t(2));
        f.pairAll();
        EXPECT_EQ(f.m->ScoreMatch(0), -1);
    }
}
