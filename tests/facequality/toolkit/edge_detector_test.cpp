// The local-scale-control edge detectors: both find a blurred, noisy step
// where it is and nowhere on the rim of the region, estimate the noise that
// was added, measure edge widths that grow with the blur, and keep the
// decision rules, constants and oddities their users were tuned with.
#include "facequality/toolkit/EdgeDetector.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "tools/degrade/Degrade.h"

namespace {

using OMRA::CrossingConvention;
using OMRA::ImageT;
using KernelDetector = OMRA::TEdgeDetectorLSC<unsigned char, float, 6>;
using RecursiveDetector = OMRA::TEdgeDetectorLSC_IIR<unsigned char, float, 6>;

constexpr unsigned char kNoScale = 64;

// A vertical step between columns 127 and 128 of a w x h image, from 128 -
// contrast / 2 to 128 + contrast / 2, blurred and with Gaussian noise added.
ImageT<unsigned char> Step(int w, int h, int contrast, double blur, double noise) {
    degrade::Planar p{w, h, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint8_t>(x < w / 2 ? 128 - contrast / 2 : 128 + contrast / 2);
    if (blur > 0) degrade::Blur(p, blur);
    if (noise > 0) degrade::Noise(p, noise, 7);
    ImageT<unsigned char> img;
    img.Create(1, w, h);
    std::copy(p.pixels.begin(), p.pixels.end(), img.data);
    return img;
}

bool IsEdge(const KernelDetector& d, int i) {
    return d.curvScaleMap.data[i].value != kNoScale && d.selEdge.data[i] > 0.0f;
}

// orientationNear: the gradient direction on a step from dark (left) to
// bright, about pi for the kernel detector's negative derivatives and about 0
// for the recursive detector's true ones.
template <class Detector>
void FindsTheStep(const char* name, float orientationNear) {
    SCOPED_TRACE(name);
    ImageT<unsigned char> img = Step(256, 128, 200, 1.5, 1.0);
    img.SetROI(10, 10, 245, 117);
    Detector d;
    d.SetSource(&img);
    ASSERT_EQ(d.Detect(0), 1);
    EXPECT_NEAR(d.noise, 1.0f, 0.25f);
    int onStep = 0, elsewhere = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            if (!IsEdge(d, y * 256 + x)) continue;
            EXPECT_TRUE(x > 10 && x < 245 && y > 10 && y < 117) << "edge on or outside the region's rim at " << x << ","
                                                                << y;
            if (x == 127 || x == 128) {
                EXPECT_NEAR(std::fabs(d.selOrientation.data[y * 256 + x]), orientationNear, 0.2f);
                ++onStep;
            } else {
                ++elsewhere;
            }
        }
    // Nearly every row of the region marks the step, and noise hardly ever.
    EXPECT_GE(onStep, 95);
    EXPECT_LE(elsewhere, 5);
    EXPECT_EQ(d.edgeCount, onStep + elsewhere);
    EXPECT_NEAR(d.edgeDensity, d.edgeCount / (0.05f * 236 * 108), 1e-6);
}

TEST(EdgeDetector, BothDetectorsFindABlurredNoisyStepAndItsNoise) {
    FindsTheStep<KernelDetector>("kernel detector", 3.14159f);
    FindsTheStep<RecursiveDetector>("recursive detector", 0.0f);
}

// Width of a step of blur sigma_b measured at scale s: the third-derivative
// crossings lie sqrt(sigma_b^2 + s^2) from the edge; the walk counts 0 at its
// first step and truncates.
float ExpectedWidth(double blur, double s) { return static_cast<float>(std::max(0.0, std::hypot(blur, s) - s - 1.0)); }

TEST(EdgeDetector, EdgeWidthsFollowTheBlurOfTheStep) {
    // Strong, clean steps: the kernel detector measures at 2, 4 and 16.
    float previous = -1.0f;
    for (const double blur : {2.0, 4.0, 8.0}) {
        SCOPED_TRACE(blur);
        const ImageT<unsigned char> img = Step(256, 256, 200, blur, 1.0);
        KernelDetector d;
        d.SetSource(&img);
        d.Detect(0);
        int measured = 0;
        for (int i = 0; i < img.count; ++i) {
            if (!IsEdge(d, i) || d.blurMap.data[i] == 32.0f) continue;
            ++measured;
            // The kernels end at three sigma, which moves the crossings up to
            // a pixel and a half outwards at scale 16.
            EXPECT_NEAR(d.blurMap.data[i], ExpectedWidth(blur, d.curvScaleMap.data[i].value / 2.0), 1.5f);
        }
        EXPECT_GE(measured, 150);
        EXPECT_GT(d.meanBlur, previous);
        previous = d.meanBlur;
    }
    // Fainter, noisier steps make the recursive detector choose scales 1 to
    // 4; a walk of 2 s steps cannot reach crossings further out, and noise
    // crossings only shorten a width.
    previous = -1.0f;
    for (const double blur : {2.0, 4.0, 8.0}) {
        SCOPED_TRACE(blur);
        const ImageT<unsigned char> img = Step(256, 256, 40, blur, 2.0);
        RecursiveDetector d;
        d.SetSource(&img);
        d.Detect(0);
        for (int i = 0; i < img.count; ++i) {
            if (!IsEdge(d, i) || d.blurMap.data[i] == 32.0f) continue;
            EXPECT_LE(d.blurMap.data[i], ExpectedWidth(blur, d.curvScaleMap.data[i].value / 2.0) + 1.0f);
        }
        EXPECT_GT(d.meanBlur, previous);
        previous = d.meanBlur;
    }
}

// ---- the zero-crossing decision table ------------------------------------------

// Centre C, orientation t and the eight neighbours of a 3 x 3 patch.
struct Patch {
    const char* line;
    float C, t;
    float N, S, W, E, NW, NE, SW, SE;
};

bool Marked(const Patch& p, CrossingConvention conv, float sign) {
    ImageT<float> v, o, out;
    v.Create(1, 3, 3, 0.0f);
    o.Create(1, 3, 3, p.t);
    const float n[9] = {p.NW, p.N, p.NE, p.W, 0.0f, p.E, p.SW, p.S, p.SE};
    for (int i = 0; i < 9; ++i) v.data[i] = sign * n[i];
    v.data[4] = p.C;
    OMRA::ZeroCrossingsAlongGradient(v, o, out, false, conv);
    return out.data[4] > 0.0f;
}

TEST(EdgeDetector, ZeroCrossingsAlongTheGradientByTheDecisionTable) {
    // One patch per line of the table, each marked by its line alone.
    const Patch marked[] = {
        {"C > 0, near vertical: N, S", 1.0f, 1.5708f, -1, 1, 0, 0, 0, 0, 0, 0},
        {"C > 0, a > 0: NE, SW", 1.0f, 2.0f, 0, 0, 0, 0, 0, -1, 1, 0},
        {"C > 0, a <= 0: NW, SE", 1.0f, 1.0f, 0, 0, 0, 0, -1, 0, 0, 1},
        {"C > 0, near horizontal: E, W", 1.0f, 0.2f, 0, 0, -1, 1, 0, 0, 0, 0},
        {"C near 0, near vertical", -0.000005f, 1.5708f, -1, 1, 0, 0, 0, 0, 0, 0},
        {"C near 0, near horizontal", -0.000005f, 0.2f, 0, 0, -1, 1, 0, 0, 0, 0},
        {"C near 0, a > 0", -0.000005f, 2.0f, 0, 0, 0, 0, 0, -1, 1, 0},
        {"C near 0, a <= 0", -0.000005f, 1.0f, 0, 0, 0, 0, -1, 0, 0, 1},
    };
    for (const Patch& p : marked) {
        SCOPED_TRACE(p.line);
        EXPECT_TRUE(Marked(p, CrossingConvention::kKernel, 1.0f));
        // The recursive convention reverses every neighbour's sign test.
        EXPECT_TRUE(Marked(p, CrossingConvention::kRecursive, -1.0f));
        EXPECT_FALSE(Marked(p, CrossingConvention::kRecursive, 1.0f));
        // The gradient turned half a turn asks for the other sign order.
        Patch turned = p;
        turned.t = p.t > 0 ? p.t - 3.14159f : p.t + 3.14159f;
        EXPECT_FALSE(Marked(turned, CrossingConvention::kKernel, 1.0f));
        // Just beyond the near-zero band nothing is marked.
        if (p.C < 0) {
            Patch beyond = p;
            beyond.C = -0.00002f;
            EXPECT_FALSE(Marked(beyond, CrossingConvention::kKernel, 1.0f));
        }
    }
    // The bands' float constants: 0.7854 itself still counts as near
    // vertical, and the quarter turn is 1.5708, not pi / 2.
    EXPECT_TRUE(Marked({"", 1.0f, 1.5708f - 0.7854f, -1, 1, 0, 0, 0, 0, 0, 0}, CrossingConvention::kKernel, 1.0f));
    EXPECT_TRUE(Marked({"", 1.0f, 1.5707964f, 0, 0, 0, 0, -1, 0, 0, 1}, CrossingConvention::kKernel, 1.0f));
}

TEST(EdgeDetector, ZeroCrossingsWithoutDirection) {
    struct Row {
        float C, W, E;
        bool marked;
    } rows[] = {{-0.000005f, -1, 1, true}, {-0.00002f, -1, 1, false}, {0.5f, 1, -1, true}, {0.5f, 1, 1, false},
                // The float nearest -0.00001 lies inside the band only when the
                // band is tested in double.
                {-0.00001f, -1, 1, true}};
    for (const Row& r : rows) {
        ImageT<float> v, out;
        v.Create(1, 3, 3, 0.0f);
        v.data[3] = r.W;
        v.data[4] = r.C;
        v.data[5] = r.E;
        OMRA::ZeroCrossings(v, out, false);
        EXPECT_EQ(out.data[4] > 0.0f, r.marked) << r.C;
    }
}

// The outermost ring of the region is never marked; with zeroOutside
// everything outside the shrunk region is 0, without it it keeps its value.
TEST(EdgeDetector, ZeroCrossingsLeaveTheRimOfTheRegion) {
    ImageT<float> v;
    v.Create(1, 12, 10);
    for (int i = 0; i < v.count; ++i) v.data[i] = (i * 7919) % 13 < 6 ? 1.0f : -1.0f;
    v.SetROI(2, 2, 9, 7);
    for (const bool zero : {false, true}) {
        ImageT<float> out;
        out.Create(1, 12, 10, 5.0f);
        OMRA::ZeroCrossings(v, out, zero);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const float o = out.data[y * 12 + x];
                if (x >= 3 && x <= 8 && y >= 3 && y <= 6) {
                    EXPECT_TRUE(o == 0.0f || o == 1.0f);
                } else {
                    EXPECT_EQ(o, zero ? 0.0f : 5.0f) << x << "," << y;
                }
            }
        EXPECT_EQ(out.roiX0, 3);
        EXPECT_EQ(out.roiY1, 6);
    }
}

