// Fast forms in the gradient, period and quality stages give what the plain
// rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"

#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

// Compares the fixed twelve-orientation form against the general weighted form, built here from
// orientedWeights at 0, 15, ..., 165 (twelve steps of 15); the 30000 rounds cycle kinds by round %
// 5, so each kind is met 6000 times.
TEST(GradFastPaths, LeastOfTwelveMeansIsTheLeastOfTheTwelveWeightedMeans) {
    std::mt19937 random(2701);
    OrientedWeights weights[12];
    for (int k = 0; k < 12; ++k) weights[k] = orientedWeights(15 * k);
    // A stride of 11 gives a patch of three rows of 11 bytes, and the window is taken from the
    // middle row.
    const int stride = 11;
    for (int round = 0; round < 30000; ++round) {
        std::uint8_t patch[3 * stride];
        // 0/255 patterns, constant patches (every mean equal), near-equal
        // bytes (rounding ties), then any bytes.
        const int kind = round % 5;
        // The level is drawn every round, even when unused, so each round uses random numbers in
        // the same pattern; kind 2 adds 0 to 2 to it and caps the sum at 255.
        const auto level = static_cast<std::uint8_t>(random() % 256);
        for (auto& b : patch)
            b = kind == 0   ? (random() % 2 ? 0 : 255)
                : kind == 1 ? level
                : kind == 2 ? static_cast<std::uint8_t>(std::min(255, level + static_cast<int>(random() % 3)))
                            : static_cast<std::uint8_t>(random() % 256);
        // The window centre lands at column 1 + r of the middle row, with r in 0..8; for example,
        // r = 8 puts it at column 9, whose right neighbour is column 10, the last of the row, so
        // the 3x3 window stays inside the patch.
        const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 9);
        ASSERT_EQ(leastOfTwelveOrientedMeans(p, stride), leastOrientedMean(p, stride, weights, 12)) << round;
    }
}

// Every class from kFirstClass to kLastClass serves as the reference class c, with 3000 rounds of
// votes for each.
TEST(GradFastPaths, ReweightedPickIsThePickOfTheReweightedVotes) {
    std::mt19937 random(2704);
    for (int c = period::kFirstClass; c <= period::kLastClass; ++c)
        for (int round = 0; round < 3000; ++round) {
            // All zero, all 255, one vote, near-equal votes (ties), any votes.
            int v[period::kClasses], q[period::kClasses];
            const int kind = round % 5;
            for (int j = 0; j < period::kClasses; ++j)
                v[j] = kind == 0   ? 0
                       : kind == 1 ? 255
                       : kind == 2 ? (j == round % period::kClasses ? static_cast<int>(random() % 256) : 0)
                       : kind == 3 ? 200 + static_cast<int>(random() % 3)
                                   : static_cast<int>(random() % 256);
            period::reweightVotes(v, c, q);
            // Picking straight from the raw votes must equal reweighting them for c and then
            // picking with the same c.
            ASSERT_EQ(period::pickReweightedClass(v, c), period::pickPeriodClass(q, c)) << c << " " << round;
        }
}

TEST(GradFastPaths, DescendedRowsPickPixelByPixel) {
    std::mt19937 random(2705);
    for (int width : {1, 3, 4, 5, 9, 36, 68}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Random votes, 0/255 votes, near-equal votes (ties), and one
            // strong vote per pixel; every class as a parent.
            std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(width + 3));
            for (auto& p : planes)
                for (auto& b : p)
                    b = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 255 * (random() % 2)
                                                  : kind == 2 ? 250 + random() % 4
                                                              : (random() % 10 == 0 ? 255 : random() % 8));
            // Output pixel x takes parent x / 2, so a row of width 5 needs 3 parents, and pixel 4
            // reads parent 2.
            std::vector<std::uint8_t> parents((width + 1) / 2);
            for (auto& p : parents) p = static_cast<std::uint8_t>(period::kFirstClass + random() % 10);
            const std::uint8_t* votes[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
            // The 99 written one byte past the row is checked at the end, so the row must not
            // write beyond width.
            std::vector<std::uint8_t> out(width + 1, 99);
            // The votes are read from offset 2 in each plane, matching planes[k][2 + x] below; the
            // three spare bytes leave room on both sides.
            period::descendPeriodRow(votes, 2, parents.data(), width, out.data());
            for (int x = 0; x < width; ++x) {
                int v[period::kClasses];
                for (int k = 0; k < period::kClasses; ++k) v[k] = planes[k][2 + x];
                ASSERT_EQ(out[x], period::pickReweightedClass(v, parents[x / 2])) << width << " " << kind << " " << x;
            }
            EXPECT_EQ(out[width], 99);
        }
    }
}

