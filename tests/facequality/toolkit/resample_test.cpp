/*
 * Checks the rotate-scale resamplers and the canonical face warp against values traced by hand.
 * Identity geometry must return the interior unchanged for kernels 1 and 3 and (1 4 1) / 6
 * smoothing for kernel 2. A quarter turn must map destination pixels onto a turned source.
 * Out-of-range kernel codes must fall back to a defined kernel, and points off the source must
 * take border averages or the fill. Sources that are too small, or geometry that is not finite,
 * must give the fill. Every source comes from Pattern, a seeded generator, so a failure repeats
 * exactly.
 */
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Resample.h"

using namespace OMRA;

namespace {

constexpr float kPi = 3.14159265f;

// Builds row-major bytes with channels interleaved. The same seed always gives the same image, and
// the size is formed in size_t.
std::vector<unsigned char> Pattern(int w, int h, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(static_cast<std::size_t>(w) * h * channels);
    for (auto& b : v) b = static_cast<unsigned char>(rng() % 256);
    return v;
}

TEST(Resample, IdentityTransformReproducesTheInteriorForEveryKernel) {
    const int W = 24, H = 20;
    const auto src = Pattern(W, H, 1, 1);
    // Reads the grey source at (x, y) as a float, for the weighted 3 x 3 sum below.
    const auto P = [&](int x, int y) { return static_cast<float>(src[y * W + x]); };
    for (int type : {1, 2, 3}) {
        std::vector<unsigned char> dst(W * H);
        RotateScaleResample(src.data(), W, H, dst.data(), W, H, 0.0f, 0.0f, 1.0f, 0.0f, type);
        // Rows and columns 3 to size - 5 keep each kernel's support inside the source, away from
        // the clamped border rules.
        for (int y = 3; y < H - 4; ++y)
            for (int x = 3; x < W - 4; ++x) {
                if (type == 2) {
                    // On a pixel the B-spline is the smoothing (1 4 1) / 6 per direction.
                    float v = 0;
                    const float w3[3] = {1 / 6.0f, 4 / 6.0f, 1 / 6.0f};
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) v += w3[j + 1] * w3[i + 1] * P(x + i, y + j);
                    // A tolerance of 1 allows for rounding the float sum to a byte.
                    EXPECT_NEAR(dst[y * W + x], v, 1.0f) << x << "," << y;
                } else {
                    EXPECT_EQ(dst[y * W + x], src[y * W + x]) << type << " " << x << "," << y;
                }
            }
    }
    // Shifted by the origin, and for colour per channel.
    const auto rgb = Pattern(W, H, 3, 2);
    std::vector<unsigned char> out(8 * 6 * 3);
    // With origin (10, 10), scale 1 and angle 0, output pixel (x, y) reads source (x + 10, y + 10)
    // in each channel; for example out (0, 0) is rgb (10, 10).
    RotateScaleResampleRGB(rgb.data(), W, H, out.data(), 8, 6, 10.0f, 10.0f, 1.0f, 0.0f, 3);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(out[(y * 8 + x) * 3 + c], rgb[((y + 10) * W + x + 10) * 3 + c]);
}

TEST(Resample, QuarterTurnOfAPattern) {
    // Destination (j, i) samples source (x0 - i, y0 + j): the pattern turned
    // by 90 degrees.
    const int W = 30, H = 40;
    const auto src = Pattern(W, H, 1, 3);
    const int w = 30, h = 20;
    std::vector<unsigned char> dst(w * h);
    const float x0 = 24.0f, y0 = 5.0f;
    RotateScaleResample(src.data(), W, H, dst.data(), w, h, x0, y0, 1.0f, kPi / 2, 1);
    int checked = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // Traces destination (j, i) to its source point; for example j = 2, i = 4 reads source
            // (20, 7).
            const int sx = 24 - i, sy = 5 + j;
            // Samples within 3 pixels of the edge are skipped, because the border rules apply
            // there instead of plain interpolation.
            if (sx < 3 || sx > W - 5 || sy < 3 || sy > H - 5) continue;
            EXPECT_NEAR(dst[i * w + j], src[sy * W + sx], 1) << j << "," << i;
            ++checked;
        }
    // Confirms that the skip above did not leave too few samples for the test to mean anything.
    EXPECT_GT(checked, 300);
}

TEST(Resample, KernelChoiceAndBorderRules) {
    const int W = 16, H = 16;
    const auto src = Pattern(W, H, 1, 5);
    // Resamples a 10 x 10 output at a fractional origin with a slight turn, so that different
    // kernels give different bytes.
    const auto run = [&](float s, int type) {
        std::vector<unsigned char> d(10 * 10);
        RotateScaleResample(src.data(), W, H, d.data(), 10, 10, 3.3f, 2.7f, s, 0.1f, type);
        return d;
    };
    // Code 0 chooses by scale: at scale 1 it acts as kernel 1, at scale 0.1 as kernel 2. Code -3
    // at scale 6 acts as kernel 2, and code 7 as kernel 1.
    EXPECT_EQ(run(1.0f, 0), run(1.0f, 1));
    EXPECT_EQ(run(0.1f, 0), run(0.1f, 2));
    EXPECT_EQ(run(6.0f, -3), run(6.0f, 2));
    EXPECT_EQ(run(1.0f, 7), run(1.0f, 1));
    EXPECT_NE(run(1.0f, 1), run(1.0f, 2));

    // Left of the source: the vertical 3-tap average at column 2; with a fill,
    // the fill.
    unsigned char px = 0;
    RotateScaleResample(src.data(), W, H, &px, 1, 1, -5.0f, 8.0f, 1.0f, 0.0f, 1);
    // Uses the same float factor and truncation as the resampler, so the byte must match exactly.
    const float avg = (src[7 * W + 2] + src[8 * W + 2] + src[9 * W + 2]) * 0.33333334f;
    EXPECT_EQ(px, static_cast<unsigned char>(avg));
    // Row 0 clamps to row 2 as the column clamps to column 2, so the corner reads src(2, 2).
    RotateScaleResample(src.data(), W, H, &px, 1, 1, -5.0f, 0.0f, 1.0f, 0.0f, 1);
    EXPECT_EQ(px, src[2 * W + 2]);  // near a corner
    RotateScaleResample(src.data(), W, H, &px, 1, 1, -5.0f, 8.0f, 1.0f, 0.0f, 1, 127);
    EXPECT_EQ(px, 127);
}

