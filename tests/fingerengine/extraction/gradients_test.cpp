// The gradient stage and the period and quality rows read from its planes:
// the row and lane forms give what the plain operators and rules give, on
// random, table-driven and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/GradientRows.h"
#include "fingerengine/extraction/stages/PeriodRows.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

TEST(Gradients, LeastOfTwelveMeansIsTheLeastOfTheTwelveWeightedMeans) {
    std::mt19937 random(2701);
    OrientedWeights weights[12];
    for (int k = 0; k < 12; ++k) weights[k] = orientedWeights(15 * k);
    const int stride = 11;
    for (int round = 0; round < 30000; ++round) {
        std::uint8_t patch[3 * stride];
        // 0/255 patterns, constant patches (every mean equal), near-equal
        // bytes (rounding ties), then any bytes.
        const int kind = round % 5;
        const auto level = static_cast<std::uint8_t>(random() % 256);
        for (auto& b : patch)
            b = kind == 0   ? (random() % 2 ? 0 : 255)
                : kind == 1 ? level
                : kind == 2 ? static_cast<std::uint8_t>(std::min(255, level + static_cast<int>(random() % 3)))
                            : static_cast<std::uint8_t>(random() % 256);
        const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 9);
        ASSERT_EQ(leastOfTwelveOrientedMeans(p, stride), leastOrientedMean(p, stride, weights, 12)) << round;
    }
}

TEST(Gradients, ReweightedPickIsThePickOfTheReweightedVotes) {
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
            ASSERT_EQ(period::pickReweightedClass(v, c), period::pickPeriodClass(q, c)) << c << " " << round;
        }
}

TEST(Gradients, DescendedRowsPickPixelByPixel) {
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
            std::vector<std::uint8_t> parents((width + 1) / 2);
            for (auto& p : parents) p = static_cast<std::uint8_t>(period::kFirstClass + random() % 10);
            const std::uint8_t* votes[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
            std::vector<std::uint8_t> out(width + 1, 99);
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

TEST(Gradients, SmoothedClassesAreTheOrientedMeans) {
    std::mt19937 random(2706);
    const int stride = 7;
    for (int o = 0; o < 256; ++o)
        for (int round = 0; round < 60; ++round) {
            std::uint8_t patch[3 * stride];
            for (auto& b : patch)
                b = static_cast<std::uint8_t>(round == 0 ? 255 : round == 1 ? 0 : round % 2 ? 3 + random() % 10 : random() % 256);
            const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 5);
            ASSERT_EQ(period::smoothedClass(p, stride, static_cast<std::uint8_t>(o)), orientedMean3x3(p, stride, o))
                << o << " " << round;
        }
}

TEST(Gradients, RowsOfLeastMeansArePixelByPixelMeans) {
    std::mt19937 random(2703);
    // Widths around the eight-pixel step (a multiple of 8 plus 4 among them);
    // planes of random bytes, of 0/255, and all 255 (the largest sums).
    for (int width : {3, 9, 10, 17, 36, 68}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> rel(3 * width), index(3 * width);
            for (int i = 0; i < 3 * width; ++i) {
                rel[i] = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 * (random() % 2) : 255);
                index[i] = static_cast<std::uint8_t>(kind == 3 ? random() % 256 : 255 - rel[i]);
            }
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

TEST(Gradients, GradientBuffersHoldTheOperatorsWhateverTheBuffersHeld) {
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
            for (auto* g : e->derivative) std::memset(g, junk, sizeof(std::int16_t) * static_cast<std::size_t>(n));
            e->Fill(0);
            e->computeGradientBuffers();
            std::vector<std::int16_t> all;
            for (auto* g : e->derivative) all.insert(all.end(), g, g + n);
            runs.push_back(all);
            histograms.insert(histograms.end(), std::begin(e->curve), std::end(e->curve));
        }
        EXPECT_EQ(runs[1], runs[0]);
        // The operators at every pixel off the frame, eight lanes at a time or
        // one by one at a row's end.
        const int w = size.first, h = size.second;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                auto at = [&](int dx, int dy) { return int(grey[(y + dy) * w + x + dx]); };
                const int expected[4] = {
                    2 * (at(-1, 0) - at(1, 0)) + (at(-1, 1) + at(-1, -1)) - (at(1, 1) + at(1, -1)),
                    2 * (at(-1, -1) - at(1, 1)) + (at(0, -1) + at(-1, 0)) - (at(0, 1) + at(1, 0)),
                    2 * (at(0, 1) - at(0, -1)) + (at(1, 1) + at(-1, 1)) - (at(-1, -1) + at(1, -1)),
                    2 * (at(-1, 1) - at(1, -1)) + (at(0, 1) + at(-1, 0)) - (at(0, -1) + at(1, 0))};
                for (int k = 0; k < 4; ++k) ASSERT_EQ(runs[0][k * n + y * w + x], expected[k]) << x << "," << y;
            }
        EXPECT_EQ(runs[2], runs[0]);
        EXPECT_TRUE(std::equal(histograms.begin(), histograms.begin() + 256, histograms.begin() + 256));
    }
}

