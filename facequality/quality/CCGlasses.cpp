/*
 * Detects eyeglasses in an 8-bit grey image from one eye pair. Detect copies the pixels, checks
 * and places four rectangles from the eye coordinates, equalises the widest one, turns each of the
 * three line regions into a horizontal-edge cell, votes for lines in it with a Hough transform and
 * summarises the strongest accumulator cells into a decision and a continuous score. The owned
 * buffers image, cells and accumulator are freed at each Detect start and in the destructor. For
 * each region, HoughTransform reads the member hough and StrongestLines reads the accumulator it
 * leaves, so the two run in that order. RunGlassesEntry stores the two outputs as evaluator
 * results 32 and 47.
 */
#include "facequality/quality/CCGlasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceMetricKnots.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

// Knots of rimCurve, set by InitParameters: five rising rim-strength values paired with
// kGlassesRimY, which falls from 1 to 0.
const float kGlassesRimX[5] = {0.002f, 0.00543f, 0.05973f, 0.5376f, 0.6896f};
const float kGlassesRimY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// Knots of bridgeCurve, paired with kGlassesBridgeY in the same way.
const float kGlassesBridgeX[5] = {0.002f, 0.1809f, 0.3155f, 0.4589f, 0.8222f};
const float kGlassesBridgeY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

// Degrees to radians as the line votes have always been cast (a little above
// pi / 180).
constexpr double kRadiansPerDegree = 0.01746031746031746;
// Region heights below and bridge depths as fractions of the eye distance.
constexpr double kRimDepth = 0.7692307692307692;
// Example with D = 100 and both eyes at y 200: the bridge runs from y 173 to 220, and SizeRect
// then lowers y0 to 172 for a height of 48.
constexpr double kBridgeRise = 0.27;
constexpr double kAreaDepth = 1.7;
// Edge responses below this are not edges.
constexpr float kEdgeFloor = 65.0f;

// One rectangle: the right end moved right and the top moved up until width
// and height are multiples of 4 (SizeRect), then clipped to the image (Clip).
// Computed in 64 bits, so that eye coordinates of any size cannot overflow,
// and clamped to 0..width and 0..height: a rectangle outside the image ends
// empty.
struct SizedRect {
    long long x0, y0, x1, y1;
};

// Each loop ends within three steps, even for zero or negative extents: width 7 (x0 10, x1 17)
// becomes 8 with x1 20, and a height of -3 grows through -2 and -1 to 0.
SizedRect SizeRect(long long x0, long long y0, long long x1, long long y1) {
    while ((x1 - x0) % 4 != 0) ++x1;
    while ((y1 - y0) % 4 != 0) --y0;
    return {x0, y0, x1, y1};
}

// Each coordinate is clamped separately, with the upper bound inclusive, so a rectangle wholly
// left of the image ends with x0 = x1 = 0.
CCGlasses::Rect Clip(const SizedRect& r, int width, int height) {
    const auto clip = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
    return {clip(r.x0, width), clip(r.y0, height), clip(r.x1, width), clip(r.y1, height)};
}

// static_cast truncates toward zero, so -2.7 gives -2, not -3.
long long Trunc(double v) { return static_cast<long long>(v); }

}  // namespace

// All buffers start null, so FreeBuffers and the destructor are harmless before any Detect.
CCGlasses::CCGlasses()
    : image(nullptr),
      width(0),
      height(0),
      regions{},
      cells{nullptr, nullptr, nullptr},
      cellSizes{0, 0, 0, 0, 0, 0},
      hough{0, 0, 0, 0, 0, 0},
      accumulator(nullptr),
      angleBins(0),
      rhoBins(0),
      lines{},
      rimStrength(0.0f),
      rimSpread(0.0f),
      bridgeStrength(0.0f) {
    InitParameters();
}

CCGlasses::~CCGlasses() { FreeBuffers(); }

void CCGlasses::InitParameters() {
    rimCurve.SetKnots(kGlassesRimX, kGlassesRimY, 5);
    bridgeCurve.SetKnots(kGlassesBridgeX, kGlassesBridgeY, 5);
}

