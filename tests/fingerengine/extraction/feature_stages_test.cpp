// Feature stages 0..6 on synthetic prints with known orientation, bend and
// period, on edge-case fixtures, and on real FVC2002 images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "planedump/periodcheck.h"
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

namespace {

double meanOf(const Codex& e, int key, int level) {
    const std::uint8_t* p = planeOf(e, key, level);
    double sum = 0;
    for (int i = 0; i < e.level[level].size; ++i) sum += p[i];
    return sum / e.level[level].size;
}

Grey withNoise(Grey g, double sigma, std::uint32_t seed) {
    for (auto& v : g.pixels) {
        // Sum of four uniform draws: close enough to a normal law.
        double s = 0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            s += ((seed >> 8) & 0xFFFF) / 65536.0 - 0.5;
        }
        v = static_cast<std::uint8_t>(std::clamp(std::lround(v + s * sigma * std::sqrt(3.0)), 0L, 255L));
    }
    return g;
}

Grey blurred(const Grey& g, int r) {
    Grey out = g;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = std::clamp(x + dx, 0, g.width - 1), yy = std::clamp(y + dy, 0, g.height - 1);
                    sum += g.pixels[yy * g.width + xx];
                    ++n;
                }
            out.pixels[y * g.width + x] = static_cast<std::uint8_t>((sum + n / 2) / n);
        }
    return out;
}

}  // namespace

TEST(FeatureStages, QualityFallsWithNoiseAndBlur) {
    const Grey clean = sptest::zeroPoleRidges(160, 176, 7.0, {{80, 60, kCore}, {50, 140, kDelta}}, 90, true);
    double q[3];
    const Grey prints[3] = {clean, withNoise(clean, 40, 99), blurred(clean, 3)};
    for (int k = 0; k < 3; ++k) q[k] = meanOf(*featuresOf(prints[k]), plane::kRidgeQuality, 1);
    EXPECT_GT(q[0], q[1]);
    EXPECT_GT(q[1], q[2]);
}

TEST(FeatureStages, FlatImageHasNoReliableRidges) {
    auto e = featuresOf(sptest::flatImage(96, 104, 140));
    const std::uint8_t* smoothed = planeOf(*e, plane::kSmoothedOrientation, 3);
    for (int level = 1; level <= 3; ++level) {
        const Level& L = e->level[level];
        const std::uint8_t* reliability = planeOf(*e, plane::kRidgeReliability, level);
        const std::uint8_t* quality = planeOf(*e, plane::kRidgeQuality, level);
        const std::uint8_t* period = planeOf(*e, plane::kPeriodClass, level);
        const std::uint8_t* refined = planeOf(*e, plane::kRefinedOrientation, level);
        for (int y = 0; y < L.height; ++y)
            for (int x = 0; x < L.width; ++x) {
                const int i = y * L.width + x;
                ASSERT_EQ(reliability[i], 127) << level;
                ASSERT_EQ(quality[i], 0) << level;
                // No votes: the default class.
                ASSERT_EQ(period[i], period::kDefaultClass) << level;
                // No gradient: every block vector has the least length, along
                // the smoothed block orientation.
                const int k = 3 - level;
                ASSERT_LE(orientationDistance(refined[i], smoothed[(y >> k) * e->level[3].width + (x >> k)]), 1);
            }
    }
}

namespace {

EngineRecord point(int kind, int x, int y, int direction = 0) {
    EngineRecord r{};
    r.kind = static_cast<std::uint8_t>(kind);
    r.x = x;
    r.y = y;
    r.direction = static_cast<std::uint8_t>(direction);
    return r;
}

// An engine after the singular-point core on straight ridges, with its list
// replaced by `points`, and stage 0 run on that list.
std::unique_ptr<Codex> markedWith(const std::vector<EngineRecord>& points) {
    auto e = sptest::engineFor(sptest::parallelRidges(128, 136, 7.0, 30));
    e->singularPointCore(1);
    e->singularCount = static_cast<int>(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) e->singularPoints[i] = points[i];
    e->markSingularPoints(1);
    return e;
}

int markAt(const Codex& e, int bx, int by) { return e.planeIfExists(plane::kSingularMark, 3)[by * e.level[3].width + bx]; }

}  // namespace

