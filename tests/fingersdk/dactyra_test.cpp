// The stand-in fingerprint library: quality levels and pattern classes from
// the engine's measures of real FVC2002 impressions.
#include <gtest/gtest.h>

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
