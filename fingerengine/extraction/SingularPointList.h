#pragma once
// The engine's singular-point list: candidates from the singular-point chain
// merged, scored and selected, a reference point, and the pattern class.
// Everything here works on EngineRecord arrays (positions in level-0 pixels,
// directions in 2-degree units), so it can be exercised without images.
#include <cstdint>

#include "fingerengine/extraction/EngineRecord.h"

namespace dy6t {

constexpr int kReferencePoint = 16;
constexpr int kRejected = 0x80;
constexpr int kSingularListCapacity = 16;

// Pattern classes (bit values; classes combine by bitwise or).
namespace pattern {
constexpr int kPlain = 1;           // no singular point
constexpr int kTented = 2;          // core right above its delta
constexpr int kLoopSideA = 4;
constexpr int kLoopSideB = 16;
constexpr int kUndecided = 64;      // a delta alone, or points too far apart
constexpr int kWhorlSideA = 0x80;
constexpr int kWhorlSideB = 0x100;
constexpr int kTwoCoresApart = 1536;
constexpr int kTwinCores = 1600;
constexpr int kUnclassifiable = 2048;
}  // namespace pattern

// Angle of the line from q to p against q's direction, in -179..180.
int pointAngle(const EngineRecord& p, const EngineRecord& q);

// Merges candidates that describe the same feature (repeated passes, each
// firing rule followed by a sort by quality and dropping trailing zeros).
// Returns the new count.
int mergeCandidates(EngineRecord* list, int count);

// From candidates whose strength (byte 9) and raw quality (byte 10) are set:
// combined quality, sort, rejection against the contrast reference R, the
// recovery of a missing partner, and the final list (at most 16, qualities
// scaled to 0..63) in place. Returns the final count.
int selectCandidates(EngineRecord* list, int count, int R);

class Codex;
// Steps of the singular-point core up to the merge: runs the chain when its
// last plane is missing, collects one candidate per numbered singular block
// of the finest level into engine.singularPoints, and merges them. Returns
// the candidate count; *reference receives the contrast reference R.
int collectSingularCandidates(Codex& engine, int finest, int* reference);

// Adds (or updates) the reference point (kind 16) with quality bound `a`.
void addReferencePoint(EngineRecord* list, int& count, int a);

// The pattern class of a final list (reference point included).
int classifyPattern(const EngineRecord* list, int count);
// Low byte of the class, with 0x80 set when any of the bits 0x0F80 is set.
std::uint8_t patternFlagsOf(int patternClass);
// The flags byte folded back into the class (the feature chain does this
// when it starts): flag bits 0x40 or 0x80 add class bit 0x40 when the class
// has none of the bits 0x0FC0; 0x10 or 0x20 add 0x10; 0x04 or 0x08 add 0x04;
// 0x02 and 0x01 add themselves.
int foldPatternFlags(int patternClass, int flags);

}  // namespace dy6t
