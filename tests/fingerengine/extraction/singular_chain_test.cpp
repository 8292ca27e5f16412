// The singular-point chain on synthetic ridge images with known orientation
// fields and singular points, and on real FVC2002 images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;
using sptest::Grey;
using sptest::Pole;

namespace {

constexpr double kPeriod = 7.0;  // ridge period at the working resolution

std::string describe(const Codex& e, int count) {
    std::string s;
    char buf[96];
    for (int i = 0; i < count; ++i) {
        const EngineRecord& r = e.singularPoints[i];
        std::snprintf(buf, sizeof buf, "[kind %d at %d,%d dir %d q %d] ", r.kind, r.x, r.y, r.direction, r.quality);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "class %d", e.patternClass);
    return s + buf;
}

struct Expected {
    int kind;
    double x;
    double y;
};

// Every expected point is found once, by kind, within `tolerance` pixels;
// no other whorl, core or delta is reported.
void expectPoints(const Codex& e, int count, const std::vector<Expected>& expected, double tolerance,
                  int tolerated = 0) {
    std::vector<bool> used(count, false);
    int real = 0;
    for (int i = 0; i < count; ++i) real += e.singularPoints[i].kind != kReferencePoint;
    EXPECT_GE(real, static_cast<int>(expected.size())) << describe(e, count);
    EXPECT_LE(real, static_cast<int>(expected.size()) + tolerated) << describe(e, count);
    for (const Expected& x : expected) {
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            const EngineRecord& r = e.singularPoints[i];
            if (used[i] || r.kind != x.kind) continue;
            if (std::hypot(r.x - x.x, r.y - x.y) <= tolerance) used[i] = found = true;
        }
        EXPECT_TRUE(found) << "kind " << x.kind << " at " << x.x << "," << x.y << ": " << describe(e, count);
    }
}

}  // namespace

TEST(SingularChain, BlockOrientationFollowsParallelRidges) {
    for (int angle : {0, 10, 25, 45, 60, 80, 90, 105, 135, 160, 175}) {
        const Grey g = sptest::parallelRidges(200, 200, kPeriod, angle);
        auto e = sptest::engineFor(g);
        e->clipStrengthPeaks();
        const std::uint8_t* orientation = e->planeIfExists(spplane::kFittedOrientation, 3);
        ASSERT_NE(orientation, nullptr);
        const Level& L = e->level[3];
        int worst = 0;
        for (int y = 2; y < L.height - 2; ++y)
            for (int x = 2; x < L.width - 2; ++x) {
                const int d = orientationDistance(orientation[y * L.width + x], angle);
                worst = d > worst ? d : worst;
            }
        EXPECT_LE(worst, 5) << "ridges at " << angle << " degrees";
        // No singular block on parallel ridges.
        const std::uint8_t* state = e->planeIfExists(spplane::kBlockState, 3);
        for (int i = 0; i < L.size; ++i) EXPECT_TRUE(state[i] == 0 || state[i] == 128) << angle;
    }
}

// The candidates after merging: the kinds, counts and places of the field's
// singular points (a perfect circle whorl may also leave one core next to the
// whorl, because the last candidate of the list is never the one a merge
// rule starts from).
TEST(SingularChain, FindsSingularPointsOfAnalyticFields) {
    struct Case {
        const char* name;
        Grey image;
        std::vector<Expected> expected;
        int tolerated;  // extra points allowed
    };
    const int W = 240, H = 280;
    std::vector<Case> cases;
    cases.push_back({"whorl", sptest::circleRidges(W, H, kPeriod, 120, 140), {{kWhorl, 120, 140}}, 1});
    cases.push_back({"loop",
                     sptest::zeroPoleRidges(W, H, kPeriod, {{120, 110, kCore}, {70, 200, kDelta}}, 0),
                     {{kCore, 120, 110}, {kDelta, 70, 200}}, 0});
    cases.push_back({"delta", sptest::zeroPoleRidges(W, H, kPeriod, {{120, 140, kDelta}}, 90), {{kDelta, 120, 140}}, 0});
    cases.push_back({"arch", sptest::zeroPoleRidges(W, H, kPeriod, {{120, -400, kCore}, {120, 700, kDelta}}, 0), {}, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(c.image);
        int R = 0;
        const int n = collectSingularCandidates(*e, 1, &R);
        // Blocks are 8 pixels: a point within two blocks of the field's own
        // singular point is at the right place.
        expectPoints(*e, n, c.expected, 16, c.tolerated);
    }
}

namespace {

struct CoreResult {
    std::vector<EngineRecord> points;
    int patternClass;
    std::vector<std::uint8_t> flags;  // plane 128 of level 3, which the feature chain keeps
};

CoreResult runCore(const Grey& g, int poison) {
    auto e = sptest::engineFor(g, poison);
    e->singularPointCore(1);
    CoreResult r{std::vector<EngineRecord>(e->singularPoints, e->singularPoints + e->singularCount),
                 e->patternClass, {}};
    const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, 3);
    if (flags) r.flags.assign(flags, flags + e->level[3].size);
    return r;
}

}  // namespace

