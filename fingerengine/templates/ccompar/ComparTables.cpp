// Fixed tables and integer geometry of the CCompar matcher.
#include "fingerengine/templates/ccompar/ComparTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace dy6t {

namespace {

// clang-format off
const std::uint8_t kArctangent[130] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 17, 17, 18, 18, 18, 19, 19, 20, 20, 20, 21, 21, 22, 22, 22, 23, 23, 23, 24, 24, 25, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28, 29, 29, 29, 30, 30, 30, 30, 31, 31, 32, 32, 32, 33, 33, 33, 33, 34, 34, 34, 35, 35, 35, 36, 36, 36, 36, 37, 37, 37, 38, 38, 38, 38, 39, 39, 39, 39, 40, 40, 40, 41, 41, 41, 41, 42, 42, 42, 42, 43, 43, 43, 43, 44, 44, 44, 44, 44, 45, 45, 45};
// The constructor copies these rows into permutation. BuildBitSets reads rows 0 to 5 and skips
// their -1 entries.
const std::int8_t kPermutation[7][35] = {
    {2, 0, 1, 5, 6, 3, 4, 9, 10, 7, 8, 13, 14, 11, 12, 17, 18, 15, 16, 21, 22, 19, 20, 25, 26, 23, 24, 29, 30, 27, 28, 33, 34, 31, 32},
    {3, 4, 0, 1, 2, 7, 8, 5, 6, 11, 12, 9, 10, 15, 16, 13, 14, 19, 20, 17, 18, 23, 24, 21, 22, 27, 28, 25, 26, 31, 32, 29, 30, -1, -1},
    {1, 2, 0, 5, 6, 3, 4, 9, 10, 7, 8, 13, 14, 11, 12, 17, 18, 15, 16, 21, 22, 19, 20, 25, 26, 23, 24, 29, 30, 27, 28, 33, 34, 31, 32},
    {2, 3, 4, 0, 1, 7, 8, 5, 6, 11, 12, 9, 10, 15, 16, 13, 14, 19, 20, 17, 18, 23, 24, 21, 22, 27, 28, 25, 26, 31, 32, 29, 30, -1, -1},
    {4, 2, 3, 7, 8, 0, 1, 11, 12, 5, 6, 15, 16, 9, 10, 19, 20, 13, 14, 23, 24, 17, 18, 27, 28, 21, 22, 31, 32, 25, 26, -1, -1, 29, 30},
    {5, 6, 1, 2, 0, 9, 10, 3, 4, 13, 14, 7, 8, 17, 18, 11, 12, 21, 22, 15, 16, 25, 26, 19, 20, 29, 30, 23, 24, 33, 34, 27, 28, -1, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34},
};
// The constructor copies this table verbatim into pairedPermutation.
const std::int8_t kPairedPermutation[8][35] = {
    {1, 0, 0, 6, 5, 4, 3, 10, 9, 8, 7, 14, 13, 12, 11, 18, 17, 16, 15, 22, 21, 20, 19, 26, 25, 24, 23, 30, 29, 28, 27, 34, 23, 32, 31},
    {4, 3, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13, 20, 19, 18, 17, 24, 23, 22, 21, 28, 27, 26, 25, 32, 31, 30, 29, -1, -1},
    {0, 0, 2, 6, 5, 4, 3, 10, 9, 8, 7, 14, 13, 12, 11, 18, 17, 16, 15, 22, 21, 20, 19, 26, 25, 24, 23, 30, 29, 28, 27, 34, 23, 32, 31},
    {0, 4, 3, 1, 0, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13, 20, 19, 18, 17, 24, 23, 22, 21, 28, 27, 26, 25, 32, 31, 30, 29, -1, -1},
    {-1, -1, 4, 8, 7, 1, 0, 12, 11, 6, 5, 16, 15, 10, 9, 20, 19, 14, 13, 24, 23, 18, 17, 28, 27, 22, 21, 32, 31, 26, 25, -1, -1, 30, 29},
    {-1, -1, 5, 0, 2, 10, 9, 4, 3, 14, 13, 8, 7, 18, 17, 12, 11, 22, 21, 16, 15, 26, 25, 20, 19, 30, 29, 24, 23, 34, 33, 28, 27, -1, -1},
    {-1, 0, 0, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15, 18, 17, 20, 19, 22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33},
    {-1, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15, 18, 17, 20, 19, 22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33},
};
// The constructor copies this table verbatim into layout.
const ComparSlotLayout kLayout[8][35] = {
    {{3, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 3}, {0, 3}, {1, 3}, {2, 4}, {3, 4}, {0, 4}, {1, 4}, {2, 5}, {3, 5}, {0, 5}, {1, 5}, {2, 6}, {3, 6}, {0, 6}, {1, 6}, {2, 7}, {3, 7}, {0, 7}, {1, 7}, {2, 8}, {3, 8}, {0, 8}, {1, 8}},
    {{0, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {0, 2}, {1, 2}, {2, 1}, {3, 1}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {0, 4}, {1, 4}, {2, 3}, {3, 3}, {0, 5}, {1, 5}, {2, 4}, {3, 4}, {0, 6}, {1, 6}, {2, 5}, {3, 5}, {0, 7}, {1, 7}, {2, 6}, {3, 6}, {0, 8}, {1, 8}, {2, 7}, {3, 7}, {0, 9}, {1, 9}},
    {{2, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 1}, {3, 1}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {0, 4}, {1, 4}, {2, 3}, {3, 3}, {0, 5}, {1, 5}, {2, 4}, {3, 4}, {0, 6}, {1, 6}, {2, 5}, {3, 5}, {0, 7}, {1, 7}, {2, 6}, {3, 6}, {0, 8}, {1, 8}, {2, 7}, {3, 7}, {0, 9}, {1, 9}, {2, 8}, {3, 8}},
    {{2, 1}, {3, 1}, {0, 0}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 3}, {0, 3}, {1, 3}, {2, 4}, {3, 4}, {0, 4}, {1, 4}, {2, 5}, {3, 5}, {0, 5}, {1, 5}, {2, 6}, {3, 6}, {0, 6}, {1, 6}, {2, 7}, {3, 7}, {0, 7}, {1, 7}, {2, 8}, {3, 8}, {0, 8}, {1, 8}, {2, 9}, {3, 9}},
    {{2, 1}, {3, 1}, {0, 0}, {0, 0}, {1, 0}, {2, 2}, {3, 2}, {0, 1}, {1, 1}, {2, 3}, {3, 3}, {0, 2}, {1, 2}, {2, 4}, {3, 4}, {0, 3}, {1, 3}, {2, 5}, {3, 5}, {0, 4}, {1, 4}, {2, 6}, {3, 6}, {0, 5}, {1, 5}, {2, 7}, {3, 7}, {0, 6}, {1, 6}, {2, 8}, {3, 8}, {0, 7}, {1, 7}, {2, 9}, {3, 9}},
    {{1, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 0}, {3, 0}, {0, 3}, {1, 3}, {2, 1}, {3, 1}, {0, 4}, {1, 4}, {2, 2}, {3, 2}, {0, 5}, {1, 5}, {2, 3}, {3, 3}, {0, 6}, {1, 6}, {2, 4}, {3, 4}, {0, 7}, {1, 7}, {2, 5}, {3, 5}, {0, 8}, {1, 8}, {2, 6}, {3, 6}, {0, 9}, {1, 9}, {2, 7}, {3, 7}},
    {{1, 0}, {3, 0}, {0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {0, 6}, {1, 6}, {2, 6}, {3, 6}, {0, 7}, {1, 7}, {2, 7}, {3, 7}, {0, 8}, {1, 8}, {2, 8}, {3, 8}},
    {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {0, 6}, {1, 6}, {2, 6}, {3, 6}, {0, 7}, {1, 7}, {2, 7}, {3, 7}, {0, 8}, {1, 8}, {2, 8}, {3, 8}, {0, 9}, {1, 9}},
};
// Row c lists the codes that become compatible with code c in compatible[0]. Zeros and entries
// outside 1 to 15 add nothing, and row 0 is ignored.
const std::int8_t kCompatibleFirst[16][5] = {
    {0, 0, 0, 0, 0},
    {1, 9, 3, 0, 0},
    {10, 2, 3, 0, 0},
    {3, 10, 9, 1, 2},
    {0, 0, 0, 0, 0},
    {5, 13, 11, 0, 0},
    {14, 6, 7, 0, 0},
    {7, 15, 14, 6, 11},
    {0, 0, 0, 0, 0},
    {9, 1, 3, 0, 0},
    {10, 2, 3, 0, 0},
    {11, 15, 13, 5, 7},
    {0, 0, 0, 0, 0},
    {13, 5, 11, 0, 0},
    {14, 6, 7, 0, 0},
    {15, 7, 11, 0, 0},
};
// Row c lists the codes that become compatible with code c in compatible[1], read with the same
// rules, three entries per row.
const std::int8_t kCompatibleSecond[16][3] = {
    {0, 0, 0},
    {6, 14, 7},
    {13, 5, 11},
    {7, 15, 14},
    {0, 0, 0},
    {2, 10, 3},
    {1, 9, 3},
    {3, 10, 9},
    {0, 0, 0},
    {14, 6, 7},
    {13, 5, 11},
    {3, 10, 9},
    {0, 0, 0},
    {10, 2, 3},
    {9, 1, 3},
    {9, 10, 3},
};
// clang-format on

void buildCompatible(std::uint8_t* table, const std::int8_t* lists, int width) {
    // The 16×16 matrix is zeroed first, so table must hold 256 bytes. Only listed pairs become 1,
    // and the relation is not made symmetric.
    std::memset(table, 0, 16 * 16);
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < width; ++k) {
            const int e = lists[c * width + k];
            // Code 0 never gets compatible entries, whatever its row holds.
            if (c > 0 && e >= 1 && e <= 15) table[c * 16 + e] = 1;
        }
}

}  // namespace

