// Fast paths of the intake, gradients, segmentation and enhancement give
// what the plain forms of the same rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// True when the first n steps agree in dx, dy and offset; for n of zero or less the loop reads
// nothing and the answer is true.
bool sameSteps(const LineOffset* a, const LineOffset* b, int n) {
    for (int k = 0; k < n; ++k)
        if (a[k].dx != b[k].dx || a[k].dy != b[k].dy || a[k].offset != b[k].offset) return false;
    return true;
}

}  // namespace

// L runs two past kShortLines, so both the kept short lines and the ones formed on each call are
// compared with lineSteps. The t stride takes single steps at multiples of 7 and jumps of 13
// elsewhere, so it checks clustered pairs of angles across -400..760. Capacities from -1 to 17
// probe how both forms cap the step count.
TEST(FastPathsEnh, ShortLineStepsAreTheLineSteps) {
    // Two widths (one 4 more than a multiple of 8): the offsets follow the
    // engine's own level even once the steps are kept.
    for (int width : {68, 96}) {
        auto e = sptest::engineFor(sptest::flatImage(width, 80, 90));
        for (int L = 0; L <= enhancement::kShortLines + 2; ++L)
            for (int t = -400; t <= 760; t += (t % 7 == 0 ? 1 : 13))
                for (int capacity : {-1, 0, 1, 2, 9, 15, 16, 17}) {
                    LineOffset plain[16] = {}, fast[16] = {};
                    // The plain steps for level 0 are taken before the walker state is set, so the
                    // fast call below sees P, px and py it did not set itself.
                    const int n = lineSteps(*e, t, L, 0, plain, capacity);
                    // Known walker values go in before the fast call; the checks below then show
                    // whether the kept path wrote to P, px or py.
                    e->P = e->planeIfExists(plane::kGrey, 0);
                    e->px = 5;
                    e->py = 7;
                    const int m = enhancement::shortLineSteps(*e, t, L, fast, capacity);
                    ASSERT_EQ(m, n) << "t " << t << " L " << L << " capacity " << capacity;
                    ASSERT_TRUE(sameSteps(fast, plain, n)) << "t " << t << " L " << L << " capacity " << capacity;
                    // Only lines below kShortLines are held to leaving the walker alone; longer
                    // lines are free to move it.
                    if (L < enhancement::kShortLines) {
                        // The kept lines leave the walker alone.
                        EXPECT_EQ(e->px, 5);
                        EXPECT_EQ(e->py, 7);
                        EXPECT_EQ(e->P, e->planeIfExists(plane::kGrey, 0));
                    }
                }
    }
}

// Each (o, side, period) is asked for twice: the first crossFilter call may form and keep the
// filter, and the second must return what was kept. Both must equal formCrossFilter. Periods -1
// and 17 and orientations outside 0..180 reach the edge cases.
TEST(FastPathsEnh, KeptCrossFiltersAreTheFormedOnes) {
    for (int width : {68, 100}) {
        auto e = sptest::engineFor(sptest::flatImage(width, 72, 90));
        for (int period = -1; period <= 17; ++period)
            for (int side = 0; side < 2; ++side)
                for (int o = -90; o <= 270; ++o) {
                    // Twice: once forming, once kept.
                    for (int round = 0; round < 2; ++round) {
                        const enhancement::CrossFilter plain = enhancement::formCrossFilter(*e, o, side, period);
                        const enhancement::CrossFilter kept = enhancement::crossFilter(*e, o, side, period);
                        ASSERT_EQ(kept.row, plain.row) << o << " " << side << " " << period;
                        ASSERT_EQ(kept.taps, plain.taps) << o << " " << side << " " << period;
                        // All kMaxTaps slots are compared, not only the first taps, so unused
                        // steps must match as well.
                        ASSERT_TRUE(sameSteps(kept.step, plain.step, enhancement::kMaxTaps)) << o << " " << period;
                        for (int k = 0; k < enhancement::kMaxTaps; ++k) ASSERT_EQ(kept.weight[k], plain.weight[k]);
                    }
                }
    }
}

