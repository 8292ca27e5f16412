/*
 * Finds faces in a grey image with integer fixed-point arithmetic and SSE2 vectors, and keeps a
 * ranked list of detections in which overlapping windows are merged. Scan walks window sizes from
 * largest to smallest. For each size, scanScale resamples the search rectangle so that a window of
 * that size becomes 20 x 20. scoreWindow then copies each window position into window_, and
 * classifyWindow applies lighting correction, histogram equalisation, an optional yaw estimate and
 * one of seven pose networks. Windows scoring above windowThreshold pass through AddWindow, and
 * ClusterDetections merges and re-sorts after every size. pixels_ is set only for the duration of
 * Scan, while work_, window_ and selected_ are overwritten for every window; the constructor
 * builds the packed pose weights once.
 */
#include "facefinder/WindowDetector.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "facefinder/FixedMath.h"

namespace Halvern {

namespace {

// A[k] = round(1024 tanh((512k - 7168) / 2048)).
const std::int32_t kActivationTable[29] = {
    -1022, -1021, -1019, -1016, -1010, -1001, -987, -964, -927, -869, -780, -650, -473, -251, 0,
    251,   473,   650,   780,   869,   927,   964,  987,  1001, 1010, 1016, 1019, 1021, 1022,
};

// Bins a yaw index into the seven pose networks so that each bin holds the kClassifierAngles entry
// of the same index; e.g. yaw 90 gives class 3 (angle 90), and yaw 140 gives class 5 (angle 135).
int makePoseClass(int yaw) {
    if (yaw < 30) return 0;
    if (yaw < 50) return 1;
    if (yaw < 75) return 2;
    if (yaw < 105) return 3;
    if (yaw < 130) return 4;
    if (yaw < 150) return 5;
    return 6;
}

// Plane fit over x, y = 0..19: sums, centred second moments (>> 10) and the
// determinant (>> 7); the cross moment is 0 on a square grid.
constexpr int kSumX = 3800;
// With x = 0..19 repeated over 20 rows, the sum of x is 3800 and the sum of x squared is 49400, so
// kSxx = (19,760,000 - 14,440,000) >> 10 = 5195 and kPlaneDet = 5195 squared >> 7 = 210843.
constexpr int kSxx = (400 * 49400 - kSumX * kSumX) >> 10;
constexpr int kSyy = kSxx;
constexpr int kSxy = (400 * 36100 - kSumX * kSumX) >> 10;
constexpr std::int64_t kPlaneDet = (std::int64_t{kSxx} * kSyy - std::int64_t{kSxy} * kSxy) >> 7;

// Normal equations for fitting the seven network outputs as P sin(angle_j) + M cos(angle_j). s and
// c hold the scaled sines and cosines of kClassifierAngles, ss, cc and sc their sums of products,
// and det the determinant shifted right by 10, so that EstimateYaw's Cramer quotients come out on
// the 1024 scale.
struct YawFit {
    int s[kPoseNetworkCount];
    int c[kPoseNetworkCount];
    std::int64_t ss = 0, cc = 0, sc = 0, det = 0;
    YawFit() {
        for (int j = 0; j < kPoseNetworkCount; ++j) {
            s[j] = Sin1024(kClassifierAngles[j]);
            c[j] = Cos1024(kClassifierAngles[j]);
            ss += std::int64_t{s[j]} * s[j];
            cc += std::int64_t{c[j]} * c[j];
            sc += std::int64_t{s[j]} * c[j];
        }
        det = (ss * cc - sc * sc) >> 10;
    }
};

// Built once on first call, with the language's thread-safe static initialisation, then shared by
// every EstimateYaw call.
const YawFit& yawFit() {
    static const YawFit fit;
    return fit;
}

// Clamps a 32-bit value into the int16 range instead of letting the cast wrap.
std::int16_t sat16(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

// Adds the four 32-bit lanes: swapping the 64-bit halves and then adjacent lanes leaves the total
// in lane 0.
std::int32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// Sum of a[i] * b[i]; exact in 32 bits for the detector's value ranges.
std::int32_t dot16(const std::int16_t* a, const std::int16_t* b, int n) {
    int i = 0;
    __m128i acc = _mm_setzero_si128();
    // Takes eight products at a time, because _mm_madd_epi16 multiplies 16-bit pairs and adds
    // neighbouring products into four 32-bit lanes. The scalar loop takes the remainder; e.g. n =
    // 52 runs six vector groups and then four scalar steps.
    for (; i + 8 <= n; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(va, vb));
    }
    std::int32_t sum = horizontalSum(acc);
    for (; i < n; ++i) sum += std::int32_t{a[i]} * b[i];
    return sum;
}

// Sum of (a[i] - b[i])^2 over a window of values in -255..255.
std::int32_t squaredDistance16(const std::int16_t* a, const std::int16_t* b) {
    __m128i acc = _mm_setzero_si128();
    // The loop has no tail, so it relies on kWindowPixels being a multiple of 8. Differences lie
    // in -510..510 and fit 16 bits.
    for (int i = 0; i < kWindowPixels; i += 8) {
        const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
    }
    return horizontalSum(acc);
}

HvnVemloRectangle rectOf(const SPositionVEML& p) { return HvnVemloRectangle{p.left, p.top, p.right, p.bottom}; }

}  // namespace

const int kClassifierAngles[kPoseNetworkCount] = {10, 45, 65, 90, 115, 135, 170};

// Each macro emits its field twice, so every region feeds two hidden units. The regions are 4
// quadrants, 16 blocks of 5 x 5 and 6 full-width stripes of height 5 starting every 3 rows, which
// overlap; 2 x 26 gives the 52 units.
#define QUAD(x, y) {x, y, x + 10, y + 10}, {x, y, x + 10, y + 10}
#define BLOCK(x, y) {x, y, x + 5, y + 5}, {x, y, x + 5, y + 5}
#define BLOCKROW(y) BLOCK(0, y), BLOCK(5, y), BLOCK(10, y), BLOCK(15, y)
#define STRIPE(y) {0, y, 20, y + 5}, {0, y, 20, y + 5}
const ReceptiveField kReceptiveFields[kPoseHiddenUnits] = {
    QUAD(0, 0),   QUAD(10, 0),  QUAD(0, 10),  QUAD(10, 10),
    BLOCKROW(0),  BLOCKROW(5),  BLOCKROW(10), BLOCKROW(15),
    STRIPE(0),    STRIPE(3),    STRIPE(6),    STRIPE(9),    STRIPE(12), STRIPE(15),
};
#undef QUAD
#undef BLOCK
#undef BLOCKROW
#undef STRIPE

namespace {

// Interpolates linearly in kActivationTable, where t = x + 7168 runs 0..14336 and entry k sits at
// t = 512k. E.g. x = 256 gives t = 7424, k = 14 and (256 x 0 + 256 x 251) >> 9 = 125. t = 14336
// gives k = 28, whose right neighbour would lie past the table, so it is handled as its own case.
inline int activation(int x) {
    if (x < -7168) return -1024;
    if (x > 7168) return 1024;
    const int t = x + 7168;
    const int k = t >> 9;
    if (t == 14336) return kActivationTable[28];
    return ((512 * (k + 1) - t) * kActivationTable[k] + (t - 512 * k) * kActivationTable[k + 1]) >> 9;
}

}  // namespace

int Activation(int x) { return activation(x); }

int PoseClassOfYaw(int yawIndex) { return makePoseClass(yawIndex); }

namespace {

// Column and row of every window position, for the vector passes.
struct WindowIndices {
    // Aligned so that the vector passes can use _mm_load_si128 at every 8th index; entry i holds
    // column i % 20 and row i / 20 of the row-major window.
    alignas(16) std::int16_t x[kWindowPixels];
    alignas(16) std::int16_t y[kWindowPixels];
    WindowIndices() {
        for (int i = 0; i < kWindowPixels; ++i) {
            x[i] = static_cast<std::int16_t>(i % kWindowSide);
            y[i] = static_cast<std::int16_t>(i / kWindowSide);
        }
    }
};
const WindowIndices kIndices;

}  // namespace

void CorrectLighting(std::int16_t w[kWindowPixels]) {
    // Sums of p, x p and y p; the pixel values are 0..255, so 16-bit pairs
    // multiply-add exactly.
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sp = _mm_setzero_si128(), sx = sp, sy = sp;
    for (int i = 0; i < kWindowPixels; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        sp = _mm_add_epi32(sp, _mm_madd_epi16(p, ones));
        sx = _mm_add_epi32(sx, _mm_madd_epi16(p, _mm_load_si128(reinterpret_cast<const __m128i*>(kIndices.x + i))));
        sy = _mm_add_epi32(sy, _mm_madd_epi16(p, _mm_load_si128(reinterpret_cast<const __m128i*>(kIndices.y + i))));
    }
    const std::int32_t P = horizontalSum(sp), X = horizontalSum(sx), Y = horizontalSum(sy);
    // Computes the least-squares slopes times 128. Because the cross moment is 0, each slope is
    // (400 X - P 3800) / Sxx, and the >> 10 on the numerator against the shifts inside kPlaneDet
    // leave a factor of 128. a is then the mean minus both slopes times the mean coordinate 9.5. o
    // lowers a by 128, so the corrected pixels centre near 128.
    const auto bx = static_cast<std::int16_t>(std::int64_t{kSyy} * ((400 * X - P * kSumX) >> 10) / kPlaneDet);
    const auto by = static_cast<std::int16_t>(std::int64_t{kSxx} * ((400 * Y - P * kSumX) >> 10) / kPlaneDet);
    const std::int32_t a = (P - ((kSumX * by) >> 7) - ((kSumX * bx) >> 7)) / 400;
    const auto o = static_cast<std::int16_t>(a - 128);
    // plane = sat16(sat16(tx + ty) + o) with tx = (x bx wrapped to 16 bits)
    // >> 7, likewise ty; the pixel becomes clamp(p - plane, 0, 255), which a
    // saturating 16-bit difference clamped to 0..255 gives exactly.
    const __m128i vbx = _mm_set1_epi16(bx), vby = _mm_set1_epi16(by), vo = _mm_set1_epi16(o);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int i = 0; i < kWindowPixels; i += 8) {
        const __m128i tx = _mm_srai_epi16(
            _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(kIndices.x + i)), vbx), 7);
        const __m128i ty = _mm_srai_epi16(
            _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(kIndices.y + i)), vby), 7);
        const __m128i plane = _mm_adds_epi16(_mm_adds_epi16(tx, ty), vo);
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        p = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(p, plane), zero), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), p);
    }
}

