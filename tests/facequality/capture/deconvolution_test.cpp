// The blind deconvolution's steps and what they add up to on a real blurred
// face. A plain transcription of the textbook form of the iteration (the
// residual over the whole region, the step lengths from the previous
// gradient's norm, the regulariser without its weight in the step, stale
// directions after the other side moved) is kept here as the reference that
// diverges; the library's steps must each descend and the whole must
// converge and sharpen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "facequality/capture/TQualityRestoreBlur.h"
#include "support/testdata.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"

namespace {

using OMRA::ImageT;
using OMRA::TQualityRestoreBlur;

// Plane images of the region only, row-major.
struct Plane {
    int w = 0, h = 0;
    std::vector<double> v;
    Plane() = default;
    Plane(int w_, int h_, double fill = 0.0) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_, fill) {}
    double& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
    // 0 outside the plane.
    double get(int x, int y) const {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.0 : v[static_cast<std::size_t>(y) * w + x];
    }
};

// out(p) = sum over k of k(a, b) in(p + c - (a, b)), c the kernel's centre,
// with 0 outside the plane; the correlation (its adjoint) reads
// in(p - c + (a, b)).
Plane Filter(const Plane& in, const Plane& k, int sign) {
    Plane out(in.w, in.h);
    const int cx = k.w / 2, cy = k.h / 2;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double s = 0.0;
            for (int b = 0; b < k.h; ++b)
                for (int a = 0; a < k.w; ++a) s += k.get(a, b) * in.get(x + sign * (cx - a), y + sign * (cy - b));
            out.at(x, y) = s;
        }
    return out;
}
Plane Convolve(const Plane& in, const Plane& k) { return Filter(in, k, 1); }
Plane Correlate(const Plane& in, const Plane& k) { return Filter(in, k, -1); }
double Dot(const Plane& a, const Plane& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) s += a.v[i] * b.v[i];
    return s;
}

Plane Laplacian() {
    Plane l(3, 3);
    l.v = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    return l;
}

// The iteration as first written down: per outer step one conjugate-gradient
// step for the image, then one for the PSF.
struct TextbookDeconvolution {
    Plane y, weight, x, h, g, d, gh, dh;
    double lambda = 10.0, gNorm = 0.0, ghNorm = 0.0;
    const Plane lap = Laplacian();

    TextbookDeconvolution(const Plane& observed, const Plane& psf) : y(observed), x(observed), h(psf) {
        weight = Plane(y.w, y.h);
        double sum = 0.0;
        for (int py = 1; py + 1 < y.h; ++py)
            for (int px = 1; px + 1 < y.w; ++px) {
                double s = 0.0, s2 = 0.0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) s += y.at(px + i, py + j), s2 += y.at(px + i, py + j) * y.at(px + i, py + j);
                weight.at(px, py) = s2 / 9 - (s / 9) * (s / 9);
                sum += weight.at(px, py);
            }
        for (double& w : weight.v) w /= sum;
        gNorm = ImageGradient();
        ghNorm = PSFGradient();
    }
    double ImageGradient() {
        Plane r = Convolve(x, h);
        for (std::size_t i = 0; i < r.v.size(); ++i) r.v[i] = y.v[i] - r.v[i];
        const Plane back = Correlate(r, h), reg = Convolve(x, lap);
        g = Plane(x.w, x.h);
        for (std::size_t i = 0; i < g.v.size(); ++i) g.v[i] = lambda * weight.v[i] * reg.v[i] - back.v[i];
        d = g;
        for (double& v : d.v) v = -v;
        return Dot(g, g);
    }
    double PSFGradient() {
        Plane r = Convolve(x, h);
        for (std::size_t i = 0; i < r.v.size(); ++i) r.v[i] = y.v[i] - r.v[i];
        const Plane ctch = Correlate(Convolve(h, lap), lap);
        gh = Plane(h.w, h.h);
        const int cx = h.w / 2, cy = h.h / 2;
        for (int b = 0; b < h.h; ++b)
            for (int a = 0; a < h.w; ++a) {
                double A = 0.0;
                for (int py = 0; py < y.h; ++py)
                    for (int px = 0; px < y.w; ++px) A += r.get(px, py) * x.get(px + cx - a, py + cy - b);
                gh.at(a, b) = ctch.get(a, b) - A;
            }
        dh = gh;
        for (double& v : dh.v) v = -v;
        return Dot(gh, gh);
    }
    void Iterate() {
        // Image: exact step for the quadratic model, then Fletcher-Reeves.
        const Plane hd = Convolve(d, h), cd = Convolve(d, lap);
        double s = 0.0;
        for (std::size_t i = 0; i < hd.v.size(); ++i) s += hd.v[i] * hd.v[i] + weight.v[i] * cd.v[i] * cd.v[i];
        ConjugateStep(x, d, g, gNorm / s, gNorm, [this] { return ImageGradient(); });
        // PSF, at the new image.
        const Plane cdh = Convolve(dh, lap), xdh = Convolve(x, dh);
        ConjugateStep(h, dh, gh, ghNorm / (Dot(cdh, cdh) + Dot(xdh, xdh)), ghNorm, [this] { return PSFGradient(); });
    }
    // One side's step: along the direction by alpha, the gradient there (whose
    // squared norm replaces `norm`), and the new direction beta d - g.
    template <class Gradient>
    static void ConjugateStep(Plane& p, Plane& d, const Plane& g, double alpha, double& norm, Gradient gradient) {
        const Plane previous = d;
        for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] += alpha * previous.v[i];
        const double fresh = gradient();
        const double beta = fresh / norm;
        norm = fresh;
        for (std::size_t i = 0; i < d.v.size(); ++i) d.v[i] = beta * previous.v[i] - g.v[i];
    }
};

