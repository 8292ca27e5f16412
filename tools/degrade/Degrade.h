#pragma once
// Degraded copies of a photograph with known defects: blur, sensor-like
// noise, block-coding damage like that of a low-quality JPEG file, under- and
// over-exposure, the halftone grating of a printed and rescanned photo,
// motion smear, light from one side, an uneven background, hidden or
// darkened eyes and a shadow cast on the background. Used to build
// score vectors for training, by the measuring kit (tools/degrade,
// tools/qualityrank) and by the tests that check scores move the right way.
// Interleaved 8-bit pixels.
//
// Every degradation the tools name is one line of the table in
// Degradations(): a name, what it does, and the function that applies it at
// its fixed strength. A new defect joins by adding its line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace degrade {

struct Planar {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;  // interleaved
};

inline std::uint8_t ClampByte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Separable Gaussian blur with replicated borders.
inline void Blur(Planar& img, double sigma) {
    const int r = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> k(2 * r + 1);
    double s = 0.0;
    for (int i = -r; i <= r; ++i) s += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= s;
    const int W = img.width, H = img.height, C = img.channels;
    std::vector<double> tmp(img.pixels.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < C; ++c) {
                double a = 0.0;
                for (int i = -r; i <= r; ++i) {
                    const int xx = std::clamp(x + i, 0, W - 1);
                    a += k[i + r] * img.pixels[(static_cast<std::size_t>(y) * W + xx) * C + c];
                }
                tmp[(static_cast<std::size_t>(y) * W + x) * C + c] = a;
            }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < C; ++c) {
                double a = 0.0;
                for (int i = -r; i <= r; ++i) {
                    const int yy = std::clamp(y + i, 0, H - 1);
                    a += k[i + r] * tmp[(static_cast<std::size_t>(yy) * W + x) * C + c];
                }
                img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c] = ClampByte(a);
            }
}

// Additive Gaussian noise of standard deviation sigma grey levels.
inline void Noise(Planar& img, double sigma, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (std::uint8_t& p : img.pixels) p = ClampByte(p + n(rng));
}

// Every pixel v becomes gain x v (then clipped): gain < 1 darkens, > 1
// brightens and burns out the highlights.
inline void Exposure(Planar& img, double gain) {
    for (std::uint8_t& p : img.pixels) p = ClampByte(gain * p);
}

// Block coding: each 8 x 8 block of each channel (grid from the top-left
// corner) goes through a 2-D DCT, quantisation with the usual luminance table
// scaled for `quality` (1..100, lower is coarser) and the inverse DCT.
inline void Blocking(Planar& img, int quality) {
    static const int kTable[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    quality = std::clamp(quality, 1, 100);
    const double scale = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    double q[64];
    for (int i = 0; i < 64; ++i) q[i] = std::max(1.0, std::floor((kTable[i] * scale + 50.0) / 100.0));
    double cosTable[8][8];
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u) cosTable[x][u] = std::cos((2 * x + 1) * u * pi / 16.0);
    const auto alpha = [](int u) { return u == 0 ? std::sqrt(0.125) : 0.5; };
    const int W = img.width, H = img.height, C = img.channels;
    for (int c = 0; c < C; ++c)
        for (int by = 0; by + 8 <= H; by += 8)
            for (int bx = 0; bx + 8 <= W; bx += 8) {
                double f[8][8], F[8][8];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        f[y][x] = img.pixels[(static_cast<std::size_t>(by + y) * W + bx + x) * C + c] - 128.0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double s = 0.0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x) s += f[y][x] * cosTable[x][u] * cosTable[y][v];
                        const double coef = alpha(u) * alpha(v) * s;
                        F[v][u] = std::round(coef / q[v * 8 + u]) * q[v * 8 + u];
                    }
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        double s = 0.0;
                        for (int v = 0; v < 8; ++v)
                            for (int u = 0; u < 8; ++u) s += alpha(u) * alpha(v) * F[v][u] * cosTable[x][u] * cosTable[y][v];
                        img.pixels[(static_cast<std::size_t>(by + y) * W + bx + x) * C + c] = ClampByte(s + 128.0);
                    }
            }
}

constexpr double kPi = 3.14159265358979323846;

// A sinusoidal grating multiplied into every channel, as a halftone screen
// leaves it in a scanned print: v (1 + contrast cos(2 pi (x cos a + y sin a) /
// period)). contrast is the grating's modulation depth (its Michelson
// contrast); the angle is in degrees from +x towards +y (rows grow downwards).
inline void Grating(Planar& img, double periodPx, double angleDeg, double contrast) {
    const double a = angleDeg * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const int W = img.width, H = img.height, C = img.channels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double gain = 1.0 + contrast * std::cos(2.0 * kPi * (x * ca + y * sa) / periodPx);
            for (int c = 0; c < C; ++c) {
                std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c];
                p = ClampByte(gain * p);
            }
        }
}

// A square kernel of odd side, weights summing to 1, row-major.
struct Kernel {
    int side = 1;
    std::vector<double> weights{1.0};
};

