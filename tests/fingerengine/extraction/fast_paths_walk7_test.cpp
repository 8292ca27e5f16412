// Block walks, seventh round: the sector directions taken straight from the
// ring sums' registers against the plain angle of the written sums, also
// past the lanes' range; and the rows of walk ends by a reciprocal multiply
// against the division, on odd widths, at the edge of the multiply's reach
// and past it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockOrientation.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// The plain rule: half the angle of each sum, the centre for a zero sum.
void expectPlainDirections(const int X[8], const int Y[8], const int D[8], int centre, const char* what) {
    for (int k = 0; k < 8; ++k) {
        const int expected = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : centre;
        ASSERT_EQ(D[k], expected) << what << " sector " << k << " (" << X[k] << ", " << Y[k] << ")";
    }
}

}  // namespace

// Ring walks of every length a ring has (and none), at random rows, direction
// bytes and weights, with the byte ends (0, 179, 180, 255) and the heaviest
// walks mixed in; a walk of no points leaves every sector at the centre.
TEST(WalkRegisters, SectorDirectionsOfTheSumsAreThoseOfTheWrittenSums) {
    const vote::Tables& t = vote::tables();
    std::mt19937 random(7107);
    const int ends[] = {0, 1, 89, 90, 179, 180, 254, 255};
    for (int round = 0; round < 20000; ++round) {
        vote::SectorSums<> sums(t);
        const int points = round % 97;
        const bool heavy = round % 11 == 0;
        for (int p = 0; p < points; ++p) {
            const int row = static_cast<int>(random() % vote::Tables::kRows);
            const int v = round % 3 == 0 ? ends[random() % 8] : static_cast<int>(random() % 256);
            const int w = heavy ? 255 : static_cast<int>(random() % 256);
            sums.add(row, v, w);
        }
        const int centre = static_cast<int>(random() % 180);
        int X[8], Y[8], D[8];
        sums.write(X, Y);
        sums.directions(D, centre);
        expectPlainDirections(X, Y, D, centre, "sums");
    }
}

#if defined(__SSE2__)
// Sums in lanes hand over to the one-by-one form as soon as any of the
// sixteen components reaches 2^24 in size, each alone past the limit.
TEST(WalkRegisters, SectorDirectionsOfLanesHandOverPastTheirRange) {
    const int large[] = {1 << 24, -(1 << 24), (1 << 24) - 1, -((1 << 24) - 1), INT_MAX, INT_MIN};
    const int smallX[8] = {3, -5, 0, 7, -1, 0, 2, -9};
    const int smallY[8] = {1, 4, -6, 0, -2, 0, 8, 5};
    for (int value : large)
        for (int slot = 0; slot < 16; ++slot) {
            alignas(16) int X[8], Y[8];
            for (int k = 0; k < 8; ++k) {
                X[k] = smallX[k];
                Y[k] = smallY[k];
            }
            (slot < 8 ? X[slot] : Y[slot - 8]) = value;
            auto lane = [](const int* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
            int D[8];
            vote::sectorDirectionsOfLanes(lane(X), lane(X + 4), lane(Y), lane(Y + 4), D, 97);
            expectPlainDirections(X, Y, D, 97, "lanes");
        }
}
#endif

namespace {

// A level of any size with the engine's step directions, for the walk
// tables' arithmetic alone (no plane is read).
Level levelOf(int width, int height) {
    static const auto engine = sptest::blankEngine(24, 20);
    Level L = engine->level[0];
    L.width = width;
    L.height = height;
    L.size = width * height;
    for (LevelStep& s : L.step) s.offset = s.dy * width + s.dx;
    return L;
}

}  // namespace

// Every index of small and odd levels (widths 4 more than a multiple of 8,
// odd heights), then the levels at the multiply's reach (size times width
// just below 2^32, a power of two and not) and past it, where the division
// serves: the first and last index of every row and random ones.
TEST(WalkRegisters, RowsByReciprocalAreRowsByDivision) {
    const std::pair<int, int> whole[] = {{1, 7}, {2, 5}, {3, 3}, {20, 9}, {31, 33}, {388, 375}, {1021, 13}};
    for (const auto& size : whole) {
        const Level L = levelOf(size.first, size.second);
        AxisWalkTable t;
        t.prepare(L, nullptr, 1);
        for (std::ptrdiff_t i = 0; i < L.size; ++i)
            ASSERT_EQ(t.rowOf(i), i / L.width) << L.width << "x" << L.height << " index " << i;
    }
    std::mt19937 random(71);
    // 4096 x 255 x 4096, 3000 x 477 x 3000 and 65535^2 lie just below 2^32;
    // 4096 x 257 and 3000 x 478 just past it.
    const std::pair<int, int> edges[] = {{4096, 255}, {3000, 477}, {65535, 1}, {4096, 257}, {3000, 478}};
    for (const auto& size : edges) {
        const Level L = levelOf(size.first, size.second);
        AxisWalkTable t;
        t.prepare(L, nullptr, 2);
        for (int y = 0; y < L.height; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
            ASSERT_EQ(t.rowOf(row), y) << L.width << "x" << L.height;
            ASSERT_EQ(t.rowOf(row + L.width - 1), y) << L.width << "x" << L.height;
        }
        for (int n = 0; n < 100000; ++n) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(random() % static_cast<unsigned>(L.size));
            ASSERT_EQ(t.rowOf(i), i / L.width) << L.width << "x" << L.height << " index " << i;
        }
    }
}

// A table prepared for a large level and then for a small one (and back)
// takes the new width each time.
TEST(WalkRegisters, RowsFollowTheLevelOfTheLastPrepare) {
    AxisWalkTable t;
    const int widths[] = {4096, 36, 3000, 37, 36};
    const int heights[] = {300, 11, 400, 9, 11};
    for (int n = 0; n < 5; ++n) {
        const Level L = levelOf(widths[n], heights[n]);
        t.prepare(L, nullptr, n % 4);
        for (std::ptrdiff_t i = 0; i < L.size; i += 7) ASSERT_EQ(t.rowOf(i), i / L.width) << L.width;
        ASSERT_EQ(t.rowOf(L.size - 1), L.height - 1) << L.width;
    }
}
