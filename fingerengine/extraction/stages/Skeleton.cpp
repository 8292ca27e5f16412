#include "fingerengine/extraction/stages/Skeleton.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

namespace dy6t {

namespace {

constexpr std::uint8_t kClassification[256] = {
    0x01, 0x0C, 0x0C, 0x24, 0x0C, 0x01, 0x04, 0x01, 0x0C, 0x09, 0x2A, 0x00, 0x44, 0x01, 0x01, 0x01,  //   0
    0x0C, 0x09, 0x09, 0x00, 0x01, 0x01, 0x01, 0x01, 0x24, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01,  //  16
    0x0C, 0x09, 0x09, 0x00, 0x09, 0x42, 0x00, 0x00, 0x4A, 0x08, 0x08, 0x00, 0x00, 0x42, 0x42, 0x00,  //  32
    0x64, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x22, 0x00, 0x01, 0x01, 0x01, 0x00,  //  48
    0x0C, 0x01, 0x09, 0x01, 0x09, 0x01, 0x00, 0x01, 0x09, 0x42, 0x08, 0x22, 0x00, 0x01, 0x00, 0x01,  //  64
    0x01, 0x01, 0x22, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x22, 0x01, 0x01, 0x00, 0x01, 0x00,  //  80
    0x44, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  //  96
    0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 112
    0x0C, 0x64, 0x0A, 0x01, 0x09, 0x01, 0x00, 0x01, 0x09, 0x00, 0x08, 0x22, 0x00, 0x01, 0x02, 0x01,  // 128
    0x09, 0x00, 0x08, 0x00, 0x62, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 144
    0x6A, 0x00, 0x08, 0x62, 0x08, 0x62, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 160
    0x00, 0x00, 0x00, 0x00, 0x62, 0x01, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 176
    0x04, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 192
    0x01, 0x01, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 208
    0x01, 0x01, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 224
    0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 240
};

// trailPush of the position (x, y), pixel p. The indices stay in 0..N-1.
template <int N>
inline void trailPushAt(Trail<N>& t, int x, int y, std::uint8_t* p) {
    t.entry[t.write] = TrailEntry{x, y, p};
    t.write = t.write + 1 == N ? 0 : t.write + 1;
    if (t.write == t.oldest) t.oldest = t.oldest + 1 == N ? 0 : t.oldest + 1;
}

#if defined(__SSE2__)
// The three rows around the pixel at s, strictly inside a level of width w,
// in one vector: bytes 0..2 the row above (NW, N, NE), 4..6 the pixel's row
// (W, the pixel, E), 8..10 the row below (SW, S, SE). Only bytes of the
// level are read.
inline __m128i neighbourRows(const std::uint8_t* s, std::ptrdiff_t w) {
    std::uint32_t above, row, below;
    std::memcpy(&above, s - w - 1, sizeof above);
    std::memcpy(&row, s - 1, sizeof row);
    std::memcpy(&below, s + w - 2, sizeof below);
    return _mm_set_epi32(0, static_cast<int>(below >> 8), static_cast<int>(row), static_cast<int>(above));
}

// The bytes of neighbourRows that are neighbours, and those on the axes.
constexpr int kRowNeighbours = 0x757, kRowAxes = 0x252;

// A byte mask of neighbourRows as a neighbour mask (bit k: neighbour k of E,
// SE, S, SW, W, NW, N, NE).
struct RowMaskRing {
    std::uint8_t ring[2048];
};

constexpr RowMaskRing makeRowMaskRing() {
    RowMaskRing t{};
    constexpr int kRowByte[8] = {6, 10, 9, 8, 4, 0, 1, 2};  // where neighbour k lies
    for (int m = 0; m < 2048; ++m) {
        int ring = 0;
        for (int k = 0; k < 8; ++k) ring |= ((m >> kRowByte[k]) & 1) << k;
        t.ring[m] = static_cast<std::uint8_t>(ring);
    }
    return t;
}

constexpr RowMaskRing kRowMaskRing = makeRowMaskRing();
#endif

const Level& visitLevelOf(Codex& e) { return e.level[clampIndex(e.skeleton.level, kLevelCount)]; }

// Steps the walker back without the inside test: a step into a border pixel
// must always be undone, or the visit would continue from the wrong place.
void moveWalker(Codex& e, const LevelStep& s) {
    e.px += s.dx;
    e.py += s.dy;
    e.P = cursorAdvance(e.P, s.offset);
    for (auto& q : e.Q) q = cursorAdvance(q, s.offset);
}

void stepBack(Codex& e, int k) { moveWalker(e, visitLevelOf(e).step[(k + 4) & 7]); }

struct WalkerState {
    std::uint8_t* p;
    int x, y;
    std::uint8_t* q[4];
    int walkLevel;
};

WalkerState saveWalker(Codex& e) { return {e.P, e.px, e.py, {e.Q[0], e.Q[1], e.Q[2], e.Q[3]}, e.walk.level}; }

void restoreWalker(Codex& e, const WalkerState& w) {
    e.P = w.p;
    e.px = w.x;
    e.py = w.y;
    for (int i = 0; i < 4; ++i) e.Q[i] = w.q[i];
    e.walk.level = w.walkLevel;
}

int visitWith(Codex& e, VisitRule rule, int depth) {
    e.skeleton.rule = rule;
    visitNeighbours(e, depth, 0);
    return e.skeleton.result;
}

template <int N>
int chordDirection(Trail<N>& t) {
    const TrailEntry& a = t.entry[t.write];
    const TrailEntry& b = t.entry[t.oldest];
    return vectorAngle(a.x - b.x, a.y - b.y);
}

template <int N>
int chordLength(Trail<N>& t) {
    const TrailEntry& a = t.entry[t.write];
    const TrailEntry& b = t.entry[t.oldest];
    const std::int64_t dx = a.x - b.x, dy = a.y - b.y;
    return roundedSqrt(dx * dx + dy * dy);
}

template <int N>
void stepWriteBack(Trail<N>& t) {
    t.write = (t.write + N - 1) % N;
}

template <int N>
void recordChord(Codex& e, Trail<N>& t) {
    SkeletonState& s = e.skeleton;
    const int index = s.recordCount++;
    if (index < 4) {
        stepWriteBack(t);
        s.record[index].chordDirection = chordDirection(t);
    }
}

void subtractMarked(Codex& e) {
    for (std::uint8_t* p : e.skeleton.marked) *p = static_cast<std::uint8_t>(*p - 16);
}

void fromNeighbours(Codex& e, int depth, bool trail25, NeighbourAction action) {
    SkeletonState& s = e.skeleton;
    s.closedCount = 0;
    s.level = 0;
    e.walk.level = 0;
    if (*e.P >= 128) return;
    const std::uint8_t centreCode = *e.P;
    std::uint8_t* centre = e.P;
    *centre = 128;
    // The walker is back on the centre, at level 0, before every step, so
    // whether it may step (stands strictly inside) is the same for all eight.
    const Level& L = e.level[0];
    const bool mayStep = L.strictlyInside(e.px, e.py);
    for (int k = 0; k < 8; ++k) {
        if (trail25)
            trailStart(e, s.trail25);
        else
            trailStart(e, s.trail16);
        // A step onto a code of 128 or more would only be undone: the walker
        // stays.
        if (!mayStep || centre[L.step[k].offset] >= 128) continue;
        const WalkerState w = saveWalker(e);
        moveWalker(e, L.step[k]);
        if (*e.P < 128) {
            if (s.recordCount < 4 && s.recordCount >= 0) s.record[s.recordCount].firstPixel = e.P;
            s.perNeighbour = action;
            action(e, depth);
        }
        restoreWalker(e, w);
    }
    *centre = centreCode;
}

void recordLeaf(Codex& e) {
    SkeletonState& s = e.skeleton;
    const int index = s.recordCount++;
    if (index < 4) {
        s.record[index].x = e.px;
        s.record[index].y = e.py;
        s.record[index].pixel = e.P;
    }
}

// The eight neighbours' codes, with pixels outside the level read as frame.
void neighbourCodes(Codex& e, const std::uint8_t* p, int x, int y, int codes[8]) {
    const Level& L = e.level[0];
    if (L.strictlyInside(x, y)) {
        for (int k = 0; k < 8; ++k) codes[k] = p[L.step[k].offset];
        return;
    }
    for (int k = 0; k < 8; ++k) {
        const LevelStep& s = L.step[k];
        codes[k] = L.inside(x + s.dx, y + s.dy) ? p[s.offset] : 255;
    }
}

// Puts the walker on the visit's current level-0 pixel of the worked skeleton plane.
void walkerAtPixel(Codex& e) {
    e.P = e.F[0];
    e.px = e.fineX;
    e.py = e.fineY;
    e.Q[0] = e.F[1];
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.walk.level = 0;
    e.skeleton.level = 0;
}

void markChanged(Codex& e) {
    e.skeleton.blockChanged = 1;
    e.skeleton.passChanged = 1;
}

}  // namespace

const std::uint8_t* classificationTable() { return kClassification; }

template <int N>
void trailStart(Codex& e, Trail<N>& t) {
    t.entry[0] = TrailEntry{e.px, e.py, e.P};
    t.write = 1;
    t.oldest = 0;
}

template <int N>
void trailPush(Codex& e, Trail<N>& t) {
    trailPushAt(t, e.px, e.py, e.P);
}

template void trailStart<25>(Codex&, Trail<25>&);
template void trailStart<16>(Codex&, Trail<16>&);
template void trailPush<25>(Codex&, Trail<25>&);
template void trailPush<16>(Codex&, Trail<16>&);

void resetBranchRecords(Codex& e) {
    for (auto& r : e.skeleton.record) {
        r.value = -1;
        r.x = r.y = 0;
        r.flag = 0;
        r.chordDirection = 0;
        r.chordLength = 0;
    }
    e.skeleton.recordCount = 0;
}

// ---- recursive visit -----------------------------------------------------------------

void visitNeighbours(Codex& e, int depth, int level) {
    e.skeleton.level = clampIndex(level, kLevelCount);
    e.walk.level = e.skeleton.level;
    if (e.skeleton.rule && e.skeleton.rule(e)) visitDeeper(e, depth - 1);
}

namespace {

// The rule-pointer form of the visit, for rules this file does not know.
void visitDeeperThroughPointer(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    if (depth <= 0) {
        if (s.leaf) s.leaf(e);
        return;
    }
    if (!visitLevelOf(e).strictlyInside(e.px, e.py)) return;
    for (int k = 0; k < 8; ++k) {
        s.direction = k;
        e.walk.level = s.level;
        stepAndCarry(e, k);
        if (s.rule(e)) visitDeeperThroughPointer(e, depth - 1);
        stepBack(e, k);
    }
}

// The codes each rule acts on; on any other code the rule returns false and
// changes nothing.
constexpr bool marksSkeleton(int v) { return v == 0 || v == 1 || v == 3 || v == 7; }
constexpr bool unmarksSkeleton(int v) { return v >= 16 && v <= 23 && v != 18; }
constexpr bool tracesBranch(int v) { return v <= 7 && v != 2; }
constexpr bool unmarksBranch(int v) { return v >= 20 && v <= 23; }
constexpr bool closesBranch(int v) { return v == 0 || v == 1 || (v >= 20 && v <= 23); }
constexpr bool marksBranch(int v) { return v >= 4 && v <= 7; }
constexpr bool tracesToEnd(int v) { return v == 0 || v == 1 || (v >= 4 && v <= 7); }

// An Acts predicate over all codes as bit k of a neighbour mask, for each
// neighbour k (row 0 is the predicate's own byte table).
template <bool (*Acts)(int)>
struct ActsBits {
    std::uint8_t bit[8][256];
};

template <bool (*Acts)(int)>
constexpr ActsBits<Acts> actsBits() {
    ActsBits<Acts> t{};
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 256; ++c) t.bit[k][c] = static_cast<std::uint8_t>((Acts(c) ? 1 : 0) << k);
    return t;
}

template <bool (*Acts)(int)>
struct ActsBitTable {
    static constexpr ActsBits<Acts> table = actsBits<Acts>();
};

// Keeps the compiler from merging the or-tree of a mask back into one chain:
// the mask is what the next step waits on.
inline void keepApart(unsigned& v) {
#if defined(__GNUC__)
    asm("" : "+r"(v));
#else
    (void)v;
#endif
}

template <typename... T>
inline void keepApart(unsigned& v, T&... more) {
    keepApart(v);
    keepApart(more...);
}

// The same visit with the rule called directly and the path kept in a
// stack instead of the call stack. The walker stands strictly inside the
// level before every step and each step is undone before the next, so the
// step needs no inside test; the level cannot change while the visit runs (no
// rule, check or leaf moves the walker or its level). The walker is followed
// in locals and written out before each rule or leaf call, which see it
// exactly where the recursive form puts it; the companions, which follow
// the walker's every step, are written out only for a rule that reads them
// (or an outside check or leaf) and otherwise end where they started.
//
// A neighbour whose code the rule does not act on is passed over without
// the step there and back, which would change nothing. The neighbours are
// tested once, on entering a pixel, and again when their turn comes: no rule
// here turns a code its visit does not act on into one it does (each writes
// only the code under the walker, and only from one it acts on to one it
// does not act on), so a neighbour not acted on at the entry is not acted on
// at its turn.
constexpr int kMaxVisitDepth = 256;

// What traceToMinutia does at a plain ridge pixel (5..7) p at (x, y), and
// traceBranch16 and traceToEnd at any ridge pixel (4..7): mark it, list it,
// add it to the trail, and follow it. That reads no companion and no walker,
// so the visit need not write them out for it.
template <int First>
inline bool tracesPlainRidge(Codex& e, std::uint8_t* p, int x, int y) {
    std::uint8_t& v = *p;
    if (v < First || v > 7) return false;
    SkeletonState& s = e.skeleton;
    s.marked.push_back(p);
    v = static_cast<std::uint8_t>(v + 16);
    trailPushAt(s.trail16, x, y, p);
    return true;
}

// The mask steps of the visit level, made on its first visit at this width.
static_assert(sizeof(SkeletonState::maskSteps) / sizeof(SkeletonState::maskSteps[0]) == kLevelCount,
              "a step table for each level");

const SkeletonState::MaskStep* maskStepsOf(SkeletonState& s, const Level& L) {
    SkeletonState::MaskSteps& t = s.maskSteps[clampIndex(s.level, kLevelCount)];
    if (t.width != L.width) {
        t.step[0] = {0, 0, 0};
        for (int m = 1; m < 256; ++m) {
            const LevelStep& k = L.step[__builtin_ctz(unsigned(m))];
            t.step[m] = {k.offset, std::int16_t(k.dx), std::int16_t(k.dy)};
        }
        t.width = L.width;
    }
    return t.step;
}

template <bool (*Rule)(Codex&), bool (*Acts)(int), bool CarryQ>
void visitDeeperWith(Codex& e, const Level& L, int depth) {
    SkeletonState& s = e.skeleton;
    if (depth <= 0) {
        if (s.leaf) s.leaf(e);
        return;
    }
    if (!L.strictlyInside(e.px, e.py)) return;
    const std::uint8_t* const acts = ActsBitTable<Acts>::table.bit[0];
    // Bit k: neighbour k (E, SE, S, SW, W, NW, N, NE, the level's steps)
    // holds a code the rule acts on. The step from one pixel to the next is
    // what the visit waits on, so the neighbours are read a byte at a time:
    // the rule has just written the pixel (and the one before), and a wider
    // load over a fresh byte store would wait for the store to land.
    const std::ptrdiff_t w = L.width;
    // Each neighbour's bit comes from its own table, and the bits are or-ed
    // as a tree.
    const auto& bit = ActsBitTable<Acts>::table.bit;
    auto actedOn = [&](const std::uint8_t* at) -> unsigned {
        const std::uint8_t* above = at - w;
        const std::uint8_t* below = at + w;
        unsigned a = unsigned(bit[0][at[1]]) | unsigned(bit[1][below[1]]);
        unsigned b = unsigned(bit[2][below[0]]) | unsigned(bit[3][below[-1]]);
        unsigned c = unsigned(bit[4][at[-1]]) | unsigned(bit[5][above[-1]]);
        unsigned d = unsigned(bit[6][above[0]]) | unsigned(bit[7][above[1]]);
        keepApart(a, b, c, d);
        unsigned ab = a | b, cd = c | d;
        keepApart(ab, cd);
        return ab | cd;
    };
    // The step to the lowest neighbour of a mask, by one load on the mask.
    const SkeletonState::MaskStep* const lowest = maskStepsOf(s, L);
    std::uint8_t* const p0 = e.P;
    std::uint8_t* const q0[4] = {e.Q[0], e.Q[1], e.Q[2], e.Q[3]};
    const int x0 = e.px, y0 = e.py;
    std::uint8_t* p = p0;
    int x = x0, y = y0;
    auto writeWalker = [&] {
        e.P = p;
        e.px = x;
        e.py = y;
        if constexpr (CarryQ) {
            const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(p) -
                                                                     reinterpret_cast<std::uintptr_t>(p0));
            for (int i = 0; i < 4; ++i) e.Q[i] = cursorAdvance(q0[i], moved);
        }
    };
    e.walk.level = s.level;
    // The pixels of the path whose neighbours are not all tried yet, each
    // with the neighbours left, its place and its depth. A pixel with none
    // left is never returned to, so a dead end goes straight back to the last
    // pixel that has some, where the recursive form steps back one pixel at
    // a time and finds nothing left on the way.
    struct Branch {
        std::uint8_t* p;
        int x, y, top;
        unsigned left;
    };
    Branch branch[kMaxVisitDepth];
    int branches = 0;
    int top = 0;  // the path's depth at p
    unsigned m = actedOn(p);
    // Whether m was read at p just now: nothing has been written since, so
    // its first neighbour still holds a code the rule acts on.
    bool fresh = true;
    for (;;) {
        const SkeletonState::MaskStep* k = nullptr;
        if (fresh && m) {
            k = &lowest[m];
            m &= m - 1;
        }
        fresh = false;
        while (!k && m) {
            const SkeletonState::MaskStep* const c = &lowest[m];
            m &= m - 1;
            if (acts[*cursorAdvance(p, c->offset)]) k = c;
        }
        if (!k) {
            if (branches == 0) break;
            const Branch& b = branch[--branches];
            p = b.p;
            x = b.x;
            y = b.y;
            top = b.top;
            m = b.left;
            continue;
        }
        std::uint8_t* const from = p;
        const int fromX = x, fromY = y;
        p = cursorAdvance(p, k->offset);
        x += k->dx;
        y += k->dy;
        bool follows;
        constexpr int plainFrom = Rule == &traceToMinutia                        ? 5
                                  : Rule == &traceBranch16 || Rule == &traceToEnd ? 4
                                                                                  : 0;
        if constexpr (plainFrom > 0) {
            // The walker is written out for the trace's other codes and for a leaf.
            follows = tracesPlainRidge<plainFrom>(e, p, x, y);
            if (!follows) {
                writeWalker();
                follows = Rule(e);
            } else if (depth - top - 1 <= 0) {
                writeWalker();
            }
        } else {
            writeWalker();
            follows = Rule(e);
        }
        if (follows) {
            if (depth - top - 1 <= 0) {
                if (s.leaf) s.leaf(e);
            } else if (L.strictlyInside(x, y)) {
                if (m) branch[branches++] = Branch{from, fromX, fromY, top, m};
                ++top;
                m = actedOn(p);
                fresh = true;
                continue;
            }
        }
        p = from;
        x = fromX;
        y = fromY;
    }
    s.direction = 7;
    e.P = p0;
    e.px = x0;
    e.py = y0;
    if constexpr (CarryQ)
        for (int i = 0; i < 4; ++i) e.Q[i] = q0[i];
}