// Gradient planes and histograms, and the period, quality and mask rows,
// on random and extreme inputs.

TEST(Gradients, DescendedRowsPickPixelByPixelAcrossRuns) {
    std::mt19937 random(3102);
    // Widths below, at and across the runs of 64 and the eight-pixel step
    // (8k + 4 among them); votes of every kind, every class as a parent.
    for (int width : {8, 12, 63, 64, 65, 71, 100, 132, 196, 517}) {
        for (int kind = 0; kind < 5; ++kind) {
            std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(width + 5));
            const int strong = static_cast<int>(random() % period::kClasses);
            for (int k = 0; k < period::kClasses; ++k)
                for (auto& b : planes[k])
                    b = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 255
                                                  : kind == 2 ? 0
                                                  : kind == 3 ? (k == strong ? 255 : 254 + random() % 2)
                                                              : (random() % 3 == 0 ? 255 * (random() % 2) : random() % 4));
            std::vector<std::uint8_t> parents((width + 1) / 2);
            for (std::size_t p = 0; p < parents.size(); ++p)
                parents[p] = static_cast<std::uint8_t>(period::kFirstClass + (p + random() % 2) % period::kClasses);
            const std::uint8_t* votes[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
            std::vector<std::uint8_t> out(width + 1, 99);
            period::descendPeriodRow(votes, 3, parents.data(), width, out.data());
            for (int x = 0; x < width; ++x) {
                int v[period::kClasses];
                for (int k = 0; k < period::kClasses; ++k) v[k] = planes[k][3 + x];
                ASSERT_EQ(out[x], period::pickReweightedClass(v, parents[x / 2])) << width << " " << kind << " " << x;
            }
            EXPECT_EQ(out[width], 99);
        }
    }
}

TEST(Gradients, GradientPlanesMapEveryDerivativeByThePlainRule) {
    std::mt19937 random(3103);
    // Sizes with a width 4 more than a multiple of 8 and odd heights;
    // derivatives at and past the operators' range and at the 16-bit ends.
    for (const auto& size : {std::pair<int, int>{68, 65}, {92, 67}, {64, 64}}) {
        const int w = size.first, h = size.second;
        auto e = sptest::blankEngine(w, h);
        ASSERT_TRUE(e->allocateDerivativeBuffers());
        const int n = e->level[0].size;
        static const int kEdges[] = {-32768, -1021, -1020, -1019, -1, 0, 1, 1019, 1020, 1021, 32767};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < n; ++i) {
                const int pick = static_cast<int>(random() % 40);
                e->derivative[k][i] = static_cast<std::int16_t>(
                    pick < 11 ? kEdges[pick] : (pick < 13 ? static_cast<int>(random() % 65536) - 32768
                                                          : static_cast<int>(random() % 2041) - 1020));
            }
        for (int round = 0; round < 3; ++round) {
            e->highBin = round == 0 ? 0 : static_cast<int>(random() % 300);
            for (int& c : e->curve) c = static_cast<int>(random() % 256) - 127;
            for (int& g : e->gain) g = static_cast<int>(random() % 4096);
            for (int k = 0; k < 4; ++k) ASSERT_TRUE(e->getOrCreatePlane(plane::kGradientFirst + k, 0));
            e->mapGradientPlanes();
            const int L = std::max(1, e->highBin);
            const int g = e->gainAt(L);
            static const int kSource[4] = {2, 3, 0, 1};
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* out = e->planeIfExists(plane::kGradientFirst + k, 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int d = e->derivative[kSource[k]][y * w + x];
                        const int i = std::clamp(d * 32 / L + 127, 0, 255);
                        const int expected = (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                                                 ? 127
                                                 : std::clamp(asr32(e->curve[i] * g, 8) + 127, 0, 255);
                        ASSERT_EQ(out[y * w + x], expected) << k << " " << x << "," << y << " " << d;
                    }
            }
        }
    }
}

TEST(Gradients, SmoothedClassRowsAreTheClampedOrientedMeans) {
    std::mt19937 random(3104);
    // Every orientation byte somewhere in the rows; classes, any bytes, and
    // all 255 (the largest sums); widths around the eight-pixel step.
    for (int width : {3, 9, 10, 12, 17, 36, 68}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int start = 0; start < 256; start += width) {
                std::vector<std::uint8_t> cls(3 * width), orientation(width), out(width, 0);
                for (auto& b : cls)
                    b = static_cast<std::uint8_t>(kind == 0 ? period::kFirstClass + random() % 10
                                                  : kind == 1 ? random() % 256
                                                              : 255);
                for (int x = 0; x < width; ++x) orientation[x] = static_cast<std::uint8_t>((start + x) % 256);
                period::smoothClassRow(cls.data() + width, width, orientation.data(), 1, width - 1, out.data());
                for (int x = 1; x < width - 1; ++x) {
                    const int mean = orientedMean3x3(cls.data() + width + x, width, orientation[x]);
                    ASSERT_EQ(out[x], std::clamp(mean, period::kFirstClass, period::kLastClass))
                        << width << " " << kind << " " << x;
                }
                EXPECT_EQ(out[0], 0);
                EXPECT_EQ(out[width - 1], 0);
            }
        }
    }
}

