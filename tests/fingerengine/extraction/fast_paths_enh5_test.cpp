// The disc-row forms of the segmentation's ring reads, and the row forms of
// the enhancement, give what their plain rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Plane bytes: all 0, all 255, 0 and 255 at random, one flag bit at random,
// and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            case 3: b = static_cast<std::uint8_t>((random() & 1) ? blockflag::kBackground : blockflag::kUnreliable); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

}  // namespace

TEST(FastPathsEnh5, DiscRowsReadWhatTheRingPresents) {
    // Every centre whose ring keeps off the frame, on levels wide enough for
    // the disc rows (a width 4 more than a multiple of 8 among them) and too
    // narrow for them, every ring size: the count of flagged points and the
    // extremes of the ring and its centre against the points the walk
    // presents.
    std::mt19937 random(53);
    for (auto [w, h] : {std::pair{200, 100}, std::pair{132, 98}, std::pair{100, 68}, std::pair{40, 36}})
        for (int level = 1; level <= 3; ++level) {
            auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
            const Level& L = e->level[level];
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
            for (int size = 0; size <= 4; ++size) {
                const segmentation::RingOffsets ring(*e, level, size);
                if (L.width >= segmentation::kSpanLanes) {
                    EXPECT_GT(ring.spans, 0) << w << " level " << level << " size " << size;
                }
                for (int kind = 0; kind < 5; ++kind) {
                    fillPlane(plane, kind, random);
                    for (int y = ring.y0; y <= ring.y1; ++y)
                        for (int x = ring.x0; x <= ring.x1; ++x) {
                            const std::uint8_t* centre = plane.data() + std::ptrdiff_t(y) * L.width + x;
                            std::uint8_t points[kRingEntries];
                            const int n = segmentation::ringValuesAt(*e, level, size, plane.data(), x, y, points);
                            ASSERT_EQ(n, ring.count);
                            for (int bits : {0x41, 0x01, 0x40, 0xFF}) {
                                const int flagged = static_cast<int>(
                                    std::count_if(points, points + n, [bits](std::uint8_t v) { return (v & bits) != 0; }));
                                ASSERT_EQ(segmentation::ringCount(ring, centre, bits), flagged)
                                    << w << " level " << level << " size " << size << " at " << x << "," << y;
                            }
                            int largest = -1, smallest = -1;
                            segmentation::ringExtremes(ring, centre, &largest, &smallest);
                            ASSERT_EQ(largest, std::max<int>(*centre, *std::max_element(points, points + n)));
                            ASSERT_EQ(smallest, std::min<int>(*centre, *std::min_element(points, points + n)));
                        }
                }
            }
        }
}

TEST(FastPathsEnh5, SquareRankSmoothBlocksAreTheirPixels) {
    // A plane 4 more than a multiple of 8 wide with an odd height; blocks
    // of 1..4 (free lanes repeating the first) anywhere their neighbourhoods
    // stay on the plane. The first 512 rounds set one block's 3 x 3 to each
    // 0/255 pattern; the rest use the fills above. Nothing but the blocks'
    // pixels is written.
    constexpr int kWidth = 68, kHeight = 45;
    std::mt19937 random(59);
    std::vector<std::uint8_t> plane(kWidth * kHeight);
    for (int round = 0; round < 3000; ++round) {
        if (round % 30 == 0) fillPlane(plane, round / 30, random);
        const int n = 1 + round % 4;
        std::ptrdiff_t c[4];
        for (int j = 0; j < n; ++j)
            c[j] = std::ptrdiff_t(1 + random() % (kHeight - 3)) * kWidth + std::ptrdiff_t(1 + random() % (kWidth - 3));
        if (round < 512)
            for (int k = 0; k < 9; ++k) plane[c[0] + (k / 3 - 1) * kWidth + k % 3 - 1] = (round >> k & 1) ? 255 : 0;
        std::vector<std::uint8_t> fast(plane.size(), 77), plain(plane.size(), 77);
        enhancement::squareRankSmoothBlocks(plane.data(), kWidth, c, n, fast.data());
        for (int j = 0; j < n; ++j)
            for (std::ptrdiff_t q : {c[j], c[j] + 1, c[j] + kWidth, c[j] + kWidth + 1})
                plain[q] = static_cast<std::uint8_t>(enhancement::squareRankSmooth(plane.data(), q, kWidth));
        ASSERT_EQ(fast, plain) << "round " << round;
    }
}
