// The ridge-distance profiles' seventh set of fast forms against the plain
// ones they stand for: profiles kept by lane (the entries a line reaches, in
// rising order) in registers, and the best one's gaps filled there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// A cell's votes read plainly: its pixels in order, every step tested,
// table weights, the later pixel winning an equal energy; `filled` counts
// the gaps the winner's votes took from their neighbours.
bool plainCellVotes(const std::vector<std::uint8_t>& strength, const std::vector<std::uint8_t>& angle, int width,
                    int height, const std::vector<LineOffset>& steps, int x0, int y0, int cell, int (&votes)[10],
                    int& filled) {
    bool found = false;
    int best = 0;
    for (int i = 0; i < cell; ++i)
        for (int j = 0; j < cell; ++j) {
            const int cx = x0 + j, cy = y0 + i, g = strength[cy * width + cx];
            if (g == 0) continue;
            int profile[16] = {g};
            ridgetest::plainAcrossProfile(strength.data(), angle.data(), width, height, cx, cy, steps.data(),
                                          static_cast<int>(steps.size()), profile);
            const int energy = ridgetest::plainProfileEnergy(profile);
            if (energy < 0 || energy < best) continue;
            const int gaps = static_cast<int>(std::count(profile + 3, profile + 13, 0));
            ridgetest::plainFillProfileGaps(profile);
            best = energy;
            found = true;
            filled = gaps;
            std::copy(profile + 4, profile + 14, votes);
        }
    return found;
}

int entryOf(const LineOffset& s) {
    return engineTables().distance[std::abs(s.dy)][std::abs(s.dx)] + 1;
}

}  // namespace

TEST(RidgeProfileLanes, CellVotesOfLinesWithHolesRepeatsAndAnyOrder) {
    // Lines whose entries leave holes (so that lanes and entries part), taken
    // outwards, inwards and shuffled (lanes then differ from line order);
    // lines that meet an entry again at the first lane, at both sides of the
    // registers' halves and at the last; lines reaching 13 pixels (an entry
    // no vote reads) first or in the middle; and random lines of up to 13
    // steps. Planes of a width 4 more than a multiple of 8 and of odd sides,
    // cells at every place (the edges cut profiles short), pixels and
    // partners of no, low and full strength.
    struct Case {
        int width, height, cell;
    };
    const Case cases[] = {{44, 29, 2}, {37, 31, 4}, {27, 33, 2}};
    std::mt19937 random(7070);
    const auto along = [](int width, const std::vector<int>& distances, int dy) {
        std::vector<LineOffset> steps;
        for (const int d : distances) steps.push_back({d, dy, static_cast<std::ptrdiff_t>(dy) * width + d});
        return steps;
    };
    int cells = 0, found = 0, filledVotes = 0;
    int repeatsHigh = 0, repeatsLow = 0, holes = 0, unread = 0;
    for (const Case& c : cases) {
        std::vector<std::vector<LineOffset>> lines;
        const std::vector<std::vector<int>> made = {
            {1, 2, 4, 5, 7, 9, 10, 12},               // holes, the last entry 13 not reached
            {12, 10, 9, 7, 5, 4, 2, 1},               // the same inwards
            {1, 3, 5, 7, 9, 11},                      // every other entry
            {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},  // the first lane met again
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 10, 12},   // lanes 7 and 8 (both halves) met again
            {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12},    // the last lane met again
            {13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, // 13 away first: all thirteen lanes
            {1, 2, 3, 13, 4, 5, 6, 13, 7},               // 13 away twice in the middle
            {6},
            {},
        };
        for (const auto& d : made) {
            lines.push_back(along(c.width, d, 0));
            lines.push_back(along(c.width, d, 1));
        }
        for (int n = 0; n < 24; ++n) {
            std::vector<LineOffset> steps;
            const int count = 1 + static_cast<int>(random() % (kAcrossSteps + 1));
            for (int k = 0; k < count; ++k) {
                const int dx = static_cast<int>(random() % 25) - 12, dy = static_cast<int>(random() % 11) - 5;
                steps.push_back({dx, dy, static_cast<std::ptrdiff_t>(dy) * c.width + dx});
            }
            lines.push_back(steps);
        }
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t size = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
            std::vector<std::uint8_t> strength(size), angle(size);
            for (std::size_t i = 0; i < size; ++i) {
                static const int kStrengths[] = {0, 0, 1, 60, 254, 255, 255};
                strength[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                        : kind == 1 ? kStrengths[random() % 7]
                                                                    : (random() % 3 == 0 ? 0 : 200 + random() % 56));
                angle[i] = static_cast<std::uint8_t>(kind == 1 ? (random() % 4) * 45 : random() % 180);
            }
            const ProfilePlanes planes{strength.data(), angle.data(), c.width, c.height};
            for (const auto& steps : lines) {
                ProfileLine line;
                prepareProfileLine(steps.data(), static_cast<int>(steps.size()), line);
                // What the line stands for: which lanes meet an entry again,
                // whether entries among 2..13 are left out, entries 14 away.
                bool seen[16] = {}, reached[16] = {};
                for (const LineOffset& s : steps) {
                    const int entry = entryOf(s);
                    if (seen[entry]) (line.laneOfSlot[entry] >= 8 ? repeatsHigh : repeatsLow) += kind == 0;
                    seen[entry] = reached[entry] = true;
                    unread += kind == 0 && entry > 13;
                }
                holes += kind == 0 && std::count(reached + 2, reached + 14, false) > 0;
                for (int y0 = 0; y0 + c.cell <= c.height; ++y0)
                    for (int x0 = 0; x0 + c.cell <= c.width; x0 += 1 + x0 % 2) {
                        int expected[10] = {}, filled = 0;
                        const bool want = plainCellVotes(strength, angle, c.width, c.height, steps, x0, y0, c.cell,
                                                         expected, filled);
                        std::int16_t votes[kTally];
                        std::fill(votes, votes + kTally, std::int16_t{-1});
                        const bool got = c.cell == 2 ? bestProfileVotes<2>(planes, line, x0, y0, votes)
                                                     : bestProfileVotes<4>(planes, line, x0, y0, votes);
                        ++cells;
                        ASSERT_EQ(got, want) << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0;
                        if (!got) continue;
                        ++found;
                        filledVotes += filled > 0;
                        for (int k = 0; k < kTally; ++k)
                            ASSERT_EQ(votes[k], k < 10 ? expected[k] : 0)
                                << c.width << " " << kind << " " << steps.size() << " " << x0 << " " << y0 << " " << k;
                    }
            }
        }
    }
    // The cases reach what they are there for.
    EXPECT_GT(found, cells / 5);
    EXPECT_GT(filledVotes, found / 4);
    EXPECT_GT(repeatsHigh, 0);
    EXPECT_GT(repeatsLow, 0);
    EXPECT_GT(holes, 0);
    EXPECT_GT(unread, 0);
}

