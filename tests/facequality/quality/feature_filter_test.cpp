/*
 * Tests the separable Gaussian-derivative filtering applied to face cuts. The cases cover how
 * kernels are built and trimmed, whether the symmetric fast path matches the general convolution,
 * how Detrend removes a ramp, and how face weight maps are built. They also cover
 * CFeatureTransformatorConvolve's transform, with its cached maps, its clones and its lock. Noise
 * supplies seeded random images so every comparison repeats exactly. The transform tests rely on
 * the filter rebuilding weight maps only when the cut size changes, and on it freeing its lock
 * when a step throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <random>
#include <vector>

#include "facequality/models/FaceMasks.h"
#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureFilter.h"

namespace {

using Torv::FeatureGeometry;

// Each case gives the tap count left after trimming and the position of the first kept tap. For
// example, type 0 with sigma 0.5 and length 10 spans positions -5..4 but keeps 6 taps, from -3 to
// 2.
TEST(FeatureFilter, KernelsAreTrimmedOfNegligibleEnds) {
    const struct {
        int type;
        float sigma;
        int length, taps, firstPosition;
    } cases[] = {
        {0, 0.5f, 10, 6, -3}, {1, 0.5f, 10, 6, -3}, {0, 1.0f, 10, 10, -5},
        {1, 0.45f, 13, 5, -2}, {1, 0.9f, 13, 9, -4},
    };
    for (const auto& c : cases) {
        const BVector<float> k = Torv::MakeGaussDerivativeKernel(c.type, c.sigma, c.length, 0.0001f);
        ASSERT_EQ(k.dimension(), c.taps) << c.type << " " << c.sigma << " " << c.length;
        // The first tap is the sample at firstPosition, before scaling by the Gaussian's sum.
        double sum = 0;
        // The normalising sum runs over the untrimmed length, so -5..4 for length 10 and -6..6 for
        // length 13. The exponent is capped at 37.
        for (int i = -(c.length / 2); i < c.length - c.length / 2; ++i)
            sum += std::exp(-std::min(i * i / (2.0 * c.sigma * c.sigma), 37.0));
        const double i = c.firstPosition, g = std::exp(-i * i / (2.0 * c.sigma * c.sigma));
        // Type 0 expects the plain Gaussian sample g, and type 1 expects g times i over sigma
        // squared. Both are divided by the full-length sum plus 0.00001.
        const double want = (c.type == 0 ? g : g * i / (c.sigma * c.sigma)) / (sum + 0.00001);
        EXPECT_NEAR(k[0], want, 1e-6 * std::fabs(want) + 1e-12);
    }
    // A negative type yields the one-tap identity kernel.
    const BVector<float> one = Torv::MakeGaussDerivativeKernel(-1, 0.5f, 10, 0.0001f);
    ASSERT_EQ(one.dimension(), 1);
    EXPECT_EQ(one[0], 1.0f);
    // The pair's code depends only on the two derivative orders checked here. The orders (1, 0)
    // give code 0.
    EXPECT_EQ(Torv::GaussDerivativeKernelPair(1, 1, 0.45f, 0.45f, 13, 0.0001f).code, 1);
    EXPECT_EQ(Torv::GaussDerivativeKernelPair(0, 1, 0.45f, 0.45f, 13, 0.0001f).code, 2);
    EXPECT_EQ(Torv::GaussDerivativeKernelPair(2, 0, 0.45f, 0.45f, 13, 0.0001f).code, 3);
    EXPECT_EQ(Torv::GaussDerivativeKernelPair(1, 0, 0.45f, 0.45f, 13, 0.0001f).code, 0);
}

// The same seed always gives the same image, with values uniform in [0, 255).
BImage<float> Noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 255.0f);
    BImage<float> image(w, h);
    float* p = image.writable();
    for (int i = 0; i < image.count(); ++i) p[i] = u(rng);
    return image;
}

TEST(FeatureFilter, SymmetryPathsEqualTheGeneralPath) {
    // Odd trimmed lengths, where the kernels really are (anti)symmetric.
    const BImage<float> image = Noise(23, 17, 3);
    const Torv::GaussDerivativeKernelPair pairs[] = {
        {1, 1, 0.45f, 0.45f, 13, 0.0001f},  // code 1
        {0, 1, 0.45f, 0.9f, 13, 0.0001f},   // code 2
        {2, 0, 0.9f, 0.45f, 13, 0.0001f},   // code 3
    };
    for (const auto& pair : pairs) {
        ASSERT_EQ(pair.x.dimension() % 2, 1);
        ASSERT_EQ(pair.y.dimension() % 2, 1);
        const BImage<float> fast = Torv::FilterSeparable(image, pair);
        const BImage<float> general = Torv::FilterSeparableGeneral(image, pair);
        ASSERT_EQ(fast.width(), 23);
        ASSERT_EQ(fast.height(), 17);
        // The tolerance absorbs float differences from the two paths summing in different orders.
        for (int i = 0; i < fast.count(); ++i)
            ASSERT_NEAR(fast.data()[i], general.data()[i], 1e-3f) << "code " << pair.code << " at " << i;
    }
}

TEST(FeatureFilter, DetrendRemovesAnExactRamp) {
    for (int mode : {Torv::kDetrendX, Torv::kDetrendY}) {
        BImage<float> ramp(24, 26);
        float* p = ramp.writable();
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < 24; ++x) p[y * 24 + x] = 40.0f + 3.0f * static_cast<float>(mode == 1 ? x : y);
        Torv::Detrend(ramp, mode, nullptr);
        const auto [lo, hi] = std::minmax_element(ramp.data(), ramp.data() + ramp.count());
        EXPECT_LT(*hi - *lo, 1e-3f) << "mode " << mode;
        // Detrend keeps the mean level and removes only the slope. The mean of x over 0..23 is
        // 11.5, giving 74.5. The mean of y over 0..25 is 12.5, giving 77.5.
        EXPECT_NEAR(*lo, 40.0f + 3.0f * (mode == 1 ? 11.5f : 12.5f), 1e-3f);
    }
    // With weights the slope is fitted where the weights are; a ramp is removed just as well.
    BImage<float> ramp(24, 25), weights(24, 25);
    float* p = ramp.writable();
    float* w = weights.writable();
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 24; ++x) {
            p[y * 24 + x] = 10.0f + 2.0f * static_cast<float>(x);
            // Only rows 13 to 24 carry weight. Because the ramp is exact, a slope fitted there
            // still flattens every row.
            w[y * 24 + x] = y > 12 ? 1.0f : 0.0f;
        }
    Torv::Detrend(ramp, Torv::kDetrendX, &weights);
    const auto [lo, hi] = std::minmax_element(ramp.data(), ramp.data() + ramp.count());
    EXPECT_LT(*hi - *lo, 1e-3f);
}

TEST(FeatureFilter, ConstantCutBecomes255AndSizeIsKept) {
    FeatureGeometry g{30, 20, 13, 5, 5, 2, -10, -11, false};
    Torv::CFeatureTransformatorConvolve filter(1, 1, 0.45f, 0.45f, 13, 1, &g, false);
    BImage<float> flat(30, 23);
    flat.fill(77.0f);
    std::vector<BImage<float>> out;
    filter.transform(out, flat, 1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].width(), 30);
    ASSERT_EQ(out[0].height(), 23);
    // A flat cut detrends to zeros, and equalisation then sends the whole image to 255.
    for (int i = 0; i < out[0].count(); ++i) EXPECT_FLOAT_EQ(out[0].data()[i], 255.0f);
    EXPECT_EQ(flat(0, 0), 77.0f);  // the input is never written
    // The filtered image before equalisation is all 0 (detrend, filter, normalise).
    BImage<float> v = flat;
    Torv::Detrend(v, 1, nullptr);
    Normalise(v.writable(), v.count(), 255.0f);
    // The check is exact: once detrending and normalising leave zeros, every tap product is zero.
    const BImage<float> filtered = Torv::FilterSeparable(v, {1, 1, 0.45f, 0.45f, 13, 0.0001f});
    for (int i = 0; i < filtered.count(); ++i) EXPECT_EQ(filtered.data()[i], 0.0f);
}

// Feature 0 of the bank (base 12, 24 x 25 at (-12, -6)) with the face check's
// margins 0 and the bank's default margins 3.
TEST(FeatureFilter, FaceMasksWeighFeatureZeroAtBothScales) {
    for (int margin : {0, 3})
        for (int scale : {1, 2}) {
            const FeatureGeometry g{12, 24, 25, margin, margin, 2, -12, -6, false};
            // Map size scales with the margins. With margin 3 at scale 2 the maps are 2 x 30 by 2
            // x 31, which is 60 x 62.
            const int w = scale * (24 + 2 * margin), h = scale * (25 + 2 * margin);
            BImage<float> a, b;
            Torv::BuildFeatureWeightMaps(g, w, h, scale, a, b);
            for (const BImage<float>* map : {&a, &b}) {
                ASSERT_EQ(map->width(), w);
                const auto [lo, hi] = std::minmax_element(map->data(), map->data() + map->count());
                EXPECT_EQ(*lo, 0.0f);
                EXPECT_FLOAT_EQ(*hi, 1.0f);
                // The top of the cut (above the eyes) weighs nothing, the
                // bottom middle (mouth) fully.
                EXPECT_EQ((*map)(w / 2, 0), 0.0f);
                // This row lies scale x (margin + 4) above the bottom. With margin 3 at scale 2
                // and h = 62, that is row 47.
                EXPECT_FLOAT_EQ((*map)(w / 2, h - 1 - scale * (margin + 4)), 1.0f) << margin << " " << scale;
            }
            // Mask A starts higher: a row that B leaves out but A weighs.
            int firstA = h, firstB = h;
            // Scanning upward, the last write wins, leaving the topmost weighted row of the middle
            // column. The value stays h if no row has weight.
            for (int y = h - 1; y >= 0; --y) {
                if (a(w / 2, y) > 0.0f) firstA = y;
                if (b(w / 2, y) > 0.0f) firstB = y;
            }
            EXPECT_LT(firstA, firstB);
        }
    // The masks themselves: symmetric about the eye midpoint, nothing at or
    // above the eye line.
    ASSERT_TRUE(Torv::FaceMaskTablesComplete());
    const unsigned char* masks[] = {Torv::FaceMaskA(), Torv::FaceMaskB()};
    for (const unsigned char* m : masks)
        for (int y = 0; y < Torv::kFaceMaskHeight; ++y)
            for (int x = 0; x < Torv::kFaceMaskWidth; ++x) {
                // The masks use a row stride of 96. Column x is compared with column 96 - x, so
                // column 0 has no partner and the mirror axis is column 48.
                const unsigned char v = m[y * 96 + x];
                ASSERT_TRUE(v == 0 || v == 255);
                if (y <= Torv::kFaceMaskEyeY) {
                    ASSERT_EQ(v, 0);
                }
                if (x >= 1) {
                    ASSERT_EQ(v, m[y * 96 + 96 - x]) << x << "," << y;
                }
            }
}

TEST(FeatureFilter, WeightedTransformCachesItsMapsAndClonesAgree) {
    const FeatureGeometry g{12, 24, 25, 3, 3, 2, -12, -6, false};
    // Constructed with its final flag true, the filter has no weight maps until its first
    // transform.
    Torv::CFeatureTransformatorConvolve filter(0, 1, 0.5f, 0.5f, 10, 1, &g, true);
    EXPECT_TRUE(filter.weightMapA().empty());
    const BImage<float> cut = Noise(60, 62, 5);
    std::vector<BImage<float>> first, second;
    // The 60 x 62 cut has the map size that feature 0 gets at scale 2 with margins 3 in the
    // previous test.
    filter.transform(first, cut, 2);
    ASSERT_EQ(filter.weightMapA().width(), 60);
    const BImage<float> cached = filter.weightMapA();
    for (int i = 0; i < first[0].count(); ++i) {
        ASSERT_TRUE(std::isfinite(first[0].data()[i]));
        ASSERT_GE(first[0].data()[i], 0.0f);
        ASSERT_LE(first[0].data()[i], 255.0f);
    }
    // A clone built on the same geometry must reproduce the output bit for bit.
    const auto copy = filter.clone(&g);
    copy->transform(second, cut, 2);
    for (int i = 0; i < first[0].count(); ++i) ASSERT_EQ(first[0].data()[i], second[0].data()[i]);
    filter.transform(second, cut, 2);
    // Shared storage shows that a second cut of the same size reused the cached map instead of
    // rebuilding it.
    EXPECT_TRUE(filter.weightMapA().storage().sharesWith(cached.storage()));  // built once
    // A cut of another size gets maps of its own size.
    filter.transform(second, Noise(30, 31, 6), 1);
    EXPECT_EQ(filter.weightMapA().width(), 30);
    EXPECT_EQ(filter.weightMapB().height(), 31);
}

TEST(FeatureFilter, ThrowingTransformReleasesItsLock) {
    const FeatureGeometry g{30, 20, 13, 5, 5, 2, -10, -11, false};
    Torv::CFeatureTransformatorConvolve filter(1, 1, 0.45f, 0.45f, 13, 1, &g, false);
    std::vector<BImage<float>> out;
    // An empty cut has no edge to pad: the padding throws inside the lock.
    EXPECT_THROW(filter.transform(out, BImage<float>(), 1), const char*);
    // If the failed transform had left its lock held, this second transform would block forever.
    auto second = std::async(std::launch::async, [&] {
        std::vector<BImage<float>> o;
        filter.transform(o, Noise(30, 23, 1), 1);
        return o.size();
    });
    if (second.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the second transform still waits for the lock";
        // Ending the process skips destructors. Otherwise the future's destructor would wait on
        // the stuck thread.
        std::_Exit(1);  // the waiting thread cannot be joined
    }
    EXPECT_EQ(second.get(), 1u);
}

}  // namespace
