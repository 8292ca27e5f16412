// The ridge-distance stage: the whole stage against a plain reading of its
// rules, and its row forms, tables, roots, profiles and kept lines against
// the plain forms they stand for.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"
#include "fingerengine/extraction/stages/RidgeRows.h"
#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

// The ridge-distance stage against a plain reading of its rules: cell loops
// with the frame's placement of cells, every plane written directly, the
// rules' own tables. Also its tables and remembered roots against theirs.

using ridgetest::doubledAngleDistance;
using ridgetest::lineWeight;

namespace {

// The inputs of the stage, random but ridge-like, on an engine of any size.
std::unique_ptr<Codex> randomInputs(int w, int h, int a, std::mt19937& random) {
    auto e = sptest::blankEngine(w, h);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    std::uint8_t* grey = e->getOrCreatePlane(plane::kGrey, 0);
    std::uniform_int_distribution<int> noise(-30, 30);
    const int period = 5 + static_cast<int>(random() % 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Ridges bending over the image, flat patches, and extremes.
            const int wave = ((x + y * y / (h + 1)) % period) * 255 / period;
            int v = (x / 16 + y / 16) % 5 == 0 ? 128 : wave + noise(random);
            if (random() % 50 == 0) v = random() % 2 ? 0 : 255;
            grey[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    const Level& La = e->level[a];
    std::uint8_t* orientation = e->getOrCreatePlane(plane::kRefinedOrientation, a);
    std::uint8_t* side = e->getOrCreatePlane(plane::kDeviationSide, a);
    std::uint8_t* deviation = e->getOrCreatePlane(plane::kDeviation, a);
    std::uint8_t* mark = e->getOrCreatePlane(plane::kSingularMark, a);
    for (int i = 0; i < La.size; ++i) {
        orientation[i] = static_cast<std::uint8_t>((i / 7 + random() % 20) % 180);
        side[i] = static_cast<std::uint8_t>(random() % 2);
        deviation[i] = static_cast<std::uint8_t>(random() % 90);
        // Bits 0x0b keep a pixel from voting; 0x04 does not.
        static const std::uint8_t kMarks[] = {0x01, 0x02, 0x04, 0x08, 0x0F};
        mark[i] = random() % 12 == 0 ? kMarks[random() % 5] : 0;
    }
    return e;
}

using VotePlanes = std::vector<std::vector<std::uint8_t>>;  // [level * 10 + class]

// The stage read plainly. `walker` lays out the same levels and walks the lines.
VotePlanes plainRidgeDistances(const Codex& in, Codex& walker, int a) {
    const Level& L0 = in.level[0];
    const Level& La = in.level[a];
    const int wf = L0.width, hf = L0.height, wc = La.width, hc = La.height, f = 1 << a;
    const auto plane = [&in](int key, int level) { return const_cast<Codex&>(in).planeIfExists(key, level); };
    const std::uint8_t* grey = plane(plane::kGrey, 0);
    const std::uint8_t* orientation = plane(plane::kRefinedOrientation, a);
    const std::uint8_t* side = plane(plane::kDeviationSide, a);
    const std::uint8_t* deviation = plane(plane::kDeviation, a);
    const std::uint8_t* mark = plane(plane::kSingularMark, a);
    const EngineTables& t = engineTables();
    // Cells in visit order, moved back at the far edges; `inside` away from the border.
    const auto cells = [&](int border, auto fn) {
        for (int r = 0; r < hc; ++r)
            for (int c = 0; c < wc; ++c) {
                const int cellX = std::min(c * f, wf - f), cellY = std::min(r * f, hf - f);
                const bool inside = c >= border && c <= wc - border - 1 && r >= border && r <= hc - border - 1;
                fn(r * wc + c, c, r, cellX, cellY, inside);
            }
    };

    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(L0.size));
    cells(3, [&](int p, int, int, int cellX, int cellY, bool inside) {
        const bool filter = inside && (mark[p] & 0x0B) == 0;
        LineOffset walks[2][9];
        int counts[2] = {0, 0};
        if (filter) {
            const int n = side[p] == 1 ? orientation[p] + 90 : orientation[p] - 90;
            const int v = deviation[p];
            counts[0] = lineSteps(walker, n - v / 5 + 90, 8, 0, walks[0], 9);
            counts[1] = lineSteps(walker, n + v / 5 - 90, 8, 0, walks[1], 9);
        }
        for (int i = 0; i < f; ++i)
            for (int j = 0; j < f; ++j) {
                const int q = (cellY + i) * wf + cellX + j;
                if (!filter) {
                    filtered[q] = grey[q];
                    continue;
                }
                std::vector<int> s = {grey[q]};
                for (int w = 0; w < 2; ++w)
                    for (int k = 0; k < 3; ++k) s.push_back(grey[q + (k < counts[w] ? walks[w][k].offset : 0)]);
                std::sort(s.begin(), s.end());
                filtered[q] = static_cast<std::uint8_t>((s[0] + s[1] + 2 * s[2] + 4 * s[3] + 2 * s[4] + s[5] + s[6] + 6) / 12);
            }
    });

    CRank rank;
    rank.Fill(0);
    std::vector<int> gx(L0.size), gy(L0.size), magnitude(L0.size);
    for (int y = 1; y < hf - 1; ++y)
        for (int x = 1; x < wf - 1; ++x) {
            const auto F = [&](int dx, int dy) { return int{filtered[(y + dy) * wf + x + dx]}; };
            const int i = y * wf + x;
            gx[i] = 2 * (F(1, 0) - F(-1, 0)) + (F(1, -1) + F(1, 1)) - (F(-1, -1) + F(-1, 1));
            gy[i] = 2 * (F(0, 1) - F(0, -1)) + (F(-1, 1) + F(1, 1)) - (F(-1, -1) + F(1, -1));
            magnitude[i] = roundedSqrt(gx[i] * gx[i] + gy[i] * gy[i]);
            const int bin = magnitude[i] >> 2;
            if ((x & 1) && (y & 1) && x > 6 && x < wf - 6 && y > 6 && y < hf - 6 && bin >= 1 && bin <= 255) ++rank.curve[bin];
        }
    const int M = rank.TopPercentBin(2) + 2;
    const CurvePoint response[3] = {{4, 0}, {60, 68}, {255, 255}};
    rank.CurveThrough(response, 3);
    rank.SmoothCurve(4);
    rank.LogGain(255);
    std::vector<int> angle(L0.size, 0), strength(L0.size, 0);
    for (int y = 1; y < hf - 1; ++y)
        for (int x = 1; x < wf - 1; ++x) {
            const int i = y * wf + x;
            angle[i] = vectorAngle(gx[i], gy[i]) / 2;
            strength[i] = rank.curve[std::clamp(magnitude[i] * 64 / M, 0, 255)] * rank.gainAt(M) / 255;
        }

    VotePlanes votes(40);
    for (int lv = a; lv <= 3; ++lv)
        for (int k = 0; k < 10; ++k) votes[lv * 10 + k].assign(static_cast<std::size_t>(in.level[lv].size), 0);
    const auto insideOf = [](const Level& L, int x, int y) { return x >= 0 && x < L.width && y >= 0 && y < L.height; };
    cells(2, [&](int p, int c, int r, int cellX, int cellY, bool inside) {
        if (!inside || (mark[p] & 0x0B)) return;
        int acc[10] = {}, best = 0;
        LineOffset across[13], spread[9];
        const int na = lineSteps(walker, orientation[p] + 90, 12, 0, across, 13);
        const int ns = lineSteps(walker, orientation[p] + 90, 8, a, spread, 9);
        for (int i = 0; i < f; ++i)
            for (int j = 0; j < f; ++j) {
                const int cx = cellX + j, cy = cellY + i, q = cy * wf + cx, g = strength[q];
                if (g == 0) continue;
                int profile[16] = {g};
                ridgetest::plainAcrossProfile(strength.data(), angle.data(), L0.width, L0.height, cx, cy, across, na,
                                              profile);
                const int energy = ridgetest::plainProfileEnergy(profile);
                if (energy < 0 || energy < best) continue;
                best = energy;
                ridgetest::plainFillProfileGaps(profile);
                for (int k = 0; k < 10; ++k) acc[k] = profile[k + 4];
            }
        const auto take = [&](int at, int first) {
            for (int k = first; k < 10; ++k) {
                const int u = std::min(acc[k], 255);
                std::uint8_t& v = votes[a * 10 + k][at];
                if (u >= 2 && u > v) v = static_cast<std::uint8_t>(u);
            }
        };
        take(p, 0);
        static const int kFirst[8] = {0, 0, 0, 1, 3, 5, 7, 9};
        for (int k = 0; k < ns; ++k) {
            const LineOffset& s = spread[k];
            const int C = t.distance[std::abs(s.dy)][std::abs(s.dx)];
            if (!insideOf(La, c - s.dx, r - s.dy) || !insideOf(La, c + s.dx, r + s.dy) || C < 1 || C > 7) continue;
            take(static_cast<int>(p - s.offset), kFirst[C]);
            take(static_cast<int>(p + s.offset), kFirst[C]);
        }
    });
    for (int lv = a; lv < 3; ++lv) {
        const Level& F = in.level[lv];
        const Level& C = in.level[lv + 1];
        for (int k = 0; k < 10; ++k)
            for (int y = 0; y < C.height; ++y)
                for (int x = 0; x < C.width; ++x) {
                    int sum = 0;
                    for (const int yy : {2 * y, 2 * y + 1})
                        for (const int xx : {2 * x, 2 * x + 1})
                            sum += votes[lv * 10 + k][std::min(yy, F.height - 1) * F.width + std::min(xx, F.width - 1)];
                    votes[(lv + 1) * 10 + k][y * C.width + x] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
    }
    return votes;
}

}  // namespace

TEST(RidgeDistance, VotesAreThoseOfAPlainReading) {
    // Widths a multiple of 8 and 4 more than one, odd sizes (cells moved back
    // at the far edges), vote levels 1 and 2.
    struct Case {
        int width, height, level;
    };
    const Case cases[] = {{124, 91, 1}, {97, 70, 1}, {64, 64, 1}, {101, 83, 2}, {132, 96, 2}};
    std::mt19937 random(2609);
    for (const Case& c : cases) {
        auto e = randomInputs(c.width, c.height, c.level, random);
        auto walker = sptest::blankEngine(c.width, c.height);
        const VotePlanes expected = plainRidgeDistances(*e, *walker, c.level);
        ridgeDistanceStageBody(*e, c.level);
        int cast = 0;
        for (int lv = c.level; lv <= 3; ++lv)
            for (int k = 0; k < 10; ++k) {
                const std::uint8_t* v = e->planeIfExists(plane::kDistanceVoteFirst + k, lv);
                ASSERT_NE(v, nullptr);
                const std::vector<std::uint8_t> got(v, v + e->level[lv].size);
                ASSERT_EQ(got, expected[lv * 10 + k]) << c.width << " x " << c.height << " level " << lv << " class " << k;
                cast += static_cast<int>(std::count_if(got.begin(), got.end(), [](std::uint8_t x) { return x != 0; }));
            }
        EXPECT_GT(cast, 0) << "no votes to compare";
        for (int key = plane::kScratchFirst; key < plane::kScratchFirst + 3; ++key)
            EXPECT_LT(e->planeExists(key, 0), 0) << "scratch plane " << key << " kept";
    }
}

// The Sobel half angles, Sobel rows and tallies of the ridge-distance stage
// against the plain forms they stand for.

TEST(RidgeDistance, SobelHalfAnglesAreTheVectorAngles) {
    // Every gradient a Sobel operator on bytes can give, the axes and (0, 0)
    // among them.
    const HalfAngleTables& t = halfAngleTables();
    for (int x = -kSobelLimit; x <= kSobelLimit; ++x)
        for (int y = -kSobelLimit; y <= kSobelLimit; ++y)
            ASSERT_EQ(sobelHalfAngle(t, x, y), vectorAngle(x, y) / 2) << x << " " << y;
}

namespace {

// Rows of bytes: random, the extremes side by side (the largest gradients),
// and flat.
std::vector<std::uint8_t> testRow(int width, int kind, std::mt19937& random) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const int v = kind == 0 ? static_cast<int>(random() % 256)
                      : kind == 1 ? ((x / 2 + static_cast<int>(random() % 2)) % 2 ? 255 : 0)
                                  : 128;
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
    }
    return row;
}

}  // namespace

