#pragma once
// The stages of the feature chain (order and planes in FeatureChain.h):
//
//   0 singular marks           129, 37 at 3..1; 38..41, 119..122 at 3   tag 10
//   1 block orientation smoothing  35 at 3; rewrites 32, 112 and 128     tag 11
//   2 orientation refinement   36 at 3..1; 117 at 3                       tag 12
//   3 orientation deviation    49, 48 at 3..1                             tag 13
//   4 ridge-distance votes     64..73 at 3..1                             tag 14
//   5 ridge period             56 at 3..1; 116, 118 at 3                  tag 15
//   6 ridge quality            145, 147, 57 at 3..1; 3..6 at 0            tag 16
//   7 foreground segmentation  128 flags at 3..1; 161, 162 cleared at 3..1 tag 17
//   8 enhancement, ridge map   5, 6, 3, 4 at 0; 161 classes, 163 at 1    tag 18
//   9 thinning                 3, 4 skeleton at 0; 164, 162 at 1          tag 19
//  10 minutiae                 176 list at 1; head quality and spacing   tag 20
//  11 ridge relations          179 section at 1; list reordered, 500 dpi tag 21
//
// Each body runs after the chain driver has checked its input plane, set its
// lifetime tag and released its own and later planes. Every body works down
// to the finest level it is given (the chain passes 1); every coarse-to-fine
// copy takes a finer pixel's parent (x >> k, y >> k), and every fine-to-coarse
// average clamps the children to their level.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/CBase.h"

