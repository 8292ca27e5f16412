/*
 * Checks the Gaussian kernel generators and the Correlate2D and Convolve2D filters. Kernel makes a
 * zero-filled float image, and the Set* generators overwrite it in place, shaped as a row, a
 * column or a plane. The kernels then go to the filters with byte or float sources and with ImageT
 * or raw-pointer kernels. Output pixels whose window does not fit inside the source come out 0.
 * When the fourth argument is false, pixels outside the computed windows keep what the target held
 * before.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Kernels.h"

using namespace OMRA;

namespace {

// A zero-filled w x h float image that serves as a kernel before a generator fills it.
ImageT<float> Kernel(int w, int h) {
    ImageT<float> k;
    k.Create(1, w, h, 0.0f);
    return k;
}

// Sums in double so that rounding across 25 taps stays well under the 1e-6 tolerance.
double SumOf(const ImageT<float>& k) {
    double s = 0;
    for (int i = 0; i < k.count; ++i) s += k.data[i];
    return s;
}

TEST(GaussianKernels, ValuesAndNormalisation) {
    ImageT<float> g = Kernel(1, 5);
    g.SetGaussian1D(1.0f);
    // For sigma 1 the taps are exp(-x^2 / 2) at x = -2..2, not normalised, so the peak is exactly
    // 1.
    const float expect[5] = {std::exp(-2.0f), std::exp(-0.5f), 1.0f, std::exp(-0.5f), std::exp(-2.0f)};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(g.data[i], expect[i]);

    for (int n : {3, 9, 25}) {
        ImageT<float> row = Kernel(n, 1);
        row.SetNormalizedGaussian1D(n / 5.0f);
        EXPECT_NEAR(SumOf(row), 1.0, 1e-6) << n;
    }
    ImageT<float> plane = Kernel(4, 4);
    plane.SetGaussian2D(1.5f);
    EXPECT_NEAR(SumOf(plane), 1.0, 1e-6);
    // For an even size of 4 the peak falls at index 2 on each axis, and the plane is symmetric
    // about it.
    for (int i = 0; i < plane.count; ++i) EXPECT_LE(plane.data[i], plane.data[2 * 4 + 2]);  // centre (2, 2)
    EXPECT_FLOAT_EQ(plane.data[2 * 4 + 1], plane.data[1 * 4 + 2]);
}

TEST(GaussianKernels, DerivativesAreOddOrEvenWithZeroMean) {
    for (int n : {7, 15}) {
        ImageT<float> d1 = Kernel(n, 1), d2 = Kernel(1, n), d3 = Kernel(n, 1);
        d1.SetGaussianDerivative1D(2.0f);
        d2.SetGaussianSecondDerivative1D(2.0f);
        d3.SetGaussianThirdDerivative1D(2.0f);
        EXPECT_NEAR(SumOf(d1), 0.0, 1e-6);
        EXPECT_NEAR(SumOf(d2), 0.0, 1e-6);
        EXPECT_NEAR(SumOf(d3), 0.0, 1e-6);
        for (int i = 0; i < n; ++i) {
            // The first and third derivatives are odd about the centre and the second is even; all
            // three sum to 0.
            EXPECT_NEAR(d1.data[i], -d1.data[n - 1 - i], 1e-6f);
            EXPECT_NEAR(d2.data[i], d2.data[n - 1 - i], 1e-6f);
            EXPECT_NEAR(d3.data[i], -d3.data[n - 1 - i], 1e-6f);
        }
        EXPECT_GT(d1.data[0], 0.0f);  // falling edge detector: positive before the centre
    }
}

TEST(GaussianKernels, ShapeRules) {
    ImageT<float> square = Kernel(3, 3);
    square.data[0] = 42.0f;
    // A 3 x 3 kernel is neither a row nor a column, so these two generators throw
    // kKernelShapeError.
    EXPECT_THROW(square.SetNormalizedGaussian1D(1.0f), int);
    try {
        square.SetGaussianDerivative1D(1.0f);
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, kKernelShapeError);
    }
    square.SetGaussianSecondDerivative1D(1.0f);
    square.SetGaussianThirdDerivative1D(1.0f);
    square.SetGaussian1D(1.0f);
    // The other three generators return on a square kernel without throwing and leave its taps
    // untouched.
    EXPECT_EQ(square.data[0], 42.0f);
}

TEST(Filters, ValidRegionBandAndRegion) {
    ImageT<unsigned char> src;
    src.Create(1, 10, 10, 3);
    ImageT<float> k = Kernel(3, 3);
    k.Fill(1.0f);
    ImageT<float> dst;
    Correlate2D(k, src, dst);
    ASSERT_EQ(dst.width, 10);
    EXPECT_EQ(dst.data[0], 0.0f);
    EXPECT_EQ(dst.data[9 * 10 + 9], 0.0f);
    // Inside the border each 3 x 3 window of 3s sums to 9 x 3 = 27; the one-pixel border, where
    // the window does not fit, is 0.
    EXPECT_EQ(dst.data[1 * 10 + 1], 27.0f);
    EXPECT_EQ(dst.data[8 * 10 + 8], 27.0f);
    EXPECT_EQ(dst.roiX0, src.roiX0);
    EXPECT_EQ(dst.roiX1, src.roiX1);

    // Only the windows centred in the source region are computed.
    ImageT<float> fsrc;
    fsrc.Create(1, 10, 10, 1.0f);
    fsrc.SetROI(4, 4, 5, 5);
    ImageT<float> out;
    out.Create(1, 10, 10, -7.0f);
    // With false, only windows centred in the source ROI (4..5, 4..5) are written, each summing 9
    // ones; every other pixel keeps -7, and out takes the source ROI.
    Correlate2D(k, fsrc, out, false);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool valid = x >= 4 && x <= 5 && y >= 4 && y <= 5;
            EXPECT_EQ(out.data[y * 10 + x], valid ? 9.0f : -7.0f) << x << "," << y;
        }
    EXPECT_EQ(out.roiX0, 4);
    EXPECT_EQ(out.roiY1, 5);
}

TEST(Filters, ConvolutionTurnsTheKernel) {
    std::mt19937 rng(7);
    ImageT<float> src;
    src.Create(1, 8, 5);
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<float>(rng() % 100);
    ImageT<float> k = Kernel(3, 1);
    k.data[0] = 1.0f;
    ImageT<float> conv, corr;
    Convolve2D(k, src, conv);
    Correlate2D(k, src, corr);
    for (int y = 0; y < 5; ++y)
        for (int x = 1; x < 7; ++x) {
            // With the tap at index 0, convolution reads the right neighbour and correlation the
            // left one; x runs 1..6 because columns 0 and 7 have no full window.
            EXPECT_EQ(conv.data[y * 8 + x], src.data[y * 8 + x + 1]);
            EXPECT_EQ(corr.data[y * 8 + x], src.data[y * 8 + x - 1]);
        }

    // An impulse reproduces the kernel (convolution) or the kernel turned by
    // 180 degrees (correlation), for an asymmetric 3 x 5 kernel.
    ImageT<float> kk = Kernel(3, 5);
    for (int i = 0; i < kk.count; ++i) kk.data[i] = static_cast<float>(i + 1);
    ImageT<float> impulse;
    impulse.Create(1, 11, 11, 0.0f);
    impulse.data[5 * 11 + 5] = 1.0f;
    Convolve2D(kk, impulse, conv);
    std::vector<float> raw(kk.data, kk.data + kk.count);
    // This overload takes a raw kernel pointer with its width and height, here 3 x 5.
    Correlate2D(impulse, raw.data(), 3, 5, corr);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) {
            // Convolution places kernel (r, c) at (5 - 2 + r, 5 - 1 + c), and correlation places
            // it mirrored at (5 + 2 - r, 5 + 1 - c).
            EXPECT_EQ(conv.data[(5 - 2 + r) * 11 + 5 - 1 + c], kk.data[r * 3 + c]);
            EXPECT_EQ(corr.data[(5 + 2 - r) * 11 + 5 + 1 - c], kk.data[r * 3 + c]);
        }
}

TEST(Filters, SeparablePassesMatchTheTwoDimensionalGaussian) {
    std::mt19937 rng(11);
    ImageT<float> src;
    src.Create(1, 20, 16);
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<float>(rng() % 256);
    ImageT<float> row = Kernel(7, 1), col = Kernel(1, 7), plane = Kernel(7, 7);
    row.SetNormalizedGaussian1D(1.5f);
    col.SetNormalizedGaussian1D(1.5f);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) plane.data[r * 7 + c] = row.data[c] * col.data[r];
    ImageT<float> pass1, pass2, direct;
    Correlate2D(row, src, pass1);
    Correlate2D(col, pass1, pass2);
    Correlate2D(plane, src, direct);
    // With radius 3, x 3..16 and y 3..12 are where every window fits; 1e-3 allows for float
    // summation order.
    for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 17; ++x) EXPECT_NEAR(pass2.data[y * 20 + x], direct.data[y * 20 + x], 1e-3f);
}

TEST(Filters, KernelsLargerThanTheSourceOnlySizeTheOutput) {
    ImageT<float> k = Kernel(7, 7);
    k.Fill(1.0f);
    ImageT<float> src;
    src.Create(1, 5, 5, 1.0f);
    ImageT<unsigned char> bsrc;
    bsrc.Create(1, 5, 5, 1);
    // Every variant, including the two that used to trust the caller.
    for (int variant = 0; variant < 5; ++variant) {
        ImageT<float> dst;
        switch (variant) {
            case 0: Correlate2D(k, src, dst, true); break;
            case 1: Correlate2D(k, bsrc, dst, false); break;
            case 2: Correlate2D(k, src, dst); break;
            case 3: Convolve2D(k, src, dst); break;
            case 4: Correlate2D(src, k.data, 7, 7, dst); break;
        }
        ASSERT_EQ(dst.width, 5) << variant;
        // A 7 x 7 kernel has no fitting window in a 5 x 5 source, so each variant gives a 5 x 5
        // output of zeros.
        for (int i = 0; i < 25; ++i) EXPECT_EQ(dst.data[i], 0.0f) << variant;
    }
    // A source region at the image corner leaves no window: bounded, all 0.
    src.SetROI(0, 0, 0, 0);
    ImageT<float> k3 = Kernel(3, 3);
    k3.Fill(1.0f);
    ImageT<float> dst;
    // A 3 x 3 window centred at (0, 0) reaches outside the image, so nothing is computed.
    Correlate2D(k3, src, dst);
    EXPECT_EQ(dst.data[0], 0.0f);
}

}  // namespace