ComparTables::ComparTables() {
    for (int i = 0; i < kComparDistanceEntries; ++i)
        distance[i] = static_cast<std::uint8_t>(static_cast<int>(std::sqrt(static_cast<float>(i)) + 0.4));
    const double pi = std::acos(-1.0);
    // Cosines of 0 to 90 degrees are stored in Q20 fixed point, so cosine[0] is 2^20 and
    // cosine[60] is 524288.
    for (int k = 0; k <= 90; ++k) cosine[k] = static_cast<std::int32_t>(1048576.0 * std::cos(k * pi / 180.0));
    std::memcpy(arctangent, kArctangent, sizeof arctangent);
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        // Counts the set bits of each byte value by shifting out one bit at a time.
        for (int b = v; b; b >>= 1) n += b & 1;
        bitCount[v] = static_cast<std::uint8_t>(n);
    }
    std::memset(codeFilter, 0, sizeof codeFilter);
    // Only these codes count as filtered; BuildBitSets tests codeFilter[c & 15].
    for (int c : {5, 6, 7, 11, 13, 14, 15}) codeFilter[c] = 1;
    buildCompatible(compatible[0], &kCompatibleFirst[0][0], 5);
    buildCompatible(compatible[1], &kCompatibleSecond[0][0], 3);
    std::memcpy(permutation, kPermutation, sizeof permutation);
    std::memcpy(pairedPermutation, kPairedPermutation, sizeof pairedPermutation);
    std::memcpy(layout, kLayout, sizeof layout);
    // The class of a code is its low two bits. For example, code 13 is class 1.
    for (int c = 0; c < 16; ++c) codeClass[c] = static_cast<std::uint8_t>(c & 3);
    // The swap exchanges 0 with 1 and 2 with 3.
    const std::uint8_t swap[4] = {1, 0, 3, 2};
    std::memcpy(quarterSwap, swap, sizeof quarterSwap);
}

