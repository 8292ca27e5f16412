// Block orientation: ridge orientation per 8 x 8 block from paired crest and
// valley walks in the four directional planes, smoothed by neighbour votes,
// with Poincare marks; rounds of shorter walks refine the blocks around the
// singular ones.
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/stages/BlockOrientation.h"

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/RingPoints.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

// Walk lengths per round for axes 0 and 2, and 1 and 3; a sixth round has
// length 0, which ends the loop.
constexpr int kRounds = 5;
constexpr int kWalkLength[kRounds][2] = {{11, 8}, {9, 6}, {8, 6}, {7, 5}, {6, 4}};
constexpr int kContrastOffset = 7;
// A paired walk's contrast v over g steps as a strength byte.
inline int contrastStrength(int v, int g) { return clampInt((v + g / 2) / g + kContrastOffset, 0, 255); }
constexpr int kNeighbourCoreAngle = 130;

struct BlockPlanes {
    std::uint8_t* best;          // 32
    std::uint8_t* fitted;        // 33
    std::uint8_t* bestStrength;  // 112
    std::uint8_t* fitStrength;   // 113
    std::uint8_t* state;         // 160
    std::uint8_t* coreDir;       // 37
    std::uint8_t* axisAngle[4];  // 38..41
    std::uint8_t* axisStrength[4];
    const std::uint8_t* gradient;  // plane 9 + t at level 0
    const AxisWalkTable* table;    // the chooser tables of planes 9..12
    // Where the last measure by table leaves the walker: it is left there
    // once the blocks of an axis are measured, as nothing reads it before.
    TableWalkEnd lastEnd;
    bool walkerPending = false;
    // Blocks the tables take, waiting for companions to be measured with.
    int waiting = 0;
    std::ptrdiff_t waitingIndex[kBlocksAtOnce] = {};
    int waitingX[kBlocksAtOnce] = {}, waitingY[kBlocksAtOnce] = {};
    const RingOffsets* ring;  // the vote ring of the eight neighbours
    // The sums of the last ring vote: the engine's vote arrays take them when
    // the stage ends, as if every vote had gone through them.
    int lastX[8] = {}, lastY[8] = {};
    bool voted = false;
    int axis = 0;
    int walk = 0;
    int width = 0;
    int height = 0;
};

struct WalkWork {
    std::vector<std::uint8_t> chooser;  // four level-0 tables
    AxisWalkTable axis[4];
};

std::ptrdiff_t at(const BlockPlanes& b, int x, int y) { return static_cast<std::ptrdiff_t>(y) * b.width + x; }

bool onBorder(const BlockPlanes& b, int x, int y) {
    return x == 0 || y == 0 || x == b.width - 1 || y == b.height - 1;
}

void placeWalker(Codex& e, std::uint8_t* p, std::uint8_t* q0, int x, int y) {
    e.P = p;
    e.Q[0] = q0;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
}

// Paired walk from the current leading cursor with `companion` in the pair
// slot; the strength of the contrast and the orientation of the path.
void pairedMeasure(Codex& e, const SavedCursor& lead, const SavedCursor& companion, int d, int g, bool byValley,
                   int& strength, int& orientation) {
    e.P = lead.cursor;
    e.px = lead.x;
    e.py = lead.y;
    e.saved[kPairSlot] = companion;
    const int v = byValley ? pairedWalkByValley(e, d, g, false, 0) : pairedWalkByCrest(e, d, g, false, 0);
    strength = contrastStrength(v, g);
    orientation = vectorAngle(lead.x - e.px, lead.y - e.py) % 180;
}

// The last of the strongest is the axis's entry (the axis's running best
// starts from 0, below every strength) and, if it reaches the block's best so
// far, the block's too: the block's own running best, starting there, ends on
// the same candidate.
void takeAxisCandidates(BlockPlanes& b, std::ptrdiff_t i, const AxisCandidates& c) {
    const int k = strongestCandidate(c);
    const int strength = c.strength[k], angle = c.orientation[k];
    b.axisAngle[b.axis][i] = static_cast<std::uint8_t>(angle);
    b.axisStrength[b.axis][i] = static_cast<std::uint8_t>(strength);
    if (strength >= b.bestStrength[i]) {
        b.bestStrength[i] = b.fitStrength[i] = static_cast<std::uint8_t>(strength);
        b.best[i] = b.fitted[i] = static_cast<std::uint8_t>(angle);
    }
}

// Measures the blocks left waiting for companions one by one.
void measureWaitingBlocks(Codex& e, BlockPlanes& b) {
    for (int k = 0; k < b.waiting; ++k) {
        AxisCandidates c;
        measureAxisCandidatesByTable(e.level[0], b.gradient, b.table[b.axis], b.waitingX[k], b.waitingY[k], b.walk, c,
                                     b.lastEnd);
        b.walkerPending = true;
        takeAxisCandidates(b, b.waitingIndex[k], c);
    }
    b.waiting = 0;
}

// (cellX, cellY): the block's first level-0 pixel. Blocks the tables take are
// measured kBlocksAtOnce at a time, their walks side by side; a block's
// candidates touch only its own entries, so only the walker's state tells
// the order, and the walker is left where the last block's measure leaves it.
void measureAxisContrast(Codex& e, BlockPlanes& b, int x, int y, int cellX, int cellY) {
    const std::ptrdiff_t i = at(b, x, y);
    if (b.state[i] == blockstate::kExcluded) return;
    const int cx = cellX + 4, cy = cellY + 4;
    if (!tableWalksTake(e.level[0], cx, cy, b.walk)) {
        measureWaitingBlocks(e, b);
        AxisCandidates c;
        measureAxisCandidates(e, b.gradient, cx, cy, b.axis, b.walk, c);
        b.walkerPending = false;
        takeAxisCandidates(b, i, c);
        return;
    }
    b.waitingIndex[b.waiting] = i;
    b.waitingX[b.waiting] = cx;
    b.waitingY[b.waiting] = cy;
    if (++b.waiting < kBlocksAtOnce) return;
    b.waiting = 0;
    AxisCandidates c[kBlocksAtOnce];
    measureAxisCandidatesByTable(e.level[0], b.gradient, b.table[b.axis], b.waitingX, b.waitingY, b.walk, c, b.lastEnd);
    b.walkerPending = true;
    for (int k = 0; k < kBlocksAtOnce; ++k) takeAxisCandidates(b, b.waitingIndex[k], c[k]);
}

constexpr int kNeighbours = 8;

// The X and Y sums of vote::sectors<false> over a walk: in four lanes where
// there are vector registers (SectorLanes.h; the same whole numbers, summed
// in another order), else eight.
struct RingSums {
#if defined(__SSE2__)
    SectorLaneSums lanes;
    const vote::Tables& t = vote::tables();
    [[gnu::always_inline]] void add(int centre, int angle, int v, int w) {
        lanes.add<false>(sectorRow(centre, angle), t.weightPairs[w], t.lanes[v]);
    }
    void write(int X[8], int Y[8]) const { lanes.writeSums(X, Y); }
    void directions(int D[8], int centre) const { lanes.directions(D, centre); }
#else
    vote::SectorSums<> sums{vote::tables()};
    void add(int centre, int angle, int v, int w) { sums.add(vote::voteRow(centre, angle), v, w); }
    void write(int X[8], int Y[8]) const { sums.write(X, Y); }
    void directions(int D[8], int centre) const { sums.directions(D, centre); }
#endif
};

