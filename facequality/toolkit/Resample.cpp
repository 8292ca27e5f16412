/*
 * Rotate-scale resampling of raw 8-bit buffers, plus checks of how much of a destination grid or a
 * box lies on a source. Each public resample overload calls one template, parameterised by channel
 * count and output form. For every destination pixel it walks the source position, picks a kernel
 * or a border rule, and stores the result through ToByte or LumaOf. The geometry side chains its
 * helpers: GridRegionShareOfSource divides GridRegionAreaOnSource by the part's own area, and
 * EyeFaceBoxInSource goes through EyeFaceBox and BoxShareOfSource to the kLeastRegionShare
 * threshold.
 */
#include "facequality/toolkit/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

// Grey and RGB store each channel through ToByte; Luma folds three source channels into one
// destination byte.
enum class Form { Grey, Luma, RGB };

// Sentinel that selects the border rules instead of a fill. FillCode never yields it, so only the
// overloads without a fill argument reach those rules.
constexpr int kNoFill = -1;

// Truncated cube (u > 0 ? u^3 : 0), the building block of the B-spline.
inline float CubePlus(float u) { return u > 0.0f ? u * u * u : 0.0f; }

// Saturates and truncates, e.g. 254.9 gives 254 and -3 gives 0. NaN fails the first comparison and
// gives 0.
inline unsigned char ToByte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}

// Reads channel c of pixel (x, y) in a row-major interleaved buffer W pixels wide, with no bounds
// check: callers keep every read inside the margins below. The index is formed in ptrdiff_t so y *
// W cannot overflow int.
template <int CH>
class Source {
public:
    Source(const unsigned char* p, int W) : p_(p), W_(W) {}
    float operator()(int x, int y, int c) const {
        return static_cast<float>(p_[(static_cast<std::ptrdiff_t>(y) * W_ + x) * CH + c]);
    }

private:
    const unsigned char* p_;
    int W_;
};

