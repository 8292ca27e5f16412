/*
 * Tests the feature bank's default layout of 18 features and its two size classes, then builds
 * feature sets from one canonical face to check their error texts and comparison scores. Each test
 * makes its own bank, and the tests that change margins call build() before using it. Reference
 * sets are built with true and reset() before comparing, and probes are built with false.
 * CFeatureSet::compare fills one score per feature and returns their sum.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureBank.h"
#include "imageio/imageio.h"
#include "support/testdata.h"
#include "support/thrown_text.h"

namespace {

using Torv::CFeatureBank;
using Torv::CFeatureSet;

using testsupport::ThrownText;

// A real face as the face check sees it: 60 x 65, eyes (15, 15) and (45, 15).
std::vector<unsigned char> CanonicalFace() {
    // The photo is resampled into the 60 x 65 frame the feature sets take. Its float values are
    // then normalised against 255 and converted to the bytes that CFeatureSet reads.
    const imageio::Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 1);
    BImage<float> face;
    makeCanonicalImageT(photo.pixels.data(), photo.width, photo.height, face, 60, 65, 15, 15, 30, 107, 108, 147, 113);
    Normalise(face.writable(), face.count(), 255.0f);
    const BImage<unsigned char> face8 = ConvertToUChar(face);
    return std::vector<unsigned char>(face8.data(), face8.data() + face8.count());
}

// Eye coordinates as x1, y1, x2, y2 in CanonicalFace's frame; they are 30 pixels apart.
const int kEyes[4] = {15, 15, 45, 15};

// Checks that the bank holds 18 features and that each listed feature is followed by its mirrored
// twin. It also checks the default x margins of features 0 and 4 and that feature 17 has a
// transformator.
TEST(FeatureBank, EighteenFeaturesWithMirroredTwins) {
    const CFeatureBank bank;
    ASSERT_EQ(bank.features.size(), 18u);
    // Pairs: the twin's left edge is -left - width, same top.
    for (int i : {2, 4, 6, 8, 12, 15}) {
        const auto& a = bank.features[static_cast<std::size_t>(i)].geometry();
        const auto& b = bank.features[static_cast<std::size_t>(i + 1)].geometry();
        EXPECT_EQ(b.left, -a.left - a.width) << i;
        EXPECT_EQ(b.top, a.top) << i;
    }
    EXPECT_EQ(bank.features[0].geometry().marginX, 3);
    EXPECT_EQ(bank.features[4].geometry().marginX, 5);
    EXPECT_NE(bank.features[17].transformator(), nullptr);
}

// The size-class table is keyed by the bases 12 and 30. Each entry holds a pair of ratios to that
// base that margins do not affect, while feature 0's margin does follow the rebuild.
TEST(FeatureBank, SizeClassesSurviveARebuildWithoutMargins) {
    CFeatureBank bank;
    const auto before = bank.sizeClasses;
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FLOAT_EQ(before.at(12).first, 2.5f);
    EXPECT_FLOAT_EQ(before.at(12).second, 44.0f / 12.0f);
    EXPECT_FLOAT_EQ(before.at(30).first, 70.0f / 30.0f);
    EXPECT_FLOAT_EQ(before.at(30).second, 110.0f / 30.0f);
    // Margins only take effect through build(), which recreates the features from the bank's
    // fields.
    bank.margin12 = bank.margin30 = 0;
    bank.build();
    EXPECT_EQ(bank.sizeClasses, before);
    EXPECT_EQ(bank.features[0].geometry().marginX, 0);

    // The face check's eyes (30 apart) give its two class frames.
    const struct {
        int base, K, width, height, eyeX, eyeY;
    } want[] = {{12, 24, 61, 89, 18, 44}, {30, 30, 71, 111, 20, 55}};
    for (const auto& w : want) {
        int width, height, eyeX, eyeY;
        const int K = CFeatureSet::ClassFrame(w.base, bank.sizeClasses.at(w.base), 30.0f, width, height, eyeX, eyeY);
        EXPECT_EQ(K, w.K);
        EXPECT_EQ(width, w.width);
        EXPECT_EQ(height, w.height);
        EXPECT_EQ(eyeX, w.eyeX);
        EXPECT_EQ(eyeY, w.eyeY);
    }
}

// With no features, the constructor throws before any cutting takes place.
TEST(FeatureBank, EmptyBankThrowsItsText) {
    CFeatureBank bank;
    bank.features.clear();
    const std::vector<unsigned char> face = CanonicalFace();
    EXPECT_EQ(ThrownText([&] { CFeatureSet(face.data(), 60, 65, kEyes, bank, true); }),
              "No Feature Description is set!\n");
}

// With eyes only two pixels apart, the constructor's resampling throws before any feature is cut.
TEST(FeatureBank, EyesTooCloseThrowFromTheResampling) {
    const CFeatureBank bank;
    const std::vector<unsigned char> face = CanonicalFace();
    const int close[4] = {15, 15, 17, 15};
    EXPECT_EQ(ThrownText([&] { CFeatureSet(face.data(), 60, 65, close, bank, true); }),
              "Eye dist to small in makeCanonicalImage()\n");
}

TEST(FeatureSet, ASetComparedWithItselfScoresAboutOne) {
    // The loop runs once with zero margins after a rebuild and once with the defaults. This shows
    // that self-similarity does not depend on the offset search.
    for (int margin : {0, -1}) {  // -1: the bank's default margins
        CFeatureBank bank;
        if (margin == 0) {
            bank.margin12 = bank.margin30 = 0;
            bank.build();
        }
        const std::vector<unsigned char> face = CanonicalFace();
        CFeatureSet reference(face.data(), 60, 65, kEyes, bank, true);
        reference.reset();
        const CFeatureSet probe(face.data(), 60, 65, kEyes, bank, false);
        std::vector<float> s;
        // A count of 0 scores every feature, so s gets 18 entries.
        const float sum = CFeatureSet::compare(reference, probe, s, 0);
        ASSERT_EQ(s.size(), 18u);
        float total = 0.0f;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_GT(s[i], 0.9f) << "feature " << i << " margin " << margin;
            EXPECT_LT(s[i], 1.1f) << "feature " << i << " margin " << margin;
            total += s[i];
        }
        EXPECT_FLOAT_EQ(sum, total);
        // A count selects the first values; the cache answers without a search.
        EXPECT_FLOAT_EQ(CFeatureSet::compare(reference, probe, s, 3), s[0] + s[1] + s[2]);
        // A count also shrinks s to that many entries.
        EXPECT_EQ(s.size(), 3u);
    }
}

// A reference keeps a grid of offsets per feature and records each tried score in the tried map.
// The test checks that compare searches the whole grid, then adds some refining neighbours, and
// returns the largest score it tried.
TEST(FeatureSet, DefaultMarginsSearchTheGridThenRefineTheTwoBest) {
    const CFeatureBank bank;
    const std::vector<unsigned char> face = CanonicalFace();
    CFeatureSet reference(face.data(), 60, 65, kEyes, bank, true);
    reference.reset();
    // The probe: the same face one pixel to the right.
    const int moved[4] = {16, 15, 46, 15};
    const CFeatureSet probe(face.data(), 60, 65, moved, bank, false);
    for (std::size_t i : {std::size_t{0}, std::size_t{10}}) {
        Torv::CFeatureValue& v = reference.values[i];
        // Feature 0 has 9 offsets on a tried map 7 wide, and 7 = 2 * 3 + 1 matches its margin of 3
        // from the first test; feature 10 has 25 offsets on a map 11 wide.
        const std::size_t grid = i == 0 ? 9u : 25u;
        ASSERT_EQ(v.offsets->size(), grid);
        EXPECT_EQ(v.tried.width(), i == 0 ? 7 : 11);
        const float best = v.compare(probe.values[i]);
        int tried = 0;
        // Only positions that compare scored are positive, so this counts the windows actually
        // tried.
        for (int k = 0; k < v.tried.count(); ++k) tried += v.tried.data()[k] > 0.0f;
        // The grid and at most two 3 x 3 neighbourhoods.
        EXPECT_GT(tried, static_cast<int>(grid)) << i;
        // Each 3 x 3 neighbourhood adds at most 8 positions besides its centre, which is already
        // tried, so two add at most 16.
        EXPECT_LE(tried, static_cast<int>(grid) + 16) << i;
        float top = 0.0f;
        for (int k = 0; k < v.tried.count(); ++k) top = std::max(top, v.tried.data()[k]);
        EXPECT_FLOAT_EQ(best, top);
        // The tried map is indexed by offset, so the entry at bestOffset must equal the value
        // returned.
        EXPECT_FLOAT_EQ(v.tried(v.bestOffset.x, v.bestOffset.y), best);
        // A probe keeps the centre only.
        EXPECT_EQ(probe.values[i].offsets->size(), 1u);
    }
}

}  // namespace
