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

// A block's consistency score from its sector votes X, Y, N around direction
// byte `centre`, and its reliability (0..255) from the score, the votes'
// coherence and strength a: by the rule, or in the stage's form (centre a
// byte, the difference table, and no coherence where the score rules it
// out).
int regionConsistency(const int X[8], const int Y[8], const int N[8], int centre, int a, int& reliability,
                      bool stageForm);

// The summed rounded lengths of the sectors' mean votes (X / N, Y / N; empty
// sectors add nothing): by the rule, or in the stage's form.
int regionCoherence(const int X[8], const int Y[8], const int N[8], bool stageForm);

}  // namespace dy6t
