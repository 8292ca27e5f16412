/*
 * Builds the per-level histogram and tone tools: percentile bins, linear stretch, box smoothing,
 * curves through point lists and a logarithmic gain. LowPermille and HighPermille read `curve` as
 * a histogram and store lowBin and highBin, which LinearStretch then reads while it overwrites
 * `curve` with the stretch. So those two calls must come first. The curve fits go through
 * lagrangeValues, and each thread keeps the values it formed for the last point lists it met.
 * Every fit clamps its results into the table's range.
 */
#include "fingerengine/extraction/stages/CRank.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "fingerengine/extraction/EngineMath.h"

namespace dy6t {

namespace {

// v[k] is round(2048 ln k / ln 255), so v[1] = 0 and v[255] = 2048; for k = 16, 2048 × 0.50035 ≈
// 1024.7 gives 1025. Entry 0 is set to 0 because log 0 has no value.
struct LogTable {
    std::int32_t v[256];
    LogTable() {
        v[0] = 0;
        const long double l255 = std::log(255.0L);
        for (int k = 1; k < 256; ++k)
            v[k] = static_cast<std::int32_t>(std::floor(2048.0L * std::log(static_cast<long double>(k)) / l255 + 0.5L));
    }
};

std::int64_t sumOf(const std::int32_t* bins) {
    std::int64_t s = 0;
    for (int i = 0; i < 256; ++i) s += bins[i];
    return s;
}

// Only an overflow above is clamped: a sum past INT32_MAX is reported as INT32_MAX.
int clampedTotal(std::int64_t s) {
    return static_cast<int>(s > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : s);
}

}  // namespace

// A function-local static is built once, on the first call, and the language makes that
// construction thread-safe.
const std::int32_t* logTable() {
    static const LogTable table;
    return table.v;
}

namespace {

// Sum of the truncated terms num / den of the Lagrange polynomial, clamped.
struct TermSum {
    std::int64_t sum = 0;
    void add(long double num, long double den) {
        // Two points at the same x define no polynomial; such a term is left out.
        if (den == 0.0L) return;
        // Each term is truncated toward zero and bounded to ±1e9 before it is added, so the 64-bit
        // sum cannot overflow for any list length kept here; value() then clamps to int.
        long double term = std::trunc(num / den);
        if (term > 1e9L) term = 1e9L;
        if (term < -1e9L) term = -1e9L;
        sum += static_cast<std::int64_t>(term);
    }
    int value() const {
        if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
        if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
        return static_cast<int>(sum);
    }
};

constexpr int kKeptDenominators = 16;

}  // namespace

// Evaluates Σ y_i ∏(t − x_j)/(x_i − x_j), adding the terms from the last point to the first. For
// example, points (0,0) and (255,255) at t = 100 give 255 × 100/255 = 100, and 0 from the first
// term.
int lagrangeValue(const CurvePoint* points, int n, int t) {
    TermSum s;
    for (int i = n - 1; i >= 0; --i) {
        long double num = points[i].y;
        long double den = 1.0L;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            num *= static_cast<long double>(t - points[j].x);
            den *= static_cast<long double>(points[i].x - points[j].x);
        }
        s.add(num, den);
    }
    return s.value();
}

namespace {

// Lists longer than kKeptDenominators would overrun the denominator array, so they fall back to
// the full evaluation at each t.
void formLagrangeValues(const CurvePoint* points, int n, int t0, int count, int* out) {
    if (n > kKeptDenominators) {
        for (int k = 0; k < count; ++k) out[k] = lagrangeValue(points, n, t0 + k);
        return;
    }
    // A term's denominator does not depend on t: formed once, by the same
    // products in the same order.
    long double den[kKeptDenominators];
    for (int i = 0; i < n; ++i) {
        den[i] = 1.0L;
        for (int j = 0; j < n; ++j)
            if (j != i) den[i] *= static_cast<long double>(points[i].x - points[j].x);
    }
    for (int k = 0; k < count; ++k) {
        const int t = t0 + k;
        TermSum s;
        for (int i = n - 1; i >= 0; --i) {
            long double num = points[i].y;
            for (int j = 0; j < n; ++j)
                if (j != i) num *= static_cast<long double>(t - points[j].x);
            s.add(num, den[i]);
        }
        out[k] = s.value();
    }
}

// The stages draw their curves through a dozen fixed point lists, the same
// ones at every extraction: each thread keeps the values it formed for the
// lists it met last. An entry with count 0 is empty (zero-initialised, so
// the thread-local store needs no constructor).
constexpr int kKeptCurves = 16;
constexpr int kKeptPoints = 8;
constexpr int kKeptValues = 256;
struct KeptCurve {
    int n, t0, count;
    CurvePoint points[kKeptPoints];
    int values[kKeptValues];
};
struct KeptCurves {
    KeptCurve curve[kKeptCurves];
    int next;
};
// Thread-local, so no locking is needed. The zero start leaves every count at 0, and `next` at
// slot 0.
thread_local KeptCurves keptCurves;

static_assert(sizeof(CurvePoint) == 2 * sizeof(int), "points compare as bytes");

}  // namespace

