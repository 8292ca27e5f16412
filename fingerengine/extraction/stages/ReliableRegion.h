#pragma once
// The reliable orientation region of the singular-point chain.
namespace dy6t {

class Codex;

// Marks the reliable region in the block flags. With `reuseRingPrefixes` the
// smaller rings' scores come from the largest ring's walk (the stage's form);
// without it every ring is walked anew.
void markReliableRegion(Codex& engine, bool reuseRingPrefixes);

}  // namespace dy6t