namespace {

// The parts of two profile lines the profiles read.
void expectSameLine(const ProfileLine& got, const ProfileLine& want, int angle) {
    ASSERT_EQ(got.count, want.count) << angle;
    ASSERT_EQ(got.firsts, want.firsts) << angle;
    ASSERT_EQ(got.entries, want.entries) << angle;
    ASSERT_EQ(got.reachX, want.reachX) << angle;
    ASSERT_EQ(got.reachY, want.reachY) << angle;
    ASSERT_EQ(got.readLanes, want.readLanes) << angle;
    for (int k = 0; k < want.count; ++k) {
        ASSERT_EQ(got.step[k].dx, want.step[k].dx) << angle << " " << k;
        ASSERT_EQ(got.step[k].dy, want.step[k].dy) << angle << " " << k;
        ASSERT_EQ(got.offset[k], want.offset[k]) << angle << " " << k;
        ASSERT_EQ(got.lane[k], want.lane[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsOffset[k], want.firstsOffset[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsBack[k], want.firstsBack[k]) << angle << " " << k;
        ASSERT_EQ(got.firstsLane[k], want.firstsLane[k]) << angle << " " << k;
    }
    for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(got.laneOfSlot[k], want.laneOfSlot[k]) << angle << " " << k;
        ASSERT_EQ(got.energyLanes[k], want.energyLanes[k]) << angle << " " << k;
    }
}

}  // namespace

TEST(RidgeProfileLanes, KeptLinesFollowTheLevelWidth) {
    // One store serves runs on levels of two widths (one 4 more than a
    // multiple of 8, one odd) in turn, then the first again, and a width
    // whose steps differ only in their offsets: each line it hands out is
    // the one prepared afresh from the steps it is given.
    ProfileLineStore store;
    const int widths[][2] = {{44, 29}, {37, 31}, {44, 29}, {45, 29}};
    for (const auto& size : widths) {
        auto walker = sptest::blankEngine(size[0], size[1]);
        for (int angle = 0; angle < 360; angle += 7) {
            LineOffset steps[kAcrossSteps + 1];
            const int n = lineSteps(*walker, angle, kAcrossSteps, 0, steps, kAcrossSteps + 1);
            ProfileLine fresh;
            prepareProfileLine(steps, n, fresh);
            expectSameLine(store.prepare(angle, steps, n), fresh, angle);
            expectSameLine(store[angle], fresh, angle);
        }
    }
}
