// The glasses detector, the glare metric with its glasses gate, and the
// sunglasses metric.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "facequality/quality/CCGlasses.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityGlare.h"
#include "facequality/quality/TQualitySunglasses.h"

using namespace OMRA;

namespace {

struct Grey {
    int w, h;
    std::vector<unsigned char> px;
    Grey(int w_, int h_, unsigned char v) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_, v) {}
    unsigned char& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }
    void Rect(int x0, int y0, int x1, int y1, unsigned char v) {
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) at(x, y) = v;
    }
    // Adds a Gaussian highlight, clipped at 255.
    void Highlight(float cx, float cy, float sigma, float peak) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const float v = at(x, y) + peak * std::exp(-r2 / (2 * sigma * sigma));
                at(x, y) = static_cast<unsigned char>(std::min(v, 255.0f));
            }
    }
};

// A smoothly shaded face-sized image; the eyes go at (150, 150) and
// (250, 150).
Grey Plain() {
    Grey g(400, 320, 0);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) g.at(x, y) = static_cast<unsigned char>(140 + y / 25);
    return g;
}

// Frames of glasses: a dark rim under each eye and a bridge between them.
Grey WithFrames() {
    Grey g = Plain();
    g.Rect(105, 196, 195, 200, 20);  // left lower rim
    g.Rect(205, 196, 295, 200, 20);  // right lower rim
    g.Rect(183, 128, 217, 132, 20);  // bridge
    return g;
}

TEST(Glasses, FlatImageIsNoGlasses) {
    Grey g(400, 320, 128);
    CCGlasses d;
    float continuous = -2.0f;
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, 150, 150, 250, 150, &continuous), 1.0f);
    EXPECT_EQ(continuous, 1.0f);
    for (const auto& l : d.lines) {
        EXPECT_EQ(l.strength, 0.0f);
        EXPECT_EQ(l.spread, 0.0f);
    }
}

TEST(Glasses, FrameLinesAreGlasses) {
    Grey g = WithFrames();
    CCGlasses d;
    float continuous = -2.0f;
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, 150, 150, 250, 150, &continuous), 0.0f);
    EXPECT_GT(d.rimStrength, 0.3f);
    EXPECT_GT(d.rimSpread, 0.0f);
    EXPECT_LT(d.rimSpread, 3.0f);
    EXPECT_LT(continuous, 0.5f);
    // The same face without frames is not.
    Grey plain = Plain();
    float bare = -2.0f;
    EXPECT_EQ(d.Detect(plain.px.data(), plain.w, plain.h, 150, 150, 250, 150, &bare), 1.0f);
    EXPECT_GT(bare, continuous);
}

TEST(Glasses, EmptyRegionGivesMinusOne) {
    Grey g(200, 200, 128);
    CCGlasses d;
    float continuous = -2.0f;
    // The rims would lie below the image.
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, 60, 195, 140, 195, &continuous), -1.0f);
    EXPECT_EQ(continuous, -1.0f);
    // Eyes far outside the image: every region clips away on both sides.
    continuous = -2.0f;
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, -9000, -9000, -8000, -9000, &continuous), -1.0f);
    EXPECT_EQ(continuous, -1.0f);
    // One eye: nothing between the rims.
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, 100, 100, 100, 100, &continuous), -1.0f);
}

// A line region the image holds less than a tenth of would be judged on a
// cell of a sliver: -1, as for an empty one. The rims are 52 rows high and 48
// columns wide for eyes 100 apart: 6 rows or 5 columns in are just over a
// tenth, 5 rows or 4 columns just under.
TEST(Glasses, LineRegionsAllButWhollyPastAnEdgeGiveMinusOne) {
    Grey g = Plain();
    const struct {
        const char* what;
        int x1, y1, x2, y2;
        bool measured;
    } cases[] = {
        {"rims with 6 of their rows in", 150, 290, 250, 290, true},
        {"rims with 5 of their rows in", 150, 291, 250, 291, false},
        {"right rim with 5 of its columns in", 309, 150, 409, 150, true},
        {"right rim with 4 of its columns in", 310, 150, 410, 150, false},
    };
    for (const auto& c : cases) {
        CCGlasses d;
        float continuous = -2.0f;
        const float decision = d.Detect(g.px.data(), g.w, g.h, c.x1, c.y1, c.x2, c.y2, &continuous);
        EXPECT_EQ(decision >= 0.0f, c.measured) << c.what;
        EXPECT_EQ(continuous >= 0.0f, c.measured) << c.what;
    }
}