// Pointers are nulled after deletion, so the FreeBuffers call at the next Detect and the one in
// the destructor never delete twice.
void CCGlasses::FreeBuffers() {
    delete[] image;
    image = nullptr;
    for (unsigned char*& c : cells) {
        delete[] c;
        c = nullptr;
    }
    delete[] accumulator;
    accumulator = nullptr;
}

namespace {

// The four rectangles of an eye pair before clipping.
void SizedRegions(int x1, int y1, int x2, int y2, SizedRect out[4]) {
    const long long X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
    // D is the horizontal eye distance. Integer divisions like D / 3 truncate toward zero, and
    // when x2 < x1, D is negative.
    const long long D = X2 - X1;
    const double d = static_cast<double>(D);
    const long long top = std::max(Y1, Y2), low = std::min(Y1, Y2);
    // Example with X1 100, Y1 200 and D 60: x runs from 80 to 108, and y from 215 to Trunc(246.15)
    // = 246; the height of 31 becomes 32 with y0 214.
    out[CCGlasses::kLeftRim] = SizeRect(X1 - D / 3, Y1 + D / 4, X1 + D / 7, Trunc(Y1 + d * kRimDepth));
    out[CCGlasses::kBridge] = SizeRect(X1 + D / 3, Trunc(top - d * kBridgeRise), X2 - D / 3, top + D / 5);
    out[CCGlasses::kRightRim] = SizeRect(X2 - D / 7, Y2 + D / 4, X2 + D / 3, Trunc(Y2 + d * kRimDepth));
    // Spans half an eye distance beyond each eye, from rim depth above the smaller eye y down to
    // 1.7 eye distances below the larger one.
    out[CCGlasses::kEqualisation] = SizeRect(X1 - D / 2, Trunc(low - d * kRimDepth), X2 + D / 2, Trunc(top + d * kAreaDepth));
}

}  // namespace

// Clips to the members width and height, so Detect sets those before calling this.
void CCGlasses::SetRegions(int x1, int y1, int x2, int y2) {
    SizedRect sized[4];
    SizedRegions(x1, y1, x2, y2, sized);
    for (int i = 0; i < 4; ++i) regions[i] = Clip(sized[i], width, height);
}

// Tests only the first kLineRegions rectangles, unclipped. D = 0 gives the left rim x0 = x1 and so
// false; the corners passed to BoxInSource are inclusive, hence the -1.
bool CCGlasses::LineRegionsInImage(int x1, int y1, int x2, int y2) const {
    SizedRect sized[4];
    SizedRegions(x1, y1, x2, y2, sized);
    for (int i = 0; i < kLineRegions; ++i) {
        const SizedRect& r = sized[i];
        // Eye values are bounded (2^24): the corners fit an int.
        if (r.x1 <= r.x0 || r.y1 <= r.y0 ||
            !BoxInSource(width, height, static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1 - 1),
                         static_cast<int>(r.y1 - 1)))
            return false;
    }
    return true;
}

// Must run after SetRegions and before MakeEdgeCell, so that edges are measured on equalised
// pixels; it rewrites only the image copy.
void CCGlasses::EqualizeRegion() {
    const Rect& r = regions[kEqualisation];
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (w <= 0 || h <= 0 || image == nullptr) return;
    float cumulative[256] = {};
    for (int y = r.y0; y < r.y1; ++y) {
        const unsigned char* p = image + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = r.x0; x < r.x1; ++x) cumulative[p[x]] += 1.0f;
    }
    for (int i = 1; i < 256; ++i) cumulative[i] += cumulative[i - 1];
    const float area = static_cast<float>(w) * static_cast<float>(h);
    unsigned char lut[256];
    // Level i maps to floor(255 × count of pixels at or below i ÷ area). With an area of 100 and
    // 40 pixels at or below level 50, level 50 maps to 102; the brightest level present maps to
    // 255.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<unsigned char>(static_cast<int>(cumulative[i] * 255.0f / area));
    for (int y = r.y0; y < r.y1; ++y) {
        unsigned char* p = image + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = r.x0; x < r.x1; ++x) p[x] = lut[p[x]];
    }
}

