// The orientation stages' row forms and tables give what their plain rules
// give: half angles of level vectors, block agreements past the packed sums'
// limit, child copies and the deviation smoothing on wide levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/CBase.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationDeviation.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "orientation_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

TEST(OrientFastPaths4, HalfVectorAngleIsHalfTheVectorAngleEverywhere) {
    // Every vector of the tabled range, and vectors just past it (which take
    // the rule itself).
    for (int x = -127; x <= 128; ++x)
        for (int y = -127; y <= 128; ++y) ASSERT_EQ(halfVectorAngle(x, y), vectorAngle(x, y) / 2) << x << "," << y;
    const int outside[][2] = {{-128, 0}, {129, 5}, {0, -128}, {-3, 129}, {-128, -128}, {129, 129}, {100000, -7}, {-5, 99999}};
    for (const auto& v : outside) EXPECT_EQ(halfVectorAngle(v[0], v[1]), vectorAngle(v[0], v[1]) / 2) << v[0] << "," << v[1];
}

TEST(OrientFastPaths4, RowMeansAreTheOrientedMeansOfEachPixel) {
    // Every orientation byte (those past 179 too) at every lane, runs of 1 to
    // 64 pixels from any interior start, and planes that give the largest
    // sums of both signs (all 255, all 0, and 0/255 patterns) besides random
    // ones; widths 4 more than a multiple of 8 and odd.
    std::mt19937 random(4406);
    for (const int W : {76, 300, 11, 3}) {
        const int H = 5;
        std::vector<std::uint8_t> vx(W * H), vy(W * H), orientation(W * H);
        for (int round = 0; round < 400; ++round) {
            const int kind = round % 5;
            for (int i = 0; i < W * H; ++i) {
                const auto pick = [&](int bit) -> std::uint8_t {
                    switch (kind) {
                    case 0: return 255;
                    case 1: return 0;
                    case 2: return static_cast<std::uint8_t>(((i >> bit) & 1) * 255);
                    default: return static_cast<std::uint8_t>(random() % 256);
                    }
                };
                vx[i] = pick(0);
                vy[i] = kind == 2 ? static_cast<std::uint8_t>(255 - vx[i]) : pick(1);
                orientation[i] = static_cast<std::uint8_t>((i + round * 7) % 256);
            }
            const int y = 1 + static_cast<int>(random() % (H - 2));
            const int x = 1 + static_cast<int>(random() % (W - 2));
            const int n = 1 + static_cast<int>(random() % std::min(64, W - 1 - x));
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * W + x;
            std::vector<std::int16_t> X(64, 7777), Y(64, 7777);
            orientedMeansInRow(vx.data(), vy.data(), orientation.data(), W, at, n, X.data(), Y.data());
            for (int k = 0; k < 64; ++k) {
                if (k >= n) {
                    ASSERT_EQ(X[k], 7777);
                    continue;
                }
                ASSERT_EQ(X[k], orientedMean3x3(&vx[at + k], W, orientation[at + k], 127)) << W << " " << x + k << " kind " << kind;
                ASSERT_EQ(Y[k], orientedMean3x3(&vy[at + k], W, orientation[at + k], 127)) << W << " " << x + k << " kind " << kind;
            }
        }
    }
}

TEST(OrientFastPaths4, BlockAgreementSumsStayExactPastThePackedLimit) {
    // Blocks around the 257 pixels whose sums share one word, with every
    // weight 255 at the differences that give the largest terms (0 along,
    // 90 across), and large random blocks; the sums must carry nothing from
    // one half into the other.
    struct Block {
        int width, height;
    };
    const Block blocks[] = {{257, 1}, {1, 257}, {16, 16}, {16, 17}, {258, 1}, {20, 20}, {130, 3}, {0, 40}, {33, 0}};
    std::mt19937 random(4404);
    int full[256], randomWeights[256];
    for (int m = 0; m < 256; ++m) {
        full[m] = 255;
        randomWeights[m] = static_cast<int>(random() % 256);
    }
    for (const Block& b : blocks)
        for (int kind = 0; kind < 4; ++kind) {
            const int W = b.width + 5, H = b.height + 3;
            std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
            // Reference 90: an angle byte of 45 lies at difference 0 (all
            // along), 0 at difference 90 (all across).
            for (int i = 0; i < W * H; ++i) {
                angle[i] = static_cast<std::uint8_t>(kind == 0 ? 45 : kind == 1 ? 0 : random() % 256);
                magnitude[i] = static_cast<std::uint8_t>(random() % 256);
            }
            const int* weight = kind < 3 ? full : randomWeights;
            const int reference = kind < 2 ? 90 : static_cast<int>(random() % 1000) - 300;
            GradientAgreement plain, fast;
            for (int y = 2; y < 2 + b.height; ++y)
                for (int x = 3; x < 3 + b.width; ++x)
                    plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
            addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, 3, 2, 3 + b.width, 2 + b.height,
                              reference);
            ASSERT_EQ(fast.along, plain.along) << b.width << " x " << b.height << " kind " << kind;
            ASSERT_EQ(fast.across, plain.across) << b.width << " x " << b.height << " kind " << kind;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast.largest[k], plain.largest[k]);
        }
}

