/*
 * Moves the engine's walker (cursor P at px, py, with the companion cursors Q and the cursor in
 * the pair slot) over the level planes. Crest and valley walks pick one of three pixels ahead at
 * each step; line walks, prepared by prepareLine from the vector in walk.dx and walk.dy, visit the
 * pixels of a Bresenham line and hand each to a step callback or to an inline stop rule. The line
 * searches look for the codes 7, 1 or 255, and the end searches save where they found one.
 * joinLine draws a cleanup line toward a target, rewriting pixels by a table indexed with a
 * neighbour mask. The walk state in e.walk is shared: set the vector, then call prepareLine, then
 * walk.
 */
#include "fingerengine/extraction/stages/RidgeWalk.h"

#include <cstdlib>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

namespace {

// Indexed by the 8-bit mask from skeletonNeighbourMask, so all 256 masks have an entry.
// cleanupStep reads bit 0x01 (mark the pixel 7), bit 0x02 (mark it 7 and write 128 to one
// neighbour) and, for the latter, bits 4..6 as that neighbour's direction.
const std::uint8_t kCleanup[256] = {
    0x01, 0x01, 0x01, 0x02, 0x01, 0x00, 0x22, 0x00, 0x01, 0x01, 0x01, 0x02, 0x22, 0x00, 0x00, 0x00,  //   0
    0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x42, 0x42, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00,  //  16
    0x01, 0x01, 0x01, 0x02, 0x01, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,  //  32
    0x42, 0x42, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //  48
    0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x22, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,  //  64
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //  80
    0x62, 0x00, 0x62, 0x00, 0x62, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //  96
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 112
    0x01, 0x02, 0x01, 0x00, 0x01, 0x00, 0x22, 0x00, 0x01, 0x02, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,  // 128
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 144
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 160
    0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 176
    0x62, 0x00, 0x62, 0x00, 0x62, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 192
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 208
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 224
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 240
};

// walk.level is clamped here, so a stray level value still selects one of the levels.
const Level& walkerLevel(Codex& e) { return e.level[clampIndex(e.walk.level, kLevelCount)]; }

// Moves only the leading cursor and its coordinates; the pair slot and the Q cursors stay where
// they are unless the caller moves them too.
void moveLeading(Codex& e, const LevelStep& s) {
    e.px += s.dx;
    e.py += s.dy;
    e.P = cursorAdvance(e.P, s.offset);
}

// The forward triple of the walker: the offsets of the three pixels ahead
// and the steps to them, held in locals for the walk.
struct ForwardTriple {
    std::ptrdiff_t ahead[3];
    LevelStep step[3];
    // Copies what setForwardTriple stored, so that call must come first and for the same level.
    ForwardTriple(const WalkState& w, const Level& L) {
        for (int i = 0; i < 3; ++i) {
            ahead[i] = w.forward[i];
            step[i] = L.step[w.forwardDir[i]];
        }
    }
    // The chooser picks the plus side (0), straight (1) or the minus side (2)
    // from the three values ahead of p.
    template <bool Crest>
    const LevelStep& choose(const std::uint8_t* p) const {
        // With Crest, plus wins only when strictly above both others, and straight wins its ties
        // with either side. For example, values 130, 130, 100 pick straight, and 100, 90, 120 pick
        // minus. Valley is the mirror, using less than.
        const int plus = p[ahead[0]], s = p[ahead[1]], m = p[ahead[2]];
        if (Crest ? (plus > s && plus > m) : (plus < s && plus < m)) return step[0];
        if (Crest ? (s >= plus && s >= m) : (s <= plus && s <= m)) return step[1];
        return step[2];
    }
};

template <bool Crest>
bool inRun(int v) {
    // Crest runs are values of 128 and above, valley runs values below 127; 127 belongs to
    // neither, so a walk ending on 127 returns false either way.
    return Crest ? v >= 128 : v < 127;
}

// The walks keep the walker in locals and store it once at the end: nothing
// else reads it in between.
template <bool Crest>
bool follow(Codex& e, int a, int count, bool stopRule, int level) {
    // With stopRule, the walk ends on the first pixel out of a run once the run has at least one
    // pixel. For a crest over 100, 130, 140, 110, it stops on 110 with a run of 2 and returns
    // false. Without stopRule it takes count steps unless the position check fails first.
    setForwardTriple(e, a, level);
    const Level& L = walkerLevel(e);
    const ForwardTriple forward(e.walk, L);
    std::uint8_t* p = e.P;
    int x = e.px, y = e.py;
    int run = 0;
    for (int i = 0; i < count; ++i) {
        if (!L.strictlyInside(x, y)) break;
        const LevelStep& s = forward.choose<Crest>(p);
        x += s.dx;
        y += s.dy;
        p = cursorAdvance(p, s.offset);
        if (stopRule) {
            if (inRun<Crest>(*p))
                ++run;
            else if (run > 0)
                break;
        }
    }
    e.P = p;
    e.px = x;
    e.py = y;
    return inRun<Crest>(*p);
}

template <bool Crest>
int pairedWalk(Codex& e, int a, int count, bool stopRule, int level) {
    // Returns before setForwardTriple, so walk.level and the forward triple are left as they were.
    if (count <= 0) return 0;
    setForwardTriple(e, a, level);
    const Level& L = walkerLevel(e);
    const ForwardTriple forward(e.walk, L);
    // The companion takes each step the leader takes, chosen from the leader's pixels only, so it
    // keeps a fixed offset from the leader.
    SavedCursor& pair = e.saved[kPairSlot];
    std::uint8_t* p = e.P;
    std::uint8_t* q = pair.cursor;
    int x = e.px, y = e.py, qx = pair.x, qy = pair.y;
    int b = 0, c = 0, run = 0;
    for (int i = 0; i < count; ++i) {
        // Both cursors are checked before either moves, so they never fall out of step.
        if (!L.strictlyInside(x, y) || !L.strictlyInside(qx, qy)) break;
        const LevelStep& s = forward.choose<Crest>(p);
        x += s.dx;
        y += s.dy;
        p = cursorAdvance(p, s.offset);
        qx += s.dx;
        qy += s.dy;
        q = cursorAdvance(q, s.offset);
        const int lead = *p;
        const int companion = *q;
        if (stopRule) {
            if (inRun<Crest>(lead))
                ++run;
            else if (run > 0)
                break;
        }
        // The break above comes first, so the stopping pixel is walked onto but not summed. For a
        // crest with leads 140 and 150 and companions 100 and 120, c = 13 + 23 = 36 and b = 27 + 7
        // = 34, so the walk returns 2 * 34 = 68.
        if (Crest) {
            b += 127 - companion;
            c += lead - 127;
        } else {
            b += 127 - lead;
            c += companion - 127;
        }
    }
    e.P = p;
    e.px = x;
    e.py = y;
    pair.cursor = q;
    pair.x = qx;
    pair.y = qy;
    const int least = b < c ? b : c;
    return least > 0 ? 2 * least : 0;
}

// Bresenham walk from the prepared parameters, moving the walker; step(e, n)
// at each pixel inside the level, non-zero ends the walk.
template <class Step>
void runLineWith(Codex& e, Step step) {
    // The walker is written back at every pixel, not once at the end, because the step callback
    // reads e.P and the position (cleanupStep does). A pixel past the level's bounds is still
    // stored before the walk ends there.
    WalkState& w = e.walk;
    std::uint8_t* p = e.P;
    std::uint8_t* q[4] = {e.Q[0], e.Q[1], e.Q[2], e.Q[3]};
    int steps = 0;
    traceLine(w, e.px, e.py, w.adx > w.ady ? w.adx : w.ady, [&](int x, int y, std::ptrdiff_t delta) {
        p = cursorAdvance(p, delta);
        for (auto& c : q) c = cursorAdvance(c, delta);
        e.px = x;
        e.py = y;
        e.P = p;
        for (int k = 0; k < 4; ++k) e.Q[k] = q[k];
        if (x > w.limitX || y > w.limitY || x < 0 || y < 0) return false;
        if (step(e, steps)) return false;
        ++steps;
        return true;
    });
    w.stepCount = steps;
}

// With no onStep, every pixel inside counts and the line runs its full length. A callback
// returning non-zero ends the walk on that pixel without counting it.
void runLine(Codex& e) {
    runLineWith(e, [](Codex& en, int n) { return en.walk.onStep && en.walk.onStep(en, n); });
}

// The angle is normalised and the length clamped, so any t and L find a table entry. Only the
// vector is set; prepareLine must follow.
void setLineVector(Codex& e, int t, int L) {
    const EngineTables& tb = e.tables;
    const int a = normaliseAngle(t);
    L = clampIndex(L, kLineLengths);
    e.walk.dx = tb.lineDx[L][a];
    e.walk.dy = tb.lineDy[L][a];
}

// Bit k set when neighbour k of P (level 0) is inside the level and holds a
// skeleton code 0..7.
int skeletonNeighbourMask(Codex& e) {
    // Always reads level 0, whatever level the walker is on. Neighbours outside the level are
    // skipped, so their bits stay clear.
    const Level& L = e.level[0];
    int mask = 0;
    for (int k = 0; k < 8; ++k) {
        const LevelStep& s = L.step[k];
        if (!L.inside(e.px + s.dx, e.py + s.dy)) continue;
        if (e.P[s.offset] <= 7) mask |= 1 << k;
    }
    return mask;
}

}  // namespace

