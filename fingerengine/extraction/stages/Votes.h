#pragma once
// Orientation votes around a pixel, singular-point tests over eight sector
// orientations, candidate pickers and the 3 x 3 rank sort.
//
// The vote accumulators are ring callbacks (CBase::walkRing): at each ring
// point the direction byte v is *P and the weight byte w is *Q[0]; the centre
// direction byte is e.voteCentre, set by the stage before the walk, and
// e.ringMultiplier (1 or 2) turns a direction byte into degrees. They add to
// e.voteX / voteY / voteN / voteH / sideX / sideY, which the stage clears
// (CBase::clearVotes) before the walk.
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

// Singular-point types.
constexpr int kWhorl = 1;
constexpr int kCore = 2;
constexpr int kDelta = 8;

constexpr bool isSingular(int kind) { return kind == kWhorl || kind == kCore || kind == kDelta; }

// orientationDistance's fold of |a - b| (both normalised, so 0..359) into 0..90.
constexpr int foldedOrientationDistance(int e) {
    return e < 90 ? e : e < 180 ? 180 - e : e >= 270 ? 360 - e : e - 180;
}

// The four ring accumulators. Their bodies are inline (and forced so) so
// that ring walks taking them as function objects (CBase::walkRingWith) run
// them without a call per point; the named forms below convert to the slot's
// function pointer as well.
#define DY6T_RING_VOTE [[gnu::always_inline]] inline
#define DY6T_RING_VOTE_CALL __attribute__((always_inline))

