#pragma once
// Pieces of the singular-point stage (singularPointStageBody) that work on
// its block planes alone, open to the tests.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/CBase.h"

namespace dy6t {

// The agreement weight a ring point of polarity v adds to each of the eight
// sectors around a centre of polarity c, at row 255 + v - c: the sector
// axis 2 c + 45 s against 2 v, through the angle weights in force. The
// stage's weights lie within -180..180 and a ring has at most 24 points, so
// sums of a row per point stay well inside 16 bits.
struct SingularAgreementRows {
    alignas(16) std::int16_t weight[511][8];
    explicit SingularAgreementRows(const std::int32_t angleWeights[181]);
};

// The block planes the search for singular regions reads and writes.
struct SingularSearchPlanes {
    std::uint8_t* type;       // singular type (1, 2, 8), 0 for none
    std::uint8_t* score;      // agreement strength
    std::uint8_t* direction;  // direction of the singular point
    std::uint8_t* marker;     // the exploration that last reached a block
    std::uint8_t* number;     // number of a singular block, 255 for none
    int width;
    int height;
    int currentMarker;  // 1..254, advanced per exploration
};

// What a pass over the singular blocks did: whether a block gave up its
// type, the last singular block it started from (-1 for none), and whether
// any exploration went past its first block.
struct ClusterPass {
    bool changed = false;
    std::ptrdiff_t last = -1;
    bool explored = false;
};

// One pass in row order: from each singular block, the region of blocks
// around it whose strength stays above 62 percent of the largest met so
// far is explored depth first (neighbours in step order, from blocks off
// the frame, at most 254 deep), meeting only singular blocks of its own
// type (cores within 60 degrees of its direction); the strongest of them
// (the last met of equals) gains a point of strength and, when it is not
// the start block, the start block loses its type.
ClusterPass keepStrongestOfClusters(SingularSearchPlanes& p, const LevelStep step[8]);

// Every block off the frame that is not singular and has exactly one
// singular block among its eight neighbours takes that block's number, its
// type with 0x80 and its direction.
void markSingularNeighbours(const SingularSearchPlanes& p, const LevelStep step[8]);

}  // namespace dy6t
