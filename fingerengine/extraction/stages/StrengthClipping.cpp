// Block strength peak clipping: a rank-filter opening of the block strength,
// applied only where the peak it removes is among the highest 4 percent, so
// isolated strong blocks do not dominate the later votes.
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

struct ClipPlanes {
    const std::uint8_t* strength;  // 112
    std::uint8_t* eroded;          // 240
    std::uint8_t* clipped;         // 114
    int width;
    int height;
    int threshold;
};

ClipPlanes& ctx(Codex& e) { return *static_cast<ClipPlanes*>(e.stageContext); }

std::ptrdiff_t at(const ClipPlanes& c, int x, int y) { return static_cast<std::ptrdiff_t>(y) * c.width + x; }

// Rank `rank` (0 = smallest) of the 3 x 3 window around (x, y).
int rank3x3(const std::uint8_t* plane, int width, int x, int y, int rank) {
    std::uint8_t v[9];
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v[n++] = plane[static_cast<std::ptrdiff_t>(y + dy) * width + x + dx];
    sortNeighbourhood(v, less);
    return v[rank];
}

void erodeRank2(Codex& e) {
    ClipPlanes& c = ctx(e);
    c.eroded[at(c, e.x, e.y)] = static_cast<std::uint8_t>(rank3x3(c.strength, c.width, e.x, e.y, 1));
}

void clearOutside(Codex& e) {
    ClipPlanes& c = ctx(e);
    c.eroded[at(c, e.x, e.y)] = 0;
}

void dilateRank8(Codex& e) {
    ClipPlanes& c = ctx(e);
    const std::ptrdiff_t i = at(c, e.x, e.y);
    const int v = rank3x3(c.eroded, c.width, e.x, e.y, 7);
    c.clipped[i] = static_cast<std::uint8_t>(v);
    if (v < c.strength[i]) ++e.curve[c.strength[i] - v];
}

// Border blocks take the eroded value of their inner neighbour (their own
// when the level is one block wide or high).
void replicateBorder(Codex& e) {
    ClipPlanes& c = ctx(e);
    const int x = e.x, y = e.y;
    const int dx = (x == 0 && x == c.width - 1) ? 0 : x == 0 ? 1 : x == c.width - 1 ? -1 : 0;
    const int dy = (y == 0 && y == c.height - 1) ? 0 : y == 0 ? 1 : y == c.height - 1 ? -1 : 0;
    c.clipped[at(c, x, y)] = c.eroded[at(c, x + dx, y + dy)];
}

void restoreSmallPeaks(Codex& e) {
    ClipPlanes& c = ctx(e);
    const std::ptrdiff_t i = at(c, e.x, e.y);
    if (c.strength[i] - c.clipped[i] < c.threshold) c.clipped[i] = c.strength[i];
}

void leaveOutside(Codex&) {}

template <VisitCallback kInside, VisitCallback kOutside>
void visit(Codex& e) {
    const Level& L = e.level[3];
    e.setWindow(1, 1, L.width - 2, L.height - 2);
    e.visitLevelWith<0>(3, [](Codex& en) { kInside(en); }, [](Codex& en) { kOutside(en); });
}

}  // namespace

void clippingStageBody(Codex& e, int) {
    ClipPlanes c{};
    c.width = e.level[3].width;
    c.height = e.level[3].height;
    c.strength = e.planeIfExists(plane::kBlockCompanion, 3);
    c.eroded = e.getOrCreatePlane(plane::kScratchFirst, 3);
    c.clipped = e.getOrCreatePlane(spplane::kClippedStrength, 3);
    if (!c.strength || !c.eroded || !c.clipped) throw -1;

    void* const savedContext = e.stageContext;
    e.stageContext = &c;
    visit<erodeRank2, clearOutside>(e);
    e.Fill(0);
    visit<dilateRank8, replicateBorder>(e);
    c.threshold = e.TopPercentBin(4) + 1;
    visit<restoreSmallPeaks, leaveOutside>(e);
    e.stageContext = savedContext;
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
}

}  // namespace dy6t
