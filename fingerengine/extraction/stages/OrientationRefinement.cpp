// Orientation refinement: every block's orientation is estimated again from
// the saved level-0 gradients, each pixel weighed by how well its gradient
// agrees with the smoothed block orientation (or with the direction of the
// singular point it belongs to), and carried down to level 1 with an
// orientation-weighted 3 x 3 smoothing of the doubled-angle vectors.
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kVectorX = plane::kScratchFirst;      // 240
constexpr int kVectorY = plane::kScratchFirst + 1;  // 241

// A pixel adds w cos^4 f along and w sin^4 f across (GradientAgreement::add),
// which for the stage's weights (0..255) and differences (0..90) are bytes
// that depend on nothing else: formed once, when the library loads (at
// compile time the table takes more evaluation steps than some compilers
// allow). Both bytes of a term share one word, along in the low half and
// across in the high half, so that the sums of up to 257 pixels (at most
// 65535 each) are taken with one addition per pixel.
constexpr int kTabledWeights = 256;
constexpr int kPackedPixels = 257;
struct AgreementTerms {
    std::uint32_t packed[91][kTabledWeights] = {};
    AgreementTerms() {
        for (int f = 0; f <= 90; ++f)
            for (int w = 0; w < kTabledWeights; ++w) {
                const auto along = static_cast<std::uint32_t>(scaleSignedCos2(f, scaleSignedCos2(f, w)));
                const auto across = static_cast<std::uint32_t>(scaleSignedSin2(f, scaleSignedSin2(f, w)));
                packed[f][w] = along | across << 16;
            }
    }
};
const AgreementTerms kAgreementTerms{};

inline void addTabledTerms(GradientAgreement& g, int f, int w) {
    const std::uint32_t terms = kAgreementTerms.packed[f][w];
    g.along += terms & 0xFFFF;
    g.across += terms >> 16;
    g.keepLargest(w);
}

inline int halfLevelVectorAngle(int X, int Y) {
    const unsigned ix = static_cast<unsigned>(X + 127), iy = static_cast<unsigned>(Y + 127);
    if (ix < 256u && iy < 256u) return kLevelVectors.entry[ix][iy] & 0xFF;
    return vectorAngle(X, Y) / 2;
}

}  // namespace

void addTabledAgreement(GradientAgreement& g, int f, int w) { addTabledTerms(g, f, w); }

int halfVectorAngle(int X, int Y) { return halfLevelVectorAngle(X, Y); }

void halfVectorAnglesInRow(const std::int16_t* X, const std::int16_t* Y, int n, std::uint8_t* out) {
    int k = 0;
#if defined(__SSE2__)
    const std::uint16_t* const entries = &kLevelVectors.entry[0][0];
    const __m128i bias = _mm_set1_epi16(127), zero = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i ix = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X + k)), bias);
        const __m128i iy = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + k)), bias);
        // Both biased components in 0..255, as 16-bit lanes (one that
        // wraps sets high bits too): the table's row ix, column iy.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(ix, iy), _mm_set1_epi16(-256)), zero)) !=
            0xFFFF) {
            for (int j = k; j < k + 8; ++j) out[j] = static_cast<std::uint8_t>(halfLevelVectorAngle(X[j], Y[j]));
            continue;
        }
        alignas(16) std::uint16_t at[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_or_si128(_mm_slli_epi16(ix, 8), iy));
        for (int j = 0; j < 8; ++j) out[k + j] = static_cast<std::uint8_t>(entries[at[j]] & 0xFF);
    }
#endif
    for (; k < n; ++k) out[k] = static_cast<std::uint8_t>(halfLevelVectorAngle(X[k], Y[k]));
}

