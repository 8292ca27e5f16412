/*
 * Tests the copy-on-write handles BImage, BVector and ExpImage and the free functions around them.
 * Copying a handle shares one reference-counted storage, and writable(), fill and += detach it
 * before writing. Size mismatches throw fixed texts, which the tests compare through ThrownText.
 * The rest pins exact numbers for element operations, matrix-vector products, rounding and
 * saturation, Normalise and Equalise, crop, enlarge and reduce, canonical resampling, and the raw
 * BKernels loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "facequality/quality/BArray.h"
#include "support/thrown_text.h"

namespace {

using testsupport::ThrownText;

// Fills the image in row-major order with element i set to i, so pixel (x, y) holds y times w plus
// x. For example, Ramp(4, 3) has 5 at (1, 1) and 11 at its last pixel, and the expected values
// below rely on this.
BImage<float> Ramp(int w, int h) {
    BImage<float> image(w, h);
    float* p = image.writable();
    for (int i = 0; i < w * h; ++i) p[i] = static_cast<float>(i);
    return image;
}

TEST(BArray, WritingThroughOneSharingHandleLeavesTheOtherUnchanged) {
    BImage<float> a = Ramp(4, 3);
    BImage<float> b = a;
    EXPECT_TRUE(a.storage().sharesWith(b.storage()));
    EXPECT_EQ(a.storage().references(), 2);
    // Writing through b while it shares with a must first copy the core for b. Afterwards a still
    // reads 5 at (1, 1), and each handle holds a count of 1.
    b.writable()[5] = -1.0f;
    EXPECT_EQ(a(1, 1), 5.0f);
    EXPECT_EQ(b(1, 1), -1.0f);
    EXPECT_FALSE(a.storage().sharesWith(b.storage()));
    EXPECT_EQ(a.storage().references(), 1);

    BVector<float> v(3);
    v.writable()[0] = 7.0f;
    BVector<float> w = v;
    w.resize(2);  // new storage: v keeps its own
    EXPECT_EQ(v.dimension(), 3);
    EXPECT_EQ(v[0], 7.0f);
    BImage<float> c = a;
    // fill on c, which shares a's core, has to detach too, or a's first pixel would become 2.
    c.fill(2.0f);
    EXPECT_EQ(a(0, 0), 0.0f);

    // A handle returned by value shares the producer's core: no element copy.
    BVector<float> flat = a.flatten();
    // A count of 1 shows flat does not keep a second reference to a's core. Element 11 being 11
    // shows the flattening is row-major.
    EXPECT_EQ(flat.storage().references(), 1);
    EXPECT_EQ(flat[11], 11.0f);
}

// Negative widths and dimensions are clamped to 0 rather than producing a negative size.
TEST(BArray, NonPositiveSizesGiveEmptyHandles) {
    EXPECT_TRUE(BImage<float>(0, 5).empty());
    EXPECT_EQ(BImage<float>(-3, 5).width(), 0);
    EXPECT_EQ(BVector<float>(-2).dimension(), 0);
}

TEST(BArray, SizeMismatchesThrowTheirTexts) {
    const BImage<float> a = Ramp(3, 2), b = Ramp(2, 3);
    const BVector<float> v2(2), v3(3);
    ExpImage<float> e(3, 2);
    e.fill(1.0f);
    const struct {
        std::string got, want;
    } cases[] = {
        {ThrownText([&] { a * b; }), "Sizes are not equal in BImage<T>::operator*(const BImage<T>&) (3x2 * 2x3)\n"},
        {ThrownText([&] { a / b; }), "Sizes are not equal in BImage<T>::operator/(const BImage<T>&) (3x2 * 2x3)\n"},
        {ThrownText([&] { a + b; }), "Sizes are not equal in BImage<T>::operator+(const BImage<T>&) (3x2 * 2x3)\n"},
        {ThrownText([&] { a - b; }), "Sizes are not equal in BImage<T>::operator-(const BImage<T>&) (3x2 * 2x3)\n"},
        {ThrownText([&] { e += b; }), "Sizes are not equal in ExpImage<T> operator+=( BImage<T> img) (3x2 * 2x3)\n"},
        {ThrownText([&] { v2 + v3; }), "Try combine vectors of dimensions 3 and 2 in BVector<T>::operator+\n"},
        {ThrownText([&] { v3 - v2; }), "Try combine vectors of dimensions 2 and 3 in BVector<T>::operator-\n"},
        {ThrownText([&] { a * v2; }), ""},  // dimension == height: fine
        {ThrownText([&] { a * v3; }), "Try to multiply matrix 3x2 with vector 3\n"},
        {ThrownText([&] { v2 * a; }), "Try to multiply vector 2 with matrix 3x2\n"},
        {ThrownText([&] { a.enlargeImage(0, -1, 0, 0); }), "Wrong arguments in enlargeImage\n"},
    };
    // The expected strings must match character for character, including the size formats and the
    // trailing newline.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // A product that throws leaves no core behind (the sanitizer build checks
    // for leaks at exit); the operands are untouched.
    EXPECT_EQ(a.storage().references(), 1);
    // The ExpImage target keeps its filled value after the failed +=.
    EXPECT_EQ(e(0, 0), 1.0f);
}

TEST(BArray, ElementOperationsAndProducts) {
    const BImage<float> a = Ramp(3, 2);  // M(x, y) = 3y + x
    BImage<float> two(3, 2);
    two.fill(2.0f);
    // With M(x, y) = 3y + x, the product at (2, 1) is 5 × 2 = 10, (1, 1) divided by 2 is 4 / 2 =
    // 2, and (0, 0) minus 2 is -2.
    EXPECT_EQ((a * two)(2, 1), 10.0f);
    EXPECT_EQ((a / two)(1, 1), 2.0f);
    EXPECT_EQ((a - two)(0, 0), -2.0f);
    ExpImage<float> e = a;
    ExpImage<float> sum = (e += two);
    EXPECT_EQ(e(2, 1), 7.0f);
    // += returns a handle on e's own core, not a separate result.
    EXPECT_TRUE(sum.storage().sharesWith(e.storage()));
    EXPECT_EQ(a(2, 1), 5.0f);  // e detached from a before adding

    BVector<float> y(2);
    y.writable()[0] = 1.0f, y.writable()[1] = 10.0f;
    const BVector<float> mv = a * y;  // result[x] = M(x, 0) + 10 M(x, 1)
    ASSERT_EQ(mv.dimension(), 3);
    // mv[0] = M(0, 0) + 10 M(0, 1) = 0 + 30, and mv[2] = 2 + 10 × 5 = 52.
    EXPECT_EQ(mv[0], 30.0f);
    EXPECT_EQ(mv[2], 52.0f);
    BVector<float> x(3);
    x.writable()[0] = 1.0f, x.writable()[1] = 0.0f, x.writable()[2] = 2.0f;
    const BVector<float> vm = x * a;  // result[y] = M(0, y) + 2 M(2, y)
    ASSERT_EQ(vm.dimension(), 2);
    // vm[0] = 0 + 2 × 2 = 4, and vm[1] = 3 + 2 × 5 = 13.
    EXPECT_EQ(vm[0], 4.0f);
    EXPECT_EQ(vm[1], 13.0f);

    BImage<int> zero(1, 1), one(1, 1);
    zero.fill(0);
    one.fill(1);
    EXPECT_EQ((one / zero)(0, 0), 0);  // no integer division by zero
}

TEST(BArray, RoundingIsToNearestWithTiesToEven) {
    const float values[] = {2.5f, 3.5f, -2.5f, 0.5f, 1.5f, 2.4999f};
    const int want[] = {2, 4, -2, 0, 2, 2};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(RoundToInt(values[k]), want[k]) << values[k];
        // The unsigned conversions are checked only for non-negative values. RoundToFixed16 takes
        // a value scaled by 1/256, so v / 256 must round back to the same integer as v.
        if (want[k] >= 0) {
            EXPECT_EQ(RoundToUChar(values[k]), want[k]) << values[k];
            EXPECT_EQ(RoundToFixed16(values[k] / 256.0f), want[k]) << values[k];
        }
    }
    // Out of range and NaN saturate instead of wrapping (unsigned 16-bit, never a signed pack).
    EXPECT_EQ(RoundToUChar(300.0f), 255);
    EXPECT_EQ(RoundToUChar(-3.0f), 0);
    // 255 × 256 = 65280 fits the unsigned 16-bit range, so it is not clipped.
    EXPECT_EQ(RoundToFixed16(255.0f), 65280);
    EXPECT_EQ(RoundToFixed16(-1.0f), 0);
    EXPECT_EQ(RoundToFixed16(std::nanf("")), 0);
    EXPECT_EQ(RoundToInt(std::nanf("")), 0);
    EXPECT_EQ(RoundToInt(1e20f), std::numeric_limits<int>::max());

    BImage<float> image(3, 1);
    image.writable()[0] = 255.0f, image.writable()[1] = 1.0f / 256 * 2.5f, image.writable()[2] = 17.0f / 256;
    // The second pixel is 2.5 / 256, which the fine conversion rounds ties-to-even to 2. The third
    // is 17 / 256: fine gives 17, while the coarse flag gives 16 here.
    const BImage<short> fine = ConvertToFixed16(image, false), coarse = ConvertToFixed16(image, true);
    // 65280 does not fit a signed short, so the stored bits are read back as unsigned.
    EXPECT_EQ(static_cast<std::uint16_t>(fine(0, 0)), 65280);
    EXPECT_EQ(fine(1, 0), 2);
    EXPECT_EQ(fine(2, 0), 17);
    EXPECT_EQ(coarse(2, 0), 16);
    EXPECT_EQ(ConvertToUChar(image)(0, 0), 255);
}

TEST(BArray, NormaliseMapsOntoTheRangeAndWarnsOnceOnNaN) {
    std::vector<float> constant(5, 3.0f);
    testing::internal::CaptureStdout();
    // A constant input has no spread, so it maps to all zeros and prints nothing.
    Normalise(constant.data(), 5, 255.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(constant, std::vector<float>(5, 0.0f));

    std::vector<float> spread = {2.0f, 4.0f, 3.0f};
    // Minimum 2 and maximum 4 map onto 0 .. 10, so 3 becomes 5.
    Normalise(spread.data(), 3, 10.0f);
    EXPECT_EQ(spread, (std::vector<float>{0.0f, 10.0f, 5.0f}));

    std::vector<float> nanFirst = {std::nanf(""), 1.0f, 7.0f};
    testing::internal::CaptureStdout();
    // A NaN among the values gives all zeros and exactly one warning line.
    Normalise(nanFirst.data(), 3, 255.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nanFirst, std::vector<float>(3, 0.0f));
    EXPECT_EQ(out.rfind("Warning : Can't normalize nan (min:  ", 0), 0u) << out;
    EXPECT_NE(out.find(";max: "), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(BArray, EqualiseSpreadsRanksAndIgnoresUnusableWeights) {
    BImage<float> constant(7, 3);
    constant.fill(42.0f);
    // Every pixel of a constant image shares the top rank, so all become 255.
    Equalise(constant);
    for (int i = 0; i < constant.count(); ++i) EXPECT_FLOAT_EQ(constant.data()[i], 255.0f);

    // Four distinct values: cumulative counts 1..4 of 4.
    BImage<float> ranks(4, 1);
    float* r = ranks.writable();
    r[0] = 10.0f, r[1] = -5.0f, r[2] = 0.0f, r[3] = 3.0f;
    BImage<float> plain = ranks;
    Equalise(plain);
    EXPECT_FLOAT_EQ(plain(0, 0), 255.0f);
    // Sorted as -5, 0, 3, 10, the values get 255 × k / 4: -5 becomes 63.75, 0 becomes 127.5, and
    // 10 becomes 255.
    EXPECT_FLOAT_EQ(plain(1, 0), 63.75f);
    EXPECT_FLOAT_EQ(plain(2, 0), 127.5f);

    // Only positive weights count: pixels 0 and 3 weigh, so the total is 2.
    BImage<float> w(4, 1);
    w.writable()[0] = 1.0f, w.writable()[1] = 0.0f, w.writable()[2] = -1.0f, w.writable()[3] = 0.5f;
    BImage<float> weighted = ranks;
    Equalise(weighted, &w);
    EXPECT_FLOAT_EQ(weighted(0, 0), 255.0f);
    // Among the positive-weight pixels (10 and 3), one is at or below 3, so it gets 255 × 1 / 2.
    // No weighted pixel is at or below -5, so pixel 1 gets 0.
    EXPECT_FLOAT_EQ(weighted(3, 0), 127.5f);
    EXPECT_FLOAT_EQ(weighted(1, 0), 0.0f);

    // No positive weight: equalised without weights rather than 255 / 0.
    BImage<float> none(4, 1);
    none.fill(0.0f);
    BImage<float> unweighted = ranks;
    Equalise(unweighted, &none);
    // Compared exactly: the all-zero weight image gives the same floats as no weights.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(unweighted.data()[i], plain.data()[i]);
}

TEST(BArray, CropEnlargeAndReduce) {
    const BImage<float> a = Ramp(4, 3);
    // The crop spans columns 1 .. 2 and rows 1 .. 2, so c(0, 0) = a(1, 1) = 5 and c(1, 1) = a(2,
    // 2) = 10.
    const BImage<float> c = a.crop(1, 1, 3, 3);
    ASSERT_EQ(c.width(), 2);
    ASSERT_EQ(c.height(), 2);
    EXPECT_EQ(c(0, 0), 5.0f);
    EXPECT_EQ(c(1, 1), 10.0f);
    // A zero-width rectangle is rejected, and so is one reaching column 5 of a 4-wide source.
    EXPECT_EQ(ThrownText([&] { a.crop(1, 0, 1, 2); }),
              "Wrong arguments in BImage<T>::crop: dim src 4x3 but crop 1,0 1,2\n");
    EXPECT_EQ(ThrownText([&] { a.crop(0, 0, 5, 2); }),
              "Wrong arguments in BImage<T>::crop: dim src 4x3 but crop 0,0 5,2\n");

    // enlargeImage(2, 0, 0, 1) of 3 x 2: two copies of column 0 in front, row 1 repeated below.
    const BImage<float> small = Ramp(3, 2);
    const BImage<float> big = small.enlargeImage(2, 0, 0, 1);
    ASSERT_EQ(big.width(), 5);
    ASSERT_EQ(big.height(), 3);
    const float want[3][5] = {{0, 0, 0, 1, 2}, {3, 3, 3, 4, 5}, {3, 3, 3, 4, 5}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(big(x, y), want[y][x]) << x << "," << y;

    // The padded crop meets a rectangle reaching outside with edge pixels.
    const BImage<float> padded = small.cropPadded(-1, 1, 2, 3);
    ASSERT_EQ(padded.width(), 3);
    EXPECT_EQ(padded(0, 0), 3.0f);
    EXPECT_EQ(padded(2, 1), 4.0f);

    const BImage<float> five = Ramp(5, 5);
    // Halving 5 × 5 gives 2 × 2 and drops the odd last row and column. The true flag averages each
    // 2 × 2 block, and the false flag takes its top-left pixel: (2, 2) = 12.
    const BImage<float> mean = five.reduce2(true), pick = five.reduce2(false);
    ASSERT_EQ(mean.width(), 2);
    ASSERT_EQ(mean.height(), 2);
    EXPECT_EQ(mean(0, 0), 3.0f);   // (0 + 1 + 5 + 6) / 4
    EXPECT_EQ(mean(1, 1), 15.0f);  // (12 + 13 + 17 + 18) / 4
    EXPECT_EQ(pick(1, 1), 12.0f);
}

// A source whose pixels are all distinct and smooth enough to check
// interpolation, 40 x 30.
std::vector<unsigned char> Source(int w, int h) {
    std::vector<unsigned char> s(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[y * w + x] = static_cast<unsigned char>((7 * x + 3 * y * y) % 251);
    return s;
}

TEST(BArray, CanonicalResamplingIsBilinearAtTheShiftedPosition) {
    const int W = 40, H = 30;
    const std::vector<unsigned char> src = Source(W, H);
    // Eyes 2 px apart are rejected by both resamplers, while eyes 3 px apart with distance 3 are
    // accepted.
    EXPECT_EQ(ThrownText([&] {
                  BImage<float> d;
                  makeCanonicalImageT(src.data(), W, H, d, 10, 10, 2, 2, 2, 10, 10, 12, 10);
              }),
              "Eye dist to small in makeCanonicalImageT()\n");
    EXPECT_EQ(ThrownText([&] {
                  BImage<float> d;
                  makeCanonicalImage(src.data(), W, H, d, 10, 10, 2, 2, 2, 10, 10, 11, 11);
              }),
              "Eye dist to small in makeCanonicalImage()\n");
    EXPECT_EQ(ThrownText([&] {
                  BImage<float> d;
                  makeCanonicalImageT(src.data(), W, H, d, 10, 10, 2, 2, 3, 10, 10, 13, 10);
              }),
              "");

    // s = 1, angle 0: destination (j, i) reads source position
    // (x1 - ex + 2 + j, y1 - ey + 1 + i) bilinearly at (x - 1, y - 1).
    const int ex = 5, ey = 4, x1 = 12, y1 = 9;
    BImage<float> d;
    makeCanonicalImageT(src.data(), W, H, d, 36, 28, ex, ey, 10, x1, y1, x1 + 10, y1);
    BImage<unsigned char> d8;
    // The same resampling into an unsigned char destination must give the same integers, since
    // every position here is whole.
    makeCanonicalImageT(src.data(), W, H, d8, 36, 28, ex, ey, 10, x1, y1, x1 + 10, y1);
    int inside = 0, outside = 0;
    for (int i = 0; i < 28; ++i)
        for (int j = 0; j < 36; ++j) {
            const double x = x1 - ex + 2 + j, y = y1 - ey + 1 + i;
            // Positions outside [1, W) × [1, H) leave the destination pixel at 0.
            if (x < 1 || x >= W || y < 1 || y >= H) {
                EXPECT_EQ(d(j, i), 0.0f);
                ++outside;
                continue;
            }
            // Integer positions: the interpolation weights fall fully on (x - 1, y - 1).
            const double want = src[static_cast<std::size_t>(y - 1) * W + static_cast<std::size_t>(x - 1)];
            EXPECT_FLOAT_EQ(d(j, i), static_cast<float>(want)) << j << "," << i;
            EXPECT_EQ(d8(j, i), static_cast<int>(want));
            ++inside;
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    // The canonical first eye lands on source (x1 + 1, y1).
    EXPECT_FLOAT_EQ(d(ex, ey), src[y1 * W + x1 + 1]);

    // Fractional positions: eyes 10.5 px apart horizontally at distance 10 give
    // s = 1.05; compare with bilinear interpolation computed directly.
    BImage<float> f;
    makeCanonicalImageT(src.data(), W, H, f, 20, 20, 0, 0, 20, 3, 2, 24, 2);  // s = 21 / 20
    const float s = 21.0f / 20.0f;
    for (int i = 0; i < 20; ++i) {
        // With the canonical eye at (0, 0), the start is (x1 + 2, y1 + 1) as in the formula above,
        // stepping s per pixel in both directions.
        float x = 3.0f + 2.0f, y = 2.0f + 1.0f + static_cast<float>(i) * s;
        for (int j = 0; j < 20; ++j, x += s) {
            if (!(x >= 1 && x < W && y >= 1 && y < H)) {
                EXPECT_EQ(f(j, i), 0.0f);
                continue;
            }
            // The interpolation is taken at (x - 1, y - 1), matching the whole-pixel case above.
            const double bx = x - 1.0, by = y - 1.0;
            const int x0 = static_cast<int>(bx), y0 = static_cast<int>(by);
            const double fx = bx - x0, fy = by - y0;
            const auto P = [&](int xx, int yy) { return static_cast<double>(src[yy * W + xx]); };
            const double want = P(x0, y0) * (1 - fx) * (1 - fy) + P(x0 + 1, y0) * fx * (1 - fy) +
                                P(x0, y0 + 1) * (1 - fx) * fy + P(x0 + 1, y0 + 1) * fx * fy;
            EXPECT_NEAR(f(j, i), want, 1e-3) << j << "," << i;
        }
    }
}

TEST(BArray, ElementKernels) {
    const float a[5] = {1, 2, 3, 4, 5}, b[5] = {2, 2, 2, 2, 2};
    float out[5];
    BKernels::Add(a, b, out, 5);
    EXPECT_EQ(out[4], 7.0f);
    BKernels::Subtract(a, b, out, 5);
    EXPECT_EQ(out[0], -1.0f);
    BKernels::Multiply(a, b, out, 5);
    EXPECT_EQ(out[2], 6.0f);
    // After Divide, out holds 0.5, 1, 1.5, 2, 2.5. SubtractInPlace then takes out[3] to 0.
    BKernels::Divide(a, b, out, 5);
    EXPECT_EQ(out[3], 2.0f);
    BKernels::SubtractInPlace(out, b, 5);
    EXPECT_EQ(out[3], 0.0f);
    BKernels::SubtractScalar(out, 1.0f, 5);
    BKernels::Scale(out, -2.0f, 5);
    EXPECT_EQ(out[0], 5.0f);  // ((0.5 - 2) - 1) * -2
    EXPECT_EQ(BKernels::Sum(a, 5), 15.0f);
    // The dot product is 2 × (1 + 2 + 3 + 4 + 5) = 30.
    EXPECT_EQ(BKernels::Dot(a, b, 5), 30.0f);
}

}  // namespace
