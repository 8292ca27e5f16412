// Seventh round of the ridge-relation fast paths, each against the plain form
// it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerengine/extraction/EngineRecord.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"

using namespace dy6t;

namespace {

// The section's bits written one at a time.
struct PlainBits {
    std::uint8_t* data;
    std::int64_t capacity;
    std::int64_t bit = 0;
    void put(std::uint32_t value, int width) {
        if (bit + width > capacity * 8) throw kSectionDoesNotFit;
        for (int b = 0; b < width; ++b, ++bit) {
            std::uint8_t& byte = data[bit >> 3];
            if ((bit & 7) == 0) byte = 0;
            if ((value >> b) & 1u) byte = static_cast<std::uint8_t>(byte | (1u << (bit & 7)));
        }
    }
};

// The chain order with every distance taken where it is needed.
void plainChainOrder(EngineRecord* m, int n) {
    if (n <= 1) return;
    std::vector<int> rank(static_cast<std::size_t>(n), -1);
    auto dist = [&](int a, int b) {
        const std::int64_t dx = m[a].x - m[b].x, dy = m[a].y - m[b].y;
        return roundedSqrt(dx * dx + dy * dy);
    };
    int window[9];
    int windowSize = 0, windowNext = 0;
    int current = 0;
    rank[0] = 0;
    for (int r = 1; r < n; ++r) {
        int best = -1, bestCost = 0;
        for (int c = 0; c < n; ++c) {
            if (rank[static_cast<std::size_t>(c)] >= 0) continue;
            int near = 10000;
            for (int w = 0; w < windowSize; ++w) near = std::min(near, dist(c, window[w]));
            const int cost = dist(c, current) + near;
            if (best < 0 || cost < bestCost) {
                best = c;
                bestCost = cost;
            }
        }
        rank[static_cast<std::size_t>(best)] = r;
        window[windowNext] = current;
        windowNext = (windowNext + 1) % 9;
        if (windowSize < 9) ++windowSize;
        current = best;
    }
    std::vector<EngineRecord> sorted(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) sorted[static_cast<std::size_t>(rank[static_cast<std::size_t>(i)])] = m[i];
    std::copy(sorted.begin(), sorted.end(), m);
}

}  // namespace

// Runs of values of every width, from byte-aligned starts and from each bit
// of a byte, into buffers full of noise: the same bytes, the bytes past the
// last bit untouched, and the same refusal at the capacity.
TEST(FastPathsRel7, BitSinkWritesAsBitByBit) {
    std::mt19937 random(7701);
    for (int round = 0; round < 3000; ++round) {
        const int capacity = 1 + static_cast<int>(random() % 24);
        std::vector<std::uint8_t> plainBytes(static_cast<std::size_t>(capacity) + 4), fastBytes;
        for (auto& b : plainBytes) b = static_cast<std::uint8_t>(random());
        fastBytes = plainBytes;
        PlainBits plain{plainBytes.data(), capacity};
        BitSink fast{fastBytes.data(), capacity};
        for (int k = 0; k < 40; ++k) {
            const int width = round % 7 == 0 ? 32 - static_cast<int>(random() % 3) : static_cast<int>(random() % 14);
            std::uint32_t value = static_cast<std::uint32_t>(random());
            if (random() % 4 == 0) value = random() % 2 ? 0xFFFFFFFFu : 0u;
            bool plainThrew = false, fastThrew = false;
            try {
                plain.put(value, width);
            } catch (int code) {
                EXPECT_EQ(code, kSectionDoesNotFit);
                plainThrew = true;
            }
            try {
                fast.put(value, width);
            } catch (int code) {
                EXPECT_EQ(code, kSectionDoesNotFit);
                fastThrew = true;
            }
            ASSERT_EQ(fastThrew, plainThrew) << "round " << round << " put " << k;
            ASSERT_EQ(fast.bit, plain.bit) << "round " << round << " put " << k;
            ASSERT_EQ(fastBytes, plainBytes) << "round " << round << " put " << k << " width " << width;
            if (plainThrew) break;
        }
        EXPECT_EQ(fast.bytes(), static_cast<int>((plain.bit + 7) / 8));
    }
}

// Minutia sets of every size around the window of nine, with positions on a
// coarse grid (many equal distances, so ties decide), far apart (roots past
// the small table) and all on one spot.
TEST(FastPathsRel7, ChainOrderAsDistanceByDistance) {
    std::mt19937 random(7702);
    std::vector<std::int32_t> work;  // carried from set to set, as in the stage
    for (int round = 0; round < 600; ++round) {
        const int n = round < 40 ? round : static_cast<int>(random() % 140);
        const int kind = round % 4;
        std::vector<EngineRecord> m(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            EngineRecord& r = m[static_cast<std::size_t>(i)];
            r = EngineRecord{};
            if (kind == 0) {
                r.x = static_cast<std::int32_t>(random() % 8) * 10;
                r.y = static_cast<std::int32_t>(random() % 8) * 10;
            } else if (kind == 1) {
                r.x = static_cast<std::int32_t>(random() % 4000) - 2000;
                r.y = static_cast<std::int32_t>(random() % 4000) - 2000;
            } else if (kind == 2) {
                r.x = 17;
                r.y = -3;
            } else {
                r.x = static_cast<std::int32_t>(random() % 400);
                r.y = static_cast<std::int32_t>(random() % 500);
            }
            r.direction = static_cast<std::uint8_t>(i);  // tells the records apart
            r.value = static_cast<std::uint8_t>(i >> 8);
        }
        std::vector<EngineRecord> plain = m;
        plainChainOrder(plain.data(), n);
        chainOrder(m.data(), n, work);
        for (int i = 0; i < n; ++i) {
            const EngineRecord &a = m[static_cast<std::size_t>(i)], &b = plain[static_cast<std::size_t>(i)];
            ASSERT_TRUE(a.x == b.x && a.y == b.y && a.direction == b.direction && a.value == b.value)
                << "round " << round << " n " << n << " place " << i;
        }
    }
}