TEST(Gradients, QualityRowsTakeThePositivePartOfEveryByte) {
    // Every byte value, at every position of the eight-pixel step, in rows
    // of widths around it.
    for (int width : {1, 7, 8, 12, 67, 260}) {
        for (int shift = 0; shift < 8; ++shift) {
            std::vector<std::uint8_t> least(width), quality(width + 1, 99);
            for (int v = 0; v < 256; v += width) {
                for (int x = 0; x < width; ++x) least[x] = static_cast<std::uint8_t>((v + x + shift) % 256);
                qualityOfRow(least.data(), width, quality.data());
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(quality[x], std::max(0, least[x] - 127) * 63 / 127) << width << " " << int(least[x]);
                ASSERT_EQ(quality[width], 99);
            }
        }
    }
}

TEST(Gradients, GradientHistogramCountsTheSampledDerivatives) {
    std::mt19937 random(3105);
    // Widths on both sides of the eight-lane step (8k + 4 among them), odd and
    // even heights; random bytes and 0/255 stripes (the largest derivatives).
    for (const auto& size : {std::pair<int, int>{68, 65}, {64, 64}, {75, 66}, {13, 9}}) {
        const int w = size.first, h = size.second;
        auto e = sptest::blankEngine(w, h);
        ASSERT_TRUE(e->allocateDerivativeBuffers());
        std::uint8_t* grey = e->getOrCreatePlane(plane::kGrey, 0);
        for (int kind = 0; kind < 2; ++kind) {
            for (int i = 0; i < w * h; ++i)
                grey[i] = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : 255 * ((i + i / w) % 3 == 0));
            e->Fill(0);
            e->computeGradientBuffers();
            std::vector<int> expected(256, 0);
            for (int y = 1; y < h - 1; y += 2)
                for (int x = 1; x < w - 1; x += 2)
                    for (int k = 0; k < 4; ++k) ++expected[std::abs(asr32(e->derivative[k][y * w + x], 2))];
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(e->curve))) << w << " " << kind;
        }
    }
}

TEST(Gradients, MaskCellsWeighTheirSixteenFlags) {
    std::mt19937 random(3106);
    // Levels whose last cells are shifted back, too small for a whole cell,
    // and exactly whole; flags with every bit pattern, half bad (ties), mostly
    // good; bad bits with and without the top bit.
    for (const auto& size : {std::pair<int, int>{97, 94}, {4, 4}, {5, 7}, {3, 9}, {11, 2}, {64, 61}}) {
        const int w1 = size.first, h1 = size.second;
        const int w3 = ((w1 + 1) / 2 + 1) / 2, h3 = ((h1 + 1) / 2 + 1) / 2;
        for (const std::uint8_t bad : {0x05, 0x81})
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<std::uint8_t> flags(static_cast<std::size_t>(w1) * h1);
                for (auto& f : flags)
                    f = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? (random() % 2 ? (random() % 2 ? 0x01 : 0x84) : 0x7A)
                                                              : (random() % 8 ? 0x7A : 0x01));
                std::vector<std::uint8_t> cells(static_cast<std::size_t>(w3) * h3 + 1, 7);
                maskCells(flags.data(), w1, h1, bad, w3, h3, cells.data());
                for (int cy = 0; cy < h3; ++cy)
                    for (int cx = 0; cx < w3; ++cx) {
                        const int y0 = std::max(0, std::min(4 * cy, h1 - 4));
                        const int x0 = std::max(0, std::min(4 * cx, w1 - 4));
                        int balance = 0;
                        for (int y = y0; y < std::min(y0 + 4, h1); ++y)
                            for (int x = x0; x < std::min(x0 + 4, w1); ++x)
                                balance += (flags[y * w1 + x] & bad) ? -1 : 1;
                        ASSERT_EQ(cells[cy * w3 + cx], balance > 0 ? 1 : 0)
                            << w1 << " " << int(bad) << " " << kind << " " << cx << "," << cy;
                    }
                EXPECT_EQ(cells.back(), 7);
            }
    }
}

// Row forms of the gradient, period and quality stages against their plain
// rules (written out here or kept in the library), on random, table-driven
// and extreme inputs.