namespace vote {

// An angle difference wrapped into -179..180. Differences of ring votes lie
// within one turn of 0..359, where a turn added or taken off normalises them.
inline int wrapHalfTurn(int d) {
    if (d < -360 || d >= 720)
        d = normaliseAngle(d);
    else if (d < 0)
        d += 360;
    else if (d >= 360)
        d -= 360;
    return d > 180 ? d - 360 : d;
}

// p / 8192 rounded half away from zero (q13Round) for |p| < 2^31 - 4096,
// with `bias` 4096 for p >= 0 and 4095 for p <= 0 (both give 0 for p = 0):
// for p < 0, floor((p + 4095) / 8192) = -floor((4096 - p) / 8192).
inline int roundQ13(int p, int bias) { return (p + bias) >> 13; }
inline int roundingBias(int sign) { return sign < 0 ? 4095 : 4096; }

// What a ring point adds depends on the difference u = centre * m - angle
// only through the cosine weights of the sectors' axes, so they are looked
// up per u (-360..719, the range of ring votes; others are normalised
// first): the weight of each sector whose weight is positive (0 for the
// others, which adds nothing), the side whose weight is positive, and the
// offsets of the agreement weights.
struct Tables {
    static constexpr int kFirst = -360;
    static constexpr int kRows = 1080;
    // At most four sectors, 45 degrees apart, lie within a quarter turn.
    struct alignas(16) SectorWeights {
        std::int16_t weight[8];
    };
    // The cosine weights of the two sides are never both positive: a side
    // (0 forward, 1 backward) and its weight, 0 when neither is.
    struct Side {
        std::int8_t side;
        std::int8_t weight;
    };
    // Per direction byte (bytes past 179 take row 179): cos2 and sin2 with
    // the rounding biases of their sign (a weight byte is never negative).
    struct Direction {
        int cos2, sin2, cosBias, sinBias;
    };
    // The same as 32-bit lanes of two 16-bit halves: (cos2, its bias) in
    // each lane of x, (sin2, its bias) in each of y.
    struct alignas(16) DirectionLanes {
        std::int16_t x[8], y[8];
    };
    // The sector weights again, each beside a 1 in a 32-bit lane (sectors
    // 0..3 in low, 4..7 in high), and a weight byte w as (w, 1) lanes: one
    // 16-bit multiply of the two gives the (c w, 1) pairs of the sector votes.
    struct alignas(16) PairedWeights {
        std::int16_t low[8], high[8];
    };
    SectorWeights sectors[kRows];
    PairedWeights paired[kRows];
    alignas(16) std::int16_t weightPairs[256][8];
    Side sides[kRows];
    // The two sides' axes are sectors 0 and 4: (c0, 1, c4, 1) twice per
    // row, and per direction byte (cos2, bias) twice then (sin2, bias)
    // twice, so one multiply-add gives both sides' X and Y terms.
    struct alignas(16) SideLanes {
        std::int16_t lanes[8];
    };
    SideLanes sidePairs[kRows];
    SideLanes sideDirections[256];
    Direction directions[256];
    DirectionLanes lanes[256];
    // 90 + d / 2 for the folded distance d (0..180) of k - 510 from a whole
    // number of turns: the agreement weight index of axis - 2 v = k - 510.
    std::uint8_t agreementIndex[1185];
    explicit Tables(const EngineTables& t);
};

// Formed when the library loads, so a vote at every ring point reads them
// without testing whether they exist yet.
extern const Tables kTables;
inline const Tables& tables() { return kTables; }

// The row of u; rows outside the range take the out-of-line normalisation.
int farTableRow(int u);
inline int tableRow(int u) {
    const int row = u - Tables::kFirst;
    return static_cast<unsigned>(row) < static_cast<unsigned>(Tables::kRows) ? row : farTableRow(u);
}

// The row of a ring point at `angle` (0..359) around a centre byte
// (multiplier 1): always inside the tables, so no normalisation is needed.
// The centre's part comes first so that a walk around one centre forms it
// once, outside its loop, and each point costs one subtraction.
inline int voteRow(int centre, int angle) { return (centre - Tables::kFirst) - angle; }

// The per-point products cos2[v] w and sin2[v] w (|.| < 2^23, so times a
// weight below 128 they stay inside 32 bits) with their rounding biases.
struct WeightedVote {
    int x, y, biasX, biasY;
    WeightedVote(const Codex& e, const Tables& t) {
        const Tables::Direction& d = t.directions[*e.P];
        const int w = *e.Q[0];
        x = d.cos2 * w;
        y = d.sin2 * w;
        biasX = d.cosBias;
        biasY = d.sinBias;
    }
    int roundedX(int c) const { return roundQ13(x * c, biasX); }
    int roundedY(int c) const { return roundQ13(y * c, biasY); }
};

#if defined(__SSE2__)
// What a ring point of direction byte v and weight byte w adds to X and Y at
// table row `row`, all eight sectors side by side: c w fits 16 bits
// (64 x 255), so cos2 (c w) plus the rounding bias is one multiply-add of
// the lane (cos2, bias) with (c w, 1), and the same for sin2; the product is
// the same whole number as (cos2 w) c, and the bias that of its sign.
struct SectorTerms {
    __m128i x0, x1, y0, y1;  // sectors 0..3 and 4..7
    __m128i c0, c1;          // the (c, 1) pairs of sectors 0..3 and 4..7
};
DY6T_RING_VOTE SectorTerms sectorTerms(const Tables& t, int row, int v, int w) {
    const Tables::PairedWeights& p = t.paired[row];
    const Tables::DirectionLanes& d = t.lanes[v];
    const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.low));
    const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.high));
    const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i*>(t.weightPairs[w]));
    const __m128i low = _mm_mullo_epi16(c0, pair), high = _mm_mullo_epi16(c1, pair);
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(d.x));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(d.y));
    return {_mm_srai_epi32(_mm_madd_epi16(x, low), 13), _mm_srai_epi32(_mm_madd_epi16(x, high), 13),
            _mm_srai_epi32(_mm_madd_epi16(y, low), 13), _mm_srai_epi32(_mm_madd_epi16(y, high), 13), c0, c1};
}
inline void addLanes(int* to, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}
#endif

