// The first two feature stages: the singular points of the engine's list are
// written into the block planes (with the ridge angle re-measured around them
// by shorter walks), then the block orientation field is smoothed by an
// iterative relaxation that keeps the blocks around singular points fixed.
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

SmallVectors::SmallVectors(const EngineTables& t) {
    for (int v = 0; v < 256; ++v) of[v] = t.cos2Small[clampIndex(v, 180)] * 65536 + t.sin2Small[clampIndex(v, 180)];
}

namespace {

constexpr int kMaxListed = 16;
constexpr int kNearMark = 0x80;

// ---- stage 0 -------------------------------------------------------------------

struct MarkingState {
    int count = 0;
    int blockX[kMaxListed] = {};
    int blockY[kMaxListed] = {};
    int kind[kMaxListed] = {};
    const std::uint8_t* gradient = nullptr;  // plane 9 + axis at level 0
    std::uint8_t* angle = nullptr;           // 38 + axis
    std::uint8_t* strength = nullptr;        // 119 + axis
    int axis = 0;
    const std::uint8_t* nearest = nullptr;   // per block, nearestSingularDistances
    int width = 0;                           // of level 3
};

// Walk lengths by the distance 0..3 of the nearest singular point, for even
// and odd axes.
constexpr int kNearWalk[2][4] = {{6, 7, 8, 9}, {4, 5, 6, 6}};

void remeasureNearSingular(Codex& e) {
    MarkingState& m = *static_cast<MarkingState*>(e.stageContext);
    const int nearest = m.nearest[static_cast<std::ptrdiff_t>(e.y) * m.width + e.x];
    if (nearest >= 4) return;
    AxisCandidates c;
    measureAxisCandidates(e, m.gradient, e.fineX + 4, e.fineY + 4, m.axis, kNearWalk[m.axis & 1][nearest], c);
    const int best = strongestCandidate(c);
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(e.y) * e.level[3].width + e.x;
    m.angle[i] = static_cast<std::uint8_t>(c.orientation[best]);
    m.strength[i] = static_cast<std::uint8_t>(c.strength[best]);
}

// The nearest distances' work area, reused by the runs of one thread.
std::uint8_t* nearestArea(int blocks) {
    thread_local std::vector<std::uint8_t> area;
    if (area.size() < static_cast<std::size_t>(blocks)) area.resize(static_cast<std::size_t>(blocks));
    return area.data();
}

}  // namespace