// ---- edge widths by hand ----------------------------------------------------------

// A detector whose maps are set by hand: a 64 x 64 source, every map of its
// size, no edges and no crossings.
struct HandMaps {
    KernelDetector kernel;
    RecursiveDetector recursive;
    ImageT<unsigned char> src;

    HandMaps() {
        src.Create(1, 64, 64, 0);
        for (KernelDetector* d : {&kernel, static_cast<KernelDetector*>(&recursive)}) {
            d->SetSource(&src);
            d->curvScaleMap.Create(1, 64, 64, OMRA::GREY8(kNoScale));
            d->selEdge.Create(1, 64, 64, 0.0f);
            d->selOrientation.Create(1, 64, 64, 0.0f);
            d->selMagnitude.Create(1, 64, 64, 0.0f);
            d->blurCrossings.Create(1, 64, 64, 0.0f);
            d->blurMap.Create(1, 64, 64, 32.0f);
        }
    }
    // An edge at (x, y) of curvature scale twoS / 2 and gradient angle t.
    void Edge(int x, int y, int twoS, float t, float magnitude) {
        for (KernelDetector* d : {&kernel, static_cast<KernelDetector*>(&recursive)}) {
            d->curvScaleMap.data[y * 64 + x] = OMRA::GREY8(static_cast<unsigned char>(twoS));
            d->selEdge.data[y * 64 + x] = 1.0f;
            d->selOrientation.data[y * 64 + x] = t;
            d->selMagnitude.data[y * 64 + x] = magnitude;
        }
    }
    void Crossing(int x, int y) {
        for (KernelDetector* d : {&kernel, static_cast<KernelDetector*>(&recursive)}) d->blurCrossings.data[y * 64 + x] = 1.0f;
    }
};

