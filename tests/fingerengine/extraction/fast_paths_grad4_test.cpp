// Fast forms of the intake, gradient, period and quality stages against their
// plain rules (written out here or kept in the library), on random,
// table-driven and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/GradientRows.h"
#include "fingerengine/extraction/stages/PeriodRows.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"

#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// The least of the twelve oriented means taken one orientation at a time.
int plainLeastOfTwelve(const std::uint8_t* p, int stride) {
    OrientedWeights twelve[12];
    for (int k = 0; k < 12; ++k) twelve[k] = orientedWeights(15 * k);
    return leastOrientedMean(p, stride, twelve, 12);
}

}  // namespace

TEST(Grad4FastPaths, LeastMeansOfRowsTakeEveryOrientation) {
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

TEST(Grad4FastPaths, ResizedRowsRoundAndClampEveryLane) {
    struct Case {
        int W, H;
        float sx, sy;
    };
    // Rows of 4, 8, 12 and 16 destination pixels (the last four formed
    // again), doubling (exact halves to round), upscaling on both axes (values
    // extrapolated far below 0 and above 255), the working scales.
    const Case cases[] = {{2, 5, 2.0f, 2.0f},   {4, 4, 2.0f, 1.0f},    {6, 6, 2.0f, 3.5f},    {8, 3, 2.0f, 3.5f},
                          {5, 9, 3.5f, 3.5f},   {17, 13, 0.7f, 0.7f},  {388, 374, 0.7f, 0.7f},
                          {300, 41, 350.0f / 569, 350.0f / 569},      {33, 2, 1.0f, 3.5f}};
    std::mt19937 random(4102);
    std::uint8_t identity[256], shuffled[256];
    for (int i = 0; i < 256; ++i) identity[i] = shuffled[i] = static_cast<std::uint8_t>(i);
    std::shuffle(shuffled, shuffled + 256, random);
    for (const Case& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W) * c.H);
            for (std::size_t i = 0; i < src.size(); ++i) {
                const int x = static_cast<int>(i) % c.W, y = static_cast<int>(i) / c.W;
                src[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                   : kind == 1 ? 255 * ((x + y) % 2)  // the largest swings
                                                               : 255 * (y % 2));
            }
            for (const std::uint8_t* map : {identity, shuffled}) {
                ASSERT_NO_FATAL_FAILURE(gradtest::expectResizedAsPlain(c.W, c.H, src.data(), map, c.sx, c.sy));
            }
        }
    }
}

namespace {

// Background noise one pixel at a time, the generator stepped per pixel.
void plainBackgroundNoise(std::uint8_t* pixels, int width, int height) {
    const std::int64_t n = std::int64_t(width) * height;
    std::int64_t histogram[256] = {};
    for (std::int64_t i = 0; i < n; ++i) ++histogram[pixels[i]];
    int m = 0;
    for (int v = 1; v < 256; ++v)
        if (histogram[v] > histogram[m]) m = v;
    if (histogram[m] * 2 <= n) return;
    std::uint32_t state = 1101;
    for (std::int64_t i = 0; i < n; ++i) {
        if (pixels[i] != m) continue;
        state = state * 214013u + 2531011u;
        const int v = m + static_cast<int>((state >> 16) & 0x7FFF) % 10 - 5;
        pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace

TEST(Grad4FastPaths, BackgroundNoiseFollowsThePixelByPixelGenerator) {
    std::mt19937 random(4103);
    struct Case {
        int width, height, mode, share;  // share: percent of pixels with the mode
    };
    // Modes at both ends of the byte range (the clamps) and inside; sizes that
    // leave a tail after sixteen-pixel blocks; modes in long runs, scattered
    // among other values, and covering all or just over half of the image.
    const Case cases[] = {{268, 261, 255, 80}, {268, 261, 0, 95}, {67, 33, 3, 60},  {1, 1, 17, 100},
                          {15, 1, 250, 100},   {31, 3, 128, 51},  {1024, 1024, 200, 100}, {10, 10, 100, 50}};
    for (const Case& c : cases) {
        for (int runs = 0; runs < 2; ++runs) {
            std::vector<std::uint8_t> image(static_cast<std::size_t>(c.width) * c.height);
            for (std::size_t i = 0; i < image.size(); ++i) {
                const bool mode = runs ? (i / 37) % 100 < static_cast<std::size_t>(c.share)
                                       : static_cast<int>(random() % 100) < c.share;
                image[i] = static_cast<std::uint8_t>(mode ? c.mode : (c.mode + 1 + random() % 255) % 256);
            }
            std::vector<std::uint8_t> plain = image;
            plainBackgroundNoise(plain.data(), c.width, c.height);
            addBackgroundNoise(image.data(), c.width, c.height);
            ASSERT_EQ(image, plain) << c.width << " x " << c.height << " " << c.mode << " " << runs;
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

TEST(Grad4FastPaths, GradientRowsDeriveMapAndCountAsThePlainOperators) {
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

TEST(Grad4FastPaths, GradientStageMatchesTheBuffersMappedAfterwards) {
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

TEST(Grad4FastPaths, DescendedRowPairsPickPixelByPixel) {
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

TEST(Grad4FastPaths, FullRangeWorkingImageIsTheCutRequest) {
    // A request whose grey levels span nearly the whole range keeps them: the
    // working image is its pixels cut to whole cells (width and height
    // rounded down to multiples of 4), row by row.
    std::mt19937 random(4107);
    const int width = 70, height = 67;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random() % 256);
    RunRequest request;
    request.width = width;
    request.height = height;
    request.pixels = pixels.data();
    request.integritySum = integritySum(pixels.data(), width, height);
    Codex e;
    ASSERT_EQ(e.run(&request, nullptr), 0);
    const std::uint8_t* plane0 = e.planeIfExists(0, 0);
    ASSERT_NE(plane0, nullptr);
    ASSERT_EQ(e.level[0].width, 68);
    ASSERT_EQ(e.level[0].height, 64);
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(0, std::memcmp(plane0 + y * 68, pixels.data() + y * width, 68)) << y;
}

TEST(Grad4FastPaths, FinerRowsSpreadTheirParents) {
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
