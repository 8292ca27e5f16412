/*
 * Runs the aligner's per-patch pipeline in the order a caller uses it. WarpPatch resamples the
 * image into a 96 x 96 int16 patch and returns the image-to-patch similarity. PreparePatch then
 * smooths, stretches and equalises the patch, and BarResponse builds the optional weighting map.
 * SearchPatch samples log-polar inputs around each window point, runs the integer template net and
 * picks the best 3 x 3-averaged score. SmoothAndStretch and BarResponse both overwrite the two
 * maps of one PatchWork. The radius, kernel and activation tables are built once, on first use, as
 * function statics.
 */
#include "facefinder/LandmarkPatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "facefinder/FixedMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Halvern {
namespace landmarks {

// atan2 gives -pi..pi, so the difference WarpPatch takes can span -2pi..2pi; only its cosine and
// sine are used, so that span does not matter.
float VectorAngle(float dx, float dy) {
    // A vertical vector has its true angle; only the null vector gets 0.
    return std::atan2(dy, dx);
}

int RoundToInt(float v, int fallback) {
    // The ±2^30 bound keeps v + 0.5 well inside int range. Truncation goes toward zero, so 2.5
    // gives 3 but -1.7 gives -1 (from -1.2).
    if (!std::isfinite(v) || v > 1073741824.0f || v < -1073741824.0f) return fallback;
    return static_cast<int>(v + 0.5f);
}

bool WarpPatch(const std::uint8_t* image, int width, int height, const float p1[2], const float p2[2],
               const int q1[2], const int q2[2], std::int16_t* patch, PatchTransform& transform) {
    if (!image || width <= 0 || height <= 0) return false;
    const float pdx = p2[0] - p1[0], pdy = p2[1] - p1[1];
    const float qdx = static_cast<float>(q2[0] - q1[0]), qdy = static_cast<float>(q2[1] - q1[1]);
    const float imageLength = std::sqrt(pdx * pdx + pdy * pdy);
    const float patchLength = std::sqrt(qdx * qdx + qdy * qdy);
    // The comparisons are negated so that a NaN length fails them too.
    if (!(imageLength >= 1.0f) || !(patchLength > 0.0f) || !std::isfinite(imageLength)) return false;
    // h is image pixels per patch pixel: anchors 60 pixels apart mapped onto targets (32, 26) and
    // (62, 26), 30 apart, give h = 2.
    const float h = imageLength / patchLength;
    const float alpha = VectorAngle(pdx, pdy) - VectorAngle(qdx, qdy);
    const float c = std::cos(alpha), s = std::sin(alpha);
    const float x1 = p1[0], y1 = p1[1];
    const float u1 = static_cast<float>(q1[0]), v1 = static_cast<float>(q1[1]);

    PatchTransform t;
    // The forward map scales by 1/h and rotates by -alpha. tx and ty are chosen so that
    // substituting p1 yields exactly q1.
    t.a = c / h;
    t.b = -s / h;
    t.tx = u1 - t.a * x1 + t.b * y1;
    t.ty = v1 - t.b * x1 - t.a * y1;
    if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.tx) || !std::isfinite(t.ty)) return false;

    // The inverse map is patch (j, i) → (ox, oy) + h·R(alpha)·(j, i), where (ox, oy) is the image
    // position of patch pixel (0, 0), chosen so that q1 maps back onto p1.
    const float hc = h * c, hs = h * s;
    const float ox = x1 - u1 * hc + v1 * hs;
    const float oy = y1 - u1 * hs - v1 * hc;
    if (!std::isfinite(hc) || !std::isfinite(hs) || !std::isfinite(ox) || !std::isfinite(oy)) return false;
    const float maxX = static_cast<float>(width - 1), maxY = static_cast<float>(height - 1);
    for (int i = 0; i < kPatchSize; ++i) {
        for (int j = 0; j < kPatchSize; ++j) {
            float x = j * hc - i * hs + ox;
            float y = j * hs + i * hc + oy;
            // Clamping makes patch pixels that fall off the image repeat its border, and xr and
            // below stop at the last column and row, so reads stay in bounds.
            x = std::min(std::max(x, 0.0f), maxX);
            y = std::min(std::max(y, 0.0f), maxY);
            const int xi = static_cast<int>(x), yi = static_cast<int>(y);
            const float fx = x - xi, fy = y - yi;
            const std::uint8_t* row = image + static_cast<std::size_t>(yi) * width;
            const std::uint8_t* below = yi + 1 < height ? row + width : row;
            const int xr = xi + 1 < width ? xi + 1 : xi;
            const float top = (1.0f - fx) * row[xi] + fx * row[xr];
            const float bottom = (1.0f - fx) * below[xi] + fx * below[xr];
            // The +0.5 rounds; bilinear weights of bytes keep v within 0.5..255.5, so only the
            // upper cap is needed.
            const float v = (1.0f - fy) * top + fy * bottom + 0.5f;
            patch[i * kPatchSize + j] = static_cast<std::int16_t>(std::min(static_cast<int>(v), 255));
        }
    }
    transform = t;
    return true;
}