namespace {

// Equalised level of a value with c window values at or below it.
struct EqualisedLevels {
    // Maps a count to a level of roughly 255c/400 - 127. E.g. c = 0 gives -127, c = 200 gives 0,
    // and c = 400 gives (16,712,000 >> 16) - 127 = 128, which is clamped to 127.
    std::int16_t of[kWindowPixels + 1];
    EqualisedLevels() {
        for (int c = 0; c <= kWindowPixels; ++c)
            of[c] = static_cast<std::int16_t>(std::clamp(((2 * c * 20890) >> 16) - 127, -128, 127));
    }
};

}  // namespace

void EqualiseWindow(std::int16_t w[kWindowPixels]) {
    // Range first, so that only the bins in use are cleared and summed.
    __m128i vmin = _mm_set1_epi16(255), vmax = _mm_setzero_si128();
    for (int i = 0; i < kWindowPixels; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        vmin = _mm_min_epi16(vmin, p);
        vmax = _mm_max_epi16(vmax, p);
    }
    alignas(16) std::int16_t mins[8], maxs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(mins), vmin);
    _mm_store_si128(reinterpret_cast<__m128i*>(maxs), vmax);
    // lo and hi bound every window value, so bins and table entries outside them are never read
    // and need no clearing.
    const int lo = *std::min_element(mins, mins + 8) & 255, hi = *std::max_element(maxs, maxs + 8) & 255;
    // Four interleaved histograms keep repeated values from waiting on each
    // other's increments.
    std::uint16_t h[4][256];
    for (auto& part : h) std::fill(part + lo, part + hi + 1, 0);
    for (int i = 0; i < kWindowPixels; i += 4) {
        ++h[0][w[i] & 255];
        ++h[1][w[i + 1] & 255];
        ++h[2][w[i + 2] & 255];
        ++h[3][w[i + 3] & 255];
    }
    static const EqualisedLevels levels;
    std::int16_t table[256];
    int c = 0;
    // c is the running count of window values at or below v, so each value maps to the level of
    // its rank; e.g. a value with 200 window values at or below it becomes 0.
    for (int v = lo; v <= hi; ++v) {
        c += h[0][v] + h[1][v] + h[2][v] + h[3][v];
        table[v] = levels.of[c];
    }
    for (int i = 0; i < kWindowPixels; ++i) w[i] = table[w[i] & 255];
}