const std::uint8_t* cleanupTable() { return kCleanup; }

bool stepTo(Codex& e, int k) {
    const Level& L = walkerLevel(e);
    // Does nothing and returns false when the walker is not strictly inside. k is masked with 7,
    // so k = 9 steps in direction 1.
    if (!L.strictlyInside(e.px, e.py)) return false;
    moveLeading(e, L.step[k & 7]);
    return true;
}

bool stepPairTo(Codex& e, int k) {
    const Level& L = walkerLevel(e);
    SavedCursor& pair = e.saved[kPairSlot];
    // Both positions are checked before either moves, so the pair keeps its offset.
    if (!L.strictlyInside(e.px, e.py) || !L.strictlyInside(pair.x, pair.y)) return false;
    const LevelStep& s = L.step[k & 7];
    moveLeading(e, s);
    pair.x += s.dx;
    pair.y += s.dy;
    pair.cursor = cursorAdvance(pair.cursor, s.offset);
    return true;
}

bool stepAndCarry(Codex& e, int k) {
    const Level& L = walkerLevel(e);
    // Only the leader's position is checked; the Q cursors move by the same offset without a check
    // of their own.
    if (!L.strictlyInside(e.px, e.py)) return false;
    const LevelStep& s = L.step[k & 7];
    moveLeading(e, s);
    for (auto& q : e.Q) q = cursorAdvance(q, s.offset);
    return true;
}

