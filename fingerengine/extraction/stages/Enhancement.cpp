// Contextual enhancement and the ridge map: inside the usable area the
// working image is band-passed across the ridges at the local period (the
// response mapped through a contrast curve) and rank-smoothed along them,
// up to four times where the ridges are poor; the sign of a last band-pass
// then tells ridge (darker than its partners half a period away) from valley.
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace enhancement {

namespace {

constexpr std::uint8_t kWeights[kWeightRows][kWeightsPerRow] = {
    {0}, {0},
    {16},
    {16, 16},
    {1, 16, 1},
    {0, 16, 16},
    {0, 2, 16, 2},
    {0, 0, 16, 16},
    {0, 0, 3, 16, 3},
    {0, 0, 0, 16, 16},
    {0, 0, 0, 4, 16, 4},
    {0, 0, 0, 0, 16, 16},
    {0, 0, 0, 0, 5, 16, 5},
};

// A filter takes the first run of non-zero weights of its row.
constexpr int longestWeightRun() {
    int longest = 0;
    for (const auto& row : kWeights) {
        int run = 0;
        for (std::uint8_t w : row) {
            run = w ? run + 1 : 0;
            longest = run > longest ? run : longest;
        }
    }
    return longest;
}
static_assert(longestWeightRun() <= kBandTaps, "a kept filter has room for every tap");

constexpr int kMaxWalk = 14;  // a walk of period class 12 has at most 13 steps
constexpr int kMemoCapacity = 16;  // what lineSteps records at most, plus its terminator
constexpr int kKeptPeriods = kShortLines - 1;  // periods whose walks are short lines
constexpr int kAlongLength = 8;  // the walks of the rank smoothing

void setPartners(CrossFilter& f) {
    f.partners = 0;
    for (int k = 0; k < f.taps; ++k) f.partners += 2 * f.weight[k];
    f.reciprocal = f.partners > 0 ? reciprocalOf(f.partners) : 0;
}

int crossWalkAngle(int orientation, int side) { return side == 0 ? orientation - 90 : orientation + 90; }

}  // namespace

// A level-1 pixel of the usable area, as the stage passes over its four
// working pixels.
struct StageBlock {
    static constexpr std::uint16_t kPlainBand = 0xFFFF;
    std::int32_t c;        // level-0 index of its first working pixel
    std::uint16_t band;    // index of its kept filter, or kPlainBand for the plain rule
    std::uint16_t walk[2]; // angles of the walks of smoothing kAlong
    std::uint8_t smoothing;
    std::uint8_t budget;
};

// Lines with their offsets left out (they follow the level's width), and the
// filters and rank taps with offsets for the level-0 width `width`: an entry
// is current when its stamp is `stamp`, and was formed for an earlier width
// (its offsets to be made again) when its stamp is another but not 0.
struct ShortLineMemo {
    struct Line {
        std::int8_t count = -1;  // -1: not formed yet
        std::int8_t dx[kMemoCapacity - 1];
        std::int8_t dy[kMemoCapacity - 1];
    };
    struct Along {
        std::uint32_t stamp;
        std::int32_t offset[kRankSteps];
        std::int8_t dx[kRankSteps], dy[kRankSteps];  // 0, 0 for a missing step
    };
    Line line[kShortLines][360];
    int width = -1;
    std::uint32_t stamp = 0;
    BandTaps band[kKeptPeriods * 360] = {};  // period * 360 + angle of the walk across
    Along along[360] = {};
    // The stage's blocks and those still being smoothed (indices).
    std::vector<StageBlock> blocks;
    std::vector<std::int32_t> active;

    // The engine's memo, formed on first use; its stamp moves on when the
    // engine's width changes (entries catch up when read).
    static ShortLineMemo& of(Codex& e) {
        if (!e.enhancementMemo) e.enhancementMemo.reset(new ShortLineMemo);
        ShortLineMemo& m = *e.enhancementMemo;
        if (m.width != e.level[0].width) {
            m.width = e.level[0].width;
            if (++m.stamp == 0) {
                // Stamps start over: nothing formed before may pass as current.
                for (BandTaps& b : m.band) b.stamp = 0;
                for (Along& a : m.along) a.stamp = 0;
                m.stamp = 1;
            }
        }
        return m;
    }
};

void ReleaseMemo::operator()(ShortLineMemo* memo) const { delete memo; }

int shortLineSteps(Codex& e, int t, int L, LineOffset* out, int capacity) {
    const int length = clampIndex(L, kLineLengths);
    if (length >= kShortLines) return lineSteps(e, t, L, 0, out, capacity);
    ShortLineMemo::Line& s = ShortLineMemo::of(e).line[length][normaliseAngle(t)];
    if (s.count < 0) {
        // lineSteps moves the walker; a kept line must not.
        const std::uint8_t* P = e.P;
        const int px = e.px, py = e.py;
        const WalkState walk = e.walk;
        LineOffset steps[kMemoCapacity];
        const int n = lineSteps(e, t, L, 0, steps, kMemoCapacity);
        for (int k = 0; k < n; ++k) {
            s.dx[k] = static_cast<std::int8_t>(steps[k].dx);
            s.dy[k] = static_cast<std::int8_t>(steps[k].dy);
        }
        s.count = static_cast<std::int8_t>(n);
        e.P = const_cast<std::uint8_t*>(P);
        e.px = px;
        e.py = py;
        e.walk = walk;
    }
    if (capacity <= 0) return 0;
    const int limit = (capacity < kMemoCapacity ? capacity : kMemoCapacity) - 1;
    const int n = s.count < limit ? s.count : limit;
    const int width = e.level[0].width;
    for (int k = 0; k < n; ++k)
        out[k] = LineOffset{s.dx[k], s.dy[k], static_cast<std::ptrdiff_t>(s.dy[k]) * width + s.dx[k]};
    return n;
}

void replayCrossFilterLine(Codex& e, int orientation, int side, int period) {
    LineOffset walk[kMaxWalk];
    lineSteps(e, crossWalkAngle(orientation, side), period + 1, 0, walk, kMaxWalk + 1);
}

const std::uint8_t* weightRow(int row) { return kWeights[clampIndex(row, kWeightRows)]; }

const BandTaps* bandTaps(Codex& e, int orientation, int side, int period) {
    if (period < 0 || period >= kKeptPeriods) return nullptr;
    ShortLineMemo& memo = ShortLineMemo::of(e);
    BandTaps& t = memo.band[period * 360 + normaliseAngle(crossWalkAngle(orientation, side))];
    if (t.stamp != 0 && t.stamp != memo.stamp) {
        // Formed for another width: only the offsets change.
        for (int k = 0; k < t.taps; ++k) t.offset[k] = t.dy[k] * memo.width + t.dx[k];
        t.stamp = memo.stamp;
    } else if (t.stamp != memo.stamp) {
        const CrossFilter f = formCrossFilter(e, orientation, side, period);
        t = BandTaps{};
        for (int k = 0; k < f.taps; ++k) {
            t.offset[k] = static_cast<std::int32_t>(f.step[k].offset);
            t.dx[k] = static_cast<std::int8_t>(f.step[k].dx);
            t.dy[k] = static_cast<std::int8_t>(f.step[k].dy);
            t.weight[k] = static_cast<std::uint8_t>(f.weight[k]);
        }
        t.row = static_cast<std::uint8_t>(f.row);
        t.taps = static_cast<std::uint8_t>(f.taps);
        t.partners = static_cast<std::uint16_t>(f.partners);
        t.reciprocal = static_cast<std::uint32_t>(f.reciprocal);
        for (int k = 0; k < kBandTaps; ++k) t.terms[k] = t.weight[k];
        t.terms[kBandTaps] = static_cast<std::uint16_t>(f.partners / 2);
        t.stamp = memo.stamp;
    }
    return &t;
}

CrossFilter crossFilter(Codex& e, int orientation, int side, int period) {
    const BandTaps* t = bandTaps(e, orientation, side, period);
    if (!t) return formCrossFilter(e, orientation, side, period);
    CrossFilter f;
    f.row = t->row;
    f.taps = t->taps;
    for (int k = 0; k < f.taps; ++k) {
        f.step[k] = LineOffset{t->dx[k], t->dy[k], t->offset[k]};
        f.weight[k] = t->weight[k];
    }
    setPartners(f);
    return f;
}

CrossFilter formCrossFilter(Codex& e, int orientation, int side, int period) {
    CrossFilter f;
    LineOffset walk[kMaxWalk];
    const int steps = shortLineSteps(e, crossWalkAngle(orientation, side), period + 1, walk, kMaxWalk + 1);
    // The last step of the walk within the period (the walk's own last step
    // does not count).
    int n = 0;
    for (int i = 1; i <= steps - 1; ++i) {
        const LineOffset& s = walk[i - 1];
        if (roundedSqrt(static_cast<std::int64_t>(s.dx) * s.dx + static_cast<std::int64_t>(s.dy) * s.dy) <= period) n = i;
    }
    // A period of 12 along an axis has its twelfth step within the period:
    // the table's last row serves it.
    f.row = (steps > 1 && n > 0) ? (n + 1 < kWeightRows - 1 ? n + 1 : kWeightRows - 1) : 0;
    const std::uint8_t* w = weightRow(f.row);
    for (int i = 1; i <= steps && i <= kWeightsPerRow; ++i) {
        if (w[i - 1] == 0) {
            if (f.taps > 0) break;
            continue;
        }
        if (f.taps == kMaxTaps) break;
        f.step[f.taps] = walk[i - 1];
        f.weight[f.taps] = w[i - 1];
        ++f.taps;
    }
    setPartners(f);
    return f;
}

int crossRidgeMean(const CrossFilter& f, const std::uint8_t* plane, std::ptrdiff_t c) {
    int S = 0;
    for (int k = 0; k < f.taps; ++k) S += f.weight[k] * (plane[c + f.step[k].offset] + plane[c - f.step[k].offset]);
    const int W = f.partners;
    // S + W / 2 <= 255.5 W, far below 2^32 / W.
    return W == 0 ? plane[c] : plane[c] - divideByReciprocal(S + W / 2, f.reciprocal);
}

int crossRidgeMeanBounded(const CrossFilter& f, const std::uint8_t* plane, const Level& L0, int x, int y) {
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * L0.width + x;
    int S = 0, W = 0;
    for (int k = 0; k < f.taps; ++k) {
        const LineOffset& s = f.step[k];
        if (L0.inside(x + s.dx, y + s.dy)) {
            S += f.weight[k] * plane[c + s.offset];
            W += f.weight[k];
        }
        if (L0.inside(x - s.dx, y - s.dy)) {
            S += f.weight[k] * plane[c - s.offset];
            W += f.weight[k];
        }
    }
    return W == 0 ? plane[c] : plane[c] - (S + W / 2) / W;
}

RidgeWalks ridgeWalks(Codex& e, int orientation, int side, int deviation, int length, int keep) {
    RidgeWalks w;
    const int n = side == 1 ? orientation + 90 : orientation - 90;
    const int along[2] = {n - deviation / 5 + 90, n + deviation / 5 - 90};
    const int capacity = (keep < kMaxWalkSteps ? keep : kMaxWalkSteps) + 1;
    for (int k = 0; k < 2; ++k) w.count[k] = shortLineSteps(e, along[k], length, w.step[k], capacity);
    return w;
}

RankTaps rankTaps(const RidgeWalks& w) {
    RankTaps t;
    int n = 0;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) t.offset[n++] = i < w.count[k] ? w.step[k][i].offset : 0;
    return t;
}

