// The singular-point list: merging candidates, selection against the
// contrast reference, the reference point and the pattern class.
#include <gtest/gtest.h>

#include <vector>

#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

namespace {

// Builds one candidate record for the tables below; the record is value-initialised first, so
// every field not set here, such as the spare bytes, starts at zero, and each byte field keeps
// only the low eight bits of its argument.
EngineRecord point(int kind, int x, int y, int direction, int quality, int strength = 0) {
    EngineRecord r{};
    r.kind = static_cast<std::uint8_t>(kind);
    r.x = x;
    r.y = y;
    r.direction = static_cast<std::uint8_t>(direction);
    r.quality = static_cast<std::uint8_t>(quality);
    // The optional strength goes into the value field, which selectCandidates reads beside the
    // quality.
    r.value = static_cast<std::uint8_t>(strength);
    return r;
}

}  // namespace

TEST(SingularList, PointAngleIsMeasuredAgainstTheDirection) {
    // By the comment here a direction byte is half the angle in degrees and y grows downward, so
    // byte 45 points straight down from (100, 100).
    const EngineRecord q = point(kCore, 100, 100, 45, 10);  // pointing down (90 degrees)
    // Traced: straight below along the direction gives 0, to +x gives -90, straight above gives
    // 180 and to -x gives 90, so the sign follows the side of the direction the point lies on.
    EXPECT_EQ(pointAngle(point(kDelta, 100, 150, 0, 0), q), 0);
    EXPECT_EQ(pointAngle(point(kDelta, 150, 100, 0, 0), q), -90);
    EXPECT_EQ(pointAngle(point(kDelta, 100, 50, 0, 0), q), 180);
    EXPECT_EQ(pointAngle(point(kDelta, 50, 100, 0, 0), q), 90);
}

