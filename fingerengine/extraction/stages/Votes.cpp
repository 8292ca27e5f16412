#include "fingerengine/extraction/stages/Votes.h"

#include <cstdlib>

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
        // The forward axis is within a quarter turn of the ring angle, or the
        // backward one is, or (at a quarter turn) neither.
        sides[k] = {0, 0};
        for (int side = 1; side >= 0; --side) {
            const int c = t.cosineWeight(wrapHalfTurn(d0 + 180 * side));
            if (c > 0) sides[k] = {static_cast<std::int8_t>(side), static_cast<std::int8_t>(c)};
        }
    }
    for (int v = 0; v < 256; ++v) {
        const int c = t.cos2[clampIndex(v, 180)], s = t.sin2[clampIndex(v, 180)];
        directions[v] = {c, s, roundingBias(c), roundingBias(s)};
        DirectionLanes& l = lanes[v];
        for (int j = 0; j < 4; ++j) {
            l.pairs[2 * j] = static_cast<std::int16_t>(c);
            l.pairs[2 * j + 1] = static_cast<std::int16_t>(s);
            l.biasX[j] = roundingBias(c);
            l.biasY[j] = roundingBias(s);
        }
    }
    for (int k = 0; k < 1185; ++k) {
        int d = std::abs(k - 510) % 360;
        if (d > 180) d = 360 - d;
        agreementIndex[k] = static_cast<std::uint8_t>(90 + d / 2);
    }
}

int farTableRow(int u) { return normaliseAngle(u) - Tables::kFirst; }

}  // namespace vote

void sectorDirections(const int X[8], const int Y[8], int D[8], int centre) {
    for (int k = 0; k < 8; ++k) D[k] = (X[k] != 0 || Y[k] != 0) ? vote::sectorAngle(X[k], Y[k]) / 2 : centre;
}

int poincareSum(const int D[8]) {
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += orientationDifference(D[(i + 1) % 8], D[i]);
    return sum;
}

namespace {

// The distance of d (-359..536) from the nearest multiple of 180, at of[d].
struct HalfTurnDistances {
    std::uint8_t table[896];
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
    int offset[8][8];
    for (int sector = 0; sector < 8; ++sector)
        for (int j = 0; j < 8; ++j) offset[sector][j] = model[j] - normaliseAngle(D[(sector + j) & 7]);
    int best = 129600;
    int out = -1;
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

bool less(std::uint8_t a, std::uint8_t b) { return a < b; }
bool greater(std::uint8_t a, std::uint8_t b) { return a > b; }

namespace {

// A 25-comparator sorting network for nine values: each pair (a, b) puts the
// one `first` prefers at a. Without branches on the data, it sorts a pixel's
// neighbourhood as fast whatever the bytes are.
template <bool kAscending>
void sortNine(std::uint8_t v[9]) {
    static constexpr std::uint8_t kPairs[25][2] = {
        {0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2}, {1, 3}, {4, 5}, {7, 8}, {1, 4},
        {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5}, {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 25
    for (const auto& p : kPairs) {
        const std::uint8_t a = v[p[0]], b = v[p[1]];
        const bool keep = kAscending ? a <= b : a >= b;
        v[p[0]] = keep ? a : b;
        v[p[1]] = keep ? b : a;
    }
}

}  // namespace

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
