// Reliable orientation region: a consistency score per block from rings of
// decreasing size, a region grown from the most reliable blocks, and blocks
// enclosed by the region on two opposite sides.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/ReliableRegion.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kLargestRing = 3;
constexpr int kRegionFlags = blockflag::kChainA | blockflag::kChainB;
constexpr int kUnscored = 400;
constexpr int kScoreLimit = 370;

// 1 << angleSector(d) for d = -359..359, at d + 359.
struct SectorBits {
    std::uint8_t bit[719];
    constexpr SectorBits() : bit{} {
        for (int d = -359; d <= 359; ++d) bit[d + 359] = static_cast<std::uint8_t>(1u << angleSector(d));
    }
};
constexpr SectorBits kSectorBits;

// The sector votes of a ring's first points.
struct PrefixVotes {
    int X[8], Y[8], N[8];
};

struct RegionPlanes {
    std::uint8_t* orientation;  // 32
    std::uint8_t* strength;     // 114
    std::uint8_t* flags;        // 128
    std::uint8_t* member;       // 240
    std::uint8_t* reliability;  // 241
    std::int16_t* scores[kLargestRing + 1];
    int width;
    int height;
    int ring;
    int best;       // M
    int threshold;  // T
    int pass;       // o
    // Per member byte m: 0xFF where m < pass, else 0 (the stage's form).
    std::uint8_t flaggedBelowPass[256];
    bool added;
    int sectorHits[8];
    int centre;
    // The votes of the smaller rings per block, kLargestRing entries each,
    // taken from the largest ring's walk (the stage's form).
    PrefixVotes* prefixVotes;
#if defined(__SSE2__)
    // Per ring entry of level 3: its offset, and -angle rows of the sector
    // rows (SectorRows) in bytes.
    std::ptrdiff_t entryOffset[kRingEntries];
    std::ptrdiff_t rowBytes[kRingEntries];
    // Per block, where its direction byte's lanes and its weight byte's
    // pairs lie in the vote tables, in bytes (a point costs no scaling).
    const std::uint16_t* laneAt;
    const std::uint16_t* pairAt;
    // How far the largest ring reaches.
    int reach;
#endif
    // The last walks of each kind (block index, or -1, and ring).
    int lastScored, lastScoredRing;
    int lastFilled, lastFilledRing;
};

// The prefix votes' work area, reused by the runs of one thread.
PrefixVotes* prefixVoteArea(int blocks) {
    thread_local std::vector<PrefixVotes> area;
    const std::size_t n = static_cast<std::size_t>(blocks) * kLargestRing;
    if (area.size() < n) area.resize(n);
    return area.data();
}

std::ptrdiff_t at(const RegionPlanes& r, int x, int y) { return static_cast<std::ptrdiff_t>(y) * r.width + x; }

// Whether a ring reaching `reach` blocks around (x, y) keeps off the frame
// (forEachRingEntry's own test): then it presents every entry in order.
bool ringKeepsInside(const RegionPlanes& r, int x, int y, int reach) {
    return ringKeepsOffFrame(r.width, r.height, x, y, reach);
}

void placeWalker(Codex& e, std::uint8_t* p, std::uint8_t* q0, int x, int y) {
    e.P = p;
    e.Q[0] = q0;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
}

// The summed lengths of the sectors' mean votes.
int sectorCoherence(const int X[8], const int Y[8], const int N[8]) {
    int coherence = 0;
    for (int k = 0; k < 8; ++k) {
        if (N[k] == 0) continue;
        const std::int64_t vy = Y[k] / N[k], vx = X[k] / N[k];
        coherence += roundedSqrt(vy * vy + vx * vx);
    }
    return coherence;
}

// The consistency score of a block from its sector votes, and its
// reliability (0..255) from the score, the votes' coherence and strength a.
int consistencyScore(const int X[8], const int Y[8], const int N[8], int centre, int a, int& reliability) {
    int D[8];
    sectorDirections(X, Y, D, centre);
    const int coherence = sectorCoherence(X, Y, N);
    int asym = 0, dev = 0;
    for (int k = 0; k < 4; ++k) {
        const int s = std::abs(orientationDifference(centre, D[k]) + orientationDifference(centre, D[k + 4]));
        if (s > asym) asym = s;
    }
    for (int k = 0; k < 8; ++k) {
        const int d = orientationDistance(centre, D[k]);
        if (d > dev) dev = d;
    }
    const int score = 3 * dev + 8 * asym;
    const int w = scaleSignedCos2(clampInt(score * 90 / kScoreLimit, 0, 90), coherence) / 8;
    reliability = clampInt(a < w ? a : w, 0, 255);
    return score;
}

