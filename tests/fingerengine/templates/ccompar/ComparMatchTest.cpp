// The CCompar matcher on payloads the engine extracted from FVC2002 images,
// through the context's holder.
#include <gtest/gtest.h>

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

// These two images are poor enough for the thorough pass (the fast pass
// needs eight shared neighbours of one minutia, more than the engine's
// relation slots hold on most prints).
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