TEST(SingularChain, RunsOnRealImagesWithSaneResults) {
    static const int kClasses[] = {1, 2, 4, 16, 6, 18, 64, 0x80, 0x100, 0xC0, 0x140, 1536, 1600, 2048};
    for (const std::string& name : sptest::fvcSuite()) {
        SCOPED_TRACE(name);
        const Grey g = sptest::loadFvc(name);
        auto e = sptest::engineFor(g);
        e->singularPointCore(1);
        ASSERT_GE(e->singularCount, 1);  // the reference point at least
        ASSERT_LE(e->singularCount, kSingularListCapacity);
        int references = 0;
        for (int i = 0; i < e->singularCount; ++i) {
            const EngineRecord& r = e->singularPoints[i];
            EXPECT_TRUE(r.kind == kWhorl || r.kind == kCore || r.kind == kDelta || r.kind == kReferencePoint);
            EXPECT_LT(r.direction, 180);
            EXPECT_GE(+r.x, 0);
            EXPECT_GE(+r.y, 0);
            EXPECT_LT(+r.x, g.width);
            EXPECT_LT(+r.y, g.height);
            if (r.kind == kReferencePoint)
                ++references;
            else
                EXPECT_LE(r.quality, 63);
        }
        EXPECT_EQ(references, 1);
        bool known = false;
        for (int c : kClasses) known = known || e->patternClass == c;
        EXPECT_TRUE(known) << e->patternClass;
        EXPECT_EQ(e->patternFlags, patternFlagsOf(e->patternClass));
        // The scratch and released planes are gone; the block flags stay.
        EXPECT_LT(e->planeExists(plane::kSingularMark, 1), 0);
        EXPECT_LT(e->planeExists(plane::kScratchFirst, 1), 0);
        EXPECT_GE(e->planeExists(plane::kBlockFlags, 3), 0);
        EXPECT_GE(e->planeExists(plane::kSavedGradientAngle, 0), 0);

        // The list goes into a template and comes back.
        int size = 0;
        ASSERT_GT(e->measureTemplate(&size), 0);
        std::vector<std::uint8_t> t(size);
        ASSERT_EQ(e->writeTemplate(t.data()), size);
        EngineRecord back[16];
        ASSERT_EQ(unpackSingularPoints(back, 16, t.data(), t.size()), e->singularCount);
        for (int i = 0; i < e->singularCount; ++i) {
            EXPECT_EQ(+back[i].x, +e->singularPoints[i].x);
            EXPECT_EQ(back[i].kind, e->singularPoints[i].kind);
        }
    }
}

// Planes are filled with a poison byte when they are created: a stage that
// read a byte no stage wrote would make the results depend on it.
TEST(SingularChain, ResultsDoNotDependOnUnwrittenPlaneBytes) {
    for (const std::string& name : {sptest::fvcSuite()[0], sptest::fvcSuite()[4], sptest::fvcSuite()[10]}) {
        SCOPED_TRACE(name);
        const Grey g = sptest::loadFvc(name);
        const CoreResult a = runCore(g, 0x00), b = runCore(g, 0xA5);
        ASSERT_EQ(a.points.size(), b.points.size());
        EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(EngineRecord)), 0);
        EXPECT_EQ(a.patternClass, b.patternClass);
        EXPECT_EQ(a.flags, b.flags);
    }
}

TEST(SingularChain, MissingWorkingImageIsRefused) {
    Codex e;
    e.setPlaneLimits(CBase::kRunLimits);
    e.layoutLevels(64, 64);
    ASSERT_TRUE(e.allocatePlaneBlock(true));
    ASSERT_TRUE(e.allocateDerivativeBuffers());
    EXPECT_THROW(e.computeGradients(), int);
    EXPECT_THROW(e.singularPointCore(1), int);
}