TEST(RidgeDistance, SobelRowsAreThePlainSobel) {
    // Widths below, at and past the eight-pixel steps, 4 more than a multiple
    // of 8 among them.
    std::mt19937 random(2801);
    for (const int width : {3, 4, 8, 9, 10, 12, 17, 20, 33, 44, 100}) {
        for (int round = 0; round < 60; ++round) {
            const int kind = round % 3;
            const auto up = testRow(width, kind, random), row = testRow(width, kind == 2 ? 0 : kind, random),
                       down = testRow(width, (round / 3) % 2 ? 1 : kind, random);
            // Sentinels at the row's ends, which the helper must not write.
            std::vector<std::int16_t> gx(width, -7), gy(width, -7), magnitude(width, -7);
            sobelRow(up.data(), row.data(), down.data(), width, gx.data(), gy.data(), magnitude.data());
            for (int x = 0; x < width; ++x) {
                if (x == 0 || x == width - 1) {
                    ASSERT_EQ(gx[x], -7);
                    ASSERT_EQ(gy[x], -7);
                    ASSERT_EQ(magnitude[x], -7);
                    continue;
                }
                const auto F = [&](const std::vector<std::uint8_t>& r, int dx) { return int{r[x + dx]}; };
                const int dx = 2 * (F(row, 1) - F(row, -1)) + (F(up, 1) + F(down, 1)) - (F(up, -1) + F(down, -1));
                const int dy = 2 * (F(down, 0) - F(up, 0)) + (F(down, -1) + F(down, 1)) - (F(up, -1) + F(up, 1));
                ASSERT_EQ(gx[x], dx) << width << " " << x;
                ASSERT_EQ(gy[x], dy) << width << " " << x;
                ASSERT_EQ(magnitude[x], roundedSqrt(dx * dx + dy * dy)) << width << " " << x;
            }
        }
    }
}