void lagrangeValues(const CurvePoint* points, int n, int t0, int count, int* out) {
    if (count <= 0) return;
    // Only lists of 1..kKeptPoints points with at most kKeptValues values are kept; any other list
    // is formed afresh each call.
    if (n < 1 || n > kKeptPoints || count > kKeptValues) {
        formLagrangeValues(points, n, t0, count, out);
        return;
    }
    KeptCurves& kept = keptCurves;
    for (const KeptCurve& c : kept.curve)
        if (c.count == count && c.n == n && c.t0 == t0 && std::memcmp(c.points, points, sizeof(CurvePoint) * n) == 0) {
            std::memcpy(out, c.values, sizeof(int) * count);
            return;
        }
    // Slots are replaced round-robin, so the 17th distinct list overwrites the first.
    KeptCurve& c = kept.curve[kept.next];
    kept.next = (kept.next + 1) % kKeptCurves;
    formLagrangeValues(points, n, t0, count, c.values);
    c.n = n;
    c.t0 = t0;
    c.count = count;
    std::memcpy(c.points, points, sizeof(CurvePoint) * n);
    std::memcpy(out, c.values, sizeof(int) * count);
}

// A centred mean over 2r + 1 values, with the edges repeated. The stack buffer covers length 256
// with r up to 16; anything larger is copied to the heap. For {0,0,3} with r = 1, the padded list
// is {0,0,0,3,3,3}, and the sums 0, 3, 6 give 0, 1, 2.
void boxFilter(std::int32_t* values, int length, int r) {
    if (r <= 0 || length <= 0) return;
    // The values with r copies of each edge on both sides (and one more at
    // the end, read by the last slide): the window never needs a clamp.
    const std::size_t padded = static_cast<std::size_t>(length) + 2 * static_cast<std::size_t>(r) + 1;
    std::int32_t in[256 + 2 * 16 + 1];
    std::int32_t* src = in;
    std::int32_t* heap = nullptr;
    if (padded > sizeof in / sizeof in[0]) src = heap = new std::int32_t[padded];
    for (int i = 0; i < r; ++i) src[i] = values[0];
    std::memcpy(src + r, values, sizeof(std::int32_t) * length);
    for (std::size_t i = static_cast<std::size_t>(r) + length; i < padded; ++i) src[i] = values[length - 1];
    const int d = 2 * r + 1;
    // The window's sum (edges repeated) slides: exact in 64 bits.
    std::int64_t s = 0;
    for (int i = 0; i < d; ++i) s += src[i];
    for (int k = 0; k < length; ++k) {
        // Rounds half away from zero on both signs: s = −4 with d = 3 gives (−4 − 1)/3 = −1.
        values[k] = static_cast<std::int32_t>(s > 0 ? (s + d / 2) / d : (s - d / 2) / d);
        s += src[k + d] - static_cast<std::int64_t>(src[k]);
    }
    delete[] heap;
}

int CRank::curveAt(int i) const { return curve[clampIndex(i, 256)]; }
int CRank::gainAt(int i) const { return gain[clampIndex(i, 256)]; }

void CRank::Fill(int value) {
    for (auto& c : curve) c = value;
}

void CRank::Identity() {
    for (int i = 0; i < 256; ++i) curve[i] = i;
}

// Reads lowBin and highBin as LowPermille and HighPermille left them. With lowBin 10 and highBin
// 200, i = 105 maps to 95 × 255/190 = 127.
void CRank::LinearStretch() {
    const int range = highBin - lowBin;
    for (int i = 0; i < 256; ++i) {
        if (i <= lowBin)
            curve[i] = 0;
        else if (i >= highBin)
            curve[i] = 255;
        else  // lowBin < i < highBin, so range >= 2 here: never a division by 0
            curve[i] = (i - lowBin) * 255 / range;
    }
}