#if defined(__SSE2__)
// |v| in each 32-bit lane (INT_MIN stays INT_MIN, below 0).
inline __m128i abs32(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// The largest |f(D[k]) + f(D[k + 4])| (k < 4) and the largest |f(D[k])| of
// the orientation differences f(D) = centre - D folded into -90..90, for a
// centre byte and directions in 0..255, where |centre - D| < 270 and the
// fold takes off at most one half turn.
[[gnu::always_inline]] inline void sectorSpreads(const int D[8], int centre, int& asym, int& dev) {
    const __m128i c = _mm_set1_epi32(centre), quarter = _mm_set1_epi32(89), half = _mm_set1_epi32(180);
    const auto fold = [&](__m128i d) {
        const __m128i sign = _mm_srai_epi32(d, 31);
        const __m128i turn = _mm_and_si128(_mm_cmpgt_epi32(abs32(d), quarter), half);
        return _mm_sub_epi32(d, _mm_sub_epi32(_mm_xor_si128(turn, sign), sign));
    };
    const __m128i low = fold(_mm_sub_epi32(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(D))));
    const __m128i high = fold(_mm_sub_epi32(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(D + 4))));
    // Both spreads are at most 180: in 16-bit lanes, the pair sums in 0..3
    // and the single differences in 4..7, each half's largest by two swaps.
    const __m128i pairs = abs32(_mm_add_epi32(low, high));
    const __m128i singles = _mm_max_epi16(_mm_packs_epi32(abs32(low), abs32(low)),
                                          _mm_packs_epi32(abs32(high), abs32(high)));
    __m128i m = _mm_unpacklo_epi64(_mm_packs_epi32(pairs, pairs), singles);
    m = _mm_max_epi16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_epi16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 3, 2)), _MM_SHUFFLE(1, 0, 3, 2)));
    asym = _mm_extract_epi16(m, 0);
    dev = _mm_extract_epi16(m, 4);
}

// sectorCoherence with the sixteen quotients side by side: single-precision
// division truncated is the integer quotient while |X|, |Y| < 2^21 (the
// rounding error of X / N stays below 1 / (8 N), short of the nearest other
// whole quotient; N too is exact below 2^21), and the squares add up exactly
// while the quotients are below 2^11. A ring of 96 points gives |X| <= 255 N + 96 and quotients of at
// most 256; other sums take the scalar form.
int sectorCoherenceInLanes(const int X[8], const int Y[8], const int N[8]) {
    alignas(16) int squared[8];
    __m128i inRange = _mm_set1_epi32(-1);
    const __m128i sumLimit = _mm_set1_epi32((1 << 21) - 1), quotientLimit = _mm_set1_epi32((1 << 11) - 1);
    // Past the limit in size, INT_MIN (whose size wraps below 0) included.
    const auto beyond = [](__m128i v, __m128i limit) {
        const __m128i size = abs32(v);
        return _mm_or_si128(_mm_cmpgt_epi32(size, limit), _mm_srai_epi32(size, 31));
    };
    for (int h = 0; h < 8; h += 4) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(N + h));
        const __m128i empty = _mm_cmpeq_epi32(n, _mm_setzero_si128());
        // An empty sector divides 0 by 1 and counts as -1, whose root is 0.
        const __m128i x = _mm_andnot_si128(empty, _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + h)));
        const __m128i y = _mm_andnot_si128(empty, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + h)));
        const __m128 divisor = _mm_cvtepi32_ps(_mm_sub_epi32(n, empty));
        const __m128i qx = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), divisor));
        const __m128i qy = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(y), divisor));
        inRange = _mm_andnot_si128(_mm_or_si128(beyond(x, sumLimit), beyond(y, sumLimit)), inRange);
        inRange = _mm_andnot_si128(_mm_or_si128(beyond(qx, quotientLimit), beyond(qy, quotientLimit)), inRange);
        inRange = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), n), _mm_cmpgt_epi32(n, sumLimit)),
                                   inRange);
        const __m128 fx = _mm_cvtepi32_ps(qx), fy = _mm_cvtepi32_ps(qy);
        const __m128i sum = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(fy, fy), _mm_mul_ps(fx, fx)));
        _mm_store_si128(reinterpret_cast<__m128i*>(squared + h), _mm_or_si128(sum, empty));
    }
    if (_mm_movemask_epi8(inRange) != 0xFFFF) return sectorCoherence(X, Y, N);
    int coherence = 0;
    for (int k = 0; k < 8; ++k) coherence += roundedSqrt(squared[k]);
    return coherence;
}
#endif

