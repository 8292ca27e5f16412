// The frame's visits and ring walk with inlined callbacks and their row
// forms present what the slot forms present: the same pixels in the same
// order with the same visit state and cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "singular_support.h"

using namespace dy6t;

// The visits and the ring walk with inlined callbacks present what the slot
// forms present: the same pixels in the same order with the same visit state,
// cursors that point at the presented pixel, and the same cursors at the end
// (the cursors they are not asked to move stay where they were).

namespace {

std::ptrdiff_t offsetIn(const std::uint8_t* cursor, const std::uint8_t* plane) {
    return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(cursor) -
                                       reinterpret_cast<std::uintptr_t>(plane));
}

// One presented event: kind (0 pixel, 1 outside pixel, 2 cell start, 3
// outside cell start, 4 cell end, 5 outside cell end), the visit state and
// the offsets of F0 and C0 in their planes.
using Event = std::array<std::ptrdiff_t, 7>;
using Trace = std::vector<Event>;

Event eventOf(const Codex& e, int kind, const std::uint8_t* finePlane, const std::uint8_t* coarsePlane) {
    return {kind, e.x, e.y, e.fineX, e.fineY, offsetIn(e.F[0], finePlane), offsetIn(e.C[0], coarsePlane)};
}

struct Probe {
    Trace trace;
    const std::uint8_t* fine = nullptr;
    const std::uint8_t* coarse = nullptr;
    void add(const Codex& e, int kind) { trace.push_back(eventOf(e, kind, fine, coarse)); }
};

// Sides chosen for their level borders: 284 is 4 more than a multiple of 8,
// 283 and 77 leave odd levels, 9 x 7 is smaller than a level-3 cell.
const int kSizes[][2] = {{284, 90}, {283, 77}, {64, 70}, {9, 7}};

// Points the cursors at the first pixel of two planes and the unmoved ones
// at a marker.
void placeCursors(Codex& e, std::uint8_t* fine, std::uint8_t* coarse, std::uint8_t* marker) {
    for (auto& f : e.F) f = marker;
    for (auto& c : e.C) c = marker;
    e.F[0] = fine;
    e.C[0] = coarse;
}

}  // namespace

TEST(EngineFrame, LevelVisitWithInlinedCallbacksIsTheSlotVisit) {
    std::mt19937 random(26);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (int lv = 0; lv < kLevelCount; ++lv) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            std::uint8_t* plane = e->getOrCreatePlane(1, lv);
            // Windows: the level, an inner one, one reaching past the edges, an empty one.
            std::uniform_int_distribution<int> wx(-2, w + 1), wy(-2, h + 1);
            const std::array<int, 4> windows[] = {
                {0, 0, w - 1, h - 1}, {1, 1, w - 2, h - 2}, {wx(random), wy(random), wx(random), wy(random)}, {3, 3, 2, 2}};
            for (const auto& win : windows) {
                Probe slot;
                slot.fine = slot.coarse = plane;
                e->stageContext = &slot;
                placeCursors(*e, plane, plane, marker);
                e->setWindow(win[0], win[1], win[2], win[3]);
                e->onPixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 0); };
                e->onOutsidePixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 1); };
                e->visitLevel(lv);
                const std::uint8_t* const slotEnd = e->F[0];

                Probe inlined;
                inlined.fine = inlined.coarse = plane;
                placeCursors(*e, plane, plane, marker);
                e->visitLevelWith<1>(
                    lv, [&](Codex& en) { inlined.add(en, 0); }, [&](Codex& en) { inlined.add(en, 1); });
                ASSERT_EQ(inlined.trace, slot.trace) << size[0] << "x" << size[1] << " level " << lv;
                EXPECT_EQ(e->F[0], slotEnd);
                EXPECT_EQ(e->F[1], marker);
                EXPECT_EQ(e->C[1], marker);
                EXPECT_EQ(e->onPixel, nullptr);  // the visit ends with the default callbacks

                // Raster order over the whole level, the cursor on the pixel.
                ASSERT_EQ(static_cast<int>(slot.trace.size()), w * h);
                for (int i = 0; i < w * h; ++i) {
                    const Event& ev = slot.trace[i];
                    const int x = i % w, y = i / w;
                    const bool inside = x >= win[0] && x <= win[2] && y >= win[1] && y <= win[3];
                    ASSERT_EQ(ev, (Event{inside ? 0 : 1, x, y, x, y, i, i}));
                }
            }
        }
    }
}

