// The ridge-distance stage's fourth set of fast forms against the plain ones
// they stand for (the whole stage is held against a plain reading in
// fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

using ridgetest::doubledAngleDistance;
using ridgetest::lineWeight;

namespace {

struct Planes {
    int width, height;
    std::vector<std::uint8_t> strength, angle;
};

struct PlainVotes {
    bool found = false;
    int votes[10] = {};
    int ties = 0;  // later pixels that won a tie with other votes
};

// A cell's votes read plainly: its pixels in order, every step tested
// against the level's edges and for strength, the table's weights, and the
// best profile replaced on an equal energy.
PlainVotes plainCellVotes(const Planes& p, const std::vector<LineOffset>& steps, int x0, int y0, int cell) {
    PlainVotes r;
    int best = 0;
    for (int i = 0; i < cell; ++i)
        for (int j = 0; j < cell; ++j) {
            const int cx = x0 + j, cy = y0 + i, q = cy * p.width + cx, g = p.strength[q];
            if (g == 0) continue;
            int profile[16] = {g};
            ridgetest::plainAcrossProfile(p.strength.data(), p.angle.data(), p.width, p.height, cx, cy, steps.data(),
                                          static_cast<int>(steps.size()), profile);
            const int energy = ridgetest::plainProfileEnergy(profile);
            if (energy < 0 || energy < best) continue;
            ridgetest::plainFillProfileGaps(profile);
            if (r.found && energy == best && !std::equal(r.votes, r.votes + 10, profile + 4)) ++r.ties;
            best = energy;
            r.found = true;
            std::copy(profile + 4, profile + 14, r.votes);
        }
    return r;
}

// Strengths and angles of four kinds: uniform; few values (ties, pixels
// and partners of no and of full strength, angles on the axes and
// diagonals); full strength everywhere but for holes, with angle stripes;
// two close strengths and angles 90 degrees apart, whose weights are all
// +-L, so that a weaker pixel's energy can reach the bound that lets it be
// skipped.
Planes testPlanes(int width, int height, int kind, std::mt19937& random) {
    Planes p{width, height, std::vector<std::uint8_t>(width * height), std::vector<std::uint8_t>(width * height)};
    static const int kFewStrengths[] = {0, 0, 0, 1, 2, 128, 254, 255, 255};
    static const int kFewAngles[] = {0, 45, 90, 135, 179};
    static const int kCloseStrengths[] = {0, 100, 110, 255, 255};
    for (int i = 0; i < width * height; ++i) {
        switch (kind) {
            case 0:
                p.strength[i] = static_cast<std::uint8_t>(random() % 256);
                p.angle[i] = static_cast<std::uint8_t>(random() % 180);
                break;
            case 1:
                p.strength[i] = static_cast<std::uint8_t>(kFewStrengths[random() % 9]);
                p.angle[i] = static_cast<std::uint8_t>(kFewAngles[random() % 5]);
                break;
            case 2:
                p.strength[i] = random() % 7 == 0 ? 0 : 255;
                p.angle[i] = static_cast<std::uint8_t>((i % width) / 3 % 2 ? 90 : 0);
                break;
            default:
                p.strength[i] = static_cast<std::uint8_t>(kCloseStrengths[random() % 5]);
                p.angle[i] = static_cast<std::uint8_t>(random() % 2 ? 90 : 0);
        }
    }
    return p;
}

}  // namespace

TEST(RidgeDistanceProducts, ProductWeightsAreTheLineVectorTable) {
    // Every strength below full and every pair of half angles; the row of
    // full strength reads 0, which no product forms.
    const ProfileCosines& c = profileCosines();
    for (int a = 0; a < 180; ++a)
        for (int b = 0; b < 180; ++b) {
            const int d = b - a + 179, h = doubledAngleDistance(a, b);
            for (int L = 0; L < 255; ++L)
                ASSERT_EQ(profileProductWeight(c, L, d), lineWeight(L, h)) << L << " " << a << " " << b;
        }
}