void nearestSingularDistances(const int* bx, const int* by, const int* kind, int count, int w, int h,
                              std::uint8_t* nearest) {
    std::memset(nearest, 4, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Each point lowers the blocks within 3 along each axis; the least
    // distance does not depend on the order the points come in.
    for (int j = 0; j < count; ++j) {
        if (!isSingular(kind[j])) continue;
        for (int y = by[j] - 3 > 0 ? by[j] - 3 : 0; y <= by[j] + 3 && y < h; ++y)
            for (int x = bx[j] - 3 > 0 ? bx[j] - 3 : 0; x <= bx[j] + 3 && x < w; ++x) {
                const int dx = bx[j] - x, dy = by[j] - y;
                const int d = roundedSqrt(dx * dx + dy * dy);
                std::uint8_t& n = nearest[static_cast<std::ptrdiff_t>(y) * w + x];
                if (d < n) n = static_cast<std::uint8_t>(d);
            }
    }
}

std::uint8_t* inputPlane(Codex& e, int key, int level) {
    std::uint8_t* p = e.planeIfExists(key, level);
    if (!p) throw -3;
    return p;
}

std::uint8_t* outputPlane(Codex& e, int key, int level) {
    std::uint8_t* p = e.getOrCreatePlane(key, level);
    if (!p) throw -1;
    return p;
}

void singularMarkingStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L0 = e.level[0];
    const Level& L3 = e.level[3];
    const std::size_t size3 = static_cast<std::size_t>(L3.size);

    MarkingState m;
    m.count = clampInt(e.singularCount, 0, kMaxListed);
    for (int j = 0; j < m.count; ++j) {
        const EngineRecord& r = e.singularPoints[j];
        m.blockX[j] = r.x / 8;
        m.blockY[j] = r.y / 8;
        m.kind[j] = r.kind;
    }

    // Per axis: the chain's first-round measurements, re-measured with shorter
    // walks in the blocks within three blocks of a singular point.
    std::uint8_t* const nearest = nearestArea(L3.size);
    nearestSingularDistances(m.blockX, m.blockY, m.kind, m.count, L3.width, L3.height, nearest);
    m.nearest = nearest;
    m.width = L3.width;
    void* const savedContext = e.stageContext;
    e.stageContext = &m;
    for (int k = 0; k < 4; ++k) {
        m.axis = k;
        m.angle = outputPlane(e, plane::kAxisAngleFirst + k, 3);
        m.strength = outputPlane(e, plane::kAxisStrengthFirst + k, 3);
        std::memcpy(m.angle, inputPlane(e, spplane::kAxisCopyAngle + k, 3), size3);
        std::memcpy(m.strength, inputPlane(e, spplane::kAxisCopyStrength + k, 3), size3);
        m.gradient = inputPlane(e, plane::kGradientFirst + k, 0);
        const auto remeasure = [](Codex& en) { remeasureNearSingular(en); };
        e.visitCellsWith<0>(1, 0, 3, 0, cellPixels(remeasure, remeasure));
    }
    e.stageContext = savedContext;

    // The points themselves; one on the working image's frame leaves the list.
    std::uint8_t* mark = outputPlane(e, plane::kSingularMark, 3);
    std::uint8_t* direction = outputPlane(e, plane::kSingularDirection, 3);
    std::memset(mark, 0, size3);
    std::memset(direction, 0, size3);
    int kept = 0;
    for (int j = 0; j < e.singularCount; ++j) {
        const EngineRecord r = e.singularPoints[j];
        if (isSingular(r.kind)) {
            if (!L0.strictlyInside(r.x, r.y)) continue;
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(r.y / 8) * L3.width + r.x / 8;
            mark[i] = r.kind;
            direction[i] = r.direction;
        }
        e.singularPoints[kept++] = r;
    }
    e.singularCount = kept;

    if (e.writeSwitch) e.patternClass = static_cast<std::uint16_t>(foldPatternFlags(e.patternClass, e.patternFlags));

    // A block beside exactly one core or delta, or beside whorls only,
    // carries that point's mark with 0x80.
    for (int y = 2; y < L3.height - 2; ++y)
        for (int x = 2; x < L3.width - 2; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            if (mark[i] != 0) continue;
            int sum = 0, seenMark = 0, seenDirection = 0;
            for (int k = 0; k < 8; ++k) {
                const std::ptrdiff_t n = i + L3.step[k].offset;
                const int v = mark[n];
                if (v == kWhorl)
                    sum += 8;
                else if (v == kCore || v == kDelta)
                    sum += 1;
                else
                    continue;
                seenMark = v;
                seenDirection = direction[n];
            }
            if (sum == 1 || sum == 8) {
                direction[i] = static_cast<std::uint8_t>(seenDirection);
                mark[i] = static_cast<std::uint8_t>(seenMark | kNearMark);
            }
        }

    for (int lv = 2; lv >= finest; --lv)
        if (!replicateToFiner(e, plane::kSingularDirection, 3, lv) || !replicateToFiner(e, plane::kSingularMark, 3, lv))
            throw -1;
}

// ---- stage 1 -------------------------------------------------------------------

