#include "fingerengine/extraction/stages/Votes.h"

#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

namespace vote {

Tables::Tables(const EngineTables& t) {
    for (int k = 0; k < kRows; ++k) {
        const int d0 = wrapHalfTurn(kFirst + k);
        for (int n = 0; n < 8; ++n) {
            const int c = t.cosineWeight(wrapHalfTurn(d0 + 45 * n));
            sectors[k].weight[n] = static_cast<std::int16_t>(c > 0 ? c : 0);
        }
        for (int n = 0; n < 4; ++n) {
            paired[k].low[2 * n] = sectors[k].weight[n];
            paired[k].high[2 * n] = sectors[k].weight[n + 4];
            paired[k].low[2 * n + 1] = paired[k].high[2 * n + 1] = 1;
        }
        for (int j = 0; j < 2; ++j) {
            sidePairs[k].lanes[4 * j] = sectors[k].weight[0];
            sidePairs[k].lanes[4 * j + 2] = sectors[k].weight[4];
            sidePairs[k].lanes[4 * j + 1] = sidePairs[k].lanes[4 * j + 3] = 1;
        }
        // The forward axis is within a quarter turn of the ring angle, or the
        // backward one is, or (at a quarter turn) neither.
        sides[k] = {0, 0};
        for (int side = 1; side >= 0; --side) {
            const int c = t.cosineWeight(wrapHalfTurn(d0 + 180 * side));
            if (c > 0) sides[k] = {static_cast<std::int8_t>(side), static_cast<std::int8_t>(c)};
        }
    }
    for (int w = 0; w < 256; ++w)
        for (int n = 0; n < 4; ++n) {
            weightPairs[w][2 * n] = static_cast<std::int16_t>(w);
            weightPairs[w][2 * n + 1] = 1;
        }
    for (int v = 0; v < 256; ++v) {
        const int c = t.cos2[clampIndex(v, 180)], s = t.sin2[clampIndex(v, 180)];
        directions[v] = {c, s, roundingBias(c), roundingBias(s)};
        DirectionLanes& l = lanes[v];
        for (int j = 0; j < 4; ++j) {
            l.x[2 * j] = static_cast<std::int16_t>(c);
            l.x[2 * j + 1] = static_cast<std::int16_t>(roundingBias(c));
            l.y[2 * j] = static_cast<std::int16_t>(s);
            l.y[2 * j + 1] = static_cast<std::int16_t>(roundingBias(s));
        }
        for (int j = 0; j < 2; ++j) {
            sideDirections[v].lanes[2 * j] = l.x[0];
            sideDirections[v].lanes[2 * j + 1] = l.x[1];
            sideDirections[v].lanes[4 + 2 * j] = l.y[0];
            sideDirections[v].lanes[4 + 2 * j + 1] = l.y[1];
        }
    }
    for (int k = 0; k < 1185; ++k) {
        int d = std::abs(k - 510) % 360;
        if (d > 180) d = 360 - d;
        agreementIndex[k] = static_cast<std::uint8_t>(90 + d / 2);
    }
}

const Tables kTables(engineTables());

int farTableRow(int u) { return normaliseAngle(u) - Tables::kFirst; }

}  // namespace vote

namespace vote {

void sectorDirectionsOneByOne(const int X[8], const int Y[8], int D[8], int centre) {
    for (int k = 0; k < 8; ++k) D[k] = (X[k] != 0 || Y[k] != 0) ? sectorAngle(X[k], Y[k]) / 2 : centre;
}

}  // namespace vote

void sectorDirections(const int X[8], const int Y[8], int D[8], int centre) {
#if defined(__SSE2__)
    auto load = [](const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    vote::sectorDirectionsOfLanes(load(X), load(X + 4), load(Y), load(Y + 4), D, centre);
#else
    vote::sectorDirectionsOneByOne(X, Y, D, centre);
#endif
}

int poincareSum(const int D[8]) {
#if defined(__SSE2__)
    // For angles in 0..359 the eight differences d = D[i + 1] - D[i] side by
    // side: orientationDifference takes off 180 with the sign of d from
    // |d| = 90 on, and another 180 from |d| = 270 on.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(D));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(D + 4));
    const __m128i limit = _mm_set1_epi32(359), zero = _mm_setzero_si128();
    const __m128i beyond = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(low, limit), _mm_cmpgt_epi32(high, limit)),
                                         _mm_or_si128(_mm_cmpgt_epi32(zero, low), _mm_cmpgt_epi32(zero, high)));
    if (_mm_movemask_epi8(beyond) == 0) {
        const __m128i next[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(D + 1)),
                                 _mm_or_si128(_mm_srli_si128(high, 4), _mm_slli_si128(low, 12))};
        const __m128i here[2] = {low, high};
        __m128i total = _mm_setzero_si128();
        for (int h = 0; h < 2; ++h) {
            const __m128i d = _mm_sub_epi32(next[h], here[h]);
            const __m128i sign = _mm_srai_epi32(d, 31);
            const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
            const __m128i turn = _mm_set1_epi32(180);
            const __m128i off = _mm_add_epi32(_mm_and_si128(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(89)), turn),
                                              _mm_and_si128(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(269)), turn));
            total = _mm_add_epi32(total, _mm_sub_epi32(d, _mm_sub_epi32(_mm_xor_si128(off, sign), sign)));
        }
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(total);
    }
