// The CCompar matcher's fixed tables and integer geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fingerengine/templates/ccompar/ComparTables.h"

using namespace dy6t;

namespace {
const ComparTables& tables() {
    static const auto t = std::make_unique<ComparTables>();
    return *t;
}
const double kPi = std::acos(-1.0);
}  // namespace

TEST(ComparTables, DistanceByTableAndApproximation) {
    const ComparTables& t = tables();
    struct Case {
        int dx, dy, expected;
    };
    for (const Case& c : {Case{3, 4, 5}, Case{99, 0, 99}, Case{100, 0, 100}, Case{100, 40, 115}, Case{-40, -100, 115},
                          Case{0, 0, 0}})
        EXPECT_EQ(t.distanceApprox(c.dx, c.dy), c.expected) << c.dx << ", " << c.dy;
    // Large differences square past 32 bits without wrapping.
    EXPECT_EQ(t.distanceApprox(50000, 0), 50000);
    EXPECT_EQ(t.rootDistance(300, 400), 500);
    EXPECT_EQ(t.rootDistance(6, 8), 10);
    EXPECT_EQ(t.distance[9871], 99);
    EXPECT_EQ(t.distance[2], 1);  // 1.414 + 0.4 truncates to 1
    EXPECT_EQ(t.distance[3], 2);  // 1.732 + 0.4
}

TEST(ComparTables, AngleOfByQuadrantAndAgainstTheArctangent) {
    const ComparTables& t = tables();
    struct Case {
        int dx, dy, expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{-1, 0, 180}, Case{0, 3, 90}, Case{0, -5, 270},
                          Case{1, 1, 45}, Case{-1, 1, 135}, Case{-1, -1, 225}, Case{1, -1, 315}})
        EXPECT_EQ(t.angleOf(c.dx, c.dy), c.expected) << c.dx << ", " << c.dy;
    int worst = 0;
    for (int dy = -200; dy <= 200; ++dy)
        for (int dx = -200; dx <= 200; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int a = t.angleOf(dx, dy);
            ASSERT_GE(a, 0);
            ASSERT_LE(a, 359);
            double exact = std::atan2(double(dy), double(dx)) * 180 / kPi;
            if (exact < 0) exact += 360;
            double d = std::fabs(a - exact);
            d = std::min(d, 360 - d);
            worst = std::max(worst, int(std::ceil(d - 1e-9)));
        }
    EXPECT_LE(worst, 1);
}

TEST(ComparTables, ScaledCosineAndSine) {
    const ComparTables& t = tables();
    EXPECT_EQ(t.cosScaled(100, 60), 50);
    EXPECT_EQ(t.sinScaled(100, 30), 50);
    EXPECT_EQ(t.sinScaled(100, 210), -50);
    EXPECT_EQ(t.cosine[0], 1048576);
    EXPECT_EQ(t.cosine[1], 1048416);
    EXPECT_EQ(t.cosine[2], 1047937);
    EXPECT_EQ(t.cosine[89], 18300);
    EXPECT_EQ(t.cosine[90], 0);
    // Radii of the largest images (r * C past 32 bits) stay within 1.
    for (int r : {1, 37, 500, 2048, 4000})
        for (int a = 0; a < 360; ++a) {
            EXPECT_NEAR(t.cosScaled(r, a), r * std::cos(a * kPi / 180), 1.0) << r << " at " << a;
            EXPECT_NEAR(t.sinScaled(r, a), r * std::sin(a * kPi / 180), 1.0) << r << " at " << a;
        }
}

TEST(ComparTables, SignatureScoreTruthTable) {
    const ComparTables& t = tables();
    struct Case {
        std::uint32_t presentA, filteredA, presentB, filteredB;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, 0, 1, 0, 1},        // present in both, both unfiltered: agree
        {1, 1, 1, 1, 1},        // both filtered: agree
        {1, 1, 1, 0, -1},       // filter differs: disagree
        {1, 0, 0, 0, 0},        // present on one side only
        {0xF, 0x3, 0x7, 0x1, 1},  // bits 0, 2 agree; bit 1 disagrees; bit 3 only in A
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, -32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.signatureScore(c.presentA, c.filteredA, c.presentB, c.filteredB), c.expected)
            << std::hex << c.presentA << " " << c.filteredA << " " << c.presentB << " " << c.filteredB;
    EXPECT_EQ(t.countBits(0x80010F00u), 6);
}

