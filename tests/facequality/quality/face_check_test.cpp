#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "facequality/models/FaceSubspaces.h"
#include "facequality/quality/FaceCheck.h"

namespace {

using OMRA::CFaceCheck;

TEST(FaceCheck, CombinationOfTheEighteenSimilarities) {
    EXPECT_EQ(OMRA::CombineFeatureSimilarities(std::vector<float>(18, 1.0f)), 1.0f);
    EXPECT_EQ(OMRA::CombineFeatureSimilarities(std::vector<float>(18, 0.5f)), 0.0f);
    for (int n : {0, 17, 19}) EXPECT_EQ(OMRA::CombineFeatureSimilarities(std::vector<float>(n, 1.0f)), -1.0f) << n;
    // In between: c = (0.6 - 0.5) x 2.5 = 0.25, (0.611 c + 0.614) c.
    EXPECT_NEAR(OMRA::CombineFeatureSimilarities(std::vector<float>(18, 0.6f)), (0.611f * 0.25f + 0.614f) * 0.25f, 1e-6f);
}

// Each group of similarities (0..3, 4..11, 12..17) carries its own weight
// (0.78, 0.15, 0.07): raising one group above a neutral 0.5 moves c by 2.5 x
// its weight x the rise of the group's mean. One raised similarity of a
// group raises its mean by 0.5 / (group size).
TEST(FaceCheck, EachGroupOfSimilaritiesCarriesItsOwnWeight) {
    const auto result = [](float c) { return std::clamp((0.611f * std::min(c, 0.7f) + 0.614f) * c, 0.0f, 1.0f); };
    const struct {
        int from, to;  // similarities raised to 1.0
        float c;
    } cases[] = {
        {4, 12, 2.5f * 0.15f * 0.5f},        // the whole middle group: 0.1875
        {12, 18, 2.5f * 0.07f * 0.5f},       // the whole last group: 0.0875
        {0, 1, 2.5f * 0.78f * 0.5f / 4},     // one of the first four: 0.24375
        {3, 4, 2.5f * 0.78f * 0.5f / 4},
        {4, 5, 2.5f * 0.15f * 0.5f / 8},     // one of the middle eight
        {11, 12, 2.5f * 0.15f * 0.5f / 8},
        {12, 13, 2.5f * 0.07f * 0.5f / 6},   // one of the last six
        {17, 18, 2.5f * 0.07f * 0.5f / 6},
        {4, 18, 2.5f * 0.22f * 0.5f},        // both later groups: 0.275
    };
    for (const auto& c : cases) {
        std::vector<float> s(18, 0.5f);
        for (int i = c.from; i < c.to; ++i) s[static_cast<std::size_t>(i)] = 1.0f;
        EXPECT_NEAR(OMRA::CombineFeatureSimilarities(s), result(c.c), 1e-5f) << c.from << ".." << c.to;
    }
}

TEST(FaceCheck, RetriesShiftTheEyesInTheirOrder) {
    const int eyes[4] = {100, 120, 150, 120};  // d = 50: s = 5
    struct Try {
        int x1, y1, x2, y2;
    };
    std::vector<Try> tries;
    // Scores in call order; beyond the list, 0.
    const auto run = [&](std::vector<float> results, bool retry) {
        tries.clear();
        return OMRA::LikenessWithRetries(eyes, 0.4f, retry, [&](const int e[4]) {
            tries.push_back({e[0], e[1], e[2], e[3]});
            return tries.size() <= results.size() ? results[tries.size() - 1] : 0.0f;
        });
    };
    // No try passes: the first try, A, B, C, D, then V moved down from B (the better of A and B).
    EXPECT_EQ(run({0.3f, 0.32f, 0.35f, 0.1f, 0.2f, 0.25f}, true), 0.35f);
    ASSERT_EQ(tries.size(), 6u);
    const Try want[6] = {{100, 120, 150, 120}, {105, 120, 155, 120}, {95, 120, 145, 120},
                         {105, 120, 145, 120}, {95, 120, 155, 120},  {95, 125, 145, 125}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(tries[static_cast<std::size_t>(k)].x1, want[k].x1) << k;
        EXPECT_EQ(tries[static_cast<std::size_t>(k)].y1, want[k].y1) << k;
        EXPECT_EQ(tries[static_cast<std::size_t>(k)].x2, want[k].x2) << k;
        EXPECT_EQ(tries[static_cast<std::size_t>(k)].y2, want[k].y2) << k;
    }
    // Neither A nor B beats the first try: V keeps the given x.
    run({0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f}, true);
    EXPECT_EQ(tries.back().x1, 100);
    EXPECT_EQ(tries.back().y1, 125);
    // The first try above the threshold wins at once.
    EXPECT_EQ(run({0.3f, 0.1f, 0.9f}, true), 0.9f);
    EXPECT_EQ(tries.size(), 3u);
    // V above the threshold wins; no retries when switched off or passed.
    EXPECT_EQ(run({0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.5f}, true), 0.5f);
    EXPECT_EQ(run({0.3f}, false), 0.3f);
    EXPECT_EQ(tries.size(), 1u);
    EXPECT_EQ(run({0.4f}, true), 0.4f);
    EXPECT_EQ(tries.size(), 1u);
}

std::vector<unsigned char> Noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<std::size_t>(w) * h);
    for (auto& v : p) v = static_cast<unsigned char>(rng() & 0xff);
    return p;
}

