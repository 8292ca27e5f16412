// The contract every repair export shares (argument checks in their order, output
// pointer rules, codes) and the INDANE exports' own argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "OMRAFaceQuality.h"

namespace {

struct Fixture {
    std::vector<unsigned char> pixels;
    FaceQuality fq;
    // Fixture owns the pixel buffer and fq.m_image points into it, so the fixture must outlive
    // every call on fq. The default image is 64 x 48, grey, with eyes level at row 20 and 24
    // pixels apart.
    Fixture(int w = 64, int h = 48, int ch = 1) : pixels(size_t(w) * h * ch) {
        // The ramp 40 + i % 150 keeps every byte within 40..189. For example, i = 149 gives 189
        // and i = 150 wraps back to 40, so no pixel sits at 0 or 255.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(40 + i % 150);
        fq.m_image = pixels.data();
        fq.m_width = w;
        fq.m_height = h;
        fq.m_channels = ch;
        fq.m_eye1X = 20;
        fq.m_eye1Y = 20;
        fq.m_eye2X = 44;
        fq.m_eye2Y = 20;
    }
};

// The outputs start at sentinels (null pointer, -7 sizes), so expectUntouched can tell whether a
// refused call wrote any of them.
struct Call {
    unsigned char* out = nullptr;
    int w = -7, h = -7, ch = -7;
};

// P is the contrast exponent. The remaining arguments stay fixed at 1, 0 and 0 so that only P
// varies between cases.
int indane(FaceQuality& fq, Call& c, float P = 1.0f) {
    return fq.LightingCorrectionINDANE(c.out, c.w, c.h, c.ch, P, 1, 0.0f, 0.0f);
}
// The corners (x0, y0) and (x1, y1) are passed first and the output references after them, in the
// order LightingCorrectionINDANE_ROI takes them.
int indaneRect(FaceQuality& fq, Call& c, int x0, int y0, int x1, int y1, float P = 1.0f) {
    return fq.LightingCorrectionINDANE_ROI(x0, y0, x1, y1, c.out, c.w, c.h, c.ch, P, 1);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Every refused call leaves the outputs as they were.
void expectUntouched(const Call& c) {
    EXPECT_EQ(c.out, nullptr);
    EXPECT_EQ(c.w, -7);
    EXPECT_EQ(c.h, -7);
    EXPECT_EQ(c.ch, -7);
}

TEST(RepairContract, RefusesBadFieldsAndEyesInOrderForBothExports) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> spoil;
        int code;
    };
    // Code 4 marks a bad image field or size and 5 a bad eye. The combined cases show that fields
    // and the size cap are checked before the eyes. For 46341 x 46341, the product 2147488281
    // already exceeds INT_MAX (2147483647).
    const std::vector<Case> cases = {
        {"null pixels", [](Fixture& f) { f.fq.m_image = nullptr; }, 4},
        {"zero width", [](Fixture& f) { f.fq.m_width = 0; }, 4},
        {"negative height", [](Fixture& f) { f.fq.m_height = -3; }, 4},
        {"zero channels", [](Fixture& f) { f.fq.m_channels = 0; }, 4},
        {"fields before eyes", [](Fixture& f) { f.fq.m_width = 0; f.fq.m_eye1X = 0; }, 4},
        {"eye at x = 0", [](Fixture& f) { f.fq.m_eye1X = 0; }, 5},
        {"negative eye y", [](Fixture& f) { f.fq.m_eye2Y = -1; }, 5},
        {"NaN eye", [](Fixture& f) { f.fq.m_eye2X = kNaN; }, 5},
        {"infinite eye", [](Fixture& f) { f.fq.m_eye1Y = kInf; }, 5},
        // Beyond the size cap nothing is read, whatever the eyes.
        {"one pixel over the cap", [](Fixture& f) { f.fq.m_width = 8193; f.fq.m_height = 8192; }, 4},
        {"cap before eyes", [](Fixture& f) { f.fq.m_width = 1 << 30; f.fq.m_eye1X = kNaN; }, 4},
        {"46341 x 46341", [](Fixture& f) { f.fq.m_width = f.fq.m_height = 46341; }, 4},
        {"INT_MAX x 2", [](Fixture& f) { f.fq.m_width = 2147483647; f.fq.m_height = 2; }, 4},
    };
    for (const Case& c : cases) {
        // The buffer holds four bytes per pixel while one channel is declared, so the declared
        // image is smaller than its buffer.
        Fixture f(64, 48, 4);
        f.fq.m_channels = 1;
        c.spoil(f);
        Call a, b;
        EXPECT_EQ(indane(f.fq, a), c.code) << c.what;
        expectUntouched(a);
        EXPECT_EQ(indaneRect(f.fq, b, 0, 0, 63, 47), c.code) << c.what;
        expectUntouched(b);
    }
}

