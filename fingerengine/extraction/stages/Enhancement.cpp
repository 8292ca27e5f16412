// Contextual enhancement and the ridge map: inside the usable area the
// working image is band-passed across the ridges at the local period (the
// response mapped through a contrast curve) and rank-smoothed along them,
// up to four times where the ridges are poor; the sign of a last band-pass
// then tells ridge (darker than its partners half a period away) from valley.
#include <algorithm>
#include <cstdlib>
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

// The partners of a filter weigh twice a run of its row's weights at most.
constexpr int heaviestWeightRun() {
    int heaviest = 0;
    for (const auto& row : kWeights) {
        int run = 0;
        for (std::uint8_t w : row) {
            run = w ? run + w : 0;
            heaviest = run > heaviest ? run : heaviest;
        }
    }
    return heaviest;
}
// Every divisor a kept filter can have, 2 up to twice the heaviest run.
constexpr bool everyKeptDivisorInLanes() {
    for (int d = 2; d <= 2 * heaviestWeightRun(); ++d)
        if (laneDivisorOf(d).multiplier == 0) return false;
    return true;
}
static_assert(everyKeptDivisorInLanes(), "kept filters divide in sixteen-bit lanes");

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

// The angles of the two walks along the ridge from a pixel of the given
// side, bent by a fifth of the orientation's deviation.
void alongAngles(int orientation, int side, int deviation, int along[2]) {
    const int n = side == 1 ? orientation + 90 : orientation - 90;
    along[0] = n - deviation / 5 + 90;
    along[1] = n + deviation / 5 - 90;
}

}  // namespace

// A level-1 pixel of the usable area, as the stage passes over its four
// working pixels.
struct StageBlock {
    static constexpr std::uint16_t kPlainBand = 0xFFFF;
    std::int32_t c;        // level-0 index of its first working pixel
    std::uint16_t band;    // index of its kept filter, or kPlainBand for the plain rule
    std::uint16_t walk[2]; // angles of the walks of smoothing kAlong
    std::int32_t plain;    // its filter among the plain ones (band kPlainBand)
    std::int32_t border;   // its first pixel's terms among those of smoothing kAlongBorder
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
    // The stage's blocks and those still being smoothed (indices); the
    // filters of blocks band-passed by the plain rule (bounded near the
    // border) and the walks of those smoothed by the mean along the ridge.
    struct PlainBand {
        CrossFilter filter;
        std::int32_t bounded;  // near the border: its pixels' terms (four from here), else -1
    };
    // Runs of blocks (first, count) in a row that share the band-pass filter,
    // or the rank taps, and their budget; those still being smoothed.
    // How a run's pixels are taken: its blocks one by one (in fours), or
    // its rows eight pixels wide, from its start only or in whole chunks.
    enum Shape : std::uint8_t { kBlocksApart, kShortRows, kWholeRows };
    // A run carries what the passes read of its first block, which they
    // then need not look up among the blocks unless they take its blocks
    // apart.
    struct Run {
        std::int32_t first, count;
        std::int32_t c;          // the first block's
        std::uint16_t band;      // the first block's
        std::uint16_t walk[2];   // the first block's
        Shape shape;
        std::uint8_t budget;
        std::uint8_t smoothing;  // the first block's
    };
    // A list of runs: those of bandRuns or walkRuns, or the live ones (their
    // vectors keep room for all).
    struct Runs {
        const Run* first;
        std::size_t count;
        const Run* begin() const { return first; }
        const Run* end() const { return first + count; }
    };
    std::vector<StageBlock> blocks;
    std::vector<Run> bandRuns, walkRuns, liveBand, liveWalk;
    std::vector<PlainBand> plain;
    // The working pixels' terms of the bounded band-passes and of the
    // smoothings by the mean along the ridge, four per block.
    std::vector<PixelTerms> bandTerms, meanTerms;
    std::vector<std::int16_t> responses;  // of a run of blocks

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
    BandTaps& t = memo.band[period * 360 + wrapAngle(crossWalkAngle(orientation, side))];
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
        t.divisor = laneDivisorOf(f.partners);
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
    int along[2];
    alongAngles(orientation, side, deviation, along);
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
    int along[2];
    alongAngles(orientation, side, deviation, along);
    for (int k = 0; k < 2; ++k) {
        walk[k] = static_cast<std::uint16_t>(wrapAngle(along[k]));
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

using ranklanes::rankMeans;
using ranklanes::widen;

// divideByReciprocal of four lanes by one reciprocal.
inline __m128i divideLanes(__m128i n, __m128i reciprocal) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, reciprocal), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(n, 32), reciprocal);
    return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// Sixteen lanes of pixels and their partners at +- each tap.
struct BandRows {
    __m128i centre, plus0, minus0, plus1, minus1, plus2, minus2;
};

// Per lane of eight: the weights, partners / 2 and (for lanes 0..3 and
// 4..7) the reciprocals.
struct BandTerms {
    __m128i w0, w1, w2, half, lowReciprocal, highReciprocal;
};

// The band-pass numerators (weighted sum plus partners / 2) of lanes 0..7
// or 8..15 in sixteen bits. With no weight run longer than three and
// weights up to 16, they stay below 2^15.
template <bool kHigh>
inline __m128i bandPassNumerators(const BandRows& v, const BandTerms& t) {
    static_assert(kBandTaps == 3, "one term per tap");
    const __m128i s0 = _mm_mullo_epi16(t.w0, _mm_add_epi16(widen<kHigh>(v.plus0), widen<kHigh>(v.minus0)));
    const __m128i s1 = _mm_mullo_epi16(t.w1, _mm_add_epi16(widen<kHigh>(v.plus1), widen<kHigh>(v.minus1)));
    const __m128i s2 = _mm_mullo_epi16(t.w2, _mm_add_epi16(widen<kHigh>(v.plus2), widen<kHigh>(v.minus2)));
    return _mm_add_epi16(_mm_add_epi16(t.half, s0), _mm_add_epi16(s1, s2));
}

