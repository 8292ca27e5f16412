#pragma once
// Walkers that move the engine's walker cursor P over a plane one pixel at a
// time: along a ridge crest or a valley bottom (the "ridge followers"), or
// along a straight digital line of a given angle and length with a step
// callback at every pixel (the "line walkers").
//
// State used (all in the engine object): P with (px, py) at the walker's level,
// its companions Q[0..3] (moved with P by stepAndCarry and the line walkers),
// the companion of a paired walk in save slot kPairSlot, the general save
// slot (kGeneralSlot) where the stop callbacks remember the position they
// found, and `walk` below.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/CBase.h"

namespace dy6t {

class Codex;

// The companion cursor of a paired walk: save slot 0 (cursor with position).
constexpr int kPairSlot = 0;

// Line step callback: called with the engine and the number of steps already
// taken (0 for the first pixel); non-zero stops the walk before the step counts.
using LineStepCallback = int (*)(Codex& engine, int step);

// One record of recordLine: the walk writes x, y and pixel; `extra` is the
// caller's and is left alone.
struct LineRecord {
    std::int32_t x;
    std::int32_t y;
    std::uint8_t* pixel;
    std::int32_t extra;
};

struct WalkState {
    int level = 0;
    int forward[3] = {};     // offsets of plus side, straight, minus side
    int forwardDir[3] = {};  // and their directions
    int stepCount = 0;       // steps of the last line walk
    int found = 0;           // set by a stop callback that reached its target
    // Line parameters.
    int dx = 0, dy = 0;
    int stepX = 1;     // +1 or -1
    int stepRow = 0;   // +width or -width
    int adx = 0, ady = 0;
    int error = 0, incrementStraight = 0, incrementDiagonal = 0;
    int limitX = 0, limitY = 0;  // width - 1 and height - 1 of the level
    LineStepCallback onStep = nullptr;
};

// ---- ridge following -----------------------------------------------------------
// The three directions ahead of a walk in direction a: the plus side (side
// 0), straight on (1) and the minus side (2).
constexpr int aheadDirection(int a, int side) { return (a + 1 - side) & 7; }

// All of them return early, without stepping, when the leading cursor (for
// paired walks also the companion) is not strictly inside the level.
bool stepTo(Codex& e, int k);         // P and (px, py) one step in direction k
bool stepPairTo(Codex& e, int k);     // the same for P and the pair companion
bool stepAndCarry(Codex& e, int k);   // stepTo and every companion Q[i] += offset
void setForwardTriple(Codex& e, int a, int level);
// Up to `count` steps of the crest chooser, forward triple of direction a. With
// stopRule the walk stops at the first pixel below 128 after a run of pixels
// >= 128. Returns whether the final pixel is >= 128.
bool followCrest(Codex& e, int a, int count, bool stopRule, int level);
// The same with the valley chooser and the run of pixels < 127.
bool followValley(Codex& e, int a, int count, bool stopRule, int level);
// Paired walks: P leads, the pair slot follows the same steps. Returns
// 2 min(b, c) of the two contrast sums when positive, else 0.
int pairedWalkByCrest(Codex& e, int a, int count, bool stopRule, int level);
int pairedWalkByValley(Codex& e, int a, int count, bool stopRule, int level);

// ---- ridge following by table ---------------------------------------------------
// How many steps of one pixel from (x, y) certainly start strictly inside the
// level: step i starts at most i pixels away.
inline int stepsOffFrame(const Level& L, int x, int y) {
    if (!L.strictlyInside(x, y)) return 0;
    int n = x;
    if (y < n) n = y;
    if (L.width - 1 - x < n) n = L.width - 1 - x;
    if (L.height - 1 - y < n) n = L.height - 1 - y;
    return n;
}

// The followers' choosers looked up from their comparisons. `ahead` holds
// the offsets of the three pixels ahead of p (plus side, straight, minus
// side, as in setForwardTriple).
// The comparisons as a key: bit 0 the plus side beats the straight pixel,
// bit 1 it beats the minus side, bit 2 the straight pixel holds against the
// minus side. The crest beats with > and holds with >=, the valley with <
// and <=.
template <bool Crest>
inline int aheadKey(const std::uint8_t* p, const std::ptrdiff_t ahead[3]) {
    const int plus = p[ahead[0]], s = p[ahead[1]], m = p[ahead[2]];
    const int plusOverStraight = Crest ? plus > s : plus < s;
    const int plusOverMinus = Crest ? plus > m : plus < m;
    const int straightOverMinus = Crest ? s >= m : s <= m;
    return plusOverStraight | plusOverMinus << 1 | straightOverMinus << 2;
}
// The chooser's pick: the plus side (0) when it beats both others; else
// straight (1) when that holds against both (it holds against the plus side
// exactly when the plus side does not beat it); else the minus side (2).
constexpr int choiceOfKey(int key) { return (key & 3) == 3 ? 0 : !(key & 1) && (key & 4) ? 1 : 2; }

// The step of each key for the forward triple of direction a, as a pointer
// offset and as a move, for walks that look the step up straight from the
// comparisons.
struct KeyedSteps {
    std::ptrdiff_t ahead[3];
    std::ptrdiff_t step[8];
    int dx[8], dy[8];
    KeyedSteps(const Level& L, int a) {
        for (int i = 0; i < 3; ++i) ahead[i] = L.step[aheadDirection(a, i)].offset;
        for (int k = 0; k < 8; ++k) {
            const LevelStep& s = L.step[aheadDirection(a, choiceOfKey(k))];
            step[k] = s.offset;
            dx[k] = s.dx;
            dy[k] = s.dy;
        }
    }
};

// ---- line walking ----------------------------------------------------------------
// Bresenham parameters from e.walk.dx / dy for `level`.
void prepareLine(Codex& e, int level);
// Walks the line of angle t and length L (line vector table; L clamped to
// 0..254) from P, moving P, Q[0..3] and (px, py), calling e.walk.onStep at each
// pixel inside the level. Returns the step count. The callback slot is kept.
int walkLine(Codex& e, int t, int L, int level);
// Records the same line from (px, py) without moving P, without callback and
// without a bounds test: at most capacity - 1 steps, then a zeroed terminator
// (x, y, pixel). Returns the steps recorded. Nothing is written when capacity
// is 0.
int recordLine(Codex& e, int t, int L, int level, LineRecord* out, int capacity);
// The same, writing only pixel pointers and a null after the last.
int recordLinePointers(Codex& e, int t, int L, int level, std::uint8_t** out, int capacity);
// Sets the line vector of angle t and length L and prepares it for `level`
// (the walker state of recordLine, without moving anything).
void prepareLineOf(Codex& e, int t, int L, int level);
// The first maxSteps steps of the prepared line w from (x, y): sink(x, y,
// delta) at each pixel, delta the pointer step to it; a sink that returns
// false ends the line there. Returns the number of steps taken before the end.
template <class Sink>
int traceLine(const WalkState& w, int x, int y, int maxSteps, Sink sink) {
    const bool xMajor = w.ady < w.adx;
    const int major = xMajor ? w.adx : w.ady;
    const int rowStep = w.stepRow < 0 ? -1 : 1;
    const int n = major < maxSteps ? major : maxSteps;
    int err = w.error;
    for (int i = 0; i < n; ++i) {
        std::ptrdiff_t delta;
        if (xMajor) {
            x += w.stepX;
            delta = w.stepX;
        } else {
            y += rowStep;
            delta = w.stepRow;
        }
        if (err < 0) {
            err += w.incrementStraight;
        } else {
            if (xMajor) {
                y += rowStep;
                delta += w.stepRow;
            } else {
                x += w.stepX;
                delta += w.stepX;
            }
            err += w.incrementDiagonal;
        }
        if (!sink(x, y, delta)) return i;
    }
    return n < 0 ? 0 : n;
}
// Cleans the current pixel, then walks to (tx, ty) at level 0 cleaning each
// pixel of a skeleton plane into a one-pixel-wide ridge (code 7).
void joinLine(Codex& e, int tx, int ty);
bool lineFindsEnd7(Codex& e, int t, int L, int level);
bool lineFindsEnd1(Codex& e, int t, int L, int level);
bool lineFindsFrame(Codex& e, int t, int L, int level);

// Step callbacks.
int stopAtSeven(Codex& e, int step);
int stopAtOne(Codex& e, int step);
int stopAtFrame(Codex& e, int step);
int cleanupStep(Codex& e, int step);

// The 256-entry clean-up table (bit k: neighbour k has a skeleton code 0..7).
const std::uint8_t* cleanupTable();

}  // namespace dy6t
