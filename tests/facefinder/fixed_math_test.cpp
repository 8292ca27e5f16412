#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "facefinder/FixedMath.h"

using namespace Halvern;

TEST(IntSqrt, MatchesFloorSqrtBelow2To24AndOnRandomValues) {
    for (unsigned x = 0; x < (1u << 24); ++x) {
        const unsigned want = static_cast<unsigned>(std::sqrt(static_cast<double>(x)));
        if (IntSqrt(x) != want) FAIL() << "x=" << x << " got " << IntSqrt(x) << " want " << want;
    }
    std::mt19937 rng(17);
    for (int k = 0; k < 2000000; ++k) {
        const unsigned x = rng();
        std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
        while (r * r > x) --r;
        while ((r + 1) * (r + 1) <= x) ++r;
        if (IntSqrt(x) != r) FAIL() << "x=" << x << " got " << IntSqrt(x) << " want " << r;
    }
}

TEST(IntSqrt, EdgeCases) {
    const struct {
        unsigned x, want;
    } cases[] = {{0, 0},         {255, 15},           {256, 16},           {65535, 255},
                 {65536, 256},   {4294836224u, 65534}, {4294836225u, 65535}, {4294967295u, 65535}};
    for (const auto& c : cases) EXPECT_EQ(IntSqrt(c.x), c.want) << c.x;
}

TEST(Tables, FollowTheirRules) {
    for (int k = 0; k < 256; ++k) EXPECT_EQ(kSqrtTable[k], static_cast<int>(std::floor(16.0L * std::sqrt(static_cast<long double>(k)) + 1e-12L))) << k;
    EXPECT_EQ(kSinTable[30], 512);
    EXPECT_EQ(kSinTable[90], 1024);
    EXPECT_EQ(kTanTable[45], 1024);
    EXPECT_EQ(kTanTable[89], 58664);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 1; k < 90; ++k) {
        if (k == 30) continue;
        EXPECT_EQ(kSinTable[k], static_cast<int>(std::floor(1024.0L * std::sin(k * pi / 180.0L)))) << k;
        if (k != 45) {
            EXPECT_EQ(kTanTable[k], static_cast<int>(std::floor(1024.0L * std::tan(k * pi / 180.0L)))) << k;
        }
    }
}

TEST(Trigonometry, SineAndCosineWithinOneOfLongDouble) {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int d = -1080; d <= 1080; ++d) {
        const long double s = 1024.0L * std::sin(d * pi / 180.0L), c = 1024.0L * std::cos(d * pi / 180.0L);
        ASSERT_LE(std::fabs(Sin1024(d) - s), 1.0L) << d;
        ASSERT_LE(std::fabs(Cos1024(d) - c), 1.0L) << d;
    }
    for (int d : {INT_MIN + 1, INT_MIN / 2, INT_MAX, INT_MAX - 359}) {
        const int r = static_cast<int>(((static_cast<long long>(d) % 360) + 360) % 360);
        EXPECT_EQ(Sin1024(d), Sin1024(r)) << d;
        EXPECT_EQ(Cos1024(d), Cos1024(r)) << d;
    }
    EXPECT_EQ(Sin1024(30), 512);
    EXPECT_EQ(Sin1024(-90), -1024);
    EXPECT_EQ(Sin1024(450), 1024);
    EXPECT_EQ(Cos1024(60), 512);
    EXPECT_EQ(Cos1024(360), 1024);
}

TEST(Trigonometry, ArctangentAndVectorAngle) {
    EXPECT_EQ(AtanDegrees(1024), 45);
    EXPECT_EQ(AtanDegrees(60000), 90);
    EXPECT_EQ(AtanDegrees(0), 0);
    // Every ratio up to the last entry: the nearest table angle, ties to the lower.
    for (int v = 0; v <= kTanTable[89]; ++v) {
        int best = 0;
        for (int k = 1; k < 90; ++k)
            if (std::abs(kTanTable[k] - v) < std::abs(kTanTable[best] - v)) best = k;
        ASSERT_EQ(AtanDegrees(v), best) << v;
    }
    const struct {
        int x, y, want;
    } cases[] = {{0, 5, 90}, {0, -5, 270}, {-3, 0, 180}, {1, 1, 45}, {-1, -1, 225}, {1, -1, 315},
                 {0, 0, 90}, {4, 0, 0},    {-1, 1, 135}, {INT_MAX, INT_MIN, 315}, {1, INT_MAX, 90}};
    for (const auto& c : cases) EXPECT_EQ(AngleDegrees(c.x, c.y), c.want) << c.x << "," << c.y;
    for (int d = 0; d < 360; ++d) {
        const double r = d * 3.141592653589793 / 180;
        const int x = static_cast<int>(std::lround(100000 * std::cos(r))), y = static_cast<int>(std::lround(100000 * std::sin(r)));
        EXPECT_NEAR(AngleDegrees(x, y), d, 1) << d;
    }
}