// The band-pass of lanes 0..7 or 8..15, each half of the lanes with its own
// reciprocal.
template <bool kHigh>
inline __m128i bandPassHalf(const BandRows& v, const BandTerms& t) {
    const __m128i n = bandPassNumerators<kHigh>(v, t);
    const __m128i zero = _mm_setzero_si128();
    const __m128i q = _mm_packs_epi32(divideLanes(_mm_unpacklo_epi16(n, zero), t.lowReciprocal),
                                      divideLanes(_mm_unpackhi_epi16(n, zero), t.highReciprocal));
    return _mm_sub_epi16(widen<kHigh>(v.centre), q);
}

// The terms of filters a (lanes 0..3) and b (lanes 4..7).
inline BandTerms bandTerms(const BandTaps& a, const BandTaps& b) {
    std::uint64_t x, y;
    std::memcpy(&x, a.terms, 8);
    std::memcpy(&y, b.terms, 8);
    const __m128i terms =
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_cvtsi64_si128(static_cast<long long>(y)));
    BandTerms t;
    t.w0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, 0x00), 0x00);
    t.w1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, 0x55), 0x55);
    t.w2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, 0xAA), 0xAA);
    t.half = _mm_shufflehi_epi16(_mm_shufflelo_epi16(terms, 0xFF), 0xFF);
    t.lowReciprocal = _mm_set1_epi32(static_cast<int>(a.reciprocal));
    t.highReciprocal = _mm_set1_epi32(static_cast<int>(b.reciprocal));
    return t;
}

inline __m128i loadRows(const std::uint8_t* p, std::ptrdiff_t width) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + width)));
}

// Bytes 0 .. n of `lanes` to `to` and bytes 8 .. 8 + n to `to + width`, for
// n = 2, 4 or 6 (a short run's rows), in fixed-size copies without a branch
// on n: pairs from 0, n / 2 - 1 and n - 2 cover the n bytes (some twice,
// with the same bytes) and none past them.
inline void copyShortRows(const std::uint8_t* lanes, int n, std::uint8_t* to, std::ptrdiff_t width) {
    const int middle = n / 2 - 1, last = n - 2;
    for (int row = 0; row < 2; ++row, to += width, lanes += 8) {
        std::memcpy(to, lanes, 2);
        std::memcpy(to + middle, lanes + middle, 2);
        std::memcpy(to + last, lanes + last, 2);
    }
}

// Calls chunk(q) for q = 0, 8, ... and a last q = length - 8 covering the
// rest (length >= 8): every pixel of the run once or, at the end, twice.
template <class Chunk>
void forEachChunk(int length, Chunk chunk) {
    int q = 0;
    for (; q + 8 <= length; q += 8) chunk(q);
    if (q < length) chunk(length - 8);
}

}  // namespace

void RankBatch::flush() {
    if (blocks_ == 0) return;
    // A part-full batch repeats its first block in the free lanes.
    for (int j = blocks_; j < kBlocks; ++j) {
        at_[j] = at_[0];
        taps_[j] = taps_[0];
    }
    const auto row = [this](int s) {
        return gatherBlocks(plane_, width_, at_, taps_[0].offset[s], taps_[1].offset[s], taps_[2].offset[s],
                            taps_[3].offset[s]);
    };
    static_assert(kRankSteps == 3, "six taps");
    alignas(16) std::uint8_t out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), rankMeans(gatherBlocks(plane_, width_, at_, 0, 0, 0, 0), row(0),
                                                                row(1), row(2), row(3), row(4), row(5)));
    for (int j = 0; j < blocks_; ++j) {
        std::memcpy(out_ + at_[j], &out[4 * j], 2);
        std::memcpy(out_ + at_[j] + width_, &out[4 * j + 2], 2);
    }
    blocks_ = 0;
}

namespace {

// The rank means of the eight pixels from p and the eight below them.
inline __m128i rankMeansOfRows(const std::uint8_t* p, std::ptrdiff_t width, const RankTaps& t) {
    static_assert(kRankSteps == 3, "six taps");
    return rankMeans(loadRows(p, width), loadRows(p + t.offset[0], width), loadRows(p + t.offset[1], width),
                     loadRows(p + t.offset[2], width), loadRows(p + t.offset[3], width),
                     loadRows(p + t.offset[4], width), loadRows(p + t.offset[5], width));
}

}  // namespace

void rankSmoothRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                   std::uint8_t* out) {
    forEachChunk(2 * n, [&](int q) {
        const __m128i mean = rankMeansOfRows(plane + c + q, width, t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c + q), mean);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c + width + q), _mm_srli_si128(mean, 8));
    });
}

void rankSmoothShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                        std::uint8_t* out) {
    alignas(16) std::uint8_t mean[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(mean), rankMeansOfRows(plane + c, width, t));
    copyShortRows(mean, 2 * n, out + c, width);
}