template <bool (*Rule)(Codex&), bool (*Acts)(int)>
void visitDeeperWith(Codex& e, const Level& L, int depth) {
    // Deeper paths than the stack holds take the pointer form.
    if (depth > kMaxVisitDepth)
        visitDeeperThroughPointer(e, depth);
    else if (e.skeleton.leaf)
        visitDeeperWith<Rule, Acts, true>(e, L, depth);
    else
        visitDeeperWith<Rule, Acts, false>(e, L, depth);
}

}  // namespace

void visitDeeper(Codex& e, int depth) {
    const Level& L = visitLevelOf(e);
    const VisitRule rule = e.skeleton.rule;
    if (rule == markSkeleton) return visitDeeperWith<markSkeleton, marksSkeleton>(e, L, depth);
    if (rule == unmarkSkeleton) return visitDeeperWith<unmarkSkeleton, unmarksSkeleton>(e, L, depth);
    if (rule == eraseMarked) return visitDeeperWith<eraseMarked, unmarksSkeleton>(e, L, depth);
    if (rule == traceBranch25) return visitDeeperWith<traceBranch25, tracesBranch>(e, L, depth);
    if (rule == traceBranch16) return visitDeeperWith<traceBranch16, tracesBranch>(e, L, depth);
    if (rule == unmarkBranch) return visitDeeperWith<unmarkBranch, unmarksBranch>(e, L, depth);
    if (rule == closeBranch) return visitDeeperWith<closeBranch, closesBranch>(e, L, depth);
    if (rule == markBranch) return visitDeeperWith<markBranch, marksBranch>(e, L, depth);
    if (rule == markBranchListed) return visitDeeperWith<markBranchListed, marksBranch>(e, L, depth);
    if (rule == traceToEnd) return visitDeeperWith<traceToEnd, tracesToEnd>(e, L, depth);
    // The trace reads the label companion and hands the walker to an outside check.
    if (rule == traceToMinutia) {
        if (depth > kMaxVisitDepth) return visitDeeperThroughPointer(e, depth);
        return visitDeeperWith<traceToMinutia, tracesBranch, true>(e, L, depth);
    }
    visitDeeperThroughPointer(e, depth);
}