int ridgeRankSmooth(const RankTaps& t, const std::uint8_t* plane, std::ptrdiff_t c) {
    std::uint8_t v[7];
    v[0] = plane[c];
    for (int n = 0; n < 6; ++n) v[n + 1] = plane[c + t.offset[n]];
    return rankMean7(v);
}

namespace {

// The angles of the two walks along the ridge, their kept steps made current
// for the engine's width.
void alongWalks(Codex& e, int orientation, int side, int deviation, std::uint16_t walk[2]) {
    ShortLineMemo& memo = ShortLineMemo::of(e);
    const int n = side == 1 ? orientation + 90 : orientation - 90;
    const int along[2] = {n - deviation / 5 + 90, n + deviation / 5 - 90};
    for (int k = 0; k < 2; ++k) {
        walk[k] = static_cast<std::uint16_t>(normaliseAngle(along[k]));
        ShortLineMemo::Along& a = memo.along[walk[k]];
        if (a.stamp == 0) {
            LineOffset steps[kRankSteps];
            const int count = shortLineSteps(e, along[k], kAlongLength, steps, kRankSteps + 1);
            for (int i = 0; i < kRankSteps; ++i) {
                a.dx[i] = static_cast<std::int8_t>(i < count ? steps[i].dx : 0);
                a.dy[i] = static_cast<std::int8_t>(i < count ? steps[i].dy : 0);
            }
        }
        if (a.stamp != memo.stamp) {
            for (int i = 0; i < kRankSteps; ++i) a.offset[i] = a.dy[i] * memo.width + a.dx[i];
            a.stamp = memo.stamp;
        }
    }
}

RankTaps rankTapsOf(const ShortLineMemo& memo, const std::uint16_t walk[2]) {
    RankTaps t;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kRankSteps; ++i) t.offset[kRankSteps * k + i] = memo.along[walk[k]].offset[i];
    return t;
}

}  // namespace