void squareRankSmoothBlocks(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t* c, int n,
                            std::uint8_t* out) {
    // Free lanes repeat the first block.
    const std::ptrdiff_t at[4] = {c[0], c[n > 1 ? 1 : 0], c[n > 2 ? 2 : 0], c[n > 3 ? 3 : 0]};
    __m128i v[9];
    for (int dy = -1, k = 0; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx, ++k) {
            const std::ptrdiff_t d = dy * width + dx;
            v[k] = gatherBlocks(plane, width, at, d, d, d, d);
        }
    // A sorting network of nine (every 0/1 input comes out sorted).
    static constexpr int kNetwork[25][2] = {{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                                            {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                                            {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& e : kNetwork) {
        const __m128i a = v[e[0]], b = v[e[1]];
        v[e[0]] = _mm_min_epu8(a, b);
        v[e[1]] = _mm_max_epu8(a, b);
    }
    // (v0 + v1 + 2 (v2 + v3) + 4 v4 + 2 (v5 + v6) + v7 + v8 + 8) >> 4 in
    // sixteen bits (at most 16 * 255 + 8).
    const auto mean = [&v](auto widenLanes) {
        const __m128i ends = _mm_add_epi16(_mm_add_epi16(widenLanes(v[0]), widenLanes(v[1])),
                                           _mm_add_epi16(widenLanes(v[7]), widenLanes(v[8])));
        const __m128i twice = _mm_add_epi16(_mm_add_epi16(widenLanes(v[2]), widenLanes(v[3])),
                                            _mm_add_epi16(widenLanes(v[5]), widenLanes(v[6])));
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(ends, _mm_slli_epi16(twice, 1)),
                                          _mm_add_epi16(_mm_slli_epi16(widenLanes(v[4]), 2), _mm_set1_epi16(8)));
        return _mm_srli_epi16(sum, 4);
    };
    alignas(16) std::uint8_t r[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(r),
                    _mm_packus_epi16(mean([](__m128i x) { return widen<false>(x); }),
                                     mean([](__m128i x) { return widen<true>(x); })));
    for (int j = 0; j < n; ++j) {
        std::memcpy(out + c[j], &r[4 * j], 2);
        std::memcpy(out + c[j] + width, &r[4 * j + 2], 2);
    }
}

void bandPassFour(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t c[4],
                  const BandTaps* const t[4], std::int16_t r[16]) {
    const auto row = [&](int k, int sign) {
        return gatherBlocks(plane, width, c, sign * t[0]->offset[k], sign * t[1]->offset[k], sign * t[2]->offset[k],
                            sign * t[3]->offset[k]);
    };
    BandRows v;
    v.centre = gatherBlocks(plane, width, c, 0, 0, 0, 0);
    v.plus0 = row(0, 1), v.minus0 = row(0, -1);
    v.plus1 = row(1, 1), v.minus1 = row(1, -1);
    v.plus2 = row(2, 1), v.minus2 = row(2, -1);
    // Blocks 0 and 1 in the low lanes, 2 and 3 in the high.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), bandPassHalf<false>(v, bandTerms(*t[0], *t[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 8), bandPassHalf<true>(v, bandTerms(*t[2], *t[3])));
}

namespace {

// The terms of one filter for all lanes, with its sixteen-bit divisor.
struct RunTerms {
    BandTerms band;
    __m128i multiplier, shift;
};
inline RunTerms runTerms(const BandTaps& t) {
    RunTerms terms;
    terms.band = bandTerms(t, t);
    terms.multiplier = _mm_set1_epi16(static_cast<short>(t.divisor.multiplier));
    terms.shift = _mm_cvtsi32_si128(t.divisor.shift);
    return terms;
}

// The band-pass of the eight pixels from p and the eight below them: the
// upper row's to `upper`, then the lower row's to `lower`.
inline void bandPassRows(const std::uint8_t* p, std::ptrdiff_t width, const BandTaps& t, const RunTerms& terms,
                         std::int16_t* upper, std::int16_t* lower) {
    const std::ptrdiff_t o0 = t.offset[0], o1 = t.offset[1], o2 = t.offset[2];
    BandRows v;
    v.centre = loadRows(p, width);
    v.plus0 = loadRows(p + o0, width), v.minus0 = loadRows(p - o0, width);
    v.plus1 = loadRows(p + o1, width), v.minus1 = loadRows(p - o1, width);
    v.plus2 = loadRows(p + o2, width), v.minus2 = loadRows(p - o2, width);
    const auto half = [&](auto high, std::int16_t* out) {
        constexpr bool kHigh = decltype(high)::value;
        const __m128i n = bandPassNumerators<kHigh>(v, terms.band);
        const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(n, terms.multiplier), terms.shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi16(widen<kHigh>(v.centre), q));
    };
    half(std::false_type{}, upper);
    half(std::true_type{}, lower);
}

}  // namespace

void bandPassRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                 std::int16_t* r) {
    const RunTerms terms = runTerms(t);
    forEachChunk(2 * n, [&](int q) { bandPassRows(plane + c + q, width, t, terms, r + q, r + 2 * n + q); });
}

void bandPassShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                      std::int16_t* r) {
    // The lower row's eight responses overwrite the upper row's past 2 n.
    bandPassRows(plane + c, width, t, runTerms(t), r, r + 2 * n);
}

#else

void RankBatch::flush() {
    for (int j = 0; j < blocks_; ++j)
        for (std::ptrdiff_t q : {at_[j], at_[j] + 1, at_[j] + width_, at_[j] + width_ + 1})
            out_[q] = static_cast<std::uint8_t>(ridgeRankSmooth(taps_[j], plane_, q));
    blocks_ = 0;
}

void rankSmoothRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                   std::uint8_t* out) {
    for (int q = 0; q < 2 * n; ++q) {
        out[c + q] = static_cast<std::uint8_t>(ridgeRankSmooth(t, plane, c + q));
        out[c + width + q] = static_cast<std::uint8_t>(ridgeRankSmooth(t, plane, c + width + q));
    }
}

void rankSmoothShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                        std::uint8_t* out) {
    rankSmoothRun(plane, width, c, n, t, out);
}

void bandPassShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                      std::int16_t* r) {
    bandPassRun(plane, width, c, n, t, r);
}

void bandPassRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                 std::int16_t* r) {
    for (int q = 0; q < 2 * n; ++q) {
        r[q] = static_cast<std::int16_t>(bandPassAt(t, plane, c + q));
        r[2 * n + q] = static_cast<std::int16_t>(bandPassAt(t, plane, c + width + q));
    }
}

void squareRankSmoothBlocks(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t* c, int n,
                            std::uint8_t* out) {
    for (int j = 0; j < n; ++j)
        for (std::ptrdiff_t q : {c[j], c[j] + 1, c[j] + width, c[j] + width + 1})
            out[q] = static_cast<std::uint8_t>(squareRankSmooth(plane, q, static_cast<int>(width)));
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

int runOf(const std::uint8_t* p, int n, std::uint8_t v) {
    int q = 0;
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi8(static_cast<char>(v));
    for (; q + 16 <= n; q += 16) {
        const int other = ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q)), value)) & 0xFFFF;
        if (other != 0) return q + __builtin_ctz(static_cast<unsigned>(other));
    }