// n goes up to 255 * d + d / 2, the largest value S + W / 2 the band-pass can divide when every
// partner is 255. For d = 4 that is 1022. Every n in range must give exactly n / d.
TEST(FastPathsEnh, ReciprocalDivisionIsTheQuotient) {
    // Every partner weight a filter can have (up to seven taps of 16 on both
    // sides), every sum up to all partners at 255.
    for (int d = 2; d <= 2 * enhancement::kMaxTaps * 16; ++d) {
        const std::uint64_t r = enhancement::reciprocalOf(d);
        for (int n = 0; n <= 255 * d + d / 2; ++n)
            ASSERT_EQ(enhancement::divideByReciprocal(n, r), n / d) << n << " / " << d;
    }
}

// The plain rule is the centre minus the rounded weighted mean of the pairs at +offset and
// -offset. For one tap of weight 1 with partners 100 and 101 and a centre of 120: S = 201, W = 2,
// (201 + 1) / 2 = 101, so 120 - 101 = 19. With no weight the centre is returned unchanged.
TEST(FastPathsEnh, BandPassIsTheRoundedMeanOfThePartners) {
    auto e = sptest::engineFor(sptest::flatImage(68, 68, 90));
    std::mt19937 random(5);
    std::vector<std::uint8_t> plane(68 * 68);
    for (int round = 0; round < 200; ++round) {
        // Every fourth round uses only 0 and 255, to reach the extreme sums.
        for (auto& b : plane) b = static_cast<std::uint8_t>(round % 4 == 0 ? (random() % 2) * 255 : random());
        const enhancement::CrossFilter f = enhancement::crossFilter(*e, static_cast<int>(random() % 180),
                                                                    static_cast<int>(random() % 2),
                                                                    static_cast<int>(random() % 14));
        // The centres (20,20), (33,34) and (40,47) on the 68-wide plane stay well inside, so every
        // offset partner lies on the plane.
        for (int c : {20 * 68 + 20, 34 * 68 + 33, 47 * 68 + 40}) {
            int S = 0, W = 0;
            for (int k = 0; k < f.taps; ++k) {
                S += f.weight[k] * (plane[c + f.step[k].offset] + plane[c - f.step[k].offset]);
                W += 2 * f.weight[k];
            }
            const int plain = W == 0 ? plane[c] : plane[c] - (S + W / 2) / W;
            ASSERT_EQ(enhancement::crossRidgeMean(f, plane.data(), c), plain);
        }
    }
}

// bandTaps returns nullptr for a negative period or one above kShortLines - 2; otherwise it
// returns taps that must match formCrossFilter in count and row and give the same band-pass as
// crossRidgeMean.
TEST(FastPathsEnh, KeptBandTapsPassAsThePlainFilter) {
    // One engine whose width changes (widths 4 more than a multiple of 8, the
    // first taken again): the kept taps follow the engine's width.
    std::mt19937 random(11);
    auto e = sptest::engineFor(sptest::flatImage(68, 72, 90));
    for (int width : {68, 100, 68}) {
        // The width changes under the same engine, so any taps kept for the earlier width must not
        // be returned for the new one.
        e->layoutLevels(width, 72);
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * 72);
        for (int period = -1; period <= enhancement::kShortLines; ++period)
            for (int side = 0; side < 2; ++side)
                for (int o = -90; o <= 270; o += 1 + (o & 1)) {
                    const enhancement::BandTaps* t = enhancement::bandTaps(*e, o, side, period);
                    if (period < 0 || period > enhancement::kShortLines - 2) {
                        EXPECT_EQ(t, nullptr) << period;
                        continue;
                    }
                    ASSERT_NE(t, nullptr);
                    const enhancement::CrossFilter f = enhancement::formCrossFilter(*e, o, side, period);
                    ASSERT_EQ(t->taps, f.taps);
                    ASSERT_EQ(t->row, f.row);
                    // Extreme planes, then random ones; pixels well inside.
                    const int fill = o % 3;
                    for (auto& b : plane)
                        b = fill == 0 ? 0 : fill == 1 ? 255 : static_cast<std::uint8_t>(random());
                    // The third centre is row 51, column width - 21, so the width that changes
                    // shapes the offsets the taps use.
                    for (int c : {20 * width + 20, 36 * width + 33, 51 * width + width - 21})
                        ASSERT_EQ(enhancement::bandPassAt(*t, plane.data(), c), enhancement::crossRidgeMean(f, plane.data(), c))
                            << "width " << width << " o " << o << " side " << side << " period " << period;
                }
    }
}

