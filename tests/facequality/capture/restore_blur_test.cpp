// The restoration engine: its convolutions (direct against block FFT, the
// correlation as the adjoint), the deconvolution on a real blurred face, the
// token frame's geometry and what the output replaces.
#include "facequality/capture/TQualityRestoreBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/Pyramid.h"

namespace {

using OMRA::ImageT;
using OMRA::TQualityRestoreBlur;

// An lfw photo (250 x 250) with its annotated eyes, 42.5 pixels apart.
struct Photo {
    imageio::Image image;
    float eyes[4] = {102.25f, 113.25f, 144.75f, 112.75f};
};
const Photo& Sorkin() {
    static const Photo p = [] {
        Photo q;
        q.image = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Sorkin_0001.jpg"), 3);
        return q;
    }();
    return p;
}
imageio::Image Blurred(int channels, double sigma) {
    const imageio::Image& src = Sorkin().image;
    degrade::Planar p{src.width, src.height, 3, src.pixels};
    degrade::Blur(p, sigma);
    imageio::Image out;
    out.width = p.width;
    out.height = p.height;
    out.channels = 3;
    out.pixels = p.pixels;
    return channels == 1 ? imageio::toGrey(out) : out;
}

ImageT<float> RandomImage(int w, int h, std::uint32_t seed, int zeroBorder = 0) {
    ImageT<float> img;
    img.Create(1, w, h, 0.0f);
    for (int y = zeroBorder; y < h - zeroBorder; ++y)
        for (int x = zeroBorder; x < w - zeroBorder; ++x) {
            seed = seed * 1103515245u + 12345u;
            img.data[y * w + x] = static_cast<float>((seed >> 16) % 256);
        }
    return img;
}

void Gaussian(TQualityRestoreBlur& rb, float side) {
    rb.generator.type = OMRA::PSFGenerator<float>::kGaussian;
    rb.generator.kernelSize = side;
    rb.generator.sigma = 0.0f;
    rb.generator.Generate(rb.psf);
}

TEST(RestoreBlur, LaplacianKernelIsExact) {
    OMRA::ImagePadT<float> k;
    OMRA::MakeLaplacianKernel(k);
    ASSERT_EQ(k.width, 3);
    ASSERT_EQ(k.height, 3);
    const float want[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(k.data[i], want[i]);
}

TEST(RestoreBlur, DirectAndBlockFFTConvolutionAgreeAtTheSizeSwitch) {
    TQualityRestoreBlur rb;
    Gaussian(rb, 15.0f);
    ImageT<float> img = RandomImage(512, 300, 7);
    img.SetROI(40, 30, 470, 260);
    for (const bool correlate : {false, true}) {
        ImageT<float> direct, fft;
        rb.Convolve(img, rb.psf.data, 15, 15, direct, correlate);
        rb.Convolve(img, rb.psf.data, 15, 15, fft, correlate, true);
        ASSERT_EQ(direct.width, 512);
        double worst = 0.0;
        for (int i = 0; i < direct.count; ++i) worst = std::max(worst, double(std::fabs(direct.data[i] - fft.data[i])));
        EXPECT_LT(worst / 255.0, 1e-3) << correlate;
        EXPECT_EQ(direct.data[0], 0.0f);  // outside the region
        EXPECT_EQ(direct.roiX0, 40);
    }
    // One pixel wider and the size rule itself takes the transform.
    ImageT<float> wide = RandomImage(513, 300, 7), a, b;
    rb.Convolve(wide, rb.psf.data, 15, 15, a, false);
    rb.Convolve(wide, rb.psf.data, 15, 15, b, false, true);
    for (int i = 0; i < a.count; ++i) ASSERT_EQ(a.data[i], b.data[i]);
}

// The block transforms' work per pixel the convolution covers (the region
// grown by the kernel, within the image), whatever the kernel: the kernel's
// side grows with the eye distance, and blocks of a fixed side left a kernel
// of 25 to 32 pixels a few output pixels a block (hundreds of transformed
// points per pixel). Kernels up to the region's shorter side, on a whole
// 1000 x 1000 photo, a face box in it, and a face box of an lfw photo.
TEST(RestoreBlur, BlockTransformWorkFollowsTheRegionNotTheKernel) {
    struct Case {
        int width, height, x0, y0, x1, y1;
    } const cases[] = {{1000, 1000, 0, 0, 999, 999}, {1000, 1000, 430, 440, 569, 609}, {250, 250, 60, 50, 190, 230}};
    TQualityRestoreBlur rb;
    for (const Case& c : cases) {
        ImageT<float> src;
        src.Create(1, c.width, c.height, 0.0f);
        src.SetROI(c.x0, c.y0, c.x1, c.y1);
        const int w = c.x1 - c.x0 + 1, h = c.y1 - c.y0 + 1;
        double worst = 0.0;
        int worstSide = 0;
        for (int k = 1; k <= std::min(w, h); k += 2) {
            const int block = rb.BlockSideFor(src, k, k);
            const double covered = double(std::min(w + k - 1, c.width)) * std::min(h + k - 1, c.height);
            const double perPixel =
                OMRA::FFTBlockConvolutionPoints(c.width, c.height, c.x0, c.y0, c.x1, c.y1, k, k, block) / covered;
            if (perPixel > worst) worst = perPixel, worstSide = k;
        }
        EXPECT_LT(worst, 16.0) << c.width << " x " << c.height << " region from (" << c.x0 << ", " << c.y0
                               << "), kernel " << worstSide;
    }
}

// The block transform against the direct sum it stands for, for kernels
// past 16 pixels, where the blocks grow past 64 (to four kernel sides):
// out(x, y) = sum over a, b < k of I(x + k/2 - a, y + k/2 - b) h(a, b) in the
// region, 0 outside it; the correlation is the convolution with h reversed
// in both axes. The image is 0 outside its region, as the deconvolution's
// estimates and directions are. Odd sides, as the PSFs have; an uneven
// kernel, so that a flipped or shifted one shows. The direct sum is taken on
// every pixel of every 11th row of the region and of its first and last two.
TEST(RestoreBlur, BlockConvolutionEqualsTheDirectSumForLargeKernels) {
    constexpr int W = 640, H = 560, X0 = 60, Y0 = 50, X1 = 579, Y1 = 509;
    ImageT<float> img = RandomImage(W, H, 5);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x < X0 || x > X1 || y < Y0 || y > Y1) img.data[y * W + x] = 0.0f;
    img.SetROI(X0, Y0, X1, Y1);
    TQualityRestoreBlur rb;
    for (const int k : {15, 17, 33, 65, 99}) {
        std::vector<float> h(static_cast<std::size_t>(k) * k);
        std::uint32_t seed = 17u + static_cast<std::uint32_t>(k);
        double sum = 0.0;
        for (float& v : h) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<float>((seed >> 16) % 1000 + 1);
            sum += v;
        }
        for (float& v : h) v = static_cast<float>(v / sum);
        const int block = rb.BlockSideFor(img, k, k);
        EXPECT_GE(block, 4 * k) << k;
        for (const bool correlate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kernel " << k << ", block " << block
                                            << (correlate ? ", correlation" : ", convolution"));
            ImageT<float> out;
            rb.Convolve(img, h.data(), k, k, out, correlate, true);
            ASSERT_EQ(out.width, W);
            ASSERT_EQ(out.height, H);
            EXPECT_TRUE(out.roiX0 == X0 && out.roiY0 == Y0 && out.roiX1 == X1 && out.roiY1 == Y1);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    if (x >= X0 && x <= X1 && y >= Y0 && y <= Y1) continue;
                    ASSERT_EQ(out.data[y * W + x], 0.0f) << x << ", " << y;
                }
            double worst = 0.0;
            for (int y = Y0; y <= Y1; ++y) {
                if ((y - Y0) % 11 != 0 && y > Y0 + 1 && y < Y1 - 1) continue;
                for (int x = X0; x <= X1; ++x) {
                    double want = 0.0;
                    for (int b = 0; b < k; ++b) {
                        const float* row = img.data + (y + k / 2 - b) * W + x + k / 2;
                        for (int a = 0; a < k; ++a)
                            want += double(row[-a]) * (correlate ? h[(k - 1 - b) * k + (k - 1 - a)] : h[b * k + a]);
                    }
                    worst = std::max(worst, std::fabs(out.data[y * W + x] - want));
                }
            }
            EXPECT_LT(worst, 2e-4);
        }
    }
}