namespace {

// One line of the 1-4-16-4-1 smoothing, `stride` apart.
template <typename In>
void SmoothLine(const In* p, std::int32_t* out, int stride) {
    const int n = kPatchSize;
    auto at = [&](int k) { return static_cast<std::int32_t>(p[k * stride]); };
    // The border taps 8-4-1 use twice the interior multiplier, so both have the same gain:
    // (8+4+1)·128 = (1+4+16+4+1)·64 = 1664. A flat line of 100 therefore comes out as 162
    // everywhere.
    for (int k = 0; k < 3; ++k) out[k * stride] = ((8 * at(k) + 4 * at(k + 1) + at(k + 2)) * 128) >> 10;
    for (int k = 3; k < n - 3; ++k)
        out[k * stride] = ((at(k - 2) + 4 * at(k - 1) + 16 * at(k) + 4 * at(k + 1) + at(k + 2)) * 64) >> 10;
    for (int k = n - 3; k < n; ++k) out[k * stride] = ((8 * at(k) + 4 * at(k - 1) + at(k - 2)) * 128) >> 10;
}

// (v - min) * 2047 / (max - min) over the whole map; 0 everywhere when
// max = min.
void StretchMap(const std::int32_t* map, std::int16_t* out) {
    const auto mm = std::minmax_element(map, map + kPatchPixels);
    const std::int32_t lo = *mm.first, hi = *mm.second;
    // A flat map gets range 1, so every value maps to 0. The 64-bit product keeps (map − lo)·2047
    // from overflowing.
    const std::int64_t range = hi > lo ? static_cast<std::int64_t>(hi) - lo : 1;
    for (int k = 0; k < kPatchPixels; ++k)
        out[k] = static_cast<std::int16_t>((static_cast<std::int64_t>(map[k]) - lo) * 2047 / range);
}

int RegionPixels(const int region[4]) { return (region[2] - region[0]) * (region[3] - region[1]); }

}  // namespace

void SmoothAndStretch(std::int16_t* patch, PatchWork& work) {
    // The row pass writes work.rows and the column pass reads it into work.smooth; the patch is
    // rewritten only by the final stretch.
    for (int y = 0; y < kPatchSize; ++y) SmoothLine(patch + y * kPatchSize, work.rows + y * kPatchSize, 1);
    for (int x = 0; x < kPatchSize; ++x) SmoothLine(work.rows + x, work.smooth + x, kPatchSize);
    StretchMap(work.smooth, patch);
}

void EqualiseRegion(std::int16_t* patch, const int region[4]) {
    const int n = RegionPixels(region);
    if (n <= 0) return;
    std::int32_t histogram[2048] = {};
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) ++histogram[std::clamp<int>(patch[y * kPatchSize + x], 0, 2047)];
    std::int32_t lookup[2048];
    std::int32_t cumulative = 0;
    for (int v = 0; v < 2048; ++v) {
        cumulative += histogram[v];
        // lookup[v] is the share of region pixels at or below v, scaled to 2047. In class 2's 64 ×
        // 72 = 4608-pixel region, a value with 2304 pixels at or below it maps to 1023.
        lookup[v] = std::min(cumulative * 2047 / n, 2047);
    }
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) {
            std::int16_t& p = patch[y * kPatchSize + x];
            p = static_cast<std::int16_t>(lookup[std::clamp<int>(p, 0, 2047)]);
        }
}

