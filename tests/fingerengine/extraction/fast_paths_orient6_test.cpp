// The reliable region's coherence with its quotients in lanes gives the
// integer rule's sum, inside the range where the lanes are exact and across
// the limits where the lane form hands over to the scalar one; and the plane
// block, cleared slot by slot as slots are first handed out, shows every
// plane as zero on first use (unless its writer fills it whole) and keeps
// what a released plane left.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"

using namespace dy6t;

namespace {

struct Votes {
    int X[8], Y[8], N[8];
};

void expectSameCoherence(const Votes& v, const char* what) {
    EXPECT_EQ(regionCoherence(v.X, v.Y, v.N, true), regionCoherence(v.X, v.Y, v.N, false))
        << what << ": X0 " << v.X[0] << " Y0 " << v.Y[0] << " N0 " << v.N[0];
}

}  // namespace

TEST(OrientFastPaths6, CoherenceInLanesIsTheIntegerRule) {
    // Random votes of ring size (|X| up to 255 N + 96), votes a whole
    // quotient apart and just off it (the truncation's edge), negative sums
    // with quotients between -1 and 0, and empty sectors carrying sums.
    std::mt19937 random(6601);
    for (int round = 0; round < 40000; ++round) {
        Votes v;
        for (int k = 0; k < 8; ++k) {
            const int n = round % 13 == 0 ? 96 * 64 : 1 + static_cast<int>(random() % 6144);
            const int qx = static_cast<int>(random() % 513) - 256, qy = static_cast<int>(random() % 513) - 256;
            const int off = static_cast<int>(random() % 3) - 1;
            switch (round % 4) {
                case 0:  // anywhere in the ring's range
                    v.X[k] = static_cast<int>(random() % (2u * (255u * n + 96u) + 1u)) - (255 * n + 96);
                    v.Y[k] = static_cast<int>(random() % (2u * (255u * n + 96u) + 1u)) - (255 * n + 96);
                    break;
                case 1:  // at a whole quotient, or one either side
                    v.X[k] = qx * n + off;
                    v.Y[k] = qy * n - off;
                    break;
                case 2:  // small sums of both signs: quotients around 0
                    v.X[k] = static_cast<int>(random() % (2u * n + 1u)) - n;
                    v.Y[k] = static_cast<int>(random() % (2u * n + 1u)) - n;
                    break;
                default:  // the largest quotients of a ring at the lowest weights
                    v.X[k] = (k % 2 ? -1 : 1) * (255 * n + static_cast<int>(random() % 97));
                    v.Y[k] = (k % 3 ? 1 : -1) * (255 * n);
                    break;
            }
            v.N[k] = n;
            if (random() % 7 == 0) v.N[k] = 0;  // an empty sector keeps its sums
        }
        expectSameCoherence(v, "random");
        if (HasFailure()) return;
    }
}

TEST(OrientFastPaths6, CoherenceOutsideTheExactRangeTakesTheScalarForm) {
    // Each case puts one sector at an edge of the lanes' range; the others
    // hold ordinary votes. Past an edge the scalar form must take over (a
    // quotient of 2^21 or a sum past 2^21 would round in single precision).
    // The quotients stay small enough for the rule's blended roots, which
    // take exponentially many steps on very large squares.
    struct Edge {
        const char* what;
        int x, y, n;
    };
    const Edge edges[] = {
        {"sum at 2^21 - 1", (1 << 21) - 1, 5, 4099},
        {"sum at 2^21", 1 << 21, 5, 4099},
        {"sum at -2^21", -(1 << 21), 7, 4097},
        {"sum far past, odd divisor", 16777213, -16777211, 4099},
        {"sum past 2^24, whole quotient", 16777217, 0, 172961},  // 97 x 172961
        {"quotient 2047", 2047 * 5 + 4, 0, 5},
        {"quotient 2048", 2048 * 5, 0, 5},
        {"quotient -2048", 0, -2048 * 3 - 2, 3},
        {"largest sums", INT_MAX, INT_MIN + 1, 1 << 20},
        // INT_MIN's size wraps below 0; in single precision it would give
        // -1025 where the rule gives -1024.
        {"sum at INT_MIN", INT_MIN, 5, 2095106},
        {"divisor at 2^21 - 1", 123456789, 5, (1 << 21) - 1},
        {"divisor past 2^21", 1999999999, -1999999999, (1 << 24) + 1},
        {"negative divisor", 1000, -3000, -7},
        {"empty sector with large sums", INT_MAX, INT_MIN, 0},
    };
    for (const Edge& edge : edges) {
        for (int at = 0; at < 8; at += 5) {
            Votes v;
            for (int k = 0; k < 8; ++k) {
                v.N[k] = 300 + 17 * k;
                v.X[k] = (k * 37 - 100) * v.N[k] + k;
                v.Y[k] = (90 - k * 29) * v.N[k] - k;
            }
            v.X[at] = edge.x;
            v.Y[at] = edge.y;
            v.N[at] = edge.n;
            expectSameCoherence(v, edge.what);
        }
    }
}