// ---- visit rules ------------------------------------------------------------------------

namespace {

// A ridge pixel the trace follows: marked (+16) and added to the trail.
template <int N>
bool followRidgePixel(Codex& e, std::uint8_t& v, Trail<N>& t) {
    v = static_cast<std::uint8_t>(v + 16);
    trailPush(e, t);
    return true;
}

// The same, listing the pixel among those the visit marked.
bool followAndList(Codex& e, std::uint8_t& v) {
    e.skeleton.marked.push_back(e.P);
    return followRidgePixel(e, v, e.skeleton.trail16);
}

}  // namespace


bool markSkeleton(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v == 0 || v == 1 || v == 7) {
        v = static_cast<std::uint8_t>(v + 16);
        return true;
    }
    if (v == 3) v = 19;
    return false;
}

bool unmarkSkeleton(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 16 && v <= 23 && v != 18) {
        v = static_cast<std::uint8_t>(v - 16);
        return true;
    }
    return false;
}

bool eraseMarked(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 16 && v <= 23 && v != 18) {
        v = 128;
        return true;
    }
    return false;
}

bool traceBranch25(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 4 && v <= 7) return followRidgePixel(e, v, e.skeleton.trail25);
    if (v == 0 || v == 1 || v == 3) trailPush(e, e.skeleton.trail25);
    return false;
}

bool traceBranch16(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 4 && v <= 7) {
        v = static_cast<std::uint8_t>(v + 16);
        trailPush(e, e.skeleton.trail16);
        e.skeleton.marked.push_back(e.P);
        return true;
    }
    if (v == 0 || v == 1 || v == 3) trailPush(e, e.skeleton.trail16);
    return false;
}

bool unmarkBranch(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 20 && v <= 23) {
        v = static_cast<std::uint8_t>(v - 16);
        return true;
    }
    return false;
}

bool closeBranch(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v == 0) {
        v = 7;
        return false;
    }
    if (v == 1) {
        v = 128;
        return false;
    }
    if (v >= 20 && v <= 23) {
        v = 128;
        return true;
    }
    return false;
}

bool markBranch(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v >= 4 && v <= 7) {
        v = static_cast<std::uint8_t>(v + 16);
        return true;
    }
    return false;
}

bool markBranchListed(Codex& e) {
    if (!markBranch(e)) return false;
    e.skeleton.marked.push_back(e.P);
    return true;
}

bool traceToEnd(Codex& e) {
    std::uint8_t& v = *e.P;
    if (v == 0 || v == 1) {
        trailPush(e, e.skeleton.trail16);
        e.skeleton.result = 1;
        return false;
    }
    if (v >= 4 && v <= 7) {
        v = static_cast<std::uint8_t>(v + 16);
        trailPush(e, e.skeleton.trail16);
        e.skeleton.marked.push_back(e.P);
        return true;
    }
    return false;
}

namespace {

bool minutiaTail(Codex& e) {
    SkeletonState& s = e.skeleton;
    e.saveCursor(kGeneralSlot);
    const int a = e.Q[0] ? *e.Q[0] : 0;
    const bool accepted = s.check ? s.check(e, a) : true;
    if (accepted || a >= 128)
        s.result = 0;
    else if (s.recordCount >= 0 && s.recordCount < 4)
        s.record[s.recordCount].value = a;
    trailPush(e, s.trail16);
    return false;
}

}  // namespace

namespace {

// Every case of the trace but the plain ridge pixel.
[[gnu::noinline]] bool traceToMinutiaAt(Codex& e) {
    SkeletonState& s = e.skeleton;
    std::uint8_t& v = *e.P;
    switch (v) {
    case 0: {
        const TrailEntry& prev = s.trail16.entry[(s.trail16.write + 15) % 16];
        const int pv = prev.pixel ? *prev.pixel : -1;
        if (pv == 21) s.result = 7;
        if (pv == 22) s.result = 11;
        if (pv == 23) s.result = 3;
        return minutiaTail(e);
    }
    case 1:
        s.result = 15;
        return minutiaTail(e);
    case 3:
        s.result = 0;
        return false;
    case 4:
        if (s.check && !s.check(e, e.Q[0] ? *e.Q[0] : 0)) {
            s.result = 1;
            return minutiaTail(e);
        }
        [[fallthrough]];
    case 5:
    case 6:
    case 7:
        return followAndList(e, v);
    default:
        return false;
    }
}

}  // namespace

bool traceToMinutia(Codex& e) {
    // Ridge pixels 5..7 are marked, listed and followed; code 4 needs the check.
    std::uint8_t& v = *e.P;
    if (v >= 5 && v <= 7) return followAndList(e, v);
    return traceToMinutiaAt(e);
}

// ---- visit operations ---------------------------------------------------------------------

int visitMark(Codex& e, int depth) { return visitWith(e, markSkeleton, depth); }
int visitUnmark(Codex& e, int depth) { return visitWith(e, unmarkSkeleton, depth); }
int visitErase(Codex& e, int depth) { return visitWith(e, eraseMarked, depth); }
int visitUnmarkBranch(Codex& e, int depth) { return visitWith(e, unmarkBranch, depth); }
int visitMarkBranch(Codex& e, int depth) { return visitWith(e, markBranch, depth); }

int closeShortBranch(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    s.marked.clear();
    s.result = 0;
    visitWith(e, traceToEnd, depth);
    if (s.result == 0) {
        subtractMarked(e);
        return 0;
    }
    stepWriteBack(s.trail16);
    const int direction = chordDirection(s.trail16);
    const int length = chordLength(s.trail16);
    const int limit = scaleTan(orientationDistance(direction, s.reference), depth);
    const int result = s.result;
    if (length > limit) {
        visitWith(e, unmarkBranch, depth);
    } else {
        visitWith(e, closeBranch, depth);
        ++s.closedCount;
    }
    s.result = result;
    return result;
}

int branchDirection25(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    const int result = visitWith(e, traceBranch25, depth);
    recordChord(e, s.trail25);
    visitWith(e, unmarkBranch, depth);
    return result;
}

int branchDirection16(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    s.marked.clear();
    const int result = visitWith(e, traceBranch16, depth);
    recordChord(e, s.trail16);
    subtractMarked(e);
    return result;
}

int branchToMinutia(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    s.result = 0;
    s.marked.clear();
    const int result = visitWith(e, traceToMinutia, depth);
    if (result != 0) {
        const int index = s.recordCount++;
        if (index < 4) {
            BranchRecord& r = s.record[index];
            stepWriteBack(s.trail16);
            r.chordLength = chordLength(s.trail16);
            r.x = e.saved[kGeneralSlot].x;
            r.y = e.saved[kGeneralSlot].y;
            r.pixel = e.saved[kGeneralSlot].cursor;
            r.flag = result;
            r.chordDirection = chordDirection(s.trail16);
        }
    } else {
        ++s.recordCount;
    }
    if (s.marksListed) {
        subtractMarked(e);
        s.rule = unmarkBranch;
    } else {
        visitWith(e, unmarkBranch, depth);
    }
    s.result = result;
    return result;
}

// ---- neighbour walkers and probes ------------------------------------------------------------

void fromNeighbours25(Codex& e, int depth) { fromNeighbours(e, depth, true, e.skeleton.perNeighbour); }
void fromNeighbours16(Codex& e, int depth) { fromNeighbours(e, depth, false, e.skeleton.perNeighbour); }

void pruneSpurs(Codex& e, int depth, int reference) {
    e.skeleton.reference = reference;
    fromNeighbours(e, depth, false, closeShortBranch);
    const int c = *e.P, n = e.skeleton.closedCount;
    if (c == 1 && n == 1) *e.P = 128;
    if (c == 0 && n == 3) *e.P = 128;
    if (c == 0 && n == 2) *e.P = 1;
    if (c == 0 && n == 1) *e.P = 7;
}

void markBranches(Codex& e, int depth) {
    if (*e.P == 7) *e.P = 23;
    const int c = *e.P;
    if (c == 0 || c == 1 || c == 23) fromNeighbours(e, depth, false, visitMarkBranch);
}

void unmarkBranches(Codex& e, int depth) {
    if (*e.P == 23) *e.P = 7;
    const int c = *e.P;
    if (c == 0 || c == 1 || c == 7) fromNeighbours(e, depth, false, visitUnmarkBranch);
}

namespace {

int visitMarkBranchListed(Codex& e, int depth) { return visitWith(e, markBranchListed, depth); }

}  // namespace

void markBranchesListed(Codex& e, int depth, std::vector<std::uint8_t*>& marks) {
    SkeletonState& s = e.skeleton;
    if (!s.marksListed) return markBranches(e, depth);
    s.marked.clear();
    if (*e.P == 7) {
        *e.P = 23;
        s.marked.push_back(e.P);
    }
    const int c = *e.P;
    if (c == 0 || c == 1 || c == 23) fromNeighbours(e, depth, false, visitMarkBranchListed);
    marks.swap(s.marked);
}

void unmarkBranchesListed(Codex& e, int depth, std::vector<std::uint8_t*>& marks) {
    SkeletonState& s = e.skeleton;
    if (!s.marksListed) return unmarkBranches(e, depth);
    for (std::uint8_t* p : marks) *p = static_cast<std::uint8_t>(*p - 16);
    marks.clear();
    s.level = 0;
    e.walk.level = 0;
}

void branchDirections25(Codex& e, int depth) {
    e.skeleton.recordCount = 0;
    fromNeighbours(e, depth, true, branchDirection25);
}

void branchDirections16(Codex& e, int depth) {
    e.skeleton.recordCount = 0;
    fromNeighbours(e, depth, false, branchDirection16);
}

void minutiaBranches(Codex& e, int depth) {
    resetBranchRecords(e);
    fromNeighbours(e, depth, false, branchToMinutia);
}

