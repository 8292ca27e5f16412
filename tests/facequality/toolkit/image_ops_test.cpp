/*
 * Tests for the image toolkit: colour conversion between interleaved pixels and Y/Cb/Cr or R/G/B
 * planes, sums and moments over regions of interest, value scaling and region-limited arithmetic,
 * border handling, 3x3 medians, and buffer copying. Each test builds its input with Create, Wrap
 * or the Grey helper, narrows it with SetROI where the region matters, runs one toolkit call and
 * checks pixels against values worked by hand or against a sort. The tests share no state; the
 * order of calls matters only within a test, where SetROI or roiActive must be set before the call
 * they govern.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/ImageOps.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

using namespace OMRA;

namespace {

// One interleaved input pixel, in the order the three-channel sources store it.
struct Rgb {
    unsigned char r, g, b;
};

// Builds a one-channel w x h image and copies px into it byte for byte, so px is expected to list
// w*h values in row order.
ImageT<unsigned char> Grey(int w, int h, std::vector<unsigned char> px) {
    ImageT<unsigned char> im;
    im.Create(1, w, h);
    std::memcpy(im.data, px.data(), px.size());
    return im;
}

// In the studio-range form, white and black give luma 235 and 16, and neutral colours keep both
// chroma samples at 128.
TEST(ColourConversion, StudioRangeLumaSpansSixteenTo235) {
    struct Case {
        Rgb in;
        int y, cb, cr;
    };
    const Case cases[] = {
        {{255, 255, 255}, 235, 128, 128},
        {{0, 0, 0}, 16, 128, 128},
    };
    for (const Case& c : cases) {
        unsigned char px[3] = {c.in.r, c.in.g, c.in.b};
        ImagePlainT<unsigned char> src;
        src.Wrap(px, 1, 1, 3);
        ImageYCbCr<unsigned char> out;
        ConvertToYCbCr601(src, out);
        EXPECT_EQ(out.Y.data[0], c.y);
        EXPECT_EQ(out.Cb.data[0], c.cb);
        EXPECT_EQ(out.Cr.data[0], c.cr);
    }
    // A one-channel source of two pixels is taken as grey and gives the same luma as white and
    // black RGB.
    unsigned char grey[2] = {255, 0};
    ImagePlainT<unsigned char> src;
    src.Wrap(grey, 2, 1, 1);
    ImageYCbCr<unsigned char> out;
    ConvertToYCbCr601(src, out);
    EXPECT_EQ(out.Y.data[0], 235);
    EXPECT_EQ(out.Y.data[1], 16);
    EXPECT_EQ(out.Cb.data[0], 128);
}

TEST(ColourConversion, FullRangeFixedPointOfPureColours) {
    // Worked by hand from the 16-bit weights; chroma shifts floor toward
    // minus infinity.
    struct Case {
        Rgb in;
        int y, cb, cr;
    };
    const Case cases[] = {
        {{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},     {{255, 0, 0}, 76, 84, 255},
        {{0, 255, 0}, 149, 43, 21},       {{0, 0, 255}, 29, 255, 107},
    };
    std::vector<unsigned char> px;
    for (const Case& c : cases) px.insert(px.end(), {c.in.r, c.in.g, c.in.b});
    ImagePlainT<unsigned char> src;
    // Five three-channel pixels in one row, so output sample i belongs to cases[i].
    src.Wrap(px.data(), 5, 1, 3);
    ImageYCbCr<GREY8> out;
    ConvertToYCbCr(src, out);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.Y.data[i].value, cases[i].y);
        EXPECT_EQ(out.Cb.data[i].value, cases[i].cb);
        EXPECT_EQ(out.Cr.data[i].value, cases[i].cr);
    }
}

// Y, Cb and Cr all at 255 lie outside the RGB cube: red and blue come out clamped at 255 while
// green lands at 120.
TEST(ColourConversion, InverseClampsAndRoundTripsRealColours) {
    ImageYCbCr<GREY8> planes;
    planes.Y.Create(1, 1, 1, GREY8(255));
    planes.Cb.Create(1, 1, 1, GREY8(255));
    planes.Cr.Create(1, 1, 1, GREY8(255));
    ImagePlainT<unsigned char> rgb;
    ConvertYCbCrToRGB(planes, rgb);
    ASSERT_NE(rgb.data, nullptr);
    EXPECT_EQ(rgb.data[0], 255);
    EXPECT_EQ(rgb.data[1], 120);
    EXPECT_EQ(rgb.data[2], 255);

    // A real face photo through the fixed-point forward and the float inverse:
    // every channel comes back within a few levels.
    imageio::Image face = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    ImagePlainT<unsigned char> src;
    src.Wrap(face.pixels.data(), face.width, face.height, 3);
    ImageYCbCr<GREY8> ycc;
    ConvertToYCbCr(src, ycc);
    ImagePlainT<unsigned char> back;
    ConvertYCbCrToRGB(ycc, back);
    ASSERT_EQ(back.width, face.width);
    // Largest absolute difference over every byte of every channel between the original photo and
    // its round trip.
    int worst = 0;
    for (std::size_t i = 0; i < face.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(back.data[i]) - int(face.pixels[i])));
    EXPECT_LE(worst, 4);

    // Planes of unequal size are refused rather than read past their end.
    ImageYCbCr<GREY8> odd;
    odd.Y.Create(1, 4, 4, GREY8(10));
    odd.Cb.Create(1, 2, 2, GREY8(10));
    odd.Cr.Create(1, 4, 4, GREY8(10));
    ImagePlainT<unsigned char> none;
    ConvertYCbCrToRGB(odd, none);
    // A refused conversion leaves the output's data pointer null.
    EXPECT_EQ(none.data, nullptr);
}

TEST(ColourConversion, PlanesAndInterleavedRoundTrip) {
    // A 4 x 3 image with three channels; the bytes are i*7 wrapped modulo 256, so neighbouring
    // channels differ.
    std::vector<unsigned char> px(4 * 3 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7);
    ImagePlainT<unsigned char> src;
    src.Wrap(px.data(), 4, 3, 3);
    ImageRGB<unsigned char> planes;
    planes.FromInterleaved(src);
    // Plane pixel 5 takes its green from interleaved byte 5*3+1.
    EXPECT_EQ(planes.G.data[5], px[5 * 3 + 1]);
    ImagePlainT<unsigned char> back;
    planes.ToInterleaved(back);
    ASSERT_EQ(back.channels, 3);
    EXPECT_EQ(0, std::memcmp(back.data, px.data(), px.size()));

    ImageT<ColorRGB<GREY8>> colour;
    unsigned char g[2] = {9, 200};
    ImagePlainT<unsigned char> grey;
    grey.Wrap(g, 2, 1, 1);
    // A one-channel source is copied into all three components of each colour pixel.
    colour.FromInterleaved(grey);
    EXPECT_EQ(colour.data[1], ColorRGB<GREY8>(200, 200, 200));

    // One empty plane: nothing is written.
    ImageRGB<float> fplanes;
    fplanes.R.Create(1, 2, 1, 1.0f);
    fplanes.G.Create(1, 2, 1, 2.0f);
    ImagePlainT<unsigned char> untouched;
    // The B plane was never created, so the call leaves the output without data and with width 0.
    fplanes.ToInterleaved(untouched);
    EXPECT_EQ(untouched.data, nullptr);
    EXPECT_EQ(untouched.width, 0);
}

TEST(ImageStatistics, SumsOverLargeRegionsDoNotLoseCounts) {
    // 2^24 + 2^22 ones: a float running sum stops at 2^24.
    ImageT<unsigned char> ones;
    // 4096 x 5120 = 20,971,520 = 2^24 + 2^22, so the expected sum is exact only if the accumulator
    // is wider than float.
    ones.Create(1, 4096, 5120, 1);
    EXPECT_EQ(ones.Sum(), 4096.0f * 5120.0f);

    // Mean 201, variance 1: E[v^2] - E[v]^2 in float cancels to noise.
    ImageT<float> alt;
    alt.Create(1, 2048, 2048);
    // Alternating 200 and 202: every sample lies 1 from the mean 201, so variance and mean
    // absolute deviation are both 1.
    for (int i = 0; i < alt.count; ++i) alt.data[i] = (i % 2) ? 202.0f : 200.0f;
    EXPECT_NEAR(alt.Variance(), 1.0f, 1e-4f);
    float mean = 0;
    // MeanAbsDeviation also writes the mean it used through the pointer.
    EXPECT_NEAR(alt.MeanAbsDeviation(&mean), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(mean, 201.0f);

    ImageT<unsigned char> flat;
    flat.Create(1, 7, 5, 77);
    EXPECT_EQ(flat.Variance(), 0.0f);
}

TEST(ImageStatistics, RegionAndEdgeCases) {
    ImageT<float> im;
    im.Create(1, 4, 4, 1.0f);
    im.data[0] = 100.0f;  // outside the region, larger than all inside
    im.data[2 * 4 + 2] = 5.0f;
    im.data[3 * 4 + 3] = 5.0f;
    // Region (1,1)-(3,3) is 9 pixels: seven 1s and the two 5s, so 17; the 100 at (0,0) lies
    // outside.
    im.SetROI(1, 1, 3, 3);
    EXPECT_EQ(im.Sum(), 7.0f + 10.0f);
    Coord2D<int> pos;
    // ArgMax returns the largest value and writes its position; scanning in row order meets (2,2)
    // before (3,3).
    EXPECT_EQ(im.ArgMax(pos), 5.0f);
    EXPECT_EQ(pos.x, 2);  // inside the region, the first of the two maxima
    EXPECT_EQ(pos.y, 2);

    im.data[2 * 4 + 2] = 0.0f;
    im.data[1 * 4 + 1] = 0.25f;
    // Zeros are skipped, so the smallest positive value is the 0.25 at (1,1); with no positive
    // value at all, the type's maximum comes back.
    EXPECT_EQ(im.MinPositive(), 0.25f);
    ImageT<float> zeros;
    zeros.Create(1, 3, 3, 0.0f);
    EXPECT_EQ(zeros.MinPositive(), PixelTypeMax<float>());

    ImageT<float> empty;
    EXPECT_EQ(empty.Sum(), 0.0f);
    EXPECT_EQ(empty.Variance(), 0.0f);
    // An empty image gives 0 for Sum and Variance, and ArgMax marks the position as none with x =
    // -1.
    empty.ArgMax(pos);
    EXPECT_EQ(pos.x, -1);
}

TEST(ImageValues, ScalingAndArithmetic) {
    ImageT<float> im;
    im.Create(1, 3, 1);
    im.data[0] = -4.0f;
    im.data[1] = 100.0f;
    im.data[2] = 300.0f;
    im.ClampTo255();
    EXPECT_EQ(im.data[0], 0.0f);
    EXPECT_EQ(im.data[2], 255.0f);

    ImageT<float> lg;
    lg.Create(1, 3, 1);
    lg.data[0] = 0.0f;
    lg.data[1] = std::exp(2.0f) - 1.0f;
    lg.data[2] = std::exp(4.0f) - 1.0f;
    // The log of 1 + v is scaled so the largest value maps to 255: log values 0, 2 and 4 give 0,
    // 127.5 and 255. A flat image has no spread and gives 0.
    lg.LogScaleTo255();
    EXPECT_NEAR(lg.data[0], 0.0f, 1e-3f);
    EXPECT_NEAR(lg.data[1], 127.5f, 1e-3f);
    EXPECT_NEAR(lg.data[2], 255.0f, 1e-3f);
    ImageT<float> flat;
    flat.Create(1, 2, 2, 9.0f);
    flat.LogScaleTo255();
    EXPECT_EQ(flat.data[3], 0.0f);

    ImageT<float> a;
    a.Create(1, 3, 3, 2.0f);
    // The region is the 4 pixels from (1,1) to (2,2); += and /= touch only those, so pixel 4 goes
    // 2 to 4 to 2 and pixel 0 never changes.
    a.SetROI(1, 1, 2, 2);
    a += a;
    a /= 2.0f;  // only the region: 4 / 2
    EXPECT_EQ(a.data[0], 2.0f);
    EXPECT_EQ(a.data[4], 2.0f);
    ImageT<float> other;
    other.Create(1, 2, 2, 1.0f);
    // A 2 x 2 operand against a 3 x 3 image leaves every pixel as it was.
    a += other;  // size mismatch: ignored
    EXPECT_EQ(a.data[4], 2.0f);
}

TEST(ImageRegions, ZeroReplicateCrop) {
    ImageT<unsigned char> im = Grey(5, 5, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
    im.SetROI(1, 1, 3, 3);
    ImageT<unsigned char> rep(im);
    // Each pixel outside the region takes the value of the nearest region pixel: corner (0,0)
    // copies (1,1) = 7.
    rep.ReplicateBorder();
    EXPECT_EQ(rep.data[0], 7);      // (0, 0) from (1, 1)
    EXPECT_EQ(rep.data[4], 9);      // (4, 0) from (3, 1)
    EXPECT_EQ(rep.data[24], 19);    // (4, 4) from (3, 3)
    EXPECT_EQ(rep.data[2 * 5], 12); // (0, 2) from (1, 2)

    ImageT<unsigned char> zero(im);
    // Only the nine region values 7..9, 12..14 and 17..19 survive.
    zero.ZeroOutsideROI();
    int sum = 0;
    for (int i = 0; i < 25; ++i) sum += zero.data[i];
    EXPECT_EQ(sum, 7 + 8 + 9 + 12 + 13 + 14 + 17 + 18 + 19);

    ImageT<unsigned char> crop;
    // A border of 1 trims a pixel from each side: 5 x 5 becomes 3 x 3, from (1,1) = 7 to (3,3) =
    // 19. A border of 3 is more than half of 5, so nothing is left.
    CropBorder(crop, im.data, 5, 5, 1);
    ASSERT_EQ(crop.width, 3);
    EXPECT_EQ(crop.data[0], 7);
    EXPECT_EQ(crop.data[8], 19);
    CropBorder(crop, im.data, 5, 5, 3);  // nothing left
    EXPECT_EQ(crop.count, 0);
}

TEST(ImageRegions, FilterOutsideRegionDarkensAtTheBorder) {
    ImageT<unsigned char> src;
    src.Create(1, 8, 8, 100);
    ImageT<unsigned char> dst;
    dst.Create(1, 8, 8, 7);
    dst.SetROI(2, 2, 5, 5);
    // Only pixels outside dst's region (2,2)-(5,5) are written. The window at (0,0) spans -2..2 on
    // each axis, of which only 0..2 lie in the image, giving 3 x 3 samples.
    Filter5x5OutsideROI(src, dst);
    EXPECT_EQ(dst.data[0], 36);         // 9 samples of 0.04 x 100
    EXPECT_EQ(dst.data[1 * 8 + 1], 64); // 16 samples
    EXPECT_EQ(dst.data[3 * 8 + 3], 7);  // inside: untouched
}

TEST(ImageRegions, MedianKeepsTheRingAndIsBounded) {
    std::mt19937 rng(4);
    ImageT<unsigned char> src;
    src.Create(1, 9, 7);
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<unsigned char>(rng() % 50);
    src.data[3 * 9 + 4] = 255;  // salt inside
    // The salt pixel (4,3) lies inside region (1,1)-(7,5); the other eight values in its window
    // are below 50, so the median replaces it.
    src.SetROI(1, 1, 7, 5);
    ImageT<unsigned char> dst;
    Median3x3(src, dst);
    EXPECT_TRUE(dst.roiActive);
    EXPECT_EQ(dst.roiX1, 8);
    EXPECT_EQ(dst.roiY1, 6);
    EXPECT_LT(dst.data[3 * 9 + 4], 50);
    for (int x = 1; x <= 7; ++x) EXPECT_EQ(dst.data[1 * 9 + x], src.data[1 * 9 + x]);  // ring kept
    EXPECT_EQ(dst.data[0], 0);  // outside the region of a newly sized dst
    // Source region untouched.
    EXPECT_EQ(src.roiX0, 1);
    EXPECT_EQ(src.roiY1, 5);
    // An interior pixel is the median of its window.
    std::vector<unsigned char> win;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) win.push_back(src.data[(2 + j) * 9 + 5 + i]);
    std::nth_element(win.begin(), win.begin() + 4, win.end());
    EXPECT_EQ(dst.data[2 * 9 + 5], win[4]);

    // No active region: the whole image minus its outer ring; tiny images
    // are copied.
    ImageT<unsigned char> all;
    all.Create(1, 5, 5, 10);
    all.data[12] = 250;
    all.roiActive = false;
    // With no active region the centre 250 is surrounded by 10s and becomes 10; a 2 x 2 image has
    // no interior pixel and is copied.
    Median3x3(all, dst);
    EXPECT_EQ(dst.data[12], 10);
    ImageT<unsigned char> tiny = Grey(2, 2, {1, 2, 3, 4});
    Median3x3(tiny, dst);
    EXPECT_EQ(dst.data[3], 4);
}

// The float form's exchange network against a sort, on every interior pixel
// of a random image with repeated values; the outer ring is copied.
TEST(ImageRegions, FloatMedianMatchesASortEverywhere) {
    std::mt19937 rng(9);
    ImageT<float> src;
    src.Create(1, 23, 17);
    // Twelve levels from -2 to 3.5 in steps of 0.5, so most windows hold repeated values.
    for (int i = 0; i < src.count; ++i) src.data[i] = static_cast<float>(rng() % 12) * 0.5f - 2.0f;
    ImageT<float> dst;
    Median3x3(src, dst);
    ASSERT_EQ(dst.count, src.count);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            if (x == 0 || y == 0 || x == 22 || y == 16) {
                EXPECT_EQ(dst.data[y * 23 + x], src.data[y * 23 + x]);
                continue;
            }
            std::vector<float> win;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) win.push_back(src.data[(y + j) * 23 + x + i]);
            std::nth_element(win.begin(), win.begin() + 4, win.end());
            EXPECT_EQ(dst.data[y * 23 + x], win[4]) << x << ", " << y;
        }
    // The in-place result at (5,5) must equal the out-of-place one, which would fail if the pass
    // read neighbours it had already overwritten.
    Median3x3(src, src);  // in place works on a copy
    EXPECT_EQ(src.data[5 * 23 + 5], dst.data[5 * 23 + 5]);
}

TEST(BufferCopy, LengthRules) {
    const char text[] = "abcdef";
    char* dst = nullptr;
    // CopyBuffer returns 1 after copying; with a null target it allocates one, which the test
    // later frees with delete[].
    EXPECT_EQ(CopyBuffer(6, text, &dst, 0), 1);
    ASSERT_NE(dst, nullptr);
    char* first = dst;
    EXPECT_EQ(CopyBuffer(6, "uvwxyz", &dst, 6), 1);
    EXPECT_EQ(dst, first);  // same length: no reallocation
    EXPECT_EQ(0, std::memcmp(dst, "uvwxyz", 6));
    // A length of 0 or a null source returns 0.
    EXPECT_EQ(CopyBuffer(0, text, &dst, 6), 0);
    EXPECT_EQ(CopyBuffer(3, nullptr, &dst, 6), 0);
    char* none = nullptr;
    // A null target paired with a nonzero old length is refused and returns 0.
    EXPECT_EQ(CopyBuffer(4, text, &none, 4), 0);
    delete[] dst;
}

}  // namespace