// Reads regions[i] and the cell size pair from cellSizes. The () zero-fills the new cell, and the
// loops below never write its outer ring, so that ring stays 0.
void CCGlasses::MakeEdgeCell(int i) {
    const Rect& r = regions[i];
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int cw = cellSizes[2 * i], ch = cellSizes[2 * i + 1];
    delete[] cells[i];
    cells[i] = new unsigned char[static_cast<std::size_t>(cw) * ch]();

    // |vertical Sobel| / 4 of the interior, weak responses dropped.
    std::vector<float> map(static_cast<std::size_t>(w) * h, 0.0f);
    const auto at = [&](int x, int y) {
        return static_cast<float>(image[static_cast<std::ptrdiff_t>(r.y0 + y) * width + r.x0 + x]);
    };
    // The one-pixel border of the map stays 0, since the 3 × 3 kernel needs neighbours on every
    // side.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // Rows (-1, -2, -1) above, (0, 0, 0), (1, 2, 1) below; the sums
            // are small integers, exact in any order.
            float s = -at(x - 1, y - 1) - 2.0f * at(x, y - 1) - at(x + 1, y - 1);
            s += at(x - 1, y + 1) + 2.0f * at(x, y + 1) + at(x + 1, y + 1);
            // A full step from 0 to 255 between the rows above and below gives 4 × 255 ÷ 4 = 255,
            // so map values lie in 0..255 and the cell bytes below cannot overflow.
            const float v = std::fabs(s * 0.25f);
            map[static_cast<std::size_t>(y) * w + x] = v < kEdgeFloor ? 0.0f : v;
        }

    // Shrink to the cell: means of sx samples along each row, then of sy
    // samples down each column.
    const int sx = std::max(w / cw, 1), sy = std::max(h / ch, 1);
    const float rx = static_cast<float>(w) / static_cast<float>(cw);
    const float ry = static_cast<float>(h) / static_cast<float>(ch);
    std::vector<float> rows(static_cast<std::size_t>(h) * cw, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < cw; ++j) {
            float s = 0.0f;
            for (int k = 0; k < sx; ++k) {
                // The clamp keeps the rounded-down sample positions inside the map.
                const int x = std::min(static_cast<int>(static_cast<float>(k) + rx * static_cast<float>(j)), w - 1);
                s += map[static_cast<std::size_t>(y) * w + x];
            }
            rows[static_cast<std::size_t>(y) * cw + j] = s / static_cast<float>(sx);
        }
    for (int j = 1; j < ch - 1; ++j)
        for (int c = 1; c < cw - 1; ++c) {
            float s = 0.0f;
            for (int k = 0; k < sy; ++k) {
                const int y = std::min(static_cast<int>(static_cast<float>(k) + ry * static_cast<float>(j)), h - 1);
                s += rows[static_cast<std::size_t>(y) * cw + c];
            }
            cells[i][static_cast<std::size_t>(j) * cw + c] = static_cast<unsigned char>(s / static_cast<float>(sy));
        }
}