template <int CH, Form F>
void Resample(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0, float y0, float s,
              float a, int type, int fill) {
    constexpr int kOutCh = F == Form::RGB ? 3 : 1;
    if (dst == nullptr || w <= 0 || h <= 0) return;
    // A negative fill (kNoFill included) becomes 0, which is also what small sources and
    // non-finite positions receive in the border-rule forms.
    const unsigned char fillByte = static_cast<unsigned char>(fill < 0 ? 0 : std::min(fill, 255));
    const auto putFill = [&](unsigned char* q) {
        for (int c = 0; c < kOutCh; ++c) q[c] = fillByte;
    };
    const std::ptrdiff_t total = static_cast<std::ptrdiff_t>(w) * h;
    // The border rules clamp into [2, W - 3]: a smaller source has no pixel
    // they may read.
    if (src == nullptr || W < 5 || H < 5) {
        for (std::ptrdiff_t k = 0; k < total; ++k) putFill(dst + k * kOutCh);
        return;
    }
    // Any other type picks a kernel by scale: s = 6 or s = 0.1 gives the B-spline (2), while s = 1
    // gives bilinear (1).
    if (type < 1 || type > 3) type = (s > 5.0f || s < 0.2f) ? 2 : 1;
    const float C = std::cos(a) * s;
    const float S = std::sin(a) * s;
    const Source<CH> P(src, W);
    const bool borderRules = fill == kNoFill;

    float v[3];
    unsigned char* q = dst;
    for (int i = 0; i < h; ++i) {
        // Pixel (0, i) sits at (x0 - i S, y0 + i C), and each column step adds (C, S). The
        // position accumulates in float across the row.
        float sx = x0 - static_cast<float>(i) * S;
        float sy = y0 + static_cast<float>(i) * C;
        for (int j = 0; j < w; ++j, sx += C, sy += S, q += kOutCh) {
            // Non-finite positions never reach TruncToInt or a pixel read.
            if (!std::isfinite(sx) || !std::isfinite(sy)) {
                putFill(q);
                continue;
            }
            // TruncToInt truncates toward zero, so fx and fy lie in [0, 1) whenever the position
            // is non-negative. Negative positions fall outside the margins anyway.
            const int x = TruncToInt(sx), y = TruncToInt(sy);
            const float fx = sx - static_cast<float>(x), fy = sy - static_cast<float>(y);
            bool inside;
            // Allowed x ranges are [2, W - 4] for bilinear, [3, W - 5] for B-spline and [2, W - 3]
            // for nearest. With W = 10, bilinear accepts x = 2..6; its taps reach x + 1 at most.
            if (type == 1) {
                inside = x >= 2 && x < W - 3 && y >= 2 && y < H - 3;
            } else if (type == 2) {
                inside = x >= 3 && x < W - 4 && y >= 3 && y < H - 4;
            } else {
                inside = x >= 2 && x < W - 2 && y >= 2 && y < H - 2;
            }
            if (inside) {
                if (type == 1) {
                    for (int c = 0; c < CH; ++c) {
                        v[c] = (1.0f - fy) * ((1.0f - fx) * P(x, y, c) + fx * P(x + 1, y, c)) +
                               fy * ((1.0f - fx) * P(x, y + 1, c) + fx * P(x + 1, y + 1, c));
                    }
                } else if (type == 2) {
                    float wy[4], wx[4];
                    for (int k = 0; k < 4; ++k) {
                        // Taps sit at offsets -1..2 from x. For fx = 0 the weights are 1/6, 2/3,
                        // 1/6, 0, which sum to 1.
                        wy[k] = CubicBSpline(static_cast<float>(k - 1) - fy);
                        wx[k] = CubicBSpline(fx - static_cast<float>(k - 1));
                    }
                    for (int c = 0; c < CH; ++c) {
                        float acc = 0.0f;
                        for (int k = 0; k < 4; ++k)
                            for (int m = 0; m < 4; ++m) acc += wy[k] * wx[m] * P(x + m - 1, y + k - 1, c);
                        v[c] = acc;
                    }
                } else {
                    for (int c = 0; c < CH; ++c) v[c] = P(x, y, c);
                }
            } else if (!borderRules) {
                putFill(q);
                continue;
            } else {
                // The row and column are clamped into [2, W - 3] and [2, H - 3]. If x is well
                // inside, three horizontal neighbours on the clamped row are averaged; otherwise,
                // if y is well inside, three vertical neighbours on the clamped column; otherwise
                // the clamped pixel is copied. Nearest always copies. Example: W = H = 20,
                // bilinear, (10, -4) averages (9..11, 2).
                const int xc = std::clamp(x, 2, W - 3), yc = std::clamp(y, 2, H - 3);
                const int margin = type == 2 ? 3 : 2;
                for (int c = 0; c < CH; ++c) {
                    if (type != 3 && x > margin && x < W - margin - 1) {
                        v[c] = (P(x - 1, yc, c) + P(x, yc, c) + P(x + 1, yc, c)) * 0.33333334f;
                    } else if (type != 3 && y > margin && y < H - margin - 1) {
                        v[c] = (P(xc, y - 1, c) + P(xc, y, c) + P(xc, y + 1, c)) * 0.33333334f;
                    } else {
                        v[c] = P(xc, yc, c);
                    }
                }
            }
            // The three unclamped float channels go to LumaOf, which does its own saturation.
            if constexpr (F == Form::Luma) {
                q[0] = LumaOf(v[0], v[1], v[2]);
            } else {
                for (int c = 0; c < kOutCh; ++c) q[c] = ToByte(v[c]);
            }
        }
    }
}

// Keeps caller fills in 0..255, so a negative fill cannot turn into kNoFill.
inline int FillCode(int fill) { return fill < 0 ? 0 : std::min(fill, 255); }

}  // namespace

// Piecewise cubic that is zero outside (-2, 2): it gives 2/3 at 0 and 1/6 at ±1. At t = 2 the
// terms sum to 64 - 108 + 48 - 4 = 0.
float CubicBSpline(float t) {
    return (CubePlus(t + 2.0f) - 4.0f * CubePlus(t + 1.0f) + 6.0f * CubePlus(t) - 4.0f * CubePlus(t - 1.0f)) *
           0.16666667f;
}

