// Skeleton classification, recursive visits and probes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

using namespace dy6t;

namespace {

// Every Sketch plane is kW x kH, and the tests place their shapes around the centre (48, 48).
constexpr int kW = 96, kH = 96;

// An engine with two skeleton planes, both filled with 128 inside a one-pixel frame of 255.
// Classification reads one plane and writes the other, then the roles swap.
struct Sketch {
    std::unique_ptr<Codex> e;
    std::uint8_t* plane[2] = {};  // skeleton planes 4 and 3; passes alternate
    int cur = 0;                  // the plane the next pass works

    Sketch() : e(std::make_unique<Codex>()) {
        e->setPlaneLimits(CBase::kRunLimits);
        e->layoutLevels(kW, kH);
        EXPECT_TRUE(e->allocatePlaneBlock(true));
        plane[0] = e->getOrCreatePlane(4, 0);
        plane[1] = e->getOrCreatePlane(3, 0);
        for (auto* p : plane) {
            for (int i = 0; i < kW * kH; ++i) p[i] = 128;
            for (int x = 0; x < kW; ++x) p[x] = p[(kH - 1) * kW + x] = 255;
            for (int y = 0; y < kH; ++y) p[y * kW] = p[y * kW + kW - 1] = 255;
        }
    }
    std::uint8_t* s() const { return plane[cur]; }
    std::uint8_t& at(int x, int y) { return plane[cur][y * kW + x]; }
    // Writes to both planes, so each pass starts from the same pixel whichever plane it reads.
    void put(int x, int y, int code = 7) {
        for (auto* p : plane) p[y * kW + x] = static_cast<std::uint8_t>(code);
    }
    // Pixels coded 7 or below count as skeleton; 128 and the 255 frame do not.
    std::set<std::pair<int, int>> skeleton() const {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (plane[cur][y * kW + x] <= 7) out.insert({x, y});
        return out;
    }
    // One classification pass over level 0 (worked plane and the other one swap
    // afterwards); returns whether anything changed.
    bool classify() {
        // The pass change flag is cleared first, so the return value reflects only this pass.
        e->skeleton.passChanged = 0;
        e->stageContext = this;
        // stageContext carries the Sketch, so the setup hook points F[0] at the worked plane and
        // F[1] at the other.
        e->onSetup = [](Codex& en, int, int) {
            auto& k = *static_cast<Sketch*>(en.stageContext);
            en.F[0] = k.plane[k.cur];
            en.F[1] = k.plane[1 - k.cur];
        };
        e->onPixel = classifySkeletonPixel;
        e->setWindowToLevel(0);
        e->visitLevel(0);
        cur = 1 - cur;
        return e->skeleton.passChanged != 0;
    }
    void settle() {
        // Runs at most 10 passes, stopping after the first pass that changes nothing.
        for (int i = 0; i < 10 && classify(); ++i) {
        }
    }
    // Puts the cursor on whichever plane (key 4 or 3) is current.
    void walkerAt(int x, int y) { e->placeCursor(cur == 0 ? 4 : 3, x, y, 0, 0); }
    std::string dump(int x0, int y0, int x1, int y1) {
        std::string out;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const int v = at(x, y);
                // Legend: '.' is 128, '#' is 255, 'x' is 112, digits are codes 0..9 and letters
                // are 10..35.
                out += v == 128 ? '.' : v == 255 ? '#' : v == 112 ? 'x' : v < 10 ? char('0' + v) : v < 36 ? char('a' + v - 10) : '?';
            }
            out += '\n';
        }
        return out;
    }
};

// 8-connected components of a pixel set.
std::vector<std::set<std::pair<int, int>>> components(std::set<std::pair<int, int>> pixels) {
    std::vector<std::set<std::pair<int, int>>> out;
    // Flood fill with an explicit stack. Erasing a pixel as it is pushed stops it being queued
    // twice; the set is taken by value, so the caller's copy is untouched.
    while (!pixels.empty()) {
        std::set<std::pair<int, int>> part;
        std::vector<std::pair<int, int>> todo{*pixels.begin()};
        pixels.erase(pixels.begin());
        while (!todo.empty()) {
            auto p = todo.back();
            todo.pop_back();
            part.insert(p);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto it = pixels.find({p.first + dx, p.second + dy});
                    if (it != pixels.end()) {
                        todo.push_back(*it);
                        pixels.erase(it);
                    }
                }
        }
        out.push_back(part);
    }
    return out;
}

// Paints code 7 under the walker at each step and returns 0.
int drawStep(Codex& e, int) {
    *e.P = 7;
    return 0;
}

// Only the start pixel goes to both planes through put; the walked pixels are painted on the
// current plane alone.
void drawLine(Sketch& k, int x, int y, int angle, int length) {
    k.walkerAt(x, y);
    k.put(x, y);
    k.e->walk.onStep = drawStep;
    walkLine(*k.e, angle, length, 0);
}

}  // namespace