void setForwardTriple(Codex& e, int a, int level) {
    // The level is set before the offsets are read, so they match that level's width.
    e.walk.level = clampIndex(level, kLevelCount);
    const Level& L = walkerLevel(e);
    for (int i = 0; i < 3; ++i) {
        e.walk.forwardDir[i] = aheadDirection(a, i);
        e.walk.forward[i] = L.step[e.walk.forwardDir[i]].offset;
    }
}

bool followCrest(Codex& e, int a, int count, bool stopRule, int level) { return follow<true>(e, a, count, stopRule, level); }
bool followValley(Codex& e, int a, int count, bool stopRule, int level) {
    return follow<false>(e, a, count, stopRule, level);
}
int pairedWalkByCrest(Codex& e, int a, int count, bool stopRule, int level) {
    return pairedWalk<true>(e, a, count, stopRule, level);
}
int pairedWalkByValley(Codex& e, int a, int count, bool stopRule, int level) {
    return pairedWalk<false>(e, a, count, stopRule, level);
}

void prepareLine(Codex& e, int level) {
    WalkState& w = e.walk;
    w.level = clampIndex(level, kLevelCount);
    const Level& L = walkerLevel(e);
    // stepRow is plus or minus the width, so a y step moves a whole row.
    w.stepX = w.dx < 0 ? -1 : 1;
    w.stepRow = w.dy < 0 ? -L.width : L.width;
    w.adx = std::abs(w.dx);
    w.ady = std::abs(w.dy);
    // Equal |dx| and |dy| count as y-major. The usual Bresenham terms follow: for (5, 2), major is
    // 5 and minor is 2, giving error -1, incrementStraight 4 and incrementDiagonal -6.
    const bool xMajor = w.ady < w.adx;
    const int major = xMajor ? w.adx : w.ady;
    const int minor = xMajor ? w.ady : w.adx;
    w.error = 2 * minor - major;
    w.incrementStraight = 2 * minor;
    w.incrementDiagonal = 2 * (minor - major);
    w.limitX = L.width - 1;
    w.limitY = L.height - 1;
    w.stepCount = 0;
    w.found = 0;
}

