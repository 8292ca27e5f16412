// The singular-point check of the integral list on hand-made head records:
// window rules, reinterpretation rules, class agreement, the hypotheses it
// builds and what they map, and that every record leaves a check unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "tools/matcheval/IntegralEvaluation.h"

namespace {

using dy6t::AlignmentHypothesis;
using dy6t::CCompar;
using dy6t::ComparFingerRecord;
using dy6t::ComparPoint;
using dy6t::ComparSideId;

constexpr int kLoopFlags = 0x10;
constexpr int kArchFlags = 0x03;
constexpr int kWhorlFlags = 0x40;

ComparFingerRecord record(int refX, int refY, int flags, int period = 85) {
    ComparFingerRecord r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.width = 300;
    r.height = 400;
    r.formatLetter = 'I';
    r.quality = 50;
    r.ridgePeriod = period;
    r.patternFlags = flags;
    r.refX = refX;
    r.refY = refY;
    r.headByte15 = 20;
    r.headByte16 = 20;
    r.centroidX = 150;
    r.centroidY = 200;
    return r;
}

void addCore(ComparFingerRecord& r, int x, int y, int angle) {
    r.cores[r.coreCount++] = {x, y, angle, 0, 0, 20, r.ridgePeriod, 0};
}
void addDelta(ComparFingerRecord& r, int x, int y, int angle) {
    r.deltas[r.deltaCount++] = {x, y, angle, 0, 0, 20, r.ridgePeriod, 0};
}
void setWhorl(ComparFingerRecord& r, int x, int y) {
    r.whorlCount = 1;
    r.whorlX = r.refX = x;
    r.whorlY = r.refY = y;
    r.whorlPeriod = r.ridgePeriod;
    r.whorlQuality = 20;
}

bool sameBytes(const ComparFingerRecord& a, const ComparFingerRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class IntegralCheck : public ::testing::Test {
protected:
    std::unique_ptr<CCompar> m = std::make_unique<CCompar>();

    // One check of B against A; the records must come out as they went in.
    int check(const ComparFingerRecord& b, const ComparFingerRecord& a) {
        m->sideB.record = b;
        m->sideA.record = a;
        const int r = m->IntegralCompare();
        EXPECT_TRUE(sameBytes(m->sideB.record, b)) << "side B's record changed";
        EXPECT_TRUE(sameBytes(m->sideA.record, a)) << "side A's record changed";
        return r;
    }
    const AlignmentHypothesis& first() const { return m->hypotheses[0]; }
};

// Without singular points both sides stand on their reference points: one
// hypothesis from B's to A's, its windows widened to at least 60, or opened
// to 300 x 180 when a reference point is not usable.
TEST_F(IntegralCheck, ReferenceHypothesisAndUsableReferencePoints) {
    struct Case {
        int refX, refY;
        int displacement, angle;
    };
    const Case cases[] = {
        {10, 300, 79, 60},  // usable: D = max(20, T * 3 / 2) = 79, W = 60
        {200, 10, 79, 60},
        {10, 15, 300, 180},  // both coordinates below 20: not usable
        {19, 19, 300, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refX) + "," + std::to_string(c.refY));
        const ComparFingerRecord b = record(c.refX, c.refY, kLoopFlags);
        const ComparFingerRecord a = record(140, 210, kLoopFlags);
        ASSERT_EQ(check(b, a), 1);
        ASSERT_EQ(m->hypothesisCount, 1);
        EXPECT_EQ(first().sourceX, c.refX);
        EXPECT_EQ(first().sourceY, c.refY);
        EXPECT_EQ(first().destinationX, 140);
        EXPECT_EQ(first().destinationY, 210);
        EXPECT_EQ(first().rotation, 0);
        EXPECT_FLOAT_EQ(first().scale, 1.0f);
        EXPECT_EQ(first().displacementWindow, c.displacement);
        EXPECT_EQ(first().angleWindow, c.angle);
    }
}

// Neither side has a point nor a marked class: the unusable reference point
// becomes the image centre for the check only.
TEST_F(IntegralCheck, UnplacedSideTakesItsImageCentre) {
    const ComparFingerRecord b = record(5, 5, 0x01);
    const ComparFingerRecord a = record(150, 180, 0x01);
    ASSERT_EQ(check(b, a), 1);
    EXPECT_EQ(first().sourceX, 150);
    EXPECT_EQ(first().sourceY, 200);
    EXPECT_EQ(first().displacementWindow, 260);
    EXPECT_EQ(first().angleWindow, 60);
}

// Side B's non-empty class fields count in full; a check whose classes then
// share no bit fails whatever the points say.
TEST_F(IntegralCheck, ClassesMustShareABitAfterFillingSideB) {
    struct Case {
        int flagsB, flagsA;
        bool compatible;
    };
    const Case cases[] = {
        {0x04, 0x08, true},   // B's loop field filled to 0x0C
        {0x10, 0x20, true},
        {0x04, 0x10, false},  // different fields
        {0x40, 0x10, false},
        {0x10, 0x03, false},
        {0x00, 0x10, false},  // nothing to share
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flagsB) + " vs " + std::to_string(c.flagsA));
        ComparFingerRecord b = record(150, 160, c.flagsB), a = record(150, 160, c.flagsA);
        addCore(b, 150, 160, 270);
        addCore(a, 150, 160, 270);
        EXPECT_EQ(check(b, a) > 0, c.compatible);
        if (!c.compatible) { EXPECT_EQ(m->hypothesisCount, 0); }
    }
}