namespace {

// The least of the twelve oriented means taken one orientation at a time.
int plainLeastOfTwelve(const std::uint8_t* p, int stride) {
    OrientedWeights twelve[12];
    for (int k = 0; k < 12; ++k) twelve[k] = orientedWeights(15 * k);
    return leastOrientedMean(p, stride, twelve, 12);
}

}  // namespace

TEST(Gradients, LeastMeansOfRowsTakeEveryOrientation) {
    std::mt19937 random(4101);
    // Row spans below, at and past the eight-pixel step (8k + 4 among them);
    // bytes of every kind, and each of the four axis pairs alone at 0 or 255
    // (the largest and smallest parts of a group's sum).
    for (int span : {1, 5, 7, 8, 9, 12, 15, 16, 20, 31, 65, 132}) {
        const int width = span + 2;
        for (int kind = 0; kind < 7; ++kind) {
            std::vector<std::uint8_t> rel(3 * width), index(3 * width);
            for (int i = 0; i < 3 * width; ++i) {
                const int x = i % width, y = i / width;
                int v = 0;
                switch (kind) {
                    case 0: v = static_cast<int>(random() % 256); break;
                    case 1: v = 255 * static_cast<int>(random() % 2); break;
                    case 2: v = 255; break;
                    case 3: v = 255 * (y == 1); break;             // the 0-degree axis (E, W) and the centre
                    case 4: v = 255 * (x % 2 == 1); break;         // columns: the 90-degree axis alternates
                    case 5: v = 255 * ((x + y) % 2 == 0); break;   // one diagonal pair
                    default: v = 255 * ((x - y + 3 * width) % 3 == 0); break;
                }
                rel[i] = static_cast<std::uint8_t>(v);
                index[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::vector<std::uint8_t> least(width, 7), mean(width, 7);
            leastMeansOfRow(rel.data() + width, index.data() + width, width, 1, width - 1, least.data(), mean.data());
            for (int x = 1; x < width - 1; ++x) {
                ASSERT_EQ(least[x], plainLeastOfTwelve(rel.data() + width + x, width))
                    << span << " " << kind << " " << x;
                ASSERT_EQ(mean[x], gradtest::plainMeanOfEight(index.data() + width + x, width)) << span << " " << kind << " " << x;
            }
            EXPECT_EQ(least[0], 7);
            EXPECT_EQ(least[width - 1], 7);
            EXPECT_EQ(mean[0], 7);
            EXPECT_EQ(mean[width - 1], 7);
        }
    }
}

namespace {

// Three rows of the kind asked: random bytes, the 0/255 patterns that give
// the operators' extreme values, or one flat value.
std::vector<std::uint8_t> gradientRows(int w, int kind, std::mt19937& random) {
    std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(w));
    for (int i = 0; i < 3 * w; ++i) {
        const int x = i % w, y = i / w;
        rows[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                            : kind == 1 ? 255 * (x % 2 == 0)          // +-1020 across
                                            : kind == 2 ? 255 * (y == 0)              // +-1020 down
                                            : kind == 3 ? 255 * ((x + y) % 3 == 0)    // diagonals
                                                        : 77);
    }
    return rows;
}

}  // namespace

TEST(Gradients, GradientRowsDeriveMapAndCountAsThePlainOperators) {
    std::mt19937 random(4104);
    // Widths below, at and past the eight-pixel step (8k + 4 among them).
    for (int w : {3, 4, 9, 10, 11, 12, 17, 68, 92, 267}) {
        for (int kind = 0; kind < 5; ++kind) {
            const std::vector<std::uint8_t> rows = gradientRows(w, kind, random);
            std::vector<std::uint16_t> table(2 * gradients::kRange + 1);
            for (auto& t : table) t = static_cast<std::uint16_t>(random() % 256);
            const std::uint16_t* atDerivative = table.data() + gradients::kRange;
            std::vector<std::vector<std::int16_t>> g(4, std::vector<std::int16_t>(w + 1, 7));
            std::vector<std::vector<std::uint8_t>> out(4, std::vector<std::uint8_t>(w + 1, 7));
            std::int16_t* const gp[4] = {g[0].data(), g[1].data(), g[2].data(), g[3].data()};
            std::uint8_t* const op[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
            const std::uint8_t* up = rows.data();
            gradients::deriveAndMapRow(up, up + w, up + 2 * w, w, atDerivative, gp, op);
            int counts[256] = {}, expected[256] = {};
            gradients::countSampledRow(up, up + w, up + 2 * w, w, counts);
            for (int x = 1; x < w - 1; ++x) {
                int d[4];
                gradtest::plainOperators(rows.data(), w, x, 1, d);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(g[k][x], d[k]) << w << " " << kind << " " << x << " " << k;
                    ASSERT_EQ(out[k][x], atDerivative[d[gradients::kSource[k]]]) << w << " " << kind << " " << x;
                    if (x % 2 == 1) ++expected[std::abs(d[k] >> 2)];
                }
            }
            for (int k = 0; k < 4; ++k)
                for (int x : {0, w - 1, w}) {
                    EXPECT_EQ(g[k][x], 7) << w << " " << x;
                    EXPECT_EQ(out[k][x], 7) << w << " " << x;
                }
            EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), std::begin(expected))) << w << " " << kind;
        }
    }
}