void prepareLineOf(Codex& e, int t, int L, int level) {
    setLineVector(e, t, L);
    prepareLine(e, level);
}

int walkLine(Codex& e, int t, int L, int level) {
    prepareLineOf(e, t, L, level);
    runLine(e);
    return e.walk.stepCount;
}

// At most capacity - 1 pixels are recorded, and a zero entry closes the list at out[steps], so out
// needs capacity entries. Only a local cursor moves; the walker keeps its place.
int recordLine(Codex& e, int t, int L, int level, LineRecord* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    prepareLineOf(e, t, L, level);
    std::uint8_t* p = e.P;
    LineRecord* r = out;
    const int steps = traceLine(e.walk, e.px, e.py, capacity - 1, [&](int x, int y, std::ptrdiff_t delta) {
        p = cursorAdvance(p, delta);
        r->x = x;
        r->y = y;
        r->pixel = p;
        ++r;
        return true;
    });
    out[steps].x = 0;
    out[steps].y = 0;
    out[steps].pixel = nullptr;
    return steps;
}

// Same as recordLine with bare pointers, closed by a null at out[steps].
int recordLinePointers(Codex& e, int t, int L, int level, std::uint8_t** out, int capacity) {
    if (!out || capacity <= 0) return 0;
    prepareLineOf(e, t, L, level);
    std::uint8_t* p = e.P;
    std::uint8_t** r = out;
    const int steps = traceLine(e.walk, e.px, e.py, capacity - 1, [&](int, int, std::ptrdiff_t delta) {
        p = cursorAdvance(p, delta);
        *r++ = p;
        return true;
    });
    out[steps] = nullptr;
    return steps;
}

void joinLine(Codex& e, int tx, int ty) {
    // The start pixel is cleaned here because the line's callbacks first see the pixel after it.
    cleanupStep(e, 0);
    e.walk.dx = tx - e.px;
    e.walk.dy = ty - e.py;
    prepareLine(e, 0);
    // onStep is left holding cleanupStep after the walk.
    e.walk.onStep = cleanupStep;
    runLine(e);
}

