// The engine frame: levels, registry, visitors, ring walker, cursors, tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "fingerengine/extraction/Codex.h"

using namespace dy6t;

namespace {

// Limits and layout come before allocation because the block size is derived from the per-level
// plane counts and level sizes. With the default limits the block test gives 14, 24, 24 and 62
// planes for levels 0 to 3 and none for level 4.
std::unique_ptr<Codex> engineFor(int w, int h, const int* limits = CBase::kRunLimits) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(limits);
    e->layoutLevels(w, h);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    return e;
}

}  // namespace

TEST(EngineFrame, LevelSizesAndBlockOfA280By350Image) {
    auto e = engineFor(280, 350);
    // Each level halves the previous one, rounding up: 175 → 88, 35 → 18, 44 → 22.
    const int expected[5][2] = {{280, 350}, {140, 175}, {70, 88}, {35, 44}, {18, 22}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(e->level[k].width, expected[k][0]) << k;
        EXPECT_EQ(e->level[k].height, expected[k][1]) << k;
        EXPECT_EQ(e->level[k].scale, 1 << k);
        EXPECT_EQ(e->level[k].size, expected[k][0] * expected[k][1]);
    }
    // Each term is a plane count times a level size: 98000 = 280·350, 24500 = 140·175, 6160 =
    // 70·88, 1540 = 35·44. Level 4 adds nothing.
    EXPECT_EQ(e->planeBlockSize(), 14 * 98000 + 24 * 24500 + 24 * 6160 + 62 * 1540);

    // Step table of level 1 (W = 140, H = 175).
    const LevelStep* s = e->level[1].step;
    // The eight steps start east and turn clockwise with y pointing down, and offset is dy·140 +
    // dx. exitX is the column a step would leave from (139 going right, 0 going left), and exitY
    // the row (174 or 0). kNoExit marks an axis the step does not move along.
    const int rows[8][5] = {{1, 0, 1, 139, kNoExit},     {1, 1, 141, 139, 174}, {0, 1, 140, kNoExit, 174},
                            {-1, 1, 139, 0, 174},        {-1, 0, -1, 0, kNoExit}, {-1, -1, -141, 0, 0},
                            {0, -1, -140, kNoExit, 0},   {1, -1, -139, 139, 0}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(s[k].dx, rows[k][0]);
        EXPECT_EQ(s[k].dy, rows[k][1]);
        EXPECT_EQ(s[k].offset, rows[k][2]);
        EXPECT_EQ(s[k].exitX, rows[k][3]);
        EXPECT_EQ(s[k].exitY, rows[k][4]);
    }

    // The slots tile the block: level 0 first, then level 1, ...
    EXPECT_EQ(e->slot[0][1].pixels - e->slot[0][0].pixels, 98000);
    // Level 0's 14 slots come first, each 98000 bytes long, and slot 61 of level 3 ends exactly at
    // the end of the block.
    EXPECT_EQ(e->slot[1][0].pixels - e->slot[0][0].pixels, 14 * 98000);
    EXPECT_EQ(e->slot[3][61].pixels + 1540 - e->slot[0][0].pixels, e->planeBlockSize());
}

