#pragma once
// The stages of the feature chain (order and planes in FeatureChain.h):
//
//   0 singular marks           129, 37 at 3..1; 38..41, 119..122 at 3   tag 10
//   1 block orientation smoothing  35 at 3; rewrites 32, 112 and 128     tag 11
//   2 orientation refinement   36 at 3..1; 117 at 3                       tag 12
//   3 orientation deviation    49, 48 at 3..1                             tag 13
//   4 ridge-distance votes     64..73 at 3..1                             tag 14
//   5 ridge period             56 at 3..1; 116, 118 at 3                  tag 15
//   6 ridge quality            145, 147, 57 at 3..1; 3..6 at 0            tag 16
//   7 foreground segmentation  128 flags at 3..1; 161, 162 cleared at 3..1 tag 17
//   8 enhancement, ridge map   5, 6, 3, 4 at 0; 161 classes, 163 at 1    tag 18
//   9 thinning                 3, 4 skeleton at 0; 164, 162 at 1          tag 19
//  10 minutiae                 176 list at 1; head quality and spacing   tag 20
//  11 ridge relations          179 section at 1; list reordered, 500 dpi tag 21
//
// Each body runs after the chain driver has checked its input plane, set its
// lifetime tag and released its own and later planes. Every body works down
// to the finest level it is given (the chain passes 1); every coarse-to-fine
// copy takes a finer pixel's parent (x >> k, y >> k), and every fine-to-coarse
// average clamps the children to their level.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/CBase.h"

