#pragma once
// Helpers of the ridge-relation stage, visible for tests.
#include <cstdint>

namespace dy6t {

class Codex;

// A section that does not fit its plane fails the run.
constexpr int kSectionDoesNotFit = -218;

// Index of the minutia closest to (x, y) among those whose index modulo 128
// is `label` (any when label is -1); the first wins ties; -1 when none.
int nearestMinutia(Codex& e, int x, int y, int label);
// lineFindsEnd7 at level 0 with its stop rule inlined: the same walker,
// companions, save slot and walk state after it.
bool lineFindsSeven(Codex& e, int t, int L);
// Whether that line from (x, y), pixel p, finds a ridge pixel; nothing of the
// engine is moved or set.
bool sideLineFindsSeven(const Codex& e, int t, int L, int x, int y, std::uint8_t* p);
// Whether any of the n codes is a marked branch code (20..23).
bool holdsMarkedBranchCode(const std::uint8_t* p, int n);
// Check of the branch tracing: the label under the walker belongs to the
// minutia being encoded.
bool isCurrentMinutia(Codex& e, int label);

}  // namespace dy6t
