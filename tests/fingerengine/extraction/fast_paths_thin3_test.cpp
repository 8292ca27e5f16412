// Third round of the skeleton and ridge-relation fast paths, each against the
// plain form it stands for: unmarkings that undo a list against the unmarking
// visits, and the thinning passes over rows against the cell visits.
#include <gtest/gtest.h>

#include <cstdint>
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

// Skeleton codes as the ridge-relation stage finds them (no marked branch
// code), mostly ridge pixels so that traces run long; the one-pixel frame is
// 255.
void fillUnmarkedSkeleton(std::uint8_t* p, const Level& L, std::mt19937& random) {
    static const std::uint8_t kCodes[] = {0, 1, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 112, 128, 128, 128, 128};
    std::uniform_int_distribution<int> pick(0, sizeof kCodes - 1);
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
            p[y * L.width + x] = frame ? 255 : kCodes[pick(random)];
        }
}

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

bool labelBelowNinety(Codex&, int label) { return label < 90; }

struct BranchOutcome {
    std::vector<std::uint8_t> plane;
    std::vector<int> records;
    bool operator==(const BranchOutcome& o) const { return plane == o.plane && records == o.records; }
};

}  // namespace

TEST(FastPathsThin3, ListedUnmarkingsUndoAsTheUnmarkingVisits) {
    std::mt19937 random(2631);
    // A width 4 more than a multiple of 8 and odd sides.
    for (const auto& size : {std::pair<int, int>{36, 22}, std::pair<int, int>{29, 31}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int markings = 0, traces = 0;
        for (int round = 0; round < 300; ++round) {
            fillUnmarkedSkeleton(skeleton, L, random);
            for (int i = 0; i < L.size; ++i) labels[i] = static_cast<std::uint8_t>(random() % 128);
            ASSERT_FALSE(holdsMarkedBranchCode(skeleton, L.size));
            const std::vector<std::uint8_t> start(skeleton, skeleton + L.size);
            // Anywhere, the frame included; depths from one step to past the
            // longest path the field holds.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            static const int kDepths[] = {1, 2, 3, 5, 8, 13, 40, 255};
            const int depth = kDepths[round % 8];

            // A branch marking and its unmarking.
            std::vector<std::uint8_t> marked[2], unmarked[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), skeleton);
                e->skeleton.marksListed = form == 0;
                std::vector<std::uint8_t*> marks;
                placeWalker(*e, skeleton, labels, x, y);
                markBranchesListed(*e, depth, marks);
                marked[form].assign(skeleton, skeleton + L.size);
                placeWalker(*e, skeleton, labels, x, y);
                unmarkBranchesListed(*e, depth, marks);
                unmarked[form].assign(skeleton, skeleton + L.size);
            }
            EXPECT_EQ(marked[0], marked[1]) << "round " << round;
            EXPECT_EQ(unmarked[0], unmarked[1]) << "round " << round;
            EXPECT_EQ(unmarked[0], start) << "round " << round;
            markings += marked[0] != start;

            // The traces to minutiae, each unmarked before the next.
            BranchOutcome got[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), skeleton);
                SkeletonState& s = e->skeleton;
                s.marksListed = form == 0;
                s.check = labelBelowNinety;
                placeWalker(*e, skeleton, labels, x, y);
                minutiaBranches(*e, depth);
                s.check = nullptr;
                BranchOutcome& o = got[form];
                o.plane.assign(skeleton, skeleton + L.size);
                o.records.push_back(s.recordCount);
                o.records.push_back(s.result);
                for (const BranchRecord& r : s.record) {
                    for (int v : {r.x, r.y, r.flag, r.value, r.chordDirection, r.chordLength}) o.records.push_back(v);
                    o.records.push_back(static_cast<int>(r.pixel ? r.pixel - skeleton : -1));
                }
                o.records.push_back(e->px);
                o.records.push_back(e->py);
            }
            e->skeleton.marksListed = false;
            EXPECT_TRUE(got[0] == got[1]) << "round " << round << " at " << x << "," << y << " depth " << depth;
            EXPECT_EQ(got[0].plane, start) << "round " << round;
            traces += got[0].records[0] > 0;
        }
        // The fixture reaches far enough to show a fault.
        EXPECT_GT(markings, 100);
        EXPECT_GT(traces, 100);
    }
}

TEST(FastPathsThin3, MarkedBranchCodesAreFoundAtEveryPlaceAndLength) {
    std::vector<std::uint8_t> codes(67, 128);
    for (int n : {0, 1, 15, 16, 17, 33, 67}) EXPECT_FALSE(holdsMarkedBranchCode(codes.data(), n));
    for (int code = 0; code < 256; ++code) {
        const bool marked = code >= 20 && code <= 23;
        for (int at : {0, 7, 15, 16, 31, 66}) {
            codes[at] = static_cast<std::uint8_t>(code);
            EXPECT_EQ(holdsMarkedBranchCode(codes.data(), 67), marked) << "code " << code << " at " << at;
            EXPECT_FALSE(holdsMarkedBranchCode(codes.data(), at));  // just short of it
            codes[at] = 128;
        }
    }
}
