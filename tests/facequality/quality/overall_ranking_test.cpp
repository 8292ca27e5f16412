// The overall scores on photos no trainer has seen (the MTFL testing lines):
// of two JPEG copies of a photo, the more heavily compressed one scores lower.
// Type 4 is left out: its weights (preset 8) give compression no weight, so
// it sees JPEG damage only through the dynamic range (overallrank prints its
// figures too).
#include <gtest/gtest.h>

#include "support/testdata.h"
#include "tools/overallrank/JpegRanking.h"

namespace {

TEST(OverallScore, HeavierJpegCopiesOfHeldOutPhotosScoreLower) {
    const overallrank::Ranking r = overallrank::RankJpegCopies(testdata::rootWith({"faces/mtfl/testing.txt"}), 40);
    ASSERT_EQ(r.photos, 40);
    for (int type = 1; type <= 3; ++type) {
        const overallrank::Tally& t = r.type[type];
        EXPECT_EQ(t.pairs(), 40 * (overallrank::kCopies - 1));
        // With every measure computed, several of them (face likeness, the
        // eyes, background shadows, unnatural colour) do not follow the JPEG
        // quality, so not even the fixed weighted mean of type 2 keeps 90 %:
        // measured 83 / 88 / 70 % for types 1-3. The bounds guard against a
        // fit that stops ranking compression at all.
        const double bound[4] = {0.0, 0.8, 0.85, 0.65};
        EXPECT_GE(t.shareLower(), bound[type]) << "type " << type << ": " << t.lower << " lower, " << t.equal
                                       << " equal, " << t.higher << " higher";
    }
    // The networks (types 1 and 3) score an uncompressed capture well, above
    // the middle of the scale.
    EXPECT_GT(r.meanScore[1][0], 5.0);
    EXPECT_GT(r.meanScore[3][0], 5.0);
}

}  // namespace
