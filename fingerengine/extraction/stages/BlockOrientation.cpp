// Block orientation: ridge orientation per 8 x 8 block from paired crest and
// valley walks in the four directional planes, smoothed by neighbour votes,
// with Poincare marks; rounds of shorter walks refine the blocks around the
// singular ones.
#include <cstring>

#include "fingerengine/extraction/stages/BlockOrientation.h"

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

// Walk lengths per round for axes 0 and 2, and 1 and 3; a sixth round has
// length 0, which ends the loop.
constexpr int kRounds = 5;
constexpr int kWalkLength[kRounds][2] = {{11, 8}, {9, 6}, {8, 6}, {7, 5}, {6, 4}};
constexpr int kContrastOffset = 7;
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
    int axis = 0;
    int walk = 0;
    int width = 0;
    int height = 0;
    int neighbours = 0;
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
    strength = clampInt((v + g / 2) / g + kContrastOffset, 0, 255);
    orientation = vectorAngle(lead.x - e.px, lead.y - e.py) % 180;
}

// (cellX, cellY): the block's first level-0 pixel.
void measureAxisContrast(Codex& e, BlockPlanes& b, int x, int y, int cellX, int cellY) {
    const std::ptrdiff_t i = at(b, x, y);
    if (b.state[i] == blockstate::kExcluded) return;
    AxisCandidates c;
    measureAxisCandidates(e, b.gradient, cellX + 4, cellY + 4, b.axis, b.walk, c);
    for (int k = 0; k < 4; ++k) {
        if (c.strength[k] >= b.bestStrength[i]) {
            b.bestStrength[i] = b.fitStrength[i] = static_cast<std::uint8_t>(c.strength[k]);
            b.best[i] = b.fitted[i] = static_cast<std::uint8_t>(c.orientation[k]);
        }
    }
    int best = 0;  // best strength of this axis, shared by both step directions
    for (int k = 0; k < 4; ++k) {
        if (c.strength[k] >= best) {
            b.axisAngle[b.axis][i] = static_cast<std::uint8_t>(c.orientation[k]);
            b.axisStrength[b.axis][i] = static_cast<std::uint8_t>(c.strength[k]);
            best = c.strength[k];
        }
    }
}

// Eight sector orientations from a ring walk of the eight neighbours over
// orientation plane `dir` weighted by `weight`.
void ringSectors(Codex& e, const BlockPlanes& b, std::uint8_t* dir, std::uint8_t* weight, int x, int y, int D[8]) {
    const std::ptrdiff_t i = at(b, x, y);
    placeWalker(e, dir + i, weight + i, x, y);
    e.voteCentre = dir[i];
    e.clearVotes();
    e.walkRingWith<1>(3, 0, 1, voteSectors);
    sectorDirections(e.voteX, e.voteY, D, dir[i]);
}

void pickAxis(BlockPlanes& b, std::ptrdiff_t i, int a, std::uint8_t* outDir, std::uint8_t* outStrength) {
    const std::uint8_t* dir[4];
    const std::uint8_t* str[4];
    for (int t = 0; t < 4; ++t) {
        dir[t] = b.axisAngle[t] + i;
        str[t] = b.axisStrength[t] + i;
    }
    pickAlignedCandidate(dir, str, a, outDir + i, outStrength + i);
}

void voteOrientation(Codex& e, BlockPlanes& b, int x, int y) {
    const std::ptrdiff_t i = at(b, x, y);
    if (b.state[i] == blockstate::kExcluded) return;
    int D[8];
    ringSectors(e, b, b.fitted, b.fitStrength, x, y, D);
    const int f = fitOrientation(D, b.fitted[i], poincareSum(D));
    pickAxis(b, i, f, b.best, b.bestStrength);
}

void fitBlockOrientation(Codex& e, BlockPlanes& b, int x, int y) {
    const std::ptrdiff_t i = at(b, x, y);
    const int state = b.state[i];
    if (state != 0 && state != kWhorl && state != kCore && state != kDelta) return;
    int D[8];
    ringSectors(e, b, b.best, b.bestStrength, x, y, D);
    const int a = poincareSum(D);
    const int f = fitOrientation(D, b.best[i], a);
    pickAxis(b, i, f, b.fitted, b.fitStrength);
    b.fitted[i] = static_cast<std::uint8_t>(f);
    if (onBorder(b, x, y)) return;
    const int type = a == -180 ? kDelta : a == 180 ? kCore : a == 360 ? kWhorl : 0;
    b.state[i] = static_cast<std::uint8_t>(type);
    if (type == kCore) b.coreDir[i] = static_cast<std::uint8_t>(singularDirection(D, b.best[i], kCore));
}

void countSingularNeighbours(const Codex& e, BlockPlanes& b, int angle) {
    const int v = *e.P;
    if (v == kWhorl || v == kDelta) {
        ++b.neighbours;
    } else if (v == kCore) {
        int d = normaliseAngle(2 * *e.Q[0]) - normaliseAngle(angle);
        if (d < 0) d = -d;
        if (d > 180) d = 360 - d;
        if (d >= kNeighbourCoreAngle) ++b.neighbours;
    }
}

