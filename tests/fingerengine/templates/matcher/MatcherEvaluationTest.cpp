// The evaluation program's rates and the matcher's accuracy on one FVC2002
// set, as the program measures it: the ISO records beside the DB1_B images
// converted to internal records, the customary protocol (280 genuine pairs,
// 45 impostor pairs of first impressions).
//
// Measured when the EER moved to the FVC method: EER 3.25 % (interval
// 2.22-4.29 %), FNMR at FMR <= 1 % 4.64 %, mean genuine raw score 27164, mean
// impostor 272.9. A change that makes any of these worse fails here.
#include <gtest/gtest.h>

#include "MatcherFixtures.h"

using namespace matcher_test;

TEST(MatchEvaluationRates, EerIsTheMeanOfTheCrossingInterval) {
    struct Case {
        const char* what;
        matcheval::Scores s;
        double eer, low, high;
        int t1, t2;
    };
    const Case cases[] = {
        // FNMR/FMR: t=5 gives 2/4 / 3/4, t=10 gives 2/4 / 1/4; the curves cross
        // between them and the pair at 10 has the smaller sum: [1/4, 2/4]. The
        // two are equally far apart at 5 and 10, so "closest" could say 0.625.
        {"crossing in a jump", {{1, 2, 10, 10}, {0, 5, 5, 20}}, 0.375, 0.25, 0.5, 5, 10},
        // The pair at t1 has the smaller sum: [FNMR(t1), FMR(t1)] = [0, 1/3].
        {"interval from t1", {{10, 10, 10}, {1, 1, 10}}, 1.0 / 6, 0.0, 1.0 / 3, 10, 11},
        {"curves meet at a threshold", {{1, 5, 6, 7}, {0, 2, 3, 8}}, 0.25, 0.25, 0.25, 5, 5},
        {"separated", {{10, 11}, {1, 2}}, 0.0, 0.0, 0.0, 10, 10},
    };
    for (const Case& c : cases) {
        const matcheval::ErrorRates r = matcheval::errorRates(c.s);
        EXPECT_DOUBLE_EQ(r.eer, c.eer) << c.what;
        EXPECT_DOUBLE_EQ(r.eerLow, c.low) << c.what;
        EXPECT_DOUBLE_EQ(r.eerHigh, c.high) << c.what;
        EXPECT_EQ(r.eerThresholdLow, c.t1) << c.what;
        EXPECT_EQ(r.eerThresholdHigh, c.t2) << c.what;
    }
    // FNMR at FMR <= 1 %: the smallest threshold that lets at most 1 of 100
    // impostors through.
    for (int high : {1, 2}) {
        matcheval::Scores s{{50, 60, 70, 80}, std::vector<int>(100, 10)};
        for (int i = 0; i < high; ++i) s.impostor[std::size_t(i)] = 65;
        const matcheval::ErrorRates r = matcheval::errorRates(s);
        EXPECT_EQ(r.fnmrAt1Threshold, high == 1 ? 50 : 70) << high;
        EXPECT_DOUBLE_EQ(r.fmrAt1, high == 1 ? 0.01 : 0.0) << high;
        EXPECT_DOUBLE_EQ(r.fnmrAt1, high == 1 ? 0.0 : 0.5) << high;
    }
}

TEST(MatchEvaluationRates, AFolderIsNoRecord) {
    auto record = std::make_unique<dy6t::DY5CTemplate>();
    std::string error;
    const std::string folder = testdata::path("fingerprints/fvc2002/DB1_B");
    EXPECT_FALSE(matcheval::loadIsoRecord(folder, *record, &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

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
    EXPECT_LE(r.eer, 0.0326) << matcheval::summary("DB1_B", s, r);
    EXPECT_LE(r.fnmrAt1, 0.0465) << matcheval::summary("DB1_B", s, r);
}
