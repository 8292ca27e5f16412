// The singular-point chain on synthetic ridge images with known orientation
// fields and singular points, and on real FVC2002 images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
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
