#pragma once
// Degraded copies of a photograph with known defects: blur, sensor-like
// noise, block-coding damage like that of a low-quality JPEG file, and under-
// and over-exposure. Used to build score vectors for training and by the
// tests that check scores move the right way. Interleaved 8-bit pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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

// The fixed set of degradations the training vectors and tests use.
enum class Kind { None, BlurLight, BlurHeavy, NoiseLight, NoiseHeavy, BlockLight, BlockHeavy, Dark, VeryDark, Bright,
                  VeryBright };
constexpr Kind kAllKinds[] = {Kind::None,       Kind::BlurLight,  Kind::BlurHeavy, Kind::NoiseLight,
                              Kind::NoiseHeavy, Kind::BlockLight, Kind::BlockHeavy, Kind::Dark,
                              Kind::VeryDark,   Kind::Bright,     Kind::VeryBright};

inline const char* Name(Kind k) {
    switch (k) {
        case Kind::None: return "original";
        case Kind::BlurLight: return "blur sigma 1.5";
        case Kind::BlurHeavy: return "blur sigma 3";
        case Kind::NoiseLight: return "noise sigma 8";
        case Kind::NoiseHeavy: return "noise sigma 25";
        case Kind::BlockLight: return "blocking quality 25";
        case Kind::BlockHeavy: return "blocking quality 5";
        case Kind::Dark: return "exposure x0.4";
        case Kind::VeryDark: return "exposure x0.15";
        case Kind::Bright: return "exposure x1.8";
        case Kind::VeryBright: return "exposure x3";
    }
    return "?";
}

inline void Apply(Planar& img, Kind k, std::uint32_t seed) {
    switch (k) {
        case Kind::None: break;
        case Kind::BlurLight: Blur(img, 1.5); break;
        case Kind::BlurHeavy: Blur(img, 3.0); break;
        case Kind::NoiseLight: Noise(img, 8.0, seed); break;
        case Kind::NoiseHeavy: Noise(img, 25.0, seed); break;
        case Kind::BlockLight: Blocking(img, 25); break;
        case Kind::BlockHeavy: Blocking(img, 5); break;
        case Kind::Dark: Exposure(img, 0.4); break;
        case Kind::VeryDark: Exposure(img, 0.15); break;
        case Kind::Bright: Exposure(img, 1.8); break;
        case Kind::VeryBright: Exposure(img, 3.0); break;
    }
}

}  // namespace degrade
