// The reliable region's register votes (paired sector-weight rows and
// weight lanes) and its scores without the coherence past the score limit
// give what the plain walks give, on planes chosen for the extremes of the
// sums: every weight 255, every direction byte at 0, 179 and past 179, the
// lowest scored strength, and fields smooth enough for the region to grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Level-0 sizes: 4 more than a multiple of 8 wide, odd heights, and levels
// narrower than the largest ring (every walk clipped by the frame).
const std::vector<std::array<int, 2>> kSizes = {{300, 229}, {212, 157}, {76, 45}, {44, 31}, {20, 13}};

struct Outcome {
    std::vector<std::uint8_t> flags;
    std::vector<std::int16_t> scores[4];
};

Outcome regionOf(const std::array<int, 2>& size, const std::vector<std::uint8_t>& orientation,
                 const std::vector<std::uint8_t>& strength, bool stageForm) {
    auto e = sptest::blankEngine(size[0], size[1]);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    const Level& L = e->level[3];
    std::copy(orientation.begin(), orientation.end(), e->getOrCreatePlane(plane::kBlockOrientation, 3));
    std::copy(strength.begin(), strength.end(), e->getOrCreatePlane(spplane::kClippedStrength, 3));
    markReliableRegion(*e, stageForm);
    Outcome o;
    const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, 3);
    o.flags.assign(flags, flags + L.size);
    for (int ring = 0; ring <= 3; ++ring) {
        const std::int16_t* s = e->derivative[ring < 2 ? 1 : 3] + (ring % 2) * static_cast<std::ptrdiff_t>(L.size);
        o.scores[ring].assign(s, s + L.size);
    }
    return o;
}

int levelSize(const std::array<int, 2>& size) {
    auto e = sptest::blankEngine(size[0], size[1]);
    return e->level[3].size;
}

}  // namespace

