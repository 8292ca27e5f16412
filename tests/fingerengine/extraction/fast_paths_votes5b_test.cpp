// The sector votes formed from paired weight rows, and the two side sums
// summed in one register, against the plain rules: every table row, the
// direction bytes at and past the ends of the cosine tables, the weight
// bytes at their ends, and walks long enough to reach the largest sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

const int kDirections[] = {0, 1, 44, 45, 89, 90, 91, 135, 178, 179, 180, 181, 254, 255};
const int kWeights[] = {0, 1, 2, 63, 64, 127, 128, 254, 255};

// What one point at difference u adds to each sector, by the plain rule.
struct PlainSectors {
    int X[8] = {}, Y[8] = {}, N[8] = {};
    void add(const Codex& e, int u, int v, int w) {
        for (int n = 0; n < 8; ++n) {
            const int c = e.tables.cosineWeight(sptest::plainWrap(u + 45 * n));
            if (c > 0) {
                sptest::plainAdd(e, v, w, c, X[n], Y[n]);
                N[n] += c;
            }
        }
    }
};

struct PlainSides {
    int x[2] = {}, y[2] = {};
    void add(const Codex& e, int u, int v, int w) {
        for (int side = 0; side < 2; ++side) {
            const int c = e.tables.cosineWeight(sptest::plainWrap(u + 180 * side));
            if (c > 0) sptest::plainAdd(e, v, w, c, x[side], y[side]);
        }
    }
};

// Every difference of the tables' rows, and some far outside them.
std::vector<int> everyDifference() {
    std::vector<int> u;
    for (int k = vote::Tables::kFirst; k < vote::Tables::kFirst + vote::Tables::kRows; ++k) u.push_back(k);
    for (int far : {-100000, -721, -361, 720, 721, 1079, 100000}) u.push_back(far);
    return u;
}

}  // namespace

TEST(VotesFastPaths5b, PairedSectorVotesAreThePlainRuleOnEveryRow) {
    auto e = std::make_unique<Codex>();
    const vote::Tables& t = vote::tables();
    for (int u : everyDifference())
        for (int v : kDirections)
            for (int w : kWeights) {
                PlainSectors plain;
                plain.add(*e, u, v, w);
                // Into arrays that already hold sums, as the engine's do.
                int X[8], Y[8], N[8];
                for (int n = 0; n < 8; ++n) X[n] = Y[n] = N[n] = 1000 * n - 3000;
                vote::addSectorVote<true>(t, vote::tableRow(u), v, w, X, Y, N);
                vote::SectorSums<true> counted(t);
                counted.add(vote::tableRow(u), v, w);
                int cX[8], cY[8], cN[8];
                counted.write(cX, cY, cN);
                for (int n = 0; n < 8; ++n) {
                    ASSERT_EQ(X[n] - (1000 * n - 3000), plain.X[n]) << u << " " << v << " " << w << " sector " << n;
                    ASSERT_EQ(Y[n] - (1000 * n - 3000), plain.Y[n]) << u << " " << v << " " << w << " sector " << n;
                    ASSERT_EQ(N[n] - (1000 * n - 3000), plain.N[n]) << u << " " << v << " " << w << " sector " << n;
                    ASSERT_EQ(cX[n], plain.X[n]) << u << " " << v << " " << w << " sector " << n;
                    ASSERT_EQ(cY[n], plain.Y[n]) << u << " " << v << " " << w << " sector " << n;
                    ASSERT_EQ(cN[n], plain.N[n]) << u << " " << v << " " << w << " sector " << n;
                }
            }
}

