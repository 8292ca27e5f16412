// The orientation pyramid and the singular-point core: tables, gradient and
// level vector bytes, cell sums, ring votes and row loops against the plain
// per-pixel rules and the walked votes.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

// The singular-point core's ring votes over ring offsets and the pyramid's
// plain row loops give what the ring walk and the per-pixel forms give, on
// random planes of odd sizes, at every centre up to the level borders.

namespace {

// 284 is 4 more than a multiple of 8; 283 x 77 and 13 x 33 leave odd levels,
// the last one a block level two blocks wide.
const int kSizes[][2] = {{284, 90}, {283, 77}, {64, 70}, {13, 33}};

std::uint8_t* randomPlane(Codex& e, int key, int level, std::mt19937& random, int lo = 0, int hi = 255) {
    std::uint8_t* p = e.getOrCreatePlane(key, level);
    std::uniform_int_distribution<int> byte(lo, hi);
    for (int i = 0; i < e.level[level].size; ++i) p[i] = static_cast<std::uint8_t>(byte(random));
    return p;
}

// The walker and vote state a ring vote leaves.
struct WalkerState {
    const std::uint8_t* P;
    const std::uint8_t* Q0;
    int px, py, multiplier, points;
    std::vector<int> votes;
    bool operator==(const WalkerState& o) const {
        return P == o.P && Q0 == o.Q0 && px == o.px && py == o.py && multiplier == o.multiplier &&
               points == o.points && votes == o.votes;
    }
};

WalkerState stateOf(const Codex& e) {
    std::vector<int> votes(e.voteH, e.voteH + 8);
    votes.insert(votes.end(), {e.sideX[0], e.sideX[1], e.sideY[0], e.sideY[1]});
    return {e.P, e.Q[0], e.px, e.py, e.ringMultiplier, e.votePoints, votes};
}

// The walk with the vote as it stands, from the walker placed on (x, y).
WalkerState walked(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                   int centre, bool twoSides) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[level].width + x;
    e.P = direction + i;
    e.Q[0] = weight ? weight + i : nullptr;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    e.voteCentre = centre;
    e.clearVotes();
    if (twoSides)
        e.walkRingWith<1>(level, size, 1, [](Codex& en, int angle, int) { vote::twoSides(en, angle); });
    else
        e.walkRingWith<0>(level, size, 1, [](Codex& en, int, int) { vote::sectorAgreement(en); });
    return stateOf(e);
}

}  // namespace

TEST(Pyramid, RingVotesOverOffsetsAreTheWalkedVotes) {
    std::mt19937 random(2627);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        // Angle weights of either sign up to the int16 extremes the curves reach.
        std::uniform_int_distribution<int> weightValue(-32768, 32767);
        for (auto& w : e->angleWeights) w = weightValue(random);
        const SectorAgreementTable table(*e);
        for (int level = 1; level <= 3; level += 2) {
            // Directions over the whole byte: values past 179 are clamped by the vote.
            std::uint8_t* direction = randomPlane(*e, 1, level, random);
            std::uint8_t* weight = randomPlane(*e, 2, level, random);
            const Level& L = e->level[level];
            for (int ringSize = 2; ringSize <= 3; ++ringSize) {
                const RingOffsets ring(*e, level, ringSize);
                for (int y = 0; y < L.height; ++y)
                    for (int x = 0; x < L.width; ++x) {
                        const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                                  " level " + std::to_string(level) + " ring " +
                                                  std::to_string(ringSize) + " at " + std::to_string(x) + "," +
                                                  std::to_string(y);
                        const int centre = (x * 7 + y * 13) % 256;
                        const WalkerState sides = walked(*e, level, ringSize, x, y, direction, weight, centre, true);
                        ringTwoSides(*e, ring, x, y, direction, weight, centre);
                        ASSERT_TRUE(stateOf(*e) == sides) << "two sides " << where;
                        const WalkerState sectors =
                            walked(*e, level, ringSize, x, y, direction, nullptr, centre, false);
                        ringSectorAgreement(*e, ring, table, x, y, direction, centre);
                        ASSERT_TRUE(stateOf(*e) == sectors) << "sector agreement " << where;
                    }
            }
        }
    }
}

namespace {

// The pyramid stage as it was written per pixel: block gradients through the
// engine's cell visit, level vectors pixel by pixel.
namespace plain {

constexpr int kVectorX = plane::kScratchFirst, kVectorY = plane::kScratchFirst + 1;

struct Vector {
    int x, y, orientation, magnitude;
};
Vector finish(int x, int y) {
    return {x, y, vectorAngle(x, y) / 2, roundedSqrt(std::int64_t(x) * x + std::int64_t(y) * y)};
}
Vector levelVector(const Level& L, int x, int y, const std::uint8_t* vx, const std::uint8_t* vy) {
    const int w = L.width;
    if (x == 0 || y == 0 || x == w - 1 || y == L.height - 1)
        return finish((vx[y * w + x] - 127) / 2, (vy[y * w + x] - 127) / 2);
    static const int kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    int sx = 0, sy = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            sx += kWeight[dy + 1][dx + 1] * vx[(y + dy) * w + x + dx];
            sy += kWeight[dy + 1][dx + 1] * vy[(y + dy) * w + x + dx];
        }
    return finish(((sx + 8) >> 4) - 127, ((sy + 8) >> 4) - 127);
}

struct Blocks {
    const std::uint8_t *angle, *magnitude, *type, *direction, *best, *fitted, *strength;
    std::uint8_t *agreement, *vx, *vy;
    int weight[256];
    int expected;
    GradientAgreement g;
};

void pyramid(Codex& e, int finest) {
    const Level& L0 = e.level[0];
    const int w = L0.width, h = L0.height;
    e.Fill(0);
    std::uint8_t* angle = e.getOrCreatePlane(plane::kScratchFirst + 3, 0);
    std::uint8_t* magnitude = e.getOrCreatePlane(plane::kScratchFirst + 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            angle[i] = magnitude[i] = 0;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) continue;
            const int hx = e.derivative[0][i], vy = e.derivative[2][i];
            angle[i] = static_cast<std::uint8_t>(vectorAngle(-hx, vy) / 2);
            magnitude[i] = static_cast<std::uint8_t>((roundedSqrt(std::int64_t(hx) * hx + std::int64_t(vy) * vy) >> 2) & 0xFF);
            ++e.curve[magnitude[i]];
        }
    Blocks b{angle,
             magnitude,
             e.planeIfExists(plane::kSingularMark, 3),
             e.planeIfExists(plane::kSingularDirection, 3),
             e.planeIfExists(plane::kBlockOrientation, 3),
             e.planeIfExists(spplane::kFittedOrientation, 3),
             e.planeIfExists(spplane::kClippedStrength, 3),
             e.getOrCreatePlane(spplane::kAgreementStrength, 3),
             e.getOrCreatePlane(kVectorX, 3),
             e.getOrCreatePlane(kVectorY, 3),
             {},
             0,
             {}};
    const int top = e.TopPercentBin(3) + 1;
    e.highMagnitudeLevel = top;
    static const CurvePoint kWeight[3] = {{15, 0}, {64, 90}, {255, 255}};
    e.CurveThrough(kWeight, 3);
    e.SmoothCurve(7);
    e.LogGain(255);
    for (int m = 0; m < 256; ++m) b.weight[m] = asr32(e.gainAt(top) * e.curve[clampInt(m * 256 / top, 0, 255)], 8);
    e.stageContext = &b;
    const auto at3 = [](Codex& en) { return en.y * en.level[3].width + en.x; };
    visitBlockPixelsWith(
        e,
        [at3](Codex& en) {
            Blocks& s = *static_cast<Blocks*>(en.stageContext);
            const int i = at3(en), t = s.type[i];
            s.g.reset();
            s.expected = normaliseAngle((t == kWhorl || t == kCore) ? 2 * s.direction[i]
                                        : t == kDelta              ? s.best[i] + 90
                                                                   : s.fitted[i] + 90);
            return true;
        },
        [](Codex& en) {
            Blocks& s = *static_cast<Blocks*>(en.stageContext);
            const Level& L = en.level[0];
            const int x = en.fineX, y = en.fineY;
            if (x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1) return;
            const int a = 2 * s.angle[y * L.width + x];
            s.g.add(orientationDistance(a, s.expected), s.weight[s.magnitude[y * L.width + x]]);
        },
        [at3](Codex& en) {
            Blocks& s = *static_cast<Blocks*>(en.stageContext);
            const int i = at3(en), type = s.type[i];
            const int t = (type == kWhorl || type == kCore) ? 2 * s.direction[i] + 90
                          : type == kDelta                  ? s.best[i]
                                                            : s.fitted[i];
            const int K = type == kCore ? 75 : type == kDelta ? 80 : 85;
            const std::int64_t total = s.g.along + s.g.across == 0 ? 1 : s.g.along + s.g.across;
            const int r = static_cast<int>(s.g.across * K / total);
            const int q = scaleSignedCos2(r, s.g.largest[3]) + 7;
            s.vx[i] = static_cast<std::uint8_t>(clampInt(scaledCos(2 * t, q) / 2 + 127, 0, 255));
            s.vy[i] = static_cast<std::uint8_t>(clampInt(scaledSin(2 * t, q) / 2 + 127, 0, 255));
            s.agreement[i] = static_cast<std::uint8_t>(clampInt(scaleSignedCos2(r, s.strength[i]), 0, 255));
        });
    for (int A = 3; A >= finest; --A) {
        const Level& C = e.level[A];
        const std::uint8_t* vx = e.planeIfExists(kVectorX, A);
        const std::uint8_t* vy = e.planeIfExists(kVectorY, A);
        std::uint8_t* orientation = e.getOrCreatePlane(spplane::kPyramidOrientation, A);
        std::uint8_t* mag = e.getOrCreatePlane(spplane::kVectorMagnitude, A);
        std::uint8_t* fx = A > finest ? e.getOrCreatePlane(kVectorX, A - 1) : nullptr;
        std::uint8_t* fy = A > finest ? e.getOrCreatePlane(kVectorY, A - 1) : nullptr;
        for (int y = 0; y < C.height; ++y)
            for (int x = 0; x < C.width; ++x) {
                const Vector v = levelVector(C, x, y, vx, vy);
                orientation[y * C.width + x] = static_cast<std::uint8_t>(v.orientation);
                mag[y * C.width + x] = static_cast<std::uint8_t>(clampInt(v.magnitude, 0, 255));
                if (!fx) continue;
                const Level& F = e.level[A - 1];
                for (int j = 2 * y; j < 2 * y + 2 && j < F.height; ++j)
                    for (int i = 2 * x; i < 2 * x + 2 && i < F.width; ++i) {
                        fx[j * F.width + i] = static_cast<std::uint8_t>(clampInt(v.x + 127, 0, 255));
                        fy[j * F.width + i] = static_cast<std::uint8_t>(clampInt(v.y + 127, 0, 255));
                    }
            }
    }
}

}  // namespace plain