TEST(OrientFastPaths5, ReliableRegionVotesMatchThePlainWalksAtTheExtremes) {
    std::mt19937 random(5501);
    // Each pattern fills (orientation, strength) of block i of a level w wide.
    using Fill = std::array<int, 2> (*)(std::mt19937&, int i, int w);
    const std::vector<std::pair<std::string, Fill>> patterns = {
        // The largest sums: every weight 255 at one direction, the sectors
        // the same for every block (scores 0, coherence at its largest).
        {"uniform 0 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{0, 255}; }},
        {"uniform 179 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{179, 255}; }},
        {"uniform 255 at 255", [](std::mt19937&, int, int) { return std::array<int, 2>{255, 255}; }},
        // Bytes past 179 and at the ends, all at the largest weight.
        {"extreme bytes at 255",
         [](std::mt19937& r, int, int) {
             const int k = static_cast<int>(r() % 4);
             return std::array<int, 2>{k == 0 ? 0 : k == 1 ? 179 : 180 + static_cast<int>(r() % 76), 255};
         }},
        // The lowest scored strength beside the largest and the unscored.
        {"strengths 6, 7 and 255",
         [](std::mt19937& r, int, int) {
             const int k = static_cast<int>(r() % 3);
             return std::array<int, 2>{static_cast<int>(r() % 256), k == 0 ? 6 : k == 1 ? 7 : 255};
         }},
        // Random directions: most scores at or past the limit.
        {"random", [](std::mt19937& r, int, int) {
             return std::array<int, 2>{static_cast<int>(r() % 180), static_cast<int>(r() % 256)};
         }},
        // A slowly turning field with noise and a weak patch: the region
        // grows ring by ring and encloses blocks.
        {"smooth",
         [](std::mt19937& r, int i, int w) {
             const int x = i % w, y = i / w;
             const bool weak = x % 7 == 3 && y % 5 == 2;
             return std::array<int, 2>{(4 * x + 3 * y + static_cast<int>(r() % 7)) % 180,
                                       weak ? static_cast<int>(r() % 40) : 200 + static_cast<int>(r() % 56)};
         }},
    };
    int grown = 0, limited = 0;
    for (const auto& size : kSizes) {
        auto probe = sptest::blankEngine(size[0], size[1]);
        const int width = probe->level[3].width;
        const int n = levelSize(size);
        for (const auto& [name, fill] : patterns) {
            std::vector<std::uint8_t> orientation(n), strength(n);
            for (int i = 0; i < n; ++i) {
                const std::array<int, 2> v = fill(random, i, width);
                orientation[i] = static_cast<std::uint8_t>(v[0]);
                strength[i] = static_cast<std::uint8_t>(v[1]);
            }
            const Outcome fast = regionOf(size, orientation, strength, true);
            const Outcome plain = regionOf(size, orientation, strength, false);
            const std::string where = std::to_string(size[0]) + " x " + std::to_string(size[1]) + " " + name;
            EXPECT_EQ(fast.flags, plain.flags) << where;
            for (int ring = 0; ring <= 3; ++ring) EXPECT_EQ(fast.scores[ring], plain.scores[ring]) << where << " ring " << ring;
            grown += std::count_if(plain.flags.begin(), plain.flags.end(), [](std::uint8_t f) { return f != 0; }) > 0;
            limited += std::count_if(plain.scores[3].begin(), plain.scores[3].end(),
                                     [](std::int16_t s) { return s >= 370 && s != 400; }) > 0;
        }
    }
    // The cases reach both a region and scores past the limit.
    EXPECT_GT(grown, 10);
    EXPECT_GT(limited, 3);
}

TEST(OrientFastPaths5, ConsistencyScoresAndReliabilitiesMatchTheRuleAroundTheScoreLimit) {
    // Sector votes turned from the centre by a spread that takes the
    // scores from 0 through the limit (370) to the largest; empty sectors,
    // the largest sums of a ring (96 points of weight 255 at sector weight
    // 64) and centre bytes past 179.
    std::mt19937 random(5502);
    int below = 0, past = 0;
    for (int round = 0; round < 20000; ++round) {
        const int centre = round % 7 == 0 ? 180 + static_cast<int>(random() % 76) : static_cast<int>(random() % 180);
        const int spread = static_cast<int>(random() % 120);
        const int a = round % 5 == 0 ? 255 : 7 + static_cast<int>(random() % 249);
        int X[8], Y[8], N[8];
        for (int k = 0; k < 8; ++k) {
            N[k] = round % 11 == 0 ? 96 * 64 : static_cast<int>(random() % 4353);
            if (random() % 9 == 0) N[k] = 0;
            const double turn = 2.0 * (centre + static_cast<int>(random() % (2 * spread + 1)) - spread) * M_PI / 180.0;
            const double length = N[k] == 0 ? 0.0 : N[k] * (round % 11 == 0 ? 255.0 : static_cast<double>(random() % 256));
            X[k] = static_cast<int>(std::lround(length * std::cos(turn)));
            Y[k] = static_cast<int>(std::lround(length * std::sin(turn)));
        }
        int fastReliability = -1, plainReliability = -1;
        const int fast = regionConsistency(X, Y, N, centre, a, fastReliability, true);
        const int plain = regionConsistency(X, Y, N, centre, a, plainReliability, false);
        ASSERT_EQ(fast, plain) << round;
        ASSERT_EQ(fastReliability, plainReliability) << round << " score " << plain;
        below += plain < 370 && plain >= 330;
        past += plain >= 370;
    }
    EXPECT_GT(below, 500);
    EXPECT_GT(past, 500);
}

TEST(OrientFastPaths5, BlockAgreementKeepsTheFourLargestWeightsWhateverTheirOrder) {
    // The largest weights are taken eight pixels at a time in lanes and
    // merged at the end: rows of 8, 16 and 24 pixels (whole lanes), of 12
    // and 20 (4 more than a multiple of 8, the rest one by one) and of 3;
    // weights rising, falling, all equal, with ties at the top, with the
    // four largest in one lane or spread over lanes and rows, and
    // agreements that already hold larger or smaller weights.
    struct Block {
        int width, height;
    };
    const Block blocks[] = {{8, 8}, {16, 3}, {24, 1}, {12, 5}, {20, 7}, {3, 9}, {8, 1}, {1, 1}};
    using Order = int (*)(int index, int count, std::mt19937& random);
    const std::vector<std::pair<std::string, Order>> orders = {
        {"rising", [](int i, int n, std::mt19937&) { return i * 255 / (n > 1 ? n - 1 : 1); }},
        {"falling", [](int i, int n, std::mt19937&) { return 255 - i * 255 / (n > 1 ? n - 1 : 1); }},
        {"all 255", [](int, int, std::mt19937&) { return 255; }},
        {"all 0", [](int, int, std::mt19937&) { return 0; }},
        {"ties at the top", [](int i, int, std::mt19937& r) { return i % 5 == 0 ? 200 : static_cast<int>(r() % 200); }},
        {"largest in lane 3", [](int i, int, std::mt19937& r) { return i % 8 == 3 ? 250 - i / 8 : static_cast<int>(r() % 50); }},
        {"largest in the last lanes", [](int i, int n, std::mt19937&) { return i >= n - 4 ? 255 - (n - i) : 1; }},
        {"random", [](int, int, std::mt19937& r) { return static_cast<int>(r() % 256); }},
    };
    std::mt19937 random(5503);
    for (const Block& b : blocks)
        for (const auto& [name, order] : orders)
            for (int earlier = 0; earlier < 3; ++earlier) {
                const int W = b.width + 6, H = b.height + 2;
                // Magnitude bytes index the weight table one to one, so the
                // weight of each pixel is set through its magnitude.
                std::vector<std::uint8_t> angle(W * H), magnitude(W * H);
                int weight[256];
                for (int m = 0; m < 256; ++m) weight[m] = m;
                const int n = b.width * b.height;
                for (int i = 0; i < W * H; ++i) {
                    angle[i] = static_cast<std::uint8_t>(random() % 256);
                    magnitude[i] = static_cast<std::uint8_t>(random() % 256);
                }
                for (int i = 0; i < n; ++i)
                    magnitude[(1 + i / b.width) * W + 5 + i % b.width] = static_cast<std::uint8_t>(order(i, n, random));
                GradientAgreement plain, fast;
                // None earlier, four small ones, or four above most.
                for (int k = 0; k < 4 && earlier > 0; ++k) plain.add(0, earlier == 1 ? 1 + k : 252 + k);
                fast = plain;
                const int reference = static_cast<int>(random() % 720) - 180;
                for (int y = 1; y < 1 + b.height; ++y)
                    for (int x = 5; x < 5 + b.width; ++x)
                        plain.add(orientationDistance(2 * angle[y * W + x], reference), weight[magnitude[y * W + x]]);
                addBlockAgreement(fast, angle.data(), magnitude.data(), weight, W, 5, 1, 5 + b.width, 1 + b.height,
                                  reference);
                const std::string where = std::to_string(b.width) + " x " + std::to_string(b.height) + " " + name +
                                          " earlier " + std::to_string(earlier);
                EXPECT_EQ(std::vector<int>(fast.largest, fast.largest + 4),
                          std::vector<int>(plain.largest, plain.largest + 4))
                    << where;
                EXPECT_EQ(fast.along, plain.along) << where;
                EXPECT_EQ(fast.across, plain.across) << where;
            }
}
