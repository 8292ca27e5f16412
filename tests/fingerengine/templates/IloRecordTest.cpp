// The ILO biometric information record: layout, nearest-minutiae selection,
// round trip and the decoder's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/IloRecord.h"
#include "fingerengine/templates/TemplateBytes.h"

using namespace dy6t;
using tpl_test::directionOf;

namespace {

std::vector<std::uint8_t> build(const DY5CTemplate* f1, int q1, int p1, const DY5CTemplate* f2, int q2, int p2) {
    // The buffer starts at the largest record size, filled with 0xEE, and is cut to the size
    // buildIloBir reports.
    std::vector<std::uint8_t> out(kIloMaxRecordSize, 0xEE);
    int size = 0;
    EXPECT_EQ(buildIloBir(f1, static_cast<std::uint8_t>(q1), static_cast<std::uint8_t>(p1), f2,
                          static_cast<std::uint8_t>(q2), static_cast<std::uint8_t>(p2), out.data(), &size), 0);
    out.resize(std::size_t(size));
    return out;
}

int decode(const std::vector<std::uint8_t>& bytes, DY5CTemplate* a, DY5CTemplate* b, std::uint8_t* info = nullptr) {
    std::uint8_t scratch[4];
    // Callers that do not want the per-finger bytes get them written to scratch. The order is the
    // first finger's quality and position, then the second's.
    std::uint8_t* q = info ? info : scratch;
    return decodeIloBir(bytes.data(), bytes.size(), a, &q[0], &q[1], b, &q[2], &q[3]);
}

}  // namespace

TEST(IloRecord, OnlySecondFinger) {
    auto f2 = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(10, 3));
    const auto r = build(nullptr, 33, 4, f2.get(), 70, 6);
    // The 96 bytes are the 38-byte head, 4 for the empty first view and 4 + 5 * 10 for the second,
    // so each minutia takes five bytes.
    ASSERT_EQ(r.size(), std::size_t(16 + 5 * (10 + 6)));
    // The first four bytes hold the total length, little-endian.
    EXPECT_EQ(le32(r.data()), r.size());
    const std::uint8_t head[] = {0x01, 0x04, 0x03, 0x02, 0x01, 0x01, 70, 0x01, 8, 0, 0, 0,
                                 'F', 'M', 'R', 0, ' ', '1', '1', 0, 0, 5 * 16, 0, 0, 0x02, 0x0C, 0x02, 0x0C,
                                 0x03, 0xE8, 0x03, 0xE8, 1, 0};
    // Byte 10, 70 here, is the second finger's quality alone; the absent first finger does not
    // count toward it.
    EXPECT_EQ(std::memcmp(r.data() + 4, head, sizeof head), 0);
    // Each view head is position, a zero byte, quality and minutia count. The absent first finger
    // keeps quality 33, but its position 4 is written as 0.
    const std::uint8_t views[] = {0, 0, 33, 0, 6, 0, 70, 10};
    EXPECT_EQ(std::memcmp(r.data() + 38, views, sizeof views), 0);

    auto a = std::make_unique<DY5CTemplate>(), b = std::make_unique<DY5CTemplate>();
    std::uint8_t info[4];
    ASSERT_EQ(decode(r, a.get(), b.get(), info), 0);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(info[0], 33);
    EXPECT_EQ(info[1], 0);
    EXPECT_EQ(b->count, 10);
    EXPECT_EQ(info[2], 70);
    EXPECT_EQ(info[3], 6);
}