#endif
    int sum = 0;
    unsigned outside = 0;
    for (int i = 0; i < 8; ++i) outside |= static_cast<unsigned>(D[i]) >= 360u;
    if (!outside) {
        // Sector directions are angles already: the differences are looked up.
        for (int i = 0; i < 8; ++i) sum += normalisedOrientationDifference(D[(i + 1) & 7], D[i]);
        return sum;
    }
    for (int i = 0; i < 8; ++i) sum += orientationDifference(D[(i + 1) % 8], D[i]);
    return sum;
}

namespace {

// The distance of d (-359..536) from the nearest multiple of 180, at of[d]
// (and 16 bytes of 0 past the end, for reads of 16 from the last).
struct HalfTurnDistances {
    std::uint8_t table[896 + 16] = {};
    const std::uint8_t* of = table + 359;
    HalfTurnDistances() {
        for (int d = -359; d <= 536; ++d) table[d + 359] = static_cast<std::uint8_t>(foldedOrientationDistance(normaliseAngle(d)));
    }
};

}  // namespace

int singularDirection(const int D[8], int centre, int type) {
    static const int kWhorlModel[8] = {90, 137, 0, 43, 90, 137, 0, 43};
    static const int kCoreModel[8] = {0, 3, 14, 50, 90, 130, 166, 177};
    static const int kDeltaModel[8] = {0, 158, 135, 113, 90, 68, 45, 23};
    const int* model;
    int first, count;
    switch (type) {
    case kWhorl: model = kWhorlModel; first = 358; count = 90; break;
    case kCore: model = kCoreModel; first = 90; count = 180; break;
    case kDelta: model = kDeltaModel; first = 200; count = 72; break;
    default: return -1;
    }
    // orientationDistance(a, b) is the distance of normaliseAngle(a) -
    // normaliseAngle(b) from the nearest multiple of 180, which does not change
    // when a turn is added or taken off: with the sector orientations
    // normalised, a = e + model[j] (0..536) need not be, and the distance is
    // looked up for a - D in -359..536. The lookup offsets of the eight model
    // entries are formed once per sector.
    static const HalfTurnDistances kDistance;
    int normalised[8], offset[8][8];
    for (int j = 0; j < 8; ++j) normalised[j] = normaliseAngle(D[j]);
    for (int sector = 0; sector < 8; ++sector)
        for (int j = 0; j < 8; ++j) offset[sector][j] = model[j] - normalised[(sector + j) & 7];
    int best = 129600;
    int out = -1;
#if defined(__SSE2__)
    // The fits in runs of e that share a sector row (and do not pass 360):
    // along a run e grows by 2, so the distances of eight fits of one model
    // entry are the even bytes of 16 in a row of the table, added as 16-bit
    // lanes (a cost is at most 8 x 90). The best is still taken in order.
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    // 8 - m lanes of 0x7FFF after m of 0, read from kPastRun + 8 - m.
    static const std::int16_t kPastRun[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
    for (int i = 0; i < count;) {
        const int e = normaliseAngle(first + 2 * i);
        const int d = e - centre + 23;
        const int q = d / 45;  // truncating, as for each fit below
        const int* o = offset[q & 7];
        // The last e whose quotient is q, then the run's length.
        const int lastD = q > 0 ? 45 * q + 44 : q == 0 ? 44 : 45 * q;
        const int lastE = lastD + centre - 23 < 359 ? lastD + centre - 23 : 359;
        const int n = (lastE - e) / 2 + 1 < count - i ? (lastE - e) / 2 + 1 : count - i;
        for (int t0 = 0; t0 < n; t0 += 8) {
            const std::uint8_t* distance = kDistance.of + e + 2 * t0;
            __m128i sum = _mm_setzero_si128();
            for (int j = 0; j < 8; ++j)
                sum = _mm_add_epi16(sum, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(distance + o[j])),
                                                       lowBytes));
            // Taken in order with a strict <, the best of the fits is the
            // first of those at their least cost, if that is below the best
            // so far. Lanes past the run cost more than any fit.
            const int m = n - t0 < 8 ? n - t0 : 8;
            sum = _mm_or_si128(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPastRun + 8 - m)));
            __m128i least = _mm_min_epi16(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
            least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
            least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, _MM_SHUFFLE(2, 3, 0, 1)));
            const int cost = static_cast<std::int16_t>(_mm_cvtsi128_si32(least));
            if (cost < best) {
                const unsigned at = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi16(sum, _mm_shuffle_epi32(_mm_shufflelo_epi16(least, 0), 0))));
                best = cost;
                out = (e + 2 * (t0 + __builtin_ctz(at) / 2)) / 2;
            }
        }
        i += n;
    }