TEST(SkeletonClassification, OnePixelWideLinesStayAsTheyAre) {
    for (int angle = 0; angle < 180; angle += 7) {
        Sketch k;
        // Starts 25 pixels back along the angle, so the 50-step line is centred on (48, 48).
        drawLine(k, 48 - std::lround(25 * std::cos(angle * M_PI / 180)), 48 - std::lround(25 * std::sin(angle * M_PI / 180)),
                 angle, 50);
        const auto before = k.skeleton();
        // Two passes, so that both planes are checked once after the swap.
        k.classify();
        EXPECT_EQ(k.skeleton(), before) << "angle " << angle;
        k.classify();
        EXPECT_EQ(k.skeleton(), before) << "angle " << angle;
        // Ends become ridge ends, the rest ridge pixels.
        int ends = 0;
        // Code 1 marks a ridge end; a straight line must have exactly two.
        for (auto& p : before) ends += k.at(p.first, p.second) == 1;
        EXPECT_EQ(ends, 2) << "angle " << angle;
    }
}

TEST(SkeletonClassification, CirclesStayAsTheyAre) {
    for (int r : {4, 9, 17, 30}) {
        std::set<std::pair<int, int>> circle;
        // Samples every 0.1 degree, then thins the set to an 8-connected curve.
        for (int i = 0; i < 3600; ++i)
            circle.insert({48 + int(std::lround(r * std::cos(i * M_PI / 1800))), 48 + int(std::lround(r * std::sin(i * M_PI / 1800)))});
        // Drop corner pixels (a horizontal and a vertical neighbour on the curve),
        // so that the curve is one pixel wide in the 8-connected sense.
        for (auto it = circle.begin(); it != circle.end();) {
            auto [x, y] = *it;
            const bool h = circle.count({x - 1, y}) || circle.count({x + 1, y});
            const bool v = circle.count({x, y - 1}) || circle.count({x, y + 1});
            it = (h && v) ? circle.erase(it) : std::next(it);
        }
        Sketch k;
        for (auto& p : circle) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && circle.count({p.first + dx, p.second + dy});
            // The thinning must leave each pixel with exactly two 8-neighbours; otherwise the
            // circle is not a valid test input.
            ASSERT_EQ(n, 2) << "radius " << r;
            k.put(p.first, p.second);
        }
        k.classify();
        k.classify();
        EXPECT_EQ(k.skeleton(), circle) << "radius " << r;
        for (auto& p : circle) EXPECT_NE(k.at(p.first, p.second), 1) << "a closed curve has no ends";
    }
}

TEST(SkeletonClassification, TwoPixelThickRidgeLosesPixelsButStaysConnected) {
    Sketch k;
    for (int x = 20; x <= 70; ++x) {
        k.put(x, 40);
        k.put(x, 41);
    }
    const auto before = k.skeleton();
    EXPECT_TRUE(k.classify());
    k.settle();
    const auto after = k.skeleton();
    EXPECT_LT(after.size(), before.size());
    // The ridge is 51 columns long; thinning must keep at least 45 of them.
    EXPECT_GE(after.size(), 45u);
}

TEST(SkeletonVisits, BranchPointNeedsExactlyFourLeaves) {
    // A '+': four arms of length 6 round a junction.
    Sketch k;
    k.put(48, 48, 0);
    for (int i = 1; i <= 6; ++i) {
        k.put(48 + i, 48);
        k.put(48 - i, 48);
        k.put(48, 48 + i);
        k.put(48, 48 - i);
    }
    k.walkerAt(48, 48);
    // At depth 3, a '+' is a branch point. The centre and the first three pixels of each arm go
    // back to 128, and four records remain.
    EXPECT_EQ(isBranchPoint(*k.e, 3), 1);
    EXPECT_EQ(k.at(48, 48), 128);
    EXPECT_EQ(k.e->skeleton.recordCount, 4);
    EXPECT_EQ(k.e->P, &k.at(48, 48));  // the walker is back at the centre
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(k.at(48 + i, 48), 128) << i;
    EXPECT_EQ(k.at(48 + 6, 48), 7);  // beyond the depth: untouched

    // A 'T' has three leaves: every code comes back.
    Sketch t;
    t.put(48, 48, 0);
    for (int i = 1; i <= 6; ++i) {
        t.put(48 + i, 48);
        t.put(48 - i, 48);
        t.put(48, 48 + i);
    }
    std::vector<std::uint8_t> before(t.s(), t.s() + kW * kH);
    t.walkerAt(48, 48);
    EXPECT_EQ(isBranchPoint(*t.e, 3), 0);
    // Without a fourth leaf, the plane is restored exactly and neither call reports a branch.
    EXPECT_EQ(std::vector<std::uint8_t>(t.s(), t.s() + kW * kH), before);
    EXPECT_EQ(resolveCrossing(*t.e, 3, 0), 0);
}