TEST(OrientFastPaths6, PlaneSlotsReadZeroOnFirstUseAndKeepTheirBytesAfterRelease) {
    auto e = std::make_unique<Codex>();
    e->layoutLevels(92, 70);  // level 0 a multiple of 8 plus 4 wide
    const int limits[kLevelCount] = {3, 2, 2, 4, 0};
    e->setPlaneLimits(limits);
    for (int block = 0; block < 2; ++block) {
        // A second block from the same allocator may reuse the first's
        // bytes: it must read as zero all the same.
        ASSERT_TRUE(e->allocatePlaneBlock(true));
        for (int lv = 0; lv < 4; ++lv) {
            const std::size_t size = static_cast<std::size_t>(e->level[lv].size);
            for (int key = 10; key < 10 + limits[lv]; ++key) {
                std::uint8_t* p = e->getOrCreatePlane(key, lv);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(std::vector<std::uint8_t>(p, p + size), std::vector<std::uint8_t>(size, 0))
                    << "level " << lv << " key " << key;
                std::memset(p, 0xA5 ^ key, size);
            }
        }
        // A slot handed out again in the same block keeps what its last
        // plane left there, and a live plane is not cleared by a lookup.
        std::uint8_t* first = e->getOrCreatePlane(10, 0);
        e->releasePlane(10, 0);
        std::uint8_t* again = e->getOrCreatePlane(40, 0);
        ASSERT_EQ(again, first);
        EXPECT_EQ(again[0], 0xA5 ^ 10);
        EXPECT_EQ(again[e->level[0].size - 1], 0xA5 ^ 10);
        EXPECT_EQ(e->getOrCreatePlane(11, 0)[7], 0xA5 ^ 11);
        // A plane its writer fills whole is not cleared first, and its slot
        // is not cleared later either: it holds what the writer left.
        e->releasePlane(12, 0);
        std::uint8_t* whole = e->getOrCreateWholePlane(60, 0);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole[3], 0xA5 ^ 12);
        std::memset(whole, 0x77, static_cast<std::size_t>(e->level[0].size));
        e->releasePlane(60, 0);
        EXPECT_EQ(e->getOrCreatePlane(61, 0), whole);
        EXPECT_EQ(whole[e->level[0].size - 1], 0x77);
        // Poison still fills every created plane.
        e->setPoison(0x3C);
        e->releasePlane(11, 3);
        std::uint8_t* poisoned = e->getOrCreatePlane(50, 3);
        EXPECT_EQ(poisoned[0], 0x3C);
        EXPECT_EQ(poisoned[e->level[3].size - 1], 0x3C);
        e->setPoison(-1);
        for (auto& slots : e->slot)
            for (auto& s : slots)
                if (s.pixels) std::memset(s.pixels, 0xEE, static_cast<std::size_t>(e->level[&slots - e->slot].size));
        e->releasePlaneMemory();
    }
    // A block without clearing hands out its slots as they are.
    ASSERT_TRUE(e->allocatePlaneBlock(false));
    for (auto& slots : e->slot)
        for (auto& s : slots) EXPECT_FALSE(s.clearPending);
}
