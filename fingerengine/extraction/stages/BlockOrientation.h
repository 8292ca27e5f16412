#pragma once
// The axis candidates of a block measured walk by walk through the engine's
// ridge followers, each step tested against the frame. measureAxisCandidates
// gives the same result and leaves the walker in the same state; this form
// serves walk lengths below 1, centres on or outside the frame and the
// comparison tests.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

void measureAxisCandidatesStepwise(Codex& engine, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                                   AxisCandidates& out);

// fitOrientation as the plain rule, whatever its inputs; fitOrientation takes
// sector orientations and centres in 0..179 by table.
int fitOrientationPlain(const int D[8], int centre, int p);

// ---- walks by chooser table ------------------------------------------------------
// A block's follows and paired walks come in four kinds: crest along the axis
// (kind 0), valley along it (1), crest against it (2) and valley against it
// (3). A directional plane's chooser table holds, for every pixel off the
// frame, each kind's pick in two bits (kind j in bits 2j, 2j + 1): the low
// bit is set when the plus side wins, the high one when the straight pixel
// does not hold. The walks then step by table, one load per step. The frame's
// pixels hold kChooserFrame (the plus side wins for every kind, which no
// pixel off the frame can show), whose steps are 0.
constexpr std::uint8_t kChooserFrame = 0x55;
constexpr int chooserPick(int byte, int kind) {
    const int bits = byte >> (2 * kind) & 3;
    return bits & 1 ? 0 : (bits & 2 ? 2 : 1);
}

// Fills `table` (level 0's size) from the
// directional plane `gradient` for walks along `axis` and against it.
void buildChooserTable(const Level& level0, const std::uint8_t* gradient, int axis, std::uint8_t* table);
// The same pixel by pixel from the followers' comparison keys.
void buildChooserTablePlain(const Level& level0, const std::uint8_t* gradient, int axis, std::uint8_t* table);

// One axis's chooser table and the pointer step of each kind per table byte.
struct AxisWalkTable {
    const std::uint8_t* chooser = nullptr;
    int axis = 0;
    std::ptrdiff_t step[4][256];
    void prepare(const Level& level0, const std::uint8_t* table, int tableAxis);
};

// measureAxisCandidates for a plane whose chooser table `t` was built for the
// same axis: the same results and walker state.
void measureAxisCandidatesByTable(Codex& engine, const std::uint8_t* gradient, const AxisWalkTable& t, int cx,
                                  int cy, int g, AxisCandidates& out);

}  // namespace dy6t