// The pyramid's inputs: the two derivatives over their whole range (with the
// extremes) and random marks, directions and strengths on the block level.
void fillPyramidInputs(Codex& e, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> derivative(-1020, 1020), pick(0, 15);
    for (int k : {0, 2})
        for (int i = 0; i < e.level[0].size; ++i) {
            const int r = pick(random);
            e.derivative[k][i] = static_cast<std::int16_t>(r == 0 ? -1020 : r == 1 ? 1020 : r == 2 ? 0 : derivative(random));
        }
    static const int kTypes[] = {0, kWhorl, kCore, kDelta, 3, kCore | 0x40};
    std::uint8_t* type = e.getOrCreatePlane(plane::kSingularMark, 3);
    for (int i = 0; i < e.level[3].size; ++i) type[i] = static_cast<std::uint8_t>(kTypes[pick(random) % 6]);
    randomPlane(e, plane::kSingularDirection, 3, random);
    randomPlane(e, plane::kBlockOrientation, 3, random, 0, 179);
    randomPlane(e, spplane::kFittedOrientation, 3, random, 0, 179);
    randomPlane(e, spplane::kClippedStrength, 3, random);
}

}  // namespace

TEST(Pyramid, PyramidRowLoopsAreThePerPixelForms) {
    for (const auto& size : kSizes)
        for (int finest = 0; finest <= 3; finest += 1) {
            auto fast = sptest::blankEngine(size[0], size[1]);
            auto slow = sptest::blankEngine(size[0], size[1]);
            ASSERT_TRUE(fast->allocateDerivativeBuffers() && slow->allocateDerivativeBuffers());
            const unsigned seed = static_cast<unsigned>(size[0] * 10 + finest);
            fillPyramidInputs(*fast, seed);
            fillPyramidInputs(*slow, seed);
            pyramidStageBody(*fast, finest);
            plain::pyramid(*slow, finest);
            const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " finest " +
                                      std::to_string(finest);
            EXPECT_EQ(fast->highMagnitudeLevel, slow->highMagnitudeLevel) << where;
            struct Out {
                int key, level;
            };
            std::vector<Out> outputs = {{plane::kSavedGradientAngle, 0},
                                        {plane::kSavedGradientMagnitude, 0},
                                        {spplane::kAgreementStrength, 3}};
            for (int lv = 3; lv >= finest; --lv) {
                outputs.push_back({spplane::kPyramidOrientation, lv});
                outputs.push_back({spplane::kVectorMagnitude, lv});
            }
            for (const Out& o : outputs) {
                const std::uint8_t* a = fast->planeIfExists(o.key, o.level);
                const std::uint8_t* b = o.key == plane::kSavedGradientAngle ? slow->planeIfExists(plane::kScratchFirst + 3, 0)
                                        : o.key == plane::kSavedGradientMagnitude
                                            ? slow->planeIfExists(plane::kScratchFirst + 2, 0)
                                            : slow->planeIfExists(o.key, o.level);
                ASSERT_TRUE(a && b) << where << " plane " << o.key << " level " << o.level;
                const int n = fast->level[o.level].size;
                EXPECT_EQ(std::vector<std::uint8_t>(a, a + n), std::vector<std::uint8_t>(b, b + n))
                    << where << " plane " << o.key << " level " << o.level;
            }
        }
}

TEST(Pyramid, GradientAngleIsVectorAngle) {
    // Every vector with components within +-1023, then some past that range.
    for (int x = -1023; x <= 1023; ++x)
        for (int y = -1023; y <= 1023; ++y) ASSERT_EQ(gradientAngle(x, y), vectorAngle(x, y)) << x << "," << y;
    for (int x : {-100000, -1025, -1024, 0, 1, 1024, 1025, 100000, INT_MIN, INT_MAX})
        for (int y : {INT_MIN, -1024, -1, 0, 3, 1024, 5000, INT_MAX})
            EXPECT_EQ(gradientAngle(x, y), vectorAngle(x, y)) << x << "," << y;
}

// The pyramid's tables and branch-free steps against the plain rules they
// stand for: every input of the tables, the agreement sums over every folded
// distance, and the two-sided ring vote at every centre byte, ring size and
// extreme plane.

namespace pyramidtabletest {

TEST(Pyramid, QuarterMagnitudeIsTheRootsByte) {
    // Every squared magnitude up to the steps' limit, then past it.
    std::int64_t first = -1;
    for (std::int64_t n = 0; n < QuarterMagnitudeSteps::kLimit && first < 0; ++n)
        if (quarterMagnitude(n) != ((roundedSqrt(n) >> 2) & 0xFF)) first = n;
    EXPECT_EQ(first, -1) << "first squared magnitude whose byte differs";
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{INT_MIN}, QuarterMagnitudeSteps::kLimit,
                           QuarterMagnitudeSteps::kLimit + 1, std::int64_t{2} * 32767 * 32767, std::int64_t{1} << 40})
        EXPECT_EQ(quarterMagnitude(n), (roundedSqrt(n) >> 2) & 0xFF) << n;
}

TEST(Pyramid, LevelVectorsAreAngleAndLength) {
    for (int x = -127; x <= 128; ++x)
        for (int y = -127; y <= 128; ++y) {
            const int v = kLevelVectors.entry[x + 127][y + 127];
            ASSERT_EQ(v & 0xFF, vectorAngle(x, y) / 2) << x << "," << y;
            ASSERT_EQ(v >> 8, clampInt(roundedSqrt(x * x + y * y), 0, 255)) << x << "," << y;
        }
}

