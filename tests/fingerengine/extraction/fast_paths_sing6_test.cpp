// The pyramid's cell sums (the end rows that weigh nothing left out, the
// terms from the table) against the plain per-pixel agreement, and the
// gradient bytes of groups taken by the rule in lanes (quotients by
// reciprocals, magnitude bytes chosen by masks) against vectorAngle and the
// root, over the whole range and where the root table ends; the inline pick
// of an aligned candidate against the counted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

namespace {

// Every pixel of the cell, in row order, with the agreement's own rule.
GradientAgreement plainCell(const std::vector<std::uint8_t>& angle, const std::vector<std::uint8_t>& magnitude,
                            int stride, const int weight[256], int x0, int y0, int x1, int y1, int expected) {
    GradientAgreement g;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * stride + x;
            g.add(orientationDistance(2 * angle[i], expected), weight[magnitude[i]]);
        }
    return g;
}

bool sameAgreement(const GradientAgreement& a, const GradientAgreement& b) {
    return a.along == b.along && a.across == b.across && a.largest[0] == b.largest[0] &&
           a.largest[1] == b.largest[1] && a.largest[2] == b.largest[2] && a.largest[3] == b.largest[3];
}

// Weights per magnitude byte: 0 below `from`, then rising to `top`.
std::vector<int> risingWeights(int from, int top) {
    std::vector<int> w(256, 0);
    for (int m = from; m < 256; ++m) w[m] = 1 + (top - 1) * (m - from) / (from < 255 ? 255 - from : 1);
    return w;
}

int firstWeighted(const std::vector<int>& w) {
    int m = 0;
    while (m < 256 && w[m] == 0) ++m;
    return m;
}

}  // namespace

TEST(PyramidCellSums, EndRowsLeftOutAndTabledTermsAreThePlainAgreement) {
    // Planes of a width 4 more than a multiple of 8 and an odd height, whose
    // rows are weak (every magnitude below the first weighted byte), strong
    // or mixed; cells of every width 0..8 at every column, the last ones
    // reaching the plane's end, where the eight-byte row test is not made.
    constexpr int kWidth = 20, kHeight = 11;
    std::mt19937 random(6107);
    const std::vector<std::vector<int>> weightSets = {
        risingWeights(0, 255), risingWeights(1, 255), risingWeights(40, 255), risingWeights(255, 255),
        std::vector<int>(256, 0), risingWeights(40, 1)};
    for (const std::vector<int>& weight : weightSets) {
        const int from = firstWeighted(weight);
        std::uniform_int_distribution<int> weak(0, from > 0 ? from - 1 : 0), strong(from < 256 ? from : 255, 255);
        for (int pattern = 0; pattern < 16; ++pattern) {
            std::vector<std::uint8_t> angle(kWidth * kHeight), magnitude(kWidth * kHeight);
            for (int y = 0; y < kHeight; ++y) {
                // Bit y % 4 of the pattern: a weak row; every fifth row mixed.
                const bool weakRow = from > 0 && (pattern >> (y % 4) & 1);
                for (int x = 0; x < kWidth; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                    angle[i] = static_cast<std::uint8_t>(random() % 256);
                    const bool weakPixel = weakRow || (y % 5 == 4 && random() % 2);
                    magnitude[i] = static_cast<std::uint8_t>(weakPixel && from > 0 ? weak(random) : strong(random));
                }
            }
            for (bool tabled : {true, false}) {
                const CellWeights cell{weight.data(), from, tabled};
                for (int x0 = 0; x0 <= kWidth; ++x0)
                    for (int n = 0; n <= 8 && x0 + n <= kWidth; ++n)
                        for (const auto& rows : {std::pair<int, int>{0, kHeight}, std::pair<int, int>{3, 11},
                                                 std::pair<int, int>{2, 10}, std::pair<int, int>{5, 6},
                                                 std::pair<int, int>{4, 4}}) {
                            const int expected = static_cast<int>(random() % 360);
                            const GradientAgreement fast =
                                cellAgreement(angle.data(), magnitude.data(), kWidth, kWidth * kHeight, cell, x0,
                                              rows.first, x0 + n, rows.second, expected);
                            const GradientAgreement plain = plainCell(angle, magnitude, kWidth, weight.data(), x0,
                                                                      rows.first, x0 + n, rows.second, expected);
                            ASSERT_TRUE(sameAgreement(fast, plain))
                                << "from " << from << " pattern " << pattern << " tabled " << tabled << " cell "
                                << x0 << "+" << n << " rows " << rows.first << ".." << rows.second << ": along "
                                << fast.along << "/" << plain.along << " across " << fast.across << "/"
                                << plain.across << " fourth " << fast.largest[3] << "/" << plain.largest[3];
                        }
            }
        }
    }
}

TEST(PyramidCellSums, WeightsPastAByteTakeThePixelByPixelSums) {
    // Weights the table does not hold (past 255, and below 0, which only
    // the plain rounding handles) in a full cell of random bytes.
    constexpr int kWidth = 12, kHeight = 9;
    std::mt19937 random(77);
    std::vector<int> weight(256);
    for (int m = 0; m < 256; ++m) weight[m] = m < 16 ? 0 : m < 30 ? -3 * m : 1000 + 37 * m;
    std::vector<std::uint8_t> angle(kWidth * kHeight), magnitude(kWidth * kHeight);
    for (int trial = 0; trial < 50; ++trial) {
        for (std::size_t i = 0; i < angle.size(); ++i) {
            angle[i] = static_cast<std::uint8_t>(random() % 256);
            magnitude[i] = static_cast<std::uint8_t>(trial % 2 ? random() % 40 : random() % 256);
        }
        const int expected = static_cast<int>(random() % 360);
        const CellWeights cell{weight.data(), firstWeighted(weight), false};
        const GradientAgreement fast =
            cellAgreement(angle.data(), magnitude.data(), kWidth, kWidth * kHeight, cell, 1, 1, 9, 9, expected);
        const GradientAgreement plain = plainCell(angle, magnitude, kWidth, weight.data(), 1, 1, 9, 9, expected);
        ASSERT_TRUE(sameAgreement(fast, plain)) << "trial " << trial;
    }
}

