// Ridge period: from the ten ridge-distance votes every block chooses a
// period class (the ridge-to-ridge distance in working pixels, 3..12); classes
// that disagree with their neighbourhood are rejected, holes are filled from
// the neighbours, and the classes are carried down to level 1, where each
// pixel picks among its own votes near its parent's smoothed class.
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/ByteLanes.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/PeriodRows.h"

namespace dy6t {

namespace period {

namespace {

// Harmonic weights: H[i][j] for a class index i and a lower class index j
// whose distance is about a half or a third of i's.
constexpr int kHarmonic[kClasses][kClasses] = {
    {0},         {0},          {0},          {9},          {16},
    {16, 9},     {16, 16},     {16, 16, 9},  {16, 16, 16}, {16, 16, 16, 9},
};

}  // namespace

void suppressHarmonics(const int v[kClasses], int q[kClasses]) {
    // Unrolled, the weights are constants and the zero ones drop out.
#pragma GCC unroll 10
    for (int i = 0; i < kClasses; ++i) {
        int m = 0;
#pragma GCC unroll 10
        for (int j = 0; j < i; ++j)
            if (kHarmonic[i][j] != 0 && kHarmonic[i][j] * v[j] > m) m = kHarmonic[i][j] * v[j];
        const int s = v[i] - m / 24;
        q[i] = s > 0 ? s : 0;
    }
}

int pickPeriodClass(const int q[kClasses], int current) {
    int r = q[0] > 0 ? q[0] : 0;
    for (int j = 1; j < kClasses - 1; ++j) r = q[j] > r ? q[j] : r;
    if (q[kClasses - 1] > r) return kLastClass;
    if (r <= 0) return current;  // every one of q[0..8] is <= 0
    for (int j = 0; j < kClasses - 1; ++j)
        if (q[j] >= r) return j + kFirstClass;
    return current;
}

int localPeakClass(const int v[kClasses], int cls) {
    if (cls < kFirstClass || cls > kLastClass) return 0;
    const int i = cls - kFirstClass;
    if (cls < kLastClass && v[i] < v[i + 1]) return 0;
    if (cls > kFirstClass && v[i] < v[i - 1]) return 0;
    return cls;
}

namespace {

// The closeness angle of class j + 3 to class c.
int closenessAngle(int j, int c) {
    int x = (j + kFirstClass - c) * 240 / (c + 1);
    x = x < 0 ? -x : x;
    x = x > 90 ? 90 : x;
    return scaledSin(x, x);
}

// The cosine factors of the closeness angles for the period classes, which
// are all the stage passes; computed once.
struct CloseFactors {
    std::int32_t of[kLastClass - kFirstClass + 1][kClasses];
    CloseFactors() {
        for (int c = kFirstClass; c <= kLastClass; ++c)
            for (int j = 0; j < kClasses; ++j) of[c - kFirstClass][j] = q13Cos(closenessAngle(j, c));
    }
};

const CloseFactors& closeFactors() {
    static const CloseFactors kFactors;
    return kFactors;
}

}  // namespace

void reweightVotes(const int v[kClasses], int c, int q[kClasses]) {
    if (c >= kFirstClass && c <= kLastClass) {
        const std::int32_t* f = closeFactors().of[c - kFirstClass];
        for (int j = 0; j < kClasses; ++j) q[j] = q13Round(static_cast<std::int64_t>(v[j]) * f[j]);
        return;
    }
    for (int j = 0; j < kClasses; ++j) q[j] = scaledCos(closenessAngle(j, c), v[j]);
}

namespace {

// The largest of 0 and q[0..8] is kept while the votes are weighted (the
// weighted votes stay scalars: no array of them is read back whole).
template <class Vote>
inline int pickReweighted(Vote vote, int c, const CloseFactors& factors) {
    const std::int32_t* f = factors.of[c - kFirstClass];
    int q[kClasses - 1];
    int r = 0;
    for (int j = 0; j < kClasses - 1; ++j) {
        q[j] = q13Round(static_cast<std::int64_t>(vote(j)) * f[j]);
        r = q[j] > r ? q[j] : r;
    }
    if (q13Round(static_cast<std::int64_t>(vote(kClasses - 1)) * f[kClasses - 1]) > r) return kLastClass;
    if (r <= 0) return c;
    for (int j = 0; j < kClasses - 1; ++j)
        if (q[j] >= r) return j + kFirstClass;
    return c;
}

}  // namespace

int pickReweightedClass(const int v[kClasses], int c) {
    return pickReweighted([v](int j) { return v[j]; }, c, closeFactors());
}

namespace {

// Eight finer pixels side by side in signed 16-bit lanes, two under each of
// four parents. A factor is a cosine of 0..90 degrees in Q13 (0..8192) and a
// vote a byte, so with the vote taken 16 times both operands lie in 0..2^15 - 1
// and the high half of their product is floor(vote * factor / 4096); one more
// halving, rounded up, is q13Round(vote * factor) = (p + 4096) >> 13, a byte.
using Lanes8 = std::int16_t __attribute__((vector_size(16)));
using Wide8 = std::int32_t __attribute__((vector_size(32)));

inline Lanes8 highHalfOfProduct(Lanes8 a, Lanes8 b) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes8>(_mm_mulhi_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    return __builtin_convertvector((__builtin_convertvector(a, Wide8) * __builtin_convertvector(b, Wide8)) >> 16,
                                   Lanes8);
#endif
}

using Words4 = std::uint32_t __attribute__((vector_size(16)));

// The factors of every class, each in both halves of a 32-bit word, padded
// to three groups of four.
constexpr int kPaddedClasses = 12;
struct PairedFactors {
    alignas(16) std::uint32_t of[kLastClass - kFirstClass + 1][kPaddedClasses];
    explicit PairedFactors(const CloseFactors& f) : of{} {
        for (int c = 0; c <= kLastClass - kFirstClass; ++c)
            for (int j = 0; j < kClasses; ++j) of[c][j] = static_cast<std::uint32_t>(f.of[c][j]) * 0x10001u;
    }
};

const PairedFactors& pairedFactors() {
    static const PairedFactors kPaired(closeFactors());
    return kPaired;
}

// The factors of four parents for the votes 4g..4g + 3, one vector per vote
// with each parent's factor in its two lanes: a 4 x 4 transposition.
inline void factorGroup(const std::uint32_t* const rows[4], int g, Lanes8 out[4]) {
    Words4 w[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) std::memcpy(&w[k], rows[k] + 4 * g, sizeof w[k]);
    const Words4 t0 = __builtin_shufflevector(w[0], w[1], 0, 4, 1, 5);
    const Words4 t1 = __builtin_shufflevector(w[0], w[1], 2, 6, 3, 7);
    const Words4 t2 = __builtin_shufflevector(w[2], w[3], 0, 4, 1, 5);
    const Words4 t3 = __builtin_shufflevector(w[2], w[3], 2, 6, 3, 7);
    out[0] = reinterpret_cast<Lanes8>(__builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    out[1] = reinterpret_cast<Lanes8>(__builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    out[2] = reinterpret_cast<Lanes8>(__builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    out[3] = reinterpret_cast<Lanes8>(__builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

inline Lanes8 largest(Lanes8 a, Lanes8 b) { return a > b ? a : b; }

// The factors of the four parents from `parents` on, transposed for eight
// finer pixels: f[j] holds each parent's factor of vote j in its two lanes.
[[gnu::always_inline]] inline void factorsOfEight(const std::uint8_t* parents, const PairedFactors& paired,
                                                  Lanes8 f[kPaddedClasses]) {
    const std::uint32_t* const rows[4] = {paired.of[parents[0] - kFirstClass], paired.of[parents[1] - kFirstClass],
                                          paired.of[parents[2] - kFirstClass], paired.of[parents[3] - kFirstClass]};
#pragma GCC unroll 3
    for (int g = 0; g < kPaddedClasses / 4; ++g) factorGroup(rows, g, f + 4 * g);
}

// Eight finer pixels from c on, under the four parents from `parents` on,
// whose factors are f.
[[gnu::always_inline]] inline Lanes8 pickEight(const std::uint8_t* const votes[kClasses], std::ptrdiff_t c,
                                               const std::uint8_t* parents, const Lanes8 f[kPaddedClasses]) {
    auto reweighted = [&](int j) {
        const Lanes8 v = lanes::widened<Lanes8>(votes[j] + c) << 4;
        return (highHalfOfProduct(v, f[j]) + 1) >> 1;
    };
    // A weighted vote is a byte, so 16 q[j] + 15 - j orders the votes by size
    // and equal ones by their index, the first first: the largest key holds
    // the largest of q[0..8] (every q is >= 0) and the first j that reaches it.
    Lanes8 key = reweighted(0) << 4 | 15;
#pragma GCC unroll 8
    for (int j = 1; j < kClasses - 1; ++j) key = largest(key, reweighted(j) << 4 | static_cast<std::int16_t>(15 - j));
    const Lanes8 r = key >> 4;
    const Lanes8 first = static_cast<std::int16_t>(15 + kFirstClass) - (key & 15);
    const Lanes8 parentLanes = {parents[0], parents[0], parents[1], parents[1],
                                parents[2], parents[2], parents[3], parents[3]};
    const Lanes8 last = reweighted(kClasses - 1);
    return last > r ? Lanes8{} + static_cast<std::int16_t>(kLastClass) : (r <= 0 ? parentLanes : first);
}

// descendPeriodRow for kRows finer rows (one or two) under the same parent
// row, the rows' votes from starts[k], their classes to out[k]: the parents'
// factors are transposed once for both.
template <int kRows>
void descendRows(const std::uint8_t* const votes[kClasses], const std::ptrdiff_t starts[kRows],
                 const std::uint8_t* parents, int width, std::uint8_t* const out[kRows]) {
    const PairedFactors& paired = pairedFactors();
    auto eight = [&](int x) {
        Lanes8 f[kPaddedClasses];
        factorsOfEight(parents + x / 2, paired, f);
        // The classes picked are 3..12.
        for (int k = 0; k < kRows; ++k)
            lanes::storeNarrowed(out[k] + x, pickEight(votes, starts[k] + x, parents + x / 2, f));
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) eight(x);
    if (x == width) return;
    // Every pixel is picked by itself, so the row may end with the last eight
    // from an even column (a parent's two pixels in one pair of lanes), some
    // picked again; an odd width leaves its last pixel to the plain rule.
    if (width >= 9) {
        eight((width - 8) & ~1);
        x = width & ~1;
    }
    const CloseFactors& factors = closeFactors();
    for (; x < width; ++x)
        for (int k = 0; k < kRows; ++k) {
            const std::ptrdiff_t c = starts[k] + x;
            out[k][x] = static_cast<std::uint8_t>(
                pickReweighted([votes, c](int j) { return votes[j][c]; }, parents[x / 2], factors));
        }
}

}  // namespace

void descendPeriodRow(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, const std::uint8_t* parents,
                      int width, std::uint8_t* out) {
    descendRows<1>(votes, &start, parents, width, &out);
}

void descendPeriodRowPair(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, std::ptrdiff_t next,
                          const std::uint8_t* parents, int width, std::uint8_t* out, std::uint8_t* nextOut) {
    const std::ptrdiff_t starts[2] = {start, next};
    std::uint8_t* const outs[2] = {out, nextOut};
    descendRows<2>(votes, starts, parents, width, outs);
}

namespace {

// suppressHarmonics and pickPeriodClass(q, 0) of eight blocks side by side.
// Votes are bytes, so every weighted vote (at most 16 * 255) and every key
// below fits a signed 16-bit lane.
[[gnu::always_inline]] inline void classifyEight(const std::uint8_t* const votes[kClasses], std::ptrdiff_t i,
                                                 std::uint8_t* const suppressed[kClasses], std::uint8_t* classes,
                                                 std::uint8_t* strength) {
    Lanes8 v[kClasses], q[kClasses];
    for (int k = 0; k < kClasses; ++k) v[k] = lanes::widened<Lanes8>(votes[k] + i);
#pragma GCC unroll 10
    for (int k = 0; k < kClasses; ++k) {
        Lanes8 m = Lanes8{};
#pragma GCC unroll 10
        for (int j = 0; j < k; ++j)
            if (kHarmonic[k][j] != 0) m = largest(m, static_cast<std::int16_t>(kHarmonic[k][j]) * v[j]);
        const Lanes8 s = v[k] - m / 24;
        q[k] = largest(s, Lanes8{});
        lanes::storeNarrowed(suppressed[k] + i, q[k]);
    }
    // As in the descent: the largest key 16 q[j] + 15 - j holds the largest
    // of q[0..8] (all >= 0) and the first j that reaches it.
    Lanes8 key = q[0] << 4 | 15;
#pragma GCC unroll 8
    for (int j = 1; j < kClasses - 1; ++j) key = largest(key, q[j] << 4 | static_cast<std::int16_t>(15 - j));
    const Lanes8 r = key >> 4;
    const Lanes8 first = static_cast<std::int16_t>(15 + kFirstClass) - (key & 15);
    const Lanes8 last = q[kClasses - 1] > r;
    const Lanes8 none = r <= 0;
    const Lanes8 c = last ? Lanes8{} + static_cast<std::int16_t>(kLastClass) : (none ? Lanes8{} : first);
    // The picked class's vote: q[9] for the last class, else the largest.
    const Lanes8 picked = last ? q[kClasses - 1] : (none ? Lanes8{} : r);
    lanes::storeNarrowed(classes + i, c);
    lanes::storeNarrowed(strength + i, picked);
}

}  // namespace

void classifyRow(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, int n,
                 std::uint8_t* const suppressed[kClasses], std::uint8_t* classes, std::uint8_t* strength) {
    int x = 0;
    for (; x + 8 <= n; x += 8) classifyEight(votes, start + x, suppressed, classes, strength);
    for (; x < n; ++x) {
        const std::ptrdiff_t i = start + x;
        int v[kClasses], q[kClasses];
        for (int k = 0; k < kClasses; ++k) v[k] = votes[k][i];
        suppressHarmonics(v, q);
        // 0 <= q[k] <= v[k], a byte.
        for (int k = 0; k < kClasses; ++k) suppressed[k][i] = static_cast<std::uint8_t>(q[k]);
        const int c = pickPeriodClass(q, 0);
        classes[i] = static_cast<std::uint8_t>(c);
        strength[i] = c != 0 ? static_cast<std::uint8_t>(q[c - kFirstClass]) : 0;
    }
}

int periodUncertainty(const int v[kClasses], int cls) {
    cls = clampInt(cls, kFirstClass, kLastClass);
    const int centre = cls - kFirstClass;
    const int V = v[centre];
    std::int64_t b = 0, S = 0;
    std::int64_t c = 0;
    for (int i = 1; i <= cls - 1; ++i) {
        if (centre - i >= 0) {
            b += V - v[centre - i];
            S += V + 1;
        }
        if (centre + i < kClasses) {
            b += V - v[centre + i];
            S += V + 1;
        }
        if (S > 0 && b * 116 / S > c) c = b * 116 / S;
    }
    return c > 90 ? 0 : 90 - static_cast<int>(c);
}

DiscSums ringSumsOfDisc(const segmentation::RingOffsets& ring, const std::uint8_t* centre) {
    const int c = *centre;
    int count = 0, sum = 0, squares = 0;
#if defined(__SSE2__)
    // Lanes off the disc read 0, as a point without a class. Per lane at
    // most one point per row; a squared difference is at most 255^2, and
    // four of them to a 32-bit lane per row.
    const __m128i zero = _mm_setzero_si128(), cv = _mm_set1_epi8(static_cast<char>(c));
    __m128i has = zero, bytes = zero, squared = zero;
    for (int k = 0; k < ring.spans; ++k) {
        const __m128i v = _mm_and_si128(segmentation::spanRow(ring, centre, k), segmentation::spanMask(ring, k));
        const __m128i none = _mm_cmpeq_epi8(v, zero);
        has = _mm_sub_epi8(has, _mm_andnot_si128(none, _mm_set1_epi8(-1)));
        bytes = _mm_add_epi64(bytes, _mm_sad_epu8(v, zero));
        const __m128i d = _mm_andnot_si128(none, _mm_or_si128(_mm_subs_epu8(v, cv), _mm_subs_epu8(cv, v)));
        const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
        squared = _mm_add_epi32(squared, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    const __m128i counts = _mm_sad_epu8(has, zero);
    count = _mm_cvtsi128_si32(counts) + _mm_cvtsi128_si32(_mm_srli_si128(counts, 8));
    sum = _mm_cvtsi128_si32(bytes) + _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    squared = _mm_add_epi32(squared, _mm_srli_si128(squared, 8));
    squared = _mm_add_epi32(squared, _mm_srli_si128(squared, 4));
    squares = _mm_cvtsi128_si32(squared);
#else
    for (int k = 0; k < ring.spans; ++k)
        for (int q = 0; q < segmentation::kSpanLanes; ++q) {
            const int n = centre[ring.spanOffset[k] + q] & ring.spanLanes[k][q];
            count += n != 0;
            sum += n;
            squares += n != 0 ? (c - n) * (c - n) : 0;
        }
#endif
    // The centre is in the disc: it adds itself to the count and the sum
    // when not 0, and nothing to the squares.
    return DiscSums{count - (c != 0), sum - c, squares};
}

int largestVote(const int v[kClasses]) {
    int m = v[0];
    for (int j = 1; j < kClasses; ++j) m = v[j] > m ? v[j] : m;
    return m;
}

}  // namespace period

namespace {

using namespace period;

// The smoothing weights of every orientation byte, formed at compile time.
struct AlongWeights {
    OrientedWeights of[256];
    constexpr AlongWeights() : of{} {
        for (int o = 0; o < 256; ++o) of[o] = computeOrientedWeights(o);
    }
    constexpr bool sharedTotalAndNoNegativeWeight() const {
        for (const OrientedWeights& w : of) {
            if (w.total != of[0].total) return false;
            for (int a : w.axis)
                if (a < 0) return false;
        }
        return of[0].total > 0;
    }
};
constexpr AlongWeights kAlong{};
// A weighted sum of bytes is then >= 0 and every division is by one constant.
static_assert(kAlong.sharedTotalAndNoNegativeWeight(), "one total for every orientation byte");

}  // namespace

int period::smoothedClass(const std::uint8_t* p, int stride, std::uint8_t orientation) {
    const OrientedWeights& w = kAlong.of[orientation];
    constexpr int total = kAlong.of[0].total;
    const int sum = 32 * *p + w.axis[0] * (p[1] + p[-1]) + w.axis[1] * (p[stride + 1] + p[-stride - 1]) +
                    w.axis[2] * (p[stride] + p[-stride]) + w.axis[3] * (p[stride - 1] + p[1 - stride]);
    return (sum + total / 2) / total;
}

namespace {

// Eight pixels side by side in unsigned 16-bit lanes: a weighted sum of bytes
// is at most total * 255 (plus total / 2), which the lanes hold.
static_assert(kAlong.of[0].total * 255 + kAlong.of[0].total / 2 <= 0xFFFF, "sums fit 16-bit lanes");
using Words8 = std::uint16_t __attribute__((vector_size(16)));

inline Words8 wordsAt(const std::uint8_t* p) { return lanes::widened<Words8>(p); }

// The four axis weights of every orientation byte side by side.
struct PackedAlong {
    std::uint16_t of[256][4];
    PackedAlong() {
        for (int o = 0; o < 256; ++o)
            for (int k = 0; k < 4; ++k) of[o][k] = static_cast<std::uint16_t>(kAlong.of[o].axis[k]);
    }
};

const PackedAlong& packedAlong() {
    static const PackedAlong kPacked;
    return kPacked;
}

// The weights of eight orientation bytes, turned into one vector per axis.
inline void weightsOfEight(const PackedAlong& packed, const std::uint8_t* o, Words8 axis[4]) {
#if defined(__SSE2__)
    // An 8 x 4 transposition by unpacking: the weights of pixels 2k and
    // 2k + 1 interleaved, then pairs of pixels, then halves.
    __m128i a[4];
    for (int k = 0; k < 4; ++k)
        a[k] = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed.of[o[2 * k]])),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed.of[o[2 * k + 1]])));
    const __m128i axes01Low = _mm_unpacklo_epi32(a[0], a[1]), axes23Low = _mm_unpackhi_epi32(a[0], a[1]);
    const __m128i axes01High = _mm_unpacklo_epi32(a[2], a[3]), axes23High = _mm_unpackhi_epi32(a[2], a[3]);
    axis[0] = reinterpret_cast<Words8>(_mm_unpacklo_epi64(axes01Low, axes01High));
    axis[1] = reinterpret_cast<Words8>(_mm_unpackhi_epi64(axes01Low, axes01High));
    axis[2] = reinterpret_cast<Words8>(_mm_unpacklo_epi64(axes23Low, axes23High));
    axis[3] = reinterpret_cast<Words8>(_mm_unpackhi_epi64(axes23Low, axes23High));
#else
    Words8 pair[4];
    for (int k = 0; k < 4; ++k) {
        std::memcpy(&pair[k], packed.of[o[2 * k]], 8);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&pair[k]) + 8, packed.of[o[2 * k + 1]], 8);
    }
    // pair[k] holds the four weights of pixel 2k, then those of 2k + 1.
    const Words8 lowA = __builtin_shufflevector(pair[0], pair[1], 0, 4, 8, 12, 1, 5, 9, 13);
    const Words8 highA = __builtin_shufflevector(pair[0], pair[1], 2, 6, 10, 14, 3, 7, 11, 15);
    const Words8 lowB = __builtin_shufflevector(pair[2], pair[3], 0, 4, 8, 12, 1, 5, 9, 13);
    const Words8 highB = __builtin_shufflevector(pair[2], pair[3], 2, 6, 10, 14, 3, 7, 11, 15);
    axis[0] = __builtin_shufflevector(lowA, lowB, 0, 1, 2, 3, 8, 9, 10, 11);
    axis[1] = __builtin_shufflevector(lowA, lowB, 4, 5, 6, 7, 12, 13, 14, 15);
    axis[2] = __builtin_shufflevector(highA, highB, 0, 1, 2, 3, 8, 9, 10, 11);
    axis[3] = __builtin_shufflevector(highA, highB, 4, 5, 6, 7, 12, 13, 14, 15);
#endif
}

}  // namespace

namespace {

// Eight smoothed classes from p (the class plane) and o (the orientations) on.
[[gnu::always_inline]] inline void smoothEight(const std::uint8_t* p, int stride, const std::uint8_t* o,
                                               const PackedAlong& packed, std::uint8_t* out) {
    constexpr int total = kAlong.of[0].total;
    Words8 w[4];
    weightsOfEight(packed, o, w);
    const Words8 sum = wordsAt(p) * 32 + w[0] * (wordsAt(p + 1) + wordsAt(p - 1)) +
                       w[1] * (wordsAt(p + stride + 1) + wordsAt(p - stride - 1)) +
                       w[2] * (wordsAt(p + stride) + wordsAt(p - stride)) +
                       w[3] * (wordsAt(p + stride - 1) + wordsAt(p + 1 - stride));
    Words8 c = (sum + static_cast<std::uint16_t>(total / 2)) / static_cast<std::uint16_t>(total);
    c = c < kFirstClass ? Words8{} + kFirstClass : c;
    c = c > kLastClass ? Words8{} + kLastClass : c;
    lanes::storeNarrowed(out, c);
}

}  // namespace

void period::smoothClassRow(const std::uint8_t* cls, int stride, const std::uint8_t* orientation, int x0, int x1,
                            std::uint8_t* out) {
    const PackedAlong& packed = packedAlong();
    int x = x0;
    for (; x + 8 <= x1; x += 8) smoothEight(cls + x, stride, orientation + x, packed, out + x);
    if (x == x1) return;
    // A row of eight or more ends with its last eight, some formed again.
    if (x1 - x0 >= 8) {
        smoothEight(cls + x1 - 8, stride, orientation + x1 - 8, packed, out + x1 - 8);
        return;
    }
    for (; x < x1; ++x)
        out[x] = static_cast<std::uint8_t>(clampInt(smoothedClass(cls + x, stride, orientation[x]), kFirstClass, kLastClass));
}

namespace {

constexpr int kClassPlane = plane::kScratchFirst;  // 240 at each level: class, 0 = none
constexpr int kBorderBlocks = 2;
constexpr int kConsistencyRing = 2;  // 44 points
constexpr int kFirstThreshold = 67, kLastThreshold = 21;
constexpr int kBorderUncertainty = 90;

// Every sum fits an int (asserted below), so the divisions by the count are
// 32-bit ones.
struct RingSums {
    int centre;
    int count;
    int sum;
    int squares;
};

// The classes of the ring points a ring walk from (x, y) presents; the sums
// do not depend on their order, and nothing of the walker moves.
// The squared differences from the centre are summed when kSquares is set.
// Only points with a class count; a point without one adds 0 to every sum,
// so there is no branch on it (classes and their absence are mixed near
// the edges of the print and would be mispredicted).
// A centre clear of the frame takes the rows of the ring's disc (`ring`,
// of the same size) where it has them.
template <bool kSquares>
RingSums ringAround(const Level& L, const segmentation::RingOffsets& ring, const std::uint8_t* classes, int x, int y,
                    int size) {
    const std::uint8_t* centre = classes + static_cast<std::ptrdiff_t>(y) * L.width + x;
    const int c = *centre;
    if (ring.spans > 0 && ring.clear(x, y)) {
        const DiscSums d = ringSumsOfDisc(ring, centre);
        return RingSums{c, d.count, d.sum, kSquares ? d.squares : 0};
    }
    int count = 0, sum = 0, squares = 0;
    forEachRingEntry(L, x, y, size, 0, ringPointCount(size), [&](const RingStep& s, int) {
        const int n = centre[s.offset];
        const int has = n != 0;
        count += has;
        sum += n;
        // At most 255^2 for each of at most kRingEntries points.
        if (kSquares) squares += has * (c - n) * (c - n);
        return true;
    });
    return RingSums{c, count, sum, squares};
}
static_assert(2 * 255 * 255 * static_cast<std::int64_t>(kRingEntries) <= INT32_MAX, "twice the squares fit an int");

void readVotes(std::uint8_t* const planes[kClasses], std::ptrdiff_t i, int v[kClasses]) {
    for (int k = 0; k < kClasses; ++k) v[k] = planes[k][i];
}

std::uint8_t classByte(int c) { return static_cast<std::uint8_t>(clampInt(c, kFirstClass, kLastClass)); }

// A block of the interior without a class, and what the current pass gives
// it (0 for nothing).
struct Hole {
    int x, y;
    std::uint8_t fill;
};

// Hole filling with the ring of `size`: a block without a class takes the
// rounded mean of its neighbours' classes, refined by its own votes near
// that mean. Every hole of a pass reads the classes as they were before it;
// the filled ones leave the list. True when a block was filled.
bool fillHoles(Codex& e, std::uint8_t* classes, std::vector<Hole>& holes, std::uint8_t* const suppressed[kClasses],
               int size) {
    const Level& L = e.level[3];
    if (holes.empty()) return false;
    const segmentation::RingOffsets ring(e, 3, size);
    for (Hole& h : holes) {
        h.fill = 0;
        const RingSums r = ringAround<false>(L, ring, classes, h.x, h.y, size);
        if (r.count < size + 3) continue;
        const int candidate = (r.sum + r.count / 2) / r.count;
        int v[kClasses], q[kClasses];
        readVotes(suppressed, static_cast<std::ptrdiff_t>(h.y) * L.width + h.x, v);
        reweightVotes(v, candidate, q);
        int c = pickPeriodClass(q, candidate);
        if (size > 0) c = localPeakClass(v, c);
        h.fill = static_cast<std::uint8_t>(c);
    }
    std::size_t kept = 0;
    for (const Hole& h : holes) {
        if (h.fill == 0)
            holes[kept++] = h;
        else
            classes[static_cast<std::ptrdiff_t>(h.y) * L.width + h.x] = h.fill;
    }
    const bool any = kept < holes.size();
    holes.resize(kept);
    return any;
}

}  // namespace

void ridgePeriodStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L3 = e.level[3];
    const std::size_t size3 = static_cast<std::size_t>(L3.size);
    std::uint8_t* raw[kClasses];
    std::uint8_t* suppressed[kClasses];
    for (int k = 0; k < kClasses; ++k) {
        raw[k] = inputPlane(e, plane::kDistanceVoteFirst + k, 3);
        suppressed[k] = outputPlane(e, plane::kSuppressedVoteFirst + k, 3);
        std::memset(suppressed[k], 0, size3);
    }
    std::uint8_t* classes = outputPlane(e, kClassPlane, 3);
    std::uint8_t* strength = outputPlane(e, plane::kPeriodVote, 3);
    std::uint8_t* uncertainty = outputPlane(e, plane::kPeriodUncertainty, 3);
    std::memset(classes, 0, size3);
    std::memset(strength, 0, size3);
    for (auto& g : e.gain) g = 0;
    auto interior = [&](int x, int y) {
        return x >= kBorderBlocks && x < L3.width - kBorderBlocks && y >= kBorderBlocks && y < L3.height - kBorderBlocks;
    };

