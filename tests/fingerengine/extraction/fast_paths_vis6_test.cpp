// The visits' step table by neighbour mask, against the recursive form
// through the rule pointer and against the level's own steps.
#include <gtest/gtest.h>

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

// Random one-pixel walks of the given codes over background inside a frame.
void drawWalks(std::uint8_t* p, const Level& L, const std::vector<std::uint8_t>& codes, std::mt19937& random) {
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x)
            p[y * L.width + x] = (x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1) ? 255 : 128;
    for (int walk = 0; walk < 3; ++walk) {
        int x = 1 + int(random() % (L.width - 2)), y = 1 + int(random() % (L.height - 2));
        int k = int(random() % 8);
        for (int n = 0; n < 120; ++n) {
            p[y * L.width + x] = codes[random() % codes.size()];
            if (random() % 5 == 0) k = (k + (random() % 2 ? 1 : 7)) & 7;
            const LevelStep& s = L.step[k];
            if (x + s.dx < 1 || y + s.dy < 1 || x + s.dx > L.width - 2 || y + s.dy > L.height - 2) {
                k = (k + 4) & 7;
                continue;
            }
            x += s.dx;
            y += s.dy;
        }
    }
}

}  // namespace

// The table is kept in the skeleton state between runs. A state carried to
// levels of another width must remake it: every visit there must still do
// what the recursive form does, and each entry must be the step to the
// mask's lowest neighbour at the new width.
TEST(FastPathsVis6, StepTableFollowsTheLevelWidth) {
    struct Case {
        VisitRule direct, pointer;
        std::vector<std::uint8_t> codes;
    };
    const std::vector<std::uint8_t> ridge = {5, 6, 7, 7, 7, 7, 4, 0, 1, 3, 2};
    const Case cases[] = {
        {traceToMinutia, throughPointer<traceToMinutia>, ridge},
        {markBranch, throughPointer<markBranch>, ridge},
        {traceToEnd, throughPointer<traceToEnd>, ridge},
        {unmarkBranch, throughPointer<unmarkBranch>, {20, 21, 22, 23, 23, 4, 16}},
    };
    std::mt19937 random(916);
    std::vector<SkeletonState::MaskSteps> carried;
    // Widths 4 more than a multiple of 8, odd and small; odd heights; a
    // width met again after another.
    for (const auto& size : {std::pair<int, int>{44, 37}, std::pair<int, int>{31, 28}, std::pair<int, int>{5, 9},
                             std::pair<int, int>{44, 21}, std::pair<int, int>{68, 3}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        SkeletonState& s = e->skeleton;
        if (!carried.empty()) std::copy(carried.begin(), carried.end(), s.maskSteps);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 12; ++round) {
            for (const Case& c : cases) {
                drawWalks(skeleton, L, c.codes, random);
                for (int i = 0; i < L.size; ++i) labels[i] = std::uint8_t(random() % 256);
                const std::vector<std::uint8_t> before(skeleton, skeleton + L.size);
                int at = int(random() % L.size);
                while (before[at] >= 128) at = (at + 1) % L.size;
                std::vector<std::uint8_t> plane[2];
                std::vector<int> rest[2];
                for (int form = 0; form < 2; ++form) {
                    std::copy(before.begin(), before.end(), skeleton);
                    thintest::clearVisitRecords(s, thintest::everyThirdLabel);
                    thintest::placeWalker(*e, skeleton, labels, at % L.width, at / L.width);
                    thintest::startTrails(*e);
                    s.rule = form == 0 ? c.direct : c.pointer;
                    visitNeighbours(*e, round % 2 ? 255 : 6, 0);
                    s.check = nullptr;
                    plane[form].assign(skeleton, skeleton + L.size);
                    rest[form] = {s.result, s.record[0].value, int(s.marked.size()), s.trail16.write,
                                  e->px,    e->py,             int(e->P - skeleton)};
                    for (const auto& t : s.trail16.entry) rest[form].insert(rest[form].end(), {t.x, t.y});
                }
                EXPECT_EQ(plane[0], plane[1]) << L.width << "x" << L.height << " round " << round;
                EXPECT_EQ(rest[0], rest[1]) << L.width << "x" << L.height << " round " << round;
            }
        }
        // The level-0 table made by the visits above.
        ASSERT_EQ(s.maskSteps[0].width, L.width);
        for (int m = 1; m < 256; ++m) {
            const LevelStep& k = L.step[__builtin_ctz(unsigned(m))];
            EXPECT_EQ(s.maskSteps[0].step[m].offset, k.offset) << m;
            EXPECT_EQ(s.maskSteps[0].step[m].dx, k.dx) << m;
            EXPECT_EQ(s.maskSteps[0].step[m].dy, k.dy) << m;
        }
        carried.assign(s.maskSteps, s.maskSteps + kLevelCount);
    }
}