// For n = 0..7 and axis = centre * m + 45 n - a, the table row `row`: with
// c = cosineWeight(axis) > 0, X[n] += r(cos2[v] w c), Y[n] += r(sin2[v] w c),
// N[n] += c (counted).
template <bool kCounted>
DY6T_RING_VOTE void addSectorVote(const Tables& t, int row, int v, int w, int* X, int* Y, int* N) {
#if defined(__SSE2__)
    const SectorTerms l = sectorTerms(t, row, v, w);
    addLanes(X, l.x0);
    addLanes(X + 4, l.x1);
    addLanes(Y, l.y0);
    addLanes(Y + 4, l.y1);
    if (kCounted) {
        const __m128i mask = _mm_set1_epi32(0xFFFF);
        addLanes(N, _mm_and_si128(l.c0, mask));
        addLanes(N + 4, _mm_and_si128(l.c1, mask));
    }
#else
    const Tables::Direction& d = t.directions[v];
    for (int n = 0; n < 8; ++n) {
        const int c = t.sectors[row].weight[n];
        X[n] += roundQ13(d.cos2 * w * c, d.cosBias);
        Y[n] += roundQ13(d.sin2 * w * c, d.sinBias);
        if (kCounted) N[n] += c;
    }
#endif
}

// The ring callback form: the point is (*P, *Q[0]) at `angle`, the sums are
// the engine's. A walk may look the tables up once and pass them (`t`).
template <bool kCounted>
DY6T_RING_VOTE void sectors(Codex& e, int angle, const Tables& t) {
    addSectorVote<kCounted>(t, tableRow(e.voteCentre * e.ringMultiplier - angle), *e.P, *e.Q[0], e.voteX, e.voteY,
                            e.voteN);
}

// The X and Y sums (and N, counted) of sectors<kCounted> over the points of
// one walk, kept in registers rather than in the engine's vote arrays: add()
// per point with its table row, direction byte and weight byte. N is summed
// from the (c, 1) pairs, so each 32-bit lane holds N + 2^16 points, and read
// back from the low half: a sector weight is at most 64, so a walk of fewer
// than 1024 points cannot carry out of it (a ring has at most 96).
template <bool kCounted = false>
class SectorSums {
public:
    explicit SectorSums(const Tables& t) : t_(t) {}
    DY6T_RING_VOTE void add(int row, int v, int w) {
#if defined(__SSE2__)
        const SectorTerms l = sectorTerms(t_, row, v, w);
        x0_ = _mm_add_epi32(x0_, l.x0);
        x1_ = _mm_add_epi32(x1_, l.x1);
        y0_ = _mm_add_epi32(y0_, l.y0);
        y1_ = _mm_add_epi32(y1_, l.y1);
        if constexpr (kCounted) {
            n_.low = _mm_add_epi32(n_.low, l.c0);
            n_.high = _mm_add_epi32(n_.high, l.c1);
        }
#else
        if constexpr (kCounted)
            addSectorVote<true>(t_, row, v, w, X_, Y_, n_.lanes);
        else
            addSectorVote<false>(t_, row, v, w, X_, Y_, nullptr);
#endif
    }
    void write(int X[8], int Y[8]) const {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(X), x0_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(X + 4), x1_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y), y0_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 4), y1_);
#else
        for (int n = 0; n < 8; ++n) {
            X[n] = X_[n];
            Y[n] = Y_[n];
        }
#endif
    }
    // sectorDirections of the sums (X, Y), straight from the registers.
    void directions(int D[8], int centre) const;
    void write(int X[8], int Y[8], int N[8]) const {
        static_assert(kCounted, "only counted sums have N");
        write(X, Y);
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi32(0xFFFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(N), _mm_and_si128(n_.low, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(N + 4), _mm_and_si128(n_.high, mask));
#else
        for (int n = 0; n < 8; ++n) N[n] = n_.lanes[n];
#endif
    }

private:
    const Tables& t_;
#if defined(__SSE2__)
    __m128i x0_ = _mm_setzero_si128(), x1_ = _mm_setzero_si128();
    __m128i y0_ = _mm_setzero_si128(), y1_ = _mm_setzero_si128();
    struct Count {
        __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    };
#else
    int X_[8] = {}, Y_[8] = {};
    struct Count {
        int lanes[8] = {};
    };
#endif
    // Uncounted sums carry no N, which a walk would otherwise clear for nothing.
    struct NoCount {};
    std::conditional_t<kCounted, Count, NoCount> n_{};
};

