// Feature stages 0..6 on synthetic prints with known orientation, bend and
// period, on edge-case fixtures, and on real FVC2002 images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;
using sptest::Grey;
using sptest::Pole;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<Codex> featuresOf(const Grey& g, int poison = -1) {
    auto e = sptest::engineFor(g, poison);
    e->singularPointCore(1);
    EXPECT_NE(e->requireFeaturePlane(plane::kPeriodFilterMean, 3, 1), nullptr);
    return e;
}

const std::uint8_t* planeOf(const Codex& e, int key, int level) {
    const std::uint8_t* p = e.planeIfExists(key, level);
    EXPECT_NE(p, nullptr) << "plane " << key << " at level " << level;
    return p;
}

// Level-1 pixels whose block lies at least `margin` blocks inside level 3.
template <class Fn>
void forInteriorLevel1(const Codex& e, int margin, Fn fn) {
    const Level& L1 = e.level[1];
    const Level& L3 = e.level[3];
    for (int y = 0; y < L1.height; ++y)
        for (int x = 0; x < L1.width; ++x) {
            const int bx = x >> 2, by = y >> 2;
            if (bx < margin || by < margin || bx >= L3.width - margin || by >= L3.height - margin) continue;
            fn(x, y, y * L1.width + x);
        }
}

double share(int hits, int total) { return total ? double(hits) / total : 0.0; }

}  // namespace

TEST(FeatureStages, RefinedOrientationFollowsParallelRidges) {
    for (double period : {6.0, 9.0}) {
        for (int angle = 0; angle < 180; angle += 15) {
            SCOPED_TRACE("period " + std::to_string(period) + " angle " + std::to_string(angle));
            auto e = featuresOf(sptest::parallelRidges(128, 128, period, angle));
            const std::uint8_t* o = planeOf(*e, plane::kRefinedOrientation, 1);
            const std::uint8_t* deviation = planeOf(*e, plane::kDeviation, 1);
            int worst = 0, bend = 0;
            forInteriorLevel1(*e, 2, [&](int, int, int i) {
                worst = std::max(worst, orientationDistance(o[i], angle));
                bend = std::max(bend, int(deviation[i]));
            });
            EXPECT_LE(worst, 5);
            // Straight ridges do not bend; off the axes the integer angle of
            // a vector sum can differ from the orientation by a degree or two.
            if (angle % 45 == 0)
                EXPECT_EQ(bend, 0);
            else
                EXPECT_LE(bend, 8);
        }
    }
}

TEST(FeatureStages, CirclesBendTowardsTheirCentre) {
    const double cx = 80, cy = 84;
    auto e = featuresOf(sptest::circleRidges(160, 168, 7.0, cx, cy));
    // The refined orientation follows the tangent outside the centre block and
    // the two blocks around it.
    const std::uint8_t* o = planeOf(*e, plane::kRefinedOrientation, 1);
    const std::uint8_t* deviation = planeOf(*e, plane::kDeviation, 1);
    int worst = 0, flat = 0;
    forInteriorLevel1(*e, 1, [&](int x, int y, int i) {
        const double px = 2 * x + 0.5, py = 2 * y + 0.5;
        if (std::hypot(px - cx, py - cy) < 20) return;
        const int tangent = static_cast<int>(std::lround(std::atan2(py - cy, px - cx) * 180 / kPi)) + 90;
        worst = std::max(worst, orientationDistance(o[i], tangent));
        flat += deviation[i] == 0;
    });
    EXPECT_LE(worst, 8);
    EXPECT_EQ(flat, 0);
    // The bend normal that the side selects points to the centre. (The side
    // is a block value: a level-1 pixel whose own orientation lies across the
    // 0/180 wrap from its block's would read it the other way round.)
    const Level& L3 = e->level[3];
    const std::uint8_t* o3 = planeOf(*e, plane::kRefinedOrientation, 3);
    const std::uint8_t* side3 = planeOf(*e, plane::kDeviationSide, 3);
    int outward = 0, n = 0;
    for (int y = 1; y < L3.height - 1; ++y)
        for (int x = 1; x < L3.width - 1; ++x) {
            const double px = 8 * x + 4, py = 8 * y + 4;
            if (std::hypot(px - cx, py - cy) < 12) continue;
            const int i = y * L3.width + x;
            const int normal = side3[i] == 1 ? o3[i] + 90 : o3[i] - 90;
            const int toCentre = static_cast<int>(std::lround(std::atan2(cy - py, cx - px) * 180 / kPi));
            int d = std::abs(normaliseAngle(normal) - normaliseAngle(toCentre));
            outward += (d > 180 ? 360 - d : d) >= 90;
            ++n;
        }
    EXPECT_EQ(outward, 0) << n;
}

// Distances are counted in steps of a digital line across the ridges. Near
// the axes the line meets every whole distance; on the diagonals it skips
// some (no step of a 30..60-degree line lies 5 or 12 pixels away, and 4 only
// at some phases), and the class nearest to a met distance takes the vote.
TEST(FeatureStages, PeriodOfStraightRidges) {
    for (int period : {4, 5, 6, 8, 10, 12}) {
        for (int angle = 0; angle <= 90; angle += 15) {
            const bool nearAxis = angle <= 15 || angle >= 75;
            if (!nearAxis && (period == 4 || period == 5 || period == 12)) continue;
            SCOPED_TRACE("period " + std::to_string(period) + " angle " + std::to_string(angle));
            auto e = featuresOf(sptest::parallelRidges(128, 128, period, angle));
            const std::uint8_t* cls = planeOf(*e, plane::kPeriodClass, 1);
            int hits = 0, n = 0;
            forInteriorLevel1(*e, 2, [&](int, int, int i) {
                hits += cls[i] == period;
                ++n;
            });
            EXPECT_GE(share(hits, n), 0.9);
        }
    }
}

// Ridges grown from noise along a loop's field: their local period wanders
// around 7 by about a pixel, so the classes gather at 7 and its neighbours.
TEST(FeatureStages, PeriodOfALoopAwayFromItsSingularBlocks) {
    const Grey g = sptest::zeroPoleRidges(176, 200, 7.0, {{88, 70, kCore}, {60, 150, kDelta}}, 90, true);
    auto e = featuresOf(g);
    const std::uint8_t* cls = planeOf(*e, plane::kPeriodClass, 1);
    const std::uint8_t* mark = planeOf(*e, plane::kSingularMark, 3);
    const Level& L3 = e->level[3];
    int count[16] = {}, n = 0;
    forInteriorLevel1(*e, 2, [&](int x, int y, int i) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int sx = (x >> 2) + dx, sy = (y >> 2) + dy;
                if (sx >= 0 && sy >= 0 && sx < L3.width && sy < L3.height && mark[sy * L3.width + sx] != 0) return;
            }
        ++count[cls[i] & 15];
        ++n;
    });
    EXPECT_GT(n, 1000);
    for (int k = 3; k <= 12; ++k) EXPECT_LE(count[k], count[7]) << k;
    EXPECT_GE(share(count[6] + count[7] + count[8], n), 0.95);
    int marked = 0;
    for (int i = 0; i < L3.size; ++i) marked += isSingular(mark[i]);
    EXPECT_EQ(marked, 2);
}