const std::int32_t (&BarKernel())[13][13] {
    static const auto kernel = [] {
        struct Table {
            std::int32_t k[13][13];
        } t{};
        // The cosine runs along u; with theta near a quarter turn, u follows the row offset r, so
        // the stripes are constant along each row. At the centre the cosine term is near −1,
        // giving about −1024.
        const float theta = 1.57079f;
        const float ct = std::cos(theta), st = std::sin(theta);
        for (int r = -6; r <= 6; ++r)
            for (int c = -6; c <= 6; ++c) {
                const float u = ct * c + st * r;
                const float v = ct * r - st * c;
                const float value =
                    1024.0f * std::exp(-(u * u + v * v) / 22.5792018f) * std::cos(u * 6.2831802f / 6.0f + 3.1415901f);
                t.k[r + 6][c + 6] = static_cast<std::int32_t>(value);
            }
        return t;
    }();
    return kernel.k;
}

void BarResponse(const std::int16_t* patch, const int region[4], std::int16_t* bar, PatchWork& work) {
    // Both PatchWork maps are overwritten here, so anything SmoothAndStretch left in them is lost.
    std::int32_t* input = work.rows;
    std::int32_t* response = work.smooth;
    std::fill(input, input + kPatchPixels, 0);
    std::fill(response, response + kPatchPixels, 0);
    // Only region pixels are copied, so the convolution reads zeros outside the region.
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) input[y * kPatchSize + x] = patch[y * kPatchSize + x];
    const auto& K = BarKernel();
    // Response points are limited to those at least 6 from the patch edge, so the 13 x 13 window
    // stays inside; other points keep a zero response before the stretch.
    const int y0 = std::max(region[1], 6), y1 = std::min(region[3], kPatchSize - 6);
    const int x0 = std::max(region[0], 6), x1 = std::min(region[2], kPatchSize - 6);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            std::int32_t sum = 0;
            for (int r = -6; r <= 6; ++r) {
                const std::int32_t* row = input + (y + r) * kPatchSize + x;
                for (int c = -6; c <= 6; ++c) sum += (row[c] * K[r + 6][c + 6]) >> 10;
            }
            response[y * kPatchSize + x] = sum;
        }
    StretchMap(response, bar);

    // Saturate the strongest tenth of the region.
    const int n = RegionPixels(region);
    if (n <= 0) return;
    std::int32_t histogram[2048] = {};
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) ++histogram[bar[y * kPatchSize + x]];
    // t walks down from 2047 until more than 10% of region pixels are at or above it. For 4608
    // pixels that needs at least 507 (507·100/4608 = 11), and only values strictly above t become
    // 2047. The histogram needs no clamp, because StretchMap yields 0..2047.
    int t = 2047;
    std::int32_t atLeast = 0;
    for (; t > 0; --t) {
        atLeast += histogram[t];
        if (atLeast * 100 / n > 10) break;
    }
    for (int y = region[1]; y < region[3]; ++y)
        for (int x = region[0]; x < region[2]; ++x) {
            std::int16_t& v = bar[y * kPatchSize + x];
            if (v > t) v = 2047;
        }
}

void PreparePatch(std::int16_t* patch, int poseClass, PatchWork& work) {
    SmoothAndStretch(patch, work);
    EqualiseRegion(patch, kBarRegion[poseClass]);
}

const std::int32_t (&RadiusRow(int poseClass))[16] {
    struct Rows {
        std::int32_t r[kPoseClassCount][16];
    };
    static const Rows rows = [] {
        Rows t{};
        // r[k] = 128·s^(k/16): for s = 96, r[0] = 128 and r[8] = 128·√96 ≈ 1254.
        for (int c = 0; c < kPoseClassCount; ++c)
            for (int k = 0; k < 16; ++k)
                t.r[c][k] = static_cast<std::int32_t>(std::exp(k * std::log(static_cast<double>(kRadiusBase[c])) * 0.0625) * 128.0);
        return t;
    }();
    // Out-of-range classes fall back to the nearest valid class's row.
    return rows.r[std::clamp(poseClass, 0, kPoseClassCount - 1)];
}