TEST(EngineFrame, RegistryCreatesUpToTheLimitAndNeverOnLevel4) {
    auto e = engineFor(280, 350);
    std::set<std::uint8_t*> seen;
    // Fourteen distinct level-0 keys fill level 0's limit, and each gets its own plane.
    for (int key = 0; key < 14; ++key) {
        std::uint8_t* p = e->getOrCreatePlane(100 + key, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(seen.insert(p).second);
    }
    EXPECT_EQ(e->getOrCreatePlane(200, 0), nullptr);  // a 15th plane
    EXPECT_NE(e->getOrCreatePlane(100, 0), nullptr);  // existing keys still found
    EXPECT_EQ(e->getOrCreatePlane(1, 4), nullptr);
    EXPECT_EQ(e->getOrCreatePlane(1, 5), nullptr);
    EXPECT_EQ(e->getOrCreatePlane(1, -1), nullptr);
    EXPECT_EQ(e->getOrCreatePlane(-1, 1), nullptr);  // the free-slot mark is no key
    EXPECT_EQ(e->createdPlanes, 14);
}

TEST(EngineFrame, GetExistingKeepsItsTagAndReleaseByTagKeepsOlderPlanes) {
    auto e = engineFor(280, 350);
    // A plane takes the tag current at its creation. Fetching it later under tag 5 keeps tag 2,
    // releasePlanesFrom(5) frees tags 5 and 7, and key 9 on levels 0 and 3 are two independent
    // planes.
    e->setLifetimeTag(2);
    std::uint8_t* a = e->getOrCreatePlane(9, 0);
    std::uint8_t* sameKeyOtherLevel = e->getOrCreatePlane(9, 3);
    e->setLifetimeTag(5);
    EXPECT_EQ(e->getOrCreatePlane(9, 0), a);
    EXPECT_EQ(e->slot[0][e->planeExists(9, 0)].tag, 2);
    e->getOrCreatePlane(32, 3);
    e->setLifetimeTag(7);
    e->getOrCreatePlane(34, 1);

    e->releasePlanesFrom(5);
    EXPECT_GE(e->planeExists(9, 0), 0);
    EXPECT_GE(e->planeExists(9, 3), 0);
    EXPECT_EQ(e->planeExists(32, 3), -1);
    EXPECT_EQ(e->planeExists(34, 1), -1);

    e->releasePlane(9, 3);
    EXPECT_EQ(e->planeExists(9, 3), -1);
    EXPECT_GE(e->planeExists(9, 0), 0);
    // A freed slot keeps its pointer: the next plane of that level reuses it.
    EXPECT_EQ(e->getOrCreatePlane(77, 3), sameKeyOtherLevel);
}

TEST(EngineFrame, PoisonFillsEveryNewPlaneAndOnlyNewOnes) {
    auto e = engineFor(100, 80);
    // The 100×80 engine is used here; its level-0 plane is 8000 bytes.
    std::uint8_t* a = e->getOrCreatePlane(1, 0);
    EXPECT_EQ(a[0], 0);  // a new block is zeroed
    a[5] = 42;
    e->releasePlane(1, 0);
    std::uint8_t* b = e->getOrCreatePlane(2, 0);
    ASSERT_EQ(a, b);
    EXPECT_EQ(b[5], 42);  // without poison a reused slot keeps its bytes

    // 0x00 counts as a real poison: the slot still holding 42 at byte 5 must come back fully
    // zeroed. Both level 0 and level 2 are filled, and the plane is released before each round so
    // the next get creates it again.
    for (int poison : {0x00, 0xA5, 0xFF}) {
        e->setPoison(poison);
        e->releasePlane(2, 0);
        std::uint8_t* p = e->getOrCreatePlane(2, 0);
        for (int i = 0; i < e->level[0].size; ++i) ASSERT_EQ(p[i], poison) << i;
        std::uint8_t* q = e->getOrCreatePlane(3, 2);
        for (int i = 0; i < e->level[2].size; ++i) ASSERT_EQ(q[i], poison) << i;
        q[0] = 1;
        EXPECT_EQ(e->getOrCreatePlane(3, 2)[0], 1);  // getting an existing plane does not refill it
        e->releasePlane(3, 2);
    }
}

TEST(EngineFrame, ResetAndReleaseAfterRun) {
    auto e = engineFor(100, 80);
    e->getOrCreatePlane(1, 0);
    // Everything from the run is dropped, block included, so even a fresh key cannot be created.
    // The checks after it pin the values the run state returns to.
    e->releaseAfterRun();
    EXPECT_EQ(e->planeExists(1, 0), -1);
    EXPECT_EQ(e->getOrCreatePlane(1, 0), nullptr);  // no block (and no stale slot) until the next run
    EXPECT_EQ(e->kernelSize, 17);
    EXPECT_EQ(e->headByte15, 20);
    EXPECT_EQ(e->headByte16, 20);
    EXPECT_TRUE(e->writeSwitch);
}

namespace {

// These counters are filled by the visit callbacks through stageContext. perCell holds one pixel
// count per presented cell.
struct CellProbe {
    int calls = 0;
    int cells = 0;
    int ends = 0;
    int wrongFine = 0;
    int wrongCoarse = 0;
    int lastRowFirstY = -1;
    std::vector<int> perCell;
};

// Neighbouring pixels differ by 7 or 13, so a cursor one pixel off reads a different value.
int pattern(int x, int y) { return (x * 7 + y * 13) & 255; }

void fillPattern(std::uint8_t* p, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<std::uint8_t>(pattern(x, y));
}

}  // namespace

// Mode 0, border 0, coarse level 3, fine level 0: each cell covers 8×8 = 64 level-0 pixels, giving
// 35×44 cells. 280 = 35·8 fits exactly, but 350 = 43·8 + 6, so the last cell row is shifted up to
// stay inside.
TEST(EngineFrame, CellVisitPresentsEveryCellWithShiftedEdgeCells) {
    auto e = engineFor(280, 350);
    fillPattern(e->getOrCreatePlane(1, 0), 280, 350);
    fillPattern(e->getOrCreatePlane(1, 3), 35, 44);
    CellProbe probe;
    e->stageContext = &probe;
    // onSetup receives the coarse and fine levels. The cursors set here are then moved by the
    // visit to each cell and pixel.
    e->onSetup = [](Codex& en, int coarse, int fine) {
        en.F[0] = en.getOrCreatePlane(1, fine);
        en.C[0] = en.getOrCreatePlane(1, coarse);
    };
    e->onCellStart = [](Codex& en) {
        auto& p = *static_cast<CellProbe*>(en.stageContext);
        p.perCell.push_back(0);
        if (*en.C[0] != pattern(en.x, en.y)) ++p.wrongCoarse;
        if (en.y == en.coarseHeight - 1 && p.lastRowFirstY < 0) p.lastRowFirstY = en.fineY;
        return true;
    };
    e->onPixel = [](Codex& en) {
        auto& p = *static_cast<CellProbe*>(en.stageContext);
        ++p.calls;
        ++p.perCell.back();
        if (*en.F[0] != pattern(en.fineX, en.fineY)) ++p.wrongFine;
    };
    e->onCellEnd = [](Codex& en) {
        auto& p = *static_cast<CellProbe*>(en.stageContext);
        ++p.ends;
        if (*en.F[0] != pattern(en.fineX, en.fineY)) ++p.wrongFine;  // back at the cell's first pixel
    };
    // A cell start returning true asks for that cell's pixels.
    e->visitCells(0, 0, 3, 0);
    EXPECT_EQ(probe.perCell.size(), 35u * 44u);
    for (int n : probe.perCell) ASSERT_EQ(n, 64);
    EXPECT_EQ(probe.ends, 35 * 44);
    EXPECT_EQ(probe.wrongFine, 0);
    EXPECT_EQ(probe.wrongCoarse, 0);
    EXPECT_EQ(probe.lastRowFirstY, 342);  // 43 * 8 = 344, moved up by 2 rows
    // Every visit ends with the default callbacks.
    EXPECT_EQ(e->onSetup, nullptr);
    EXPECT_EQ(e->onPixel, nullptr);
    EXPECT_EQ(e->onCellStart, nullptr);
    EXPECT_EQ(e->onCellEnd, nullptr);
}

// A visit that leaves the cursors where they are presents the same pixels in
// the same order, for both visitors; the next visit moves them again.
TEST(EngineFrame, VisitWithoutCursorsPresentsTheSamePixels) {
    // Level 0 is 284 wide, so level 3 is 36 cells wide and the last column overhangs. The visit is
    // run once moving cursors and once not; the traces must match for both the cell visit and the
    // level visit.
    auto e = engineFor(284, 350);  // a level-0 width 4 more than a multiple of 8
    using Trace = std::vector<std::array<int, 4>>;
    const auto visit = [&](bool cells, bool move) {
        Trace trace;
        e->stageContext = &trace;
        std::uint8_t* const marker = e->getOrCreatePlane(1, 0);
        e->F[3] = e->C[5] = marker;
        // A cell start returning false skips that cell's pixels, here every cell whose x is 1
        // modulo 3.
        e->onCellStart = e->onOutsideCellStart = [](Codex& en) {
            static_cast<Trace*>(en.stageContext)->push_back({-1, en.x, en.y, en.fineX});
            return en.x % 3 != 1;  // some cells without their pixels
        };
        e->onPixel = e->onOutsidePixel = [](Codex& en) {
            static_cast<Trace*>(en.stageContext)->push_back({en.x, en.y, en.fineX, en.fineY});
        };
        e->moveCursors = move;
        if (cells) e->visitCells(0, 1, 3, 0);
        else e->visitLevel(2);
        // Each visit sets moveCursors back to true. Without moving, F[3] and C[5] keep the marker.
        EXPECT_TRUE(e->moveCursors);
        EXPECT_EQ(e->F[3] == marker, !move);
        EXPECT_EQ(e->C[5] == marker, !move);
        return trace;
    };
    for (bool cells : {true, false}) {
        const Trace moving = visit(cells, true);
        EXPECT_FALSE(moving.empty());
        EXPECT_EQ(visit(cells, false), moving) << (cells ? "cells" : "level");
    }
}

// Mode 1, border 2, coarse level 2, fine level 0. With no cell-start callback, onPixel runs once
// per inside cell, which is why inside equals the inside cell count. The outer two cells on each
// side go to onOutsidePixel.
TEST(EngineFrame, CellVisitBorderAndModeOneOnAnOddSizedImage) {
    // 283 x 301: level 2 is 71 x 76, so the right cells overhang by 1 pixel.
    auto e = engineFor(283, 301);
    fillPattern(e->getOrCreatePlane(1, 0), 283, 301);
    struct Counts {
        int inside = 0, outside = 0, wrong = 0;
    } counts;
    e->stageContext = &counts;
    e->onSetup = [](Codex& en, int, int fine) { en.F[0] = en.getOrCreatePlane(1, fine); };
    e->onPixel = [](Codex& en) {
        auto& c = *static_cast<Counts*>(en.stageContext);
        ++c.inside;
        // Mode 1: the cell centre is cellCentreOffset bytes from its first pixel.
        if (en.F[0][en.cellCentreOffset] != pattern(en.fineX + en.halfCell, en.fineY + en.halfCell)) ++c.wrong;
    };
    e->onOutsidePixel = [](Codex& en) { ++static_cast<Counts*>(en.stageContext)->outside; };
    e->visitCells(1, 2, 2, 0);
    EXPECT_EQ(counts.inside, (71 - 4) * (76 - 4));
    EXPECT_EQ(counts.outside, 71 * 76 - (71 - 4) * (76 - 4));
    EXPECT_EQ(counts.wrong, 0);
}

// Level 1 of 64×70 is 32×35, and the inclusive window (3, 4) to (20, 30) covers 18×27 pixels.
// Plane 6 is new, so onNewPlanes fires exactly once. C[7] is moved with every pixel, leaving 9 at
// the first inside pixel (3, 4) and 0 at (2, 4) just outside.
TEST(EngineFrame, LevelVisitFollowsTheWindowAndMovesTheCursors) {
    auto e = engineFor(64, 70);
    fillPattern(e->getOrCreatePlane(5, 1), 32, 35);
    struct Counts {
        int inside = 0, outside = 0, wrong = 0, newPlanes = 0;
    } counts;
    e->stageContext = &counts;
    e->setWindow(3, 4, 20, 30);
    e->onSetup = [](Codex& en, int lv, int) {
        en.F[0] = en.getOrCreatePlane(5, lv);
        en.C[7] = en.getOrCreatePlane(6, lv);  // created here
    };
    e->onNewPlanes = [](Codex& en) { ++static_cast<Counts*>(en.stageContext)->newPlanes; };
    e->onPixel = [](Codex& en) {
        auto& c = *static_cast<Counts*>(en.stageContext);
        ++c.inside;
        if (*en.F[0] != pattern(en.x, en.y)) ++c.wrong;
        *en.C[7] = 9;
    };
    e->onOutsidePixel = [](Codex& en) { ++static_cast<Counts*>(en.stageContext)->outside; };
    e->visitLevel(1);
    EXPECT_EQ(counts.inside, 18 * 27);
    EXPECT_EQ(counts.outside, 32 * 35 - 18 * 27);
    EXPECT_EQ(counts.wrong, 0);
    EXPECT_EQ(counts.newPlanes, 1);
    EXPECT_EQ(e->getOrCreatePlane(6, 1)[4 * 32 + 3], 9);
    EXPECT_EQ(e->getOrCreatePlane(6, 1)[4 * 32 + 2], 0);
}

namespace {

struct RingLog {
    std::vector<int> index;
    std::vector<int> angle;
    std::vector<int> x, y;
    int outside = 0;
    int w = 0, h = 0;
};

// Both a position off the level and a cursor not on the point's pixel count as outside, so one
// counter catches either fault.
void logRingPoint(Codex& e, int angle, int index) {
    auto& log = *static_cast<RingLog*>(e.stageContext);
    log.index.push_back(index);
    log.angle.push_back(angle);
    log.x.push_back(e.px);
    log.y.push_back(e.py);
    if (e.px < 0 || e.px >= log.w || e.py < 0 || e.py >= log.h) ++log.outside;
    // The cursor points at the ring point's pixel of the plane.
    if (*e.P != static_cast<std::uint8_t>(pattern(e.px, e.py))) ++log.outside;
}

// placeCursor puts P on plane 1 at (cx, cy) on level lv with no level change. onRingPoint is
// cleared afterwards so no later walk calls into this local log.
RingLog ringFrom(Codex& e, int lv, int cx, int cy, int size) {
    RingLog log;
    log.w = e.level[lv].width;
    log.h = e.level[lv].height;
    e.stageContext = &log;
    e.placeCursor(1, cx, cy, lv, lv);
    e.onRingPoint = logRingPoint;
    e.walkRing(lv, size, 1);
    e.onRingPoint = nullptr;
    return log;
}

}  // namespace

TEST(EngineFrame, RingWalkNeverCallsBackOutsideTheLevel) {
    // On 96×88, level 2 is 24×22 and level 3 is 12×11. Every centre and size is tried, including
    // corners where most ring points fall off.
    auto e = engineFor(96, 88);  // level 3: 12 x 11
    for (int lv : {2, 3})
        fillPattern(e->getOrCreatePlane(1, lv), e->level[lv].width, e->level[lv].height);
    for (int lv : {2, 3})
        for (int size = 0; size <= 4; ++size) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            for (int cy = 0; cy < h; ++cy)
                for (int cx = 0; cx < w; ++cx) {
                    RingLog log = ringFrom(*e, lv, cx, cy, size);
                    ASSERT_EQ(log.outside, 0) << "level " << lv << " size " << size << " at " << cx << "," << cy;
                    // Every ring point inside the level is presented exactly once.
                    int insidePoints = 0;
                    for (int i = 0; i < ringPointCount(size); ++i) {
                        const RingEntry& r = engineTables().ring[i];
                        const int x = cx + r.dx, y = cy + r.dy;
                        if (x >= 0 && x < w && y >= 0 && y < h) ++insidePoints;
                    }
                    ASSERT_EQ(static_cast<int>(log.index.size()), insidePoints)
                        << "level " << lv << " size " << size << " at " << cx << "," << cy;
                }
        }
}