TEST(Gradients, GradientStageMatchesTheBuffersMappedAfterwards) {
    // The stage against its two plain steps (all derivatives to the buffers,
    // then the planes mapped from them) on ridges, noise and stripes; widths
    // 4 more than a multiple of 8 among them.
    std::mt19937 random(4105);
    std::vector<sptest::Grey> images = {sptest::parallelRidges(92, 68, 7.5, 30),
                                        sptest::circleRidges(68, 100, 8, 30, 50), sptest::flatImage(64, 64, 90)};
    sptest::Grey noise{100, 76, {}}, stripes{84, 64, {}};
    for (int i = 0; i < 100 * 76; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    for (int i = 0; i < 84 * 64; ++i) stripes.pixels.push_back(static_cast<std::uint8_t>(255 * ((i % 84) % 2)));
    images.push_back(noise);
    images.push_back(stripes);
    for (const sptest::Grey& image : images) {
        auto fused = sptest::engineFor(image);
        auto plain = sptest::engineFor(image);
        fused->computeGradients();
        Codex& e = *plain;
        const int n = e.level[0].size;
        std::memcpy(e.getOrCreatePlane(plane::kGrey, 0), e.planeIfExists(0, 0), static_cast<std::size_t>(n));
        e.Fill(0);
        e.computeGradientBuffers();
        gradients::formResponseCurve(e);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(e.getOrCreatePlane(plane::kGradientFirst + k, 0));
        e.mapGradientPlanes();
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(0, std::memcmp(fused->derivative[k], e.derivative[k], sizeof(std::int16_t) * n))
                << image.width << " buffer " << k;
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(0, std::memcmp(fused->planeIfExists(plane::kGradientFirst + k, 0),
                                     e.planeIfExists(plane::kGradientFirst + k, 0), static_cast<std::size_t>(n)))
                << image.width << " plane " << k;
        EXPECT_EQ(fused->highBin, e.highBin);
    }
}

TEST(Gradients, DescendedRowPairsPickPixelByPixel) {
    std::mt19937 random(4106);
    // Widths below eight, odd and even ones past it (the last eight start on
    // an even column; an odd width leaves one pixel), the working levels' 67
    // and 134; votes random, tied, extreme.
    for (int width : {1, 2, 7, 8, 9, 10, 11, 15, 16, 17, 67, 134}) {
        for (int kind = 0; kind < 4; ++kind) {
            const int stride = width + 3;
            std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(2 * stride));
            for (auto& plane : planes)
                for (auto& b : plane)
                    b = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 255
                                                  : kind == 2 ? 254 + random() % 2
                                                              : 255 * (random() % 2));
            std::vector<std::uint8_t> parents((width + 1) / 2);
            for (auto& p : parents) p = static_cast<std::uint8_t>(period::kFirstClass + random() % period::kClasses);
            const std::uint8_t* votes[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
            std::vector<std::uint8_t> out(width + 1, 99), next(width + 1, 99);
            period::descendPeriodRowPair(votes, 0, stride, parents.data(), width, out.data(), next.data());
            for (int row = 0; row < 2; ++row)
                for (int x = 0; x < width; ++x) {
                    int v[period::kClasses];
                    for (int k = 0; k < period::kClasses; ++k) v[k] = planes[k][row * stride + x];
                    ASSERT_EQ((row ? next : out)[x], period::pickReweightedClass(v, parents[x / 2]))
                        << width << " " << kind << " " << row << " " << x;
                }
            EXPECT_EQ(out[width], 99);
            EXPECT_EQ(next[width], 99);
        }
    }
}

TEST(Gradients, FinerRowsSpreadTheirParents) {
    // Finer widths around the sixteen-pixel step, odd ones (the last parent
    // has one child) among them; nothing written past the row.
    std::vector<std::uint8_t> parents(40);
    for (std::size_t i = 0; i < parents.size(); ++i) parents[i] = static_cast<std::uint8_t>(255 - 7 * i);
    for (int width = 1; width <= 67; width += (width < 34 ? 1 : 11)) {
        std::vector<std::uint8_t> fine(width + 1, 9);
        spreadToFinerRow(parents.data(), width, fine.data());
        for (int x = 0; x < width; ++x) ASSERT_EQ(fine[x], parents[x / 2]) << width << " " << x;
        EXPECT_EQ(fine[width], 9) << width;
    }
}