namespace {

#if defined(__SSE2__)
// What the means need of a pixel's orientation, as 16-bit lanes: the four
// axis weights, half the total and the total's 16-bit reciprocal
// m = ceil(2^23 / total). With 128 < total < 256 a mean's |sum| stays below
// 2^15 (at most 32 128 + 256 (total - 32) / 2) and floor(n m / 2^23) is
// n / total for every n below 2^23 / total, far above |sum| + total / 2.
struct MeanLanes {
    alignas(16) std::int16_t lane[256][8] = {};
    bool usable = true;
    MeanLanes() {
        for (int o = 0; o < 256; ++o) {
            const OrientedWeights w = computeOrientedWeights(o);
            usable = usable && w.total > 128 && w.total < 256;
            for (int k = 0; k < 4; ++k) lane[o][k] = static_cast<std::int16_t>(w.axis[k]);
            lane[o][4] = static_cast<std::int16_t>(w.total / 2);
            lane[o][5] = static_cast<std::int16_t>(static_cast<std::uint16_t>(((1 << 23) + w.total - 1) / w.total));
        }
    }
};
const MeanLanes kMeanLanes{};

// The lanes of eight pixels' orientations, one vector per lane kind.
struct EightWeights {
    __m128i axis[4], half, reciprocal;
};
inline EightWeights gatherWeights(const std::uint8_t* orientation) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMeanLanes.lane[orientation[k]]));
    // An 8 x 8 transpose of 16-bit lanes (the last two lanes unused).
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i a2 = _mm_unpacklo_epi16(v[4], v[5]), a3 = _mm_unpacklo_epi16(v[6], v[7]);
    const __m128i c0 = _mm_unpackhi_epi16(v[0], v[1]), c1 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i c2 = _mm_unpackhi_epi16(v[4], v[5]), c3 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpacklo_epi32(a2, a3);
    const __m128i b2 = _mm_unpackhi_epi32(a0, a1), b3 = _mm_unpackhi_epi32(a2, a3);
    const __m128i d0 = _mm_unpacklo_epi32(c0, c1), d1 = _mm_unpacklo_epi32(c2, c3);
    EightWeights w;
    w.axis[0] = _mm_unpacklo_epi64(b0, b1);
    w.axis[1] = _mm_unpackhi_epi64(b0, b1);
    w.axis[2] = _mm_unpacklo_epi64(b2, b3);
    w.axis[3] = _mm_unpackhi_epi64(b2, b3);
    w.half = _mm_unpacklo_epi64(d0, d1);
    w.reciprocal = _mm_unpackhi_epi64(d0, d1);
    return w;
}

// orientedMean3x3(p + k, W, w, 127) for k = 0..7.
[[gnu::always_inline]] inline __m128i eightMeans(const std::uint8_t* p, int W, const EightWeights& w) {
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](std::ptrdiff_t offset) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + offset)), zero);
    };
    const __m128i twice = _mm_set1_epi16(2 * 127);
    const auto pair = [&](std::ptrdiff_t a, std::ptrdiff_t b) { return _mm_sub_epi16(_mm_add_epi16(load(a), load(b)), twice); };
    __m128i sum = _mm_slli_epi16(_mm_sub_epi16(load(0), _mm_set1_epi16(127)), 5);
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(w.axis[0], pair(1, -1)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(w.axis[1], pair(W + 1, -W - 1)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(w.axis[2], pair(W, -W)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(w.axis[3], pair(W - 1, 1 - W)));
    const __m128i sign = _mm_srai_epi16(sum, 15);
    const __m128i n = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(sum, sign), sign), w.half);
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(n, w.reciprocal), 7);
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}
#endif

}  // namespace

void orientedMeansInRow(const std::uint8_t* vx, const std::uint8_t* vy, const std::uint8_t* orientation, int W,
                        std::ptrdiff_t at, int n, std::int16_t* X, std::int16_t* Y) {
    int k = 0;
#if defined(__SSE2__)
    if (kMeanLanes.usable)
        for (; k + 8 <= n; k += 8) {
            const std::ptrdiff_t i = at + k;
            const EightWeights w = gatherWeights(orientation + i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(X + k), eightMeans(vx + i, W, w));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + k), eightMeans(vy + i, W, w));
        }
#endif
    for (; k < n; ++k) {
        const std::ptrdiff_t i = at + k;
        const OrientedWeights& w = orientedWeights(orientation[i]);
        X[k] = static_cast<std::int16_t>(orientedMean3x3(vx + i, W, w, 127));
        Y[k] = static_cast<std::int16_t>(orientedMean3x3(vy + i, W, w, 127));
    }
}

