// The stage support library: CRank, angle helpers, votes, pickers, sorting.
#include <gtest/gtest.h>

#include <memory>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

// Each query is checked on an empty histogram, on every count in the lowest bin, on every count in
// the highest bin, and on a flat spread over bins 0..99. This covers both ends of each search.
TEST(CRank, PercentilesAtTheirEdges) {
    CRank r;
    r.Fill(0);
    EXPECT_EQ(r.TopPercentBin(3), 255);  // empty: the threshold is 0
    EXPECT_EQ(r.PeakShare(255), 0);      // empty: no division by zero
    EXPECT_EQ(r.LowPermille(6), 0);      // threshold 0: the first bin examined
    EXPECT_EQ(r.HighPermille(9), 255);

    // The curve is written directly, and totalCount agrees with it after the next query, so the
    // queries take their total from the current curve contents.
    r.curve[0] = 1000;
    // With all 1000 counts in bin 0, the search from the top runs down to bin 0 before 9 per mille
    // is reached.
    EXPECT_EQ(r.HighPermille(9), 0);
    EXPECT_EQ(r.totalCount, 1000);
    r.Fill(0);
    r.curve[255] = 1000;
    EXPECT_EQ(r.LowPermille(6), 255);
    EXPECT_EQ(r.TopPercentBin(3), 255);

    r.Fill(0);
    // Flat case: 10 counts in each of bins 0..99 and nothing above, so every share below can be
    // worked by hand.
    for (int i = 0; i < 100; ++i) r.curve[i] = 10;  // 1000 counts over bins 0..99
    EXPECT_EQ(r.LowPermille(6), 0);                  // 6 <= bin 0's 10
    EXPECT_EQ(r.LowPermille(100), 9);                // 100 reached at bin 9
    // Counting down from bin 255, bins 99..90 hold 100 counts, which is 100 per mille of 1000,
    // reached at bin 90.
    EXPECT_EQ(r.HighPermille(100), 90);
    // Ten percent of 1000 is 100 top counts, which lands on the same bin 90 as the per-mille
    // search from the top.
    EXPECT_EQ(r.TopPercentBin(10), 90);
    EXPECT_EQ(r.TopPercentBin(100), 0);              // bins 1..255 hold 990 < 1000
    EXPECT_EQ(r.PeakShare(255), 2);                  // 255 * 10 / 1000
    // The largest single-bin count of the flat spread, which PeakShare scales against the total.
    EXPECT_EQ(r.peakCount, 10);
}