void MakeLogPolarOffsets(const int fan[2], const std::int32_t radii[16], LogPolarOffsets& offsets) {
    // step is twice the angular increment, so directions keep half-degree precision before the
    // final halving. For a fan of {-135, 60}, step = 390/16 = 24, giving −135, −123 and so on up
    // to (−270 + 360) >> 1 = 45. For {0, 360} the last direction is 337, so fan[1] itself is never
    // sampled.
    const int step = 2 * (fan[1] - fan[0]) / 16;
    for (int j = 0; j < 16; ++j) {
        const int theta = (2 * fan[0] + j * step) >> 1;
        const std::int32_t c = Cos1024(theta), s = Sin1024(theta);
        for (int k = 0; k < 16; ++k) {
            // The radii carry a factor of 128, and the shift by 17 divides the product by
            // 128·1024.
            offsets.dx[16 * j + k] = static_cast<std::int16_t>((c * radii[k]) >> 17);
            offsets.dy[16 * j + k] = static_cast<std::int16_t>((s * radii[k]) >> 17);
        }
    }
}

void SampleLogPolar(const std::int16_t* patch, int px, int py, const LogPolarOffsets& offsets,
                    std::int16_t inputs[kInputCount]) {
    for (int n = 0; n < kInputCount; ++n) {
        // Clamping makes samples past the patch edge repeat the border pixel. Subtracting 1024
        // centres stretched values of 0..2047 on zero.
        const int col = std::clamp(px + offsets.dx[n], 0, kPatchSize - 1);
        const int row = std::clamp(py + offsets.dy[n], 0, kPatchSize - 1);
        inputs[n] = static_cast<std::int16_t>(patch[row * kPatchSize + col] - 1024);
    }
}

const std::int32_t (&ActivationTable())[29] {
    struct Table {
        std::int32_t a[29];
    };
    static const Table table = [] {
        Table t{};
        // The knots lie every 512 input units from −7168 to 7168. A[14] = 0, A[15] = 251 and A[28]
        // = round(1024·tanh 3.5) = 1022.
        for (int i = 0; i < 29; ++i) t.a[i] = static_cast<std::int32_t>(std::lround(1024.0 * std::tanh((512.0 * i - 7168.0) / 2048.0)));
        return t;
    }();
    return table.a;
}

int Activate(int x) {
    if (x < -7168) return -1024;
    if (x > 7168) return 1024;
    const auto& A = ActivationTable();
    const int y = x + 7168;
    // i is the 512-wide interval containing x. The two weights sum to 512 and are removed by the
    // >> 9. For example, x = 256 gives y = 7424 and i = 14, so the result is (256·0 + 256·251) >>
    // 9 = 125.
    const int i = y >> 9;
    if (i >= 28) return A[28];
    return ((512 * (i + 1) - y) * A[i] + (y - 512 * i) * A[i + 1]) >> 9;
}

namespace {

// Sum of n products of int16 pairs, wrapping like the 32-bit accumulators
// of the multiply-add instructions (the trained tables never wrap).
std::int32_t DotProduct(const std::int16_t* w, const std::int16_t* x, int n) {
    // Accumulating unsigned makes the wraparound well defined. madd multiplies eight int16 pairs
    // and adds neighbouring products into four 32-bit lanes; the scalar loop finishes the
    // remainder (for n = 12, one vector step and four scalar steps).
    std::uint32_t sum = 0;
    int k = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b));
    }
    std::int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (std::int32_t lane : lanes) sum += static_cast<std::uint32_t>(lane);
#endif
    for (; k < n; ++k) sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(w[k]) * x[k]);
    return static_cast<std::int32_t>(sum);
}

// (s - bias * 1024) in 32-bit wrapping arithmetic, then an arithmetic shift.
int Net(std::int32_t s, std::int16_t bias, int shift) {
    // The bias is scaled by 1024 to match the magnitude of the products before the shift.
    const std::uint32_t d = static_cast<std::uint32_t>(s) - static_cast<std::uint32_t>(static_cast<std::int32_t>(bias) * 1024);
    return static_cast<std::int32_t>(d) >> shift;
}