#if defined(__SSE2__)
namespace {

// The four largest weights seen by each of eight 16-bit lanes, in order
// (largest[0] >= ... >= largest[3] lane by lane): a vector of weights goes
// down the four as an insertion does, by max and min, without a branch.
struct FourLargestInLanes {
    __m128i largest[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    void insert(__m128i v) {
        for (__m128i& l : largest) {
            const __m128i larger = _mm_max_epi16(l, v);
            v = _mm_min_epi16(l, v);
            l = larger;
        }
    }
    // Each lane's four merged with those kBytes above: of two lists in
    // order, max(a[k], b[3 - k]) are the four largest, rising then falling,
    // which two rounds of exchanges put in order.
    template <int kBytes>
    void mergeLanes() {
        __m128i c[4];
        for (int k = 0; k < 4; ++k) c[k] = _mm_max_epi16(largest[k], _mm_srli_si128(largest[3 - k], kBytes));
        const auto exchange = [&c](int i, int j) {
            const __m128i larger = _mm_max_epi16(c[i], c[j]);
            c[j] = _mm_min_epi16(c[i], c[j]);
            c[i] = larger;
        };
        exchange(0, 2);
        exchange(1, 3);
        exchange(0, 1);
        exchange(2, 3);
        for (int k = 0; k < 4; ++k) largest[k] = c[k];
    }
    // The four largest of all lanes, largest first.
    void write(int four[4]) {
        mergeLanes<8>();
        mergeLanes<4>();
        mergeLanes<2>();
        for (int k = 0; k < 4; ++k) four[k] = _mm_cvtsi128_si32(largest[k]) & 0xFFFF;
    }
};

}  // namespace
#endif

void addBlockAgreement(GradientAgreement& g, const std::uint8_t* angle, const std::uint8_t* magnitude,
                       const int weight[256], int stride, int x0, int y0, int x1, int y1, int reference) {
    // The distance of 2 angle from the reference, which a whole turn does
    // not change, is the shared table's fold of their difference.
    const std::uint8_t* const distanceTo = kDoubledAngleDistances.distance + 359 - wrapAngle(reference);
    // A local copy keeps the four largest weights out of the caller's state.
    GradientAgreement h = g;
    std::uint32_t sums = 0;
#if defined(__SSE2__)
    // The four largest of a set do not depend on the order its weights come
    // in: eight pixels at a time go into lanes, which are merged at the end
    // and put after the earlier largest. The lanes start at 0, which adds
    // nothing, as the largest (weights) are never below 0.
    FourLargestInLanes lanes;
#endif
    const auto addPixels = [&](auto packed) {
        for (int y = y0; y < y1; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * stride + x0;
            const std::uint8_t* a = angle + row;
            const std::uint8_t* m = magnitude + row;
            // The sums of one pixel; its weight.
            const auto add = [&](int k) {
                const int w = weight[m[k]];
                const std::uint32_t terms = kAgreementTerms.packed[distanceTo[2 * std::ptrdiff_t{a[k]}]][w];
                if (decltype(packed)::value) {
                    sums += terms;
                } else {
                    h.along += terms & 0xFFFF;
                    h.across += terms >> 16;
                }
                return w;
            };
            int x = x0;
#if defined(__SSE2__)
            for (; x + 8 <= x1; x += 8, m += 8, a += 8) {
                // Two independent halves of four lanes each.
                __m128i low = _mm_cvtsi32_si128(add(0)), high = _mm_cvtsi32_si128(add(4));
                low = _mm_insert_epi16(low, add(1), 1);
                high = _mm_insert_epi16(high, add(5), 1);
                low = _mm_insert_epi16(low, add(2), 2);
                high = _mm_insert_epi16(high, add(6), 2);
                low = _mm_insert_epi16(low, add(3), 3);
                high = _mm_insert_epi16(high, add(7), 3);
                lanes.insert(_mm_unpacklo_epi64(low, high));
            }
#endif
            for (; x < x1; ++x, ++m, ++a) h.keepLargest(add(0));
        }
    };
    if ((x1 - x0) * (y1 - y0) <= kPackedPixels)
        addPixels(std::true_type{});
    else
        addPixels(std::false_type{});
    h.along += sums & 0xFFFF;
    h.across += sums >> 16;
#if defined(__SSE2__)
    int four[4];
    lanes.write(four);
    for (int k = 0; k < 4; ++k) h.keepLargest(four[k]);
#endif
    g = h;
}

namespace {

struct RefineState {
    const std::uint8_t* gradientAngle;  // 272 at level 0
    const std::uint8_t* magnitude;      // 273 at level 0
    const std::uint8_t* smoothed;       // 35
    const std::uint8_t* mark;           // 129
    const std::uint8_t* direction;      // 37
    const std::uint8_t* axisAngle[4];
    const std::uint8_t* axisStrength[4];
    std::uint8_t* refined;       // 36
    std::uint8_t* disagreement;  // 117
    std::uint8_t* vx;            // 240 at level 3
    std::uint8_t* vy;            // 241 at level 3
    int M;                       // saved high-magnitude level
    int gainM;                   // B[M]
    int weight[256];             // a pixel's weight per magnitude byte
    bool tabled;                 // every weight is 0..255
    int weightedFrom;            // the least magnitude byte of weight not 0 (256: none)
    int reference;               // expected gradient direction of the block
    GradientAgreement gradients;
    int cosineOfTwice[91];       // q13Cos(2 d), d = 0..90
};

void startBlock(RefineState& s, std::ptrdiff_t i) {
    const int orientation = s.smoothed[i];
    // How much of the four axis measurements disagrees with the orientation.
    int neg = 0, pos = 0;
    for (int k = 0; k < 4; ++k) {
        // scaledCos(2 d, strength), the cosine read from the stage's table.
        const int d = orientationDistance(s.axisAngle[k][i], orientation);
        const int p = q13Round(static_cast<std::int64_t>(s.axisStrength[k][i]) * s.cosineOfTwice[d]);
        if (p <= 0)
            neg -= p;
        else
            pos += p;
    }
    const int total = neg + pos == 0 ? 1 : neg + pos;
    s.disagreement[i] = static_cast<std::uint8_t>((90 * neg + total / 2) / total);
    s.gradients.reset();
    const int mark = s.mark[i];
    s.reference = (mark == kWhorl || mark == kCore) ? 2 * s.direction[i] : orientation + 90;
}

// One block's level-0 pixels off the outermost ring of the level.
void accumulatePixels(const Codex& e, RefineState& s, int cellX, int cellY, int f) {
    const Level& L0 = e.level[0];
    const int x0 = cellX > 1 ? cellX : 1, x1 = cellX + f < L0.width - 1 ? cellX + f : L0.width - 1;
    const int y0 = cellY > 1 ? cellY : 1, y1 = cellY + f < L0.height - 1 ? cellY + f : L0.height - 1;
    if (s.tabled) {
        // A weight of 0 adds nothing: the rows at either end whose weights
        // are all 0 are left out.
        if (s.weightedFrom > 255) return;
        int top, bottom;
        weightedEndRows(s.magnitude, L0.width, L0.size, s.weightedFrom, x0, y0, x1, y1, top, bottom);
        if (top < bottom)
            addBlockAgreement(s.gradients, s.gradientAngle, s.magnitude, s.weight, L0.width, x0, top, x1, bottom,
                              s.reference);
        return;
    }
    for (int y = y0; y < y1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L0.width;
        for (int x = x0; x < x1; ++x) {
            const std::ptrdiff_t i = row + x;
            const int w = s.weight[s.magnitude[i]];
            s.gradients.add(orientationDistance(2 * s.gradientAngle[i], s.reference), w);
        }
    }
}

void finishBlock(RefineState& s, std::ptrdiff_t i) {
    const int orientation = s.smoothed[i];
    s.refined[i] = static_cast<std::uint8_t>(orientation);
    int k = 90, t = orientation;
    switch (s.mark[i]) {
    case kWhorl: k = 85; t = 2 * s.direction[i] + 90; break;
    case kCore: t = 2 * s.direction[i] + 90; break;
    case kDelta: k = 75; break;
    default: break;
    }
    const GradientAgreement& g = s.gradients;
    const std::int64_t total = g.along + g.across > 1 ? g.along + g.across : 1;
    const int conf = scaleSignedCos2(static_cast<int>(g.across * k / total), g.largest[3]) + 7;
    s.vx[i] = static_cast<std::uint8_t>(clampInt(scaledCos(2 * t, conf) / 2 + 127, 0, 255));
    s.vy[i] = static_cast<std::uint8_t>(clampInt(scaledSin(2 * t, conf) / 2 + 127, 0, 255));
}

}  // namespace

void orientationRefinementStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    RefineState s{};
    s.gradientAngle = inputPlane(e, plane::kSavedGradientAngle, 0);
    s.magnitude = inputPlane(e, plane::kSavedGradientMagnitude, 0);
    s.smoothed = inputPlane(e, plane::kSmoothedOrientation, 3);
    s.mark = inputPlane(e, plane::kSingularMark, 3);
    s.direction = inputPlane(e, plane::kSingularDirection, 3);
    for (int k = 0; k < 4; ++k) {
        s.axisAngle[k] = inputPlane(e, plane::kAxisAngleFirst + k, 3);
        s.axisStrength[k] = inputPlane(e, plane::kAxisStrengthFirst + k, 3);
    }
    s.refined = outputPlane(e, plane::kRefinedOrientation, 3);
    s.disagreement = outputPlane(e, plane::kOrientationDisagreement, 3);
    s.vx = outputPlane(e, kVectorX, 3);
    s.vy = outputPlane(e, kVectorY, 3);

