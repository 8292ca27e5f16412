#pragma once
// The axis candidates of a block measured walk by walk through the engine's
// ridge followers, each step tested against the frame. measureAxisCandidates
// gives the same result and leaves the walker in the same state; this form
// serves blocks near the frame and the comparison tests.
#include <cstdint>

#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

void measureAxisCandidatesStepwise(Codex& engine, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                                   AxisCandidates& out);

}  // namespace dy6t