    // First classification from the harmonic-suppressed votes.
    for (int y = kBorderBlocks; y < L3.height - kBorderBlocks; ++y) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(y) * L3.width + kBorderBlocks;
        const int n = L3.width - 2 * kBorderBlocks;
        if (n <= 0) continue;
        classifyRow(raw, start, n, suppressed, classes, strength);
        for (std::ptrdiff_t i = start; i < start + n; ++i)
            if (classes[i] != 0) ++e.gain[strength[i]];
    }
    const int f = e.TopPercentGainBin(1) + 1;

    // Inconsistency with the neighbourhood, the threshold lowered until the
    // worst percent of it lies within twice the strength level.
    int B = 1;
    const segmentation::RingOffsets consistencyRing(e, 3, kConsistencyRing);
    for (int threshold = kFirstThreshold; threshold >= kLastThreshold; threshold -= 2) {
        e.Fill(0);
        for (int y = 0; y < L3.height; ++y)
            for (int x = 0; x < L3.width; ++x) {
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
                int g = 255;
                if (classes[i] != 0) {
                    const RingSums r = ringAround<true>(L3, consistencyRing, classes, x, y, kConsistencyRing);
                    const int k = r.count + 1;
                    const int points = ringPointCount(kConsistencyRing);
                    g = clampInt(static_cast<int>((points - k) * threshold / points + 2 * r.squares / k), 0, 255);
                }
                uncertainty[i] = static_cast<std::uint8_t>(g);
                ++e.curve[g];
            }
        B = e.TopPercentBin(1) + 1;
        if (B <= 2 * f) break;
    }

    // Rejection of weak, inconsistent classes (the scaled uncertainty by
    // byte: one division per value rather than one per block).
    int scaledUncertainty[256];
    for (int u = 0; u < 256; ++u) scaledUncertainty[u] = u * f / B;
    for (std::size_t i = 0; i < size3; ++i) {
        if (classes[i] == 0) continue;
        const int C = scaledUncertainty[uncertainty[i]];
        if (2 * strength[i] - 6 * C < f / 9) classes[i] = 0;
    }

    std::vector<Hole> holes;
    for (int y = kBorderBlocks; y < L3.height - kBorderBlocks; ++y)
        for (int x = kBorderBlocks; x < L3.width - kBorderBlocks; ++x)
            if (classes[static_cast<std::ptrdiff_t>(y) * L3.width + x] == 0) holes.push_back(Hole{x, y, 0});
    fillHoles(e, classes, holes, suppressed, 2);
    fillHoles(e, classes, holes, suppressed, 1);
    while (fillHoles(e, classes, holes, suppressed, 0)) {
    }

    // Final block values; the blocks near the border have none of their own.
    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            if (!interior(x, y)) {
                classes[i] = kDefaultClass;
                strength[i] = 0;
                uncertainty[i] = kBorderUncertainty;
                continue;
            }
            if (classes[i] == 0) classes[i] = kDefaultClass;
            classes[i] = classByte(classes[i]);
            int v[kClasses];
            readVotes(raw, i, v);
            strength[i] = static_cast<std::uint8_t>(clampInt(largestVote(v), 0, 255));
            uncertainty[i] = static_cast<std::uint8_t>(periodUncertainty(v, classes[i]));
        }

    // Descent: each level smooths its classes along the ridges; each finer
    // pixel then picks among its own votes near its parent's class (its
    // parent's class when its votes name none).
    for (int lv = 3; lv >= finest; --lv) {
        const Level& L = e.level[lv];
        const std::uint8_t* cls = inputPlane(e, kClassPlane, lv);
        const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, lv);
        std::uint8_t* smoothed = outputPlane(e, plane::kPeriodClass, lv);
        for (int y = 0; y < L.height; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
            if (y == 0 || y == L.height - 1 || L.width < 3) {
                for (int x = 0; x < L.width; ++x) smoothed[row + x] = classByte(cls[row + x]);
                continue;
            }
            smoothed[row] = classByte(cls[row]);
            smoothClassRow(cls + row, L.width, orientation + row, 1, L.width - 1, smoothed + row);
            smoothed[row + L.width - 1] = classByte(cls[row + L.width - 1]);
        }
        if (lv == finest) break;
        const Level& F = e.level[lv - 1];
        std::uint8_t* fineClass = outputPlane(e, kClassPlane, lv - 1);
        std::uint8_t* fineVotes[kClasses];
        for (int k = 0; k < kClasses; ++k) fineVotes[k] = inputPlane(e, plane::kDistanceVoteFirst + k, lv - 1);
        // Every finer pixel has one parent, (x / 2, y / 2), and is written
        // once, so a plain loop over the finer rows gives the same plane. The
        // parents' classes are bytes of 3..12.
        for (int y = 0; y < F.height; y += 2) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * F.width;
            const std::uint8_t* parents = smoothed + static_cast<std::ptrdiff_t>(y / 2) * L.width;
            if (y + 1 < F.height)
                descendPeriodRowPair(fineVotes, row, row + F.width, parents, F.width, fineClass + row,
                                     fineClass + row + F.width);
            else
                descendPeriodRow(fineVotes, row, parents, F.width, fineClass + row);
        }
    }

    for (int lv = finest; lv <= 3; ++lv) {
        for (int k = 0; k < kClasses; ++k) {
            e.releasePlane(plane::kDistanceVoteFirst + k, lv);
            e.releasePlane(plane::kSuppressedVoteFirst + k, lv);
        }
        e.releasePlane(kClassPlane, lv);
    }
}

}  // namespace dy6t