TEST(RidgeDistance, TalliesSplitAndAverageAsPlainly) {
    std::mt19937 random(2802);
    // Tally counts around the sixteen-pixel steps; fine levels of odd sides.
    for (const int count : {0, 1, 15, 16, 17, 31, 32, 45, 100}) {
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(count) * kTally);
        for (auto& t : tally) t = static_cast<std::uint8_t>(random() % 3 == 0 ? 255 : random() % 256);
        std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(count + 1, 7));
        std::uint8_t* votes[period::kClasses];
        for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
        splitTallies(tally.data(), count, votes);
        for (int k = 0; k < period::kClasses; ++k) {
            for (int p = 0; p < count; ++p) ASSERT_EQ(planes[k][p], tally[p * kTally + k]) << count << " " << p;
            ASSERT_EQ(planes[k][count], 7) << "written past the end";
        }
    }
    struct Sides {
        int width, height;
    };
    for (const Sides fine : {Sides{1, 1}, Sides{2, 2}, Sides{7, 5}, Sides{12, 9}, Sides{33, 20}}) {
        const int width = (fine.width + 1) / 2, height = (fine.height + 1) / 2;
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(fine.width * fine.height) * kTally);
        for (auto& t : tally) t = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : random() % 256);
        std::vector<std::uint8_t> coarse(static_cast<std::size_t>(width * height) * kTally);
        averageTallies(fine.width, fine.height, width, height, tally.data(), coarse.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < kTally; ++k) {
                    int sum = 0;
                    for (const int yy : {2 * y, 2 * y + 1})
                        for (const int xx : {2 * x, 2 * x + 1})
                            sum += tally[((std::min(yy, fine.height - 1) * fine.width) + std::min(xx, fine.width - 1)) *
                                             kTally + k];
                    ASSERT_EQ(coarse[(y * width + x) * kTally + k], (sum + 2) / 4) << x << " " << y << " " << k;
                }
    }
}

// The product weights, the cell votes of the profiles and the large roots
// against the plain forms they stand for.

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

TEST(RidgeDistance, ProductWeightsAreTheLineVectorTable) {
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

TEST(RidgeDistance, CellVotesAreThoseOfAPlainReading) {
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

TEST(RidgeDistance, LargeRootsAreTheBlendedRoots) {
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

// The normalising rows and the strength of every Sobel magnitude against the
// plain pixel rule.

namespace {

// A strength table with runs of 0 among the small magnitudes and the large
// ones, so that rows mix pixels with and without strength.
std::vector<std::uint8_t> strengthTable(std::mt19937& rng) {
    std::vector<std::uint8_t> t(kSobelMagnitudes);
    for (int m = 0; m < kSobelMagnitudes; ++m) t[m] = static_cast<std::uint8_t>(m % 7 < 3 ? 0 : rng() % 256);
    t[0] = 9;  // flat rows: (0, 0) components with strength
    t[kSobelMagnitudes - 1] = 255;
    return t;
}

}  // namespace

TEST(RidgeDistance, NormalisingRowsAreThoseOfThePlainPixelRule) {
    std::mt19937 rng(29);
    const HalfAngleTables& halves = halfAngleTables();
    const std::vector<std::uint8_t> byMagnitude = strengthTable(rng);
    // Widths around the 16-pixel groups, 8k + 4 and odd ones among them.
    for (int width : {1, 2, 3, 15, 16, 17, 20, 31, 33, 44, 64, 93, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Rows from sobelRow over random, flat, extreme and sparse bytes,
            // so the components meet the axes, (0, 0) and +-1020.
            std::vector<std::uint8_t> up(width), row(width), down(width);
            for (int x = 0; x < width; ++x) {
                const auto byte = [&]() -> std::uint8_t {
                    switch (kind) {
                        case 0: return static_cast<std::uint8_t>(rng());
                        case 1: return 77;
                        case 2: return rng() % 2 ? 255 : 0;
                        default: return rng() % 5 ? 0 : static_cast<std::uint8_t>(rng());
                    }
                };
                up[x] = byte();
                row[x] = byte();
                down[x] = byte();
            }
            std::vector<std::int16_t> gx(width, 0), gy(width, 0), magnitude(width, 0);
            if (width >= 3) sobelRow(up.data(), row.data(), down.data(), width, gx.data(), gy.data(), magnitude.data());
            // Stale bytes beforehand: every output byte must be written.
            std::vector<std::uint8_t> angle(width + 1, 0xA5), strength(width + 1, 0x5A);
            normaliseRow(halves, byMagnitude.data(), gx.data(), gy.data(), magnitude.data(), width, angle.data(),
                         strength.data());
            int withStrength = 0;
            for (int x = 0; x < width; ++x) {
                const bool end = x == 0 || x == width - 1;
                const int g = end ? 0 : byMagnitude[magnitude[x]];
                const int a = g ? vectorAngle(gx[x], gy[x]) / 2 : 0;
                ASSERT_EQ(strength[x], g) << width << " " << kind << " " << x;
                ASSERT_EQ(angle[x], a) << width << " " << kind << " " << x;
                withStrength += g != 0;
            }
            EXPECT_EQ(angle[width], 0xA5) << "nothing past the row";
            EXPECT_EQ(strength[width], 0x5A) << "nothing past the row";
            if (width >= 64) {
                EXPECT_GT(withStrength, 0);
            }
        }
    }
}

TEST(RidgeDistance, EverySobelMagnitudeHasAStrength) {
    // The strength table is read at sobelRow's magnitudes with no bound test:
    // the rounded root (not monotonic past its table) of every square a
    // Sobel gradient of bytes can have must lie inside it.
    int largest = 0;
    for (std::int64_t n = 0; n <= 2 * kSobelLimit * kSobelLimit; ++n) {
        const int r = roundedSqrt(n);
        largest = r > largest ? r : largest;
    }
    EXPECT_LT(largest, kSobelMagnitudes);
    EXPECT_GE(largest, 1440);
}

// The stage's row forms of its gradients and tallies against the plain row
// helpers they replace.

TEST(RidgeDistance, HalfAnglesSideBySideAreSobelHalfAngles) {
    // Every pair of components a Sobel gradient of bytes can have: the axes,
    // (0, 0), the diagonals, +-1020 and every quotient of the table.
    const HalfAngleTables& plain = halfAngleTables();
    alignas(16) std::int16_t xs[8], ys[8], places[8];
    int n = 0, checked = 0;
    const auto check = [&]() {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(xs));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(ys));
        _mm_store_si128(reinterpret_cast<__m128i*>(places), halfAnglePlaces(x, y));
        for (int i = 0; i < n; ++i) {
            ASSERT_GE(places[i], 0);
            ASSERT_LT(places[i], HalfAngleTables::kAxes + 4);
            ASSERT_EQ(plain.half[places[i]], sobelHalfAngle(plain, xs[i], ys[i])) << xs[i] << ", " << ys[i];
        }
        checked += n;
        n = 0;
    };
    for (int y = -kSobelLimit; y <= kSobelLimit; ++y)
        for (int x = -kSobelLimit; x <= kSobelLimit; ++x) {
            xs[n] = static_cast<std::int16_t>(x);
            ys[n] = static_cast<std::int16_t>(y);
            if (++n == 8) {
                check();
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    check();
    EXPECT_EQ(checked, (2 * kSobelLimit + 1) * (2 * kSobelLimit + 1));
}

TEST(RidgeDistance, RootsSideBySideAreTheTable) {
    // Every square the table holds, four at a time (the last group runs on
    // past the table's end, where the roots are not read).
    alignas(16) std::int32_t roots[4];
    for (int n = 0; n < kRoundedSqrtTableSize; n += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(roots), smallRoots(_mm_setr_epi32(n, n + 1, n + 2, n + 3)));
        for (int i = 0; i < 4 && n + i < kRoundedSqrtTableSize; ++i)
            ASSERT_EQ(roots[i], kRoundedSqrtTable[n + i]) << n + i;
    }
}

TEST(RidgeDistance, OnePassRowsAreSobelThenNormalise) {
    std::mt19937 rng(2026);
    // Strength tables with runs of 0, one giving (0, 0) components strength,
    // one with strength everywhere and one with none.
    std::vector<std::vector<std::uint8_t>> tables(3, std::vector<std::uint8_t>(kSobelMagnitudes));
    for (int m = 0; m < kSobelMagnitudes; ++m) {
        tables[0][m] = static_cast<std::uint8_t>(m % 7 < 3 ? 0 : rng() % 256);
        tables[1][m] = static_cast<std::uint8_t>(1 + rng() % 255);
        tables[2][m] = 0;
    }
    tables[0][0] = 9;
    const HalfAngleTables& halves = halfAngleTables();
    // Widths around the groups of eight and sixteen, 8k + 4 and odd ones.
    for (int width : {1, 2, 3, 4, 9, 10, 11, 15, 16, 17, 18, 20, 31, 33, 44, 64, 93, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Random, flat, extreme and sparse bytes: the components meet the
            // axes, (0, 0) and +-1020, and the magnitudes both root tables.
            std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(width));
            for (std::uint8_t& b : rows)
                b = static_cast<std::uint8_t>(kind == 0   ? rng()
                                              : kind == 1 ? 77
                                              : kind == 2 ? (rng() % 2 ? 255 : 0)
                                                          : (rng() % 5 ? 0 : rng()));
            const std::uint8_t* up = rows.data();
            const std::uint8_t* row = up + width;
            const std::uint8_t* down = row + width;
            for (const std::vector<std::uint8_t>& byMagnitude : tables) {
                std::vector<std::int16_t> gx(width, 0), gy(width, 0), expectedMagnitude(width, 0);
                if (width >= 3) sobelRow(up, row, down, width, gx.data(), gy.data(), expectedMagnitude.data());
                std::vector<std::uint8_t> expectedAngle(width, 0), expectedStrength(width, 0);
                normaliseRow(halves, byMagnitude.data(), gx.data(), gy.data(), expectedMagnitude.data(), width,
                             expectedAngle.data(), expectedStrength.data());

                // Stale bytes beforehand, and one past the row that must stay.
                std::vector<std::int16_t> magnitude(width + 1, 0x5A5A);
                std::vector<std::uint8_t> angle(width + 1, 0xA5), strength(width + 1, 0x5A);
                sobelAngleRow(up, row, down, width, magnitude.data(), angle.data());
                for (int x = 0; x < width; ++x) {
                    // Before the strengths, every pixel has its angle (0 at the ends).
                    const bool end = x == 0 || x == width - 1;
                    ASSERT_EQ(angle[x], end ? 0 : sobelHalfAngle(halves, gx[x], gy[x])) << width << " " << kind << " " << x;
                    if (!end) {
                        ASSERT_EQ(magnitude[x], expectedMagnitude[x]) << width << " " << kind << " " << x;
                    }
                }
                strengthRow(byMagnitude.data(), magnitude.data(), width, angle.data(), strength.data());
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(strength[x], expectedStrength[x]) << width << " " << kind << " " << x;
                    ASSERT_EQ(angle[x], expectedAngle[x]) << width << " " << kind << " " << x;
                }
                EXPECT_EQ(magnitude[width], 0x5A5A) << "nothing past the row";
                EXPECT_EQ(angle[width], 0xA5) << "nothing past the row";
                EXPECT_EQ(strength[width], 0x5A) << "nothing past the row";
            }
        }
    }
}

