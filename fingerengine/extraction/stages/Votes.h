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

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

// Singular-point types.
constexpr int kWhorl = 1;
constexpr int kCore = 2;
constexpr int kDelta = 8;

constexpr bool isSingular(int kind) { return kind == kWhorl || kind == kCore || kind == kDelta; }

// For n = 0..7 and axis = centre * m + 45 n: with c = cosineWeight(axis - a)
// > 0, X[n] += r(cos2[v] w c), Y[n] += r(sin2[v] w c), N[n] += c.
void voteSectorsCounted(Codex& e, int angle, int index);
// The same without N.
void voteSectors(Codex& e, int angle, int index);
// Forward axis centre * m (side 0) and backward axis + 180 (side 1).
void voteTwoSides(Codex& e, int angle, int index);
// For i = 0..7, axis = 2 centre + 45 i: H[i] += angleWeights[90 + d / 2] with
// d = |axis - 2 v| folded to 0..180; then votePoints += 1.
void voteSectorAgreement(Codex& e, int angle, int index);

// orientationDistance's fold of |a - b| (both normalised, so 0..359) into 0..90.
inline int foldedOrientationDistance(int e) {
    return e < 90 ? e : e < 180 ? 180 - e : e >= 270 ? 360 - e : e - 180;
}

// The bodies of the four accumulators, inline for ring walks that take them
// as function objects (CBase::walkRingWith); the functions above call them.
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

// The per-point products cos2[v] w and sin2[v] w, formed once for every
// sector (the rule is round(cos2[v] w c) per sector).
struct WeightedVote {
    std::int64_t x, y;
    explicit WeightedVote(const Codex& e) {
        const int v = clampIndex(*e.P, 180);
        const int w = *e.Q[0];
        x = static_cast<std::int64_t>(e.tables.cos2[v]) * w;
        y = static_cast<std::int64_t>(e.tables.sin2[v]) * w;
    }
};

// The sector axes lie 45 degrees apart: the first difference from the ring
// angle is wrapped into -179..180 and each next one stays there with at most
// one turn taken off.
template <bool kCounted>
inline void sectors(Codex& e, int angle) {
    const WeightedVote vote(e);
    const std::int32_t* cosineWeight = e.tables.cosineWeightTable + 180;
    int d = wrapHalfTurn(e.voteCentre * e.ringMultiplier - angle);
    for (int n = 0; n < 8; ++n, d += 45) {
        if (d > 180) d -= 360;
        const int c = cosineWeight[d];
        if (c > 0) {
            e.voteX[n] += q13Round(vote.x * c);
            e.voteY[n] += q13Round(vote.y * c);
            if (kCounted) e.voteN[n] += c;
        }
    }
}

inline void twoSides(Codex& e, int angle) {
    const WeightedVote vote(e);
    const int d0 = wrapHalfTurn(e.voteCentre * e.ringMultiplier - angle);  // forward axis
    for (int side = 0; side < 2; ++side) {
        const int d = side == 0 || d0 <= 0 ? d0 + 180 * side : d0 - 180;
        const int c = e.tables.cosineWeightTable[d + 180];
        if (c > 0) {
            e.sideX[side] += q13Round(vote.x * c);
            e.sideY[side] += q13Round(vote.y * c);
        }
    }
}

// Axes 2 centre + 45 i taken round the circle one step at a time; |axis - 2v|
// is at most 359 + 510, so one turn off brings it into 0..359.
inline void sectorAgreement(Codex& e) {
    const int v2 = 2 * *e.P;
    int axis = normaliseAngle(e.voteCentre * 2);
    for (int i = 0; i < 8; ++i, axis += 45) {
        if (axis >= 360) axis -= 360;
        int d = std::abs(axis - v2);
        if (d >= 360) d -= 360;
        if (d > 180) d = 360 - d;
        e.voteH[i] += e.angleWeights[90 + d / 2];  // d / 2 is 0..90, inside angleWeightAt's clamp
    }
    ++e.votePoints;
}

}  // namespace vote

// D[k] = vectorAngle(X[k], Y[k]) / 2, or `centre` when both are 0.
void sectorDirections(const int X[8], const int Y[8], int D[8], int centre);
// Sum of the orientation differences around the eight sectors: 360 whorl,
// 180 core, -180 delta, anything else no singularity.
int poincareSum(const int D[8]);
// Direction (degrees / 2) of a singular point of `type` (kWhorl, kCore,
// kDelta) by the best fit of the type's model; -1 for any other type.
int singularDirection(const int D[8], int centre, int type);

// Picks, of four (direction, strength) candidates, the one whose strength
// scaled by cos a|cos a| of its difference from orientation a is strictly the
// largest above 0, and writes it; returns false when no score is positive.
bool pickAlignedCandidate(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                          std::uint8_t* outDirection, std::uint8_t* outStrength);
// The same; returns the largest strength of the four (and in *written
// whether a candidate was written).
int pickAlignedCandidateMax(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
                            std::uint8_t* outDirection, std::uint8_t* outStrength, bool* written = nullptr);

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
// Insertion sort of nine bytes by `before` (less: ascending, greater: descending).
void sortNeighbourhood(std::uint8_t values[9], ByteOrder before);
// The same over n bytes (less and greater take sortBytesBy with the order
// compiled in; any other order is called through its pointer).
void sortBytes(std::uint8_t* values, int n, ByteOrder before);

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
