/*
 * Fills each minutia's eight neighbour slots with the nearest other minutia in each sector around
 * its direction, and computes a trimmed centre for a set of minutiae. findNeighbours first keeps
 * up to five nearest candidates per sector. It then repeatedly takes the nearest remaining
 * candidate across all sectors and closes that whole sector, so each sector receives at most one
 * neighbour.
 */
#include "fingerengine/templates/matcher/NeighbourSearch.h"

#include <cmath>
#include <cstdlib>

namespace dy6t {

namespace {

constexpr int kEmptyDistance = 1000;
constexpr int kUsedDistance = 1001;
constexpr int kScanStart = 900;
constexpr int kPerSector = 5;

struct Candidate {
    int index = 0;
    int distance = kEmptyDistance;
    int u = 0;  // bearing + 5 in 0..79; sector = u / 10
};

inline int mod80(int v) {
    v %= 80;
    return v < 0 ? v + 80 : v;
}

}  // namespace

void findNeighbours(DY5CTemplate& record) {
    int n = record.count;
    if (n < 0) n = 0;
    if (n > kMaxDY5CMinutiae) n = kMaxDY5CMinutiae;

    int direction[kMaxDY5CMinutiae];
    for (int i = 0; i < n; ++i) {
        clearSlots(record.minutiae[i]);
        direction[i] = minutiaDirection(record, record.minutiae[i]);
    }

    // The running choice survives from scan to scan and from minutia to
    // minutia; only its distance is reset before each scan. Its sector
    // therefore decides the tie rule of the next scan's first near-equal pair.
    Candidate choice{0, 0, 0};

    for (int i = 0; i < n; ++i) {
        DY5CMinutia& mi = record.minutiae[i];
        Candidate list[8][kPerSector];

        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const DY5CMinutia& mj = record.minutiae[j];
            const int distance = roundedDistance(static_cast<std::uint16_t>(std::abs(mi.x - mj.x)),
                                                 static_cast<std::uint16_t>(std::abs(mi.y - mj.y)));
            const int q = pointDirectionCode(mi.x, mi.y, mj.x, mj.y);
            // Shifting by 5 centres sector 0 on the minutia's direction: relative bearings -5..4
            // fall in sector 0 and 5..14 in sector 1.
            const int u = mod80(wrapDifference(direction[i] - q) + 5);
            Candidate* sector = list[u / 10];
            int at = 0;
            while (at < kPerSector && sector[at].distance <= distance) ++at;
            if (at == kPerSector) continue;
            for (int m = kPerSector - 1; m > at; --m) sector[m] = sector[m - 1];
            sector[at] = Candidate{j, distance, u};
        }

        for (int scan = 0; scan < 8; ++scan) {
            choice.distance = kScanStart;
            for (int s = 0; s < 8; ++s) {
                for (int e = 0; e < kPerSector; ++e) {
                    const Candidate& c = list[s][e];
                    // Empty and used entries are never candidates.
                    if (c.distance >= kEmptyDistance) continue;
                    // A candidate wins outright only when it is more than 2 nearer; within 2 and
                    // in the same sector, the bearing rule decides.
                    const bool nearer = c.distance < choice.distance - 2;
                    const bool sameSectorLaterBearing = c.u / 10 == choice.u / 10 &&
                                                        std::abs(c.distance - choice.distance) <= 2 &&
                                                        wrapDifference(choice.u - c.u) < 0;
                    if (nearer || sameSectorLaterBearing) choice = c;
                }
            }
            // No unused candidate was taken, so the remaining slots stay as clearSlots left them.
            if (choice.distance == kScanStart) break;

            const int k = choice.u / 10;
            DY5CSlot& slot = mi.slots[k];
            // Distances above 255 are stored as 255.
            slot.distance = static_cast<std::uint8_t>(choice.distance > 255 ? 255 : choice.distance);
            slot.ridgeCount = kComputedRidgeCount;
            slot.relativeDirection = static_cast<std::uint8_t>(mod80(wrapDifference(direction[choice.index] - direction[i])));
            slot.sectorPosition = static_cast<std::uint8_t>(choice.u % 10);
            mi.neighbours[k] = static_cast<std::uint8_t>(choice.index);
            // Marking the whole sector used removes its candidates from later scans, so each slot
            // is written at most once.
            for (int e = 0; e < kPerSector; ++e) list[k][e].distance = kUsedDistance;
        }
    }
}

void minutiaeCentre(int count, const DY5CMinutia* minutiae, std::int16_t out[2]) {
    out[0] = 255;
    out[1] = 254;
    // The centre stays (255, 254) when there are no minutiae or none survive the trim.
    if (count < 1 || minutiae == nullptr) return;
    int minX = minutiae[0].x, maxX = minX, minY = minutiae[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        const int x = minutiae[i].x, y = minutiae[i].y;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    // Margins are 5% of the extent plus 10: x from 100 to 300 gives 210 * 5 / 100 = 10, keeping x
    // in 110..290.
    const int mx = ((maxX - minX) + 10) * 5 / 100;
    const int my = ((maxY - minY) + 10) * 5 / 100;
    std::int64_t sumX = 0, sumY = 0;
    std::int64_t k = 0;
    for (int i = 0; i < count; ++i) {
        const int x = minutiae[i].x, y = minutiae[i].y;
        if (x >= minX + mx && x <= maxX - mx && y >= minY + my && y <= maxY - my) {
            sumX += x;
            sumY += y;
            ++k;
        }
    }
    if (k == 0) return;
    // Mean of the kept points, rounded half up.
    out[0] = static_cast<std::int16_t>((sumX + k / 2) / k);
    out[1] = static_cast<std::int16_t>((sumY + k / 2) / k);
}

}  // namespace dy6t