TEST(Glasses, CloseEyesStillHaveRimWidth) {
    Grey g(200, 200, 128);
    CCGlasses d;
    d.width = g.w;
    d.height = g.h;
    d.SetRegions(100, 100, 106, 100);  // D = 6: D / 7 is 0, D / 3 is 2
    const CCGlasses::Rect& left = d.regions[CCGlasses::kLeftRim];
    EXPECT_EQ(left.x0, 98);
    EXPECT_EQ(left.x1, 102);  // width 2 brought to 4
    EXPECT_EQ((left.y1 - left.y0) % 4, 0);
    float continuous = -2.0f;
    EXPECT_EQ(d.Detect(g.px.data(), g.w, g.h, 100, 100, 106, 100, &continuous), 1.0f);
    EXPECT_EQ(continuous, 1.0f);
}

TEST(Glasses, RegionsAreMultiplesOfFourClippedToTheImage) {
    CCGlasses d;
    d.width = 400;
    d.height = 320;
    d.SetRegions(150, 150, 250, 150);
    const CCGlasses::Rect expected[4] = {
        {117, 174, 165, 226}, {183, 122, 219, 170}, {236, 174, 284, 226}, {100, 72, 300, 320}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.regions[i].x0, expected[i].x0) << i;
        EXPECT_EQ(d.regions[i].y0, expected[i].y0) << i;
        EXPECT_EQ(d.regions[i].x1, expected[i].x1) << i;
        EXPECT_EQ(d.regions[i].y1, expected[i].y1) << i;
    }
}

// A line of cell pixels at (angle a, rho r) gets all its votes in one cell,
// which holds the most votes (truncated rho gives neighbouring cells as
// many at times, so the peak is not always the first of the list).
TEST(Glasses, HoughPeakOfOneLine) {
    const struct {
        int angle, rho;
    } lines[] = {{0, 20}, {5, 20}, {-7, 20}, {9, 12}};
    for (const auto& ln : lines) {
        std::vector<unsigned char> cell(32 * 32, 0);
        const double t = ln.angle * 0.01746031746031746;
        int n = 0;
        for (int x = 1; x < 31; ++x) {
            const int y = static_cast<int>(std::lround((ln.rho + 0.45 - std::sin(t) * x) / std::cos(t)));
            // Only points whose truncated rho at the line's angle is the line's.
            if (y < 1 || y > 30 || static_cast<int>(std::cos(t) * y + std::sin(t) * x) != ln.rho) continue;
            cell[static_cast<std::size_t>(y) * 32 + x] = 200;
            ++n;
        }
        CCGlasses d;
        d.hough = {-10, 10, 1, 9, 45, 1};
        d.HoughTransform(cell.data(), 32, 32);
        EXPECT_EQ(d.angleBins, 20);
        EXPECT_EQ(d.rhoBins, 36);
        ASSERT_GT(n, 20);
        const float peak = d.accumulator[(ln.rho - 9) * d.angleBins + ln.angle + 10];
        EXPECT_EQ(peak, static_cast<float>(n));
        EXPECT_EQ(peak, *std::max_element(d.accumulator, d.accumulator + d.angleBins * d.rhoBins));
        CCGlasses::LineSummary s;
        d.StrongestLines(32, 32, s);
        EXPECT_EQ(s.values[0], peak);
    }
}

// The list of strongest lines starts with the accumulator's first cell in
// its first slot, and that cell is inserted again when scanned.
TEST(Glasses, StrongestLinesKeepTheSeededFirstSlot) {
    CCGlasses d;
    d.hough = {-10, 10, 1, 9, 45, 1};
    d.angleBins = 20;
    d.rhoBins = 36;
    d.accumulator = new float[20 * 36]();
    d.accumulator[0] = 5.0f;       // rho bin 0, angle bin 0
    d.accumulator[20 + 3] = 3.0f;  // rho bin 1, angle bin 3
    CCGlasses::LineSummary s;
    d.StrongestLines(32, 32, s);
    EXPECT_EQ(s.values[0], 5.0f);
    EXPECT_EQ(s.values[1], 5.0f);
    EXPECT_EQ(s.values[2], 3.0f);
    EXPECT_EQ(s.rho[2], 10);
    EXPECT_EQ(s.angle[2], -7);
    EXPECT_FLOAT_EQ(s.strength, 13.0f / (32 * 50));
    // 49 entries at rho 9 and one at 10: mean 9.02.
    EXPECT_NEAR(s.spread, (49 * 0.02f + 0.98f) / 50, 1e-5f);
}