TEST(FeatureStages, SingularMarksAndTheirNeighbours) {
    struct Case {
        const char* name;
        std::vector<EngineRecord> points;
        int bx, by;  // the block looked at
        int mark;
    };
    const std::vector<Case> cases = {
        {"on a core", {point(kCore, 44, 44, 40)}, 5, 5, kCore},
        {"beside a core only", {point(kCore, 44, 44, 40)}, 4, 5, kCore | 0x80},
        {"beside a core and a delta", {point(kCore, 44, 44), point(kDelta, 60, 44)}, 6, 5, 0},
        {"beside a whorl only", {point(kWhorl, 44, 44)}, 6, 6, kWhorl | 0x80},
        {"beside two whorls", {point(kWhorl, 44, 44), point(kWhorl, 60, 44)}, 6, 5, 0},
        {"beside a whorl and a core", {point(kWhorl, 44, 44), point(kCore, 60, 44)}, 6, 5, 0},
        {"a reference point marks nothing", {point(kReferencePoint, 44, 44)}, 5, 5, 0},
        {"within two blocks of the border", {point(kCore, 20, 44)}, 1, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = markedWith(c.points);
        EXPECT_EQ(markAt(*e, c.bx, c.by), c.mark);
        if (c.mark & 0x80) {
            const Level& L3 = e->level[3];
            EXPECT_EQ(e->planeIfExists(plane::kSingularDirection, 3)[c.by * L3.width + c.bx], c.points[0].direction);
        }
        // Levels 2 and 1 hold the block values by the parent rule.
        for (int level = 1; level <= 2; ++level) {
            const Level& L = e->level[level];
            const int k = 3 - level;
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x)
                    ASSERT_EQ(e->planeIfExists(plane::kSingularMark, level)[y * L.width + x], markAt(*e, x >> k, y >> k));
        }
    }
}

TEST(FeatureStages, SingularPointsOnTheFrameLeaveTheList) {
    auto e = markedWith({point(kCore, 0, 50), point(kDelta, 60, 70), point(kReferencePoint, 0, 0),
                         point(kWhorl, 127, 80), point(kDelta, 40, 135), point(kCore, 90, 90)});
    ASSERT_EQ(e->singularCount, 3);
    EXPECT_EQ(e->singularPoints[0].kind, kDelta);
    EXPECT_EQ(e->singularPoints[1].kind, kReferencePoint);
    EXPECT_EQ(e->singularPoints[2].kind, kCore);
    EXPECT_EQ(markAt(*e, 7, 8), kDelta);
    EXPECT_EQ(markAt(*e, 11, 11), kCore);
    EXPECT_EQ(markAt(*e, 0, 6), 0);
}

TEST(FeatureStages, WithoutSingularPointsTheAxisMeasurementsStayAsCopied) {
    auto e = markedWith({});
    const int n = e->level[3].size;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(std::memcmp(planeOf(*e, plane::kAxisAngleFirst + k, 3), planeOf(*e, spplane::kAxisCopyAngle + k, 3), n), 0);
        EXPECT_EQ(std::memcmp(planeOf(*e, plane::kAxisStrengthFirst + k, 3),
                              planeOf(*e, spplane::kAxisCopyStrength + k, 3), n),
                  0);
    }
    for (int i = 0; i < n; ++i) ASSERT_EQ(planeOf(*e, plane::kSingularMark, 3)[i], 0);
}