// consistencyScore with the differences folded without the general rule:
// the centre is a byte and the sector directions lie in 0..179 or are the
// centre. From the score limit on, the scaled cosine is that of 90 degrees,
// 0 whatever the coherence, so the coherence is formed only below it.
int consistencyScoreByTable(const int X[8], const int Y[8], const int N[8], int centre, int a, int& reliability) {
    int D[8];
    sectorDirections(X, Y, D, centre);
    int asym = 0, dev = 0;
#if defined(__SSE2__)
    sectorSpreads(D, centre, asym, dev);
    const auto coherence = [&] { return sectorCoherenceInLanes(X, Y, N); };
#else
    int difference[8];
    for (int k = 0; k < 8; ++k) difference[k] = normalisedOrientationDifference(centre, D[k]);
    for (int k = 0; k < 4; ++k) {
        const int s = std::abs(difference[k] + difference[k + 4]);
        asym = s > asym ? s : asym;
    }
    for (int k = 0; k < 8; ++k) {
        const int d = std::abs(difference[k]);
        dev = d > dev ? d : dev;
    }
    const auto coherence = [&] { return sectorCoherence(X, Y, N); };
#endif
    const int score = 3 * dev + 8 * asym;
    const int w = score >= kScoreLimit ? 0 : scaleSignedCos2(clampInt(score * 90 / kScoreLimit, 0, 90), coherence()) / 8;
    reliability = clampInt(a < w ? a : w, 0, 255);
    return score;
}

// The plain form: every ring walked by the engine's walker with the vote
// callback.
void scoreBlockConsistency(Codex& e, RegionPlanes& r, int x, int y) {
    const std::ptrdiff_t i = at(r, x, y);
    if (r.flags[i] & kRegionFlags) return;
    const int a = r.strength[i];
    int score;
    if (a <= 6) {
        r.reliability[i] = static_cast<std::uint8_t>(a);
        score = kUnscored;
    } else {
        const int centre = r.orientation[i];
        placeWalker(e, r.orientation + i, r.strength + i, x, y);
        e.voteCentre = centre;
        e.clearVotes();
        e.walkRingWith<1>(3, r.ring, 1, [](Codex& en, int angle, int) { vote::sectors<true>(en, angle); });
        int reliability;
        score = consistencyScore(e.voteX, e.voteY, e.voteN, centre, a, reliability);
        r.reliability[i] = static_cast<std::uint8_t>(reliability);
        if (reliability > r.best) r.best = reliability;
    }
    r.scores[r.ring][i] = static_cast<std::int16_t>(score);
}

#if defined(__SSE2__)
}  // namespace

SectorRows::SectorRows(const vote::Tables& t) : row{}, interiorCounts{} {
    for (int u = -359; u <= 255; ++u) {
        const std::int16_t* const c = t.sectors[vote::voteRow(u, 0)].weight;
        // The first of four sectors that hold every positive weight.
        int first = 0;
        for (int s0 = 7; s0 >= 0; --s0) {
            bool holds = true;
            for (int j = 4; j < 8; ++j) holds = holds && c[(s0 + j) & 7] <= 0;
            if (holds) first = s0;
        }
        Row& r = row[u + 359];
        for (int j = 0; j < 4; ++j) {
            const int s = (first + j) & 7;
            r.pairs[2 * (s & 3)] = c[s] > 0 ? c[s] : 0;
            r.pairs[2 * (s & 3) + 1] = 1;
            r.low[s & 3] = s < 4 ? -1 : 0;
        }
    }
    const EngineTables& e = engineTables();
    for (int centre = 0; centre < 256; ++centre) {
        int sum[8] = {}, k = 0;
        for (int ring = 0; ring < kCountedRings; ++ring) {
            for (; k < ringPointCount(ring); ++k) {
                const std::int16_t* const c = t.sectors[vote::voteRow(centre, e.ring[k].angle)].weight;
                for (int s = 0; s < 8; ++s) sum[s] += c[s];
            }
            std::memcpy(interiorCounts[centre][ring], sum, sizeof sum);
        }
    }
}