TEST(Pyramid, HalfGradientAngleIsHalfTheVectorAngle) {
    // Every vector within the table's range (axes and the origin included),
    // then components past it.
    for (int x = -1023; x <= 1023; ++x)
        for (int y = -1023; y <= 1023; ++y) ASSERT_EQ(halfGradientAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
    for (int x : {INT_MIN, -1025, -1024, -1, 0, 1, 1024, 5000, INT_MAX})
        for (int y : {INT_MIN, -100000, -1024, 0, 2, 1024, 1025, INT_MAX})
            EXPECT_EQ(halfGradientAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
}

TEST(Pyramid, DoubledAngleDistanceIsTheFoldedDistance) {
    // Every angle byte (past 179 its double needs the turn taken off) against
    // every normalised expected direction.
    for (int angle = 0; angle <= 255; ++angle)
        for (int expected = 0; expected < 360; ++expected) {
            int a = 2 * angle;
            if (a >= 360) a -= 360;
            ASSERT_EQ(doubledAngleDistance(angle, expected), foldedOrientationDistance(std::abs(a - expected)))
                << angle << " " << expected;
            ASSERT_EQ(doubledAngleDistance(angle, expected), orientationDistance(a, expected)) << angle << " " << expected;
        }
}

TEST(Pyramid, RoundingWithoutBranchesIsQ13Round) {
    std::vector<std::int64_t> values;
    for (std::int64_t p = -100000; p <= 100000; ++p) values.push_back(p);
    for (std::int64_t k = -300; k <= 300; ++k)
        for (int d : {-4097, -4096, -4095, -1, 0, 1, 4095, 4096, 4097})
            values.push_back(k * 8192 + d);
    for (std::int64_t p : {std::int64_t{INT_MIN}, std::int64_t{INT_MAX}, std::int64_t{1} << 42, -(std::int64_t{1} << 42)})
        values.push_back(p);
    for (std::int64_t p : values)
        if (q13RoundWide(p) != q13Round(p)) FAIL() << p;
}

TEST(Pyramid, AgreementSumsAreTheGradientAgreement) {
    // Every folded distance with weights of either sign up to the int extremes,
    // in an order that moves the four largest around.
    std::vector<int> weights = {0, 1, -1, 255, 256, 4095, 4096, 4097, 65535, -65535, INT_MAX, INT_MIN + 1};
    std::mt19937 random(2628);
    std::uniform_int_distribution<int> weight(-2000, 300000);
    for (int i = 0; i < 400; ++i) weights.push_back(weight(random));
    for (int f = 0; f <= 90; ++f) {
        GradientAgreement plain, fast;
        for (int w : weights) {
            plain.add(f, w);
            addAgreement(fast, f, w);
            ASSERT_EQ(fast.along, plain.along) << f << " " << w;
            ASSERT_EQ(fast.across, plain.across) << f << " " << w;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]) << f << " " << w;
        }
    }
}

namespace {

struct SideSums {
    int x[2] = {}, y[2] = {};
    const std::uint8_t *P = nullptr, *Q0 = nullptr;
    int px = 0, py = 0;
    bool operator==(const SideSums& o) const {
        return x[0] == o.x[0] && x[1] == o.x[1] && y[0] == o.y[0] && y[1] == o.y[1] && P == o.P && Q0 == o.Q0 &&
               px == o.px && py == o.py;
    }
};

SideSums sumsOf(const Codex& e) {
    SideSums s;
    for (int side = 0; side < 2; ++side) {
        s.x[side] = e.sideX[side];
        s.y[side] = e.sideY[side];
    }
    s.P = e.P;
    s.Q0 = e.Q[0];
    s.px = e.px;
    s.py = e.py;
    return s;
}

// The two-sided vote by its plain rule over the points the walk presents:
// a side whose cosine weight is positive takes round(cos2 w c), round(sin2 w c).
SideSums plainTwoSides(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                       int centre) {
    sptest::placeCursors(e, level, direction, weight, x, y);
    e.voteCentre = centre;
    e.clearVotes();
    int sx[2] = {}, sy[2] = {};
    e.walkRingWith<1>(level, size, 1, [&](Codex& en, int angle, int) {
        for (int side = 0; side < 2; ++side) {
            const int c = en.tables.cosineWeight(sptest::plainWrap(centre - angle + 180 * side));
            if (c > 0) sptest::plainAdd(en, *en.P, *en.Q[0], c, sx[side], sy[side]);
        }
    });
    SideSums s = sumsOf(e);
    for (int side = 0; side < 2; ++side) {
        s.x[side] = sx[side];
        s.y[side] = sy[side];
    }
    return s;
}

}  // namespace

TEST(Pyramid, TwoSidedRingVoteIsThePlainRule) {
    // Levels 4 more than a multiple of 8 wide and odd, every ring size, every
    // centre byte (and two outside the bytes) at the frame and inside; planes
    // of random bytes and of the extremes (directions on and past the axes,
    // weights 0 and 255).
    const int kSizes[][2] = {{284, 90}, {283, 77}, {45, 39}};
    std::mt19937 random(2629);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int level = 1; level <= 3; level += 2) {
            const Level& L = e->level[level];
            std::uint8_t* direction = e->getOrCreatePlane(1, level);
            std::uint8_t* weight = e->getOrCreatePlane(2, level);
            ASSERT_TRUE(direction && weight);
            static const int kDirections[] = {0, 1, 44, 45, 89, 90, 134, 135, 179, 180, 255};
            for (int fill = 0; fill < 2; ++fill) {
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(fill ? kDirections[random() % 11] : random() & 0xFF);
                    weight[i] = static_cast<std::uint8_t>(fill ? (random() % 3 == 0 ? 0 : 255) : random() & 0xFF);
                }
                for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int centre = -1; centre <= 256; ++centre) {
                        // One inside point and one on or near the frame per centre.
                        const int points[2][2] = {{L.width / 2, L.height / 2},
                                                  {centre % 2 ? 0 : (centre * 7) % L.width, (centre * 3) % L.height}};
                        for (const auto& at : points) {
                            const SideSums plain = plainTwoSides(*e, level, ringSize, at[0], at[1], direction, weight,
                                                                 centre);
                            ringTwoSides(*e, ring, at[0], at[1], direction, weight, centre);
                            ASSERT_TRUE(sumsOf(*e) == plain)
                                << size[0] << "x" << size[1] << " level " << level << " ring " << ringSize
                                << " centre " << centre << " at " << at[0] << "," << at[1];
                        }
                    }
                }
            }
        }
    }
}

}  // namespace pyramidtabletest

// The pyramid's one-table gradient bytes, the two-sided ring vote's vector
// sums and the sector agreement table against the plain rules they stand for.

namespace {

int plainGradientBytes(int hx, int vy) {
    const std::int64_t n = static_cast<std::int64_t>(hx) * hx + static_cast<std::int64_t>(vy) * vy;
    return vectorAngle(-hx, vy) / 2 | ((roundedSqrt(n) >> 2) & 0xFF) << 8;
}

}  // namespace

TEST(Pyramid, GradientBytesAreTheHalfAngleAndQuarterMagnitude) {
    // Every pair around the short table's edges (-64..63) and out to past the
    // Sobel range, then the extremes of the 16-bit derivative planes.
    for (int hx = -1100; hx <= 1100; ++hx)
        for (int vy = -1100; vy <= 1100; ++vy) ASSERT_EQ(gradientBytes(hx, vy), plainGradientBytes(hx, vy)) << hx << "," << vy;
    const int kExtremes[] = {-32768, -32767, -1024, -65, -64, -63, -1, 0, 1, 63, 64, 1023, 1024, 32767};
    for (int hx : kExtremes)
        for (int vy : kExtremes) EXPECT_EQ(gradientBytes(hx, vy), plainGradientBytes(hx, vy)) << hx << "," << vy;
}

TEST(Pyramid, GradientByteRowsAreThePixelBytes) {
    // Rows of every length up to 45 (tails of 0..7 after the steps of eight)
    // and one of 388 - 2, mixing short, long and far pairs in every lane:
    // random over the Sobel range, small values round the short table's
    // edges, and the 16-bit extremes.
    std::mt19937 random(2631);
    const std::int16_t kEdges[] = {-32768, -32767, -1025, -1024, -1023, -65, -64, -63, -1, 0,
                                   1,      62,     63,    64,    65,    1023, 1024, 32767};
    std::vector<int> lengths;
    for (int n = 0; n <= 45; ++n) lengths.push_back(n);
    lengths.push_back(386);
    for (int kind = 0; kind < 4; ++kind)
        for (int n : lengths)
            for (int round = 0; round < 20; ++round) {
                std::vector<std::int16_t> hx(n), vy(n);
                for (int i = 0; i < n; ++i) {
                    const auto pick = [&]() -> std::int16_t {
                        switch (kind) {
                        case 0: return static_cast<std::int16_t>(static_cast<int>(random() % 2041) - 1020);
                        case 1: return static_cast<std::int16_t>(static_cast<int>(random() % 141) - 70);
                        case 2: return kEdges[random() % (sizeof kEdges / sizeof kEdges[0])];
                        default: return static_cast<std::int16_t>(random() % 8 ? static_cast<int>(random() % 121) - 60
                                                                              : static_cast<int>(random() % 65536) - 32768);
                        }
                    };
                    hx[static_cast<std::size_t>(i)] = pick();
                    vy[static_cast<std::size_t>(i)] = pick();
                }
                std::vector<std::uint8_t> angle(n + 1, 0xA5), magnitude(n + 1, 0x5A);
                gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
                for (int i = 0; i < n; ++i) {
                    const std::size_t k = static_cast<std::size_t>(i);
                    const int plain = plainGradientBytes(hx[k], vy[k]);
                    ASSERT_EQ(angle[k], plain & 0xFF) << "kind " << kind << " n " << n << " at " << i << ": " << hx[k]
                                                      << "," << vy[k];
                    ASSERT_EQ(magnitude[k], plain >> 8) << "kind " << kind << " n " << n << " at " << i << ": "
                                                        << hx[k] << "," << vy[k];
                }
                // Nothing past the row is written.
                ASSERT_EQ(angle[static_cast<std::size_t>(n)], 0xA5);
                ASSERT_EQ(magnitude[static_cast<std::size_t>(n)], 0x5A);
            }
}