// A whorl on one side and, on the other, two close cores turned against each
// other: the cores become a whorl at their midpoint, and the check compares
// whorl with whorl.
TEST_F(IntegralCheck, TwoCloseOpposedCoresMergeIntoAWhorl) {
    struct Case {
        int angle2;  // second core's angle; the first's is 0
        int gap;     // distance of the two cores
        bool merged;
    };
    const Case cases[] = {
        {180, 20, true}, {120, 30, true}, {240, 40, true},
        {118, 20, false},  // less than 120 degrees apart
        {180, 64, false},  // not below 85 * 6 / 8 = 63
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle2) + " at " + std::to_string(c.gap));
        ComparFingerRecord b = record(0, 0, kWhorlFlags);
        setWhorl(b, 160, 190);
        ComparFingerRecord a = record(140, 150, kLoopFlags);
        addCore(a, 140, 150, 0);
        addCore(a, 140 + c.gap, 150, c.angle2);
        const int r = check(b, a);
        if (!c.merged) {
            EXPECT_EQ(r, -1);
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(first().sourceX, 160);
        EXPECT_EQ(first().sourceY, 190);
        EXPECT_EQ(first().destinationX, 140 + c.gap / 2);
        EXPECT_EQ(first().destinationY, 150);
    }
}

// One core at the reference point and one delta: when the core points at the
// delta within 25 degrees (side B) or 27 degrees (side A), the side also
// counts as an arch, and matches a plain arch.
TEST_F(IntegralCheck, CorePointingAtItsDeltaCountsAsArch) {
    struct Case {
        ComparSideId side;
        int offset;  // core angle minus the direction to the delta
        bool arch;
    };
    const Case cases[] = {
        {ComparSideId::B, 24, true},  {ComparSideId::B, -24, true}, {ComparSideId::B, 25, false},
        {ComparSideId::A, 26, true},  {ComparSideId::A, -26, true}, {ComparSideId::A, 27, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side == ComparSideId::A ? "A " : "B ") + std::to_string(c.offset));
        ComparFingerRecord loop = record(150, 160, kLoopFlags);
        addCore(loop, 150, 160, 90 + c.offset);  // the delta lies straight below: 90 degrees
        addDelta(loop, 150, 260, 0);
        const ComparFingerRecord arch = record(150, 200, kArchFlags);
        const int r = c.side == ComparSideId::B ? check(loop, arch) : check(arch, loop);
        EXPECT_EQ(r > 0, c.arch);
    }
}

// Several thresholds use side A's ridge period on both sides: a core and a
// delta 40 pixels apart are dropped as too close (leaving an arch) when the
// other side, on side A, has period 120, but not when they are on side A
// with their own period of 60.
TEST_F(IntegralCheck, SwappingTheSidesCanChangeTheResult) {
    ComparFingerRecord loop = record(150, 160, kLoopFlags, 60);
    addCore(loop, 150, 160, 270);
    addDelta(loop, 150, 200, 0);
    const ComparFingerRecord arch = record(150, 200, kArchFlags, 100);
    EXPECT_GT(check(loop, arch), 0);
    EXPECT_EQ(check(arch, loop), -1);
}