TEST(Resample, LumaOfBlackAndWhite) {
    // Full white maps to 235 and black to 16, the limits of studio-range luma.
    EXPECT_EQ(LumaOf(255, 255, 255), 235);
    EXPECT_EQ(LumaOf(0, 0, 0), 16);
    std::vector<unsigned char> white(8 * 8 * 3, 255);
    unsigned char y[4];
    // At half scale every sample of the white source is still white, so the luma is 235.
    RotateScaleResampleLuma(white.data(), 8, 8, y, 2, 2, 3.0f, 3.0f, 0.5f, 0.0f, 1);
    EXPECT_EQ(y[3], 235);
}

TEST(Resample, TinySourcesAndNonFiniteGeometryAreNeverRead) {
    // Sources below 5 x 5 and non-finite positions give the fill (0 without
    // one); huge finite positions fall back to the clamped border rules.
    std::vector<unsigned char> tiny = Pattern(4, 4, 3, 9);
    std::vector<unsigned char> out(6 * 6 * 3, 77);
    // A 4 x 4 source is below 5 x 5, so every byte takes the fill 200 and none of the 77 survives.
    RotateScaleResampleRGB(tiny.data(), 4, 4, out.data(), 6, 6, 0.0f, 0.0f, 1.0f, 0.0f, 2, 200);
    for (unsigned char b : out) EXPECT_EQ(b, 200);
    // Without a fill argument the fill is 0.
    RotateScaleResample(tiny.data(), 4, 1, out.data(), 6, 6, 0.0f, 0.0f, 1.0f, 0.0f, 1);
    EXPECT_EQ(out[0], 0);

    const auto src = Pattern(10, 10, 1, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf}) {
        std::fill(out.begin(), out.end(), 77);
        // A NaN or infinite origin gives the fill 9; a non-finite angle without a fill gives 0.
        RotateScaleResample(src.data(), 10, 10, out.data(), 6, 6, bad, 1.0f, 1.0f, 0.0f, 1, 9);
        EXPECT_EQ(out[0], 9);
        RotateScaleResample(src.data(), 10, 10, out.data(), 6, 6, 1.0f, 1.0f, 1.0f, bad, 2);
        EXPECT_EQ(out[0], 0);
    }
    RotateScaleResample(src.data(), 10, 10, out.data(), 6, 6, 3e9f, -3e9f, 1e30f, 0.3f, 2);
    // The index 2 * 10 + 7 is row 2, column 7 = W - 3.
    EXPECT_EQ(out[0], src[2 * 10 + 7]);  // clamped to (W - 3, 2)
}

TEST(CanonicalWarp, FillCodes) {
    CanonicalFace face(90, CanonicalFace::kCustomLayout);
    ASSERT_TRUE(face.SetEyes(10.0f, 10.0f, 20.0f, 10.0f));  // the frame reaches far beyond a small source
    ImageT<GREY8> grey;
    grey.Create(1, 30, 30, GREY8(50));
    ImageT<unsigned char> dst;
    struct Case {
        int fill;
        int corner;
    };
    // Codes 1, 2 and 3 give 0, 127 and 255. Other codes are used as the grey value, capped at 255
    // (300 gives 255). Code 0 extends the border, so the corner shows the source's grey 50.
    for (const Case& c : {Case{1, 0}, Case{2, 127}, Case{3, 255}, Case{40, 40}, Case{300, 255}, Case{0, 50}}) {
        EXPECT_TRUE(WarpToCanonicalFaceGrey(grey, face, dst, c.fill));
        // The frame is 180 x 252 for this layout, whatever the source size.
        ASSERT_EQ(dst.width, 180);
        ASSERT_EQ(dst.height, 252);
        EXPECT_EQ(dst.data[0], c.corner) << c.fill;
    }
    ImageT<ColorRGB<GREY8>> colour;
    colour.Create(1, 30, 30, ColorRGB<GREY8>(255, 255, 255));
    // A negative code makes the luma warp fail and leaves an all-zero output.
    EXPECT_FALSE(WarpToCanonicalFaceLuma(colour, face, dst, -1));
    for (int i = 0; i < dst.count; ++i) ASSERT_EQ(dst.data[i], 0);
    EXPECT_TRUE(WarpToCanonicalFaceLuma(colour, face, dst, 0));
    EXPECT_EQ(dst.data[0], 235);
    ImageT<ColorRGB<GREY8>> frame;
    // The RGB warp fills an empty frame; the corner stays at least 254 because the B-spline
    // weights of a constant 255 sum to 1.
    EXPECT_TRUE(WarpToCanonicalFaceRGB(frame, face, colour));
    EXPECT_GE(frame.data[frame.count - 1].G.value, 254);  // B-spline weights sum to 1 up to rounding
}

}  // namespace
