// Fourth round of the skeleton and ridge-relation fast paths, each against
// the plain form it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

void placeWalker(Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, int x, int y) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[0].width + x;
    e.P = skeleton + i;
    e.Q[0] = labels + i;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    e.walk.level = 0;
    e.skeleton.level = 0;
}

}  // namespace

// The side-line probe (lines inside the level stepped branch-free, the rest
// stepped with their places) against the plain line walk with its stop rule.
TEST(FastPathsThin4, SideLineProbeFindsAsThePlainWalk) {
    std::mt19937 random(4417);
    // A width 4 more than a multiple of 8, an odd one, and a level large
    // enough that most lines stay inside it.
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}, std::pair<int, int>{101, 87}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int found = 0, inside = 0;
        for (int round = 0; round < 4000; ++round) {
            // Mostly crossable pixels (marked branch codes, background), with
            // ridge pixels and codes that end a line; sparse or dense stops.
            static const std::uint8_t kCrossed[] = {128, 128, 128, 128, 128, 128, 20, 21, 22, 23};
            static const std::uint8_t kStops[] = {7, 7, 7, 4, 0, 19, 24, 255, 6, 3, 1, 112};
            const int stops = round % 3 == 0 ? 40 : 8;
            for (int i = 0; i < L.size; ++i)
                skeleton[i] = random() % stops == 0 ? kStops[random() % sizeof kStops]
                                                    : kCrossed[random() % sizeof kCrossed];
            // Anywhere, the level's edge included; every angle, unnormalised
            // ones too; lengths from below zero to past the level.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 1080) - 360;
            const int length = round % 2 ? static_cast<int>(random() % 40) : static_cast<int>(random() % 300) - 20;
            std::uint8_t* at = skeleton + y * L.width + x;
            const bool probed = sideLineFindsSeven(*e, t, length, x, y, at);
            placeWalker(*e, skeleton, labels, x, y);
            const bool walked = lineFindsEnd7(*e, t, length, 0);
            EXPECT_EQ(probed, walked) << "round " << round << " at " << x << "," << y << " t " << t << " L " << length;
            found += walked;
            const int steps = std::max(std::abs(e->walk.dx), std::abs(e->walk.dy));
            inside += x - steps >= 0 && y - steps >= 0 && x + steps < L.width && y + steps < L.height;
        }
        // Both outcomes and both kinds of line are well represented.
        EXPECT_GT(found, 400);
        EXPECT_LT(found, 3600);
        EXPECT_GT(inside, 400);
    }
}