TEST(EngineFrame, CellVisitWithInlinedCallbacksIsTheSlotVisit) {
    const int pairs[][2] = {{3, 0}, {2, 0}, {4, 1}, {1, 0}, {3, 3}};
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (const auto& pair : pairs)
            for (int mode : {0, 1, 2})
                for (int border : {0, 1, 2}) {
                    const int coarse = pair[0], fine = pair[1];
                    // A cell larger than the fine level has no place inside it.
                    const int f = 1 << (coarse - fine);
                    if (f > e->level[fine].width || f > e->level[fine].height) continue;
                    std::uint8_t* finePlane = e->getOrCreatePlane(1, fine);
                    std::uint8_t* coarsePlane = e->getOrCreatePlane(2, coarse);
                    Probe slot;
                    slot.fine = finePlane;
                    slot.coarse = coarsePlane;
                    e->stageContext = &slot;
                    placeCursors(*e, finePlane, coarsePlane, marker);
                    // Some cells are not presented, inside and outside.
                    e->onCellStart = [](Codex& en) {
                        static_cast<Probe*>(en.stageContext)->add(en, 2);
                        return (en.x + en.y) % 3 != 0;
                    };
                    e->onOutsideCellStart = [](Codex& en) {
                        static_cast<Probe*>(en.stageContext)->add(en, 3);
                        return en.x % 2 == 0;
                    };
                    e->onPixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 0); };
                    e->onOutsidePixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 1); };
                    e->onCellEnd = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 4); };
                    e->onOutsideCellEnd = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 5); };
                    e->visitCells(mode, border, coarse, fine);
                    const std::uint8_t* const slotFine = e->F[0];
                    const std::uint8_t* const slotCoarse = e->C[0];
                    const int slotHalf = e->halfCell, slotCentre = e->cellCentreOffset;

                    Probe inlined;
                    inlined.fine = finePlane;
                    inlined.coarse = coarsePlane;
                    placeCursors(*e, finePlane, coarsePlane, marker);
                    e->visitCellsWith<1>(mode, border, coarse, fine,
                                         cellCalls(
                                             [&](Codex& en) {
                                                 inlined.add(en, 2);
                                                 return (en.x + en.y) % 3 != 0;
                                             },
                                             [&](Codex& en) { inlined.add(en, 0); },
                                             [&](Codex& en) { inlined.add(en, 4); },
                                             [&](Codex& en) {
                                                 inlined.add(en, 3);
                                                 return en.x % 2 == 0;
                                             },
                                             [&](Codex& en) { inlined.add(en, 1); },
                                             [&](Codex& en) { inlined.add(en, 5); }));
                    const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " levels " +
                                              std::to_string(coarse) + "/" + std::to_string(fine) + " mode " +
                                              std::to_string(mode) + " border " + std::to_string(border);
                    ASSERT_EQ(inlined.trace, slot.trace) << where;
                    EXPECT_EQ(e->F[0], slotFine) << where;
                    EXPECT_EQ(e->C[0], slotCoarse) << where;
                    EXPECT_EQ(e->halfCell, slotHalf) << where;
                    EXPECT_EQ(e->cellCentreOffset, slotCentre) << where;
                    EXPECT_EQ(e->F[1], marker) << where;
                    EXPECT_EQ(e->C[1], marker) << where;

                    // F0 is on the presented fine pixel, C0 on the cell, and
                    // every pixel lies inside the fine level.
                    const int wf = e->level[fine].width, hf = e->level[fine].height;
                    const int wc = e->level[coarse].width;
                    for (const Event& ev : slot.trace) {
                        ASSERT_EQ(ev[5], ev[4] * wf + ev[3]) << where;
                        ASSERT_EQ(ev[6], ev[2] * wc + ev[1]) << where;
                        ASSERT_TRUE(ev[3] >= 0 && ev[3] < wf && ev[4] >= 0 && ev[4] < hf) << where;
                    }
                }
    }
}