TEST(CRank, CurvesAndGuards) {
    CRank r;
    const CurvePoint odd[] = {{0, 0}, {32, 16}, {127, 127}};
    // Bins 0..127 are set through the points and the upper half by mirroring, so curve[128] = 255
    // - curve[127] = 128. The loop below checks the mirror for every bin.
    r.OddCurveThrough(odd, 3);
    EXPECT_EQ(r.curve[0], 0);
    EXPECT_EQ(r.curve[32], 16);
    EXPECT_EQ(r.curve[127], 127);
    EXPECT_EQ(r.curve[128], 128);
    EXPECT_EQ(r.curve[255], 255);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(r.curve[i] + r.curve[255 - i], 255);

    const CurvePoint weights[] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
    // Index 90 is a zero difference. The points fill 90 + d, and 90 - d gets the negation, so the
    // table is odd about 90.
    r.AngleWeightsThrough(weights, 4);
    EXPECT_EQ(r.angleWeights[90], 0);
    EXPECT_EQ(r.angleWeights[90 + 45], 45);
    EXPECT_EQ(r.angleWeights[90 - 45], -45);
    for (int i = 0; i <= 90; ++i) ASSERT_EQ(r.angleWeights[90 - i], -r.angleWeights[90 + i]);
    // A constant 5 puts 5 on both sides of index 90, and only the negated write is left there.
    const CurvePoint shifted[] = {{0, 5}, {90, 5}};
    r.AngleWeightsThrough(shifted, 2);
    EXPECT_EQ(r.angleWeights[90], -5);  // the negation is written second

    const CurvePoint line[] = {{0, 0}, {10, 20}};
    // The line through (0, 0) and (10, 20) is y = 2x, so bin 5 gets 10 and bin 200 would get 400,
    // which is clamped to 255.
    r.CurveThrough(line, 2);
    EXPECT_EQ(r.curve[5], 10);
    EXPECT_EQ(r.curve[200], 255);  // clamped
    // The polynomial is also evaluated outside the points and may go negative: 2 * -3 = -6.
    EXPECT_EQ(lagrangeValue(line, 2, -3), -6);
    const CurvePoint twice[] = {{4, 1}, {4, 2}};
    EXPECT_EQ(lagrangeValue(twice, 2, 7), 0);  // no polynomial: nothing, not a crash

    // A stretch whose range is empty or reversed divides by nothing.
    r.lowBin = 100;
    // With lowBin equal to highBin, bins up to lowBin map to 0 and bins above highBin map to 255,
    // with no division by the zero width.
    r.highBin = 100;
    r.LinearStretch();
    EXPECT_EQ(r.curve[100], 0);
    EXPECT_EQ(r.curve[101], 255);
    // Reversed bounds: bin 110 lies above highBin but not above lowBin, and it reads 0.
    r.lowBin = 120;
    r.highBin = 100;
    r.LinearStretch();
    EXPECT_EQ(r.curve[110], 0);
    r.lowBin = 10;
    r.highBin = 20;
    r.LinearStretch();
    EXPECT_EQ(r.curve[15], 127);  // 5 * 255 / 10, truncating
    r.Identity();
    EXPECT_EQ(r.curve[77], 77);

    // Data-derived indices read clamped: TopPercentBin + 1 can be 256.
    r.LogGain(255);
    // Fill clears the histogram but leaves gain as LogGain set it, so gain[255] stays 255.
    r.Fill(0);
    EXPECT_EQ(r.gain[255], 255);
    EXPECT_EQ(r.gain[1], 0);
    // An empty histogram gives TopPercentBin 255, so the index is 256; gainAt reads it as 255.
    // curveAt and angleWeightAt likewise clamp to 0 and 180.
    EXPECT_EQ(r.gainAt(r.TopPercentBin(3) + 1), r.gain[255]);
    EXPECT_EQ(r.curveAt(-4), r.curve[0]);
    EXPECT_EQ(r.angleWeightAt(200), r.angleWeights[180]);
}

TEST(CRank, BoxFilterRoundsHalvesAwayFromZeroAndRepeatsEdges) {
    std::int32_t v[10] = {3, 0, 0, 0, 0, 0, 0, 0, 0, -3};
    // Radius 1 averages three values, and positions past either end repeat the edge value before
    // the sum is divided.
    boxFilter(v, 10, 1);
    // k = 0: 3 + 0 + 3 (edge repeated) = 6 -> 2; k = 1: 3 -> 1; k = 8: -3 -> -1.
    const std::int32_t want[10] = {2, 1, 0, 0, 0, 0, 0, 0, -1, -2};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], want[i]) << i;
    std::int32_t h[5] = {0, 0, 1, 0, 0};
    boxFilter(h, 5, 2);  // 1 / 5 rounds to 0, 2 / 5 too, halves away from zero
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h[i], 0);
    // Radius 3 spans seven values over only four, but repeated edges keep every sum at 7 per
    // value, so nothing changes.
    std::int32_t c[4] = {7, 7, 7, 7};
    boxFilter(c, 4, 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], 7);
    std::int32_t n[3] = {-1, -2, 0};
    boxFilter(n, 3, 0);  // radius 0 copies
    EXPECT_EQ(n[1], -2);
}

