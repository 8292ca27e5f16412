// Spectra of images and FFT convolution: sizes, round trips, and convolution
// against a direct sum on real face pixels.
#include "facequality/toolkit/FrequencyDomain.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "tools/imageio/imageio.h"
#include "support/testdata.h"

namespace {

using OMRA::ImageT;

// Copies the decoded test-data face into an owned one-channel image; only the first width x height
// bytes of the decoded buffer are taken, so the read asks for one channel.
ImageT<unsigned char> loadFace() {
    // 168 x 192 grey face under frontal light.
    imageio::Image img = imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"), 1);
    ImageT<unsigned char> out;
    out.Create(1, img.width, img.height);
    std::copy(img.pixels.begin(), img.pixels.begin() + out.count, out.data);
    return out;
}

// Fills a fresh image with values in [-100, 100) from a seeded generator, so each seed gives the
// same pixels on every run.
ImageT<float> randomFloat(int w, int h, unsigned seed) {
    ImageT<float> img;
    img.Create(1, w, h);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    for (int i = 0; i < img.count; ++i) img.data[i] = dist(gen);
    return img;
}

// Kernel taps are non-negative, drawn from [0, 1) with a fixed seed.
std::vector<float> randomKernel(int kw, int kh, unsigned seed) {
    std::vector<float> k(kw * kh);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (float& v : k) v = dist(gen);
    return k;
}

// Turns an int thrown by f into a return value; 0 means f returned normally, which is how the
// refusal tests tell an argument error from a silent pass.
int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// The forward transform pads each region side to the next power of two, counting complex columns:
// a 100 x 60 region becomes 128 x 64 complex values, stored as 256 x 64 floats of interleaved real
// and imaginary parts.
TEST(Spectrum, ForwardPadsToPowersOfTwoAndMatchesFftw) {
    struct Case {
        int w, h, wantWidth, wantHeight;
    };
    for (Case c : {Case{100, 60, 256, 64}, Case{128, 64, 256, 64}, Case{1, 1, 2, 1}, Case{3, 17, 8, 32}}) {
        // The image is larger than its region by 7 and 5 pixels, so pixels outside the region must
        // not reach the spectrum.
        ImageT<float> img = randomFloat(c.w + 7, c.h + 5, c.w);
        img.SetROI(3, 2, 3 + c.w - 1, 2 + c.h - 1);
        ImageT<float> spectrum;
        OMRA::FFT2D(img, spectrum, -1);
        ASSERT_EQ(spectrum.width, c.wantWidth);
        ASSERT_EQ(spectrum.height, c.wantHeight);
        const int cols = c.wantWidth / 2, rows = c.wantHeight;
        // FFTW's backward transform carries the same exp(+...) kernel as our forward.
        std::vector<fftwf_complex> buf(size_t(cols) * rows);
        for (auto& v : buf) v[0] = v[1] = 0.0f;
        // The region lands in the top-left corner of a zero-filled grid, which is the layout the
        // spectrum is compared against.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) buf[size_t(y) * cols + x][0] = *img.PixelAt(3 + x, 2 + y);
        fftwf_plan p = fftwf_plan_dft_2d(rows, cols, buf.data(), buf.data(), FFTW_BACKWARD, FFTW_ESTIMATE);
        fftwf_execute(p);
        fftwf_destroy_plan(p);
        double num = 0, den = 0;
        for (size_t i = 0; i < buf.size(); ++i)
            for (int k = 0; k < 2; ++k) {
                const double d = spectrum.data[2 * i + k] - buf[i][k];
                num += d * d;
                den += double(buf[i][k]) * buf[i][k];
            }
        // Relative root-mean-square error over every real and imaginary value, since absolute
        // values grow with the region size.
        EXPECT_LT(std::sqrt(num / den), 2e-6) << c.w << " x " << c.h;
    }
}

// A forward then inverse pass restores each region pixel to within 1e-3, so the inverse carries
// the 1 / (rows x columns) scaling; pixels outside the region are never written.
TEST(Spectrum, ForwardThenInverseRestoresTheRegionOnly) {
    ImageT<float> img = randomFloat(90, 70, 5);
    ImageT<float> original(img);
    img.SetROI(10, 20, 59, 44);
    ImageT<float> spectrum;
    OMRA::FFT2D(img, spectrum, -1);
    for (int i = 0; i < img.count; ++i) img.data[i] = -999.0f;  // only the region comes back
    OMRA::FFT2D(img, spectrum, +1);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            if (img.InROI(x, y))
                EXPECT_NEAR(*img.PixelAt(x, y), *original.PixelAt(x, y), 1e-3) << x << "," << y;
            else
                EXPECT_EQ(*img.PixelAt(x, y), -999.0f);
        }
    // Other direction codes do nothing.
    ImageT<float> before(spectrum);
    OMRA::FFT2D(img, spectrum, 0);
    OMRA::FFT2D(img, spectrum, 2);
    EXPECT_TRUE(std::equal(spectrum.data, spectrum.data + spectrum.count, before.data));
}

