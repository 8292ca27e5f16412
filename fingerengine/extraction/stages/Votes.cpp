#include "fingerengine/extraction/stages/Votes.h"

#include <cstdlib>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

namespace {

// An angle difference wrapped into -179..180.
int wrapHalfTurn(int d) {
    d = normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}

// The per-point products cos2[v] w and sin2[v] w, formed once for every
// sector (the rule is round(cos2[v] w c) per sector).
struct WeightedVote {
    std::int64_t x, y;
    WeightedVote(const Codex& e) {
        const int v = clampIndex(*e.P, 180);
        const int w = *e.Q[0];
        x = static_cast<std::int64_t>(e.tables.cos2[v]) * w;
        y = static_cast<std::int64_t>(e.tables.sin2[v]) * w;
    }
};

// The sector axes lie 45 degrees apart: the first difference from the ring
// angle is wrapped into -179..180 and each next one stays there with at most
// one turn taken off.
void sectorVote(Codex& e, int angle, bool counted) {
    const WeightedVote vote(e);
    const std::int32_t* cosineWeight = e.tables.cosineWeightTable + 180;
    int d = wrapHalfTurn(e.voteCentre * e.ringMultiplier - angle);
    for (int n = 0; n < 8; ++n, d += 45) {
        if (d > 180) d -= 360;
        const int c = cosineWeight[d];
        if (c > 0) {
            e.voteX[n] += q13Round(vote.x * c);
            e.voteY[n] += q13Round(vote.y * c);
            if (counted) e.voteN[n] += c;
        }
    }
}

}  // namespace

void voteSectorsCounted(Codex& e, int angle, int) { sectorVote(e, angle, true); }
void voteSectors(Codex& e, int angle, int) { sectorVote(e, angle, false); }

void voteTwoSides(Codex& e, int angle, int) {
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
void voteSectorAgreement(Codex& e, int, int) {
    const int v2 = 2 * *e.P;
    int axis = normaliseAngle(e.voteCentre * 2);
    for (int i = 0; i < 8; ++i, axis += 45) {
        if (axis >= 360) axis -= 360;
        int d = std::abs(axis - v2);
        if (d >= 360) d -= 360;
        if (d > 180) d = 360 - d;
        e.voteH[i] += e.angleWeightAt(d / 2);
    }
    ++e.votePoints;
}

void sectorDirections(const int X[8], const int Y[8], int D[8], int centre) {
    for (int k = 0; k < 8; ++k) D[k] = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : centre;
}

int poincareSum(const int D[8]) {
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += orientationDifference(D[(i + 1) % 8], D[i]);
    return sum;
}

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
    int best = 129600;
    int out = -1;
    for (int i = 0; i < count; ++i) {
        const int e = normaliseAngle(first + 2 * i);
        const int sector = (e - centre + 23) / 45;  // truncating; negative sectors wrap below
        int cost = 0;
        for (int j = 0; j < 8; ++j) cost += orientationDistance(e + model[j], D[(sector + j) & 7]);
        if (cost < best) {
            best = cost;
            out = e / 2;
        }
    }
    return out;
}

namespace {

int pick(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a, std::uint8_t* outDirection,
         std::uint8_t* outStrength, bool& written) {
    int best = 0, bestIndex = -1, largest = 0;
    for (int n = 0; n < 4; ++n) {
        const int s = *strength[n];
        if (s > largest) largest = s;
        const int score = scaleSignedCos2(orientationDifference(*direction[n], a), s);
        if (score > best) {
            best = score;
            bestIndex = n;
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

bool pickAlignedCandidate(const std::uint8_t* const direction[4], const std::uint8_t* const strength[4], int a,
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

void GradientAgreement::add(int f, int w) {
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

bool less(std::uint8_t a, std::uint8_t b) { return a < b; }
bool greater(std::uint8_t a, std::uint8_t b) { return a > b; }

void sortNeighbourhood(std::uint8_t values[9], ByteOrder before) { sortBytes(values, 9, before); }

void sortBytes(std::uint8_t* values, int n, ByteOrder before) {
    if (before == less)
        sortBytesBy(values, n, [](std::uint8_t a, std::uint8_t b) { return a < b; });
    else if (before == greater)
        sortBytesBy(values, n, [](std::uint8_t a, std::uint8_t b) { return a > b; });
    else
        sortBytesBy(values, n, before);
}

}  // namespace dy6t