#endif
    while (q < n && p[q] == v) ++q;
    return q;
}

int reliabilityExcess(const std::uint8_t* reliability, int n, std::uint8_t* excess) {
    int q = 0, largest = 1;
#if defined(__SSE2__)
    const __m128i floor = _mm_set1_epi8(127);
    __m128i most = _mm_setzero_si128();
    for (; q + 16 <= n; q += 16) {
        // Unsigned saturation: 0 up to 127.
        const __m128i x = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reliability + q)), floor);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(excess + q), x);
        most = _mm_max_epu8(most, x);
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
    for (std::uint8_t x : lanes) largest = x > largest ? x : largest;
#endif
    for (; q < n; ++q) {
        const int x = reliability[q] > 127 ? reliability[q] - 127 : 0;
        excess[q] = static_cast<std::uint8_t>(x);
        largest = x > largest ? x : largest;
    }
    return largest;
}

void blockClasses(const std::uint8_t* flags, const std::uint8_t* mark, int n, std::uint8_t* cls) {
    int q = 0;
#if defined(__SSE2__)
    const __m128i usableBit = _mm_set1_epi8(static_cast<char>(blockflag::kUsable));
    const __m128i singularBits = _mm_set1_epi8(static_cast<char>(kSingularMarkBits));
    for (; q + 16 <= n; q += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + q));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mark + q));
        const __m128i usable = _mm_cmpeq_epi8(_mm_and_si128(f, usableBit), usableBit);
        const __m128i plain = _mm_cmpeq_epi8(_mm_and_si128(m, singularBits), _mm_setzero_si128());
        const __m128i inside = _mm_or_si128(_mm_and_si128(plain, _mm_set1_epi8(kNormalClass)),
                                            _mm_andnot_si128(plain, _mm_set1_epi8(kNearSingularClass)));
        const __m128i c = _mm_or_si128(_mm_and_si128(usable, inside), _mm_andnot_si128(usable, _mm_set1_epi8(kOutsideClass)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cls + q), c);
    }
#endif
    for (; q < n; ++q)
        cls[q] = !(flags[q] & blockflag::kUsable) ? kOutsideClass
                 : (mark[q] & kSingularMarkBits)  ? kNearSingularClass
                                                  : kNormalClass;
}

namespace {

// The sign bit selects the ridge byte.
inline std::uint8_t ridgeByteOf(int r) {
    return static_cast<std::uint8_t>(kValleyByte ^ ((r >> 15) & (kValleyByte ^ kRidgeByte)));
}

#if defined(__SSE2__)
// The ridge bytes of sixteen responses, those of lo in lanes 0..7.
inline __m128i ridgeBytes(__m128i lo, __m128i hi) {
    // A negative response's lane is all ones: it turns valley into ridge.
    const __m128i zero = _mm_setzero_si128();
    const __m128i negative = _mm_packs_epi16(_mm_cmplt_epi16(lo, zero), _mm_cmplt_epi16(hi, zero));
    return _mm_xor_si128(_mm_set1_epi8(static_cast<char>(kValleyByte)),
                         _mm_and_si128(negative, _mm_set1_epi8(static_cast<char>(kValleyByte ^ kRidgeByte))));
}
inline __m128i loadResponses(const std::int16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }
#endif

}  // namespace

void ridgeMapRow(const std::int16_t* r, int n, std::uint8_t* a, std::uint8_t* b) {
    int q = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        // The last eight end with the row, again over some already done.
        const auto eight = [&](int at) {
            const __m128i bytes = ridgeBytes(loadResponses(r + at), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + at), bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b + at), bytes);
        };
        for (; q + 8 <= n; q += 8) eight(q);
        if (q < n) eight(n - 8);
        return;
    }
#endif
    for (; q < n; ++q) a[q] = b[q] = ridgeByteOf(r[q]);
}

void ridgeMapShortRows(const std::int16_t* r, int n, std::uint8_t* a, std::uint8_t* b, std::ptrdiff_t width) {
#if defined(__SSE2__)
    // The upper row's bytes in 0 .. n, the lower row's in 8 .. 8 + n.
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), ridgeBytes(loadResponses(r), loadResponses(r + n)));
    for (std::uint8_t* map : {a, b}) copyShortRows(bytes, n, map, width);
#else
    ridgeMapRow(r, n, a, b);
    ridgeMapRow(r + n, n, a + width, b + width);
#endif
}

void ridgeMapBlocks(const std::int16_t* r, const std::ptrdiff_t* c, int n, std::uint8_t* a, std::uint8_t* b,
                    std::ptrdiff_t width) {
#if defined(__SSE2__)
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), ridgeBytes(loadResponses(r), loadResponses(r + 8)));
    for (int j = 0; j < n; ++j)
        for (std::uint8_t* map : {a, b}) {
            std::memcpy(map + c[j], bytes + 4 * j, 2);
            std::memcpy(map + c[j] + width, bytes + 4 * j + 2, 2);
        }
#else
    for (int j = 0; j < n; ++j) {
        const std::ptrdiff_t at[4] = {c[j], c[j] + 1, c[j] + width, c[j] + width + 1};
        for (int q = 0; q < 4; ++q) a[at[q]] = b[at[q]] = ridgeByteOf(r[4 * j + q]);
    }
#endif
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

PixelTerms boundedTerms(const CrossFilter& f, const Level& L0, int x, int y) {
    PixelTerms t{};
    for (int k = 0; k < f.taps; ++k) {
        const LineOffset& s = f.step[k];
        for (int sign : {1, -1})
            if (L0.inside(x + sign * s.dx, y + sign * s.dy)) {
                t.offset[t.count] = static_cast<std::int32_t>(sign * s.offset);
                t.weight[t.count++] = static_cast<std::uint8_t>(f.weight[k]);
                t.total = static_cast<std::uint16_t>(t.total + f.weight[k]);
            }
    }
    return t;
}