TEST(OrientFastPaths4, ChildrenSetInRowOrderAreThoseEachParentSets) {
    // Fine levels twice as large as the parent, one pixel short of it (the
    // odd sides the levels have), shorter still and larger (where some
    // parents or pixels have no children, or some pixels no parent).
    struct Sizes {
        int parentWidth, parentHeight, fineWidth, fineHeight;
    };
    const Sizes cases[] = {{6, 4, 12, 8}, {6, 4, 11, 7}, {1, 1, 1, 1}, {1, 3, 2, 5},
                           {5, 5, 7, 6}, {4, 3, 10, 9}, {38, 29, 76, 57}, {3, 2, 1, 3}};
    std::mt19937 random(4407);
    for (const Sizes& c : cases) {
        Level fine;
        fine.width = c.fineWidth;
        fine.height = c.fineHeight;
        const std::size_t n = static_cast<std::size_t>(fine.width * fine.height);
        // Pixels without a parent keep what they held.
        std::vector<std::uint8_t> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = static_cast<std::uint8_t>(random() % 256);
            b[i] = static_cast<std::uint8_t>(random() % 256);
        }
        std::vector<std::uint8_t> plainA = a, plainB = b;
        std::uint8_t* const planes[2] = {a.data(), b.data()};
        for (int y = 0; y < c.parentHeight; ++y)
            for (int x = 0; x < c.parentWidth; ++x) {
                const std::uint8_t values[2] = {static_cast<std::uint8_t>(random() % 256),
                                                static_cast<std::uint8_t>(random() % 256)};
                setChildrenInRowOrder(fine, c.parentWidth, x, y, values, planes);
                forEachChild(fine, x, y, [&](std::ptrdiff_t i) {
                    plainA[i] = values[0];
                    plainB[i] = values[1];
                });
            }
        ASSERT_EQ(a, plainA) << c.fineWidth << " x " << c.fineHeight;
        ASSERT_EQ(b, plainB) << c.fineWidth << " x " << c.fineHeight;
    }
}

TEST(OrientFastPaths4, AgreementRowSumsAreThoseOfTheEngineWalks) {
    // Every block of level 3 (ring points cut by every edge) against the
    // walker with the agreement callback: signed and extreme weights, and
    // direction bytes past 179 (the rows' whole range of b).
    std::mt19937 random(4408);
    for (const auto& size : std::vector<std::array<int, 2>>{{300, 228}, {211, 157}, {40, 24}, {9, 7}}) {
        auto e = sptest::blankEngine(size[0], size[1]);
        const Level& L = e->level[3];
        std::uint8_t* direction = e->getOrCreatePlane(1, 3);
        for (int kind = 0; kind < 3; ++kind) {
            for (int m = 0; m <= 180; ++m)
                e->angleWeights[m] = kind == 1 ? (m % 2 ? 1 << 20 : -(1 << 20)) : static_cast<std::int32_t>(random() % 800) - 400;
            AgreementRows rows;
            formAgreementRows(e->angleWeights, rows);
            for (int i = 0; i < L.size; ++i)
                direction[i] = static_cast<std::uint8_t>(kind == 2 ? 170 + random() % 86 : random() % 256);
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                    e->P = direction + i;
                    e->Q[0] = nullptr;
                    e->px = x;
                    e->py = y;
                    e->voteCentre = direction[i];
                    e->clearVotes();
                    e->walkRingWith<0>(3, 0, 1, voteSectorAgreement);
                    const AgreementSums sums = ringAgreementSums(L, direction, rows, x, y);
                    ASSERT_EQ(std::vector<int>(sums.H, sums.H + 8), std::vector<int>(e->voteH, e->voteH + 8))
                        << size[0] << " x " << size[1] << " block " << x << "," << y;
                    ASSERT_EQ(sums.points, e->votePoints);
                }
        }
    }
}

TEST(OrientFastPaths4, WideChildCopiesAndSmoothingFollowTheirPixelRules) {
    // Widths around the sixteen-byte copies and the eight-pixel smoothing
    // (4 more than a multiple of 8, one short of and one past a step), odd
    // heights, and fine levels one pixel narrower than twice the coarse.
    const std::vector<std::array<int, 2>> sizes = {{300, 227}, {36, 9},  {16, 5}, {17, 3},
                                                   {15, 4},    {9, 3},   {10, 10}, {33, 1}};
    std::mt19937 random(4405);
    for (const auto& size : sizes) {
        Level fine, coarse;
        fine.width = size[0];
        fine.height = size[1];
        fine.size = fine.width * fine.height;
        coarse.width = (fine.width + 1) / 2;
        coarse.height = (fine.height + 1) / 2;
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint8_t> from(static_cast<std::size_t>(coarse.width * coarse.height));
            std::vector<std::uint8_t> grid(static_cast<std::size_t>(fine.size));
            for (auto& v : from) v = static_cast<std::uint8_t>(kind == 1 ? 255 : random() % 256);
            for (auto& v : grid) v = static_cast<std::uint8_t>(kind == 1 ? 255 : kind == 2 ? random() % 2 * 255 : random() % 256);
            std::vector<std::uint8_t> children(grid.size(), 7), plainChildren(grid.size(), 7);
            copyToChildren(coarse, fine, from.data(), children.data());
            for (int y = 0; y < fine.height; ++y)
                for (int x = 0; x < fine.width; ++x)
                    plainChildren[y * fine.width + x] = from[(y / 2) * coarse.width + x / 2];
            ASSERT_EQ(children, plainChildren) << fine.width << " x " << fine.height;

            std::vector<std::uint8_t> smoothed(grid.size(), 7), plainSmoothed(grid.size(), 7);
            smoothInside(fine, grid.data(), smoothed.data());
            orienttest::plainSmoothInside(fine, grid.data(), plainSmoothed.data());
            ASSERT_EQ(smoothed, plainSmoothed) << fine.width << " x " << fine.height;
        }
    }
}

}  // namespace