ResampleGeometry ResampledSize(int width, int height, const HvnVemloRectangle& rect, int s) {
    ResampleGeometry g;
    if (s <= 0 || width <= 0 || height <= 0 || rect.right <= rect.left || rect.bottom <= rect.top) return g;
    // Gives the rectangle's size in window-scale pixels; e.g. s = 2048 (a 40-pixel window) turns a
    // 200 x 120 rectangle into 100 x 60.
    const std::int64_t W = (std::int64_t{rect.right} - rect.left) * 1024 / s;
    const std::int64_t H = (std::int64_t{rect.bottom} - rect.top) * 1024 / s;
    // A window larger than the image leaves no source column to clamp to.
    const std::int64_t colMax = std::int64_t{width} * 1024 / s - 2;
    const std::int64_t rowMax = std::int64_t{height} * 1024 / s - 2;
    // Also rejects a rectangle too small to hold one 20 x 20 window, and caps both sides at 2^24
    // so the int casts and the buffer size stay bounded.
    if (W < kWindowSide || H < kWindowSide || colMax < 0 || rowMax < 0 || W > (1 << 24) || H > (1 << 24)) return g;
    g.W = static_cast<int>(W);
    g.H = static_cast<int>(H);
    g.usable = true;
    return g;
}

void ResampleRectangle(const std::uint8_t* pixels, int width, int height, const HvnVemloRectangle& rect, int s,
                       std::uint8_t* out, int W, int H) {
    const std::int64_t colMax = std::int64_t{width} * 1024 / s - 2;
    const std::int64_t rowMax = std::int64_t{height} * 1024 / s - 2;
    const std::int64_t colOff = std::int64_t{rect.left} * 1024 / s;
    const std::int64_t rowOff = std::int64_t{rect.top} * 1024 / s;
    // Rounds a x1024 position to the nearest pixel, with halves going up; e.g. 1536 gives 2.
    auto rounded = [](std::int64_t p) { return (p >> 10) + ((p >> 9) & 1); };
    for (int i = 0; i < H; ++i) {
        // Positions outside the image, from a rectangle reaching past it, clamp to the nearest
        // allowed row or column, so edge pixels repeat.
        const std::int64_t f = std::clamp<std::int64_t>(i + rowOff, 0, rowMax);
        std::uint8_t* dst = out + static_cast<std::size_t>(i) * W;
        if (s < 1024) {
            const std::uint8_t* src = pixels + static_cast<std::size_t>(rounded(s * f)) * width;
            for (int j = 0; j < W; ++j) {
                const std::int64_t g = std::clamp<std::int64_t>(j + colOff, 0, colMax);
                dst[j] = src[rounded(s * g)];
            }
            continue;
        }
        // When downscaling, averages the block of source rows r0..r1-1 and columns c0..c1-1 that
        // the resampled pixel covers, always at least one wide. E.g. s = 1536 and f = 1 give r0 =
        // 1536 >> 10 = 1 and r1 = round(3072 / 1024) = 3, so rows 1 and 2.
        const std::int64_t r0 = (s * f) >> 10, r1 = std::max(rounded(s * (f + 1)), r0 + 1);
        for (int j = 0; j < W; ++j) {
            const std::int64_t g = std::clamp<std::int64_t>(j + colOff, 0, colMax);
            const std::int64_t c0 = (s * g) >> 10, c1 = std::max(rounded(s * (g + 1)), c0 + 1);
            std::uint64_t sum = 0;
            for (std::int64_t r = r0; r < r1; ++r) {
                const std::uint8_t* src = pixels + static_cast<std::size_t>(r) * width;
                for (std::int64_t c = c0; c < c1; ++c) sum += src[c];
            }
            dst[j] = static_cast<std::uint8_t>(sum / static_cast<std::uint64_t>((r1 - r0) * (c1 - c0)));
        }
    }
}