RankTaps alongTaps(Codex& e, int orientation, int side, int deviation) {
    std::uint16_t walk[2];
    alongWalks(e, orientation, side, deviation, walk);
    return rankTapsOf(*e.enhancementMemo, walk);
}

#if defined(__SSE2__)

namespace {

inline std::uint16_t twoBytes(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Lanes 4 j .. 4 j + 3 of a row: the two pixels at p[j] and the two below
// them (the lane indices must be constants, hence the unrolling).
inline __m128i gatherBlocks(const std::uint8_t* const p[4], std::ptrdiff_t width) {
    __m128i v = _mm_cvtsi32_si128(twoBytes(p[0]));
    v = _mm_insert_epi16(v, twoBytes(p[0] + width), 1);
    v = _mm_insert_epi16(v, twoBytes(p[1]), 2);
    v = _mm_insert_epi16(v, twoBytes(p[1] + width), 3);
    v = _mm_insert_epi16(v, twoBytes(p[2]), 4);
    v = _mm_insert_epi16(v, twoBytes(p[2] + width), 5);
    v = _mm_insert_epi16(v, twoBytes(p[3]), 6);
    return _mm_insert_epi16(v, twoBytes(p[3] + width), 7);
}

inline __m128i gatherBlocks(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t c[4],
                            std::ptrdiff_t d0, std::ptrdiff_t d1, std::ptrdiff_t d2, std::ptrdiff_t d3) {
    const std::uint8_t* const p[4] = {plane + c[0] + d0, plane + c[1] + d1, plane + c[2] + d2, plane + c[3] + d3};
    return gatherBlocks(p, width);
}

// n / 12 for 0 <= n < 3072 (a rank sum) as the high half of a product.
constexpr int kTwelfth = 5462;
constexpr bool twelfthIsExact() {
    for (int n = 0; n < 3072; ++n)
        if (n * kTwelfth >> 16 != n / 12) return false;
    return true;
}
static_assert(twelfthIsExact(), "the rank sums divide exactly");

}  // namespace

void RankBatch::flush() {
    if (blocks_ == 0) return;
    // A part-full batch repeats its first block in the free lanes.
    for (int j = blocks_; j < kBlocks; ++j) {
        at_[j] = at_[0];
        taps_[j] = taps_[0];
    }
    __m128i v[7];
    v[0] = gatherBlocks(plane_, width_, at_, 0, 0, 0, 0);
    for (int s = 0; s < 2 * kRankSteps; ++s)
        v[s + 1] = gatherBlocks(plane_, width_, at_, taps_[0].offset[s], taps_[1].offset[s], taps_[2].offset[s],
                                taps_[3].offset[s]);
    // sortSevenLanes' network.
    const auto order = [&v](int i, int j) {
        const __m128i lo = _mm_min_epu8(v[i], v[j]);
        v[j] = _mm_max_epu8(v[i], v[j]);
        v[i] = lo;
    };
    order(0, 6), order(2, 3), order(4, 5);
    order(0, 2), order(1, 4), order(3, 6);
    order(0, 1), order(2, 5), order(3, 4);
    order(1, 2), order(4, 6);
    order(2, 3), order(4, 5);
    order(1, 2), order(3, 4), order(5, 6);
    const __m128i zero = _mm_setzero_si128();
    const auto mean = [&](auto widen) {
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(widen(v[0]), widen(v[1])), _mm_add_epi16(widen(v[5]), widen(v[6]))),
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(widen(v[2]), widen(v[4])), 1),
                          _mm_add_epi16(_mm_slli_epi16(widen(v[3]), 2), _mm_set1_epi16(6))));
        return _mm_mulhi_epu16(sum, _mm_set1_epi16(kTwelfth));
    };
    const __m128i lo = mean([&](__m128i x) { return _mm_unpacklo_epi8(x, zero); });
    const __m128i hi = mean([&](__m128i x) { return _mm_unpackhi_epi8(x, zero); });
    alignas(16) std::uint8_t out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
    for (int j = 0; j < blocks_; ++j) {
        std::memcpy(out_ + at_[j], &out[4 * j], 2);
        std::memcpy(out_ + at_[j] + width_, &out[4 * j + 2], 2);
    }
    blocks_ = 0;
}

