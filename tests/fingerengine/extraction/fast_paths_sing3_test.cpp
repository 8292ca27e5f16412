// Fast forms of the ring votes and the singular stages against their plain
// forms: the table-quadrant vector angle against vectorAngle, and the eight
// sector directions taken four at a time against it one by one; the sector
// votes summed side by side in registers, and the side votes summed in
// locals, against the plain rules summed point by point and against the
// engine's sector vote; the relaxation that visits only the blocks that may
// act (frame blocks resting while the block they copy is free) against the
// one that measures every free block each pass; the aligned-candidate pick by
// a weight table against its plain rule; the ring points visited through
// offsets against the ring walk; the singular direction fitted in runs of
// eight against the fit one direction at a time; the Poincare sum by a table
// of differences against the plain sum.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RingPoints.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

TEST(SingFastPaths3, SectorAngleIsVectorAngle) {
    // Axes, diagonals, the borders of the 32-bit quotient (2^24) and the
    // extremes, in every quadrant.
    const int magnitudes[] = {0,        1,        2,        127,       128,       129,       1000,
                              8191,     8192,     65535,    (1 << 23), (1 << 24) - 1, 1 << 24,
                              (1 << 24) + 1, 1 << 30, INT_MAX};
    for (int a : magnitudes)
        for (int b : magnitudes)
            for (int sx = -1; sx <= 1; sx += 2)
                for (int sy = -1; sy <= 1; sy += 2) {
                    const int x = sx * a, y = sy * b;
                    ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
                }
    EXPECT_EQ(vote::sectorAngle(INT_MIN, 5), vectorAngle(INT_MIN, 5));
    EXPECT_EQ(vote::sectorAngle(-7, INT_MIN), vectorAngle(-7, INT_MIN));
    // Random vectors at every scale the votes reach, and ratios near each
    // step of the angle table.
    std::mt19937 random(11);
    for (int k = 0; k < 2000000; ++k) {
        const int shift = static_cast<int>(random() % 26);
        const int x = static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1);
        const int y = static_cast<int>(random() >> (k % 2 ? shift : random() % 32)) * (random() & 1 ? 1 : -1);
        ASSERT_EQ(vote::sectorAngle(x, y), vectorAngle(x, y)) << x << " " << y;
    }
    for (int big = 1; big < 3000; big += 7)
        for (int small = 0; small <= big; ++small) {
            ASSERT_EQ(vote::sectorAngle(big, small), vectorAngle(big, small)) << big << " " << small;
            ASSERT_EQ(vote::sectorAngle(-small, big), vectorAngle(-small, big)) << small << " " << big;
        }
}