namespace {

struct Sums {
    int x[2], y[2];
    bool operator==(const Sums& o) const {
        return x[0] == o.x[0] && x[1] == o.x[1] && y[0] == o.y[0] && y[1] == o.y[1];
    }
};

Sums sumsOf(const Codex& e) { return {{e.sideX[0], e.sideX[1]}, {e.sideY[0], e.sideY[1]}}; }

// The two-sided vote by its plain rule over the walk: a side whose cosine
// weight is positive takes round(cos2 w c), round(sin2 w c).
Sums plainTwoSides(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                   int centre) {
    sptest::placeCursors(e, level, direction, weight, x, y);
    Sums s{};
    e.walkRingWith<1>(level, size, 1, [&](Codex& en, int angle, int) {
        for (int side = 0; side < 2; ++side) {
            const int c = en.tables.cosineWeight(sptest::plainWrap(centre - angle + 180 * side));
            if (c > 0) sptest::plainAdd(en, *en.P, *en.Q[0], c, s.x[side], s.y[side]);
        }
    });
    return s;
}

}  // namespace

TEST(Pyramid, TwoSidedVoteSumsOfEveryDirectionAndWeightByte) {
    // Planes of one direction and one weight, so that every point of the ring
    // rounds the same cos2 w and sin2 w against its own side weight: each
    // direction byte (cosines and sines of both signs, 0 on the axes, and the
    // bytes past 179) with each weight byte, at centres that move the sides
    // round the ring; levels 0 and 2 of a width 4 more than a multiple of 8.
    auto e = sptest::blankEngine(284, 90);
    for (int level : {0, 2}) {
        const Level& L = e->level[level];
        std::uint8_t* direction = e->getOrCreatePlane(1, level);
        std::uint8_t* weight = e->getOrCreatePlane(2, level);
        ASSERT_TRUE(direction && weight);
        const RingOffsets ring(*e, level, 3);
        const int x = L.width / 2, y = L.height / 2;
        ASSERT_TRUE(ring.keepsOffFrame(x, y));
        for (int v = 0; v < 256; ++v)
            for (int w = 0; w < 256; w += level == 0 ? 1 : 15) {
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(v);
                    weight[i] = static_cast<std::uint8_t>(w);
                }
                for (int centre : {v, (v * 37 + w) % 256, 255 - v}) {
                    const Sums plain = plainTwoSides(*e, level, 3, x, y, direction, weight, centre);
                    ringTwoSides(*e, ring, x, y, direction, weight, centre);
                    ASSERT_TRUE(sumsOf(*e) == plain) << "level " << level << " v " << v << " w " << w << " centre "
                                                     << centre;
                }
            }
    }
}

TEST(Pyramid, TwoSidedVoteSumsOfRandomPlanesEveryRingSize) {
    // Random and extreme planes, every ring size and every centre byte, at
    // points inside and on the frame of odd levels.
    std::mt19937 random(2630);
    for (const auto& size : {std::pair<int, int>{283, 77}, std::pair<int, int>{45, 39}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        for (int level : {0, 2}) {
            const Level& L = e->level[level];
            std::uint8_t* direction = e->getOrCreatePlane(1, level);
            std::uint8_t* weight = e->getOrCreatePlane(2, level);
            ASSERT_TRUE(direction && weight);
            for (int fill = 0; fill < 2; ++fill) {
                static const int kDirections[] = {0, 44, 45, 46, 89, 90, 134, 135, 136, 179, 180, 255};
                for (int i = 0; i < L.size; ++i) {
                    direction[i] = static_cast<std::uint8_t>(fill ? kDirections[random() % 12] : random() & 0xFF);
                    weight[i] = static_cast<std::uint8_t>(fill ? (random() % 2 ? 255 : 0) : random() & 0xFF);
                }
                for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int centre = 0; centre < 256; ++centre) {
                        const int points[2][2] = {{L.width / 2 + centre % 3, L.height / 2},
                                                  {(centre * 11) % L.width, centre % 2 ? L.height - 1 : 2}};
                        for (const auto& at : points) {
                            const Sums plain =
                                plainTwoSides(*e, level, ringSize, at[0], at[1], direction, weight, centre);
                            ringTwoSides(*e, ring, at[0], at[1], direction, weight, centre);
                            ASSERT_TRUE(sumsOf(*e) == plain) << size.first << "x" << size.second << " level " << level
                                                             << " ring " << ringSize << " centre " << centre;
                        }
                    }
                }
            }
        }
    }
}

TEST(Pyramid, SectorAgreementTableRowIsTheSectorAxisDistance) {
    // Every difference of direction and centre, rows past the first half turn
    // included, with angle weights that tell every entry apart.
    auto e = sptest::blankEngine(64, 64);
    for (int i = 0; i < 181; ++i) e->angleWeights[i] = 1000 * i - 7;
    const SectorAgreementTable table(*e);
    for (int d = -255; d <= 255; ++d)
        for (int s = 0; s < 8; ++s) {
            int t = (2 * (((d % 180) + 180) % 180) + 45 * s) % 360;
            if (t > 180) t = 360 - t;
            ASSERT_EQ(table.weight[255 - d][s], e->angleWeights[90 + t / 2]) << d << " " << s;
        }
}

TEST(Pyramid, MarkAroundSingularIsEveryPixelsOwnRingWalk) {
    // Planes of sparse singular pixels in runs of every length, some at the
    // frame, among zeros and other marks, on levels of odd sizes and one 4
    // more than a multiple of 8; the marked plane and the walker's last
    // place must be those of a walk around each singular pixel in turn.
    std::mt19937 random(2632);
    const int kKinds[] = {kCore, kDelta, kWhorl, 1, 64, 200};
    for (const auto& size : {std::pair<int, int>{284, 90}, std::pair<int, int>{283, 77}, std::pair<int, int>{45, 39}})
        for (int level : {0, 1, 3})
            for (int round = 0; round < 6; ++round) {
                auto fast = sptest::blankEngine(size.first, size.second);
                auto slow = sptest::blankEngine(size.first, size.second);
                const Level& L = fast->level[level];
                std::uint8_t* a = fast->getOrCreatePlane(1, level);
                std::uint8_t* b = slow->getOrCreatePlane(1, level);
                ASSERT_TRUE(a && b);
                for (int i = 0; i < L.size; ++i) a[i] = 0;
                // Runs of 1..12 pixels of random kinds.
                const int runs = 1 + static_cast<int>(random() % 12);
                for (int r = 0; r < runs; ++r) {
                    const int x = static_cast<int>(random() % static_cast<unsigned>(L.width));
                    const int y = static_cast<int>(random() % static_cast<unsigned>(L.height));
                    const int length = 1 + static_cast<int>(random() % 12);
                    for (int k = 0; k < length && x + k < L.width; ++k)
                        a[y * L.width + x + k] = static_cast<std::uint8_t>(kKinds[random() % 6]);
                }
                if (round == 0) a[0] = static_cast<std::uint8_t>(kCore);  // a corner
                std::copy(a, a + L.size, b);
                // A walker left alone (no singular pixel) stays at the start.
                fast->P = a;
                slow->P = b;
                fast->px = slow->px = fast->py = slow->py = 0;
                const RingOffsets ring(*fast, level, 3);
                markAroundSingular(*fast, ring, a, 64);
                for (int y = 0; y < L.height; ++y)
                    for (int x = 0; x < L.width; ++x) {
                        std::uint8_t* p = b + y * L.width + x;
                        if (!isSingular(*p)) continue;
                        slow->P = p;
                        slow->Q[0] = slow->Q[1] = slow->Q[2] = slow->Q[3] = nullptr;
                        slow->px = x;
                        slow->py = y;
                        slow->walkRingWith<0>(level, 3, 1, [](Codex& en, int, int) {
                            if (*en.P == 0) *en.P = 64;
                        });
                    }
                const std::string where = std::to_string(size.first) + "x" + std::to_string(size.second) + " level " +
                                          std::to_string(level) + " round " + std::to_string(round);
                ASSERT_EQ(std::vector<std::uint8_t>(a, a + L.size), std::vector<std::uint8_t>(b, b + L.size)) << where;
                EXPECT_EQ(fast->P - a, slow->P - b) << where;
                EXPECT_EQ(fast->px, slow->px) << where;
                EXPECT_EQ(fast->py, slow->py) << where;
            }
}

