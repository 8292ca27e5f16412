// The internal minutiae record: direction codes, polar fields, construction
// from raw minutiae, neighbour search, centre and ridge-count slot filling.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

using namespace dy6t;
using tpl_test::directionOf;

namespace {

// A record of the given minutiae (own directions as codes), centre (0, 0),
// record direction 0, slots empty.
std::unique_ptr<DY5CTemplate> recordOf(const std::vector<std::array<int, 3>>& xyCode) {
    // The polar fields are computed against centre (0, 0) and record direction 0, passed straight
    // to minutiaPolarToCentre rather than read from the record's centre fields. clearDY5C runs
    // first, so every field the loop leaves alone keeps its cleared value.
    auto t = std::make_unique<DY5CTemplate>();
    clearDY5C(*t);
    t->count = static_cast<std::int16_t>(xyCode.size());
    for (std::size_t i = 0; i < xyCode.size(); ++i) {
        DY5CMinutia& m = t->minutiae[i];
        m.x = static_cast<std::int16_t>(xyCode[i][0]);
        m.y = static_cast<std::int16_t>(xyCode[i][1]);
        // Each triple is x, y and the minutia's own direction code. The call stores the code as a
        // radial angle and a relative direction whose sum modulo 80 is the code, plus the distance
        // to the centre halved.
        minutiaPolarToCentre(0, 0, 0, m.x, m.y, xyCode[i][2], &m.radialAngle, &m.relativeDirection,
                             &m.halfDistance);
    }
    return t;
}

}  // namespace

TEST(DirectionCode, ListedValues) {
    // Codes split the circle into 80 steps of 4.5 degrees from +x, so (0, 10) at 90 degrees is
    // code 20. (10, -1) lies at about 354.3 degrees, 78.7 steps, which rounds to 79. (100, -1) at
    // about 359.4 degrees rounds to 80 instead of wrapping to 0. Coincident points give 81, so
    // results span 0..81.
    struct Case { int x2, y2, code; } cases[] = {
        {0, 0, 81}, {10, 0, 0}, {0, 10, 20}, {-10, 0, 40}, {0, -10, 60}, {10, -1, 79}, {100, -1, 80},
        {10, 10, 10}, {-10, -10, 50}, {-10, 10, 30}, {10, -10, 70},
    };
    for (const Case& c : cases) EXPECT_EQ(pointDirectionCode(0, 0, c.x2, c.y2), c.code) << c.x2 << "," << c.y2;
    // Only the difference counts.
    EXPECT_EQ(pointDirectionCode(500, 300, 510, 299), 79);
}

TEST(DirectionCode, WrapDifferenceIsTheTableOnItsRangeAndPeriodicBeyond) {
    // For d in -80..81 the result folds into -39..40 by at most one period: 41 becomes -39, -40
    // becomes 40, 81 becomes 1 and -80 becomes 0.
    for (int d = -80; d <= 81; ++d) {
        const int expected = d > 40 ? d - 80 : (d < -39 ? d + 80 : d);
        EXPECT_EQ(wrapDifference(d), expected) << d;
    }
    // Inputs far outside the table, past the int range in both directions, must still land in
    // -39..40 and differ from d by a multiple of 80. Adding 80 before the second modulo keeps the
    // C++ remainder of a negative difference non-negative.
    for (long long d : {-1000000007LL, -161LL, 160LL, 2147483647LL, -2147483648LL, 9000000000LL}) {
        const int w = wrapDifference(d);
        EXPECT_GE(w, -39);
        EXPECT_LE(w, 40);
        EXPECT_EQ(((d - w) % 80 + 80) % 80, 0) << d;
    }
}