TEST(Glare, FlatFaceScoresTheEmptyPeakSearch) {
    Grey g(300, 300, 128);
    TQualityGlare m;
    m.SetImage(g.px.data(), g.w, g.h, 1);
    m.SetEyes(120, 140, 180, 140);
    const float expected = 0.6f * m.shareCurve.Map(0.0f) + 0.4f * m.strengthCurve.Map(0.0f);
    EXPECT_FLOAT_EQ(m.Compute(0), expected);
    EXPECT_EQ(m.parts[0].peaks, 0);
    EXPECT_EQ(m.parts[1].peaks, 0);
    EXPECT_EQ(m.canonical.width, 150);
    EXPECT_EQ(m.canonical.height, 180);
}

// The peak search and part score worked by hand on a response of the
// canonical size whose part is the left eye's (6, 36)-(70, 90), with the
// canonical eyes at (45, 60) and (104, 60). Values sit where the curves are
// known without evaluating them: at a quad curve's middle knot (0.5), below
// its first knot or at or above its last (its end values), just above the
// first knot (0.95 y0 + 0.05 y1), and once between knots by the logistic
// piece itself.
TEST(Glare, PartScoresWorkedByHand) {
    TQualityGlare m;
    m.canonicalEye1 = Coord2D<int>(45, 60);
    m.canonicalEye2 = Coord2D<int>(104, 60);
    const auto response = [](const std::vector<std::array<int, 3>>& values) {
        ImageT<float> r;
        r.Create(1, 150, 180, 0.0f);
        for (const auto& v : values) *r.PixelAt(v[0], v[1]) = static_cast<float>(v[2]);
        r.SetROI(6, 36, 70, 90);
        return r;
    };
    // The 8 x 8 block a peak at (x, y) is judged on: (x - 4, y - 4) to (x + 3, y + 3).
    const auto block = [](std::vector<std::array<int, 3>>& v, int x, int y, int n, int value) {
        for (int k = 0; k < n; ++k) v.push_back({x - 4 + k % 8, y - 4 + k / 8, value});
    };
    // The strength curve's middle knot, as a float.
    const float kMiddleStrength = 362.6668f;

    // Two peaks, each in a block of 64 bright values (>= 120): S = 2 x 64 x
    // 1.5625 = 200, above the share curve's last knot (share 0). The first
    // peak lies (20, 10) from the first eye: E = 500, the distance curve's
    // middle knot (0.5); its value is the strength curve's middle knot (0.5).
    // The second, (35, 32) away, is accepted (2249 > 200) and lies further
    // from both eyes. Score 0.2 x 0.5 + 0.3 x 0 + 0.5 x 0.5.
    {
        std::vector<std::array<int, 3>> v;
        block(v, 25, 50, 64, 130);
        block(v, 60, 82, 64, 130);
        v.push_back({60, 82, 300});
        ImageT<float> r = response(v);
        *r.PixelAt(25, 50) = kMiddleStrength;
        const TQualityGlare::PartResult p = m.ScorePart(r);
        EXPECT_EQ(p.peaks, 2);
        EXPECT_EQ(p.brightShare, 200.0f);
        EXPECT_EQ(p.strongest, kMiddleStrength);
        EXPECT_EQ(p.nearestEye, 500.0f);
        EXPECT_NEAR(p.score, 0.35f, 1e-6f);
    }
    // One peak with 36 bright values in its block: S = 56.25, just below the
    // share curve's middle knot 56.313, on its inner low piece
    // 1 / (1 + exp((S - 56.313) s)), s = ln(1 / 0.7 - 1) / (20.313 - 56.313)
    // = 0.02353605: share 0.50037069. The other bright values all lie within
    // 98 (squared) of the pixel examined before them and are refused.
    // Score 0.2 x 0.5 + 0.3 x 0.50037069 + 0.5 x 0.5.
    {
        std::vector<std::array<int, 3>> v;
        block(v, 25, 50, 35, 130);  // rows 46..49 and (21..23, 50)
        ImageT<float> r = response(v);
        *r.PixelAt(25, 50) = kMiddleStrength;
        const TQualityGlare::PartResult p = m.ScorePart(r);
        EXPECT_EQ(p.peaks, 1);
        EXPECT_EQ(p.brightShare, 56.25f);
        EXPECT_NEAR(p.score, 0.1f + 0.3f * 0.50037069f + 0.25f, 1e-5f);
    }
    // S <= 25: one dim peak (50, below 120 and below the strength curve's
    // first knot: strength 1) and no bright value, S = 0 at the share curve's
    // first knot, where its low outer piece gives 0.95 x 1 + 0.05 x 0.7 =
    // 0.985. Score 0.6 x 0.985 + 0.4 x 1.
    {
        ImageT<float> r = response({{25, 50, 50}});
        const TQualityGlare::PartResult p = m.ScorePart(r);
        EXPECT_EQ(p.peaks, 1);
        EXPECT_EQ(p.brightShare, 0.0f);
        EXPECT_EQ(p.strongest, 50.0f);
        EXPECT_NEAR(p.score, 0.6f * 0.985f + 0.4f, 1e-5f);
    }
}