TEST(RidgeDistance, TakenTalliesAreSplitAndLeftCleared) {
    std::mt19937 rng(17);
    // Counts around the groups of sixteen, and a level's worth.
    for (int count : {0, 1, 15, 16, 17, 33, 47, 97 * 93}) {
        std::vector<std::uint8_t> tally(static_cast<std::size_t>(count) * kTally + kTally, 0xEE);
        for (int i = 0; i < count * kTally; ++i) {
            const int r = static_cast<int>(rng() % 4);
            tally[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
        }
        std::vector<std::vector<std::uint8_t>> expected(period::kClasses, std::vector<std::uint8_t>(count + 1, 0x11));
        std::vector<std::vector<std::uint8_t>> got(period::kClasses, std::vector<std::uint8_t>(count + 1, 0x11));
        std::uint8_t* expectedPlanes[period::kClasses];
        std::uint8_t* gotPlanes[period::kClasses];
        for (int k = 0; k < period::kClasses; ++k) {
            expectedPlanes[k] = expected[k].data();
            gotPlanes[k] = got[k].data();
        }
        splitTallies(tally.data(), count, expectedPlanes);
        takeTallies(tally.data(), count, gotPlanes);
        EXPECT_EQ(got, expected) << count;
        for (int i = 0; i < count * kTally; ++i) ASSERT_EQ(tally[i], 0) << count << " " << i;
        for (int i = count * kTally; i < (count + 1) * kTally; ++i) ASSERT_EQ(tally[i], 0xEE) << "past the tallies";
    }
}

// The stage's row forms against their plain rules: rank means of whole rows,
// large roots read side by side, and lines kept between a thread's runs
// against a thread that keeps none.

TEST(RidgeDistance, RowRankMeansAreThoseOfEachPixel) {
    // Widths below one vector, a multiple of 16, 4 more than a multiple of 8,
    // odd ones (the last vector overlaps the one before) and a working row.
    std::mt19937 random(7001);
    for (const int width : {1, 2, 7, 15, 16, 17, 20, 31, 32, 33, 44, 100, 143, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> rows[7];
            for (int k = 0; k < 7; ++k) {
                rows[k].resize(static_cast<std::size_t>(width));
                for (int x = 0; x < width; ++x) {
                    const int v = static_cast<int>(random() % 256);
                    // Random, only 0 and 255, seven equal samples, one outlier.
                    rows[k][x] = static_cast<std::uint8_t>(kind == 0   ? v
                                                           : kind == 1 ? (v & 1) * 255
                                                           : kind == 2 ? x * 37 % 256
                                                                       : (k == 3 ? 255 - x % 3 : x % 5));
                }
            }
            const std::uint8_t* const samples[7] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                                                    rows[4].data(), rows[5].data(), rows[6].data()};
            // One stale byte past the row, which must stay.
            std::vector<std::uint8_t> out(static_cast<std::size_t>(width) + 1, 0xA5);
            rankMeansOfRow(samples, width, out.data());
            for (int x = 0; x < width; ++x) {
                std::uint8_t v[7];
                for (int k = 0; k < 7; ++k) v[k] = rows[k][x];
                ASSERT_EQ(out[x], rankMean7(v)) << "width " << width << " kind " << kind << " x " << x;
            }
            EXPECT_EQ(out[width], 0xA5) << "width " << width;
        }
    }
    // A pixel sampled seven times is its own mean: the filter copies cells so.
    for (int g = 0; g < 256; ++g) {
        std::uint8_t v[7] = {};
        std::fill(v, v + 7, static_cast<std::uint8_t>(g));
        ASSERT_EQ(rankMean7(v), g);
    }
}