bool GridRegionMeetsSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                           float i1) {
    if (W < 1 || H < 1 || !(s > 0.0f)) return false;
    for (float v : {x0, y0, s, a, j0, i0, j1, i1})
        if (!std::isfinite(v)) return false;
    // Two rectangles, one turned against the other, are apart exactly when
    // one of their four edge directions separates them: the source's axes
    // (the region's corners placed in the source against the source) and
    // the grid's axes (the source's corners taken into the grid against the
    // region). Double precision keeps far placed eyes exact enough.
    const double c = std::cos(static_cast<double>(a)), sn = std::sin(static_cast<double>(a));
    // The forward map matches Resample: x = x0 + s (cos a j - sin a i), y = y0 + s (sin a j + cos
    // a i).
    const double S = s, X0 = x0, Y0 = y0;
    const double gj[2] = {std::min(j0, j1), std::max(j0, j1)}, gi[2] = {std::min(i0, i1), std::max(i0, i1)};
    double loX = HUGE_VAL, hiX = -HUGE_VAL, loY = HUGE_VAL, hiY = -HUGE_VAL;
    for (double j : gj)
        for (double i : gi) {
            const double x = X0 + S * (c * j - sn * i), y = Y0 + S * (sn * j + c * i);
            loX = std::min(loX, x);
            hiX = std::max(hiX, x);
            loY = std::min(loY, y);
            hiY = std::max(hiY, y);
        }
    // Separating test on the source's axes: the bounding box of the region's mapped corners
    // against [0, W - 1] x [0, H - 1].
    if (hiX < 0.0 || loX > W - 1.0 || hiY < 0.0 || loY > H - 1.0) return false;
    double loJ = HUGE_VAL, hiJ = -HUGE_VAL, loI = HUGE_VAL, hiI = -HUGE_VAL;
    for (double x : {0.0, W - 1.0})
        for (double y : {0.0, H - 1.0}) {
            const double dx = x - X0, dy = y - Y0;
            // The inverse map (rotate by -a, divide by s) carries the source corners into grid
            // units for the test on the grid's axes.
            const double j = (c * dx + sn * dy) / S, i = (c * dy - sn * dx) / S;
            loJ = std::min(loJ, j);
            hiJ = std::max(hiJ, j);
            loI = std::min(loI, i);
            hiI = std::max(hiI, i);
        }
    return !(hiJ < gj[0] || loJ > gj[1] || hiI < gi[0] || loI > gi[1]);
}

double GridRegionAreaOnSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                              float i1) {
    if (W < 1 || H < 1 || !(s > 0.0f)) return 0.0;
    for (float v : {x0, y0, s, a, j0, i0, j1, i1})
        if (!std::isfinite(v)) return 0.0;
    const double c = std::cos(static_cast<double>(a)), sn = std::sin(static_cast<double>(a));
    const double S = s;
    // Widening by half a pixel measures pixel area, so a single grid pixel (j0 = j1) spans 1.
    const double ja = std::min(j0, j1) - 0.5, jb = std::max(j0, j1) + 0.5;
    const double ia = std::min(i0, i1) - 0.5, ib = std::max(i0, i1) + 0.5;
    // The region's outline in the source, cut by the source's four edges in
    // turn (a convex polygon stays convex); its area against the whole.
    struct P {
        double x, y;
    };
    std::vector<P> poly;
    for (const P& g : {P{ja, ia}, P{jb, ia}, P{jb, ib}, P{ja, ib}})
        poly.push_back({x0 + S * (c * g.x - sn * g.y), y0 + S * (sn * g.x + c * g.y)});
    // Clips the polygon against one half-plane. Each inside vertex is kept, and an edge crossing
    // the boundary adds its crossing point. cross is called only when exactly one end is inside,
    // so its denominator is never 0.
    const auto cut = [&poly](auto inside, auto cross) {
        std::vector<P> out;
        for (std::size_t k = 0; k < poly.size(); ++k) {
            const P& p = poly[k];
            const P& q = poly[(k + 1) % poly.size()];
            const bool pin = inside(p), qin = inside(q);
            if (pin) out.push_back(p);
            if (pin != qin) out.push_back(cross(p, q));
        }
        poly.swap(out);
    };
    const auto along = [](const P& p, const P& q, double t) { return P{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)}; };
    const double xl = -0.5, xh = W - 0.5, yl = -0.5, yh = H - 0.5;
    cut([&](const P& p) { return p.x >= xl; }, [&](const P& p, const P& q) { return along(p, q, (xl - p.x) / (q.x - p.x)); });
    cut([&](const P& p) { return p.x <= xh; }, [&](const P& p, const P& q) { return along(p, q, (xh - p.x) / (q.x - p.x)); });
    cut([&](const P& p) { return p.y >= yl; }, [&](const P& p, const P& q) { return along(p, q, (yl - p.y) / (q.y - p.y)); });
    cut([&](const P& p) { return p.y <= yh; }, [&](const P& p, const P& q) { return along(p, q, (yh - p.y) / (q.y - p.y)); });
    // Shoelace sum, twice the signed area in source pixels. Dividing by s^2 returns grid pixels:
    // with s = 2, each grid pixel covers 4 source pixels.
    double twice = 0.0;
    for (std::size_t k = 0; k < poly.size(); ++k) {
        const P& p = poly[k];
        const P& q = poly[(k + 1) % poly.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return 0.5 * std::fabs(twice) / (S * S);
}

double GridRegionShareOfSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                               float i1) {
    const double on = GridRegionAreaOnSource(W, H, x0, y0, s, a, j0, i0, j1, i1);
    if (!(on > 0.0)) return 0.0;
    // Pixel count of the part. For 0..9 by 0..9 it is 100, so 25 on the source gives 0.25. The
    // clamp absorbs rounding.
    const double area = (std::fabs(static_cast<double>(j1) - j0) + 1.0) * (std::fabs(static_cast<double>(i1) - i0) + 1.0);
    return std::clamp(on / area, 0.0, 1.0);
}

