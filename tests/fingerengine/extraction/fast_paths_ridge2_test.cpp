// The ridge-distance stage against a plain reading of its rules: cell loops
// with the frame's placement of cells, every plane written directly, the
// rules' own tables. Also its tables and remembered roots against theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

using ridgetest::doubledAngleDistance;
using ridgetest::lineWeight;

namespace {

// The inputs of the stage, random but ridge-like, on an engine of any size.
std::unique_ptr<Codex> randomInputs(int w, int h, int a, std::mt19937& random) {
    auto e = sptest::blankEngine(w, h);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    std::uint8_t* grey = e->getOrCreatePlane(plane::kGrey, 0);
    std::uniform_int_distribution<int> noise(-30, 30);
    // The ridge period is drawn once per engine, from 5 to 10 pixels. Within each period the wave
    // ramps in equal steps; with period 5, for example, it gives 0, 51, 102, 153 and 204.
    const int period = 5 + static_cast<int>(random() % 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Ridges bending over the image, flat patches, and extremes.
            const int wave = ((x + y * y / (h + 1)) % period) * 255 / period;
            // 16 x 16 blocks where (x/16 + y/16) % 5 == 0 are held flat at 128. Everywhere else
            // the wave gets noise of up to 30 either way, and the clamp below keeps the result a
            // byte.
            int v = (x / 16 + y / 16) % 5 == 0 ? 128 : wave + noise(random);
            // About one pixel in 50 is forced to 0 or 255, so the filters meet the extremes.
            if (random() % 50 == 0) v = random() % 2 ? 0 : 255;
            grey[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    const Level& La = e->level[a];
    std::uint8_t* orientation = e->getOrCreatePlane(plane::kRefinedOrientation, a);
    std::uint8_t* side = e->getOrCreatePlane(plane::kDeviationSide, a);
    std::uint8_t* deviation = e->getOrCreatePlane(plane::kDeviation, a);
    std::uint8_t* mark = e->getOrCreatePlane(plane::kSingularMark, a);
    for (int i = 0; i < La.size; ++i) {
        // The orientation drifts slowly with the index (i / 7), plus up to 19 of noise. The % 180
        // keeps it in 0..179.
        orientation[i] = static_cast<std::uint8_t>((i / 7 + random() % 20) % 180);
        side[i] = static_cast<std::uint8_t>(random() % 2);
        deviation[i] = static_cast<std::uint8_t>(random() % 90);
        // Bits 0x0b keep a pixel from voting; 0x04 does not.
        static const std::uint8_t kMarks[] = {0x01, 0x02, 0x04, 0x08, 0x0F};
        // About one pixel in 12 gets a mark. The choices are each single bit and all four bits
        // together.
        mark[i] = random() % 12 == 0 ? kMarks[random() % 5] : 0;
    }
    return e;
}

using VotePlanes = std::vector<std::vector<std::uint8_t>>;  // [level * 10 + class]

// The stage read plainly. `walker` lays out the same levels and walks the lines.
VotePlanes plainRidgeDistances(const Codex& in, Codex& walker, int a) {
    const Level& L0 = in.level[0];
    const Level& La = in.level[a];
    // f = 2^a is the side of one level-a cell in level-0 pixels.
    const int wf = L0.width, hf = L0.height, wc = La.width, hc = La.height, f = 1 << a;
    // planeIfExists is not const, hence the const_cast. The planes are only read here.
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
                // A cell's corner is clamped so the cell stays on the frame. With f = 2 and wf =
                // 97, c = 48 gives min(96, 95) = 95, so the last cell overlaps the one before it.
                const int cellX = std::min(c * f, wf - f), cellY = std::min(r * f, hf - f);
                // A cell is inside when at least `border` cells lie between it and every edge.
                const bool inside = c >= border && c <= wc - border - 1 && r >= border && r <= hc - border - 1;
                fn(r * wc + c, c, r, cellX, cellY, inside);
            }
    };

    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(L0.size));
    cells(3, [&](int p, int, int, int cellX, int cellY, bool inside) {
        // Cells near the border, and cells with any of the bits 0x0B set, copy grey unfiltered.
        const bool filter = inside && (mark[p] & 0x0B) == 0;
        LineOffset walks[2][9];
        int counts[2] = {0, 0};
        if (filter) {
            // The normal is the orientation turned by 90 degrees, one way or the other by the side
            // bit.
            const int n = side[p] == 1 ? orientation[p] + 90 : orientation[p] - 90;
            const int v = deviation[p];
            // Two lines of up to 8 steps are tilted by deviation / 5 from the normal and point
            // nearly opposite. With v = 50 the two directions are 180 - 20 = 160 degrees apart.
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
                // Seven samples are taken: the pixel and the first three steps of each line. Where
                // a line has fewer than three steps, the pixel itself stands in (offset 0).
                std::vector<int> s = {grey[q]};
                for (int w = 0; w < 2; ++w)
                    for (int k = 0; k < 3; ++k) s.push_back(grey[q + (k < counts[w] ? walks[w][k].offset : 0)]);
                std::sort(s.begin(), s.end());
                // This is a rank-weighted mean with weights 1, 1, 2, 4, 2, 1, 1, which sum to 12;
                // the +6 rounds to nearest. Seven samples of 100 give (1200 + 6) / 12 = 100.
                filtered[q] = static_cast<std::uint8_t>((s[0] + s[1] + 2 * s[2] + 4 * s[3] + 2 * s[4] + s[5] + s[6] + 6) / 12);
            }
    });

