#pragma once
// Test-only helpers of the skeleton and ridge-relation comparison tests: the
// walker set on a pixel, rules and checks for the visits, the start of a
// visit, the planes the cell passes touch in one copy, and a pass run as
// callbacks of the frame's cell visit, and thinning until stable by lists
// or by full passes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"

namespace thintest {

// The walker on (x, y) of level 0 with the labels as its one companion.
inline void placeWalker(dy6t::Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, int x, int y) {
    sptest::placeCursors(e, 0, skeleton, labels, x, y);
    e.walk.level = 0;
    e.skeleton.level = 0;
}

// Not one of the rules the visit recognises, so the visit takes the pointer.
template <dy6t::VisitRule R>
bool throughPointer(dy6t::Codex& e) {
    return R(e);
}

inline bool everyThirdLabel(dy6t::Codex&, int value) { return value % 3 == 0; }
inline bool labelBelowNinety(dy6t::Codex&, int label) { return label < 90; }

// Before a visit: no marks, no result, no records, and `check` for the traces.
inline void clearVisitRecords(dy6t::SkeletonState& s, dy6t::ValueCheck check) {
    s.marked.clear();
    s.result = 0;
    s.recordCount = 0;
    s.record[0].value = -1;
    s.check = check;
}

// Both trails started where the walker stands, and the general slot empty.
inline void startTrails(dy6t::Codex& e) {
    dy6t::SkeletonState& s = e.skeleton;
    s.trail16 = dy6t::Trail<16>{};
    s.trail25 = dy6t::Trail<25>{};
    dy6t::trailStart(e, s.trail16);
    dy6t::trailStart(e, s.trail25);
    e.saved[dy6t::kGeneralSlot] = dy6t::SavedCursor{};
}

// The coarse planes of level 1 that the cell passes read or write.
constexpr int kCoarseKeys[7] = {dy6t::plane::kBlockFlags,   dy6t::plane::kScratchFirst, dy6t::plane::kPixelClass,
                                dy6t::plane::kEndNearFrame, dy6t::plane::kPeriodClass,  dy6t::plane::kRefinedOrientation,
                                dy6t::plane::kSkeletonPresent};

// The two skeleton planes of level 0 and the coarse planes of level 1, in one
// copy.
inline std::vector<std::uint8_t> thinningPlanes(dy6t::Codex& e) {
    std::vector<std::uint8_t> out;
    for (int key : {dy6t::plane::kRidgeMap, dy6t::plane::kRidgeMap2}) {
        const std::uint8_t* p = e.getOrCreatePlane(key, 0);
        out.insert(out.end(), p, p + e.level[0].size);
    }
    for (int key : kCoarseKeys) {
        const std::uint8_t* p = e.getOrCreatePlane(key, 1);
        out.insert(out.end(), p, p + e.level[1].size);
    }
    return out;
}

inline void setThinningPlanes(dy6t::Codex& e, const std::vector<std::uint8_t>& from) {
    const std::uint8_t* at = from.data();
    for (int key : {dy6t::plane::kRidgeMap, dy6t::plane::kRidgeMap2}) {
        std::copy(at, at + e.level[0].size, e.getOrCreatePlane(key, 0));
        at += e.level[0].size;
    }
    for (int key : kCoarseKeys) {
        std::copy(at, at + e.level[1].size, e.getOrCreatePlane(key, 1));
        at += e.level[1].size;
    }
}

// A skeleton pass with the operations it stands for as cell-visit callbacks.
struct CellPass {
    dy6t::SkeletonPass pass;
    dy6t::CellCallback start;
    dy6t::VisitCallback pixel, end;
};

// The pass's operations run by the frame's cell visit over level 1.
inline void visitCellsAsCallbacks(dy6t::Codex& e, const CellPass& p) {
    e.onSetup = dy6t::skeletonPlanes;
    e.onCellStart = p.start;
    e.onPixel = p.pixel;
    e.onCellEnd = p.end;
    e.visitCells(0, 0, 1, 0);
}

// A side-ridge line of vector (dx, dy) from (x, y), stepped one pixel at a
// time: along the major axis, diagonally when the error has not gone below
// zero; marked branch codes and background are crossed, a ridge pixel (7)
// is found, anything else or leaving the level ends the line.
inline bool plainSideLineFinds(const dy6t::Level& L, const std::uint8_t* plane, int dx, int dy, int x, int y) {
    const int adx = std::abs(dx), ady = std::abs(dy);
    const bool xMajor = ady < adx;
    const int major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int err = 2 * minor - major;
    for (int i = 0; i < major; ++i) {
        if (err < 0) {
            (xMajor ? x : y) += xMajor ? sx : sy;
            err += 2 * minor;
        } else {
            x += sx;
            y += sy;
            err += 2 * (minor - major);
        }
        if (x < 0 || y < 0 || x >= L.width || y >= L.height) return false;
        const int v = plane[y * L.width + x];
        if (v == 7) return true;
        if (v != 128 && (v < 20 || v > 23)) return false;
    }
    return false;
}

// Mostly crossable pixels (background, marked branch codes), with ridge
// pixels and codes that end a line, one stop in `stops` pixels.
inline void fillSideLinePlane(std::mt19937& random, std::uint8_t* plane, int n, int stops) {
    static const std::uint8_t kCrossed[] = {128, 128, 128, 128, 128, 128, 20, 21, 22, 23};
    static const std::uint8_t kStops[] = {7, 7, 7, 4, 0, 19, 24, 255, 6, 3, 1, 112, 127, 129};
    for (int i = 0; i < n; ++i)
        plane[i] = random() % stops == 0 ? kStops[random() % sizeof kStops] : kCrossed[random() % sizeof kCrossed];
}

struct ThinOutcome {
    std::vector<std::uint8_t> planes;
    int passes = 0;
    bool three = false;
    int blockChanged = 0;
};

// Thinning until stable, by the listed passes or by full passes (the plain
// form: every cell visited, every cell re-marked), from the same planes.
inline ThinOutcome thinFrom(dy6t::Codex& e, const std::vector<std::uint8_t>& before, bool listed, bool startOnThree) {
    using namespace dy6t;
    setThinningPlanes(e, before);
    const Level& L1 = e.level[1];
    std::uint8_t* changes = e.getOrCreatePlane(plane::kScratchFirst, 1);
    std::uint8_t* classes = e.getOrCreatePlane(plane::kPixelClass, 1);
    e.setWindowToLevel(1);
    SkeletonState& s = e.skeleton;
    s.workOnThree = startOnThree;
    s.cleanupRound = 0;
    ThinOutcome out;
    if (listed) {
        out.passes = thinUntilStable(e, changes, classes, 500);
    } else {
        std::fill(changes, changes + L1.size, 0);
        for (out.passes = 1;; ++out.passes) {
            s.passChanged = 0;
            runSkeletonPass(e, SkeletonPass::kThin);
            markUnchangedCells(e, changes, classes);
            s.workOnThree = !s.workOnThree;
            if (!s.passChanged) break;
        }
    }
    out.planes = thinningPlanes(e);
    out.three = s.workOnThree;
    out.blockChanged = s.blockChanged;
    return out;
}

}  // namespace thintest
