// Foreground segmentation: at levels 3, 2 and 1 a pixel is background (0x01)
// when its grey level, weighed down where the ridges are reliable, is brighter
// than a threshold found in the image's own histogram, and unreliable (0x40)
// when its ridge reliability is low. Each decision is then revised where the
// neighbourhood is mixed, on rings of decreasing size; what ends with neither
// flag is the usable area (0x20) that every later stage works in.
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Segmentation.h"

namespace dy6t {

namespace {

constexpr int kRingClass = plane::kScratchFirst;      // 240: 0 clear, 1 undecided, 2 set
constexpr int kMeanValue = plane::kScratchFirst + 1;  // 241: mean pixel value per pixel of a level
constexpr int kReliableFrom = segmentation::kReliableFrom;
constexpr int kRingBorder = 2;
constexpr int kFlagsTaken = blockflag::kBackground | blockflag::kUsable | blockflag::kUnreliable;

struct RingTally {
    int points;
    int flagged;  // ring points with 0x01 or 0x40
    int largest;
    int smallest;
};

// Walks the ring of size index `size` around (x, y) of `plane` at `level`,
// calling point(value) for each ring point's value. The walker is left as a
// walk with the slot callbacks would leave it.
template <class Point>
void walkRingAt(Codex& e, int level, int size, std::uint8_t* plane, int x, int y, Point point) {
    e.P = plane + static_cast<std::ptrdiff_t>(y) * e.level[level].width + x;
    e.px = x;
    e.py = y;
    e.Q[0] = e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.walkRingWith(level, size, 1, [&point](Codex& engine, int, int) { point(*engine.P); });
    e.onRingPoint = nullptr;
}

struct LevelPlanes {
    int level;
    std::uint8_t* flags;        // 128
    std::uint8_t* ringClass;    // 240
    std::uint8_t* mean;         // 241
    std::uint8_t* reliability;  // 145
};

LevelPlanes levelPlanes(Codex& e, int level) {
    LevelPlanes p;
    p.level = level;
    p.flags = inputPlane(e, plane::kBlockFlags, level);
    p.ringClass = outputPlane(e, kRingClass, level);
    p.mean = outputPlane(e, kMeanValue, level);
    p.reliability = inputPlane(e, plane::kRidgeReliability, level);
    return p;
}

// Calls fn(level-0 index) for every working pixel under pixel (x, y) of `level`.
template <class Fn>
void forEachWorkingPixel(const Level& L0, int level, int x, int y, Fn fn) {
    const int x0 = x << level, y0 = y << level;
    const int x1 = (x0 + (1 << level)) < L0.width ? x0 + (1 << level) : L0.width;
    const int y1 = (y0 + (1 << level)) < L0.height ? y0 + (1 << level) : L0.height;
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) fn(static_cast<std::ptrdiff_t>(yy) * L0.width + xx);
}

// The values of n pixels of a row, n a power of two (summed in halves: the
// compiler writes the sum out), each value also handed to onValue with its
// column (from kColumn) as a type.
template <int kSide, int kColumn = 0, class OnValue>
inline int rowSum(const std::uint8_t* value, const std::uint8_t* g, OnValue& onValue) {
    if constexpr (kSide == 1) {
        const int v = value[g[0]];
        onValue(v, std::integral_constant<int, kColumn>{});
        return v;
    } else {
        return rowSum<kSide / 2, kColumn>(value, g, onValue) +
               rowSum<kSide / 2, kColumn + kSide / 2>(value, g + kSide / 2, onValue);
    }
}

// segmentation::meanValues at one level: whole squares take the unrolled
// loop, those cut by the image's edge the plain one. Each pixel's value also
// goes to the callback that perPixel(reliability byte) gives for its square.
template <int kLevel, class PerPixel>
void meanValuesOf(const Level& L0, const Level& L, const std::uint8_t* grey, const std::uint8_t* reliability,
                  std::uint8_t* mean, PerPixel perPixel) {
    constexpr int kSide = 1 << kLevel, kCount = kSide * kSide;
    const std::uint8_t* const* rows = segmentation::pixelValueRows();
    const std::ptrdiff_t W0 = L0.width;
    // Pixels x < whole (of rows y < wholeRows) cover whole squares.
    const int whole = L0.width / kSide < L.width ? L0.width / kSide : L.width;
    const int wholeRows = L0.height / kSide < L.height ? L0.height / kSide : L.height;
    for (int y = 0; y < L.height; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
        int x = 0;
        for (; y < wholeRows && x < whole; ++x) {
            const int R = reliability[row + x];
            const std::uint8_t* value = rows[R];
            auto onValue = perPixel(R);
            const std::uint8_t* g = grey + static_cast<std::ptrdiff_t>(y) * kSide * W0 + x * kSide;
            int sum = 0;
            for (int yy = 0; yy < kSide; ++yy, g += W0) sum += rowSum<kSide>(value, g, onValue);
            mean[row + x] = static_cast<std::uint8_t>((sum + kCount / 2) / kCount);
        }
        for (; x < L.width; ++x) {
            const int R = reliability[row + x];
            const std::uint8_t* value = rows[R];
            auto onValue = perPixel(R);
            int sum = 0, n = 0;
            forEachWorkingPixel(L0, kLevel, x, y, [&](std::ptrdiff_t k) {
                const int v = value[grey[k]];
                onValue(v, std::integral_constant<int, 0>{});
                sum += v;
                ++n;
            });
            mean[row + x] = static_cast<std::uint8_t>(n ? (sum + n / 2) / n : 0);
        }
    }
}

// For meanValuesOf without a histogram.
constexpr auto noCount = [](int) { return [](int, auto) {}; };

constexpr int kRowLanes = 16;

#if defined(__SSE2__)

inline __m128i loadLanes(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeLanes(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// mask ? a : b, lane by lane.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// The lanes whose flags (the pixels of `centre`) the unreliable decision
// leaves alone: those with the background bit, when it is that decision.
inline __m128i skippedLanes(__m128i centre, bool skipBackground) {
    const __m128i background = _mm_set1_epi8(static_cast<char>(blockflag::kBackground));
    const __m128i flagged = _mm_cmpeq_epi8(_mm_and_si128(centre, background), background);
    return skipBackground ? flagged : _mm_setzero_si128();
}
template <class Lane>
inline void forEachLane(int mask, int x, Lane lane) {
    for (; mask != 0; mask &= mask - 1) lane(x + __builtin_ctz(static_cast<unsigned>(mask)));
}

// Calls chunk(x, done) for x = kRingBorder, + 16, ... over the pixels
// kRingBorder..W - kRingBorder - 1 of a row (at least 16 of them), the last
// chunk moved back to end with the row and its first `done` lanes (taken
// already) marked in `done`.
template <class Chunk>
void forEachRowChunk(std::ptrdiff_t W, Chunk chunk) {
    const int end = static_cast<int>(W) - kRingBorder;
    int x = kRingBorder;
    for (; x + kRowLanes <= end; x += kRowLanes) chunk(x, _mm_setzero_si128());
    if (x < end) {
        const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        chunk(end - kRowLanes, _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(x - (end - kRowLanes)))));
    }
}

// Minus the count of pixels with `bit` among x - 1, x and x + 1 of row `f`,
// to h[x], for the pixels kRingBorder..W - kRingBorder - 1.
void rowCounts(const std::uint8_t* f, std::ptrdiff_t W, int bit, std::uint8_t* h) {
    const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
    forEachRowChunk(W, [&](int x, __m128i) {
        // -1 for each flagged pixel.
        const auto flagged = [&](std::ptrdiff_t d) { return _mm_cmpeq_epi8(_mm_and_si128(loadLanes(f + x + d), bits), bits); };
        storeLanes(h + x, _mm_add_epi8(_mm_add_epi8(flagged(-1), flagged(0)), flagged(1)));
    });
}

// The first pass of a ring revision over row `f` (flags, rows of W bytes)
// sixteen pixels at a time: the ring class of each pixel the decision
// takes, from its 3 x 3 count of pixels with the bit (2 for 7 or more, 0
// for 1 or none), or mixed(x) for a count of 2..6. The rows above, of and
// below `f` have their rowCounts in `above`, `level` and `below`.
template <class Mixed>
void classifyRow(const std::uint8_t* f, const std::uint8_t* above, const std::uint8_t* level,
                 const std::uint8_t* below, std::uint8_t* cls, std::ptrdiff_t W, bool skipBackground, Mixed mixed) {
    forEachRowChunk(W, [&](int x, __m128i done) {
        const std::uint8_t* p = f + x;
        const __m128i sum = _mm_add_epi8(_mm_add_epi8(loadLanes(above + x), loadLanes(level + x)), loadLanes(below + x));
        const __m128i k = _mm_sub_epi8(_mm_setzero_si128(), sum);
        const __m128i many = _mm_cmpgt_epi8(k, _mm_set1_epi8(1));
        const __m128i mixedLanes = _mm_and_si128(many, _mm_cmplt_epi8(k, _mm_set1_epi8(7)));
        const __m128i left = _mm_or_si128(done, skippedLanes(loadLanes(p), skipBackground));
        const __m128i plain = _mm_and_si128(many, _mm_set1_epi8(2));
        storeLanes(cls + x, select(_mm_or_si128(left, mixedLanes), loadLanes(cls + x), plain));
        forEachLane(_mm_movemask_epi8(_mm_andnot_si128(left, mixedLanes)), x, mixed);
    });
}

// The second pass over row `f` sixteen pixels at a time: `bit` set for ring
// class 2, cleared for 0, undecided(x) for class 1.
template <class Undecided>
void decideRow(std::uint8_t* f, const std::uint8_t* cls, std::ptrdiff_t W, int bit, bool skipBackground,
               Undecided undecided) {
    const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
    forEachRowChunk(W, [&](int x, __m128i done) {
        const __m128i c = loadLanes(cls + x), flags = loadLanes(f + x);
        const __m128i left = _mm_or_si128(done, skippedLanes(flags, skipBackground));
        const __m128i set = _mm_cmpeq_epi8(c, _mm_set1_epi8(2));
        const __m128i revised = _mm_or_si128(_mm_andnot_si128(bits, flags), _mm_and_si128(set, bits));
        storeLanes(f + x, select(left, flags, revised));
        forEachLane(_mm_movemask_epi8(_mm_andnot_si128(left, _mm_cmpeq_epi8(c, _mm_set1_epi8(1)))), x, undecided);
    });
}

constexpr bool kRowsInLanes = true;

#else

inline void rowCounts(const std::uint8_t*, std::ptrdiff_t, int, std::uint8_t*) {}
template <class Mixed>
void classifyRow(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                 std::ptrdiff_t, bool, Mixed) {}
template <class Undecided>
void decideRow(std::uint8_t*, const std::uint8_t*, std::ptrdiff_t, int, bool, Undecided) {}

constexpr bool kRowsInLanes = false;

#endif

}  // namespace