PixelTerms ridgeMeanTerms(const RidgeWalks& w, const Level& L0, int x, int y) {
    PixelTerms t{};
    t.offset[t.count] = 0;
    t.weight[t.count++] = 1;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < w.count[k]; ++i) {
            const LineOffset& s = w.step[k][i];
            if (!L0.inside(x + s.dx, y + s.dy)) break;
            t.offset[t.count] = static_cast<std::int32_t>(s.offset);
            t.weight[t.count++] = 1;
        }
    t.total = t.count;
    return t;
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
constexpr int kNearSingular = kNearSingularClass, kOutside = kOutsideClass;
constexpr int kBandPassBorder = 5;
constexpr int kSmoothingBorder = 2;
constexpr int kIterations = 4;
constexpr std::uint8_t kRidge = kRidgeByte, kValley = kValleyByte, kOutsideArea = 255;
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

// Whether v lies within `border` of either end of 0..n - 1 (a pixel is
// within the border of a level when its x or its y does).
bool nearEnd(int v, int n, int border) { return v < border || v > n - border - 1; }

// Calls fn(x, y, index) for the working pixels of level-1 pixel (x1, y1).
template <class Fn>
void forEachWorkingPixel(const Level& L0, int x1, int y1, Fn fn) {
    for (int y = 2 * y1; y < 2 * y1 + 2; ++y)
        for (int x = 2 * x1; x < 2 * x1 + 2; ++x) fn(x, y, static_cast<std::ptrdiff_t>(y) * L0.width + x);
}

// The band-pass of each working pixel of a block without a kept filter, as
// fn(index, response): bounded near the border.
template <class Fn>
void plainBandPassBlock(const Level& L0, const ShortLineMemo& memo, const ShortLineMemo::PlainBand& band,
                        const StageBlock& b, const std::uint8_t* source, Fn fn) {
    const std::ptrdiff_t W0 = L0.width;
    const std::ptrdiff_t at[4] = {b.c, b.c + 1, b.c + W0, b.c + W0 + 1};
    if (band.bounded >= 0) {
        const PixelTerms* t = &memo.bandTerms[static_cast<std::size_t>(band.bounded)];
        for (int q = 0; q < 4; ++q) fn(at[q], boundedBandPass(t[q], source, at[q]));
    } else {
        for (int q = 0; q < 4; ++q) fn(at[q], crossRidgeMean(band.filter, source, at[q]));
    }
}

// Whether blocks with kept filters i and j (or kPlainBand) band-pass alike:
// same offsets, weights and partners.
bool sameFilter(const ShortLineMemo& memo, std::uint16_t i, std::uint16_t j) {
    if (i == StageBlock::kPlainBand || j == StageBlock::kPlainBand) return false;
    const BandTaps& a = memo.band[i];
    const BandTaps& b = memo.band[j];
    return i == j || (std::memcmp(a.offset, b.offset, sizeof a.offset) == 0 &&
                      std::memcmp(a.terms, b.terms, sizeof a.terms) == 0);
}

// Whether the walks of angles a and b have the same first steps.
bool sameTaps(const ShortLineMemo& memo, const std::uint16_t a[2], const std::uint16_t b[2]) {
    for (int k = 0; k < 2; ++k)
        if (a[k] != b[k] && std::memcmp(memo.along[a[k]].offset, memo.along[b[k]].offset,
                                        sizeof memo.along[0].offset) != 0)
            return false;
    return true;
}

// Whether every partner of the working pixels of level-1 pixel (x1, y1)
// lies inside the level: the bounded band-pass is then the kept filter's.
bool partnersInside(const BandTaps& t, const Level& L0, int x1, int y1) {
    for (int k = 0; k < t.taps; ++k) {
        const int dx = t.dx[k] < 0 ? -t.dx[k] : t.dx[k], dy = t.dy[k] < 0 ? -t.dy[k] : t.dy[k];
        if (2 * x1 - dx < 0 || 2 * x1 + 1 + dx > L0.width - 1 || 2 * y1 - dy < 0 || 2 * y1 + 1 + dy > L0.height - 1)
            return false;
    }
    return true;
}

// The band-pass of the working pixels of blocks: blocks with kept filters
// four at a time, as fn.blocks(c, n, r) (block c[j]'s pixels c[j], c[j] + 1,
// c[j] + width, c[j] + width + 1 with responses r[4 j ..]), the others one
// by one as fn(index, response).
template <class Fn>
class BandPasses {
public:
    BandPasses(const Level& L0, const ShortLineMemo& memo, const std::uint8_t* source, Fn fn)
        : L0_(L0), memo_(memo), source_(source), width_(L0.width), fn_(fn) {}
    void add(const StageBlock& b) {
        if (b.band == StageBlock::kPlainBand) {
            plainBandPassBlock(L0_, memo_, memo_.plain[b.plain], b, source_, fn_);
            return;
        }
        c_[n_] = b.c;
        t_[n_] = &memo_.band[b.band];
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
        fn_.blocks(c_, n_, r);
        n_ = 0;
    }

private:
    const Level& L0_;
    const ShortLineMemo& memo_;
    const std::uint8_t* source_;
    std::ptrdiff_t width_;
    Fn fn_;
    std::ptrdiff_t c_[4] = {};
    const BandTaps* t_[4] = {};
    int n_ = 0;
};

// Whether eight pixels of a row from x (of a row of `width`) and their
// partners lie in the row. A rank tap is one of the first three steps of a
// line (three pixels across at most).
bool roomForEight(const BandTaps& t, int x, int width) {
    // Taps past the filter's own are 0 and reach nothing: all three are
    // taken, without a branch on their number.
    static_assert(kBandTaps == 3, "three taps");
    const int reach = std::max(std::max(std::abs(int{t.dx[0]}), std::abs(int{t.dx[1]})), std::abs(int{t.dx[2]}));
    return x + 8 + reach <= width;
}
constexpr int kRankReach = kRankSteps;