int ComparTables::distanceApprox(int dx, int dy) const {
    // 64-bit squares keep large offsets from overflowing before the table test.
    const std::int64_t s = std::int64_t(dx) * dx + std::int64_t(dy) * dy;
    if (s < kComparDistanceEntries) return distance[s];
    const int a = std::abs(dx), b = std::abs(dy);
    // Beyond the table, max + 3/8 of min is used. For example, (300, 400) gives 400 + 112 = 512.
    return std::max(a, b) + ((3 * std::min(a, b)) >> 3);
}

int ComparTables::rootDistance(int dx, int dy) const {
    const std::int64_t s = std::int64_t(dx) * dx + std::int64_t(dy) * dy;
    if (s < kComparDistanceEntries) return distance[s];
    // Squared lengths above 0x7fffffff return 0 rather than a length.
    if (s > 0x7fffffff) return 0;
    // The float square root is truncated. For example, (300, 400) gives 500.
    return static_cast<int>(std::sqrt(static_cast<float>(s)));
}

int ComparTables::angleOf(int dx, int dy) const {
    // The axes are handled before the table. A zero vector returns 0.
    if (dy == 0) return dx < 0 ? 180 : 0;
    if (dx == 0) return dy > 0 ? 90 : 270;
    const std::int64_t a = std::abs(std::int64_t(dx)), b = std::abs(std::int64_t(dy));
    // The smaller component over the larger, times 128, gives an index from 1 to 129, within the
    // 130 entries.
    auto t = [this](std::int64_t s, std::int64_t l) { return int(arctangent[1 + (128 * s) / l]); };
    const bool wide = a >= b;
    // The ratio is always taken as smaller over larger. When |dy| is the larger, the angle comes
    // from 90 or 270. For example, (-20, 10) gives 180 - t at index 65.
    if (dx > 0 && dy > 0) return wide ? t(b, a) : 90 - t(a, b);
    if (dx < 0 && dy > 0) return wide ? 180 - t(b, a) : 90 + t(a, b);
    if (dx < 0) return wide ? 180 + t(b, a) : 270 - t(a, b);
    // The only case left here is dx > 0 with dy < 0, the fourth quadrant.
    return wide ? 360 - t(b, a) : 270 + t(a, b);
}