// Partial and sampled counts, the derivatives the gradient stage hands on,
// and the period's class rows against their plain rules.

namespace {

// A w x h image of the kind asked: random bytes, 0/255 columns (the
// operators' extremes), 0/255 rows, one flat value, or mostly flat with a
// few random pixels (long runs of one count).
std::vector<std::uint8_t> testImage(int w, int h, int kind, std::mt19937& random) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        image[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                             : kind == 1 ? 255 * (x % 2)
                                             : kind == 2 ? 255 * (y % 2)
                                             : kind == 3 ? 255
                                                         : (random() % 50 == 0 ? random() % 256 : 0));
    }
    return image;
}

}  // namespace

TEST(Gradients, PartialCountsAddUpToThePlainHistogram) {
    std::mt19937 random(5101);
    // Lengths around the four-byte step, runs of one value, both ends.
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 255u, 1021u, 4096u}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> bytes(n);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 0 : kind == 2 ? 255 : random() % 3);
            std::uint32_t expected[256] = {};
            for (std::uint8_t b : bytes) ++expected[b];
            PartialCounts counts;
            // Added in two pieces, the first of odd length, to the same tables.
            const std::size_t half = n / 2 | 1;
            const std::size_t first = std::min(half, n);
            counts.addBytes(bytes.data(), first);
            counts.addBytes(bytes.data() + first, n - first);
            for (int v = 0; v < 256; ++v) ASSERT_EQ(counts.total(v), expected[v]) << n << " " << kind << " " << v;
        }
    }
}

TEST(Gradients, SampledImageCountsEverySecondRowAndColumn) {
    std::mt19937 random(5102);
    // Widths below, at and past the eight-pixel step (8k + 4 among them),
    // odd and even heights.
    for (int w : {3, 4, 9, 12, 17, 68, 92, 101}) {
        for (int h : {3, 4, 7, 10}) {
            for (int kind = 0; kind < 5; ++kind) {
                const std::vector<std::uint8_t> image = testImage(w, h, kind, random);
                int counts[256], expected[256];
                // The counts are added to what is there.
                for (int v = 0; v < 256; ++v) counts[v] = expected[v] = v % 7;
                gradients::countSampledImage(image.data(), w, h, counts);
                for (int y = 1; y < h - 1; y += 2)
                    for (int x = 1; x < w - 1; x += 2) {
                        int d[4];
                        gradtest::plainOperators(image.data(), w, x, y, d);
                        for (int k = 0; k < 4; ++k) ++expected[std::abs(d[k] >> 2)];
                    }
                for (int v = 0; v < 256; ++v) ASSERT_EQ(counts[v], expected[v]) << w << "x" << h << " " << kind << " " << v;
            }
        }
    }
}

TEST(Gradients, GradientStageWritesEveryDerivativeItHandsOn) {
    // The run hands the derivative buffers over uncleared: whatever they
    // hold, the gradient stage leaves the same four derivative buffers and
    // planes. The fifth buffer is left as it was (its borrower writes what it
    // reads; RidgeDistancesWriteTheMagnitudesTheyRead checks that).
    std::mt19937 random(5104);
    sptest::Grey noise{92, 67, {}};
    for (int i = 0; i < 92 * 67; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    for (const sptest::Grey& image : {sptest::circleRidges(68, 101, 8, 30, 50), noise}) {
        std::vector<std::vector<std::int16_t>> derivatives;
        std::vector<std::vector<std::uint8_t>> planes;
        for (int fill : {0x00, 0x5A, 0xFF}) {
            RunRequest request;
            request.width = static_cast<std::uint16_t>(image.width);
            request.height = static_cast<std::uint16_t>(image.height);
            request.pixels = image.pixels.data();
            request.integritySum = integritySum(image.pixels.data(), image.width, image.height);
            Codex e;
            ASSERT_EQ(e.run(&request, nullptr), 0);
            const auto n = static_cast<std::size_t>(e.level[0].size);
            for (std::int16_t* buffer : e.derivative) std::memset(buffer, fill, n * sizeof(std::int16_t));
            e.computeGradients();
            for (int k = 0; k < 4; ++k) {
                std::vector<std::int16_t> d(e.derivative[k], e.derivative[k] + n);
                if (fill == 0)
                    derivatives.push_back(d);
                else
                    ASSERT_EQ(d, derivatives[k]) << image.width << " fill " << fill << " buffer " << k;
            }
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p = e.planeIfExists(plane::kGradientFirst + k, 0);
                ASSERT_NE(p, nullptr);
                std::vector<std::uint8_t> bytes(p, p + n);
                if (fill == 0)
                    planes.push_back(bytes);
                else
                    ASSERT_EQ(bytes, planes[k]) << image.width << " fill " << fill << " plane " << k;
            }
        }
    }
}