template <bool kCounted>
DY6T_RING_VOTE void sectors(Codex& e, int angle) {
    sectors<kCounted>(e, angle, tables());
}

// Forward axis centre * m (side 0) and backward axis + 180 (side 1).
DY6T_RING_VOTE void twoSides(Codex& e, int angle, const Tables& t) {
    const WeightedVote vote(e, t);
    const Tables::Side s = t.sides[tableRow(e.voteCentre * e.ringMultiplier - angle)];
    e.sideX[s.side] += vote.roundedX(s.weight);
    e.sideY[s.side] += vote.roundedY(s.weight);
}
DY6T_RING_VOTE void twoSides(Codex& e, int angle) { twoSides(e, angle, tables()); }

// The side sums of twoSides over the points of one walk, kept in locals:
// add() per point with its table row, direction byte and weight byte.
struct SideSums {
    int x[2] = {}, y[2] = {};
    DY6T_RING_VOTE void add(const Tables& t, int row, int v, int w) {
        const Tables::Side s = t.sides[row];
        const Tables::Direction& d = t.directions[v];
        x[s.side] += roundQ13(d.cos2 * w * s.weight, d.cosBias);
        y[s.side] += roundQ13(d.sin2 * w * s.weight, d.sinBias);
    }
};

#if defined(__SSE2__)
// SideSums in one register, lanes (x[0], x[1], y[0], y[1]): each term is
// the multiply-add of (cos2, bias) or (sin2, bias) with (c w, 1), the same
// whole number as SideSums adds, and the side whose weight is 0 takes
// (0 + bias) >> 13 = 0.
class SideLaneSums {
public:
    explicit SideLaneSums(const Tables& t) : t_(t) {}
    DY6T_RING_VOTE void add(int row, int v, int w) {
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(t_.sidePairs[row].lanes));
        const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i*>(t_.weightPairs[w]));
        const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(t_.sideDirections[v].lanes));
        sums_ = _mm_add_epi32(sums_, _mm_srai_epi32(_mm_madd_epi16(d, _mm_mullo_epi16(c, pair)), 13));
    }
    void write(int x[2], int y[2]) const {
        alignas(16) int lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums_);
        x[0] = lanes[0];
        x[1] = lanes[1];
        y[0] = lanes[2];
        y[1] = lanes[3];
    }

private:
    const Tables& t_;
    __m128i sums_ = _mm_setzero_si128();
};
#endif

// For i = 0..7, axis = 2 centre + 45 i: H[i] += angleWeights[90 + d / 2] with
// d = |axis - 2 v| folded to 0..180; then votePoints += 1.
DY6T_RING_VOTE void sectorAgreement(Codex& e, const Tables& t) {
    const std::uint8_t* index = t.agreementIndex + wrapAngle(e.voteCentre * 2) + 510 - 2 * *e.P;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) e.voteH[i] += e.angleWeights[index[45 * i]];
    ++e.votePoints;
}
DY6T_RING_VOTE void sectorAgreement(Codex& e) { sectorAgreement(e, tables()); }

}  // namespace vote

// The accumulators by name, as ring callbacks (index unused).
inline constexpr auto voteSectorsCounted = [](Codex& e, int angle, int) DY6T_RING_VOTE_CALL {
    vote::sectors<true>(e, angle);
};
// The same without N.
inline constexpr auto voteSectors = [](Codex& e, int angle, int) DY6T_RING_VOTE_CALL {
    vote::sectors<false>(e, angle);
};
inline constexpr auto voteTwoSides = [](Codex& e, int angle, int) DY6T_RING_VOTE_CALL { vote::twoSides(e, angle); };
inline constexpr auto voteSectorAgreement = [](Codex& e, int, int) DY6T_RING_VOTE_CALL {
    vote::sectorAgreement(e);
};