TEST(AngleHelpers, DifferencesDistancesAndSignedSquares) {
    struct {
        int a, b, diff, dist;
    } pairs[] = {{10, 170, 20, 20}, {170, 10, -20, 20}, {0, 359, 1, 1},  {359, 0, -1, 1},
                 {90, 0, -90, 90},  {0, 90, 90, 90},    {200, 10, 10, 10}, {-30, 30, -60, 60},
                 {45, 225, 0, 0},   {300, 10, -70, 70}};
    // Orientations have a 180-degree period, so 45 and 225 differ by 0 and 0 and 359 by 1. Every
    // listed distance is the absolute difference.
    for (auto p : pairs) {
        EXPECT_EQ(orientationDifference(p.a, p.b), p.diff) << p.a << "," << p.b;
        EXPECT_EQ(orientationDistance(p.a, p.b), p.dist) << p.a << "," << p.b;
    }
    struct {
        int a, b, sin2, cos2;
    } squares[] = {{90, 100, 100, 0},   {270, 100, -100, 0}, {45, 100, 50, 50},     {30, 8192, 2048, 6144},
                   {180, 100, 0, -100}, {135, 100, 50, -50}, {225, 100, -50, -50}, {-45, 100, -50, 50},
                   {0, -100, 0, -100}};
    // Each result is b times the squared sine or cosine, signed like that sine or cosine. For
    // example 225 gives -50 twice, and b = 8192 at 30 gives 2048 and 6144.
    for (auto s : squares) {
        EXPECT_EQ(scaleSignedSin2(s.a, s.b), s.sin2) << s.a;
        EXPECT_EQ(scaleSignedCos2(s.a, s.b), s.cos2) << s.a;
    }
    // The tangent is scaled by b and rounded to the nearest whole number, with its sign following
    // the angle.
    EXPECT_EQ(scaleTan(45, 10), 10);
    EXPECT_EQ(scaleTan(-45, 10), -10);
    EXPECT_EQ(scaleTan(0, 5), 0);
    EXPECT_EQ(scaleTan(90, 3), 3 * 8192);  // cosine 0: b S
    EXPECT_EQ(scaleTan(60, 4), 7);         // 4 tan 60 = 6.93

    // Perpendicular towards the turning side.
    EXPECT_EQ(sidePerpendicular(40, 20, 30), 60);   // turns positive: (30 + 90) / 2
    EXPECT_EQ(sidePerpendicular(20, 40, 30), 150);  // (30 - 90 + 360) / 2
}

TEST(AngleHelpers, SectorsHalfPlanesAndOrientedMean) {
    const int bounds[][2] = {{0, 0}, {22, 0}, {23, 1}, {67, 1}, {68, 2}, {112, 2}, {113, 3}, {157, 3},
                             {158, 4}, {202, 4}, {203, 5}, {247, 5}, {248, 6}, {292, 6}, {293, 7}, {337, 7},
                             {338, 0}, {359, 0}, {-1, 0}, {405, 1}};
    // Sectors are 45 degrees wide and centred on multiples of 45, with borders between 22 and 23,
    // 67 and 68 and so on. Angles are first taken modulo 360, so -1 is sector 0 and 405 is sector
    // 1.
    for (auto& b : bounds) EXPECT_EQ(angleSector(b[0]), b[1]) << b[0];
    // Two angles share a half plane when they are less than 90 apart around the circle: 89 apart
    // is true, 90 apart is false, and 350 with 10 is true.
    EXPECT_TRUE(sameHalfPlane(10, 99));
    EXPECT_FALSE(sameHalfPlane(10, 100));
    EXPECT_TRUE(sameHalfPlane(350, 10));
    EXPECT_TRUE(sameHalfPlane(-10, 10));
    EXPECT_FALSE(sameHalfPlane(0, 180));

    // A bright row through the centre: along the row the mean stays bright,
    // across it the dark rows above and below dominate.
    std::uint8_t img[5 * 5] = {};
    // Row 2 is the bright row, and c points at its middle pixel.
    for (int x = 0; x < 5; ++x) img[2 * 5 + x] = 200;
    const std::uint8_t* c = img + 2 * 5 + 2;
    // Along the row: centre, E and W weigh 32, the diagonals 16, N and S 0.
    EXPECT_EQ(orientedMean3x3(c, 5, 0), 200 * 96 / 160);
    // Across it: E and W weigh 0, N and S 32.
    EXPECT_EQ(orientedMean3x3(c, 5, 90), 200 * 32 / 160);
    // A uniform neighbourhood must give back its own value at every tested orientation, whatever
    // the weights.
    std::uint8_t flat[9] = {77, 77, 77, 77, 77, 77, 77, 77, 77};
    for (int o = 0; o < 180; o += 15) EXPECT_EQ(orientedMean3x3(flat + 4, 3, o), 77);
}

