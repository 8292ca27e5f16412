// The sixteen-bit division of the band-pass runs and the lane forms of the
// ridge map give what their plain rules give; the ring revision's kept ring
// offsets follow the level size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

std::uint8_t ridgeByte(int r) { return r < 0 ? enhancement::kRidgeByte : enhancement::kValleyByte; }

// Responses at the sign's edge, the band-pass extremes and the lane limits,
// or at random.
std::int16_t response(int round, std::mt19937& random) {
    static const std::int16_t kEdges[] = {-32768, -256, -255, -2, -1, 0, 1, 2, 255, 256, 32767};
    return round % 2 ? kEdges[random() % 11] : static_cast<std::int16_t>(static_cast<int>(random() % 511) - 255);
}

}  // namespace

TEST(FastPathsEnh6, LaneDivisorsKeepEveryQuotient) {
    // Every divisor a filter's partners can weigh (and many more) against
    // every numerator a band-pass can reach (below 2^16 up to d = 256):
    // each d from 2 to 128 has a divisor, d = 0 (no partners) and d = 1
    // have none.
    EXPECT_EQ(enhancement::laneDivisorOf(0).multiplier, 0);
    EXPECT_EQ(enhancement::laneDivisorOf(1).multiplier, 0);
    for (int d = 2; d <= 256; ++d) {
        const enhancement::LaneDivisor v = enhancement::laneDivisorOf(d);
        if (d <= 128) {
            ASSERT_NE(v.multiplier, 0) << d;
        }
        if (v.multiplier == 0) continue;
        for (int n = 0; n <= 255 * d + d / 2; ++n) {
            const std::int64_t q = (std::int64_t{n} * v.multiplier) >> 16 >> v.shift;
            ASSERT_EQ(q, n / d) << "d " << d << " n " << n;
        }
    }
}

TEST(FastPathsEnh6, RidgeMapLaneFormsAreThePixelRule) {
    // Rows of 1..40 (whole vectors, an overlapping last eight, scalar
    // lengths), both rows of runs of one to three blocks, and one to four
    // blocks: nothing is written off their pixels.
    std::mt19937 random(71);
    for (int round = 0; round < 200; ++round) {
        for (int n = 1; n <= 40; ++n) {
            std::vector<std::int16_t> r(static_cast<std::size_t>(n));
            for (auto& v : r) v = response(round, random);
            std::vector<std::uint8_t> a(static_cast<std::size_t>(n) + 1, 77), b(a);
            enhancement::ridgeMapRow(r.data(), n, a.data(), b.data());
            for (int q = 0; q < n; ++q) {
                ASSERT_EQ(a[q], ridgeByte(r[q])) << n << " " << q;
                ASSERT_EQ(b[q], a[q]) << n << " " << q;
            }
            ASSERT_EQ(a[n], 77);
            ASSERT_EQ(b[n], 77);
        }

        constexpr int kWidth = 12;
        for (int n = 2; n <= 6; n += 2) {
            std::int16_t r[16];
            for (auto& v : r) v = response(round, random);
            std::vector<std::uint8_t> a(2 * kWidth, 77), b(a), expected(a);
            for (int q = 0; q < n; ++q) {
                expected[q] = ridgeByte(r[q]);
                expected[kWidth + q] = ridgeByte(r[n + q]);
            }
            enhancement::ridgeMapShortRows(r, n, a.data(), b.data(), kWidth);
            ASSERT_EQ(a, expected) << "round " << round << " pixels " << n;
            ASSERT_EQ(b, expected) << "round " << round << " pixels " << n;
        }

        // Blocks two pixels apart or more, in any order, on rows 20 apart.
        constexpr int kRow = 20;
        const int blocks = 1 + round % 4;
        const std::ptrdiff_t c[4] = {6, 0, 14, 3};
        std::int16_t r[16];
        for (auto& v : r) v = response(round, random);
        std::vector<std::uint8_t> a(2 * kRow, 77), b(a), expected(a);
        for (int j = 0; j < blocks; ++j) {
            const std::ptrdiff_t at[4] = {c[j], c[j] + 1, c[j] + kRow, c[j] + kRow + 1};
            for (int q = 0; q < 4; ++q) expected[at[q]] = ridgeByte(r[4 * j + q]);
        }
        enhancement::ridgeMapBlocks(r, c, blocks, a.data(), b.data(), kRow);
        ASSERT_EQ(a, expected) << "round " << round << " blocks " << blocks;
        ASSERT_EQ(b, expected) << "round " << round << " blocks " << blocks;
    }
}

namespace {

// The flags of levels 1..3 after both ring revisions of an engine of size
// w x h, its planes filled from `seed`: flags in a blob with noise, values
// at random.
std::vector<std::uint8_t> revisedFlags(int w, int h, unsigned seed) {
    auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    for (int level = 3; level >= 1; --level) {
        const Level& L = e->level[level];
        for (int key : {plane::kBlockFlags, plane::kScratchFirst + 1, plane::kRidgeReliability}) {
            std::uint8_t* p = e->getOrCreatePlane(key, level);
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const bool inBlob = (2 * x - L.width) * (2 * x - L.width) + (2 * y - L.height) * (2 * y - L.height) <
                                        L.width * L.height / 2;
                    p[y * L.width + x] = key == plane::kBlockFlags
                                             ? static_cast<std::uint8_t>((inBlob != (random() % 8 == 0)) ? 0 : 0x41)
                                             : static_cast<std::uint8_t>(random());
                }
        }
        for (int bit : {int(blockflag::kBackground), int(blockflag::kUnreliable)})
            segmentation::reviseByRings(*e, level, bit, 140);
        const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, level);
        out.insert(out.end(), flags, flags + L.size);
    }
    return out;
}

}  // namespace

TEST(FastPathsEnh6, KeptRingOffsetsFollowTheLevelSize) {
    // Engines of two sizes (one width 4 more than a multiple of 8, odd
    // heights) in turn on one thread give what each gives on a fresh thread.
    const std::pair<int, int> sizes[2] = {{132, 101}, {76, 53}};
    std::vector<std::uint8_t> fresh[2];
    for (int k = 0; k < 2; ++k)
        std::thread([&, k] { fresh[k] = revisedFlags(sizes[k].first, sizes[k].second, 5u + k); }).join();
    for (int round = 0; round < 4; ++round) {
        const int k = round % 2;
        ASSERT_EQ(revisedFlags(sizes[k].first, sizes[k].second, 5u + k), fresh[k]) << "round " << round;
    }
}

TEST(FastPathsEnh6, RunOfBytesEndsAtTheFirstOther) {
    // Runs ending in the first vector, past it, in the remainder and not at
    // all, from every offset of a 40-byte row; extreme bytes as the value.
    for (int v : {0, 16, 255})
        for (int n = 0; n <= 40; ++n)
            for (int end = 0; end <= n; ++end) {
                std::vector<std::uint8_t> row(static_cast<std::size_t>(n) + 1, static_cast<std::uint8_t>(v));
                row[static_cast<std::size_t>(end)] = static_cast<std::uint8_t>(v ^ (end % 2 ? 0x80 : 0x01));
                const int expected = end < n ? end : n;
                ASSERT_EQ(enhancement::runOf(row.data(), n, static_cast<std::uint8_t>(v)), expected)
                    << "value " << v << " length " << n << " end " << end;
            }
}