// out(x, y) = sum k(a, b) I(x + kw/2 - a, y + kh/2 - b), I zero outside the region.
float directConvolution(const ImageT<unsigned char>& img, const std::vector<float>& k, int kw, int kh,
                        int x, int y) {
    double s = 0;
    for (int b = 0; b < kh; ++b)
        for (int a = 0; a < kw; ++a) {
            // The kernel is flipped and centred at (kw / 2, kh / 2): for a 5 x 3 kernel, tap (0,
            // 0) reads I(x + 2, y + 1) and tap (4, 2) reads I(x - 2, y - 1).
            const int sx = x + kw / 2 - a, sy = y + kh / 2 - b;
            if (img.InROI(sx, sy)) s += double(k[b * kw + a]) * *img.PixelAt(sx, sy);
        }
    return float(s);
}

// Pixels outside the region 30..129 x 40..159 count as zero, as in the direct sum; the cases are a
// single unit tap, an odd 5 x 3, an even 4 x 4 centred at (2, 2), and 9 x 9.
TEST(Spectrum, ConvolveFFTMatchesTheDirectSumOverTheRegion) {
    ImageT<unsigned char> face = loadFace();
    face.SetROI(30, 40, 129, 159);
    struct K {
        int kw, kh;
    };
    for (K k : {K{1, 1}, K{5, 3}, K{4, 4}, K{9, 9}}) {
        std::vector<float> kernel = k.kw == 1 ? std::vector<float>{1.0f} : randomKernel(k.kw, k.kh, k.kw);
        ImageT<float> out;
        OMRA::ConvolveFFT(face, kernel.data(), k.kw, k.kh, out);
        EXPECT_EQ(out.width, face.width);
        EXPECT_EQ(out.roiX0, 30);
        EXPECT_EQ(out.roiY1, 159);
        float worst = 0;
        for (int y = 40; y <= 159; ++y)
            for (int x = 30; x <= 129; ++x)
                worst = std::max(worst, std::fabs(*out.PixelAt(x, y) -
                                                  directConvolution(face, kernel, k.kw, k.kh, x, y)));
        EXPECT_LT(worst, 0.02f) << k.kw << " x " << k.kh;
    }
}

