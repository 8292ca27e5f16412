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
#include "thinning_support.h"

using namespace dy6t;

using thintest::placeWalker;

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
                s.check = thintest::labelBelowNinety;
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

TEST(FastPathsThin3, ClassificationEntriesFromRowsAsFromTheLaneTables) {
    // Three rows of five codes; the pixel in the middle of the second row.
    constexpr int kWidth = 5;
    std::uint8_t rows[3 * kWidth];
    std::uint8_t* const centre = rows + kWidth + 2;
    // Neighbour k (E, SE, S, SW, W, NW, N, NE) as an offset from the centre.
    const int offset[8] = {1, kWidth + 1, kWidth, kWidth - 1, -1, -kWidth - 1, -kWidth, -kWidth + 1};
    auto check = [&](const char* what) {
        int codes[8];
        for (int k = 0; k < 8; ++k) codes[k] = centre[offset[k]];
        ASSERT_EQ(classificationEntries(centre, kWidth), classificationEntriesOfCodes(codes)) << what;
    };
    // Every neighbourhood of one code from each class: end, ridge, removed,
    // background, frame.
    static const std::uint8_t kClassCodes[] = {1, 7, 112, 128, 255};
    for (int n = 0; n < 5 * 5 * 5 * 5 * 5 * 5 * 5 * 5; ++n) {
        for (int k = 0, m = n; k < 8; ++k, m /= 5) centre[offset[k]] = kClassCodes[m % 5];
        check("class codes");
    }
    // The codes at each border of the classes, the pixels beyond the
    // neighbourhood anything.
    static const std::uint8_t kBorders[] = {0, 1, 2, 7, 8, 16, 111, 112, 113, 127, 128, 129, 254, 255};
    std::mt19937 random(2632);
    for (int round = 0; round < 20000; ++round) {
        for (auto& v : rows) v = static_cast<std::uint8_t>(random() % 256);
        for (int k = 0; k < 8; ++k)
            if (random() % 4) centre[offset[k]] = kBorders[random() % sizeof kBorders];
        check("border codes");
    }
}

TEST(FastPathsThin3, UnchangedMarksOverTheWholeLevelAsTheLevelVisit) {
    std::mt19937 random(2633);
    // Level 1 20 wide (4 more than a multiple of 8), 19 (odd), 7 (less than
    // eight cells a row) and 1.
    for (const auto& size : {std::pair<int, int>{40, 26}, std::pair<int, int>{38, 23}, std::pair<int, int>{14, 9},
                             std::pair<int, int>{2, 6}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[1];
        std::uint8_t* changes = e->getOrCreatePlane(plane::kScratchFirst, 1);
        std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
        for (int round = 0; round < 40; ++round) {
            // Few changes, so that many cells are unchanged; any flag value
            // and any class.
            for (int i = 0; i < L.size; ++i) {
                changes[i] = random() % 9 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
                classes[i] = static_cast<std::uint8_t>(random() % 256);
            }
            const std::vector<std::uint8_t> start(classes, classes + L.size);
            std::vector<std::uint8_t> got[2];
            for (int form = 0; form < 2; ++form) {
                std::copy(start.begin(), start.end(), classes);
                e->setWindowToLevel(1);
                if (form == 0) {
                    markUnchangedCells(*e, changes, classes);
                } else {
                    e->onSetup = [](Codex& en, int coarse, int) {
                        en.C[1] = en.getOrCreatePlane(plane::kScratchFirst, coarse);
                        en.C[2] = en.getOrCreatePlane(plane::kPixelClass, coarse);
                    };
                    e->onPixel = markUnchanged;
                    e->visitLevel(1);
                }
                got[form].assign(classes, classes + L.size);
            }
            EXPECT_EQ(got[0], got[1]) << "round " << round << " level 1 " << L.width << "x" << L.height;
        }
    }
}

TEST(FastPathsThin3, PassesOverSparseSkeletonsVisitAsTheFramesCellVisit) {
    const thintest::CellPass passes[] = {
        {SkeletonPass::kMarkChanges, blockHasFlag20, markChange, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(2634);
    // Level 0 even, 4 more than a multiple of 8 on level 1, odd with the last
    // cells moved back, and narrower than four cells.
    for (const auto& size : {std::pair<int, int>{48, 24}, std::pair<int, int>{40, 22}, std::pair<int, int>{37, 23},
                             std::pair<int, int>{6, 9}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        for (int round = 0; round < 30; ++round) {
            // Runs of background with a skeleton pixel here and there, and
            // cells with change flag 0x20 as seldom.
            const int sparse = 4 + round % 40;
            std::uint8_t* fine[2] = {e->getOrCreatePlane(plane::kRidgeMap, 0),
                                     e->getOrCreatePlane(plane::kRidgeMap2, 0)};
            static const std::uint8_t kCodes[] = {0, 1, 2, 3, 7, 8, 112, 255};
            for (int i = 0; i < L0.size; ++i) {
                const int x = i % L0.width, y = i / L0.width;
                const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                fine[0][i] = frame ? 255 : random() % sparse ? 128 : kCodes[random() % sizeof kCodes];
                fine[1][i] = random() % 5 ? fine[0][i] : static_cast<std::uint8_t>(random() % 8);
            }
            for (int key = 0; key < 7; ++key) {
                std::uint8_t* c = e->getOrCreatePlane(thintest::kCoarseKeys[key], 1);
                for (int i = 0; i < L1.size; ++i) c[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::uint8_t* flags = e->getOrCreatePlane(plane::kBlockFlags, 1);
            std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                if (random() % sparse) flags[i] &= static_cast<std::uint8_t>(~0x20);
                periods[i] = static_cast<std::uint8_t>(3 + random() % 8);
            }
            const std::vector<std::uint8_t> before = thintest::thinningPlanes(*e);
            for (const thintest::CellPass& pass : passes) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int pixels[2];
                    for (int form = 0; form < 2; ++form) {
                        thintest::setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        s.blockPixels = 5;
                        if (form == 0) {
                            runSkeletonPass(*e, pass.pass);
                        } else {
                            thintest::visitCellsAsCallbacks(*e, pass);
                        }
                        after[form] = thintest::thinningPlanes(*e);
                        pixels[form] = s.blockPixels;
                    }
                    EXPECT_EQ(after[0], after[1]) << "pass " << int(pass.pass) << " round " << round << " size "
                                                  << size.first << "x" << size.second;
                    EXPECT_EQ(pixels[0], pixels[1]);
                }
            }
        }
    }
}

TEST(FastPathsThin3, SideLineTriedInPlaceFindsAsTheWalk) {
    std::mt19937 random(2635);
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int found = 0;
        for (int round = 0; round < 3000; ++round) {
            // Mostly crossable pixels, with ridge pixels and codes that end a line.
            static const std::uint8_t kCodes[] = {128, 128, 128, 128, 20, 21, 22, 23, 7, 4, 0, 19, 24, 255};
            for (int i = 0; i < L.size; ++i) skeleton[i] = kCodes[random() % sizeof kCodes];
            // Anywhere, the level's edge included, lines longer than the level.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 720) - 180;
            const int length = static_cast<int>(random() % 300) - 20;
            std::uint8_t* at = skeleton + y * L.width + x;
            const bool tried = sideLineFindsSeven(*e, t, length, x, y, at);
            placeWalker(*e, skeleton, labels, x, y);
            EXPECT_EQ(tried, lineFindsSeven(*e, t, length)) << "round " << round;
            found += tried;
        }
        EXPECT_GT(found, 300);
    }
}