// Formed when the library loads. Its own vote tables: those of the library
// may not be formed yet when this is.
const SectorRows kSectorRows(*std::make_unique<vote::Tables>(engineTables()));

namespace {

using RingVoteSums = SectorLaneSums;

// Adds the votes of ring entries begin..end - 1 of a ring of `size` around
// block (x, y), what vote::sectors<true> adds, reading the ring's planes
// through the stage's own pointers, with the entries' offsets and rows of
// the run's copy (RegionPlanes::entryOffset and rowBytes). With kInterior
// (the ring keeps off the frame) every entry is presented and N is left to
// the caller.
template <bool kInterior>
[[gnu::always_inline]] inline void addRingVotes(const Level& L, const RegionPlanes& r, int x, int y, int size,
                                                int begin, int end, RingVoteSums& v) {
    const std::ptrdiff_t i = at(r, x, y);
    const std::uint16_t* const laneAt = r.laneAt + i;
    const std::uint16_t* const pairAt = r.pairAt + i;
    const vote::Tables& t = vote::tables();
    const char* const centreRow = reinterpret_cast<const char*>(kSectorRows.row + r.orientation[i] + 359);
    const char* const lanes = reinterpret_cast<const char*>(t.lanes);
    const char* const pairs = reinterpret_cast<const char*>(t.weightPairs);
    const std::ptrdiff_t* const rowBytes = r.rowBytes;
    const std::ptrdiff_t* const offset = r.entryOffset;
    // The sums stay in registers over the loop.
    RingVoteSums sums = v;
    const auto add = [&](int k) __attribute__((always_inline)) {
        const std::ptrdiff_t o = offset[k];
        sums.add<!kInterior>(*reinterpret_cast<const SectorRows::Row*>(centreRow + rowBytes[k]),
                             reinterpret_cast<const std::int16_t*>(pairs + pairAt[o]),
                             *reinterpret_cast<const vote::Tables::DirectionLanes*>(lanes + laneAt[o]));
    };
    if (kInterior) {
        for (int k = begin; k < end; ++k) add(k);
    } else {
        forEachRingEntry(L, x, y, size, begin, end, [&](const RingStep&, int k) {
            add(k);
            return true;
        });
    }
    v = sums;
}

// The sums of the largest ring around block (x, y), and on the way those of
// the smaller rings into the block's prefix votes.
template <bool kInterior>
void largestRingVotes(const Level& L, const RegionPlanes& r, int x, int y, int X[8], int Y[8], int N[8]) {
    const std::ptrdiff_t i = at(r, x, y);
    const std::int32_t(*counts)[8] = kSectorRows.interiorCounts[r.orientation[i]];
    RingVoteSums v;
    const auto write = [&](int ring, int* toX, int* toY, int* toN) {
        if (kInterior) {
            v.writeSums(toX, toY);
            std::memcpy(toN, counts[ring], sizeof counts[ring]);
        } else {
            v.write(toX, toY, toN);
        }
    };
    int begin = 0;
    for (int k = 0; k < kLargestRing; ++k) {
        const int end = ringPointCount(k);
        addRingVotes<kInterior>(L, r, x, y, r.ring, begin, end, v);
        begin = end;
        PrefixVotes& p = r.prefixVotes[i * kLargestRing + k];
        write(k, p.X, p.Y, p.N);
    }
    addRingVotes<kInterior>(L, r, x, y, r.ring, begin, ringPointCount(kLargestRing), v);
    write(kLargestRing, X, Y, N);
}

// The per-block byte offsets into the direction lanes and weight pairs.
void tableOffsetsOf(const std::uint8_t* orientation, const std::uint8_t* strength, int n, std::uint16_t* laneAt,
                    std::uint16_t* pairAt) {
    static_assert(kCountedRings == kLargestRing + 1, "the interior counts cover the rings walked here");
    static_assert(sizeof(vote::Tables::DirectionLanes) == 32 && sizeof(vote::tables().weightPairs[0]) == 16,
                  "the shifts below scale by the entries' sizes");
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orientation + j));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strength + j));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(laneAt + j), _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(laneAt + j + 8), _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairAt + j), _mm_slli_epi16(_mm_unpacklo_epi8(w, zero), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairAt + j + 8), _mm_slli_epi16(_mm_unpackhi_epi8(w, zero), 4));
    }
    for (; j < n; ++j) {
        laneAt[j] = static_cast<std::uint16_t>(orientation[j] * 32);
        pairAt[j] = static_cast<std::uint16_t>(strength[j] * 16);
    }
}