TEST(RestoreBlur, CorrelationIsTheAdjointOfTheConvolution) {
    TQualityRestoreBlur rb;
    rb.generator.type = OMRA::PSFGenerator<float>::kLine;
    rb.generator.length = 9.0f;
    rb.generator.angle = 30.0f;
    rb.generator.Generate(rb.psf);
    const int n = rb.psf.width;
    for (const bool fft : {false, true}) {
        ImageT<float> x = RandomImage(120, 90, 3, n), y = RandomImage(120, 90, 11, n), hx, hty;
        rb.Convolve(x, rb.psf.data, n, n, hx, false, fft);
        rb.Convolve(y, rb.psf.data, n, n, hty, true, fft);
        double a = 0.0, b = 0.0;
        for (int i = 0; i < x.count; ++i) {
            a += double(hx.data[i]) * y.data[i];
            b += double(x.data[i]) * hty.data[i];
        }
        EXPECT_NEAR(a / b, 1.0, 1e-5) << fft;
    }
}

// A grey image as the deconvolution's observed plane, with a region.
ImageT<unsigned char> Observed(const imageio::Image& grey, int x0, int y0, int x1, int y1) {
    ImageT<unsigned char> observed;
    observed.Create(1, grey.width, grey.height);
    std::copy(grey.pixels.begin(), grey.pixels.end(), observed.data);
    observed.SetROI(x0, y0, x1, y1);
    return observed;
}

