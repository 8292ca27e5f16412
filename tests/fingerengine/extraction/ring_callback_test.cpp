// A ring walk's callback reads the cursors the walker has just moved, whether
// it is inlined into the walk (a lambda) or called through a pointer: once
// inlined, the optimiser must still see the walker's cursor stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// The sector votes of the eight neighbours of block (x, y), taken the way the
// block orientation stage takes them: the walker placed on the block, the
// vote inlined into the walk or called through the ring slot. Kept out of line,
// as the stage's own helper is, so the engine object is one the optimiser
// knows nothing about.
[[gnu::noinline]] std::vector<int> sectorVotes(Codex& e, std::uint8_t* direction, std::uint8_t* weight, int x,
                                               int y, bool inlined) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[3].width + x;
    e.P = direction + i;
    e.Q[0] = weight + i;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    e.voteCentre = direction[i];
    e.clearVotes();
    if (inlined) {
        e.walkRingWith<1>(3, 0, 1, voteSectors);
    } else {
        e.onRingPoint = voteSectors;
        e.walkRing(3, 0, 1);
        e.onRingPoint = nullptr;
    }
    std::vector<int> votes(e.voteX, e.voteX + 8);
    votes.insert(votes.end(), e.voteY, e.voteY + 8);
    return votes;
}

}  // namespace

TEST(RingCallbacks, InlinedVoteSeesTheMovingCursors) {
    std::mt19937 random(2611);
    std::uniform_int_distribution<int> byte(0, 255);
    auto e = sptest::blankEngine(160, 120);  // 20 x 15 blocks, most of them off the frame
    std::uint8_t* direction = e->getOrCreatePlane(1, 3);
    std::uint8_t* weight = e->getOrCreatePlane(2, 3);
    const Level& L = e->level[3];
    for (int k = 0; k < L.size; ++k) {
        direction[k] = static_cast<std::uint8_t>(byte(random) % 180);
        weight[k] = static_cast<std::uint8_t>(byte(random));
    }
    int nonZero = 0;
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const auto inlined = sectorVotes(*e, direction, weight, x, y, true);
            const auto called = sectorVotes(*e, direction, weight, x, y, false);
            ASSERT_EQ(inlined, called) << "block " << x << "," << y;
            for (int v : called) nonZero += v != 0;
        }
    EXPECT_GT(nonZero, L.size);  // the votes are not all empty
}