double BoxShareOfSource(int W, int H, int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return 0.0;
    const double w = static_cast<double>(x1) - x0 + 1.0, h = static_cast<double>(y1) - y0 + 1.0;
    // Overlap width, never negative. A box wholly left of the source gives 0.
    const double inW = std::max(0.0, std::min<double>(x1, W - 1.0) - std::max(x0, 0) + 1.0);
    const double inH = std::max(0.0, std::min<double>(y1, H - 1.0) - std::max(y0, 0) + 1.0);
    // The denominator is the smaller of box and source area. For W = H = 100, a 200 x 200 box
    // covering the source gives 10000 / 10000 = 1.
    return W < 1 || H < 1 ? 0.0 : inW * inH / std::min(w * h, static_cast<double>(W) * H);
}

// With eyes (100, 100), (160, 100) and d = 60, the edges are 52, 40, 208 and 196.
EyeFaceBoxEdges EyeFaceBox(int x1, int y1, int x2, int y2, float d) {
    return {static_cast<float>(x1) - 0.8f * d, static_cast<float>(y1) - d, static_cast<float>(x2) + 0.8f * d,
            static_cast<float>(y2) + 1.6f * d};
}

double EyeFaceBoxShareOfSource(int W, int H, int x1, int y1, int x2, int y2, float d) {
    const EyeFaceBoxEdges e = EyeFaceBox(x1, y1, x2, y2, d);
    // The min and max reorder the truncated edges, so a negative d still yields a non-empty box.
    const int bx0 = TruncToInt(e.left), bx1 = TruncToInt(e.right);
    const int by0 = TruncToInt(e.top), by1 = TruncToInt(e.bottom);
    return BoxShareOfSource(W, H, std::min(bx0, bx1), std::min(by0, by1), std::max(bx0, bx1), std::max(by0, by1));
}

bool BoxInSource(int W, int H, int x0, int y0, int x1, int y1) {
    return BoxShareOfSource(W, H, x0, y0, x1, y1) >= kLeastRegionShare;
}

bool EyeFaceBoxInSource(int W, int H, int x1, int y1, int x2, int y2, float d) {
    return EyeFaceBoxShareOfSource(W, H, x1, y1, x2, y2, d) >= kLeastRegionShare;
}

unsigned char LumaOf(float r, float g, float b) {
    // White (255, 255, 255) gives 219.0 + 16, stored as 235. Black gives 16, and NaN fails the
    // test and gives 0.
    const double y = (65.738 * r + 129.057 * g + 25.064 * b) / 256.0 + 16.0;
    if (!(y > 0.0)) return 0;
    if (y >= 255.0) return 255;
    return static_cast<unsigned char>(static_cast<int>(y));
}

void RotateScaleResample(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0, float y0,
                         float s, float a, int type) {
    // The forms without a fill pass kNoFill, so out-of-margin samples follow the border rules.
    Resample<1, Form::Grey>(src, W, H, dst, w, h, x0, y0, s, a, type, kNoFill);
}
void RotateScaleResample(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0, float y0,
                         float s, float a, int type, int fill) {
    Resample<1, Form::Grey>(src, W, H, dst, w, h, x0, y0, s, a, type, FillCode(fill));
}
void RotateScaleResampleLuma(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                             float y0, float s, float a, int type) {
    Resample<3, Form::Luma>(src, W, H, dst, w, h, x0, y0, s, a, type, kNoFill);
}
void RotateScaleResampleLuma(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                             float y0, float s, float a, int type, int fill) {
    Resample<3, Form::Luma>(src, W, H, dst, w, h, x0, y0, s, a, type, FillCode(fill));
}
void RotateScaleResampleRGB(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                            float y0, float s, float a, int type) {
    Resample<3, Form::RGB>(src, W, H, dst, w, h, x0, y0, s, a, type, kNoFill);
}
void RotateScaleResampleRGB(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                            float y0, float s, float a, int type, int fill) {
    Resample<3, Form::RGB>(src, W, H, dst, w, h, x0, y0, s, a, type, FillCode(fill));
}

}  // namespace OMRA
