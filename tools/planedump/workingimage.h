#pragma once
// Shared by the finger-engine tools: a grey image brought to the engine's
// working resolution and contrast, as the engine's intake would hand it over.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fingerengine/extraction/Codex.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"

namespace planedump {

// The engine works at 350 dpi: an image a host states at `dpi` reaches the
// intake as a bitmap that reads back as readBackDpi(dpi) (499 for 500) and is
// resampled by 350 over that.
constexpr double kWorkingDpi = 350.0;
inline double scaleForDpi(int dpi) { return kWorkingDpi / readBackDpi(dpi); }

// Bilinear resampling by `scale` (grey).
inline imageio::Image resampled(const imageio::Image& in, double scale) {
    imageio::Image out;
    out.channels = 1;
    out.width = static_cast<int>(in.width * scale);
    out.height = static_cast<int>(in.height * scale);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double sx = (x + 0.5) / scale - 0.5, sy = (y + 0.5) / scale - 0.5;
            const int x0 = std::max(0, std::min(in.width - 2, static_cast<int>(std::floor(sx))));
            const int y0 = std::max(0, std::min(in.height - 2, static_cast<int>(std::floor(sy))));
            const double fx = std::max(0.0, std::min(1.0, sx - x0)), fy = std::max(0.0, std::min(1.0, sy - y0));
            const auto p = [&](int xx, int yy) { return double(in.row(yy)[xx]); };
            const double v = (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
                             fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
            out.row(y)[x] = static_cast<std::uint8_t>(std::lround(v));
        }
    return out;
}

// Grey levels stretched between the 6-per-mille and 9-per-mille points of the
// smoothed histogram, as the engine's intake does before the chains run.
inline void stretchContrast(dy6t::Codex& engine, std::uint8_t* plane, int size) {
    engine.Fill(0);
    for (int i = 0; i < size; ++i) ++engine.curve[plane[i]];
    engine.SmoothCurve(1);
    engine.SmoothCurve(3);
    engine.SmoothCurve(1);
    engine.LowPermille(6);
    engine.HighPermille(9);
    if (engine.highBin - engine.lowBin > 240)
        engine.Identity();
    else
        engine.LinearStretch();
    for (int i = 0; i < size; ++i) plane[i] = static_cast<std::uint8_t>(engine.curveAt(plane[i]));
}

// Lays the engine out for the grey image (its sides cut to multiples of 4, as
// the intake does), copies it in as plane 0 of level 0 and stretches its
// contrast. Throws std::runtime_error when the working size is outside
// 64..1024 or memory runs out.
inline void loadWorkingImage(dy6t::Codex& engine, const imageio::Image& grey) {
    const int w = grey.width / 4 * 4, h = grey.height / 4 * 4;
    if (w < 64 || h < 64 || w > 1024 || h > 1024)
        throw std::runtime_error("working size " + std::to_string(w) + " x " + std::to_string(h) +
                                 " is outside 64..1024");
    engine.setPlaneLimits(dy6t::CBase::kRunLimits);
    engine.layoutLevels(w, h);
    engine.setWindowToLevel(0);
    engine.scanLetter = 'F';
    if (!engine.allocatePlaneBlock(true) || !engine.allocateDerivativeBuffers())
        throw std::runtime_error("out of memory");
    std::uint8_t* plane0 = engine.getOrCreatePlane(0, 0);
    for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, grey.row(y), static_cast<std::size_t>(w));
    stretchContrast(engine, plane0, w * h);
}

}  // namespace planedump
