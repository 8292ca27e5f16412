/*
 * Builds test images for the singular-point chain and turns them into engine input. Synthetic
 * ridges come either as closed-form cosine patterns (rings, parallel lines) or are grown by
 * ridgesAlongField, which takes any orientation function as a plain function pointer plus an
 * opaque context; zeroPoleRidges feeds it the pole model through the PoleField adapter. Real
 * FVC2002 images are read, then rescaled by their dpi through resample. engineFor copies a Grey
 * into plane 0 of a fresh Codex, builds and smooths a grey histogram, and remaps the plane through
 * the resulting curve.
 */
#include "singular_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "imageio/imageio.h"
#include "support/testdata.h"

namespace sptest {

namespace {

constexpr double kPi = 3.14159265358979323846;

double degrees(double radians) { return radians * 180.0 / kPi; }

// Carries the pole list and base angle through the void* context of ridgesAlongField; the
// pointed-to vector must outlive that call, which zeroPoleRidges ensures by keeping both on its
// stack.
struct PoleField {
    const std::vector<Pole>* poles;
    double base;
};

double poleField(const void* ctx, double x, double y) {
    const PoleField& f = *static_cast<const PoleField*>(ctx);
    return zeroPoleOrientation(*f.poles, f.base, x, y);
}

}  // namespace

double zeroPoleOrientation(const std::vector<Pole>& poles, double base, double x, double y) {
    double sum = 0;
    for (const Pole& p : poles) {
        // atan2 gives -180..180 degrees, and deltas count negatively. Example: one core at (0,0)
        // with base 90 gives 90 at (10,0) and 90 + 90/2 = 135 at (0,10). The sum is not wrapped;
        // callers wrap it.
        const double a = degrees(std::atan2(y - p.y, x - p.x));
        sum += p.kind == 8 ? -a : a;
    }
    return base + sum / 2;
}

Grey ridgesAlongField(int width, int height, double period, double (*field)(const void*, double, double),
                      const void* ctx, bool narrowBand) {
    const int n = width * height;
    // Orientation index (whole degrees 0..179) per pixel.
    std::vector<int> orient(n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // fmod keeps the sign, so -30 becomes 150. lround can reach 180 (for example 179.6),
            // which the % 180 folds to 0.
            double t = std::fmod(field(ctx, x, y), 180.0);
            if (t < 0) t += 180.0;
            orient[y * width + x] = static_cast<int>(std::lround(t)) % 180;
        }
    // Oriented band-pass kernels: a cosine across the ridges under a Gaussian
    // that is longer along them.
    // A wider envelope across the ridges narrows the band of periods.
    const int R = narrowBand ? 8 : 5, K = 2 * R + 1;
    // With narrowBand the envelope across the ridges grows with the period; otherwise it is a
    // fixed 2.2 pixels.
    const double across = narrowBand ? 0.6 * period : 2.2;
    // One K x K kernel per whole degree, indexed by the orient values.
    std::vector<float> kernels(180 * K * K);
    for (int a = 0; a < 180; ++a) {
        const double t = a * kPi / 180.0;
        double mean = 0;
        float* k = &kernels[a * K * K];
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                const double u = -dx * std::sin(t) + dy * std::cos(t);  // across the ridges
                const double v = dx * std::cos(t) + dy * std::sin(t);   // along them
                const double g = std::exp(-(u * u) / (2 * across * across) - (v * v) / (2 * 3.5 * 3.5));
                k[(dy + R) * K + dx + R] = static_cast<float>(g * std::cos(2 * kPi * u / period));
                mean += k[(dy + R) * K + dx + R];
            }
        // Removing the mean makes each kernel answer zero on a flat patch, so only the ridge band
        // survives the filtering.
        mean /= K * K;
        for (int i = 0; i < K * K; ++i) k[i] -= static_cast<float>(mean);
    }
    std::vector<float> a(n), b(n);
    // Fixed seed, so every call with the same arguments yields the same image. Bits 8..23 give
    // 0..65535, mapped to [-1, 1).
    std::uint32_t seed = 12345;
    for (auto& v : a) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    // Five rounds of filter, normalise and saturate; each round strengthens structure that follows
    // the local orientation.
    for (int iter = 0; iter < 5; ++iter) {
        double energy = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float* k = &kernels[orient[y * width + x] * K * K];
                float s = 0;
                for (int dy = -R; dy <= R; ++dy) {
                    // Mirror without repeating the edge: y+dy = -2 reads row 2, and y+dy = height
                    // reads row height-2. The image must be larger than R on both sides, or the
                    // index leaves the buffer.
                    const int yy = y + dy < 0 ? -(y + dy) : (y + dy >= height ? 2 * height - 2 - (y + dy) : y + dy);
                    const float* row = &a[yy * width];
                    const float* kr = k + (dy + R) * K + R;
                    for (int dx = -R; dx <= R; ++dx) {
                        const int xx = x + dx < 0 ? -(x + dx) : (x + dx >= width ? 2 * width - 2 - (x + dx) : x + dx);
                        s += kr[dx] * row[xx];
                    }
                }
                b[y * width + x] = s;
                energy += double(s) * s;
            }
        // Divides by the RMS response, so tanh(1.5 z) saturates typical values toward ±1. The 1e-9
        // keeps an all-zero response finite.
        const float scale = static_cast<float>(1.0 / (std::sqrt(energy / n) + 1e-9));
        for (int i = 0; i < n; ++i) a[i] = std::tanh(1.5f * b[i] * scale);
    }
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(n);
    // Values in (-1, 1) map to grey 28..228.
    for (int i = 0; i < n; ++i) g.pixels[i] = static_cast<std::uint8_t>(std::lround(128 + 100 * a[i]));
    return g;
}