TEST(SingularTests, PoincareSumsOfTheModelsAndTheirDirections) {
    struct {
        int type;
        int model[8];
        int sum;
        int direction;  // degrees, one of the type's candidates
        int centre;
    } cases[] = {
        {kWhorl, {90, 137, 0, 43, 90, 137, 0, 43}, 360, 40, 20},
        {kCore, {0, 3, 14, 50, 90, 130, 166, 177}, 180, 120, 0},
        {kCore, {0, 3, 14, 50, 90, 130, 166, 177}, 180, 300, 170},
        {kDelta, {0, 158, 135, 113, 90, 68, 45, 23}, -180, 250, 100},
    };
    // The model is rotated so that model[0] falls in the sector of the direction as seen from the
    // centre. Whorl: (40 - 20 + 23) / 45 = 0. Core at 300: (300 - 170 + 23) / 45 = 3. Each entry
    // is then reduced to 0..179.
    for (auto& c : cases) {
        int D[8];
        const int sector = (c.direction - c.centre + 23) / 45;
        for (int j = 0; j < 8; ++j) D[(sector + j) & 7] = normaliseAngle(c.direction + c.model[j]) % 180;
        // The sums tell the types apart: a whorl turns 360, a core 180 and a delta -180.
        EXPECT_EQ(poincareSum(D), c.sum) << c.type;
        EXPECT_EQ(singularDirection(D, c.centre, c.type), c.direction / 2) << c.type;
    }
    int flat[8] = {30, 30, 30, 30, 30, 30, 30, 30};
    EXPECT_EQ(poincareSum(flat), 0);
    // A field with no turning has no singular direction, which is reported as -1.
    EXPECT_EQ(singularDirection(flat, 30, 5), -1);

    // D[k] is half the angle of vector k. Sector 0 has a zero vector and takes the given fallback
    // of 77. Vector (0, -1) is 270 degrees, giving 135.
    int X[8] = {0, 100, 0, -100, 0, 0, 0, 0}, Y[8] = {0, 100, 50, 0, 0, 0, 0, -1}, D[8];
    sectorDirections(X, Y, D, 77);
    EXPECT_EQ(D[0], 77);
    EXPECT_EQ(D[1], 22);   // 45 / 2
    EXPECT_EQ(D[2], 45);   // 90 / 2
    EXPECT_EQ(D[3], 90);   // 180 / 2
    EXPECT_EQ(D[7], 135);  // 270 / 2
}

TEST(Pickers, AlignedCandidateAndSort) {
    std::uint8_t dir[4] = {0, 45, 90, 100}, str[4] = {100, 200, 250, 10};
    const std::uint8_t* d[4] = {&dir[0], &dir[1], &dir[2], &dir[3]};
    const std::uint8_t* s[4] = {&str[0], &str[1], &str[2], &str[3]};
    // The 0xEE sentinels show whether a picker wrote its outputs.
    std::uint8_t od = 0xEE, os = 0xEE;
    // Against orientation 10: 100 cos^2 10 = 97, 200 cos^2 35 = 134, 250 cos^2 80 = 8.
    EXPECT_TRUE(pickAlignedCandidate(d, s, 10, &od, &os));
    EXPECT_EQ(od, 45);
    EXPECT_EQ(os, 200);
    od = os = 0xEE;
    // Against 135: 0 -> 50, 45 -> 0, 90 -> 125, 100 -> 7.
    EXPECT_EQ(pickAlignedCandidateMax(d, s, 135, &od, &os), 250);
    // The returned 250 is the picked strength, not its score of 125.
    EXPECT_EQ(od, 90);
    std::uint8_t zero[4] = {0, 0, 0, 0};
    const std::uint8_t* z[4] = {&zero[0], &zero[1], &zero[2], &zero[3]};
    od = os = 0xEE;
    EXPECT_FALSE(pickAlignedCandidate(d, z, 10, &od, &os));  // no positive score: nothing written
    EXPECT_EQ(od, 0xEE);
    std::uint8_t tie[4] = {60, 60, 60, 60};
    const std::uint8_t* t[4] = {&tie[0], &tie[1], &tie[2], &tie[3]};
    EXPECT_TRUE(pickAlignedCandidate(t, s, 60, &od, &os));
    EXPECT_EQ(os, 250);  // strictly largest wins

    std::uint8_t v[9] = {5, 200, 3, 3, 90, 0, 255, 17, 42};
    // sortNeighbourhood orders nine values with the given comparator, so after the ascending sort
    // v[4] is the median.
    sortNeighbourhood(v, greater);
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[8], 0);
    for (int i = 0; i < 8; ++i) EXPECT_GE(v[i], v[i + 1]);
    sortNeighbourhood(v, less);
    for (int i = 0; i < 8; ++i) EXPECT_LE(v[i], v[i + 1]);
    EXPECT_EQ(v[4], 17);  // the median
}