int isBranchPoint(Codex& e, int depth) {
    SkeletonState& s = e.skeleton;
    resetBranchRecords(e);
    s.leaf = recordLeaf;
    fromNeighbours(e, depth, false, visitMark);
    s.leaf = nullptr;
    if (s.recordCount == 4) {
        fromNeighbours(e, depth, false, visitErase);
        *e.P = 128;
        return 1;
    }
    fromNeighbours(e, depth, false, visitUnmark);
    return 0;
}

int resolveCrossing(Codex& e, int depth, int reference) {
    if (isBranchPoint(e, depth) == 0) return 0;
    SkeletonState& s = e.skeleton;
    const WalkerState centre = saveWalker(e);
    const int cx = e.px, cy = e.py;
    std::stable_sort(s.record, s.record + 4, [cx, cy](const BranchRecord& a, const BranchRecord& b) {
        return vectorAngle(a.x - cx, a.y - cy) < vectorAngle(b.x - cx, b.y - cy);
    });
    auto lineDistance = [&](int from, int to) {
        const int d = vectorAngle(s.record[to].x - s.record[from].x, s.record[to].y - s.record[from].y);
        return orientationDistance(normaliseAngle(d), reference);
    };
    const int f = lineDistance(3, 2), o = lineDistance(1, 0), v = lineDistance(2, 1), a = lineDistance(3, 0);
    auto join = [&](int from, int to) {
        e.P = s.record[from].pixel;
        e.px = s.record[from].x;
        e.py = s.record[from].y;
        joinLine(e, s.record[to].x, s.record[to].y);
    };
    if (std::max(f, o) < std::max(v, a)) {
        join(1, 0);
        join(3, 2);
    } else {
        join(3, 0);
        join(2, 1);
    }
    restoreWalker(e, centre);
    return 1;
}

// ---- skeleton stage operations ------------------------------------------------------------------

void skeletonPlanes(Codex& e, int coarseLevel, int fineLevel) {
    const bool three = e.skeleton.workOnThree;
    e.F[0] = e.getOrCreatePlane(three ? plane::kRidgeMap : plane::kRidgeMap2, fineLevel);
    e.F[1] = e.getOrCreatePlane(three ? plane::kRidgeMap2 : plane::kRidgeMap, fineLevel);
    e.C[0] = e.getOrCreatePlane(plane::kBlockFlags, coarseLevel);
    e.C[1] = e.getOrCreatePlane(plane::kScratchFirst, coarseLevel);
    e.C[2] = e.getOrCreatePlane(plane::kPixelClass, coarseLevel);
    e.C[3] = e.getOrCreatePlane(plane::kEndNearFrame, coarseLevel);
    e.C[4] = e.getOrCreatePlane(plane::kPeriodClass, coarseLevel);
    e.C[6] = e.getOrCreatePlane(plane::kRefinedOrientation, coarseLevel);
    e.C[7] = e.getOrCreatePlane(plane::kSkeletonPresent, coarseLevel);
}

namespace {

// Classes of a neighbour's code, each in bit 0 of its own byte lane: lane 0
// ridge or background (<= 112), lane 1 skeleton (<= 7), lane 2 skeleton
// without frame, lane 3 end or junction (<= 1), lane 4 frame. The frame
// counts in lanes 0, 1 and 4 on the axes (E, S, W, N) only.
constexpr std::uint64_t neighbourLanes(int c, bool axis) {
    const bool frame = axis && c == 255;
    return std::uint64_t(c <= 112 || frame) | std::uint64_t(c <= 7 || frame) << 8 | std::uint64_t(c <= 7) << 16 |
           std::uint64_t(c <= 1) << 24 | std::uint64_t(frame) << 32;
}

struct NeighbourLaneTable {
    std::uint64_t lanes[2][256];  // [0] axis neighbours, [1] diagonal ones
};

constexpr NeighbourLaneTable makeNeighbourLanes() {
    NeighbourLaneTable t{};
    for (int c = 0; c < 256; ++c) {
        t.lanes[0][c] = neighbourLanes(c, true);
        t.lanes[1][c] = neighbourLanes(c, false);
    }
    return t;
}

constexpr NeighbourLaneTable kNeighbourLanes = makeNeighbourLanes();

// The classification table entries of the five lanes (P, F, K, G, H above).
struct LaneClasses {
    int P, F, K, G, H;
};

LaneClasses classesOfLanes(std::uint64_t lanes) {
    return {kClassification[lanes & 0xFF], kClassification[(lanes >> 8) & 0xFF],
            kClassification[(lanes >> 16) & 0xFF], kClassification[(lanes >> 24) & 0xFF],
            kClassification[(lanes >> 32) & 0xFF]};
}

#if defined(__SSE2__)
// The classification table looked up by a byte mask of neighbourRows.
struct RowMaskTable {
    std::uint8_t entry[2048];
};

constexpr RowMaskTable makeRowMaskTable() {
    RowMaskTable t{};
    for (int m = 0; m < 2048; ++m) t.entry[m] = kClassification[kRowMaskRing.ring[m]];
    return t;
}

constexpr RowMaskTable kRowMaskClassification = makeRowMaskTable();

// The row masks of the five lanes for a pixel strictly inside the level,
// each lane a byte compare of its three rows at once.
struct LaneMasks {
    int P, F, K, G, H;
};

inline LaneMasks laneMasksInside(const std::uint8_t* s, std::ptrdiff_t w) {
    const __m128i v = neighbourRows(s, w);
    const __m128i zero = _mm_setzero_si128();
    const int skeleton = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xF8))), zero));
    const int endOrJunction = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), zero));
    const int ridgeOrBackground = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(112)), v));
    const int frame = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xFF))));
    const int axisFrame = frame & kRowAxes;
    return {(ridgeOrBackground | axisFrame) & kRowNeighbours, (skeleton | axisFrame) & kRowNeighbours,
            skeleton & kRowNeighbours, endOrJunction & kRowNeighbours, axisFrame};
}

// classesOfLanes for a pixel strictly inside the level.
inline LaneClasses classesInside(const std::uint8_t* s, std::ptrdiff_t w) {
    const LaneMasks m = laneMasksInside(s, w);
    const std::uint8_t* t = kRowMaskClassification.entry;
    return {t[m.P], t[m.F], t[m.K], t[m.G], t[m.H]};
}
#else
inline LaneClasses classesInside(const std::uint8_t* s, std::ptrdiff_t w) {
    const std::uint64_t* axis = kNeighbourLanes.lanes[0];
    const std::uint64_t* diagonal = kNeighbourLanes.lanes[1];
    const std::uint8_t* above = s - w;
    const std::uint8_t* below = s + w;
    return classesOfLanes(axis[s[1]] | diagonal[below[1]] << 1 | axis[below[0]] << 2 | diagonal[below[-1]] << 3 |
                          axis[s[-1]] << 4 | diagonal[above[-1]] << 5 | axis[above[0]] << 6 | diagonal[above[1]] << 7);
}
#endif

// The classification of skeleton pixel s (worked plane; o the same pixel of
// the other plane) at (x, y) of level 0, any pixel of the level (the pixels
// strictly inside take classifyInside's table).
inline void classifyAt(Codex& e, const Level& L, std::uint8_t* s, std::uint8_t* o, int x, int y) {
    if (*s > 7) {
        *o = 128;
        return;
    }
    // Bit k of each lane: neighbour k (E, SE, S, SW, W, NW, N, NE, the
    // level's steps).
    int codes[8];
    neighbourCodes(e, s, x, y, codes);
    const LaneClasses t = classesOfLanes(classificationLanesOfCodes(codes));
    const int tP = t.P, tF = t.F, tK = t.K, tG = t.G, tH = t.H;
    // A neighbour named by a table entry; null when it lies outside the level
    // (read as frame, so never written).
    auto neighbour = [&](std::uint8_t* plane, int t) -> std::uint8_t* {
        const LevelStep& st = L.step[(t >> 4) & 7];
        return L.inside(x + st.dx, y + st.dy) ? plane + st.offset : nullptr;
    };
    if (tK & 0x08) {
        if (tK & 0x04) {
            if (*s > 1) markChanged(e);
            if (tP & 0x01) {
                markChanged(e);
                *o = 128;
                *s = 3;
            } else if (tG & 0x04) {
                markChanged(e);
                *o = 128;
                *s = 112;
            } else {
                *s = 1;
                *o = 1;
            }
        } else if (tK & 0x02) {
            markChanged(e);
            *o = 128;
            *s = 112;
            std::uint8_t* sn = neighbour(s, tK);
            if (sn && *sn != 255) {
                *sn = 3;
                *neighbour(o, tK) = 3;
            }
        } else if (tK & 0x01) {
            if (tH & 0x04) {
                markChanged(e);
                *o = 128;
                *s = 3;
            } else {
                *s = 7;
                *o = 7;
            }
        } else {
            if (*s > 1) markChanged(e);
            *s = 0;
            *o = 0;
        }
        return;
    }
    auto X = [&] {
        markChanged(e);
        *o = 128;
        *s = 3;
        std::uint8_t* sn = neighbour(s, tF);
        if (sn && *sn != 255) {
            *neighbour(o, tF) = 128;
            *sn = 112;
        }
    };
    auto Y = [&] {
        markChanged(e);
        *o = 128;
        *s = 112;
        std::uint8_t* sn = neighbour(s, tF);
        if (sn && *sn != 255) {
            *sn = 3;
            *neighbour(o, tF) = 3;
        }
    };
    auto Z = [&] {
        *s = 3;
        *o = 3;
    };
    if (tP & 0x04) {
        if (tF & 0x04) X(); else Z();
    } else if (tP & 0x02) {
        if (tF & 0x04) X(); else if (tF & 0x02) Y(); else Z();
    } else if (tP & 0x01) {
        if (tF & 0x04) {
            X();
        } else if (tF & 0x02) {
            Y();
        } else if (tF & 0x01) {
            markChanged(e);
            *o = 128;
            *s = 112;
        } else {
            Z();
        }
    } else {
        Z();
    }
}

// What classifyAt does to a skeleton pixel, looked up by the bits of the
// five table entries its choice reads, in place of its chain of branches
// (which the shapes of a skeleton make hard to predict): the pixel's new
// codes in the worked and the other plane, whether that is a change, and
// which neighbour it writes as well.
struct ClassAction {
    std::uint8_t s, o;
    std::uint8_t changed;    // bit 0: a change when the pixel's code is 0 or 1; bit 1: when above 1
    std::uint8_t neighbour;  // 0 none; the neighbour named by F: 1 to 112 / 128, 2 to 3 / 3; by K: 3 to 3 / 3
};

constexpr int classActionIndex(int tP, int tF, int tK, int tG, int tH) {
    return (tK & 0x0F) | (tP & 7) << 4 | (tF & 7) << 7 | (tG & 4) << 8 | (tH & 4) << 9;
}