TEST(EdgeDetector, KernelWidthsAreGradientWeightedAndRecursiveOnesPlain) {
    HandMaps m;
    // Scale 8 (walks of 16 steps), horizontal gradients: crossings 12 pixels
    // either side give a width of 0.5 (11 + 11 - 16) = 3, 15 either side 6.
    m.Edge(30, 10, 16, 0.0f, 2.0f);
    m.Crossing(18, 10);
    m.Crossing(42, 10);
    m.Edge(30, 40, 16, 3.14159f, 1.0f);
    m.Crossing(15, 40);
    m.Crossing(45, 40);
    m.kernel.MeasureEdgeWidths(16.0f, false);
    m.recursive.MeasureEdgeWidths(16.0f, true);
    EXPECT_EQ(m.kernel.blurMap.data[10 * 64 + 30], 3.0f);
    EXPECT_EQ(m.kernel.blurMap.data[40 * 64 + 30], 6.0f);
    EXPECT_EQ(m.kernel.edgeCount, 2);
    EXPECT_FLOAT_EQ(m.kernel.meanBlur / m.kernel.blurWeight, 4.0f);   // (2 x 3 + 1 x 6) / 3
    EXPECT_FLOAT_EQ(m.recursive.meanBlur / m.recursive.edgeCount, 4.5f);  // (3 + 6) / 2
    // Edges of another scale are not this scale's.
    m.kernel.MeasureEdgeWidths(8.0f, false);
    EXPECT_EQ(m.kernel.edgeCount, 2);
}