namespace {

constexpr int kFree = 255;
constexpr int kSettledNow = 7;
constexpr int kSettled = 0;
constexpr int kFirstThreshold = 66;
constexpr int kIterations = 3;
constexpr int kRegionReach = 2;  // blocks walked from a singular point along each sector

// Per mask of settled neighbours (bit j for neighbour j: E, SE, S, SW, W, NW,
// N, NE): 0 when the pattern is not usable, else the low nibble gives the
// direction from the settled side, nibble * 22.5 degrees.
const std::uint8_t kNeighbourPattern[256] = {
    0,  0,  0,  0,  0,  0,  0,  26, 0,  27, 0,  0,  0,  0,  28, 27,  //   0
    0,  20, 29, 0,  0,  0,  0,  42, 0,  0,  0,  44, 30, 46, 29, 28,  //  16
    0,  21, 22, 0,  31, 0,  0,  34, 0,  0,  0,  0,  0,  0,  44, 44,  //  32
    0,  0,  0,  36, 0,  0,  46, 34, 16, 40, 32, 40, 31, 39, 30, 29,  //  48
    0,  0,  23, 0,  24, 0,  0,  42, 17, 0,  0,  0,  0,  0,  36, 35,  //  64
    0,  0,  0,  0,  0,  66, 0,  0,  0,  0,  0,  0,  46, 0,  46, 36,  //  80
    0,  0,  0,  38, 0,  0,  32, 34, 0,  0,  0,  0,  32, 0,  36, 73,  //  96
    18, 34, 42, 42, 34, 0,  42, 34, 17, 34, 41, 67, 16, 40, 31, 46,  // 112
    0,  0,  0,  24, 25, 0,  0,  25, 26, 0,  0,  40, 0,  42, 44, 26,  // 128
    19, 0,  0,  32, 0,  0,  0,  42, 0,  36, 0,  32, 38, 38, 37, 27,  // 144
    0,  0,  0,  40, 0,  0,  0,  33, 0,  0,  64, 0,  0,  0,  0,  34,  // 160
    0,  36, 0,  32, 0,  0,  0,  75, 32, 40, 0,  32, 32, 77, 38, 44,  // 176
    0,  22, 0,  23, 0,  38, 40, 24, 0,  46, 0,  40, 32, 46, 36, 25,  // 192
    0,  38, 0,  47, 0,  0,  0,  32, 34, 46, 0,  69, 38, 38, 79, 42,  // 208
    20, 21, 36, 22, 44, 38, 44, 23, 36, 45, 0,  46, 44, 71, 36, 40,  // 224
    19, 20, 36, 21, 43, 44, 65, 38, 18, 19, 42, 36, 17, 34, 32, 64,  // 240
};

int flagRegion(Codex& e, int) {
    *e.P |= blockflag::kSingularRegion;
    return 0;
}

// An orientation difference folded into -89..90.
int signedOrientationDifference(int a, int b) {
    const int d = orientationDifference(a, b);
    return d == -90 ? 90 : d;
}

// The memo of a free inner block: its distance 0..90 from the pattern's
// direction, or one of these.
constexpr std::uint8_t kNeverSettles = 254;  // no usable pattern of settled neighbours
constexpr std::uint8_t kStale = 255;         // a neighbour settled since it was measured
// A frame block's memo: stale (its copy may change something) or resting.
constexpr std::uint8_t kResting = kNeverSettles;

const SmallVectors kSmallVectors(engineTables());

// The average and correction of a free inner block from the settled
// neighbours in `mask` (bit k for step k) and the pattern they form.
// `distance` is the pattern direction's distance from the average, `settled`
// the orientation the block takes when that reaches the threshold.
inline void measureFromPattern(const Codex& e, const RelaxationPlanes& r, std::ptrdiff_t i, int mask, int pattern,
                               int& distance, int& settled) {
    const Level& L = *r.level;
    int packed = 0;
    // Summed without a branch on which neighbours have settled.
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        packed += kSmallVectors.of[r.orientation[i + L.step[k].offset]] & -(mask >> k & 1);
    int sx, sy;
    SmallVectors::unpack(packed, sx, sy);
    const int avg = gradientAngle(sx, sy) / 2;  // |sx|, |sy| <= 8 x 64
    int c = e.angleWeightAt(signedOrientationDifference(avg, r.orientation[i]));
    if (!(r.flags[i] & blockflag::kScored)) c /= 3;
    const int patternDirection = ((pattern & 0x0F) * 360) >> 4;
    distance = orientationDistance(patternDirection, avg);
    settled = normaliseAngle(avg - c) % 180;
}

// Pattern, average and correction of a free inner block from its settled
// neighbours (counter below kSettledNow); false when the pattern is not
// usable. The plain form, which the relaxation without a memo takes.
bool measureFreeBlock(const Codex& e, const RelaxationPlanes& r, std::ptrdiff_t i, int& distance, int& settled) {
    const Level& L = *r.level;
    int mask = 0;
    for (int k = 0; k < 8; ++k) mask |= (r.counter[i + L.step[k].offset] < kSettledNow) << k;
    const int pattern = kNeighbourPattern[mask];
    if (pattern == 0) return false;
    measureFromPattern(e, r, i, mask, pattern, distance, settled);
    return true;
}

// The same with the neighbours' counters read as three words of four bytes
// in their rows: the row above and the block's own from x - 1, the row below
// from x - 2, so that no word reaches past the level. Most measures find no
// usable pattern, and end there.
//
// In each word, bit 7 of a byte is set where the byte is below 7: b & 0x7F
// plus 0x79 reaches 0x80 exactly when b & 0x7F is 7 or more, and carries
// into no other byte.
inline std::uint32_t bytesBelowSeven(std::uint32_t w) {
    return ~(((w & 0x7F7F7F7Fu) + 0x79797979u) | w) & 0x80808080u;
}
// Bits 7, 15 and 23 of w as bits 0, 1 and 2 (the products of the three bits
// by 1, 2^7 and 2^14 fall on distinct bits, so nothing carries).
inline unsigned threeBytes(std::uint32_t w) { return (((w >> 7) & 0x10101u) * 0x4081u >> 14) & 7u; }

// The neighbour mask (bit k for step k) of the nine bits of the rows above,
// of the block and below, west to east (the block's own bit is ignored).
struct RowMasks {
    std::uint8_t mask[512];
    RowMasks() {
        static const int kRowBit[8] = {5, 8, 7, 6, 3, 0, 1, 2};  // steps E, SE, S, SW, W, NW, N, NE
        for (int rows = 0; rows < 512; ++rows) {
            int m = 0;
            for (int k = 0; k < 8; ++k) m |= (rows >> kRowBit[k] & 1) << k;
            mask[rows] = static_cast<std::uint8_t>(m);
        }
    }
};
const RowMasks kRowMasks;

bool measureFreeBlockByRows(const Codex& e, const RelaxationPlanes& r, std::ptrdiff_t i, int& distance,
                            int& settled) {
    const std::ptrdiff_t W = r.level->width;
    const auto word = [](const std::uint8_t* p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return bytesBelowSeven(w);
    };
    const unsigned rows = threeBytes(word(r.counter + i - W - 1)) | threeBytes(word(r.counter + i - 1)) << 3 |
                          threeBytes(word(r.counter + i + W - 2) >> 8) << 6;
    const int mask = kRowMasks.mask[rows];
    const int pattern = kNeighbourPattern[mask];
    if (pattern == 0) return false;
    measureFromPattern(e, r, i, mask, pattern, distance, settled);
    return true;
}

// Marks the memos of the frame blocks beside the inner block (x, y) stale.
void wakeFrameAround(const RelaxationPlanes& r, int x, int y) {
    const Level& L = *r.level;
    for (int k = 0; k < 8; ++k) {
        const int nx = x + L.step[k].dx, ny = y + L.step[k].dy;
        if (nx == 0 || ny == 0 || nx == L.width - 1 || ny == L.height - 1)
            r.memo[static_cast<std::ptrdiff_t>(ny) * L.width + nx] = kStale;
    }
}

// Marks the memos of the neighbours of (x, y) stale.
void staleAround(const RelaxationPlanes& r, int x, int y) {
    const Level& L = *r.level;
    if (x > 0 && y > 0 && x < L.width - 1 && y < L.height - 1) {
        // The three blocks above, the three below and the two beside.
        const std::ptrdiff_t W = L.width;
        std::uint8_t* const m = r.memo + y * W + x;
        std::memset(m - W - 1, kStale, 3);
        std::memset(m + W - 1, kStale, 3);
        m[-1] = kStale;
        m[1] = kStale;
        return;
    }
    for (int k = 0; k < 8; ++k) {
        const int nx = x + L.step[k].dx, ny = y + L.step[k].dy;
        if (L.inside(nx, ny)) r.memo[static_cast<std::ptrdiff_t>(ny) * L.width + nx] = kStale;
    }
}

// Whether a block may do anything in a pass with a memo: a free block on
// the frame (whose memo is never measured, so stays stale), or a free inner
// block whose memo is stale or has reached the threshold. Any other free
// block's visit ends at its memo.
inline bool mayAct(int counter, int memo, int threshold) {
    return counter == kFree && (memo == kStale || (memo >= threshold && memo <= 90));
}

#if defined(__SSE2__)
// Bit j set where block at + j (j < 16) may act.
inline unsigned actingLanes(const RelaxationPlanes& r, std::ptrdiff_t at, int threshold) {
    const __m128i counter = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.counter + at));
    const __m128i memo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.memo + at));
    const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i reached = _mm_cmpeq_epi8(_mm_max_epu8(memo, _mm_set1_epi8(static_cast<char>(threshold))), memo);
    const __m128i measured = _mm_cmpeq_epi8(_mm_min_epu8(memo, _mm_set1_epi8(90)), memo);
    const __m128i acting = _mm_and_si128(_mm_cmpeq_epi8(counter, all),
                                         _mm_or_si128(_mm_cmpeq_epi8(memo, all), _mm_and_si128(reached, measured)));
    return static_cast<unsigned>(_mm_movemask_epi8(acting));
}
#endif