// The sector sums of the ring walk (ring's level, size 0) around block
// (x, y) of level L, which holds it, over direction bytes v and weights w
// (both at the centre), as the sector vote adds them to cleared vote arrays
// with the centre *v; the walker is not touched.
[[gnu::always_inline]] inline RingSums ringSums(const Level& L, const RingOffsets& ring, const std::uint8_t* v,
                                                const std::uint8_t* w, int x, int y) {
    const int centre = v[0];
    RingSums sums;
    if (ring.count == kNeighbours && ring.keepsOffFrame(x, y)) {
#pragma GCC unroll 8
        for (int k = 0; k < kNeighbours; ++k) {
            const std::ptrdiff_t o = ring.offset[k];
            sums.add(centre, ring.angle[k], v[o], w[o]);
        }
    } else {
        forEachRingEntry(L, x, y, ring.size, 0, ring.count, [&](const RingStep& s, int k) {
            sums.add(centre, ring.angle[k], v[s.offset], w[s.offset]);
            return true;
        });
    }
    return sums;
}

// The same with the walker (P, Q0, px, py) moved from the centre to where
// the walk leaves it; a centre off the level takes the walk itself.
[[gnu::always_inline]] inline RingSums sumRingSectors(Codex& e, const RingOffsets& ring, const std::uint8_t* v,
                                                      const std::uint8_t* w, int x, int y) {
    if (ring.holds(x, y)) {
        const RingSums sums = ringSums(e.level[ring.level], ring, v, w, x, y);
        ring.moveWalkerToEnd<1>(e, 1);
        return sums;
    }
    const int centre = v[0];
    RingSums sums;
    forRingPoints<1>(e, ring, x, y, [&](int k, std::ptrdiff_t o) { sums.add(centre, ring.angle[k], v[o], w[o]); });
    return sums;
}

// A pass of ring votes over orientation plane `dir` weighted by `weight`:
// for every block `take` accepts, the eight sector orientations D of the
// vote of its eight neighbours, handed to finish(i, x, y, D). A block's sums,
// orientations, fit and pick form one chain of dependent steps, so the
// blocks go two at a time, their votes side by side. A block's finish
// writes only its own entries, in planes no vote of the pass reads, and
// take reads only the block's own; so only the walker and the last sums
// tell the order, and they are left as the last block's ring walk leaves
// them (the engine's vote arrays take the sums when the stage ends).
template <class Take, class Finish>
[[gnu::flatten]] void ringVotePass(Codex& e, BlockPlanes& b, std::uint8_t* dir, std::uint8_t* weight, Take take,
                                   Finish finish) {
    const Level& L3 = e.level[3];
    const RingOffsets& ring = *b.ring;
    int waitingX = -1, waitingY = -1;
    int lastX = -1, lastY = -1;
    forEachBlock(e, false, [&](int x, int y) {
        const std::ptrdiff_t i = at(b, x, y);
        if (!take(i)) return;
        lastX = x;
        lastY = y;
        if (waitingX < 0) {
            waitingX = x;
            waitingY = y;
            return;
        }
        const std::ptrdiff_t first = at(b, waitingX, waitingY);
        const RingSums sums0 = ringSums(L3, ring, dir + first, weight + first, waitingX, waitingY);
        const RingSums sums1 = ringSums(L3, ring, dir + i, weight + i, x, y);
        int D0[8], D1[8];
        sums0.directions(D0, dir[first]);
        sums1.directions(D1, dir[i]);
        sums1.write(b.lastX, b.lastY);
        finish(first, waitingX, waitingY, D0);
        finish(i, x, y, D1);
        waitingX = -1;
    });
    if (waitingX >= 0) {
        const std::ptrdiff_t i = at(b, waitingX, waitingY);
        const RingSums sums = ringSums(L3, ring, dir + i, weight + i, waitingX, waitingY);
        int D[8];
        sums.directions(D, dir[i]);
        sums.write(b.lastX, b.lastY);
        finish(i, waitingX, waitingY, D);
    }
    if (lastX < 0) return;
    const std::ptrdiff_t i = at(b, lastX, lastY);
    placeWalker(e, dir + i, weight + i, lastX, lastY);
    e.voteCentre = dir[i];
    ring.moveWalkerToEnd<1>(e, 1);
    b.voted = true;
}

// pickAlignedCandidate of the four axes' entries of block i; for an
// orientation byte (every orientation here is one) the pick reads the axis
// planes at i itself, with no pointers to the entries formed first.
void pickAxis(BlockPlanes& b, std::ptrdiff_t i, int a, std::uint8_t* outDir, std::uint8_t* outStrength) {
    if (static_cast<unsigned>(a) < 256u) {
        const AlignedPick p = pickAlignedByte(b.axisAngle, b.axisStrength, i, a);
        if (p.index >= 0) {
            outDir[i] = b.axisAngle[p.index][i];
            outStrength[i] = b.axisStrength[p.index][i];
        }
        return;
    }
    const std::uint8_t* dir[4];
    const std::uint8_t* str[4];
    for (int t = 0; t < 4; ++t) {
        dir[t] = b.axisAngle[t] + i;
        str[t] = b.axisStrength[t] + i;
    }
    pickAlignedCandidate(dir, str, a, outDir + i, outStrength + i);
}

// The vote of the fitted orientations picks each block's best axis.
void voteOrientations(Codex& e, BlockPlanes& b) {
    ringVotePass(
        e, b, b.fitted, b.fitStrength, [&](std::ptrdiff_t i) { return b.state[i] != blockstate::kExcluded; },
        [&](std::ptrdiff_t i, int, int, const int D[8]) {
            const int f = fitOrientation(D, b.fitted[i], poincareSum(D));
            pickAxis(b, i, f, b.best, b.bestStrength);
        });
}

void fitBlockOrientation(BlockPlanes& b, std::ptrdiff_t i, int x, int y, const int D[8]) {
    const int a = poincareSum(D);
    const int f = fitOrientation(D, b.best[i], a);
    pickAxis(b, i, f, b.fitted, b.fitStrength);
    b.fitted[i] = static_cast<std::uint8_t>(f);
    if (onBorder(b, x, y)) return;
    const int type = a == -180 ? kDelta : a == 180 ? kCore : a == 360 ? kWhorl : 0;
    b.state[i] = static_cast<std::uint8_t>(type);
    if (type == kCore) b.coreDir[i] = static_cast<std::uint8_t>(singularDirection(D, b.best[i], kCore));
}

// The vote of the best orientations fits each block and marks its
// Poincare type.
void fitBlockOrientations(Codex& e, BlockPlanes& b) {
    ringVotePass(
        e, b, b.best, b.bestStrength,
        [&](std::ptrdiff_t i) {
            const int state = b.state[i];
            return state == 0 || state == kWhorl || state == kCore || state == kDelta;
        },
        [&](std::ptrdiff_t i, int x, int y, const int D[8]) { fitBlockOrientation(b, i, x, y, D); });
}

void excludeRegularBlocks(Codex& e, BlockPlanes& b, int x, int y) {
    const std::ptrdiff_t i = at(b, x, y);
    b.best[i] = b.fitted[i];
    b.bestStrength[i] = b.fitStrength[i];
    const int state = b.state[i];
    if (state == blockstate::kRegular) {
        placeWalker(e, b.state + i, b.coreDir + i, x, y);
        if (singularNeighbours(e, *b.ring, b.state, b.coreDir, x, y) == 0) {
            b.state[i] = blockstate::kExcluded;
        } else {
            b.bestStrength[i] = b.fitStrength[i] = 0;
        }
    } else if (state == kWhorl || state == kCore || state == kDelta) {
        // Zeroed strengths let the next round's shorter walks replace the
        // estimate around singular blocks.
        b.bestStrength[i] = b.fitStrength[i] = 0;
    }
}

void finishBlockOrientation(BlockPlanes& b, int x, int y) {
    const std::ptrdiff_t i = at(b, x, y);
    pickAxis(b, i, b.fitted[i], b.best, b.bestStrength);
    const int c = orientationDistance(b.best[i], b.fitted[i]);
    const int s = scaleSignedCos2(c, b.bestStrength[i]);
    b.fitStrength[i] = static_cast<std::uint8_t>(clampInt(s, kContrastOffset, 255));
}


}  // namespace