TEST(RidgeDistance, AlongTurnsOfARowAreThePlainTurns) {
    // Every orientation and deviation byte on sides 0, 1 and 2, in rows of
    // lengths that leave 0..7 cells past the last vector.
    std::vector<std::uint8_t> orientation, side, deviation;
    for (int s = 0; s < 3; ++s)
        for (int o = 0; o < 256; ++o)
            for (int v = 0; v < 256; ++v) {
                orientation.push_back(static_cast<std::uint8_t>(o));
                side.push_back(static_cast<std::uint8_t>(s));
                deviation.push_back(static_cast<std::uint8_t>(v));
            }
    const int all = static_cast<int>(orientation.size());
    for (const int count : {all, all - 1, all - 3, all - 7, 5, 0}) {
        // One stale entry past the row, which must stay.
        std::vector<std::int16_t> first(static_cast<std::size_t>(count) + 1, -7), second(first);
        alongTurnsOfRow(orientation.data(), side.data(), deviation.data(), count, first.data(), second.data());
        for (int x = 0; x < count; ++x) {
            const int n = side[x] == 1 ? orientation[x] + 90 : orientation[x] - 90, v = deviation[x];
            ASSERT_EQ(first[x], normaliseAngle(n - v / 5 + 90)) << "o " << int{orientation[x]} << " v " << v;
            ASSERT_EQ(second[x], normaliseAngle(n + v / 5 - 90)) << "o " << int{orientation[x]} << " v " << v;
        }
        EXPECT_EQ(first[count], -7);
        EXPECT_EQ(second[count], -7);
    }
}

TEST(RidgeDistance, SideBySideRootsAreLargeRoots) {
    // Every n past the table up to the largest squared Sobel magnitude and
    // on to the table's end (the last buckets read the padding starts).
    const LargeRoots& plain = largeRoots();
    const SideBySideRoots& roots = sideBySideRoots();
    ASSERT_EQ(roots.start.back(), LargeRoots::kLimit);
    for (int n = kRoundedSqrtTableSize; n < LargeRoots::kLimit; ++n) {
        const int expected = largeRoot(plain, n);
        if (roots.root(n) != expected) {
            ASSERT_EQ(roots.root(n), expected) << "n " << n;
        }
    }
    for (const int n : {kRoundedSqrtTableSize, 2 * kSobelLimit * kSobelLimit, LargeRoots::kLimit - 1})
        EXPECT_EQ(roots.root(n), roundedSqrt(n)) << "n " << n;
}

namespace {

// Inputs of the stage: a grey ridge pattern with extremes, random
// orientations, sides, deviations and marks (none, some or every cell kept
// from voting and filtering).
std::unique_ptr<Codex> stageInputs(int w, int h, int a, int seed, int marks) {
    std::mt19937 random(static_cast<unsigned>(seed));
    auto e = sptest::blankEngine(w, h);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    ridgetest::fillRidgeGrey(e->getOrCreatePlane(plane::kGrey, 0), w, h, random);
    const Level& La = e->level[a];
    std::uint8_t* orientation = e->getOrCreatePlane(plane::kRefinedOrientation, a);
    std::uint8_t* side = e->getOrCreatePlane(plane::kDeviationSide, a);
    std::uint8_t* deviation = e->getOrCreatePlane(plane::kDeviation, a);
    std::uint8_t* mark = e->getOrCreatePlane(plane::kSingularMark, a);
    for (int i = 0; i < La.size; ++i) {
        orientation[i] = static_cast<std::uint8_t>((i / 5 + random() % 30) % 180);
        side[i] = static_cast<std::uint8_t>(random() % 2);
        // Up to the byte's top, so that turns reach past both ends of 0..359.
        deviation[i] = static_cast<std::uint8_t>(random() % 256);
        mark[i] = marks == 2 || (marks == 1 && random() % 9 == 0) ? 0x01 : 0;
    }
    return e;
}

struct StageResult {
    std::vector<std::vector<std::uint8_t>> votes;  // every vote plane, levels a..3
    WalkState walk;
    bool cursorNull;
    int px, py;
};

StageResult runStage(int w, int h, int a, int seed, int marks) {
    auto e = stageInputs(w, h, a, seed, marks);
    // A walker left somewhere, as an earlier stage would.
    e->P = e->planeIfExists(plane::kGrey, 0) + 5;
    e->px = 3;
    e->py = 4;
    e->walk.dx = 11;
    ridgeDistanceStageBody(*e, a);
    StageResult r{};
    r.votes = ridgetest::votePlanesOf(*e, a);
    r.walk = e->walk;
    r.cursorNull = e->P == nullptr;
    r.px = e->px;
    r.py = e->py;
    return r;
}

void expectSame(const StageResult& kept, const StageResult& fresh, const char* what) {
    EXPECT_EQ(kept.votes, fresh.votes) << what;
    EXPECT_EQ(kept.cursorNull, fresh.cursorNull) << what;
    EXPECT_EQ(kept.px, fresh.px) << what;
    EXPECT_EQ(kept.py, fresh.py) << what;
    ridgetest::expectSameWalk(kept.walk, fresh.walk, what);
}

}  // namespace

TEST(RidgeDistance, LinesKeptBetweenRunsGiveWhatFreshLinesGive) {
    // Runs one after another on this thread, each against the same run on a
    // thread of its own (which keeps nothing yet): the same width again, a
    // new height, a new width, the other vote level (also straight after a
    // run at the same width), back to the first, and runs where no cell
    // filters or votes (the walker is then left alone).
    struct Run {
        int width, height, level, marks;
    };
    const Run runs[] = {{124, 91, 1, 1}, {124, 91, 1, 0}, {124, 60, 1, 1}, {97, 70, 1, 1}, {124, 91, 2, 1},
                        {124, 91, 1, 2}, {132, 96, 2, 2}, {124, 91, 1, 1}, {124, 91, 2, 1}, {101, 83, 2, 0}};
    int seed = 40;
    for (const Run& r : runs) {
        ++seed;
        const StageResult kept = runStage(r.width, r.height, r.level, seed, r.marks);
        StageResult fresh;
        std::thread([&] { fresh = runStage(r.width, r.height, r.level, seed, r.marks); }).join();
        const std::string what = std::to_string(r.width) + " x " + std::to_string(r.height) + " level " +
                                 std::to_string(r.level) + " marks " + std::to_string(r.marks);
        expectSame(kept, fresh, what.c_str());
        if (r.marks == 2) {
            EXPECT_EQ(kept.walk.dx, 11) << what << ": no line walked";
        }
    }
}

// The ridge-distance stage with every line readied at once and its filter
// rows kept by the thread: runs one after another on this thread (areas left
// by larger and smaller images) against the same runs on a fresh thread, and
// the walker left where the plain order's last line walk leaves it.