// Blocks are looked at in groups of 32.
constexpr int kGroup = 32;

// Bit j set where block base + j (j < n <= kGroup) may act.
inline unsigned actingBlocks(const RelaxationPlanes& r, std::ptrdiff_t base, int n, int threshold) {
#if defined(__SSE2__)
    if (n == kGroup) return actingLanes(r, base, threshold) | actingLanes(r, base + 16, threshold) << 16;
#endif
    unsigned bits = 0;
    for (int j = 0; j < n; ++j) bits |= unsigned{mayAct(r.counter[base + j], r.memo[base + j], threshold)} << j;
    return bits;
}

// One relaxation pass in row order; true when it settled a block.
//
// With a memo: what a free inner block measures depends only on which of its
// neighbours had settled before the pass (one settled in this pass still
// counts as free), on their orientations (fixed once settled), its own
// orientation (fixed while free) and its flags (fixed for the relaxation).
// So the measurement is kept until a neighbour settles: at the end of a pass,
// or at once when a frame block copies a settled block.
bool relaxationPass(Codex& e, const RelaxationPlanes& r, int threshold) {
    const Level& L = *r.level;
    const int W = L.width, H = L.height;
    bool staled = false;  // a visit marked memos stale
    // On a level of at least 3 x 3 every frame block copies an inner block.
    const bool framed = W >= 3 && H >= 3;
    auto copyFrom = [&](int x, int y, int fx, int fy) {
        const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(y) * W + x;
        const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(clampInt(fy, 0, H - 1)) * W + clampInt(fx, 0, W - 1);
        r.counter[to] = r.counter[from];
        r.orientation[to] = r.orientation[from];
        if (r.memo && r.counter[to] < kSettledNow) {
            staleAround(r, x, y);
            staled = true;
        }
        // A copy of a free block copies it again each pass to no effect
        // until that block settles, when it wakes the frame block (below,
        // or at the end of the pass): till then the frame block rests.
        if (r.memo && framed && r.counter[to] == kFree) r.memo[to] = kResting;
    };
    const auto visitFree = [&](int x, int y) __attribute__((always_inline)) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * W + x;
        if (y == 0) {
            copyFrom(x, y, x == 0 ? 1 : x == W - 1 ? W - 2 : x, 1);
        } else if (y == H - 1) {
            copyFrom(x, y, x == 0 ? 1 : x == W - 1 ? W - 2 : x, H - 2);
        } else if (x == 0) {
            copyFrom(x, y, 1, y);
        } else if (x == W - 1) {
            copyFrom(x, y, W - 2, y);
        } else {
            int distance = 0, settled = 0;
            if (r.memo) {
                std::uint8_t& m = r.memo[i];
                if (m == kStale)
                    m = measureFreeBlockByRows(e, r, i, distance, settled) ? static_cast<std::uint8_t>(distance)
                                                                          : kNeverSettles;
                else if (m != kNeverSettles && m >= threshold)
                    measureFreeBlockByRows(e, r, i, distance, settled);
                if (m == kNeverSettles || m < threshold) return;
            } else if (!measureFreeBlock(e, r, i, distance, settled)) {
                return;
            }
            if (distance >= threshold) {
                r.orientation[i] = static_cast<std::uint8_t>(settled);
                r.counter[i] = kSettledNow;
                if (r.memo && framed && (x == 1 || y == 1 || x == W - 2 || y == H - 2)) {
                    wakeFrameAround(r, x, y);
                    staled = true;
                }
            }
        }
    };
    // A visit changes only its own block's counter and memo, except when a
    // frame block's copy marks memos stale: so which blocks may act is read
    // a group at a time ahead of the visits, and read again after such a copy.
    // Blocks are visited in ascending order, so the row of each is found by
    // stepping on from the row of the last.
    int row = 0;
    std::ptrdiff_t rowStart = 0;
    if (r.memo)
        for (std::ptrdiff_t base = 0; base < L.size; base += kGroup) {
            const int n = L.size - base < kGroup ? static_cast<int>(L.size - base) : kGroup;
            for (unsigned acting = actingBlocks(r, base, n, threshold); acting;) {
                const int j = __builtin_ctz(acting);
                const std::ptrdiff_t i = base + j;
                while (i - rowStart >= W) {
                    rowStart += W;
                    ++row;
                }
                visitFree(static_cast<int>(i - rowStart), row);
                acting &= acting - 1;
                if (staled) {
                    staled = false;
                    acting = actingBlocks(r, base, n, threshold) & ~((2u << j) - 1);
                }
            }
        }
    else
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (r.counter[static_cast<std::ptrdiff_t>(y) * W + x] == kFree) visitFree(x, y);
    // Few blocks settle in a pass: they are looked for with memchr.
    bool settled = false;
    std::uint8_t* const end = r.counter + L.size;
    for (std::uint8_t* p = r.counter; p < end; ++p) {
        p = static_cast<std::uint8_t*>(std::memchr(p, kSettledNow, static_cast<std::size_t>(end - p)));
        if (!p) break;
        *p = kSettled;
        settled = true;
        const int i = static_cast<int>(p - r.counter);
        if (r.memo) staleAround(r, i % W, i / W);
    }
    return settled;
}

}  // namespace