// Each case runs mergeCandidates in place and expects the survivors packed at the front in the
// listed order; direction is not compared.
TEST(SingularList, MergeRules) {
    struct Case {
        const char* name;
        std::vector<EngineRecord> in;
        std::vector<EngineRecord> out;  // kind, x, y, quality compared
    };
    const std::vector<Case> cases = {
        {"whorls 30 apart merge at their midpoint",
         {point(kWhorl, 100, 100, 0, 40), point(kWhorl, 130, 100, 0, 60)},
         {point(kWhorl, 115, 100, 0, 60)}},
        {"whorls 34 apart stay two",
         {point(kWhorl, 100, 100, 0, 40), point(kWhorl, 134, 100, 0, 60)},
         {point(kWhorl, 100, 100, 0, 40), point(kWhorl, 134, 100, 0, 60)}},
        {"a core and a delta 6 apart both vanish",
         {point(kCore, 100, 100, 45, 40), point(kDelta, 100, 106, 0, 30), point(kCore, 10, 10, 45, 5)},
         {point(kCore, 10, 10, 45, 5)}},
        {"a core near a whorl is dropped",
         {point(kWhorl, 100, 100, 0, 40), point(kCore, 120, 100, 0, 60)},
         {point(kWhorl, 100, 100, 0, 40)}},
        {"of two deltas close together the weaker goes",
         {point(kDelta, 100, 100, 0, 40), point(kDelta, 120, 100, 0, 60)},
         {point(kDelta, 120, 100, 0, 60)}},
        {"two cores facing each other become a whorl",
         {point(kCore, 100, 100, 45, 40), point(kCore, 100, 110, 135, 60)},
         {point(kWhorl, 100, 105, 135, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EngineRecord> list = c.in;
        // The returned count is the only length that matters afterwards; records past it are not
        // checked.
        const int n = mergeCandidates(list.data(), static_cast<int>(list.size()));
        ASSERT_EQ(n, static_cast<int>(c.out.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(list[i].kind, c.out[i].kind) << i;
            // Unary plus promotes the coordinates to int before the comparison and the failure
            // message.
            EXPECT_EQ(+list[i].x, +c.out[i].x) << i;
            EXPECT_EQ(+list[i].y, +c.out[i].y) << i;
            EXPECT_EQ(list[i].quality, c.out[i].quality) << i;
        }
    }
}

TEST(SingularList, SelectionAgainstTheContrastReference) {
    // Strong points are kept and their qualities scaled to 0..63.
    std::vector<EngineRecord> list = {point(kCore, 100, 100, 45, 200, 200), point(kDelta, 60, 180, 0, 200, 190)};
    // With a reference of 200 both points are strong and both are kept.
    ASSERT_EQ(selectCandidates(list.data(), 2, 200), 2);
    EXPECT_EQ(list[0].kind, kCore);
    // The kept quality is rescaled from 0..255 to 0..63: 200 * 63 / 255 = 12600 / 255, truncated
    // to 49.
    EXPECT_EQ(list[0].quality, 200 * 63 / 255);
    EXPECT_EQ(list[1].kind, kDelta);

    // Best quality below 60 percent of R: everything is rejected, and with no
    // point left nothing can be recovered.
    list = {point(kCore, 100, 100, 45, 100, 100), point(kCore, 10, 10, 45, 90, 90)};
    // The best quality, 100, is below 60 percent of 200, which is 120.
    EXPECT_EQ(selectCandidates(list.data(), 2, 200), 0);

    // One delta kept: a rejected core comes back when the delta lies about
    // 75 degrees off its direction (the score is highest there).
    list = {point(kDelta, 100, 160, 135, 200, 200), point(kCore, 100, 100, 8, 80, 60)};
    const int n = selectCandidates(list.data(), 2, 200);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0].kind, kDelta);
    EXPECT_EQ(list[1].kind, kCore);
    list = {point(kDelta, 100, 160, 135, 200, 200), point(kCore, 100, 100, 45, 80, 60)};
    EXPECT_EQ(selectCandidates(list.data(), 2, 200), 1);
}

TEST(SingularList, ReferencePointAndPatternClass) {
    // No singular point: the reference point at (0, 0) with quality a; class 1.
    std::vector<EngineRecord> list(16);
    int n = 0;
    // The call appends one record and raises n by one.
    addReferencePoint(list.data(), n, 40);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0].kind, kReferencePoint);
    EXPECT_EQ(+list[0].x, 0);
    EXPECT_EQ(+list[0].y, 0);
    EXPECT_EQ(list[0].quality, 40);
    EXPECT_EQ(list[0].unused[0], 45);
    EXPECT_EQ(classifyPattern(list.data(), n), pattern::kPlain);
    EXPECT_EQ(patternFlagsOf(pattern::kPlain), 1);

    struct Case {
        const char* name;
        std::vector<EngineRecord> points;
        int patternClass;
    };
    const std::vector<Case> cases = {
        {"three cores", {point(kCore, 50, 50, 45, 30), point(kCore, 150, 50, 45, 30), point(kCore, 100, 150, 45, 30)},
         pattern::kUnclassifiable},
        {"a whorl with a core", {point(kWhorl, 50, 50, 45, 30), point(kCore, 150, 50, 45, 30)},
         pattern::kUnclassifiable},
        {"one delta", {point(kDelta, 50, 50, 45, 30)}, pattern::kUndecided},
        {"one core turned one way", {point(kCore, 50, 50, 20, 30)}, pattern::kLoopSideA},
        {"one core turned the other way", {point(kCore, 50, 50, 70, 30)}, pattern::kLoopSideB},
        {"a core right above its delta", {point(kCore, 100, 100, 45, 30), point(kDelta, 100, 160, 0, 30)},
         pattern::kTented},
        {"two deltas", {point(kDelta, 50, 150, 0, 30), point(kDelta, 150, 150, 0, 30)}, pattern::kUndecided},
        {"a whorl far from every delta", {point(kWhorl, 100, 100, 45, 30), point(kDelta, 20, 200, 0, 30)},
         pattern::kUndecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from sixteen zeroed records, so nothing from the previous case is read.
        list.assign(16, EngineRecord{});
        n = static_cast<int>(c.points.size());
        for (int i = 0; i < n; ++i) list[i] = c.points[i];
        addReferencePoint(list.data(), n, 60);
        EXPECT_EQ(list[n - 1].kind, kReferencePoint);
        const int cls = classifyPattern(list.data(), n);
        EXPECT_EQ(cls, c.patternClass);
        // Bit 0x80 of the flags must be set exactly when the class has any bit within 0x0F80.
        EXPECT_EQ((patternFlagsOf(cls) & 0x80) != 0, (cls & 0x0F80) != 0);
    }

    // The reference point takes the place of the core whose direction is
    // nearest to its own, and its quality is marked when the points do not
    // balance (a core alone).
    list.assign(16, EngineRecord{});
    list[0] = point(kCore, 70, 80, 40, 30);
    list[1] = point(kCore, 170, 80, 100, 20);
    n = 2;
    // Byte 40 is nearer 45 than byte 100 is, so the record takes the first core's position (70,
    // 80).
    addReferencePoint(list.data(), n, 60);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(+list[2].x, 70);
    EXPECT_EQ(+list[2].y, 80);
    // The expected quality is 20 with the 0x80 mark added, 148.
    EXPECT_EQ(list[2].quality, 20 + 0x80);
}

TEST(SingularList, FlagsFoldBackIntoTheClass) {
    // The classes include combinations such as 18 (16 and 2), 0xC0 and 1600 (1536 and 64); each
    // must come back unchanged after folding its own flags.
    for (int cls : {1, 2, 4, 16, 18, 64, 0x80, 0x100, 0xC0, 1536, 1600, 2048})
        EXPECT_EQ(foldPatternFlags(cls, patternFlagsOf(cls)), cls) << cls;
    EXPECT_EQ(foldPatternFlags(0, 0x80), 0x40);
    // A class that is already set is left as it is by the 0x80 flag.
    EXPECT_EQ(foldPatternFlags(0x100, 0x80), 0x100);
    EXPECT_EQ(foldPatternFlags(0, 0x2B), 0x17);
}