TEST(FeatureStages, OneFlippedBlockIsSmoothedAway) {
    for (bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "block flagged reliable" : "block not flagged");
        auto e = sptest::engineFor(sptest::parallelRidges(128, 128, 7.0, 30));
        e->singularPointCore(1);
        e->markSingularPoints(1);
        const Level& L3 = e->level[3];
        const int b = 8 * L3.width + 8;
        std::uint8_t* orientation = e->planeIfExists(plane::kBlockOrientation, 3);
        std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, 3);
        const int truth = orientation[b];
        orientation[b] = static_cast<std::uint8_t>((truth + 90) % 180);
        if (!reliable) flags[b] &= ~(blockflag::kChainA | blockflag::kChainB);
        e->smoothBlockOrientation(1);
        EXPECT_LE(orientationDistance(e->planeIfExists(plane::kSmoothedOrientation, 3)[b], truth), 2);
        EXPECT_LE(orientationDistance(orientation[b], truth), 2);
    }
}

// Disagreement of the four axis measurements with the smoothed orientation.
TEST(FeatureStages, DisagreementOfTheAxisMeasurements) {
    struct Case {
        const char* name;
        int offset[4];  // axis angle minus the smoothed orientation
        int strength[4];
        int disagreement;
    };
    const Case cases[] = {
        {"all along", {0, 0, 0, 0}, {40, 50, 60, 70}, 0},
        {"all across", {90, 90, 90, 90}, {40, 50, 60, 70}, 90},
        {"half and half", {0, 0, 90, 90}, {50, 50, 50, 50}, 45},
        {"nothing measured", {90, 90, 90, 90}, {0, 0, 0, 0}, 0},
        {"one in four across", {0, 0, 0, 90}, {30, 30, 30, 30}, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(sptest::parallelRidges(96, 96, 7.0, 60));
        e->singularPointCore(1);
        e->smoothBlockOrientation(1);
        const int b = 5 * e->level[3].width + 5;
        const int o = e->planeIfExists(plane::kSmoothedOrientation, 3)[b];
        for (int k = 0; k < 4; ++k) {
            e->planeIfExists(plane::kAxisAngleFirst + k, 3)[b] = static_cast<std::uint8_t>((o + c.offset[k]) % 180);
            e->planeIfExists(plane::kAxisStrengthFirst + k, 3)[b] = static_cast<std::uint8_t>(c.strength[k]);
        }
        e->refineOrientation(1);
        EXPECT_EQ(planeOf(*e, plane::kOrientationDisagreement, 3)[b], c.disagreement);
    }
}

// Blocks whose neighbours' bend normals fit no rotation of their own are
// rejected, however large their deviation: a field of random orientations
// bends everywhere, and hardly any block survives.
TEST(FeatureStages, DeviationOfDisagreeingNeighbourhoodsIsRejected) {
    auto e = sptest::engineFor(sptest::parallelRidges(128, 128, 7.0, 0));
    e->singularPointCore(1);
    e->refineOrientation(1);
    const Level& L3 = e->level[3];
    std::uint8_t* o = e->planeIfExists(plane::kRefinedOrientation, 3);
    std::uint32_t seed = 7;
    for (int i = 0; i < L3.size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        o[i] = static_cast<std::uint8_t>((seed >> 8) % 180);
    }
    e->measureOrientationDeviation(1);
    const std::uint8_t* deviation = planeOf(*e, plane::kDeviation, 3);
    int kept = 0, n = 0;
    for (int y = 1; y < L3.height - 1; ++y)
        for (int x = 1; x < L3.width - 1; ++x) {
            kept += deviation[y * L3.width + x] != 0;
            ++n;
        }
    EXPECT_LE(kept, n / 10);
}

// A uniform image has no gradients: no pixel casts or receives a vote.
TEST(FeatureStages, UniformImageCastsNoDistanceVotes) {
    auto e = sptest::engineFor(sptest::flatImage(96, 96, 77));
    e->singularPointCore(1);
    e->measureRidgeDistances(1);
    for (int level = 1; level <= 3; ++level)
        for (int k = 0; k < 10; ++k) {
            const std::uint8_t* v = planeOf(*e, plane::kDistanceVoteFirst + k, level);
            ASSERT_NE(v, nullptr);
            for (int i = 0; i < e->level[level].size; ++i) ASSERT_EQ(v[i], 0) << level << " " << k;
        }
}

TEST(PeriodVotes, PickSuppressReweightAndUncertainty) {
    using namespace period;
    struct Pick {
        std::vector<int> q;
        int current, cls;
    };
    const std::vector<Pick> picks = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},     // no vote: no class
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 9},     // no vote: the class stays
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 12},    // a tiny last vote is enough
        {{0, 0, 5, 0, 0, 0, 0, 0, 0, 6}, 0, 12},
        {{0, 0, 5, 0, 0, 0, 0, 0, 0, 5}, 0, 5},     // the last vote must exceed the others
        {{0, 3, 8, 2, 8, 0, 0, 0, 0, 0}, 0, 5},     // the first of equal votes
        {{-4, -2, -1, 0, 0, 0, 0, 0, 0, 0}, 6, 6},
    };
    for (const Pick& p : picks) EXPECT_EQ(pickPeriodClass(p.q.data(), p.current), p.cls);

    // A vote at twice (or three times) a distance is weakened by the vote at
    // that distance; class 3 has nothing below it.
    int v[kClasses] = {240, 0, 0, 100, 0, 0, 30, 0, 0, 0}, q[kClasses];
    suppressHarmonics(v, q);
    EXPECT_EQ(q[0], 240);
    EXPECT_EQ(q[3], 100 - 9 * 240 / 24);  // class 6 against class 3
    EXPECT_EQ(q[6], 0);                   // class 9 against class 3 (16 / 24)

    // Weight 1 at the class itself, 0 from three classes away (for class 7).
    int flat[kClasses], w[kClasses];
    for (int& x : flat) x = 200;
    reweightVotes(flat, 7, w);
    EXPECT_EQ(w[4], 200);
    EXPECT_GT(w[3], w[1]);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[9], 0);

    EXPECT_EQ(localPeakClass(v, 3), 3);
    EXPECT_EQ(localPeakClass(v, 6), 6);
    EXPECT_EQ(localPeakClass(v, 5), 0);
    EXPECT_EQ(largestVote(v), 240);

    int sharp[kClasses] = {0, 0, 0, 0, 250, 0, 0, 0, 0, 0};
    EXPECT_EQ(periodUncertainty(sharp, 7), 0);
    EXPECT_EQ(periodUncertainty(flat, 7), 90);
    int broad[kClasses] = {0, 0, 100, 180, 200, 180, 100, 0, 0, 0};
    EXPECT_GT(periodUncertainty(broad, 7), 0);
    EXPECT_LT(periodUncertainty(broad, 7), 90);
}