// All 256 orientation bytes are tried; round 0 is all 255, round 1 is all 0, other odd rounds are
// small values 3..12, and even rounds are any bytes.
TEST(GradFastPaths, SmoothedClassesAreTheOrientedMeans) {
    std::mt19937 random(2706);
    const int stride = 7;
    for (int o = 0; o < 256; ++o)
        for (int round = 0; round < 60; ++round) {
            std::uint8_t patch[3 * stride];
            for (auto& b : patch)
                b = static_cast<std::uint8_t>(round == 0 ? 255 : round == 1 ? 0 : round % 2 ? 3 + random() % 10 : random() % 256);
            // Centre column 1..5 in rows of 7 keeps the 3x3 window within columns 0..6.
            const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 5);
            ASSERT_EQ(period::smoothedClass(p, stride, static_cast<std::uint8_t>(o)), orientedMean3x3(p, stride, o))
                << o << " " << round;
        }
}

TEST(GradFastPaths, RowsOfLeastMeansArePixelByPixelMeans) {
    std::mt19937 random(2703);
    // Widths around the eight-pixel step (a multiple of 8 plus 4 among them);
    // planes of random bytes, of 0/255, and all 255 (the largest sums).
    for (int width : {3, 9, 10, 17, 36, 68}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> rel(3 * width), index(3 * width);
            for (int i = 0; i < 3 * width; ++i) {
                rel[i] = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 * (random() % 2) : 255);
                // For kinds 0 to 2, index is 255 - rel; kind 3 keeps rel at 255 and draws index
                // independently.
                index[i] = static_cast<std::uint8_t>(kind == 3 ? random() % 256 : 255 - rel[i]);
            }
            // The 7s mark untouched bytes; only columns 1..width-2 are asked for, so least must
            // keep 7 at both ends.
            std::vector<std::uint8_t> least(width, 7), mean(width, 7);
            leastMeansOfRow(rel.data() + width, index.data() + width, width, 1, width - 1, least.data(), mean.data());
            for (int x = 1; x < width - 1; ++x) {
                ASSERT_EQ(least[x], leastOfTwelveOrientedMeans(rel.data() + width + x, width)) << width << " " << x;
                ASSERT_EQ(mean[x], gradtest::plainMeanOfEight(index.data() + width + x, width)) << width << " " << x;
            }
            EXPECT_EQ(least[0], 7);
            EXPECT_EQ(least[width - 1], 7);
        }
    }
}

// Filling the buffers with three different byte patterns before each run shows that every checked
// value is written by computeGradientBuffers and not left over from before.
TEST(GradFastPaths, GradientBuffersHoldTheOperatorsWhateverTheBuffersHeld) {
    std::mt19937 random(2702);
    for (const auto& size : {std::pair<int, int>{68, 64}, {92, 67}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        ASSERT_TRUE(e->allocateDerivativeBuffers());
        std::uint8_t* grey = e->getOrCreatePlane(plane::kGrey, 0);
        const int n = e->level[0].size;
        // Random bytes, with rows of 0/255 stripes that drive the operators to
        // their extremes.
        for (int i = 0; i < n; ++i)
            grey[i] = static_cast<std::uint8_t>((i / size.first) % 6 < 4 ? 255 * ((i / 2) % 2) : random() % 256);
        std::vector<std::vector<std::int16_t>> runs;
        std::vector<int> histograms;
        for (int junk : {0x00, 0x5A, 0xFF}) {
            // Each int16 gets both bytes equal to junk, for example 0x5A5A.
            for (auto* g : e->derivative) std::memset(g, junk, sizeof(std::int16_t) * static_cast<std::size_t>(n));
            e->Fill(0);
            e->computeGradientBuffers();
            std::vector<std::int16_t> all;
            for (auto* g : e->derivative) all.insert(all.end(), g, g + n);
            runs.push_back(all);
            // Each run appends its curve entries; the first 256 are compared against the 256 after
            // them.
            histograms.insert(histograms.end(), std::begin(e->curve), std::end(e->curve));
        }
        EXPECT_EQ(runs[1], runs[0]);
        // The operators at every pixel off the frame, eight lanes at a time or
        // one by one at a row's end.
        const int w = size.first, h = size.second;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                auto at = [&](int dx, int dy) { return int(grey[(y + dy) * w + x + dx]); };
                // These are four directional operators: a doubled difference across the centre
                // plus the flanking pairs. For example, with only at(-1, 0) = 255 and all else 0,
                // the first gives 2 * 255 = 510.
                const int expected[4] = {
                    2 * (at(-1, 0) - at(1, 0)) + (at(-1, 1) + at(-1, -1)) - (at(1, 1) + at(1, -1)),
                    2 * (at(-1, -1) - at(1, 1)) + (at(0, -1) + at(-1, 0)) - (at(0, 1) + at(1, 0)),
                    2 * (at(0, 1) - at(0, -1)) + (at(1, 1) + at(-1, 1)) - (at(-1, -1) + at(1, -1)),
                    2 * (at(-1, 1) - at(1, -1)) + (at(0, 1) + at(-1, 0)) - (at(0, -1) + at(1, 0))};
                // Buffer k starts at k * n in the joined run, and only pixels off the one-pixel
                // frame are checked.
                for (int k = 0; k < 4; ++k) ASSERT_EQ(runs[0][k * n + y * w + x], expected[k]) << x << "," << y;
            }
        EXPECT_EQ(runs[2], runs[0]);
        EXPECT_TRUE(std::equal(histograms.begin(), histograms.begin() + 256, histograms.begin() + 256));
    }
}