TEST(IloRecord, KeepsTheFiftyTwoNearestToTheCentre) {
    auto f1 = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(60, 8));
    auto f2 = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(60, 9));
    const auto r = build(f1.get(), 80, 1, f2.get(), 61, 2);
    ASSERT_EQ(r.size(), 566u);
    // Byte 10 is the two qualities averaged and rounded down: (80 + 61) >> 1 = 70.
    EXPECT_EQ(r[10], (80 + 61) >> 1);

    auto a = std::make_unique<DY5CTemplate>(), b = std::make_unique<DY5CTemplate>();
    ASSERT_EQ(decode(r, a.get(), b.get()), 0);
    const DY5CTemplate* sources[2] = {f1.get(), f2.get()};
    const DY5CTemplate* decoded[2] = {a.get(), b.get()};
    for (int f = 0; f < 2; ++f) {
        const DY5CTemplate& s = *sources[f];
        // Indices are sorted by squared distance to the centre. stable_sort keeps input order
        // among equal distances, which the decoded order must match.
        std::vector<std::pair<long long, int>> byDistance;
        for (int i = 0; i < s.count; ++i) {
            const long long dx = s.minutiae[i].x - s.centreX, dy = s.minutiae[i].y - s.centreY;
            byDistance.push_back({dx * dx + dy * dy, i});
        }
        std::stable_sort(byDistance.begin(), byDistance.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        // Of 60 minutiae only the 52 nearest are written, nearest first.
        ASSERT_EQ(decoded[f]->count, 52);
        EXPECT_EQ(decoded[f]->recordFlag, 1);
        for (int i = 0; i < 52; ++i) {
            const DY5CMinutia& m = s.minutiae[byDistance[std::size_t(i)].second];
            EXPECT_EQ(decoded[f]->minutiae[i].x, m.x);
            EXPECT_EQ(decoded[f]->minutiae[i].y, m.y);
            // Decoded flags collapse to 143 or 15 by bit 0x80 alone.
            EXPECT_EQ(decoded[f]->minutiae[i].flags, (m.flags & 0x80) ? 143 : 15);
            EXPECT_EQ(directionOf(*decoded[f], i), minutiaDirection(s, m));
        }
    }
}

TEST(IloRecord, NoFinger) {
    const auto r = build(nullptr, 0, 0, nullptr, 0, 0);
    // 46 bytes are the 38-byte head and two empty 4-byte views.
    ASSERT_EQ(r.size(), 46u);
    EXPECT_EQ(r[10], 0);
    auto a = std::make_unique<DY5CTemplate>(), b = std::make_unique<DY5CTemplate>();
    ASSERT_EQ(decode(r, a.get(), b.get()), 0);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(b->count, 0);
    // A quality given for an absent finger does not reach byte 10.
    const auto one = build(nullptr, 12, 0, nullptr, 0, 0);
    EXPECT_EQ(one[10], 0);
}

TEST(IloRecord, DecoderChecks) {
    auto f1 = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(5, 1));
    auto f2 = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(4, 2));
    const auto good = build(f1.get(), 50, 3, f2.get(), 60, 8);
    // The second view starts after the 38-byte head, the first view's 4-byte head and its 5
    // minutiae of 5 bytes each.
    const std::size_t view2 = 38 + 4 + 25;
    auto a = std::make_unique<DY5CTemplate>(), b = std::make_unique<DY5CTemplate>();
    ASSERT_EQ(decode(good, a.get(), b.get()), 0);
    // Each case changes one byte of a good record. Byte 11 may be 2 but not 3, and a count of 53
    // is over the 52 ever written. The length fields must stay within both the buffer and the
    // views they cover.
    struct Case { const char* what; std::size_t at; std::uint8_t value; int expected; } cases[] = {
        {"byte 11 = 2", 11, 2, 0},
        {"byte 11 = 3", 11, 3, 1},
        {"fixed bytes", 6, 0, 1},
        {"value 8 at 12", 12, 9, 1},
        {"identifier", 17, 'X', 1},
        {"version", 18, '2', 1},
        {"views", 36, 2, 1},
        {"reserved", 37, 1, 1},
        {"position 11", 38, 11, 1},
        {"count 53", 41, 53, 1},
        {"second position 11", view2, 11, 1},
        {"second count beyond the record", view2 + 3, 5, 1},
        {"total length under 46", 0, 45, 1},
        {"total length beyond the views", 0, static_cast<std::uint8_t>(good.size() - 1), 1},
        {"minutiae record length under 30", 25, 29, 1},
        {"minutiae record length too short for the views", 25, static_cast<std::uint8_t>(good.size() - 17), 1},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        bytes[c.at] = c.value;
        EXPECT_EQ(decode(bytes, a.get(), b.get()), c.expected) << c.what;
    }
    // Every prefix, dropping 1, 6, 11 and so on bytes from the end, is refused.
    for (std::size_t cut = 1; cut < good.size(); cut += 5) {
        std::vector<std::uint8_t> prefix(good.begin(), good.end() - long(cut));
        EXPECT_EQ(decode(prefix, a.get(), b.get()), 1) << cut;
    }
}
