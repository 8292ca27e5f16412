// The recursive Gaussian filter: its coefficients, that it is a Gaussian of
// the asked width (unit area, variance sigma^2), that its derivative is the
// true derivative, and that short lines read nothing but their own samples.
#include "facequality/toolkit/GaussianIIR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Filter = OMRA::GaussianIIRFilter<unsigned char, float>;
using OMRA::ImageT;
using OMRA::PixelBox;

TEST(GaussianIIR, CoefficientsOfTheClosedForm) {
    struct Row {
        float sigma, b0, a1, a2, a3, gainB;
    };
    // b0 is given for sigma 1 only; sigma below 1 is taken as 1.
    const Row rows[] = {
        {0.5f, 2.41995f, 0.40628f, -0.06275f, 0.00429f, 0.65218f},
        {1.0f, 2.41995f, 0.40628f, -0.06275f, 0.00429f, 0.65218f},
        {2.0f, 0.0f, 1.07757f, -0.42727f, 0.06509f, 0.28461f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sigma);
        Filter f;
        f.SetCoefficients(r.sigma);
        if (r.b0 != 0.0f) {
            EXPECT_NEAR(f.b0, r.b0, 5e-6);
        }
        EXPECT_NEAR(f.a1, r.a1, 5e-6);
        EXPECT_NEAR(f.a2, r.a2, 5e-6);
        EXPECT_NEAR(f.a3, r.a3, 5e-6);
        EXPECT_NEAR(f.gainB, r.gainB, 5e-6);
        EXPECT_NEAR(f.a1 + f.a2 + f.a3 + f.gainB, 1.0f, 1e-6);
    }
}

// One row of n samples, all 0 but `centre`.
ImageT<unsigned char> Impulse(int n, int centre, unsigned char v) {
    ImageT<unsigned char> img;
    img.Create(1, n, 1, 0);
    img.data[centre] = v;
    return img;
}

TEST(GaussianIIR, ImpulseResponseHasUnitAreaAndVarianceSigmaSquared) {
    const int n = 401, c = 200;
    const ImageT<unsigned char> row = Impulse(n, c, 100);
    for (const float sigma : {2.0f, 4.0f, 8.0f, 16.0f}) {
        SCOPED_TRACE(sigma);
        Filter f;
        ImageT<float> out;
        f.SmoothX(row, out, sigma);
        double s0 = 0, s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            const double v = out.data[i] / 100.0;
            s0 += v;
            s1 += v * (i - c);
            s2 += v * (i - c) * (i - c);
        }
        EXPECT_NEAR(s0, 1.0, 1e-4);
        EXPECT_NEAR(s1, 0.0, 1e-3);  // the two passes mirror each other
        EXPECT_NEAR(std::sqrt(s2 / s0), sigma, 0.03 * sigma);
    }
}

TEST(GaussianIIR, DerivativesOfARampAndAParabola) {
    const int n = 300;
    ImageT<float> ramp, parabola;
    ramp.Create(1, n, 1);
    parabola.Create(1, n, 1);
    for (int i = 0; i < n; ++i) {
        ramp.data[i] = static_cast<float>(i);
        parabola.data[i] = 0.01f * static_cast<float>((i - 150) * (i - 150));
    }
    Filter f;
    ImageT<float> d1, d2, d3;
    f.DerivativeX(ramp, d1, 3.0f);
    f.SecondDerivativeX(parabola, d2, 3.0f);
    f.ThirdDerivativeX(parabola, d3, 3.0f);
    // Away from the line ends, where the outputs beyond the line count as 0.
    for (int i = 60; i < n - 60; ++i) {
        EXPECT_NEAR(d1.data[i], 1.0f, 1e-3) << i;
        EXPECT_NEAR(d2.data[i], 0.02f, 1e-4) << i;
        EXPECT_NEAR(d3.data[i], 0.0f, 1e-4) << i;
    }
    // The columns are the rows' transposes.
    ImageT<float> column;
    column.Create(1, 1, n);
    std::copy(ramp.data, ramp.data + n, column.data);
    ImageT<float> dy;
    f.DerivativeY(column, dy, 3.0f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(dy.data[i], d1.data[i]) << i;
}

// Lines of 1 to 4 samples inside a field of NaN: every pass, along rows and
// along columns, reads only the samples of its own line.
TEST(GaussianIIR, ShortLinesReadOnlyTheirOwnSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int len = 1; len <= 4; ++len) {
        for (const bool alongX : {true, false}) {
            for (int order = Filter::kSmooth; order <= Filter::kThird; ++order) {
                SCOPED_TRACE(testing::Message() << "length " << len << (alongX ? " row" : " column") << " order "
                                                << order);
                ImageT<float> src;
                src.Create(1, 8, 8, nan);
                PixelBox box;
                box.x0 = 2;
                box.y0 = 3;
                box.x1 = alongX ? 2 + len - 1 : 2;
                box.y1 = alongX ? 3 : 3 + len - 1;
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x) src.data[y * 8 + x] = static_cast<float>(10 * x + y);
                Filter f;
                ImageT<float> dst;
                f.Pass(static_cast<Filter::Order>(order), alongX, src, box, dst, 2.0f);
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x) EXPECT_TRUE(std::isfinite(dst.data[y * 8 + x])) << x << "," << y;
                EXPECT_EQ(dst.roiX0, box.x0);
                EXPECT_EQ(dst.roiY1, box.y1);
            }
        }
    }
}

// Each line of a region is its own: a row filtered inside a two-row region
// comes out as when it is filtered alone.
TEST(GaussianIIR, EveryLineIsFilteredOnItsOwn) {
    ImageT<float> src;
    src.Create(1, 40, 2);
    for (int i = 0; i < 80; ++i) src.data[i] = static_cast<float>((i * 37) % 23);
    Filter f;
    ImageT<float> both, first;
    f.SecondDerivativeX(src, both, 2.0f);
    src.SetROI(0, 0, 39, 0);
    f.SecondDerivativeX(src, first, 2.0f);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(both.data[x], first.data[x]) << x;
}

}  // namespace
