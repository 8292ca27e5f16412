#pragma once
// An independent check of the engine's ridge period (plane 56): for a block,
// the grey profile across the ridges at the refined orientation (plane 36) is
// read from the working image and its autocorrelation gives the ridge period
// as the first positive peak. Shared by the feature tests and singularscan.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fingerengine/extraction/Codex.h"

namespace planedump {

// Ridge period in working pixels across the block centred at (cx, cy) with
// ridge orientation `degrees`, from the grey image (w x h); -1 when the
// profile does not fit the image, 0 when it shows no period in 3..13 pixels.
inline double measuredPeriod(const std::uint8_t* grey, int w, int h, double cx, double cy, int degrees) {
    constexpr int kReach = 20;   // profile half-length across the ridges
    constexpr int kAlong = 4;    // lines averaged on each side along the ridges
    constexpr int kMaxLag = 14;
    const double t = degrees * 3.14159265358979323846 / 180.0;
    const double rx = std::cos(t), ry = std::sin(t);  // along the ridges
    const double nx = -ry, ny = rx;                   // across them
    const double reach = kReach + kAlong + 1.5;
    if (cx - reach < 0 || cy - reach < 0 || cx + reach > w - 1 || cy + reach > h - 1) return -1;
    auto at = [&](double x, double y) {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        const std::uint8_t* p = grey + static_cast<std::ptrdiff_t>(y0) * w + x0;
        return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w] + fx * p[w + 1]);
    };
    double profile[2 * kReach + 1];
    double mean = 0;
    for (int k = -kReach; k <= kReach; ++k) {
        double s = 0;
        for (int a = -kAlong; a <= kAlong; ++a) s += at(cx + k * nx + a * rx, cy + k * ny + a * ry);
        profile[k + kReach] = s / (2 * kAlong + 1);
        mean += profile[k + kReach];
    }
    mean /= 2 * kReach + 1;
    for (double& v : profile) v -= mean;
    double ac[kMaxLag + 2];
    for (int lag = 0; lag <= kMaxLag + 1; ++lag) {
        double s = 0;
        for (int k = 0; k + lag <= 2 * kReach; ++k) s += profile[k] * profile[k + lag];
        ac[lag] = s / (2 * kReach + 1 - lag);
    }
    for (int lag = 3; lag <= kMaxLag - 1; ++lag) {
        if (ac[lag] <= 0 || ac[lag] < ac[lag - 1] || ac[lag] <= ac[lag + 1]) continue;
        const double curve = ac[lag - 1] - 2 * ac[lag] + ac[lag + 1];
        const double shift = curve < 0 ? 0.5 * (ac[lag - 1] - ac[lag + 1]) / curve : 0.0;
        return lag + shift;
    }
    return 0;
}

struct PeriodAgreement {
    int blocks = 0;  // blocks of at least the quality asked for
    int agreeing = 0;
    double share() const { return blocks ? double(agreeing) / blocks : 0.0; }
};

// Over the blocks of ridge quality (plane 147 at level 3) at least
// `minQuality`: how many have a period class (plane 56 at level 3) within one
// class of the measured period. Needs the feature chain's planes and the
// working image (plane 1 of level 0).
inline PeriodAgreement periodAgreement(const dy6t::Codex& e, int minQuality) {
    PeriodAgreement a;
    const std::uint8_t* grey = e.planeIfExists(dy6t::plane::kGrey, 0);
    const std::uint8_t* quality = e.planeIfExists(dy6t::plane::kRidgeQuality, 3);
    const std::uint8_t* cls = e.planeIfExists(dy6t::plane::kPeriodClass, 3);
    const std::uint8_t* orientation = e.planeIfExists(dy6t::plane::kRefinedOrientation, 3);
    if (!grey || !quality || !cls || !orientation) return a;
    const dy6t::Level& L0 = e.level[0];
    const dy6t::Level& L3 = e.level[3];
    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const int i = y * L3.width + x;
            if (quality[i] < minQuality) continue;
            const double p = measuredPeriod(grey, L0.width, L0.height, 8 * x + 3.5, 8 * y + 3.5, orientation[i]);
            if (p < 0) continue;  // too near the image edge to measure
            ++a.blocks;
            a.agreeing += p > 0 && std::abs(std::lround(p) - cls[i]) <= 1;
        }
    return a;
}

}  // namespace planedump