TEST(VotesFastPaths5b, CountedSectorSumsHoldTheLargestWalks) {
    // N's lanes share 32 bits with the point count: 1023 points at the
    // largest sector weight fill the low half to just below its carry, and
    // the X and Y sums reach their largest sizes at weight 255.
    auto e = std::make_unique<Codex>();
    const vote::Tables& t = vote::tables();
    for (int v : {0, 45, 90, 135, 179, 255})
        for (int points : {96, 1023}) {
            vote::SectorSums<true> counted(t);
            PlainSectors plain;
            for (int k = 0; k < points; ++k) {
                const int u = 45 * (k % 8);
                counted.add(vote::tableRow(u), v, 255);
                plain.add(*e, u, v, 255);
            }
            int X[8], Y[8], N[8];
            counted.write(X, Y, N);
            for (int n = 0; n < 8; ++n) {
                ASSERT_EQ(X[n], plain.X[n]) << v << " " << points << " sector " << n;
                ASSERT_EQ(Y[n], plain.Y[n]) << v << " " << points << " sector " << n;
                ASSERT_EQ(N[n], plain.N[n]) << v << " " << points << " sector " << n;
            }
        }
    // Every point at the row whose sector 0 weight is the largest.
    vote::SectorSums<true> counted(t);
    PlainSectors plain;
    for (int k = 0; k < 1023; ++k) {
        counted.add(vote::tableRow(0), 0, 255);
        plain.add(*e, 0, 0, 255);
    }
    int X[8], Y[8], N[8];
    counted.write(X, Y, N);
    EXPECT_EQ(N[0], 1023 * e->tables.cosineWeight(0));
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(X[n], plain.X[n]) << n;
        EXPECT_EQ(N[n], plain.N[n]) << n;
    }
}

#if defined(__SSE2__)
TEST(VotesFastPaths5b, SideLaneSumsAreThePlainSideSums) {
    auto e = std::make_unique<Codex>();
    const vote::Tables& t = vote::tables();
    // One point at every row: both sides, the quarter turns where neither
    // side's weight is positive, and the extreme bytes.
    for (int u : everyDifference()) {
        if (vote::tableRow(u) != u - vote::Tables::kFirst) continue;
        for (int v : kDirections)
            for (int w : kWeights) {
                vote::SideLaneSums lanes(t);
                vote::SideSums sums;
                PlainSides plain;
                lanes.add(vote::tableRow(u), v, w);
                sums.add(t, vote::tableRow(u), v, w);
                plain.add(*e, u, v, w);
                int x[2], y[2];
                lanes.write(x, y);
                for (int side = 0; side < 2; ++side) {
                    ASSERT_EQ(x[side], plain.x[side]) << u << " " << v << " " << w << " side " << side;
                    ASSERT_EQ(y[side], plain.y[side]) << u << " " << v << " " << w << " side " << side;
                    ASSERT_EQ(x[side], sums.x[side]) << u << " " << v << " " << w << " side " << side;
                    ASSERT_EQ(y[side], sums.y[side]) << u << " " << v << " " << w << " side " << side;
                }
            }
    }
    // Random walks around a centre byte, up to the largest ring, and the
    // largest sums: every point at weight 255 on one axis.
    std::mt19937 random(5021);
    for (int trial = 0; trial < 4000; ++trial) {
        vote::SideLaneSums lanes(t);
        PlainSides plain;
        const int centre = static_cast<int>(random() % 256);
        const int points = trial < 8 ? 96 : 1 + static_cast<int>(random() % 96);
        for (int k = 0; k < points; ++k) {
            const int angle = trial < 8 ? 45 * trial : static_cast<int>(random() % 360);
            const int v = trial < 8 ? 0 : trial % 3 ? static_cast<int>(random() % 256) : kDirections[random() % 14];
            const int w = trial < 8 ? 255 : trial % 5 ? static_cast<int>(random() % 256) : kWeights[random() % 9];
            lanes.add(vote::voteRow(centre, angle), v, w);
            plain.add(*e, centre - angle, v, w);
        }
        int x[2], y[2];
        lanes.write(x, y);
        for (int side = 0; side < 2; ++side) {
            ASSERT_EQ(x[side], plain.x[side]) << "trial " << trial << " side " << side;
            ASSERT_EQ(y[side], plain.y[side]) << "trial " << trial << " side " << side;
        }
    }
}
#endif
