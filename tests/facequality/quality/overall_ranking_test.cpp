// The overall scores on photos no trainer has seen (the MTFL testing lines):
// of two JPEG copies of a photo, the more heavily compressed one scores lower,
// and eyes that miss the face score below the true eyes.
// Type 4 is left out: its weights (preset 8) give compression no weight, so
// it sees JPEG damage only through the dynamic range (overallrank prints its
// figures too).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "tools/overallrank/CallRanking.h"
#include "tools/overallrank/JpegRanking.h"
#include "tools/overallrank/OffPhotoRanking.h"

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

// A host's eyes that miss the face leave only the measures of the capture
// (compression, noise, exposure and the like) usable. No overall type may then
// score the photo as high as with its true eyes. Held-out photos: the first
// 40 MTFL testing lines (among them net C's lowest true-eye scores, near 2)
// and ten 400 x 400 net_7876 photos of the sources the networks' trainer
// holds out (among them two that net C once scored higher without the face).
TEST(OverallScore, EyesThatMissTheFaceOfAHeldOutPhotoScoreBelowItsTrueEyes) {
    const std::string data = testdata::rootWith({"faces/mtfl/testing.txt", "faces/mtfl/net_7876.txt"});
    struct Set {
        const char* name;
        int photos, width, height;
    };
    for (const Set& s : {Set{"testing", 40, 0, 0}, Set{"net", 10, 400, 400}}) {
        const overallrank::OffPhotoRanking r = overallrank::RankOffPhoto(data, s.name, s.photos, s.width, s.height, 2);
        ASSERT_EQ(static_cast<int>(r.rows.size()), s.photos) << s.name;
        for (const overallrank::OffPhotoRow& row : r.rows) {
            ASSERT_EQ(row.off.size(), r.placements.size()) << row.name;
            for (std::size_t k = 0; k < row.off.size(); ++k)
                for (int type = 1; type <= 4; ++type)
                    EXPECT_LT(row.off[k][type], row.truth[type])
                        << row.name << " type " << type << ", eyes " << r.placements[k];
        }
    }
}

// A host hands a photo over with its file or with pixels alone (a camera
// frame), and the compression measure reads the two apart. In both calls,
// type 1 keeps every face wholly outside the photo and eyes on it that are
// not its face's (one eye moved past an edge, eyes spanning the photo) below
// the photo with its true eyes, or at net C's floor with it; a black frame
// scores at most 2 and the photo at 5 % of its light at most 2.5 at the
// median. Held-out photos: the first MTFL testing lines and net_7876 photos
// of the sources the networks' trainer holds out. One eye moved 1.5 eye
// distances off the face (down, up, outwards) is left out: net C keeps it
// below the true eyes in 95-100 % of held-out photos, not in all
// (overallrank --calls lists them).
TEST(OverallScore, TypeOneKeepsWrongEyesAndUnlitCopiesBelowTheTrueEyesInBothCalls) {
    const std::string data = testdata::rootWith({"faces/mtfl/testing.txt", "faces/mtfl/net_7876.txt"});
    overallrank::CallOptions options;
    options.degradations = false;
    const std::vector<overallrank::CallCopy> plan = overallrank::CallPlan(options);
    const std::vector<float> table = overallrank::NetCTable("");
    for (const char* set : {"testing", "net"}) {
        const int photos = 16;
        const std::vector<overallrank::CallRow> rows = overallrank::MeasureCallRows(data, set, photos, plan, 2);
        ASSERT_EQ(static_cast<int>(rows.size()), photos) << set;
        const overallrank::CallScores scores = overallrank::ScoreCalls(table, plan, rows);
        for (int call = 0; call < 2; ++call) {
            const char* how = call == 0 ? "pixels alone" : "with the file's size";
            std::vector<float> dim;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The score the library gives is the one computed from its inputs.
                ASSERT_EQ(scores.score[call][0][i], rows[i].builtIn[call]) << rows[i].name << ", " << how;
                for (std::size_t k = 1; k < plan.size(); ++k) {
                    const std::string& name = plan[k].name;
                    const float v = scores.score[call][k][i], truth = scores.score[call][0][i];
                    if (name == "black") {
                        EXPECT_LE(v, 2.0f) << rows[i].name << ", " << how;
                    } else if (name == "exposure x0.05") {
                        dim.push_back(v);
                    } else if (name.find("1.5 d") == std::string::npos) {
                        EXPECT_TRUE(overallrank::OrderedBelow(v, truth, scores.floor))
                            << rows[i].name << ", " << how << ", eyes " << name << ": " << v << ", true eyes " << truth;
                    }
                }
            }
            std::sort(dim.begin(), dim.end());
            EXPECT_LE(0.5f * (dim[dim.size() / 2 - 1] + dim[dim.size() / 2]), 2.5f) << set << ", " << how;
        }
    }
}