// The path of a smear: a straight segment of `length` pixels through the
// centre at `angleDeg` (from +x towards +y), sampled every quarter pixel and
// spread bilinearly over the grid.
inline Kernel LineKernel(double length, double angleDeg) {
    Kernel k;
    if (!(length > 0.0)) return k;
    const int half = static_cast<int>(std::ceil(0.5 * length)) + 1;
    k.side = 2 * half + 1;
    k.weights.assign(static_cast<std::size_t>(k.side) * k.side, 0.0);
    const double a = angleDeg * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const int n = std::max(2, static_cast<int>(std::ceil(4.0 * length)) + 1);
    for (int i = 0; i < n; ++i) {
        const double t = (static_cast<double>(i) / (n - 1) - 0.5) * length;
        const double x = half + t * ca, y = half + t * sa;
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        const double fx = x - ix, fy = y - iy;
        const auto add = [&](int xx, int yy, double w) {
            k.weights[static_cast<std::size_t>(yy) * k.side + xx] += w / n;
        };
        add(ix, iy, (1 - fx) * (1 - fy));
        add(ix + 1, iy, fx * (1 - fy));
        add(ix, iy + 1, (1 - fx) * fy);
        add(ix + 1, iy + 1, fx * fy);
    }
    return k;
}

// out(x, y) = sum of k(i, j) img(x + i - h, y + j - h) with replicated borders.
inline void Convolve(Planar& img, const Kernel& k) {
    const int h = k.side / 2, W = img.width, H = img.height, C = img.channels;
    std::vector<std::uint8_t> out(img.pixels.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < C; ++c) {
                double a = 0.0;
                for (int j = 0; j < k.side; ++j) {
                    const int yy = std::clamp(y + j - h, 0, H - 1);
                    const double* kr = k.weights.data() + static_cast<std::size_t>(j) * k.side;
                    const std::uint8_t* row = img.pixels.data() + static_cast<std::size_t>(yy) * W * C;
                    for (int i = 0; i < k.side; ++i) {
                        if (kr[i] == 0.0) continue;
                        a += kr[i] * row[static_cast<std::size_t>(std::clamp(x + i - h, 0, W - 1)) * C + c];
                    }
                }
                out[(static_cast<std::size_t>(y) * W + x) * C + c] = ClampByte(a);
            }
    img.pixels.swap(out);
}

// Motion smear: the photo moved `length` pixels along `angleDeg` while the
// shutter was open.
inline void Smear(Planar& img, double length, double angleDeg) { Convolve(img, LineKernel(length, angleDeg)); }

// A colour cast: each channel of a colour photo scaled by its gain (then
// clipped). Grey photos have no colour to cast and are left alone.
inline void ColourCast(Planar& img, double gainR, double gainG, double gainB) {
    if (img.channels != 3) return;
    const double gain[3] = {gainR, gainG, gainB};
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = ClampByte(gain[i % 3] * img.pixels[i]);
}

// Interlacing: the odd rows come from a copy of the photo shifted `shift`
// pixels to the right (borders replicated), as if the second field had been
// captured after the subject moved.
inline void Interlace(Planar& img, int shift) {
    const int W = img.width, C = img.channels;
    const std::vector<std::uint8_t> src = img.pixels;
    for (int y = 1; y < img.height; y += 2)
        for (int x = 0; x < W; ++x) {
            const int sx = std::clamp(x - shift, 0, W - 1);
            for (int c = 0; c < C; ++c)
                img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c] =
                    src[(static_cast<std::size_t>(y) * W + sx) * C + c];
        }
}

// Loss of fine detail: the photo shrunk by a whole factor k (each k x k block
// averaged; partial blocks at the right and bottom edges average what they
// hold), then enlarged back to its size bilinearly about pixel centres.
inline void DetailLoss(Planar& img, int k) {
    const int W = img.width, H = img.height, C = img.channels;
    const int w = (W + k - 1) / k, h = (H + k - 1) / k;
    std::vector<double> small(static_cast<std::size_t>(w) * h * C, 0.0);
    for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx)
            for (int c = 0; c < C; ++c) {
                double sum = 0.0;
                int n = 0;
                for (int y = by * k; y < std::min(H, by * k + k); ++y)
                    for (int x = bx * k; x < std::min(W, bx * k + k); ++x, ++n)
                        sum += img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c];
                small[(static_cast<std::size_t>(by) * w + bx) * C + c] = sum / n;
            }
    for (int y = 0; y < H; ++y) {
        const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, h - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, h - 1);
        const double fy = sy - y0;
        for (int x = 0; x < W; ++x) {
            const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, w - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, w - 1);
            const double fx = sx - x0;
            for (int c = 0; c < C; ++c) {
                const auto at = [&](int xx, int yy) { return small[(static_cast<std::size_t>(yy) * w + xx) * C + c]; };
                img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c] =
                    ClampByte((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                              fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1)));
            }
        }
    }
}

