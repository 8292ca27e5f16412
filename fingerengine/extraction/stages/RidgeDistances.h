#pragma once
// Tables and helpers of the ridge-distance stage (ridgeDistanceStageBody),
// declared here so that the suite can hold them against the rules they
// stand for.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/stages/AngleMath.h"

namespace dy6t {

// The line vector table round(L cos h) for the doubled-angle distances
// h = 0..180 the profiles meet, small enough to stay in the first-level
// cache. The table is odd about 90 degrees (its cosines are folded from a
// quarter wave and rounded half away from zero), so it is kept as magnitudes
// for h = 0..90 and a sign.
struct ProfileTables {
    // |round(L cos h)| for L = 0..255 (the row of L = 255 reads 0).
    std::uint8_t magnitude[256][91];
    // For two half angles a, b (0..179), at b - a + 179: their doubled-angle
    // distance h (|2b - 2a| folded to 0..180) as h or 180 - h, whichever is
    // at most 90 (bits 0..6), bit 7 set for the second.
    std::uint8_t fold[359];
    // profileWeight(L, f) at [L][f] for every fold entry f: one load per
    // weight where the profiles are formed (other columns read 0).
    std::int16_t weight[256][256];
};
// Built once per process from the engine's tables.
const ProfileTables& profileTables();

// round(L cos h) for L = 0..255 and the fold entry f of h.
inline int profileWeight(const ProfileTables& t, int L, int f) {
    const int m = t.magnitude[L][f & 0x7F];
    return f & 0x80 ? -m : m;
}

}  // namespace dy6t