TEST(RestoreBlur, ZeroIterationsGiveTheInputAndLeaveThePSF) {
    const imageio::Image grey = Blurred(1, 2.0);
    const ImageT<unsigned char> observed = Observed(grey, 40, 30, 200, 210);
    TQualityRestoreBlur rb;
    Gaussian(rb, 9.0f);
    const std::vector<float> before(rb.psf.data, rb.psf.data + 81);
    ImageT<float> estimate;
    rb.DeconvolvePlane(observed, estimate, 0);
    for (int i = 0; i < 81; ++i) EXPECT_EQ(rb.psf.data[i], before[i]);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            const bool in = x >= 40 && x <= 200 && y >= 30 && y <= 210;
            ASSERT_EQ(estimate.data[y * grey.width + x], in ? float(grey.pixels[y * grey.width + x]) : 0.0f);
        }
}

// ||y - h * x|| over the region after n iterations, with the PSF they refined.
double Residual(int n, int coarseLevel) {
    const imageio::Image grey = Blurred(1, 2.5);
    const ImageT<unsigned char> observed = Observed(grey, 50, 30, 196, 208);
    TQualityRestoreBlur rb;
    rb.coarseLevel = coarseLevel;
    Gaussian(rb, 9.0f);
    ImageT<float> estimate, model;
    rb.DeconvolvePlane(observed, estimate, n);
    rb.Convolve(estimate, rb.psf.data, rb.psf.width, rb.psf.height, model, false);
    double s = 0.0;
    // Away from the region's edge, where the estimate meets the zeros outside.
    for (int y = 45; y <= 193; ++y)
        for (int x = 65; x <= 181; ++x) {
            const double r = observed.data[y * grey.width + x] - model.data[y * grey.width + x];
            s += r * r;
        }
    return std::sqrt(s);
}

TEST(RestoreBlur, DeconvolutionOfARealBlurredFaceLowersTheDataResidual) {
    for (const int level : {0, 3}) {
        const double r0 = Residual(0, level), r3 = Residual(3, level);
        EXPECT_LT(r3, 0.7 * r0) << level;
    }
}

TEST(RestoreBlur, RestorationTypesAndTheirPyramidLevel) {
    const struct {
        int type, coarse, preset;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}, {4, 0, 5}, {7, 3, 5}, {8, 0, 0}, {-2, 0, 0}};
    for (const auto& c : cases) {
        TQualityRestoreBlur rb;
        rb.SetRestorationType(c.type);
        EXPECT_EQ(rb.coarseLevel, c.coarse) << c.type;
        EXPECT_EQ(rb.roiPreset, c.preset) << c.type;
        EXPECT_EQ(rb.useROI, 1);
    }
    // Level 3 works on sides up to 256: a 300 x 360 face box one level down.
    EXPECT_EQ(OMRA::PyramidLevelCount(300, 360, 256, 256), 1);
    EXPECT_EQ(OMRA::PyramidLevelCount(200, 250, 256, 256), 0);
}

TEST(RestoreBlur, TokenFrameGeometry) {
    TQualityRestoreBlur rb;
    std::vector<unsigned char> px(480 * 640, 100);
    rb.SetImage(px.data(), 480, 640, 1);
    rb.SetEyes(180, 288, 299, 288);
    EXPECT_TRUE(rb.IsTokenGeometry());
    rb.SetEyes(178, 290, 299, 288);  // |288 - 290| + |180 - 178| = 4
    EXPECT_FALSE(rb.IsTokenGeometry());

    const struct {
        int d, w, h, x1, x2, y;
    } cases[] = {{100, 360, 480, 135, 224, 216}, {45, 240, 320, 90, 149, 144}, {120, 480, 640, 180, 299, 288}};
    for (const auto& c : cases) {
        rb.SetTokenEyeDistance(c.d);
        EXPECT_EQ(rb.token.width, c.w) << c.d;
        EXPECT_EQ(rb.token.height, c.h) << c.d;
        int x1, y1, x2, y2;
        rb.GetTokenEyes(x1, y1, x2, y2);
        EXPECT_EQ(x1, c.x1) << c.d;
        EXPECT_EQ(x2, c.x2) << c.d;
        EXPECT_EQ(y1, c.y) << c.d;
        EXPECT_EQ(y2, c.y) << c.d;
    }
}