namespace segmentation {

// The points walkRingWith presents around a centre inside the level, read
// in place: all of them when the path keeps off the frame, else those its
// table of calls marks for the centre's distances from the edges.
template <class Point>
void forEachRingValue(const Codex& e, int level, int size, const std::uint8_t* plane, int x, int y, Point point) {
    const Level& L = e.level[clampIndex(level, kLevelCount)];
    const std::uint8_t* centre = plane + static_cast<std::ptrdiff_t>(y) * L.width + x;
    forEachRingEntry(L, x, y, size, 0, ringPointCount(size), [&](const RingStep& s, int) {
        point(centre[s.offset]);
        return true;
    });
}

namespace {

int reliabilityWeightIndex(int reliability) {
    const int excess = reliability > 127 ? reliability - 127 : 0;
    return clampInt(excess * 90 / 127, 0, 90);
}

// The value of a grey level of angle theta (0..90): 255 sin^2 theta, then
// weighed twice by the weight's cos^2.
int weighedValue(int v1, int cos2) {
    const int v2 = q13Round(static_cast<std::int64_t>(v1) * cos2);
    return q13Round(static_cast<std::int64_t>(v2) * cos2);
}
int unweighedValue(int theta) { return q13Round(static_cast<std::int64_t>(255) * squaredSineTable()[theta]); }
int cos2OfWeight(int weightIndex) { return squaredSineTable()[90 - weightIndex]; }

int angleOfGrey(int grey) { return clampInt(grey, 0, 255) * 90 / 255; }

int pixelValueAt(int grey, int weightIndex) {
    return weighedValue(unweighedValue(angleOfGrey(grey)), cos2OfWeight(weightIndex));
}

struct PixelValueTable {
    std::uint8_t value[91][256];
    const std::uint8_t* row[256];  // by reliability byte
    PixelValueTable() {
        // A grey level counts only through its angle: 91 values per weight.
        int v1[91], angle[256];
        for (int theta = 0; theta <= 90; ++theta) v1[theta] = unweighedValue(theta);
        for (int g = 0; g < 256; ++g) angle[g] = angleOfGrey(g);
        for (int w = 0; w <= 90; ++w) {
            const int cos2 = cos2OfWeight(w);
            std::uint8_t atAngle[91];
            for (int theta = 0; theta <= 90; ++theta) atAngle[theta] = static_cast<std::uint8_t>(weighedValue(v1[theta], cos2));
            for (int g = 0; g < 256; ++g) value[w][g] = atAngle[angle[g]];
        }
        for (int R = 0; R < 256; ++R) row[R] = value[reliabilityWeightIndex(R)];
    }
};

const PixelValueTable& pixelValueTable() {
    static const PixelValueTable table;
    return table;
}

}  // namespace

int pixelValue(int grey, int reliability) { return pixelValueAt(grey, reliabilityWeightIndex(reliability)); }

const std::uint8_t* pixelValueRow(int reliability) {
    return pixelValueTable().value[reliabilityWeightIndex(reliability)];
}

const std::uint8_t* const* pixelValueRows() { return pixelValueTable().row; }

void meanValues(const Level& L0, const Level& L, int level, const std::uint8_t* grey,
                const std::uint8_t* reliability, std::uint8_t* mean) {
    if (level == 1)
        meanValuesOf<1>(L0, L, grey, reliability, mean, noCount);
    else if (level == 2)
        meanValuesOf<2>(L0, L, grey, reliability, mean, noCount);
    else
        meanValuesOf<3>(L0, L, grey, reliability, mean, noCount);
}

void meanValuesAndHistogram(const Level& L0, const Level& L3, const std::uint8_t* grey,
                            const std::uint8_t* reliability, std::uint8_t* mean, std::int32_t curve[256]) {
    // Counted into four histograms by column, summed at the end: runs of
    // equal values then do not wait on each other's counts.
    constexpr int kParts = 4;
    std::int32_t part[kParts][256] = {};
    meanValuesOf<3>(L0, L3, grey, reliability, mean, [&part](int R) {
        const int step = R < kReliableFrom ? 1 : -1;
        return [&part, step](int v, auto column) { part[decltype(column)::value % kParts][v] += step; };
    });
    for (int v = 0; v < 256; ++v) curve[v] += (part[0][v] + part[1][v]) + (part[2][v] + part[3][v]);
}

int threshold(const std::int32_t curve[256], int* peak) {
    int maximum = 300, p = 255;
    for (int i = 255; i >= 181; --i) {
        if (curve[i] > maximum) {
            maximum = curve[i];
            p = i;
        } else if (maximum > 300) {
            break;
        }
    }
    int n = p;
    while (n > 180 && curve[n] >= maximum / 3) --n;
    if (peak) *peak = p;
    const int T = 2 * n - p;
    return T > 0 ? T : 0;
}

RingOffsets::RingOffsets(const Codex& e, int level, int size) {
    const Level& L = e.level[clampIndex(level, kLevelCount)];
    const EngineTables& tables = engineTables();
    const int reach = tables.ringReach[ringSizeIndex(size)];
    count = ringPointCount(size);
    std::int32_t at = 0;
    for (int i = 0; i < count; ++i) offset[i] = at += L.step[tables.ring[i].direction].offset;
    x0 = 1 + reach;
    x1 = L.width - 2 - reach;
    y0 = 1 + reach;
    y1 = L.height - 2 - reach;
    // The disc's rows: every point where the offsets put it, no point twice,
    // each row of the disc (with the centre) a run that fits the lanes.
    if (L.width < kSpanLanes || 2 * reach + 1 > kMaxSpans || 2 * reach + 1 > kSpanLanes) return;
    bool inDisc[kMaxSpans][kMaxSpans] = {};
    inDisc[reach][reach] = true;
    for (int i = 0; i < count; ++i) {
        const RingEntry& p = tables.ring[i];
        if (offset[i] != p.dy * L.width + p.dx || inDisc[p.dy + reach][p.dx + reach]) return;
        inDisc[p.dy + reach][p.dx + reach] = true;
    }
    for (int dy = -reach; dy <= reach; ++dy) {
        const bool* row = inDisc[dy + reach];
        int first = 0;
        while (first < 2 * reach + 1 && !row[first]) ++first;
        int end = first;
        while (end < 2 * reach + 1 && row[end]) ++end;
        for (int k = end; k < 2 * reach + 1; ++k)
            if (row[k]) return;  // not a run
        spanOffset[dy + reach] = dy * L.width + first - reach;
        for (int k = 0; k < end - first; ++k) spanLanes[dy + reach][k] = 0xFF;
    }
    spans = 2 * reach + 1;
}

int ringCount(const RingOffsets& ring, const std::uint8_t* centre, int bits) {
#if defined(__SSE2__)
    if (ring.spans > 0) {
        // Per lane at most one per row; the centre counts in the disc, not in the ring.
        const __m128i b = _mm_set1_epi8(static_cast<char>(bits)), one = _mm_set1_epi8(1);
        __m128i n = _mm_setzero_si128();
        for (int k = 0; k < ring.spans; ++k) {
            const __m128i v = _mm_and_si128(spanRow(ring, centre, k), b);
            n = _mm_add_epi8(n, _mm_and_si128(_mm_min_epu8(v, one), spanMask(ring, k)));
        }
        const __m128i sums = _mm_sad_epu8(n, _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) - ((*centre & bits) != 0);
    }
#endif
    int n = 0;
    for (int j = 0; j < ring.count; ++j) n += (centre[ring.offset[j]] & bits) != 0;
    return n;
}

void ringExtremes(const RingOffsets& ring, const std::uint8_t* centre, int* largest, int* smallest) {
#if defined(__SSE2__)
    if (ring.spans > 0) {
        // Lanes off the disc read 0 for the largest and 255 for the smallest.
        __m128i most = _mm_setzero_si128(), least = _mm_set1_epi8(-1);
        for (int k = 0; k < ring.spans; ++k) {
            const __m128i v = spanRow(ring, centre, k), in = spanMask(ring, k);
            most = _mm_max_epu8(most, _mm_and_si128(v, in));
            least = _mm_min_epu8(least, _mm_or_si128(v, _mm_andnot_si128(in, _mm_set1_epi8(-1))));
        }
        // Fold the lanes: eight of each, then both in one register (most as
        // 255 - most, so that both fold by min).
        most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
        least = _mm_min_epu8(least, _mm_srli_si128(least, 8));
        __m128i both = _mm_unpacklo_epi64(_mm_sub_epi8(_mm_set1_epi8(-1), most), least);
        both = _mm_min_epu8(both, _mm_shuffle_epi32(both, 0xB1));
        both = _mm_min_epu8(both, _mm_shufflelo_epi16(_mm_shufflehi_epi16(both, 0xB1), 0xB1));
        both = _mm_min_epu8(both, _mm_srli_epi16(both, 8));
        *largest = 255 - (_mm_cvtsi128_si32(both) & 0xFF);
        *smallest = _mm_extract_epi16(both, 4) & 0xFF;
        return;
    }
#endif
    int most = *centre, least = *centre;
    for (int j = 0; j < ring.count; ++j) {
        const int v = centre[ring.offset[j]];
        most = v > most ? v : most;
        least = v < least ? v : least;
    }
    *largest = most;
    *smallest = least;
}

#if defined(__SSE2__)
namespace {
// Sixteen pixels from x: the parents' bytes, each twice.
inline __m128i bitSet(__m128i v, int bit) {
    const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
    return _mm_cmpeq_epi8(_mm_and_si128(v, b), b);
}
}  // namespace
#endif

void inheritUnreliableRow(const std::uint8_t* parent, int n, std::uint8_t* flags) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i unreliable = _mm_set1_epi8(static_cast<char>(blockflag::kUnreliable));
    for (; x + 16 <= n; x += 16) {
        const __m128i f = loadLanes(flags + x);
        const __m128i inherited = _mm_and_si128(childLanesOf(parent, x), unreliable);
        storeLanes(flags + x, _mm_or_si128(f, _mm_andnot_si128(bitSet(f, blockflag::kBackground), inherited)));
    }
#endif
    for (; x < n; ++x)
        if (!(flags[x] & blockflag::kBackground) && (parent[x >> 1] & blockflag::kUnreliable))
            flags[x] |= blockflag::kUnreliable;
}