TEST(RidgeDistanceProfiles, CellVotesAreThoseOfAPlainReading) {
    // Odd sides and a width 4 more than a multiple of 8; cells of both vote
    // levels at every place, the level's edges included (profiles cut short).
    struct Case {
        int width, height, cell;
    };
    const Case cases[] = {{28, 19, 2}, {31, 23, 2}, {36, 29, 4}, {25, 31, 4}};
    std::mt19937 random(3001);
    int cells = 0, found = 0, ties = 0, shared = 0;
    for (const Case& c : cases) {
        auto walker = sptest::blankEngine(c.width, c.height);
        std::vector<std::vector<LineOffset>> lines;
        for (int a = 0; a < 360; a += 11) {
            LineOffset steps[kAcrossSteps + 1];
            const int n = lineSteps(*walker, a, kAcrossSteps, 0, steps, kAcrossSteps + 1);
            lines.emplace_back(steps, steps + n);
        }
        // A made-up line whose steps meet most entries twice, one of them
        // 13 pixels away.
        static const int kMadeUp[][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {3, 0},  {3, 2},
                                         {4, 0}, {4, 1}, {5, 3}, {8, 0}, {9, 0}, {12, 5}};
        lines.emplace_back();
        for (const auto& d : kMadeUp) lines.back().push_back({d[0], d[1], d[1] * c.width + d[0]});
        for (int kind = 0; kind < 4; ++kind) {
            const Planes p = testPlanes(c.width, c.height, kind, random);
            const ProfilePlanes planes{p.strength.data(), p.angle.data(), c.width, c.height};
            for (const auto& steps : lines) {
                ProfileLine line;
                prepareProfileLine(steps.data(), static_cast<int>(steps.size()), line);
                shared += line.firsts < line.count;
                for (int y0 = 0; y0 + c.cell <= c.height; ++y0)
                    for (int x0 = 0; x0 + c.cell <= c.width; ++x0) {
                        const PlainVotes expected = plainCellVotes(p, steps, x0, y0, c.cell);
                        std::int16_t votes[kTally];
                        std::fill(votes, votes + kTally, std::int16_t{-1});
                        const bool got = c.cell == 2 ? bestProfileVotes<2>(planes, line, x0, y0, votes)
                                                     : bestProfileVotes<4>(planes, line, x0, y0, votes);
                        ++cells;
                        ASSERT_EQ(got, expected.found) << c.width << " " << kind << " " << x0 << " " << y0;
                        if (!got) continue;
                        ++found;
                        ties += expected.ties;
                        for (int k = 0; k < kTally; ++k)
                            ASSERT_EQ(votes[k], k < 10 ? expected.votes[k] : 0)
                                << c.width << " " << kind << " " << x0 << " " << y0 << " class " << k;
                    }
            }
        }
    }
    // The cases must reach what they are there for.
    EXPECT_GT(found, cells / 4);
    EXPECT_GT(ties, 0);
    EXPECT_GT(shared, 0);
}

TEST(RidgeDistanceRoots, LargeRootsAreTheBlendedRoots) {
    // The blend of rounded roots formed plainly from the table upwards, to
    // twice the steps' limit: every squared magnitude past the table's end
    // that a Sobel gradient of bytes can have, and on past the steps.
    const int end = 2 * LargeRoots::kLimit;
    std::vector<int> plain(static_cast<std::size_t>(end));
    for (int n = 0; n < end; ++n)
        plain[n] = n < kRoundedSqrtTableSize
                       ? kRoundedSqrtTable[n]
                       : (6 * (plain[n / 5] + plain[n / 3] + plain[n / 2]) + 8 * plain[n / 4] + 4 * plain[n / 6]) / 16;
    const LargeRoots& t = largeRoots();
    for (int n = kRoundedSqrtTableSize; n < LargeRoots::kLimit; ++n) ASSERT_EQ(largeRoot(t, n), plain[n]) << n;
    for (int n = 0; n < end; ++n) ASSERT_EQ(roundedSqrt(n), plain[n]) << n;
}