int singularNeighbours(Codex& e, const RingOffsets& ring, const std::uint8_t* state, const std::uint8_t* coreDir,
                       int x, int y) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * e.level[3].width + x;
    int n = 0;
    forRingPoints<1>(e, ring, x, y, [&](int k, std::ptrdiff_t o) {
        const int v = state[i + o];
        if (v == kWhorl || v == kDelta) {
            ++n;
        } else if (v == kCore) {
            int d = normaliseAngle(2 * coreDir[i + o]) - normaliseAngle(ring.angle[k]);
            if (d < 0) d = -d;
            if (d > 180) d = 360 - d;
            if (d >= kNeighbourCoreAngle) ++n;
        }
    });
    return n;
}

void ringSectorSums(Codex& e, const RingOffsets& ring, const std::uint8_t* dir, const std::uint8_t* weight, int x,
                    int y, int X[8], int Y[8]) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * e.level[3].width + x;
    sumRingSectors(e, ring, dir + i, weight + i, x, y).write(X, Y);
}

void measureAxisCandidatesStepwise(Codex& e, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                                   AxisCandidates& out) {
    const int W0 = e.level[0].width;
    std::uint8_t* centre = const_cast<std::uint8_t*>(gradient) + static_cast<std::ptrdiff_t>(cy) * W0 + cx;
    for (int s = 0; s <= 4; s += 4) {
        const int d = (axis + s) & 7, back = (d + 4) & 7;
        placeWalker(e, centre, nullptr, cx, cy);
        followCrest(e, d, g / 2 + 1, false, 0);
        followCrest(e, back, g, true, 0);
        const SavedCursor crestEnd{e.P, e.px, e.py};
        placeWalker(e, centre, nullptr, cx, cy);
        followValley(e, d, g / 2 + 1, false, 0);
        followValley(e, back, g, true, 0);
        const SavedCursor valleyEnd{e.P, e.px, e.py};
        const int k = s / 2;
        pairedMeasure(e, valleyEnd, crestEnd, d, g, true, out.strength[k], out.orientation[k]);
        pairedMeasure(e, crestEnd, valleyEnd, d, g, false, out.strength[k + 1], out.orientation[k + 1]);
    }
}

int pairedStrength(bool crestLed, int lead, int companion, int steps, int g) {
    const int base = 127 * steps;
    const int b = crestLed ? base - companion : base - lead;
    const int c = crestLed ? lead - base : companion - base;
    const int least = b < c ? b : c;
    return contrastStrength(least > 0 ? 2 * least : 0, g);
}

void pairedStrengths8(const int lead[8], const int companion[8], const int steps[8], int g, int strength[8]) {
#if defined(__SSE2__)
    if (g >= 2 && g <= kPairedLanesReach) {
        // Every value fits a 16-bit lane: sums of at most 16 pixels, and a
        // numerator n = v + g / 2 below 2^12. With m = ceil(2^16 / g), m g
        // exceeds 2^16 by e < g, so n m / 2^16 exceeds n / g by n e / (g 2^16)
        // < 1 / g, too little to reach the next whole number: (n m) >> 16 is
        // n / g exactly.
        auto lanes = [](const int* p) {
            return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
        };
        const __m128i l = lanes(lead), c = lanes(companion);
        const __m128i crestLed = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
        // A crest-led walk's companion walks the valley, a valley-led one's the crest.
        const __m128i valleySide = _mm_or_si128(_mm_and_si128(crestLed, c), _mm_andnot_si128(crestLed, l));
        const __m128i crestSide = _mm_or_si128(_mm_and_si128(crestLed, l), _mm_andnot_si128(crestLed, c));
        const __m128i base = _mm_mullo_epi16(lanes(steps), _mm_set1_epi16(127));
        const __m128i least = _mm_min_epi16(_mm_sub_epi16(base, valleySide), _mm_sub_epi16(crestSide, base));
        const __m128i v = _mm_max_epi16(least, _mm_setzero_si128());
        const __m128i n = _mm_add_epi16(_mm_add_epi16(v, v), _mm_set1_epi16(static_cast<short>(g / 2)));
        const __m128i q = _mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<short>((65536 + g - 1) / g)));
        const __m128i r = _mm_min_epi16(_mm_add_epi16(q, _mm_set1_epi16(kContrastOffset)), _mm_set1_epi16(255));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strength), _mm_unpacklo_epi16(r, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strength + 4), _mm_unpackhi_epi16(r, _mm_setzero_si128()));
        return;
    }
#endif
    for (int k = 0; k < 8; ++k) strength[k] = pairedStrength(k % 2 == 0, lead[k], companion[k], steps[k], g);
}

namespace {

// A block's walks come in fours: walk k follows the crest (even k) or the
// valley (odd k). Each step waits on its own pixel loads, so stepping four
// independent walks side by side lets their loads overlap; every walk takes
// exactly the steps it takes alone. Framed walks keep their positions and,
// like the engine's followers, stop for good once a walk (or, paired, its
// companion) stands on the frame; unframed ones are proven never to get there.
template <bool Framed>
struct FourWalks {
    const std::uint8_t* p[4];
    const KeyedSteps* steps[4];
    const Level& L;
    int x[4], y[4];
    int live = 15;