TEST(PyramidGradientRows, MagnitudesAroundTheRootTableEndAndTheRunChanges) {
    // Sobel pairs whose squares lie just below, at and past the root table's
    // last entry (255^2) and around the byte changes of the runs after it,
    // in every lane of groups of eight that hold short pairs too, against
    // the root's byte.
    std::vector<std::pair<int, int>> pairs;
    for (int hx = 240; hx <= 262; ++hx)
        for (int vy = -40; vy <= 40; vy += 3) pairs.push_back({hx, vy});
    for (int r = 1000; r <= 1020; ++r) pairs.push_back({-r, 1});
    for (int k = 0; k < 40; ++k) pairs.push_back({k - 20, 63 - k});
    std::mt19937 random(4242);
    for (int round = 0; round < 40; ++round) {
        std::shuffle(pairs.begin(), pairs.end(), random);
        const int n = static_cast<int>(pairs.size()) - round % 8;
        std::vector<std::int16_t> hx(n), vy(n);
        for (int i = 0; i < n; ++i) {
            hx[i] = static_cast<std::int16_t>(round % 2 ? pairs[i].first : -pairs[i].first);
            vy[i] = static_cast<std::int16_t>(round % 4 < 2 ? pairs[i].second : pairs[i].first);
        }
        std::vector<std::uint8_t> angle(n), magnitude(n);
        gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
        for (int i = 0; i < n; ++i) {
            const std::int64_t squared = std::int64_t{hx[i]} * hx[i] + std::int64_t{vy[i]} * vy[i];
            ASSERT_EQ(magnitude[i], (roundedSqrt(squared) >> 2) & 0xFF) << hx[i] << "," << vy[i];
            ASSERT_EQ(angle[i], vectorAngle(-hx[i], vy[i]) / 2) << hx[i] << "," << vy[i];
        }
    }
}

TEST(PyramidGradientRows, EveryComponentWithinTheRuleRangeInEveryLane) {
    // Rows of every x component from -1023 to 1023 against a fixed y
    // component (every third one over the range, the axes and the extremes
    // of the short table among them), and the same with the roles swapped,
    // so that the groups taken by the rule in lanes meet every component in
    // every lane, mixed with short pairs and pairs on the axes; against
    // vectorAngle and the root's byte.
    constexpr int kRange = 1023, kRow = 2 * kRange + 1;
    std::vector<std::int16_t> a(kRow), b(kRow);
    std::vector<std::uint8_t> angle(kRow), magnitude(kRow);
    for (int fixed = -kRange; fixed <= kRange; fixed += (fixed >= -70 && fixed <= 70) ? 1 : 3)
        for (int swapped = 0; swapped < 2; ++swapped) {
            for (int k = 0; k < kRow; ++k) {
                a[k] = static_cast<std::int16_t>(k - kRange);
                b[k] = static_cast<std::int16_t>(fixed);
            }
            const std::vector<std::int16_t>& hx = swapped ? b : a;
            const std::vector<std::int16_t>& vy = swapped ? a : b;
            // Starting one pixel on as well moves every pair to the next lane.
            for (int shift = 0; shift < 2; ++shift) {
                const int n = kRow - shift;
                gradientBytesRow(hx.data() + shift, vy.data() + shift, n, angle.data(), magnitude.data());
                for (int k = 0; k < n; ++k) {
                    const int h = hx[k + shift], v = vy[k + shift];
                    const std::int64_t squared = std::int64_t{h} * h + std::int64_t{v} * v;
                    ASSERT_EQ(magnitude[k], (roundedSqrt(squared) >> 2) & 0xFF) << h << "," << v;
                    ASSERT_EQ(angle[k], vectorAngle(-h, v) / 2) << h << "," << v;
                }
            }
        }
}

TEST(AlignedPick, InlinePickWritesWhatTheCountedPickWrites) {
    // The inline pick of an orientation byte and the out-of-line one past
    // it, against pickAlignedCandidateMax (held to the plain rule elsewhere):
    // the same answer and both bytes written, or nothing written.
    std::mt19937 random(909);
    for (int trial = 0; trial < 200000; ++trial) {
        std::uint8_t dir[4], str[4];
        for (int n = 0; n < 4; ++n) {
            dir[n] = static_cast<std::uint8_t>(random() % 256);
            str[n] = static_cast<std::uint8_t>(trial % 7 ? random() % 256 : (trial % 2) * (200 + random() % 2));
        }
        const int a = trial % 5 ? static_cast<int>(random() % 256) : static_cast<int>(random() % 1200) - 400;
        const std::uint8_t* const d[4] = {dir, dir + 1, dir + 2, dir + 3};
        const std::uint8_t* const s[4] = {str, str + 1, str + 2, str + 3};
        std::uint8_t countedDir = 7, countedStr = 9, inlineDir = 7, inlineStr = 9;
        bool written = false;
        pickAlignedCandidateMax(d, s, a, &countedDir, &countedStr, &written);
        ASSERT_EQ(pickAlignedCandidate(d, s, a, &inlineDir, &inlineStr), written) << trial;
        ASSERT_EQ(inlineDir, countedDir) << trial;
        ASSERT_EQ(inlineStr, countedStr) << trial;
    }
}
