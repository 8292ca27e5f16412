// The finger classes' gallery operations on real FVC2002 impressions: what a
// copy, a removal, a keyed match or an image match must keep of the scores
// the gallery gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fingersdk/FingerClasses.h"
#include "fingersdk/SdkFormats.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

using fingersdk::CDactyra6Minutia;
using fingersdk::FingerImage;

struct Impression {
    imageio::Image grey;
    std::vector<std::uint8_t> native;  // SDK native header + engine template
    FingerImage image() const { return {grey.pixels.data(), grey.width, grey.height, 500, 1, 1}; }
};

// DB1_B impression "FFF_k", read and extracted once per test program.
const Impression& impression(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Impression>> cache;
    static CDactyra6Minutia extractor;
    std::unique_ptr<Impression>& slot = cache[name];
    if (!slot) {
        auto m = std::make_unique<Impression>();
        m->grey = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/" + name + ".tif"), 1);
        m->native.assign(static_cast<std::size_t>(extractor.Size()), 0);
        if (!extractor.ExtractFromImage(m->image(), m->native.data(), 0)) ADD_FAILURE() << "no template of " << name;
        slot = std::move(m);
    }
    return *slot;
}

const std::uint8_t* native(const std::string& name) { return impression(name).native.data(); }

}  // namespace

// A copied gallery holds the same keys and flags and scores every probe as
// its original does, entry by entry, and outlives the original's templates.
TEST(FingerGallery, CopyScoresAsItsOriginal) {
    auto original = std::make_unique<CDactyra6Minutia>();
    ASSERT_TRUE(original->EnrolNative(1, 1, native("101_1"), 1, true));
    ASSERT_TRUE(original->EnrolNative(1, 2, native("101_2"), 1, false));  // referenced, not owned
    ASSERT_TRUE(original->EnrolNative(2, 1, native("102_1"), 1, true));
    ASSERT_TRUE(original->EnrolNative(3, 1, native("101_4"), 1, true));  // same finger, inactive
    ASSERT_TRUE(original->SetActive(3, 1, 0));

    CDactyra6Minutia copy;
    EXPECT_EQ(copy.CopyGallery(nullptr), 0);
    ASSERT_EQ(copy.CopyGallery(original.get()), 4);
    EXPECT_EQ(copy.CountEntries(), 4);
    EXPECT_EQ(copy.CountKeys(), 3);

    const std::pair<int, int> keys[] = {{1, 1}, {1, 2}, {2, 1}, {3, 1}};
    std::map<std::pair<int, int>, float> scores;
    for (const char* probe : {"101_3", "102_2"}) {
        SCOPED_TRACE(probe);
        const float best = original->MatchGallery(native(probe), 0);
        ASSERT_GT(best, 0.0f);
        EXPECT_EQ(copy.MatchGallery(native(probe), 0), best);
        EXPECT_EQ(copy.BestKey(), original->BestKey());
        for (const auto& k : keys) {
            EXPECT_EQ(copy.ScoreOfEntry(k.first, k.second), original->ScoreOfEntry(k.first, k.second))
                << k.first << "/" << k.second;
            if (std::string(probe) == "101_3") scores[k] = copy.ScoreOfEntry(k.first, k.second);
        }
        EXPECT_EQ(copy.ScoreOfEntry(3, 1), 0.0f);  // still inactive
    }
    EXPECT_EQ(copy.BestKey(), 2);

    // The owned templates were copied, the engine instances are the copy's own.
    original.reset();
    EXPECT_GT(copy.MatchGallery(native("101_3"), 0), 0.0f);
    for (const auto& k : keys) EXPECT_EQ(copy.ScoreOfEntry(k.first, k.second), scores[k]) << k.first << "/" << k.second;

    // Copying an empty gallery leaves the gallery as it was; one with an entry
    // that only its engine holds (an ISO record) cannot be copied, and the
    // copy is left empty rather than partial.
    CDactyra6Minutia empty;
    EXPECT_EQ(copy.CopyGallery(&empty), 0);
    EXPECT_EQ(copy.CountEntries(), 4);
    constexpr int kIso = 4;  // internal code of the ISO record
    CDactyra6Minutia withIso;
    std::vector<std::uint8_t> iso(static_cast<std::size_t>(withIso.TemplateSize(kIso)));
    int isoSize = 0;
    ASSERT_TRUE(withIso.ConvertTemplate(native("101_1"), sdkfmt::kInternalNative, iso.data(), kIso,
                                        &isoSize));
    ASSERT_TRUE(withIso.EnrolNative(2, 1, native("102_1"), 1, true));
    ASSERT_TRUE(withIso.EnrolTemplate(1, 1, iso.data(), kIso, 1, false));
    EXPECT_EQ(copy.CopyGallery(&withIso), -1);
    EXPECT_EQ(copy.CountEntries(), 0);
}