TEST(Glare, SaturatedBlobOnOneLensLowersThatPart) {
    // Eye distance 60: the canonical face is the image itself.
    Grey g(150, 180, 90);
    g.Highlight(40, 68, 3.0f, 400.0f);
    TQualityGlare m;
    m.SetImage(g.px.data(), g.w, g.h, 1);
    m.SetEyes(45, 60, 104, 60);
    const float s = m.Compute(0);
    EXPECT_GE(m.parts[0].peaks, 1);
    EXPECT_GT(m.parts[0].strongest, 0.0f);
    EXPECT_LT(m.parts[0].score, m.parts[1].score);
    EXPECT_EQ(s, m.parts[0].score);
    EXPECT_GT(m.parts[0].brightShare, 25.0f);  // the distance term counts too
    EXPECT_LT(m.parts[0].nearestEye, 150.0f);
}

TEST(Glare, EyeCheckAndChannels) {
    Grey g(300, 300, 128);
    TQualityGlare m;
    m.SetImage(g.px.data(), g.w, g.h, 1);
    m.SetEyes(100, 100, 114, 100);
    EXPECT_EQ(m.Compute(0), -1.0f);
    m.SetEyes(100, 100, 115, 100);
    EXPECT_GE(m.Compute(0), 0.0f);
    m.SetEyes(0, 100, 115, 100);
    EXPECT_EQ(m.Compute(0), -1.0f);
    // The worse of the two eyes' parts of the band is the score: a part the
    // image holds less than a tenth of would show the fill's glare. The right
    // eye's part holds 10.4 % of the band and 9.3 % one pixel further right.
    m.SetEyes(234, 100, 334, 100);
    EXPECT_GE(m.Compute(0), 0.0f);
    m.SetEyes(235, 100, 335, 100);
    EXPECT_EQ(m.Compute(0), -1.0f);
    m.SetImage(g.px.data(), 150, 150, 4);
    m.SetEyes(50, 70, 100, 70);
    EXPECT_EQ(m.Compute(0), -1.0f);
}

TEST(Glare, InitialParameters) {
    TQualityGlare m;
    EXPECT_FLOAT_EQ(m.scales[0], 1.5f);
    EXPECT_NEAR(m.scales[1], 2.5f, 1e-5f);
    EXPECT_EQ(m.derivativeMargin, 6);
    EXPECT_EQ(m.face.width, 150);
    EXPECT_EQ(m.face.height, 180);
    EXPECT_FLOAT_EQ(m.glassesCurve.Map(0.7f), 0.82f);
}

// Cell 33 through the gate: no glasses on a flat face (continuous 1: the
// glasses curve gives 1), glasses on the frames (the glare metric runs), and
// rims clipped away (-1).
TEST(Glare, EvaluatorGate) {
    const auto cell33 = [](Grey& g, float x1, float y1, float x2, float y2) {
        QualityEvaluator ev;
        ev.SetImage(g.px.data(), g.w, g.h, 1);
        ev.SetEyes(x1, y1, x2, y2);
        ev.mask.Assign(1ull << 33);
        ev.RunMetrics();
        return ev.results[33];
    };
    Grey flat(400, 320, 128);
    EXPECT_EQ(cell33(flat, 150, 150, 250, 150), 1.0f);
    Grey frames = WithFrames();
    TQualityGlare direct;
    direct.SetImage(frames.px.data(), frames.w, frames.h, 1);
    direct.SetEyes(150, 150, 250, 150);
    EXPECT_EQ(cell33(frames, 150, 150, 250, 150), direct.Compute(0));
    EXPECT_EQ(cell33(flat, 150, 315, 250, 315), -1.0f);
}