TEST(SingularChain, FlatImageGivesNoSingularPoint) {
    auto e = sptest::engineFor(sptest::flatImage(96, 96, 128));
    e->singularPointCore(1);
    ASSERT_EQ(e->singularCount, 1);
    EXPECT_EQ(e->singularPoints[0].kind, kReferencePoint);
    EXPECT_EQ(+e->singularPoints[0].x, 0);
    EXPECT_EQ(+e->singularPoints[0].y, 0);
    EXPECT_EQ(e->patternClass, pattern::kPlain);
}

TEST(SingularChain, UniformImageGivesNeutralDirectionPlanes) {
    auto e = sptest::engineFor(sptest::flatImage(64, 72, 90));
    e->computeGradients();  // every magnitude falls into bin 0: the normalising level is 0
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* p = e->planeIfExists(plane::kGradientFirst + k, 0);
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < e->level[0].size; ++i) ASSERT_EQ(p[i], 127) << k << " " << i;
    }
    EXPECT_EQ(std::memcmp(e->planeIfExists(plane::kGrey, 0), e->planeIfExists(0, 0), 64 * 72), 0);
}

TEST(SingularChain, PlanesLeftByTheChain) {
    const Grey g = sptest::loadFvc(sptest::fvcSuite()[1]);
    auto e = sptest::engineFor(g);
    e->buildOrientationPyramid(1);
    const Level& L3 = e->level[3];
    const std::uint8_t* type = e->planeIfExists(plane::kSingularMark, 3);
    const std::uint8_t* number = e->planeIfExists(spplane::kSingularNumber, 3);
    ASSERT_NE(type, nullptr);
    ASSERT_NE(number, nullptr);
    // Border blocks never get a type or a number; numbers run 0, 1, ... in
    // raster order over the typed blocks.
    int next = 0;
    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const int i = y * L3.width + x;
            const bool border = x == 0 || y == 0 || x == L3.width - 1 || y == L3.height - 1;
            if (border) {
                EXPECT_EQ(type[i], 0);
                EXPECT_EQ(number[i], 255);
            }
            EXPECT_TRUE(type[i] == 0 || type[i] == kWhorl || type[i] == kCore || type[i] == kDelta);
            if (type[i] && number[i] >= next) {
                EXPECT_EQ(number[i], next);
                next = number[i] + 1;
            }
        }
    // The finer levels hold the block values by the parent rule.
    for (int level = 1; level <= 2; ++level) {
        const Level& L = e->level[level];
        const std::uint8_t* fine = e->planeIfExists(plane::kSingularMark, level);
        ASSERT_NE(fine, nullptr);
        const int k = 3 - level;
        for (int y = 0; y < L.height; ++y)
            for (int x = 0; x < L.width; ++x)
                ASSERT_EQ(fine[y * L.width + x], type[(y >> k) * L3.width + (x >> k)]) << level;
    }
    // Orientation vectors on levels 3..1, the saved gradients on level 0, and
    // no scratch plane anywhere.
    for (int level = 1; level <= 3; ++level) {
        EXPECT_GE(e->planeExists(spplane::kPyramidOrientation, level), 0);
        EXPECT_GE(e->planeExists(spplane::kVectorMagnitude, level), 0);
    }
    for (int level = 0; level <= 3; ++level)
        for (int key = plane::kScratchFirst; key <= plane::kScratchFirst + 3; ++key)
            EXPECT_LT(e->planeExists(key, level), 0) << key << " at " << level;
    EXPECT_GE(e->planeExists(plane::kSavedGradientAngle, 0), 0);
    EXPECT_GE(e->planeExists(plane::kSavedGradientMagnitude, 0), 0);
    EXPECT_GE(e->planeExists(spplane::kAgreementStrength, 3), 0);
    for (int t = 0; t < 4; ++t) {
        EXPECT_LT(e->planeExists(plane::kAxisAngleFirst + t, 3), 0);
        EXPECT_GE(e->planeExists(spplane::kAxisCopyAngle + t, 3), 0);
        EXPECT_GE(e->planeExists(spplane::kAxisCopyStrength + t, 3), 0);
    }
}