    CRank rank;
    rank.Fill(0);
    std::vector<int> gx(L0.size), gy(L0.size), magnitude(L0.size);
    // The one-pixel frame is skipped, so gx, gy and magnitude stay 0 there.
    for (int y = 1; y < hf - 1; ++y)
        for (int x = 1; x < wf - 1; ++x) {
            const auto F = [&](int dx, int dy) { return int{filtered[(y + dy) * wf + x + dx]}; };
            const int i = y * wf + x;
            gx[i] = 2 * (F(1, 0) - F(-1, 0)) + (F(1, -1) + F(1, 1)) - (F(-1, -1) + F(-1, 1));
            gy[i] = 2 * (F(0, 1) - F(0, -1)) + (F(-1, 1) + F(1, 1)) - (F(-1, -1) + F(1, -1));
            magnitude[i] = roundedSqrt(gx[i] * gx[i] + gy[i] * gy[i]);
            const int bin = magnitude[i] >> 2;
            // The histogram counts only odd (x, y) more than 6 pixels from each edge, in bins
            // 1..255, which are magnitudes 4..1023.
            if ((x & 1) && (y & 1) && x > 6 && x < wf - 6 && y > 6 && y < hf - 6 && bin >= 1 && bin <= 255) ++rank.curve[bin];
        }
    // M, the top-2-percent bin plus 2, scales magnitudes below. With M = 50, a magnitude of 400
    // gives 400 * 64 / 50 = 512, which is clamped to 255.
    const int M = rank.TopPercentBin(2) + 2;
    // The strength curve passes through these three points before it is smoothed and given its log
    // gain. The order matters, since each call reshapes the curve left by the one before.
    const CurvePoint response[3] = {{4, 0}, {60, 68}, {255, 255}};
    rank.CurveThrough(response, 3);
    rank.SmoothCurve(4);
    rank.LogGain(255);
    std::vector<int> angle(L0.size, 0), strength(L0.size, 0);
    for (int y = 1; y < hf - 1; ++y)
        for (int x = 1; x < wf - 1; ++x) {
            const int i = y * wf + x;
            angle[i] = vectorAngle(gx[i], gy[i]) / 2;
            // A pixel's strength is the curve at its scaled magnitude, times the gain at M, over
            // 255.
            strength[i] = rank.curve[std::clamp(magnitude[i] * 64 / M, 0, 255)] * rank.gainAt(M) / 255;
        }