void unreliableRow(const std::uint8_t* reliability, int n, std::uint8_t* flags) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i unreliable = _mm_set1_epi8(static_cast<char>(blockflag::kUnreliable));
    const __m128i from = _mm_set1_epi8(static_cast<char>(kReliableFrom));
    for (; x + 16 <= n; x += 16) {
        const __m128i f = loadLanes(flags + x), r = loadLanes(reliability + x);
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(r, from), r);  // r <= kReliableFrom
        const __m128i decided = _mm_or_si128(_mm_andnot_si128(unreliable, f), _mm_and_si128(low, unreliable));
        storeLanes(flags + x, select(bitSet(f, blockflag::kBackground), f, decided));
    }
#endif
    for (; x < n; ++x) {
        if (flags[x] & blockflag::kBackground) continue;
        flags[x] = static_cast<std::uint8_t>(reliability[x] <= kReliableFrom ? (flags[x] | blockflag::kUnreliable)
                                                                             : (flags[x] & ~blockflag::kUnreliable));
    }
}

void markUsable(std::uint8_t* flags, int n) {
    constexpr int kTaken = blockflag::kBackground | blockflag::kUnreliable;
    int x = 0;
#if defined(__SSE2__)
    const __m128i taken = _mm_set1_epi8(static_cast<char>(kTaken));
    const __m128i usable = _mm_set1_epi8(static_cast<char>(blockflag::kUsable));
    for (; x + 16 <= n; x += 16) {
        const __m128i f = loadLanes(flags + x);
        const __m128i free = _mm_cmpeq_epi8(_mm_and_si128(f, taken), _mm_setzero_si128());
        storeLanes(flags + x, _mm_or_si128(f, _mm_and_si128(free, usable)));
    }
#endif
    for (; x < n; ++x)
        if (!(flags[x] & kTaken)) flags[x] |= blockflag::kUsable;
}