constexpr ClassAction classActionOf(int index) {
    const int tK = index & 0x0F, tP = (index >> 4) & 7, tF = (index >> 7) & 7;
    const bool g = (index >> 10) & 1, h = (index >> 11) & 1;
    constexpr std::uint8_t always = 3, aboveOne = 2;
    constexpr ClassAction X{3, 128, always, 1}, Y{112, 128, always, 2}, Z{3, 3, 0, 0}, removed{112, 128, always, 0};
    if (tK & 0x08) {
        if (tK & 0x04) {
            if (tP & 0x01) return {3, 128, always, 0};
            if (g) return removed;
            return {1, 1, aboveOne, 0};
        }
        if (tK & 0x02) return {112, 128, always, 3};
        if (tK & 0x01) return h ? ClassAction{3, 128, always, 0} : ClassAction{7, 7, 0, 0};
        return {0, 0, aboveOne, 0};
    }
    if (tP & 0x04) return tF & 0x04 ? X : Z;
    if (tP & 0x02) return tF & 0x04 ? X : tF & 0x02 ? Y : Z;
    if (tP & 0x01) return tF & 0x04 ? X : tF & 0x02 ? Y : tF & 0x01 ? removed : Z;
    return Z;
}

struct ClassActionTable {
    ClassAction action[4096];
};

constexpr ClassActionTable makeClassActions() {
    ClassActionTable t{};
    for (int i = 0; i < 4096; ++i) t.action[i] = classActionOf(i);
    return t;
}

constexpr ClassActionTable kClassActions = makeClassActions();

#if defined(__SSE2__)
// The bits of classActionIndex from each lane, by its row mask.
struct RowMaskActionBits {
    std::uint16_t P[2048], F[2048], K[2048], G[2048], H[2048];
};

constexpr RowMaskActionBits makeRowMaskActionBits() {
    RowMaskActionBits t{};
    for (int m = 0; m < 2048; ++m) {
        const int entry = kRowMaskClassification.entry[m];
        t.P[m] = static_cast<std::uint16_t>(classActionIndex(entry, 0, 0, 0, 0));
        t.F[m] = static_cast<std::uint16_t>(classActionIndex(0, entry, 0, 0, 0));
        t.K[m] = static_cast<std::uint16_t>(classActionIndex(0, 0, entry, 0, 0));
        t.G[m] = static_cast<std::uint16_t>(classActionIndex(0, 0, 0, entry, 0));
        t.H[m] = static_cast<std::uint16_t>(classActionIndex(0, 0, 0, 0, entry));
    }
    return t;
}

constexpr RowMaskActionBits kRowMaskActionBits = makeRowMaskActionBits();
#endif

// classifyAt for a skeleton pixel (code 0..7) strictly inside the level, by
// the action table, but for markChanged: returns 1 where classifyAt calls
// it, else 0.
inline int classifyInside(const Level& L, std::uint8_t* s, std::uint8_t* o) {
    const int code = *s;
#if defined(__SSE2__)
    const LaneMasks m = laneMasksInside(s, L.width);
    const RowMaskActionBits& bits = kRowMaskActionBits;
    const ClassAction a = kClassActions.action[bits.P[m.P] | bits.F[m.F] | bits.K[m.K] | bits.G[m.G] | bits.H[m.H]];
    auto entry = [&](int lane) { return int(kRowMaskClassification.entry[lane == 3 ? m.K : m.F]); };
#else
    const LaneClasses t = classesInside(s, L.width);
    const ClassAction a = kClassActions.action[classActionIndex(t.P, t.F, t.K, t.G, t.H)];
    auto entry = [&](int lane) { return lane == 3 ? t.K : t.F; };
#endif
    *o = a.o;
    *s = a.s;
    if (a.neighbour != 0) {
        const std::ptrdiff_t at = L.step[(entry(a.neighbour) >> 4) & 7].offset;
        if (s[at] != 255) {
            s[at] = a.neighbour == 1 ? 112 : 3;
            o[at] = a.neighbour == 1 ? 128 : 3;
        }
    }
    return (a.changed >> int(code > 1)) & 1;
}

// A skeleton pixel of a cell at the level's edge.
[[gnu::noinline]] void classifyEdgePixel(Codex& e, const Level& L, std::uint8_t* s, std::uint8_t* o, int x, int y) {
    if (!L.strictlyInside(x, y))
        classifyAt(e, L, s, o, x, y);
    else if (classifyInside(L, s, o))
        markChanged(e);
}

}  // namespace

std::uint64_t classificationLanesOfCodes(const int codes[8]) {
    std::uint64_t lanes = 0;
    for (int k = 0; k < 8; ++k) lanes |= kNeighbourLanes.lanes[k & 1][codes[k] & 0xFF] << k;
    return lanes;
}

namespace {

std::uint64_t packEntries(const LaneClasses& t) {
    return std::uint64_t(t.P) | std::uint64_t(t.F) << 8 | std::uint64_t(t.K) << 16 | std::uint64_t(t.G) << 24 |
           std::uint64_t(t.H) << 32;
}

}  // namespace

std::uint64_t classificationEntriesOfCodes(const int codes[8]) {
    return packEntries(classesOfLanes(classificationLanesOfCodes(codes)));
}

std::uint64_t classificationEntries(const std::uint8_t* s, std::ptrdiff_t width) {
    return packEntries(classesInside(s, width));
}

void classifySkeletonPixel(Codex& e) {
    const Level& L = e.level[0];
    if (!L.strictlyInside(e.fineX, e.fineY))
        classifyAt(e, L, e.F[0], e.F[1], e.fineX, e.fineY);
    else if (*e.F[0] > 7)
        *e.F[1] = 128;
    else if (classifyInside(L, e.F[0], e.F[1]))
        markChanged(e);
}

void classifySkeletonPixelByRule(Codex& e) {
    classifyAt(e, e.level[0], e.F[0], e.F[1], e.fineX, e.fineY);
}

void clearChangedNeighbours(Codex& e, int, int) {
    if (!(*e.P & 0x10)) *e.P &= static_cast<std::uint8_t>(~0x01);
}

void spreadChanges(Codex& e, int level) {
    if (e.skeleton.cleanupRound == 0) return;
    level = clampIndex(level, kLevelCount);
    std::uint8_t* classes = e.planeIfExists(plane::kPixelClass, level);
    if (!classes) return;
    const int w = e.level[level].width, h = e.level[level].height;
    const WalkerState keep = saveWalker(e);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& v = classes[y * w + x];
            if (!(v & 0x20)) continue;
            if (!(v & 0x10)) v &= static_cast<std::uint8_t>(~0x01);
            e.P = &v;
            e.px = x;
            e.py = y;
            e.Q[0] = e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
            // The companions are unread here and restored below.
            e.walkRingWith<0>(level, 0, 1, clearChangedNeighbours);
            v &= static_cast<std::uint8_t>(~0x20);
        }
    restoreWalker(e, keep);
}

void markUnchanged(Codex& e) {
    std::uint8_t& cls = *e.C[2];
    if (cls & 0x10) return;
    const Level& L = e.level[e.coarseLevel];
    bool unchanged = *e.C[1] == 0;
    for (int k = 0; k < 8 && unchanged; ++k) {
        const LevelStep& s = L.step[k];
        if (L.inside(e.x + s.dx, e.y + s.dy) && e.C[1][s.offset] != 0) unchanged = false;
    }
    cls = static_cast<std::uint8_t>(unchanged ? (cls | 0x01) : (cls & ~0x01));
}

void markChange(Codex& e) {
    if (*e.C[2] & 0x10) return;
    if (*e.F[0] != *e.F[1]) *e.C[2] |= 0x20;
}

bool blockIsRidgeClass(Codex& e) {
    // Finished pixels (bit 0x01) are left alone until a change nearby re-opens them.
    const int cls = *e.C[2] & 0x1B;
    e.skeleton.blockChanged = 0;
    return cls == 2 || cls == 8;
}

bool blockHasFlag20(Codex& e) { return (*e.C[0] & 0x20) != 0; }

void storeBlockChange(Codex& e) { *e.C[1] = static_cast<std::uint8_t>(e.skeleton.blockChanged); }

bool startEndCount(Codex& e) {
    *e.C[2] |= 0x04;
    e.skeleton.blockPixels = 0;
    return true;
}

void storeEndCount(Codex& e) { *e.C[7] = e.skeleton.blockPixels ? 255 : 0; }

void pruneFromEnd(Codex& e) {
    if (*e.F[0] != 1) return;
    const int period = *e.C[4], orientation = *e.C[6];
    walkerAtPixel(e);
    pruneSpurs(e, period, orientation);
}

void bridgeFromEnd(Codex& e) {
    if (*e.F[0] != 1) return;
    const int c = *e.C[4], t = *e.C[6];
    walkerAtPixel(e);
    const WalkerState end = saveWalker(e);
    branchDirections16(e, c);
    restoreWalker(e, end);
    const int d = normaliseAngle(e.skeleton.record[0].chordDirection + 180);
    const int b = sameHalfPlane(t, d) ? t : t + 180;
    const int row = clampIndex(c + 1, kLineLengths);
    for (int i = 0; i <= 20; ++i) {
        const int offset = (i == 0) ? 0 : ((i + 1) / 2) * 6 * ((i & 1) ? 1 : -1);
        const int length = e.tables.lineDx[row][offset < 0 ? -offset : offset];
        restoreWalker(e, end);
        if (!lineFindsEnd1(e, b + offset, length, 0)) continue;
        e.restoreCursor(kGeneralSlot);
        const WalkerState found = {e.P, e.px, e.py, {nullptr, nullptr, nullptr, nullptr}, 0};
        restoreWalker(e, found);
        branchDirections16(e, c);
        restoreWalker(e, found);
        if (sameHalfPlane(e.skeleton.record[0].chordDirection, b)) {
            restoreWalker(e, end);
            joinLine(e, found.x, found.y);
            break;
        }
    }
    restoreWalker(e, end);
}

void classifyEndNearFrame(Codex& e) {
    const int code = *e.F[0];
    if (code > 7) return;
    ++e.skeleton.blockPixels;
    if (code != 0 && code != 1) return;
    const int c = *e.C[4];
    walkerAtPixel(e);
    const WalkerState start = saveWalker(e);
    auto anyFrame = [&](int length) {
        for (int a = 0; a < 360; a += 45) {
            restoreWalker(e, start);
            if (lineFindsFrame(e, a, length, 0)) return true;
        }
        return false;
    };
    bool done = false;
    if (code == 1 && anyFrame(7 * c / 10)) {  // floor(0.7 c)
        *e.C[3] = 8;
        done = true;
    }
    if (!done) *e.C[3] = anyFrame(11 * c / 7) ? 4 : 2;
    restoreWalker(e, start);
}

