/*
 * Tests the three feature stages: the rectangle cutter with its offset grids, the convolution
 * filter, and the correlation comparator. The comparator part covers running means and deviations
 * in fixed point, correlation scores, the inner products and reading stored sums. A real face is
 * resampled into the base-12 frame, cut at scale 2, filtered and halved. Then, through Value, it
 * is converted to 16-bit fixed point and given its mean and deviation images. The inner-product
 * tests compare FeatureInnerProduct with FeatureInnerProductScalar and with a 32-bit model, to
 * show the sums now hold for bright windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureClasses.h"
#include "facequality/quality/FeatureFilter.h"
#include "imageio/imageio.h"
#include "support/testdata.h"
#include "support/thrown_text.h"

namespace {

using Torv::FeatureGeometry;
using Torv::FeatureImages;
using Torv::FeatureOffset;

using testsupport::ThrownText;

// The geometry fields are read here as base, width, height, marginX, marginY, candidate count,
// left, top and a final flag. Margins of 3 with count 2 give offsets {1, 3, 5} per axis. Margins 2
// x 1 with count 0 give every position from 0 to 2m. With the final flag set, margins of 5 give
// {2, 5, 8}.
TEST(FeatureCutter, OffsetGrids) {
    const struct {
        FeatureGeometry g;
        std::vector<FeatureOffset> want;
    } cases[] = {
        {{12, 24, 25, 0, 0, 2, -12, -6, false}, {{0, 0}}},
        {{12, 24, 25, 3, 0, 2, -12, -6, false}, {{3, 0}}},  // one margin 0: the centre alone
        {{12, 8, 15, 3, 3, 2, -10, -7, false}, {{1, 1}, {3, 1}, {5, 1}, {1, 3}, {3, 3}, {5, 3}, {1, 5}, {3, 5}, {5, 5}}},
        {{30, 20, 11, 2, 1, 0, -18, -15, false},  // candidate count 0: step 1 from 0
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {{30, 20, 11, 5, 5, 2, -18, -15, true}, {{2, 2}, {5, 2}, {8, 2}, {2, 5}, {5, 5}, {8, 5}, {2, 8}, {5, 8}, {8, 8}}},
    };
    for (const auto& c : cases) {
        // The second argument is the flip flag; the cutter reads the geometry through the pointer
        // it is given.
        const Torv::CFeatureCutterRectangle cutter(&c.g, false);
        EXPECT_EQ(cutter.offsets(true), c.want) << c.g.marginX << "," << c.g.marginY;
        // Without the grid, a cutter offers only the centre, which sits at the margins.
        EXPECT_EQ(cutter.offsets(false), (std::vector<FeatureOffset>{{c.g.marginX, c.g.marginY}}));
        EXPECT_EQ(cutter.centre(), (FeatureOffset{c.g.marginX, c.g.marginY}));
    }
    FeatureGeometry g{30, 20, 11, 5, 5, 2, -18, -15, false};
    Torv::CFeatureCutterRectangle cutter(&g, false);
    EXPECT_EQ(cutter.offsets(true).size(), 25u);  // {1, 3, 5, 7, 9}^2
    EXPECT_EQ(cutter.offsets(true)[6], (FeatureOffset{3, 3}));
    // Changing the geometry and calling rebuildOffsets recomputes the grid; zero margins leave
    // only the centre.
    g.marginX = g.marginY = 0;
    cutter.rebuildOffsets();
    EXPECT_EQ(cutter.offsets(true), (std::vector<FeatureOffset>{{0, 0}}));
    // A clone reads its new owner's geometry.
    FeatureGeometry other = g;
    other.marginX = other.marginY = 3;
    // The clone reads other's margins of 3, so its grid has 9 offsets, while the source cutter
    // keeps its single offset.
    auto copy = cutter.clone(&other);
    copy->rebuildOffsets();
    EXPECT_EQ(copy->offsets(true).size(), 9u);
    EXPECT_EQ(cutter.offsets(true).size(), 1u);
}

TEST(FeatureCutter, CutsTheRectangleWithItsMarginsAtTheScale) {
    // Each pixel holds its own index, so any equal values prove which source pixel was copied.
    BImage<float> canonical(61, 89);
    float* p = canonical.writable();
    for (int i = 0; i < canonical.count(); ++i) p[i] = static_cast<float>(i);
    const FeatureGeometry g{12, 24, 25, 3, 3, 2, -12, -6, false};
    const Torv::CFeatureCutterRectangle cutter(&g, false);
    BImage<float> out;
    FeatureOffset tl, br;
    const BImage<float> cut = cutter.cut(out, canonical, true, tl, br, 2);
    // x0 = (-12 - 3) 2 + 30 = 0, y0 = (-6 - 3) 2 + 44 = 26, 60 x 62.
    EXPECT_EQ(tl, (FeatureOffset{0, 26}));
    // br is one past the cut: 0 + 60 and 26 + 62. The size is (24 + 2 * 3) * 2 by (25 + 2 * 3) *
    // 2.
    EXPECT_EQ(br, (FeatureOffset{60, 88}));
    ASSERT_EQ(cut.width(), 60);
    ASSERT_EQ(cut.height(), 62);
    EXPECT_EQ(cut(0, 0), canonical(0, 26));  // the flip request alone does not mirror
    EXPECT_EQ(cut(59, 61), canonical(59, 87));
    // The returned image is a view on out's storage, not a separate copy.
    EXPECT_TRUE(out.storage().sharesWith(cut.storage()));
    // Only a cutter made with the flip flag mirrors on request.
    const Torv::CFeatureCutterRectangle mirroring(&g, true);
    const BImage<float> mirrored = mirroring.cut(out, canonical, true, tl, br, 2);
    // Mirrored, the first column comes from column 59, which is the last column of the cut.
    EXPECT_EQ(mirrored(0, 0), canonical(59, 26));
    EXPECT_EQ(canonical(0, 26), cut(0, 0));  // the source stays as it was

    // marginX 4 gives x0 = (-12 - 4) * 2 + 30 = -2, so the cut would leave the image on the left.
    const FeatureGeometry wide{12, 24, 25, 4, 3, 2, -12, -6, false};  // one column further left
    const Torv::CFeatureCutterRectangle leaving(&wide, false);
    EXPECT_EQ(ThrownText([&] { leaving.cut(out, canonical, false, tl, br, 2); }), "Wrong dimension in featurecutter\n");
    // top 0 gives y0 = (0 - 3) * 2 + 44 = 38, and 38 + 62 = 100 runs past the 89 rows.
    const FeatureGeometry low{12, 24, 25, 3, 3, 2, -12, 0, false};
    const Torv::CFeatureCutterRectangle below(&low, false);
    EXPECT_EQ(ThrownText([&] { below.cut(out, canonical, false, tl, br, 2); }), "Wrong dimension in featurecutter\n");
}

// A real face's feature 0 region, filtered by filter 1 and stored in 8.8
// fixed point as a reference (all windows) or probe (centre window) value.
struct RealCut {
    FeatureGeometry g{12, 24, 25, 3, 3, 2, -12, -6, false};
    BImage<float> filtered;
};

// The photo is resampled into the 61 x 89 frame with eyes at (18, 44) and 24 apart. That frame is
// the base-12 class frame the feature bank test derives.
RealCut MakeRealCut(const char* photoLine0Path, int x1, int y1, int x2, int y2) {
    RealCut r;
    const imageio::Image photo = imageio::read(testdata::path(photoLine0Path), 1);
    BImage<float> canonical;
    makeCanonicalImageT(photo.pixels.data(), photo.width, photo.height, canonical, 61, 89, 18, 44, 24, x1, y1, x2,
                        y2);
    const Torv::CFeatureCutterRectangle cutter(&r.g, false);
    Torv::CFeatureTransformatorConvolve filter(0, 1, 0.5f, 0.5f, 10, 1, &r.g, true);
    BImage<float> cut;
    FeatureOffset tl, br;
    cutter.cut(cut, canonical, false, tl, br, 2);
    std::vector<BImage<float>> out;
    // The cut is 60 x 62. The first filter output, halved by reduce2, is 30 x 31, which is the 24
    // x 25 window plus margins of 3 on each side.
    r.filtered = filter.transform(out, cut, 2)[0].reduce2(true);
    return r;
}

RealCut Aaron() { return MakeRealCut("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 107, 108, 147, 113); }

// A reference gets mean and deviation images for every window, and a probe only for its centre
// window. The probe's fixed-point conversion is also called with the flag set.
FeatureImages Value(const BImage<float>& filtered, const FeatureGeometry& g, bool reference) {
    FeatureImages images{ConvertToFixed16(filtered, !reference)};
    Torv::CFeatureComparatorCorrelation(&g).computeRunningSums(images, reference);
    return images;
}

// A 30 x 31 image and a 24 x 25 window give 7 x 7 window positions. Each mean is checked exactly
// against a direct sum, and each deviation to within 1.
TEST(FeatureComparator, AllWindowSumsMatchDirectSums) {
    const RealCut r = Aaron();
    const FeatureImages images = Value(r.filtered, r.g, true);
    ASSERT_EQ(images.size(), 3u);
    const BImage<short>& P = images[0];
    ASSERT_EQ(P.width(), 30);
    ASSERT_EQ(images[1].width(), 7);
    ASSERT_EQ(images[1].height(), 7);
    const int n = r.g.width * r.g.height;
    int maxDeviationError = 0;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            std::int64_t sum = 0;
            float squares = 0.0f;
            for (int yy = y; yy < y + r.g.height; ++yy)
                for (int xx = x; xx < x + r.g.width; ++xx) {
                    // Read as unsigned 16-bit, so values above 32767 count as large, not negative.
                    const std::uint32_t v = static_cast<std::uint16_t>(P(xx, yy));
                    sum += v;
                    squares += static_cast<float>(v >> 4) * static_cast<float>(v >> 4);
                }
            const double u = static_cast<double>(sum) / n;
            // Squares are taken after shifting by 4, so u * u / 256 brings the squared mean to the
            // same scale. For example, v = 4096 gives 256 * 256 = 65536 and 4096 * 4096 / 256 =
            // 65536.
            const double var = static_cast<double>(squares) / n - u * u / 256.0;
            const int mean = static_cast<int>(u + 0.5);
            // Below a variance of 256 the deviation is 0. Otherwise sqrt(var) * 16 returns it to
            // the raw scale; for example, var 256 gives 16 * 16 = 256.
            const int deviation = var < 256.0 ? 0 : static_cast<int>(std::sqrt(var) * 16.0);
            EXPECT_EQ(static_cast<std::uint16_t>(images[1](x, y)), mean) << x << "," << y;
            maxDeviationError = std::max(maxDeviationError, std::abs(static_cast<std::uint16_t>(images[2](x, y)) - deviation));
            // The probe form computes only the window at the centre, whose offset equals the
            // margins (3, 3).
            if (x == 3 && y == 3) {  // the one-window form computes exactly this
                FeatureImages one{P};
                Torv::CFeatureComparatorCorrelation(&r.g).computeRunningSums(one, false);
                EXPECT_EQ(static_cast<std::uint16_t>(one[1](3, 3)), mean);
                EXPECT_EQ(static_cast<std::uint16_t>(one[2](3, 3)), deviation);
            }
        }
    EXPECT_LE(maxDeviationError, 1);
    // An image 20 wide is narrower than the 24-wide window, so no window fits and both calls
    // throw.
    FeatureImages tooSmall{BImage<short>(20, 30)};
    EXPECT_EQ(ThrownText([&] { Torv::CFeatureComparatorCorrelation(&r.g).computeRunningSums(tooSmall, true); }),
              "Wrong dimension in running sum\n");
    EXPECT_EQ(ThrownText([&] { Torv::CFeatureComparatorCorrelation(&r.g).prepareRunningSums(tooSmall); }),
              "Wrong dimension in running sum\n");
    FeatureImages prepared{P};
    Torv::CFeatureComparatorCorrelation(&r.g).prepareRunningSums(prepared);
    EXPECT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[2].height(), 7);
}

// Correlation scores go from real faces to constructed extremes. Identical content scores about 1,
// and a different face scores less but stays above the floor.
TEST(FeatureComparator, CorrelationOfRealAndConstructedWindows) {
    const RealCut r = Aaron();
    const Torv::CFeatureComparatorCorrelation cmp(&r.g);
    const FeatureImages reference = Value(r.filtered, r.g, true);
    const FeatureImages probe = Value(r.filtered, r.g, false);
    const FeatureOffset centre{3, 3};
    EXPECT_NEAR(cmp.compare(reference, centre, probe, centre), 1.0f, 0.02f);

    // Another person's face at the same place correlates clearly less.
    const RealCut other = MakeRealCut("faces/mtfl/lfw_5590/Aaron_Guiel_0001.jpg", 101, 112, 146, 117);
    const float cross = cmp.compare(reference, centre, Value(other.filtered, other.g, false), centre);
    EXPECT_LT(cross, 0.8f);
    EXPECT_GT(cross, 0.01f);

    // Negated content: correlation -1, floored at 0.01.
    BImage<float> negated = r.filtered;
    float* n = negated.writable();
    // 255 - v reverses every deviation from the mean, which gives a perfectly negative
    // correlation.
    for (int i = 0; i < negated.count(); ++i) n[i] = 255.0f - n[i];
    EXPECT_EQ(cmp.compare(reference, centre, Value(negated, r.g, false), centre), 0.01f);

    // Flat windows: deviation 0, so the means decide: 0 for a black one, else 0.01.
    BImage<float> flat(30, 31);
    flat.fill(0.0f);
    EXPECT_EQ(cmp.compare(reference, centre, Value(flat, r.g, false), centre), 0.0f);
    flat.fill(100.0f);
    EXPECT_EQ(cmp.compare(reference, centre, Value(flat, r.g, false), centre), 0.01f);
}

// The inner product as it was with 32-bit accumulators, to show what they did
// to bright windows.
std::uint32_t Inner32(const BImage<short>& p, const BImage<short>& q, int w, int h) {
    std::uint32_t a0 = 0, a1 = 0, s0 = 0, s1 = 0;
    int counter = 258;
    const auto v = [](const BImage<short>& img, int x, int y) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(img(x, y)) >> 4); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 4) {
            a0 += v(p, x, y) * v(q, x, y) + v(p, x + 1, y) * v(q, x + 1, y);
            a1 += v(p, x + 2, y) * v(q, x + 2, y) + v(p, x + 3, y) * v(q, x + 3, y);
            if (--counter == 0) s0 += a0 >> 2, s1 += a1 >> 2, a0 = a1 = 0, counter = 258;
        }
    if (counter != 258) s0 += a0 >> 2, s1 += a1 >> 2;
    return (s0 + s1) / ((w * h) >> 2);
}

TEST(FeatureComparator, BrightWindowsDoNotOverflow) {
    const FeatureGeometry g{12, 24, 25, 0, 0, 2, -12, -6, false};
    BImage<float> bright(24, 25);
    float* b = bright.writable();
    // 236 and 255 in a checkerboard: bright, not flat, mean exactly 245.5 (the
    // fixed-point means are truncated, so a mean off the 1/16 grid costs
    // precision in such low-contrast windows).
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 24; ++x) b[y * 24 + x] = (x + y) % 2 ? 255.0f : 236.0f;
    const FeatureImages ref = Value(bright, g, true), probe = Value(bright, g, false);
    const Torv::CFeatureComparatorCorrelation cmp(&g);
    EXPECT_NEAR(cmp.compare(ref, {0, 0}, probe, {0, 0}), 1.0f, 0.05f);

    // With 32-bit sums the same pair scored the floor.
    const std::uint32_t wrapped = Inner32(ref[0], probe[0], 24, 25);
    EXPECT_NE(wrapped, Torv::FeatureInnerProduct(ref[0], 0, 0, probe[0], 0, 0, 24, 25));
    const std::uint32_t sd = static_cast<std::uint16_t>(ref[2](0, 0)), sd2 = static_cast<std::uint16_t>(probe[2](0, 0));
    const std::uint32_t mu = static_cast<std::uint16_t>(ref[1](0, 0)), mu2 = static_cast<std::uint16_t>(probe[1](0, 0));
    // den is the product of the two deviations in the same shifted scale. t and o set the
    // inner-product term, offset by 32768, against the product of the means.
    const std::uint32_t den = ((sd2 >> 4) * (sd >> 4)) >> 4;
    ASSERT_NE(den, 0u);
    const std::uint32_t t = (wrapped << 4) / den + 32768, o = (((mu >> 4) * (mu2 >> 4)) << 4) / den;
    EXPECT_LE(t, o);  // d = 1, r < 0: the 0.01 floor

    // Wherever 32 bits held, the 64-bit sums give the very same integers.
    std::mt19937 rng(7);
    BImage<short> p(24, 25), q(24, 25);
    for (int trial = 0; trial < 20; ++trial) {
        short* pp = p.writable();
        short* qq = q.writable();
        for (int i = 0; i < p.count(); ++i) {
            pp[i] = static_cast<short>(rng() % 40000);
            qq[i] = static_cast<short>(rng() % 40000);
        }
        EXPECT_EQ(Inner32(p, q, 24, 25), Torv::FeatureInnerProductScalar(p, 0, 0, q, 0, 0, 24, 25));
    }
}

// Offsets, shapes and saturated values are chosen at random to show both inner products return the
// same integers. The 516 x 3 and 1028 x 2 shapes take 387 and 514 four-pixel steps, which is past
// Inner32's 258-step block.
TEST(FeatureComparator, VectorInnerProductGivesTheScalarIntegers) {
    std::mt19937 rng(11);
    const struct {
        int w, h;
        bool saturated;
    } shapes[] = {{4, 1, false}, {8, 3, false}, {20, 11, false}, {24, 25, true}, {36, 40, true},
                  {12, 100, false}, {516, 3, true}, {1028, 2, true}};
    for (const auto& s : shapes) {
        BImage<short> p(s.w + 5, s.h + 3), q(s.w + 7, s.h + 2);
        short* pp = p.writable();
        short* qq = q.writable();
        // Saturated shapes use 65280 to 65535, stored in a short, so the products are as large as
        // they can be.
        for (int i = 0; i < p.count(); ++i) pp[i] = static_cast<short>(s.saturated ? 65535 - rng() % 256 : rng() % 65536);
        for (int i = 0; i < q.count(); ++i) qq[i] = static_cast<short>(s.saturated ? 65535 - rng() % 256 : rng() % 65536);
        for (int k = 0; k < 4; ++k) {
            // Offsets stay within the extra columns and rows each image has beyond the window, so
            // every window fits.
            const int px = static_cast<int>(rng() % 6), py = static_cast<int>(rng() % 4);
            const int qx = static_cast<int>(rng() % 8), qy = static_cast<int>(rng() % 3);
            EXPECT_EQ(Torv::FeatureInnerProduct(p, px, py, q, qx, qy, s.w, s.h),
                      Torv::FeatureInnerProductScalar(p, px, py, q, qx, qy, s.w, s.h))
                << s.w << "x" << s.h;
        }
    }
}

TEST(FeatureComparator, ReadsStoredRunningSumsAndRefusesShortStreams) {
    const FeatureGeometry g{12, 4, 4, 1, 1, 2, 0, 0, false};
    const Torv::CFeatureComparatorCorrelation cmp(&g);
    std::string bytes;
    // Writes v low byte first.
    const auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes += static_cast<char>(v >> (8 * k));
    };
    // The first block is a 3 x 2 mean image whose entries have low byte i and high byte 0x80 + i.
    // Entry (2, 1) is index 5, giving 0x8505. The second block is a 1 x 1 deviation image holding
    // 0x0201.
    put32(3), put32(2);
    for (int i = 0; i < 6; ++i) bytes += static_cast<char>(i), bytes += static_cast<char>(0x80 + i);
    put32(1), put32(1);
    bytes += '\x01', bytes += '\x02';
    std::istringstream in(bytes);
    FeatureImages images{BImage<short>(6, 6)};
    cmp.readRunningSums(in, images);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1].width(), 3);
    EXPECT_EQ(static_cast<std::uint16_t>(images[1](2, 1)), 0x8505);
    EXPECT_EQ(images[2](0, 0), 0x0201);

    // Each prefix of the stream, the empty one included, must be refused, leaving the images at
    // their single entry.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::istringstream shorter(bytes.substr(0, cut));
        FeatureImages kept{BImage<short>(6, 6)};
        EXPECT_EQ(ThrownText([&] { cmp.readRunningSums(shorter, kept); }), "Wrong dimension in running sum\n");
        EXPECT_EQ(kept.size(), 1u);  // nothing appended from a refused stream
    }
    std::string huge;
    // Width and height each claim 0x7fffffff, but only 16 bytes follow, so the read is refused.
    huge.append("\xff\xff\xff\x7f\xff\xff\xff\x7f", 8);
    std::istringstream claim(huge + std::string(16, '\0'));
    EXPECT_EQ(ThrownText([&] { cmp.readRunningSums(claim, images); }), "Wrong dimension in running sum\n");
}

}  // namespace