// alongTaps must give the same 2 * kRankSteps offsets as rankTaps over ridgeWalks with 8 and
// kRankSteps. Side 2 and deviations up to ±255 are included, and the width is changed and then
// restored, as in the band-tap test.
TEST(FastPathsEnh, KeptAlongTapsAreTheWalksFirstSteps) {
    auto e = sptest::engineFor(sptest::flatImage(68, 40, 90));
    for (int width : {68, 96, 68}) {
        e->layoutLevels(width, 40);
        for (int side = 0; side < 3; ++side)
            for (int o = -10; o <= 190; ++o)
                for (int deviation : {-255, -46, -5, 0, 4, 5, 90, 127, 255}) {
                    const enhancement::RankTaps plain = enhancement::rankTaps(
                        enhancement::ridgeWalks(*e, o, side, deviation, 8, enhancement::kRankSteps));
                    const enhancement::RankTaps kept = enhancement::alongTaps(*e, o, side, deviation);
                    for (int k = 0; k < 2 * enhancement::kRankSteps; ++k)
                        ASSERT_EQ(kept.offset[k], plain.offset[k]) << width << " " << o << " " << side << " " << deviation;
                }
    }
}

// A RankBatch collects blocks with add and writes them only on flush. Each block is the 2 x 2
// level-0 square under a level-1 pixel, and every pixel must equal ridgeRankSmooth with that
// block's taps.
TEST(FastPathsEnh, RankBatchesAreThePixelsRankMeans) {
    // Batches of 1..9 blocks (part-full, full, and more than one), with
    // random taps reaching three pixels each way, on a width 4 more than a
    // multiple of 8.
    constexpr int kWidth = 44, kHeight = 40;
    std::mt19937 random(13);
    std::vector<std::uint8_t> plane(kWidth * kHeight), out(plane.size()), expected(plane.size());
    for (int round = 0; round < 300; ++round) {
        for (auto& b : plane)
            b = static_cast<std::uint8_t>(round % 3 == 0 ? (random() % 2) * 255 : round % 3 == 1 ? 250 + random() % 6 : random());
        std::fill(out.begin(), out.end(), 0);
        std::fill(expected.begin(), expected.end(), 0);
        enhancement::RankBatch batch(plane.data(), kWidth, out.data());
        const int blocks = 1 + round % 9;
        for (int j = 0; j < blocks; ++j) {
            // Blocks on distinct level-1 pixels 3 or more from the border.
            const int x1 = 3 + j * 2, y1 = 3 + static_cast<int>(random() % 14);
            const std::ptrdiff_t c = std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;
            enhancement::RankTaps t;
            for (auto& o : t.offset)
                o = static_cast<int>(random() % 7) - 3 + (static_cast<int>(random() % 7) - 3) * kWidth;
            batch.add(c, t);
            for (std::ptrdiff_t q : {c, c + 1, c + kWidth, c + kWidth + 1})
                expected[q] = static_cast<std::uint8_t>(enhancement::ridgeRankSmooth(t, plane.data(), q));
        }
        batch.flush();
        ASSERT_EQ(out, expected) << "round " << round;
    }
}

// Reliabilities outside 0..255 must still give rows that match pixelValue. Only 0..255 must return
// the same pointer as pixelValueRows()[R].
TEST(FastPathsEnh, PixelValueRowsAreThePixelValues) {
    for (int R = -3; R <= 300; ++R) {
        const std::uint8_t* row = segmentation::pixelValueRow(R);
        for (int g = 0; g < 256; ++g) ASSERT_EQ(row[g], segmentation::pixelValue(g, R)) << "g " << g << " R " << R;
        if (R >= 0 && R < 256) {
            ASSERT_EQ(segmentation::pixelValueRows()[R], row) << R;
        }
    }
}

