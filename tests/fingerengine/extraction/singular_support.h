#pragma once
// Test-only helpers of the singular-point chain: synthetic ridge images from
// analytic orientation fields with known singular points, and loading a grey
// image into an engine as its working image.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"

namespace sptest {

// The ring votes' pieces as plain rules, for the comparison tests: a
// difference wrapped into -179..180, and round(cos2[v] w c), round(sin2[v] w c)
// added to x and y.
inline int plainWrap(int d) {
    d = dy6t::normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}
inline void plainAdd(const dy6t::Codex& e, int v, int w, int c, int& x, int& y) {
    v = dy6t::clampIndex(v, 180);
    x += dy6t::q13Round(static_cast<std::int64_t>(e.tables.cos2[v]) * w * c);
    y += dy6t::q13Round(static_cast<std::int64_t>(e.tables.sin2[v]) * w * c);
}

// The walker on (x, y) of `level` with one companion cursor, the others unset.
inline void placeCursors(dy6t::Codex& e, int level, std::uint8_t* walker, std::uint8_t* companion, int x, int y) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[level].width + x;
    e.P = walker + i;
    e.Q[0] = companion + i;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
}

struct Grey {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

struct Pole {
    double x;
    double y;
    int kind;  // 2 core (+1/2 turn), 8 delta (-1/2 turn); a whorl is two cores at one place
};

// Ridge orientation in degrees (from +x towards +y, rows down) of the
// zero-pole model: base + 1/2 (sum over cores of arg(z - c) - sum over deltas
// of arg(z - d)).
double zeroPoleOrientation(const std::vector<Pole>& poles, double base, double x, double y);

// Ridges of period `period` along the field given as a function, grown from
// fixed-seed noise by repeated oriented band-pass filtering. The default band
// lets the local period wander by a pixel or more; `narrowBand` keeps it
// close to `period`.
Grey ridgesAlongField(int width, int height, double period, double (*field)(const void* ctx, double x, double y),
                      const void* ctx, bool narrowBand = false);
Grey zeroPoleRidges(int width, int height, double period, const std::vector<Pole>& poles, double base,
                    bool narrowBand = false);
// Concentric circles around (cx, cy): a whorl.
Grey circleRidges(int width, int height, double period, double cx, double cy);
// Straight parallel ridges of orientation `degrees`.
Grey parallelRidges(int width, int height, double period, double degrees);

// An image of one grey value.
Grey flatImage(int width, int height, std::uint8_t value);

// Resamples by `scale` (bilinear) and cuts the sides to multiples of 4.
Grey resample(const Grey& in, double scale);
// An FVC2002 image (relative to the data folder) at the engine's working
// scale, 0.7 of a 500-dpi image: every set is 500 dpi but DB2, which is 569.
Grey loadFvc(const std::string& relative);
int fvcDpi(const std::string& relative);
// The suite's fixed subset of FVC2002 (three fingers of each data base; the
// tool tools/singularscan runs the chains on all 320 images), as paths
// relative to the data folder.
std::vector<std::string> fvcSuite();

// A fresh engine with `g` as its working image (plane 0 of level 0), the run
// plane limits and buffers allocated; grey levels are stretched between the
// 6-per-mille and 9-per-mille points as the engine's intake does.
std::unique_ptr<dy6t::Codex> engineFor(const Grey& g, int poison = -1);

// A fresh engine laid out for a w x h image with its plane block allocated
// and nothing written: for tests that fill planes of their own.
std::unique_ptr<dy6t::Codex> blankEngine(int w, int h);

// Every plane an engine holds, by level and key.
inline std::map<std::pair<int, int>, std::vector<std::uint8_t>> allPlanes(const dy6t::Codex& e) {
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> planes;
    for (int level = 0; level < dy6t::kLevelCount; ++level)
        for (int j = 0; j < e.planeLimit[level]; ++j) {
            const dy6t::PlaneSlot& s = e.slot[level][j];
            if (s.key < 0) continue;
            planes[{level, s.key}].assign(s.pixels, s.pixels + e.level[level].size);
        }
    return planes;
}

}  // namespace sptest