// packNetworks lays out packed_ once here, and every RunPoseNet reads from it.
CDetectVEMLInt::CDetectVEMLInt(const DetectorModel& model)
    : cascade_(new VOzeroReviRuzuru(model.cascadeTables)), model_(model) {
    packNetworks();
}

CDetectVEMLInt::~CDetectVEMLInt() = default;

int CDetectVEMLInt::WindowSizes(int smallest, int largest, int scaleStep, int* sizes, int capacity) {
    // tolerance is half of one step's shrink at the smallest size, so a size landing less than
    // that below smallest still runs, and 15 is the hard floor. E.g. smallest 40, step 891 and
    // largest 60 give tolerance 3 and sizes 60, 52, 45 and 39; the next size, 34, ends the run.
    // The count keeps growing past capacity so the caller learns the full number.
    const int tolerance = static_cast<int>((smallest - ((std::int64_t{smallest} * scaleStep) >> 10)) >> 1);
    int count = 0;
    std::int64_t w = largest;
    while ((w >= smallest || smallest - w < tolerance) && w >= 15) {
        if (count < capacity) sizes[count] = static_cast<int>(w);
        ++count;
        const std::int64_t p = w * scaleStep;
        // Steps near 1024 would keep w for ever: every scale moves down.
        w = std::min((p >> 10) + ((p >> 9) & 1), w - 1);
    }
    return count;
}