#undef DY6T_RING_VOTE
#undef DY6T_RING_VOTE_CALL

namespace vote {

// vectorAngle(x, y) with the quadrant taken from tables rather than
// branches, which the signs of summed votes leave unpredictable. Components
// of 2^24 or more in size take vectorAngle itself.
inline int sectorAngle(int x, int y) {
    if (y == 0) return x < 0 ? 180 : 0;
    if (x == 0) return y > 0 ? 90 : 270;
    const unsigned ux = x < 0 ? 0u - static_cast<unsigned>(x) : static_cast<unsigned>(x);
    const unsigned uy = y < 0 ? 0u - static_cast<unsigned>(y) : static_cast<unsigned>(y);
    if (ux >= (1u << 24) || uy >= (1u << 24)) return vectorAngle(x, y);
    // Past the diagonal the table gives the angle from the y axis.
    const bool steep = ux < uy;
    const unsigned big = steep ? uy : ux, small = steep ? ux : uy;
    const int t = kVectorAngleTable[(big + 128 * small) / big];  // 1..129
    // Quadrant q = 2 (x < 0) + (y < 0): the angle is base + sign t.
    static constexpr int kBase[2][4] = {{0, 360, 180, 180}, {90, 270, 90, 270}};
    static constexpr int kSign[2][4] = {{1, -1, -1, 1}, {-1, 1, 1, -1}};
    const int q = 2 * (x < 0 ? 1 : 0) + (y < 0 ? 1 : 0);
    return kBase[steep][q] + kSign[steep][q] * t;
}

// sectorDirections (below) one vector at a time, for any components.
void sectorDirectionsOneByOne(const int X[8], const int Y[8], int D[8], int centre);

#if defined(__SSE2__)
// sectorAngle(x, y) / 2 of four vectors whose components are below 2^24 in
// size, or `centre` where both are 0: the quadrants side by side.
// A lane's components, their sign masks and their sizes (the size of
// INT_MIN stays negative, which the range test below catches).
struct FourVectors {
    __m128i x, y, xNegative, yNegative, ax, ay;
    FourVectors(__m128i xs, __m128i ys)
        : x(xs),
          y(ys),
          xNegative(_mm_srai_epi32(x, 31)),
          yNegative(_mm_srai_epi32(y, 31)),
          ax(_mm_sub_epi32(_mm_xor_si128(x, xNegative), xNegative)),
          ay(_mm_sub_epi32(_mm_xor_si128(y, yNegative), yNegative)) {}
};

[[gnu::always_inline]] inline void fourSectorDirections(const FourVectors& v, int* D, __m128i centre) {
    const __m128i x = v.x, y = v.y, xNegative = v.xNegative, yNegative = v.yNegative, ax = v.ax, ay = v.ay;
    const __m128i zero = _mm_setzero_si128();
    const __m128i steep = _mm_cmpgt_epi32(ay, ax);
    const auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    // A zero vector divides by 1 (its result is replaced below).
    const __m128i larger = select(steep, ay, ax);
    const __m128i big = _mm_or_si128(larger, _mm_and_si128(_mm_cmpeq_epi32(larger, zero), _mm_set1_epi32(1)));
    const __m128i small = select(steep, ax, ay);
    // The table index as in vectorAngle: a 32-bit quotient per vector.
    alignas(16) unsigned bigs[4], smalls[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bigs), big);
    _mm_store_si128(reinterpret_cast<__m128i*>(smalls), small);
    const auto at = [&](int j) { return kVectorAngleTable[(bigs[j] + 128 * smalls[j]) / bigs[j]]; };
    const __m128i t = _mm_setr_epi32(at(0), at(1), at(2), at(3));
    // Below the diagonal the angle is t from 0 (x > 0, y > 0), 360 (y < 0)
    // or 180 (x < 0); past it, t from 90 (y > 0) or 270 (y < 0). t is taken
    // off where exactly one of the conditions "x < 0", "y < 0" and "past the
    // diagonal" holds, or all three.
    const __m128i negate = _mm_xor_si128(_mm_xor_si128(xNegative, yNegative), steep);
    const __m128i flat = select(xNegative, _mm_set1_epi32(180), _mm_and_si128(yNegative, _mm_set1_epi32(360)));
    const __m128i upright = _mm_add_epi32(_mm_set1_epi32(90), _mm_and_si128(yNegative, _mm_set1_epi32(180)));
    __m128i angle = _mm_add_epi32(select(steep, upright, flat), _mm_sub_epi32(_mm_xor_si128(t, negate), negate));
    // On the axes: y = 0 gives 0 or 180, else x = 0 gives 90 or 270.
    const __m128i xZero = _mm_cmpeq_epi32(x, zero), yZero = _mm_cmpeq_epi32(y, zero);
    angle = select(xZero, upright, angle);
    angle = select(yZero, _mm_and_si128(xNegative, _mm_set1_epi32(180)), angle);
    const __m128i direction = select(_mm_and_si128(xZero, yZero), centre, _mm_srai_epi32(angle, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D), direction);
}