// The table offsets' work area, reused by the runs of one thread.
std::uint16_t* tableOffsetArea(int blocks) {
    thread_local std::vector<std::uint16_t> area;
    const std::size_t n = 2 * static_cast<std::size_t>(blocks);
    if (area.size() < n) area.resize(n);
    return area.data();
}
#else
using RingVoteSums = vote::SectorSums<true>;
// Adds the votes of ring entries begin..end - 1 of a ring of `size` around
// block (x, y), what vote::sectors<true> adds, reading the ring's planes
// through the stage's own pointers. The centre is a byte and ring angles lie
// in 0..359, so centre - angle is always a row of the vote tables.
inline void addRingVotes(const Level& L, const RegionPlanes& r, int x, int y, int size, int begin, int end,
                         RingVoteSums& v) {
    const std::ptrdiff_t i = at(r, x, y);
    const std::uint8_t* const orientation = r.orientation + i;
    const std::uint8_t* const strength = r.strength + i;
    const int firstRow = orientation[0] - vote::Tables::kFirst;
    forEachRingEntry(L, x, y, size, begin, end, [&](const RingStep& s, int) {
        v.add(firstRow - s.angle, orientation[s.offset], strength[s.offset]);
        return true;
    });
}
#endif

// A smaller ring is the start of the same ring path: the votes of rings
// 0..2 are those of the largest ring's walk after its first
// ringPointCount(ring) entries, so one walk gives the votes of all four.
// They are kept, and a smaller ring's score is formed from them only for
// the blocks still outside the region when that ring comes.
void scoreBlockFromVotes(const Level& L, RegionPlanes& r, int x, int y) {
    const std::ptrdiff_t i = at(r, x, y);
    if (r.flags[i] & kRegionFlags) return;
    const int a = r.strength[i];
    int score, reliability;
    if (a <= 6) {
        reliability = a;
        score = kUnscored;
    } else if (r.ring < kLargestRing) {
        const PrefixVotes& p = r.prefixVotes[i * kLargestRing + r.ring];
        score = consistencyScoreByTable(p.X, p.Y, p.N, r.orientation[i], a, reliability);
    } else {
        const int centre = r.orientation[i];
        int X[8], Y[8], N[8];
#if defined(__SSE2__)
        if (ringKeepsInside(r, x, y, r.reach))
            largestRingVotes<true>(L, r, x, y, X, Y, N);
        else
            largestRingVotes<false>(L, r, x, y, X, Y, N);
#else
        RingVoteSums v(vote::tables());
        int begin = 0;
        for (int k = 0; k < kLargestRing; ++k) {
            const int end = ringPointCount(k);
            addRingVotes(L, r, x, y, r.ring, begin, end, v);
            begin = end;
            PrefixVotes& p = r.prefixVotes[i * kLargestRing + k];
            v.write(p.X, p.Y, p.N);
        }
        addRingVotes(L, r, x, y, r.ring, begin, ringPointCount(kLargestRing), v);
        v.write(X, Y, N);
#endif
        score = consistencyScoreByTable(X, Y, N, centre, a, reliability);
        r.lastScored = static_cast<int>(i);
        r.lastScoredRing = r.ring;
    }
    r.reliability[i] = static_cast<std::uint8_t>(reliability);
    if (a > 6 && reliability > r.best) r.best = reliability;
    r.scores[r.ring][i] = static_cast<std::int16_t>(score);
}

void growReliableRegion(const Codex& e, RegionPlanes& r, int x, int y) {
    const std::ptrdiff_t i = at(r, x, y);
    if ((r.flags[i] & kRegionFlags) || r.reliability[i] < r.threshold) return;
    bool join = r.ring == kLargestRing;
    if (!join) {
        for (int d = 0; d < 8 && !join; ++d) join = (r.flags[i + e.level[3].step[d].offset] & blockflag::kChainA) != 0;
        if (join) r.added = true;
    }
    if (join) {
        r.flags[i] |= blockflag::kChainA;
        r.member[i] = 0;
    }
}

