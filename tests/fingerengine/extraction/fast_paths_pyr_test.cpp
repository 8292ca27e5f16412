// The singular-point core's ring votes over ring offsets and the pyramid's
// plain row loops give what the ring walk and the per-pixel forms give, on
// random planes of odd sizes, at every centre up to the level borders.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// 284 is 4 more than a multiple of 8; 283 x 77 and 13 x 33 leave odd levels,
// the last one a block level two blocks wide.
const int kSizes[][2] = {{284, 90}, {283, 77}, {64, 70}, {13, 33}};

// Fills plane key at the level with bytes drawn uniformly from lo through hi inclusive. The range
// covers the whole byte unless narrowed. It creates the plane if needed and returns it, so callers
// can pass it straight on as a direction or weight plane.
std::uint8_t* randomPlane(Codex& e, int key, int level, std::mt19937& random, int lo = 0, int hi = 255) {
    std::uint8_t* p = e.getOrCreatePlane(key, level);
    std::uniform_int_distribution<int> byte(lo, hi);
    for (int i = 0; i < e.level[level].size; ++i) p[i] = static_cast<std::uint8_t>(byte(random));
    return p;
}

// The walker and vote state a ring vote leaves.
struct WalkerState {
    // Pointers are compared by address, so the fast vote has to leave the walker on the same pixel
    // the ring walk leaves it on.
    const std::uint8_t* P;
    const std::uint8_t* Q0;
    int px, py, multiplier, points;
    std::vector<int> votes;
    bool operator==(const WalkerState& o) const {
        return P == o.P && Q0 == o.Q0 && px == o.px && py == o.py && multiplier == o.multiplier &&
               points == o.points && votes == o.votes;
    }
};

// Packs the eight voteH sums followed by sideX[0], sideX[1], sideY[0] and sideY[1] into one
// 12-entry list. A difference in the accumulators of either vote kind then fails the comparison.
WalkerState stateOf(const Codex& e) {
    std::vector<int> votes(e.voteH, e.voteH + 8);
    votes.insert(votes.end(), {e.sideX[0], e.sideX[1], e.sideY[0], e.sideY[1]});
    return {e.P, e.Q[0], e.px, e.py, e.ringMultiplier, e.votePoints, votes};
}

// The walk with the vote as it stands, from the walker placed on (x, y).
WalkerState walked(Codex& e, int level, int size, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                   int centre, bool twoSides) {
    // Row-major index at this level's width; for example, width 10 and (3, 2) give 23.
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[level].width + x;
    e.P = direction + i;
    // Only the two-sides vote reads a weight plane; the sector vote passes nullptr. Q[1..3] are
    // set to null so pointers from an earlier pixel never enter the compared state.
    e.Q[0] = weight ? weight + i : nullptr;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    e.voteCentre = centre;
    // The walk starts each centre from the state clearVotes leaves, not from the previous pixel's
    // sums.
    e.clearVotes();
    // Two-sides walks with template argument 1 and uses the angle each step passes. Sector
    // agreement walks with 0 and ignores both step arguments.
    if (twoSides)
        e.walkRingWith<1>(level, size, 1, [](Codex& en, int angle, int) { vote::twoSides(en, angle); });
    else
        e.walkRingWith<0>(level, size, 1, [](Codex& en, int, int) { vote::sectorAgreement(en); });
    return stateOf(e);
}

}  // namespace