// Block convolution: inside the valid rectangle out(x, y) = sum k(a, b)
// image(x + kw - 1 - u - a, y + kh - 1 - t - b) with real image pixels; 0 outside it.
TEST(Spectrum, ConvolveFFTBlocksMatchesTheDirectSumInsideAndZeroOutside) {
    struct Case {
        int kw, kh, block;
        int x0, y0, x1, y1;  // x1 < 0: no smaller ROI
        int rows = 0;        // above 0: the image is the face's top rows only
        // With rows set, the copied rows become columns, giving a strip as tall as the face is
        // wide and rows pixels across.
        bool transposed = false;
    };
    // {1, 1, 16, 20, 20, 52, 52}: the region ends exactly one block step after it
    // starts, so the last row and column need a block of their own. The strips
    // (12 rows, and 12 columns) are transformed in blocks of their own short
    // side, many of them along the long one.
    for (Case c : {Case{7, 7, 32, 20, 25, 140, 170}, Case{7, 5, 64, 0, 0, -1, -1},
                   Case{1, 1, 16, 20, 25, 140, 170}, Case{1, 1, 16, 20, 20, 52, 52},
                   Case{1, 1, 32, 0, 0, -1, -1}, Case{4, 6, 32, 20, 25, 140, 170},
                   Case{15, 15, 300, 20, 25, 140, 170}, Case{15, 15, 300, 0, 0, -1, -1, 12},
                   Case{15, 11, 300, 0, 0, -1, -1, 12, true}, Case{9, 9, 64, 10, 2, 150, 9, 12}}) {
        ImageT<unsigned char> face = loadFace();
        if (c.rows > 0) {
            ImageT<unsigned char> strip;
            strip.Create(1, c.transposed ? c.rows : face.width, c.transposed ? face.width : c.rows);
            for (int y = 0; y < c.rows; ++y)
                for (int x = 0; x < face.width; ++x)
                    *(c.transposed ? strip.PixelAt(y, x) : strip.PixelAt(x, y)) = *face.PixelAt(x, y);
            face = strip;
        }
        if (c.x1 >= 0)
            face.SetROI(c.x0, c.y0, c.x1, c.y1);
        else
            face.SetFullROI();
        const int x0 = face.roiX0, y0 = face.roiY0, x1 = face.roiX1, y1 = face.roiY1;
        std::vector<float> kernel = c.kw == 1 ? std::vector<float>{1.0f} : randomKernel(c.kw, c.kh, c.block);
        ImageT<float> out;
        OMRA::ConvolveFFTBlocks(face, kernel.data(), c.kw, c.kh, out, c.block);
        // u and t are the kernel's centre offsets; I, L, K and J widen the region by the kernel's
        // reach and clip it to the image.
        const int u = c.kw / 2, t = c.kh / 2;
        const int I = std::max(x0 - u, 0), L = std::max(y0 - t, 0);
        const int K = std::min(x1 + c.kw - 1 - u, face.width - 1), J = std::min(y1 + c.kh - 1 - t, face.height - 1);
        // The valid rectangle is where every tap falls inside that clipped area: with the full 168
        // x 192 face and a 7 x 5 kernel, u = 3, t = 2, I = L = 0, K = 167, J = 191, so x runs
        // 3..164 and y 2..189; an unclipped region gives the region itself.
        const int vx0 = I + u, vy0 = L + t, vx1 = K - c.kw + 1 + u, vy1 = J - c.kh + 1 + t;
        float worst = 0;
        int nonZeroOutside = 0;
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x) {
                const float got = *out.PixelAt(x, y);
                // Outside the valid rectangle the output must be exactly 0, not a partial sum.
                if (x < vx0 || x > vx1 || y < vy0 || y > vy1) {
                    nonZeroOutside += got != 0.0f;
                    continue;
                }
                // Unlike ConvolveFFT, real image pixels outside the region enter this sum; x >=
                // vx0 gives x - u >= 0 and x <= vx1 gives x + kw - 1 - u <= K, so no index check
                // is needed.
                double s = 0;
                for (int b = 0; b < c.kh; ++b)
                    for (int a = 0; a < c.kw; ++a)
                        s += double(kernel[b * c.kw + a]) *
                             *face.PixelAt(x + c.kw - 1 - u - a, y + c.kh - 1 - t - b);
                worst = std::max(worst, float(std::fabs(got - s)));
            }
        EXPECT_LT(worst, 0.05f) << c.kw << " x " << c.kh << " block " << c.block;
        EXPECT_EQ(nonZeroOutside, 0);
        // The image's ROI is untouched and out carries the same one.
        EXPECT_EQ(face.roiX0, x0);
        EXPECT_EQ(face.roiY1, y1);
        EXPECT_TRUE(out.roiActive);
        EXPECT_EQ(out.roiX0, x0);
        EXPECT_EQ(out.roiY0, y0);
        EXPECT_EQ(out.roiX1, x1);
        EXPECT_EQ(out.roiY1, y1);
    }
}

// The fallback must match ConvolveFFT exactly over the region, hence ASSERT_EQ rather than a
// tolerance.
TEST(Spectrum, ConvolveFFTBlocksWithTooSmallABlockFallsBackToTheWholeRegion) {
    ImageT<unsigned char> face = loadFace();
    face.SetROI(10, 10, 99, 119);
    std::vector<float> kernel = randomKernel(9, 9, 3);
    ImageT<float> whole, blocks;
    OMRA::ConvolveFFT(face, kernel.data(), 9, 9, whole);
    OMRA::ConvolveFFTBlocks(face, kernel.data(), 9, 9, blocks, 16);  // 16 - 18 + 2 < 1
    for (int y = 10; y <= 119; ++y)
        for (int x = 10; x <= 99; ++x) ASSERT_EQ(*blocks.PixelAt(x, y), *whole.PixelAt(x, y));
}