void countFlaggedSectors(const Codex& e, RegionPlanes& r, int angle) {
    if (*e.P < r.pass) ++r.sectorHits[angleSector(angle - r.centre)];
}

void fillEnclosedBlocks(Codex& e, RegionPlanes& r, int x, int y) {
    const std::ptrdiff_t i = at(r, x, y);
    if (r.flags[i] & kRegionFlags) return;
    for (auto& h : r.sectorHits) h = 0;
    r.centre = r.orientation[i];
    placeWalker(e, r.member + i, nullptr, x, y);
    e.walkRingWith<0>(3, r.ring, 1, [&r](Codex& en, int angle, int) { countFlaggedSectors(en, r, angle); });
    bool opposite = false;
    for (int k = 0; k < 4; ++k) opposite = opposite || (r.sectorHits[k] && r.sectorHits[k + 4]);
    if (opposite && r.scores[r.ring][i] < kScoreLimit) {
        r.flags[i] |= blockflag::kChainB;
        r.member[i] = static_cast<std::uint8_t>(r.pass);
    }
}


// The stage's form: the walk stops at the first pair of opposite sectors,
// and a block whose score keeps it out is not walked at all.
void fillEnclosedBlock(const Level& L, RegionPlanes& r, int x, int y) {
    const std::ptrdiff_t i = at(r, x, y);
    if (r.flags[i] & kRegionFlags) return;
    r.lastFilled = static_cast<int>(i);
    r.lastFilledRing = r.ring;
    if (r.scores[r.ring][i] >= kScoreLimit) return;
    // No member byte lies below 0, so the first pass flags nothing.
    if (r.pass == 0) return;
    const std::uint8_t* const member = r.member + i;
    // The sector bit of a ring angle a is sectorBits[a - centre + 359]
    // (a in 0..359, the centre a byte).
    const std::uint8_t* const sectorBit = kSectorBits.bit + 359 - r.orientation[i];
    unsigned hits = 0;  // bit k: sector k has a flagged point
    // Whether a point is flagged is as good as random, so it picks the bit
    // by a mask rather than a branch.
    const std::uint8_t* const flagged = r.flaggedBelowPass;
    const auto hit = [&](const RingStep& s) __attribute__((always_inline)) {
        return sectorBit[s.angle] & flagged[member[s.offset]];
    };
    const int n = ringPointCount(r.ring);
    if (ringKeepsInside(r, x, y, engineTables().ringReach[ringSizeIndex(r.ring)])) {
        // Hits only gather, so a pair once found stays found: the test is
        // made every four points.
        static_assert(ringPointCount(0) % 4 == 0 && ringPointCount(1) % 4 == 0 && ringPointCount(2) % 4 == 0 &&
                          ringPointCount(3) % 4 == 0,
                      "the rings walked here hold whole groups of four points");
        const RingStep* const ring = L.ring;
        for (int k = 0; k < n && (hits & (hits >> 4)) == 0; k += 4)
            hits |= hit(ring[k]) | hit(ring[k + 1]) | hit(ring[k + 2]) | hit(ring[k + 3]);
    } else {
        // Few walks find a pair (about one in twelve), so the walks near the
        // frame look at every point rather than test after each.
        forEachRingEntry(L, x, y, r.ring, 0, n, [&](const RingStep& s, int) {
            hits |= hit(s);
            return true;
        });
    }
    if (hits & (hits >> 4)) {
        r.flags[i] |= blockflag::kChainB;
        r.member[i] = static_cast<std::uint8_t>(r.pass);
    }
}

// The walker and the vote arrays are left as the engine's walks leave them:
// the last scoring walk, then the last walk of the enclosed-block passes.
void replayLastWalks(Codex& e, RegionPlanes& r) {
    const auto position = [&r](int i, int& x, int& y) {
        x = i % r.width;
        y = i / r.width;
    };
    int x, y;
    if (r.lastScored >= 0) {
        const int i = r.lastScored;
        position(i, x, y);
        placeWalker(e, r.orientation + i, r.strength + i, x, y);
        e.voteCentre = r.orientation[i];
        e.clearVotes();
        e.walkRingWith<1>(3, r.lastScoredRing, 1, [](Codex& en, int angle, int) { vote::sectors<true>(en, angle); });
    }
    if (r.lastFilled >= 0) {
        const int i = r.lastFilled;
        position(i, x, y);
        placeWalker(e, r.member + i, nullptr, x, y);
        e.walkRingWith<0>(3, r.lastFilledRing, 1, [](Codex&, int, int) {});
    }
}

}  // namespace