// The pyramid's eight-lane forms (gradient bytes, level vector bytes, the
// binomial of eight pixels, the test of a cell row's weights) against the
// plain per-pixel rules, and the sector agreement's 16-bit sums against the
// walked vote.

namespace {

// Orientation and magnitude of a level vector with biased components.
int plainLevelVector(int bx, int by) {
    const int x = bx - 127, y = by - 127;
    const int magnitude = clampInt(roundedSqrt(std::int64_t(x) * x + std::int64_t(y) * y), 0, 255);
    const int orientation = (x == 0 && y == 0) ? 0 : vectorAngle(x, y) / 2;
    return orientation | magnitude << 8;
}

void expectRowBytes(const std::vector<std::int16_t>& hx, const std::vector<std::int16_t>& vy, const char* what) {
    const int n = static_cast<int>(hx.size());
    std::vector<std::uint8_t> angle(hx.size() + 8, 0xA5), magnitude(hx.size() + 8, 0x5A);
    gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
    for (std::size_t i = 0; i < hx.size(); ++i) {
        const int plain = plainGradientBytes(hx[i], vy[i]);
        ASSERT_EQ(angle[i], plain & 0xFF) << what << " n " << n << " at " << i << ": " << hx[i] << "," << vy[i];
        ASSERT_EQ(magnitude[i], plain >> 8) << what << " n " << n << " at " << i << ": " << hx[i] << "," << vy[i];
    }
    for (std::size_t i = hx.size(); i < angle.size(); ++i) {
        ASSERT_EQ(angle[i], 0xA5) << what << " wrote past the row at " << i;
        ASSERT_EQ(magnitude[i], 0x5A) << what << " wrote past the row at " << i;
    }
}

}  // namespace

TEST(Pyramid, GradientRowsOfShortRunsAndSingleLongLanesAreThePixelBytes) {
    // Every short pair (both within -64..63) passes through each lane of a
    // group of eight that is short throughout, then groups with one long or
    // far pair in each lane in turn; widths 4 more than a multiple of 8.
    std::vector<std::int16_t> hx, vy;
    for (int h = -64; h < 64; ++h)
        for (int v = -64; v < 64; ++v) {
            hx.push_back(static_cast<std::int16_t>(h));
            vy.push_back(static_cast<std::int16_t>(v));
        }
    hx.resize(hx.size() + 4, 63);
    vy.resize(vy.size() + 4, -64);
    expectRowBytes(hx, vy, "all short");
    // The same pairs shifted by one lane, so each meets every lane.
    hx.insert(hx.begin(), 5, std::int16_t{-64});
    vy.insert(vy.begin(), 5, std::int16_t{63});
    expectRowBytes(hx, vy, "shifted");

    std::mt19937 random(2658);
    const std::int16_t kLong[] = {-32768, -32767, -1024, -1023, -65, 64, 65, 1020, 1023, 1024, 32767};
    for (int lane = 0; lane < 8; ++lane)
        for (std::int16_t odd : kLong)
            for (int round = 0; round < 4; ++round) {
                const int n = 8 * (1 + round) + 4;
                std::vector<std::int16_t> rowX(n), rowY(n);
                for (int i = 0; i < n; ++i) {
                    rowX[i] = static_cast<std::int16_t>(static_cast<int>(random() % 128) - 64);
                    rowY[i] = static_cast<std::int16_t>(static_cast<int>(random() % 128) - 64);
                }
                for (int g = 0; g + 8 <= n; g += 8) (round % 2 ? rowY : rowX)[g + lane] = odd;
                expectRowBytes(rowX, rowY, "one long lane");
            }
}

TEST(Pyramid, LevelVectorEightLaneBytesAreTheTableAndThePlainRule) {
    // Every pair of biased components, eight to a call: by runs along the
    // lanes, then the same with the lanes reversed and bx varying per lane.
    for (int bx = 0; bx < 256; ++bx)
        for (int by0 = 0; by0 < 256; by0 += 8) {
            std::uint8_t x[8], y[8], orientation[9], magnitude[9];
            for (int j = 0; j < 8; ++j) {
                x[j] = static_cast<std::uint8_t>(j % 2 ? bx : 255 - bx);
                y[j] = static_cast<std::uint8_t>(by0 + (7 - j));
            }
            orientation[8] = magnitude[8] = 0xC3;
            levelVectorBytesEight(x, y, orientation, magnitude);
            for (int j = 0; j < 8; ++j) {
                const int entry = kLevelVectors.entry[x[j]][y[j]];
                ASSERT_EQ(orientation[j], entry & 0xFF) << int(x[j]) << "," << int(y[j]);
                ASSERT_EQ(magnitude[j], entry >> 8) << int(x[j]) << "," << int(y[j]);
            }
            ASSERT_EQ(orientation[8], 0xC3);
            ASSERT_EQ(magnitude[8], 0xC3);
        }
    // The table itself against the plain rule at the corners, the axes and
    // the zero vector.
    const int kEdges[] = {0, 1, 63, 126, 127, 128, 190, 254, 255};
    for (int bx : kEdges)
        for (int by : kEdges) EXPECT_EQ(kLevelVectors.entry[bx][by], plainLevelVector(bx, by)) << bx << "," << by;
}

TEST(Pyramid, BlockRowAllBelowIsTheByteByByteTest) {
    // Every row length 0..8, every bound at and around the bytes present,
    // with the bytes past the row set to pass or fail the bound (they must
    // not count).
    std::mt19937 random(2659);
    for (int round = 0; round < 4000; ++round) {
        std::uint8_t bytes[8];
        const int base = static_cast<int>(random() % 256);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4 ? base : random() % 256);
        const int n = static_cast<int>(random() % 9);
        for (int least : {1, 2, 127, 128, 129, 254, 255, base, base + 1, clampInt(base - 1, 1, 255)}) {
            if (least < 1 || least > 255) continue;
            bool plain = true;
            for (int j = 0; j < n; ++j) plain = plain && bytes[j] < least;
            ASSERT_EQ(allBelow(bytes, n, least), plain) << "n " << n << " least " << least << " round " << round;
        }
    }
}

TEST(Pyramid, BinomialOfEightIsThePlainSum) {
    // Three rows of ten readable bytes (x - 1..x + 8): random, all 0, all
    // 255, and 0/255 stripes, against the plain 3 x 3 sum per pixel.
    std::mt19937 random(2660);
    for (int round = 0; round < 3000; ++round) {
        std::uint8_t rows[3][10];
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 10; ++i) {
                switch (round % 4) {
                case 0: rows[r][i] = static_cast<std::uint8_t>(random() % 256); break;
                case 1: rows[r][i] = round % 8 == 1 ? 0 : 255; break;
                case 2: rows[r][i] = (i + r) % 2 ? 255 : 0; break;
                default: rows[r][i] = static_cast<std::uint8_t>(random() % 2 ? 255 - random() % 3 : random() % 3);
                }
            }
        std::uint8_t out[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), binomialEight(rows[0], rows[1], rows[2], 1));
        for (int j = 0; j < 8; ++j) {
            const auto p = [&](int i) { return rows[0][i] + 2 * rows[1][i] + rows[2][i]; };
            ASSERT_EQ(out[j], (p(j) + 2 * p(j + 1) + p(j + 2) + 8) >> 4) << "round " << round << " pixel " << j;
        }
    }
}

namespace {

struct SectorVote {
    const std::uint8_t* P;
    int px, py, multiplier, points;
    std::vector<int> sums;
    bool operator==(const SectorVote& o) const {
        return P == o.P && px == o.px && py == o.py && multiplier == o.multiplier && points == o.points &&
               sums == o.sums;
    }
};

SectorVote sectorVoteOf(const Codex& e) {
    return {e.P, e.px, e.py, e.ringMultiplier, e.votePoints, std::vector<int>(e.voteH, e.voteH + 8)};
}

}  // namespace

