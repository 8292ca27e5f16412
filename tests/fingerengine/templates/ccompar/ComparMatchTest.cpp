// The CCompar matcher on payloads the engine extracted from FVC2002 images,
// through the context's holder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "support/testdata.h"
#include "tools/matcheval/ComparScorer.h"

using namespace dy6t;

namespace {

std::vector<std::uint8_t> payloadOf(const std::string& image) {
    ExtractionHolder holder;
    planedump::Extracted x =
        planedump::extractImage(holder, imageio::read(testdata::path("fingerprints/fvc2002/" + image), 1), 500);
    EXPECT_EQ(x.code, 0) << image;
    return x.payload;
}

}  // namespace

// These two images are poor enough for the thorough pass.
TEST(ComparMatch, APayloadAgainstItselfReaches160WithTheIdentityPairs) {
    for (const char* image : {"DB4_B/101_1.tif", "DB4_B/107_3.tif"}) {
        const std::vector<std::uint8_t> p = payloadOf(image);
        auto m = std::make_unique<CCompar>();
        const void* gallery[kComparGallerySlots] = {p.data()};
        ASSERT_EQ(m->LoadFingers(gallery), 0);
        ComparMatchResult r{};
        EXPECT_GE(m->MatchFinger(1, p.data(), 196, 180, 160, 0, &r), 160) << image;
        ASSERT_GT(r.pairCount, 20) << image;
        for (int i = 0; i < r.pairCount; ++i) EXPECT_EQ(r.pairs[i][0], r.pairs[i][1]) << image << " pair " << i;
    }
}

TEST(ComparMatch, NothingOfAComparisonSurvivesIntoTheNext) {
    const std::vector<std::uint8_t> a = payloadOf("DB4_B/101_1.tif"), b = payloadOf("DB4_B/101_2.tif"),
                                     c = payloadOf("DB4_B/107_3.tif"), d = payloadOf("DB4_B/102_1.tif");
    for (const int speed : {0, 1}) {
        matcheval::ComparScorer scorer(speed);
        const int first = scorer(a, b);
        const int self = scorer(c, c);
        EXPECT_EQ(self, 160);
        scorer(c, d);
        EXPECT_EQ(scorer(a, b), first) << speed;
        EXPECT_EQ(scorer(c, c), self) << speed;
    }
}

// A decoded payload against a copy of itself whose minutiae are turned about
// their centroid and shifted (neighbour relations unchanged): the passes must
// find the turn themselves and pair every minutia with its copy.
struct TurnedCopy {
    std::unique_ptr<CCompar> m = std::make_unique<CCompar>();
    TurnedCopy(const std::vector<std::uint8_t>& p, int degrees) {
        EXPECT_EQ(m->DecodeFingerHead(p.data(), &m->sideA.record), 0);
        EXPECT_EQ(m->DecodeMinutiae(p.data(), &m->sideA.record, ComparSideId::A), 0);
        m->sideB = m->sideA;
        ComparSide& b = m->sideB;
        const int n = b.record.minutiaCount, cx = b.record.centroidX, cy = b.record.centroidY;
        const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
        int sx = 0, sy = 0;
        for (int i = 0; i < n; ++i) {
            const double dx = b.x[i] - cx, dy = b.y[i] - cy;
            b.x[i] = static_cast<std::int16_t>(std::lround(cx + 20 + c * dx - s * dy));
            b.y[i] = static_cast<std::int16_t>(std::lround(cy - 15 + s * dx + c * dy));
            b.angle[i] = static_cast<std::int16_t>((b.angle[i] + degrees) % 360);
            sx += b.x[i];
            sy += b.y[i];
        }
        b.record.centroidX = sx / n;
        b.record.centroidY = sy / n;
        m->ComputeDensity();
        m->BuildBitSets(ComparSideId::A);
        m->BuildSlotLists(ComparSideId::A);
        m->hypotheses[0] = {b.record.centroidX, b.record.centroidY, m->sideA.record.centroidX,
                            m->sideA.record.centroidY, 0, 1.0f, 196, 180};
        m->matchSearchMode = 1;
    }
    int identityPairs() const {
        int n = 0;
        for (int i = 0; i < m->pairs.count; ++i) n += m->pairs.pair[i].a == m->pairs.pair[i].b;
        return n;
    }
};

TEST(ComparMatch, ATurnedAndShiftedCopyIsFoundWithEveryPair) {
    const std::vector<std::uint8_t> p = payloadOf("DB4_B/101_1.tif");
    for (const int degrees : {15, 30}) {
        TurnedCopy t(p, degrees);
        t.m->MatchPass();
        EXPECT_GE(t.m->score, 160) << degrees;
        EXPECT_EQ(t.m->pairs.count, t.m->sideB.record.minutiaCount) << degrees;
        EXPECT_EQ(t.identityPairs(), t.m->pairs.count) << degrees;
    }
}

TEST(ComparMatch, RefinementRaisesAMiddlingScore) {
    // Two impressions of one finger: the first pass, aligned on the two
    // centroids, scores in the middle; the refinement re-aligns on the pairs
    // it found and scores higher. (A turned copy of one payload keeps every
    // relation and scores the top at once.)
    const std::vector<std::uint8_t> a = payloadOf("DB3_B/101_1.tif"), b = payloadOf("DB3_B/101_7.tif");
    auto m = std::make_unique<CCompar>();
    ASSERT_EQ(m->DecodeFingerHead(a.data(), &m->sideA.record), 0);
    ASSERT_EQ(m->DecodeMinutiae(a.data(), &m->sideA.record, ComparSideId::A), 0);
    ASSERT_EQ(m->DecodeFingerHead(b.data(), &m->sideB.record), 0);
    ASSERT_EQ(m->DecodeMinutiae(b.data(), &m->sideB.record, ComparSideId::B), 0);
    m->ComputeDensity();
    m->BuildBitSets(ComparSideId::A);
    m->BuildSlotLists(ComparSideId::A);
    m->hypotheses[0] = {m->sideB.record.centroidX, m->sideB.record.centroidY, m->sideA.record.centroidX,
                        m->sideA.record.centroidY, 0, 1.0f, 196, 180};
    m->matchSearchMode = 1;
    m->MatchPass();
    const int first = m->score;
    ASSERT_GE(first, 50);
    ASSERT_LT(first, 160);
    m->Refine();
    EXPECT_GT(m->score, first);
}