TEST(EngineFrame, RingWalkWithInlinedCallbackIsTheSlotWalk) {
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (int lv : {1, 2, 3}) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            std::uint8_t* plane = e->getOrCreatePlane(1, lv);
            using Point = std::array<std::ptrdiff_t, 6>;
            // Every centre within two pixels of a border, and a few inside.
            for (int cy = 0; cy < h; ++cy)
                for (int cx = 0; cx < w; ++cx) {
                    const bool nearBorder = cx < 3 || cy < 3 || cx >= w - 3 || cy >= h - 3;
                    if (!nearBorder && (cx + 5 * cy) % 17 != 0) continue;
                    for (int ring = 0; ring <= 4; ++ring) {
                        std::vector<Point> slotPoints, inlinedPoints;
                        const auto record = [plane](std::vector<Point>& to, Codex& en, int angle, int index) {
                            to.push_back({angle, index, en.px, en.py, offsetIn(en.P, plane), offsetIn(en.Q[0], plane)});
                        };
                        e->stageContext = &slotPoints;
                        e->placeCursor(1, cx, cy, lv, lv);
                        e->Q[0] = e->P;
                        e->Q[1] = marker;
                        e->onRingPoint = [](Codex& en, int angle, int index) {
                            auto& to = *static_cast<std::vector<Point>*>(en.stageContext);
                            to.push_back({angle, index, en.px, en.py, 0, 0});
                        };
                        // The slot walk records through its own callback;
                        // the offsets are filled from the positions below.
                        const int n = e->walkRing(lv, ring, 2);
                        const auto slotEnd = std::array<const void*, 2>{e->P, e->Q[0]};
                        const int slotX = e->px, slotY = e->py;
                        for (Point& p : slotPoints) p[4] = p[5] = p[3] * w + p[2];

                        e->placeCursor(1, cx, cy, lv, lv);
                        e->Q[0] = e->P;
                        e->Q[1] = marker;
                        const int m = e->walkRingWith<1>(lv, ring, 2, [&](Codex& en, int angle, int index) {
                            record(inlinedPoints, en, angle, index);
                        });
                        ASSERT_EQ(m, n);
                        ASSERT_EQ(inlinedPoints, slotPoints) << "level " << lv << " ring " << ring << " at " << cx
                                                             << "," << cy;
                        EXPECT_EQ((std::array<const void*, 2>{e->P, e->Q[0]}), slotEnd);
                        EXPECT_EQ(e->px, slotX);
                        EXPECT_EQ(e->py, slotY);
                        EXPECT_EQ(e->Q[1], marker);
                        EXPECT_EQ(e->ringMultiplier, 2);
                        // Far from the edges the ring is whole.
                        const int reach = engineTables().ringReach[ringSizeIndex(ring)];
                        if (cx - reach >= 1 && cx + reach <= w - 2 && cy - reach >= 1 && cy + reach <= h - 2) {
                            ASSERT_EQ(static_cast<int>(slotPoints.size()), n);
                        }
                        // The points are the ring's entries around the centre, inside the level.
                        for (const Point& p : slotPoints) {
                            const RingEntry& r = engineTables().ring[p[1]];
                            ASSERT_EQ(p[0], r.angle);
                            ASSERT_EQ(p[2], cx + r.dx);
                            ASSERT_EQ(p[3], cy + r.dy);
                            ASSERT_TRUE(p[2] >= 0 && p[2] < w && p[3] >= 0 && p[3] < h);
                        }
                    }
                }
        }
    }
}