TEST(ScaledSqrt, ApproximatesThirtyTwoTimesSquareRoot) {
    EXPECT_EQ(ScaledSqrt(1024), 1024);
    EXPECT_EQ(ScaledSqrt(0), 0);
    for (int x : {256, 512, 700, 1000, 1500, 2048, 3000, 4096}) {
        const double want = 32.0 * std::sqrt(static_cast<double>(x));
        // The logarithm is read off the bits linearly, good to about 3 %.
        EXPECT_NEAR(ScaledSqrt(x), want, want * 0.04) << x;
    }
    for (int x : {1, 2, 1 << 20, INT_MAX}) (void)ScaledSqrt(x);  // defined over the whole range
}

namespace {

struct Patch {
    std::vector<std::uint8_t> image, out;
    PatchSampler s{};
    Patch(int w, int h, int ow, int oh) : image(static_cast<std::size_t>(w) * h), out(static_cast<std::size_t>(ow) * oh, 77) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
        s.source = image.data();
        s.width = w;
        s.height = h;
        s.output = out.data();
        s.outWidth = ow;
        s.outHeight = oh;
    }
};

}  // namespace

TEST(PatchSamplers, UnitMappingCopiesThePixelsAndBothSamplersAgreeWhenLevel) {
    Patch p(40, 30, 20, 20);
    // Anchors 10 px apart in the image and in the patch: a pure translation.
    p.s.x0 = 25; p.s.y0 = 12; p.s.x1 = 15; p.s.y1 = 12;
    p.s.a = 15; p.s.b = 5; p.s.c = 5; p.s.d = 5;
    SamplePatchLevel(p.s);
    for (int v = 0; v < 20; ++v)
        for (int u = 0; u < 20; ++u) {
            const int x = 10 + u, y = 7 + v;
            const int want = (x <= 38 && y <= 28) ? p.image[y * 40 + x] : 0;
            ASSERT_EQ(p.out[v * 20 + u], want) << u << "," << v;
        }
    std::vector<std::uint8_t> level = p.out;
    std::fill(p.out.begin(), p.out.end(), 1);
    SamplePatchRotated(p.s);
    EXPECT_EQ(p.out, level);
}

TEST(PatchSamplers, LevelSamplerWritesNothingWhenAnchorsAreNotLevel) {
    Patch p(40, 30, 20, 20);
    p.s.x0 = 25; p.s.y0 = 12; p.s.x1 = 15; p.s.y1 = 12;
    p.s.a = 15; p.s.b = 5; p.s.c = 5; p.s.d = 6;
    SamplePatchLevel(p.s);
    EXPECT_EQ(p.out, std::vector<std::uint8_t>(400, 77));
}

TEST(PatchSamplers, SourcePointsWithinOnePixelOfTheEdgeGiveZero) {
    Patch p(12, 12, 20, 20);
    p.s.x0 = 11; p.s.y0 = 0; p.s.x1 = 1; p.s.y1 = 0;
    p.s.a = 10; p.s.b = 0; p.s.c = 0; p.s.d = 0;
    SamplePatchRotated(p.s);
    // Canonical (0,0) maps to image (1,0); column u maps to image x = 1 + u.
    EXPECT_EQ(p.out[0], p.image[1]);
    EXPECT_EQ(p.out[9], p.image[10]);
    EXPECT_EQ(p.out[10], 0);  // x = 11 is the last column
    EXPECT_EQ(p.out[11 * 20 + 0], 0);  // y = 11 is the last row
}

TEST(PatchSamplers, HugeEyeDistancesAndDegenerateAnchorsStayDefined) {
    // The canonical vector is short (L < 256) while the image vector is long:
    // the reduced divisors would be zero.
    Patch p(64, 64, 20, 20);
    p.s.x0 = 2000000000; p.s.y0 = 5; p.s.x1 = -2000000000; p.s.y1 = -5;
    p.s.a = 11; p.s.b = 10; p.s.c = 9; p.s.d = 10;
    SamplePatchRotated(p.s);
    SamplePatchLevel(p.s);
    for (auto v : p.out) EXPECT_EQ(v, 0);  // everything falls outside the image
    p.s.a = 10; p.s.c = 10;                 // no canonical distance at all
    std::fill(p.out.begin(), p.out.end(), 9);
    SamplePatchRotated(p.s);
    for (auto v : p.out) EXPECT_EQ(v, 0);
    std::fill(p.out.begin(), p.out.end(), 9);
    SamplePatchLevel(p.s);
    for (auto v : p.out) EXPECT_EQ(v, 0);
}