TEST(RestoreBlur, OutputReplacesTheShrunkRegionOnly) {
    const imageio::Image colour = Blurred(3, 2.0);
    TQualityRestoreBlur rb;
    rb.SetImage(const_cast<unsigned char*>(colour.pixels.data()), colour.width, colour.height, 3);
    rb.colourOutput = 1;
    rb.iterations = 2;
    rb.useROI = 1;
    rb.roiPreset = -1;
    rb.SetROI(60, 50, 159, 169);  // 100 x 120
    rb.generator.type = OMRA::PSFGenerator<float>::kGaussian;
    rb.generator.kernelSize = 11.0f;
    rb.RestoreInSourceFrame();
    ASSERT_NE(rb.rgbOutput.data, nullptr);
    EXPECT_EQ(rb.roiTopLeft.x, 71);
    EXPECT_EQ(rb.roiTopLeft.y, 61);
    EXPECT_EQ(rb.roiBottomRight.x - rb.roiTopLeft.x + 1, 78);
    EXPECT_EQ(rb.roiBottomRight.y - rb.roiTopLeft.y + 1, 98);
    int changedInside = 0;
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            const bool in = x >= 71 && x <= 148 && y >= 61 && y <= 158;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * colour.width + x) * 3 + c;
                if (!in) {
                    ASSERT_EQ(rb.rgbOutput.data[i], colour.pixels[i]) << x << "," << y;
                }
                changedInside += in && rb.rgbOutput.data[i] != colour.pixels[i];
            }
        }
    EXPECT_GT(changedInside, 78 * 98);
}

TEST(RestoreBlur, RegionsThatLeaveNothingToRestoreGiveNoOutput) {
    std::vector<unsigned char> px(200 * 150, 90);
    const struct {
        int x0, y0, x1, y1;
    } boxes[] = {{50, 40, 71, 120}, {100, 100, 90, 120}, {300, 300, 400, 400}};  // 22 wide < 2 x 11 + 1
    for (const auto& b : boxes) {
        TQualityRestoreBlur rb;
        rb.SetImage(px.data(), 200, 150, 1);
        rb.useROI = 1;
        rb.roiPreset = -1;
        rb.SetROI(b.x0, b.y0, b.x1, b.y1);
        rb.generator.type = OMRA::PSFGenerator<float>::kGaussian;
        rb.generator.kernelSize = 11.0f;
        rb.RestoreInSourceFrame();
        EXPECT_EQ(rb.greyOutput.data, nullptr) << b.x0;
    }
    // A flat plane (no variance anywhere) restores to itself, without NaN.
    TQualityRestoreBlur rb;
    rb.SetImage(px.data(), 200, 150, 1);
    rb.SetRestorationType(3);
    rb.generator.type = OMRA::PSFGenerator<float>::kGaussian;
    rb.generator.kernelSize = 5.0f;
    rb.RestoreInSourceFrame();
    ASSERT_NE(rb.greyOutput.data, nullptr);
    for (int i = 0; i < rb.greyOutput.count; ++i) ASSERT_NEAR(rb.greyOutput.data[i], 90, 1) << i;
}

TEST(RestoreBlur, TokenFrameRestorationGivesATokenImage) {
    for (const int channels : {1, 3}) {
        const imageio::Image photo = Blurred(channels, 2.0);
        TQualityRestoreBlur rb;
        rb.SetImage(const_cast<unsigned char*>(photo.pixels.data()), photo.width, photo.height, channels);
        const float* e = Sorkin().eyes;
        rb.SetEyes(e[0], e[1], e[2], e[3]);
        rb.SetRestorationType(7);
        rb.iterations = 1;
        rb.colourOutput = 1;
        rb.generator.type = OMRA::PSFGenerator<float>::kLine;
        rb.generator.length = 7.0f;
        rb.generator.angle = 45.0f;
        rb.SetTokenEyeDistance(60);
        EXPECT_EQ(rb.Compute(1), 0.0f);
        const int w = channels == 3 ? rb.rgbOutput.width : rb.greyOutput.width;
        const int h = channels == 3 ? rb.rgbOutput.height : rb.greyOutput.height;
        EXPECT_EQ(w, 240) << channels;
        EXPECT_EQ(h, 320) << channels;
        // The face box around the token eyes (90, 144) and (149, 144), less
        // the PSF width.
        EXPECT_EQ(rb.roiTopLeft.x, 90 - 73 + rb.psf.width);
        EXPECT_EQ(rb.roiTopLeft.y, 144 - 118 + rb.psf.width);
    }
}

}  // namespace