TEST(Pyramid, SectorAgreementSixteenBitSumsAreTheWalkedVote) {
    // Weights as the core forms them, then of either sign up to the largest
    // whose sums fit 16 bits on the 68-point ring (481) and just past it
    // (482: the 32-bit sums on that ring, the 16-bit ones on the smaller);
    // directions over the whole byte, on a width 4 more than a multiple of 8
    // and odd levels, at every centre up to the borders.
    std::mt19937 random(2661);
    for (const int bound : {0, 481, 482}) {
        for (const auto& size : {std::pair<int, int>{284, 90}, std::pair<int, int>{283, 77}}) {
            auto e = sptest::blankEngine(size.first, size.second);
            if (bound == 0) {
                static const CurvePoint kWeights[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
                e->AngleWeightsThrough(kWeights, 4);
                e->SmoothAngleWeights(1);
                for (auto& w : e->angleWeights) w *= 2;
            } else {
                for (auto& w : e->angleWeights)
                    w = random() % 4 == 0 ? (random() % 2 ? bound : -bound)
                                          : static_cast<int>(random() % (2 * bound + 1)) - bound;
            }
            const SectorAgreementTable table(*e);
            for (int level = 1; level <= 2; ++level) {
                const Level& L = e->level[level];
                std::uint8_t* direction = e->getOrCreatePlane(1, level);
                for (int i = 0; i < L.size; ++i) direction[i] = static_cast<std::uint8_t>(random() % 256);
                for (int ringSize = 2; ringSize <= 3; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int y = 0; y < L.height; ++y)
                        for (int x = 0; x < L.width; ++x) {
                            const int centre = static_cast<int>(random() % 256);
                            const std::ptrdiff_t i = std::ptrdiff_t(y) * L.width + x;
                            e->P = direction + i;
                            e->Q[0] = e->Q[1] = e->Q[2] = e->Q[3] = nullptr;
                            e->px = x;
                            e->py = y;
                            e->voteCentre = centre;
                            e->clearVotes();
                            e->walkRingWith<0>(level, ringSize, 1, [](Codex& en, int, int) { vote::sectorAgreement(en); });
                            const SectorVote walked = sectorVoteOf(*e);
                            ringSectorAgreement(*e, ring, table, x, y, direction, centre);
                            ASSERT_TRUE(sectorVoteOf(*e) == walked)
                                << "bound " << bound << " level " << level << " ring " << ringSize << " at " << x
                                << "," << y << " centre " << centre;
                        }
                }
            }
        }
    }
}

// The pyramid's magnitude steps, its lanes that fall back one at a time, and
// the planes it leaves uncleared, against the plain rules.

using sptest::allPlanes;

namespace {

bool inExactRun(std::int64_t n) {
    return n >= kRoundedSqrtTableSize && n < QuarterMagnitudeSteps::kLimit &&
           kQuarterMagnitudeSteps.run[n >> QuarterMagnitudeSteps::kShift] == QuarterMagnitudeSteps::kExact;
}

}  // namespace

// One read per lane gives the plain byte for every square the operators can
// give, except in the runs the coarse steps leave to the root; below 2^16
// there are none of those.
TEST(Pyramid, MagnitudeStepsAreTheQuarterRoot) {
    int exact = 0, exactRuns = 0;
    for (std::int64_t n = 0; n < QuarterMagnitudeSteps::kLimit; ++n) {
        const int stepped = steppedMagnitude(n);
        if (stepped < 0) {
            ++exact;
            ASSERT_TRUE(inExactRun(n)) << n;
            continue;
        }
        ASSERT_EQ(stepped, quarterMagnitude(n)) << n;
    }
    for (std::int64_t r = MagnitudeSteps::kFineLimit >> QuarterMagnitudeSteps::kShift;
         r < (QuarterMagnitudeSteps::kLimit >> QuarterMagnitudeSteps::kShift); ++r)
        exactRuns += kQuarterMagnitudeSteps.run[r] == QuarterMagnitudeSteps::kExact;
    EXPECT_EQ(exact, exactRuns << QuarterMagnitudeSteps::kShift);
    EXPECT_GT(exactRuns, 0);
}

// Groups of eight long pairs where one, some or all lanes hold a square the
// steps leave to the root: only those lanes take the root, the others keep
// their lane bytes, and every pixel is gradientBytes. Rows are 4 more than a
// multiple of 8 long, so the tail is taken pixel by pixel.
TEST(Pyramid, GradientRowsTakeTheRootInTheirOwnLanes) {
    std::vector<std::pair<int, int>> exactPairs, longPairs;
    for (int a = 0; a <= 1020; ++a)
        for (int b = 0; b <= 1020; ++b) {
            const std::int64_t n = std::int64_t{a} * a + std::int64_t{b} * b;
            if (inExactRun(n))
                exactPairs.emplace_back(a, b);
            else if ((a > 63 || b > 63) && (a * 7 + b * 13) % 97 == 0)
                longPairs.emplace_back(a, b);
        }
    ASSERT_GT(exactPairs.size(), 100u);
    ASSERT_GT(longPairs.size(), 100u);
    std::mt19937 random(707);
    const auto pick = [&](const std::vector<std::pair<int, int>>& from, std::int16_t& hx, std::int16_t& vy) {
        const auto& p = from[random() % from.size()];
        const bool swap = random() & 1;
        hx = static_cast<std::int16_t>((swap ? p.second : p.first) * (random() & 1 ? -1 : 1));
        vy = static_cast<std::int16_t>((swap ? p.first : p.second) * (random() & 1 ? -1 : 1));
    };
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 8 * (1 + trial % 6) + 4;
        std::vector<std::int16_t> hx(static_cast<std::size_t>(n)), vy(static_cast<std::size_t>(n));
        // Exact lanes: one in a random lane, a random set, every lane, or none.
        const int kind = trial % 4;
        for (int x = 0; x < n; ++x) {
            const int lane = x % 8;
            const bool exact = kind == 0   ? lane == trial / 4 % 8
                               : kind == 1 ? (random() & 3) == 0
                               : kind == 2;
            pick(exact ? exactPairs : longPairs, hx[static_cast<std::size_t>(x)], vy[static_cast<std::size_t>(x)]);
        }
        // Some groups also hold short pairs.
        if (trial % 5 == 0) hx[static_cast<std::size_t>(random() % n)] = static_cast<std::int16_t>(random() % 64);
        std::vector<std::uint8_t> angle(static_cast<std::size_t>(n) + 8, 0xEE), magnitude(static_cast<std::size_t>(n) + 8, 0xEE);
        gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
        for (int x = 0; x < n; ++x) {
            const int bytes = gradientBytes(hx[static_cast<std::size_t>(x)], vy[static_cast<std::size_t>(x)]);
            ASSERT_EQ(angle[static_cast<std::size_t>(x)], bytes & 0xFF) << trial << " x " << x;
            ASSERT_EQ(magnitude[static_cast<std::size_t>(x)], bytes >> 8)
                << trial << " x " << x << " hx " << hx[static_cast<std::size_t>(x)] << " vy "
                << vy[static_cast<std::size_t>(x)];
        }
        for (int x = n; x < n + 8; ++x) {
            ASSERT_EQ(angle[static_cast<std::size_t>(x)], 0xEE);
            ASSERT_EQ(magnitude[static_cast<std::size_t>(x)], 0xEE);
        }
    }
}

// The pyramid takes some of its planes without clearing them, as it writes
// every byte of them: whatever bytes their slots held before, every plane the
// engine holds after the stage is the same.
TEST(Pyramid, PyramidWritesEveryByteOfItsUnclearedPlanes) {
    struct Watch {
        int fill;
        std::map<std::pair<int, int>, std::vector<std::uint8_t>> planes;
    };
    const auto observe = [](Codex& e, const StageEntry& stage, void* context) {
        Watch& w = *static_cast<Watch*>(context);
        const std::string name = stage.method;
        // New planes of the pyramid stage (and only of it) take the fill.
        if (name == "findSingularPoints") e.setPoison(w.fill);
        if (name == "buildOrientationPyramid") {
            w.planes = allPlanes(e);
            e.setPoison(-1);
        }
    };
    std::mt19937 random(7);
    sptest::Grey noise{92, 76, {}};
    for (int i = 0; i < 92 * 76; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    // Widths 4 more than a multiple of 8, odd level sizes, random bytes.
    for (const sptest::Grey& image : {sptest::circleRidges(92, 100, 8, 30, 50),
                                      sptest::parallelRidges(180, 132, 7.0, 30), noise}) {
        std::map<std::pair<int, int>, std::vector<std::uint8_t>> first;
        for (int fill : {0x00, 0x5A, 0xFF}) {
            auto e = sptest::engineFor(image);
            Watch w{fill, {}};
            e->afterStage = observe;
            e->afterStageContext = &w;
            e->singularPointCore(1);
            e->afterStage = nullptr;
            ASSERT_FALSE(w.planes.empty()) << image.width;
            if (fill == 0) {
                first = std::move(w.planes);
                continue;
            }
            ASSERT_EQ(w.planes.size(), first.size()) << image.width << " fill " << fill;
            for (const auto& p : w.planes)
                ASSERT_EQ(p.second, first[p.first])
                    << image.width << " fill " << fill << " level " << p.first.first << " key " << p.first.second;
        }
    }
}

// Half angles of a run of level vectors, eight to a step, against
// halfVectorAngle: runs of every length up to three steps and a tail, values
// across the table's range and its corners, and groups with one value past
// the range (including ones that wrap a 16-bit lane) taking the plain rule.
TEST(Pyramid, HalfVectorAnglesOfARunAreThePixelRule) {
    std::mt19937 random(77);
    const std::int16_t corners[] = {-127, -126, -1, 0, 1, 127, 128};
    const std::int16_t outside[] = {-128, 129, 255, -255, 1000, -1000, 32767, -32768, 32641, -32640};
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = trial % 29;
        std::vector<std::int16_t> X(static_cast<std::size_t>(n) + 1), Y(static_cast<std::size_t>(n) + 1);
        for (int k = 0; k < n; ++k) {
            const bool corner = trial % 3 == 0;
            X[static_cast<std::size_t>(k)] = corner ? corners[random() % 7] : static_cast<std::int16_t>(int(random() % 256) - 127);
            Y[static_cast<std::size_t>(k)] = corner ? corners[random() % 7] : static_cast<std::int16_t>(int(random() % 256) - 127);
        }
        if (n > 0 && trial % 4 == 1) {
            auto& v = (random() & 1) ? X : Y;
            v[random() % static_cast<unsigned>(n)] = outside[random() % 10];
        }
        std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 4, 0xEE);
        halfVectorAnglesInRow(X.data(), Y.data(), n, out.data());
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(out[static_cast<std::size_t>(k)], halfVectorAngle(X[static_cast<std::size_t>(k)], Y[static_cast<std::size_t>(k)]))
                << trial << " k " << k << " (" << X[static_cast<std::size_t>(k)] << ", " << Y[static_cast<std::size_t>(k)] << ")";
        for (int k = n; k < n + 4; ++k) ASSERT_EQ(out[static_cast<std::size_t>(k)], 0xEE) << trial;
    }
}