// Each level pixel averages the pixelValue of its 2^level square, weighted by that level pixel's
// reliability, and rounds to nearest. Squares cut off at the image edge average only the pixels
// they cover.
TEST(FastPathsEnh, MeanValuesAreThePerPixelMeans) {
    // Level-0 sizes cutting the squares of every level, and whole ones.
    std::mt19937 random(17);
    for (auto [w, h] : {std::pair{21, 13}, std::pair{68, 40}, std::pair{9, 30}}) {
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 255 : i % 11 == 0 ? 0 : random());
        Level L0;
        L0.width = w;
        L0.height = h;
        for (int level = 1; level <= 3; ++level) {
            Level L;
            // This is a ceiling division. For w = 21 at level 2, (21 + 3) >> 2 = 6 columns, and
            // column 5 covers only xx = 20, so n counts one pixel per row there.
            L.width = (w + (1 << level) - 1) >> level;
            L.height = (h + (1 << level) - 1) >> level;
            std::vector<std::uint8_t> reliability(static_cast<std::size_t>(L.width) * L.height), mean(reliability.size());
            for (auto& r : reliability) r = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : random());
            segmentation::meanValues(L0, L, level, grey.data(), reliability.data(), mean.data());
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    int sum = 0, n = 0;
                    for (int yy = y << level; yy < ((y + 1) << level) && yy < h; ++yy)
                        for (int xx = x << level; xx < ((x + 1) << level) && xx < w; ++xx, ++n)
                            sum += segmentation::pixelValue(grey[std::size_t(yy) * w + xx], reliability[std::size_t(y) * L.width + x]);
                    ASSERT_EQ(mean[std::size_t(y) * L.width + x], (sum + n / 2) / n)
                        << w << " x " << h << " level " << level << " at " << x << ", " << y;
                }
        }
    }
}

// For every centre where ring.clear holds, the bytes read through ring.offset must be those
// walkRingWith visits, in the same order. The walker's P, px and py are set to that centre before
// each walk.
TEST(FastPathsEnh, RingOffsetsAreTheWalksPoints) {
    // Width 4 more than a multiple of 8 at level 0; every ring size at every
    // level, every centre the offsets claim.
    auto e = sptest::engineFor(sptest::flatImage(132, 100, 90));
    std::mt19937 random(19);
    for (int level = 1; level <= 3; ++level) {
        const Level& L = e->level[level];
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
        for (auto& b : plane) b = static_cast<std::uint8_t>(random());
        for (int size = 0; size <= 4; ++size) {
            const segmentation::RingOffsets ring(*e, level, size);
            int claimed = 0;
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    if (!ring.clear(x, y)) continue;
                    ++claimed;
                    std::vector<int> walked, read;
                    e->P = plane.data() + std::ptrdiff_t(y) * L.width + x;
                    e->px = x;
                    e->py = y;
                    e->walkRingWith(level, size, 1, [&walked](Codex& engine, int, int) { walked.push_back(*engine.P); });
                    for (int j = 0; j < ring.count; ++j) read.push_back(plane[std::size_t(y) * L.width + x + ring.offset[j]]);
                    ASSERT_EQ(read, walked) << "level " << level << " size " << size << " at " << x << ", " << y;
                }
            // Level 3 (17 x 13) is too small for the widest rings.
            if (level < 3 || size < 3) {
                EXPECT_GT(claimed, 0) << level << " " << size;
            }
        }
    }
}

// The plain rule clamps to 0..255 and otherwise uses lround, which rounds halves away from zero
// (2.5 gives 3). -0.0 falls to the v <= 0 branch.
TEST(FastPathsEnh, ResizedPixelRoundsAsLround) {
    auto plain = [](float v) { return v >= 255.0f ? 255 : (v <= 0.0f ? 0 : static_cast<int>(std::lround(v))); };
    std::vector<float> values = {-1.0f, -0.0f, 0.0f, FLT_MIN, 0.25f, 0.5f, 1.5f, 2.5f, 127.5f, 254.5f, 255.0f, 300.0f};
    // The float neighbours on both sides of each half and of 1 and 254 test where the rounding
    // changes.
    for (float v : {0.5f, 1.5f, 2.5f, 127.5f, 253.5f, 254.5f, 1.0f, 254.0f}) {
        values.push_back(std::nextafter(v, 0.0f));
        values.push_back(std::nextafter(v, 256.0f));
    }
    std::mt19937 random(26);
    std::uniform_real_distribution<float> anywhere(-2.0f, 258.0f);
    for (int i = 0; i < 100000; ++i) values.push_back(anywhere(random));
    for (float v : values) ASSERT_EQ(roundResizedPixel(v), plain(v)) << v;
}