// The image resampled bilinearly to width x height (pixel centres on pixel
// centres), every channel alike.
inline Planar Resized(const Planar& src, int width, int height) {
    Planar out{width, height, src.channels, {}};
    const int C = src.channels;
    out.pixels.resize(static_cast<std::size_t>(width) * height * C);
    for (int y = 0; y < height; ++y) {
        const double sy = std::clamp((y + 0.5) * src.height / height - 0.5, 0.0, src.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * src.width / width - 0.5, 0.0, src.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < C; ++c) {
                const auto at = [&](int xx, int yy) {
                    return static_cast<double>(src.pixels[(static_cast<std::size_t>(yy) * src.width + xx) * C + c]);
                };
                out.pixels[(static_cast<std::size_t>(y) * width + x) * C + c] =
                    ClampByte((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1)));
            }
        }
    }
    return out;
}

// What a degradation may depend on besides the pixels.
struct Context {
    float eyes[4] = {0, 0, 0, 0};  // first eye x, y, second eye x, y
    int index = 0;                 // the photo's place in its set
    std::uint32_t seed = 0;        // for random defects
    float nose[2] = {0, 0};        // the nose tip, when hasNose
    bool hasNose = false;

    double EyeDistance() const { return std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]); }
};

// Points on a face in eye distances d: `along` the eye line (from the first
// eye towards the second) and `down` across it, from `origin`.
struct FaceFrame {
    double ox, oy, ux, uy, d;

    // Origin at the first eye (which = 0), the second (1) or midway (-1).
    FaceFrame(const Context& c, int which) {
        d = c.EyeDistance();
        ux = d > 0.0 ? (c.eyes[2] - c.eyes[0]) / d : 1.0;
        uy = d > 0.0 ? (c.eyes[3] - c.eyes[1]) / d : 0.0;
        ox = which == 0 ? c.eyes[0] : which == 1 ? c.eyes[2] : 0.5 * (c.eyes[0] + c.eyes[2]);
        oy = which == 0 ? c.eyes[1] : which == 1 ? c.eyes[3] : 0.5 * (c.eyes[1] + c.eyes[3]);
    }
    double X(double along, double down) const { return ox + d * (along * ux - down * uy); }
    double Y(double along, double down) const { return oy + d * (along * uy + down * ux); }
};

// Adds a Gaussian highlight of `peak` grey levels (sigma in pixels) at (x, y)
// to every channel, clipped at 255.
inline void Highlight(Planar& img, double x, double y, double sigma, double peak) {
    if (!(sigma > 0.0)) return;
    const int r = static_cast<int>(std::ceil(4.0 * sigma));
    const int x0 = std::max(0, static_cast<int>(std::floor(x)) - r), x1 = std::min(img.width - 1, static_cast<int>(x) + r);
    const int y0 = std::max(0, static_cast<int>(std::floor(y)) - r), y1 = std::min(img.height - 1, static_cast<int>(y) + r);
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            const double add = peak * std::exp(-((xx - x) * (xx - x) + (yy - y) * (yy - y)) / (2.0 * sigma * sigma));
            for (int c = 0; c < img.channels; ++c) {
                std::uint8_t& p = img.pixels[(static_cast<std::size_t>(yy) * img.width + xx) * img.channels + c];
                p = ClampByte(p + add);
            }
        }
}

// Light from one side: every pixel is multiplied by a gain that falls
// smoothly (smoothstep) along the eye line, from 1 at half an eye distance
// outside one eye to 1 - k at half an eye distance outside the other, and
// stays at those values beyond. `towardsFirst` darkens the first eye's side.
inline void SideLight(Planar& img, const Context& c, double k, bool towardsFirst) {
    const double d = c.EyeDistance();
    if (!(d > 0.0)) return;
    const double ux = (c.eyes[2] - c.eyes[0]) / d, uy = (c.eyes[3] - c.eyes[1]) / d;
    // The ramp starts half an eye distance outside the first eye and spans 2 d.
    const double ax = c.eyes[0] - 0.5 * d * ux, ay = c.eyes[1] - 0.5 * d * uy;
    const int W = img.width, H = img.height, C = img.channels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double t = std::clamp(((x - ax) * ux + (y - ay) * uy) / (2.0 * d), 0.0, 1.0);
            if (towardsFirst) t = 1.0 - t;
            const double gain = 1.0 - k * t * t * (3.0 - 2.0 * t);
            for (int ch = 0; ch < C; ++ch) {
                std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * W + x) * C + ch];
                p = ClampByte(gain * p);
            }
        }
}

// An uneven background: outside an ellipse around the head (centred half an
// eye distance below the eyes' midpoint, 1.6 d wide and 2.1 d high on each
// side), a diagonal ramp of `ramp` grey levels (-ramp/2 at the top left to
// +ramp/2 at the bottom right) plus a checkerboard of period 0.3 d (squares
// of 0.15 d) adding +-amplitude.
inline void UnevenBackground(Planar& img, const Context& c, double ramp, double amplitude) {
    const double d = c.EyeDistance();
    if (!(d > 0.0)) return;
    const double cx = 0.5 * (c.eyes[0] + c.eyes[2]), cy = 0.5 * (c.eyes[1] + c.eyes[3]) + 0.5 * d;
    const double rx = 1.6 * d, ry = 2.1 * d, square = 0.15 * d;
    const int W = img.width, H = img.height, C = img.channels;
    const double span = std::max(1, W + H - 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double ex = (x - cx) / rx, ey = (y - cy) / ry;
            if (ex * ex + ey * ey <= 1.0) continue;
            const long cell = static_cast<long>(std::floor(x / square)) + static_cast<long>(std::floor(y / square));
            const double add = ramp * ((x + y) / span - 0.5) + ((cell & 1) != 0 ? amplitude : -amplitude);
            for (int ch = 0; ch < C; ++ch) {
                std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * W + x) * C + ch];
                p = ClampByte(p + add);
            }
        }
}