TEST(FaceCheck, IdenticalEyesGiveMinusOneExceptForPosition) {
    const std::vector<unsigned char> image = Noise(200, 200, 1);
    CFaceCheck check;
    for (int type : {1, 3, 4, 5}) EXPECT_EQ(check.Check(image.data(), 200, 200, 100, 100, 100, 100, type), -1.0f) << type;
    EXPECT_GE(check.Check(image.data(), 200, 200, 100, 100, 100, 100, 2), 0.0f);
    EXPECT_EQ(check.Check(image.data(), 200, 200, 100, 100, 100, 100, 0), check.GetScore(2));
}

TEST(FaceCheck, TypeZeroTakesTheSmallestNonNegativeScore) {
    CFaceCheck check;
    const struct {
        float s[5];
        float want;
    } cases[] = {
        {{-1, -1, -1, -1, -1}, -1.0f},
        {{-1, -1, -1, -1, 0.3f}, 0.3f},   // only texture
        {{0.8f, 0.5f, 0.9f, 0.6f, 0.7f}, 0.5f},
        {{12.0f, 0.9f, -1, 0.95f, -1}, 0.9f},  // a likeness of 10 or more does not count
        {{12.0f, -1, -1, -1, -1}, 10.0f},
        {{0.0f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.0f},
    };
    for (const auto& c : cases) {
        std::copy(c.s, c.s + 5, check.scores);
        EXPECT_EQ(check.GetScore(0), c.want);
    }
    EXPECT_EQ(check.GetScore(6), -1.0f);
}

TEST(FaceCheck, GreyLevelSpreadAndEntropy) {
    CFaceCheck check;
    // Noise, smoothed by the two resamplings, still fills the box with far more
    // than 130 levels at a high entropy.
    const std::vector<unsigned char> noise = Noise(300, 300, 7);
    EXPECT_EQ(check.Check(noise.data(), 300, 300, 120, 140, 180, 140, 3), 1.0f);
    EXPECT_GT(check.Check(noise.data(), 300, 300, 120, 140, 180, 140, 4), 0.5f);
    // Extreme levels 0 and 255 are counted like any other.
    std::vector<unsigned char> halves(300 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) halves[static_cast<std::size_t>(y) * 300 + x] = x < 150 ? 0 : 255;
    EXPECT_EQ(check.Check(halves.data(), 300, 300, 120, 140, 180, 140, 3), 0.0f);
    EXPECT_EQ(check.Check(halves.data(), 300, 300, 120, 140, 180, 140, 4), 0.0f);
    // A flat image: one level, no entropy.
    const std::vector<unsigned char> flat(300 * 300, 90);
    EXPECT_EQ(check.Check(flat.data(), 300, 300, 120, 140, 180, 140, 3), 0.0f);
    EXPECT_EQ(check.Check(flat.data(), 300, 300, 120, 140, 180, 140, 4), 0.0f);
    EXPECT_TRUE(check.histogram.empty());
}

TEST(FaceCheck, EyesBetweenOneAndThreeApartThrowTheResamplerText) {
    const std::vector<unsigned char> image = Noise(100, 100, 3);
    CFaceCheck check;
    try {
        check.Check(image.data(), 100, 100, 50, 50, 52, 50, 1);
        FAIL() << "no throw";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Eye dist to small in makeCanonicalImageT()\n");
    }
}

TEST(FaceCheck, SharesOneModel) {
    CFaceCheck a, b;
    EXPECT_TRUE(a.subspace->basis.storage().sharesWith(b.subspace->basis.storage()));
    EXPECT_EQ(a.subspace, &OMRA::FaceCheckSubspace());
}

}  // namespace