// Block j (the newest, b) joins the last of `runs` when it continues its
// left neighbour, block j - 1, with the same budget; else it starts a run,
// whose shape is kShortRows for now when `room` says that eight pixels of
// its rows from b and their partners lie in the plane.
// The new run is written field by field in place: a run put together
// beside the list and copied in whole would be read back before its parts
// were stored.
void extendRuns(std::vector<ShortLineMemo::Run>& runs, bool continues, std::size_t j, const StageBlock& b, bool room) {
    if (continues) {
        ++runs.back().count;
        return;
    }
    ShortLineMemo::Run& run = runs.emplace_back();
    run.first = static_cast<std::int32_t>(j);
    run.count = 1;
    run.c = b.c;
    run.band = b.band;
    run.walk[0] = b.walk[0];
    run.walk[1] = b.walk[1];
    run.shape = room ? ShortLineMemo::kShortRows : ShortLineMemo::kBlocksApart;
    run.budget = b.budget;
    run.smoothing = b.smoothing;
}

// How the runs' pixels are taken: a run of kRunBlocks or more takes whole
// rows; a shorter one of two or more takes eight pixels of its rows when
// there is room for them (as extendRuns found).
void shapeRuns(std::vector<ShortLineMemo::Run>& runs) {
    for (ShortLineMemo::Run& run : runs)
        run.shape = run.count >= kRunBlocks                                   ? ShortLineMemo::kWholeRows
                    : run.count > 1 && run.shape == ShortLineMemo::kShortRows ? ShortLineMemo::kShortRows
                                                                              : ShortLineMemo::kBlocksApart;
}

// Reorders `runs` by key(run) (0..kGroups - 1), keeping their order within
// a key, through `scratch`.
constexpr int kGroups = 4;
template <class Key>
void groupRuns(std::vector<ShortLineMemo::Run>& runs, std::vector<ShortLineMemo::Run>& scratch, Key key) {
    std::size_t start[kGroups + 1] = {};
    for (const ShortLineMemo::Run& run : runs) ++start[key(run) + 1];
    for (int k = 1; k <= kGroups; ++k) start[k] += start[k - 1];
    scratch.resize(runs.size());
    for (const ShortLineMemo::Run& run : runs) scratch[start[key(run)]++] = run;
    runs.swap(scratch);
}

// The band-pass of the working pixels of the blocks of `runs`: runs of whole
// or short rows row by row, as out.rows(c, n, r) (the responses of both rows
// of a run of n blocks from c, as bandPassRun gives them), the other blocks
// through BandPasses (out.blocks for kept filters, out(index, response) for
// plain band-passes).
template <class Out>
void bandPassRuns(const Level& L0, ShortLineMemo& memo, ShortLineMemo::Runs runs,
                  const std::uint8_t* source, Out out) {
    const std::ptrdiff_t W0 = L0.width;
    BandPasses<Out> four(L0, memo, source, out);
    memo.responses.resize(static_cast<std::size_t>(2 * W0 + 16));
    std::int16_t* r = memo.responses.data();
    for (const ShortLineMemo::Run& run : runs) {
        if (run.shape == ShortLineMemo::kWholeRows)
            bandPassRun(source, W0, run.c, run.count, memo.band[run.band], r);
        else if (run.shape == ShortLineMemo::kShortRows)
            bandPassShortRun(source, W0, run.c, run.count, memo.band[run.band], r);
        else {
            const StageBlock* b = &memo.blocks[run.first];
            for (int j = 0; j < run.count; ++j) four.add(b[j]);
            continue;
        }
        out.rows(run.c, run.count, r);
    }
    four.flush();
}

// The runs of `from` whose blocks have passes left after pass k, into
// `live` (which may hold `from`, else has room for it), without branches:
// a run's budget is as likely to end at one pass as at another.
ShortLineMemo::Runs keepLive(ShortLineMemo::Runs from, ShortLineMemo::Run* live, int k) {
    std::size_t kept = 0;
    for (const ShortLineMemo::Run& run : from) {
        live[kept] = run;
        kept += k < run.budget;
    }
    return {live, kept};
}

// The band-pass response through the contrast curve into the band plane.
struct ToResponse {
    std::uint8_t* band;
    const std::uint8_t* response;  // by r + 255
    std::ptrdiff_t width;
    void operator()(std::ptrdiff_t c, int r) const { band[c] = response[r + 255]; }
    void blocks(const std::ptrdiff_t* c, int n, const std::int16_t* r) const {
        for (int j = 0; j < n; ++j, r += 4) {
            band[c[j]] = response[r[0] + 255];
            band[c[j] + 1] = response[r[1] + 255];
            band[c[j] + width] = response[r[2] + 255];
            band[c[j] + width + 1] = response[r[3] + 255];
        }
    }
    void rows(std::ptrdiff_t c, int n, const std::int16_t* r) const {
        std::uint8_t* upper = band + c;
        std::uint8_t* lower = upper + width;
        // Two pixels a step: a run's rows are of blocks two pixels wide.
        for (int q = 0; q < 2 * n; q += 2) {
            upper[q] = response[r[q] + 255];
            upper[q + 1] = response[r[q + 1] + 255];
        }
        for (int q = 0; q < 2 * n; q += 2) {
            lower[q] = response[r[2 * n + q] + 255];
            lower[q + 1] = response[r[2 * n + q + 1] + 255];
        }
    }
};