namespace dy6t {

class Codex;

void singularMarkingStageBody(Codex& engine, int finestLevel);
void orientationSmoothingStageBody(Codex& engine, int finestLevel);
void orientationRefinementStageBody(Codex& engine, int finestLevel);
void orientationDeviationStageBody(Codex& engine, int finestLevel);
void ridgeDistanceStageBody(Codex& engine, int finestLevel);
void ridgePeriodStageBody(Codex& engine, int finestLevel);
void ridgeQualityStageBody(Codex& engine, int finestLevel);
void segmentationStageBody(Codex& engine, int finestLevel);
void enhancementStageBody(Codex& engine, int finestLevel);
void thinningStageBody(Codex& engine, int finestLevel);
void minutiaStageBody(Codex& engine, int finestLevel);
void ridgeRelationStageBody(Codex& engine, int finestLevel);

// Room of the minutia list: a fourteenth of the level-1 pixels, capped by the
// scan letter (255 for 'F' and 'L', 2550 for 'P' and 'S', none otherwise).
int minutiaCapacity(int level1Pixels, int scanLetter);

// Thrown when thinning does not settle within W0 + H0 passes (the engine's
// run fails rather than hangs).
constexpr int kThinningDoesNotSettle = -218;

// The plane (key, level) that an earlier stage must have left; throws -3 when
// it is missing (a stage run out of order).
std::uint8_t* inputPlane(Codex& engine, int key, int level);
// The plane (key, level), created when missing; throws -1 when the level has
// no free slot.
std::uint8_t* outputPlane(Codex& engine, int key, int level);
// outputPlane for a plane whose writer writes every byte before any is read:
// a fresh one is handed out uncleared.
std::uint8_t* wholeOutputPlane(Codex& engine, int key, int level);

// One step of a digital line, relative to the line's start.
struct LineOffset {
    int dx;
    int dy;
    std::ptrdiff_t offset;  // in a plane of the line's level
};
// The steps of the line of angle t and length L at `level` (recordLine): at
// most min(capacity, 16) - 1 of them, as a line record keeps room for its
// terminator. Moves the walker cursor P to null at (0, 0).
int lineSteps(Codex& engine, int t, int L, int level, LineOffset* out, int capacity);

// The rank mean of seven sorted values: their sum weighted by
// kRankWeight, plus kRankRounding, over kRankDivisor.
constexpr int kRankWeight[7] = {1, 1, 2, 4, 2, 1, 1};
constexpr int kRankRounding = 6;
constexpr int kRankDivisor = 12;

// A sorting network of seven: the same ascending order as any sort, with no
// data-dependent branches. order(lo, hi) leaves the smaller in lo; written
// out so that every form keeps the seven values in registers.
template <class T, class Order>
inline void sevenNetwork(T& v0, T& v1, T& v2, T& v3, T& v4, T& v5, T& v6, Order order) {
    order(v0, v6), order(v2, v3), order(v4, v5);
    order(v0, v2), order(v1, v4), order(v3, v6);
    order(v0, v1), order(v2, v5), order(v3, v4);
    order(v1, v2), order(v4, v6);
    order(v2, v3), order(v4, v5);
    order(v1, v2), order(v3, v4), order(v5, v6);
}

// Orders two scalars (the branch-free form of the network's step).
struct OrderScalar {
    template <class T>
    void operator()(T& lo, T& hi) const {
        const T a = lo, b = hi;
        lo = a < b ? a : b;
        hi = a < b ? b : a;
    }
};

// The rank mean (s0 + s1 + 2 s2 + 4 s3 + 2 s4 + s5 + s6 + 6) / 12 of seven
// bytes once sorted (they are sorted in place).
inline int rankMean7(std::uint8_t v[7]) {
    int s0 = v[0], s1 = v[1], s2 = v[2], s3 = v[3], s4 = v[4], s5 = v[5], s6 = v[6];
    sevenNetwork(s0, s1, s2, s3, s4, s5, s6, OrderScalar{});
    v[0] = static_cast<std::uint8_t>(s0), v[1] = static_cast<std::uint8_t>(s1), v[2] = static_cast<std::uint8_t>(s2);
    v[3] = static_cast<std::uint8_t>(s3), v[4] = static_cast<std::uint8_t>(s4), v[5] = static_cast<std::uint8_t>(s5);
    v[6] = static_cast<std::uint8_t>(s6);
    return (kRankWeight[0] * s0 + kRankWeight[1] * s1 + kRankWeight[2] * s2 + kRankWeight[3] * s3 +
            kRankWeight[4] * s4 + kRankWeight[5] * s5 + kRankWeight[6] * s6 + kRankRounding) /
           kRankDivisor;
}

#if defined(__SSE2__)
namespace ranklanes {

// The network's step over sixteen byte lanes.
struct OrderBytes {
    void operator()(__m128i& lo, __m128i& hi) const {
        const __m128i l = _mm_min_epu8(lo, hi);
        hi = _mm_max_epu8(lo, hi);
        lo = l;
    }
};

// sevenNetwork over sixteen byte lanes.
inline void sortSeven(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3, __m128i& v4, __m128i& v5, __m128i& v6) {
    sevenNetwork(v0, v1, v2, v3, v4, v5, v6, OrderBytes{});
}

template <bool kHigh>
inline __m128i widen(__m128i x) {
    return kHigh ? _mm_unpackhi_epi8(x, _mm_setzero_si128()) : _mm_unpacklo_epi8(x, _mm_setzero_si128());
}

// n / 12 for 0 <= n < 3072 (a rank sum) as the high half of a product.
constexpr int kTwelfth = 5462;
constexpr bool twelfthIsExact() {
    for (int n = 0; n < 3072; ++n)
        if (n * kTwelfth >> 16 != n / kRankDivisor) return false;
    return true;
}
static_assert(twelfthIsExact(), "the rank sums divide exactly");
static_assert(kRankWeight[0] == 1 && kRankWeight[1] == 1 && kRankWeight[2] == 2 && kRankWeight[3] == 4 &&
                  kRankWeight[4] == 2 && kRankWeight[5] == 1 && kRankWeight[6] == 1 && kRankRounding == 6,
              "the weights the lanes shift by");

// The rank sum of sorted values in eight sixteen-bit lanes, over 12.
template <bool kHigh>
inline __m128i meanHalf(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5, __m128i v6) {
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(widen<kHigh>(v0), widen<kHigh>(v1)), _mm_add_epi16(widen<kHigh>(v5), widen<kHigh>(v6))),
        _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(widen<kHigh>(v2), widen<kHigh>(v4)), 1),
                      _mm_add_epi16(_mm_slli_epi16(widen<kHigh>(v3), 2), _mm_set1_epi16(kRankRounding))));
    return _mm_mulhi_epu16(sum, _mm_set1_epi16(kTwelfth));
}