#else
    for (int i = 0; i < count; ++i) {
        const int e = normaliseAngle(first + 2 * i);
        const int* o = offset[((e - centre + 23) / 45) & 7];  // truncating; negative sectors wrap below
        const std::uint8_t* distance = kDistance.of + e;
        int cost = 0;
        for (int j = 0; j < 8; ++j) cost += distance[o[j]];
        // Taken without a branch: which fit is better follows no pattern.
        const bool better = cost < best;
        best = better ? cost : best;
        out = better ? e / 2 : out;
    }
#endif
    return out;
}

namespace {

int pick(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a, std::uint8_t* outDirection,
         std::uint8_t* outStrength, bool& written) {
    int best = 0, bestIndex = -1, largest = 0;
    if (static_cast<unsigned>(a) < 256u) {
        const AlignedPick p = pickAlignedByte(direction, strength, 0, a);
        bestIndex = p.index;
        largest = p.largest;
    } else {
        for (int n = 0; n < 4; ++n) {
            const int s = *strength[n];
            if (s > largest) largest = s;
            const int score = scaleSignedCos2(orientationDifference(*direction[n], a), s);
            if (score > best) {
                best = score;
                bestIndex = n;
            }
        }
    }
    written = bestIndex >= 0;
    if (written) {
        *outDirection = *direction[bestIndex];
        *outStrength = *strength[bestIndex];
    }
    return largest;
}

}  // namespace

bool pickAlignedCandidateFar(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                             std::uint8_t* outDirection, std::uint8_t* outStrength) {
    bool written = false;
    pick(direction, strength, a, outDirection, outStrength, written);
    return written;
}

int pickAlignedCandidateMax(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                            std::uint8_t* outDirection, std::uint8_t* outStrength, bool* written) {
    bool w = false;
    const int largest = pick(direction, strength, a, outDirection, outStrength, w);
    if (written) *written = w;
    return largest;
}

bool less(std::uint8_t a, std::uint8_t b) { return a < b; }
bool greater(std::uint8_t a, std::uint8_t b) { return a > b; }

namespace {

// A 25-comparator sorting network for nine values: each pair (a, b) puts the
// one `first` prefers at a. Without branches on the data, it sorts a pixel's
// neighbourhood as fast whatever the bytes are.
constexpr std::uint8_t kNinePairs[25][2] = {
    {0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2}, {1, 3}, {4, 5}, {7, 8}, {1, 4},
    {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5}, {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};

template <bool kAscending>
void sortNine(std::uint8_t v[9]) {
#pragma GCC unroll 25
    for (const auto& p : kNinePairs) {
        const std::uint8_t a = v[p[0]], b = v[p[1]];
        const bool keep = kAscending ? a <= b : a >= b;
        v[p[0]] = keep ? a : b;
        v[p[1]] = keep ? b : a;
    }
}

// The network on sixteen neighbourhoods side by side: sorted, v[rank] is
// the same byte whatever the order of equal values.
#if defined(__SSE2__)
__m128i rankOfNine(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, int rank) {
    __m128i v[9];
    const std::uint8_t* const rows[3] = {above, row, below};
    for (int r = 0; r < 3; ++r)
        for (int d = 0; d < 3; ++d) v[3 * r + d] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + d - 1));
#pragma GCC unroll 25
    for (const auto& p : kNinePairs) {
        const __m128i a = v[p[0]], b = v[p[1]];
        v[p[0]] = _mm_min_epu8(a, b);
        v[p[1]] = _mm_max_epu8(a, b);
    }
    return v[rank];
}
#endif

}  // namespace

void rankRow3x3(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, int n, int rank,
                std::uint8_t* out) {
    int j = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        for (; j + 16 <= n; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), rankOfNine(above + j, row + j, below + j, rank));
        // The last few again, within the row.
        if (j < n) {
            j = n - 16;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), rankOfNine(above + j, row + j, below + j, rank));
        }
        return;
    }
#endif
    for (; j < n; ++j) {
        std::uint8_t v[9];
        const std::uint8_t* const rows[3] = {above + j, row + j, below + j};
        for (int r = 0; r < 3; ++r)
            for (int d = 0; d < 3; ++d) v[3 * r + d] = rows[r][d - 1];
        sortNine<true>(v);
        out[j] = v[rank];
    }
}

void sortNeighbourhood(std::uint8_t values[9], ByteOrder before) {
    if (before == less)
        sortNine<true>(values);
    else if (before == greater)
        sortNine<false>(values);
    else
        sortBytes(values, 9, before);
}

void sortBytes(std::uint8_t* values, int n, ByteOrder before) {
    if (before == less)
        sortBytesBy(values, n, [](std::uint8_t a, std::uint8_t b) { return a < b; });
    else if (before == greater)
        sortBytesBy(values, n, [](std::uint8_t a, std::uint8_t b) { return a > b; });
    else
        sortBytesBy(values, n, before);
}

}  // namespace dy6t