namespace {

// The plane block is allocated for 160 by 160 under the run limits. A failed allocation fails the
// calling test but still returns the engine.
std::unique_ptr<Codex> ringEngine() {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(160, 160);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    return e;
}

}  // namespace

TEST(RingVotes, UniformFieldVotesItsOwnOrientationInEverySector) {
    auto e = ringEngine();
    std::uint8_t* orient = e->getOrCreatePlane(33, 2);
    std::uint8_t* weight = e->getOrCreatePlane(113, 2);
    // Every cell of level 2 gets orientation 30 and weight 100.
    for (int i = 0; i < e->level[2].size; ++i) {
        orient[i] = 30;
        weight[i] = 100;
    }
    // Rings of size 0 and 1 must both see the uniform field in all eight sectors.
    for (int size : {0, 1}) {
        e->clearVotes();
        e->placeCursor(33, 20, 20, 2, 2);
        // Q[0] follows the weight plane at the cursor's place, so the vote reads each ring point's
        // weight.
        e->Q[0] = e->planePointerAt(113, 20, 20, 2, 2);
        e->voteCentre = 30;
        e->onRingPoint = voteSectorsCounted;
        e->walkRing(2, size, 1);
        int D[8];
        // Each sector's summed vector halves back to 30, and a field with no turning sums to 0.
        sectorDirections(e->voteX, e->voteY, D, 30);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(D[k], 30) << k;
            EXPECT_GT(e->voteN[k], 0);
        }
        EXPECT_EQ(poincareSum(D), 0);
    }

    e->clearVotes();
    e->placeCursor(33, 20, 20, 2, 2);
    e->Q[0] = e->planePointerAt(113, 20, 20, 2, 2);
    e->voteCentre = 30;
    e->onRingPoint = voteTwoSides;
    e->walkRing(2, 0, 1);
    // Each side sums vectors at the doubled angle 60, so halving their angle gives back the
    // field's 30.
    EXPECT_EQ(vectorAngle(e->sideX[0], e->sideY[0]) / 2, 30);
    EXPECT_EQ(vectorAngle(e->sideX[1], e->sideY[1]) / 2, 30);

    // Agreement: a field equal to the centre everywhere scores the weight of a
    // zero difference in every sector axis that matches it.
    e->angleWeights[90] = 7;
    // Every nonzero difference weighs 0, so only sector axes equal to the doubled centre collect
    // votes.
    for (int d = 1; d <= 90; ++d) e->angleWeights[90 + d] = 0;
    e->clearVotes();
    e->placeCursor(33, 20, 20, 2, 2);
    e->voteCentre = 30;
    e->onRingPoint = voteSectorAgreement;
    e->walkRing(2, 0, 1);
    // A ring of size 0 at level 2 visits eight points here.
    EXPECT_EQ(e->votePoints, 8);
    EXPECT_EQ(e->voteH[0], 8 * 7);  // axis 60 = 2 * 30
    EXPECT_EQ(e->voteH[4], 0);      // axis 240: |240 - 60| = 180, weight index 90 + 90
    EXPECT_EQ(e->voteH[1], 0);
}