TEST(ComparTables, ListedTablesAsEntered) {
    const ComparTables& t = tables();
    EXPECT_EQ(t.arctangent[0], 0);
    EXPECT_EQ(t.arctangent[1], 1);
    EXPECT_EQ(t.arctangent[129], 45);
    for (int k = 0; k < kComparSlots; ++k) EXPECT_EQ(t.permutation[6][k], k);
    EXPECT_EQ(t.permutation[1][33], -1);
    EXPECT_EQ(t.pairedPermutation[0][32], 23);
    EXPECT_EQ(t.pairedPermutation[2][32], 23);
    EXPECT_EQ(t.layout[0][0].a, 3);
    EXPECT_EQ(t.layout[7][34].b, 9);
    // Code 3 lists 3 10 9 1 2 in the first table, code 15 lists 9 10 3 in the second.
    for (int e : {3, 10, 9, 1, 2}) EXPECT_EQ(t.compatible[0][3 * 16 + e], 1) << e;
    EXPECT_EQ(t.compatible[0][3 * 16 + 5], 0);
    for (int e : {9, 10, 3}) EXPECT_EQ(t.compatible[1][15 * 16 + e], 1) << e;
    int first = 0;
    for (int i = 0; i < 256; ++i) first += t.compatible[0][i];
    EXPECT_EQ(first, 42);  // three codes list five, nine list three
    for (int c : {5, 6, 7, 11, 13, 14, 15}) EXPECT_EQ(t.codeFilter[c], 1);
    EXPECT_EQ(t.codeFilter[1] + t.codeFilter[3] + t.codeFilter[9], 0);
    EXPECT_EQ(t.quarterSwap[2], 3);
    EXPECT_EQ(t.codeClass[14], 2);
}

// A minutia's own slot order places its neighbour slots on rings around it,
// four quarters a = 0..3 to a ring b = 1, 2, ...: a ridge end (layout 7) has
// one slot (0/0) before its first ring, a junction (layout 6) its three
// branches 1/0, 3/0 and 0/0. When the two minutiae of a neighbour pair
// differ in their neighbour flag, each slot is read at its partner quarter
// (the quarter swap 1 0 3 2) in the same ring: the paired lists are the slot
// permutations read through that exchange. Every entry is derived here
// from that rule; the few the rule does not give (ring 0 of the permuted
// lists, two ring-0 branches of the junction list and the 23 at slot 32 of
// lists 0 and 2) are taken as listed.
TEST(ComparTables, PairedPermutationsReadEachSlotAtItsPartnerQuarter) {
    const ComparTables& t = tables();
    const auto ownLayout = [](int type, int j) {
        const int first = type == 1 ? 1 : 3;  // slots before the first ring
        if (j >= first) return ComparSlotLayout{std::uint8_t((j - first) % 4), std::uint8_t((j - first) / 4 + 1)};
        return type == 1 ? ComparSlotLayout{0, 0} : ComparSlotLayout{std::uint8_t(j == 0 ? 1 : j == 1 ? 3 : 0), 0};
    };
    // The slot of `type`'s own order at the partner quarter of slot j, -1 when
    // there is none.
    const int quarterSwap[4] = {1, 0, 3, 2};
    const auto partner = [&](int type, int j) {
        const ComparSlotLayout at = ownLayout(type, j);
        for (int k = 0; k < kComparSlots; ++k) {
            const ComparSlotLayout other = ownLayout(type, k);
            if (other.a == quarterSwap[at.a] && other.b == at.b) return k;
        }
        return -1;
    };
    for (int type : {0, 1})
        for (int j = 0; j < kComparSlots; ++j) {
            EXPECT_EQ(t.layout[6 + type][j].a, ownLayout(type, j).a) << "layout " << 6 + type << " slot " << j;
            EXPECT_EQ(t.layout[6 + type][j].b, ownLayout(type, j).b) << "layout " << 6 + type << " slot " << j;
        }

    int expected[kComparPairedPermutations][kComparSlots];
    for (int p = 0; p < 6; ++p)
        for (int j = 3; j < kComparSlots; ++j) expected[p][j] = t.permutation[p][partner(1, j)];
    for (int type : {0, 1})
        for (int j = 0; j < kComparSlots; ++j) expected[6 + type][j] = partner(type, j);
    const int ringZero[6][3] = {{1, 0, 0}, {4, 3, 3}, {0, 0, 2}, {0, 4, 3}, {-1, -1, 4}, {-1, -1, 5}};
    for (int p = 0; p < 6; ++p)
        for (int j = 0; j < 3; ++j) expected[p][j] = ringZero[p][j];
    expected[6][0] = -1;
    expected[6][1] = 0;
    expected[0][32] = expected[2][32] = 23;

    for (int p = 0; p < kComparPairedPermutations; ++p)
        for (int j = 0; j < kComparSlots; ++j)
            EXPECT_EQ(t.pairedPermutation[p][j], expected[p][j]) << "paired list " << p << " slot " << j;
}