    template <int K>
    bool step(int toX = 0, int toY = 0) {
        if (Framed) {
            if (!(live & 1 << K)) return false;
            if (!L.strictlyInside(x[K], y[K]) || !L.strictlyInside(x[K] + toX, y[K] + toY)) {
                live &= ~(1 << K);
                return false;
            }
        }
        const KeyedSteps& s = *steps[K];
        const int key = aheadKey<K % 2 == 0>(p[K], s.ahead);
        p[K] += s.step[key];
        if (Framed) {
            x[K] += s.dx[key];
            y[K] += s.dy[key];
        }
        return true;
    }
    void walk(int count) {
        live = 15;
        for (int i = 0; i < count && live; ++i) {
            step<0>();
            step<1>();
            step<2>();
            step<3>();
        }
    }
    // With the stop rule: a walk ends at the first pixel out of its run after
    // a run of ridge (crest) or valley (valley) pixels.
    template <int K>
    void stepToRunEnd(int run[4]) {
        if (!(live & 1 << K) || !step<K>()) return;
        if (K % 2 == 0 ? *p[K] >= 128 : *p[K] < 127)
            ++run[K];
        else if (run[K] > 0)
            live &= ~(1 << K);
    }
    void walkToRunEnd(int count) {
        int run[4] = {};
        live = 15;
        for (int i = 0; i < count && live; ++i) {
            stepToRunEnd<0>(run);
            stepToRunEnd<1>(run);
            stepToRunEnd<2>(run);
            stepToRunEnd<3>(run);
        }
    }
    // Paired walks: the sums of the pixels under each leader and under its
    // companion, which takes the same steps from `toCompanion[k]` bytes
    // (dx[k], dy[k] pixels) away, and the steps taken.
    struct Sums {
        int lead[4] = {}, companion[4] = {}, steps[4] = {};
    };
    template <int K>
    void pairedStep(const std::ptrdiff_t toCompanion[4], const int dx[4], const int dy[4], Sums& sums) {
        if (!step<K>(dx[K], dy[K])) return;
        sums.lead[K] += *p[K];
        sums.companion[K] += p[K][toCompanion[K]];
        ++sums.steps[K];
    }
    void walkPaired(int count, const std::ptrdiff_t toCompanion[4], const int dx[4], const int dy[4], Sums& sums) {
        live = 15;
        for (int i = 0; i < count && live; ++i) {
            pairedStep<0>(toCompanion, dx, dy, sums);
            pairedStep<1>(toCompanion, dx, dy, sums);
            pairedStep<2>(toCompanion, dx, dy, sums);
            pairedStep<3>(toCompanion, dx, dy, sums);
        }
    }
    SavedCursor at(int k, const std::uint8_t* base) const {
        if (Framed) return {const_cast<std::uint8_t*>(p[k]), x[k], y[k]};
        const std::ptrdiff_t i = p[k] - base;
        return {const_cast<std::uint8_t*>(p[k]), static_cast<int>(i % L.width), static_cast<int>(i / L.width)};
    }
};

// The candidate of paired walk k (crest-led for even k) from the sums of
// the pixels under its leader and its companion over `steps` steps, and the
// orientation of its path.
inline void pairedCandidate(int k, int lead, int companion, int steps, int g, int orientation, AxisCandidates& out) {
    const bool crest = k % 2 == 0;
    // Candidates per pass: valley-led first, then crest-led.
    const int slot = (k / 2) * 2 + (crest ? 1 : 0);
    out.strength[slot] = pairedStrength(crest, lead, companion, steps, g);
    out.orientation[slot] = orientation;
}

// The walk-by-walk form ends with the crest-led walk of the second pass,
// its companion (dx, dy) pixels away, in the pair slot.
void leaveWalker(Codex& e, const SavedCursor& leadEnd, std::ptrdiff_t toCompanion, int dx, int dy, int axis) {
    placeWalker(e, leadEnd.cursor, nullptr, leadEnd.x, leadEnd.y);
    e.saved[kPairSlot] = SavedCursor{cursorAdvance(leadEnd.cursor, toCompanion), leadEnd.x + dx, leadEnd.y + dy};
    setForwardTriple(e, axis + 4, 0);
}

// Per pass a crest-led walk with the valley end as companion and a
// valley-led one with the crest end, g steps in the pass's direction, from
// the ends of the follows (walks 0, 1 of the first pass, 2, 3 of the second).
template <bool Framed>
void pairedCandidates(Codex& e, const std::uint8_t* gradient, const SavedCursor ends[4], const KeyedSteps& along,
                      const KeyedSteps& against, int axis, int g, AxisCandidates& out) {
    FourWalks<Framed> w{{ends[0].cursor, ends[1].cursor, ends[2].cursor, ends[3].cursor},
                        {&along, &along, &against, &against},
                        e.level[0],
                        {ends[0].x, ends[1].x, ends[2].x, ends[3].x},
                        {ends[0].y, ends[1].y, ends[2].y, ends[3].y}};
    // Walk k's companion is the other end of its pass.
    std::ptrdiff_t toCompanion[4];
    int dx[4], dy[4];
    for (int k = 0; k < 4; ++k) {
        const SavedCursor& other = ends[k ^ 1];
        toCompanion[k] = other.cursor - ends[k].cursor;
        dx[k] = other.x - ends[k].x;
        dy[k] = other.y - ends[k].y;
    }
    typename FourWalks<Framed>::Sums sums;
    w.walkPaired(g, toCompanion, dx, dy, sums);
    for (int k = 0; k < 4; ++k) {
        const SavedCursor end = w.at(k, gradient);
        pairedCandidate(k, sums.lead[k], sums.companion[k], sums.steps[k], g,
                        vectorAngle(ends[k].x - end.x, ends[k].y - end.y) % 180, out);
    }
    leaveWalker(e, w.at(2, gradient), toCompanion[2], dx[2], dy[2], axis);
}

// The block's walks side by side: crest and valley out from the centre
// (g / 2 + 1 steps) and back with the stop rule (up to g steps), walks 0, 1
// for the first pass (direction axis), 2, 3 for the second (axis + 4); then
// the paired walks from their ends.
template <bool Framed>
void measureSideBySide(Codex& e, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                       AxisCandidates& out) {
    const Level& L = e.level[0];
    const std::uint8_t* centre = gradient + static_cast<std::ptrdiff_t>(cy) * L.width + cx;
    const KeyedSteps along(L, axis), against(L, axis + 4);
    FourWalks<Framed> w{{centre, centre, centre, centre}, {&along, &along, &against, &against}, L,
                        {cx, cx, cx, cx}, {cy, cy, cy, cy}};
    w.walk(g / 2 + 1);
    w.steps[0] = w.steps[1] = &against;
    w.steps[2] = w.steps[3] = &along;
    w.walkToRunEnd(g);
    SavedCursor ends[4];
    int pairedOffFrame = g;
    for (int k = 0; k < 4; ++k) {
        ends[k] = w.at(k, gradient);
        const int n = stepsOffFrame(L, ends[k].x, ends[k].y);
        if (n < pairedOffFrame) pairedOffFrame = n;
    }
    // Every paired walk starts at an end and has its companion at another.
    if (pairedOffFrame < g)
        pairedCandidates<true>(e, gradient, ends, along, against, axis, g, out);
    else
        pairedCandidates<false>(e, gradient, ends, along, against, axis, g, out);
}

}  // namespace

void measureAxisCandidates(Codex& e, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                           AxisCandidates& out) {
    const Level& L = e.level[0];
    // The follows go g / 2 + 1 steps out and at most g back: off the frame
    // all the way, they need no frame test.
    if (g < 1 || !L.strictlyInside(cx, cy)) {
        measureAxisCandidatesStepwise(e, gradient, cx, cy, axis, g, out);
    } else if (stepsOffFrame(L, cx, cy) >= g / 2 + 1 + g) {
        measureSideBySide<false>(e, gradient, cx, cy, axis, g, out);
    } else {
        measureSideBySide<true>(e, gradient, cx, cy, axis, g, out);
    }
}

// ---- walks by chooser table ------------------------------------------------------

namespace {

int kindDirection(int axis, int kind) { return kind < 2 ? axis : axis + 4; }

// Offsets of the three pixels ahead (plus side, straight, minus side) of each
// walk kind.
struct KindAhead {
    std::ptrdiff_t ahead[4][3];
    KindAhead(const Level& L, int axis) {
        for (int kind = 0; kind < 4; ++kind)
            for (int side = 0; side < 3; ++side)
                ahead[kind][side] = L.step[aheadDirection(kindDirection(axis, kind), side)].offset;
    }
};

int runClass(int v) { return v >= 128 ? 2 : v < 127 ? 0 : 1; }

std::uint8_t chooserCode(const std::uint8_t* p, const KindAhead& k) {
    int code = kChooserRunWeight * runClass(*p);
    for (int kind = 0; kind < 4; ++kind) {
        const int key = kind % 2 == 0 ? aheadKey<true>(p, k.ahead[kind]) : aheadKey<false>(p, k.ahead[kind]);
        code += kChooserKindWeight[kind] * choiceOfKey(key);
    }
    return static_cast<std::uint8_t>(code);
}

#if defined(__SSE2__)
// Sixteen pixels at once, by unsigned maxima and minima. Per kind, with
// plus, straight and minus the pixels ahead: the crest's straight pixel
// fails unless it is the largest of the three, and its plus side wins when
// it is larger than both others; the valley's mirror this with the least.
// As masks E (all ones where a test holds, "fails" and "wins" being their
// negations), the pick 1 + fails - 2 wins is E(no failure) - 2 E(no win):
// weighted, (E(no win) & 2 w) - (E(no failure) & w). The run class is
// 1 + (crest run) - (valley run); the code adds up byte by byte (every code
// fits a byte).
void chooserCodes16(const std::uint8_t* p, const KindAhead& k, std::uint8_t* out) {
    auto load = [&](std::ptrdiff_t o) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)); };
    auto weighted = [](__m128i mask, int w) { return _mm_and_si128(mask, _mm_set1_epi8(static_cast<char>(w))); };
    // Kinds 0 and 1 look at the same pixels ahead, and so do kinds 2 and 3:
    // the weights of crest kind c and valley kind c + 1 in one pass.
    auto pass = [&](const std::ptrdiff_t ahead[3], int wc, int wv) {
        const __m128i plus = load(ahead[0]), s = load(ahead[1]), m = load(ahead[2]);
        const __m128i most = _mm_max_epu8(s, m), least = _mm_min_epu8(s, m);
        const __m128i top = _mm_max_epu8(plus, most), bottom = _mm_min_epu8(plus, least);
        const __m128i crestHolds = _mm_cmpeq_epi8(top, s), crestNoWin = _mm_cmpeq_epi8(top, most);
        const __m128i valleyHolds = _mm_cmpeq_epi8(bottom, s), valleyNoWin = _mm_cmpeq_epi8(bottom, least);
        return _mm_sub_epi8(_mm_add_epi8(weighted(crestNoWin, 2 * wc), weighted(valleyNoWin, 2 * wv)),
                            _mm_add_epi8(weighted(crestHolds, wc), weighted(valleyHolds, wv)));
    };
    const __m128i along = pass(k.ahead[0], kChooserKindWeight[0], kChooserKindWeight[1]);
    const __m128i against = pass(k.ahead[2], kChooserKindWeight[2], kChooserKindWeight[3]);
    const __m128i v = load(0);
    const __m128i crestRun = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(128))), v);
    const __m128i valleyRun = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(126)), v);
    const __m128i run = _mm_sub_epi8(weighted(crestRun, kChooserRunWeight), weighted(valleyRun, kChooserRunWeight));
    const __m128i base = _mm_set1_epi8(static_cast<char>(kChooserRunWeight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(_mm_add_epi8(base, run), _mm_add_epi8(along, against)));
}
#endif