// Each image is resized through both the identity and the inverted map, and the result is compared
// by expectResizedAsPlain with a per-pixel form. Every fifth source byte is 0 or 255.
TEST(FastPathsEnh, ResizeIsThePerPixelRule) {
    struct Case {
        int W, H;
        float sx, sy;
    };
    const Case cases[] = {
        {388, 374, 0.7f, 0.7f},        // a 500-dpi image
        {300, 300, 350.0f / 569, 350.0f / 569},
        {68, 45, 1.75f, 2.5f},         // upscaling extrapolates past the last row
        {1, 9, 12.0f, 1.0f},           // one column
        {9, 1, 1.0f, 6.0f},            // one row
        {700, 20, 3.5f, 0.35f},        // wider than the column cache: 2448 columns
        {1023, 5, 1.0f, 1.0f},
    };
    std::mt19937 random(7);
    std::uint8_t identity[256], inverted[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<std::uint8_t>(i);
        inverted[i] = static_cast<std::uint8_t>(255 - i);
    }
    for (const Case& c : cases) {
        std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W) * static_cast<std::size_t>(c.H));
        // Extreme values beside random ones.
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = i % 5 == 0 ? static_cast<std::uint8_t>(i % 2 ? 255 : 0) : static_cast<std::uint8_t>(random());
        for (const std::uint8_t* map : {identity, inverted}) {
            ASSERT_NO_FATAL_FAILURE(gradtest::expectResizedAsPlain(c.W, c.H, src.data(), map, c.sx, c.sy));
        }
    }
}

TEST(FastPathsEnh, GradientPlanesAreThePerPixelMapping) {
    // Stripes of 0 and 255 give the extreme derivatives, noise the rest.
    // Width 4 more than a multiple of 8.
    sptest::Grey g;
    g.width = 92;
    g.height = 61;
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    std::mt19937 random(3);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.pixels[static_cast<std::size_t>(y) * g.width + x] =
                y < 20   ? static_cast<std::uint8_t>(((x / 2) & 1) ? 255 : 0)
                : y < 30 ? static_cast<std::uint8_t>(((y / 2) & 1) ? 0 : 255)
                          : static_cast<std::uint8_t>(random());
    auto e = sptest::engineFor(g);
    // The derivative buffers are allocated only when the engine does not already hold them.
    if (!e->derivative[0]) {
        ASSERT_TRUE(e->allocateDerivativeBuffers());
    }
    gradientStageBody(*e, 0);
    const Level& L0 = e->level[0];
    // highBin is floored at 1 so the division below cannot be by zero.
    const int L = e->highBin < 1 ? 1 : e->highBin;
    const int gain = e->gainAt(L);
    // kSource maps output gradient plane k to its derivative buffer: plane 0 reads derivative 2,
    // plane 1 reads 3, and so on.
    static const int kSource[4] = {2, 3, 0, 1};
    int extremes = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* out = e->planeIfExists(plane::kGradientFirst + k, 0);
        ASSERT_NE(out, nullptr);
        const std::int16_t* s = e->derivative[kSource[k]];
        for (int y = 0; y < L0.height; ++y)
            for (int x = 0; x < L0.width; ++x) {
                const int i = y * L0.width + x;
                int expected = 127;
                // Border pixels are expected at 127. Inside, the derivative is scaled into a curve
                // index: with s = 40 and L = 10, 40 * 32 / 10 + 127 = 255, while s = -40 gives -1
                // and is clamped to 0.
                if (x > 0 && y > 0 && x < L0.width - 1 && y < L0.height - 1) {
                    const int j = clampInt(s[i] * 32 / L + 127, 0, 255);
                    // The curve value times the gain is shifted right by 8 with sign kept, offset
                    // by 127 and clamped to a byte.
                    expected = clampInt(asr32(e->curve[j] * gain, 8) + 127, 0, 255);
                    extremes += std::abs(s[i]) >= 1000;
                }
                ASSERT_EQ(out[i], expected) << "plane " << k << " at " << x << ", " << y;
            }
    }
    // At least one derivative of magnitude 1000 or more proves the stripes reached the extreme
    // range.
    EXPECT_GT(extremes, 0);
}
