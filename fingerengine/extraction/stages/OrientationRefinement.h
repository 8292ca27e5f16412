#pragma once
// The orientation refinement's per-pixel agreement step.
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

// GradientAgreement::add(f, w) with both terms read from a table formed at
// compile time; for 0 <= f <= 90 and 0 <= w < 256.
void addTabledAgreement(GradientAgreement& g, int f, int w);

}  // namespace dy6t