int CDetectVEMLInt::Scan(const std::uint8_t* pixels, int width, int height, const HvnVemloRectangle& rect,
                         int smallest, int largest) {
    detectionCount = 0;
    if (!pixels || width <= 0 || height <= 0) return 0;
    searchRect = rect;
    pixels_ = pixels;
    // The cascade is prepared once per scan, and SetWindowSize is called before each size's Test
    // calls.
    if (cascadeFlag == 1) cascade_->Prepare(pixels, width, height, smallest);
    // Uses the same size walk as WindowSizes; both must change together for WindowSizes to report
    // the sizes Scan runs.
    const int tolerance = static_cast<int>((smallest - ((std::int64_t{smallest} * scaleStep) >> 10)) >> 1);
    std::int64_t w = largest;
    while ((w >= smallest || smallest - w < tolerance) && w >= 15) {
        // Window scale x1024; e.g. a 40-pixel window gives s = 2048, i.e. two image pixels per
        // window pixel.
        const int s = static_cast<int>(std::min<std::int64_t>(w * 1024 / kWindowSide, 1 << 30));
        if (cascadeFlag == 1) cascade_->SetWindowSize(static_cast<int>(w));
        scanScale(s, width, height);
        const std::int64_t p = w * scaleStep;
        w = std::min((p >> 10) + ((p >> 9) & 1), w - 1);
    }
    // pixels_ is valid only while a scan runs.
    pixels_ = nullptr;
    return detectionCount;
}

void CDetectVEMLInt::scanScale(int s, int width, int height) {
    const ResampleGeometry g = ResampledSize(width, height, searchRect, s);
    if (!g.usable) return;
    const std::size_t need = static_cast<std::size_t>(g.W) * g.H;
    // The work buffer only grows; smaller window sizes give larger resampled rectangles, so the
    // later sizes of a scan need the most room.
    if (need > workCapacity_) {
        work_.reset(new std::uint8_t[need]);
        workCapacity_ = need;
    }
    workW_ = g.W;
    workH_ = g.H;
    ResampleRectangle(pixels_, width, height, searchRect, s, work_.get(), g.W, g.H);

    // n is the window side in image pixels; e.g. s = 2048 gives 40.
    const int n = (s * kWindowSide) >> 10;
    // Outside whole-image mode, at most three detections are kept.
    const int limit = wholeImageFlag ? kMaxDetections : 3;
    const int stepX = std::max(scanStepX, 1), stepY = std::max(scanStepY, 1);
    for (int y = 0; y <= g.H - kWindowSide; y += stepY) {
        for (int x = 0; x <= g.W - kWindowSide; x += stepX) {
            int yaw = 90;
            int K = scoreWindow(x, y, s, yaw);
            if (K <= windowThreshold) continue;
            int bx = x, by = y;
            // A hit on a coarse grid also tries one step either side along the stepped axis, rows
            // first and columns only when rows are not stepped, and keeps the best score with its
            // yaw.
            if (stepY > 1) {
                for (int y2 : {y - 1, y + 1}) {
                    if (y2 < 0 || y2 >= g.H - kWindowSide) continue;
                    int yaw2 = 90;
                    const int K2 = scoreWindow(x, y2, s, yaw2);
                    if (K2 > K) K = K2, by = y2, yaw = yaw2;
                }
            } else if (stepX > 1) {
                for (int x2 : {x - 1, x + 1}) {
                    if (x2 < 0 || x2 >= g.W - kWindowSide) continue;
                    int yaw2 = 90;
                    const int K2 = scoreWindow(x2, y, s, yaw2);
                    if (K2 > K) K = K2, bx = x2, yaw = yaw2;
                }
            }
            SPositionVEML window;
            // Converts back to image coordinates; e.g. bx = 10 at s = 2048 gives left =
            // searchRect.left + 20.
            window.left = static_cast<int>((std::int64_t{s} * bx) >> 10) + searchRect.left;
            window.top = static_cast<int>((std::int64_t{s} * by) >> 10) + searchRect.top;
            window.right = window.left + n;
            window.bottom = window.top + n;
            window.yawIndex = yaw;
            AddWindow(window, K, limit);
        }
    }
    ClusterDetections();
}