TEST(PatchSamplers, AnchorsAtTheEndsOfTheIntRangeStayDefined) {
    // Canonical anchors 2^32 - 1 apart, image anchors 63 apart: the squared
    // canonical length passes 2^63 and the step rounds to 0, so every patch
    // pixel is the image pixel at the first anchor.
    Patch p(64, 64, 20, 20);
    p.s.x0 = 40; p.s.y0 = 10; p.s.x1 = -23; p.s.y1 = 10;
    p.s.a = INT_MAX; p.s.b = 0; p.s.c = INT_MIN; p.s.d = 0;
    SamplePatchRotated(p.s);
    for (auto v : p.out) EXPECT_EQ(v, p.image[10 * 64 + 40]);
    // Image anchors at the ends of the range one canonical unit apart: a step
    // of 2^48 and an origin far beyond 64 bits, all outside the image.
    p.s.x0 = INT_MAX; p.s.y0 = INT_MAX; p.s.x1 = INT_MIN; p.s.y1 = INT_MIN;
    p.s.a = INT_MAX; p.s.b = INT_MAX; p.s.c = INT_MAX - 1; p.s.d = INT_MAX;
    std::fill(p.out.begin(), p.out.end(), 9);
    SamplePatchLevel(p.s);
    for (auto v : p.out) EXPECT_EQ(v, 0);
    std::fill(p.out.begin(), p.out.end(), 9);
    SamplePatchRotated(p.s);
    for (auto v : p.out) EXPECT_EQ(v, 0);
}

TEST(PatchSamplers, ShortCanonicalVectorWithLongEyeDistanceSamplesLikeTheLevelForm) {
    // Canonical anchors 15 apart (L = 225, so L >> 8 = 0) and image anchors
    // 2190 apart: the reduced quotient has no divisor and the exact one is
    // used, which for level anchors is the level sampler's step.
    Patch p(2200, 2930, 20, 20);
    p.s.x0 = 2195; p.s.y0 = 3; p.s.x1 = 5; p.s.y1 = 3;
    p.s.a = 17; p.s.b = 0; p.s.c = 2; p.s.d = 0;
    SamplePatchLevel(p.s);
    const std::vector<std::uint8_t> level = p.out;
    std::fill(p.out.begin(), p.out.end(), 1);
    SamplePatchRotated(p.s);
    EXPECT_EQ(p.out, level);
    // Column u of row 0 lies at x = 5 + 146 * (u - 2): inside for u = 2..17.
    EXPECT_EQ(p.out[2], p.image[3 * 2200 + 5]);
    EXPECT_EQ(p.out[17], p.image[3 * 2200 + 5 + 146 * 15]);
    EXPECT_EQ(p.out[18], 0);
}

TEST(Rectangles, OverlapAndCornerRatio) {
    const HvnVemloRectangle a{10, 10, 50, 60}, b{50, 10, 90, 60}, empty{5, 5, 5, 20}, inside{20, 20, 30, 30};
    EXPECT_EQ(RectOverlap(a, a), 1024);
    EXPECT_EQ(RectOverlap(a, b), 0);
    EXPECT_EQ(RectOverlap(empty, a), 0);
    EXPECT_EQ(RectOverlap(a, inside), 1024);
    EXPECT_EQ(RectOverlap(a, HvnVemloRectangle{30, 10, 70, 60}), 512);
    EXPECT_EQ(CornerRatio(a, a), 0);
    // Corners 4 px apart against a half-diagonal of 20^2 + 25^2.
    EXPECT_EQ(CornerRatio(a, HvnVemloRectangle{14, 10, 54, 60}), 16 * 1024 / (20 * 20 + 25 * 25));
    // A rectangle too small to have a half-diagonal is never close to anything.
    EXPECT_EQ(CornerRatio(HvnVemloRectangle{3, 3, 4, 4}, a), INT_MAX);
    EXPECT_EQ(CornerRatio(HvnVemloRectangle{3, 3, 3, 3}, HvnVemloRectangle{3, 3, 3, 3}), INT_MAX);
    // Far-apart huge rectangles: capped, no overflow.
    const HvnVemloRectangle big{-2000000000, -2000000000, 2000000000, 2000000000};
    EXPECT_EQ(RectOverlap(big, big), 1024);
    EXPECT_GE(CornerRatio(big, HvnVemloRectangle{0, 0, 10, 10}), 0);
    // Rectangles spanning the whole int range: half-diagonals and corner
    // distances beyond 64 bits.
    const HvnVemloRectangle whole{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, turned{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    EXPECT_EQ(CornerRatio(whole, turned), 0);  // capped F over a half-diagonal of 2^63
    EXPECT_EQ(CornerRatio(whole, whole), 0);
    // The small one's half-diagonal (2) is the smaller; the corners are capped.
    EXPECT_EQ(CornerRatio(HvnVemloRectangle{0, 0, 2, 2}, whole), 2097151 * 1024 / 2);
}
