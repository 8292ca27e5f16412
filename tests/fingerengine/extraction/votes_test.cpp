// The ring votes and sector directions: tabled, paired, counted and lane
// forms against the plain rules, also past the lanes' range; and the byte
// sort and the half-turn wrap the votes rest on.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// The same orders, but not the functions the sort recognises, so they take
// the path through the pointer.
bool plainLess(std::uint8_t a, std::uint8_t b) { return a < b; }
bool plainGreater(std::uint8_t a, std::uint8_t b) { return a > b; }

}  // namespace

TEST(Votes, ByteSortWithTheOrderInlinedSortsAsThroughThePointer) {
    std::mt19937 random(26);
    for (int round = 0; round < 4000; ++round) {
        const int n = 1 + round % 13;  // 9 and 7 are the filters' sizes
        std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
        // Extreme values and runs of equal ones as well as plain random bytes.
        for (auto& b : v) b = round % 3 == 0 ? static_cast<std::uint8_t>(random() % 2 ? 0 : 255)
                                             : static_cast<std::uint8_t>(random() % (round % 3 == 1 ? 4 : 256));
        for (int order = 0; order < 2; ++order) {
            std::vector<std::uint8_t> fast = v, plain = v;
            sortBytes(fast.data(), n, order ? greater : less);
            sortBytes(plain.data(), n, order ? plainGreater : plainLess);
            ASSERT_EQ(fast, plain) << "n " << n << " order " << order;
        }
    }
}

namespace {

// The ring votes as plain rules: every sector's axis and difference formed
// and wrapped on its own.
using sptest::plainAdd;
using sptest::plainWrap;

struct PlainVotes {
    int X[8] = {}, Y[8] = {}, N[8] = {}, H[8] = {}, sideX[2] = {}, sideY[2] = {}, points = 0;

    void sectors(const Codex& e, int angle) {
        for (int n = 0; n < 8; ++n) {
            const int c = e.tables.cosineWeight(plainWrap(e.voteCentre * e.ringMultiplier + 45 * n - angle));
            if (c > 0) {
                plainAdd(e, *e.P, *e.Q[0], c, X[n], Y[n]);
                N[n] += c;
            }
        }
    }
    void twoSides(const Codex& e, int angle) {
        for (int side = 0; side < 2; ++side) {
            const int c = e.tables.cosineWeight(plainWrap(e.voteCentre * e.ringMultiplier + 180 * side - angle));
            if (c > 0) plainAdd(e, *e.P, *e.Q[0], c, sideX[side], sideY[side]);
        }
    }
    void agreement(const Codex& e) {
        for (int i = 0; i < 8; ++i) {
            const int axis = normaliseAngle(e.voteCentre * 2 + 45 * i);
            int d = std::abs(axis - 2 * *e.P);
            d %= 360;
            if (d > 180) d = 360 - d;
            H[i] += e.angleWeightAt(d / 2);
        }
        ++points;
    }
};

}  // namespace

TEST(Votes, RingVotesGiveThePlainRulesVotes) {
    auto e = std::make_unique<Codex>();
    // Some signed weights by orientation difference.
    const CurvePoint points[3] = {{0, 90}, {45, 40}, {90, 0}};
    e->AngleWeightsThrough(points, 3);
    std::mt19937 random(126);
    const auto bytes = std::make_unique<std::uint8_t[]>(2);  // the ring point's value and weight
    std::uint8_t& value = bytes[0];
    std::uint8_t& weight = bytes[1];
    e->P = &value;
    e->Q[0] = &weight;
    for (int round = 0; round < 200; ++round) {
        e->clearVotes();
        PlainVotes plain;
        // Extreme centres, multipliers and ring angles as well as usual ones.
        e->voteCentre = round % 5 == 0 ? 255 : static_cast<int>(random() % 180);
        e->ringMultiplier = 1 + round % 2 + (round % 7 == 0);
        for (int k = 0; k < 96; ++k) {
            value = static_cast<std::uint8_t>(k % 11 == 0 ? 255 * (k & 1) : random() % 256);
            weight = static_cast<std::uint8_t>(k % 13 == 0 ? 255 : random() % 256);
            const int angle = k % 17 == 0 ? static_cast<int>(random() % 2000) - 1000 : static_cast<int>(random() % 360);
            voteSectorsCounted(*e, angle, k);
            voteTwoSides(*e, angle, k);
            voteSectorAgreement(*e, angle, k);
            plain.sectors(*e, angle);
            plain.twoSides(*e, angle);
            plain.agreement(*e);
        }
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(e->voteX[n], plain.X[n]) << round;
            ASSERT_EQ(e->voteY[n], plain.Y[n]) << round;
            ASSERT_EQ(e->voteN[n], plain.N[n]) << round;
            ASSERT_EQ(e->voteH[n], plain.H[n]) << round;
        }
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(e->sideX[s], plain.sideX[s]) << round;
            ASSERT_EQ(e->sideY[s], plain.sideY[s]) << round;
        }
        ASSERT_EQ(e->votePoints, plain.points);
    }
}

// The sector votes formed from paired weight rows, and the two side sums
// summed in one register, against the plain rules: every table row, the
// direction bytes at and past the ends of the cosine tables, the weight
// bytes at their ends, and walks long enough to reach the largest sums.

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

