// Work the gradient stage leaves out, and the refinement's fast forms,
// against their plain rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"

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

// The block's rows narrowed to those between its first and last weighted
// rows add what every pixel of the block adds by the plain rule (weight 0
// below weightedFrom), and only rows with no weighted byte are left out.
// Blocks of 1..8 columns and a wider one, blocks ending on the plane's last
// bytes (the eight-byte read would pass the end: the row is kept), weights
// from 1 and from 255, magnitudes mostly below the first weighted byte.
TEST(Grad26FastPaths, WeightedEndRowsKeepEveryWeightedRow) {
    std::mt19937 random(2602);
    constexpr int W = 21, H = 19;
    std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
    for (int weightedFrom : {1, 2, 60, 254, 255}) {
        int weight[256];
        for (int m = 0; m < 256; ++m) weight[m] = m < weightedFrom ? 0 : 1 + (m * 7 + weightedFrom) % 255;
        for (int trial = 0; trial < 400; ++trial) {
            const int sparse = 1 + static_cast<int>(random() % 40);
            for (int i = 0; i < W * H; ++i) {
                angle[i] = static_cast<std::uint8_t>(random() % 180);
                magnitude[i] = static_cast<std::uint8_t>(
                    random() % static_cast<unsigned>(sparse) == 0 ? random() % 256 : random() % weightedFrom);
            }
            const int x0 = static_cast<int>(random() % (W - 1));
            const int x1 = std::min(W, x0 + 1 + static_cast<int>(random() % 10));
            const int y0 = static_cast<int>(random() % (H - 1));
            const int y1 = trial % 4 == 0 ? H : std::min(H, y0 + 1 + static_cast<int>(random() % 9));
            const int reference = static_cast<int>(random() % 360);
            int top = -1, bottom = -1;
            weightedEndRows(magnitude.data(), W, W * H, weightedFrom, x0, y0, x1, y1, top, bottom);
            ASSERT_LE(y0, top);
            ASSERT_LE(top, bottom);
            ASSERT_LE(bottom, y1);
            const auto weighted = [&](int y) {
                for (int x = x0; x < x1; ++x)
                    if (magnitude[y * W + x] >= weightedFrom) return true;
                return false;
            };
            for (int y = y0; y < y1; ++y)
                if (y < top || y >= bottom) {
                    ASSERT_FALSE(weighted(y)) << x0 << " " << y0 << " row " << y;
                }
            GradientAgreement plain, fast;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
            if (top < bottom)
                addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, x0, top, x1, bottom, reference);
            ASSERT_EQ(fast.along, plain.along) << weightedFrom << " " << trial;
            ASSERT_EQ(fast.across, plain.across) << weightedFrom << " " << trial;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]);
        }
    }
    // weightedFrom 0 leaves every row, whatever the bytes.
    int top = -1, bottom = -1;
    std::fill(magnitude.begin(), magnitude.end(), 0);
    weightedEndRows(magnitude.data(), W, W * H, 0, 2, 3, 9, 11, top, bottom);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(bottom, 11);
}
