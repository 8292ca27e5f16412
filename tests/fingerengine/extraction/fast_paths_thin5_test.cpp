// Fifth round of the skeleton and ridge-relation fast paths, each against
// the plain form it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::placeWalker;
using thintest::fillSideLinePlane;
using thintest::plainSideLineFinds;

// The plain side line (thinning_support.h) is the library's own line walk
// with its stop rule.
TEST(FastPathsThin5, PlainSideLineIsTheLineWalk) {
    std::mt19937 random(5501);
    auto e = sptest::blankEngine(36, 21);
    const Level& L = e->level[0];
    std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
    std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        fillSideLinePlane(random, skeleton, L.size, round % 3 == 0 ? 30 : 7);
        const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
        const int t = static_cast<int>(random() % 720) - 360;
        const int length = static_cast<int>(random() % 50) - 5;
        placeWalker(*e, skeleton, labels, x, y);
        const bool walked = lineFindsEnd7(*e, t, length, 0);
        EXPECT_EQ(plainSideLineFinds(L, skeleton, e->walk.dx, e->walk.dy, x, y), walked)
            << "at " << x << "," << y << " t " << t << " L " << length;
        found += walked;
    }
    EXPECT_GT(found, 150);
    EXPECT_LT(found, 2700);
}

// Every vector the table keeps, and some just beyond, from places where the
// line just fits inside the level, just does not, and anywhere; the one
// table serves levels of three widths in turn, so a line made for one width
// must not be used for another.
TEST(FastPathsThin5, SideLinesByTableFindAsStepByStep) {
    std::mt19937 random(5503);
    constexpr int R = SideLineTable::kReach;
    // A width 4 more than a multiple of 8 and odd sizes; the largest holds
    // every kept line from its middle.
    std::vector<std::unique_ptr<Codex>> engines;
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 31}, std::pair<int, int>{75, 69}})
        engines.push_back(sptest::blankEngine(size.first, size.second));
    SideLineTable table;
    int found = 0, tabled = 0, compared = 0;
    for (int dy = -R - 2; dy <= R + 2; ++dy) {
        for (int dx = -R - 2; dx <= R + 2; ++dx) {
            Codex& e = *engines[static_cast<std::size_t>(dx + dy + 2 * R + 4) % engines.size()];
            const Level& L = e.level[0];
            std::uint8_t* skeleton = e.getOrCreatePlane(plane::kRidgeMap2, 0);
            table.useWidth(L.width);
            fillSideLinePlane(random, skeleton, L.size, (dx + dy) & 1 ? 9 : 40);
            const int major = std::max(std::abs(dx), std::abs(dy));
            std::vector<std::pair<int, int>> from;
            // A line of `major` steps fits exactly, or is one step too long.
            for (const int margin : {major, major - 1}) {
                if (margin < 0 || 2 * margin >= L.width || 2 * margin >= L.height) continue;
                from.emplace_back(margin, L.height / 2);
                from.emplace_back(L.width - 1 - margin, L.height / 2);
                from.emplace_back(L.width / 2, margin);
                from.emplace_back(L.width / 2, L.height - 1 - margin);
            }
            for (int i = 0; i < 6; ++i)
                from.emplace_back(static_cast<int>(random() % L.width), static_cast<int>(random() % L.height));
            for (const auto& [x, y] : from) {
                const std::uint8_t* at = skeleton + y * L.width + x;
                const bool plain = plainSideLineFinds(L, skeleton, dx, dy, x, y);
                EXPECT_EQ(sideLineFindsByTable(table, L, dx, dy, x, y, at), plain)
                    << "vector " << dx << "," << dy << " at " << x << "," << y << " width " << L.width;
                const int reach = std::min(std::min(x, y), std::min(L.width - 1 - x, L.height - 1 - y));
                tabled += std::abs(dx) <= R && std::abs(dy) <= R && major <= reach;
                found += plain;
                ++compared;
            }
        }
    }
    // Both outcomes, and lines both by the table and stepped, well represented.
    EXPECT_GT(found, compared / 10);
    EXPECT_LT(found, compared * 9 / 10);
    EXPECT_GT(tabled, compared / 8);
    EXPECT_LT(tabled, compared * 3 / 4);
}