TEST(RepairContract, AnyFiniteContrastExponentIsTaken) {
    // NaN and the infinities are refused with 7 by both exports, and the outputs stay at their
    // sentinels.
    for (float P : {kNaN, kInf, -kInf}) {
        Fixture f;
        Call a, b;
        EXPECT_EQ(indane(f.fq, a, P), 7) << P;
        expectUntouched(a);
        EXPECT_EQ(indaneRect(f.fq, b, 0, 0, 63, 47, P), 7) << P;
        expectUntouched(b);
    }
    // Far outside the usual 0..4 the contrast step saturates: a strong exponent
    // pushes pixels against the ends, a negative one inverts the comparison
    // with the surround; either way an image comes back.
    for (float P : {-3.0f, 0.0f, 6.0f, 1e6f}) {
        // The rectangle ends at 64, 48 here, which the rectangle test accepts as lying in a 64 x
        // 48 image.
        Fixture f;
        Call a, b;
        EXPECT_EQ(indane(f.fq, a, P), 0) << P;
        EXPECT_EQ(f.fq.FreeOutputtedImageBuffer(a.out), 0);
        EXPECT_EQ(indaneRect(f.fq, b, 0, 0, 64, 48, P), 0) << P;
        EXPECT_EQ(f.fq.FreeOutputtedImageBuffer(b.out), 0);
    }
}

// Layouts other than grey and RGB are read as their first width x height bytes.
TEST(RepairContract, OtherChannelCountsCorrectTheFirstPlaneOfBytes) {
    // The reference image is grey and holds the first 64 * 48 bytes of the many-channel buffer.
    // This is not one interleaved channel but the leading bytes as they lie, and the output must
    // match it byte for byte with one channel.
    for (int channels : {2, 4, 5}) {
        Fixture many(64, 48, channels);
        Fixture grey(64, 48, 1);
        std::copy(many.pixels.begin(), many.pixels.begin() + 64 * 48, grey.pixels.begin());
        // Pass 0 uses the whole-image export. Pass 1 uses the rectangle export over the full
        // image.
        for (int roi = 0; roi < 2; ++roi) {
            Call a, b;
            ASSERT_EQ(roi ? indaneRect(many.fq, a, 0, 0, 64, 48) : indane(many.fq, a), 0) << channels;
            ASSERT_EQ(roi ? indaneRect(grey.fq, b, 0, 0, 64, 48) : indane(grey.fq, b), 0);
            EXPECT_EQ(a.ch, 1);
            EXPECT_TRUE(std::equal(a.out, a.out + 64 * 48, b.out)) << channels << " channels";
            many.fq.FreeOutputtedImageBuffer(a.out);
            grey.fq.FreeOutputtedImageBuffer(b.out);
        }
    }
}

TEST(RepairContract, RectangleMustLieInTheImageWithCornersInOrder) {
    struct Case {
        int x0, y0, x1, y1, code;
    };
    // The far corner may equal the width or height (64, 48), but one more (65 or 49) gives 6.
    // Negative or swapped corners also give 6, while an empty rectangle (10, 10 to 10, 10) is
    // accepted.
    for (Case c : {Case{0, 0, 64, 48, 0}, Case{0, 0, 65, 48, 6}, Case{0, 0, 64, 49, 6}, Case{-1, 0, 10, 10, 6},
                   Case{0, -1, 10, 10, 6}, Case{30, 10, 20, 40, 6}, Case{10, 40, 20, 30, 6},
                   Case{10, 10, 10, 10, 0}}) {
        Fixture f;
        Call call;
        EXPECT_EQ(indaneRect(f.fq, call, c.x0, c.y0, c.x1, c.y1), c.code)
            << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
        if (c.code == 0) {
            // Even for a smaller rectangle, the output keeps the full image size and one channel.
            EXPECT_EQ(call.w, 64);
            EXPECT_EQ(call.h, 48);
            EXPECT_EQ(call.ch, 1);
            EXPECT_EQ(f.fq.FreeOutputtedImageBuffer(call.out), 0);
        } else {
            expectUntouched(call);
        }
    }
    // The rectangle is checked before the output pointer.
    Fixture f;
    unsigned char earlier[4] = {1, 2, 3, 4};
    Call call;
    // A non-null output pointer would give 3, but a bad rectangle gives 6 first. Once the
    // rectangle is valid, 3 comes back.
    call.out = earlier;
    EXPECT_EQ(indaneRect(f.fq, call, 0, 0, 65, 48), 6);
    EXPECT_EQ(indaneRect(f.fq, call, 0, 0, 64, 48), 3);
}

TEST(RepairContract, AnOutputPointerInUseIsRefusedAndKept) {
    // Three channels come back as three, unlike the 2, 4 and 5 channel layouts, which come back as
    // one.
    Fixture f(64, 48, 3);
    Call first;
    ASSERT_EQ(indane(f.fq, first), 0);
    ASSERT_NE(first.out, nullptr);
    EXPECT_EQ(first.ch, 3);
    std::vector<unsigned char> copy(first.out, first.out + 64 * 48 * 3);
    Call second = first;
    // Passing the pointer from the first result gives 3, and the earlier buffer stays readable and
    // unchanged.
    EXPECT_EQ(indane(f.fq, second), 3);
    EXPECT_EQ(second.out, first.out);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), first.out));  // still valid, unchanged
    // Freeing nulls the caller's pointer, so a second free sees null and gives 2.
    EXPECT_EQ(f.fq.FreeOutputtedImageBuffer(first.out), 0);
    EXPECT_EQ(first.out, nullptr);
    EXPECT_EQ(f.fq.FreeOutputtedImageBuffer(first.out), 2);
}