TEST(DirectionCode, SignedCodeIsThePointCodeInTheSignedRange) {
    // Coincident points keep the marker 81. Other codes above 40 drop by 80, so code 79 for (10,
    // -1) becomes -1 and code 50 for (-10, -10) becomes -30, while code 40 stays 40.
    EXPECT_EQ(signedDirectionCode(packPoint(0, 0), packPoint(0, 0)), 81);
    EXPECT_EQ(signedDirectionCode(packPoint(0, 0), packPoint(10, -1)), -1);
    EXPECT_EQ(signedDirectionCode(packPoint(0, 0), packPoint(-10, 0)), 40);
    EXPECT_EQ(signedDirectionCode(packPoint(0, 0), packPoint(-10, -10)), -30);
    // The grid around (100, 200) steps x by 2 and y by 3 and skips the centre, whose code 81 lies
    // outside the signed range.
    for (int dy = -30; dy <= 30; dy += 3)
        for (int dx = -30; dx <= 30; dx += 2) {
            if (dx == 0 && dy == 0) continue;
            const int s = signedDirectionCode(packPoint(100, 200), packPoint(100 + dx, 200 + dy));
            EXPECT_GE(s, -39);
            EXPECT_LE(s, 40);
            EXPECT_EQ(((s - pointDirectionCode(100, 200, 100 + dx, 200 + dy)) % 80 + 80) % 80, 0) << dx << "," << dy;
        }
}

TEST(DirectionCode, RawDirectionsRoundToCodes) {
    // The loop below pins the rule: the code is d * 2 / 4.5 rounded to nearest. So 90 gives
    // exactly 40, and 179 gives 79.56, which rounds to 80 and is not reduced modulo 80 here. For
    // whole d, 4d/9 never ends in .5, so the tie rule of lround is never reached.
    EXPECT_EQ(rawDirectionToCode(0), 0);
    EXPECT_EQ(rawDirectionToCode(90), 40);
    EXPECT_EQ(rawDirectionToCode(179), 80);  // 358 degrees: 80, not 0
    for (int d = 0; d < 180; ++d)
        EXPECT_EQ(rawDirectionToCode(d), static_cast<int>(std::lround(d * 2 / 4.5))) << d;
}

TEST(DY5CRecord, BuiltFromRawMinutiae) {
    // Of 300 synthetic minutiae only the first 250 are kept, in input order, as the per-index
    // position checks below confirm.
    const auto minutiae = tpl_test::syntheticMinutiae(300, 7);
    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    ASSERT_EQ(rawMinutiaeToDY5C(minutiae.data(), 300, t.get(), &size), 0);
    ASSERT_EQ(t->count, 250);  // the first 250, in input order
    EXPECT_EQ(size, 13020);
    EXPECT_EQ(t->recordFlag, 1);
    EXPECT_EQ(t->recordDirection, 0);
    std::int16_t centre[2];
    // The stored centre must equal minutiaeCentre over the 250 kept minutiae only, not over all
    // 300 inputs.
    minutiaeCentre(250, t->minutiae, centre);
    EXPECT_EQ(t->centreX, centre[0]);
    EXPECT_EQ(t->centreY, centre[1]);
    for (int i = 0; i < 250; ++i) {
        const DY5CMinutia& m = t->minutiae[i];
        ASSERT_EQ(m.x, int(minutiae[i].x));
        ASSERT_EQ(m.y, int(minutiae[i].y));
        // A nonzero kind maps to flags 15 and a zero kind to 143, which is 15 with bit 0x80 set.
        EXPECT_EQ(m.flags, minutiae[i].kind ? 15 : 143);
        EXPECT_EQ(m.quality, minutiae[i].quality);
        // The stored direction is the rounded code reduced modulo 80, so a raw 179, whose code is
        // 80, is stored as 0.
        EXPECT_EQ(directionOf(*t, i), rawDirectionToCode(minutiae[i].direction) % 80);
        const double r = std::hypot(m.x - t->centreX, m.y - t->centreY);
        // halfDistance is the distance to the centre rounded to a whole pixel, then halved by
        // integer division: 25.6 rounds to 26 and stores 13.
        EXPECT_EQ(m.halfDistance, static_cast<int>(r + 0.5) / 2);
        // radialAngle is unsigned, so only its upper bound needs a check. The relative direction
        // uses the signed -39..40 range.
        EXPECT_LE(m.radialAngle, 79);
        EXPECT_GE(m.relativeDirection, -39);
        EXPECT_LE(m.relativeDirection, 40);
    }
}

