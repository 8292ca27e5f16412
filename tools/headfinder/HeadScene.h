#pragma once
// Synthetic scenes for the head finder: a bright head, bounded by one of the
// built-in outlines, on a darker noisy background.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "facefinder/HeadFinder.h"

namespace headscene {

struct Point {
    double x, y;
};

// The Hermite curve through an outline's control points, densely sampled, in
// image pixels: the outline's reference point lands on (cx, cy) and its
// reference size on a radius of halfSize * 8192 / 5671 pixels (the size the
// head finder reports for it).
inline std::vector<Point> outlinePoints(const Halvern::HeadOutline& o, double cx, double cy, double halfSize) {
    const double scale = halfSize * 8192.0 / 5671.0 / o.size;
    std::vector<Point> out;
    for (int i = 1; i < o.count; ++i) {
        const Halvern::HermitePoint& a = o.points[i - 1];
        const Halvern::HermitePoint& b = o.points[i];
        for (int k = 0; k <= 400; ++k) {
            const double t = k / 400.0, t2 = t * t, t3 = t2 * t;
            const double x = (2 * t3 - 3 * t2 + 1) * a.x + (3 * t2 - 2 * t3) * b.x + 5 * (t3 - 2 * t2 + t) * a.tx +
                             5 * (t3 - t2) * b.tx;
            const double y = (2 * t3 - 3 * t2 + 1) * a.y + (3 * t2 - 2 * t3) * b.y + 5 * (t3 - 2 * t2 + t) * a.ty +
                             5 * (t3 - t2) * b.ty;
            // The outline's y points up; the image's down.
            out.push_back({cx + (x - o.referenceX) * scale, cy + (-y - o.referenceY) * scale});
        }
    }
    return out;
}

// Fills the polygon (closed from its last point back to its first) with
// `inside` over a `background` image, by scanlines through pixel centres.
inline void fillPolygon(std::vector<std::uint8_t>& image, int width, int height, const std::vector<Point>& poly,
                        int inside) {
    std::vector<double> xs;
    for (int y = 0; y < height; ++y) {
        const double yc = y + 0.5;
        xs.clear();
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Point& p = poly[i];
            const Point& q = poly[(i + 1) % poly.size()];
            if ((p.y <= yc) == (q.y <= yc)) continue;
            xs.push_back(p.x + (yc - p.y) * (q.x - p.x) / (q.y - p.y));
        }
        std::sort(xs.begin(), xs.end());
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2)
            for (int x = std::max(0, int(xs[k] + 0.5)); x < std::min(width, int(xs[k + 1] + 0.5)); ++x)
                image[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(inside);
    }
}

// A head of one whole outline (shapes 0..2: the outline closed by a straight
// shoulder line between its ends) or of the crown and chin arcs together
// (shape 3 or 4: the closed egg they make).
inline std::vector<std::uint8_t> headImage(int shape, int width, int height, double cx, double cy, double halfSize,
                                           unsigned seed, double noise = 12) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height, 60);
    std::vector<Point> poly;
    if (shape <= 2) {
        poly = outlinePoints(Halvern::kHeadOutlines[shape], cx, cy, halfSize);
    } else {
        poly = outlinePoints(Halvern::kHeadOutlines[3], cx, cy, halfSize);
        const std::vector<Point> chin = outlinePoints(Halvern::kHeadOutlines[4], cx, cy, halfSize);
        poly.insert(poly.end(), chin.begin(), chin.end());
    }
    fillPolygon(image, width, height, poly, 170);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    for (std::uint8_t& v : image) v = static_cast<std::uint8_t>(std::clamp(v + n(rng), 0.0, 255.0));
    return image;
}

// The end-to-end check on synthetic heads: every head scene (shapes 0..2
// alone, and 3 for the crown and chin arcs together) searched with every
// configuration that holds its group. Scenes: 400 x 300, head half-sizes 45
// and 58 at three centres, each without and with a region of interest,
// searched for half-sizes 30..80. A scene passes when the top detection lies
// within 2.5 reduction steps of the centre and within 15 % of the size.
struct SceneResult {
    int shape, configuration;
    double halfSize, cx, cy;
    bool region;
    bool found;
    int group;             // group of the top detection
    double stepsOff;       // its distance from the centre, in reduction steps
    double sizeError;      // relative
    bool passed() const { return found && stepsOff <= 2.5 && sizeError <= 0.15; }
};

inline std::vector<SceneResult> runScenes() {
    const int W = 400, H = 300;
    const double sizes[2] = {45, 58};
    const double centres[3][2] = {{200, 150}, {187.5, 163.5}, {211, 141}};
    std::vector<SceneResult> results;
    for (int shape = 0; shape < 4; ++shape)
        for (int cfg = 0; cfg < Halvern::CHead2KInt::kConfigurationCount; ++cfg) {
            Halvern::CHead2KInt probe;
            const Halvern::ShapeConfiguration& c = probe.Configuration(cfg);
            bool searched = false;
            for (int k = 0; k < c.count; ++k) searched |= c.groups[k] == shape;
            if (!searched) continue;
            for (const double s : sizes)
                for (const auto& centre : centres) {
                    const std::vector<std::uint8_t> image = headImage(shape, W, H, centre[0], centre[1], s, 11 + shape);
                    for (const bool region : {false, true}) {
                        Halvern::CHead2KInt f;
                        f.configurationIndex = cfg;
                        f.roiFlag = region;
                        f.roi = {37, 21, W - 1, H - 1};
                        SceneResult r{shape, cfg, s, centre[0], centre[1], region, false, -1, 0, 0};
                        if (f.FindHeads(80, W, image.data(), H, 30) > 0) {
                            const Halvern::HoughDetection& d = f.ShapeFinder().Detections()[0];
                            r.found = true;
                            r.group = d.group;
                            r.stepsOff = std::hypot(d.imageX - centre[0], d.imageY - centre[1]) / f.ReductionStep();
                            r.sizeError = std::fabs(d.size / 1024.0 - s) / s;
                        }
                        results.push_back(r);
                    }
                }
        }
    return results;
}

}  // namespace headscene