int CDetectVEMLInt::scoreWindow(int x, int y, int s, int& yaw) {
    // The cascade pre-filter runs only for frontal scans. A negative test rejects the window with
    // -1 before any pixel is copied.
    if (cascadeFlag == 1 && frontalOnly) {
        const int ix = static_cast<int>((std::int64_t{s} * x) >> 10) + searchRect.left;
        const int iy = static_cast<int>((std::int64_t{s} * y) >> 10) + searchRect.top;
        if (cascade_->Test(ix, iy) < 0) return -1;
    }
    const std::uint8_t* src = work_.get() + static_cast<std::size_t>(y) * workW_ + x;
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < kWindowSide; ++r, src += workW_) {
        // x + 20 <= W, so 16 bytes from x stay inside the row.
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        std::int16_t* dst = window_ + r * kWindowSide;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(b, zero));
        // The last four of the 20 columns are copied one at a time.
        for (int c = 16; c < kWindowSide; ++c) dst[c] = src[c];
    }
    return classifyWindow(yaw);
}

int CDetectVEMLInt::classifyWindow(int& yaw) {
    CorrectLighting(window_);
    EqualiseWindow(window_);
    // Frontal scans skip yaw estimation and use a fixed confidence of 922 and yaw 90, which
    // selects pose network 3.
    int confidence = 922, estimate = 90;
    if (!frontalOnly) {
        EstimateYaw(window_, confidence, estimate);
        if (estimate < yawLower || estimate > yawUpper || confidence < minYawConfidence) return 0;
    }
    selected_ = PoseClassOfYaw(estimate);
    const int r = RunPoseNet(window_, selected_);
    if (r <= 0) return 0;
    yaw = estimate;
    // E.g. confidence 922 and network output 800 give (922 x 800) >> 10 = 720, which is above the
    // default threshold of 512.
    return (confidence * r) >> 10;
}

int CDetectVEMLInt::ClassifyPatch(const std::uint8_t* patch, int& yaw) {
    for (int i = 0; i < kWindowPixels; ++i) window_[i] = patch[i];
    int used = 90;
    const int score = classifyWindow(used);
    if (score > 0) yaw = used;
    return score;
}

void CDetectVEMLInt::EstimateYaw(const std::int16_t window[kWindowPixels], int& confidence, int& yaw) const {
    int response[kYawTemplateCount];
    for (int t = 0; t < kYawTemplateCount; ++t) {
        const std::int32_t d = squaredDistance16(window, model_.yawTemplates + t * kWindowPixels);
        // Turns the distance to each yaw template into a response from 1024 (close) to -1024
        // (far). E.g. d = 1,000,000 gives a square root of 1000, v = 8000 and 1024 - 1856 x 2048 /
        // 13312 = 739.
        const int v = std::clamp(8 * static_cast<int>(IntSqrt(static_cast<unsigned>(d))), 6144, 19456);
        response[t] = 1024 + (6144 - v) * 2048 / (19456 - 6144);
    }
    const std::int16_t* net = model_.yawNetwork;
    int hidden[9];
    // yawNetwork holds 9 hidden units of 14 values with the bias at index 13, then 7 outputs of 10
    // values with the bias at index 9. Each bias is weighted by 1024 against the products.
    for (int k = 0; k < 9; ++k, net += 14) {
        std::int32_t sum = -std::int32_t{net[13]} * 1024;
        for (int i = 0; i < kYawTemplateCount; ++i) sum += std::int32_t{net[i]} * response[i];
        hidden[k] = Activation(sum >> 10);
    }
    int out[kPoseNetworkCount];
    for (int j = 0; j < kPoseNetworkCount; ++j, net += 10) {
        std::int32_t sum = -std::int32_t{net[9]} * 1024;
        for (int k = 0; k < 9; ++k) sum += std::int32_t{net[k]} * hidden[k];
        out[j] = Activation(sum >> 10);
    }
    const YawFit& fit = yawFit();
    std::int64_t Xs = 0, Xc = 0;
    for (int j = 0; j < kPoseNetworkCount; ++j) {
        Xs += std::int64_t{out[j]} * fit.s[j];
        Xc += std::int64_t{out[j]} * fit.c[j];
    }
    // Solves the normal equations by Cramer's rule on YawFit's sums, giving the sine and cosine
    // amplitudes P and M, each clamped to +-1024; the angle follows from their direction.
    const auto P = static_cast<int>(std::clamp<std::int64_t>((fit.cc * Xs - fit.sc * Xc) / fit.det, -1024, 1024));
    const auto M = static_cast<int>(std::clamp<std::int64_t>((fit.ss * Xc - fit.sc * Xs) / fit.det, -1024, 1024));
    int angle = AngleDegrees(M, P);
    if (angle > 180) angle -= 180;
    int error = 0;
    // Confidence measures how well cos(angle_j - angle) predicts the outputs. E.g. a mean absolute
    // error of 205 gives 104858 / 205 = 511, and any mean from 1 up to 102 reaches the cap of
    // 1024.
    for (int j = 0; j < kPoseNetworkCount; ++j) error += std::abs(Cos1024(kClassifierAngles[j] - angle) - out[j]);
    const int mean = error / 7;
    // A fit closer than 1/1024 on average is as confident as it gets.
    confidence = mean == 0 ? 1024 : std::min(1024, 104858 / mean);
    yaw = angle;
}

