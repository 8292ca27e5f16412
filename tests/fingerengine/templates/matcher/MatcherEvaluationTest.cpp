// The matcher's accuracy on one FVC2002 set, as the evaluation program
// measures it: the ISO records beside the DB1_B images converted to internal
// records, the customary protocol (280 genuine pairs, 45 impostor pairs of
// first impressions).
//
// Measured when the matcher landed: EER 4.37 % (threshold 1900), FNMR at
// FMR <= 1 % 4.64 %, mean genuine raw score 27164, mean impostor 272.9.
// A change that makes any of these worse fails here.
#include <gtest/gtest.h>

#include "MatcherFixtures.h"

using namespace matcher_test;

TEST(NeighbourMatcherEvaluation, Fvc2002Db1ProtocolHoldsItsMeasuredBound) {
    const matcheval::RecordSet set = matcheval::loadSet(testdata::path("fingerprints/fvc2002/DB1_B"));
    ASSERT_TRUE(set.error.empty()) << set.error;
    ASSERT_EQ(set.fingers.size(), 10u);
    MatcherPtr m = newMatcher();
    const matcheval::Scores s = matcheval::protocolScores(*m, set);
    ASSERT_EQ(s.genuine.size(), 280u);
    ASSERT_EQ(s.impostor.size(), 45u);
    const matcheval::ErrorRates r = matcheval::errorRates(s);
    RecordProperty("eer", std::to_string(r.eer));

    EXPECT_GT(r.genuineMean, 20 * r.impostorMean) << matcheval::summary("DB1_B", s, r);
    EXPECT_LE(r.eer, 0.0437) << matcheval::summary("DB1_B", s, r);
    EXPECT_LE(r.fnmrAt1, 0.0465) << matcheval::summary("DB1_B", s, r);
}