namespace {

// What a search's stop rule makes of the pixel value at a step.
enum class LineStop { Go, Stop, Found };
// Must agree with stopAtSeven, which lineFinds leaves in the callback slot: 7 is found, 20..23 and
// 128 are passed over, and any other value stops the walk.
LineStop endSevenRule(int v) {
    return v == 7 ? LineStop::Found : (v >= 20 && v <= 23) || v == 128 ? LineStop::Go : LineStop::Stop;
}
LineStop endOneRule(int v) { return v == 1 ? LineStop::Found : v == 128 ? LineStop::Go : LineStop::Stop; }
LineStop frameRule(int v) { return v == 255 ? LineStop::Found : LineStop::Go; }

// The searches leave the stop rule in the callback slot, as a walk through
// the slot would, and apply it inline: the walker stays in locals and is
// stored once, where the walk through the slot leaves it (on the last pixel
// visited, the stopping one or the first outside the level); the end
// searches keep the found position in the general save slot.
template <int (*Stop)(Codex&, int), LineStop (*Rule)(int), bool kSavesFound>
bool lineFinds(Codex& e, int t, int L, int level) {
    // Set before the line is prepared, so a later runLine applies the same rule. The walker is
    // kept as the total offset from start, so the Q cursors can be moved by that same total at the
    // end.
    e.walk.onStep = Stop;
    prepareLineOf(e, t, L, level);
    WalkState& w = e.walk;
    std::uint8_t* const start = e.P;
    std::ptrdiff_t moved = 0;
    int x = e.px, y = e.py, steps = 0;
    traceLine(w, x, y, w.adx > w.ady ? w.adx : w.ady, [&](int nx, int ny, std::ptrdiff_t delta) {
        moved += delta;
        x = nx;
        y = ny;
        if (x > w.limitX || y > w.limitY || x < 0 || y < 0) return false;
        // For an end-7 line over 128, 21, 7, steps ends at 2 and found at 1, with the walker and
        // the general save slot on the 7.
        const LineStop r = Rule(*cursorAdvance(start, moved));
        if (r == LineStop::Found) {
            if (kSavesFound) e.saved[kGeneralSlot] = SavedCursor{cursorAdvance(start, moved), x, y};
            w.found = 1;
        }
        if (r != LineStop::Go) return false;
        ++steps;
        return true;
    });
    e.P = cursorAdvance(start, moved);
    for (auto& q : e.Q) q = cursorAdvance(q, moved);
    e.px = x;
    e.py = y;
    w.stepCount = steps;
    return w.found != 0;
}

}  // namespace

bool lineFindsEnd7(Codex& e, int t, int L, int level) {
    return lineFinds<stopAtSeven, endSevenRule, true>(e, t, L, level);
}
bool lineFindsEnd1(Codex& e, int t, int L, int level) { return lineFinds<stopAtOne, endOneRule, true>(e, t, L, level); }
bool lineFindsFrame(Codex& e, int t, int L, int level) {
    return lineFinds<stopAtFrame, frameRule, false>(e, t, L, level);
}

// The callback form of endSevenRule, saving the cursor through saveCursor.
int stopAtSeven(Codex& e, int) {
    const int v = *e.P;
    if (v == 7) {
        e.saveCursor(kGeneralSlot);
        e.walk.found = 1;
        return 1;
    }
    return (v >= 20 && v <= 23) || v == 128 ? 0 : 1;
}

int stopAtOne(Codex& e, int) {
    const int v = *e.P;
    if (v == 1) {
        e.saveCursor(kGeneralSlot);
        e.walk.found = 1;
        return 1;
    }
    return v == 128 ? 0 : 1;
}

// Reports found without saving a cursor, like lineFindsFrame.
int stopAtFrame(Codex& e, int) {
    if (*e.P == 255) {
        e.walk.found = 1;
        return 1;
    }
    return 0;
}

int cleanupStep(Codex& e, int) {
    // A frame pixel (255) ends the walk. Every other pixel lets the walk go on after any rewrite
    // the table calls for.
    if (*e.P == 255) return 1;
    const std::uint8_t f = kCleanup[skeletonNeighbourMask(e)];
    if (f & 0x01) *e.P = 7;
    if (f & 0x02) {
        *e.P = 7;
        const Level& L = e.level[0];
        const LevelStep& s = L.step[f >> 4 & 7];
        // A neighbour outside the level is never in the mask, so never written.
        if (L.inside(e.px + s.dx, e.py + s.dy)) e.P[s.offset] = 128;
    }
    return 0;
}

}  // namespace dy6t