namespace readiedlinetest {

namespace {

constexpr int kNoVoteBits = 0x0B;  // marks that keep a cell from filtering and voting

// How the singular marks are laid: none, one cell in nine, every cell, or
// every cell but a frame two cells in (cells that vote but are never
// filtered, the filter keeping a border of three).
enum Marks { kNone, kSome, kAll, kFrameOnly };

struct Inputs {
    std::unique_ptr<Codex> engine;
    std::vector<std::uint8_t> orientation, side, deviation, mark;  // at the vote level
};

Inputs stageInputs(int w, int h, int a, int seed, Marks marks) {
    std::mt19937 random(static_cast<unsigned>(seed));
    Inputs in;
    in.engine = sptest::blankEngine(w, h);
    Codex& e = *in.engine;
    EXPECT_TRUE(e.allocateDerivativeBuffers());
    ridgetest::fillRidgeGrey(e.getOrCreatePlane(plane::kGrey, 0), w, h, random);
    const Level& La = e.level[a];
    for (auto* v : {&in.orientation, &in.side, &in.deviation, &in.mark}) v->resize(static_cast<std::size_t>(La.size));
    for (int i = 0; i < La.size; ++i) {
        const int x = i % La.width, y = i / La.width;
        const bool frame = (x == 2 || y == 2 || x == La.width - 3 || y == La.height - 3) && x >= 2 && y >= 2 &&
                           x <= La.width - 3 && y <= La.height - 3;
        in.orientation[i] = static_cast<std::uint8_t>((i / 5 + random() % 30) % 180);
        in.side[i] = static_cast<std::uint8_t>(random() % 2);
        // Up to the byte's top, so that turns reach past both ends of 0..359.
        in.deviation[i] = static_cast<std::uint8_t>(random() % 256);
        const bool marked = marks == kAll || (marks == kSome && random() % 9 == 0) || (marks == kFrameOnly && !frame);
        in.mark[i] = marked ? 0x01 : 0;
    }
    std::copy(in.orientation.begin(), in.orientation.end(), e.getOrCreatePlane(plane::kRefinedOrientation, a));
    std::copy(in.side.begin(), in.side.end(), e.getOrCreatePlane(plane::kDeviationSide, a));
    std::copy(in.deviation.begin(), in.deviation.end(), e.getOrCreatePlane(plane::kDeviation, a));
    std::copy(in.mark.begin(), in.mark.end(), e.getOrCreatePlane(plane::kSingularMark, a));
    return in;
}

// A walker left somewhere, as an earlier stage would.
void leaveWalkerAside(Codex& e) {
    e.P = e.planeIfExists(plane::kGrey, 0) + 5;
    e.px = 3;
    e.py = 4;
    e.walk.dx = 11;
}

// The last cell, in the order of the cell visit, of those at least `border`
// cells from every edge and not marked; -1 when there is none.
int lastOpenCell(const Inputs& in, int wc, int hc, int border) {
    int last = -1;
    for (int y = border; y < hc - border; ++y)
        for (int x = border; x < wc - border; ++x)
            if (!(in.mark[y * wc + x] & kNoVoteBits)) last = y * wc + x;
    return last;
}

// The walker as the plain order leaves it: the pre-filter walks the two
// along lines of each filtered cell, then each voting cell walks its across
// and spread lines; the last of those walks is the one that counts.
void plainLastWalk(const Inputs& in, Codex& walker, int a) {
    const Level& La = walker.level[a];
    LineOffset steps[16];
    const int voter = lastOpenCell(in, La.width, La.height, 2);
    if (voter >= 0) {
        lineSteps(walker, in.orientation[voter] + 90, 8, a, steps, 9);
        return;
    }
    const int filtered = lastOpenCell(in, La.width, La.height, 3);
    if (filtered >= 0) {
        const int o = in.orientation[filtered], v = in.deviation[filtered];
        const int n = in.side[filtered] == 1 ? o + 90 : o - 90;
        lineSteps(walker, n + v / 5 - 90, 8, 0, steps, 9);
    }
}

struct StageResult {
    std::vector<std::vector<std::uint8_t>> votes;  // every vote plane, levels a..3
    WalkState walk;
    const std::uint8_t* cursor;
    int px, py;
    WalkState plainWalk;  // the walker of the plain order, on an engine of its own
    bool plainCursorNull;
    int plainX, plainY;
};

StageResult runStage(int w, int h, int a, int seed, Marks marks) {
    Inputs in = stageInputs(w, h, a, seed, marks);
    Codex& e = *in.engine;
    leaveWalkerAside(e);
    ridgeDistanceStageBody(e, a);
    StageResult r{};
    r.votes = ridgetest::votePlanesOf(e, a);
    r.walk = e.walk;
    r.cursor = e.P;
    r.px = e.px;
    r.py = e.py;
    auto walker = sptest::blankEngine(w, h);
    leaveWalkerAside(*walker);
    plainLastWalk(in, *walker, a);
    r.plainWalk = walker->walk;
    r.plainCursorNull = walker->P == nullptr;
    r.plainX = walker->px;
    r.plainY = walker->py;
    return r;
}

}  // namespace

TEST(RidgeDistance, KeptAreasGiveWhatFreshOnesGiveAndTheWalkerEndsAsThePlainOrder) {
    // In turn on this thread: a wide image, then narrower and shorter ones
    // (the filter rows hold stale samples past and within the new rows), a
    // width 4 more than a multiple of 8, odd widths and heights, both vote
    // levels, each size twice (lines kept, nothing walked), and marks that
    // leave voting without filtering, or neither.
    struct Run {
        int width, height, level;
        Marks marks;
    };
    const Run runs[] = {{150, 121, 1, kSome}, {150, 121, 1, kNone},     {97, 71, 1, kSome},  {97, 71, 1, kFrameOnly},
                        {124, 91, 1, kSome},  {124, 91, 2, kSome},      {61, 45, 2, kNone},  {61, 45, 2, kFrameOnly},
                        {132, 97, 2, kAll},   {124, 91, 1, kFrameOnly}, {124, 91, 1, kAll},  {33, 29, 1, kSome},
                        {33, 29, 1, kSome},   {150, 121, 2, kSome}};
    int seed = 2700;
    for (const Run& r : runs) {
        ++seed;
        const std::string what = std::to_string(r.width) + " x " + std::to_string(r.height) + " level " +
                                 std::to_string(r.level) + " marks " + std::to_string(r.marks);
        const StageResult kept = runStage(r.width, r.height, r.level, seed, r.marks);
        StageResult fresh;
        std::thread([&] { fresh = runStage(r.width, r.height, r.level, seed, r.marks); }).join();
        EXPECT_EQ(kept.votes, fresh.votes) << what;
        for (const StageResult* s : {&kept, static_cast<const StageResult*>(&fresh)}) {
            ridgetest::expectSameWalk(s->walk, s->plainWalk, what);
            if (r.marks == kAll) {
                // Nothing filtered or voted: the walker is where it was left.
                EXPECT_EQ(s->walk.dx, 11) << what;
                EXPECT_EQ(s->px, 3) << what;
                EXPECT_NE(s->cursor, nullptr) << what;
            } else {
                EXPECT_EQ(s->cursor == nullptr, s->plainCursorNull) << what;
                EXPECT_EQ(s->px, s->plainX) << what;
                EXPECT_EQ(s->py, s->plainY) << what;
            }
        }
    }
}

}  // namespace readiedlinetest

// The profiles' keys that leave out partners of no strength, and the
// unrolled first steps for every number of them, against the plain forms.

namespace profilekeytest {

TEST(RidgeDistance, ProfileKeysAreAnglesWhereThereIsStrength) {
    // Odd counts, a count 4 more than a multiple of 8, counts around the
    // 16-pixel step; strengths of 0, 1 and 255; angles past 179 too, so that a
    // key is seen to copy the byte rather than to clamp it.
    const std::ptrdiff_t counts[] = {0, 1, 7, 15, 16, 17, 20, 31, 33, 44, 388, 3 * 388 + 5};
    std::mt19937 random(606);
    for (const std::ptrdiff_t n : counts)
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> strength(static_cast<std::size_t>(n)), angle(static_cast<std::size_t>(n));
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                static const int kStrengths[] = {0, 0, 1, 128, 254, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? kStrengths[random() % 6]
                                                        : kind == 1 ? 0
                                                                    : 255);
                angle[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::vector<std::uint16_t> key(static_cast<std::size_t>(n) + 9, 0xABCD);
            std::vector<std::uint8_t> partner(static_cast<std::size_t>(n) + 9, 0xCD);
            profileKeys(strength.data(), angle.data(), n, key.data(), partner.data());
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                ASSERT_EQ(key[i], strength[i] != 0 ? angle[i] : kNoPartner) << n << " " << kind << " " << i;
                ASSERT_EQ(partner[i], strength[i] != 0 ? strength[i] : kNoPartnerStrength) << n << " " << kind << " " << i;
            }
            for (std::ptrdiff_t i = n; i < n + 9; ++i) {
                ASSERT_EQ(key[i], 0xABCD) << n << " written past the end";
                ASSERT_EQ(partner[i], 0xCD) << n << " written past the end";
            }
        }
}