// An lfw photo (250 x 250, eyes about 42 pixels apart) and its Gaussian
// blur of sigma 2.5.
struct BlurredFace {
    imageio::Image sharp, blurred;
};
const BlurredFace& Face() {
    static const BlurredFace f = [] {
        BlurredFace b;
        const imageio::Image src = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Sorkin_0001.jpg"), 3);
        degrade::Planar p{src.width, src.height, 3, src.pixels};
        degrade::Blur(p, 2.5);
        imageio::Image out = src;
        out.pixels = p.pixels;
        b.sharp = imageio::toGrey(src);
        b.blurred = imageio::toGrey(out);
        return b;
    }();
    return f;
}

// Most of the face (eyes near (102, 113) and (145, 113)): columns 60..190,
// rows 40..215.
constexpr int kX0 = 60, kY0 = 40, kX1 = 190, kY1 = 215;

ImageT<unsigned char> Observed(const imageio::Image& grey) {
    ImageT<unsigned char> o;
    o.Create(1, grey.width, grey.height);
    std::copy(grey.pixels.begin(), grey.pixels.end(), o.data);
    o.SetROI(kX0, kY0, kX1, kY1);
    return o;
}

void GaussianPSF(TQualityRestoreBlur& rb) {
    rb.generator.type = OMRA::PSFGenerator<float>::kGaussian;
    rb.generator.kernelSize = 9.0f;
    rb.generator.sigma = 0.0f;
    rb.generator.Generate(rb.psf);
}

// Mean squared difference of neighbouring pixels over the box less a margin:
// what blur takes away.
template <class Get>
double GradientEnergy(Get get, int margin) {
    double s = 0.0;
    int n = 0;
    for (int y = kY0 + margin; y < kY1 - margin; ++y)
        for (int x = kX0 + margin; x < kX1 - margin; ++x) {
            const double dx = get(x + 1, y) - get(x, y), dy = get(x, y + 1) - get(x, y);
            s += dx * dx + dy * dy;
            ++n;
        }
    return s / n;
}

// The blurred face's box as the observed plane, the deblurring core's coarse
// level 3 and a 9 x 9 Gaussian PSF.
struct Restoration {
    ImageT<unsigned char> observed = Observed(Face().blurred);
    TQualityRestoreBlur rb;
    Restoration() {
        rb.coarseLevel = 3;
        GaussianPSF(rb);
    }
    // Squared data residual (y - h * x)^2 summed over the box less a margin.
    double SquaredResidual(ImageT<float>& x, int margin) {
        ImageT<float> model;
        rb.Convolve(x, rb.psf.data, rb.psf.width, rb.psf.height, model, false);
        const int W = observed.width;
        double s = 0.0;
        for (int y = kY0 + margin; y <= kY1 - margin; ++y)
            for (int xx = kX0 + margin; xx <= kX1 - margin; ++xx) {
                const double r = observed.data[y * W + xx] - model.data[y * W + xx];
                s += r * r;
            }
        return s;
    }
};

// The library's estimate after n iterations: its data residual and its error
// against the sharp photo over the box less a margin, its edge contrast and
// its PSF's sum.
struct Outcome {
    double residual, error, energy, psfSum;
};
Outcome Restore(int n) {
    const BlurredFace& f = Face();
    const int W = f.blurred.width;
    Restoration r;
    ImageT<float> estimate;
    r.rb.DeconvolvePlane(r.observed, estimate, n);
    Outcome o{std::sqrt(r.SquaredResidual(estimate, 8)), 0.0, 0.0, 0.0};
    for (int i = 0; i < r.rb.psf.width * r.rb.psf.height; ++i) o.psfSum += r.rb.psf.data[i];
    for (int y = kY0 + 8; y <= kY1 - 8; ++y)
        for (int x = kX0 + 8; x <= kX1 - 8; ++x) {
            const double e = estimate.data[y * W + x] - f.sharp.pixels[y * W + x];
            o.error += e * e;
        }
    o.error = std::sqrt(o.error);
    o.energy = GradientEnergy([&](int x, int y) { return double(estimate.data[y * W + x]); }, 8);
    return o;
}

