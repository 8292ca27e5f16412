// The mask reader fills whole runs at once; on random run lists (empty pairs,
// runs past the grid's end, lists too short or too long) it must leave the
// very cells and code that a cell-by-cell reading of the runs leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ComparFixtures.h"
#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"

using namespace dy6t;

namespace {

// One cell a step: a zero run flips the state, a pair of zero runs skips a
// cell, and the run bytes must end exactly with the grid.
int readCellByCell(const std::vector<std::uint8_t>& s, int cells, std::uint8_t* out) {
    std::memset(out, kComparMaskBackground, std::size_t(cells));
    std::size_t at = 5;
    bool bad = false;
    auto take = [&]() -> int {
        if (at >= s.size()) {
            bad = true;
            return 0;
        }
        return s[at++];
    };
    int state = 0, run = s[4];
    for (int c = 0; c < cells && !bad; ++c) {
        if (run == 0) {
            state ^= 1;
            run = take();
            if (run == 0) {
                state ^= 1;
                run = take();
                if (run == 0) continue;
            }
        }
        out[c] = state == 0 ? kComparMaskBackground : kComparMaskForeground;
        --run;
    }
    return bad || at != s.size() ? kUnpackMaskBad : 0;
}

TEST(ComparMaskRuns, RandomRunListsReadAsCellByCell) {
    std::mt19937 rng(26);
    // Grids of 20 x 15 and 21 x 17 cells (an odd width 4 more than a multiple of 8 in pixels).
    for (const auto& size : {std::pair<int, int>{160, 120}, {164, 131}}) {
        const int gw = (size.first + 7) / 8, gh = (size.second + 7) / 8, cells = gw * gh;
        int accepted = 0, refused = 0;
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<std::uint8_t> s = {std::uint8_t(gw), 0, std::uint8_t(gh), 0};
            // Runs until the grid is about covered; zeros and 255s are common.
            int covered = 0;
            while (covered < cells + int(rng() % 40) - 20) {
                const unsigned pick = rng() % 10;
                const int run = pick < 2 ? 0 : pick == 2 ? 255 : int(rng() % 60);
                s.push_back(std::uint8_t(run));
                covered += run;
            }
            if (s.size() < 5) s.push_back(0);
            // Trim or pad the tail so that many lists end exactly.
            if (trial % 3 == 0 && covered > cells) s.back() = std::uint8_t(s.back() - std::min<int>(s.back(), covered - cells));
            if (trial % 5 == 0) s.push_back(std::uint8_t(rng() % 3));

            compar_test::Synth synth;
            synth.width = size.first;
            synth.height = size.second;
            synth.mask = s;
            const std::vector<std::uint8_t> payload = synth.build();
            auto u = std::make_unique<ComparTemplateUnpacker>();
            std::vector<std::uint8_t> got(kComparMaskCells, 7), want(kComparMaskCells, 7);
            const int code = u->Unpack(got.data(), payload.data() + 21);
            const int expected = readCellByCell(s, cells, want.data());
            ASSERT_EQ(code, expected) << "trial " << trial;
            ASSERT_EQ(got, want) << "trial " << trial;
            (code == 0 ? accepted : refused)++;
        }
        // Both outcomes were exercised.
        EXPECT_GT(accepted, 20);
        EXPECT_GT(refused, 20);
    }
}

}  // namespace