// The frame's pixels hold a code no pixel off it can: a walk that reaches
// the frame steps by 0 from then on, as the followers stop there.
void frameChooserTable(const Level& L, std::uint8_t* table) {
    const std::ptrdiff_t W = L.width, H = L.height;
    if (W <= 0 || H <= 0) return;
    std::memset(table, kChooserFrame, W);
    std::memset(table + (H - 1) * W, kChooserFrame, W);
    for (std::ptrdiff_t y = 1; y < H - 1; ++y) table[y * W] = table[y * W + W - 1] = kChooserFrame;
}

}  // namespace

void buildChooserTablePlain(const Level& L, const std::uint8_t* gradient, int axis, std::uint8_t* table) {
    const KindAhead kinds(L, axis);
    for (int y = 1; y < L.height - 1; ++y)
        for (int x = 1; x < L.width - 1; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
            table[i] = chooserCode(gradient + i, kinds);
        }
    frameChooserTable(L, table);
}

void buildChooserTable(const Level& L, const std::uint8_t* gradient, int axis, std::uint8_t* table) {
#if defined(__SSE2__)
    const KindAhead kinds(L, axis);
    // Rows of 16 pixels; the last 16 of a row overlap the ones before.
    const int last = L.width - 2;
    if (last < 16) {
        buildChooserTablePlain(L, gradient, axis, table);
        return;
    }
    for (int y = 1; y < L.height - 1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * L.width;
        for (int x = 1;; x += 16) {
            if (x > last - 15) x = last - 15;
            chooserCodes16(gradient + row + x, kinds, table + row + x);
            if (x == last - 15) break;
        }
    }
    frameChooserTable(L, table);
#else
    buildChooserTablePlain(L, gradient, axis, table);
#endif
}

namespace {

// vectorAngle(dx, dy) % 180 of the paths of the paired walks where the
// table of steps does not serve: at most kPathReach pixels each way by
// table.
struct PathAngles {
    std::uint8_t angle[2 * kPathReach + 1][2 * kPathReach + 1];
    PathAngles() {
        for (int dy = -kPathReach; dy <= kPathReach; ++dy)
            for (int dx = -kPathReach; dx <= kPathReach; ++dx)
                angle[dy + kPathReach][dx + kPathReach] = static_cast<std::uint8_t>(vectorAngle(dx, dy) % 180);
    }
    int operator()(int dx, int dy) const {
        if (dx < -kPathReach || dx > kPathReach || dy < -kPathReach || dy > kPathReach) return vectorAngle(dx, dy) % 180;
        return angle[dy + kPathReach][dx + kPathReach];
    }
};
const PathAngles& pathAngles() {
    static const PathAngles table;
    return table;
}

}  // namespace