// Five iterations on the blurred face: the textbook iteration's residual
// grows at every step while its PSF drifts from a unit sum; the library's
// falls at every step, and its estimate comes closer to the sharp photo with
// part of the lost edge contrast back.
TEST(Deconvolution, TheTextbookIterationDivergesWhereTheLibraryConvergesAndSharpens) {
    const BlurredFace& f = Face();
    const int W = f.blurred.width;
    std::vector<Outcome> library;
    for (int n = 0; n <= 5; ++n) library.push_back(Restore(n));
    for (int n = 1; n <= 5; ++n) {
        EXPECT_LT(library[n].residual, library[n - 1].residual) << n;
        EXPECT_NEAR(library[n].psfSum, 1.0, 0.01) << n;
    }
    EXPECT_LT(library[5].residual, 0.3 * library[0].residual);
    EXPECT_LT(library[5].error, 0.95 * library[0].error);
    EXPECT_GT(library[5].energy, 1.1 * library[0].energy);

    Plane y(kX1 - kX0 + 1, kY1 - kY0 + 1), h(9, 9);
    for (int j = 0; j < y.h; ++j)
        for (int i = 0; i < y.w; ++i) y.at(i, j) = f.blurred.pixels[(kY0 + j) * W + kX0 + i];
    {
        TQualityRestoreBlur rb;
        GaussianPSF(rb);
        ASSERT_EQ(rb.psf.width * rb.psf.height, 81);
        std::copy(rb.psf.data, rb.psf.data + 81, h.v.begin());
    }
    TextbookDeconvolution textbook(y, h);
    std::vector<double> residual;
    double drift = 0.0;
    for (int n = 0; n <= 5; ++n) {
        if (n > 0) textbook.Iterate();
        const Plane m = Convolve(textbook.x, textbook.h);
        double s = 0.0, sum = 0.0;
        for (int j = 8; j < y.h - 8; ++j)
            for (int i = 8; i < y.w - 8; ++i) s += (y.at(i, j) - m.get(i, j)) * (y.at(i, j) - m.get(i, j));
        for (double v : textbook.h.v) sum += v;
        residual.push_back(std::sqrt(s));
        drift = std::max(drift, std::fabs(sum - 1.0));
    }
    for (int n = 1; n <= 5; ++n) EXPECT_GT(residual[n], residual[n - 1]) << n;
    EXPECT_GT(residual[5], 10 * residual[0]);
    EXPECT_GT(drift, 0.1);
}

// Each PSF step is an exact line search along a descent direction of the
// PSF's cost at the new estimate, half the squared residual over the region
// less half the PSF plus half the PSF's squared Laplacian: it must lower it.
TEST(Deconvolution, EachPointSpreadStepLowersItsCost) {
    Restoration r;
    TQualityRestoreBlur& rb = r.rb;
    ImageT<float> estimate, next;
    rb.DeconvolvePlane(r.observed, estimate, 0);
    const auto cost = [&](ImageT<float>& x) {
        Plane h(rb.psf.width, rb.psf.height);
        std::copy(rb.psf.data, rb.psf.data + h.v.size(), h.v.begin());
        const Plane ch = Convolve(h, Laplacian());
        return 0.5 * r.SquaredResidual(x, rb.psf.width / 2) + 0.5 * Dot(ch, ch);
    };
    // The outer loop of the deconvolution, one step at a time.
    for (int step = 0; step < 3; ++step) {
        rb.ImageStep(estimate, next);
        const double before = cost(next);
        rb.PSFStep(next);
        EXPECT_LT(cost(next), before) << "step " << step;
        std::swap(estimate.data, next.data);
        ++rb.iteration;
    }
}

// With a point PSF the model reproduces the estimate, the residual is 0 and
// the image gradient is the smoothness term alone: lambda (10) x the
// normalised local variance x the Laplacian of the estimate, pixel by pixel.
TEST(Deconvolution, WithAPointSpreadTheImageGradientIsTheWeightedLaplacian) {
    const int S = 16;
    ImageT<unsigned char> observed;
    observed.Create(1, S, S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) observed.data[y * S + x] = static_cast<unsigned char>((x * x * 3 + y * 11 + (x * y) % 7 * 9) % 256);
    observed.SetROI(0, 0, S - 1, S - 1);
    float point[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    TQualityRestoreBlur rb;
    rb.psf.Wrap(point, 3, 3, 1);
    ImageT<float> estimate;
    rb.DeconvolvePlane(observed, estimate, 0);

    const auto at = [&](int x, int y) { return static_cast<double>(observed.data[y * S + x]); };
    std::vector<double> variance(S * S, 0.0);
    double total = 0.0;
    for (int y = 1; y < S - 1; ++y)
        for (int x = 1; x < S - 1; ++x) {
            double s = 0.0, s2 = 0.0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) s += at(x + i, y + j), s2 += at(x + i, y + j) * at(x + i, y + j);
            variance[y * S + x] = s2 / 9 - (s / 9) * (s / 9);
            total += variance[y * S + x];
        }
    int checked = 0;
    for (int y = 1; y < S - 1; ++y)
        for (int x = 1; x < S - 1; ++x) {
            const double laplacian = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            const double want = 10.0 * variance[y * S + x] / total * laplacian;
            EXPECT_NEAR(rb.imageSide.gradient.data[y * S + x], want, 1e-4 * std::fabs(want) + 1e-6) << x << "," << y;
            checked += want != 0.0;
        }
    EXPECT_GT(checked, 150);
}

}  // namespace