// Hot spots: highlights of sigma 0.12 d on the forehead centre (0.6 d above
// the eyes' midpoint), the nose tip (the annotated nose point; without one
// 0.6 d below the midpoint) and the first eye's cheek (0.5 d below the eye).
inline void HotSpots(Planar& img, const Context& c, double peak) {
    const FaceFrame mid(c, -1), first(c, 0);
    const double sigma = 0.12 * mid.d;
    Highlight(img, mid.X(0.0, -0.6), mid.Y(0.0, -0.6), sigma, peak);
    Highlight(img, c.hasNose ? c.nose[0] : mid.X(0.0, 0.6), c.hasNose ? c.nose[1] : mid.Y(0.0, 0.6), sigma, peak);
    Highlight(img, first.X(0.0, 0.5), first.Y(0.0, 0.5), sigma, peak);
}

// Glare on glasses: one highlight of sigma 0.06 d on each lens, 0.15 d below
// and 0.2 d outside each eye centre.
inline void LensGlare(Planar& img, const Context& c, double peak) {
    const FaceFrame first(c, 0), second(c, 1);
    const double sigma = 0.06 * first.d;
    Highlight(img, first.X(-0.2, 0.15), first.Y(-0.2, 0.15), sigma, peak);
    Highlight(img, second.X(0.2, 0.15), second.Y(0.2, 0.15), sigma, peak);
}

// Dark lenses: inside an ellipse on each eye (semi-axes 0.45 d along the eye
// line and 0.3 d across it) every channel is multiplied by `gain`.
inline void DarkLenses(Planar& img, const Context& c, double gain) {
    for (int e = 0; e < 2; ++e) {
        const FaceFrame f(c, e);
        const double a = 0.45 * f.d, b = 0.3 * f.d;
        if (!(a > 0.0)) return;
        const int x0 = std::max(0, static_cast<int>(f.ox - a) - 1), x1 = std::min(img.width - 1, static_cast<int>(f.ox + a) + 1);
        const int y0 = std::max(0, static_cast<int>(f.oy - a) - 1), y1 = std::min(img.height - 1, static_cast<int>(f.oy + a) + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double along = (x - f.ox) * f.ux + (y - f.oy) * f.uy, across = -(x - f.ox) * f.uy + (y - f.oy) * f.ux;
                if ((along * along) / (a * a) + (across * across) / (b * b) > 1.0) continue;
                for (int ch = 0; ch < img.channels; ++ch) {
                    std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels + ch];
                    p = ClampByte(gain * p);
                }
            }
    }
}

// Soft box weight: 1 inside [a, b], falling as a Gaussian-blurred edge of
// width `soft` (the blur's sigma) on either side.
inline double SoftSpan(double t, double a, double b, double soft) {
    if (!(soft > 0.0)) return t >= a && t <= b ? 1.0 : 0.0;
    const double k = 1.0 / (std::sqrt(2.0) * soft);
    return 0.5 * (std::erf((t - a) * k) - std::erf((t - b) * k));
}

// The window of an eye: w x h eye distances centred on it, with a feathered
// edge of 0.05 d. which: 0 the first eye, 1 the second, 2 both. Every pixel
// of the window is blended towards what `inside` makes of it.
template <class F>
void EyeWindows(Planar& img, const Context& c, int which, double w, double h, F&& inside) {
    const double d = c.EyeDistance();
    if (!(d > 0.0)) return;
    const int W = img.width, H = img.height, C = img.channels;
    const double soft = 0.05 * d;
    for (int e = 0; e < 2; ++e) {
        if (which != 2 && which != e) continue;
        const double ex = c.eyes[2 * e], ey = c.eyes[2 * e + 1];
        const int x0 = std::max(0, static_cast<int>(ex - 0.5 * w * d - 3 * soft));
        const int x1 = std::min(W - 1, static_cast<int>(ex + 0.5 * w * d + 3 * soft));
        const int y0 = std::max(0, static_cast<int>(ey - 0.5 * h * d - 3 * soft));
        const int y1 = std::min(H - 1, static_cast<int>(ey + 0.5 * h * d + 3 * soft));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double a = SoftSpan(x - ex, -0.5 * w * d, 0.5 * w * d, soft) *
                                 SoftSpan(y - ey, -0.5 * h * d, 0.5 * h * d, soft);
                for (int ch = 0; ch < C; ++ch) {
                    std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * W + x) * C + ch];
                    p = ClampByte((1.0 - a) * p + a * inside(x, y, ch, static_cast<double>(p)));
                }
            }
    }
}

