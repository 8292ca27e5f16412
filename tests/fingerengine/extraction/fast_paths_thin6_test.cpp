// Sixth round of the skeleton fast paths, each against the plain form it
// stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::throughPointer;

namespace {

std::vector<std::pair<int, int>>* leaves = nullptr;
void logLeaf(Codex& e) { leaves->push_back({e.px, e.py}); }

// Long one-pixel paths over background (128) inside a frame (255): random
// walks that keep a direction for a while and then turn, so that every step
// direction comes up, through straight runs, corners and crossings. The
// path codes come from `codes`.
void drawPaths(std::uint8_t* p, const Level& L, const std::vector<std::uint8_t>& codes, std::mt19937& random) {
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : 128;
        }
    for (int path = 0; path < 3; ++path) {
        int x = 1 + static_cast<int>(random() % (L.width - 2)), y = 1 + static_cast<int>(random() % (L.height - 2));
        int k = static_cast<int>(random() % 8);
        for (int n = 0; n < 160; ++n) {
            p[y * L.width + x] = codes[random() % codes.size()];
            if (random() % 6 == 0) k = (k + (random() % 2 ? 1 : 7)) & 7;
            const LevelStep& s = L.step[k];
            // Turn back at the frame; a path may touch it.
            if (x + s.dx < 1 || y + s.dy < 1 || x + s.dx > L.width - 2 || y + s.dy > L.height - 2) {
                k = (k + 4) & 7;
                continue;
            }
            x += s.dx;
            y += s.dy;
        }
    }
}

struct Outcome {
    std::vector<std::uint8_t> plane;
    std::vector<std::uint8_t*> marked;
    std::vector<std::pair<int, int>> leaves, trail;
    std::vector<int> rest;  // result, record value, walker, general slot
    bool operator==(const Outcome& o) const {
        return plane == o.plane && marked == o.marked && leaves == o.leaves && trail == o.trail && rest == o.rest;
    }
};

}  // namespace

// The visits step from a pixel to the first neighbour of the mask read
// there without testing it again, and read the neighbours a byte at a
// time: along long paths in every direction, with and without a leaf, cut
// short by the depth or running to their ends, they must do what the
// recursive form through the rule pointer does.
TEST(FastPathsThin6, VisitsAlongLongPathsAsTheRecursiveForm) {
    struct Case {
        VisitRule direct, pointer;
        std::vector<std::uint8_t> codes;  // of the path pixels
    };
    const std::vector<std::uint8_t> ridge = {5, 6, 7, 7, 7, 7, 7, 7, 4, 5, 6, 0, 1, 3, 2};
    const std::vector<std::uint8_t> marked = {20, 21, 22, 23, 23, 23, 4, 7, 16};
    const Case cases[] = {
        {traceToMinutia, throughPointer<traceToMinutia>, ridge},
        {traceBranch16, throughPointer<traceBranch16>, ridge},
        {traceBranch25, throughPointer<traceBranch25>, ridge},
        {traceToEnd, throughPointer<traceToEnd>, ridge},
        {markBranch, throughPointer<markBranch>, ridge},
        {markBranchListed, throughPointer<markBranchListed>, ridge},
        {unmarkBranch, throughPointer<unmarkBranch>, marked},
        {closeBranch, throughPointer<closeBranch>, marked},
    };
    std::mt19937 random(6607);
    // A width 4 more than a multiple of 8 with an odd height, and an odd width.
    for (const auto& size : {std::pair<int, int>{44, 37}, std::pair<int, int>{31, 28}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int longest = 0;
        for (int round = 0; round < 40; ++round) {
            for (const Case& c : cases) {
                drawPaths(skeleton, L, c.codes, random);
                for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 256);
                const std::vector<std::uint8_t> before(skeleton, skeleton + L.size);
                // Start on a path pixel.
                int at = static_cast<int>(random() % L.size);
                while (before[at] >= 128) at = (at + 1) % L.size;
                const int x = at % L.width, y = at / L.width;
                static const int kDepths[] = {1, 2, 3, 8, 30, 255, 256, 257};
                const int depth = kDepths[round % 8];
                const bool withLeaf = round % 3 != 0;
                Outcome got[2];
                for (int form = 0; form < 2; ++form) {
                    std::copy(before.begin(), before.end(), skeleton);
                    SkeletonState& s = e->skeleton;
                    thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                    thintest::placeWalker(*e, skeleton, labels, x, y);
                    thintest::startTrails(*e);
                    Outcome& o = got[form];
                    leaves = &o.leaves;
                    s.leaf = withLeaf ? logLeaf : nullptr;
                    s.rule = form == 0 ? c.direct : c.pointer;
                    visitNeighbours(*e, depth, 0);
                    s.leaf = nullptr;
                    s.check = nullptr;
                    o.plane.assign(skeleton, skeleton + L.size);
                    o.marked = s.marked;
                    for (const auto& t : s.trail16.entry) o.trail.push_back({t.x, t.y});
                    for (const auto& t : s.trail25.entry) o.trail.push_back({t.x, t.y});
                    o.trail.push_back({s.trail16.write, s.trail25.write});
                    o.rest = {s.result,
                              s.record[0].value,
                              e->px,
                              e->py,
                              static_cast<int>(e->P - skeleton),
                              static_cast<int>(e->Q[0] - labels),
                              e->saved[kGeneralSlot].x,
                              e->saved[kGeneralSlot].y,
                              e->saved[kGeneralSlot].cursor ? static_cast<int>(e->saved[kGeneralSlot].cursor - skeleton)
                                                            : -1};
                }
                EXPECT_TRUE(got[0] == got[1]) << "round " << round << " depth " << depth << " leaf " << withLeaf;
                EXPECT_EQ(got[0].rest[4], at);  // the walker is back
                longest = std::max(longest, static_cast<int>(got[0].marked.size()));
            }
        }
        EXPECT_GT(longest, 40);  // some traces ran far along a path
    }
    leaves = nullptr;
}