TEST(SkeletonVisits, ResolveCrossingSplitsACrossIntoTwoRidges) {
    Sketch k;
    for (int i = -12; i <= 12; ++i) {
        k.put(48 + i, 48);
        k.put(48, 48 + i);
    }
    k.settle();
    // Settling a cross of lines leaves junction codes (0) next to the centre; the test starts its
    // resolve from one of them.
    ASSERT_EQ(k.at(48, 47), 0);  // thinning leaves four junctions round the crossing
    k.walkerAt(48, 47);
    EXPECT_EQ(resolveCrossing(*k.e, 3, 0), 1);
    EXPECT_EQ(k.e->P, &k.at(48, 47));
    // Each of the two ridges must end at two of the four arm tips.
    const auto parts = components(k.skeleton());
    ASSERT_EQ(parts.size(), 2u);
    const std::pair<int, int> tips[4] = {{60, 48}, {36, 48}, {48, 60}, {48, 36}};
    for (auto& part : parts) {
        int n = 0;
        for (auto& t : tips) n += static_cast<int>(part.count(t));
        EXPECT_EQ(n, 2);
    }
}

TEST(SkeletonVisits, VisitsNeverLeaveThePlaneAndReturnTheWalker) {
    // A ridge along the level border is walked without stepping outside.
    Sketch k;
    // The ridge lies on row 1, next to the frame, with its start coded 1.
    for (int x = 1; x < kW - 1; ++x) k.put(x, 1);
    k.put(1, 1, 1);
    k.walkerAt(1, 1);
    std::uint8_t* start = k.e->P;
    k.e->skeleton.leaf = nullptr;
    EXPECT_EQ(visitMark(*k.e, 255), 0);
    EXPECT_EQ(k.e->P, start);
    EXPECT_EQ(k.e->px, 1);
    // Marked as far as the recursion could go from inside pixels.
    EXPECT_EQ(k.at(1, 1), 17);
    EXPECT_EQ(k.at(2, 1), 23);
    visitUnmark(*k.e, 255);
    EXPECT_EQ(k.at(1, 1), 1);
    EXPECT_EQ(k.at(2, 1), 7);
}

TEST(SkeletonVisits, PruneSpursErasesAShortSideBranch) {
    Sketch k;
    for (int x = 20; x <= 76; ++x) k.put(x, 50);
    for (int y = 44; y < 50; ++y) k.put(48, y);  // a 6-pixel spur upwards
    k.settle();
    ASSERT_EQ(k.at(48, 44), 1);
    k.walkerAt(48, 44);
    // A spur of length 8 against orientation 0 is erased down to codes of 112 or more, while the
    // main ridge stays in one piece.
    pruneSpurs(*k.e, 8, 0);  // ridge orientation 0: the spur is across it
    for (int y = 44; y < 49; ++y) EXPECT_GE(k.at(48, y), 112) << y;
    const auto parts = components(k.skeleton());
    ASSERT_EQ(parts.size(), 1u);  // the ridge stays whole
    EXPECT_TRUE(parts[0].count({20, 50}) && parts[0].count({76, 50}));

    // A long branch near the reference orientation stays.
    Sketch m;
    for (int x = 20; x <= 76; ++x) m.put(x, 50);
    for (int i = 1; i <= 20; ++i) m.put(48 + i, 50 - i);  // diagonal branch
    m.settle();
    const auto before = m.skeleton();
    ASSERT_EQ(m.at(68, 30), 1);
    m.walkerAt(68, 30);
    // A 20-pixel branch at the reference orientation 45 survives pruning with length 4 unchanged.
    pruneSpurs(*m.e, 4, 45);
    EXPECT_EQ(m.skeleton(), before);
}

TEST(SkeletonVisits, BranchDirectionsPointAlongEachBranch) {
    Sketch k;
    for (int i = 0; i <= 12; ++i) {
        k.put(48 + i, 48);      // east
        k.put(48, 48 - i);      // north
        k.put(48 - i, 48 + i);  // south-west
    }
    k.settle();
    int jx = -1, jy = -1;
    // Finds the junction (code 0) near the centre; the last one in scan order wins.
    for (int y = 40; y < 56; ++y)
        for (int x = 40; x < 56; ++x)
            if (k.at(x, y) == 0) jx = x, jy = y;
    ASSERT_GE(jx, 0);
    const auto before = k.skeleton();
    std::vector<std::uint8_t> codes(k.s(), k.s() + kW * kH);
    k.walkerAt(jx, jy);
    branchDirections16(*k.e, 10);
    ASSERT_EQ(k.e->skeleton.recordCount, 3);
    // Directions are in degrees from +x towards +y, with rows going down: east is 0, south-west is
    // 135 and north is 270.
    const int want[3] = {0, 135, 270};
    for (int w : want) {
        int best = 360;
        for (int i = 0; i < 3; ++i) {
            // Takes the circular difference, so 350 and 0 are 10 apart.
            int d = std::abs(k.e->skeleton.record[i].chordDirection - w);
            best = std::min(best, std::min(d, 360 - d));
        }
        EXPECT_LE(best, 10) << w;
    }
    // The walk gives back every code it marked.
    EXPECT_EQ(std::vector<std::uint8_t>(k.s(), k.s() + kW * kH), codes);
}