Grey zeroPoleRidges(int width, int height, double period, const std::vector<Pole>& poles, double base,
                    bool narrowBand) {
    const PoleField f{&poles, base};
    return ridgesAlongField(width, height, period, poleField, &f, narrowBand);
}

Grey circleRidges(int width, int height, double period, double cx, double cy) {
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            g.pixels[y * width + x] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * r / period)));
        }
    return g;
}

Grey parallelRidges(int width, int height, double period, double deg) {
    const double t = deg * kPi / 180.0;
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // u is the distance across the ridges; deg 0 gives u = y, so the ridges run along x.
            const double u = -x * std::sin(t) + y * std::cos(t);
            g.pixels[y * width + x] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * u / period)));
        }
    return g;
}

Grey flatImage(int width, int height, std::uint8_t value) {
    Grey g;
    g.width = width;
    g.height = height;
    // The size_t cast keeps width * height from overflowing int.
    g.pixels.assign(static_cast<std::size_t>(width) * height, value);
    return g;
}

Grey resample(const Grey& in, double scale) {
    Grey out;
    // Truncates, then rounds down to a multiple of 4. For example, 388 at 0.7 is 271.6, then 271,
    // then 268.
    out.width = static_cast<int>(in.width * scale) / 4 * 4;
    out.height = static_cast<int>(in.height * scale) / 4 * 4;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Maps pixel centres rather than corners, so the image does not shift by half a pixel.
            const double sx = (x + 0.5) / scale - 0.5, sy = (y + 0.5) / scale - 0.5;
            // Clamping to size-2 keeps x0+1 inside the input, which must be at least 2 pixels each
            // way; fx is then clamped so edge pixels take the nearest value.
            const int x0 = std::max(0, std::min(in.width - 2, static_cast<int>(std::floor(sx))));
            const int y0 = std::max(0, std::min(in.height - 2, static_cast<int>(std::floor(sy))));
            const double fx = std::max(0.0, std::min(1.0, sx - x0)), fy = std::max(0.0, std::min(1.0, sy - y0));
            const auto p = [&](int xx, int yy) { return double(in.pixels[yy * in.width + xx]); };
            const double v = (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
                             fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
            out.pixels[y * out.width + x] = static_cast<std::uint8_t>(std::lround(v));
        }
    return out;
}

Grey loadFvc(const std::string& relative) {
    const imageio::Image img = imageio::read(testdata::path(relative), 1);
    Grey g;
    g.width = img.width;
    g.height = img.height;
    g.pixels = img.pixels;
    // The scale is 0.7 for 500-dpi sets and 0.7 * 500 / 569 ≈ 0.615 for DB2.
    return resample(g, 0.7 * 500.0 / fvcDpi(relative));
}

int fvcDpi(const std::string& relative) { return relative.find("/DB2_") != std::string::npos ? 569 : 500; }

std::vector<std::string> fvcSuite() {
    std::vector<std::string> names;
    // 4 databases x 3 fingers gives 12 paths.
    for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        for (const char* f : {"101_1", "105_4", "110_8"})
            names.push_back(std::string("fingerprints/fvc2002/") + db + "/" + f + ".tif");
    return names;
}

std::unique_ptr<dy6t::Codex> blankEngine(int w, int h) {
    auto e = std::make_unique<dy6t::Codex>();
    e->setPlaneLimits(dy6t::CBase::kRunLimits);
    e->layoutLevels(w, h);
    // Only records a failed allocation and still returns the engine, unlike engineFor, which
    // throws.
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    return e;
}

std::unique_ptr<dy6t::Codex> engineFor(const Grey& g, int poison) {
    auto e = std::make_unique<dy6t::Codex>();
    e->setPoison(poison);
    // Dimensions are rounded down to multiples of 4. Rows are copied with the source stride
    // g.width, so surplus columns and rows are dropped.
    const int w = g.width / 4 * 4, h = g.height / 4 * 4;
    e->setPlaneLimits(dy6t::CBase::kRunLimits);
    e->layoutLevels(w, h);
    e->setWindowToLevel(0);
    e->scanLetter = 'F';
    e->fingerCode = 1;
    if (!e->allocatePlaneBlock(true) || !e->allocateDerivativeBuffers()) throw std::runtime_error("out of memory");
    std::uint8_t* plane0 = e->getOrCreatePlane(0, 0);
    for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, &g.pixels[static_cast<std::size_t>(y) * g.width], w);
    e->Fill(0);
    // Counts each copied pixel's grey value into the curve before it is smoothed and its low and
    // high points are taken.
    for (int i = 0; i < w * h; ++i) ++e->curve[plane0[i]];
    e->SmoothCurve(1);
    e->SmoothCurve(3);
    e->SmoothCurve(1);
    e->LowPermille(6);
    e->HighPermille(9);
    // A span wider than 240 levels keeps grey values as they are; a narrower one is stretched.
    if (e->highBin - e->lowBin > 240)
        e->Identity();
    else
        e->LinearStretch();
    // Rewrites the working image in place through the finished curve.
    for (int i = 0; i < w * h; ++i) plane0[i] = static_cast<std::uint8_t>(e->curveAt(plane0[i]));
    return e;
}

}  // namespace sptest