void AxisWalkTable::prepare(const Level& L, const std::uint8_t* table, int tableAxis) {
    chooser = table;
    // The steps depend only on the axis and the level's eight pointer steps:
    // a stage that runs again on a level of the same width keeps them.
    bool same = stepsReady && axis == tableAxis;
    for (int d = 0; d < 8; ++d) {
        same &= stepOffset[d] == L.step[d].offset;
        stepOffset[d] = L.step[d].offset;
    }
    axis = tableAxis;
    stepsReady = true;
    // With m = floor(2^32 / W) + 1 = 2^32 / W + e (0 < e <= 1), i m / 2^32
    // exceeds i / W by i e / 2^32 < 1 / W when i W < 2^32: too little to
    // reach the next whole number, so the floor is i / W. The product fits
    // in 64 bits: i W < 2^32 leaves i < 2^32 when W = 1 (m = 2^32 + 1), and
    // for W >= 2 both i and m are below 2^32.
    rowWidth = L.width > 0 ? L.width : 1;
    const std::uint64_t size = static_cast<std::uint64_t>(L.size > 0 ? L.size : 0);
    rowReciprocal = size * static_cast<std::uint64_t>(rowWidth) < (std::uint64_t{1} << 32)
                        ? (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(rowWidth) + 1
                        : 0;
    if (!same)
        prepareSteps(L);
    // Paths of up to kPathReach pixels each way: their steps dy W + dx tell
    // dx and dy apart on a level at least 2 kPathReach + 1 wide.
    pathWidth = L.width >= 2 * kPathReach + 1 ? L.width : 0;
    if (pathWidth == 0) return;
    const std::ptrdiff_t reach = kPathReach * (static_cast<std::ptrdiff_t>(pathWidth) + 1);
    if (pathAngleTable.size() != static_cast<std::size_t>(2 * reach + 1)) {
        pathAngleTable.assign(static_cast<std::size_t>(2 * reach + 1), 0);
        pathAngleOfStep = pathAngleTable.data() + reach;
        for (int dy = -kPathReach; dy <= kPathReach; ++dy)
            for (int dx = -kPathReach; dx <= kPathReach; ++dx)
                pathAngleTable[static_cast<std::size_t>(reach + static_cast<std::ptrdiff_t>(dy) * pathWidth + dx)] =
                    pathAngles().angle[dy + kPathReach][dx + kPathReach];
    }
}

void AxisWalkTable::prepareSteps(const Level& L) {
    for (int pass = 0; pass < 2; ++pass) {
        for (bool& side : towardSide[pass]) side = false;
        for (int choice = 0; choice < 3; ++choice) {
            const LevelStep& s = L.step[aheadDirection(axis + 4 * pass, choice)];
            towardSide[pass][kLeft] |= s.dx < 0;
            towardSide[pass][kRight] |= s.dx > 0;
            towardSide[pass][kTop] |= s.dy < 0;
            towardSide[pass][kBottom] |= s.dy > 0;
        }
    }
    for (int kind = 0; kind < 4; ++kind) {
        const int a = kindDirection(axis, kind);
        for (int v = 0; v < 256; ++v) {
            step[kind][v] = v == kChooserFrame ? 0 : L.step[aheadDirection(a, chooserPick(v, kind))].offset;
            const bool inRun = kind % 2 == 0 ? inCrestRun(v) : inValleyRun(v);
            runStep[kind][v] = inRun ? step[kind][v] : 0;
        }
    }
}

namespace {

// The walks of one or more blocks by table, side by side as FourWalks steps
// a block's four: walk k is of kind k % 4 going out and in the paired walks,
// of kind (k % 4) ^ 2 coming back. Each step waits on two chained loads (the
// code, then its step), so the more independent walks in flight, the more
// of that wait overlaps; every walk takes exactly the steps it takes alone.
// The frame's codes stop a walk as the frame tests do, except in the paired
// walks, where a companion on the frame stops its leader too (walkPaired,
// for blocks where some walk can get there).
template <int Blocks>
struct TableWalks {
    static constexpr int kWalks = 4 * Blocks;
    const std::uint8_t* pixel;
    const AxisWalkTable& t;
    std::ptrdiff_t i[kWalks];

    void walk(int count) {
        const std::uint8_t* const chooser = t.chooser;
        for (int n = 0; n < count; ++n) {
#pragma GCC unroll 16
            for (int k = 0; k < kWalks; ++k) i[k] += t.step[k % 4][chooser[i[k]]];
        }
    }
    // With the stop rule: a walk ends at the first pixel out of its run after
    // a run of ridge (crest, >= 128) or valley (< 127) pixels. The first step
    // leaves the start whatever its pixel; from then on a walk that has stood
    // in its run takes the run steps, which hold it (step 0) at the first
    // pixel out of the run. On a pixel in the run both tables agree, so the
    // switch can wait until after the step, off the chain of loads.
    void walkToRunEnd(int count) {
        if (count <= 0) return;
        const std::uint8_t* const chooser = t.chooser;
        const std::ptrdiff_t* by[kWalks];
#pragma GCC unroll 16
        for (int k = 0; k < kWalks; ++k) {
            by[k] = t.step[(k % 4) ^ 2];
            i[k] += by[k][chooser[i[k]]];
        }
        for (int n = 1; n < count; ++n) {
#pragma GCC unroll 16
            for (int k = 0; k < kWalks; ++k) {
                const int c = chooser[i[k]];
                i[k] += by[k][c];
                const bool inRun = k % 2 == 0 ? inCrestRun(c) : inValleyRun(c);
                by[k] = inRun ? t.runStep[(k % 4) ^ 2] : by[k];
            }
        }
    }
    struct Sums {
        std::ptrdiff_t toCompanion[kWalks];
        int lead[kWalks] = {}, companion[kWalks] = {}, steps[kWalks] = {};
    };
    // The paired walks of block b (walks 4 b .. 4 b + 3).
    void walkPaired(int b, int count, Sums& s) {
        const std::uint8_t* const chooser = t.chooser;
        int live = 15;
        for (int n = 0; n < count && live; ++n) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const int k = 4 * b + j;
                if (!(live & 1 << j)) continue;
                if (chooser[i[k]] == kChooserFrame || chooser[i[k] + s.toCompanion[k]] == kChooserFrame) {
                    live &= ~(1 << j);
                    continue;
                }
                ++s.steps[k];
                i[k] += t.step[j][chooser[i[k]]];
                s.lead[k] += pixel[i[k]];
                s.companion[k] += pixel[i[k] + s.toCompanion[k]];
            }
        }
    }
    // Off the frame no walk stops early: walks first .. first + N - 1 at once
    // (first even). The companions of walks k and k + 1 lie at opposite
    // offsets, and a walk's two sums share a register, the companion's in
    // the upper half (neither exceeds 255 g): fewer registers, no spills.
    template <int N>
    void walkPairedOffFrame(int first, int count, Sums& s) {
        const std::uint8_t* const chooser = t.chooser;
        std::ptrdiff_t at[N], to[N / 2];
        std::uint64_t sum[N] = {};
        for (int j = 0; j < N; ++j) at[j] = i[first + j];
        for (int j = 0; j < N / 2; ++j) to[j] = s.toCompanion[first + 2 * j];
        for (int n = 0; n < count; ++n) {
#pragma GCC unroll 8
            for (int j = 0; j < N; ++j) {
                at[j] += t.step[(first + j) % 4][chooser[at[j]]];
                const std::ptrdiff_t companion = j % 2 == 0 ? at[j] + to[j / 2] : at[j] - to[j / 2];
                sum[j] += pixel[at[j]] + (static_cast<std::uint64_t>(pixel[companion]) << 32);
            }
        }
        for (int j = 0; j < N; ++j) {
            i[first + j] = at[j];
            s.lead[first + j] = static_cast<int>(sum[j] & 0xffffffffu);
            s.companion[first + j] = static_cast<int>(sum[j] >> 32);
            s.steps[first + j] = count;
        }
    }
};

// Whether the paired walks from `start` keep off the frame for all g steps,
// with their companions: start k leads walk k and is the companion of walk
// k ^ 1, both of pass k / 2, whose steps stay within its three directions.
// A pixel at least g from every side those steps approach, and off the frame
// on the others, stays off it for the g - 1 steps after which the walks look
// for the frame, and inside the level after the last.
bool pairedWalksKeepOffFrame(const Level& L, const AxisWalkTable& t, const std::ptrdiff_t start[4], int g) {
    for (int k = 0; k < 4; ++k) {
        const int y = t.rowOf(start[k]), x = static_cast<int>(start[k] - static_cast<std::ptrdiff_t>(y) * L.width);
        const bool* toward = t.towardSide[k / 2];
        auto margin = [&](int side) { return toward[side] ? g : 1; };
        if (x < margin(AxisWalkTable::kLeft) || L.width - 1 - x < margin(AxisWalkTable::kRight) ||
            y < margin(AxisWalkTable::kTop) || L.height - 1 - y < margin(AxisWalkTable::kBottom))
            return false;
    }
    return true;
}

// The candidates of `Blocks` blocks by table, every centre one the tables
// take; `end` as the last block leaves the walker.
template <int Blocks>
void measureBlocksByTable(const Level& L, const std::uint8_t* gradient, const AxisWalkTable& t, const int cx[],
                          const int cy[], int g, AxisCandidates out[], TableWalkEnd& end) {
    const std::ptrdiff_t W = L.width;
    TableWalks<Blocks> w{gradient, t, {}};
    for (int b = 0; b < Blocks; ++b)
        for (int j = 0; j < 4; ++j) w.i[4 * b + j] = cy[b] * W + cx[b];
    w.walk(g / 2 + 1);
    w.walkToRunEnd(g);
    // Every paired walk starts at an end and has its companion at another.
    std::ptrdiff_t start[TableWalks<Blocks>::kWalks];
    typename TableWalks<Blocks>::Sums sums;
    for (int k = 0; k < TableWalks<Blocks>::kWalks; ++k) {
        start[k] = w.i[k];
        sums.toCompanion[k] = w.i[k ^ 1] - w.i[k];
    }
    // The ends lie at most g / 2 + 1 + g pixels from the centre, and the
    // paired walks take them (and their companions) g pixels further.
    bool offFrame[Blocks];
    bool allOffFrame = true;
    for (int b = 0; b < Blocks; ++b) {
        offFrame[b] =
            stepsOffFrame(L, cx[b], cy[b]) >= g / 2 + 1 + 2 * g || pairedWalksKeepOffFrame(L, t, start + 4 * b, g);
        allOffFrame &= offFrame[b];
    }
    if (allOffFrame) {
        constexpr int kGroup = Blocks % 2 == 0 ? 8 : 4;
        for (int first = 0; first < 4 * Blocks; first += kGroup) w.template walkPairedOffFrame<kGroup>(first, g, sums);
    } else {
        for (int b = 0; b < Blocks; ++b) {
            if (offFrame[b])
                w.template walkPairedOffFrame<4>(4 * b, g, sums);
            else
                w.walkPaired(b, g, sums);
        }
    }
    const bool byStep = t.pathWidth == W && g <= kPathReach;
    const PathAngles& angles = pathAngles();
    if constexpr (Blocks == 2) {
        // Candidates per pass: valley-led first, then crest-led.
        int strength[8];
        pairedStrengths8(sums.lead, sums.companion, sums.steps, g, strength);
        for (int b = 0; b < Blocks; ++b)
            for (int j = 0; j < 4; ++j) out[b].strength[j ^ 1] = strength[4 * b + j];
    }
    for (int b = 0; b < Blocks; ++b) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const int k = 4 * b + j;
            int angle;
            if (byStep) {
                angle = t.pathAngle(start[k] - w.i[k]);
            } else {
                const std::ptrdiff_t a = start[k], e = w.i[k];
                angle = angles(static_cast<int>(a % W - e % W), static_cast<int>(a / W - e / W));
            }
            if constexpr (Blocks == 2)
                out[b].orientation[j ^ 1] = angle;
            else
                pairedCandidate(j, sums.lead[k], sums.companion[k], sums.steps[k], g, angle, out[b]);
        }
    }
    const int last = 4 * (Blocks - 1);
    end = TableWalkEnd{w.i[last + 2], start[last + 2], start[last + 3]};
}

}  // namespace