// Hidden eyes: each window is replaced by the skin 0.5 eye distances below it.
inline void HideEyes(Planar& img, const Context& c, int which, double w, double h) {
    const Planar src = img;
    const int shift = static_cast<int>(std::lround(0.5 * c.EyeDistance()));
    EyeWindows(img, c, which, w, h, [&](int x, int y, int ch, double) {
        const int sy = std::min(src.height - 1, y + shift);
        return static_cast<double>(src.pixels[(static_cast<std::size_t>(sy) * src.width + x) * src.channels + ch]);
    });
}

// Darkened eyes: each window multiplied by `gain`.
inline void DarkenEyes(Planar& img, const Context& c, int which, double w, double h, double gain) {
    EyeWindows(img, c, which, w, h, [gain](int, int, int, double v) { return gain * v; });
}

// A shadow cast on the background beside the head: from `from` eye distances
// outside the eye of that side outwards over `span`, from `above` eye
// distances above the eye line down to the bottom, the pixels are multiplied
// by `gain`; the edges are blurred by 0.2 d. side 0: beside the first eye
// (towards x = 0), 1: beside the second.
inline void BackgroundShadow(Planar& img, const Context& c, int side, double gain, double from, double span,
                             double above) {
    const double d = c.EyeDistance();
    if (!(d > 0.0)) return;
    const double ex = c.eyes[2 * side];
    const double eyeLine = 0.5 * (c.eyes[1] + c.eyes[3]);
    const double inner = side == 0 ? ex - from * d : ex + from * d;
    const double a = side == 0 ? inner - span * d : inner, b = side == 0 ? inner : inner + span * d;
    const double top = eyeLine - above * d, soft = 0.2 * d;
    const int W = img.width, H = img.height, C = img.channels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double m = SoftSpan(x, a, b, soft) * SoftSpan(y, top, 1e9, soft);
            if (m <= 0.0) continue;
            const double g = 1.0 - (1.0 - gain) * m;
            for (int ch = 0; ch < C; ++ch) {
                std::uint8_t& p = img.pixels[(static_cast<std::size_t>(y) * W + x) * C + ch];
                p = ClampByte(g * p);
            }
        }
}

// The side with more room between its eye and the border: the shadow falls
// where the photo shows background. 0: the first eye's side.
inline int WiderSide(const Planar& img, const Context& c) { return c.eyes[0] >= img.width - c.eyes[2] ? 0 : 1; }

struct Degradation {
    const char* name;         // as tools name it on their command lines
    const char* description;  // what it does, with its strength
    void (*apply)(Planar& img, const Context& ctx);
    // Set instead of `apply` by a degradation that changes the image's size
    // and moves the eyes with it (a shrunk or cropped photo).
    void (*reframe)(Planar& img, Context& ctx) = nullptr;
};

// Applies d to img; a reframing degradation also moves ctx's eyes and nose.
inline void ApplyTo(const Degradation& d, Planar& img, Context& ctx) {
    if (d.reframe != nullptr) {
        d.reframe(img, ctx);
    } else {
        d.apply(img, ctx);
    }
}

// Contrast squeezed around each channel's mean: v becomes m + k (v - m).
inline void SqueezeContrast(Planar& img, double k) {
    const int C = img.channels;
    const std::size_t n = img.pixels.size() / static_cast<std::size_t>(std::max(1, C));
    for (int c = 0; c < C; ++c) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += img.pixels[i * C + c];
        const double m = n > 0 ? sum / static_cast<double>(n) : 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t& v = img.pixels[i * C + c];
            v = ClampByte(m + k * (v - m));
        }
    }
}