// A 4 x 2 image holding 0..7: the top-left pair 0, 1 trades places with the bottom-right 6, 7, and
// 2, 3 with 4, 5.
TEST(Spectrum, SwapQuadrantsExchangesDiagonalQuadrantsAndRefusesOddSides) {
    ImageT<float> img;
    img.Create(1, 4, 2);
    for (int i = 0; i < 8; ++i) img.data[i] = float(i);
    OMRA::SwapQuadrants(img);
    const float want[8] = {6, 7, 4, 5, 2, 3, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(img.data[i], want[i]);
    ImageT<float> spectrum = randomFloat(64, 32, 1);
    ImageT<float> copy(spectrum);
    OMRA::SwapQuadrants(spectrum);
    OMRA::SwapQuadrants(spectrum);
    EXPECT_TRUE(std::equal(spectrum.data, spectrum.data + spectrum.count, copy.data));
    // An odd side in either direction is refused with the argument error before any pixel moves.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{5, 4}, {4, 3}, {1, 1}}) {
        ImageT<float> odd = randomFloat(w, h, 2);
        ImageT<float> before(odd);
        EXPECT_EQ(codeOf([&] { OMRA::SwapQuadrants(odd); }), OMRA::kFFTArgumentError);
        EXPECT_TRUE(std::equal(odd.data, odd.data + odd.count, before.data));
    }
}

TEST(Spectrum, PolarFormsRoundTripAndMagnitudeFollowsTheRoi) {
    ImageT<float> img = randomFloat(40, 30, 8);
    ImageT<float> spectrum;
    // A 40 x 30 image pads to 64 x 32 complex values, 128 floats wide; magnitude and phase hold
    // one float per complex value, so 64 wide.
    OMRA::FFT2D(img, spectrum, -1);  // 128 x 32 floats
    ImageT<float> magnitude, phase, back;
    OMRA::SpectrumToPolar(spectrum, magnitude, phase);
    ASSERT_EQ(magnitude.width, 64);
    ASSERT_EQ(phase.height, 32);
    OMRA::PolarToSpectrum(magnitude, phase, back);
    ASSERT_EQ(back.width, 128);
    for (int i = 0; i < spectrum.count; ++i)
        ASSERT_NEAR(back.data[i], spectrum.data[i], 1e-6f * (1.0f + magnitude.data[i / 2]));

    // Float columns 10..41 are complex columns 5..20, the halves rounded down.
    spectrum.SetROI(10, 4, 41, 9);  // complex columns 5..20
    ImageT<float> m;
    OMRA::SpectrumMagnitude(spectrum, m);
    EXPECT_EQ(m.roiX0, 5);
    EXPECT_EQ(m.roiX1, 20);
    EXPECT_EQ(m.roiY0, 4);
    EXPECT_EQ(m.roiY1, 9);
    EXPECT_EQ(*m.PixelAt(4, 4), 0.0f);
    EXPECT_FLOAT_EQ(*m.PixelAt(5, 4), *magnitude.PixelAt(5, 4));
    EXPECT_FLOAT_EQ(*m.PixelAt(20, 9), *magnitude.PixelAt(20, 9));

    // A phase image one column short of the magnitude's 64 is refused.
    ImageT<float> shortPhase = randomFloat(63, 32, 1);
    EXPECT_EQ(codeOf([&] { OMRA::PolarToSpectrum(magnitude, shortPhase, back); }), OMRA::kFFTArgumentError);
}

// Both 8 x 4 float images hold 16 complex values and the product replaces b; values up to 100 give
// products near 10^4, hence the 1e-2 tolerance.
TEST(Spectrum, MultiplySpectraIsTheComplexProductOrNothing) {
    ImageT<float> a = randomFloat(8, 4, 1), b = randomFloat(8, 4, 2);
    ImageT<float> b0(b);
    OMRA::MultiplySpectra(a, b);
    for (int i = 0; i < 16; ++i) {
        const std::complex<float> want = std::complex<float>(a.data[2 * i], a.data[2 * i + 1]) *
                                         std::complex<float>(b0.data[2 * i], b0.data[2 * i + 1]);
        EXPECT_NEAR(b.data[2 * i], want.real(), 1e-2);
        EXPECT_NEAR(b.data[2 * i + 1], want.imag(), 1e-2);
    }
    // An operand of another size leaves c unchanged and, unlike the refusals below, throws
    // nothing.
    ImageT<float> c = randomFloat(8, 2, 3), c0(c);
    OMRA::MultiplySpectra(a, c);
    EXPECT_TRUE(std::equal(c.data, c.data + c.count, c0.data));
}

