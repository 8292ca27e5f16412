// The pyramid's magnitude steps, its lanes that fall back one at a time, and
// the planes it leaves uncleared, against the plain rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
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