    for (int d = 0; d <= 90; ++d) s.cosineOfTwice[d] = q13Cos(2 * d);

    static const CurvePoint kWeight[3] = {{9, 0}, {60, 90}, {255, 255}};
    e.CurveThrough(kWeight, 3);
    e.SmoothCurve(7);
    e.LogGain(255);
    // M can be 256 while the gain table ends at 255: the division keeps M.
    s.M = clampInt(e.highMagnitudeLevel, 1, 256);
    s.gainM = e.gainAt(s.M);
    s.tabled = true;
    for (int m = 0; m < 256; ++m) {
        const int a = clampInt(m * 256 / s.M, 0, 255);
        s.weight[m] = asr32(e.curve[a] * s.gainM, 8);
        s.tabled = s.tabled && s.weight[m] >= 0 && s.weight[m] < kTabledWeights;
    }
    s.weightedFrom = 0;
    while (s.weightedFrom < 256 && s.weight[s.weightedFrom] == 0) ++s.weightedFrom;

    const Level& L3 = e.level[3];
    const int f = L3.scale / e.level[0].scale;
    forEachBlockCell(e, [&](int x, int y, int cellX, int cellY) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
        startBlock(s, i);
        accumulatePixels(e, s, cellX, cellY, f);
        finishBlock(s, i);
    });

    for (int lv = 3; lv > finest; --lv) {
        const Level& L = e.level[lv];
        const Level& F = e.level[lv - 1];
        const std::uint8_t* vx = inputPlane(e, kVectorX, lv);
        const std::uint8_t* vy = inputPlane(e, kVectorY, lv);
        const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, lv);
        std::uint8_t* fineOrientation = outputPlane(e, plane::kRefinedOrientation, lv - 1);
        std::uint8_t* fineX = outputPlane(e, kVectorX, lv - 1);
        std::uint8_t* fineY = outputPlane(e, kVectorY, lv - 1);
        std::uint8_t* const fine[3] = {fineOrientation, fineX, fineY};
        forEachLevelVectorRun(L, vx, vy, orientation,
                              [&](int x, int y, int n, const std::int16_t* X, const std::int16_t* Y) {
                                  std::uint8_t o[kLevelVectorRun], bx[kLevelVectorRun], by[kLevelVectorRun];
                                  halfVectorAnglesInRow(X, Y, n, o);
                                  for (int k = 0; k < n; ++k) {
                                      bx[k] = static_cast<std::uint8_t>(clampInt(X[k] + 127, 0, 255));
                                      by[k] = static_cast<std::uint8_t>(clampInt(Y[k] + 127, 0, 255));
                                  }
                                  const std::uint8_t* const values[3] = {o, bx, by};
                                  setChildRunInRowOrder(F, L.width, x, y, n, values, fine);
                              });
    }
    {
        // The finest level keeps the smoothed orientation itself; each pixel's
        // smoothing reads only its own orientation, so it is done in place.
        const Level& L = e.level[finest];
        const std::uint8_t* vx = inputPlane(e, kVectorX, finest);
        const std::uint8_t* vy = inputPlane(e, kVectorY, finest);
        std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, finest);
        forEachLevelVectorRun(L, vx, vy, orientation,
                              [&](int x, int y, int n, const std::int16_t* X, const std::int16_t* Y) {
                                  halfVectorAnglesInRow(X, Y, n,
                                                        orientation + static_cast<std::ptrdiff_t>(y) * L.width + x);
                              });
    }

    for (int lv = finest; lv <= 3; ++lv) {
        e.releasePlane(kVectorX, lv);
        e.releasePlane(kVectorY, lv);
    }
    e.releasePlane(plane::kSavedGradientAngle, 0);
    e.releasePlane(plane::kSavedGradientMagnitude, 0);
}

}  // namespace dy6t
