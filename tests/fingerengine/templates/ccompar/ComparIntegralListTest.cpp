// The integral list on payloads: its capacity and decoding codes, which side
// a listed record takes, and on real prints that checks pair the right
// cores and never change the listed records or the probe's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ComparFixtures.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "support/testdata.h"
#include "tools/matcheval/IntegralEvaluation.h"

namespace {

using compar_test::Synth;
using compar_test::SynthPoint;
using dy6t::CCompar;
using dy6t::ComparFingerRecord;

// A payload whose head names these pattern flags (engine template byte 12).
std::vector<std::uint8_t> payload(Synth s, int flags) {
    std::vector<std::uint8_t> p = s.build();
    p[dy6t::kNativeFingerHeadBytes + 12] = static_cast<std::uint8_t>(flags);
    return p;
}

// A loop whose core (at its reference point, pointing up) lies 40 pixels
// above its delta, ridge period 60; an arch of ridge period 100. The loop
// on side B is dropped to an arch against the wide-period arch on side A;
// the other way round it stays a loop and the classes differ.
std::vector<std::uint8_t> closeLoop() {
    Synth s;
    s.spacing = 60 - 32;
    s.points = {SynthPoint{150, 160, 2, 60, 20, 270 / 2}, SynthPoint{150, 200, 8, 60, 20, 0}};
    return payload(s, 0x10);
}
std::vector<std::uint8_t> wideArch() {
    Synth s;
    s.spacing = 100 - 32;
    s.points = {SynthPoint{150, 200, 16, 60, 20, 0}};
    return payload(s, 0x03);
}

TEST(IntegralList, HoldsNinetyNineDecodedRecords) {
    auto m = std::make_unique<CCompar>();
    const std::vector<std::uint8_t> loop = closeLoop();
    Synth bad;
    bad.format = 'Q';
    EXPECT_EQ(m->AddIntegral(bad.build().data(), 1), dy6t::kComparBadFormat);
    EXPECT_EQ(m->integralCount, 0);
    for (int i = 0; i < dy6t::kComparIntegralCapacity; ++i) ASSERT_EQ(m->AddIntegral(loop.data(), i), 0) << i;
    EXPECT_EQ(m->AddIntegral(loop.data(), 1), dy6t::kIntegralFull);
    EXPECT_EQ(m->integralCount, dy6t::kComparIntegralCapacity);
    EXPECT_EQ(m->integral[98].tag, 98);
    EXPECT_EQ(m->integral[98].coreCount, 1);
    // A probe that does not decode gives its code.
    EXPECT_EQ(m->MatchIntegral(bad.build().data(), 1), dy6t::kComparBadFormat);
}

// With the probe on either side, a listed record tagged 1 is tried only on
// side A; any other tag is tried on side B first.
TEST(IntegralList, ListedRecordTaggedOneGoesToSideA) {
    struct Case {
        int tag, probeOnA, expected;
    };
    const Case cases[] = {{0, 0, 1}, {2, 0, 1}, {1, 0, 0}, {0, 1, 1}, {1, 1, 1}};
    const std::vector<std::uint8_t> loop = closeLoop(), arch = wideArch();
    for (const Case& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.tag) + ", probeOnA " + std::to_string(c.probeOnA));
        auto m = std::make_unique<CCompar>();
        ASSERT_EQ(m->AddIntegral(loop.data(), c.tag), 0);
        EXPECT_EQ(m->MatchIntegral(arch.data(), c.probeOnA), c.expected);
    }
}

// Two impressions of one finger whose cores were placed by eye: the check
// pairs them with a hypothesis from one core to the other.
TEST(IntegralList, RealImpressionsPairTheirCores) {
    auto m = std::make_unique<CCompar>();
    dy6t::ExtractionHolder holder;
    const auto image = [&](const char* name) {
        return matcheval::extractIntegral(holder, *m, testdata::path(std::string("fingerprints/fvc2002/DB1_B/") + name),
                                          500);
    };
    const matcheval::IntegralImage listed = image("106_1.tif"), probe = image("106_4.tif");
    ASSERT_TRUE(listed.ok && probe.ok);
    ASSERT_GE(matcheval::checkPair(*m, listed, probe), 1);
    bool paired = false;
    for (int i = 0; i < m->hypothesisCount; ++i) {
        const dy6t::AlignmentHypothesis& h = m->hypotheses[i];
        paired |= std::hypot(h.sourceX - 111, h.sourceY - 69) <= 16 && std::hypot(h.destinationX - 137, h.destinationY - 219) <= 16;
    }
    EXPECT_TRUE(paired);
}

// Over every pair of one set (both ways, and every probe against the whole
// list in both modes): the listed records stay as they were stored, and the
// probe's record as it was decoded.
TEST(IntegralList, ChecksLeaveEveryRecordUnchanged) {
    const matcheval::IntegralSet set =
        matcheval::loadIntegralSet(testdata::path("fingerprints/fvc2002/DB1_B"), 4);
    ASSERT_TRUE(set.error.empty()) << set.error;
    std::vector<const matcheval::IntegralImage*> images;
    for (const auto& finger : set.fingers)
        for (const auto& image : finger)
            if (image.ok) images.push_back(&image);
    ASSERT_GE(images.size(), 70u);

    auto m = std::make_unique<CCompar>();
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_EQ(m->AddIntegral(images[i]->payload.data(), int(i % 3)), 0);
    const std::vector<ComparFingerRecord> stored(m->integral, m->integral + m->integralCount);
    const auto listUnchanged = [&] {
        return std::memcmp(stored.data(), m->integral, stored.size() * sizeof(ComparFingerRecord)) == 0;
    };
    const auto same = [](const ComparFingerRecord& a, const ComparFingerRecord& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };

    int compatible = 0;
    for (std::size_t p = 0; p < images.size(); ++p) {
        const ComparFingerRecord& probe = images[p]->record;
        for (std::size_t k = 0; k < stored.size(); ++k) {
            if (k == p) continue;
            m->sideB.record = stored[k];
            m->sideA.record = probe;
            compatible += m->IntegralCompare() > 0;
            ASSERT_TRUE(same(m->sideB.record, stored[k]) && same(m->sideA.record, probe)) << p << " vs " << k;
        }
        for (int probeOnA : {1, 0}) {
            ASSERT_GE(m->MatchIntegral(images[p]->payload.data(), probeOnA), 0);
            ASSERT_TRUE(listUnchanged()) << p;
            const ComparFingerRecord& probeSide = probeOnA ? m->sideA.record : m->sideB.record;
            const ComparFingerRecord& other = probeOnA ? m->sideB.record : m->sideA.record;
            // Without probeOnA the last check may have had the probe on side A.
            EXPECT_TRUE(same(probeSide, probe) || (!probeOnA && same(other, probe))) << p;
        }
    }
    EXPECT_GT(compatible, 0);
}

}  // namespace
