// The CCompar matcher on a whole FVC2002 set through its holder, as
// `matcheval evaluate --images --matcher ccompar` measures it (the images as
// the exports' bitmaps, 500 dpi read back as 499).
// Measured: DB1_B customary protocol EER 3.93 %, FNMR at FMR 1 % 7.86 %.
#include <gtest/gtest.h>

#include <string>

#include "matcheval/ComparEvaluation.h"
#include "matcheval/ComparScorer.h"
#include "matcheval/MatchEvaluation.h"
#include "support/testdata.h"

namespace {

TEST(ComparEvaluation, Fvc2002Db1ProtocolHoldsItsMeasuredBoundInBothRoleOrders) {
    const matcheval::PayloadSet set = matcheval::extractPayloadSet(testdata::path("fingerprints/fvc2002/DB1_B"));
    ASSERT_TRUE(set.error.empty()) << set.error;
    ASSERT_EQ(set.fingers.size(), 10u);
    ASSERT_EQ(set.failed, 0);
    matcheval::ComparScorer scorer(0);
    const auto forward = [&](const matcheval::Payload& g, const matcheval::Payload& p) { return scorer(g, p); };
    const auto swapped = [&](const matcheval::Payload& g, const matcheval::Payload& p) { return scorer(p, g); };

    const matcheval::Scores s = matcheval::protocolScoresOf(set.fingers, forward);
    ASSERT_EQ(s.genuine.size(), 280u);
    ASSERT_EQ(s.impostor.size(), 45u);
    const matcheval::ErrorRates r = matcheval::errorRates(s);
    RecordProperty("eer", std::to_string(r.eer));
    EXPECT_LE(r.eer, 0.0394) << matcheval::summary("DB1_B", s, r);
    EXPECT_LE(r.fnmrAt1, 0.0787) << matcheval::summary("DB1_B", s, r);

    // Gallery and probe exchanged: the roles are chosen by quality and count,
    // so the other order must separate genuine from impostor as well.
    const matcheval::Scores t = matcheval::protocolScoresOf(set.fingers, swapped);
    const matcheval::ErrorRates q = matcheval::errorRates(t);
    EXPECT_GT(q.genuineMean, 10 * q.impostorMean) << matcheval::summary("DB1_B swapped", t, q);
    EXPECT_LE(q.eer, 0.06) << matcheval::summary("DB1_B swapped", t, q);
}

}  // namespace