TEST(EdgeDetector, HitsAtTheFirstStepLeaveTheWidthUnmeasuredButCounted) {
    HandMaps m;
    // A steep walk with no drift hits at once both ways: d1 = d2 = 0.
    m.Edge(20, 20, 4, 1.5708f, 2.0f);
    m.Crossing(20, 19);
    m.Crossing(20, 21);
    // A walk that reaches the border first ends without a hit.
    m.Edge(1, 30, 16, 0.0f, 1.0f);
    m.kernel.MeasureEdgeWidths(4.0f, false);
    m.kernel.MeasureEdgeWidths(16.0f, false);
    EXPECT_EQ(m.kernel.blurMap.data[20 * 64 + 20], 32.0f);
    EXPECT_EQ(m.kernel.blurMap.data[30 * 64 + 1], 32.0f);
    EXPECT_EQ(m.kernel.edgeCount, 2);
    EXPECT_FLOAT_EQ(m.kernel.meanBlur, 2.0f * 32.0f + 1.0f * 32.0f);
}

// ---- stages, sizes and the unusual cases ----------------------------------------

TEST(EdgeDetector, KernelThirdDerivativesAreEvenAndSkippedWhenLongerThanTheImage) {
    ImageT<unsigned char> img = Step(60, 60, 100, 1.0, 0.0);
    KernelDetector d;
    d.SetSource(&img);
    OMRA::PixelBox all;
    all.x1 = all.y1 = 59;
    EXPECT_FALSE(d.ThirdDerivativeCrossings(16.0f, all));  // 2 h = 96 > 60
    EXPECT_TRUE(d.ThirdDerivativeCrossings(8.0f, all));    // 2 h = 48
    // An even kernel is centred half a pixel before the window's centre: the
    // response to the step between columns 29 and 30 is symmetric about
    // column 30, not about 29.5.
    const float* row = d.gxxx.data + 30 * 60;
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NEAR(row[30 - k], row[30 + k], 1e-4f * std::fabs(row[30 + k])) << k;
        EXPECT_GT(std::fabs(row[29 - k] - row[30 + k]), 1e-2f * std::fabs(row[30 + k])) << k;
    }
}