void resolveCrossings(Codex& e) {
    if (*e.F[0] != 0) return;
    const int depth = *e.C[4] / 2 + 2;
    const int reference = *e.C[6];
    walkerAtPixel(e);
    for (int d = depth; d >= 1; --d)
        if (resolveCrossing(e, d, reference)) break;
}

}  // namespace dy6t

// ---- the skeleton stage's visits --------------------------------------------------------------------

namespace dy6t {

namespace {

// The cells of level 1 over level 0 as the frame's cell visitor walks them:
// every cell inside, a cell of 2 x 2 pixels (level 1 halves level 0), cells
// at the right or bottom edge moved back to end there.
struct SkeletonCells {
    static constexpr int f = 2;
    std::uint8_t* worked;
    std::uint8_t* other;
    std::uint8_t* coarse[8];
    int wf, hf, wc, hc;

    // First level-0 pixel of cell (r, c), its position in cellX, cellY.
    std::ptrdiff_t first(int r, int c, int& cellX, int& cellY) const {
        cellX = c * f;
        cellY = r * f;
        if (cellX + f > wf) cellX = wf - f;
        if (cellY + f > hf) cellY = hf - f;
        return std::ptrdiff_t(cellY) * wf + cellX;
    }
};

// The visit's set-up: the frame's counters and skeletonPlanes' cursors.
SkeletonCells beginSkeletonCells(Codex& e) {
    const Level& fine = e.level[0];
    const Level& coarse = e.level[1];
    SkeletonCells g{};
    g.wf = fine.width;
    g.hf = fine.height;
    g.wc = coarse.width;
    g.hc = coarse.height;
    e.coarseLevel = 1;
    e.fineLevel = 0;
    e.visitedLevel = 0;
    e.width = g.wf;
    e.height = g.hf;
    e.coarseWidth = g.wc;
    e.coarseHeight = g.hc;
    for (int d = 0; d < 8; ++d) e.neighbourOffset[d] = fine.step[d].offset;
    e.createdPlanes = 0;
    e.halfCell = 0;
    e.cellCentreOffset = 0;
    skeletonPlanes(e, 1, 0);
    g.worked = e.F[0];
    g.other = e.F[1];
    for (int i = 0; i < 8; ++i) g.coarse[i] = e.C[i];
    return g;
}

// Points the coarse cursors named in Which (bit i: C[i]) at cell ci.
template <unsigned Which>
void pointCoarse(Codex& e, const SkeletonCells& g, std::ptrdiff_t ci) {
    if constexpr ((Which & 0x01) != 0) e.C[0] = cursorAdvance(g.coarse[0], ci);
    if constexpr ((Which & 0x02) != 0) e.C[1] = cursorAdvance(g.coarse[1], ci);
    if constexpr ((Which & 0x04) != 0) e.C[2] = cursorAdvance(g.coarse[2], ci);
    if constexpr ((Which & 0x08) != 0) e.C[3] = cursorAdvance(g.coarse[3], ci);
    if constexpr ((Which & 0x10) != 0) e.C[4] = cursorAdvance(g.coarse[4], ci);
    if constexpr ((Which & 0x40) != 0) e.C[6] = cursorAdvance(g.coarse[6], ci);
    if constexpr ((Which & 0x80) != 0) e.C[7] = cursorAdvance(g.coarse[7], ci);
}

// Puts the frame's cursors and counters on cell (r, c) and its first pixel.
void enterCell(Codex& e, const SkeletonCells& g, int r, int c, std::ptrdiff_t first, int cellX, int cellY) {
    e.x = c;
    e.y = r;
    e.fineX = cellX;
    e.fineY = cellY;
    e.F[0] = cursorAdvance(g.worked, first);
    e.F[1] = cursorAdvance(g.other, first);
}

// Leaves the counters and the set-up cursors where the frame's visitor
// leaves them after the last cell.
void endSkeletonCells(Codex& e, const SkeletonCells& g) {
    if (g.wc > 0 && g.hc > 0) {
        int cellX = 0, cellY = 0;
        g.first(g.hc - 1, g.wc - 1, cellX, cellY);
        e.x = g.wc - 1;
        e.y = g.hc - 1;
        e.fineX = cellX;
        e.fineY = cellY;
    }
    e.visitedCount += std::int64_t(g.wc) * g.hc;
    const std::ptrdiff_t fineEnd = std::ptrdiff_t(g.wf) * SkeletonCells::f * g.hc;
    e.F[0] = cursorAdvance(g.worked, fineEnd);
    e.F[1] = cursorAdvance(g.other, fineEnd);
    pointCoarse<0xDF>(e, g, std::ptrdiff_t(g.wc) * g.hc);  // C0..C4, C6, C7
    e.resetCallbacks();
}

// The cell visit with the stage's operations called directly. Of the coarse
// cursors skeletonPlanes sets up only those in Reads (bit i: C[i]) are
// pointed at the cell.
template <unsigned Reads, bool (*Start)(Codex&), void (*Pixel)(Codex&), void (*End)(Codex&)>
void visitSkeletonCells(Codex& e) {
    constexpr int f = SkeletonCells::f;
    const SkeletonCells g = beginSkeletonCells(e);
    for (int r = 0; r < g.hc; ++r) {
        for (int c = 0; c < g.wc; ++c) {
            const std::ptrdiff_t ci = std::ptrdiff_t(r) * g.wc + c;
            int cellX = 0, cellY = 0;
            const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
            enterCell(e, g, r, c, first, cellX, cellY);
            pointCoarse<Reads>(e, g, ci);
            if constexpr (Start != nullptr)
                if (!Start(e)) continue;
            for (int i = 0; i < f; ++i) {
                e.fineY = cellY + i;
                for (int j = 0; j < f; ++j) {
                    e.fineX = cellX + j;
                    const std::ptrdiff_t at = first + std::ptrdiff_t(i) * g.wf + j;
                    e.F[0] = cursorAdvance(g.worked, at);
                    e.F[1] = cursorAdvance(g.other, at);
                    if constexpr (Pixel != nullptr) Pixel(e);
                }
            }
            enterCell(e, g, r, c, first, cellX, cellY);
            if constexpr (End != nullptr) End(e);
        }
    }
    endSkeletonCells(e, g);
}

// The pass of an operation that acts only on pixels holding Code, in cell
// order. Eight or four whole cells none of whose pixels holds it are passed
// over by one test of sixteen or eight bytes on each of their two rows: no operation runs
// there, so nothing there can change before the visit leaves them.
template <int Code, void (*Pixel)(Codex&)>
void visitCellsHolding(Codex& e) {
    constexpr int f = SkeletonCells::f;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto holdsCode = [](const std::uint8_t* row) {
        std::uint64_t v;
        std::memcpy(&v, row, sizeof v);
        v ^= kOnes * Code;  // bytes holding Code become zero
        return ((v - kOnes) & ~v & kHighs) != 0;
    };
    const SkeletonCells g = beginSkeletonCells(e);
    for (int r = 0; r < g.hc; ++r) {
        for (int c = 0; c < g.wc; ++c) {
            int cellX = 0, cellY = 0;
            const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
            const std::uint8_t* p = g.worked + first;
#if defined(__SSE2__)
            // Eight cells, sixteen bytes of each of their two rows.
            if ((c & 7) == 0 && cellX + 8 * f <= g.wf) {
                const __m128i code = _mm_set1_epi8(static_cast<char>(Code));
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g.wf));
                if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(upper, code), _mm_cmpeq_epi8(lower, code))) == 0) {
                    c += 7;
                    continue;
                }
            }
#endif
            if ((c & 3) == 0 && cellX + 4 * f <= g.wf && !holdsCode(p) && !holdsCode(p + g.wf)) {
                c += 3;
                continue;
            }
            if (p[0] != Code && p[1] != Code && p[g.wf] != Code && p[g.wf + 1] != Code) continue;
            enterCell(e, g, r, c, first, cellX, cellY);
            pointCoarse<0x50>(e, g, std::ptrdiff_t(r) * g.wc + c);  // C4, C6
            for (int i = 0; i < f; ++i) {
                e.fineY = cellY + i;
                for (int j = 0; j < f; ++j) {
                    e.fineX = cellX + j;
                    const std::ptrdiff_t at = first + std::ptrdiff_t(i) * g.wf + j;
                    if (g.worked[at] != Code) continue;
                    e.F[0] = g.worked + at;
                    e.F[1] = g.other + at;
                    Pixel(e);
                }
            }
            enterCell(e, g, r, c, first, cellX, cellY);
        }
    }
    endSkeletonCells(e, g);
}

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteLow7 = 0x7F7F7F7F7F7F7F7Full;

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether any of the eight bytes at p has a bit of `bits` set.
bool anyByteHas(const std::uint8_t* p, std::uint8_t bits) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return (v & (0x0101010101010101ull * bits)) != 0;
}

// Whether any of the eight bytes at p holds a skeleton code (0..7).
bool anySkeletonByte(const std::uint8_t* p) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    v &= 0xF8F8F8F8F8F8F8F8ull;  // bytes 0..7 become zero
    // The high bit of a byte is set where the byte is not zero.
    const std::uint64_t nonZero = (((v & kLow7) + kLow7) | v) & ~kLow7;
    return nonZero != ~kLow7;
}

#if defined(__SSE2__)
// 0xFF in each byte of v that holds a code of at most Max (Max + 1 a power
// of two), else 0.
template <int Max>
__m128i codesAtMost(__m128i v) {
    static_assert((Max & (Max + 1)) == 0, "Max + 1 a power of two");
    return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(~Max))), _mm_setzero_si128());
}

// Bytes 0..7: byte k is 0xFF when byte 2k or 2k + 1 of v (each 0 or 0xFF)
// is, else 0: the eight cells of sixteen pixel columns.
__m128i anyOfPairs(__m128i v) {
    const __m128i pairs = _mm_and_si128(_mm_or_si128(v, _mm_srli_epi16(v, 8)), _mm_set1_epi16(0x00FF));
    return _mm_packus_epi16(pairs, pairs);
}
#endif