TEST(SingFastPaths3, SectorAndSideSumsAreThePlainVotesSummed) {
    auto e = std::make_unique<Codex>();
    const vote::Tables& t = vote::tables();
    std::mt19937 random(29);
    // Direction bytes at the table's ends and past them, weights at 0 and 255.
    const int directions[] = {0, 1, 90, 178, 179, 180, 255};
    const int weights[] = {0, 1, 128, 255};
    const auto point = std::make_unique<std::uint8_t[]>(2);  // the ring point's direction and weight bytes
    e->P = &point[0];
    e->Q[0] = &point[1];
    for (int trial = 0; trial < 3000; ++trial) {
        vote::SectorSums sums(t);
        vote::SectorSums<true> counted(t);
        vote::SideSums sides;
        int X[8] = {}, Y[8] = {}, N[8] = {}, sideX[2] = {}, sideY[2] = {};
        e->clearVotes();
        // A centre and multiplier fixed per walk; up to the largest ring's 96 points.
        e->voteCentre = static_cast<int>(random() % 256);
        e->ringMultiplier = 1 + static_cast<int>(random() % 2);
        const int points = 1 + static_cast<int>(random() % 96);
        for (int k = 0; k < points; ++k) {
            const int angle = static_cast<int>(random() % 360);
            const int v = trial % 3 ? static_cast<int>(random() % 256) : directions[random() % 7];
            const int w = trial % 5 ? static_cast<int>(random() % 256) : weights[random() % 4];
            const int u = e->voteCentre * e->ringMultiplier - angle;
            sums.add(vote::tableRow(u), v, w);
            counted.add(vote::tableRow(u), v, w);
            sides.add(t, vote::tableRow(u), v, w);
            for (int n = 0; n < 8; ++n) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 45 * n));
                if (c > 0) {
                    sptest::plainAdd(*e, v, w, c, X[n], Y[n]);
                    N[n] += c;
                }
            }
            for (int side = 0; side < 2; ++side) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 180 * side));
                if (c > 0) sptest::plainAdd(*e, v, w, c, sideX[side], sideY[side]);
            }
            point[0] = static_cast<std::uint8_t>(v);
            point[1] = static_cast<std::uint8_t>(w);
            vote::sectors<false>(*e, angle, t);
        }
        for (int side = 0; side < 2; ++side) {
            ASSERT_EQ(sides.x[side], sideX[side]) << "trial " << trial << " side " << side;
            ASSERT_EQ(sides.y[side], sideY[side]) << "trial " << trial << " side " << side;
        }
        int fastX[8], fastY[8], countedX[8], countedY[8], countedN[8];
        sums.write(fastX, fastY);
        counted.write(countedX, countedY, countedN);
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(fastX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(fastY[n], Y[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedY[n], Y[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(countedN[n], N[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(e->voteX[n], X[n]) << "trial " << trial << " sector " << n;
            ASSERT_EQ(e->voteY[n], Y[n]) << "trial " << trial << " sector " << n;
        }
    }
    // The largest sums a ring can reach: 96 points of weight 255 at the
    // direction of the largest cosine, every sector at its largest weight.
    for (int v : {0, 45, 90, 135}) {
        vote::SectorSums sums(t);
        vote::SectorSums<true> counted(t);
        int X[8] = {}, Y[8] = {}, N[8] = {};
        for (int k = 0; k < 96; ++k) {
            const int u = 45 * (k % 8);
            sums.add(vote::tableRow(u), v, 255);
            counted.add(vote::tableRow(u), v, 255);
            for (int n = 0; n < 8; ++n) {
                const int c = e->tables.cosineWeight(sptest::plainWrap(u + 45 * n));
                if (c > 0) {
                    sptest::plainAdd(*e, v, 255, c, X[n], Y[n]);
                    N[n] += c;
                }
            }
        }
        int fastX[8], fastY[8], countedX[8], countedY[8], countedN[8];
        sums.write(fastX, fastY);
        counted.write(countedX, countedY, countedN);
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(fastX[n], X[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(fastY[n], Y[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedX[n], X[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedY[n], Y[n]) << "direction " << v << " sector " << n;
            ASSERT_EQ(countedN[n], N[n]) << "direction " << v << " sector " << n;
        }
    }
}

TEST(SingFastPaths3, VoteRowIsTheTableRowOfEveryCentreByteAndRingAngle) {
    for (int centre = 0; centre < 256; ++centre)
        for (int angle = 0; angle < 360; ++angle)
            ASSERT_EQ(vote::voteRow(centre, angle), vote::tableRow(centre - angle)) << centre << " " << angle;
}

TEST(SingFastPaths3, SectorDirectionsAreTheVectorAnglesHalved) {
    const auto plain = [](const int X[8], const int Y[8], int D[8], int centre) {
        for (int k = 0; k < 8; ++k) D[k] = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : centre;
    };
    const auto check = [&](const int X[8], const int Y[8], int centre) {
        int fast[8], expected[8];
        sectorDirections(X, Y, fast, centre);
        plain(X, Y, expected, centre);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(fast[k], expected[k]) << "sector " << k << ": " << X[k] << " " << Y[k];
    };
    // Components at the axes, at 2^24 (where the four-at-a-time form hands
    // over) and at the extremes, mixed across the eight sectors.
    const int values[] = {0, 1, -1, 2, -3, 127, -128, 129, 8192, -8191, (1 << 24) - 1, -((1 << 24) - 1),
                          1 << 24, -(1 << 24), INT_MAX, INT_MIN, 5000000, -12345678};
    const int n = static_cast<int>(sizeof values / sizeof values[0]);
    std::mt19937 random(31);
    for (int trial = 0; trial < 200000; ++trial) {
        int X[8], Y[8];
        for (int k = 0; k < 8; ++k) {
            if (trial % 4 == 0) {
                X[k] = values[random() % n];
                Y[k] = values[random() % n];
            } else {
                // Magnitudes of every size below 2^24, now and then a zero.
                const int shift = 8 + static_cast<int>(random() % 24);
                X[k] = random() % 9 ? static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1) : 0;
                Y[k] = random() % 9 ? static_cast<int>(random() >> shift) * (random() & 1 ? 1 : -1) : 0;
            }
        }
        check(X, Y, static_cast<int>(random() % 256));
    }
    // Every ratio near each step of the angle table, in every octant.
    for (int big = 1; big < 700; big += 3)
        for (int small = 0; small <= big; ++small) {
            const int X[8] = {big, small, -small, -big, -big, -small, small, big};
            const int Y[8] = {small, big, big, small, -small, -big, -big, -small};
            check(X, Y, 90);
        }
}

TEST(SingFastPaths3, RelaxationVisitingActingBlocksSettlesAsThePlainPasses) {
    std::mt19937 random(41);
    // Level-3 sides 20 x 7 (4 more than a multiple of 8, odd height), 17 x 17,
    // 3 x 5, 4 x 3 and 1 x 6: levels of 16-block groups and tails, and frames
    // with one or no inner block.
    const int sizes[][2] = {{160, 56}, {136, 136}, {24, 40}, {32, 24}, {8, 48}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
        e->AngleWeightsThrough(kCorrection, 4);
        e->SmoothAngleWeights(4);
        const Level& L = e->level[3];
        const std::size_t n = static_cast<std::size_t>(L.size);
        for (int round = 0; round < 80; ++round) {
            std::vector<std::uint8_t> counter(n), orientation(n), flags(n), memo(n);
            for (std::size_t i = 0; i < n; ++i) {
                const int x = static_cast<int>(i) % L.width, y = static_cast<int>(i) / L.width;
                const bool nearFrame = x <= 1 || y <= 1 || x >= L.width - 2 || y >= L.height - 2;
                // Some rounds leave free only the blocks at the frame and next
                // to it, where frame blocks wait on the blocks they copy.
                const int settledPercent = round % 4 == 3 ? (nearFrame ? 10 : 100) : round % 10 * 11;
                counter[i] = static_cast<std::uint8_t>(static_cast<int>(random() % 100) < settledPercent ? 0 : 255);
                // Orientations around a common one, so that many blocks
                // settle late, and now and then a byte past 180.
                orientation[i] = static_cast<std::uint8_t>(round % 7 == 6 ? random() % 256
                                                          : round % 2  ? (60 + random() % 40) % 180
                                                                       : random() % 180);
                flags[i] = static_cast<std::uint8_t>(random() % 2 ? blockflag::kScored : 0);
            }
            std::vector<std::uint8_t> plainCounter = counter, plainOrientation = orientation;
            relaxBlockOrientation(*e, {&L, plainCounter.data(), plainOrientation.data(), flags.data(), nullptr});
            relaxBlockOrientation(*e, {&L, counter.data(), orientation.data(), flags.data(), memo.data()});
            ASSERT_EQ(counter, plainCounter) << L.width << " x " << L.height << " round " << round;
            ASSERT_EQ(orientation, plainOrientation) << L.width << " x " << L.height << " round " << round;
        }
    }
}

TEST(SingFastPaths3, AlignedCandidatePickIsThePlainRule) {
    // The plain rule: the strictly largest positive score, the first of equals.
    const auto plain = [](const std::uint8_t dir[4], const std::uint8_t str[4], int a, int& index, int& largest) {
        int best = 0;
        index = -1;
        largest = 0;
        for (int n = 0; n < 4; ++n) {
            largest = str[n] > largest ? str[n] : largest;
            const int score = scaleSignedCos2(orientationDifference(dir[n], a), str[n]);
            if (score > best) {
                best = score;
                index = n;
            }
        }
    };
    std::mt19937 random(43);
    const int edges[] = {0, 1, 44, 45, 46, 89, 90, 91, 135, 179, 180, 181, 255};
    for (int trial = 0; trial < 400000; ++trial) {
        std::uint8_t dir[4], str[4];
        for (int n = 0; n < 4; ++n) {
            dir[n] = static_cast<std::uint8_t>(trial % 3 ? random() % 256 : edges[random() % 13]);
            // Equal strengths now and then, so ties are taken.
            str[n] = static_cast<std::uint8_t>(trial % 5 ? random() % 256 : 200 + random() % 2);
        }
        // Orientations of a byte (the table) and beyond (the plain rule).
        const int a = trial % 4 ? static_cast<int>(random() % 256)
                                : static_cast<int>(random() % 1200) - 400;
        const std::uint8_t* const d[4] = {dir, dir + 1, dir + 2, dir + 3};
        const std::uint8_t* const st[4] = {str, str + 1, str + 2, str + 3};
        int index, largest;
        plain(dir, str, a, index, largest);
        std::uint8_t outDir = 7, outStr = 9;
        bool written = false;
        ASSERT_EQ(pickAlignedCandidateMax(d, st, a, &outDir, &outStr, &written), largest) << trial;
        ASSERT_EQ(written, index >= 0) << trial;
        ASSERT_EQ(outDir, index >= 0 ? dir[index] : 7) << trial;
        ASSERT_EQ(outStr, index >= 0 ? str[index] : 9) << trial;
        outDir = 7;
        ASSERT_EQ(pickAlignedCandidate(d, st, a, &outDir, &outStr), index >= 0) << trial;
        ASSERT_EQ(outDir, index >= 0 ? dir[index] : 7) << trial;
    }
}

TEST(SingFastPaths3, RingPointsByOffsetAreTheWalksPoints) {
    // Levels 20 x 7, 9 x 9, 3 x 5 and 1 x 2 (level 3), and their level 2,
    // every centre in them and one step outside, every ring size.
    const int sizes[][2] = {{160, 56}, {72, 72}, {24, 40}, {8, 16}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int level = 2; level <= 3; ++level) {
            const Level& L = e->level[level];
            const std::ptrdiff_t margin = 16 * (L.width + 2);
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size + 2 * margin));
            std::uint8_t* const origin = plane.data() + margin;
            for (int ringSize = 0; ringSize <= 4; ++ringSize) {
                const RingOffsets ring(*e, level, ringSize);
                for (int y = -1; y <= L.height; ++y)
                    for (int x = -1; x <= L.width; ++x) {
                        std::uint8_t* const centre = origin + static_cast<std::ptrdiff_t>(y) * L.width + x;
                        const auto place = [&] {
                            e->P = centre;
                            e->Q[0] = centre + 1;
                            e->Q[1] = centre + 2;
                            e->px = x;
                            e->py = y;
                            e->ringMultiplier = 2;
                        };
                        std::vector<std::pair<int, std::ptrdiff_t>> walked, offset;
                        place();
                        e->walkRingWith<2>(level, ringSize, 1,
                                           [&](Codex& en, int, int k) { walked.emplace_back(k, en.P - centre); });
                        const std::uint8_t* const walkedP = e->P;
                        const std::uint8_t* const walkedQ1 = e->Q[1];
                        const int walkedX = e->px, walkedY = e->py;
                        place();
                        forRingPoints<2>(*e, ring, x, y,
                                         [&](int k, std::ptrdiff_t o) { offset.emplace_back(k, o); });
                        ASSERT_EQ(offset, walked) << L.width << " x " << L.height << " at " << x << ", " << y
                                                  << " ring " << ringSize;
                        ASSERT_EQ(e->P, walkedP);
                        ASSERT_EQ(e->Q[1], walkedQ1);
                        ASSERT_EQ(e->Q[0], walkedP + 1);
                        ASSERT_EQ(e->px, walkedX);
                        ASSERT_EQ(e->py, walkedY);
                        ASSERT_EQ(e->ringMultiplier, 1);
                    }
            }
        }
    }
}

TEST(SingFastPaths3, SingularDirectionIsThePlainBestFit) {
    // The plain fit: every candidate direction in turn, its sector row by the
    // truncating quotient, the cost summed from the folded distances.
    const auto plain = [](const int D[8], int centre, int type) {
        static const int kWhorlModel[8] = {90, 137, 0, 43, 90, 137, 0, 43};
        static const int kCoreModel[8] = {0, 3, 14, 50, 90, 130, 166, 177};
        static const int kDeltaModel[8] = {0, 158, 135, 113, 90, 68, 45, 23};
        const int* model = type == kWhorl ? kWhorlModel : type == kCore ? kCoreModel : kDeltaModel;
        const int first = type == kWhorl ? 358 : type == kCore ? 90 : 200;
        const int count = type == kWhorl ? 90 : type == kCore ? 180 : 72;
        int best = 129600, out = -1;
        for (int i = 0; i < count; ++i) {
            const int e = normaliseAngle(first + 2 * i);
            const int sector = ((e - centre + 23) / 45) & 7;
            int cost = 0;
            for (int j = 0; j < 8; ++j)
                cost += foldedOrientationDistance(normaliseAngle(e + model[j] - normaliseAngle(D[(sector + j) & 7])));
            if (cost < best) {
                best = cost;
                out = e / 2;
            }
        }
        return out;
    };
    std::mt19937 random(47);
    for (int trial = 0; trial < 30000; ++trial) {
        int D[8];
        for (int& d : D)
            // Sector directions 0..179 mostly; now and then any angle, or
            // all alike (many equal costs).
            d = trial % 7 == 0 ? static_cast<int>(random() % 1200) - 400
                : trial % 11 == 0 ? 33 : static_cast<int>(random() % 180);
        // Every centre byte, at the ends too.
        const int centre = trial % 5 == 0 ? (trial / 5 % 2 ? 255 : 0) : static_cast<int>(random() % 256);
        for (int type : {kWhorl, kCore, kDelta})
            ASSERT_EQ(singularDirection(D, centre, type), plain(D, centre, type))
                << "trial " << trial << " type " << type << " centre " << centre;
    }
    EXPECT_EQ(singularDirection(nullptr, 0, 0), -1);
}

TEST(SingFastPaths3, PoincareSumByTableIsThePlainSum) {
    std::mt19937 random(53);
    const int edges[] = {0, 1, 89, 90, 91, 179, 180, 181, 269, 270, 271, 359};
    for (int trial = 0; trial < 300000; ++trial) {
        int D[8];
        for (int& d : D)
            d = trial % 9 == 0 ? static_cast<int>(random() % 1500) - 500  // now and then beyond a turn
                : trial % 3 == 0 ? edges[random() % 12]
                                 : static_cast<int>(random() % (trial % 2 ? 180 : 360));
        int plain = 0;
        for (int i = 0; i < 8; ++i) plain += orientationDifference(D[(i + 1) % 8], D[i]);
        ASSERT_EQ(poincareSum(D), plain) << trial;
    }
}