int ringValuesAt(const Codex& e, int level, int size, const std::uint8_t* plane, int x, int y, std::uint8_t* out) {
    std::uint8_t* o = out;
    forEachRingValue(e, level, size, plane, x, y, [&o](int v) { *o++ = static_cast<std::uint8_t>(v); });
    return static_cast<int>(o - out);
}

int ringClass(int s) { return s >= 54 ? 2 : (s > 16 ? 1 : 0); }

bool brighterThanMix(int value, int largest, int smallest, int T) {
    return (7 * largest + 2 * smallest + 9 * T) / 18 < value;
}

bool lessReliableThanMix(int value, int largest, int smallest, int T) {
    return value < (4 * largest + smallest + 9 * T) / 14;
}

namespace {

// RingOffsets of each level and ring size, kept between runs (per thread)
// while the level keeps the size and steps they were formed for.
const RingOffsets& keptRingOffsets(const Codex& e, int level, int size) {
    constexpr int kSizes = 5;
    struct Kept {
        int width = -1, height = -1;
        int step[8] = {};
        std::optional<RingOffsets> ring;
    };
    thread_local Kept kept[kLevelCount][kSizes];
    const Level& L = e.level[clampIndex(level, kLevelCount)];
    Kept& k = kept[clampIndex(level, kLevelCount)][clampIndex(size, kSizes)];
    bool current = k.ring && k.width == L.width && k.height == L.height;
    for (int d = 0; d < 8; ++d) current = current && k.step[d] == L.step[d].offset;
    if (!current) {
        k.ring.emplace(e, level, size);
        k.width = L.width;
        k.height = L.height;
        for (int d = 0; d < 8; ++d) k.step[d] = L.step[d].offset;
    }
    return *k.ring;
}

}  // namespace

