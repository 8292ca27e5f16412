// Sixth round of the ridge-relation fast paths, each against the plain form
// it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::placeWalker;
using thintest::fillSideLinePlane;
using thintest::plainSideLineFinds;

namespace {

// The side-ridge search tried line by line: lengths outward from 0.9 of the
// period class, at each the fan of angle offsets 0, 6, -6, ..., 48, -48 and
// lengths scaled by their cosines; the first line to find a ridge pixel, or
// else the last line, is walked again with the walker.
bool plainFindSideRidge(Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, const std::uint8_t* period, int x, int y,
                        int a) {
    const Level& L = e.level[0];
    const Level& L1 = e.level[1];
    const int x1 = std::min(std::max(x >> 1, 0), L1.width - 1), y1 = std::min(std::max(y >> 1, 0), L1.height - 1);
    const int L0 = period[y1 * L1.width + x1] * 90 / 100;
    int lastAngle = 0, lastLength = 0;
    for (int length = L0; length < 2 * L0; ++length) {
        for (int i = 0; i < 17; ++i) {
            const int offset = (i + 1) / 2 * 6 * (i & 1 ? 1 : -1);
            lastAngle = a + offset;
            lastLength = e.tables.lineDx[std::min(length, kLineLengths - 1)][std::abs(offset)];
            const int t = ((lastAngle % 360) + 360) % 360;
            const int row = std::min(lastLength, kLineLengths - 1);
            if (plainSideLineFinds(L, skeleton, e.tables.lineDx[row][t], e.tables.lineDy[row][t], x, y)) {
                placeWalker(e, skeleton, labels, x, y);
                e.walk.found = 0;
                lineFindsEnd7(e, lastAngle, lastLength, 0);
                const SavedCursor s = e.saved[kGeneralSlot];
                placeWalker(e, skeleton, labels, s.x, s.y);
                return true;
            }
        }
    }
    if (L0 > 0) {
        placeWalker(e, skeleton, labels, x, y);
        e.walk.found = 0;
        lineFindsEnd7(e, lastAngle, lastLength, 0);
    }
    placeWalker(e, skeleton, labels, x, y);
    return false;
}

struct SearchOutcome {
    bool found;
    int px, py;
    const std::uint8_t* p;
    const std::uint8_t* label;
    int dx, dy, steps, walkFound;
    SavedCursor saved;
};

SearchOutcome outcomeOf(const Codex& e, bool found) {
    return {found, e.px, e.py, e.P, e.Q[0], e.walk.dx, e.walk.dy, e.walk.stepCount, e.walk.found,
            e.saved[kGeneralSlot]};
}

void expectSame(const SearchOutcome& a, const SearchOutcome& b, const char* what) {
    EXPECT_EQ(a.found, b.found) << what;
    EXPECT_EQ(a.px, b.px) << what;
    EXPECT_EQ(a.py, b.py) << what;
    EXPECT_EQ(a.p, b.p) << what;
    EXPECT_EQ(a.label, b.label) << what;
    EXPECT_EQ(a.dx, b.dx) << what;
    EXPECT_EQ(a.dy, b.dy) << what;
    EXPECT_EQ(a.steps, b.steps) << what;
    EXPECT_EQ(a.walkFound, b.walkFound) << what;
    EXPECT_EQ(a.saved.cursor, b.saved.cursor) << what;
    EXPECT_EQ(a.saved.x, b.saved.x) << what;
    EXPECT_EQ(a.saved.y, b.saved.y) << what;
}

}  // namespace

// The search with its fans kept between searches against the line-by-line
// form. Few directions and periods, so that fans are met again: made in
// part and taken further, walked whole, and found on every part of them;
// periods from none through the stage's classes to lines beyond the kept
// vectors; levels of three widths through the one table, a width 4 more
// than a multiple of 8 and odd heights among them.
TEST(FastPathsRel6, SideRidgeSearchFindsAsLineByLine) {
    std::mt19937 random(6601);
    struct Size {
        int w, h;
    };
    std::vector<std::unique_ptr<Codex>> engines;
    for (const Size size : {Size{36, 21}, Size{27, 31}, Size{91, 77}})
        engines.push_back(sptest::blankEngine(size.w, size.h));
    static const int kPeriods[] = {0, 1, 2, 3, 4, 7, 9, 12, 13, 14, 20, 40};
    static const int kAngles[] = {0, 7, 90, 133, 179, 251, 359, -1, -95, 367, 725};
    int found = 0, failed = 0, none = 0;
    for (int round = 0; round < 6000; ++round) {
        Codex& e = *engines[static_cast<std::size_t>(round) % engines.size()];
        const Level& L = e.level[0];
        const Level& L1 = e.level[1];
        std::uint8_t* skeleton = e.getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e.getOrCreatePlane(plane::kScratchFirst, 0);
        std::uint8_t* period = e.getOrCreatePlane(plane::kPeriodClass, 1);
        fillSideLinePlane(random, skeleton, L.size, 3 + static_cast<int>(random() % 40));
        for (int i = 0; i < L1.size; ++i) period[i] = static_cast<std::uint8_t>(kPeriods[random() % 12]);
        e.skeleton.sideLines.useWidth(L.width);
        const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
        const int a = kAngles[random() % 11] + (round % 5 == 0 ? static_cast<int>(random() % 720) - 360 : 0);

        e.saved[kGeneralSlot] = SavedCursor{nullptr, -1, -1};
        e.walk = WalkState{};
        const bool plain = plainFindSideRidge(e, skeleton, labels, period, x, y, a);
        const SearchOutcome expected = outcomeOf(e, plain);
        e.saved[kGeneralSlot] = SavedCursor{nullptr, -1, -1};
        e.walk = WalkState{};
        placeWalker(e, skeleton, labels, 0, 0);
        const bool fast = findSideRidgeAt(e, skeleton, labels, period, x, y, a);
        expectSame(outcomeOf(e, fast), expected, "search");
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round << " at " << x << "," << y << " angle " << a << " width " << L.width;
            return;
        }
        found += plain;
        failed += !plain && e.walk.dx != 0;
        none += !plain && e.walk.dx == 0;
    }
    // Both outcomes, and searches without a line, well represented.
    EXPECT_GT(found, 1500);
    EXPECT_GT(failed, 500);
    EXPECT_GT(none, 100);
}