namespace {
int scaledQ20(int r, std::int32_t c, bool negative) {
    // The multiply runs in 64 bits before the shift by 20. For example, r 100 times cosine[60]
    // gives 50.
    const int v = static_cast<int>((std::int64_t(r) * c) >> 20);
    // The sign is applied after scaling, so for positive r both signs round toward zero alike.
    return negative ? -v : v;
}
}  // namespace

int ComparTables::cosScaled(int r, int a) const {
    // Any angle, including a negative one, is first folded into 0 to 359. For example, -30 becomes
    // 330.
    a = ((a % 360) + 360) % 360;
    if (a < 90) return scaledQ20(r, cosine[a], false);
    // The angle is reduced to the 0 to 90 table by symmetry. For example, 120 reads cosine[60]
    // negated, so r 100 gives -50.
    if (a < 180) return scaledQ20(r, cosine[180 - a], true);
    if (a < 270) return scaledQ20(r, cosine[a - 180], true);
    return scaledQ20(r, cosine[360 - a], false);
}

int ComparTables::sinScaled(int r, int a) const {
    a = ((a % 360) + 360) % 360;
    // The sine is read as the cosine of the complementary angle. For example, 210 reads cosine[60]
    // negated, so r 100 gives -50.
    if (a < 90) return scaledQ20(r, cosine[90 - a], false);
    if (a < 180) return scaledQ20(r, cosine[a - 90], false);
    if (a < 270) return scaledQ20(r, cosine[270 - a], true);
    return scaledQ20(r, cosine[a - 270], true);
}

}  // namespace dy6t
