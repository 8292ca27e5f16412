// The stand-in fingerprint library: quality levels and pattern classes from
// the engine's measures of real FVC2002 impressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "platform/dactyra/Dactyra.h"
#include "platform/dactyra/FingerMeasures.h"
#include "support/testdata.h"

namespace {

imageio::Image finger(const std::string& name) {
    return imageio::read(testdata::path("fingerprints/fvc2002/" + name), 1);
}

}  // namespace

TEST(Dactyra, QualityLevelAndValue) {
    const imageio::Image good = finger("DB1_B/106_2.tif");
    int level = 0;
    float value = -1;
    ASSERT_EQ(DY5C_NistEstimateFinger(good.pixels.data(), good.width, good.height, 500, &level, &value), 0);
    EXPECT_GE(level, 1);
    EXPECT_LE(level, 5);
    EXPECT_GT(value, 0.0f);
    EXPECT_LT(value, 100.0f);
    // The level follows the value's calibration cuts, and the estimate is
    // the same every time (no value pointer needed).
    int again = 0;
    ASSERT_EQ(DY5C_NistEstimateFinger(good.pixels.data(), good.width, good.height, 500, &again, nullptr), 0);
    EXPECT_EQ(again, level);
    const int byValue = value < 10 ? 5 : value < 20 ? 4 : value < 40 ? 3 : value < 70 ? 2 : 1;
    EXPECT_EQ(level, byValue);

    // A page without a finger is the worst level, not a failure.
    std::vector<std::uint8_t> blank(300 * 300, 255);
    ASSERT_EQ(DY5C_NistEstimateFinger(blank.data(), 300, 300, 500, &level, &value), 0);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(value, 0.0f);

    EXPECT_EQ(DY5C_NistEstimateFinger(nullptr, 300, 300, 500, &level, &value), 1);
    EXPECT_EQ(DY5C_NistEstimateFinger(blank.data(), 0, 300, 500, &level, &value), 1);
    EXPECT_EQ(DY5C_NistEstimateFinger(blank.data(), 300, 300, 500, nullptr, &value), 1);
}

// The value is 10 (k + 1) at the k-th calibration quantile and linear in
// between, so every segment is checked at its ends and inside; the level cuts
// at the values 10, 20, 40 and 70.
TEST(Dactyra, QualityValueIsLinearBetweenEveryPairOfQuantiles) {
    const dactyra::QualityCalibration& c = dactyra::kQualityCalibration;
    const double* q = c.quantile;
    auto levelOf = [](double value) { return value < 10 ? 5 : value < 20 ? 4 : value < 40 ? 3 : value < 70 ? 2 : 1; };
    for (int i = 0; i < 8; ++i) {
        ASSERT_LT(q[i], q[i + 1]) << i;
        for (double t : {0.0, 0.25, 0.5, 0.999}) {
            const double score = q[i] + t * (q[i + 1] - q[i]);
            const double want = 10.0 * (i + 1) + 10.0 * t;
            EXPECT_NEAR(dactyra::qualityValue(score, c), want, 1e-6) << "segment " << i << " at " << t;
            EXPECT_EQ(dactyra::qualityLevel(score, c), levelOf(want)) << "segment " << i << " at " << t;
        }
    }
    // Beyond the outer quantiles the value keeps its order and stays inside
    // 0..100; the pieces join without a step: no piece, the tails included,
    // is steeper than 10 over the narrowest segment.
    EXPECT_NEAR(dactyra::qualityValue(q[8], c), 90.0, 1e-6);
    EXPECT_NEAR(dactyra::qualityValue(q[0] - 1e-9, c), 10.0, 1e-6);
    // Each tail leaves its outer quantile at the slope of the segment beside it.
    const double h = 1e-6;
    for (double at : {q[0], q[8]}) {
        const double below = dactyra::qualityValue(at, c) - dactyra::qualityValue(at - h, c);
        const double above = dactyra::qualityValue(at + h, c) - dactyra::qualityValue(at, c);
        EXPECT_NEAR(above / below, 1.0, 1e-3) << at;
    }
    double narrowest = q[1] - q[0];
    for (int i = 1; i < 8; ++i) narrowest = std::min(narrowest, q[i + 1] - q[i]);
    const double step = 1e-3, largestRise = 10.0 * step / narrowest * 1.001;
    double previous = 0;
    for (double score = q[0] - 0.5; score < q[8] + 0.5; score += step) {
        const double v = dactyra::qualityValue(score, c);
        ASSERT_GT(v, previous) << score;
        ASSERT_LE(v - previous, largestRise) << score;
        ASSERT_LT(v, 100.0) << score;
        previous = v;
    }
}