// The sign of the last band-pass into both ridge maps.
struct ToRidgeMap {
    std::uint8_t* map3;
    std::uint8_t* map4;
    std::ptrdiff_t width;
    static std::uint8_t of(int r) { return r < 0 ? kRidge : kValley; }
    void operator()(std::ptrdiff_t c, int r) const { map3[c] = map4[c] = of(r); }
    void blocks(const std::ptrdiff_t* c, int n, const std::int16_t* r) const {
        ridgeMapBlocks(r, c, n, map3, map4, width);
    }
    // r has room for sixteen responses (the run buffer's margin).
    void rows(std::ptrdiff_t c, int n, const std::int16_t* r) const {
        if (2 * n < 8) {
            ridgeMapShortRows(r, 2 * n, map3 + c, map4 + c, width);
            return;
        }
        for (std::ptrdiff_t row : {c, c + width}) {
            ridgeMapRow(r, 2 * n, map3 + row, map4 + row);
            r += 2 * n;
        }
    }
};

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

    const int Q = reliabilityExcess(reliability, L1.size, excess);
    // The budget by excess (at most 255 - 127).
    std::uint8_t budgetOf[129];
    for (int x = 0; x < 129; ++x) budgetOf[x] = static_cast<std::uint8_t>(4 - e.gainAt(x * 255 / Q) / 255);
    // The frame is outside; a block inside has a budget.
    for (int y = 0; y < L1.height; ++y) {
        std::uint8_t* cls = p.cls + static_cast<std::ptrdiff_t>(y) * L1.width;
        if (y == 0 || y == L1.height - 1 || L1.width < 3) {
            std::memset(cls, kOutside, static_cast<std::size_t>(L1.width));
            continue;
        }
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L1.width;
        cls[0] = cls[L1.width - 1] = kOutside;
        blockClasses(p.flags + row + 1, p.mark + row + 1, L1.width - 2, cls + 1);
        for (int x = 1; x < L1.width - 1; ++x)
            if (cls[x] != kOutside) p.budget[row + x] = budgetOf[excess[row + x]];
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
    blocks.reserve(static_cast<std::size_t>(L1.size));
    memo.bandRuns.clear();
    memo.walkRuns.clear();
    memo.plain.clear();
    memo.bandTerms.clear();
    memo.meanTerms.clear();
    // The terms of the four working pixels of level-1 pixel (x1, y1).
    const auto addTerms = [&L0](std::vector<PixelTerms>& terms, int x1, int y1, auto form) {
        const auto first = static_cast<std::int32_t>(terms.size());
        forEachWorkingPixel(L0, x1, y1, [&](int x, int y, std::ptrdiff_t) { terms.push_back(form(x, y)); });
        return first;
    };
    // Neighbouring blocks mostly share orientation, side and period (or
    // deviation): the previous block's filter or taps serve again.
    auto key = [](int a, int b, int c) { return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16; };
    std::uint32_t bandKey = ~0u, walkKey = ~0u;
    std::uint16_t lastBand = StageBlock::kPlainBand, lastWalk[2] = {};
    // bandTaps and alongWalks with their common case, an entry current for
    // the width, read without the calls.
    const auto keptBand = [&](int orientation, int side, int period) {
        if (period >= 0 && period < kKeptPeriods) {
            const int j = period * 360 + wrapAngle(crossWalkAngle(orientation, side));
            if (memo.band[j].stamp == memo.stamp) return static_cast<std::uint16_t>(j);
        }
        const BandTaps* t = bandTaps(e, orientation, side, period);
        return t ? static_cast<std::uint16_t>(t - memo.band) : StageBlock::kPlainBand;
    };
    const auto keptWalks = [&](int orientation, int side, int deviation, std::uint16_t walk[2]) {
        int along[2];
        alongAngles(orientation, side, deviation, along);
        const int w0 = wrapAngle(along[0]), w1 = wrapAngle(along[1]);
        if (memo.along[w0].stamp == memo.stamp && memo.along[w1].stamp == memo.stamp) {
            walk[0] = static_cast<std::uint16_t>(w0);
            walk[1] = static_cast<std::uint16_t>(w1);
        } else {
            alongWalks(e, orientation, side, deviation, walk);
        }
    };
    // The working pixels of level-1 pixels x1 <= x < x2 of row y1 outside the area.
    auto outside = [&](int y1, int x1, int x2) {
        const std::ptrdiff_t c = 2 * y1 * W0 + 2 * x1;
        const std::size_t n = static_cast<std::size_t>(2 * (x2 - x1));
        for (std::ptrdiff_t row : {c, c + W0}) {
            std::memset(band + row, 127, n);
            std::memset(smooth + row, 127, n);
            std::memset(map3 + row, kOutsideArea, n);
            std::memset(map4 + row, kOutsideArea, n);
        }
    };
    for (int y1 = 0; y1 < L1.height; ++y1) {
        const bool rowNearBand = nearEnd(y1, L1.height, kBandPassBorder);
        const bool rowNearSmooth = nearEnd(y1, L1.height, kSmoothingBorder);
        for (int x1 = 0; x1 < L1.width; ++x1) {
            const int i = y1 * L1.width + x1;
            if (p.cls[i] == kOutside) {
                const int x2 = x1 + 1 + runOf(p.cls + i + 1, L1.width - x1 - 1, kOutside);
                outside(y1, x1, x2);
                x1 = x2 - 1;
                continue;
            }
            // Formed in place, as the runs (room for every block is kept).
            const StageBlock* left = blocks.empty() ? nullptr : &blocks.back();
            StageBlock& b = blocks.emplace_back();
            b.c = 2 * y1 * W0 + 2 * x1;
            // A filter depends on the side only through whether it is 0.
            const std::uint32_t k = key(p.orientation[i], p.side[i] == 0, p.period[i]);
            if (k != bandKey) {
                lastBand = keptBand(p.orientation[i], p.side[i], p.period[i]);
                bandKey = k;
            }
            b.band = lastBand;
            // Near the border the partners are counted only inside the level:
            // the plain rule, unless all of them are.
            const bool nearBorder = rowNearBand || nearEnd(x1, L1.width, kBandPassBorder);
            if (nearBorder && b.band != StageBlock::kPlainBand && !partnersInside(memo.band[b.band], L0, x1, y1))
                b.band = StageBlock::kPlainBand;
            if (b.band == StageBlock::kPlainBand) {
                b.plain = static_cast<std::int32_t>(memo.plain.size());
                const CrossFilter f = crossFilter(e, p.orientation[i], p.side[i], p.period[i]);
                memo.plain.push_back({f, nearBorder ? addTerms(memo.bandTerms, x1, y1, [&](int x, int y) {
                                              return boundedTerms(f, L0, x, y);
                                          })
                                                    : -1});
            }
            if (p.cls[i] == kNearSingular) {
                b.smoothing = kSquare;
            } else if (rowNearSmooth || nearEnd(x1, L1.width, kSmoothingBorder)) {
                b.smoothing = kAlongBorder;
                const RidgeWalks w = ridgeWalks(e, p.orientation[i], p.side[i], p.deviation[i], p.period[i] / 2 + 1);
                b.border = addTerms(memo.meanTerms, x1, y1, [&](int x, int y) { return ridgeMeanTerms(w, L0, x, y); });
            } else {
                b.smoothing = kAlong;
                // Walks depend on the side only through whether it is 1, and
                // on the deviation through its fifth.
                const std::uint32_t k = key(p.orientation[i], p.side[i] == 1, p.deviation[i] / 5);
                if (k != walkKey) {
                    keptWalks(p.orientation[i], p.side[i], p.deviation[i], lastWalk);
                    walkKey = k;
                }
                b.walk[0] = lastWalk[0];
                b.walk[1] = lastWalk[1];
            }
            b.budget = p.budget[i];
            // The blocks of a run of two or more share a kept filter, or the
            // taps of smoothing kAlong, and their budget.
            bool bandRun = false, walkRun = false;
            if (left && left->c + 2 == b.c && left->budget == b.budget) {
                bandRun = (left->band == b.band && b.band != StageBlock::kPlainBand) || sameFilter(memo, left->band, b.band);
                walkRun = left->smoothing == kAlong && b.smoothing == kAlong &&
                          ((left->walk[0] == b.walk[0] && left->walk[1] == b.walk[1]) || sameTaps(memo, left->walk, b.walk));
            }
            // Whether eight pixels of both rows from the block, and their
            // partners or rank taps, lie in the plane: asked of a block that
            // starts a run.
            const int x0 = 2 * x1;
            extendRuns(memo.bandRuns, bandRun, blocks.size() - 1, b,
                       !bandRun && b.band != StageBlock::kPlainBand && roomForEight(memo.band[b.band], x0, W0));
            extendRuns(memo.walkRuns, walkRun, blocks.size() - 1, b, !walkRun && x0 + 8 + kRankReach <= W0);
        }
    }

    shapeRuns(memo.bandRuns);
    shapeRuns(memo.walkRuns);
    // Every block's pixels are its own, so a pass may take the runs in any
    // order: runs taken alike come together, and the passes' choices of how
    // to take a run follow each other.
    groupRuns(memo.bandRuns, memo.liveBand, [](const ShortLineMemo::Run& run) { return int{run.shape}; });
    groupRuns(memo.walkRuns, memo.liveWalk, [](const ShortLineMemo::Run& run) {
        return run.smoothing == kAlong ? int{run.shape} : kGroups - 1;
    });
    // The live runs, all of them in the first pass.
    const ShortLineMemo::Runs allBand{memo.bandRuns.data(), memo.bandRuns.size()};
    ShortLineMemo::Runs liveBand = allBand, liveWalk{memo.walkRuns.data(), memo.walkRuns.size()};
    if (memo.liveBand.size() < liveBand.count) memo.liveBand.resize(liveBand.count);
    if (memo.liveWalk.size() < liveWalk.count) memo.liveWalk.resize(liveWalk.count);
    e.enhancementIterations = 0;
    for (int k = 0; k < kIterations; ++k) {
        ++e.enhancementIterations;
        const std::uint8_t* source = k == 0 ? grey : smooth;
        bandPassRuns(L0, memo, liveBand, source, ToResponse{band, response, W0});
        RankBatch along(band, W0, smooth);
        // Blocks smoothed over the 3 x 3 neighbourhood, four at a time.
        std::ptrdiff_t square[4];
        int squares = 0;
        for (const ShortLineMemo::Run& run : liveWalk) {
            if (run.smoothing == kAlong) {
                if (run.shape == ShortLineMemo::kWholeRows) {
                    rankSmoothRun(band, W0, run.c, run.count, rankTapsOf(memo, run.walk), smooth);
                } else if (run.shape == ShortLineMemo::kShortRows) {
                    rankSmoothShortRun(band, W0, run.c, run.count, rankTapsOf(memo, run.walk), smooth);
                } else {
                    const StageBlock* b = &blocks[run.first];
                    for (int j = 0; j < run.count; ++j) along.add(b[j].c, rankTapsOf(memo, b[j].walk));
                }
                continue;
            }
            // Blocks not smoothed along the ridge are runs of one.
            if (run.smoothing == kSquare) {
                square[squares++] = run.c;
                if (squares == 4) {
                    squareRankSmoothBlocks(band, W0, square, squares, smooth);
                    squares = 0;
                }
            } else {
                // The working pixels in the order forEachWorkingPixel takes them.
                const PixelTerms* t = &memo.meanTerms[static_cast<std::size_t>(blocks[run.first].border)];
                for (std::ptrdiff_t c : {std::ptrdiff_t{run.c}, run.c + std::ptrdiff_t{1}, run.c + std::ptrdiff_t{W0},
                                         run.c + std::ptrdiff_t{W0} + 1})
                    smooth[c] = static_cast<std::uint8_t>(meanOfTerms(*t++, band, c));
            }
        }
        along.flush();
        if (squares > 0) squareRankSmoothBlocks(band, W0, square, squares, smooth);
        // A block is done once its budget of passes is spent.
        liveBand = keepLive(liveBand, memo.liveBand.data(), k);
        liveWalk = keepLive(liveWalk, memo.liveWalk.data(), k);
        if (liveBand.count == 0) break;
    }

    bandPassRuns(L0, memo, allBand, smooth, ToRidgeMap{map3, map4, W0});

    // The kept lines leave the walker where it was; later stages find it
    // where the last line of this one left it.
    if (!blocks.empty()) {
        const int c = blocks.back().c, i = c / W0 / 2 * L1.width + c % W0 / 2;
        replayCrossFilterLine(e, p.orientation[i], p.side[i], p.period[i]);
    }

    e.releasePlane(kQualityExcess, 1);
}

}  // namespace dy6t