void reviseByRings(Codex& e, int level, int bit, int T) {
    const LevelPlanes p = levelPlanes(e, clampInt(level, 1, 3));
    const Level& L = e.level[p.level];
    const int W = L.width;
    const bool skipBackground = bit == blockflag::kUnreliable;
    std::uint8_t* values = bit == blockflag::kBackground ? p.mean : p.reliability;
    const bool inner = W > 2 * kRingBorder;  // a level with pixels inside the ring border
    // Rings clear of the frame are read as the rows of their discs (or
    // through their offsets); the others as the walk presents them. The
    // walker is left as the last ring's walk leaves it.
    struct LastWalk {
        int size = -1;
        std::uint8_t* plane = nullptr;
        int x = 0, y = 0;
    } last;
    // Pixels of a row are taken sixteen at a time where they can be: the
    // 3 x 3 counts and the plain decisions side by side, then the pixels
    // that need a ring one by one in order (the walker ends at the same
    // ring).
    const bool lanes = kRowsInLanes && inner && W - 2 * kRingBorder >= kRowLanes;
    // Three rows of rowCounts, kept between calls.
    thread_local std::vector<std::uint8_t> counts;
    if (lanes && counts.size() < 3 * static_cast<std::size_t>(W)) counts.resize(3 * static_cast<std::size_t>(W));
    for (int r = p.level - 1; r >= 0; --r) {
        const segmentation::RingOffsets& near = keptRingOffsets(e, p.level, r);
        const segmentation::RingOffsets& wide = keptRingOffsets(e, p.level, 4 - r);
        // The ring share of a mixed neighbourhood.
        auto mixedClass = [&](int x, int y) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * W + x;
            RingTally t{};
            if (near.clear(x, y)) {
                t.points = near.count;
                t.flagged = segmentation::ringCount(near, p.flags + i, blockflag::kBackground | blockflag::kUnreliable);
            } else {
                forEachRingValue(e, p.level, r, p.flags, x, y, [&t](int v) {
                    ++t.points;
                    if (v & (blockflag::kBackground | blockflag::kUnreliable)) ++t.flagged;
                });
            }
            last = LastWalk{r, p.flags, x, y};
            const int s = 99 * (t.flagged + ((p.flags[i] & bit) ? 1 : 0)) / (t.points + 1);
            p.ringClass[i] = static_cast<std::uint8_t>(ringClass(s));
        };
        // An undecided pixel against the values of the wider ring.
        auto undecided = [&](int x, int y) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * W + x;
            RingTally t{0, 0, values[i], values[i]};
            if (wide.clear(x, y)) {
                segmentation::ringExtremes(wide, values + i, &t.largest, &t.smallest);
            } else {
                forEachRingValue(e, p.level, 4 - r, values, x, y, [&t](int v) {
                    t.largest = v > t.largest ? v : t.largest;
                    t.smallest = v < t.smallest ? v : t.smallest;
                });
            }
            last = LastWalk{4 - r, values, x, y};
            const bool set = bit == blockflag::kBackground ? brighterThanMix(values[i], t.largest, t.smallest, T)
                                                           : lessReliableThanMix(values[i], t.largest, t.smallest, T);
            p.flags[i] = static_cast<std::uint8_t>(set ? (p.flags[i] | bit) : (p.flags[i] & ~bit));
        };
        // The flags stay as they are through the first pass: each row's
        // counts serve the three rows about it.
        const auto countsOf = [&](int y) { return counts.data() + (y % 3) * W; };
        if (lanes && L.height > 2 * kRingBorder) {
            for (int y = kRingBorder - 1; y <= kRingBorder; ++y)
                rowCounts(p.flags + static_cast<std::ptrdiff_t>(y) * W, W, bit, countsOf(y));
        }
        for (int y = kRingBorder; inner && y < L.height - kRingBorder; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
            if (lanes) {
                rowCounts(p.flags + row + W, W, bit, countsOf(y + 1));
                classifyRow(p.flags + row, countsOf(y - 1), countsOf(y), countsOf(y + 1), p.ringClass + row, W,
                            skipBackground, [&](int x) { mixedClass(x, y); });
                continue;
            }
            // Flagged pixels in the column of three rows at x; the 3 x 3 count
            // slides along the row.
            auto column = [&](int x) {
                return ((p.flags[row - W + x] & bit) != 0) + ((p.flags[row + x] & bit) != 0) +
                       ((p.flags[row + W + x] & bit) != 0);
            };
            int left = column(kRingBorder - 1), centre = column(kRingBorder);
            for (int x = kRingBorder; x < W - kRingBorder; ++x) {
                const int right = column(x + 1);
                const int k = left + centre + right;
                left = centre;
                centre = right;
                const std::ptrdiff_t i = row + x;
                if (skipBackground && (p.flags[i] & blockflag::kBackground)) continue;
                if (k > 1 && k < 7)
                    mixedClass(x, y);
                else
                    p.ringClass[i] = static_cast<std::uint8_t>(k > 1 ? 2 : 0);
            }
        }
        for (int y = kRingBorder; y < L.height - kRingBorder; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
            if (lanes) {
                decideRow(p.flags + row, p.ringClass + row, W, bit, skipBackground, [&](int x) { undecided(x, y); });
                continue;
            }
            for (int x = kRingBorder; x < W - kRingBorder; ++x) {
                const std::ptrdiff_t i = row + x;
                if (skipBackground && (p.flags[i] & blockflag::kBackground)) continue;
                if (p.ringClass[i] == 1)
                    undecided(x, y);
                else
                    p.flags[i] = static_cast<std::uint8_t>(p.ringClass[i] == 2 ? (p.flags[i] | bit) : (p.flags[i] & ~bit));
            }
        }
    }
    if (last.size >= 0) walkRingAt(e, p.level, last.size, last.plane, last.x, last.y, [](int) {});
}


}  // namespace segmentation

void segmentationStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L0 = e.level[0];
    const std::uint8_t* grey = inputPlane(e, plane::kGrey, 0);
    e.setWindowToLevel(3);

    LevelPlanes planes[4] = {};
    // The histogram of pixel values, counted up in unreliable blocks and down
    // in reliable ones, so the background's peak stands out. The same values
    // give the mean values of level 3.
    {
        const Level& L3 = e.level[3];
        planes[3] = levelPlanes(e, 3);
        const std::uint8_t* reliability = planes[3].reliability;
        e.Fill(0);
        segmentation::meanValuesAndHistogram(L0, L3, grey, reliability, planes[3].mean, e.curve);
        e.SmoothCurve(1);
        e.SmoothCurve(5);
        e.SmoothCurve(3);
    }
    const int T = segmentation::threshold(e.curve);

    for (int lv = 3; lv >= finest; --lv) {
        const Level& L = e.level[lv];
        LevelPlanes& p = planes[lv];
        if (lv < 3) {
            outputPlane(e, plane::kBlockFlags, lv);
            p = levelPlanes(e, lv);
            // Each pixel takes its parent's flags.
            const Level& C = e.level[lv + 1];
            const int width = L.width < 2 * C.width ? L.width : 2 * C.width;
            for (int y = 0; y < L.height && (y >> 1) < C.height; ++y) {
                const std::uint8_t* parent = planes[lv + 1].flags + static_cast<std::ptrdiff_t>(y >> 1) * C.width;
                copyParentRow(parent, width, p.flags + static_cast<std::ptrdiff_t>(y) * L.width);
            }
            segmentation::meanValues(L0, L, lv, grey, p.reliability, p.mean);
        }
        if (lv == 3)
            for (int i = 0; i < L.size; ++i) {
                int f = p.flags[i] & ~kFlagsTaken;
                if (T < p.mean[i]) f |= blockflag::kBackground;
                p.flags[i] = static_cast<std::uint8_t>(f);
            }
        segmentation::reviseByRings(e, lv, blockflag::kBackground, T);
    }

    for (int lv = 3; lv >= finest; --lv) {
        const Level& L = e.level[lv];
        const LevelPlanes& p = planes[lv];
        // At level 3 the pixels off the ring border are decided by their
        // reliability; finer pixels inherit the flag from their parents.
        for (int y = 0; y < L.height; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
            if (lv < 3) {
                segmentation::inheritUnreliableRow(
                    planes[lv + 1].flags + static_cast<std::ptrdiff_t>(y >> 1) * e.level[lv + 1].width, L.width,
                    p.flags + row);
            } else if (y >= kRingBorder && y < L.height - kRingBorder && L.width > 2 * kRingBorder) {
                segmentation::unreliableRow(p.reliability + row + kRingBorder, L.width - 2 * kRingBorder,
                                            p.flags + row + kRingBorder);
            }
        }
        segmentation::reviseByRings(e, lv, blockflag::kUnreliable, kReliableFrom);
        std::memset(outputPlane(e, plane::kPixelClass, lv), 0, static_cast<std::size_t>(L.size));
        std::memset(outputPlane(e, plane::kSkeletonPresent, lv), 0, static_cast<std::size_t>(L.size));
        segmentation::markUsable(p.flags, L.size);
    }

    for (int lv = finest; lv <= 3; ++lv) {
        e.releasePlane(kRingClass, lv);
        e.releasePlane(kMeanValue, lv);
    }
}

}  // namespace dy6t
