// Scanning artefacts: the metric sees a halftone grating on a real face, the
// repair takes the grating out and leaves a clean face nearly as it was, and
// the export keeps its codes and the colour of colour input.
#include "facequality/capture/TQualityAliasing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "support/testface.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::TQualityAliasing;


imageio::Image Degraded(const imageio::Image& src, const char* kind, const float eyes[4]) {
    degrade::Planar p{src.width, src.height, src.channels, src.pixels};
    degrade::Context c;
    std::copy(eyes, eyes + 4, c.eyes);
    degrade::Find(kind)->apply(p, c);
    imageio::Image out = src;
    out.pixels = p.pixels;
    return out;
}

float Score(imageio::Image img, const float eyes[4]) {
    TQualityAliasing metric;
    const imageio::Image grey = imageio::toGrey(img);
    std::vector<unsigned char> px = grey.pixels;
    metric.SetImage(px.data(), grey.width, grey.height, 1);
    metric.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    return metric.Compute(0);
}

struct Repaired {
    int code = -100;
    imageio::Image image;
};

Repaired RunExport(imageio::Image& img, const float eyes[4], int colourOut, float strength) {
    FaceQuality q;
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
    unsigned char* out = nullptr;
    Repaired r;
    r.code = q.RemoveScanningArtifacts(out, r.image.width, r.image.height, r.image.channels, colourOut, strength);
    if (out != nullptr) {
        r.image.pixels.assign(out, out + static_cast<std::size_t>(r.image.width) * r.image.height * r.image.channels);
        q.FreeOutputtedImageBuffer(out);
    }
    return r;
}

// Magnitude of the grey image's Fourier component at the grating frequency
// over a rectangle (mean removed).
double GratingEnergy(const imageio::Image& img, int x0, int y0, int x1, int y1) {
    const imageio::Image grey = imageio::toGrey(img);
    const double a = degrade::kGratingAngle * degrade::kPi / 180.0;
    const double k = 2.0 * degrade::kPi / degrade::kGratingPeriod;
    double mean = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) mean += grey.pixels[static_cast<std::size_t>(y) * grey.width + x];
    mean /= static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
    std::complex<double> sum = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            sum += (grey.pixels[static_cast<std::size_t>(y) * grey.width + x] - mean) *
                   std::polar(1.0, -k * (x * std::cos(a) + y * std::sin(a)));
    return std::abs(sum);
}

double Psnr(const imageio::Image& a, const imageio::Image& b) {
    double se = 0.0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        se += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (se / static_cast<double>(a.pixels.size())));
}

TEST(Aliasing, GratingOnARealFaceLowersTheScoreAndTheRepairTakesItOut) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    imageio::Image screened = Degraded(f.colour, "grating-heavy", f.eyes);
    const float clean = Score(f.colour, f.eyes), grated = Score(screened, f.eyes);
    EXPECT_GT(clean, 0.8f);
    EXPECT_LT(grated, 0.5f);

    const Repaired r = RunExport(screened, f.eyes, 1, 0.5f);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.image.channels, 3);
    // The repair works on the face region (1.5 eye distances beside the eyes,
    // 2 above and below); the grating's component there all but goes.
    const double before = GratingEnergy(screened, 50, 30, 200, 190);
    const double after = GratingEnergy(r.image, 50, 30, 200, 190);
    EXPECT_LT(after, 0.02 * before) << before << " -> " << after;
}

// A clean face comes back close to itself: the 3 x 3 median and the few
// flattened natural peaks cost some detail, never the face.
TEST(Aliasing, RepairLeavesACleanFaceCloseToItself) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    imageio::Image clean = f.colour;
    const Repaired r = RunExport(clean, f.eyes, 1, 0.5f);
    ASSERT_EQ(r.code, 0);
    EXPECT_GT(Psnr(f.colour, r.image), 35.0);
}

// Nothing qualifies for flattening in a smooth blob's spectrum, so the
// transform to magnitude and phase and back gives the region unchanged.
TEST(Aliasing, PolarRoundTripWithNothingFlattenedReproducesTheInput) {
    const int w = 200, h = 220;
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(
                200.0 * std::exp(-((x - 100.0) * (x - 100.0) + (y - 110.0) * (y - 110.0)) / 800.0));
    TQualityAliasing a;
    a.SetImage(px.data(), w, h, 1);
    a.SetEyes(80, 90, 130, 90);
    ASSERT_TRUE(a.RemoveScanningArtifacts(1.0f));
    double worst = 0.0;
    for (int i = 0; i < w * h; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a.inverse.data[i]) - px[static_cast<std::size_t>(i)]));
    EXPECT_LT(worst, 0.5);
}