// For each size, level 1 and 3, and ring sizes 2 and 3, every pixel is voted twice. First comes
// the ring walk, then the offset form on the state the walk left. The engine states must match
// after both vote kinds.
TEST(PyramidCoreFastPaths, RingVotesOverOffsetsAreTheWalkedVotes) {
    std::mt19937 random(2627);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        // Angle weights of either sign up to the int16 extremes the curves reach.
        std::uniform_int_distribution<int> weightValue(-32768, 32767);
        for (auto& w : e->angleWeights) w = weightValue(random);
        // Built once, after the weights are drawn, and reused for every level, ring and centre of
        // this engine.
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
                        // Varies with position so centres spread over all 256 values; for example,
                        // (10, 3) gives (70 + 39) % 256 = 109.
                        const int centre = (x * 7 + y * 13) % 256;
                        const WalkerState sides = walked(*e, level, ringSize, x, y, direction, weight, centre, true);
                        // Runs on the engine as the walk left it, so the comparison holds only if
                        // the fast form sets every compared field itself.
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

// Per-level planes that carry the biased vector components from one pyramid level to the next
// finer one.
constexpr int kVectorX = plane::kScratchFirst, kVectorY = plane::kScratchFirst + 1;

struct Vector {
    int x, y, orientation, magnitude;
};
// Orientation is half the full-circle vectorAngle, and magnitude is the rounded root of x² + y².
// It is left unclamped here and clamped when stored.
Vector finish(int x, int y) {
    return {x, y, vectorAngle(x, y) / 2, roundedSqrt(std::int64_t(x) * x + std::int64_t(y) * y)};
}
// Border pixels use their own vector, unbiased and halved with truncation; for example, a byte of
// 0 gives -127 / 2 = -63. Interior pixels take the 1-2-1 binomial, whose weights sum to 16, then
// round with +8 >> 4 and unbias. Nine bytes of 200 give 3200, (3208 >> 4) = 200, and then 73.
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

// Shared with the three block callbacks through stageContext. expected is set once per block and
// read for each of its fine pixels. weight maps a magnitude byte to the agreement weight.
struct Blocks {
    const std::uint8_t *angle, *magnitude, *type, *direction, *best, *fitted, *strength;
    std::uint8_t *agreement, *vx, *vy;
    int weight[256];
    int expected;
    GradientAgreement g;
};

// Computes level-0 gradient bytes and counts their magnitudes, then builds the weight table. Next
// it forms each block's vector and agreement at level 3. Finally it walks the levels from 3 down
// to finest, writing orientation and magnitude and seeding the next finer level's vectors.
void pyramid(Codex& e, int finest) {
    const Level& L0 = e.level[0];
    const int w = L0.width, h = L0.height;
    e.Fill(0);
    std::uint8_t* angle = e.getOrCreatePlane(plane::kScratchFirst + 3, 0);
    std::uint8_t* magnitude = e.getOrCreatePlane(plane::kScratchFirst + 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            // Both bytes are zeroed first so border pixels stay 0. For an interior pixel, hx = 300
            // and vy = 400 give a root of 500 and a magnitude byte of 125.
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
    // One past TopPercentBin(3). Weight indexes scale m by 256 / top and clamp; with top = 64, m =
    // 32 reads curve[128], and m = 64 reads curve[255].
    const int top = e.TopPercentBin(3) + 1;
    e.highMagnitudeLevel = top;
    static const CurvePoint kWeight[3] = {{15, 0}, {64, 90}, {255, 255}};
    e.CurveThrough(kWeight, 3);
    e.SmoothCurve(7);
    e.LogGain(255);
    // Gain at top times the curve value, shifted right arithmetically by 8.
    for (int m = 0; m < 256; ++m) b.weight[m] = asr32(e.gainAt(top) * e.curve[clampInt(m * 256 / top, 0, 255)], 8);
    e.stageContext = &b;
    const auto at3 = [](Codex& en) { return en.y * en.level[3].width + en.x; };
    // The first callback resets the agreement and sets the block's expected angle, returning true.
    // The second adds each fine pixel's distance with its magnitude weight. The third turns the
    // totals into the block's vector and agreement bytes.
    visitBlockPixelsWith(
        e,
        [at3](Codex& en) {
            Blocks& s = *static_cast<Blocks*>(en.stageContext);
            const int i = at3(en), t = s.type[i];
            s.g.reset();
            // Whorl and core marks compare against twice the singular direction, and delta against
            // best + 90. Every other mark uses fitted + 90, with the result normalised.
            s.expected = normaliseAngle((t == kWhorl || t == kCore) ? 2 * s.direction[i]
                                        : t == kDelta              ? s.best[i] + 90
                                                                   : s.fitted[i] + 90);
            return true;
        },
        [](Codex& en) {
            Blocks& s = *static_cast<Blocks*>(en.stageContext);
            const Level& L = en.level[0];
            const int x = en.fineX, y = en.fineY;
            // Level-0 border pixels were given zero bytes, so they are left out of the agreement.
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
            // Scale of the across share by mark type: 75 for core, 80 for delta, 85 otherwise.
            const int K = type == kCore ? 75 : type == kDelta ? 80 : 85;
            // When both totals are zero the divisor becomes 1, so r is 0 rather than a division by
            // zero.
            const std::int64_t total = s.g.along + s.g.across == 0 ? 1 : s.g.along + s.g.across;
            const int r = static_cast<int>(s.g.across * K / total);
            const int q = scaleSignedCos2(r, s.g.largest[3]) + 7;
            // Components are halved, rebiased by 127 and clamped into a byte, the same form
            // levelVector later unbiases.
            s.vx[i] = static_cast<std::uint8_t>(clampInt(scaledCos(2 * t, q) / 2 + 127, 0, 255));
            s.vy[i] = static_cast<std::uint8_t>(clampInt(scaledSin(2 * t, q) / 2 + 127, 0, 255));
            s.agreement[i] = static_cast<std::uint8_t>(clampInt(scaleSignedCos2(r, s.strength[i]), 0, 255));
        });
    // Coarse to fine. A level that is not the finest writes its vector into the 2 x 2 children at
    // A - 1 before that level is read. The bound checks drop children past an odd-sized finer
    // level.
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
    // The same seed gives both engines identical inputs. pick yields -1020, 1020 or 0 for 3 of its
    // 16 values and otherwise a uniform derivative.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> derivative(-1020, 1020), pick(0, 15);
    for (int k : {0, 2})
        for (int i = 0; i < e.level[0].size; ++i) {
            const int r = pick(random);
            e.derivative[k][i] = static_cast<std::int16_t>(r == 0 ? -1020 : r == 1 ? 1020 : r == 2 ? 0 : derivative(random));
        }
    // pick % 6 chooses among these six mark bytes, so blocks meet the named marks and other values
    // alike.
    static const int kTypes[] = {0, kWhorl, kCore, kDelta, 3, kCore | 0x40};
    std::uint8_t* type = e.getOrCreatePlane(plane::kSingularMark, 3);
    for (int i = 0; i < e.level[3].size; ++i) type[i] = static_cast<std::uint8_t>(kTypes[pick(random) % 6]);
    randomPlane(e, plane::kSingularDirection, 3, random);
    // Orientation planes are drawn within 0..179, the range of a half-angle byte.
    randomPlane(e, plane::kBlockOrientation, 3, random, 0, 179);
    randomPlane(e, spplane::kFittedOrientation, 3, random, 0, 179);
    randomPlane(e, spplane::kClippedStrength, 3, random);
}

}  // namespace

// Runs the stage body and the per-pixel form on identically seeded engines for each finest level
// from 0 to 3. It compares the high magnitude level, the level-0 gradient bytes, the level-3
// agreement, and the orientation and magnitude of every level the pyramid reaches.
TEST(PyramidCoreFastPaths, PyramidRowLoopsAreThePerPixelForms) {
    for (const auto& size : kSizes)
        for (int finest = 0; finest <= 3; finest += 1) {
            auto fast = sptest::blankEngine(size[0], size[1]);
            auto slow = sptest::blankEngine(size[0], size[1]);
            // The derivative arrays must exist before fillPyramidInputs writes them.
            ASSERT_TRUE(fast->allocateDerivativeBuffers() && slow->allocateDerivativeBuffers());
            // Distinct per size and finest level; for example, 284 wide with finest 2 gives 2842.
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
            // Matches the levels the coarse-to-fine loop writes, from 3 down to finest.
            for (int lv = 3; lv >= finest; --lv) {
                outputs.push_back({spplane::kPyramidOrientation, lv});
                outputs.push_back({spplane::kVectorMagnitude, lv});
            }
            for (const Out& o : outputs) {
                const std::uint8_t* a = fast->planeIfExists(o.key, o.level);
                // The plain form keeps gradient bytes in its scratch keys, so the saved keys of
                // the fast engine are mapped to those.
                const std::uint8_t* b = o.key == plane::kSavedGradientAngle ? slow->planeIfExists(plane::kScratchFirst + 3, 0)
                                        : o.key == plane::kSavedGradientMagnitude
                                            ? slow->planeIfExists(plane::kScratchFirst + 2, 0)
                                            : slow->planeIfExists(o.key, o.level);
                // A missing plane on either side fails here rather than being read.
                ASSERT_TRUE(a && b) << where << " plane " << o.key << " level " << o.level;
                const int n = fast->level[o.level].size;
                EXPECT_EQ(std::vector<std::uint8_t>(a, a + n), std::vector<std::uint8_t>(b, b + n))
                    << where << " plane " << o.key << " level " << o.level;
            }
        }
}

// Checks all 2047 × 2047 vectors within ±1023 exhaustively, then pairs past that range, including
// INT_MIN and INT_MAX.
TEST(PyramidCoreFastPaths, GradientAngleIsVectorAngle) {
    // Every vector with components within +-1023, then some past that range.
    for (int x = -1023; x <= 1023; ++x)
        for (int y = -1023; y <= 1023; ++y) ASSERT_EQ(gradientAngle(x, y), vectorAngle(x, y)) << x << "," << y;
    for (int x : {-100000, -1025, -1024, 0, 1, 1024, 1025, 100000, INT_MIN, INT_MAX})
        for (int y : {INT_MIN, -1024, -1, 0, 3, 1024, 5000, INT_MAX})
            EXPECT_EQ(gradientAngle(x, y), vectorAngle(x, y)) << x << "," << y;
}