// A removed key or entry no longer matches; the others keep their scores,
// and the best entry of the last match stays the best.
TEST(FingerGallery, RemovalKeepsTheOtherEntries) {
    CDactyra6Minutia m;
    ASSERT_TRUE(m.EnrolNative(2, 1, native("102_1"), 1, true));
    ASSERT_TRUE(m.EnrolNative(1, 1, native("101_1"), 1, true));
    ASSERT_TRUE(m.EnrolNative(3, 1, native("103_1"), 1, true));
    ASSERT_TRUE(m.EnrolNative(1, 2, native("101_2"), 1, true));
    const std::uint8_t* probe = native("101_3");
    ASSERT_GT(m.MatchGallery(probe, 0), 0.0f);
    ASSERT_EQ(m.BestKey(), 1);
    const float best = m.BestScoreOfKey(1), two = m.ScoreOfEntry(2, 1), three = m.ScoreOfEntry(3, 1);

    // An entry before the best one goes: the bookkeeping follows the move.
    EXPECT_TRUE(m.RemoveEntry(2, 1));
    EXPECT_FALSE(m.RemoveEntry(2, 1));
    EXPECT_EQ(m.CountEntries(), 3);
    EXPECT_EQ(m.BestKey(), 1);
    EXPECT_EQ(m.BestScoreOfKey(1), best);
    EXPECT_EQ(m.ScoreOfEntry(2, 1), -1.0f);
    EXPECT_EQ(m.MatchKey(probe, 2, 1), -1.0f);

    EXPECT_TRUE(m.RemoveKey(1));
    EXPECT_TRUE(m.RemoveKey(9));  // nothing to remove is no failure
    EXPECT_EQ(m.CountEntries(), 1);
    EXPECT_EQ(m.CountKeys(), 1);
    EXPECT_EQ(m.MatchKey(probe, 1, 1), -1.0f);
    EXPECT_EQ(m.MatchKey(probe, 1, 2), -1.0f);
    EXPECT_EQ(m.MatchGallery(probe, 0), three);
    EXPECT_EQ(m.BestKey(), 3);

    // Enrolling after removals appends behind the survivor.
    ASSERT_TRUE(m.EnrolNative(2, 1, native("102_1"), 1, true));
    EXPECT_EQ(m.MatchGallery(probe, 0), std::max(two, three));
    EXPECT_EQ(m.ScoreOfEntry(2, 1), two);
}

// Each impression of a genuine finger picks its own finger out of a gallery
// of four fingers with two impressions each; the best second key of that
// finger is the impression that scored highest.
TEST(FingerGallery, BestKeyOfAGenuineProbeIsItsFinger) {
    CDactyra6Minutia m;
    const int fingers[] = {101, 102, 103, 105};
    for (int f : fingers)
        for (int k : {1, 2})
            ASSERT_TRUE(m.EnrolNative(f, k, native(std::to_string(f) + "_" + std::to_string(k)), 1, false));
    EXPECT_EQ(m.BestKey2OfKey(104), 0);
    for (int f : fingers) {
        SCOPED_TRACE(f);
        const float best = m.MatchGallery(native(std::to_string(f) + "_3"), 0);
        EXPECT_EQ(m.BestKey(), f);
        const float s1 = m.ScoreOfEntry(f, 1), s2 = m.ScoreOfEntry(f, 2);
        const int key2 = m.BestKey2OfKey(f);
        EXPECT_EQ(key2, s2 > s1 ? 2 : 1);
        EXPECT_EQ(m.BestScoreOfKey(f), best);
        EXPECT_EQ(m.IsBestOfKey(f, key2), 1.0f);
        EXPECT_EQ(m.IsBestOfKey(f, 3 - key2), s1 == s2 ? 1.0f : 0.0f);
        for (int g : fingers) {
            if (g != f) {
                EXPECT_LT(m.BestScoreOfKey(g), best) << g;
            }
        }
    }
}

// A keyed match scores the entry as the whole gallery's match does; image
// matches score the image's own template.
TEST(FingerGallery, KeyedAndImageMatchesAgreeWithTheGallery) {
    CDactyra6Minutia m;
    ASSERT_TRUE(m.EnrolNative(1, 1, native("101_1"), 1, true));
    ASSERT_TRUE(m.EnrolNative(2, 1, native("102_1"), 1, true));
    ASSERT_TRUE(m.EnrolNative(1, 2, native("101_2"), 1, true));
    const Impression& probe = impression("101_3");
    const float best = m.MatchGallery(probe.native.data(), 0);
    ASSERT_GT(best, 0.0f);
    const std::pair<int, int> keys[] = {{1, 1}, {2, 1}, {1, 2}};
    std::map<std::pair<int, int>, float> scores;
    for (const auto& k : keys) scores[k] = m.ScoreOfEntry(k.first, k.second);
    EXPECT_GT(scores[std::make_pair(1, 1)], scores[std::make_pair(2, 1)]);

    EXPECT_EQ(m.MatchImage(probe.image()), best);
    for (const auto& k : keys) {
        SCOPED_TRACE(std::to_string(k.first) + "/" + std::to_string(k.second));
        EXPECT_EQ(m.MatchKey(probe.native.data(), k.first, k.second), scores[k]);
        // The matched entry is the best of the keyed match.
        EXPECT_EQ(m.BestKey(), k.first);
        EXPECT_EQ(m.ScoreOfEntry(k.first, k.second), scores[k]);
        EXPECT_EQ(m.MatchImageKey(probe.image(), k.first, k.second), scores[k]);
    }
    EXPECT_EQ(m.MatchKey(probe.native.data(), 2, 2), -1.0f);
    EXPECT_EQ(m.MatchKey(nullptr, 1, 1), -1.0f);
    FingerImage none = probe.image();
    none.width = 0;
    EXPECT_EQ(m.MatchImageKey(none, 1, 1), -1.0f);
    EXPECT_EQ(m.MatchImage(none), -1.0f);
}