TEST(DY5CRecord, MinutiaAtTheCentreHasNoCentreDirection) {
    std::uint8_t radial;
    std::int8_t relative;
    std::int16_t half;
    // With the minutia on the centre the point code is 81. The radial angle is therefore (7 + 81)
    // % 80 = 8, and the relative direction is wrapDifference(-51) = -51 + 80 = 29.
    minutiaPolarToCentre(50, 60, 7, 50, 60, 30, &radial, &relative, &half);
    EXPECT_EQ(radial, 8);                        // record direction + 81, modulo 80
    EXPECT_EQ(relative, wrapDifference(30 - 81));  // 29
    EXPECT_EQ(half, 0);
}

TEST(DY5CRecord, AnsiAngleBytesTurnIntoClockwiseCodes) {
    std::uint8_t radial;
    std::int8_t relative;
    std::int16_t half;
    // A minutia straight right of the centre: the centre direction is 0, so
    // the relative direction is the code itself.
    struct Case { int angleByte, code; } cases[] = {{0, 0}, {45, 60}, {90, 40}, {135, 20}, {179, 0}, {255, 47}};
    // The cases fit each byte read as twice its value in degrees clockwise. 45 is 90 degrees
    // clockwise, i.e. 270 counter-clockwise, code 60. 179 is 358 clockwise, 2 counter-clockwise,
    // which rounds to 0. 255 is 510 degrees, i.e. 150 clockwise and 210 counter-clockwise, and
    // 46.67 rounds to 47.
    for (const Case& c : cases) {
        ansiMinutiaPolarToCentre(0, 0, 0, 10, 0, static_cast<std::uint8_t>(c.angleByte), &radial, &relative, &half);
        // Radial angle plus relative direction, taken modulo 80, gives back the minutia's own
        // code. Adding 80 keeps a sum with a negative relative direction in range.
        EXPECT_EQ((radial + relative + 80) % 80, c.code) << c.angleByte;
    }
}

TEST(NeighbourSearch, SingleMinutiaHasNoNeighbours) {
    auto t = recordOf({{100, 100, 0}});
    // With nothing to pair with, every slot keeps the no-neighbour index 255, and the first four
    // bytes of each slot stay zero.
    findNeighbours(*t);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(t->minutiae[0].neighbours[k], 255);
        EXPECT_EQ(std::memcmp(&t->minutiae[0].slots[k], "\0\0\0\0", 4), 0);
    }
}

TEST(NeighbourSearch, FarNeighboursStopAtTheSearchRadius) {
    // A partner 897 px away is still found while one 903 px away is not, so the search radius
    // falls between them. The found slot's distance is capped at 255, and its ridge count is set
    // to 15, the value computed neighbours carry.
    auto near = recordOf({{0, 0, 0}, {897, 0, 0}});
    findNeighbours(*near);
    EXPECT_EQ(near->minutiae[0].neighbours[0], 1);
    EXPECT_EQ(near->minutiae[0].slots[0].distance, 255);  // capped
    EXPECT_EQ(near->minutiae[0].slots[0].ridgeCount, 15);
    auto far = recordOf({{0, 0, 0}, {903, 0, 0}});
    findNeighbours(*far);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(far->minutiae[0].neighbours[k], 255);
}