TEST(RidgeDistance, NoPartnerProductLosesEveryMinimumAndStoresZero) {
    // A partner of no strength multiplies the no-partner cosine by 1..254
    // (its strength, 254, or the pixel's if lower). Every real product is
    // above all of those, so the minimum is the no-partner one; its weight
    // narrows to a 16-bit 0, while every real weight narrows to itself. Every
    // entry a no-partner key reaches holds the no-partner cosine.
    const ProfileCosines& c = profileCosines();
    for (int L = 1; L <= kNoPartnerStrength; ++L)
        ASSERT_EQ(static_cast<std::int16_t>(profileWeight(profileProduct(kNoPartnerCosine, L))), 0) << L;
    for (int d = 0; d < 359; ++d)
        for (int L = 0; L < 255; ++L) {
            const std::int64_t p = profileProduct(c.at[d], L);
            const int w = profileWeight(p);
            ASSERT_GT(p, profileProduct(kNoPartnerCosine, 1)) << d << " " << L;
            ASSERT_EQ(static_cast<std::int16_t>(w), w) << d << " " << L;
        }
    for (int a = 0; a < 180; ++a) ASSERT_EQ(c.at[kNoPartner + 179 - a], kNoPartnerCosine) << a;
}

namespace {

// A cell's votes read plainly: its pixels in order, every step tested,
// table weights, the later pixel winning an equal energy.
bool plainCellVotes(const std::vector<std::uint8_t>& strength, const std::vector<std::uint8_t>& angle, int width,
                    int height, const std::vector<LineOffset>& steps, int x0, int y0, int cell, int (&votes)[10]) {
    bool found = false;
    int best = 0;
    for (int i = 0; i < cell; ++i)
        for (int j = 0; j < cell; ++j) {
            const int cx = x0 + j, cy = y0 + i, g = strength[cy * width + cx];
            if (g == 0) continue;
            int profile[16] = {g};
            ridgetest::plainAcrossProfile(strength.data(), angle.data(), width, height, cx, cy, steps.data(),
                                          static_cast<int>(steps.size()), profile);
            const int energy = ridgetest::plainProfileEnergy(profile);
            if (energy < 0 || energy < best) continue;
            ridgetest::plainFillProfileGaps(profile);
            best = energy;
            found = true;
            std::copy(profile + 4, profile + 14, votes);
        }
    return found;
}

}  // namespace

TEST(RidgeDistance, CellVotesForEveryNumberOfFirstSteps) {
    // Lines of 1..13 steps at distances 1..13 (every step the first at its
    // entry; the one 13 away at the entry no vote reads), walked outwards and
    // inwards, and the same with a step doubled at the end; planes whose pixels of no strength carry
    // angles, next to full strength and strength 1.
    struct Case {
        int width, height, cell;
    };
    const Case cases[] = {{44, 29, 2}, {37, 31, 4}};
    std::mt19937 random(6060);
    int cells = 0, found = 0;
    bool allFirsts[14] = {};
    for (const Case& c : cases) {
        std::vector<std::vector<LineOffset>> lines;
        for (int n = 1; n <= kAcrossSteps + 1; ++n)
            for (const bool doubled : {false, true}) {
                std::vector<LineOffset> steps;
                for (int k = 1; k <= n; ++k) steps.push_back({k, 0, k});
                if (doubled && n <= kAcrossSteps) steps.push_back({n, 0, n});
                // Some lines go up and across, so that rows matter too.
                if (n % 2 == 1)
                    for (auto& s : steps) {
                        s.dy = s.dx / 3;
                        s.offset = static_cast<std::ptrdiff_t>(s.dy) * c.width + s.dx;
                    }
                lines.push_back(steps);
                // And from the far end in: the last first step then reaches an entry that is read.
                std::reverse(lines.back().begin(), lines.back().end());
                lines.push_back(steps);
            }
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t size = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
            std::vector<std::uint8_t> strength(size), angle(size);
            for (std::size_t i = 0; i < size; ++i) {
                static const int kStrengths[] = {0, 0, 1, 60, 254, 255, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                        : kind == 1 ? kStrengths[random() % 7]
                                                                    : (random() % 5 == 0 ? 0 : 255));
                angle[i] = static_cast<std::uint8_t>(kind == 2 ? (random() % 2) * 90 : random() % 180);
            }
            const ProfilePlanes planes{strength.data(), angle.data(), c.width, c.height};
            for (const auto& steps : lines) {
                ProfileLine line;
                prepareProfileLine(steps.data(), static_cast<int>(steps.size()), line);
                if (line.firsts == line.count) allFirsts[line.firsts] = true;
                for (int y0 = 0; y0 + c.cell <= c.height; y0 += 1 + y0 % 2)
                    for (int x0 = 0; x0 + c.cell <= c.width; ++x0) {
                        int expected[10] = {};
                        const bool want =
                            plainCellVotes(strength, angle, c.width, c.height, steps, x0, y0, c.cell, expected);
                        std::int16_t votes[kTally];
                        const bool got = c.cell == 2 ? bestProfileVotes<2>(planes, line, x0, y0, votes)
                                                     : bestProfileVotes<4>(planes, line, x0, y0, votes);
                        ++cells;
                        ASSERT_EQ(got, want) << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0;
                        if (!got) continue;
                        ++found;
                        for (int k = 0; k < 10; ++k)
                            ASSERT_EQ(votes[k], expected[k])
                                << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0 << " " << k;
                    }
            }
        }
    }
    for (int n = 1; n <= kAcrossSteps + 1; ++n) EXPECT_TRUE(allFirsts[n]) << n << " first steps never met";
    EXPECT_GT(found, cells / 4);
}

}  // namespace profilekeytest

// Profiles kept by lane (the entries a line reaches, in rising order) in
// registers, and the best one's gaps filled there, against the plain forms.