// Treats `curve` as histogram counts and returns the first bin from 0 whose running count reaches
// a/1000 of the total. With a total of 1000 and a = 5, that is the bin where 5 counts are reached.
// A threshold of 0 gives bin 0, and 255 is the result if it is never reached.
int CRank::LowPermille(int a) {
    const std::int64_t total = sumOf(curve);
    totalCount = clampedTotal(total);
    const std::int64_t threshold = static_cast<std::int64_t>(a) * total / 1000;
    std::int64_t run = 0;
    int k = 0;
    for (; k < 255; ++k) {
        run += curve[k];
        if (run >= threshold) break;
    }
    lowBin = k;
    return lowBin;
}

// The mirror of LowPermille, counting down from 255; a threshold of 0 gives 255, and 0 is the
// result if it is never reached.
int CRank::HighPermille(int a) {
    const std::int64_t total = sumOf(curve);
    totalCount = clampedTotal(total);
    const std::int64_t threshold = static_cast<std::int64_t>(a) * total / 1000;
    std::int64_t run = 0;
    int k = 255;
    for (; k > 0; --k) {
        run += curve[k];
        if (run >= threshold) break;
    }
    highBin = k;
    return highBin;
}

// Here `a` is a percent. A threshold of 0, from an empty histogram or a small a, returns 255. If
// the threshold is still not reached at bin 1, the result is 0, because bin 0 is never counted.
int CRank::topPercent(const std::int32_t* bins, int a) {
    const std::int64_t total = sumOf(bins);
    totalCount = clampedTotal(total);
    const std::int64_t threshold = static_cast<std::int64_t>(a) * total / 100;
    if (threshold == 0) return 255;
    std::int64_t run = 0;
    for (int k = 255; k >= 1; --k) {
        run += bins[k];
        if (run >= threshold) return k;
    }
    return 0;
}

int CRank::TopPercentBin(int a) { return topPercent(curve, a); }
int CRank::TopPercentGainBin(int a) { return topPercent(gain, a); }

// Returns a × peak / total; a = 1000 with a peak of 50 in a total of 200 gives 250.
int CRank::PeakShare(int a) {
    std::int32_t peak = 0;
    for (int i = 0; i < 256; ++i)
        if (curve[i] > peak) peak = curve[i];
    peakCount = peak;
    const std::int64_t total = sumOf(curve);
    totalCount = clampedTotal(total);
    if (total == 0) return 0;  // an empty histogram has no peak share
    return static_cast<int>(static_cast<std::int64_t>(a) * peak / total);
}

void CRank::SmoothCurve(int r) { boxFilter(curve, 256, r); }
void CRank::SmoothGain(int r) { boxFilter(gain, 256, r); }
void CRank::SmoothAngleWeights(int r) { boxFilter(angleWeights, 181, r); }

void CRank::CurveThrough(const CurvePoint* points, int n) {
    int v[256];
    lagrangeValues(points, n, 0, 256, v);
    for (int i = 0; i < 256; ++i) curve[i] = clampInt(v[i], 0, 255);
}

void CRank::GainThrough(const CurvePoint* points, int n) {
    int v[256];
    lagrangeValues(points, n, 0, 256, v);
    for (int i = 0; i < 256; ++i) gain[i] = clampInt(v[i], 0, 255);
}

// Only 0..127 are fitted; the upper half mirrors the lower, so curve[0] = 10 gives curve[255] =
// 245.
void CRank::OddCurveThrough(const CurvePoint* points, int n) {
    int v[128];
    lagrangeValues(points, n, 0, 128, v);
    for (int i = 0; i < 128; ++i) {
        curve[i] = clampInt(v[i], 0, 255);
        curve[255 - i] = 255 - curve[i];
    }
}

// Fills 181 weights centred on entry 90, with weight −v at 90 − i for +v at 90 + i.
void CRank::AngleWeightsThrough(const CurvePoint* points, int n) {
    int values[91];
    lagrangeValues(points, n, 0, 91, values);
    for (int i = 0; i <= 90; ++i) {
        const int v = clampInt(values[i], 0, 90);
        angleWeights[90 + i] = v;
        angleWeights[90 - i] = -v;
    }
}

// gain[k] = a × v[k] / 2048, so gain[0] and gain[1] are 0 and gain[255] = a. With a = 255,
// gain[16] = 255 × 1025/2048 → 127.
void CRank::LogGain(int a) {
    const std::int32_t* lg = logTable();
    for (int k = 0; k < 256; ++k) gain[k] = static_cast<std::int32_t>(static_cast<std::int64_t>(a) * lg[k] / 2048);
}

}  // namespace dy6t