namespace dy6t {

class Codex;

void singularMarkingStageBody(Codex& engine, int finestLevel);
void orientationSmoothingStageBody(Codex& engine, int finestLevel);
void orientationRefinementStageBody(Codex& engine, int finestLevel);
void orientationDeviationStageBody(Codex& engine, int finestLevel);
void ridgeDistanceStageBody(Codex& engine, int finestLevel);
void ridgePeriodStageBody(Codex& engine, int finestLevel);
void ridgeQualityStageBody(Codex& engine, int finestLevel);
void segmentationStageBody(Codex& engine, int finestLevel);
void enhancementStageBody(Codex& engine, int finestLevel);
void thinningStageBody(Codex& engine, int finestLevel);
void minutiaStageBody(Codex& engine, int finestLevel);
void ridgeRelationStageBody(Codex& engine, int finestLevel);

// Room of the minutia list: a fourteenth of the level-1 pixels, capped by the
// scan letter (255 for 'F' and 'L', 2550 for 'P' and 'S', none otherwise).
int minutiaCapacity(int level1Pixels, int scanLetter);

// Thrown when thinning does not settle within W0 + H0 passes (the engine's
// run fails rather than hangs).
constexpr int kThinningDoesNotSettle = -218;

// The plane (key, level) that an earlier stage must have left; throws -3 when
// it is missing (a stage run out of order).
std::uint8_t* inputPlane(Codex& engine, int key, int level);
// The plane (key, level), created when missing; throws -1 when the level has
// no free slot.
std::uint8_t* outputPlane(Codex& engine, int key, int level);

// One step of a digital line, relative to the line's start.
struct LineOffset {
    int dx;
    int dy;
    std::ptrdiff_t offset;  // in a plane of the line's level
};
// The steps of the line of angle t and length L at `level` (recordLine): at
// most min(capacity, 16) - 1 of them, as a line record keeps room for its
// terminator. Moves the walker cursor P to null at (0, 0).
int lineSteps(Codex& engine, int t, int L, int level, LineOffset* out, int capacity);

// The rank mean (s0 + s1 + 2 s2 + 4 s3 + 2 s4 + s5 + s6 + 6) / 12 of seven
// bytes once sorted (they are sorted in place).
inline int rankMean7(std::uint8_t v[7]) {
    // A sorting network of seven: the same ascending order as any sort, with
    // no data-dependent branches (this runs at most pixels of the image).
    int a = v[0], b = v[1], c = v[2], d = v[3], f = v[4], g = v[5], h = v[6];
    const auto order = [](int& lo, int& hi) {
        const int l = lo < hi ? lo : hi;
        hi = lo < hi ? hi : lo;
        lo = l;
    };
    order(a, h), order(c, d), order(f, g);
    order(a, c), order(b, f), order(d, h);
    order(a, b), order(c, g), order(d, f);
    order(b, c), order(f, h);
    order(c, d), order(f, g);
    order(b, c), order(d, f), order(g, h);
    v[0] = static_cast<std::uint8_t>(a), v[1] = static_cast<std::uint8_t>(b), v[2] = static_cast<std::uint8_t>(c);
    v[3] = static_cast<std::uint8_t>(d), v[4] = static_cast<std::uint8_t>(f), v[5] = static_cast<std::uint8_t>(g);
    v[6] = static_cast<std::uint8_t>(h);
    return (v[0] + v[1] + 2 * v[2] + 4 * v[3] + 2 * v[4] + v[5] + v[6] + 6) / 12;
}

// rankMean7's network over kLanes independent lanes side by side: lane l
// of the seven rows is sorted on its own, so a compiler can keep the
// exchanges in vector registers.
template <int kLanes>
inline void sortSevenLanes(std::uint8_t (&v)[7][kLanes]) {
    const auto order = [&v](int i, int j) {
        std::uint8_t* lo = v[i];
        std::uint8_t* hi = v[j];
        for (int l = 0; l < kLanes; ++l) {
            const std::uint8_t a = lo[l], b = hi[l];
            lo[l] = a < b ? a : b;
            hi[l] = a < b ? b : a;
        }
    };
    order(0, 6), order(2, 3), order(4, 5);
    order(0, 2), order(1, 4), order(3, 6);
    order(0, 1), order(2, 5), order(3, 4);
    order(1, 2), order(4, 6);
    order(2, 3), order(4, 5);
    order(1, 2), order(3, 4), order(5, 6);
}

// Calls fn(index) for every pixel of `fine` (one level below the parent's)
// whose parent is (x, y): the 2 x 2 pixels under it that exist.
template <class Fn>
void forEachChild(const Level& fine, int x, int y, Fn fn) {
    for (int cy = 2 * y; cy < 2 * y + 2 && cy < fine.height; ++cy)
        for (int cx = 2 * x; cx < 2 * x + 2 && cx < fine.width; ++cx)
            fn(static_cast<std::ptrdiff_t>(cy) * fine.width + cx);
}

// Ridge period classes 3..12 from ten votes v[0..9], entry j for class j + 3.
namespace period {
constexpr int kClasses = 10;
constexpr int kFirstClass = 3;
constexpr int kLastClass = 12;
constexpr int kDefaultClass = 7;

// q[i] = max(0, v[i] - m / 24), m the largest harmonic-weighted lower vote.
void suppressHarmonics(const int v[kClasses], int q[kClasses]);
// The class of the strongest of q[0..8], or 12 when q[9] is larger still;
// `current` is kept when q[0..8] are all <= 0 and q[9] does not exceed 0.
int pickPeriodClass(const int q[kClasses], int current);
// `cls` when v[cls - 3] is a local maximum of the votes, else 0.
int localPeakClass(const int v[kClasses], int cls);
// The votes weighted by closeness of their class to c: 1 at c, 0 from a
// class distance of (c + 1) * 90 / 240 on.
void reweightVotes(const int v[kClasses], int c, int q[kClasses]);
// pickPeriodClass of the votes reweighted for a class c of 3..12, current c.
int pickReweightedClass(const int v[kClasses], int c);
// orientedMean3x3(p, stride, orientation) of a byte plane, for an orientation
// byte.
int smoothedClass(const std::uint8_t* p, int stride, std::uint8_t orientation);
// out[x] = pickReweightedClass(votes of start + x, parents[x / 2]) for x <
// width, the votes of a pixel read from the ten planes at its index; the
// parents are classes 3..12.
void descendPeriodRow(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, const std::uint8_t* parents,
                      int width, std::uint8_t* out);
// 90 for a flat vote curve around the class, down to 0 for a sharp peak.
int periodUncertainty(const int v[kClasses], int cls);
int largestVote(const int v[kClasses]);
}  // namespace period

}  // namespace dy6t