// Hand-worked raw measures. A peak's background is the mean of a thin strip
// along the top of its (2g + 1)-square (h + 1 rows, h = g / 8), not of the
// square, and an edge peak's background lies g rows below the edge. The
// square holds the peak itself and brighter rows below the strip, so a mean
// over the whole square gives other values.
TEST(Aliasing, SpectralPeakBackgroundIsTheStripAboveThePeak) {
    const auto spectrum = [](int side) {
        OMRA::ImageT<float> v;
        v.Create(1, side, side, 20.0f);
        return v;
    };
    const auto set = [](OMRA::ImageT<float>& v, int x, int y, float value) { *v.PixelAt(x, y) = value; };
    const auto row = [](OMRA::ImageT<float>& v, int y, int x0, int x1, float value) {
        for (int x = x0; x <= x1; ++x) *v.PixelAt(x, y) = value;
    };
    TQualityAliasing a;

    // 64 x 64 (below 224: g = 7, h = 0): a peak of 200 at (12, 12) with its
    // four neighbours 90, 80, 70, 60; the strip is row 5, columns 5..19, at
    // 50; rows 14..19 of the square at 100.
    OMRA::ImageT<float> small = spectrum(64);
    for (int y = 14; y <= 19; ++y) row(small, y, 5, 19, 100.0f);
    row(small, 5, 5, 19, 50.0f);
    set(small, 12, 12, 200.0f);
    set(small, 12, 11, 90.0f);
    set(small, 12, 13, 80.0f);
    set(small, 11, 12, 70.0f);
    set(small, 13, 12, 60.0f);
    EXPECT_FLOAT_EQ(a.MeasureSpectralPeaks(small), (90 + 80 + 70 + 60 + 200) * (200.0f - 50.0f) / 100.0f);

    // 256 x 256 (e = 17, g = 8, h = 1): a peak of 220 at (40, 40) on a
    // background of 20; the strip is rows 32 and 33, columns 32..48, at 60
    // and 100 (mean 80); rows 42..48 of the square at 100.
    OMRA::ImageT<float> large = spectrum(256);
    for (int y = 42; y <= 48; ++y) row(large, y, 32, 48, 100.0f);
    row(large, 32, 32, 48, 60.0f);
    row(large, 33, 32, 48, 100.0f);
    set(large, 40, 40, 220.0f);
    EXPECT_FLOAT_EQ(a.MeasureSpectralPeaks(large), (4 * 20 + 220) * (220.0f - 80.0f) / 100.0f);

    // A top-edge value of 180 or more: its background is row g = 7 around the
    // centre column (columns 25..39 at 40), its neighbours 30, 50 and 70;
    // the peaks below are no longer scanned.
    OMRA::ImageT<float> edge = small;
    row(edge, 7, 25, 39, 40.0f);
    set(edge, 32, 0, 190.0f);
    set(edge, 31, 0, 30.0f);
    set(edge, 33, 0, 50.0f);
    set(edge, 32, 1, 70.0f);
    EXPECT_NEAR(a.MeasureSpectralPeaks(edge), 0.7f * (30 + 50 + 70 + 190) * (190.0f - 40.0f) / 100.0f, 1e-3f);
}

TEST(Aliasing, FaceRegionAndSpectrumSize) {
    struct Case {
        int width, height;
        float eyes[4];
        int x0, y0, x1, y1;
        int spectrumSide;
    };
    const Case cases[] = {
        // d = 60: no region, the whole image.
        {400, 400, {100, 100, 160, 100}, 0, 0, 399, 399, 512},
        // d = 100: half an eye distance beside the eyes, one above and below.
        {400, 400, {200, 200, 300, 200}, 150, 100, 350, 300, 256},
        {1000, 900, {200, 200, 300, 200}, 150, 100, 350, 300, 256},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.width) * c.height, 90);
        TQualityAliasing a;
        a.SetImage(px.data(), c.width, c.height, 1);
        a.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        EXPECT_GE(a.Compute(0), 0.0f);
        EXPECT_EQ(a.region[0].x, c.x0);
        EXPECT_EQ(a.region[0].y, c.y0);
        EXPECT_EQ(a.region[1].x, c.x1);
        EXPECT_EQ(a.region[1].y, c.y1);
        EXPECT_EQ(a.spectrum.width, 2 * c.spectrumSide);
        EXPECT_EQ(a.spectrum.height, c.spectrumSide);
    }
}

