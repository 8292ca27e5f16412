// The matcher's prepared forms against the plain rules they replace: the
// neighbour comparison as intervals and a table against the rule written
// out, and a gallery prepared once (with its segment caches kept across
// probes and galleries) against a fresh two-record match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MatcherFixtures.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

using namespace matcher_test;
using dy6t::NeighbourEntry;
using dy6t::NeighbourMatcher;

namespace {

// The comparison as the matcher states it: an empty probe entry never
// matches; ridge counts within the tolerance (15 on either side: no
// difference); distances within the tolerance of the probe distance;
// Theta2 within its tolerance around the circle; Theta1 by the sector rule.
bool plainAgree(const NeighbourMatcher& m, const NeighbourEntry& g, const NeighbourEntry& p, int kind, int* delta) {
    const dy6t::MatcherParameters& pp = m.params;
    if (p.RidgeCount == 0) return false;
    const int drc = (g.RidgeCount == 15 || p.RidgeCount == 15) ? 0 : std::abs(g.RidgeCount - p.RidgeCount);
    if (drc > pp.ridgeCountTolerance) return false;
    if (std::abs(g.Distance - p.Distance) > m.distanceTolerance[p.Distance]) return false;
    if (std::abs(dy6t::wrapDifference(g.Theta2 - p.Theta2)) > pp.thetaTwoTolerance) return false;
    if (kind == NeighbourMatcher::kSameSector) {
        *delta = g.Theta1 - p.Theta1;
        return std::abs(*delta) <= pp.thetaOneTolerance;
    }
    if (kind == NeighbourMatcher::kSectorBefore) {
        *delta = g.Theta1 + 10 - p.Theta1;
        return *delta <= pp.thetaOneTolerance;
    }
    *delta = -(p.Theta1 + 10 - g.Theta1);
    return -*delta <= pp.thetaOneTolerance;
}

NeighbourEntry randomEntry(std::mt19937& rng) {
    // Bytes over their whole range, with the values the rules single out
    // (ridge counts 0 and 15, Theta bytes near the wrap) made frequent.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
    NeighbourEntry e;
    e.Index = static_cast<std::uint8_t>(byte(rng) % 8);
    e.Distance = static_cast<std::uint8_t>(pick(rng) == 0 ? byte(rng) : 20 + byte(rng) % 40);
    e.Theta2 = static_cast<std::int8_t>(pick(rng) == 0 ? byte(rng) : byte(rng) % 80);
    e.Theta1 = static_cast<std::int8_t>(pick(rng) == 0 ? byte(rng) : byte(rng) % 10);
    const int rc = pick(rng);
    e.RidgeCount = static_cast<std::uint8_t>(rc == 0 ? 0 : (rc == 1 ? 15 : (rc == 2 ? byte(rng) % 6 : byte(rng))));
    return e;
}

}  // namespace

TEST(NeighbourFastPaths, ComparisonAgreesWithThePlainRule) {
    MatcherPtr m = newMatcher();
    ASSERT_TRUE(m);
    struct Tolerances {
        int ridgeCount, thetaOne, thetaTwo;
    };
    // The defaults, then tighter, looser and (one at a time) negative ones.
    const Tolerances cases[] = {{1, 4, 6}, {0, 0, 0}, {3, 9, 40}, {300, 300, 300}, {-1, 4, 6}, {1, -2, 6}, {1, 4, -1}};
    std::mt19937 rng(26);
    for (const Tolerances& t : cases) {
        m->params.ridgeCountTolerance = static_cast<std::int16_t>(t.ridgeCount);
        m->params.thetaOneTolerance = static_cast<std::int16_t>(t.thetaOne);
        m->params.thetaTwoTolerance = static_cast<std::int16_t>(t.thetaTwo);
        m->BuildToleranceTables();
        int agreeing = 0;
        for (int i = 0; i < 60000; ++i) {
            const NeighbourEntry g = randomEntry(rng), p = randomEntry(rng);
            if (g.RidgeCount == 0) continue;  // such gallery entries are never compared
            const int row = i % 8;
            for (int kind : {NeighbourMatcher::kSameSector, NeighbourMatcher::kSectorBefore, NeighbourMatcher::kSectorAfter}) {
                const dy6t::NeighbourTest test = m->neighbourTestOf(g, row, kind);
                const int expectedColumn = (row + (kind == NeighbourMatcher::kSameSector ? 0 : (kind == NeighbourMatcher::kSectorBefore ? 7 : 1))) & 7;
                ASSERT_EQ(test.column, expectedColumn);
                int delta = 0;
                const bool expected = plainAgree(*m, g, p, kind, &delta);
                ASSERT_EQ(m->neighboursAgree(test, m->neighbourKeyOf(p)) != 0, expected)
                    << "tolerances " << t.ridgeCount << "/" << t.thetaOne << "/" << t.thetaTwo << " kind " << kind
                    << " gallery (" << int(g.Distance) << "," << int(g.Theta2) << "," << int(g.Theta1) << ","
                    << int(g.RidgeCount) << ") probe (" << int(p.Distance) << "," << int(p.Theta2) << ","
                    << int(p.Theta1) << "," << int(p.RidgeCount) << ")";
                if (expected) {
                    ASSERT_EQ(g.Theta1 - p.Theta1 + test.offset, delta);
                    ++agreeing;
                }
            }
        }
        // Both outcomes are exercised, except where the tolerances admit nothing.
        if (t.ridgeCount >= 0 && t.thetaOne >= 0 && t.thetaTwo >= 0) {
            EXPECT_GT(agreeing, 20);
        }
    }
}

TEST(NeighbourFastPaths, PreparedGalleryScoresAsTwoRecordMatches) {
    // Records of different sizes, so that a gallery's caches follow one of
    // another size; each gallery serves every probe in turn.
    std::vector<RecordPtr> records;
    for (const char* name : {"101_1", "101_2", "101_3", "102_1", "102_2", "103_1", "104_4", "105_2", "106_7", "110_8"})
        records.push_back(isoRecord(std::string("fingerprints/fvc2002/DB1_B/") + name + ".iso"));
    records.push_back(recordOf(syntheticFinger(3, 5)));
    records.push_back(recordOf(syntheticFinger(90, 6)));

    MatcherPtr prepared = newMatcher(), fresh = newMatcher();
    int nonZero = 0;
    for (const RecordPtr& g : records) {
        ASSERT_EQ(dy6t::loadGalleryRecord(g.get(), prepared.get()), dy6t::kMatchOk);
        for (const RecordPtr& p : records) {
            std::int32_t viaPrepared = -1;
            ASSERT_EQ(dy6t::matchProbeRecord(p.get(), &viaPrepared, prepared.get()), dy6t::kMatchOk);
            EXPECT_EQ(viaPrepared, rawScore(*fresh, *g, *p)) << "gallery " << g->count << " probe " << p->count;
            nonZero += viaPrepared > 0;
        }
    }
    EXPECT_GT(nonZero, 20);
}