void bandPassFour(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t c[4],
                  const BandTaps* const t[4], std::int16_t r[16]) {
    static_assert(kBandTaps == 3, "three pairs of partners");
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = gatherBlocks(plane, width, c, 0, 0, 0, 0);
    __m128i plus[kBandTaps], minus[kBandTaps];
    for (int k = 0; k < kBandTaps; ++k) {
        plus[k] = gatherBlocks(plane, width, c, t[0]->offset[k], t[1]->offset[k], t[2]->offset[k], t[3]->offset[k]);
        minus[k] = gatherBlocks(plane, width, c, -t[0]->offset[k], -t[1]->offset[k], -t[2]->offset[k],
                                -t[3]->offset[k]);
    }
    // Blocks 2 h and 2 h + 1 in sixteen-bit lanes: the weighted sum stays
    // below 2^15 (all partners at 255 weigh 255 times the partners).
    const __m128i highHalves = _mm_set_epi32(-1, 0, -1, 0);
    for (int h = 0; h < 2; ++h) {
        const auto widen = [&](__m128i x) { return h == 0 ? _mm_unpacklo_epi8(x, zero) : _mm_unpackhi_epi8(x, zero); };
        std::uint64_t a, b;
        std::memcpy(&a, t[2 * h]->terms, 8);
        std::memcpy(&b, t[2 * h + 1]->terms, 8);
        const __m128i terms = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                                 _mm_cvtsi64_si128(static_cast<long long>(b)));
        const auto lanesOf = [&terms](auto index) {
            constexpr int k = decltype(index)::value;
            constexpr int spread = k | k << 2 | k << 4 | k << 6;
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, spread), spread);
        };
        __m128i n = lanesOf(std::integral_constant<int, 3>{});
        n = _mm_add_epi16(n, _mm_mullo_epi16(lanesOf(std::integral_constant<int, 0>{}),
                                             _mm_add_epi16(widen(plus[0]), widen(minus[0]))));
        n = _mm_add_epi16(n, _mm_mullo_epi16(lanesOf(std::integral_constant<int, 1>{}),
                                             _mm_add_epi16(widen(plus[1]), widen(minus[1]))));
        n = _mm_add_epi16(n, _mm_mullo_epi16(lanesOf(std::integral_constant<int, 2>{}),
                                             _mm_add_epi16(widen(plus[2]), widen(minus[2]))));
        // divideByReciprocal, one block (one reciprocal) per four lanes.
        __m128i q[2];
        for (int j = 0; j < 2; ++j) {
            const __m128i n32 = j == 0 ? _mm_unpacklo_epi16(n, zero) : _mm_unpackhi_epi16(n, zero);
            const __m128i rec = _mm_set1_epi32(static_cast<int>(t[2 * h + j]->reciprocal));
            const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n32, rec), 32);
            const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(n32, 32), rec), highHalves);
            q[j] = _mm_or_si128(even, odd);
        }
        const __m128i response = _mm_sub_epi16(widen(centre), _mm_packs_epi32(q[0], q[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 8 * h), response);
    }
}