// Real impressions whose value lies in the highest linear segment (80..90)
// get it from that segment's two quantiles, through the export as a host
// calls it.
TEST(Dactyra, QualityValueOfImpressionsInTheTopSegment) {
    const double* q = dactyra::kQualityCalibration.quantile;
    const struct {
        const char* name;
        int dpi;
    } table[] = {{"DB1_B/104_3.tif", 500}, {"DB1_B/102_6.tif", 500}, {"DB2_B/105_7.tif", 569}};
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        const imageio::Image img = finger(r.name);
        int level = 0;
        float value = -1;
        ASSERT_EQ(DY5C_NistEstimateFinger(img.pixels.data(), img.width, img.height, r.dpi, &level, &value), 0);
        dy6t::ExtractionHolder holder;
        const dactyra::FingerMeasures m = dactyra::measureFinger(holder, img.pixels.data(), img.width, img.height, r.dpi);
        ASSERT_EQ(m.code, 0);
        const double score = dactyra::qualityScore(m, dactyra::kQualityCalibration);
        ASSERT_GE(score, q[7]);
        ASSERT_LT(score, q[8]);
        EXPECT_NEAR(value, 80.0 + 10.0 * (score - q[7]) / (q[8] - q[7]), 1e-3);
        EXPECT_EQ(level, 1);
    }
}

// A clear impression scores better than a smudged one of the same finger
// (DB1_B 109_6: the engine's image quality 44 against 78 for 109_7).
TEST(Dactyra, QualityOrdersImpressionsOfOneFinger) {
    float clear = 0, smudged = 0;
    int level = 0;
    const imageio::Image a = finger("DB1_B/109_7.tif"), b = finger("DB1_B/109_6.tif");
    ASSERT_EQ(DY5C_NistEstimateFinger(a.pixels.data(), a.width, a.height, 500, &level, &clear), 0);
    ASSERT_EQ(DY5C_NistEstimateFinger(b.pixels.data(), b.width, b.height, 500, &level, &smudged), 0);
    EXPECT_GT(clear, smudged + 20);
}

TEST(Dactyra, PatternClassOfOneFingerAndItsConfidence) {
    void* classifier = DY5C_FPClassifierCreate();
    ASSERT_NE(classifier, nullptr);
    std::vector<std::uint8_t> classes;
    for (int k : {1, 2, 3, 4}) {
        const imageio::Image img = finger("DB1_B/106_" + std::to_string(k) + ".tif");
        std::uint8_t cls = 0xFF;
        float confidence = -1;
        ASSERT_NE(DY5C_FPClassify(classifier, img.pixels.data(), img.width, img.height, 500, &cls, &confidence), 0);
        classes.push_back(cls);
        EXPECT_GE(confidence, 0.0f);
        EXPECT_LE(confidence, 1.0f);
    }
    for (std::uint8_t c : classes) EXPECT_EQ(c, classes[0]);
    EXPECT_NE(classes[0], dactyra::kClassUnknown);

    std::vector<std::uint8_t> blank(300 * 300, 255);
    std::uint8_t cls = 0;
    float confidence = 0;
    EXPECT_EQ(DY5C_FPClassify(classifier, blank.data(), 300, 300, 500, &cls, &confidence), 0);
    EXPECT_EQ(DY5C_FPClassify(nullptr, blank.data(), 300, 300, 500, &cls, &confidence), 0);
    EXPECT_EQ(DY5C_FPClassify(classifier, blank.data(), 300, 300, 500, nullptr, &confidence), 0);
    DY5C_FPClassifierDestroy(classifier);
    DY5C_FPClassifierDestroy(nullptr);
}

TEST(Dactyra, EngineClassesToClassBytes) {
    const std::pair<int, int> table[] = {
        {0x1, dactyra::kClassArch},      {0x2, dactyra::kClassTentedArch}, {0x4, dactyra::kClassLoopA},
        {0x6, dactyra::kClassLoopA},     {0x10, dactyra::kClassLoopB},     {0x12, dactyra::kClassLoopB},
        {0x80, dactyra::kClassWhorl},    {0x140, dactyra::kClassWhorl},    {1536, dactyra::kClassTwinLoop},
        {1600, dactyra::kClassTwinLoop}, {64, dactyra::kClassUnknown},     {2048, dactyra::kClassUnknown},
        {0, dactyra::kClassUnknown},
    };
    for (const auto& r : table) EXPECT_EQ(dactyra::patternClassByte(r.first), r.second) << r.first;
}