// sectorDirections of sums held in lanes (x0, y0 sectors 0..3, x1, y1
// sectors 4..7): a walk that sums its votes in registers passes them
// straight on, without storing and loading them again.
[[gnu::always_inline]] inline void sectorDirectionsOfLanes(__m128i x0, __m128i x1, __m128i y0, __m128i y1, int D[8],
                                                           int centre) {
    // Four vectors side by side while every component is below 2^24 in size.
    const FourVectors low(x0, y0), high(x1, y1);
    const __m128i sizes = _mm_or_si128(_mm_or_si128(low.ax, low.ay), _mm_or_si128(high.ax, high.ay));
    const __m128i outside = _mm_and_si128(sizes, _mm_set1_epi32(-(1 << 24)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) == 0xFFFF) {
        const __m128i c = _mm_set1_epi32(centre);
        fourSectorDirections(low, D, c);
        fourSectorDirections(high, D + 4, c);
        return;
    }
    alignas(16) int X[8], Y[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(X), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(X + 4), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y), y0);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y + 4), y1);
    sectorDirectionsOneByOne(X, Y, D, centre);
}
#endif

}  // namespace vote

// D[k] = vectorAngle(X[k], Y[k]) / 2, or `centre` when both are 0.
void sectorDirections(const int X[8], const int Y[8], int D[8], int centre);

template <bool kCounted>
void vote::SectorSums<kCounted>::directions(int D[8], int centre) const {
#if defined(__SSE2__)
    sectorDirectionsOfLanes(x0_, x1_, y0_, y1_, D, centre);
#else
    sectorDirections(X_, Y_, D, centre);
#endif
}
// Sum of the orientation differences around the eight sectors: 360 whorl,
// 180 core, -180 delta, anything else no singularity.
int poincareSum(const int D[8]);
// Direction (degrees / 2) of a singular point of `type` (kWhorl, kCore,
// kDelta) by the best fit of the type's model; -1 for any other type.
int singularDirection(const int D[8], int centre, int type);

// pickAlignedCandidate (below) that also returns the largest strength of the
// four (and in *written whether a candidate was written).
int pickAlignedCandidateMax(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                            std::uint8_t* outDirection, std::uint8_t* outStrength, bool* written = nullptr);

