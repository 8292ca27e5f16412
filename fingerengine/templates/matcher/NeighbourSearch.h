#pragma once
// Neighbours and centre of a minutiae record, computed from positions and
// directions, and the two small geometric routines the neighbour matcher
// shares with them.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fingerengine/templates/DY5CTemplate.h"

namespace dy6t {

// sqrt(dx^2 + dy^2) in single precision, plus 0.5, truncated. Callers pass
// absolute coordinate differences. (Inline: the matcher's inner loops call
// these two for every pair of pairs.)
inline int roundedDistance(std::uint16_t dx, std::uint16_t dy) {
    const std::int64_t sq = std::int64_t(dx) * dx + std::int64_t(dy) * dy;
    return static_cast<int>(std::sqrt(static_cast<float>(sq)) + 0.5f);
}

// Direction code between two packed points (x in the low 16 bits, y in the
// high 16 bits), in -39..40 instead of 0..80; 81 for equal points.
inline std::int16_t signedDirectionCode(std::uint32_t from, std::uint32_t to) {
    const int dx = std::int16_t(std::uint16_t(to) - std::uint16_t(from));
    const int dy = std::int16_t(std::uint16_t(to >> 16) - std::uint16_t(from >> 16));
    const int ax = std::abs(dx), ay = std::abs(dy);
    if (ax == 0 && ay == 0) return kNoDirection;
    const int r = ax >= ay ? (ax / 2 + 10 * ay) / ax : 20 - (ay / 2 + 10 * ax) / ay;
    if (dx >= 0) return static_cast<std::int16_t>(dy >= 0 ? r : -r);
    if (dy >= 0) return static_cast<std::int16_t>(40 - r);
    return static_cast<std::int16_t>(r == 0 ? 40 : r - 40);
}

// Packs a point as signedDirectionCode expects it.
constexpr std::uint32_t packPoint(int x, int y) {
    return (std::uint32_t(std::uint16_t(x))) | (std::uint32_t(std::uint16_t(y)) << 16);
}

// Fills the eight neighbour slots and indices of every minutia: in each
// 45-degree sector around the minutia's own direction, its nearest other
// minutia (candidates within 2 pixels of each other are ordered by their
// bearing inside the sector). Head and other minutia fields are unchanged.
void findNeighbours(DY5CTemplate& record);

// Centre of the minutiae that lie inside their bounding box less a margin of
// one twentieth of the extent (plus half a pixel) on every side; (255, 254)
// when there are none.
void minutiaeCentre(int count, const DY5CMinutia* minutiae, std::int16_t out[2]);

}  // namespace dy6t