// Bin counts use integer division, and the accumulator holds one row of angle bins per rho bin.
// Non-positive counts leave an empty array and no votes.
void CCGlasses::HoughTransform(const unsigned char* cell, int cw, int ch) {
    angleBins = (hough.angleMax - hough.angleMin) / hough.angleStep;
    rhoBins = (hough.rhoMax - hough.rhoMin) / hough.rhoStep;
    delete[] accumulator;
    accumulator = new float[static_cast<std::size_t>(std::max(angleBins, 0)) * std::max(rhoBins, 0)]();
    if (angleBins <= 0 || rhoBins <= 0) return;
    std::vector<double> cosines, sines;
    for (int a = hough.angleMin; a < hough.angleMax; a += hough.angleStep) {
        cosines.push_back(std::cos(a * kRadiansPerDegree));
        sines.push_back(std::sin(a * kRadiansPerDegree));
    }
    // With rhoStep 1 the half step is 0, so only rho strictly between rhoMin and rhoMax votes; for
    // a 32 × 32 rim cell that is 10..44.
    const int lo = hough.rhoMin - hough.rhoStep / 2, hi = hough.rhoMax + hough.rhoStep / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            if (cell[static_cast<std::size_t>(y) * cw + x] == 0) continue;
            for (std::size_t k = 0; k < cosines.size(); ++k) {
                // At angle 0, rho equals the row y, so the near-zero rim angles favour horizontal
                // lines; the cast truncates toward zero.
                const int r = static_cast<int>(cosines[k] * y + sines[k] * x);
                if (!(lo < r && r < hi)) continue;
                const int rb = (r - hough.rhoMin) / hough.rhoStep;
                const int ab = static_cast<int>(k);
                if (rb < 0 || rb >= rhoBins || ab >= angleBins) continue;
                accumulator[static_cast<std::size_t>(rb) * angleBins + ab] += 1.0f;
            }
        }
}

// Keeps a list sorted from strongest down by insertion. Because the comparison is strict, an equal
// value lands after the entries already held, which favour lower rho and then lower angle.
// Unfilled slots keep bin 0, which stands for rhoMin and angleMin.
void CCGlasses::StrongestLines(int cw, int ch, LineSummary& out) const {
    float values[kStrongestLines] = {};
    int rb[kStrongestLines] = {}, ab[kStrongestLines] = {};
    // The list starts with the first accumulator cell in its first slot; that
    // cell is scanned again below like every other.
    if (accumulator != nullptr && angleBins > 0 && rhoBins > 0) values[0] = accumulator[0];
    for (int r = 0; r < rhoBins; ++r)
        for (int a = 0; a < angleBins; ++a) {
            const float v = accumulator[static_cast<std::size_t>(r) * angleBins + a];
            int i = 0;
            while (i < kStrongestLines && !(v > values[i])) ++i;
            if (i == kStrongestLines) continue;
            for (int k = kStrongestLines - 1; k > i; --k) {
                values[k] = values[k - 1];
                rb[k] = rb[k - 1];
                ab[k] = ab[k - 1];
            }
            values[i] = v;
            rb[i] = r;
            ab[i] = a;
        }
    float sum = 0.0f, rhoSum = 0.0f;
    for (int i = 0; i < kStrongestLines; ++i) {
        out.values[i] = values[i];
        // Bin back to value: rim rho bin 5 is rho 14, and angle bin 0 is -10 degrees.
        out.rho[i] = rb[i] * hough.rhoStep + hough.rhoMin;
        out.angle[i] = ab[i] * hough.angleStep + hough.angleMin;
        sum += values[i];
        rhoSum += static_cast<float>(out.rho[i]);
    }
    // Example: a 32 × 32 rim cell whose 50 entries hold 16 votes each gives 800 ÷ 1600 = 0.5.
    out.strength = sum / (static_cast<float>(std::max(cw, ch)) * kStrongestLines);
    const float meanRho = rhoSum / kStrongestLines;
    float spread = 0.0f;
    // Mean absolute deviation of rho. It is 0 when all strong lines share one rho, i.e. one row
    // for near-horizontal rims.
    for (int i = 0; i < kStrongestLines; ++i) spread += std::fabs(static_cast<float>(out.rho[i]) - meanRho);
    out.spread = spread / kStrongestLines;
}