namespace {

// Hidden-unit weights rearranged for the vector dot products: each row of a
// receptive field padded with zeros to whole groups of 8 (5 -> 8, 10 -> 16,
// 20 -> 24), read against the window from the field's first column on.
int paddedSpan(const ReceptiveField& rf) { return (rf.x1 - rf.x0 + 7) & ~7; }

// For the fields above, this gives 8 quadrants x 16 x 10, plus 32 blocks x 8 x 5, plus 12 stripes
// x 24 x 5, i.e. 1280 + 1280 + 1440 = 4000 values per network.
int packedNetworkSize() {
    int n = 0;
    for (const ReceptiveField& rf : kReceptiveFields) n += paddedSpan(rf) * (rf.y1 - rf.y0);
    return n;
}

// The window buffer a padded row may read past its end.
constexpr int kPaddedWindow = kWindowPixels + 8;

}  // namespace

void CDetectVEMLInt::packNetworks() {
    const int size = packedNetworkSize();
    // Zero-initialised, so the padding columns carry weight 0 and the window values RunPoseNet
    // reads past a field's row add nothing.
    packed_.reset(new std::int16_t[static_cast<std::size_t>(size) * kPoseNetworkCount]());
    for (int net = 0; net < kPoseNetworkCount; ++net) {
        const std::int16_t* w = model_.poseNetworks + static_cast<std::size_t>(net) * kPoseNetworkSize;
        std::int16_t* out = packed_.get() + static_cast<std::size_t>(net) * size;
        for (const ReceptiveField& rf : kReceptiveFields) {
            const int span = rf.x1 - rf.x0, padded = paddedSpan(rf);
            // In the model, each field holds span x rows weights in row-major order followed by
            // one bias. The output unit's weights after all fields are not packed.
            for (int y = rf.y0; y < rf.y1; ++y, out += padded, w += span) std::copy(w, w + span, out);
            ++w;  // the bias stays in the model table
        }
    }
}

int CDetectVEMLInt::RunPoseNet(const std::int16_t window[kWindowPixels], int net) const {
    // Eight trailing zeros cover the padded reads past the window's end; e.g. a stripe's 24-value
    // read on row 19 runs to index 403.
    alignas(16) std::int16_t padded[kPaddedWindow] = {};
    std::copy(window, window + kWindowPixels, padded);
    const std::int16_t* w = model_.poseNetworks + static_cast<std::size_t>(net) * kPoseNetworkSize;
    const std::int16_t* packed = packed_.get() + static_cast<std::size_t>(net) * packedNetworkSize();
    alignas(16) std::int16_t hidden[kPoseHiddenUnits + 4] = {};
    int unit = 0;
    for (const ReceptiveField& rf : kReceptiveFields) {
        const int span = rf.x1 - rf.x0, groups = paddedSpan(rf) / 8;
        __m128i acc = _mm_setzero_si128();
        for (int y = rf.y0; y < rf.y1; ++y) {
            // Reads start at the field's first column; padding lanes run on into the next row but
            // meet zero weights.
            const std::int16_t* row = padded + y * kWindowSide + rf.x0;
            for (int g = 0; g < groups; ++g, packed += 8)
                acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed)),
                                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * g))));
        }
        // w walks the unpacked model in step with packed, moving past this field's weights to its
        // bias.
        w += span * (rf.y1 - rf.y0);
        const std::int32_t sum = horizontalSum(acc) - std::int32_t{*w++} * 128;
        hidden[unit++] = sat16(activation(sum >> 9));
    }
    // After all 52 fields, w points at the output unit's 52 weights, and its bias follows at index
    // 52.
    const std::int32_t sum = dot16(w, hidden, kPoseHiddenUnits) - std::int32_t{w[kPoseHiddenUnits]} * 1024;
    return Activation(sum >> 12);
}