int regionConsistency(const int X[8], const int Y[8], const int N[8], int centre, int a, int& reliability,
                      bool stageForm) {
    return stageForm ? consistencyScoreByTable(X, Y, N, centre, a, reliability)
                     : consistencyScore(X, Y, N, centre, a, reliability);
}

int regionCoherence(const int X[8], const int Y[8], const int N[8], bool stageForm) {
#if defined(__SSE2__)
    if (stageForm) return sectorCoherenceInLanes(X, Y, N);
#else
    (void)stageForm;
#endif
    return sectorCoherence(X, Y, N);
}

void reliableRegionStageBody(Codex& e, int) { markReliableRegion(e, true); }

void markReliableRegion(Codex& e, bool reuseRingPrefixes) {
    RegionPlanes r{};
    r.lastScored = r.lastFilled = -1;
    const Level& L = e.level[3];
    r.width = L.width;
    r.height = L.height;
    r.orientation = e.planeIfExists(plane::kBlockOrientation, 3);
    r.strength = e.planeIfExists(spplane::kClippedStrength, 3);
    r.flags = e.getOrCreatePlane(plane::kBlockFlags, 3);
    r.member = e.getOrCreatePlane(plane::kScratchFirst, 3);
    r.reliability = e.getOrCreatePlane(plane::kScratchFirst + 1, 3);
    if (!r.orientation || !r.strength || !r.flags || !r.member || !r.reliability) throw -1;
    // The score arrays live in two derivative buffers that no later stage
    // reads before writing: each holds two arrays of one 16-bit entry per block.
    if (!e.derivative[1] || !e.derivative[3] || 2 * L.size > e.level[0].size) throw -1;
    r.scores[0] = e.derivative[1];
    r.scores[1] = e.derivative[1] + L.size;
    r.scores[2] = e.derivative[3];
    r.scores[3] = e.derivative[3] + L.size;
    if (reuseRingPrefixes) {
        r.prefixVotes = prefixVoteArea(L.size);
#if defined(__SSE2__)
        for (int k = 0; k < ringPointCount(kLargestRing); ++k) {
            r.entryOffset[k] = L.ring[k].offset;
            r.rowBytes[k] = -L.ring[k].angle * static_cast<std::ptrdiff_t>(sizeof(SectorRows::Row));
        }
        std::uint16_t* const offsets = tableOffsetArea(L.size);
        tableOffsetsOf(r.orientation, r.strength, L.size, offsets, offsets + L.size);
        r.laneAt = offsets;
        r.pairAt = offsets + L.size;
        r.reach = engineTables().ringReach[ringSizeIndex(kLargestRing)];
#endif
    }
    std::memset(r.flags, 0, static_cast<std::size_t>(L.size));
    std::memset(r.member, 255, static_cast<std::size_t>(L.size));

    for (r.ring = kLargestRing; r.ring >= 0; --r.ring) {
        r.best = 0;
        if (reuseRingPrefixes)
            forEachBlock(e, false, [&](int x, int y) { scoreBlockFromVotes(L, r, x, y); });
        else
            forEachBlock(e, false, [&](int x, int y) { scoreBlockConsistency(e, r, x, y); });
        r.threshold = r.best * 54 / 100;
        do {
            r.added = false;
            forEachBlock(e, true, [&](int x, int y) { growReliableRegion(e, r, x, y); });
        } while (r.added && r.ring != kLargestRing);
    }
    for (r.pass = 0; r.pass < 2 * kLargestRing; ++r.pass) {
        r.ring = r.pass <= kLargestRing ? r.pass : 2 * kLargestRing - r.pass;
        for (int m = 0; m < 256; ++m) r.flaggedBelowPass[m] = m < r.pass ? 0xFF : 0;
        if (reuseRingPrefixes)
            forEachBlock(e, true, [&](int x, int y) { fillEnclosedBlock(L, r, x, y); });
        else
            forEachBlock(e, true, [&](int x, int y) { fillEnclosedBlocks(e, r, x, y); });
    }
    if (reuseRingPrefixes) replayLastWalks(e, r);
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
    e.releasePlane(plane::kScratchFirst + 1, 3);
}

}  // namespace dy6t
