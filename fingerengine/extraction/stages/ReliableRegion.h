#pragma once
// The reliable orientation region of the singular-point chain.
namespace dy6t {

class Codex;

// Marks the reliable region in the block flags. With `reuseRingPrefixes` (the
// stage's form) one walk of the largest ring scores the smaller rings too and
// the walks read the planes through their own pointers; without it every ring
// is walked anew by the engine's walker with the vote callbacks (the plain
// form, which the stage's must match).
void markReliableRegion(Codex& engine, bool reuseRingPrefixes);

}  // namespace dy6t
