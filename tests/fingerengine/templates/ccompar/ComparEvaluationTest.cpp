// The CCompar matcher on a whole FVC2002 set through its holder, as
// `matcheval evaluate --images --matcher ccompar` measures it (the images as
// the exports' bitmaps, 500 dpi read back as 499).
// Measured: DB1_B customary protocol EER 3.93 %, FNMR at FMR 1 % 7.86 %.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "matcheval/ComparEvaluation.h"
#include "matcheval/ComparScorer.h"
#include "matcheval/MatchEvaluation.h"
#include "support/testdata.h"

namespace {

// The payloads of an FVC2002 B set, extracted once per test program.
const matcheval::PayloadSet& payloadSet(const std::string& db) {
    static std::map<std::string, matcheval::PayloadSet> sets;
    auto at = sets.find(db);
    if (at == sets.end())
        at = sets.emplace(db, matcheval::extractPayloadSet(testdata::path("fingerprints/fvc2002/" + db))).first;
    return at->second;
}

TEST(ComparEvaluation, Fvc2002Db1ProtocolHoldsItsMeasuredBoundInBothRoleOrders) {
    const matcheval::PayloadSet& set = payloadSet("DB1_B");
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

namespace {

// All-against-all on every FVC2002 B set (each pair once, the earlier image
// the gallery: 280 genuine and 2880 impostor pairs a set), at search speed 0.
// Measured: EER DB1 4.88 %, DB2 2.63 %, DB3 6.20 %, DB4 16.90 %; the
// customary protocol's pairs (a subset) DB1 3.93 %, DB2 2.14 %, DB3 5.54 %,
// DB4 16.43 %; 148 of the 11,520 impostor pairs score above 0.
// Most impostor pairs are refused (score 0), so the rates move first with the
// impostor pairs that the geometric checks let through: the bounds sit about
// one such step above the measured figures, and the impostors scoring above
// 0 are also counted over the four sets.
TEST(ComparEvaluation, AllAgainstAllOnEveryFvc2002SetHoldsItsMeasuredBounds) {
    struct Bound {
        const char* db;
        double allEer, protocolEer;
    };
    const Bound bounds[] = {
        {"DB1_B", 0.0495, 0.0394}, {"DB2_B", 0.0270, 0.0220}, {"DB3_B", 0.0628, 0.0560}, {"DB4_B", 0.1700, 0.1650}};
    matcheval::ComparScorer scorer(0);
    int impostorsScored = 0, impostors = 0;
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.db);
        const matcheval::PayloadSet& set = payloadSet(b.db);
        ASSERT_TRUE(set.error.empty()) << set.error;
        ASSERT_EQ(set.fingers.size(), 10u);
        ASSERT_EQ(set.failed, 0);
        // The protocol's pairs are among all pairs: each is matched once.
        std::map<std::pair<const matcheval::Payload*, const matcheval::Payload*>, int> scores;
        const auto score = [&](const matcheval::Payload& g, const matcheval::Payload& p) {
            const auto key = std::make_pair(&g, &p);
            const auto at = scores.find(key);
            return at != scores.end() ? at->second : scores[key] = scorer(g, p);
        };
        const matcheval::Scores all = matcheval::allAgainstAllScoresOf(set.fingers, score);
        const matcheval::Scores protocol = matcheval::protocolScoresOf(set.fingers, score);
        ASSERT_EQ(all.impostor.size(), 2880u);
        ASSERT_EQ(scores.size(), 3160u);
        const matcheval::ErrorRates ra = matcheval::errorRates(all), rp = matcheval::errorRates(protocol);
        RecordProperty(std::string(b.db) + "_eer", std::to_string(ra.eer));
        EXPECT_LE(ra.eer, b.allEer) << matcheval::summary(std::string(b.db) + " all-against-all", all, ra);
        EXPECT_LE(rp.eer, b.protocolEer) << matcheval::summary(std::string(b.db) + " protocol", protocol, rp);
        for (int s : all.impostor) impostorsScored += s > 0;
        impostors += static_cast<int>(all.impostor.size());
    }
    EXPECT_LE(impostorsScored, 160) << "of " << impostors << " impostor pairs";
}

}  // namespace