// The source region is 8 x 4 at (2, 3) and the destination's 5 x 10 at (10, 0); only their 5 x 4
// overlap is copied, top-left to top-left, so dst (10, 0) takes src (2, 3).
TEST(Spectrum, CopyROIPixelsCopiesTheOverlapCornerToCorner) {
    ImageT<float> src = randomFloat(20, 10, 4);
    src.SetROI(2, 3, 9, 6);  // 8 x 4
    ImageT<float> dst;
    dst.Create(1, 20, 10, 0.0f);
    dst.SetROI(10, 0, 14, 9);  // 5 x 10
    OMRA::CopyROIPixels(src, dst);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool copied = x >= 10 && x < 15 && y < 4;
            EXPECT_EQ(*dst.PixelAt(x, y), copied ? *src.PixelAt(x - 8, y + 3) : 0.0f) << x << "," << y;
        }
}

// Each call below must throw kFFTArgumentError; the label names the shape it breaks.
TEST(Spectrum, RefusesSizesAndShapesItCannotHonour) {
    ImageT<unsigned char> face = loadFace();
    ImageT<float> img = randomFloat(50, 40, 1);
    float k = 1.0f;
    ImageT<float> out;
    struct Bad {
        const char* what;
        std::function<void()> call;
    };
    ImageT<float> notPow2 = randomFloat(96, 64, 1);  // 48 complex columns
    ImageT<float> small = randomFloat(64, 32, 1);    // holds 32 x 32
    ImageT<float> oddWidth = randomFloat(129, 64, 1);
    ImageT<float> empty;
    for (const Bad& b : std::vector<Bad>{
             {"inverse of a spectrum whose width is not 2 x a power of two",
              [&] { OMRA::FFT2D(img, notPow2, +1); }},
             {"inverse of an odd-width spectrum", [&] { OMRA::FFT2DPadded(img, oddWidth, 3, 3, +1); }},
             {"preset spectrum too small for the region", [&] { OMRA::FFT2DSameSize(img, small, 1, 1, -1); }},
             {"preset spectrum not a power of two", [&] { OMRA::FFT2DSameSize(face, notPow2, 1, 1, -1); }},
             {"inverse reading past the spectrum", [&] { OMRA::FFT2D(img, small, +1); }},
             {"empty image", [&] { OMRA::FFT2D(empty, out, -1); }},
             {"null kernel", [&] { OMRA::ConvolveFFT(face, nullptr, 3, 3, out); }},
             {"zero kernel width", [&] { OMRA::ConvolveFFTBlocks(face, &k, 0, 1, out, 64); }},
             {"region outside the image", [&] {
                  // This case sits last because it moves img's region past its 50 columns, and
                  // every lambda holds img by reference, so earlier cases still see the full
                  // image.
                  img.roiActive = true;
                  img.roiX0 = 60;
                  img.roiX1 = 70;
                  OMRA::FFT2D(img, out, -1);
              }}}) {
        EXPECT_EQ(codeOf(b.call), OMRA::kFFTArgumentError) << b.what;
    }
}

}  // namespace

// The real-grid form gives the full complex transform's values, both signs,
// on grids from 1 x 1 to 128 x 64 (one row, two rows, wide and tall ones).
TEST(RealTransform, MatchesTheComplexTransform) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    // Each grid has sz[0] complex columns of interleaved floats and sz[1] rows; real parts are
    // random and imaginary ones 0, so both transforms see the same real signal.
    const int sizes[][2] = {{1, 1}, {4, 1}, {1, 2}, {2, 2}, {8, 4}, {4, 16}, {128, 64}, {32, 256}};
    for (const auto& sz : sizes)
        for (const int sign : {+1, -1}) {
            OMRA::ImageT<float> a;
            a.Create(1, 2 * sz[0], sz[1]);
            for (int i = 0; i < a.count; ++i) a.data[i] = (i % 2 == 0) ? u(rng) : 0.0f;
            OMRA::ImageT<float> b(a);
            OMRA::TransformSpectrum(a, sign);
            // Filling b's imaginary slots with 12345 shows the real-grid form reads only the real
            // parts.
            for (int i = 1; i < b.count; i += 2) b.data[i] = 12345.0f;  // never read
            OMRA::TransformRealSpectrum(b, sign);
            double worst = 0.0, scale = 0.0;
            for (int i = 0; i < a.count; ++i) {
                worst = std::max(worst, static_cast<double>(std::fabs(a.data[i] - b.data[i])));
                scale = std::max(scale, static_cast<double>(std::fabs(a.data[i])));
            }
            // Error is judged against the largest output magnitude, plus an absolute 1e-3.
            EXPECT_LE(worst, 1e-5 * scale + 1e-3) << sz[0] << " x " << sz[1] << ", sign " << sign;
        }
}