#else

void RankBatch::flush() {
    for (int j = 0; j < blocks_; ++j)
        for (std::ptrdiff_t q : {at_[j], at_[j] + 1, at_[j] + width_, at_[j] + width_ + 1})
            out_[q] = static_cast<std::uint8_t>(ridgeRankSmooth(taps_[j], plane_, q));
    blocks_ = 0;
}

void bandPassFour(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t c[4],
                  const BandTaps* const t[4], std::int16_t r[16]) {
    for (int j = 0; j < 4; ++j) {
        const std::ptrdiff_t at[4] = {c[j], c[j] + 1, c[j] + width, c[j] + width + 1};
        for (int q = 0; q < 4; ++q) r[4 * j + q] = static_cast<std::int16_t>(bandPassAt(*t[j], plane, at[q]));
    }
}

#endif

int ridgeRankSmooth(const RidgeWalks& w, const std::uint8_t* plane, std::ptrdiff_t c) {
    return ridgeRankSmooth(rankTaps(w), plane, c);
}

int ridgeMean(const RidgeWalks& w, const std::uint8_t* plane, const Level& L0, int x, int y) {
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * L0.width + x;
    int sum = plane[c], n = 1;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < w.count[k]; ++i) {
            const LineOffset& s = w.step[k][i];
            if (!L0.inside(x + s.dx, y + s.dy)) break;
            sum += plane[c + s.offset];
            ++n;
        }
    return (sum + n / 2) / n;
}