TEST(EngineFrame, RingWalkPathAndAngles) {
    auto e = engineFor(160, 160);  // level 2: 40 x 40
    fillPattern(e->getOrCreatePlane(1, 2), 40, 40);
    // These are the points per size for a whole ring. Each point is checked to be distinct, within
    // Chebyshev distance 5, and within 5 degrees of atan2 measured with y pointing down.
    const int sizes[5] = {8, 24, 44, 68, 96};
    for (int size = 0; size <= 4; ++size) {
        RingLog log = ringFrom(*e, 2, 20, 20, size);
        ASSERT_EQ(static_cast<int>(log.index.size()), sizes[size]);
        std::set<std::pair<int, int>> distinct;
        for (size_t i = 0; i < log.index.size(); ++i) {
            const int dx = log.x[i] - 20, dy = log.y[i] - 20;
            distinct.insert({dx, dy});
            const double a = std::atan2(dy, dx) * 180.0 / M_PI;
            // Adding 720 keeps fmod's argument positive; the next line folds the difference onto
            // the shorter arc.
            double diff = std::fabs(std::fmod(a - log.angle[i] + 720.0, 360.0));
            if (diff > 180) diff = 360 - diff;
            // Each ring's angles are spread evenly, so they are near, not equal to, atan2.
            EXPECT_LE(diff, 5.0) << "entry " << i;
            const int ring = std::max(std::abs(dx), std::abs(dy));
            EXPECT_LE(ring, 5);
        }
        EXPECT_EQ(distinct.size(), log.index.size());  // no point twice
    }
    EXPECT_EQ(ringPointCount(7), 24);  // any other size counts as 1
}

