// Work the gradient stage leaves out, and the refinement's fast forms,
// against their plain rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"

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

}  // namespace

// The gradient stage hands the fifth derivative buffer on as it found it: the
// ridge-distance stage must write every magnitude it reads, so whatever the
// buffer held, that stage leaves the same planes and the same magnitudes
// inside the frame.
TEST(Grad26FastPaths, RidgeDistancesWriteTheMagnitudesTheyRead) {
    std::mt19937 random(2601);
    sptest::Grey noise{92, 68, {}};
    for (int i = 0; i < 92 * 68; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    // A width 4 more than a multiple of 8, a square one, and random bytes.
    for (const sptest::Grey& image :
         {sptest::circleRidges(92, 100, 8, 30, 50), sptest::parallelRidges(128, 128, 7.0, 30), noise}) {
        std::map<std::pair<int, int>, std::vector<std::uint8_t>> first;
        std::vector<std::int16_t> firstMagnitudes;
        for (int fill : {0x00, 0x5A, 0xFF, 0x80}) {
            auto e = sptest::engineFor(image);
            e->singularPointCore(1);
            e->markSingularPoints(1);
            e->smoothBlockOrientation(1);
            e->refineOrientation(1);
            e->measureOrientationDeviation(1);
            const Level& L = e->level[0];
            std::memset(e->derivative[4], fill, sizeof(std::int16_t) * static_cast<std::size_t>(L.size));
            e->measureRidgeDistances(1);
            auto planes = allPlanes(*e);
            std::vector<std::int16_t> magnitudes;
            for (int y = 1; y < L.height - 1; ++y)
                magnitudes.insert(magnitudes.end(), e->derivative[4] + y * L.width + 1,
                                  e->derivative[4] + (y + 1) * L.width - 1);
            if (fill == 0) {
                ASSERT_FALSE(planes.empty());
                first = std::move(planes);
                firstMagnitudes = std::move(magnitudes);
                continue;
            }
            ASSERT_EQ(planes.size(), first.size()) << image.width << " fill " << fill;
            for (const auto& p : planes)
                ASSERT_EQ(p.second, first[p.first])
                    << image.width << " fill " << fill << " level " << p.first.first << " key " << p.first.second;
            ASSERT_EQ(magnitudes, firstMagnitudes) << image.width << " fill " << fill;
        }
    }
}
