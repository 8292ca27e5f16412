// Ridge following and line walking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

using namespace dy6t;

namespace {

std::unique_ptr<Codex> walkEngine(int w = 120, int h = 100) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(w, h);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    return e;
}

struct Visit {
    std::vector<int> x, y;
};

int logStep(Codex& e, int) {
    auto& v = *static_cast<Visit*>(e.stageContext);
    v.x.push_back(e.px);
    v.y.push_back(e.py);
    return 0;
}

}  // namespace

TEST(LineWalk, BresenhamVisitsMaxOfDxDyPixels) {
    auto e = walkEngine(600, 600);
    std::uint8_t* plane = e->getOrCreatePlane(3, 0);
    for (int length : {1, 2, 7, 30, 254})
        for (int t = -90; t < 450; t += 11) {
            Visit v;
            e->stageContext = &v;
            e->placeCursor(3, 300, 300, 0, 0);
            e->walk.onStep = logStep;
            const int steps = walkLine(*e, t, length, 0);
            const int a = normaliseAngle(t);
            const int dx = e->tables.lineDx[length][a], dy = e->tables.lineDy[length][a];
            const int major = std::max(std::abs(dx), std::abs(dy));
            ASSERT_EQ(steps, major) << t << " " << length;
            ASSERT_EQ(static_cast<int>(v.x.size()), major);
            int px = 300, py = 300;
            for (int i = 0; i < major; ++i) {  // 8-connected unit steps
                ASSERT_LE(std::abs(v.x[i] - px), 1);
                ASSERT_LE(std::abs(v.y[i] - py), 1);
                px = v.x[i];
                py = v.y[i];
            }
            EXPECT_EQ(px, 300 + dx);
            EXPECT_EQ(py, 300 + dy);
            EXPECT_EQ(e->P, plane + py * 600 + px);  // the cursor moved with the position
        }
}

TEST(LineWalk, ZeroLinesAndTheLevelBorder) {
    auto e = walkEngine();
    e->placeCursor(3, 50, 50, 0, 0);
    e->walk.onStep = nullptr;
    EXPECT_EQ(walkLine(*e, 37, 0, 0), 0);
    EXPECT_EQ(e->px, 50);
    // A line leaving the level stops at the border: never called outside.
    Visit v;
    e->stageContext = &v;
    e->placeCursor(3, 115, 50, 0, 0);
    e->walk.onStep = logStep;
    EXPECT_EQ(walkLine(*e, 0, 30, 0), 4);
    EXPECT_EQ(v.x.back(), 119);

    // The frame finder walks through everything until a 255 or the border.
    std::uint8_t* p = e->getOrCreatePlane(3, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = static_cast<std::uint8_t>(i % 200);
    p[50 * 120 + 70] = 255;
    e->placeCursor(3, 60, 50, 0, 0);
    EXPECT_TRUE(lineFindsFrame(*e, 0, 40, 0));
    EXPECT_EQ(e->px, 70);
    e->placeCursor(3, 60, 50, 0, 0);
    EXPECT_FALSE(lineFindsFrame(*e, 180, 40, 0));
    // Lengths beyond the table read its last row, never past it.
    e->placeCursor(3, 60, 50, 0, 0);
    EXPECT_TRUE(lineFindsFrame(*e, 0, 100000, 0));
}

TEST(LineWalk, EndFindersRememberWhereTheyStopped) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(3, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    p[40 * 120 + 45] = 21;  // a marked ridge pixel is passed over
    p[40 * 120 + 47] = 7;
    e->placeCursor(3, 40, 40, 0, 0);
    EXPECT_TRUE(lineFindsEnd7(*e, 0, 20, 0));
    EXPECT_EQ(e->saved[kGeneralSlot].x, 47);
    EXPECT_EQ(e->saved[kGeneralSlot].cursor, p + 40 * 120 + 47);
    e->placeCursor(3, 40, 40, 0, 0);
    EXPECT_FALSE(lineFindsEnd1(*e, 0, 20, 0));  // 21 stops the search for an end
    p[40 * 120 + 45] = 128;
    p[40 * 120 + 47] = 1;
    e->placeCursor(3, 40, 40, 0, 0);
    EXPECT_TRUE(lineFindsEnd1(*e, 0, 20, 0));
    EXPECT_EQ(e->saved[kGeneralSlot].x, 47);
}

TEST(LineWalk, RecordLineNeverWritesPastTheCallersCapacity) {
    auto e = walkEngine();
    e->getOrCreatePlane(3, 0);
    e->placeCursor(3, 20, 20, 0, 0);
    LineRecord rec[8];
    for (auto& r : rec) r = LineRecord{-7, -7, nullptr, 1234};
    EXPECT_EQ(recordLine(*e, 0, 30, 0, rec, 5), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec[i].x, 21 + i);
        EXPECT_EQ(rec[i].y, 20);
        EXPECT_EQ(rec[i].extra, 1234);  // the caller's word is left alone
    }
    EXPECT_EQ(rec[4].x, 0);
    EXPECT_EQ(rec[4].pixel, nullptr);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(rec[i].x, -7);  // untouched
    EXPECT_EQ(e->px, 20);                                 // the recorder does not move the walker

    EXPECT_EQ(recordLine(*e, 90, 3, 0, rec, 8), 3);
    EXPECT_EQ(rec[2].y, 23);
    EXPECT_EQ(rec[3].pixel, nullptr);
    EXPECT_EQ(recordLine(*e, 90, 3, 0, rec, 0), 0);

    std::uint8_t* ptrs[4];
    for (auto& q : ptrs) q = reinterpret_cast<std::uint8_t*>(1);
    EXPECT_EQ(recordLinePointers(*e, 45, 20, 0, ptrs, 3), 2);
    EXPECT_EQ(ptrs[0], e->P + 121);
    EXPECT_EQ(ptrs[2], nullptr);
    EXPECT_EQ(ptrs[3], reinterpret_cast<std::uint8_t*>(1));
}