void relaxBlockOrientation(Codex& e, const RelaxationPlanes& r) {
    if (r.memo) std::memset(r.memo, kStale, static_cast<std::size_t>(r.level->size));
    int threshold = kFirstThreshold;
    for (;;) {
        const bool settled = relaxationPass(e, r, threshold);
        threshold = threshold > 2 ? threshold - 2 : 0;
        if (threshold == 0 && !settled) break;
    }
}

void orientationSmoothingStageBody(Codex& e, int) {
    const Level& L3 = e.level[3];
    const std::size_t size3 = static_cast<std::size_t>(L3.size);
    e.setWindowToLevel(3);
    static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
    e.AngleWeightsThrough(kCorrection, 4);
    e.SmoothAngleWeights(4);

    std::uint8_t* orientation = inputPlane(e, plane::kBlockOrientation, 3);
    std::uint8_t* companion = inputPlane(e, plane::kBlockCompanion, 3);
    std::uint8_t* flags = inputPlane(e, plane::kBlockFlags, 3);
    const std::uint8_t* mark = inputPlane(e, plane::kSingularMark, 3);
    const std::uint8_t* direction = inputPlane(e, plane::kSingularDirection, 3);
    const std::uint8_t* axisAngle[4];
    const std::uint8_t* axisStrength[4];
    for (int k = 0; k < 4; ++k) {
        axisAngle[k] = inputPlane(e, plane::kAxisAngleFirst + k, 3);
        axisStrength[k] = inputPlane(e, plane::kAxisStrengthFirst + k, 3);
    }
    std::uint8_t* smoothed = outputPlane(e, plane::kSmoothedOrientation, 3);
    std::uint8_t* counter = outputPlane(e, plane::kScratchFirst, 3);
    std::uint8_t* bestAngle = outputPlane(e, plane::kScratchFirst + 1, 3);
    std::uint8_t* bestStrength = outputPlane(e, plane::kScratchFirst + 2, 3);
    std::uint8_t* memo = outputPlane(e, plane::kScratchFirst + 3, 3);

    std::memcpy(smoothed, orientation, size3);
    for (std::size_t i = 0; i < size3; ++i)
        if (flags[i] & (blockflag::kChainA | blockflag::kChainB)) flags[i] |= blockflag::kScored;

    // Singular regions: the blocks up to two blocks away along the eight
    // sectors around each singular block are kept as they are.
    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            if (!isSingular(mark[i])) continue;
            for (int j = 0; j < 8; ++j) {
                e.P = flags + i;
                e.Q[0] = e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
                e.px = x;
                e.py = y;
                e.walk.onStep = flagRegion;
                walkLine(e, 45 * j + 2 * direction[i], kRegionReach, 3);
                e.walk.onStep = nullptr;
            }
        }

    const RelaxationPlanes relax{&L3, counter, smoothed, flags, memo};
    std::int64_t bestScore = 0;
    for (int r = 1; r <= kIterations; ++r) {
        for (std::size_t i = 0; i < size3; ++i)
            counter[i] = (flags[i] & (blockflag::kSingularRegion | blockflag::kScored)) ? kSettled : kFree;
        relaxBlockOrientation(e, relax);
        if (r == kIterations) break;

        // Score the iteration by how well the axis measurements agree with the
        // smoothed field, and revise which blocks count as reliable.
        std::int64_t score = 0;
        for (std::size_t i = 0; i < size3; ++i) {
            // pickAlignedCandidateMax of the four axes; a block without an
            // aligned measurement keeps its own.
            const AlignedPick pick = pickAlignedByte(axisAngle, axisStrength, static_cast<std::ptrdiff_t>(i), smoothed[i]);
            const int largest = pick.largest;
            if (pick.index >= 0) {
                bestAngle[i] = axisAngle[pick.index][i];
                bestStrength[i] = axisStrength[pick.index][i];
                score += scaledCos(2 * signedOrientationDifference(bestAngle[i], smoothed[i]), bestStrength[i]);
            } else {
                bestAngle[i] = orientation[i];
                bestStrength[i] = companion[i];
            }
            const int percent = (flags[i] & blockflag::kChainA) ? 85 : (flags[i] & blockflag::kChainB) ? 92 : 0;
            if (percent) {
                if (largest * percent / 100 < bestStrength[i])
                    flags[i] |= blockflag::kScored;
                else
                    flags[i] &= ~blockflag::kScored;
            }
        }
        if (score < bestScore) break;
        bestScore = score;
        std::memcpy(orientation, bestAngle, size3);
        std::memcpy(companion, bestStrength, size3);
        for (std::size_t i = 0; i < size3; ++i)
            if (!(flags[i] & blockflag::kSingularRegion)) smoothed[i] = orientation[i];
    }

    for (int key = plane::kScratchFirst; key <= plane::kScratchFirst + 3; ++key) e.releasePlane(key, 3);
    for (int k = 0; k < 4; ++k) e.releasePlane(plane::kGradientFirst + k, 0);
}

}  // namespace dy6t