TEST(Gradients, SmoothedClassRowsTakeEachPixelsOwnWeights) {
    // Random orientations, so that neighbouring pixels have different
    // weights and a weight given to the wrong lane shows; widths around the
    // eight-pixel step (8k + 4 among them), offsets into the row, extremes.
    std::mt19937 random(5105);
    for (int width : {3, 9, 11, 12, 20, 28, 67, 134}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int x0 : {1, 2}) {
                std::vector<std::uint8_t> cls(3 * static_cast<std::size_t>(width)), orientation(width),
                    out(width, 0);
                for (auto& b : cls)
                    b = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 : random() % 2 * 255);
                for (auto& o : orientation) o = static_cast<std::uint8_t>(random() % 256);
                const std::uint8_t* row = cls.data() + width;
                period::smoothClassRow(row, width, orientation.data(), x0, width - 1, out.data());
                for (int x = 0; x < width; ++x) {
                    const int expected = x >= x0 && x < width - 1
                                             ? std::clamp(period::smoothedClass(row + x, width, orientation[x]),
                                                          period::kFirstClass, period::kLastClass)
                                             : 0;
                    ASSERT_EQ(out[x], expected) << width << " " << kind << " " << x0 << " " << x;
                }
            }
        }
    }
}

TEST(Gradients, ClassifiedRowsSuppressAndPickBlockByBlock) {
    // Votes random, all 0, all 255, a few values (ties, equal largest votes
    // at several classes), and strong lower harmonics; rows around the
    // eight-block step, from an offset.
    std::mt19937 random(5106);
    for (int n : {1, 7, 8, 9, 12, 16, 20, 30, 61}) {
        for (int kind = 0; kind < 5; ++kind) {
            const int start = 3, size = start + n + 5;
            std::vector<std::vector<std::uint8_t>> votes(period::kClasses, std::vector<std::uint8_t>(size));
            for (int k = 0; k < period::kClasses; ++k)
                for (auto& v : votes[k])
                    v = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 0
                                                  : kind == 2 ? 255
                                                  : kind == 3 ? 200 + random() % 2 * 55
                                                              : (k < 3 ? 255 : random() % 64));
            std::vector<std::vector<std::uint8_t>> suppressed(period::kClasses, std::vector<std::uint8_t>(size, 7));
            std::vector<std::uint8_t> classes(size, 7), strength(size, 7);
            const std::uint8_t* vp[period::kClasses];
            std::uint8_t* sp[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) {
                vp[k] = votes[k].data();
                sp[k] = suppressed[k].data();
            }
            period::classifyRow(vp, start, n, sp, classes.data(), strength.data());
            for (int i = 0; i < size; ++i) {
                if (i < start || i >= start + n) {
                    ASSERT_EQ(classes[i], 7) << n << " " << i;
                    ASSERT_EQ(strength[i], 7) << n << " " << i;
                    for (int k = 0; k < period::kClasses; ++k) ASSERT_EQ(suppressed[k][i], 7) << n << " " << i;
                    continue;
                }
                int v[period::kClasses], q[period::kClasses];
                for (int k = 0; k < period::kClasses; ++k) v[k] = votes[k][i];
                period::suppressHarmonics(v, q);
                const int c = period::pickPeriodClass(q, 0);
                for (int k = 0; k < period::kClasses; ++k)
                    ASSERT_EQ(suppressed[k][i], q[k]) << n << " " << kind << " " << i << " " << k;
                ASSERT_EQ(classes[i], c) << n << " " << kind << " " << i;
                ASSERT_EQ(strength[i], c != 0 ? q[c - period::kFirstClass] : 0) << n << " " << kind << " " << i;
            }
        }
    }
}

// Work the gradient stage leaves out against the plain rule.

using sptest::allPlanes;