// Side B's points are a turned, scaled and shifted copy of side A's (ridge
// periods scaled alike): the first hypothesis carries B's points onto A's
// within its windows.
TEST_F(IntegralCheck, HypothesisMapsATransformedCopyBack) {
    struct Pattern {
        const char* name;
        int maxTurn;  // turns the check must accept
    };
    const double pi = std::acos(-1.0);
    for (const Pattern& pattern : {Pattern{"loop", 45}, Pattern{"whorl", 30}}) {
        const bool whorl = std::string(pattern.name) == "whorl";
        ComparFingerRecord a = record(150, 160, whorl ? kWhorlFlags : kLoopFlags);
        a.refAngle = 100;
        if (whorl) {
            setWhorl(a, 150, 160);
            addDelta(a, 70, 250, 40);
            addDelta(a, 240, 260, 130);
        } else {
            addCore(a, 150, 160, 270);
            addDelta(a, 90, 260, 30);
        }
        for (int turn : {-pattern.maxTurn, -15, 0, 10, pattern.maxTurn}) {
            for (double f : {0.9, 1.0, 1.1}) {
                SCOPED_TRACE(std::string(pattern.name) + " turn " + std::to_string(turn) + " scale " +
                             std::to_string(f));
                const double c = std::cos(turn * pi / 180), s = std::sin(turn * pi / 180);
                const auto moved = [&](int x, int y) {
                    const double dx = x - 150, dy = y - 160;
                    return ComparPoint{int(std::lround(150 + 25 + f * (c * dx - s * dy))),
                                       int(std::lround(160 - 18 + f * (s * dx + c * dy)))};
                };
                const auto turned = [&](int angle) { return ((angle + turn) % 360 + 360) % 360; };
                ComparFingerRecord b = record(0, 0, a.patternFlags, int(std::lround(85 * f)));
                const ComparPoint ref = moved(a.refX, a.refY);
                b.refAngle = turned(a.refAngle);
                if (whorl) setWhorl(b, ref.x, ref.y);
                b.refX = ref.x;
                b.refY = ref.y;
                for (int i = 0; i < a.coreCount; ++i) {
                    const ComparPoint p = moved(a.cores[i].x, a.cores[i].y);
                    addCore(b, p.x, p.y, turned(a.cores[i].angle));
                }
                for (int i = 0; i < a.deltaCount; ++i) {
                    const ComparPoint p = moved(a.deltas[i].x, a.deltas[i].y);
                    addDelta(b, p.x, p.y, turned(a.deltas[i].angle));
                }
                ASSERT_GE(check(b, a), 1);
                const AlignmentHypothesis& h = first();
                EXPECT_LE(std::abs(((h.rotation + turn) % 360 + 540) % 360 - 180), 3) << h.rotation;
                EXPECT_NEAR(h.scale, 1 / f, 0.03);
                // Every point of B carried by the hypothesis lands near its partner.
                const auto carry = [&](int x, int y) { return matcheval::carry(m->tables, h, x, y); };
                for (int i = 0; i < a.deltaCount; ++i) {
                    const ComparPoint p = carry(b.deltas[i].x, b.deltas[i].y);
                    EXPECT_LE(std::hypot(p.x - a.deltas[i].x, p.y - a.deltas[i].y), 6.0) << "delta " << i;
                }
                const ComparPoint p = carry(b.refX, b.refY);
                EXPECT_LE(std::hypot(p.x - a.refX, p.y - a.refY), 6.0) << "reference point";
            }
        }
    }
}

// A side-B delta and a side-A delta whose radii differ by more than
// max(D, 65) are not paired.
TEST_F(IntegralCheck, DeltaRadiusGate) {
    struct Case {
        int D, difference;
        bool passes;
    };
    const Case cases[] = {{40, 65, true}, {40, 66, false}, {100, 100, true}, {100, 101, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.D) + "/" + std::to_string(c.difference));
        m->integralWork.deltaTableB[0] = {-1, 100, 200};
        m->integralWork.deltaTableA[0] = {-1, 100 + c.difference, 200};
        EXPECT_EQ(m->DeltaPairTest(0, 0, c.D, 40) == 0, c.passes);
    }
}

// Once the table holds 20 hypotheses no builder adds to it.
TEST_F(IntegralCheck, NothingIsAddedToAFullTable) {
    // A loop against itself leaves the set-up of a check that builds from the
    // core pair and the delta positions.
    ComparFingerRecord loop = record(150, 160, kLoopFlags);
    addCore(loop, 150, 160, 270);
    addDelta(loop, 90, 260, 30);
    ComparFingerRecord two = record(150, 160, kLoopFlags);
    addCore(two, 150, 160, 270);
    addDelta(two, 90, 260, 30);
    addDelta(two, 230, 250, 150);
    for (const auto& pair : {std::make_pair(loop, loop), std::make_pair(two, two)}) {
        ASSERT_GE(check(pair.first, pair.second), 1);
        m->sideB.record = pair.first;
        m->sideA.record = pair.second;
        for (int i = 0; i < dy6t::kComparHypotheses; ++i) m->hypotheses[i] = {i, i, i, i, i, float(i), i, i};
        m->hypothesisCount = dy6t::kComparHypotheses;
        AlignmentHypothesis before[dy6t::kComparHypotheses];
        std::memcpy(before, m->hypotheses, sizeof before);
        const ComparPoint core{150, 160};
        m->DeltaHypotheses(core, core, 0, 1.0f, 60, 40);
        m->DeltaPositionHypotheses(60, 40);
        m->BuildFromSets(1);
        m->BuildFromSets(0);
        EXPECT_EQ(m->hypothesisCount, dy6t::kComparHypotheses);
        EXPECT_EQ(std::memcmp(before, m->hypotheses, sizeof before), 0);
    }
}

}  // namespace