// The kMarkChanges pass as a plain loop: blockHasFlag20 and markChange read
// and write only the cell's flags and compare the two planes, so the cells
// do not depend on each other. Eight cells none of which has flag 0x20 are
// passed over by one test, and eight whole cells (with SSE2) are marked at
// once.
void markChangesPass(Codex& e) {
    const SkeletonCells g = beginSkeletonCells(e);
    const std::uint8_t* flags = g.coarse[0];
    std::uint8_t* classes = g.coarse[2];
    for (int r = 0; r < g.hc; ++r) {
        for (int c = 0; c < g.wc; ++c) {
            const std::ptrdiff_t ci = std::ptrdiff_t(r) * g.wc + c;
            // Most runs of eight have no acting cell at all: one test, and
            // neither plane is read nor the classes rewritten.
            if ((c & 7) == 0 && c + 8 <= g.wc && !anyByteHas(flags + ci, 0x20)) {
                c += 7;
                continue;
            }
#if defined(__SSE2__)
            if ((c & 7) == 0 && c + 8 <= g.wc && 2 * c + 16 <= g.wf) {
                int cellX = 0, cellY = 0;
                const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
                auto row = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
                const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(row(g.worked + first), row(g.other + first)),
                                                   _mm_cmpeq_epi8(row(g.worked + first + g.wf), row(g.other + first + g.wf)));
                std::uint64_t differs;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&differs),
                                 anyOfPairs(_mm_xor_si128(same, _mm_set1_epi8(char(0xFF)))));
                const std::uint64_t cls = load8(classes + ci);
                // Bit 0x20 of a byte: flag 0x20 set, class not held (0x10).
                const std::uint64_t acting = load8(flags + ci) & ~(cls << 1) & (kByteOnes * 0x20);
                const std::uint64_t marked = cls | (acting & differs);
                std::memcpy(classes + ci, &marked, sizeof marked);
                c += 7;
                continue;
            }
#endif
            if (!(flags[ci] & 0x20) || (classes[ci] & 0x10)) continue;
            int cellX = 0, cellY = 0;
            const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
            const std::uint8_t* p = g.worked + first;
            const std::uint8_t* o = g.other + first;
            // The cell's two rows of both planes, two bytes each, compared at once.
            std::uint16_t pu, pl, ou, ol;
            std::memcpy(&pu, p, 2);
            std::memcpy(&pl, p + g.wf, 2);
            std::memcpy(&ou, o, 2);
            std::memcpy(&ol, o + g.wf, 2);
            if (((pu ^ ou) | (pl ^ ol)) != 0) classes[ci] |= 0x20;
        }
    }
    endSkeletonCells(e, g);
}

// The kMarkEndsNearFrame pass: every cell is marked and counts its skeleton
// pixels; only at ridge ends and junctions does classifyEndNearFrame, which
// changes no skeleton pixel, run with the visit's cursors. Eight cells
// (with SSE2) without a ridge end or junction are marked and given their
// count marks at once, four without a skeleton pixel likewise, and any
// other cell without a ridge end or junction only counts its skeleton
// pixels.
void markEndsNearFramePass(Codex& e) {
    constexpr int f = SkeletonCells::f;
    const SkeletonCells g = beginSkeletonCells(e);
    SkeletonState& s = e.skeleton;
    for (int r = 0; r < g.hc; ++r) {
        for (int c = 0; c < g.wc; ++c) {
            const std::ptrdiff_t ci = std::ptrdiff_t(r) * g.wc + c;
            int cellX = 0, cellY = 0;
            const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
#if defined(__SSE2__)
            if ((c & 7) == 0 && c + 8 < g.wc && cellX + 8 * f <= g.wf) {
                // Eight cells, sixteen bytes of each of their two rows. Without
                // a ridge end or junction among them, each is marked and given
                // its count's mark at once.
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.worked + first));
                const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.worked + first + g.wf));
                if (_mm_movemask_epi8(_mm_or_si128(codesAtMost<1>(upper), codesAtMost<1>(lower))) == 0) {
                    const std::uint64_t marked = load8(g.coarse[2] + ci) | kByteOnes * 0x04;
                    std::memcpy(g.coarse[2] + ci, &marked, sizeof marked);
                    const __m128i skeleton = _mm_or_si128(codesAtMost<7>(upper), codesAtMost<7>(lower));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(g.coarse[7] + ci), anyOfPairs(skeleton));
                    c += 7;
                    continue;
                }
            }
#endif
            if ((c & 3) == 0 && c + 4 < g.wc && cellX + 4 * f <= g.wf && !anySkeletonByte(g.worked + first) &&
                !anySkeletonByte(g.worked + first + g.wf)) {
                for (int i = 0; i < 4; ++i) {
                    g.coarse[2][ci + i] |= 0x04;
                    g.coarse[7][ci + i] = 0;
                }
                c += 3;
                continue;
            }
            g.coarse[2][ci] |= 0x04;
            const std::uint8_t* p = g.worked + first;
            const int a = p[0], b = p[1], d = p[g.wf], h = p[g.wf + 1];
            if (a > 1 && b > 1 && d > 1 && h > 1) {
                // No ridge end or junction: the cell only counts its skeleton pixels.
                const int count = int(a <= 7) + int(b <= 7) + int(d <= 7) + int(h <= 7);
                g.coarse[7][ci] = count ? 255 : 0;
                s.blockPixels = count;
                continue;
            }
            int count = 0;
            for (int i = 0; i < f; ++i) {
                for (int j = 0; j < f; ++j) {
                    const std::ptrdiff_t at = first + std::ptrdiff_t(i) * g.wf + j;
                    const int code = g.worked[at];
                    if (code > 7) continue;
                    if (code > 1) {
                        ++count;
                        continue;
                    }
                    enterCell(e, g, r, c, first, cellX, cellY);
                    pointCoarse<0x9C>(e, g, ci);  // C2, C3, C4, C7
                    e.fineX = cellX + j;
                    e.fineY = cellY + i;
                    e.F[0] = g.worked + at;
                    e.F[1] = g.other + at;
                    s.blockPixels = count;
                    classifyEndNearFrame(e);
                    count = s.blockPixels;
                }
            }
            g.coarse[7][ci] = count ? 255 : 0;
            s.blockPixels = count;
        }
    }
    endSkeletonCells(e, g);
}

// The first level-0 pixel of every cell of g, complemented for the cells
// with a pixel on the level's edge (see SkeletonState::cellFirst).
const std::int32_t* cellFirstOffsets(SkeletonState& s, const SkeletonCells& g) {
    const int sizes[4] = {g.wf, g.hf, g.wc, g.hc};
    if (!std::equal(sizes, sizes + 4, s.cellFirstSizes) || s.cellFirst.size() != std::size_t(g.wc) * g.hc) {
        s.cellFirst.resize(std::size_t(g.wc) * g.hc);
        for (int r = 0; r < g.hc; ++r)
            for (int c = 0; c < g.wc; ++c) {
                int cellX = 0, cellY = 0;
                const auto first = static_cast<std::int32_t>(g.first(r, c, cellX, cellY));
                const bool inner = cellX > 0 && cellY > 0 && cellX + 2 < g.wf && cellY + 2 < g.hf;
                s.cellFirst[std::size_t(r) * g.wc + c] = inner ? first : ~first;
            }
        std::copy(sizes, sizes + 4, s.cellFirstSizes);
    }
    return s.cellFirst.data();
}

// The kThin pass over the listed cells only (raster order), which must be
// exactly those blockIsRidgeClass accepts: at every other cell the pass only
// clears the block change flag. Puts the cells it changed in `changed`.
void thinCells(Codex& e, const std::vector<int>& cells, std::vector<int>& changed) {
    const SkeletonCells g = beginSkeletonCells(e);
    const Level& L = e.level[0];
    SkeletonState& s = e.skeleton;
    const std::int32_t* const firsts = cellFirstOffsets(s, g);
    changed.clear();
    for (const int ci : cells) {
        const std::int32_t at = firsts[ci];
        if (at >= 0) {
            // All four pixels strictly inside: their changes are gathered and
            // marked once for the cell.
            std::uint8_t* const worked = g.worked + at;
            std::uint8_t* const other = g.other + at;
            int changedInside = 0;
            auto pixel = [&](std::ptrdiff_t p) {
                if (worked[p] > 7)
                    other[p] = 128;  // what the classification does there
                else
                    changedInside |= classifyInside(L, worked + p, other + p);
            };
            pixel(0);
            pixel(1);
            pixel(g.wf);
            pixel(g.wf + 1);
            s.blockChanged = changedInside;
            s.passChanged |= changedInside;  // 0 or 1, set once anything changed
            g.coarse[1][ci] = static_cast<std::uint8_t>(changedInside);
            if (changedInside) changed.push_back(ci);
            continue;
        }
        const int r = ci / g.wc, c = ci - r * g.wc;
        int cellX = 0, cellY = 0;
        const std::ptrdiff_t first = g.first(r, c, cellX, cellY);
        s.blockChanged = 0;
        std::uint8_t* const worked = g.worked + first;
        std::uint8_t* const other = g.other + first;
        auto pixel = [&](std::ptrdiff_t p, int x, int y) {
            if (worked[p] > 7)
                other[p] = 128;
            else
                classifyEdgePixel(e, L, worked + p, other + p, x, y);
        };
        pixel(0, cellX, cellY);
        pixel(1, cellX + 1, cellY);
        pixel(g.wf, cellX, cellY + 1);
        pixel(g.wf + 1, cellX + 1, cellY + 1);
        g.coarse[1][ci] = static_cast<std::uint8_t>(s.blockChanged);
        if (s.blockChanged) changed.push_back(ci);
    }
    // The last cell of the visit leaves its flag.
    if (cells.empty() || cells.back() != g.wc * g.hc - 1) s.blockChanged = 0;
    endSkeletonCells(e, g);
}

bool isRidgeClassCell(std::uint8_t cls) {
    const int c = cls & 0x1B;
    return c == 2 || c == 8;
}

// The frame's counters of a visit of level 1 alone.
void setUpLevelOneVisit(Codex& e) {
    const Level& L = e.level[1];
    e.visitedLevel = e.fineLevel = e.coarseLevel = 1;
    e.width = L.width;
    e.height = L.height;
    for (int d = 0; d < 8; ++d) e.neighbourOffset[d] = L.step[d].offset;
    e.createdPlanes = 0;
}

// Where markUnchangedCells leaves the frame's counters and cursors.
void endUnchangedMarks(Codex& e, std::uint8_t* changes, std::uint8_t* classes) {
    const Level& L = e.level[1];
    setUpLevelOneVisit(e);
    e.x = L.width;
    e.y = L.height;
    e.fineX = L.width - 1;
    e.fineY = L.height - 1;
    e.visitedCount += std::int64_t(L.width) * L.height;
    e.C[1] = changes + L.size;
    e.C[2] = classes + L.size;
    e.resetCallbacks();
}

