// Fast forms of the relaxation against its plain passes: the settled
// neighbours of a free block read as three words of their rows' counters
// (with every counter byte a block may hold, and every pattern of settled
// neighbours around blocks at the corners of the inner area) against the
// neighbours tested one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularMarking.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Counter bytes around the settled limit 7 and around the top bit, where a
// byte-wise test in a word could go wrong: settled below 7, not from 7 on.
const std::uint8_t kSettledBytes[] = {0, 1, 5, 6};
const std::uint8_t kUnsettledBytes[] = {7, 8, 0x79, 0x7F, 0x80, 0x81, 0x86, 0x87, 0xF9, 0xFE, 0xFF};

struct Relaxed {
    std::vector<std::uint8_t> counter, orientation;
};

// The relaxation with its memo (the fast form) and without (the plain one).
void expectSameRelaxation(Codex& e, const std::vector<std::uint8_t>& counter,
                          const std::vector<std::uint8_t>& orientation, const std::vector<std::uint8_t>& flags,
                          const char* what, int round) {
    const Level& L = e.level[3];
    Relaxed plain{counter, orientation}, fast{counter, orientation};
    std::vector<std::uint8_t> memo(counter.size());
    relaxBlockOrientation(e, {&L, plain.counter.data(), plain.orientation.data(), flags.data(), nullptr});
    relaxBlockOrientation(e, {&L, fast.counter.data(), fast.orientation.data(), flags.data(), memo.data()});
    ASSERT_EQ(fast.counter, plain.counter) << what << ' ' << L.width << " x " << L.height << " round " << round;
    ASSERT_EQ(fast.orientation, plain.orientation) << what << ' ' << L.width << " x " << L.height << " round " << round;
}

void prepareWeights(Codex& e) {
    static const CurvePoint kCorrection[4] = {{0, 0}, {11, 9}, {64, 6}, {90, 0}};
    e.AngleWeightsThrough(kCorrection, 4);
    e.SmoothAngleWeights(4);
}

}  // namespace

TEST(SingFastPaths5, RelaxationOverEveryCounterByteSettlesAsThePlainPasses) {
    std::mt19937 random(77);
    // Level-3 sides 20 x 7 and 12 x 5 (4 more than a multiple of 8, odd
    // heights), 19 x 4, 3 x 3 (one inner block, its words ending at the
    // level's last byte), 4 x 3 and 36 x 9. The planes are exactly the
    // level's size, so a word read past it shows under the sanitizers.
    const int sizes[][2] = {{160, 56}, {96, 40}, {152, 32}, {24, 24}, {32, 24}, {288, 72}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        prepareWeights(*e);
        const std::size_t n = static_cast<std::size_t>(e->level[3].size);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> counter(n), orientation(n), flags(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Half free, the rest of every kind, settled more often in later rounds.
                const int draw = static_cast<int>(random() % 100);
                counter[i] = draw < 50                  ? 255
                             : draw < 50 + round % 5 * 10 ? kSettledBytes[random() % 4]
                                                          : kUnsettledBytes[random() % 11];
                orientation[i] = static_cast<std::uint8_t>(round % 3 ? random() % 180 : random() % 256);
                flags[i] = static_cast<std::uint8_t>(random() % 2 ? blockflag::kScored : 0);
            }
            expectSameRelaxation(*e, counter, orientation, flags, "random", round);
        }
    }
}

TEST(SingFastPaths5, EveryPatternOfSettledNeighboursSettlesAsThePlainPasses) {
    // One free block at each corner of the inner area and in the middle, its
    // eight neighbours settled or not by every mask, with settled and
    // unsettled bytes taken in turn; the blocks around are settled.
    std::mt19937 random(78);
    const int sizes[][2] = {{40, 32}, {160, 56}, {24, 24}};
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        prepareWeights(*e);
        const Level& L = e->level[3];
        const std::size_t n = static_cast<std::size_t>(L.size);
        const int places[][2] = {{1, 1}, {L.width - 2, 1}, {1, L.height - 2}, {L.width - 2, L.height - 2},
                                 {L.width / 2, L.height / 2}};
        for (const auto& place : places)
            for (int mask = 0; mask < 256; ++mask) {
                std::vector<std::uint8_t> counter(n, 0), orientation(n), flags(n);
                for (std::size_t i = 0; i < n; ++i) {
                    orientation[i] = static_cast<std::uint8_t>(random() % 180);
                    flags[i] = static_cast<std::uint8_t>(mask % 3 ? blockflag::kScored : 0);
                }
                const std::ptrdiff_t centre = static_cast<std::ptrdiff_t>(place[1]) * L.width + place[0];
                counter[static_cast<std::size_t>(centre)] = 255;
                for (int k = 0; k < 8; ++k) {
                    const std::size_t i = static_cast<std::size_t>(centre + L.step[k].offset);
                    counter[i] = mask >> k & 1 ? kSettledBytes[(mask + k) % 4] : kUnsettledBytes[(mask + k) % 11];
                }
                expectSameRelaxation(*e, counter, orientation, flags, "pattern", mask);
            }
    }
}
