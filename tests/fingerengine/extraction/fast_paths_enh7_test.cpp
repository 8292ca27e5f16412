// The disc-row sums of the ridge period's ring reads give what the points
// the ring walk presents give.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/PeriodRows.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Plane bytes as the period classes lie: all 0, all 255, 0 and 255 at
// random, classes 3..12 with holes, and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            case 3: b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 3 + random() % 10); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

}  // namespace

TEST(FastPathsEnh7, DiscSumsAreThoseOfThePointsTheRingPresents) {
    // Every centre whose ring keeps off the frame, on levels wide enough for
    // the disc rows (a width 4 more than a multiple of 8 among them, odd
    // heights), every ring size, centres of 0 and not: the count of points
    // that are not 0, their sum and their squared differences from the
    // centre against the points the walk presents.
    std::mt19937 random(61);
    for (auto [w, h] : {std::pair{200, 101}, std::pair{132, 98}, std::pair{260, 131}})
        for (int level = 1; level <= 3; ++level) {
            auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
            const Level& L = e->level[level];
            if (L.width < segmentation::kSpanLanes) continue;  // no disc rows
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
            for (int size = 0; size <= 4; ++size) {
                const segmentation::RingOffsets ring(*e, level, size);
                ASSERT_GT(ring.spans, 0) << w << " level " << level << " size " << size;
                for (int kind = 0; kind < 5; ++kind) {
                    fillPlane(plane, kind, random);
                    for (int y = ring.y0; y <= ring.y1; ++y)
                        for (int x = ring.x0; x <= ring.x1; ++x) {
                            const std::uint8_t* centre = plane.data() + std::ptrdiff_t(y) * L.width + x;
                            std::uint8_t points[kRingEntries];
                            const int n = segmentation::ringValuesAt(*e, level, size, plane.data(), x, y, points);
                            ASSERT_EQ(n, ring.count);
                            int count = 0, sum = 0, squares = 0;
                            for (int k = 0; k < n; ++k)
                                if (points[k] != 0) {
                                    ++count;
                                    sum += points[k];
                                    squares += (*centre - points[k]) * (*centre - points[k]);
                                }
                            const period::DiscSums d = period::ringSumsOfDisc(ring, centre);
                            ASSERT_EQ(d.count, count) << w << " level " << level << " size " << size << " at " << x << "," << y;
                            ASSERT_EQ(d.sum, sum) << w << " level " << level << " size " << size << " at " << x << "," << y;
                            ASSERT_EQ(d.squares, squares) << w << " level " << level << " size " << size << " at " << x << "," << y;
                        }
                }
            }
        }
}

TEST(FastPathsEnh7, DiscSumsAtTheExtremes) {
    // The largest squares: a centre of 255 among points of 1, and of 1
    // among points of 255; the centre alone set; every point set but the
    // centre 0.
    auto e = sptest::engineFor(sptest::flatImage(260, 131, 128));
    const Level& L = e->level[3];
    for (int size = 0; size <= 4; ++size) {
        const segmentation::RingOffsets ring(*e, 3, size);
        ASSERT_GT(ring.spans, 0);
        const int x = (ring.x0 + ring.x1) / 2, y = (ring.y0 + ring.y1) / 2;
        const std::ptrdiff_t i = std::ptrdiff_t(y) * L.width + x;
        struct Case {
            std::uint8_t around, centre;
            int count, sum, squares;
        };
        const int n = ring.count;
        const Case cases[] = {{1, 255, n, n, n * 254 * 254},
                              {255, 1, n, n * 255, n * 254 * 254},
                              {0, 200, 0, 0, 0},
                              {7, 0, n, 7 * n, n * 49},
                              {255, 255, n, n * 255, 0}};
        for (const Case& c : cases) {
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size), c.around);
            plane[static_cast<std::size_t>(i)] = c.centre;
            const period::DiscSums d = period::ringSumsOfDisc(ring, plane.data() + i);
            EXPECT_EQ(d.count, c.count) << "size " << size << " around " << int(c.around);
            EXPECT_EQ(d.sum, c.sum) << "size " << size << " around " << int(c.around);
            EXPECT_EQ(d.squares, c.squares) << "size " << size << " around " << int(c.around);
        }
    }
}