TEST(Glasses, EvaluatorCells) {
    Grey frames = WithFrames();
    QualityEvaluator ev;
    ev.SetImage(frames.px.data(), frames.w, frames.h, 1);
    ev.SetEyes(250, 150, 150, 150);  // ordered by x
    ev.mask.Assign(1ull << 47);
    ev.RunMetrics();
    EXPECT_EQ(ev.results[32], 0.0f);
    EXPECT_GE(ev.results[47], 0.0f);
    EXPECT_LT(ev.results[47], 0.5f);
    ev.SetEyes(0, 150, 250, 150);  // a coordinate not above 0
    ev.RunMetrics();
    EXPECT_EQ(ev.results[32], -1.0f);
    EXPECT_EQ(ev.results[47], -1.0f);
}

// A 288 x 360 face with its eyes at the frame's places: skin, eye regions
// and the lower face can be painted directly.
Grey SunglassesFace(unsigned char skin, unsigned char leftLens, unsigned char rightLens) {
    Grey g(288, 360, 0);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) g.at(x, y) = static_cast<unsigned char>(skin - 10 + (x * 7 + y * 3) % 21);
    for (int y = 160; y < 215; ++y)
        for (int x = 50; x < 135; ++x) g.at(x, y) = static_cast<unsigned char>(leftLens + (x + y) % 9);
    for (int y = 160; y < 215; ++y)
        for (int x = 152; x < 238; ++x) g.at(x, y) = static_cast<unsigned char>(rightLens + (x + y) % 9);
    return g;
}

float Sunglasses(Grey& g, float x1, float y1, float x2, float y2, int channels = 1) {
    TQualitySunglasses m;
    m.SetImage(g.px.data(), g.w / channels, g.h, channels);
    m.SetEyes(x1, y1, x2, y2);
    return m.Compute(0);
}

TEST(Sunglasses, LensesAgainstSkin) {
    Grey clear = SunglassesFace(160, 175, 175);
    EXPECT_EQ(Sunglasses(clear, 188, 180, 99, 180), 1.0f);  // ordered by x
    Grey black = SunglassesFace(160, 2, 2);
    EXPECT_EQ(Sunglasses(black, 99, 180, 188, 180), 0.0f);
    Grey one = SunglassesFace(160, 160, 2);
    EXPECT_EQ(Sunglasses(one, 99, 180, 188, 180), 0.0f);
    TQualitySunglasses m;
    m.SetImage(one.px.data(), one.w, one.h, 1);
    m.SetEyes(99, 180, 188, 180);
    m.Compute(0);
    EXPECT_LT(m.score, 0.1f);  // the ratio stays in `score`
    EXPECT_EQ(m.canonicalReady, 0);
    Grey uniform(288, 360, 77);
    EXPECT_EQ(Sunglasses(uniform, 99, 180, 188, 180), 0.0f);
}

TEST(Sunglasses, MinimumEyeDistanceAndChannels) {
    Grey g = SunglassesFace(160, 160, 160);
    EXPECT_EQ(Sunglasses(g, 100, 180, 149, 180), -1.0f);
    EXPECT_GE(Sunglasses(g, 100, 180, 150, 180), 0.0f);
    EXPECT_EQ(Sunglasses(g, 0, 180, 150, 180), -1.0f);
    // Two channels: no grey form, not a histogram of an unfilled image.
    EXPECT_EQ(Sunglasses(g, 50, 90, 100, 90, 2), -1.0f);
    // Three channels of equal grey measure as one.
    Grey rgb(288 * 3, 360, 0);
    for (std::size_t i = 0; i < g.px.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb.px[i * 3 + c] = g.px[i];
    TQualitySunglasses a, b;
    a.SetImage(rgb.px.data(), 288, 360, 3);
    a.SetEyes(90, 185, 190, 178);
    b.SetImage(g.px.data(), 288, 360, 1);
    b.SetEyes(90, 185, 190, 178);
    EXPECT_EQ(a.Compute(0), b.Compute(0));
    EXPECT_EQ(a.canonicalReady, 1);
}

}  // namespace