// The photo shrunk by a whole factor k: each k x k block averaged (partial
// blocks at the right and bottom edges average what they hold); points move
// with the pixel centres.
inline void Shrink(Planar& img, Context& ctx, int k) {
    const int W = img.width, H = img.height, C = img.channels;
    Planar out{(W + k - 1) / k, (H + k - 1) / k, C, {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * C);
    for (int by = 0; by < out.height; ++by)
        for (int bx = 0; bx < out.width; ++bx)
            for (int c = 0; c < C; ++c) {
                double sum = 0.0;
                int n = 0;
                for (int y = by * k; y < std::min(H, by * k + k); ++y)
                    for (int x = bx * k; x < std::min(W, bx * k + k); ++x, ++n)
                        sum += img.pixels[(static_cast<std::size_t>(y) * W + x) * C + c];
                out.pixels[(static_cast<std::size_t>(by) * out.width + bx) * C + c] = ClampByte(sum / n);
            }
    img = std::move(out);
    for (float& v : ctx.eyes) v = (v + 0.5f) / static_cast<float>(k) - 0.5f;
    for (float& v : ctx.nose) v = (v + 0.5f) / static_cast<float>(k) - 0.5f;
}

// The photo cropped at the side border nearer the face so that the face box
// (from 0.12 eye distances outside the outer eye, where the library's face
// frame ends) lies `gap` eye distances from it. A face already nearer than
// that is left as it is.
inline void CropToFace(Planar& img, Context& ctx, double gap) {
    const double d = ctx.EyeDistance();
    const double left = std::min(ctx.eyes[0], ctx.eyes[2]) - 0.12 * d;
    const double right = std::max(ctx.eyes[0], ctx.eyes[2]) + 0.12 * d;
    const int W = img.width, H = img.height, C = img.channels;
    int x0 = 0, x1 = W;  // columns kept: x0 .. x1 - 1
    if (left <= W - 1 - right) {
        x0 = std::clamp(static_cast<int>(std::lround(left - gap * d)), 0, W - 1);
    } else {
        x1 = std::clamp(static_cast<int>(std::lround(right + gap * d)) + 1, 1, W);
    }
    if (x0 == 0 && x1 == W) return;
    Planar out{x1 - x0, H, C, {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * H * C);
    for (int y = 0; y < H; ++y)
        std::copy_n(&img.pixels[(static_cast<std::size_t>(y) * W + x0) * C], static_cast<std::size_t>(out.width) * C,
                    &out.pixels[static_cast<std::size_t>(y) * out.width * C]);
    img = std::move(out);
    ctx.eyes[0] -= static_cast<float>(x0);
    ctx.eyes[2] -= static_cast<float>(x0);
    ctx.nose[0] -= static_cast<float>(x0);
}

// Fixed strengths: they are stated here once and never tuned to what a
// metric makes of them.
constexpr double kGratingPeriod = 4.0, kGratingAngle = 30.0;
constexpr double kGratingLight = 0.15, kGratingHeavy = 0.35;
constexpr double kSmearLight = 0.25, kSmearHeavy = 0.5;  // times the eye distance
constexpr double kCastLight[3] = {0.8, 1.0, 1.3}, kCastHeavy[3] = {0.55, 1.0, 1.6};  // R, G, B gains
constexpr int kInterlaceLight = 1, kInterlaceHeavy = 3;  // pixels, inside the measure's +-3 px search
constexpr double kHotSpotLight = 80.0, kHotSpotHeavy = 140.0;  // grey levels at the centre
constexpr double kGlareLight = 100.0, kGlareHeavy = 160.0;
constexpr double kDarkLensLight = 0.4, kDarkLensHeavy = 0.12;  // gains

constexpr double kSideLightLight = 0.4, kSideLightHeavy = 0.7;
constexpr double kBackgroundRampLight = 40.0, kBackgroundCheckerLight = 15.0;
constexpr double kBackgroundRampHeavy = 80.0, kBackgroundCheckerHeavy = 30.0;
// Eye windows in eye distances; hidden eyes take the skin 0.5 d below.
constexpr double kEyeWindowWidth = 0.7, kEyeWindowHeight = 0.35;
constexpr double kEyesDarkLight = 0.5, kEyesDarkHeavy = 0.2;
// Background shadow: from 1 d outside the eye over 1.5 d, from 1 d above the
// eye line down.
constexpr double kShadowFrom = 1.0, kShadowSpan = 1.5, kShadowAbove = 1.0;
constexpr double kShadowLight = 0.6, kShadowHeavy = 0.35;

// The smear direction cycles 0, 45, 90, 135 degrees from photo to photo.
inline double SmearAngle(const Context& c) { return 45.0 * (((c.index % 4) + 4) % 4); }
// The side a side light darkens: the side of the eye whose surroundings (a
// box 0.8 eye distances wide, from 0.3 above to 1.2 below the eye) are
// already the darker, so that the copy is lit more unevenly than the photo
// whatever light the photo came with. True: the first eye's side.
inline bool DarkerSide(const Planar& img, const Context& c) {
    const double d = c.EyeDistance();
    double sum[2] = {0.0, 0.0};
    long count[2] = {0, 0};
    for (int e = 0; e < 2; ++e) {
        const double ex = c.eyes[2 * e], ey = c.eyes[2 * e + 1];
        const int y0 = std::max(0, static_cast<int>(ey - 0.3 * d)), y1 = std::min(img.height, static_cast<int>(ey + 1.2 * d));
        const int x0 = std::max(0, static_cast<int>(ex - 0.4 * d)), x1 = std::min(img.width, static_cast<int>(ex + 0.4 * d));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int ch = 0; ch < img.channels; ++ch) {
                    sum[e] += img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels + ch];
                    ++count[e];
                }
    }
    return count[0] > 0 && count[1] > 0 && sum[0] / count[0] < sum[1] / count[1];
}