TEST(EdgeDetector, ThinImagesFlatImagesAndNoSource) {
    const ImageT<unsigned char> thin = Step(11, 100, 100, 0.0, 3.0);
    ImageT<unsigned char> flat;
    flat.Create(1, 40, 40, 90);
    for (const ImageT<unsigned char>* img : {&thin, static_cast<const ImageT<unsigned char>*>(&flat)}) {
        KernelDetector k;
        RecursiveDetector r;
        for (KernelDetector* d : {&k, static_cast<KernelDetector*>(&r)}) {
            d->SetSource(img);
            EXPECT_EQ(d->Detect(0), 1);
            EXPECT_EQ(d->noise, FLT_MAX);
            EXPECT_EQ(d->edgeCount, 0);
            EXPECT_EQ(d->meanBlur, 0.0f);
            EXPECT_EQ(d->edgeDensity, 0.0f);
        }
    }
    RecursiveDetector none;
    EXPECT_EQ(none.Detect(0), 1);
    EXPECT_EQ(none.edgeCount, 0);
    EXPECT_EQ(none.edgeDensity, 0.0f);
}

TEST(EdgeDetector, DefaultsOtherModesAndEmptyRegions) {
    KernelDetector d;
    const float scales[6] = {0.5f, 1, 2, 4, 8, 16};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.scales[i], scales[i]);
    EXPECT_EQ(d.significance, 0.05f);
    EXPECT_EQ(d.noiseGain, 25.0f);
    EXPECT_EQ(d.stopScaleIndex, 0);
    ImageT<unsigned char> img = Step(64, 64, 200, 1.0, 2.0);
    d.SetSource(&img);
    d.Detect(0);
    const float noise = d.noise, blur = d.meanBlur, density = d.edgeDensity;
    EXPECT_EQ(d.Detect(1), 1);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.noise, noise);
    EXPECT_EQ(d.meanBlur, blur);
    EXPECT_EQ(d.edgeDensity, density);
    // An inverted region measures nothing and has no density (not 0 / 0).
    img.SetROI(40, 40, 20, 20);
    d.Detect(0);
    EXPECT_EQ(d.edgeCount, 0);
    EXPECT_EQ(d.edgeDensity, 0.0f);
    RecursiveDetector r;
    r.SetSource(&img);
    r.Detect(0);
    EXPECT_EQ(r.edgeDensity, 0.0f);
}

// The per-pixel significance of each detector on a 640 x 480 source (no scale
// is run, so only the thresholds are set up).
TEST(EdgeDetector, SignificanceOfA640x480Source) {
    ImageT<unsigned char> img;
    img.Create(1, 640, 480, 0);
    KernelDetector k;
    RecursiveDetector r;
    k.stopScaleIndex = r.stopScaleIndex = 5;
    k.SetSource(&img);
    r.SetSource(&img);
    k.Detect(0);
    r.Detect(0);
    EXPECT_FLOAT_EQ(k.logAlphaP, std::log(static_cast<float>(1.0 - std::pow(0.05, 1.0 / 307200))));
    EXPECT_FLOAT_EQ(r.logAlphaP, std::log(static_cast<float>(1.0 - std::pow(0.95, 1.0 / 307200))));
    EXPECT_NEAR(k.logAlphaP, -11.538f, 1e-3f);
    EXPECT_NEAR(r.logAlphaP, -15.6f, 0.1f);
}

}  // namespace