bool measureAxisCandidatesByTable(const Level& L, const std::uint8_t* gradient, const AxisWalkTable& t, int cx,
                                  int cy, int g, AxisCandidates& out, TableWalkEnd& end) {
    if (!tableWalksTake(L, cx, cy, g)) return false;
    measureBlocksByTable<1>(L, gradient, t, &cx, &cy, g, &out, end);
    return true;
}

bool measureAxisCandidatesByTable(const Level& L, const std::uint8_t* gradient, const AxisWalkTable& t,
                                  const int cx[kBlocksAtOnce], const int cy[kBlocksAtOnce], int g,
                                  AxisCandidates out[kBlocksAtOnce], TableWalkEnd& end) {
    for (int b = 0; b < kBlocksAtOnce; ++b)
        if (!tableWalksTake(L, cx[b], cy[b], g)) return false;
    measureBlocksByTable<kBlocksAtOnce>(L, gradient, t, cx, cy, g, out, end);
    return true;
}

void leaveWalkerAfterTable(Codex& e, const std::uint8_t* gradient, int axis, const TableWalkEnd& end) {
    const std::ptrdiff_t W = e.level[0].width;
    const int x = static_cast<int>(end.lead % W), y = static_cast<int>(end.lead / W);
    const std::ptrdiff_t toCompanion = end.companionStart - end.leadStart;
    const int dx = static_cast<int>(end.companionStart % W - end.leadStart % W);
    const int dy = static_cast<int>(end.companionStart / W - end.leadStart / W);
    leaveWalker(e, SavedCursor{const_cast<std::uint8_t*>(gradient + end.lead), x, y}, toCompanion, dx, dy, axis);
}

void measureAxisCandidatesByTable(Codex& e, const std::uint8_t* gradient, const AxisWalkTable& t, int cx, int cy,
                                  int g, AxisCandidates& out) {
    TableWalkEnd end;
    if (measureAxisCandidatesByTable(e.level[0], gradient, t, cx, cy, g, out, end))
        leaveWalkerAfterTable(e, gradient, t.axis, end);
    else
        measureAxisCandidates(e, gradient, cx, cy, t.axis, g, out);
}

int fitOrientationPlain(const int D[8], int centre, int p) {
    int best = 129600;
    int result = ((centre % 180) + 180) % 180;
    for (int j = 0; j < 8; ++j) {
        const int i = wrapAngle(centre + 45 * j);
        const int d0 = D[j], d4 = D[(j + 4) & 7];
        const int a0 = orientationDifference(d0, i);
        const int a4 = orientationDifference(d4, i);
        const int m = wrapAngle(i + (a0 + a4) / 2) % 180;
        int cost = orientationDistance(m, d4);
        const int c0 = orientationDistance(m, d0);
        if (c0 > cost) cost = c0;
        if (p == 180 || p == 360 || p == -180) {
            const int w1 = orientationDifference(D[(j + 1) & 7], D[(j + 2) & 7]);
            const int w3 = orientationDifference(D[(j + 3) & 7], D[(j + 2) & 7]);
            cost += p == -180 ? (w1 - w3) / -4 : 4 * w1 - 4 * w3;
        } else {
            const int b0 = orientationDifference(d0, m), b4 = orientationDifference(d4, m);
            cost += (b0 + b4) * (b0 + b4);
        }
        // On equal cost the later candidate wins.
        if (cost <= best) {
            best = cost;
            result = m;
        }
    }
    return result;
}

namespace {

bool isOrientation(int a) { return static_cast<unsigned>(a) < 180u; }

#if !defined(__SSE2__)
// The fit's angle arithmetic by table for orientations and axes already in
// 0..359, where wrapAngle leaves them alone: orientationDifference and
// orientationDistance of a and b by d = a - b (-359..359), and
// wrapAngle(t) % 180 for t = -90..449.
struct FitTables {
    std::int8_t differenceTable[719];
    std::uint8_t distanceTable[719];
    std::uint8_t halfTurnTable[540];
    const std::int8_t* difference = differenceTable + 359;
    const std::uint8_t* distance = distanceTable + 359;
    const std::uint8_t* halfTurn = halfTurnTable + 90;
    FitTables() {
        for (int d = -359; d <= 359; ++d) {
            const int a = d < 0 ? 0 : d, b = d < 0 ? -d : 0;
            differenceTable[d + 359] = static_cast<std::int8_t>(orientationDifference(a, b));
            distanceTable[d + 359] = static_cast<std::uint8_t>(orientationDistance(a, b));
        }
        for (int t = -90; t <= 449; ++t) halfTurnTable[t + 90] = static_cast<std::uint8_t>(wrapAngle(t) % 180);
    }
};

const FitTables& fitTables() {
    static const FitTables tables;
    return tables;
}
#else

// The fit's angle arithmetic on eight 16-bit lanes, one per candidate j.
// orientationDifference by d = a - b for |d| < 360: |d| folded by a half
// turn from 90 on and by another from 270 on, with the sign of d.
inline __m128i foldedDifference(__m128i d) {
    const __m128i negative = _mm_srai_epi16(d, 15);
    const __m128i size = _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
    const __m128i halfTurn = _mm_set1_epi16(180);
    __m128i r = _mm_sub_epi16(size, _mm_and_si128(_mm_cmpgt_epi16(size, _mm_set1_epi16(89)), halfTurn));
    r = _mm_sub_epi16(r, _mm_and_si128(_mm_cmpgt_epi16(size, _mm_set1_epi16(269)), halfTurn));
    return _mm_sub_epi16(_mm_xor_si128(r, negative), negative);
}
// Lane j takes lane j + n of v (n = 1..3, lanes counted mod 8).
template <int n>
inline __m128i rotateLanes(__m128i v) {
    return _mm_or_si128(_mm_srli_si128(v, 2 * n), _mm_slli_si128(v, 16 - 2 * n));
}
// x / 2 and x / 4 rounded toward zero, as the integer division does.
inline __m128i halved(__m128i x) { return _mm_srai_epi16(_mm_sub_epi16(x, _mm_srai_epi16(x, 15)), 1); }
inline __m128i quartered(__m128i x) {
    return _mm_srai_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16(3))), 2);
}
#endif

}  // namespace