TEST(RidgeFollow, CrestAndValleyWalks) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(9, 0);
    // Background 127, a bright crest along row 30 from x = 20 to 60, a dark valley on row 34.
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 127;
    for (int x = 20; x <= 60; ++x) {
        p[30 * 120 + x] = 200;
        p[34 * 120 + x] = 40;
    }
    // From just below the crest heading east it climbs onto it and follows it.
    e->placeCursor(9, 20, 31, 0, 0);
    EXPECT_TRUE(followCrest(*e, 0, 10, false, 0));
    EXPECT_EQ(e->py, 30);
    EXPECT_EQ(e->px, 30);
    // With the stop rule it stops at the first pixel below 128 after the run.
    EXPECT_FALSE(followCrest(*e, 0, 100, true, 0));
    EXPECT_EQ(e->px, 61);

    e->placeCursor(9, 25, 33, 0, 0);
    EXPECT_TRUE(followValley(*e, 0, 5, false, 0));
    EXPECT_EQ(e->py, 34);

    // A walk starting on the border does not move.
    e->placeCursor(9, 0, 30, 0, 0);
    followCrest(*e, 0, 10, false, 0);
    EXPECT_EQ(e->px, 0);
    e->placeCursor(9, 119, 30, 0, 0);
    followValley(*e, 4, 10, false, 0);
    EXPECT_EQ(e->px, 119);
}

TEST(RidgeFollow, PairedWalkNeverGoesNegative) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(9, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 127;
    for (int x = 10; x <= 80; ++x) {
        p[20 * 120 + x] = 160;  // leader's crest
        p[25 * 120 + x] = 230;  // companion's crest, brighter
        p[40 * 120 + x] = 60;   // a valley
    }
    // Crest-led over a valley companion: b = sum(127 - 60), c = sum(160 - 127).
    e->placeCursor(9, 40, 40, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 20, 0, 0);
    EXPECT_EQ(pairedWalkByCrest(*e, 0, 10, false, 0), 2 * std::min(10 * 67, 10 * 33));
    EXPECT_EQ(e->saved[kPairSlot].x, 50);  // the companion took the same steps
    // Companion on a brighter crest: b is negative, the result is 0.
    e->placeCursor(9, 40, 25, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 20, 0, 0);
    EXPECT_EQ(pairedWalkByCrest(*e, 0, 10, false, 0), 0);
    // Valley-led: b = sum(127 - 60), c = sum(160 - 127) with the crest as companion.
    e->placeCursor(9, 40, 20, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 40, 0, 0);
    EXPECT_EQ(pairedWalkByValley(*e, 0, 6, false, 0), 2 * 6 * 33);
    EXPECT_EQ(pairedWalkByValley(*e, 0, 0, false, 0), 0);
    // A companion on the border stops the walk before any step.
    e->placeCursor(9, 0, 20, 0, 0);
    e->saveCursor(kPairSlot);
    e->placeCursor(9, 40, 40, 0, 0);
    EXPECT_EQ(pairedWalkByValley(*e, 0, 6, false, 0), 0);
    EXPECT_EQ(e->px, 40);
}

TEST(LineWalk, CleanupMakesIsolatedPixelsRidgeAndJoinDrawsALine) {
    auto e = walkEngine();
    std::uint8_t* p = e->getOrCreatePlane(4, 0);
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    e->placeCursor(4, 30, 30, 0, 0);
    cleanupStep(*e, 0);  // no skeleton neighbour: table entry 0 is 01
    EXPECT_EQ(p[30 * 120 + 30], 7);
    EXPECT_EQ(cleanupTable()[0], 0x01);

    p[30 * 120 + 30] = 1;
    p[30 * 120 + 40] = 1;
    e->placeCursor(4, 30, 30, 0, 0);
    joinLine(*e, 40, 30);
    for (int x = 30; x <= 40; ++x) EXPECT_LE(p[30 * 120 + x], 7) << x;
    EXPECT_EQ(p[29 * 120 + 35], 128);
    EXPECT_EQ(p[31 * 120 + 35], 128);

    // The frame stops a join.
    for (int i = 0; i < e->level[0].size; ++i) p[i] = 128;
    p[60 * 120 + 65] = 255;
    e->placeCursor(4, 60, 60, 0, 0);
    joinLine(*e, 70, 60);
    EXPECT_EQ(p[60 * 120 + 66], 128);
    EXPECT_EQ(p[60 * 120 + 64], 7);
}