// Every degradation the kit knows. The first eleven lines are the training
// set of the overall networks, in the order of Kind.
inline const std::vector<Degradation>& Degradations() {
    static const std::vector<Degradation> table = {
        {"original", "original", [](Planar&, const Context&) {}},
        {"blur-light", "blur sigma 1.5", [](Planar& p, const Context&) { Blur(p, 1.5); }},
        {"blur-heavy", "blur sigma 3", [](Planar& p, const Context&) { Blur(p, 3.0); }},
        {"noise-light", "noise sigma 8", [](Planar& p, const Context& c) { Noise(p, 8.0, c.seed); }},
        {"noise-heavy", "noise sigma 25", [](Planar& p, const Context& c) { Noise(p, 25.0, c.seed); }},
        {"blocking-light", "blocking quality 25", [](Planar& p, const Context&) { Blocking(p, 25); }},
        {"blocking-heavy", "blocking quality 5", [](Planar& p, const Context&) { Blocking(p, 5); }},
        {"dark", "exposure x0.4", [](Planar& p, const Context&) { Exposure(p, 0.4); }},
        {"very-dark", "exposure x0.15", [](Planar& p, const Context&) { Exposure(p, 0.15); }},
        {"bright", "exposure x1.8", [](Planar& p, const Context&) { Exposure(p, 1.8); }},
        {"very-bright", "exposure x3", [](Planar& p, const Context&) { Exposure(p, 3.0); }},
        {"grating-light", "halftone grating period 4 px at 30 degrees, contrast 15 %",
         [](Planar& p, const Context&) { Grating(p, kGratingPeriod, kGratingAngle, kGratingLight); }},
        {"grating-heavy", "halftone grating period 4 px at 30 degrees, contrast 35 %",
         [](Planar& p, const Context&) { Grating(p, kGratingPeriod, kGratingAngle, kGratingHeavy); }},
        {"smear-light", "motion smear 0.25 eye distances, angle 0/45/90/135 by photo",
         [](Planar& p, const Context& c) { Smear(p, kSmearLight * c.EyeDistance(), SmearAngle(c)); }},
        {"smear-heavy", "motion smear 0.5 eye distances, angle 0/45/90/135 by photo",
         [](Planar& p, const Context& c) { Smear(p, kSmearHeavy * c.EyeDistance(), SmearAngle(c)); }},
        {"colour-cast-light", "colour cast, channel gains R 0.8, G 1.0, B 1.3",
         [](Planar& p, const Context&) { ColourCast(p, kCastLight[0], kCastLight[1], kCastLight[2]); }},
        {"colour-cast-heavy", "colour cast, channel gains R 0.55, G 1.0, B 1.6",
         [](Planar& p, const Context&) { ColourCast(p, kCastHeavy[0], kCastHeavy[1], kCastHeavy[2]); }},
        {"interlace-light", "interlacing, odd rows from a copy shifted 1 px sideways",
         [](Planar& p, const Context&) { Interlace(p, kInterlaceLight); }},
        {"interlace-heavy", "interlacing, odd rows from a copy shifted 3 px sideways",
         [](Planar& p, const Context&) { Interlace(p, kInterlaceHeavy); }},
        {"hot-spots-light", "highlights +80 (sigma 0.12 d) on forehead, nose tip and one cheek",
         [](Planar& p, const Context& c) { HotSpots(p, c, kHotSpotLight); }},
        {"hot-spots-heavy", "highlights +140 (sigma 0.12 d) on forehead, nose tip and one cheek",
         [](Planar& p, const Context& c) { HotSpots(p, c, kHotSpotHeavy); }},
        {"glare-light", "one highlight +100 (sigma 0.06 d) per lens, 0.15 d below and 0.2 d outside each eye",
         [](Planar& p, const Context& c) { LensGlare(p, c, kGlareLight); }},
        {"glare-heavy", "one highlight +160 (sigma 0.06 d) per lens, 0.15 d below and 0.2 d outside each eye",
         [](Planar& p, const Context& c) { LensGlare(p, c, kGlareHeavy); }},
        {"dark-lenses-light", "ellipses 0.45 d x 0.3 d on the eyes multiplied by 0.4",
         [](Planar& p, const Context& c) { DarkLenses(p, c, kDarkLensLight); }},
        {"dark-lenses-heavy", "ellipses 0.45 d x 0.3 d on the eyes multiplied by 0.12",
         [](Planar& p, const Context& c) { DarkLenses(p, c, kDarkLensHeavy); }},
        {"side-light-light", "light from one side: gain 1 to 0.6 across the face, darkening the darker side",
         [](Planar& p, const Context& c) { SideLight(p, c, kSideLightLight, DarkerSide(p, c)); }},
        {"side-light-heavy", "light from one side: gain 1 to 0.3 across the face, darkening the darker side",
         [](Planar& p, const Context& c) { SideLight(p, c, kSideLightHeavy, DarkerSide(p, c)); }},
        {"uneven-background-light", "outside the head: diagonal ramp of 40 grey levels, checkerboard 0.3 d +-15",
         [](Planar& p, const Context& c) {
             UnevenBackground(p, c, kBackgroundRampLight, kBackgroundCheckerLight);
         }},
        {"uneven-background-heavy", "outside the head: diagonal ramp of 80 grey levels, checkerboard 0.3 d +-30",
         [](Planar& p, const Context& c) {
             UnevenBackground(p, c, kBackgroundRampHeavy, kBackgroundCheckerHeavy);
         }},
        {"detail-light", "shrunk to 1/2, enlarged back (bilinear)", [](Planar& p, const Context&) { DetailLoss(p, 2); }},
        {"detail-heavy", "shrunk to 1/4, enlarged back (bilinear)", [](Planar& p, const Context&) { DetailLoss(p, 4); }},
        {"eyes-hidden-light", "one eye (first or second by photo) hidden under the skin 0.5 d below, window 0.7 d x 0.35 d",
         [](Planar& p, const Context& c) { HideEyes(p, c, c.index % 2, kEyeWindowWidth, kEyeWindowHeight); }},
        {"eyes-hidden-heavy", "both eyes hidden under the skin 0.5 d below, window 0.7 d x 0.35 d",
         [](Planar& p, const Context& c) { HideEyes(p, c, 2, kEyeWindowWidth, kEyeWindowHeight); }},
        {"eyes-hidden-wide", "variant: both eyes hidden under the skin 0.5 d below, window 0.9 d x 0.45 d",
         [](Planar& p, const Context& c) { HideEyes(p, c, 2, 0.9, 0.45); }},
        {"eyes-darkened-light", "both eye windows 0.7 d x 0.35 d multiplied by 0.5",
         [](Planar& p, const Context& c) { DarkenEyes(p, c, 2, kEyeWindowWidth, kEyeWindowHeight, kEyesDarkLight); }},
        {"eyes-darkened-heavy", "both eye windows 0.7 d x 0.35 d multiplied by 0.2",
         [](Planar& p, const Context& c) { DarkenEyes(p, c, 2, kEyeWindowWidth, kEyeWindowHeight, kEyesDarkHeavy); }},
        {"eyes-darkened-wide", "variant: both eye windows 0.9 d x 0.45 d multiplied by 0.35",
         [](Planar& p, const Context& c) { DarkenEyes(p, c, 2, 0.9, 0.45, 0.35); }},
        {"background-shadow-light", "background beside the head on the wider side x0.6 (1 d out, 1.5 d wide, from 1 d above the eyes)",
         [](Planar& p, const Context& c) {
             BackgroundShadow(p, c, WiderSide(p, c), kShadowLight, kShadowFrom, kShadowSpan, kShadowAbove);
         }},
        {"background-shadow-heavy", "background beside the head on the wider side x0.35 (1 d out, 1.5 d wide, from 1 d above the eyes)",
         [](Planar& p, const Context& c) {
             BackgroundShadow(p, c, WiderSide(p, c), kShadowHeavy, kShadowFrom, kShadowSpan, kShadowAbove);
         }},
        {"background-shadow-both", "variant: background on both sides x0.5 (0.8 d out, 1 d wide, from 0.5 d above the eyes)",
         [](Planar& p, const Context& c) {
             BackgroundShadow(p, c, 0, 0.5, 0.8, 1.0, 0.5);
             BackgroundShadow(p, c, 1, 0.5, 0.8, 1.0, 0.5);
         }},
        {"contrast-light", "contrast squeezed to 50 % around each channel's mean",
         [](Planar& p, const Context&) { SqueezeContrast(p, 0.5); }},
        {"contrast-heavy", "contrast squeezed to 25 % around each channel's mean",
         [](Planar& p, const Context&) { SqueezeContrast(p, 0.25); }},
        {"shrink-light", "shrunk to 1/2 (2 x 2 blocks averaged), eyes moved along", nullptr,
         [](Planar& p, Context& c) { Shrink(p, c, 2); }},
        {"shrink-heavy", "shrunk to 1/4 (4 x 4 blocks averaged), eyes moved along", nullptr,
         [](Planar& p, Context& c) { Shrink(p, c, 4); }},
        {"crop-light", "cropped at the nearer side so that the face box (0.12 d outside the eyes) lies 0.5 d from it",
         nullptr, [](Planar& p, Context& c) { CropToFace(p, c, 0.5); }},
        {"crop-heavy", "cropped at the nearer side so that the face box (0.12 d outside the eyes) lies 0.2 d from it",
         nullptr, [](Planar& p, Context& c) { CropToFace(p, c, 0.2); }},
    };
    return table;
}

// The line of `name`, or null.
inline const Degradation* Find(const std::string& name) {
    for (const Degradation& d : Degradations())
        if (name == d.name) return &d;
    return nullptr;
}

// The overall networks' training set.
enum class Kind { None, BlurLight, BlurHeavy, NoiseLight, NoiseHeavy, BlockLight, BlockHeavy, Dark, VeryDark, Bright,
                  VeryBright };
constexpr Kind kAllKinds[] = {Kind::None,       Kind::BlurLight,  Kind::BlurHeavy, Kind::NoiseLight,
                              Kind::NoiseHeavy, Kind::BlockLight, Kind::BlockHeavy, Kind::Dark,
                              Kind::VeryDark,   Kind::Bright,     Kind::VeryBright};

inline const char* Name(Kind k) { return Degradations()[static_cast<std::size_t>(k)].description; }

inline void Apply(Planar& img, Kind k, std::uint32_t seed) {
    Context c;
    c.seed = seed;
    Degradations()[static_cast<std::size_t>(k)].apply(img, c);
}

}  // namespace degrade