void excludeRegularBlocks(Codex& e, BlockPlanes& b, int x, int y) {
    const std::ptrdiff_t i = at(b, x, y);
    b.best[i] = b.fitted[i];
    b.bestStrength[i] = b.fitStrength[i];
    const int state = b.state[i];
    if (state == blockstate::kRegular) {
        b.neighbours = 0;
        placeWalker(e, b.state + i, b.coreDir + i, x, y);
        e.walkRingWith<1>(3, 0, 1, [&b](Codex& en, int angle, int) { countSingularNeighbours(en, b, angle); });
        if (b.neighbours == 0) {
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

namespace {

struct PlanePoint {
    const std::uint8_t* base;
    int width;
    SavedCursor at(const std::uint8_t* p) const {
        const std::ptrdiff_t i = p - base;
        return {const_cast<std::uint8_t*>(p), static_cast<int>(i % width), static_cast<int>(i / width)};
    }
};

void setAhead(const Level& L, int a, std::ptrdiff_t ahead[3]) {
    ahead[0] = L.step[(a + 1) & 7].offset;
    ahead[1] = L.step[a & 7].offset;
    ahead[2] = L.step[(a + 7) & 7].offset;
}

// A block's walks come in fours: walk k follows the crest (even k) or the
// valley (odd k). Each step waits on its own pixel loads, so stepping four
// independent walks side by side lets their loads overlap; every walk takes
// exactly the steps it takes alone.
struct FourWalks {
    const std::uint8_t* p[4];
    const KeyedSteps* ahead[4];

    template <int K>
    void step() {
        p[K] += ahead[K]->template choose<K % 2 == 0>(p[K]);
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) {
            step<0>();
            step<1>();
            step<2>();
            step<3>();
        }
    }
    // The walks with the stop rule: a walk ends at the first pixel out of
    // its run after a run of ridge (crest) or valley (valley) pixels.
    template <int K>
    void stepToRunEnd(int run[4], int& live) {
        if (!(live & 1 << K)) return;
        step<K>();
        if (K % 2 == 0 ? *p[K] >= 128 : *p[K] < 127)
            ++run[K];
        else if (run[K] > 0)
            live &= ~(1 << K);
    }
    void stepsToRunEnd(int count) {
        int run[4] = {};
        int live = 15;
        for (int i = 0; i < count && live; ++i) {
            stepToRunEnd<0>(run, live);
            stepToRunEnd<1>(run, live);
            stepToRunEnd<2>(run, live);
            stepToRunEnd<3>(run, live);
        }
    }
    // Paired walks: walk k leads with the chooser of its parity; the sums of
    // the pixels under the leader and under a companion `toCompanion[k]`
    // bytes away.
    template <int K>
    void pairedStep(const std::ptrdiff_t toCompanion[4], int leadSum[4], int companionSum[4]) {
        step<K>();
        leadSum[K] += *p[K];
        companionSum[K] += p[K][toCompanion[K]];
    }
    void pairedSteps(int count, const std::ptrdiff_t toCompanion[4], int leadSum[4], int companionSum[4]) {
        for (int i = 0; i < count; ++i) {
            pairedStep<0>(toCompanion, leadSum, companionSum);
            pairedStep<1>(toCompanion, leadSum, companionSum);
            pairedStep<2>(toCompanion, leadSum, companionSum);
            pairedStep<3>(toCompanion, leadSum, companionSum);
        }
    }
};

}  // namespace

void measureAxisCandidates(Codex& e, const std::uint8_t* gradient, int cx, int cy, int axis, int g,
                           AxisCandidates& out) {
    const Level& L = e.level[0];
    // The follows go g / 2 + 1 steps out and at most g back: off the frame
    // all the way, they run on bare pointers.
    if (g < 1 || stepsOffFrame(L, cx, cy) < g / 2 + 1 + g) {
        measureAxisCandidatesStepwise(e, gradient, cx, cy, axis, g, out);
        return;
    }
    const PlanePoint plane{gradient, L.width};
    std::uint8_t* centre = const_cast<std::uint8_t*>(gradient) + static_cast<std::ptrdiff_t>(cy) * L.width + cx;
    // Direction d of the first pass and its opposite, the first direction of
    // the second pass (each pass walks out, then back towards the other).
    std::ptrdiff_t forward[3], backward[3];
    setAhead(L, axis, forward);
    setAhead(L, axis + 4, backward);
    const KeyedSteps along(forward), against(backward);
    // Crest and valley out from the centre, then back with the stop rule:
    // walks 0, 1 of the first pass, 2, 3 of the second.
    FourWalks w{{centre, centre, centre, centre}, {&along, &along, &against, &against}};
    w.steps(g / 2 + 1);
    w.ahead[0] = w.ahead[1] = &against;
    w.ahead[2] = w.ahead[3] = &along;
    w.stepsToRunEnd(g);
    const SavedCursor crestEnd[2] = {plane.at(w.p[0]), plane.at(w.p[2])};
    const SavedCursor valleyEnd[2] = {plane.at(w.p[1]), plane.at(w.p[3])};
    int pairedInside = g;
    for (int pass = 0; pass < 2; ++pass)
        for (const SavedCursor& c : {crestEnd[pass], valleyEnd[pass]}) {
            const int n = stepsOffFrame(L, c.x, c.y);
            if (n < pairedInside) pairedInside = n;
        }
    if (pairedInside < g) {
        // An end near the frame: the paired walks as the stepwise form walks them.
        placeWalker(e, centre, nullptr, cx, cy);
        for (int pass = 0; pass < 2; ++pass) {
            const int d = axis + 4 * pass, k = 2 * pass;
            pairedMeasure(e, valleyEnd[pass], crestEnd[pass], d, g, true, out.strength[k], out.orientation[k]);
            pairedMeasure(e, crestEnd[pass], valleyEnd[pass], d, g, false, out.strength[k + 1], out.orientation[k + 1]);
        }
        return;
    }
    // Per pass a valley-led walk with the crest end as companion (walks 1, 3)
    // and a crest-led one with the valley end (walks 0, 2), in the pass's
    // first direction.
    FourWalks paired{{w.p[0], w.p[1], w.p[2], w.p[3]}, {&along, &along, &against, &against}};
    const std::ptrdiff_t toCompanion[4] = {w.p[1] - w.p[0], w.p[0] - w.p[1], w.p[3] - w.p[2], w.p[2] - w.p[3]};
    int leadSum[4] = {}, companionSum[4] = {};
    paired.pairedSteps(g, toCompanion, leadSum, companionSum);
    const int base = 127 * g;
    for (int k = 0; k < 4; ++k) {
        const bool crest = k % 2 == 0;
        const int b = crest ? base - companionSum[k] : base - leadSum[k];
        const int c = crest ? leadSum[k] - base : companionSum[k] - base;
        const int least = b < c ? b : c;
        const int v = least > 0 ? 2 * least : 0;
        const SavedCursor& start = crest ? crestEnd[k / 2] : valleyEnd[k / 2];
        const SavedCursor end = plane.at(paired.p[k]);
        // Candidates per pass: valley-led first, then crest-led.
        const int slot = (k / 2) * 2 + (crest ? 1 : 0);
        out.strength[slot] = clampInt((v + g / 2) / g + kContrastOffset, 0, 255);
        out.orientation[slot] = vectorAngle(start.x - end.x, start.y - end.y) % 180;
    }
    // The stepwise form ends with the crest-led walk of the second pass.
    const SavedCursor leadEnd = plane.at(paired.p[2]);
    placeWalker(e, leadEnd.cursor, nullptr, leadEnd.x, leadEnd.y);
    e.saved[kPairSlot] = plane.at(paired.p[2] + toCompanion[2]);
    setForwardTriple(e, axis + 4, 0);
}

int fitOrientation(const int D[8], int centre, int p) {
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
        const int b0 = orientationDifference(d0, m), b4 = orientationDifference(d4, m);
        const int w1 = orientationDifference(D[(j + 1) & 7], D[(j + 2) & 7]);
        const int w3 = orientationDifference(D[(j + 3) & 7], D[(j + 2) & 7]);
        if (p == 180 || p == 360)
            cost += 4 * w1 - 4 * w3;
        else if (p == -180)
            cost += (w1 - w3) / -4;
        else
            cost += (b0 + b4) * (b0 + b4);
        // On equal cost the later candidate wins.
        if (cost <= best) {
            best = cost;
            result = m;
        }
    }
    return result;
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

    for (int r = 0;; ++r) {
        for (int t = 0; t < 4; ++t) {
            b.axis = t;
            b.walk = kWalkLength[r][t & 1];
            b.gradient = e.planeIfExists(plane::kGradientFirst + t, 0);
            if (!b.gradient) throw -5;
            forEachBlockCell(e, [&](int x, int y, int cellX, int cellY) {
                measureAxisContrast(e, b, x, y, cellX, cellY);
            });
            if (r == 0) {
                std::memcpy(plane(spplane::kAxisCopyAngle + t), b.axisAngle[t], size);
                std::memcpy(plane(spplane::kAxisCopyStrength + t), b.axisStrength[t], size);
            }
        }
        forEachBlock(e, false, [&](int x, int y) { voteOrientation(e, b, x, y); });
        forEachBlock(e, false, [&](int x, int y) { fitBlockOrientation(e, b, x, y); });
        if (r + 1 >= kRounds) break;
        forEachBlock(e, false, [&](int x, int y) { excludeRegularBlocks(e, b, x, y); });
    }
    forEachBlock(e, false, [&](int x, int y) { finishBlockOrientation(b, x, y); });
    e.setWindowToLevel(3);

    for (int t = 0; t < 4; ++t) {
        e.releasePlane(plane::kAxisStrengthFirst + t, 3);
        e.releasePlane(plane::kAxisAngleFirst + t, 3);
    }
}

}  // namespace dy6t