// An image enrolled by copy scores as its extracted template enrolled
// directly; an inactive one is skipped; keys must not be 0.
TEST(FingerGallery, EnrolImageCopyStoresTheImagesTemplate) {
    const Impression& reference = impression("101_1");
    CDactyra6Minutia byImage, byTemplate;
    EXPECT_FALSE(byImage.EnrolImageCopy(0, 1, reference.image(), 1));
    EXPECT_FALSE(byImage.EnrolImageCopy(1, 0, reference.image(), 1));
    ASSERT_TRUE(byImage.EnrolImageCopy(1, 1, reference.image(), 1));
    ASSERT_TRUE(byImage.EnrolImageCopy(2, 1, impression("102_1").image(), 0));
    ASSERT_TRUE(byTemplate.EnrolNative(1, 1, reference.native.data(), 1, true));
    EXPECT_EQ(byImage.CountEntries(), 2);
    const float s = byImage.MatchGallery(native("101_2"), 0);
    EXPECT_GT(s, 0.0f);
    EXPECT_EQ(s, byTemplate.MatchGallery(native("101_2"), 0));
    EXPECT_EQ(byImage.ScoreOfEntry(2, 1), 0.0f);
    EXPECT_EQ(byImage.BestKey(), 1);
    ASSERT_TRUE(byImage.SetActive(2, 1, 1));
    EXPECT_GT(byImage.MatchGallery(native("102_2"), 0), 0.0f);
    EXPECT_EQ(byImage.BestKey(), 2);
}

// The pattern object keeps its records in the base gallery: an image enrolled
// by copy is found again by its keys, as the record its extraction gives, and
// an image of the same finger matches it.
TEST(FingerGallery, PatternRecordsByKey) {
    fingersdk::CNISTFingerPattern p;
    const Impression& a = impression("106_1");
    std::uint8_t record[5] = {};
    ASSERT_TRUE(p.ExtractFromImage(a.image(), record, 0));
    ASSERT_TRUE(p.EnrolImageCopy(6, 1, a.image(), 1));
    const std::uint8_t* stored = p.TemplateOf(6, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(0, std::memcmp(stored, record, sizeof record));
    EXPECT_EQ(p.TemplateOf(6, 2), nullptr);
    EXPECT_EQ(p.MatchImage(impression("106_2").image()), 10.0f);
    EXPECT_EQ(p.BestKey(), 6);
    EXPECT_TRUE(p.RemoveKey(6));
    EXPECT_EQ(p.TemplateOf(6, 1), nullptr);
    EXPECT_EQ(p.MatchImage(a.image()), -1.0f);
}

// The search mode goes to the object's engine: modes 0..2 set the speed;
// displacement up to 24 and angle up to 179 are taken, as unsigned 16-bit
// values; mode 3 with displacement 0xFFFF sets the angle alone. (The engine
// keeps angles within 30..180 and displacements within 2..25 itself.)
TEST(FingerGallery, SearchModeSetsTheEnginesParameters) {
    struct Case {
        int mode, displacement, angle;
        bool speedSet, displacementSet, angleSet;
    };
    const Case cases[] = {
        {0, 12, 90, true, true, true},         {2, 24, 179, true, true, true},
        {2, 25, 180, true, false, false},      {0, -1, -1, true, false, false},
        {3, 0xFFFF, 45, false, false, true},   {3, 0xFFFF, 0xFFFF, false, false, false},
        {3, 20, 30, false, true, true},        {7, 0x10003, 0x1002D, false, true, true},
    };
    // Each case starts from settings that none of them writes.
    const SearchParams start{60, 5, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.displacement) + " " + std::to_string(c.angle));
        CDactyra6Minutia m;
        ASSERT_TRUE(m.InitEngine());
        ASSERT_EQ(DY6T_LITEsetSearchParams(m.engine(), &start), 0);
        EXPECT_TRUE(m.SetSearchMode(c.mode, c.displacement, c.angle));
        SearchParams after{};
        ASSERT_EQ(DY6T_LITEgetSearchParams(m.engine(), &after), 0);
        EXPECT_EQ(after.speed, c.speedSet ? c.mode : start.speed);
        EXPECT_EQ(after.displacement, c.displacementSet ? (c.displacement & 0xFFFF) : start.displacement);
        EXPECT_EQ(after.angle, c.angleSet ? (c.angle & 0xFFFF) : start.angle);
    }
}