int squareRankSmooth(const std::uint8_t* plane, std::ptrdiff_t c, int stride) {
    std::uint8_t v[9];
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v[n++] = plane[c + dy * stride + dx];
    sortNeighbourhood(v, less);
    return (v[0] + v[1] + 2 * (v[2] + v[3]) + 4 * v[4] + 2 * (v[5] + v[6]) + v[7] + v[8] + 8) >> 4;
}

}  // namespace enhancement

namespace {

using namespace enhancement;

constexpr int kQualityExcess = plane::kScratchFirst;  // 240 at level 1
constexpr int kNearSingular = 2, kNormal = 8, kOutside = 16;
constexpr int kSingularBits = 0x0B;
constexpr int kBandPassBorder = 5;
constexpr int kSmoothingBorder = 2;
constexpr int kIterations = 4;
constexpr std::uint8_t kRidge = 3, kValley = 128, kOutsideArea = 255;
// How a block is smoothed: over the 3 x 3 neighbourhood (near a singular
// point), by the mean of the walks along the ridge (near the border), or by
// the rank mean of their first steps.
enum : std::uint8_t { kSquare, kAlongBorder, kAlong };

struct Level1Planes {
    const std::uint8_t* flags;        // 128
    const std::uint8_t* mark;         // 129
    const std::uint8_t* orientation;  // 36
    const std::uint8_t* side;         // 48
    const std::uint8_t* deviation;    // 49
    const std::uint8_t* period;       // 56
    std::uint8_t* cls;                // 161
    std::uint8_t* budget;             // 163
};

bool withinBorder(const Level& L, int x, int y, int border) {
    return x < border || y < border || x > L.width - border - 1 || y > L.height - border - 1;
}

// Calls fn(x, y, index) for the working pixels of level-1 pixel (x1, y1).
template <class Fn>
void forEachWorkingPixel(const Level& L0, int x1, int y1, Fn fn) {
    for (int y = 2 * y1; y < 2 * y1 + 2; ++y)
        for (int x = 2 * x1; x < 2 * x1 + 2; ++x) fn(x, y, static_cast<std::ptrdiff_t>(y) * L0.width + x);
}

// The band-pass of a working pixel: bounded near the border.
int bandPass(const CrossFilter& f, const std::uint8_t* plane, const Level& L0, bool nearBorder, int x, int y,
             std::ptrdiff_t c) {
    return nearBorder ? crossRidgeMeanBounded(f, plane, L0, x, y) : crossRidgeMean(f, plane, c);
}

// The band-pass of each working pixel of a block without a kept filter, as
// fn(index, response).
template <class Fn>
void plainBandPassBlock(Codex& e, const Level1Planes& p, const StageBlock& b, const std::uint8_t* source, Fn fn) {
    const Level& L0 = e.level[0];
    const int x1 = b.c % L0.width / 2, y1 = b.c / L0.width / 2, i = y1 * e.level[1].width + x1;
    const CrossFilter f = crossFilter(e, p.orientation[i], p.side[i], p.period[i]);
    const bool nearBorder = withinBorder(e.level[1], x1, y1, kBandPassBorder);
    forEachWorkingPixel(L0, x1, y1,
                        [&](int x, int y, std::ptrdiff_t c) { fn(c, bandPass(f, source, L0, nearBorder, x, y, c)); });
}

// The band-pass of the working pixels of blocks, as fn(index, response):
// blocks with kept filters four at a time, the others one by one.
template <class Fn>
class BandPasses {
public:
    BandPasses(Codex& e, const Level1Planes& p, const std::uint8_t* source, Fn fn)
        : e_(e), p_(p), kept_(e.enhancementMemo->band), source_(source), width_(e.level[0].width), fn_(fn) {}
    void add(const StageBlock& b) {
        if (b.band == StageBlock::kPlainBand) {
            plainBandPassBlock(e_, p_, b, source_, fn_);
            return;
        }
        c_[n_] = b.c;
        t_[n_] = &kept_[b.band];
        if (++n_ == 4) flush();
    }
    void flush() {
        if (n_ == 0) return;
        for (int j = n_; j < 4; ++j) {
            c_[j] = c_[0];
            t_[j] = t_[0];
        }
        std::int16_t r[16];
        bandPassFour(source_, width_, c_, t_, r);
        for (int j = 0; j < n_; ++j) {
            fn_(c_[j], r[4 * j]);
            fn_(c_[j] + 1, r[4 * j + 1]);
            fn_(c_[j] + width_, r[4 * j + 2]);
            fn_(c_[j] + width_ + 1, r[4 * j + 3]);
        }
        n_ = 0;
    }

private:
    Codex& e_;
    const Level1Planes& p_;
    const BandTaps* kept_;
    const std::uint8_t* source_;
    std::ptrdiff_t width_;
    Fn fn_;
    std::ptrdiff_t c_[4] = {};
    const BandTaps* t_[4] = {};
    int n_ = 0;
};

template <class Fn>
BandPasses<Fn> bandPasses(Codex& e, const Level1Planes& p, const std::uint8_t* source, Fn fn) {
    return BandPasses<Fn>(e, p, source, fn);
}

}  // namespace