TEST(Votes, PairedSectorVotesAreThePlainRuleOnEveryRow) {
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

TEST(Votes, CountedSectorSumsHoldTheLargestWalks) {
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

TEST(Votes, SideLaneSumsAreThePlainSideSums) {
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

// The eight sector directions hand over from four lanes at a time to one by
// one as soon as any of the sixteen components reaches 2^24 in size: every
// component, alone past the limit among small ones, must make that hand-over
// (the lanes would give a wrong angle for it).

TEST(Votes, EachComponentAloneReachesTheRangeTest) {
    const int large[] = {1 << 24, -(1 << 24), (1 << 24) - 1, -((1 << 24) - 1), 1 << 30, -(1 << 30), INT_MAX, INT_MIN};
    const int smallX[8] = {3, -5, 0, 7, -1, 0, 2, -9};
    const int smallY[8] = {1, 4, -6, 0, -2, 0, 8, 5};
    for (int value : large)
        for (int slot = 0; slot < 16; ++slot)
            for (int other : {1, 0}) {
                int X[8], Y[8];
                for (int k = 0; k < 8; ++k) {
                    X[k] = smallX[k];
                    Y[k] = smallY[k];
                }
                int* c = slot < 8 ? &X[slot] : &Y[slot - 8];
                *c = value;
                // The large component beside a partner of 1 or 0 (an axis).
                (slot < 8 ? Y[slot] : X[slot - 8]) = other;
                int D[8];
                sectorDirections(X, Y, D, 41);
                for (int k = 0; k < 8; ++k) {
                    const int expected = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : 41;
                    ASSERT_EQ(D[k], expected) << "value " << value << " slot " << slot << " sector " << k;
                }
            }
}

// The sector directions of four-lane sums (lane j holding sectors j and
// j + 4), taken straight from the registers, against the plain rule one
// vector at a time over the eight-lane sums of the same walk.

#if defined(__SSE2__)

namespace {

struct Point {
    int angle, v, w;
};

// Both forms over one walk: the directions must match the plain ones, and
// the lanes' written sums the eight-lane sums.
void expectSameDirections(const std::vector<Point>& walk, int centre, const char* what) {
    const vote::Tables& t = vote::tables();
    vote::SectorSums<true> plain(t);
    SectorLaneSums lanes;
    for (const Point& p : walk) {
        plain.add(vote::voteRow(centre, p.angle), p.v, p.w);
        lanes.add<false>(sectorRow(centre, p.angle), t.weightPairs[p.w], t.lanes[p.v]);
    }
    int X[8], Y[8], N[8], expected[8], D[8];
    plain.write(X, Y, N);
    vote::sectorDirectionsOneByOne(X, Y, expected, centre);
    lanes.directions(D, centre);
    for (int s = 0; s < 8; ++s)
        ASSERT_EQ(D[s], expected[s]) << what << ": centre " << centre << ", " << walk.size() << " points, sector "
                                     << s;
}

}  // namespace

TEST(Votes, DirectionsOfFourLaneSumsAreThePlainDirections) {
    // Tables of walks whose sums sit where the rule turns: no weight (every
    // sector takes the centre), one point (most sectors empty), a point in
    // each direction at full weight, and opposite points that cancel.
    for (int centre : {0, 1, 89, 90, 179, 180, 254, 255}) {
        for (int w : {0, 1, 255}) {
            std::vector<Point> ring;
            for (int angle = 0; angle < 360; angle += 15) ring.push_back({angle, (angle * 7) % 256, w});
            expectSameDirections(ring, centre, "full ring");
        }
        for (int angle = 0; angle < 360; ++angle)
            for (int v : {0, 90, 179, 180, 255}) expectSameDirections({{angle, v, 255}}, centre, "one point");
        for (int angle = 0; angle < 180; angle += 45)
            for (int v : {0, 45, 90, 135, 179, 180, 255})
                expectSameDirections({{angle, v, 255}, {angle + 180, v, 255}}, centre, "opposite points");
    }
    // Random walks of 1..96 points, directions and weights often at the
    // ends of their bytes, angles at the quadrant ends.
    std::mt19937 random(7207);
    const auto pick = [&](std::initializer_list<int> ends, int range) {
        return random() % 3 == 0 ? ends.begin()[random() % ends.size()] : static_cast<int>(random() % range);
    };
    for (int round = 0; round < 20000; ++round) {
        const int centre = round % 256;
        const int points = 1 + static_cast<int>(random() % 96);
        const bool heavy = round % 5 == 0;
        std::vector<Point> walk;
        for (int k = 0; k < points; ++k)
            walk.push_back({pick({0, 90, 180, 270, 359}, 360), pick({0, 179, 180, 255}, 256),
                            heavy ? 255 : pick({0, 1, 255}, 256)});
        expectSameDirections(walk, centre, "random walk");
    }
}

#endif

TEST(Votes, HalfTurnWrapIsTheNormalisedAngleFolded) {
    for (int d = -5000; d <= 5000; ++d) {
        const int n = normaliseAngle(d);
        ASSERT_EQ(vote::wrapHalfTurn(d), n > 180 ? n - 360 : n) << d;
    }
    for (int d : {INT_MIN + 1, INT_MIN / 2, INT_MAX / 2, INT_MAX}) {
        const int n = normaliseAngle(d);
        ASSERT_EQ(vote::wrapHalfTurn(d), n > 180 ? n - 360 : n) << d;
    }
}