TEST(EngineFrame, CoarseToFineCopyTakesEveryPixelFromItsParent) {
    std::mt19937 random(8);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int coarse = 1; coarse <= 3; ++coarse) {
            const Level& C = e->level[coarse];
            std::uint8_t* source = e->getOrCreatePlane(7, coarse);
            for (int i = 0; i < C.size; ++i) source[i] = static_cast<std::uint8_t>(random());
            for (int fine = 0; fine < coarse; ++fine) {
                ASSERT_TRUE(replicateToFiner(*e, 7, coarse, fine));
                const Level& F = e->level[fine];
                const std::uint8_t* copy = e->planeIfExists(7, fine);
                const int k = coarse - fine;
                for (int y = 0; y < F.height; ++y)
                    for (int x = 0; x < F.width; ++x) {
                        const int cx = std::min(x >> k, C.width - 1), cy = std::min(y >> k, C.height - 1);
                        ASSERT_EQ(copy[y * F.width + x], source[cy * C.width + cx])
                            << size[0] << "x" << size[1] << " " << coarse << "->" << fine << " at " << x << "," << y;
                    }
            }
        }
    }
}

// The row form of the cell visit presents the cells the slot visit presents,
// in its order and with its positions, and leaves the engine as the slot
// visit leaves it; the written-out quarter sine is the built one.

namespace {

// One cell: inside (1) or outside (0), the coarse pixel and the cell's first
// fine pixel.
using Cell = std::array<int, 5>;

struct SlotTrace {
    std::vector<Cell> cells;
    int setups = 0;
};

// Engine state a visit leaves behind.
struct After {
    int x, y, fineX, fineY, width, height, coarseWidth, coarseHeight, visitedLevel, fineLevel, coarseLevel;
    std::int64_t visited;
    bool operator==(const After& o) const {
        return x == o.x && y == o.y && fineX == o.fineX && fineY == o.fineY && width == o.width &&
               height == o.height && coarseWidth == o.coarseWidth && coarseHeight == o.coarseHeight &&
               visitedLevel == o.visitedLevel && fineLevel == o.fineLevel && coarseLevel == o.coarseLevel &&
               visited == o.visited;
    }
};

After afterOf(const Codex& e) {
    return {e.x,          e.y,         e.fineX,        e.fineY,     e.width,          e.height,
            e.coarseWidth, e.coarseHeight, e.visitedLevel, e.fineLevel, e.coarseLevel, e.visitedCount};
}

// Scribbles over the state a visit sets, so that nothing carries over from
// the previous visit.
void scramble(Codex& e) {
    e.x = e.y = e.fineX = e.fineY = -77;
    e.halfCell = e.cellCentreOffset = -5;
}

}  // namespace

