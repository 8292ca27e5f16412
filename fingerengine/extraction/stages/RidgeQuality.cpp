// Ridge quality: the period strength and the two uncertainties (of the period
// and of the orientation) make a signed reliability per block; every level
// takes the most pessimistic of twelve orientation-weighted local means of it,
// and its positive part is the ridge quality 0..63. The period filter index
// (8 * class - 24) goes down to level 1 beside it.
#include "fingerengine/extraction/stages/RidgeQuality.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/ByteLanes.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

namespace dy6t {

namespace {

constexpr int kReliability = plane::kScratchFirst;  // 240: before the minimum filter
constexpr int kFilterIndex = plane::kScratchFirst + 1;  // 241
constexpr int kOrientations = 12;                   // 0, 15, ..., 165 degrees

}  // namespace

int leastOrientedMean(const std::uint8_t* p, int stride, const OrientedWeights* w, int count) {
    // E + W, SE + NW, S + N, SW + NE: the axes of 0, 45, 90 and 135 degrees.
    const int pair[4] = {p[1] + p[-1], p[stride + 1] + p[-stride - 1], p[stride] + p[-stride],
                         p[stride - 1] + p[1 - stride]};
    const int centre = 32 * *p;
    int m = 255;
    for (int k = 0; k < count; ++k) {
        const OrientedWeights& o = w[k];
        const int sum = centre + o.axis[0] * pair[0] + o.axis[1] * pair[1] + o.axis[2] * pair[2] + o.axis[3] * pair[3];
        const int v = sum >= 0 ? (sum + o.total / 2) / o.total : -((-sum + o.total / 2) / o.total);
        m = v < m ? v : m;
    }
    return m;
}

namespace {

constexpr OrientedWeights kTwelve[kOrientations] = {
    computeOrientedWeights(0),   computeOrientedWeights(15),  computeOrientedWeights(30),
    computeOrientedWeights(45),  computeOrientedWeights(60),  computeOrientedWeights(75),
    computeOrientedWeights(90),  computeOrientedWeights(105), computeOrientedWeights(120),
    computeOrientedWeights(135), computeOrientedWeights(150), computeOrientedWeights(165)};

constexpr bool sharedTotalAndNoNegativeWeight() {
    for (const OrientedWeights& w : kTwelve) {
        if (w.total != kTwelve[0].total) return false;
        for (int a : w.axis)
            if (a < 0) return false;
    }
    return kTwelve[0].total > 0;
}
// With one total and no negative weight every sum of bytes is >= 0 and the
// rounded mean (sum + total / 2) / total never falls as the sum grows: the
// least mean is the mean of the least sum, and one division serves all twelve.
static_assert(sharedTotalAndNoNegativeWeight(), "the least of the means is the mean of the least sum");

template <std::size_t... K>
int leastTwelveSum(int centre, const int pair[4], std::index_sequence<K...>) {
    int m = centre + kTwelve[0].axis[0] * pair[0] + kTwelve[0].axis[1] * pair[1] + kTwelve[0].axis[2] * pair[2] +
            kTwelve[0].axis[3] * pair[3];
    ((m = std::min(m, centre + kTwelve[K].axis[0] * pair[0] + kTwelve[K].axis[1] * pair[1] +
                          kTwelve[K].axis[2] * pair[2] + kTwelve[K].axis[3] * pair[3])),
     ...);
    return m;
}

// Eight pixels side by side in unsigned 16-bit lanes: a weighted sum is at
// most total * 255 = 40800 and a sum of eight bytes at most 2040, so the
// lanes hold every sum exactly.
using Lanes8 = std::uint16_t __attribute__((vector_size(16)));
static_assert(kTwelve[0].total * 255 + kTwelve[0].total / 2 <= 0xFFFF, "sums fit 16-bit lanes");

inline Lanes8 lanesAt(const std::uint8_t* p) { return lanes::widened<Lanes8>(p); }
// Every lane stored is a byte value.
inline void storeBytes(std::uint8_t* p, Lanes8 v) { lanes::storeNarrowed(p, v); }
inline Lanes8 leastLanes(Lanes8 a, Lanes8 b) {
    const Lanes8 less = reinterpret_cast<Lanes8>(a < b);
    return (a & less) | (b & ~less);
}

// The twelve orientations fall into four groups closed under the mirrors
// about 90 degrees (180 - t: axes 45 and 135 swap weights) and about 45
// degrees (90 - t: axes 0 and 90 swap): {0, 90}, {15, 75, 105, 165},
// {30, 60, 120, 150}, {45, 135}. Over a group the sum splits into a part on
// axes 0 and 90 and one on 45 and 135 that vary independently, so its least
// is the least of each part's two forms, added: one sum per group instead of
// one per orientation.
constexpr OrientedWeights swapped(const OrientedWeights& w, int a, int b) {
    OrientedWeights s = w;
    s.axis[a] = w.axis[b];
    s.axis[b] = w.axis[a];
    return s;
}
constexpr bool sameAxes(const OrientedWeights& u, const OrientedWeights& v) {
    return u.axis[0] == v.axis[0] && u.axis[1] == v.axis[1] && u.axis[2] == v.axis[2] && u.axis[3] == v.axis[3];
}
constexpr bool closedUnderMirrors() {
    for (int k = 0; k < kOrientations; ++k) {
        if (!sameAxes(kTwelve[(kOrientations - k) % kOrientations], swapped(kTwelve[k], 1, 3))) return false;
        if (!sameAxes(kTwelve[(kOrientations + 6 - k) % kOrientations], swapped(kTwelve[k], 0, 2))) return false;
    }
    return true;
}
static_assert(closedUnderMirrors(), "orientation k mirrors to 12 - k and 6 - k");
// The groups {k, 12 - k, 6 - k, 6 + k} of orientations k = 0..3 (0, 15, 30
// and 45 degrees) hold all twelve.

// Each part (two axis weights at most 32 times two pair sums of at most 510)
// and the sum of both parts (the four weights add up to (total - 32) / 2 = 64)
// stay below 2^15: signed lanes hold them and take their least in one step.
using Signed8 = std::int16_t __attribute__((vector_size(16)));
static_assert((kTwelve[0].total - 32) / 2 * 510 < 0x8000, "parts fit signed 16-bit lanes");
inline Signed8 lesser(Signed8 a, Signed8 b) { return a < b ? a : b; }

// The least over a group of a part on axes a and b (pair sums u and v).
template <int K, int A, int B>
inline Signed8 leastPart(Signed8 u, Signed8 v) {
    constexpr auto wa = static_cast<std::int16_t>(kTwelve[K].axis[A]);
    constexpr auto wb = static_cast<std::int16_t>(kTwelve[K].axis[B]);
    if constexpr (wa == wb) return u * wa + v * wb;
    return lesser(u * wa + v * wb, u * wb + v * wa);
}

template <int K>
inline Signed8 leastGroupSum(const Signed8 pair[4]) {
    return leastPart<K, 0, 2>(pair[0], pair[2]) + leastPart<K, 1, 3>(pair[1], pair[3]);
}

// The least of the twelve weighted sums; the centre term, the same in all of
// them, is added to the least of the rest.
inline Lanes8 leastTwelveSums(Lanes8 centre, const Lanes8 pair[4]) {
    Signed8 p[4];
    for (int k = 0; k < 4; ++k) p[k] = reinterpret_cast<Signed8>(pair[k]);
    const Signed8 m =
        lesser(lesser(leastGroupSum<0>(p), leastGroupSum<1>(p)), lesser(leastGroupSum<2>(p), leastGroupSum<3>(p)));
    return centre + reinterpret_cast<Lanes8>(m);
}

// Eight pixels from p (reliability) and q (filter index) on.
[[gnu::always_inline]] inline void leastMeansOfEight(const std::uint8_t* p, const std::uint8_t* q, int W,
                                                     std::uint8_t* least, std::uint8_t* filterMean) {
    constexpr int total = kTwelve[0].total;
    const Lanes8 pair[4] = {lanesAt(p + 1) + lanesAt(p - 1), lanesAt(p + W + 1) + lanesAt(p - W - 1),
                            lanesAt(p + W) + lanesAt(p - W), lanesAt(p + W - 1) + lanesAt(p + 1 - W)};
    const Lanes8 sum = leastTwelveSums(lanesAt(p) * 32, pair);
    constexpr auto half = static_cast<std::uint16_t>(total / 2), divisor = static_cast<std::uint16_t>(total);
    storeBytes(least, leastLanes((sum + half) / divisor, Lanes8{} + 255));
    const Lanes8 around = lanesAt(q - W - 1) + lanesAt(q - W) + lanesAt(q - W + 1) + lanesAt(q - 1) + lanesAt(q + 1) +
                          lanesAt(q + W - 1) + lanesAt(q + W) + lanesAt(q + W + 1);
    storeBytes(filterMean, (around + 4) >> 3);
}

}  // namespace

void qualityOfRow(const std::uint8_t* least, int width, std::uint8_t* quality) {
    int x = 0;
    // Eight at a time: (l - 127) * 63 is at most 8064.
    for (; x + 8 <= width; x += 8) {
        const Lanes8 l = lanesAt(least + x);
        const Lanes8 above = (l - 127) & reinterpret_cast<Lanes8>(l > 127);
        storeBytes(quality + x, above * 63 / 127);
    }
    for (; x < width; ++x) {
        const int l = least[x];
        quality[x] = static_cast<std::uint8_t>((l > 127 ? l - 127 : 0) * 63 / 127);
    }
}

int leastOfTwelveOrientedMeans(const std::uint8_t* p, int stride) {
    const int pair[4] = {p[1] + p[-1], p[stride + 1] + p[-stride - 1], p[stride] + p[-stride],
                         p[stride - 1] + p[1 - stride]};
    constexpr int total = kTwelve[0].total;
    const int sum = leastTwelveSum(32 * *p, pair, std::make_index_sequence<kOrientations>{});
    return std::min(255, (sum + total / 2) / total);
}

void leastMeansOfRow(const std::uint8_t* rel, const std::uint8_t* index, int W, int x0, int x1, std::uint8_t* least,
                     std::uint8_t* filterMean) {
    int x = x0;
    for (; x + 8 <= x1; x += 8) leastMeansOfEight(rel + x, index + x, W, least + x, filterMean + x);
    if (x == x1) return;
    // A row of eight or more ends with the last eight pixels, some of them
    // formed again (to the same bytes: no output is an input).
    if (x1 - x0 >= 8) {
        x = x1 - 8;
        leastMeansOfEight(rel + x, index + x, W, least + x, filterMean + x);
        return;
    }
    for (; x < x1; ++x) {
        least[x] = static_cast<std::uint8_t>(leastOfTwelveOrientedMeans(rel + x, W));
        const std::uint8_t* q = index + x;
        const int sum = q[-W - 1] + q[-W] + q[-W + 1] + q[-1] + q[1] + q[W - 1] + q[W] + q[W + 1];
        filterMean[x] = static_cast<std::uint8_t>((sum + 4) >> 3);
    }
}

void spreadToFinerRow(const std::uint8_t* parents, int fineWidth, std::uint8_t* fine) {
    int x = 0;
#if defined(__SSE2__)
    // Eight parents, each byte doubled by interleaving them with themselves.
    for (; x + 16 <= fineWidth; x += 16) {
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(parents + x / 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fine + x), _mm_unpacklo_epi8(p, p));
    }
#endif
    for (; x < fineWidth; ++x) fine[x] = parents[x / 2];
}

void ridgeQualityStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L0 = e.level[0];
    const Level& L3 = e.level[3];
    e.setWindowToLevel(3);
    // The images the enhancement and the thinning fill.
    const std::size_t size0 = static_cast<std::size_t>(L0.size);
    std::memset(outputPlane(e, plane::kRidgeMap, 0), 255, size0);
    std::memset(outputPlane(e, plane::kRidgeMap2, 0), 255, size0);
    std::memset(outputPlane(e, plane::kBandPass, 0), 127, size0);
    std::memset(outputPlane(e, plane::kRankSmooth, 0), 127, size0);

    const std::uint8_t* strength = inputPlane(e, plane::kPeriodVote, 3);
    const std::uint8_t* uncertainty = inputPlane(e, plane::kPeriodUncertainty, 3);
    const std::uint8_t* disagreement = inputPlane(e, plane::kOrientationDisagreement, 3);
    const std::uint8_t* period = inputPlane(e, plane::kPeriodClass, 3);

    e.Fill(0);
    for (int i = 0; i < L3.size; ++i) ++e.curve[strength[i]];
    const int M = e.TopPercentBin(2) + 1;
    static const CurvePoint kStrength[3] = {{9, 0}, {60, 90}, {255, 255}};
    e.CurveThrough(kStrength, 3);
    e.SmoothCurve(7);

    std::uint8_t* reliability = outputPlane(e, kReliability, 3);
    std::uint8_t* filterIndex = outputPlane(e, kFilterIndex, 3);
    // The cosine's factor depends on the block only through its strength
    // byte: one division per byte value rather than one per block.
    int factorOf[256];
    for (int s = 0; s < 256; ++s) factorOf[s] = M * e.curve[clampInt(s * 255 / M, 0, 255)] / 255;
    for (int i = 0; i < L3.size; ++i) {
        const int u = 15 * uncertainty[i] + 11 * disagreement[i];
        int angle = u != 0 ? (u + 6) / 12 : 0;
        angle = angle > 180 ? 180 : angle;
        const int r = scaledCos(angle, factorOf[strength[i]]) / 2;
        reliability[i] = static_cast<std::uint8_t>(clampInt(r + 127, 0, 255));
        filterIndex[i] = static_cast<std::uint8_t>(8 * period[i] - 24);
    }

    for (int lv = 3; lv >= finest; --lv) {
        const Level& L = e.level[lv];
        const std::uint8_t* rel = inputPlane(e, kReliability, lv);
        const std::uint8_t* index = inputPlane(e, kFilterIndex, lv);
        std::uint8_t* least = outputPlane(e, plane::kRidgeReliability, lv);
        std::uint8_t* quality = outputPlane(e, plane::kRidgeQuality, lv);
        std::uint8_t* filterMean = outputPlane(e, plane::kPeriodFilterMean, lv);
        const int W = L.width;
        for (int y = 0; y < L.height; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
            auto outside = [&](int x) {
                const std::ptrdiff_t i = row + x;
                least[i] = static_cast<std::uint8_t>(127 + (rel[i] - 127) * 21 / 25);
                filterMean[i] = index[i];
            };
            if (y > 0 && y < L.height - 1 && W > 2) {
                outside(0);
                leastMeansOfRow(rel + row, index + row, W, 1, W - 1, least + row, filterMean + row);
                outside(W - 1);
            } else {
                for (int x = 0; x < W; ++x) outside(x);
            }
            qualityOfRow(least + row, W, quality + row);
        }
        if (lv == finest) break;
        const Level& F = e.level[lv - 1];
        std::uint8_t* fineRel = outputPlane(e, kReliability, lv - 1);
        std::uint8_t* fineIndex = outputPlane(e, kFilterIndex, lv - 1);
        // Every finer pixel takes its parent's values: finer row fy spreads
        // row fy / 2.
        for (int fy = 0; fy < F.height; ++fy) {
            const std::ptrdiff_t parent = static_cast<std::ptrdiff_t>(fy / 2) * W;
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(fy) * F.width;
            spreadToFinerRow(least + parent, F.width, fineRel + row);
            spreadToFinerRow(filterMean + parent, F.width, fineIndex + row);
        }
    }

    for (int lv = finest; lv <= 3; ++lv) {
        e.releasePlane(kReliability, lv);
        e.releasePlane(kFilterIndex, lv);
    }
}

}  // namespace dy6t