// Layer 1: the twelve sums of 256 products, each input chunk loaded once.
void FirstLayerSums(const std::int16_t* templ, const std::int16_t* inputs, std::int32_t sums[kHidden1]) {
#if defined(__SSE2__)
    __m128i acc[kHidden1];
    for (auto& a : acc) a = _mm_setzero_si128();
    // Unit u's weights start at u·257, because each row holds 256 weights and then its bias. The
    // loop stops at 256, so the bias is not read here, and the odd row length requires unaligned
    // loads.
    for (int k = 0; k < kInputCount; k += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs + k));
        for (int u = 0; u < kHidden1; ++u) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(templ + u * (kInputCount + 1) + k));
            acc[u] = _mm_add_epi32(acc[u], _mm_madd_epi16(w, x));
        }
    }
    for (int u = 0; u < kHidden1; ++u) {
        std::int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc[u]);
        std::uint32_t sum = 0;
        for (std::int32_t lane : lanes) sum += static_cast<std::uint32_t>(lane);
        sums[u] = static_cast<std::int32_t>(sum);
    }
#else
    for (int u = 0; u < kHidden1; ++u) sums[u] = DotProduct(templ + u * (kInputCount + 1), inputs, kInputCount);
#endif
}

}  // namespace

int EvaluateTemplate(const std::int16_t* templ, const std::int16_t inputs[kInputCount]) {
    std::int32_t sums[kHidden1];
    FirstLayerSums(templ, inputs, sums);
    std::int16_t a[kHidden1];
    for (int u = 0; u < kHidden1; ++u)
        a[u] = static_cast<std::int16_t>(Activate(Net(sums[u], templ[u * (kInputCount + 1) + kInputCount], 10)));
    const std::int16_t* layer2 = templ + kHidden1 * (kInputCount + 1);
    std::int16_t b[kHidden2];
    for (int u = 0; u < kHidden2; ++u) {
        const std::int16_t* unit = layer2 + u * (kHidden1 + 1);
        b[u] = static_cast<std::int16_t>(Activate(Net(DotProduct(unit, a, kHidden1), unit[kHidden1], 13)));
    }
    const std::int16_t* out = layer2 + kHidden2 * (kHidden1 + 1);
    return Activate(Net(DotProduct(out, b, kHidden2), out[kHidden2], 13));
}

int SearchPatch(const std::int16_t* templ, const LogPolarOffsets& offsets, const std::int16_t* patch,
                const std::int16_t* bar, int& X, int& Y, std::int32_t* scoreMap, std::int16_t* smoothed) {
    // The window spans X−9..X+8 (18 points), clipped to the patch: for X = 5 it runs from 0 to 13.
    const int x0 = std::max(X - 9, 0), x1 = std::min(X + 9, kPatchSize) - 1;
    const int y0 = std::max(Y - 9, 0), y1 = std::min(Y + 9, kPatchSize) - 1;
    std::int16_t inputs[kInputCount];
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
            SampleLogPolar(patch, px, py, offsets, inputs);
            // Net outputs of −1024..1024 become scores of 0..1024.
            scoreMap[py * kPatchSize + px] = (EvaluateTemplate(templ, inputs) + 1024) >> 1;
        }
    int best = 0, bestX = X, bestY = Y;
    // Only points whose full 3 x 3 neighbourhood was scored get a smoothed value; the window's
    // outer ring stays unscored in smoothed.
    for (int py = y0 + 1; py <= y1 - 1; ++py)
        for (int px = x0 + 1; px <= x1 - 1; ++px) {
            std::int32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += scoreMap[(py + dy) * kPatchSize + px + dx];
            int m = sum / 9;
            // bar/2 is at most 1023, so a saturated bar value of 2047 keeps m·1023/1024.
            if (bar) m = (m * (bar[py * kPatchSize + px] >> 1)) >> 10;
            smoothed[py * kPatchSize + px] = static_cast<std::int16_t>(m);
            // The strict comparison keeps the first maximum in row order.
            if (m > best) {
                best = m;
                bestX = px;
                bestY = py;
            }
        }
    X = bestX;
    Y = bestY;
    return best;
}

}  // namespace landmarks
}  // namespace Halvern
