// Point-spread functions: sides, values and sums of the four blur models.
#include "facequality/capture/PSFGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using OMRA::ImagePlainT;
using Gen = OMRA::PSFGenerator<float>;

double Sum(const ImagePlainT<float>& k) { return std::accumulate(k.data, k.data + k.width * k.height, 0.0); }
float At(const ImagePlainT<float>& k, int x, int y) { return k.data[y * k.width + x]; }

TEST(PSFGenerator, BoxSidesAreOddAndAtLeastThree) {
    const struct {
        float length;
        int side;
    } cases[] = {{10.0f, 11}, {2.9f, 3}, {0.0f, 3}, {-7.0f, 3}, {5.0f, 5}, {std::nanf(""), 3}};
    for (const auto& c : cases) {
        Gen g;
        g.type = Gen::kBox;
        g.length = c.length;
        ImagePlainT<float> k;
        g.Generate(k);
        ASSERT_EQ(k.width, c.side) << c.length;
        ASSERT_EQ(k.height, c.side);
        for (int i = 0; i < c.side * c.side; ++i) EXPECT_FLOAT_EQ(k.data[i], 1.0f / (c.side * c.side));
    }
}

TEST(PSFGenerator, GaussianDerivesSigmaFromTheSideAndKeepsIt) {
    Gen g;
    g.type = Gen::kGaussian;
    g.kernelSize = 7.0f;
    g.sigma = 0.0f;
    ImagePlainT<float> k;
    g.Generate(k);
    EXPECT_FLOAT_EQ(g.sigma, 7.0f / 6.0f);
    ASSERT_EQ(k.width, 7);
    EXPECT_NEAR(Sum(k), 1.0, 1e-6);
    // exp(-i^2 / sigma^2), not over 2 sigma^2.
    EXPECT_NEAR(At(k, 4, 3) / At(k, 3, 3), std::exp(-1.0 / (g.sigma * g.sigma)), 1e-6);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_LE(At(k, x, y), At(k, 3, 3));
            EXPECT_FLOAT_EQ(At(k, x, y), At(k, 6 - x, y));
            EXPECT_FLOAT_EQ(At(k, x, y), At(k, x, 6 - y));
        }
    // Type 2 is the same kernel, and a given sigma is kept.
    Gen g2 = g;
    g2.type = Gen::kGaussianToo;
    ImagePlainT<float> k2;
    g2.Generate(k2);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(k.data[i], k2.data[i]);
}

TEST(PSFGenerator, LineKernels) {
    // Angle 0: only the middle row, 1/9 each.
    {
        Gen g;
        g.type = Gen::kLine;
        g.length = 9.0f;
        g.angle = 0.0f;
        ImagePlainT<float> k;
        g.Generate(k);
        ASSERT_EQ(k.width, 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(At(k, x, y), y == 4 ? 1.0f / 9.0f : 0.0f) << x << "," << y;
    }
    // 90 degrees (0.01745 per degree leaves a cosine of 0.0003): column 4,
    // its ends 0.12 % short of 1/9 (their distance from the line is 4 c).
    {
        Gen g;
        g.type = Gen::kLine;
        g.length = 9.0f;
        g.angle = 90.0f;
        ImagePlainT<float> k;
        g.Generate(k);
        ASSERT_EQ(k.width, 9);
        for (int y = 0; y < 9; ++y) EXPECT_NEAR(At(k, 4, y), 1.0f / 9.0f, 1.0f / 9.0f * 1.5e-3f) << y;
    }
    // 45 degrees, length 10: the walk runs along x (cos 0.70721 > 0.707), the
    // pixels beside the centre count twice, so the kernel sums to about 0.941.
    {
        Gen g;
        g.type = Gen::kLine;
        g.length = 10.0f;
        g.angle = 45.0f;
        ImagePlainT<float> k;
        g.Generate(k);
        ASSERT_EQ(k.width, 7);
        EXPECT_NEAR(Sum(k), 0.941, 0.001);
        EXPECT_GT(At(k, 3, 2), 0.0f);
        EXPECT_FLOAT_EQ(At(k, 3, 2), At(k, 3, 4));
        // Down to the right: the diagonal carries the weight.
        EXPECT_GT(At(k, 5, 5), 10.0f * At(k, 5, 1));
    }
}

TEST(PSFGenerator, LineWithGaussianKeepsTheValidRegion) {
    Gen g;
    g.type = Gen::kLineGaussian;
    g.length = 11.0f;
    g.angle = 0.0f;
    g.kernelSize = 5.0f;
    ImagePlainT<float> k;
    g.Generate(k);
    ASSERT_EQ(k.width, 11);
    EXPECT_NEAR(Sum(k), 1.0, 1e-5);
    double inside = 0.0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) {
            if (x >= 2 && x <= 8 && y >= 2 && y <= 8)
                inside += At(k, x, y);
            else
                EXPECT_EQ(At(k, x, y), 0.0f);
        }
    EXPECT_NEAR(inside, 1.0, 1e-5);

    // Equal sides: one valid pixel, a delta.
    g.length = 5.0f;
    ImagePlainT<float> d;
    g.Generate(d);
    ASSERT_EQ(d.width, 5);
    for (int i = 0; i < 25; ++i) EXPECT_FLOAT_EQ(d.data[i], i == 12 ? 1.0f : 0.0f);
}

TEST(PSFGenerator, TypeSevenKeepsTheBufferAndOversizedModelsThrow) {
    Gen g;
    g.type = Gen::kBox;
    g.length = 3.0f;
    ImagePlainT<float> k;
    g.Generate(k);
    k.data[0] = 42.0f;
    g.type = Gen::kKeep;
    g.Generate(k);
    EXPECT_EQ(k.data[0], 42.0f);
    EXPECT_EQ(k.width, 3);

    for (const int type : {Gen::kBox, Gen::kGaussian, Gen::kLine}) {
        Gen big;
        big.type = type;
        big.length = big.kernelSize = 1e9f;
        int code = 0;
        try {
            big.Generate(k);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, OMRA::kAllocationError) << type;
    }
}

}  // namespace