void enhancementStageBody(Codex& e, int) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    e.setWindowToLevel(1);

    static const CurvePoint kContrast[3] = {{0, 30}, {30, 24}, {127, 127}};
    e.OddCurveThrough(kContrast, 3);
    e.SmoothCurve(9);
    static const CurvePoint kBudget[3] = {{16, 0}, {32, 48}, {255, 255}};
    e.GainThrough(kBudget, 3);
    e.SmoothGain(9);
    for (auto& g : e.gain) g *= 4;

    Level1Planes p;
    p.flags = inputPlane(e, plane::kBlockFlags, 1);
    p.mark = inputPlane(e, plane::kSingularMark, 1);
    p.orientation = inputPlane(e, plane::kRefinedOrientation, 1);
    p.side = inputPlane(e, plane::kDeviationSide, 1);
    p.deviation = inputPlane(e, plane::kDeviation, 1);
    p.period = inputPlane(e, plane::kPeriodClass, 1);
    p.cls = inputPlane(e, plane::kPixelClass, 1);
    const std::uint8_t* reliability = inputPlane(e, plane::kRidgeReliability, 1);
    // Pixels outside the area get no budget; they read 0.
    p.budget = outputPlane(e, plane::kSmoothingBudget, 1);
    std::memset(p.budget, 0, static_cast<std::size_t>(L1.size));
    std::uint8_t* excess = outputPlane(e, kQualityExcess, 1);

    int Q = 1;
    for (int i = 0; i < L1.size; ++i) {
        const int x = reliability[i] > 127 ? reliability[i] - 127 : 0;
        excess[i] = static_cast<std::uint8_t>(x);
        Q = x > Q ? x : Q;
    }
    for (int y = 0; y < L1.height; ++y)
        for (int x = 0; x < L1.width; ++x) {
            const int i = y * L1.width + x;
            if ((p.flags[i] & blockflag::kUsable) && L1.strictlyInside(x, y)) {
                p.cls[i] = (p.mark[i] & kSingularBits) ? kNearSingular : kNormal;
                p.budget[i] = static_cast<std::uint8_t>(4 - e.gainAt(excess[i] * 255 / Q) / 255);
            } else {
                p.cls[i] = kOutside;
            }
        }

    const std::uint8_t* grey = inputPlane(e, plane::kGrey, 0);
    std::uint8_t* band = inputPlane(e, plane::kBandPass, 0);
    std::uint8_t* smooth = inputPlane(e, plane::kRankSmooth, 0);
    std::uint8_t* map3 = inputPlane(e, plane::kRidgeMap, 0);
    std::uint8_t* map4 = inputPlane(e, plane::kRidgeMap2, 0);
    const int W0 = L0.width;

    // A band-pass response r (-255..255: the pixel minus a mean of pixels) as
    // the contrast curve maps it.
    std::uint8_t response[511];
    for (int r = -255; r <= 255; ++r) response[r + 255] = static_cast<std::uint8_t>(e.curve[clampIndex(127 + r / 2, 256)]);

    // Outside the area the first pass leaves 127 in both planes and nothing
    // more; the ridge map marks it. Every other level-1 pixel is a block with
    // its filter and smoothing, passed over in the same order each time. No
    // pass reads the plane it writes, so each pass may take its blocks in any
    // order.
    ShortLineMemo& memo = ShortLineMemo::of(e);
    std::vector<StageBlock>& blocks = memo.blocks;
    blocks.clear();
    // Neighbouring blocks mostly share orientation, side and period (or
    // deviation): the previous block's filter or taps serve again.
    auto key = [](int a, int b, int c) { return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16; };
    std::uint32_t bandKey = ~0u, walkKey = ~0u;
    std::uint16_t lastBand = StageBlock::kPlainBand, lastWalk[2] = {};
    for (int y1 = 0; y1 < L1.height; ++y1)
        for (int x1 = 0; x1 < L1.width; ++x1) {
            const int i = y1 * L1.width + x1;
            if (p.cls[i] == kOutside) {
                forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) {
                    band[c] = smooth[c] = 127;
                    map3[c] = map4[c] = kOutsideArea;
                });
                continue;
            }
            StageBlock b{};
            b.c = 2 * y1 * W0 + 2 * x1;
            b.band = StageBlock::kPlainBand;
            if (!withinBorder(L1, x1, y1, kBandPassBorder)) {
                const std::uint32_t k = key(p.orientation[i], p.side[i], p.period[i]);
                if (k != bandKey) {
                    const BandTaps* t = bandTaps(e, p.orientation[i], p.side[i], p.period[i]);
                    lastBand = t ? static_cast<std::uint16_t>(t - memo.band) : StageBlock::kPlainBand;
                    bandKey = k;
                }
                b.band = lastBand;
            }
            if (p.cls[i] == kNearSingular) {
                b.smoothing = kSquare;
            } else if (withinBorder(L1, x1, y1, kSmoothingBorder)) {
                b.smoothing = kAlongBorder;
            } else {
                b.smoothing = kAlong;
                const std::uint32_t k = key(p.orientation[i], p.side[i], p.deviation[i]);
                if (k != walkKey) {
                    alongWalks(e, p.orientation[i], p.side[i], p.deviation[i], lastWalk);
                    walkKey = k;
                }
                b.walk[0] = lastWalk[0];
                b.walk[1] = lastWalk[1];
            }
            b.budget = p.budget[i];
            blocks.push_back(b);
        }

    std::vector<std::int32_t>& active = memo.active;
    active.resize(blocks.size());
    for (std::size_t j = 0; j < blocks.size(); ++j) active[j] = static_cast<std::int32_t>(j);
    e.enhancementIterations = 0;
    for (int k = 0; k < kIterations; ++k) {
        ++e.enhancementIterations;
        const std::uint8_t* source = k == 0 ? grey : smooth;
        auto passes = bandPasses(e, p, source, [&](std::ptrdiff_t c, int r) { band[c] = response[r + 255]; });
        for (std::int32_t j : active) passes.add(blocks[j]);
        passes.flush();
        RankBatch along(band, W0, smooth);
        for (std::int32_t j : active) {
            const StageBlock& b = blocks[j];
            if (b.smoothing == kAlong) {
                along.add(b.c, rankTapsOf(memo, b.walk));
                continue;
            }
            const int x1 = b.c % W0 / 2, y1 = b.c / W0 / 2;
            if (b.smoothing == kSquare) {
                forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) {
                    smooth[c] = static_cast<std::uint8_t>(squareRankSmooth(band, c, W0));
                });
            } else {
                const int i = y1 * L1.width + x1;
                const RidgeWalks w = ridgeWalks(e, p.orientation[i], p.side[i], p.deviation[i], p.period[i] / 2 + 1);
                forEachWorkingPixel(L0, x1, y1, [&](int x, int y, std::ptrdiff_t c) {
                    smooth[c] = static_cast<std::uint8_t>(ridgeMean(w, band, L0, x, y));
                });
            }
        }
        along.flush();
        // A block is done once its budget of passes is spent.
        std::size_t kept = 0;
        for (std::int32_t j : active)
            if (k < blocks[j].budget) active[kept++] = j;
        active.resize(kept);
        if (active.empty()) break;
    }

    auto signs = bandPasses(e, p, smooth, [&](std::ptrdiff_t c, int r) { map3[c] = map4[c] = r < 0 ? kRidge : kValley; });
    for (const StageBlock& b : blocks) signs.add(b);
    signs.flush();

    // The kept lines leave the walker where it was; later stages find it
    // where the last line of this one left it.
    if (!blocks.empty()) {
        const int c = blocks.back().c, i = c / W0 / 2 * L1.width + c % W0 / 2;
        replayCrossFilterLine(e, p.orientation[i], p.side[i], p.period[i]);
    }

    e.releasePlane(kQualityExcess, 1);
}

}  // namespace dy6t