TEST(NeighbourSearch, NearEqualCandidatesOfASectorGoByBearing) {
    // Minutia 0 points along +x; A lies straight ahead at 10 px (u = 5), B
    // slightly to the left of ahead (u = 9) at 12 px, C to the right (u = 2).
    auto later = recordOf({{100, 100, 0}, {110, 100, 40}, {111, 96, 40}});
    // Candidates in one sector within 2 px of the nearest are ranked by sector position. B at 12
    // px and position 9 beats A at 10 px and position 5. (112, 103), at 12.37 px rounded to 12 but
    // to the right, loses to A. (112, 96), at 12.65 px rounded to 13, lies outside the margin.
    findNeighbours(*later);
    EXPECT_EQ(later->minutiae[0].neighbours[0], 2);
    EXPECT_EQ(later->minutiae[0].slots[0].distance, 12);
    EXPECT_EQ(later->minutiae[0].slots[0].sectorPosition, 9);

    auto earlier = recordOf({{100, 100, 0}, {110, 100, 40}, {112, 103, 40}});
    findNeighbours(*earlier);
    EXPECT_EQ(earlier->minutiae[0].neighbours[0], 1);

    auto tooFar = recordOf({{100, 100, 0}, {110, 100, 40}, {112, 96, 40}});  // 13 px: nearer wins
    findNeighbours(*tooFar);
    EXPECT_EQ(tooFar->minutiae[0].neighbours[0], 1);
    // The relative direction is the neighbour's code minus the minutia's own, 40 - 0, kept in
    // 0..79.
    EXPECT_EQ(tooFar->minutiae[0].slots[0].relativeDirection, 40);
}

TEST(NeighbourSearch, EachSlotHoldsTheNearestMinutiaOfItsSector) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(60, 3, 300, 300));
    const int n = t->count;
    for (int i = 0; i < n; ++i) {
        const DY5CMinutia& mi = t->minutiae[i];
        int nearest[8];
        for (int& v : nearest) v = 100000;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const DY5CMinutia& mj = t->minutiae[j];
            // Distances use roundedDistance on absolute coordinate differences, the same measure
            // the search stores.
            const int d = roundedDistance(static_cast<std::uint16_t>(std::abs(mi.x - mj.x)),
                                          static_cast<std::uint16_t>(std::abs(mi.y - mj.y)));
            const int b = wrapDifference(directionOf(*t, i) - pointDirectionCode(mi.x, mi.y, mj.x, mj.y));
            // Bearing b is the minutia's own direction minus the point code, wrapped to -39..40.
            // Adding 5 and reducing modulo 80 before dividing by 10 centres sector 0 on straight
            // ahead (b = -5..4). Sector 1 takes b = 5..14, and so on, ten codes or 45 degrees
            // each.
            const int s = ((b + 5) % 80 + 80) % 80 / 10;
            nearest[s] = std::min(nearest[s], d);
        }
        for (int k = 0; k < 8; ++k) {
            if (nearest[k] == 100000) {
                EXPECT_EQ(mi.neighbours[k], 255);
                continue;
            }
            ASSERT_NE(mi.neighbours[k], 255) << i << " sector " << k;
            const DY5CMinutia& mj = t->minutiae[mi.neighbours[k]];
            const int d = roundedDistance(static_cast<std::uint16_t>(std::abs(mi.x - mj.x)),
                                          static_cast<std::uint16_t>(std::abs(mi.y - mj.y)));
            // The chosen neighbour may lie up to 2 px beyond the sector's nearest, the margin
            // within which sector position decides.
            EXPECT_GE(d, nearest[k]);
            EXPECT_LE(d, nearest[k] + 2);
            // The stored distance is the same rounded distance, capped at 255.
            EXPECT_EQ(mi.slots[k].distance, std::min(d, 255));
            // The relative direction is the neighbour's code minus the minutia's, shifted into
            // 0..79.
            EXPECT_EQ(mi.slots[k].relativeDirection,
                      (directionOf(*t, mi.neighbours[k]) - directionOf(*t, i) + 80) % 80);
        }
    }
}

TEST(NeighbourSearch, CentreOfTheInnerMinutiae) {
    std::int16_t out[2];
    // An empty input returns the same fixed pair (255, 254) as the four corners below.
    minutiaeCentre(0, nullptr, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 254);
    auto corners = recordOf({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}});
    minutiaeCentre(4, corners->minutiae, out);
    EXPECT_EQ(out[0], 255);  // every point lies in the margins
    EXPECT_EQ(out[1], 254);
    // Adding (50, 50) to the corners turns the fixed pair into a centre of (50, 50).
    auto square = recordOf({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}, {50, 50, 0}});
    minutiaeCentre(5, square->minutiae, out);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 50);
}