TEST(EngineFrame, CellRowVisitIsTheSlotCellVisit) {
    // 284 is 4 more than a multiple of 8; 283 x 77 leaves odd levels; 20 x 9
    // leaves level 2 five cells wide, so borders of 3 and more leave no inside
    // cell; 9 x 7 is smaller than a level-3 cell.
    const int sizes[][2] = {{284, 90}, {283, 77}, {20, 9}, {64, 70}, {9, 7}};
    const int pairs[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {3, 3}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (const auto& pair : pairs)
            for (int border : {-1, 0, 1, 2, 3, 5, 40}) {
                const int coarse = pair[0], fine = pair[1];
                const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " levels " +
                                          std::to_string(coarse) + "/" + std::to_string(fine) + " border " +
                                          std::to_string(border);
                for (auto& f : e->F) f = marker;
                for (auto& c : e->C) c = marker;

                SlotTrace slot;
                e->stageContext = &slot;
                e->onSetup = [](Codex& en, int, int) { ++static_cast<SlotTrace*>(en.stageContext)->setups; };
                e->onCellStart = [](Codex& en) {
                    static_cast<SlotTrace*>(en.stageContext)->cells.push_back({1, en.x, en.y, en.fineX, en.fineY});
                    return false;
                };
                e->onOutsideCellStart = [](Codex& en) {
                    static_cast<SlotTrace*>(en.stageContext)->cells.push_back({0, en.x, en.y, en.fineX, en.fineY});
                    return false;
                };
                scramble(*e);
                const std::int64_t before = e->visitedCount;
                e->visitCells(0, border, coarse, fine);
                const After slotAfter = afterOf(*e);
                const int slotHalf = e->halfCell, slotCentre = e->cellCentreOffset;
                ASSERT_EQ(slot.setups, 1) << where;
                ASSERT_EQ(slotAfter.visited - before,
                          std::int64_t{e->level[coarse].width} * e->level[coarse].height)
                    << where;

                SlotTrace rows;
                e->stageContext = &rows;
                e->onSetup = [](Codex& en, int, int) { ++static_cast<SlotTrace*>(en.stageContext)->setups; };
                scramble(*e);
                e->visitedCount = before;
                // The row visit moves no cursor (the slot visit moved them all).
                for (auto& f : e->F) f = marker;
                for (auto& c : e->C) c = marker;
                e->visitCellRowsWith(
                    border, coarse, fine,
                    [&rows](const CellPlace& c) { rows.cells.push_back({1, c.x, c.y, c.fineX, c.fineY}); },
                    [&rows](const CellPlace& c) { rows.cells.push_back({0, c.x, c.y, c.fineX, c.fineY}); });
                ASSERT_EQ(rows.cells, slot.cells) << where;
                EXPECT_EQ(rows.setups, 1) << where;
                EXPECT_TRUE(afterOf(*e) == slotAfter) << where;
                EXPECT_EQ(e->halfCell, slotHalf) << where;
                EXPECT_EQ(e->cellCentreOffset, slotCentre) << where;
                EXPECT_EQ(e->onSetup, nullptr) << where;  // the visit ends with the default callbacks
                for (int i = 0; i < kCursorCount; ++i) {
                    EXPECT_EQ(e->F[i], marker) << where;
                    EXPECT_EQ(e->C[i], marker) << where;
                }

                // Every cell lies inside the fine level, and a border that
                // leaves room leaves some cells inside.
                const int wf = e->level[fine].width, hf = e->level[fine].height;
                const int f = 1 << (coarse - fine);
                int inside = 0;
                for (const Cell& c : slot.cells) {
                    inside += c[0];
                    if (f <= wf && f <= hf) {
                        ASSERT_TRUE(c[3] >= 0 && c[3] + f <= wf && c[4] >= 0 && c[4] + f <= hf) << where;
                    }
                }
                const int wc = e->level[coarse].width, hc = e->level[coarse].height;
                const int room = border <= 0 ? wc * hc : std::max(0, wc - 2 * border) * std::max(0, hc - 2 * border);
                EXPECT_EQ(inside, room) << where;
            }
    }
}

TEST(EngineFrame, WrittenOutQuarterSineIsTheBuiltTable) {
    for (int a = 0; a <= 90; ++a) ASSERT_EQ(kSineQuarter[a], engineTables().sineQuarter[a]) << a;
    // The folded sines and cosines are the rounded Q13 ones of every whole
    // degree, for angles many turns away and at the ends of int.
    const double kPi = 3.14159265358979323846;
    for (int a = -1500; a <= 1500; ++a) {
        const double r = a * kPi / 180.0;
        ASSERT_EQ(q13Sin(a), static_cast<int>(std::lround(8192.0 * std::sin(r)))) << a;
        ASSERT_EQ(q13Cos(a), static_cast<int>(std::lround(8192.0 * std::cos(r)))) << a;
    }
    for (int a : {INT_MIN, INT_MIN + 1, INT_MAX - 90, INT_MAX}) {
        const int n = normaliseAngle(a);
        EXPECT_EQ(q13Sin(a), q13Sin(n)) << a;
        EXPECT_EQ(q13Cos(a), q13Cos(n)) << a;
    }
    // b cos a and b sin a rounded half away from zero: exact halves at 60 and
    // 30 degrees (4096 / 8192) for odd b.
    for (int b : {1, 3, -1, -3, 255}) {
        EXPECT_EQ(scaledCos(60, b), b > 0 ? (b + 1) / 2 : (b - 1) / 2) << b;
        EXPECT_EQ(scaledSin(30, b), b > 0 ? (b + 1) / 2 : (b - 1) / 2) << b;
        EXPECT_EQ(scaledCos(240, b), -scaledCos(60, b)) << b;
    }
    EXPECT_EQ(scaledCos(0, INT_MAX), INT_MAX);
    EXPECT_EQ(scaledSin(-90, INT_MAX), -INT_MAX);
}