float CCGlasses::Detect(const unsigned char* pixels, int w, int h, int x1, int y1, int x2, int y2,
                        float* continuous) {
    // Every piece of state from the previous call is reset first, so any return leaves no stale
    // buffers or scores.
    FreeBuffers();
    // Width and height pairs per region index: 32 × 32 for the rims and 16 × 16 for the bridge.
    const int sizes[6] = {32, 32, 16, 16, 32, 32};
    std::copy(sizes, sizes + 6, cellSizes);
    hough = {0, 0, 0, 0, 0, 0};
    angleBins = rhoBins = 0;
    rimStrength = rimSpread = bridgeStrength = 0.0f;
    const auto fail = [continuous]() {
        if (continuous != nullptr) *continuous = -1.0f;
        return -1.0f;
    };
    if (pixels == nullptr || w <= 0 || h <= 0) return fail();
    width = w;
    height = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // A private copy, because equalisation rewrites pixels and the caller's image must stay
    // untouched.
    image = new unsigned char[n];
    std::memcpy(image, pixels, n);

    // A frame line the image holds only a sliver of would be judged on a cell
    // of that sliver.
    if (!LineRegionsInImage(x1, y1, x2, y2)) return fail();
    SetRegions(x1, y1, x2, y2);
    EqualizeRegion();
    for (int i = 0; i < kLineRegions; ++i) {
        // Empty when the eyes are too close or the region lies beyond the
        // image border (either side alone may be empty).
        if (regions[i].x1 - regions[i].x0 <= 0 || regions[i].y1 - regions[i].y0 <= 0) return fail();
        MakeEdgeCell(i);
    }
    for (int i = 0; i < kLineRegions; ++i) {
        const int cw = cellSizes[2 * i], ch = cellSizes[2 * i + 1];
        // For 32 × 32 this is Trunc(45.25) = 45, giving 36 rho bins from rho 9; for 16 × 16 it is
        // 22, giving 21 bins from rho 1.
        const int diagonal = static_cast<int>(std::sqrt(static_cast<double>(cw * cw + ch * ch)));
        // The bridge votes over all angles from -90 to 89 degrees; the rims vote only over -10 to
        // 9, near horizontal.
        hough = i == kBridge ? HoughParams{-90, 90, 1, 1, diagonal, 1} : HoughParams{-10, 10, 1, 9, diagonal, 1};
        HoughTransform(cells[i], cw, ch);
        StrongestLines(cw, ch, lines[i]);
    }
    rimStrength = (lines[kLeftRim].strength + lines[kRightRim].strength) / 2.0f;
    rimSpread = (lines[kLeftRim].spread + lines[kRightRim].spread) / 2.0f;
    bridgeStrength = lines[kBridge].strength;
    const float l = rimStrength, f = rimSpread, hb = bridgeStrength;
    // The bridge weighs 0.6 and the rims 0.4, each first passed through its curve.
    if (continuous != nullptr) {
        *continuous = l == -1.0f || hb == -1.0f ? -1.0f : 0.6f * bridgeCurve.Map(hb) + 0.4f * rimCurve.Map(l);
    }
    const double dl = l;
    const bool tight = f > 0.0f && f < 3.0f;
    // Glasses when the rims are strong (above 0.3) and tight (spread in 0..3), or moderately
    // strong (0.2..0.3) and tight with a bridge above 0.3. Example: l 0.25, f 2, hb 0.4 gives 0; l
    // 0.25, f 4, hb 0.6 gives 0.5.
    if ((dl > 0.3 && tight) || (dl > 0.2 && dl < 0.3 && tight && hb > 0.3)) return 0.0f;
    if (hb > 0.5) return 0.5f;
    return 1.0f;
}

// All four eye coordinates must be positive and a grey image must exist, or both results become -1
// without running the detector.
void RunGlassesEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const unsigned char* grey = ev.GreyPixels();
    const bool eyesPositive = ev.eyes[0] > 0 && ev.eyes[1] > 0 && ev.eyes[2] > 0 && ev.eyes[3] > 0;
    if (grey == nullptr || !eyesPositive) {
        ev.SetResult(32, -1.0f);
        ev.SetResult(47, -1.0f);
        return;
    }
    CCGlasses detector;
    float continuous = -2.0f;
    const float decision = detector.Detect(grey, ev.image.width, ev.image.height, ev.eyes[0], ev.eyes[1], ev.eyes[2],
                                           ev.eyes[3], &continuous);
    ev.SetResult(32, decision);
    ev.SetResult(47, continuous);
}

}  // namespace OMRA