    // The 40 planes are indexed level * 10 + class. Levels below a stay empty.
    VotePlanes votes(40);
    for (int lv = a; lv <= 3; ++lv)
        for (int k = 0; k < 10; ++k) votes[lv * 10 + k].assign(static_cast<std::size_t>(in.level[lv].size), 0);
    const auto insideOf = [](const Level& L, int x, int y) { return x >= 0 && x < L.width && y >= 0 && y < L.height; };
    cells(2, [&](int p, int c, int r, int cellX, int cellY, bool inside) {
        if (!inside || (mark[p] & 0x0B)) return;
        int acc[10] = {}, best = 0;
        LineOffset across[13], spread[9];
        // `across` is taken at level 0 and is what each pixel's profile is read along. `spread` is
        // taken at level a, so its offsets step between cells.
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
                // best starts at 0, so negative energies never vote. Because of >=, a later pixel
                // with an equal energy replaces the earlier one. If nothing passes, acc stays all
                // zero.
                if (energy < 0 || energy < best) continue;
                best = energy;
                ridgetest::plainFillProfileGaps(profile);
                // Classes 0..9 come from profile entries 4..13.
                for (int k = 0; k < 10; ++k) acc[k] = profile[k + 4];
            }
        const auto take = [&](int at, int first) {
            for (int k = first; k < 10; ++k) {
                const int u = std::min(acc[k], 255);
                std::uint8_t& v = votes[a * 10 + k][at];
                // Votes are capped at 255, and only votes of 2 or more that exceed what is stored
                // are written. Each plane therefore keeps the largest vote any cell cast there.
                if (u >= 2 && u > v) v = static_cast<std::uint8_t>(u);
            }
        };
        take(p, 0);
        // Cells farther along the spread drop their lowest classes. At table distance C = 5, for
        // example, only classes 5..9 are cast.
        static const int kFirst[8] = {0, 0, 0, 1, 3, 5, 7, 9};
        for (int k = 0; k < ns; ++k) {
            const LineOffset& s = spread[k];
            const int C = t.distance[std::abs(s.dy)][std::abs(s.dx)];
            // Both mirrored cells must lie on the level, and the distance must be in 1..7.
            // Otherwise the pair is skipped.
            if (!insideOf(La, c - s.dx, r - s.dy) || !insideOf(La, c + s.dx, r + s.dy) || C < 1 || C > 7) continue;
            take(static_cast<int>(p - s.offset), kFirst[C]);
            take(static_cast<int>(p + s.offset), kFirst[C]);
        }
    });
    // Each coarser level is the rounded mean of 2 x 2 blocks, with the far row and column repeated
    // on odd sides. Votes 3, 4, 4, 4 give (15 + 2) / 4 = 4.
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

TEST(RidgeDistanceStage, VotesAreThoseOfAPlainReading) {
    // Widths a multiple of 8 and 4 more than one, odd sizes (cells moved back
    // at the far edges), vote levels 1 and 2.
    struct Case {
        int width, height, level;
    };
    const Case cases[] = {{124, 91, 1}, {97, 70, 1}, {64, 64, 1}, {101, 83, 2}, {132, 96, 2}};
    std::mt19937 random(2609);
    for (const Case& c : cases) {
        auto e = randomInputs(c.width, c.height, c.level, random);
        // A separate engine of the same size walks the lines, so `e` is left as the stage will
        // find it.
        auto walker = sptest::blankEngine(c.width, c.height);
        // The expected planes are read from `e` before the stage writes into it.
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
        // At least one vote must be non-zero, so the comparison is not only of empty planes.
        EXPECT_GT(cast, 0) << "no votes to compare";
        // A negative planeExists means the plane is absent: the first three scratch planes must
        // not outlive the stage.
        for (int key = plane::kScratchFirst; key < plane::kScratchFirst + 3; ++key)
            EXPECT_LT(e->planeExists(key, 0), 0) << "scratch plane " << key << " kept";
    }
}