// rankMean7 of sixteen lanes.
inline __m128i rankMeans(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5, __m128i v6) {
    sortSeven(v0, v1, v2, v3, v4, v5, v6);
    return _mm_packus_epi16(meanHalf<false>(v0, v1, v2, v3, v4, v5, v6), meanHalf<true>(v0, v1, v2, v3, v4, v5, v6));
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace ranklanes
#endif

// rankMean7's network over kLanes independent lanes side by side: lane l
// of the seven rows is sorted on its own.
template <int kLanes>
inline void sortSevenLanes(std::uint8_t (&v)[7][kLanes]) {
    int l = 0;
#if defined(__SSE2__)
    for (; l + 16 <= kLanes; l += 16) {
        __m128i v0 = ranklanes::load(v[0] + l), v1 = ranklanes::load(v[1] + l), v2 = ranklanes::load(v[2] + l),
                v3 = ranklanes::load(v[3] + l), v4 = ranklanes::load(v[4] + l), v5 = ranklanes::load(v[5] + l),
                v6 = ranklanes::load(v[6] + l);
        ranklanes::sortSeven(v0, v1, v2, v3, v4, v5, v6);
        ranklanes::store(v[0] + l, v0), ranklanes::store(v[1] + l, v1), ranklanes::store(v[2] + l, v2);
        ranklanes::store(v[3] + l, v3), ranklanes::store(v[4] + l, v4), ranklanes::store(v[5] + l, v5);
        ranklanes::store(v[6] + l, v6);
    }
#endif
    for (; l < kLanes; ++l)
        sevenNetwork(v[0][l], v[1][l], v[2][l], v[3][l], v[4][l], v[5][l], v[6][l], OrderScalar{});
}

// mean[l] = rankMean7 of lane l of the seven rows (left as they are).
template <int kLanes>
inline void rankMeansOfLanes(const std::uint8_t (&v)[7][kLanes], std::uint8_t (&mean)[kLanes]) {
    int l = 0;
#if defined(__SSE2__)
    for (; l + 16 <= kLanes; l += 16)
        ranklanes::store(mean + l, ranklanes::rankMeans(ranklanes::load(v[0] + l), ranklanes::load(v[1] + l),
                                                        ranklanes::load(v[2] + l), ranklanes::load(v[3] + l),
                                                        ranklanes::load(v[4] + l), ranklanes::load(v[5] + l),
                                                        ranklanes::load(v[6] + l)));
#endif
    for (; l < kLanes; ++l) {
        std::uint8_t s[7] = {v[0][l], v[1][l], v[2][l], v[3][l], v[4][l], v[5][l], v[6][l]};
        mean[l] = static_cast<std::uint8_t>(rankMean7(s));
    }
}

// Calls fn(index) for every pixel of `fine` (one level below the parent's)
// whose parent is (x, y): the 2 x 2 pixels under it that exist.
template <class Fn>
void forEachChild(const Level& fine, int x, int y, Fn fn) {
    for (int cy = 2 * y; cy < 2 * y + 2 && cy < fine.height; ++cy)
        for (int cx = 2 * x; cx < 2 * x + 2 && cx < fine.width; ++cx)
            fn(static_cast<std::ptrdiff_t>(cy) * fine.width + cx);
}

// Ridge period classes 3..12 from ten votes v[0..9], entry j for class j + 3.
namespace period {
constexpr int kClasses = 10;
constexpr int kFirstClass = 3;
constexpr int kLastClass = 12;
constexpr int kDefaultClass = 7;

// q[i] = max(0, v[i] - m / 24), m the largest harmonic-weighted lower vote.
void suppressHarmonics(const int v[kClasses], int q[kClasses]);
// The class of the strongest of q[0..8], or 12 when q[9] is larger still;
// `current` is kept when q[0..8] are all <= 0 and q[9] does not exceed 0.
int pickPeriodClass(const int q[kClasses], int current);
// `cls` when v[cls - 3] is a local maximum of the votes, else 0.
int localPeakClass(const int v[kClasses], int cls);
// The votes weighted by closeness of their class to c: 1 at c, 0 from a
// class distance of (c + 1) * 90 / 240 on.
void reweightVotes(const int v[kClasses], int c, int q[kClasses]);
// pickPeriodClass of the votes reweighted for a class c of 3..12, current c.
int pickReweightedClass(const int v[kClasses], int c);
// orientedMean3x3(p, stride, orientation) of a byte plane, for an orientation
// byte.
int smoothedClass(const std::uint8_t* p, int stride, std::uint8_t orientation);
// out[x] = pickReweightedClass(votes of start + x, parents[x / 2]) for x <
// width, the votes of a pixel read from the ten planes at its index; the
// parents are classes 3..12.
void descendPeriodRow(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, const std::uint8_t* parents,
                      int width, std::uint8_t* out);
// 90 for a flat vote curve around the class, down to 0 for a sharp peak.
int periodUncertainty(const int v[kClasses], int cls);
int largestVote(const int v[kClasses]);
}  // namespace period

}  // namespace dy6t
