/*
 * Tests FaceQuality's grid of score cells and enable switches, which has five categories by 32
 * flag columns. It covers how GetQualityScore reads a cell, how the selection calls set switches,
 * and how enabled or missing cells map to evaluator bit masks. It also covers deep copying, and
 * how CheckQuality and ComputeOverall handle bad image fields, eyes that are not numbers and a
 * missing evaluator. Cells hold fractions, with -2 for not computed and -1 for not computable, and
 * GetQualityScore reports values scaled by ten. The exception-to-code wrapper and the process log
 * file name are tested last.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OMRAFaceQuality.h"
#include "facequality/quality/EvaluatorLifetime.h"
#include "facequality/quality/ExportGuard.h"
#include "facequality/quality/LogFile.h"
#include "facequality/quality/PublicMetrics.h"
#include "support/face_quality_photo.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"

using namespace OMRA;

namespace {

// For each category, the flag bits SetAllQualityMetrics turns on: 1 + 5 + 7 + 11 + 2 = 26 in all.
constexpr int kAll[5] = {0x1, 0x1f, 0x7f, 0x7ff, 0x3};

// Lists every switched-on cell as (category, flag bit), turning column col back into 1 << col so
// that expected sets read in flag terms.
std::set<std::pair<int, int>> Enabled(const FaceQuality& q) {
    std::set<std::pair<int, int>> on;
    for (int c = 0; c < 5; ++c)
        for (int col = 0; col < 32; ++col)
            if (q.m_enabled[c][col] != 0) on.insert({c, 1 << col});
    return on;
}

// True only when all 160 score cells equal v exactly.
bool AllCells(const FaceQuality& q, float v) {
    for (int c = 0; c < 5; ++c)
        for (int col = 0; col < 32; ++col)
            if (q.m_scores[c][col] != v) return false;
    return true;
}

// A new object starts with every cell at -2, no switch on, no image and an evaluator already made.
// GetQualityScore on an uncomputed cell returns the raw -2.
TEST(FaceQuality, FreshObject) {
    FaceQuality q;
    EXPECT_STREQ(q.GetVersion(), "6.5.0.2");
    EXPECT_EQ(q.GetQualityScore(3, 0x2), -2.0f);
    EXPECT_TRUE(AllCells(q, -2.0f));
    EXPECT_TRUE(Enabled(q).empty());
    EXPECT_EQ(q.m_image, nullptr);
    EXPECT_EQ(q.m_width, 0);
    EXPECT_EQ(q.m_eye2Y, 0.0f);
    EXPECT_FALSE(q.m_continuosGlasses);
    EXPECT_NE(q.m_evaluator, nullptr);
    EXPECT_EQ(q.m_artifactImage, nullptr);
    q.SetContinuosGlassesFlag(true);
    EXPECT_TRUE(q.m_continuosGlasses);
}

// Each case writes a few cells and reads one score. For example, category 3 with flags 0x21 reads
// the highest bit, 0x20 (column 5, 0.3), and gives 3.0. Category 1 with 0x30 ignores 0x20, which
// category 1 lacks, and gives column 4's 0.6 as 6.0. Category 0 reads column 0 whatever the flags.
// In category 2, bit 0x40 reports any negative, even -2, as -1.
TEST(FaceQuality, GetQualityScoreRules) {
    const struct {
        const char* what;
        std::vector<std::pair<std::pair<int, int>, float>> cells;  // (category, column) := value
        int category, flags;
        float want;
    } cases[] = {
        {"category above 4", {}, 7, 1, -1.0f},
        {"category below 0", {}, -1, 1, -1.0f},
        {"not computed", {}, 3, 0x2, -2.0f},
        {"x10 scaling", {{{3, 1}, 0.42f}}, 3, 0x2, 4.2f},
        {"category 0 ignores flags", {{{0, 0}, 0.5f}}, 0, 0, 5.0f},
        {"category 0, any flags", {{{0, 0}, 0.5f}}, 0, 0x40, 5.0f},
        {"highest set valid bit wins", {{{3, 0}, 0.8f}, {{3, 5}, 0.3f}}, 3, 0x21, 3.0f},
        {"lower bit alone", {{{3, 0}, 0.8f}, {{3, 5}, 0.3f}}, 3, 0x1, 8.0f},
        {"invalid bits ignored", {{{1, 4}, 0.6f}, {{1, 5}, 0.9f}}, 1, 0x30, 6.0f},
        {"no valid bit", {}, 2, 0x80, -2.0f},
        {"exact zero", {{{2, 0}, 0.0f}}, 2, 0x1, 0.0f},
        {"not computable stays", {{{4, 1}, -1.0f}}, 4, 0x2, -1.0f},
        {"unnatural colour -1", {{{2, 6}, -1.0f}}, 2, 0x40, -1.0f},
        {"unnatural colour not computed", {}, 2, 0x40, -1.0f},
        {"unnatural colour wins with a lower bit", {{{2, 0}, 0.9f}, {{2, 6}, -2.0f}}, 2, 0x41, -1.0f},
        {"unnatural colour score", {{{2, 6}, 0.25f}}, 2, 0x40, 2.5f},
        {"lower bit negative, higher valid", {{{2, 0}, -1.0f}, {{2, 4}, 0.7f}}, 2, 0x11, 7.0f},
        {"higher bit negative wins", {{{2, 0}, 0.7f}, {{2, 4}, -1.0f}}, 2, 0x11, -1.0f},
    };
    // A fresh object per case keeps cells from one case out of the next.
    for (const auto& c : cases) {
        FaceQuality q;
        for (const auto& [cell, v] : c.cells) q.m_scores[cell.first][cell.second] = v;
        EXPECT_FLOAT_EQ(q.GetQualityScore(c.category, c.flags), c.want) << c.what;
    }
}

// Switches are set bit by bit, only for bits the category owns, and categories outside 0..4 change
// nothing. So 0x3F on category 1 turns on five switches, not six.
TEST(FaceQuality, MetricSelection) {
    FaceQuality q;
    q.SetQualityMetrics(1, 0x3F, true);  // bit 0x20 is not a category-1 metric
    EXPECT_EQ(Enabled(q), (std::set<std::pair<int, int>>{{1, 0x1}, {1, 0x2}, {1, 0x4}, {1, 0x8}, {1, 0x10}}));
    q.SetQualityMetrics(5, 1, true);
    q.SetQualityMetrics(-1, 1, true);
    EXPECT_EQ(Enabled(q).size(), 5u);
    // Clearing 0x6 turns off only columns 1 and 2 and leaves 0x1, 0x8 and 0x10 on.
    q.SetQualityMetrics(1, 0x6, false);
    EXPECT_EQ(Enabled(q), (std::set<std::pair<int, int>>{{1, 0x1}, {1, 0x8}, {1, 0x10}}));

    q.SetAllQualityMetrics(true);
    std::set<std::pair<int, int>> all;
    for (int c = 0; c < 5; ++c)
        for (int b = 0; b < 11; ++b)
            if (kAll[c] & (1 << b)) all.insert({c, 1 << b});
    EXPECT_EQ(all.size(), 26u);
    EXPECT_EQ(Enabled(q), all);
    q.SetAllQualityMetrics(false);
    EXPECT_TRUE(Enabled(q).empty());

    // The subset is fourteen cells spread over categories 1 to 4, and none in category 0.
    const std::set<std::pair<int, int>> subset = {{1, 0x1},  {1, 0x2},  {2, 0x10}, {2, 0x20}, {2, 0x40},
                                                  {3, 0x1},  {3, 0x2},  {3, 0x8},  {3, 0x10}, {3, 0x20},
                                                  {3, 0x40}, {3, 0x400}, {4, 0x1}, {4, 0x2}};
    q.SetSubsetofQualityMetrics(true);
    EXPECT_EQ(Enabled(q), subset);
    // Switching the subset off leaves the others alone.
    q.SetQualityMetrics(0, 1, true);
    q.SetQualityMetrics(2, 0x1, true);
    q.SetSubsetofQualityMetrics(false);
    EXPECT_EQ(Enabled(q), (std::set<std::pair<int, int>>{{0, 0x1}, {2, 0x1}}));
}

// FlagColumn gives the index of the highest set bit, or -1 for none. SignificantBits counts the
// bits up to and including it. For example, 0x3 maps to column 1 and 2 bits, and 0x400 to column
// 10 and 11 bits.
TEST(PublicMetrics, FlagColumnsAndBits) {
    const struct {
        int in, column, bits;
    } cases[] = {{0, -1, 0}, {0x1, 0, 1}, {0x2, 1, 2}, {0x3, 1, 2}, {0x4, 2, 3}, {0x400, 10, 11},
                 {0x40000000, 30, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(FlagColumn(c.in), c.column) << c.in;
        EXPECT_EQ(SignificantBits(c.in), c.bits) << c.in;
    }
    // Negative flags end (their bit pattern counts) instead of recursing for ever.
    EXPECT_EQ(SignificantBits(-1), 32);
    EXPECT_EQ(FlagColumn(std::numeric_limits<int>::min()), 31);
}

// MaskOfEnabled turns switched-on cells into a 64-bit mask of evaluator runs. Position and shape
// (category 2, 0x1 and 0x2) add no bit.
TEST(PublicMetrics, EvaluatorMasks) {
    auto B = [](int i) { return 1ull << i; };
    FaceQuality q;
    EXPECT_EQ(MaskOfEnabled(q.m_enabled), 0u);
    q.SetQualityMetrics(2, 0x3, true);  // computed directly: no evaluator bit
    EXPECT_EQ(MaskOfEnabled(q.m_enabled), 0u);
    q.SetQualityMetrics(2, 0x8, true);  // balance comes with the exposure run
    q.SetQualityMetrics(3, 0x400, true);
    // Together the two enabled cells ask for bits 12 and 18 to 21.
    EXPECT_EQ(MaskOfEnabled(q.m_enabled), B(12) | B(18) | B(19) | B(20) | B(21));
    q.SetAllQualityMetrics(true);
    const unsigned long long all = B(0) | B(1) | B(3) | B(6) | B(4) | B(7) | B(12) | B(13) | B(16) | B(14) |
                                   B(47) | B(33) | B(35) | B(29) | B(24) | B(22) | B(25) | B(23) | B(26) |
                                   B(28) | B(18) | B(19) | B(20) | B(21) | B(46) | B(44);
    EXPECT_EQ(MaskOfEnabled(q.m_enabled), all);

    // Overall scores ask only for what is still -2.0.
    const unsigned long long reduced = B(0) | B(1) | B(3) | B(12) | B(13) | B(14) | B(47) | B(33) | B(29) |
                                       B(24) | B(22) | B(25) | B(18) | B(46) | B(44);
    // MaskOfMissing, for one overall type, keeps only the bits of cells still at -2. Types 3 and 4
    // ask for the same reduced set, and type 1 asks for every bit.
    EXPECT_EQ(MaskOfMissing(q.m_scores, 3), reduced);
    EXPECT_EQ(MaskOfMissing(q.m_scores, 4), reduced);
    EXPECT_EQ(MaskOfMissing(q.m_scores, 1), all);  // (2, 0x8) adds nothing, (2, 0x4) brings bit 12
    // Once exposure (category 2, column 2) holds a value, type 2 no longer asks for bit 12.
    q.m_scores[2][2] = 0.5f;                        // exposure known
    EXPECT_EQ(MaskOfMissing(q.m_scores, 2), all & ~B(12));
    // A -1 counts as present, so type 4 now drops bit 18 as well as the bit 12 cleared above.
    q.m_scores[3][10] = -1.0f;  // pose not computable is not "missing"
    EXPECT_EQ(MaskOfMissing(q.m_scores, 4), reduced & ~B(12) & ~B(18));
}

// Copying duplicates the score and enable tables and the artifact buffers, but the pixel pointer
// is shared. Resetting the copy's scores must leave the original's intact.
TEST(FaceQuality, CopiesAreDeepAndIndependent) {
    std::vector<unsigned char> pixels(400 * 500, 128);
    FaceQuality a;
    a.m_image = pixels.data();
    a.m_width = 400;
    a.m_height = 500;
    a.m_channels = 1;
    a.m_eye1X = 170;
    a.m_eye1Y = 200;
    a.m_eye2X = 230;
    a.m_eye2Y = 200;
    a.SetQualityMetrics(2, 0x1, true);
    ASSERT_EQ(a.CheckQuality(), 0);
    a.m_artifactWidth = 3;
    a.m_artifactHeight = 2;
    // Heap buffers are set directly, so the copy must duplicate them: b gets a different pointer
    // that still reads 6 at index 5.
    a.m_artifactImage = new float[6]{1, 2, 3, 4, 5, 6};
    a.m_artifactSpectrum = new float[6]{};

    FaceQuality b(a);
    EXPECT_NE(b.m_scores, a.m_scores);
    EXPECT_NE(b.m_enabled, a.m_enabled);
    EXPECT_NE(b.m_artifactImage, a.m_artifactImage);
    EXPECT_EQ(b.m_artifactImage[5], 6.0f);
    EXPECT_EQ(b.m_image, a.m_image);  // the caller's pixels are only viewed
    EXPECT_FLOAT_EQ(b.GetQualityScore(2, 0x1), a.GetQualityScore(2, 0x1));
    b.ResetQualityScores();
    EXPECT_GT(a.GetQualityScore(2, 0x1), 0.0f);

    FaceQuality c;
    c.SetAllQualityMetrics(true);
    // Assignment replaces c's all-on switches with a's single one, and a later change to a does
    // not reach c.
    c = a;
    c = c;  // self-assignment changes nothing
    EXPECT_EQ(Enabled(c), Enabled(a));
    EXPECT_STREQ(c.GetVersion(), "6.5.0.2");
    a.SetQualityMetrics(2, 0x1, false);
    EXPECT_EQ(Enabled(c).size(), 1u);
    // a, b and c each free their own storage when they go (checked under ASan).
}

// CheckQuality and ComputeOverall refuse the same image fields with 4, before
// reading a pixel and whatever the eyes: the buffer here holds 30 bytes.
TEST(FaceQuality, MeasuringExportsRefuseInvalidImageFields) {
    std::vector<unsigned char> pixels(30, 0);
    const struct {
        const char* what;
        bool image;
        int w, h, ch;
    } cases[] = {
        {"null pixels", false, 5, 2, 3},
        {"zero width", true, 0, 2, 3},
        {"zero height", true, 5, 0, 3},
        {"zero channels", true, 5, 2, 0},
        {"negative width", true, -5, 2, 3},
        {"negative height", true, 5, -2, 1},
        {"negative channels", true, 5, 2, -3},
        {"two channels", true, 5, 2, 2},
        {"four channels", true, 5, 2, 4},
        {"five channels", true, 5, 2, 5},
        {"INT_MAX channels", true, 5, 2, std::numeric_limits<int>::max()},
        {"one pixel over the size cap", true, 8193, 8192, 1},
        {"46341 x 46341", true, 46341, 46341, 1},
        {"INT_MAX x 2", true, std::numeric_limits<int>::max(), 2, 3},
        {"30000 x 30000 colour", true, 30000, 30000, 3},
    };
    const float eyes[][4] = {{1.0f, 1.0f, 4.0f, 1.0f}, {100.0f, 100.0f, 160.0f, 100.0f},
                             {std::numeric_limits<float>::quiet_NaN(), 0.0f, -5.0f, 1e30f}};
    // 46341 x 46341 is the smallest square whose pixel count passes INT_MAX. The INT_MAX cases
    // probe overflow in the size product.
    for (const auto& c : cases)
        for (const auto& e : eyes) {
            FaceQuality q;
            q.SetAllQualityMetrics(true);
            q.m_scores[1][1] = 0.5f;  // must survive the refusal
            q.m_image = c.image ? pixels.data() : nullptr;
            q.m_width = c.w;
            q.m_height = c.h;
            q.m_channels = c.ch;
            q.m_eye1X = e[0];
            q.m_eye1Y = e[1];
            q.m_eye2X = e[2];
            q.m_eye2Y = e[3];
            EXPECT_EQ(q.CheckQuality(), 4) << c.what;
            EXPECT_EQ(q.m_scores[1][1], 0.5f) << c.what;
            for (int type = 1; type <= 4; ++type) {
                // 123 marks the output as untouched, since a refused call must not write it.
                float overall = 123.0f;
                EXPECT_EQ(q.ComputeOverall(type, &overall), 4) << c.what << ", type " << type;
                EXPECT_EQ(overall, 123.0f) << c.what;
            }
        }
}

// Fixture: a 400 x 500 three-channel image of the single level 90, with eyes 60 pixels apart on
// row 200.
class CheckQualityFlow : public testing::Test {
protected:
    void SetUp() override {
        pixels.assign(400 * 500 * 3, 90);
        q.m_image = pixels.data();
        q.m_width = 400;
        q.m_height = 500;
        q.m_channels = 3;
        SetEyes(170, 200, 230, 200);
    }
    void SetEyes(float x1, float y1, float x2, float y2) {
        q.m_eye1X = x1;
        q.m_eye1Y = y1;
        q.m_eye2X = x2;
        q.m_eye2Y = y2;
    }
    std::vector<unsigned char> pixels;
    FaceQuality q;
};

// Even with nothing enabled, CheckQuality resets every cell to -2 and returns 0.
TEST_F(CheckQualityFlow, NothingEnabledResetsEverything) {
    q.m_scores[3][4] = 0.9f;
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_TRUE(AllCells(q, -2.0f));
}

// Position and shape come from the eyes alone. For D = 60 on a 400 x 500 image, position is (200 -
// 144) / (225 - 144) x 0.3 + 0.7 = 0.907.
TEST_F(CheckQualityFlow, PositionAndShapeNeedNoEvaluator) {
    q.SetQualityMetrics(2, 0x3, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_NEAR(q.GetQualityScore(2, 0x1), 9.07f, 5e-3f);
    EXPECT_NEAR(q.m_scores[2][0], 0.907f, 5e-4f);
    // s = 2.4: box 152..295 x 162..237 after trimming, all margins wide,
    // proportion 144 / 76 > 1.
    EXPECT_FLOAT_EQ(q.GetQualityScore(2, 0x2), 10.0f);
    // With both bits set, the higher bit, shape, is read.
    EXPECT_EQ(q.GetQualityScore(2, 0x3), q.GetQualityScore(2, 0x2));
    EXPECT_EQ(q.GetQualityScore(2, 0x4), -2.0f);

    // Fractions are truncated toward zero before the checks.
    SetEyes(170.9f, 200.9f, 230.9f, 200.2f);
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_NEAR(q.m_scores[2][0], 0.907f, 5e-4f);
    // Grey input gives the same geometry scores.
    q.m_channels = 1;
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_NEAR(q.m_scores[2][0], 0.907f, 5e-4f);
}

// Position gives the same score for either eye order. Shape takes the first eye as the box's left
// edge, so swapped eyes make the width negative and the cell reads -1.
TEST_F(CheckQualityFlow, EyeOrderMattersForTheShapeNotThePosition) {
    q.SetQualityMetrics(2, 0x3, true);
    SetEyes(230, 200, 170, 200);
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_NEAR(q.m_scores[2][0], 0.907f, 5e-4f);
    EXPECT_EQ(q.m_scores[2][1], -1.0f);
}

// Eyes with a coordinate that is not a number place no face. Every cell then
// reads what eyes that no measure accepts give (one point, left of and above
// the photo: the default face for exposure and brightness balance, the
// middle of the photo for the capture measures that fall back to it, -1 or
// 0 for the rest), never a score from an eye put on an edge or 2^24 pixels
// away; face position, face shape and spatial resolution, which judge the
// eyes' geometry alone, read -1. Each coordinate in turn, on a real photo so
// that the default face and the eyes' face differ. Huge finite eyes stay
// defined too.
TEST(CheckQualityEyes, EyesThatAreNotNumbersAreUnusable) {
    imageio::Image img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    // Builds a fresh object per call, hands it the colour photo and eyes, enables every metric and
    // returns the public cells in table order.
    const auto scores = [&img](const float e[4]) {
        FaceQuality q;
        testdata::GivePhoto(q, img, e);
        q.SetAllQualityMetrics(true);
        EXPECT_EQ(q.CheckQuality(), 0);
        return testdata::PublicScores(q);
    };
    // The reference outcome: eyes at (-3, -3) place no face, and every non-number eye must
    // reproduce this except for the three geometry cells.
    const float unusable[4] = {-3, -3, -3, -3};
    const std::vector<float> want = scores(unusable);
    const std::set<std::pair<int, int>> geometry = {{1, 0x1}, {2, 0x1}, {2, 0x2}};
    const float real[4] = {107.25f, 108.75f, 147.75f, 113.25f};
    const std::vector<float> measured = scores(real);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Sets each of the four coordinates in turn to NaN, +inf and -inf and keeps the other three
    // real.
    for (int k = 0; k < 4; ++k) {
        for (const float bad : {nan, inf, -inf}) {
            float e[4] = {real[0], real[1], real[2], real[3]};
            e[k] = bad;
            const std::vector<float> got = scores(e);
            for (std::size_t i = 0; i < got.size(); ++i) {
                const PublicMetricInfo& m = kPublicMetrics[i];
                SCOPED_TRACE(testing::Message() << "coordinate " << k << " = " << bad << ", cell (" << m.category
                                                << ", 0x" << std::hex << m.flag << ")");
                EXPECT_EQ(got[i], geometry.count({m.category, m.flag}) != 0 ? -1.0f : want[i]);
            }
        }
    }
    // The real eyes are measured: the table above compares against values
    // they do not give.
    int differ = 0;
    for (std::size_t i = 0; i < measured.size(); ++i) differ += measured[i] != want[i] ? 1 : 0;
    EXPECT_GE(differ, 20);

    // Eyes at about ±3e38 must still give either -1 or a score between 0 and 10 in every cell.
    for (const auto& e : {std::array<float, 4>{3e38f, 200, -3e38f, 200}, std::array<float, 4>{-3e38f, -3e38f, 3e38f, 3e38f}}) {
        for (const float v : scores(e.data())) EXPECT_TRUE(v == -1.0f || (v >= 0.0f && v <= 10.0f)) << v;
    }
}

// Without an evaluator, CheckQuality returns 2 only after the reset and both geometry metrics.
// Shape reaches its full 1.0 here, and evaluator-fed cells stay at -2.
TEST_F(CheckQualityFlow, OtherMetricsNeedTheEvaluator) {
    DestroyEvaluator(q.m_evaluator);
    q.m_evaluator = nullptr;
    q.SetAllQualityMetrics(true);
    EXPECT_EQ(q.CheckQuality(), 2);
    // The reset happened and the two direct metrics were filled first.
    EXPECT_NEAR(q.m_scores[2][0], 0.907f, 5e-4f);
    EXPECT_EQ(q.m_scores[2][1], 1.0f);
    EXPECT_EQ(q.m_scores[3][0], -2.0f);
    EXPECT_EQ(q.m_enabled[3][0], 1);  // the enable table is never changed
}

// GuardedExport turns a thrown int into that code. A thrown string or standard exception becomes
// 0xffff.
TEST(ExportGuard, CodesOfThrownValues) {
    EXPECT_EQ(GuardedExport([] { return 0; }), 0);
    EXPECT_EQ(GuardedExport([]() -> int { throw -1; }), -1);
    EXPECT_EQ(GuardedExport([]() -> int { throw 4; }), 4);
    EXPECT_EQ(GuardedExport([]() -> int { throw "text"; }), 0xffff);
    EXPECT_EQ(GuardedExport([]() -> int { throw std::bad_alloc(); }), 0xffff);
}

// The log file is not open at load, yet its path is already built from the local time. The path is
// the prefix, six dot-separated numbers and .txt, and %n proves that nothing follows.
TEST(LogFile, NamedFromTheLocalTimeAtLoad) {
    const LogFile& log = ProcessLogFile();
    EXPECT_FALSE(log.isOpen);
    EXPECT_EQ(log.file, nullptr);
    // omrlLOG.<year>.<month>.<day>.<hour>.<minute>.<second>.txt
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, end = 0;
    ASSERT_EQ(std::sscanf(log.path, "omrlLOG.%4d.%d.%d.%d.%d.%d.txt%n", &year, &month, &day, &hour, &minute,
                          &second, &end),
              6)
        << log.path;
    EXPECT_EQ(log.path[end], '\0') << log.path;
    EXPECT_GE(year, 1000);
    EXPECT_TRUE(month >= 1 && month <= 12);
    // A name formatted now must share the first 12 characters, which are the eight-character
    // prefix and the four-digit year.
    char now[512];
    FormatLogFileName(now, sizeof now);
    EXPECT_EQ(std::string(now).substr(0, 12), std::string(log.path).substr(0, 12));  // same year
}

}  // namespace