// pickAlignedCandidate's choice for a byte orientation a, with the candidates
// at index i of four direction and strength planes, inline for loops over
// blocks: the index of the candidate picked (-1 for none) and the largest
// strength.
struct AlignedPick {
    int index;
    int largest;
};
// 8192 cos^2 of the orientation distance of two angles that differ by
// e = 0..255 (both in 0..359): the weight of a candidate's strength.
struct AlignedWeights {
    std::int32_t of[256];
    constexpr AlignedWeights() : of{} {
        for (int e = 0; e < 256; ++e) of[e] = kSquaredSine[90 - foldedOrientationDistance(e)];
    }
};
inline constexpr AlignedWeights kAlignedWeights{};
inline AlignedPick pickAlignedByte(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4],
                                   std::ptrdiff_t i, int a) {
    // The score scaleSignedCos2(orientationDifference(v, a), s) is s times
    // the weight of |v - a|, rounded (s and the weight are never negative),
    // taken without branches.
    int best = 0, bestIndex = -1, largest = 0;
    for (int n = 0; n < 4; ++n) {
        const int s = strength[n][i];
        largest = s > largest ? s : largest;
        const int score = (s * kAlignedWeights.of[std::abs(direction[n][i] - a)] + 4096) >> 13;
        const bool better = score > best;
        best = better ? score : best;
        bestIndex = better ? n : bestIndex;
    }
    return {bestIndex, largest};
}

// Picks, of four (direction, strength) candidates, the one whose strength
// scaled by cos a|cos a| of its difference from orientation a is strictly the
// largest above 0, and writes it; returns false when no score is positive.
// Inline for an orientation byte (the loops over blocks call it per block);
// pickAlignedCandidateFar, out of line, serves every other orientation.
bool pickAlignedCandidateFar(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                             std::uint8_t* outDirection, std::uint8_t* outStrength);
inline bool pickAlignedCandidate(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                                 std::uint8_t* outDirection, std::uint8_t* outStrength) {
    if (static_cast<unsigned>(a) >= 256u) return pickAlignedCandidateFar(direction, strength, a, outDirection, outStrength);
    const AlignedPick p = pickAlignedByte(direction, strength, 0, a);
    if (p.index < 0) return false;
    *outDirection = *direction[p.index];
    *outStrength = *strength[p.index];
    return true;
}

// A block's pixel gradients against the direction expected there: for each
// pixel weight w at a difference f (folded to 0..90) from the expected
// direction, w cos^4 f adds to `along` and w sin^4 f to `across`; the four
// largest weights are kept in descending order.
struct GradientAgreement {
    std::int64_t along = 0;
    std::int64_t across = 0;
    int largest[4] = {};
    void reset() { *this = GradientAgreement{}; }
    void add(int f, int w) {
        along += scaleSignedCos2(f, scaleSignedCos2(f, w));
        across += scaleSignedSin2(f, scaleSignedSin2(f, w));
        keepLargest(w);
    }
    // The four largest weights so far, largest first.
    void keepLargest(int w) {
        if (w <= largest[3]) return;
        int k = 3;
        while (k > 0 && largest[k - 1] < w) {
            largest[k] = largest[k - 1];
            --k;
        }
        largest[k] = w;
    }
};

using ByteOrder = bool (*)(std::uint8_t a, std::uint8_t b);
bool less(std::uint8_t a, std::uint8_t b);
bool greater(std::uint8_t a, std::uint8_t b);
// Nine bytes sorted by `before` (less: ascending, greater: descending, both
// by a sorting network; any other order by the insertion sort).
void sortNeighbourhood(std::uint8_t values[9], ByteOrder before);
// The same over n bytes (less and greater take sortBytesBy with the order
// compiled in; any other order is called through its pointer).
void sortBytes(std::uint8_t* values, int n, ByteOrder before);
// out[j] = rank `rank` (0 = smallest) of the 3 x 3 neighbourhood of row[j],
// j = 0..n - 1: the bytes at j - 1..j + 1 of above, row and below.
void rankRow3x3(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, int n, int rank,
                std::uint8_t* out);

// The insertion sort with the order inlined: for the rank filters that sort
// a small neighbourhood at every pixel.
template <class Before>
inline void sortBytesBy(std::uint8_t* values, int n, Before before) {
    for (int i = 1; i < n; ++i) {
        const std::uint8_t v = values[i];
        int j = i - 1;
        while (j >= 0 && before(v, values[j])) {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
}

}  // namespace dy6t