int fitOrientation(const int D[8], int centre, int p) {
    // With the sector orientations and the centre in 0..179, every angle the
    // plain form wraps is already in 0..359, every difference it folds lies
    // within a turn of 0, and every cost fits 16 bits: candidate j's axis i
    // is below 360 + 135, its mean axis t = i + (a0 + a4) / 2 within a
    // quarter turn of 0..359, and the cost at most 90 + 180 * 180.
    const bool singular = p == 180 || p == 360 || p == -180;
#if defined(__SSE2__)
    // Orientations out of 16 bits saturate to values out of 0..179 too.
    const __m128i d0 = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(D)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(D + 4)));
    const __m128i outside =
        _mm_or_si128(_mm_cmplt_epi16(d0, _mm_setzero_si128()), _mm_cmpgt_epi16(d0, _mm_set1_epi16(179)));
    if (!isOrientation(centre) || _mm_movemask_epi8(outside) != 0) return fitOrientationPlain(D, centre, p);
    const __m128i d4 = _mm_shuffle_epi32(d0, 0x4E);
    const __m128i halfTurn = _mm_set1_epi16(180);
    __m128i i = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(centre)),
                              _mm_setr_epi16(0, 45, 90, 135, 180, 225, 270, 315));
    i = _mm_sub_epi16(i, _mm_and_si128(_mm_cmpgt_epi16(i, _mm_set1_epi16(359)), _mm_set1_epi16(360)));
    const __m128i t =
        _mm_add_epi16(i, halved(_mm_add_epi16(foldedDifference(_mm_sub_epi16(d0, i)),
                                              foldedDifference(_mm_sub_epi16(d4, i)))));
    // wrapAngle(t) % 180 for t = -90..449.
    __m128i m = _mm_add_epi16(t, _mm_and_si128(_mm_srai_epi16(t, 15), halfTurn));
    m = _mm_sub_epi16(m, _mm_and_si128(_mm_cmpgt_epi16(t, _mm_set1_epi16(179)), halfTurn));
    m = _mm_sub_epi16(m, _mm_and_si128(_mm_cmpgt_epi16(t, _mm_set1_epi16(359)), halfTurn));
    // The distances from m are the sizes of the differences m - d, and the
    // differences d - m their negatives.
    const __m128i e0 = foldedDifference(_mm_sub_epi16(m, d0));
    const __m128i e4 = foldedDifference(_mm_sub_epi16(m, d4));
    const __m128i zero = _mm_setzero_si128();
    const __m128i c0 = _mm_max_epi16(e0, _mm_sub_epi16(zero, e0));
    const __m128i c4 = _mm_max_epi16(e4, _mm_sub_epi16(zero, e4));
    __m128i cost = _mm_max_epi16(c0, c4);
    if (singular) {
        const __m128i d2 = rotateLanes<2>(d0);
        const __m128i w = _mm_sub_epi16(foldedDifference(_mm_sub_epi16(rotateLanes<1>(d0), d2)),
                                        foldedDifference(_mm_sub_epi16(rotateLanes<3>(d0), d2)));
        cost = p == -180 ? _mm_sub_epi16(cost, quartered(w)) : _mm_add_epi16(cost, _mm_slli_epi16(w, 2));
    } else {
        const __m128i b = _mm_add_epi16(e0, e4);
        cost = _mm_add_epi16(cost, _mm_mullo_epi16(b, b));
    }
    // On equal cost the later candidate wins: the last lane of the least.
    __m128i least = _mm_min_epi16(cost, _mm_shuffle_epi32(cost, 0x4E));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xB1));
    least = _mm_min_epi16(least, _mm_or_si128(_mm_srli_epi32(least, 16), _mm_slli_epi32(least, 16)));
    const int lanes = _mm_movemask_epi8(_mm_cmpeq_epi16(cost, least));
    alignas(16) std::int16_t mean[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(mean), m);
    return mean[(31 - __builtin_clz(static_cast<unsigned>(lanes))) / 2];
#else
    bool inRange = isOrientation(centre);
    for (int k = 0; k < 8; ++k) inRange &= isOrientation(D[k]);
    if (!inRange) return fitOrientationPlain(D, centre, p);
    const FitTables& t = fitTables();
    int best = 129600;
    int result = centre;
    for (int j = 0; j < 8; ++j) {
        int i = centre + 45 * j;
        if (i >= 360) i -= 360;
        const int d0 = D[j], d4 = D[(j + 4) & 7];
        const int m = t.halfTurn[i + (t.difference[d0 - i] + t.difference[d4 - i]) / 2];
        const int c0 = t.distance[m - d0], c4 = t.distance[m - d4];
        int cost = c0 > c4 ? c0 : c4;
        if (singular) {
            const int w1 = t.difference[D[(j + 1) & 7] - D[(j + 2) & 7]];
            const int w3 = t.difference[D[(j + 3) & 7] - D[(j + 2) & 7]];
            cost += p == -180 ? (w1 - w3) / -4 : 4 * w1 - 4 * w3;
        } else {
            const int b = t.difference[d0 - m] + t.difference[d4 - m];
            cost += b * b;
        }
        // On equal cost the later candidate wins; which wins follows no
        // pattern, so it is taken without a branch.
        const bool better = cost <= best;
        best = better ? cost : best;
        result = better ? m : result;
    }
    return result;
#endif
}

void blockOrientationStageBody(Codex& e, int) {
    BlockPlanes b{};
    b.width = e.level[3].width;
    b.height = e.level[3].height;
    const std::size_t size = static_cast<std::size_t>(e.level[3].size);
    auto plane = [&](int key) {
        std::uint8_t* p = e.getOrCreatePlane(key, 3);
        if (!p) throw -1;
        return p;
    };
    b.fitStrength = plane(spplane::kFittedStrength);
    b.bestStrength = plane(plane::kBlockCompanion);
    b.state = plane(spplane::kBlockState);
    std::memset(b.fitStrength, 0, size);
    std::memset(b.bestStrength, 0, size);
    std::memset(b.state, 0, size);
    for (int t = 0; t < 4; ++t) {
        b.axisAngle[t] = plane(plane::kAxisAngleFirst + t);
        b.axisStrength[t] = plane(plane::kAxisStrengthFirst + t);
    }
    b.best = plane(plane::kBlockOrientation);
    b.fitted = plane(spplane::kFittedOrientation);
    b.coreDir = plane(plane::kSingularDirection);

    // Every round walks the same four directional planes: their chooser
    // tables are formed once, in a work area kept for the thread's next run,
    // each just before the first round walks it, while its plane and the
    // table itself are still in the cache.
    static thread_local WalkWork work;
    const Level& L0 = e.level[0];
    const std::size_t size0 = static_cast<std::size_t>(L0.size);
    if (work.chooser.size() < 4 * size0) work.chooser.resize(4 * size0);
    b.table = work.axis;
    const RingOffsets ring(e, 3, 0);
    b.ring = &ring;

    for (int r = 0;; ++r) {
        for (int t = 0; t < 4; ++t) {
            b.axis = t;
            b.walk = kWalkLength[r][t & 1];
            b.gradient = e.planeIfExists(plane::kGradientFirst + t, 0);
            if (!b.gradient) throw -5;
            if (r == 0) {
                std::uint8_t* table = work.chooser.data() + static_cast<std::size_t>(t) * size0;
                buildChooserTable(L0, b.gradient, t, table);
                work.axis[t].prepare(L0, table, t);
            }
            forEachBlockCell(e, [&](int x, int y, int cellX, int cellY) {
                measureAxisContrast(e, b, x, y, cellX, cellY);
            });
            measureWaitingBlocks(e, b);
            if (b.walkerPending) leaveWalkerAfterTable(e, b.gradient, t, b.lastEnd);
            b.walkerPending = false;
            if (r == 0) {
                std::memcpy(plane(spplane::kAxisCopyAngle + t), b.axisAngle[t], size);
                std::memcpy(plane(spplane::kAxisCopyStrength + t), b.axisStrength[t], size);
            }
        }
        voteOrientations(e, b);
        fitBlockOrientations(e, b);
        if (r + 1 >= kRounds) break;
        forEachBlock(e, false, [&](int x, int y) { excludeRegularBlocks(e, b, x, y); });
    }
    forEachBlock(e, false, [&](int x, int y) { finishBlockOrientation(b, x, y); });
    if (b.voted) {
        e.clearVotes();
        std::memcpy(e.voteX, b.lastX, sizeof b.lastX);
        std::memcpy(e.voteY, b.lastY, sizeof b.lastY);
    }
    e.setWindowToLevel(3);

    for (int t = 0; t < 4; ++t) {
        e.releasePlane(plane::kAxisStrengthFirst + t, 3);
        e.releasePlane(plane::kAxisAngleFirst + t, 3);
    }
}

}  // namespace dy6t