// A working size 4 more than a multiple of 8 leaves the last block row and
// column half-covered: coarse-to-fine copies take each pixel's parent and
// stay inside every level.
TEST(SingularChain, OddBlockGridSizes) {
    const Grey g = sptest::zeroPoleRidges(84, 100, kPeriod, {{40, 40, kCore}, {20, 80, kDelta}}, 0);
    auto e = sptest::engineFor(g);
    ASSERT_EQ(e->level[3].width, 11);
    ASSERT_EQ(e->level[3].height, 13);
    e->buildOrientationPyramid(1);
    for (int key : {plane::kSingularMark, spplane::kSingularNumber, plane::kSingularDirection, plane::kDeviationSide}) {
        const std::uint8_t* coarse = e->planeIfExists(key, 3);
        const std::uint8_t* fine = e->planeIfExists(key, 1);
        ASSERT_NE(coarse, nullptr);
        ASSERT_NE(fine, nullptr);
        const Level& L1 = e->level[1];
        for (int y = 0; y < L1.height; ++y)
            for (int x = 0; x < L1.width; ++x)
                ASSERT_EQ(fine[y * L1.width + x], coarse[(y >> 2) * e->level[3].width + (x >> 2)]) << key;
    }
    e->singularPointCore(1);
    EXPECT_GE(e->singularCount, 1);
}

// The support of a candidate is counted over blocks around it, reaching past
// the patch that the reliable region leaves out around every singular point:
// real cores survive selection. Places were checked by eye on the plane dump
// (DB2 at its 569 dpi, so its images are scaled less); two impressions of
// each of two fingers agree on the loop side.
TEST(SingularChain, CoresOfRealFingersSurviveSelection) {
    struct Case {
        const char* name;
        int x, y;  // the core in working-image pixels
        int patternClass;
    };
    const Case cases[] = {
        {"DB1_B/106_1", 111, 69, pattern::kLoopSideA},  {"DB1_B/106_4", 137, 219, pattern::kLoopSideA},
        {"DB1_B/107_1", 137, 115, pattern::kLoopSideA}, {"DB2_B/109_1", 134, 173, pattern::kLoopSideB},
        {"DB2_B/109_3", 99, 256, pattern::kLoopSideB}, {"DB3_B/103_1", 99, 159, pattern::kLoopSideB},
        {"DB4_B/105_1", 97, 169, pattern::kLoopSideB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(sptest::loadFvc(std::string("fingerprints/fvc2002/") + c.name + ".tif"));
        e->singularPointCore(1);
        expectPoints(*e, e->singularCount, {{kCore, double(c.x), double(c.y)}}, 16);
        EXPECT_EQ(e->patternClass, c.patternClass) << describe(*e, e->singularCount);
    }
}

// The analytic fields after selection: the loop keeps its core and delta,
// the delta field its delta, the arch nothing; the circle whorl keeps its
// whorl (and may keep the core that merging leaves next to it).
TEST(SingularChain, SyntheticPatternsKeepTheirPointsAfterSelection) {
    struct Case {
        const char* name;
        Grey image;
        std::vector<Expected> expected;
        int tolerated;
        int patternClass;  // -1: not checked
    };
    const int W = 240, H = 280;
    std::vector<Case> cases;
    cases.push_back({"loop", sptest::zeroPoleRidges(W, H, kPeriod, {{120, 110, kCore}, {70, 200, kDelta}}, 0),
                     {{kCore, 120, 110}, {kDelta, 70, 200}}, 0, pattern::kLoopSideA});
    cases.push_back({"delta", sptest::zeroPoleRidges(W, H, kPeriod, {{120, 140, kDelta}}, 90),
                     {{kDelta, 120, 140}}, 0, pattern::kUndecided});
    cases.push_back({"arch", sptest::zeroPoleRidges(W, H, kPeriod, {{120, -400, kCore}, {120, 700, kDelta}}, 0), {},
                     0, pattern::kPlain});
    cases.push_back({"whorl", sptest::circleRidges(W, H, kPeriod, 120, 140), {{kWhorl, 120, 140}}, 1, -1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(c.image);
        e->singularPointCore(1);
        expectPoints(*e, e->singularCount, c.expected, 16, c.tolerated);
        if (c.patternClass >= 0) {
            EXPECT_EQ(e->patternClass, c.patternClass) << describe(*e, e->singularCount);
        }
    }
}