// Appends the open cells (0x01 and 0x10 clear) among cells begin..end - 1
// in raster order to `open`, and those of them of ridge class to `pass`.
void appendOpenCells(const std::uint8_t* classes, int begin, int end, std::vector<int>& open,
                     std::vector<int>& pass) {
    auto take = [&](int ci) {
        if ((classes[ci] & 0x11) != 0) return;
        open.push_back(ci);
        if (isRidgeClassCell(classes[ci])) pass.push_back(ci);
    };
    int ci = begin;
    for (; ci + 8 <= end; ci += 8) {
        // Bit 0 of a byte: the cell is open (bits 0 and 4 of its class clear).
        const std::uint64_t v = load8(classes + ci);
        for (std::uint64_t open = ~(v | v >> 4) & kByteOnes; open; open &= open - 1)
            take(ci + __builtin_ctzll(open) / 8);
    }
    for (; ci < end; ++ci) take(ci);
}

// The open cells of the whole level.
void listOpenCells(const Level& L, const std::uint8_t* classes, std::vector<int>& open, std::vector<int>& pass) {
    open.clear();
    pass.clear();
    appendOpenCells(classes, 0, L.size, open, pass);
}

// to[i] |= from[i] for n bytes.
void orRow(std::uint8_t* to, const std::uint8_t* from, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = load8(to + i) | load8(from + i);
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i) to[i] |= from[i];
}

// markUnchangedCells over the whole level, eight cells at a time: the change
// flags of each cell's 3 x 3 neighbourhood (none outside the level) are
// or-ed together, first down the columns into `work`, then along the row.
void markUnchangedRows(const Level& L, const std::uint8_t* changes, std::uint8_t* classes,
                       std::vector<std::uint8_t>& work) {
    const int w = L.width;
    work.assign(static_cast<std::size_t>(w) + 2, 0);
    std::uint8_t* column = work.data() + 1;  // column[-1] and column[w] stay zero
    for (int y = 0; y < L.height; ++y) {
        const std::uint8_t* c = changes + std::ptrdiff_t(y) * w;
        std::memcpy(column, c, static_cast<std::size_t>(w));
        if (y > 0) orRow(column, c - w, w);
        if (y + 1 < L.height) orRow(column, c + w, w);
        std::uint8_t* row = classes + std::ptrdiff_t(y) * w;
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            const std::uint64_t near = load8(column + x - 1) | load8(column + x) | load8(column + x + 1);
            const std::uint64_t cls = load8(row + x);
            const std::uint64_t changed = (((near & kByteLow7) + kByteLow7) | near) & ~kByteLow7;
            const std::uint64_t unchanged = (~changed & ~kByteLow7) >> 7;
            const std::uint64_t held = ((cls >> 4) & kByteOnes) * 0xFF;
            const std::uint64_t marked = (cls & ~kByteOnes) | unchanged;
            const std::uint64_t out = (cls & held) | (marked & ~held);
            std::memcpy(row + x, &out, sizeof out);
        }
        for (; x < w; ++x) {
            std::uint8_t& cls = row[x];
            if (cls & 0x10) continue;
            const bool unchanged = (column[x - 1] | column[x] | column[x + 1]) == 0;
            cls = static_cast<std::uint8_t>(unchanged ? (cls | 0x01) : (cls & ~0x01));
        }
    }
}

// markUnchangedCells after a pass over the whole level when, before the pass,
// the unmarked cells (bit 0x01 clear, 0x10 clear) were exactly
// e.skeleton.openCells and the change flags were set only at the cells that
// pass changed: every unmarked cell is marked, then the cells next to a
// change are unmarked again, as a full re-marking would leave them. Also
// lists the cells the next pass visits: those unmarked again are now the
// only open cells, so they are listed from a bitmap of the cells next to a
// change, row by row in raster order.
void remarkAroundChanges(Codex& e, std::uint8_t* changes, std::uint8_t* classes) {
    const Level& L = e.level[1];
    SkeletonState& s = e.skeleton;
    for (const int ci : s.openCells) classes[ci] |= 0x01;
    const int w = L.width;
    const int words = (w + 63) / 64;
    std::vector<std::uint64_t>& near = s.nearChanges;
    if (s.nearChangesDirty || near.size() != std::size_t(words) * L.height)
        near.assign(std::size_t(words) * L.height, 0);
    // Set until every row is read and cleared: a push_back that throws would
    // leave bits in the rows not yet read.
    s.nearChangesDirty = true;
    int rowsBegin = L.height, rowsEnd = 0;  // rows holding bits
    for (const int ci : s.changedCells) {
        const int y = ci / w, x = ci - y * w;
        const int x0 = x > 0 ? x - 1 : 0, x1 = x + 1 < w ? x + 1 : x;
        const int y0 = y > 0 ? y - 1 : 0, y1 = y + 1 < L.height ? y + 1 : y;
        // Cells x0..x1 (two or three) as a run of bits, which may reach into
        // the next word.
        const std::uint64_t run = (std::uint64_t(2) << (x1 - x0)) - 1;
        const int word = x0 >> 6, shift = x0 & 63;
        const bool spills = shift + (x1 - x0) >= 64;
        for (int r = y0; r <= y1; ++r) {
            std::uint64_t* row = near.data() + std::size_t(r) * words + word;
            row[0] |= run << shift;
            if (spills) row[1] |= run >> (64 - shift);
        }
        rowsBegin = std::min(rowsBegin, y0);
        rowsEnd = std::max(rowsEnd, y1 + 1);
    }
    s.openCells.clear();
    s.passCells.clear();
    for (int r = rowsBegin; r < rowsEnd; ++r) {
        std::uint64_t* row = near.data() + std::size_t(r) * words;
        for (int j = 0; j < words; ++j) {
            for (std::uint64_t bits = row[j]; bits; bits &= bits - 1) {
                const int ci = r * w + j * 64 + __builtin_ctzll(bits);
                const std::uint8_t cls = classes[ci];
                if (cls & 0x10) continue;  // held: stays as it is, never open
                classes[ci] = static_cast<std::uint8_t>(cls & ~0x01);
                s.openCells.push_back(ci);
                if (isRidgeClassCell(classes[ci])) s.passCells.push_back(ci);
            }
            row[j] = 0;
        }
    }
    s.nearChangesDirty = false;
    endUnchangedMarks(e, changes, classes);
}

}  // namespace

void runSkeletonPass(Codex& e, SkeletonPass pass) {
    switch (pass) {
    case SkeletonPass::kThin:
        visitSkeletonCells<0x06, blockIsRidgeClass, classifySkeletonPixel, storeBlockChange>(e);
        break;
    case SkeletonPass::kPruneEnds:
        visitCellsHolding<kRidgeEnd, pruneFromEnd>(e);
        break;
    case SkeletonPass::kResolveCrossings:
        visitCellsHolding<kJunction, resolveCrossings>(e);
        break;
    case SkeletonPass::kBridgeEnds:
        visitCellsHolding<kRidgeEnd, bridgeFromEnd>(e);
        break;
    case SkeletonPass::kMarkChanges:
        markChangesPass(e);
        break;
    case SkeletonPass::kMarkEndsNearFrame:
        markEndsNearFramePass(e);
        break;
    }
}

void markUnchangedCells(Codex& e, std::uint8_t* changes, std::uint8_t* classes) {
    const Level& L = e.level[1];
    if (e.x0 <= 0 && e.y0 <= 0 && e.x1 >= L.width - 1 && e.y1 >= L.height - 1) {
        markUnchangedRows(L, changes, classes, e.skeleton.rowWork);
        endUnchangedMarks(e, changes, classes);
        return;
    }
    setUpLevelOneVisit(e);
    const int w = L.width;
    for (int y = 0; y < L.height; ++y) {
        e.y = e.fineY = y;
        const bool innerRow = y > 0 && y < L.height - 1;
        for (int x = 0; x < w; ++x) {
            if (x < e.x0 || x > e.x1 || y < e.y0 || y > e.y1) continue;
            const std::ptrdiff_t i = std::ptrdiff_t(y) * w + x;
            if (innerRow && x > 0 && x < w - 1) {
                // Off the level's edge every neighbour exists: the same test
                // without the inside checks.
                std::uint8_t& cls = classes[i];
                if (cls & 0x10) continue;
                const std::uint8_t* c = changes + i;
                const bool unchanged =
                    (c[0] | c[-w - 1] | c[-w] | c[-w + 1] | c[-1] | c[1] | c[w - 1] | c[w] | c[w + 1]) == 0;
                cls = static_cast<std::uint8_t>(unchanged ? (cls | 0x01) : (cls & ~0x01));
                continue;
            }
            e.x = e.fineX = x;
            e.C[1] = changes + i;
            e.C[2] = classes + i;
            markUnchanged(e);
        }
    }
    endUnchangedMarks(e, changes, classes);
}

int thinUntilStable(Codex& e, std::uint8_t* changes, std::uint8_t* classes, int cap) {
    const Level& L = e.level[1];
    SkeletonState& s = e.skeleton;
    std::memset(changes, 0, static_cast<std::size_t>(L.size));
    spreadChanges(e, 1);
    // The lists stand for the whole level; under a narrower window every
    // pass visits and re-marks in full.
    const bool lists = e.x0 <= 0 && e.y0 <= 0 && e.x1 >= L.width - 1 && e.y1 >= L.height - 1;
    // Every ridge-class cell, each of a run of eight written in place and
    // kept by counting it (a write lands at most on the cell's own index).
    s.passCells.resize(std::size_t(L.size));
    int* const listed = s.passCells.data();
    int count = 0;
    int ci = 0;
    for (; ci + 8 <= L.size; ci += 8) {
        // A ridge-class cell has bit 0x02 or 0x08.
        if ((load8(classes + ci) & (kByteOnes * 0x0A)) == 0) continue;
        for (int k = 0; k < 8; ++k) {
            listed[count] = ci + k;
            count += isRidgeClassCell(classes[ci + k]);
        }
    }
    for (; ci < L.size; ++ci) {
        listed[count] = ci;
        count += isRidgeClassCell(classes[ci]);
    }
    s.passCells.resize(std::size_t(count));
    for (int pass = 1;; ++pass) {
        if (pass > cap) throw kThinningDoesNotSettle;
        s.passChanged = 0;
        if (!lists) {
            runSkeletonPass(e, SkeletonPass::kThin);
            markUnchangedCells(e, changes, classes);
        } else if (pass == 1) {
            thinCells(e, s.passCells, s.changedCells);
            markUnchangedCells(e, changes, classes);
            listOpenCells(L, classes, s.openCells, s.passCells);
        } else {
            thinCells(e, s.passCells, s.changedCells);
            remarkAroundChanges(e, changes, classes);
        }
        s.workOnThree = !s.workOnThree;
        if (!s.passChanged) return pass;
    }
}

}  // namespace dy6t