TEST(RidgeCountSlots, TriplesLandInTheirSlotWhateverTheBearing) {
    // Minutia 2 lies straight ahead of minutia 1 (sector 0), but the triple
    // names slot 3: the sector position is clamped to the slot's lower end.
    auto t = recordOf({{100, 100, 0}, {130, 100, 0}, {100, 100, 20}});
    // Triples are (minutia, neighbour, ridge count), both indices 1-based, with 0 meaning empty. A
    // minutia's triples fill its slots in order, so the fourth triple for minutia 1 lands in slot
    // 3.
    const std::uint8_t triples[] = {
        1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 2, 6,  // slot 3 of minutia 1: neighbour 2, 6 ridges
        1, 3, 2,                               // slot 4: minutia 3 sits on minutia 1
        0, 0, 0, 0, 0, 0, 0, 0, 0,
        2, 9, 1,                               // names a minutia beyond the record: dropped
    };
    // Two triples take effect, slots 3 and 4 of minutia 1. Empty triples and the one naming
    // minutia 9 of 3 are not counted.
    EXPECT_EQ(fillSlotsFromIsoRidgeCounts(t.get(), triples, sizeof triples), 2);
    const DY5CMinutia& m = t->minutiae[0];
    EXPECT_EQ(m.neighbours[3], 1);
    // The distance comes from the positions, 30 px from (100, 100) to (130, 100), not from the
    // triple.
    EXPECT_EQ(m.slots[3].distance, 30);
    EXPECT_EQ(m.slots[3].ridgeCount, 7);  // ISO counts are stored plus one
    EXPECT_EQ(m.slots[3].sectorPosition, 0);
    EXPECT_EQ(m.neighbours[4], 2);  // coincident: index kept, slot zero
    EXPECT_EQ(m.slots[4].distance, 0);
    EXPECT_EQ(m.slots[4].ridgeCount, 0);
    EXPECT_EQ(m.neighbours[0], 255);
    // Minutia 2's only triple was dropped, so all its slots stay empty.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(t->minutiae[1].neighbours[k], 255);
}

TEST(DY5CRecord, LoadRefusesCountsAndIndicesOutsideTheRecord) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(12, 1));
    // The record is serialised by copying its first dy5cSize(12) bytes, so the loader reads the
    // in-memory layout directly.
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(t.get()),
                                    reinterpret_cast<const std::uint8_t*>(t.get()) + dy5cSize(12));
    auto out = std::make_unique<DY5CTemplate>();
    int size = 0;
    ASSERT_EQ(loadDY5CRecord(bytes.data(), bytes.size(), out.get(), &size), 0);
    EXPECT_EQ(size, dy5cSize(12));
    // A good load reports dy5cSize(12) and reproduces those bytes exactly.
    EXPECT_EQ(std::memcmp(out.get(), t.get(), std::size_t(size)), 0);
    // One byte short is refused with -3.
    EXPECT_EQ(loadDY5CRecord(bytes.data(), bytes.size() - 1, out.get(), &size), -3);
    auto badIndex = bytes;
    badIndex[20 + 44] = 12;  // minutia 0, slot 0 names minutia 12 of 12
    EXPECT_EQ(loadDY5CRecord(badIndex.data(), badIndex.size(), out.get(), &size), -3);
    auto badCount = bytes;
    // A count of 251 is refused even with the buffer grown to 13100 bytes, so the count itself is
    // limited, not only the bytes available.
    badCount[18] = 251;
    badCount.resize(13100);
    EXPECT_EQ(loadDY5CRecord(badCount.data(), badCount.size(), out.get(), &size), -3);
    // Bytes 18 and 19 both 0xFF read as count -1, which is refused as well.
    badCount[18] = 0xFF;
    badCount[19] = 0xFF;  // -1
    EXPECT_EQ(loadDY5CRecord(badCount.data(), badCount.size(), out.get(), &size), -3);
}