namespace profilelanetest {

namespace {

// A cell's votes read plainly: its pixels in order, every step tested,
// table weights, the later pixel winning an equal energy; `filled` counts
// the gaps the winner's votes took from their neighbours.
bool plainCellVotes(const std::vector<std::uint8_t>& strength, const std::vector<std::uint8_t>& angle, int width,
                    int height, const std::vector<LineOffset>& steps, int x0, int y0, int cell, int (&votes)[10],
                    int& filled) {
    bool found = false;
    int best = 0;
    for (int i = 0; i < cell; ++i)
        for (int j = 0; j < cell; ++j) {
            const int cx = x0 + j, cy = y0 + i, g = strength[cy * width + cx];
            if (g == 0) continue;
            int profile[16] = {g};
            ridgetest::plainAcrossProfile(strength.data(), angle.data(), width, height, cx, cy, steps.data(),
                                          static_cast<int>(steps.size()), profile);
            const int energy = ridgetest::plainProfileEnergy(profile);
            if (energy < 0 || energy < best) continue;
            const int gaps = static_cast<int>(std::count(profile + 3, profile + 13, 0));
            ridgetest::plainFillProfileGaps(profile);
            best = energy;
            found = true;
            filled = gaps;
            std::copy(profile + 4, profile + 14, votes);
        }
    return found;
}

int entryOf(const LineOffset& s) {
    return engineTables().distance[std::abs(s.dy)][std::abs(s.dx)] + 1;
}

}  // namespace

TEST(RidgeDistance, CellVotesOfLinesWithHolesRepeatsAndAnyOrder) {
    // Lines whose entries leave holes (so that lanes and entries part), taken
    // outwards, inwards and shuffled (lanes then differ from line order);
    // lines that meet an entry again at the first lane, at both sides of the
    // registers' halves and at the last; lines reaching 13 pixels (an entry
    // no vote reads) first or in the middle; and random lines of up to 13
    // steps. Planes of a width 4 more than a multiple of 8 and of odd sides,
    // cells at every place (the edges cut profiles short), pixels and
    // partners of no, low and full strength.
    struct Case {
        int width, height, cell;
    };
    const Case cases[] = {{44, 29, 2}, {37, 31, 4}, {27, 33, 2}};
    std::mt19937 random(7070);
    const auto along = [](int width, const std::vector<int>& distances, int dy) {
        std::vector<LineOffset> steps;
        for (const int d : distances) steps.push_back({d, dy, static_cast<std::ptrdiff_t>(dy) * width + d});
        return steps;
    };
    int cells = 0, found = 0, filledVotes = 0;
    int repeatsHigh = 0, repeatsLow = 0, holes = 0, unread = 0;
    for (const Case& c : cases) {
        std::vector<std::vector<LineOffset>> lines;
        const std::vector<std::vector<int>> made = {
            {1, 2, 4, 5, 7, 9, 10, 12},               // holes, the last entry 13 not reached
            {12, 10, 9, 7, 5, 4, 2, 1},               // the same inwards
            {1, 3, 5, 7, 9, 11},                      // every other entry
            {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},  // the first lane met again
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 10, 12},   // lanes 7 and 8 (both halves) met again
            {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12},    // the last lane met again
            {13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, // 13 away first: all thirteen lanes
            {1, 2, 3, 13, 4, 5, 6, 13, 7},               // 13 away twice in the middle
            {6},
            {},
        };
        for (const auto& d : made) {
            lines.push_back(along(c.width, d, 0));
            lines.push_back(along(c.width, d, 1));
        }
        for (int n = 0; n < 24; ++n) {
            std::vector<LineOffset> steps;
            const int count = 1 + static_cast<int>(random() % (kAcrossSteps + 1));
            for (int k = 0; k < count; ++k) {
                const int dx = static_cast<int>(random() % 25) - 12, dy = static_cast<int>(random() % 11) - 5;
                steps.push_back({dx, dy, static_cast<std::ptrdiff_t>(dy) * c.width + dx});
            }
            lines.push_back(steps);
        }
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t size = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
            std::vector<std::uint8_t> strength(size), angle(size);
            for (std::size_t i = 0; i < size; ++i) {
                static const int kStrengths[] = {0, 0, 1, 60, 254, 255, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                        : kind == 1 ? kStrengths[random() % 7]
                                                                    : (random() % 3 == 0 ? 0 : 200 + random() % 56));
                angle[i] = static_cast<std::uint8_t>(kind == 1 ? (random() % 4) * 45 : random() % 180);
            }
            const ProfilePlanes planes{strength.data(), angle.data(), c.width, c.height};
            for (const auto& steps : lines) {
                ProfileLine line;
                prepareProfileLine(steps.data(), static_cast<int>(steps.size()), line);
                // What the line stands for: which lanes meet an entry again,
                // whether entries among 2..13 are left out, entries 14 away.
                bool seen[16] = {}, reached[16] = {};
                for (const LineOffset& s : steps) {
                    const int entry = entryOf(s);
                    if (seen[entry]) (line.laneOfSlot[entry] >= 8 ? repeatsHigh : repeatsLow) += kind == 0;
                    seen[entry] = reached[entry] = true;
                    unread += kind == 0 && entry > 13;
                }
                holes += kind == 0 && std::count(reached + 2, reached + 14, false) > 0;
                for (int y0 = 0; y0 + c.cell <= c.height; ++y0)
                    for (int x0 = 0; x0 + c.cell <= c.width; x0 += 1 + x0 % 2) {
                        int expected[10] = {}, filled = 0;
                        const bool want = plainCellVotes(strength, angle, c.width, c.height, steps, x0, y0, c.cell,
                                                         expected, filled);
                        std::int16_t votes[kTally];
                        std::fill(votes, votes + kTally, std::int16_t{-1});
                        const bool got = c.cell == 2 ? bestProfileVotes<2>(planes, line, x0, y0, votes)
                                                     : bestProfileVotes<4>(planes, line, x0, y0, votes);
                        ++cells;
                        ASSERT_EQ(got, want) << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0;
                        if (!got) continue;
                        ++found;
                        filledVotes += filled > 0;
                        for (int k = 0; k < kTally; ++k)
                            ASSERT_EQ(votes[k], k < 10 ? expected[k] : 0)
                                << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0 << " " << k;
                    }
            }
        }
    }
    // The cases reach what they are there for.
    EXPECT_GT(found, cells / 5);
    EXPECT_GT(filledVotes, found / 4);
    EXPECT_GT(repeatsHigh, 0);
    EXPECT_GT(repeatsLow, 0);
    EXPECT_GT(holes, 0);
    EXPECT_GT(unread, 0);
}

namespace {

// The parts of two profile lines the profiles read.
void expectSameLine(const ProfileLine& got, const ProfileLine& want, int angle) {
    ASSERT_EQ(got.count, want.count) << angle;
    ASSERT_EQ(got.firsts, want.firsts) << angle;
    ASSERT_EQ(got.entries, want.entries) << angle;
    ASSERT_EQ(got.reachX, want.reachX) << angle;
    ASSERT_EQ(got.reachY, want.reachY) << angle;
    ASSERT_EQ(got.readLanes, want.readLanes) << angle;
    for (int k = 0; k < want.count; ++k) {
        ASSERT_EQ(got.step[k].dx, want.step[k].dx) << angle << " " << k;
        ASSERT_EQ(got.step[k].dy, want.step[k].dy) << angle << " " << k;
        ASSERT_EQ(got.offset[k], want.offset[k]) << angle << " " << k;
        ASSERT_EQ(got.lane[k], want.lane[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsOffset[k], want.firstsOffset[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsBack[k], want.firstsBack[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsLane[k], want.firstsLane[k]) << angle << " " << k;
    }
    for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(got.laneOfSlot[k], want.laneOfSlot[k]) << angle << " " << k;
        ASSERT_EQ(got.energyLanes[k], want.energyLanes[k]) << angle << " " << k;
    }
}

}  // namespace

TEST(RidgeDistance, KeptLinesFollowTheLevelWidth) {
    // One store serves runs on levels of two widths (one 4 more than a
    // multiple of 8, one odd) in turn, then the first again, and a width
    // whose steps differ only in their offsets: each line it hands out is
    // the one prepared afresh from the steps it is given.
    ProfileLineStore store;
    const int widths[][2] = {{44, 29}, {37, 31}, {44, 29}, {45, 29}};
    for (const auto& size : widths) {
        auto walker = sptest::blankEngine(size[0], size[1]);
        for (int angle = 0; angle < 360; angle += 7) {
            LineOffset steps[kAcrossSteps + 1];
            const int n = lineSteps(*walker, angle, kAcrossSteps, 0, steps, kAcrossSteps + 1);
            ProfileLine fresh;
            prepareProfileLine(steps, n, fresh);
            expectSameLine(store.prepare(angle, steps, n), fresh, angle);
            expectSameLine(store[angle], fresh, angle);
        }
    }
}

}  // namespace profilelanetest
