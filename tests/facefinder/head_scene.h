#pragma once
// Synthetic scenes for the head finder: a bright head, bounded by one of the
// built-in outlines, on a darker noisy background.
#include <algorithm>
#include <cstdint>
#include <random>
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

// A head of one whole outline (shapes 0..2: an arch whose ends run straight
// down to the bottom of the image, like a neck and shoulders) or of the crown
// and chin arcs together (shape 3 or 4: the closed egg they make).
inline std::vector<std::uint8_t> headImage(int shape, int width, int height, double cx, double cy, double halfSize,
                                           unsigned seed, double noise = 12) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height, 60);
    std::vector<Point> poly;
    if (shape <= 2) {
        poly = outlinePoints(Halvern::kHeadOutlines[shape], cx, cy, halfSize);
        const Point first = poly.front(), last = poly.back();
        poly.push_back({last.x, height + 10.0});
        poly.push_back({first.x, height + 10.0});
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

}  // namespace headscene
