// The row form of the cell visit presents the cells the slot visit presents,
// in its order and with its positions, and leaves the engine as the slot
// visit leaves it; the written-out quarter sine is the built one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"

#include "singular_support.h"

using namespace dy6t;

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

TEST(FrameRowFastPaths, CellRowVisitIsTheSlotCellVisit) {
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

TEST(FrameRowFastPaths, WrittenOutQuarterSineIsTheBuiltTable) {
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