TEST(Aliasing, ExportCodes) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    imageio::Image grey = f.grey;
    imageio::Image colour = f.colour;
    struct Case {
        imageio::Image* img;
        int colourOut;
        float strength;
        int code;
        int channels;
    };
    const Case cases[] = {
        {&grey, 0, 1.5f, 7, 0},  {&grey, 0, -0.1f, 7, 0},   {&grey, 0, NAN, 7, 0},
        {&grey, 0, 0.0f, 0, 1},  {&grey, 0, 1.0f, 0, 1},    {&grey, 1, 0.5f, 6, 0},
        {&colour, 1, 0.5f, 0, 3}, {&colour, 0, 0.5f, 0, 1}, {&colour, 2, 0.5f, 0, 1},
    };
    for (const Case& c : cases) {
        const Repaired r = RunExport(*c.img, f.eyes, c.colourOut, c.strength);
        EXPECT_EQ(r.code, c.code) << c.strength << " " << c.colourOut;
        if (c.code == 0) {
            EXPECT_EQ(r.image.channels, c.channels);
            EXPECT_EQ(r.image.width, f.colour.width);
            EXPECT_EQ(r.image.height, f.colour.height);
        }
    }
}

// Colour output: the repaired luma with the input's own chroma.
TEST(Aliasing, ColourOutputKeepsTheInputsChroma) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    imageio::Image screened = Degraded(f.colour, "grating-light", f.eyes);
    const Repaired r = RunExport(screened, f.eyes, 1, 0.5f);
    ASSERT_EQ(r.code, 0);
    const auto chroma = [](const unsigned char* p, double& cb, double& cr) {
        cb = (32768.0 * p[2] - 21712.0 * p[1] - 11056.0 * p[0]) / 65536.0;
        cr = (32768.0 * p[0] - 27440.0 * p[1] - 5328.0 * p[2]) / 65536.0;
    };
    double worst = 0.0;
    int compared = 0;
    for (std::size_t i = 0; i < screened.pixels.size(); i += 3) {
        const unsigned char* in = &screened.pixels[i];
        const unsigned char* out = &r.image.pixels[i];
        // Clipped channels cannot carry the chroma exactly.
        if (*std::min_element(out, out + 3) < 8 || *std::max_element(out, out + 3) > 247) continue;
        double cb0, cr0, cb1, cr1;
        chroma(in, cb0, cr0);
        chroma(out, cb1, cr1);
        worst = std::max({worst, std::fabs(cb0 - cb1), std::fabs(cr0 - cr1)});
        ++compared;
    }
    EXPECT_GT(compared, 30000);
    EXPECT_LT(worst, 3.0);
}

// Inputs the metric and the repair cannot use give -1 and false, never a read
// outside the spectrum (the sanitizer build runs these) or a NaN.
TEST(Aliasing, DegenerateInputs) {
    struct Case {
        const char* what;
        int width, height;
        unsigned char fill;
        float eyes[4];
        bool metricComputable;
        bool repaired;
    };
    const Case cases[] = {
        {"black image", 200, 200, 0, {70, 90, 130, 90}, true, true},
        {"8 x 8 image", 8, 8, 128, {2, 4, 6, 4}, false, false},
        {"eyes far off the image", 300, 300, 128, {1000, 1000, 1100, 1000}, false, false},
        // d = 30: whole image, 64 x 512 spectrum; grid value A1 = -28.
        {"60 x 400 image", 60, 400, 128, {15, 150, 45, 150}, true, true},
        {"eyes 10 apart", 200, 200, 128, {90, 100, 100, 100}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.width) * c.height, c.fill);
        if (c.fill != 0)
            for (std::size_t i = 0; i < px.size(); i += 7) px[i] = static_cast<unsigned char>(c.fill + (i % 5));
        TQualityAliasing a;
        a.SetImage(px.data(), c.width, c.height, 1);
        a.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        const float s = a.Compute(0);
        EXPECT_FALSE(std::isnan(s)) << c.what;
        if (c.metricComputable) {
            EXPECT_GE(s, 0.0f) << c.what;
            EXPECT_LE(s, 1.0f) << c.what;
        } else {
            EXPECT_EQ(s, -1.0f) << c.what;
        }
        TQualityAliasing r;
        r.SetImage(px.data(), c.width, c.height, 1);
        r.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        EXPECT_EQ(r.RemoveScanningArtifacts(0.5f), c.repaired) << c.what;
    }
}

}  // namespace
