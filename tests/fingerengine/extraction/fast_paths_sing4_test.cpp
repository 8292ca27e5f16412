// Fast forms of the singular stages and their votes against plain forms:
// the 3 x 3 rank of sixteen bytes at a time against the sorted
// neighbourhood, and the peak clipping run row by row against the same
// rules run through the engine's level visits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Bytes for a level: random, one value, the two extremes mixed, or few
// values in runs, so that ties and plateaus are common.
std::vector<std::uint8_t> levelBytes(std::mt19937& random, std::size_t n, int kind) {
    std::vector<std::uint8_t> v(n);
    std::uint8_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind % 5) {
        case 0: v[i] = static_cast<std::uint8_t>(random()); break;
        case 1: v[i] = 255; break;
        case 2: v[i] = random() % 2 ? 255 : 0; break;
        case 3:
            if (random() % 4 == 0) run = static_cast<std::uint8_t>(random() % 4 * 60);
            v[i] = run;
            break;
        default: v[i] = static_cast<std::uint8_t>(random() % 3 ? 0 : random()); break;
        }
    }
    return v;
}

// Everything a level visit leaves in the engine's visit state.
void expectSameVisitState(const Codex& a, const Codex& b) {
    EXPECT_EQ(a.visitedLevel, b.visitedLevel);
    EXPECT_EQ(a.fineLevel, b.fineLevel);
    EXPECT_EQ(a.coarseLevel, b.coarseLevel);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.fineX, b.fineX);
    EXPECT_EQ(a.fineY, b.fineY);
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(a.visitedCount, b.visitedCount);
    EXPECT_EQ(a.createdPlanes, b.createdPlanes);
    for (int d = 0; d < 8; ++d) EXPECT_EQ(a.neighbourOffset[d], b.neighbourOffset[d]);
}

// Level-3 sides (image sides / 8): 20 x 7 (4 more than a multiple of 8,
// odd height), 18 and 19 wide (an inner row of exactly sixteen and one
// more), 17 x 17, narrow and flat levels down to one block.
const int kLevelSizes[][2] = {{20, 7}, {18, 9}, {19, 4}, {17, 17}, {37, 3}, {3, 5}, {2, 4}, {1, 6}, {6, 1}, {1, 1}};

}  // namespace

TEST(SingFastPaths4, RankRowsAreTheSortedNeighbourhoods) {
    std::mt19937 random(5);
    for (int n = 1; n <= 70; ++n)
        for (int kind = 0; kind < 10; ++kind) {
            // Three rows with a byte of margin at each end.
            std::vector<std::uint8_t> rows[3];
            for (auto& r : rows) r = levelBytes(random, static_cast<std::size_t>(n + 2), kind);
            for (int rank = 0; rank < 9; ++rank) {
                std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 1, 77);
                rankRow3x3(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, n, rank, out.data());
                for (int j = 0; j < n; ++j) {
                    std::uint8_t v[9];
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 3; ++d) v[3 * r + d] = rows[r][static_cast<std::size_t>(j + d)];
                    sortNeighbourhood(v, less);
                    ASSERT_EQ(out[static_cast<std::size_t>(j)], v[rank]) << n << " " << kind << " " << rank << " " << j;
                }
                ASSERT_EQ(out[static_cast<std::size_t>(n)], 77) << "wrote past the row";
            }
        }
}

namespace {

// The peak clipping as three visits of level 3 with per-block rules.
struct PlainClip {
    const std::uint8_t* strength;
    std::uint8_t* eroded;
    std::uint8_t* clipped;
    int width, height, threshold;
    int rank(const std::uint8_t* p, int x, int y, int r) const {
        std::uint8_t v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[n++] = p[(y + dy) * width + x + dx];
        sortNeighbourhood(v, less);
        return v[r];
    }
};

void plainClipping(Codex& e) {
    PlainClip c{e.planeIfExists(plane::kBlockCompanion, 3), e.getOrCreatePlane(plane::kScratchFirst, 3),
                e.getOrCreatePlane(spplane::kClippedStrength, 3), e.level[3].width, e.level[3].height, 0};
    const auto visit = [&](auto inside, auto outside) {
        e.setWindow(1, 1, c.width - 2, c.height - 2);
        e.visitLevelWith<0>(3, inside, outside);
    };
    visit([&](Codex& en) { c.eroded[en.y * c.width + en.x] = static_cast<std::uint8_t>(c.rank(c.strength, en.x, en.y, 1)); },
          [&](Codex& en) { c.eroded[en.y * c.width + en.x] = 0; });
    e.Fill(0);
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x, v = c.rank(c.eroded, en.x, en.y, 7);
            c.clipped[i] = static_cast<std::uint8_t>(v);
            if (v < c.strength[i]) ++en.curve[c.strength[i] - v];
        },
        [&](Codex& en) {
            const int x = en.x, y = en.y;
            const int dx = (x == 0 && x == c.width - 1) ? 0 : x == 0 ? 1 : x == c.width - 1 ? -1 : 0;
            const int dy = (y == 0 && y == c.height - 1) ? 0 : y == 0 ? 1 : y == c.height - 1 ? -1 : 0;
            c.clipped[y * c.width + x] = c.eroded[(y + dy) * c.width + x + dx];
        });
    c.threshold = e.TopPercentBin(4) + 1;
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x;
            if (c.strength[i] - c.clipped[i] < c.threshold) c.clipped[i] = c.strength[i];
        },
        [](Codex&) {});
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
}

}  // namespace

TEST(SingFastPaths4, PeakClippingByRowsIsTheVisitedRules) {
    std::mt19937 random(7);
    for (const auto& size : kLevelSizes)
        for (int kind = 0; kind < 10; ++kind) {
            auto fast = sptest::blankEngine(8 * size[0], 8 * size[1]);
            auto plain = sptest::blankEngine(8 * size[0], 8 * size[1]);
            ASSERT_EQ(fast->level[3].width, size[0]);
            ASSERT_EQ(fast->level[3].height, size[1]);
            const std::size_t n = static_cast<std::size_t>(fast->level[3].size);
            const std::vector<std::uint8_t> strength = levelBytes(random, n, kind);
            for (Codex* e : {fast.get(), plain.get()}) {
                std::memcpy(e->getOrCreatePlane(plane::kBlockCompanion, 3), strength.data(), n);
                // Whatever the scratch plane held before must not matter.
                std::memset(e->getOrCreatePlane(plane::kScratchFirst, 3), 0x5A, n);
                e->visitedCount = 1000;
            }
            clippingStageBody(*fast, 0);
            plainClipping(*plain);
            const std::uint8_t* a = fast->planeIfExists(spplane::kClippedStrength, 3);
            const std::uint8_t* b = plain->planeIfExists(spplane::kClippedStrength, 3);
            ASSERT_EQ(std::vector<std::uint8_t>(a, a + n), std::vector<std::uint8_t>(b, b + n))
                << size[0] << " x " << size[1] << " kind " << kind;
            for (int k = 0; k < 256; ++k) ASSERT_EQ(fast->curve[k], plain->curve[k]) << k;
            EXPECT_EQ(fast->planeIfExists(plane::kScratchFirst, 3), nullptr);
            expectSameVisitState(*fast, *plain);
        }
}
