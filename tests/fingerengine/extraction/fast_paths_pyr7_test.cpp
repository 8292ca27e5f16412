// The pyramid's magnitude steps, its lanes that fall back one at a time, and
// the planes it leaves uncleared, against the plain rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/PyramidTables.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Every plane an engine holds, by level and key.
std::map<std::pair<int, int>, std::vector<std::uint8_t>> allPlanes(const Codex& e) {
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> planes;
    for (int level = 0; level < kLevelCount; ++level)
        for (int j = 0; j < e.planeLimit[level]; ++j) {
            const PlaneSlot& s = e.slot[level][j];
            if (s.key < 0) continue;
            planes[{level, s.key}].assign(s.pixels, s.pixels + e.level[level].size);
        }
    return planes;
}

bool inExactRun(std::int64_t n) {
    return n >= kRoundedSqrtTableSize && n < QuarterMagnitudeSteps::kLimit &&
           kQuarterMagnitudeSteps.run[n >> QuarterMagnitudeSteps::kShift] == QuarterMagnitudeSteps::kExact;
}

}  // namespace

// One read per lane gives the plain byte for every square the operators can
// give, except in the runs the coarse steps leave to the root; below 2^16
// there are none of those.
TEST(Pyr7FastPaths, MagnitudeStepsAreTheQuarterRoot) {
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
TEST(Pyr7FastPaths, GradientRowsTakeTheRootInTheirOwnLanes) {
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
TEST(Pyr7FastPaths, PyramidWritesEveryByteOfItsUnclearedPlanes) {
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
TEST(Pyr7FastPaths, HalfVectorAnglesOfARunAreThePixelRule) {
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
TEST(Pyr7FastPaths, LevelVectorRunsAreThePlainVectors) {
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
TEST(Pyr7FastPaths, ChildRunsAreTheChildrenOfEachParent) {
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