TEST(RepairContract, RepairsLeaveTheScoresAlone) {
    Fixture f;
    // One quality metric is enabled, and its score is compared before and after a repair to show
    // the repair does not rescore.
    f.fq.SetQualityMetrics(2, 0x1, true);
    ASSERT_EQ(f.fq.CheckQuality(), 0);
    const float before = f.fq.GetQualityScore(2, 0x1);
    Call c;
    ASSERT_EQ(indane(f.fq, c), 0);
    EXPECT_EQ(f.fq.GetQualityScore(2, 0x1), before);
    f.fq.FreeOutputtedImageBuffer(c.out);
}

// The cascades take each bound on its own within 0..11 (0: no lower limit, 11:
// no upper one); the check comes after the eyes and before the output pointer.
TEST(RepairContract, CascadeBoundsAreCheckedOneByOne) {
    using Cascade = int (FaceQuality::*)(unsigned char*&, int&, int&, int&, float, float, int);
    // Each bound must be finite and within 0..11, and equal bounds are accepted. In the later
    // checks, a bad eye with bad bounds gives 5, so eyes are checked first. An earlier pointer
    // with bad bounds gives 7, and only valid bounds reach the pointer check and its 3.
    for (const Cascade cascade : {&FaceQuality::LCDeblurCascade, &FaceQuality::DeblurMotionBlurLCCascade}) {
        const struct {
            float lower, upper;
            int code;
        } cases[] = {{-0.1f, 5.0f, 7}, {5.0f, 11.5f, 7}, {kNaN, 5.0f, 7}, {3.0f, kInf, 7}, {-1.0f, 12.0f, 7},
                     {0.0f, 11.0f, 0}, {3.0f, 7.0f, 0},   {5.0f, 5.0f, 0}};
        for (const auto& c : cases) {
            Fixture f(64, 48, 1);
            Call call;
            EXPECT_EQ((f.fq.*cascade)(call.out, call.w, call.h, call.ch, c.lower, c.upper, 0), c.code)
                << c.lower << " " << c.upper;
            if (c.code != 0) {
                expectUntouched(call);
            } else {
                EXPECT_NE(call.out, nullptr);  // a cascade always hands back an image
                f.fq.FreeOutputtedImageBuffer(call.out);
            }
        }
        Fixture f(64, 48, 1);
        f.fq.m_eye1X = 0;
        Call call;
        EXPECT_EQ((f.fq.*cascade)(call.out, call.w, call.h, call.ch, -5.0f, 5.0f, 0), 5);
        unsigned char earlier[4] = {1, 2, 3, 4};
        Fixture g(64, 48, 1);
        call.out = earlier;
        EXPECT_EQ((g.fq.*cascade)(call.out, call.w, call.h, call.ch, -5.0f, 5.0f, 0), 7);
        EXPECT_EQ((g.fq.*cascade)(call.out, call.w, call.h, call.ch, 0.0f, 5.0f, 0), 3);
        // A refused call leaves the caller's earlier pointer in place.
        EXPECT_EQ(call.out, earlier);
    }
}

// Deblurring and motion-blur removal give 8 when nothing was restored, and
// refuse an output pointer in use.
TEST(RepairContract, RestorationsThatDidNotRunGiveNoOutput) {
    using Repair = int (FaceQuality::*)(unsigned char*&, int&, int&, int&, int);
    for (const Repair repair : {&FaceQuality::Deblur, &FaceQuality::RemoveMotionBlur}) {
        Fixture f(64, 48, 1);
        // Eyes at x = 500 and 540 put the face box off a 64-pixel-wide image. Nothing is restored,
        // so 8 comes back with no output.
        f.fq.m_eye1X = 500;  // the face box lies off the image
        f.fq.m_eye2X = 540;
        Call call;
        EXPECT_EQ((f.fq.*repair)(call.out, call.w, call.h, call.ch, 0), 8);
        EXPECT_EQ(call.out, nullptr);
        Fixture g(64, 48, 2);  // two channels
        // call.out is still null from the previous call, so a two-channel image with the last
        // argument 1 also reaches 8.
        EXPECT_EQ((g.fq.*repair)(call.out, call.w, call.h, call.ch, 1), 8);
        unsigned char earlier[4] = {1, 2, 3, 4};
        call.out = earlier;
        // With an output pointer already in use the call gives 3, and the caller's pointer is
        // kept.
        EXPECT_EQ((g.fq.*repair)(call.out, call.w, call.h, call.ch, 0), 3);
        EXPECT_EQ(call.out, earlier);
    }
}

}  // namespace
