// Gaussian and Haar pyramids: depths from the single-precision logarithm,
// level sizes, the zero frame the smoothing leaves, the Haar bands' values
// and energy, and the raw filters under them.
#include "facequality/toolkit/Pyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/Kernels.h"

namespace {

using OMRA::ImageT;

template <class T>
ImageT<T> Pattern(int w, int h, unsigned seed) {
    ImageT<T> img;
    img.Create(1, w, h);
    std::mt19937 rng(seed);
    for (int i = 0; i < img.count; ++i) img.data[i] = static_cast<T>(20 + rng() % 216);
    return img;
}

template <class T>
T At(const ImageT<T>& img, int x, int y) {
    return img.data[static_cast<std::ptrdiff_t>(y) * img.width + x];
}

// Depths were chosen with the single-precision logarithm: 128 and 2048 fall
// just short of 7 and 11; every other power of two up to 8192 is exact.
TEST(Pyramid, SinglePrecisionLogarithmOfPowersOfTwo) {
    for (int k = 0; k <= 13; ++k) {
        const int want = (k == 7 || k == 11) ? k - 1 : k;
        EXPECT_EQ(OMRA::FloorLog2OfSize(static_cast<float>(1 << k)), want) << (1 << k);
        EXPECT_EQ(OMRA::CeilLog2OfSize(static_cast<float>(1 << k)), k) << (1 << k);
    }
}

TEST(Pyramid, LevelCountFromSizeAndMinimumSide) {
    struct Case {
        int w, h, minW, minH, levels;
    };
    for (const Case c : {Case{2048, 1536, 1024, 1024, 1}, Case{640, 480, 1024, 1024, 0}, Case{4096, 4096, 256, 256, 4},
                         // limited to floor(log2) of the smaller side
                         Case{64, 3, 1, 1, 1}, Case{128, 128, 1, 1, 6},
                         // no minimum side, no image: nothing, and no division
                         Case{640, 480, 0, 256, 0}, Case{640, 480, 256, -1, 0}, Case{0, 480, 256, 256, 0}})
        EXPECT_EQ(OMRA::PyramidLevelCount(c.w, c.h, c.minW, c.minH), c.levels)
            << c.w << " x " << c.h << " against " << c.minW << " x " << c.minH;
}

TEST(Pyramid, LevelsHalveTheRegionDownToTheLimit) {
    struct Case {
        int w, h, requested, limit;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {640, 480, 0, 8, {{320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 7}, {5, 3}, {2, 1}}},
        {640, 480, 3, 8, {{320, 240}, {160, 120}, {80, 60}}},
        {640, 480, 9, 8, {{320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 7}, {5, 3}, {2, 1}}},
        {128, 200, 0, 6, {{64, 100}, {32, 50}, {16, 25}, {8, 12}, {4, 6}, {2, 3}}},
        {256, 256, 0, 8, {{128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        {1, 50, 0, 0, {}},
    };
    for (const Case& c : cases) {
        ImageT<unsigned char> src = Pattern<unsigned char>(c.w, c.h, 1);
        OMRA::TImagePyramid<unsigned char, unsigned char> pyramid(&src);
        ASSERT_EQ(pyramid.Build(c.requested), 1);
        EXPECT_EQ(pyramid.levelLimit, c.limit) << c.w << " x " << c.h;
        ASSERT_EQ(pyramid.levelCount, static_cast<int>(c.sizes.size())) << c.w << " x " << c.h;
        for (int i = 0; i < pyramid.levelCount; ++i) {
            EXPECT_EQ(pyramid.levels[i].width, c.sizes[i].first) << c.w << " x " << c.h << " level " << i;
            EXPECT_EQ(pyramid.levels[i].height, c.sizes[i].second) << c.w << " x " << c.h << " level " << i;
        }
    }
    // The region, not the image, is decomposed.
    ImageT<unsigned char> big = Pattern<unsigned char>(300, 300, 2);
    big.SetROI(10, 20, 73, 67);
    OMRA::TImagePyramid<unsigned char, unsigned char> pyramid(&big);
    ASSERT_EQ(pyramid.Build(0), 1);
    ASSERT_EQ(pyramid.levelCount, 5);
    EXPECT_EQ(pyramid.levels[0].width, 32);
    EXPECT_EQ(pyramid.levels[0].height, 24);
}

TEST(Pyramid, NoSourceOrNoPixelsBuildsNothing) {
    OMRA::TImagePyramid<float, float> none(nullptr);
    EXPECT_EQ(none.Build(0), 0);
    EXPECT_EQ(none.levelCount, 0);
    ImageT<float> empty;
    OMRA::TImagePyramid<float, float> pyramid(&empty);
    EXPECT_EQ(pyramid.Build(0), 1);
    EXPECT_EQ(pyramid.levelCount, 0);
    OMRA::TWavePyramid wave;
    EXPECT_EQ(wave.Build(), 0);
}

// The 5-tap smoothing computes only the windows that fit, so level 0 of a
// 16 x 16 source keeps a frame of zeros: sampling the odd positions of the
// 2-pixel zero frame leaves its first and last rows and columns 0.
TEST(Pyramid, SmoothedLevelsCarryAZeroFrame) {
    const ImageT<unsigned char> src = Pattern<unsigned char>(16, 16, 3);
    OMRA::TImagePyramid<unsigned char, unsigned char> pyramid(&src);
    ASSERT_EQ(pyramid.Build(1), 1);
    const ImageT<unsigned char>& level = pyramid.levels[0];
    ASSERT_EQ(level.width, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool frame = x == 0 || y == 0 || x == 7 || y == 7;
            if (frame) {
                EXPECT_EQ(At(level, x, y), 0) << x << ", " << y;
            } else {
                EXPECT_GT(At(level, x, y), 0) << x << ", " << y;
            }
        }

    // 8 x 8: level 0 (4 x 4, 5 taps) holds values only in its inner 2 x 2;
    // level 1 takes 4 taps of sigma 1, whose one window sits at (2, 2) of
    // level 0 and so sees mostly the frame: nothing survives the odd
    // sampling; level 2 (2 taps, the mean of a 2 x 2 block of zeros) is 0.
    const ImageT<float> small = Pattern<float>(8, 8, 4);
    OMRA::TImagePyramid<float, float> floats(&small);
    ASSERT_EQ(floats.Build(0), 1);
    ASSERT_EQ(floats.levelCount, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool inner = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(At(floats.levels[0], x, y) != 0.0f, inner) << x << ", " << y;
        }
    for (int i = 0; i < floats.levels[1].count; ++i) EXPECT_EQ(floats.levels[1].data[i], 0.0f);
    EXPECT_EQ(floats.levels[2].data[0], 0.0f);
}

// 8-bit levels truncate after the row pass and again after the column pass:
// the value is not the truncated float smoothing.
TEST(Pyramid, EightBitSmoothingTruncatesEachPass) {
    ImageT<unsigned char> src;
    src.Create(1, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) src.data[y * 16 + x] = static_cast<unsigned char>((x * 37 + y * 91) % 256);
    ImageT<float> taps;
    taps.Create(1, 5, 1);
    taps.SetNormalizedGaussian1D(1.1f);
    ImageT<unsigned char> smoothed;
    OMRA::PyramidSmooth(src, smoothed, 5, 1.1f);
    int differs = 0;
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) {
            float cols = 0.0f, exact = 0.0f;
            for (int r = 0; r < 5; ++r) {
                float row = 0.0f;
                for (int c = 0; c < 5; ++c) row += static_cast<float>(At(src, x - 2 + c, y - 2 + r)) * taps.data[c];
                cols += static_cast<float>(static_cast<int>(row)) * taps.data[r];
                exact += row * taps.data[r];
            }
            ASSERT_EQ(At(smoothed, x, y), static_cast<int>(cols)) << x << ", " << y;
            differs += static_cast<int>(cols) != static_cast<int>(exact);
        }
    EXPECT_GT(differs, 0);  // the pattern shows the second truncation
}

TEST(Pyramid, DecimateKeepsTheLastPixelOfEachBlock) {
    ImageT<float> src;
    src.Create(1, 9, 7);
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<float>(i);
    src.SetROI(2, 1, 8, 6);  // 7 x 6: a trailing column is dropped
    ImageT<float> dst;
    OMRA::Decimate(src, dst, 2, 3);
    ASSERT_EQ(dst.width, 3);
    ASSERT_EQ(dst.height, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(At(dst, c, r), At(src, 2 + 2 * c + 1, 1 + 3 * r + 2));
    // Nothing to keep: the target is left alone.
    src.SetROI(0, 0, 0, 6);
    OMRA::Decimate(src, dst, 2, 1);
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 2);
}

TEST(Pyramid, RawConvolutionTurnsTheKernel) {
    ImageT<float> src;
    src.Create(1, 6, 3);
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<float>(i * i);
    const float kernel[3] = {1.0f, 0.0f, 0.0f};
    ImageT<float> dst;
    OMRA::Convolve2D(src, kernel, 3, 1, dst);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(At(dst, 0, y), 0.0f);
        EXPECT_EQ(At(dst, 5, y), 0.0f);
        for (int x = 1; x < 5; ++x) EXPECT_EQ(At(dst, x, y), At(src, x + 1, y));
    }
    const float taps[2] = {2.0f, 5.0f};
    ImageT<unsigned char> bytes;
    bytes.Create(1, 4, 1);
    for (int i = 0; i < 4; ++i) bytes.data[i] = static_cast<unsigned char>(10 * (i + 1));
    OMRA::ConvolveRows(bytes, taps, dst);
    EXPECT_EQ(At(dst, 0, 0), 0.0f);
    for (int x = 1; x < 4; ++x) EXPECT_EQ(At(dst, x, 0), 5.0f * bytes.data[x - 1] + 2.0f * bytes.data[x]);
}

constexpr float kHaarK = 0.7071f * 0.7071f;

TEST(WavePyramid, ConstantSourceHasOnlyAnApproximation) {
    ImageT<unsigned char> src;
    src.Create(1, 64, 48, static_cast<unsigned char>(100));
    OMRA::TWavePyramid wave;
    wave.source = &src;
    ASSERT_EQ(wave.Build(), 1);
    ASSERT_EQ(wave.levelCount, 3);
    for (int i = 0; i < wave.bandLL[0].count; ++i) {
        ASSERT_NEAR(wave.bandLL[0].data[i], 4.0f * kHaarK * 100.0f, 1e-3f);
        ASSERT_EQ(wave.bandLH[0].data[i], 0.0f);
        ASSERT_EQ(wave.bandHL[0].data[i], 0.0f);
        ASSERT_EQ(wave.bandHH[0].data[i], 0.0f);
    }
    const int sizes[3][2] = {{32, 24}, {16, 12}, {8, 6}};
    for (int i = 0; i < 3; ++i) {
        for (const ImageT<float>* band : {wave.bandLL, wave.bandLH, wave.bandHL, wave.bandHH}) {
            EXPECT_EQ(band[i].width, sizes[i][0]);
            EXPECT_EQ(band[i].height, sizes[i][1]);
        }
    }
    src.SetROI(3, 5, 8, 10);  // 6 x 6
    ASSERT_EQ(wave.Build(), 1);
    EXPECT_EQ(wave.levelCount, 2);
}

// Pairs are formed from the region's corner: a region starting at an odd
// column pairs p (at columns x0 + 2c) with q (at x0 + 2c + 1).
TEST(WavePyramid, ColumnPatternGivesAHorizontalDetail) {
    const int p = 180, q = 60;
    ImageT<unsigned char> src;
    src.Create(1, 41, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 41; ++x) src.data[y * 41 + x] = static_cast<unsigned char>((x - 1) % 2 == 0 ? p : q);
    src.SetROI(1, 2, 40, 29);
    OMRA::TWavePyramid wave;
    wave.source = &src;
    ASSERT_EQ(wave.Build(), 1);
    ASSERT_EQ(wave.bandHL[0].width, 20);
    for (int i = 0; i < wave.bandHL[0].count; ++i) {
        ASSERT_NEAR(wave.bandHL[0].data[i], 2.0f * kHaarK * (p - q), 1e-3f);
        ASSERT_EQ(wave.bandLH[0].data[i], 0.0f);
        ASSERT_EQ(wave.bandHH[0].data[i], 0.0f);
    }
}

// The four bands hold the source's energy scaled by (2 x 0.7071^2)^2; a
// second Build on the same object gives the same bands.
TEST(WavePyramid, KeepsEnergyAndRebuildsAlike) {
    const ImageT<unsigned char> src = Pattern<unsigned char>(64, 40, 5);
    OMRA::TWavePyramid wave;
    wave.source = &src;
    ASSERT_EQ(wave.Build(), 1);
    double in = 0.0, out = 0.0;
    for (int i = 0; i < src.count; ++i) in += static_cast<double>(src.data[i]) * src.data[i];
    for (const ImageT<float>* band : {wave.bandLL, wave.bandLH, wave.bandHL, wave.bandHH})
        for (int i = 0; i < band[0].count; ++i) out += static_cast<double>(band[0].data[i]) * band[0].data[i];
    const double factor = 4.0 * kHaarK * kHaarK;
    EXPECT_NEAR(out / in, factor, 1e-5);

    std::vector<std::vector<float>> first;
    for (int i = 0; i < wave.levelCount; ++i)
        for (const ImageT<float>* band : {wave.bandLL, wave.bandLH, wave.bandHL, wave.bandHH})
            first.emplace_back(band[i].data, band[i].data + band[i].count);
    ASSERT_EQ(wave.Build(), 1);
    std::size_t k = 0;
    for (int i = 0; i < wave.levelCount; ++i)
        for (const ImageT<float>* band : {wave.bandLL, wave.bandLH, wave.bandHL, wave.bandHH})
            EXPECT_EQ(std::vector<float>(band[i].data, band[i].data + band[i].count), first[k++]);
}

}  // namespace
