// Valid images at the edges of what the exports take (strips longer than the
// transform's largest side, eyes a million pixels apart, 8191 x 2 strips) and
// channel counts the cascades cannot hand back: each export answers with one
// of the codes its header gives, never with an internal one (-6 from the
// transform, -1 from a kernel of millions of pixels) or with 4 for an image
// it takes.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "OMRAFaceQuality.h"

namespace {

struct Image {
    std::vector<unsigned char> pixels;
    FaceQuality fq;
    Image(int w, int h, int ch, float x1, float y1, float x2, float y2) : pixels(size_t(w) * h * ch) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(30 + (i * 7 + i / 61) % 200);
        fq.m_image = pixels.data();
        fq.m_width = w;
        fq.m_height = h;
        fq.m_channels = ch;
        fq.m_eye1X = x1;
        fq.m_eye1Y = y1;
        fq.m_eye2X = x2;
        fq.m_eye2Y = y2;
    }
};

struct Out {
    unsigned char* pixels = nullptr;
    int w = -7, h = -7, ch = -7;
};

using Repair = std::function<int(FaceQuality&, Out&)>;

const Repair kLighting = [](FaceQuality& q, Out& o) { return q.LightingCorrection(o.pixels, o.w, o.h, o.ch, 1); };
const Repair kDescreen = [](FaceQuality& q, Out& o) {
    return q.RemoveScanningArtifacts(o.pixels, o.w, o.h, o.ch, 0, 0.5f);
};
const Repair kDeblur = [](FaceQuality& q, Out& o) { return q.Deblur(o.pixels, o.w, o.h, o.ch, 1); };
const Repair kLCDeblur = [](FaceQuality& q, Out& o) {
    return q.LCDeblurCascade(o.pixels, o.w, o.h, o.ch, 0.0f, 11.0f, 1);
};
const Repair kDeblurMotionLC = [](FaceQuality& q, Out& o) {
    return q.DeblurMotionBlurLCCascade(o.pixels, o.w, o.h, o.ch, 0.0f, 11.0f, 1);
};

constexpr int kPastTransform = (1 << 24) + 1;  // one pixel longer than the transform's largest side

TEST(ExportCodes, RepairsAtTheEdgesGiveTheirDocumentedCodes) {
    struct Case {
        const char* what;
        int width, height, channels;
        float eyes[4];
        Repair repair;
        int code;  // 0: an image of the input's size and layout comes back
    };
    const Case cases[] = {
        // Eyes a million pixels apart ask for a blur kernel millions of
        // pixels wide: nothing can be deblurred (8), and the cascades hand
        // back their other stages' image.
        {"deblur, eyes 1e6 apart", 200, 200, 3, {10, 10, 1000010, 10}, kDeblur, 8},
        {"deblur, eyes 1e6 apart vertically", 200, 200, 1, {10, 10, 10, 1000010}, kDeblur, 8},
        {"lighting and deblur cascade, eyes 1e6 apart", 200, 200, 3, {10, 10, 1000010, 10}, kLCDeblur, 0},
        {"deblur, motion, lighting cascade, eyes 1e6 apart", 200, 200, 1, {10, 10, 1000010, 10}, kDeblurMotionLC, 0},
        // An 8191 x 2 strip with a face box over all of it: its field is
        // estimated without the margins that would cost thousands of rows.
        {"lighting, 8191 x 2 strip", 8191, 2, 1, {100, 1, 4000, 1}, kLighting, 0},
        {"lighting, 8191 x 2 colour strip", 8191, 2, 3, {1, 1, 8190, 2}, kLighting, 0},
        {"deblur, motion, lighting cascade, 8191 x 2 strip", 8191, 2, 1, {100, 1, 4000, 1}, kDeblurMotionLC, 0},
        // A face region longer than the transform's largest side: nothing to
        // correct or descreen (8); the cascades still deliver.
        {"lighting, region past the transform", kPastTransform, 1, 1, {10, 1, 16000000, 1}, kLighting, 8},
        {"descreening, region past the transform", kPastTransform, 1, 1, {10, 1, 40, 1}, kDescreen, 8},
        {"lighting cascade, region past the transform", kPastTransform, 1, 1, {10, 1, 16000000, 1},
         kDeblurMotionLC, 0},
    };
    for (const Case& c : cases) {
        Image image(c.width, c.height, c.channels, c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        Out out;
        EXPECT_EQ(c.repair(image.fq, out), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(out.pixels, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(out.pixels, nullptr) << c.what;
        EXPECT_EQ(out.w, c.width) << c.what;
        EXPECT_EQ(out.h, c.height) << c.what;
        EXPECT_EQ(out.ch, c.channels) << c.what;
        EXPECT_EQ(image.fq.FreeOutputtedImageBuffer(out.pixels), 0);
    }
}

// A strip longer than the transform's largest side: the spectral measures
// (scanning artefacts, and texture, which reads them) cannot be computed
// (-1); every other metric and the overall scores carry on.
TEST(ExportCodes, SpectralMeasuresOfAStripPastTheTransformAreNotComputable) {
    for (const float eye2X : {40.0f, 16000000.0f}) {
        Image image(kPastTransform, 1, 1, 10, 1, eye2X, 1);
        image.fq.SetAllQualityMetrics(true);
        ASSERT_EQ(image.fq.CheckQuality(), 0) << eye2X;
        EXPECT_EQ(image.fq.GetQualityScore(1, 0x4), -1.0f) << eye2X;
        EXPECT_EQ(image.fq.GetQualityScore(4, 0x2), -1.0f) << eye2X;
        for (int type = 1; type <= 4; ++type) {
            float overall = -5.0f;
            EXPECT_EQ(image.fq.ComputeOverall(type, &overall), 0) << eye2X << " type " << type;
            EXPECT_TRUE(overall == -2.0f || (overall >= 0.0f && overall <= 10.0f)) << overall;
        }
    }
}

// The cascades hand back an image of the input's layout, so they take grey
// and RGB only: other channel counts are invalid image fields (4), refused
// before the eyes and before the output pointer.
TEST(ExportCodes, CascadesRefuseChannelCountsOtherThanOneAndThree) {
    const struct {
        int channels;
        float eye1X;
        bool outputInUse;
        int code;
    } cases[] = {{2, 20, false, 4}, {4, 20, false, 4}, {5, 20, false, 4}, {4, 0, false, 4},
                 {5, 20, true, 4},  {1, 20, false, 0}, {3, 20, false, 0}};
    for (const Repair& cascade : {kLCDeblur, kDeblurMotionLC})
        for (const auto& c : cases) {
            Image image(64, 48, c.channels, c.eye1X, 20, 44, 20);
            unsigned char earlier[1] = {9};
            Out out;
            if (c.outputInUse) out.pixels = earlier;
            EXPECT_EQ(cascade(image.fq, out), c.code) << c.channels << " channels";
            if (c.code != 0) {
                EXPECT_EQ(out.pixels, c.outputInUse ? earlier : nullptr);
                EXPECT_EQ(out.w, -7);
                EXPECT_EQ(out.ch, -7);
                continue;
            }
            EXPECT_EQ(out.ch, c.channels);
            EXPECT_EQ(image.fq.FreeOutputtedImageBuffer(out.pixels), 0);
        }
}

}  // namespace
