// The thinning list's bitmap of cells next to a change after a listing cut
// short: a push_back that throws leaves bits in the rows not yet read, and
// the skeleton state says so. The next run must start from a clear bitmap
// and thin exactly as full passes do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::setThinningPlanes;
using thintest::thinningPlanes;
using thintest::ThinOutcome;
using thintest::thinFrom;

namespace {

// Frame (255) around background (128) with thick blobs of ridge that take
// several passes to thin.
void drawBlobs(Codex& e, std::mt19937& random) {
    const Level& L0 = e.level[0];
    std::uint8_t* fine = e.getOrCreatePlane(plane::kRidgeMap, 0);
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
            fine[y * L0.width + x] = frame ? 255 : 128;
        }
    const int blobs = 3 + static_cast<int>(random() % 6);
    for (int b = 0; b < blobs; ++b) {
        const int bw = 3 + static_cast<int>(random() % 12), bh = 3 + static_cast<int>(random() % 12);
        const int bx = 1 + static_cast<int>(random() % (L0.width - bw - 1));
        const int by = 1 + static_cast<int>(random() % (L0.height - bh - 1));
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) fine[y * L0.width + x] = 7;
    }
    std::copy(fine, fine + L0.size, e.getOrCreatePlane(plane::kRidgeMap2, 0));
}

}  // namespace

// The state a cut-short listing leaves: bits anywhere (rows past the changed
// ones too), of the right size or of another level's, with the dirty mark.
// Level-1 widths 4 more than a multiple of 8 and just over one bitmap word,
// odd heights.
TEST(FastPathsThin27b, StaleBitmapAfterACutShortListingIsClearedFirst) {
    std::mt19937 random(27201);
    struct Case {
        int width, height;
        bool otherSize;  // the stale bitmap was made for another level
    };
    const Case cases[] = {{137, 75, false}, {130, 121, false}, {45, 97, false}, {137, 75, true}, {39, 96, true}};
    int thinnedLong = 0;
    for (const Case& c : cases) {
        auto e = sptest::blankEngine(c.width, c.height);
        const Level& L1 = e->level[1];
        SkeletonState& s = e->skeleton;
        const std::size_t words = std::size_t(L1.width + 63) / 64 * L1.height;
        for (int round = 0; round < 6; ++round) {
            drawBlobs(*e, random);
            std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                static const std::uint8_t kClasses[] = {2, 2, 2, 8, 8, 3, 0, 0x12, 0x0A};
                classes[i] = kClasses[random() % sizeof kClasses];
            }
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            const ThinOutcome full = thinFrom(*e, before, false, false);
            // Set bits only within the level's cells: a stale bit past the
            // row's end would name a cell of the next row.
            s.nearChanges.assign(c.otherSize ? words + 3 : words, 0);
            for (std::size_t i = 0; i < words; ++i) {
                const int inWord = L1.width - int(i % ((L1.width + 63) / 64)) * 64;
                const std::uint64_t valid = inWord >= 64 ? ~0ull : (1ull << inWord) - 1;
                s.nearChanges[i] = (std::uint64_t(random()) << 32 | random()) & valid;
            }
            s.nearChangesDirty = true;
            const ThinOutcome listed = thinFrom(*e, before, true, false);
            EXPECT_EQ(listed.passes, full.passes) << c.width << "x" << c.height << " round " << round;
            EXPECT_EQ(listed.three, full.three);
            EXPECT_TRUE(listed.planes == full.planes) << c.width << "x" << c.height << " round " << round;
            EXPECT_FALSE(s.nearChangesDirty);
            EXPECT_EQ(s.nearChanges.size(), words);
            EXPECT_TRUE(std::all_of(s.nearChanges.begin(), s.nearChanges.end(), [](std::uint64_t v) { return v == 0; }))
                << c.width << "x" << c.height << " round " << round;
            thinnedLong += full.passes > 3;
        }
    }
    EXPECT_GT(thinnedLong, 10);  // the blobs thin over several passes
}