// Ridge quality of uniform block planes: every local mean is the block value,
// so the reliability is the block formula itself.
TEST(FeatureStages, ReliabilityFromStrengthAndUncertainty) {
    CRank curve;
    static const CurvePoint kStrength[3] = {{9, 0}, {60, 90}, {255, 255}};
    curve.CurveThrough(kStrength, 3);
    curve.SmoothCurve(7);
    struct Case {
        const char* name;
        int strength, periodUncertainty, disagreement;
        int reliability;  // -1: the most negative for the strength
    };
    const Case cases[] = {
        {"both uncertainties at 90: angle 195 limited to 180", 200, 90, 90, -1},
        {"no strength", 0, 10, 10, 127},
        {"full strength, certain", 255, 0, 0, 254},
        {"strong, certain", 200, 0, 0, 127 + (201 * curve.curve[200 * 255 / 201] / 255) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(sptest::parallelRidges(96, 96, 7.0, 60));
        e->singularPointCore(1);
        e->estimateRidgePeriod(1);
        const int n = e->level[3].size;
        std::memset(e->planeIfExists(plane::kPeriodVote, 3), c.strength, n);
        std::memset(e->planeIfExists(plane::kPeriodUncertainty, 3), c.periodUncertainty, n);
        std::memset(e->planeIfExists(plane::kOrientationDisagreement, 3), c.disagreement, n);
        e->measureRidgeQuality(1);
        const int M = c.strength + 1;
        const int want = c.reliability >= 0 ? c.reliability
                                             : 127 - (M * curve.curve[c.strength * 255 / M] / 255) / 2;
        for (int level = 1; level <= 3; ++level) {
            const Level& L = e->level[level];
            const std::uint8_t* reliability = planeOf(*e, plane::kRidgeReliability, level);
            const std::uint8_t* quality = planeOf(*e, plane::kRidgeQuality, level);
            // The outermost block ring keeps 21/25 of its excess; on the
            // finer levels it reaches a few pixels in through the minimum.
            const int margin = level == 3 ? 0 : 2 * (1 << (3 - level)) - 1;
            for (int y = margin; y < L.height - margin; ++y)
                for (int x = margin; x < L.width - margin; ++x) {
                    const int i = y * L.width + x;
                    const int r = L.strictlyInside(x, y) ? want : 127 + (want - 127) * 21 / 25;
                    ASSERT_EQ(reliability[i], r) << level << " " << x << "," << y;
                    ASSERT_EQ(quality[i], std::max(r - 127, 0) * 63 / 127);
                }
        }
    }
}

namespace {

// The suite's FVC2002 images at the working resolution.
struct FvcImage {
    std::string name;
    Grey grey;
};

std::vector<FvcImage> suiteImages() {
    std::vector<FvcImage> images;
    for (const std::string& name : sptest::fvcSuite()) images.push_back({name, sptest::loadFvc(name)});
    return images;
}

const std::vector<FvcImage>& suite() {
    static const std::vector<FvcImage> images = suiteImages();
    return images;
}

}  // namespace

// The period class agrees with the ridge period read directly off the grey
// profile across the ridges wherever the ridges are clear.
TEST(FeatureStagesRealImages, PeriodAgreesWithTheGreyProfile) {
    for (const FvcImage& img : suite()) {
        SCOPED_TRACE(img.name);
        auto e = featuresOf(img.grey);
        const planedump::PeriodAgreement a = planedump::periodAgreement(*e, 32);
        EXPECT_GT(a.blocks, 100);
        EXPECT_GE(a.share(), 0.8) << a.agreeing << " of " << a.blocks;
    }
}

// Planes are filled with a poison byte when they are created: a stage that
// read a byte no stage wrote would make its planes depend on it. The chain
// also leaves no level-1 copy of the block flags behind the singular-point
// core, so no later stage can read one it did not ask for.
TEST(FeatureStagesRealImages, PlanesDoNotDependOnUnwrittenBytes) {
    static const int kKeys[] = {plane::kRefinedOrientation, plane::kDeviationSide, plane::kDeviation,
                                plane::kPeriodClass, plane::kPeriodFilterMean, plane::kOrientationDisagreement,
                                plane::kRidgeReliability, plane::kRidgeQuality, plane::kSingularMark,
                                plane::kSmoothedOrientation, plane::kPeriodVote, plane::kPeriodUncertainty};
    for (const FvcImage& img : suite()) {
        SCOPED_TRACE(img.name);
        auto a = sptest::engineFor(img.grey, 0x00);
        auto b = sptest::engineFor(img.grey, 0xFF);
        for (Codex* e : {a.get(), b.get()}) {
            e->singularPointCore(1);
            for (int level = 0; level <= 2; ++level) {
                EXPECT_LT(e->planeExists(plane::kBlockFlags, level), 0) << level;
                EXPECT_LT(e->planeExists(spplane::kAgreementStrength, level), 0) << level;
            }
            ASSERT_NE(e->requireFeaturePlane(plane::kPeriodFilterMean, 3, 1), nullptr);
        }
        for (int key : kKeys)
            for (int level = 1; level <= 3; ++level) {
                const std::uint8_t* pa = a->planeIfExists(key, level);
                const std::uint8_t* pb = b->planeIfExists(key, level);
                ASSERT_EQ(pa == nullptr, pb == nullptr) << key << " at " << level;
                if (pa) {
                    EXPECT_EQ(std::memcmp(pa, pb, a->level[level].size), 0) << key << " at " << level;
                }
            }
        EXPECT_EQ(a->patternClass, b->patternClass);
        for (int key : {plane::kRidgeMap, plane::kRidgeMap2, plane::kBandPass, plane::kRankSmooth})
            EXPECT_EQ(std::memcmp(a->planeIfExists(key, 0), b->planeIfExists(key, 0), a->level[0].size), 0) << key;
    }
}

namespace {

// Every output of stages 0..6 within its range, at every level it exists on.
void expectPlanesInRange(const Codex& e) {
    struct Range {
        int key, lo, hi;
    };
    static const Range kRanges[] = {
        {plane::kRefinedOrientation, 0, 179}, {plane::kDeviation, 0, 180}, {plane::kDeviationSide, 0, 1},
        {plane::kPeriodClass, 3, 12},         {plane::kPeriodFilterMean, 0, 72}, {plane::kRidgeQuality, 0, 63},
        {plane::kSmoothedOrientation, 0, 179}, {plane::kOrientationDisagreement, 0, 90},
        {plane::kPeriodUncertainty, 0, 90}};
    for (const Range& r : kRanges)
        for (int level = 1; level <= 3; ++level) {
            const std::uint8_t* p = e.planeIfExists(r.key, level);
            if (!p) continue;
            for (int i = 0; i < e.level[level].size; ++i)
                ASSERT_TRUE(p[i] >= r.lo && p[i] <= r.hi) << r.key << " at " << level << ": " << int(p[i]);
        }
}

}  // namespace

// Binary stripes put the strongest gradients in the top histogram bin (the
// saved magnitude level reaches 256, the ridge-distance level 257); a working
// width of 284 leaves the last block column half outside the image.
TEST(FeatureStages, ExtremeContrastAndHalfBlocks) {
    Grey stripes;
    stripes.width = 160;
    stripes.height = 152;
    for (int y = 0; y < stripes.height; ++y)
        for (int x = 0; x < stripes.width; ++x) stripes.pixels.push_back((x / 4) % 2 ? 255 : 0);
    {
        SCOPED_TRACE("binary stripes");
        auto e = featuresOf(stripes);
        EXPECT_EQ(e->highMagnitudeLevel, 256);
        expectPlanesInRange(*e);
    }
    {
        SCOPED_TRACE("width 284");
        auto e = featuresOf(sptest::zeroPoleRidges(284, 212, 7.0, {{140, 90, kCore}, {90, 180, kDelta}}, 90));
        ASSERT_EQ(e->level[3].width, 36);
        ASSERT_EQ(e->level[3].height, 27);
        expectPlanesInRange(*e);
    }
}

namespace {

std::vector<int> stageLog;
StageBody realBody[kFeatureStageCount];

template <int N>
void loggedStage(Codex& e, int finest) {
    stageLog.push_back(N);
    realBody[N](e, finest);
}

template <int... N>
void logStages(Codex& e, std::integer_sequence<int, N...>) {
    ((realBody[N] = e.featureStageBody(N), e.setFeatureStageBody(N, loggedStage<N>)), ...);
}

}  // namespace

// After the singular-point core, one request for the period filter index runs
// stages 0..6 once each, in order, and leaves exactly the planes that later
// stages read; a request for the end-near-frame marks then runs 7..9.
TEST(FeatureStages, OneRequestLeavesThePlaneCatalogue) {
    auto e = sptest::engineFor(sptest::loadFvc("fingerprints/fvc2002/DB1_B/101_1.tif"));
    e->singularPointCore(1);
    stageLog.clear();
    logStages(*e, std::make_integer_sequence<int, 7>{});
    ASSERT_NE(e->requireFeaturePlane(plane::kPeriodFilterMean, 3, 1), nullptr);
    EXPECT_EQ(stageLog, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

    struct Kept {
        int key, fromLevel, toLevel;
    };
    static const Kept kKept[] = {
        {plane::kSingularMark, 1, 3},         {plane::kSingularDirection, 1, 3},
        {plane::kSmoothedOrientation, 3, 3},  {plane::kRefinedOrientation, 1, 3},
        {plane::kBlockOrientation, 3, 3},     {plane::kBlockCompanion, 3, 3},
        {plane::kOrientationDisagreement, 3, 3}, {plane::kDeviation, 1, 3},
        {plane::kDeviationSide, 1, 3},        {plane::kPeriodClass, 1, 3},
        {plane::kPeriodVote, 3, 3},           {plane::kPeriodUncertainty, 3, 3},
        {plane::kRidgeReliability, 1, 3},     {plane::kRidgeQuality, 1, 3},
        {plane::kPeriodFilterMean, 1, 3},     {plane::kBlockFlags, 3, 3},
        {plane::kRidgeMap, 0, 0},             {plane::kRidgeMap2, 0, 0},
        {plane::kBandPass, 0, 0},             {plane::kRankSmooth, 0, 0},
    };
    for (const Kept& k : kKept)
        for (int level = k.fromLevel; level <= k.toLevel; ++level)
            EXPECT_GE(e->planeExists(k.key, level), 0) << k.key << " at " << level;
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(e->planeExists(plane::kAxisAngleFirst + k, 3), 0);
        EXPECT_GE(e->planeExists(plane::kAxisStrengthFirst + k, 3), 0);
    }
    // Scratch, votes, the gradient images and the saved gradients are gone.
    for (int level = 0; level <= 3; ++level) {
        for (int key = plane::kScratchFirst; key <= plane::kScratchFirst + 3; ++key)
            EXPECT_LT(e->planeExists(key, level), 0) << key << " at " << level;
        for (int k = 0; k < 10; ++k) {
            EXPECT_LT(e->planeExists(plane::kDistanceVoteFirst + k, level), 0) << level;
            EXPECT_LT(e->planeExists(plane::kSuppressedVoteFirst + k, level), 0) << level;
        }
    }
    for (int key : {9, 10, 11, 12, plane::kSavedGradientAngle, plane::kSavedGradientMagnitude})
        EXPECT_LT(e->planeExists(key, 0), 0) << key;
    const std::uint8_t* ones = planeOf(*e, plane::kRidgeMap, 0);
    const std::uint8_t* mid = planeOf(*e, plane::kBandPass, 0);
    for (int i = 0; i < e->level[0].size; ++i) {
        ASSERT_EQ(ones[i], 255);
        ASSERT_EQ(mid[i], 127);
    }
    // Asking again runs nothing.
    stageLog.clear();
    e->requireFeaturePlane(plane::kPeriodFilterMean, 3, 1);
    EXPECT_TRUE(stageLog.empty());

    // The end-near-frame marks run the segmentation, the enhancement and the
    // thinning, and leave their planes and none of their scratch.
    logStages(*e, std::make_integer_sequence<int, 10>{});
    ASSERT_NE(e->requireFeaturePlane(plane::kEndNearFrame, 1, 1), nullptr);
    EXPECT_EQ(stageLog, (std::vector<int>{7, 8, 9}));
    for (int key : {plane::kBlockFlags, plane::kPixelClass, plane::kSkeletonPresent})
        for (int level = 1; level <= 3; ++level) EXPECT_GE(e->planeExists(key, level), 0) << key << " at " << level;
    for (int key : {plane::kSmoothingBudget, plane::kEndNearFrame}) EXPECT_GE(e->planeExists(key, 1), 0) << key;
    for (int level = 0; level <= 3; ++level)
        for (int key = plane::kScratchFirst; key <= plane::kScratchFirst + 3; ++key)
            EXPECT_LT(e->planeExists(key, level), 0) << key << " at " << level;
}