// The runs of level vectors against the plain rule, pixel by pixel in row
// order: the oriented 3 x 3 mean inside, the pixel's own vector on the
// outermost ring. Levels 4 more than a multiple of 8 wide with rows past one
// run of 64, odd heights, levels one to three pixels wide, and vector bytes
// at 0 and 255.
TEST(Pyramid, LevelVectorRunsAreThePlainVectors) {
    std::mt19937 random(717);
    for (const auto& size : std::vector<std::pair<int, int>>{{12, 5}, {74, 9}, {141, 7}, {1, 4}, {2, 3}, {3, 6}}) {
        for (int fill = 0; fill < 3; ++fill) {
            Level L{};
            L.width = size.first;
            L.height = size.second;
            L.size = L.width * L.height;
            const int W = L.width;
            std::vector<std::uint8_t> vx(static_cast<std::size_t>(L.size)), vy(vx.size()), orientation(vx.size());
            for (std::size_t i = 0; i < vx.size(); ++i) {
                vx[i] = static_cast<std::uint8_t>(fill == 0 ? random() : fill == 1 ? 0 : 255);
                vy[i] = static_cast<std::uint8_t>(fill == 0 ? random() : fill == 1 ? 255 : 255);
                orientation[i] = static_cast<std::uint8_t>(random() % 180);
            }
            std::vector<std::array<int, 4>> runs, plain;
            forEachLevelVectorRun(L, vx.data(), vy.data(), orientation.data(),
                                  [&](int x, int y, int n, const std::int16_t* X, const std::int16_t* Y) {
                                      ASSERT_GE(n, 1);
                                      for (int k = 0; k < n; ++k) runs.push_back({x + k, y, X[k], Y[k]});
                                  });
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * W + x);
                    const bool ring = x == 0 || y == 0 || x == W - 1 || y == L.height - 1;
                    plain.push_back({x, y, ring ? vx[i] - 127 : orientedMean3x3(&vx[i], W, orientation[i], 127),
                                     ring ? vy[i] - 127 : orientedMean3x3(&vy[i], W, orientation[i], 127)});
                }
            ASSERT_EQ(runs, plain) << L.width << " x " << L.height << " fill " << fill;
        }
    }
}

// Children set a run of parents at a time against one parent at a time, over
// a parent level visited in row order in runs of random lengths (1 to past
// 64): fine levels of even and odd sizes (each coarse level is half its fine
// one rounded up), two and three planes, bytes past the fine level untouched.
TEST(Pyramid, ChildRunsAreTheChildrenOfEachParent) {
    std::mt19937 random(7007);
    for (const auto& size : std::vector<std::pair<int, int>>{{92, 61}, {91, 60}, {2, 2}, {1, 1}, {3, 5}, {141, 9}, {268, 7}}) {
        Level fine{};
        fine.width = size.first;
        fine.height = size.second;
        fine.size = fine.width * fine.height;
        const int W = (fine.width + 1) / 2, H = (fine.height + 1) / 2;
        std::vector<std::uint8_t> parents[3];
        for (auto& p : parents)
            for (int i = 0; i < W * H; ++i) p.push_back(static_cast<std::uint8_t>(random()));
        std::vector<std::uint8_t> byPixel[3], byRun[3];
        for (int k = 0; k < 3; ++k) {
            byPixel[k].assign(static_cast<std::size_t>(fine.size) + 16, 0xEE);
            byRun[k].assign(static_cast<std::size_t>(fine.size) + 16, 0xEE);
        }
        std::uint8_t* const pixelPlanes[3] = {byPixel[0].data(), byPixel[1].data(), byPixel[2].data()};
        std::uint8_t* const runPlanes[2] = {byRun[0].data(), byRun[1].data()};
        std::uint8_t* const runPlanes3[1] = {byRun[2].data()};
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * W + x);
                setChildrenInRowOrder(fine, W, x, y, {parents[0][i], parents[1][i], parents[2][i]}, pixelPlanes);
            }
            for (int x = 0; x < W;) {
                const int n = std::min(W - x, 1 + static_cast<int>(random() % 70));
                const std::size_t i = static_cast<std::size_t>(y * W + x);
                const std::uint8_t* const two[2] = {&parents[0][i], &parents[1][i]};
                const std::uint8_t* const one[1] = {&parents[2][i]};
                setChildRunInRowOrder(fine, W, x, y, n, two, runPlanes);
                setChildRunInRowOrder(fine, W, x, y, n, one, runPlanes3);
                x += n;
            }
        }
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(byRun[k], byPixel[k]) << fine.width << " x " << fine.height << " plane " << k;
            for (int i = 0; i < fine.size; ++i)
                ASSERT_EQ(byRun[k][static_cast<std::size_t>(i)],
                          parents[k][static_cast<std::size_t>(i / fine.width / 2 * W + i % fine.width / 2)]);
        }
    }
}

// The pyramid's cell sums (the end rows that weigh nothing left out, the
// terms from the table) against the plain per-pixel agreement, and the
// gradient bytes of groups taken by the rule in lanes (quotients by
// reciprocals, magnitude bytes chosen by masks) against vectorAngle and the
// root, over the whole range and where the root table ends; the inline pick
// of an aligned candidate against the counted one.

namespace {

// Every pixel of the cell, in row order, with the agreement's own rule.
GradientAgreement plainCell(const std::vector<std::uint8_t>& angle, const std::vector<std::uint8_t>& magnitude,
                            int stride, const int weight[256], int x0, int y0, int x1, int y1, int expected) {
    GradientAgreement g;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * stride + x;
            g.add(orientationDistance(2 * angle[i], expected), weight[magnitude[i]]);
        }
    return g;
}

bool sameAgreement(const GradientAgreement& a, const GradientAgreement& b) {
    return a.along == b.along && a.across == b.across && a.largest[0] == b.largest[0] &&
           a.largest[1] == b.largest[1] && a.largest[2] == b.largest[2] && a.largest[3] == b.largest[3];
}

// Weights per magnitude byte: 0 below `from`, then rising to `top`.
std::vector<int> risingWeights(int from, int top) {
    std::vector<int> w(256, 0);
    for (int m = from; m < 256; ++m) w[m] = 1 + (top - 1) * (m - from) / (from < 255 ? 255 - from : 1);
    return w;
}

int firstWeighted(const std::vector<int>& w) {
    int m = 0;
    while (m < 256 && w[m] == 0) ++m;
    return m;
}

}  // namespace

