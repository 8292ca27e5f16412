/*
 * Tests TQualityFaceLikeness, which takes pixels through SetImage and two eye points through
 * SetEyes, then Compute scores how face-like the region they place is. The tests cover eye
 * ordering, input Compute refuses, and which results flags print or store. They also check that a
 * crop already in the metric's layout is used without a new warp, and that real faces outscore a
 * non-face given the same eyes. The last test checks the built-in subspace tables by their
 * defining properties instead of by their values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "facequality/models/FaceSubspaces.h"
#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "imageio/imageio.h"
#include "support/testdata.h"
#include "tools/degrade/PhotoSets.h"

namespace {

using OMRA::TQualityFaceLikeness;

// SetEyes drops the fractions and stores the pair so that eye1 has the smaller x. For example,
// (150.7, 80.2) and (100.9, 90.5) become eye1 (100, 90) and eye2 (150, 80).
TEST(FaceLikeness, EyesAreStoredLeftToRight) {
    TQualityFaceLikeness m;
    m.SetEyes(150.7f, 80.2f, 100.9f, 90.5f);
    EXPECT_EQ(m.eye1.x, 100);
    EXPECT_EQ(m.eye1.y, 90);
    EXPECT_EQ(m.eye2.x, 150);
    EXPECT_EQ(m.eye2.y, 80);
}

TEST(FaceLikeness, UnusableEyes) {
    std::vector<unsigned char> image(200 * 200, 100);
    TQualityFaceLikeness m;
    m.SetImage(image.data(), 200, 200, 1);
    // Eyes only 4 pixels apart are refused with -1, and likenessValue and all four raw entries are
    // left at 0.
    m.SetEyes(100, 100, 104, 100);  // 4 apart
    EXPECT_EQ(m.Compute(1), -1.0f);
    EXPECT_EQ(m.likenessValue, 0.0f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.raw[k], 0.0f);
    // An eye on x = 0 passes the distance test but scores 0, not -1.
    m.SetEyes(0, 100, 10, 100);  // far enough apart, but x1 = 0
    EXPECT_EQ(m.Compute(1), 0.0f);
    // Only grey and RGB input can be read.
    m.SetImage(image.data(), 100, 100, 4);
    m.SetEyes(40, 50, 60, 50);
    EXPECT_EQ(m.Compute(1), -1.0f);
}

// A decoded image with its eyes in the order x1, y1, x2, y2 that SetEyes takes.
struct Photo {
    imageio::Image image;
    float eyes[4];
};

// Reads the test photo with one channel, matching the channel count the callers pass to SetImage,
// and pairs it with hand-set eye points.
Photo Aaron() {
    return {imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 1), {107, 108, 147, 113}};
}

// With the flags left as constructed, Compute prints nothing, and raw[2] stays 0. Setting bits 4
// and 8 prints exactly one line, fills raw[3] and sets manifold.closest. Bit 2 stays off, so
// likenessValue keeps the first run's value.
TEST(FaceLikeness, DefaultFlagsPrintNothingAndFlagFourPrintsTheClass) {
    Photo p = Aaron();
    TQualityFaceLikeness m;
    m.SetImage(p.image.pixels.data(), p.image.width, p.image.height, 1);
    m.SetEyes(p.eyes[0], p.eyes[1], p.eyes[2], p.eyes[3]);
    testing::internal::CaptureStdout();
    const float v = m.Compute(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(v, 0.0f);
    EXPECT_EQ(v, m.likenessValue);
    EXPECT_EQ(m.raw[2], 0.0f);  // not computed

    m.flags = 4 | 8;
    testing::internal::CaptureStdout();
    m.Compute(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("m_idxClosest, m_metricRace = ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_GE(m.manifold.closest, 0);
    EXPECT_GT(m.raw[3], 0.0f);  // a residual
    EXPECT_EQ(m.likenessValue, v);  // flag 2 is off: the value of the previous run stays
}

TEST(FaceLikeness, CanonicalInputIsNotWarped) {
    // The face as the metric crops it, handed back with the layout's eyes.
    Photo p = Aaron();
    TQualityFaceLikeness a;
    a.SetImage(p.image.pixels.data(), p.image.width, p.image.height, 1);
    a.SetEyes(p.eyes[0], p.eyes[1], p.eyes[2], p.eyes[3]);
    const float direct = a.Compute(1);
    ASSERT_EQ(a.crop.width, 60);
    ASSERT_EQ(a.crop.height, 65);
    // Copies the 60 x 65 grey bytes of a's crop so that b reads a buffer of its own.
    std::vector<unsigned char> crop(a.crop.data, a.crop.data + 60 * 65);

    // If the eyes already sit at the layout's points, Compute must reuse the image as given. It
    // then gives the identical value, and crop.data stays null.
    TQualityFaceLikeness b;
    b.SetImage(crop.data(), 60, 65, 1);
    b.SetEyes(16, 14, 44, 15);  // within 2 pixels of (15, 15) and (44, 15)
    EXPECT_EQ(b.Compute(1), direct);
    EXPECT_EQ(b.crop.data, nullptr);  // no warp made
}

TEST(FaceLikeness, FacesScoreAboveNonFacesWithTheSameEyes) {
    // Held-out testing photos against a non-face cut to each photo's size.
    const std::vector<photosets::Photo> photos =
        photosets::Read(testdata::rootWith({"faces/mtfl/testing.txt"}), *photosets::Find("testing"), 5);
    ASSERT_EQ(photos.size(), 5u);
    const imageio::Image nonFace = imageio::read(testdata::path("faces/negatives/UMD_001.jpg"), 1);
    for (const photosets::Photo& p : photos) {
        imageio::Image face = imageio::read(p.path, 1);
        // Tiles the non-face with wrap-around indexing (y modulo its height, x modulo its width),
        // so it covers the face photo's full size whatever its own size.
        std::vector<unsigned char> other(static_cast<std::size_t>(face.width) * face.height);
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x)
                other[static_cast<std::size_t>(y) * face.width + x] =
                    nonFace.pixels[static_cast<std::size_t>(y % nonFace.height) * nonFace.width + x % nonFace.width];
        TQualityFaceLikeness a, b;
        a.SetImage(face.pixels.data(), face.width, face.height, 1);
        a.SetEyes(p.eyes[0], p.eyes[1], p.eyes[2], p.eyes[3]);
        b.SetImage(other.data(), face.width, face.height, 1);
        b.SetEyes(p.eyes[0], p.eyes[1], p.eyes[2], p.eyes[3]);
        a.Compute(1);
        b.Compute(1);
        // The comparison uses secondResult, not the returned value, and must hold for each of the
        // five photos.
        EXPECT_GT(a.secondResult, b.secondResult) << p.path;
    }
}

TEST(FaceSubspaceTables, CompleteFiniteAndOrthonormal) {
    ASSERT_TRUE(OMRA::FaceSubspaceTablesComplete());
    constexpr int N = OMRA::kFaceSubspacePixels, K = OMRA::kFaceSubspaceCoefficients;
    for (const float* basis : {sdk_table_FaceCheckBasis, sdk_table_FaceLikenessBasis}) {
        std::vector<double> gram(static_cast<std::size_t>(K) * K, 0.0);
        // Accumulates only the upper triangle (j >= i) of the basis transpose times the basis, in
        // double, one pixel row at a time.
        for (int x = 0; x < N; ++x) {
            const float* row = basis + static_cast<std::size_t>(x) * K;
            for (int i = 0; i < K; ++i) {
                ASSERT_TRUE(std::isfinite(row[i]));
                for (int j = i; j < K; ++j) gram[static_cast<std::size_t>(i) * K + j] += static_cast<double>(row[i]) * row[j];
            }
        }
        // The largest gap from the identity must stay under 1e-4, meaning every column has unit
        // length and each pair is orthogonal.
        double worst = 0.0;
        for (int i = 0; i < K; ++i)
            for (int j = i; j < K; ++j)
                worst = std::max(worst, std::fabs(gram[static_cast<std::size_t>(i) * K + j] - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(worst, 1e-4);
    }
    for (const float* t : {sdk_table_FaceCheckMean, sdk_table_FaceLikenessMean})
        for (int x = 0; x < N; ++x) ASSERT_TRUE(std::isfinite(t[x]) && t[x] >= 0.0f && t[x] <= 255.0f);
    // Each class normaliser must equal the squared length of its centre, to within 0.1 percent.
    // Centres are read with stride kFaceLikenessClasses because coefficient k of class j sits at k
    // times the class count plus j.
    for (int j = 0; j < OMRA::kFaceLikenessClasses; ++j) {
        double len2 = 0.0;
        for (int k = 0; k < K; ++k) {
            const float c = sdk_table_FaceLikenessCentres[k * OMRA::kFaceLikenessClasses + j];
            ASSERT_TRUE(std::isfinite(c));
            len2 += static_cast<double>(c) * c;
        }
        EXPECT_NEAR(sdk_table_FaceLikenessNormalisers[j], len2, 1e-3 * len2);
    }
}

}  // namespace