void CDetectVEMLInt::mergeInto(int into, const SPositionVEML& from, int best, int sum) {
    SPositionVEML& d = detections[into];
    // Weights by score sums; e.g. sums 600 and 200 with left edges 100 and 120 give (100 x 600 +
    // 120 x 200) / 800 = 105. A zero total keeps the old values, and the sum saturates at the
    // int32 maximum.
    const std::int64_t a = scoreSums[into], b = sum, T = a + b;
    auto mix = [&](std::int32_t u, std::int32_t v) {
        return T > 0 ? static_cast<std::int32_t>((u * a + v * b) / T) : u;
    };
    d.yawIndex = mix(d.yawIndex, from.yawIndex);
    d.left = mix(d.left, from.left);
    d.top = mix(d.top, from.top);
    d.right = mix(d.right, from.right);
    d.bottom = mix(d.bottom, from.bottom);
    bestScores[into] = std::max(bestScores[into], best);
    scoreSums[into] = static_cast<int>(std::min<std::int64_t>(T, 0x7fffffff));
}

void CDetectVEMLInt::AddWindow(const SPositionVEML& window, int K, int limit) {
    const int cls = PoseClassOfYaw(window.yawIndex);
    const HvnVemloRectangle r = rectOf(window);
    bool merged = false;
    // Searches from the last detection back and merges into the first match: a CornerRatio below
    // 256 and pose classes at most one apart.
    for (int d = detectionCount - 1; d >= 0; --d) {
        if (CornerRatio(r, rectOf(detections[d])) < 256 && std::abs(cls - PoseClassOfYaw(detections[d].yawIndex)) <= 1) {
            mergeInto(d, window, K, K);
            merged = true;
            break;
        }
    }
    if (!merged) {
        int slot = -1;
        if (detectionCount < limit) slot = detectionCount++;
        else if (detectionCount > 0 && K > bestScores[detectionCount - 1]) slot = detectionCount - 1;
        if (slot >= 0) {
            detections[slot] = window;
            bestScores[slot] = scoreSums[slot] = K;
        }
    }
    // Only one entry has changed, and it can only need to move forward, so one backward exchange
    // pass carries it to its place in the order by score sum, then best score.
    for (int n = detectionCount - 2; n >= 0; --n) {
        if (scoreSums[n] < scoreSums[n + 1] || (scoreSums[n] == scoreSums[n + 1] && bestScores[n] < bestScores[n + 1])) {
            std::swap(detections[n], detections[n + 1]);
            std::swap(bestScores[n], bestScores[n + 1]);
            std::swap(scoreSums[n], scoreSums[n + 1]);
        }
    }
}

void CDetectVEMLInt::ClusterDetections() {
    // Repeats whole passes until nothing merges, because a merged box moves and may now overlap
    // others.
    for (bool merged = true; merged;) {
        merged = false;
        for (int i = 1; i < detectionCount; ++i) {
            // j does not advance after a merge, because the entry shifted into slot j still needs
            // testing; a is re-read each time because the merge changes it.
            for (int j = i; j < detectionCount;) {
                const SPositionVEML& a = detections[i - 1];
                if (CornerRatio(rectOf(a), rectOf(detections[j])) < 256 &&
                    std::abs(PoseClassOfYaw(a.yawIndex) - PoseClassOfYaw(detections[j].yawIndex)) <= 1) {
                    mergeInto(i - 1, detections[j], bestScores[j], scoreSums[j]);
                    for (int k = j; k + 1 < detectionCount; ++k) {
                        detections[k] = detections[k + 1];
                        bestScores[k] = bestScores[k + 1];
                        scoreSums[k] = scoreSums[k + 1];
                    }
                    --detectionCount;
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }
    // Exchange sort, descending by score sum and then by best score.
    for (int i = 0; i + 1 < detectionCount; ++i) {
        for (int j = i + 1; j < detectionCount; ++j) {
            if (scoreSums[j] > scoreSums[i] || (scoreSums[j] == scoreSums[i] && bestScores[j] > bestScores[i])) {
                std::swap(detections[i], detections[j]);
                std::swap(bestScores[i], bestScores[j]);
                std::swap(scoreSums[i], scoreSums[j]);
            }
        }
    }
}

}  // namespace Halvern