// The gradient stage hands the fifth derivative buffer on as it found it: the
// ridge-distance stage must write every magnitude it reads, so whatever the
// buffer held, that stage leaves the same planes and the same magnitudes
// inside the frame.
TEST(Gradients, RidgeDistancesWriteTheMagnitudesTheyRead) {
    std::mt19937 random(2601);
    sptest::Grey noise{92, 68, {}};
    for (int i = 0; i < 92 * 68; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    // A width 4 more than a multiple of 8, a square one, and random bytes.
    for (const sptest::Grey& image :
         {sptest::circleRidges(92, 100, 8, 30, 50), sptest::parallelRidges(128, 128, 7.0, 30), noise}) {
        std::map<std::pair<int, int>, std::vector<std::uint8_t>> first;
        std::vector<std::int16_t> firstMagnitudes;
        for (int fill : {0x00, 0x5A, 0xFF, 0x80}) {
            auto e = sptest::engineFor(image);
            e->singularPointCore(1);
            e->markSingularPoints(1);
            e->smoothBlockOrientation(1);
            e->refineOrientation(1);
            e->measureOrientationDeviation(1);
            const Level& L = e->level[0];
            std::memset(e->derivative[4], fill, sizeof(std::int16_t) * static_cast<std::size_t>(L.size));
            e->measureRidgeDistances(1);
            auto planes = allPlanes(*e);
            std::vector<std::int16_t> magnitudes;
            for (int y = 1; y < L.height - 1; ++y)
                magnitudes.insert(magnitudes.end(), e->derivative[4] + y * L.width + 1,
                                  e->derivative[4] + (y + 1) * L.width - 1);
            if (fill == 0) {
                ASSERT_FALSE(planes.empty());
                first = std::move(planes);
                firstMagnitudes = std::move(magnitudes);
                continue;
            }
            ASSERT_EQ(planes.size(), first.size()) << image.width << " fill " << fill;
            for (const auto& p : planes)
                ASSERT_EQ(p.second, first[p.first])
                    << image.width << " fill " << fill << " level " << p.first.first << " key " << p.first.second;
            ASSERT_EQ(magnitudes, firstMagnitudes) << image.width << " fill " << fill;
        }
    }
}

TEST(Gradients, GradientPlanesAreThePerPixelMapping) {
    // Stripes of 0 and 255 give the extreme derivatives, noise the rest.
    // Width 4 more than a multiple of 8.
    sptest::Grey g;
    g.width = 92;
    g.height = 61;
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    std::mt19937 random(3);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.pixels[static_cast<std::size_t>(y) * g.width + x] =
                y < 20   ? static_cast<std::uint8_t>(((x / 2) & 1) ? 255 : 0)
                : y < 30 ? static_cast<std::uint8_t>(((y / 2) & 1) ? 0 : 255)
                          : static_cast<std::uint8_t>(random());
    auto e = sptest::engineFor(g);
    if (!e->derivative[0]) {
        ASSERT_TRUE(e->allocateDerivativeBuffers());
    }
    gradientStageBody(*e, 0);
    const Level& L0 = e->level[0];
    const int L = e->highBin < 1 ? 1 : e->highBin;
    const int gain = e->gainAt(L);
    static const int kSource[4] = {2, 3, 0, 1};
    int extremes = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* out = e->planeIfExists(plane::kGradientFirst + k, 0);
        ASSERT_NE(out, nullptr);
        const std::int16_t* s = e->derivative[kSource[k]];
        for (int y = 0; y < L0.height; ++y)
            for (int x = 0; x < L0.width; ++x) {
                const int i = y * L0.width + x;
                int expected = 127;
                if (x > 0 && y > 0 && x < L0.width - 1 && y < L0.height - 1) {
                    const int j = clampInt(s[i] * 32 / L + 127, 0, 255);
                    expected = clampInt(asr32(e->curve[j] * gain, 8) + 127, 0, 255);
                    extremes += std::abs(s[i]) >= 1000;
                }
                ASSERT_EQ(out[i], expected) << "plane " << k << " at " << x << ", " << y;
            }
    }
    EXPECT_GT(extremes, 0);
}

// The period's closeness cosines and the least oriented mean.

TEST(Gradients, ReweightedVotesAreTheClosenessCosines) {
    std::mt19937 random(2608);
    for (int c = 0; c <= 20; ++c)
        for (int round = 0; round < 200; ++round) {
            int v[period::kClasses], q[period::kClasses];
            for (int& x : v) x = round == 0 ? 0 : round == 1 ? 255 : round == 2 ? 1 << 20 : static_cast<int>(random() % 256);
            period::reweightVotes(v, c, q);
            for (int j = 0; j < period::kClasses; ++j) {
                int x = (j + period::kFirstClass - c) * 240 / (c + 1);
                x = std::min(std::abs(x), 90);
                ASSERT_EQ(q[j], scaledCos(scaledSin(x, x), v[j])) << "class " << c << " vote " << j;
            }
        }
}

TEST(Gradients, LeastOrientedMeanIsTheLeastOfTheMeans) {
    std::mt19937 random(2611);
    OrientedWeights weights[12];
    for (int k = 0; k < 12; ++k) weights[k] = orientedWeights(15 * k);
    const int stride = 13;  // a patch in a wider row
    for (int round = 0; round < 20000; ++round) {
        std::uint8_t patch[3 * stride];
        for (auto& b : patch)
            b = round % 4 == 0 ? (random() % 2 ? 0 : 255) : static_cast<std::uint8_t>(random() % (round % 4 == 1 ? 3 : 256));
        const std::uint8_t* p = patch + stride + 1 + static_cast<int>(random() % 10);
        for (int count : {0, 1, 12}) {
            int expected = 255;
            for (int k = 0; k < count; ++k) expected = std::min(expected, orientedMean3x3(p, stride, weights[k]));
            ASSERT_EQ(leastOrientedMean(p, stride, weights, count), expected) << round;
        }
    }
}