TEST(Pyramid, CellSumsWithEndRowsLeftOutAndTabledTermsAreThePlainAgreement) {
    // Planes of a width 4 more than a multiple of 8 and an odd height, whose
    // rows are weak (every magnitude below the first weighted byte), strong
    // or mixed; cells of every width 0..8 at every column, the last ones
    // reaching the plane's end, where the eight-byte row test is not made.
    constexpr int kWidth = 20, kHeight = 11;
    std::mt19937 random(6107);
    const std::vector<std::vector<int>> weightSets = {
        risingWeights(0, 255), risingWeights(1, 255), risingWeights(40, 255), risingWeights(255, 255),
        std::vector<int>(256, 0), risingWeights(40, 1)};
    for (const std::vector<int>& weight : weightSets) {
        const int from = firstWeighted(weight);
        std::uniform_int_distribution<int> weak(0, from > 0 ? from - 1 : 0), strong(from < 256 ? from : 255, 255);
        for (int pattern = 0; pattern < 16; ++pattern) {
            std::vector<std::uint8_t> angle(kWidth * kHeight), magnitude(kWidth * kHeight);
            for (int y = 0; y < kHeight; ++y) {
                // Bit y % 4 of the pattern: a weak row; every fifth row mixed.
                const bool weakRow = from > 0 && (pattern >> (y % 4) & 1);
                for (int x = 0; x < kWidth; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                    angle[i] = static_cast<std::uint8_t>(random() % 256);
                    const bool weakPixel = weakRow || (y % 5 == 4 && random() % 2);
                    magnitude[i] = static_cast<std::uint8_t>(weakPixel && from > 0 ? weak(random) : strong(random));
                }
            }
            for (bool tabled : {true, false}) {
                const CellWeights cell{weight.data(), from, tabled};
                for (int x0 = 0; x0 <= kWidth; ++x0)
                    for (int n = 0; n <= 8 && x0 + n <= kWidth; ++n)
                        for (const auto& rows : {std::pair<int, int>{0, kHeight}, std::pair<int, int>{3, 11},
                                                 std::pair<int, int>{2, 10}, std::pair<int, int>{5, 6},
                                                 std::pair<int, int>{4, 4}}) {
                            const int expected = static_cast<int>(random() % 360);
                            const GradientAgreement fast =
                                cellAgreement(angle.data(), magnitude.data(), kWidth, kWidth * kHeight, cell, x0,
                                              rows.first, x0 + n, rows.second, expected);
                            const GradientAgreement plain = plainCell(angle, magnitude, kWidth, weight.data(), x0,
                                                                      rows.first, x0 + n, rows.second, expected);
                            ASSERT_TRUE(sameAgreement(fast, plain))
                                << "from " << from << " pattern " << pattern << " tabled " << tabled << " cell "
                                << x0 << "+" << n << " rows " << rows.first << ".." << rows.second << ": along "
                                << fast.along << "/" << plain.along << " across " << fast.across << "/"
                                << plain.across << " fourth " << fast.largest[3] << "/" << plain.largest[3];
                        }
            }
        }
    }
}

TEST(Pyramid, CellSumsWithWeightsPastAByteTakeThePixelByPixelSums) {
    // Weights the table does not hold (past 255, and below 0, which only
    // the plain rounding handles) in a full cell of random bytes.
    constexpr int kWidth = 12, kHeight = 9;
    std::mt19937 random(77);
    std::vector<int> weight(256);
    for (int m = 0; m < 256; ++m) weight[m] = m < 16 ? 0 : m < 30 ? -3 * m : 1000 + 37 * m;
    std::vector<std::uint8_t> angle(kWidth * kHeight), magnitude(kWidth * kHeight);
    for (int trial = 0; trial < 50; ++trial) {
        for (std::size_t i = 0; i < angle.size(); ++i) {
            angle[i] = static_cast<std::uint8_t>(random() % 256);
            magnitude[i] = static_cast<std::uint8_t>(trial % 2 ? random() % 40 : random() % 256);
        }
        const int expected = static_cast<int>(random() % 360);
        const CellWeights cell{weight.data(), firstWeighted(weight), false};
        const GradientAgreement fast =
            cellAgreement(angle.data(), magnitude.data(), kWidth, kWidth * kHeight, cell, 1, 1, 9, 9, expected);
        const GradientAgreement plain = plainCell(angle, magnitude, kWidth, weight.data(), 1, 1, 9, 9, expected);
        ASSERT_TRUE(sameAgreement(fast, plain)) << "trial " << trial;
    }
}

TEST(Pyramid, GradientRowMagnitudesAroundTheRootTableEndAndTheRunChanges) {
    // Sobel pairs whose squares lie just below, at and past the root table's
    // last entry (255^2) and around the byte changes of the runs after it,
    // in every lane of groups of eight that hold short pairs too, against
    // the root's byte.
    std::vector<std::pair<int, int>> pairs;
    for (int hx = 240; hx <= 262; ++hx)
        for (int vy = -40; vy <= 40; vy += 3) pairs.push_back({hx, vy});
    for (int r = 1000; r <= 1020; ++r) pairs.push_back({-r, 1});
    for (int k = 0; k < 40; ++k) pairs.push_back({k - 20, 63 - k});
    std::mt19937 random(4242);
    for (int round = 0; round < 40; ++round) {
        std::shuffle(pairs.begin(), pairs.end(), random);
        const int n = static_cast<int>(pairs.size()) - round % 8;
        std::vector<std::int16_t> hx(n), vy(n);
        for (int i = 0; i < n; ++i) {
            hx[i] = static_cast<std::int16_t>(round % 2 ? pairs[i].first : -pairs[i].first);
            vy[i] = static_cast<std::int16_t>(round % 4 < 2 ? pairs[i].second : pairs[i].first);
        }
        std::vector<std::uint8_t> angle(n), magnitude(n);
        gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
        for (int i = 0; i < n; ++i) {
            const std::int64_t squared = std::int64_t{hx[i]} * hx[i] + std::int64_t{vy[i]} * vy[i];
            ASSERT_EQ(magnitude[i], (roundedSqrt(squared) >> 2) & 0xFF) << hx[i] << "," << vy[i];
            ASSERT_EQ(angle[i], vectorAngle(-hx[i], vy[i]) / 2) << hx[i] << "," << vy[i];
        }
    }
}

TEST(Pyramid, GradientRowsTakeEveryComponentWithinTheRuleRangeInEveryLane) {
    // Rows of every x component from -1023 to 1023 against a fixed y
    // component (every third one over the range, the axes and the extremes
    // of the short table among them), and the same with the roles swapped,
    // so that the groups taken by the rule in lanes meet every component in
    // every lane, mixed with short pairs and pairs on the axes; against
    // vectorAngle and the root's byte.
    constexpr int kRange = 1023, kRow = 2 * kRange + 1;
    std::vector<std::int16_t> a(kRow), b(kRow);
    std::vector<std::uint8_t> angle(kRow), magnitude(kRow);
    for (int fixed = -kRange; fixed <= kRange; fixed += (fixed >= -70 && fixed <= 70) ? 1 : 3)
        for (int swapped = 0; swapped < 2; ++swapped) {
            for (int k = 0; k < kRow; ++k) {
                a[k] = static_cast<std::int16_t>(k - kRange);
                b[k] = static_cast<std::int16_t>(fixed);
            }
            const std::vector<std::int16_t>& hx = swapped ? b : a;
            const std::vector<std::int16_t>& vy = swapped ? a : b;
            // Starting one pixel on as well moves every pair to the next lane.
            for (int shift = 0; shift < 2; ++shift) {
                const int n = kRow - shift;
                gradientBytesRow(hx.data() + shift, vy.data() + shift, n, angle.data(), magnitude.data());
                for (int k = 0; k < n; ++k) {
                    const int h = hx[k + shift], v = vy[k + shift];
                    const std::int64_t squared = std::int64_t{h} * h + std::int64_t{v} * v;
                    ASSERT_EQ(magnitude[k], (roundedSqrt(squared) >> 2) & 0xFF) << h << "," << v;
                    ASSERT_EQ(angle[k], vectorAngle(-h, v) / 2) << h << "," << v;
                }
            }
        }
}

TEST(Pyramid, AlignedInlinePickWritesWhatTheCountedPickWrites) {
    // The inline pick of an orientation byte and the out-of-line one past
    // it, against pickAlignedCandidateMax (held to the plain rule elsewhere):
    // the same answer and both bytes written, or nothing written.
    std::mt19937 random(909);
    for (int trial = 0; trial < 200000; ++trial) {
        std::uint8_t dir[4], str[4];
        for (int n = 0; n < 4; ++n) {
            dir[n] = static_cast<std::uint8_t>(random() % 256);
            str[n] = static_cast<std::uint8_t>(trial % 7 ? random() % 256 : (trial % 2) * (200 + random() % 2));
        }
        const int a = trial % 5 ? static_cast<int>(random() % 256) : static_cast<int>(random() % 1200) - 400;
        const std::uint8_t* const d[4] = {dir, dir + 1, dir + 2, dir + 3};
        const std::uint8_t* const s[4] = {str, str + 1, str + 2, str + 3};
        std::uint8_t countedDir = 7, countedStr = 9, inlineDir = 7, inlineStr = 9;
        bool written = false;
        pickAlignedCandidateMax(d, s, a, &countedDir, &countedStr, &written);
        ASSERT_EQ(pickAlignedCandidate(d, s, a, &inlineDir, &inlineStr), written) << trial;
        ASSERT_EQ(inlineDir, countedDir) << trial;
        ASSERT_EQ(inlineStr, countedStr) << trial;
    }
}