TEST(EngineFrame, RingOfSizeZeroAtTheRightEdge) {
    auto e = engineFor(160, 160);
    fillPattern(e->getOrCreatePlane(1, 2), 40, 40);
    // Only x = 40 is off the level, so the missing indices 0, 1 and 7 are the size-0 points that
    // step right.
    RingLog log = ringFrom(*e, 2, 39, 20, 0);
    EXPECT_EQ(log.index, (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(EngineFrame, CursorPlacementAcrossLevels) {
    auto e = engineFor(280, 350);
    fillPattern(e->getOrCreatePlane(1, 1), 140, 175);
    // Coordinates at level 3 scale by 4 onto level 1: (10, 7) → (40, 28).
    std::uint8_t* p = e->placeCursor(1, 10, 7, 1, 3);  // block (10, 7) -> level-1 (40, 28)
    EXPECT_EQ(e->px, 40);
    EXPECT_EQ(e->py, 28);
    EXPECT_EQ(*p, pattern(40, 28));
    // Level-0 (81, 57) halves with truncation to (40, 28). Plane 1 was the first created on level
    // 1, so it sits in slot 0.
    EXPECT_EQ(e->planePointerAt(1, 81, 57, 1, 0), e->slot[1][0].pixels + 28 * 140 + 40);
    e->saveCursor(2);
    e->placeCursor(1, 0, 0, 1, 1);
    e->restoreCursor(2);
    EXPECT_EQ(e->P, p);
    EXPECT_EQ(e->px, 40);
    // The results fit the middle of the finer block: 3·8 + 4 = 28 and 3·4 + 2 = 14. Equal levels
    // return the value unchanged.
    EXPECT_EQ(toFinerLevel(3, 0, 3), 28);
    EXPECT_EQ(toFinerLevel(3, 1, 3), 14);
    EXPECT_EQ(toFinerLevel(5, 2, 2), 5);
    // A plane that cannot be created gives a null cursor, not a wild one.
    EXPECT_EQ(e->placeCursor(1, 1, 1, 4, 4), nullptr);
}
