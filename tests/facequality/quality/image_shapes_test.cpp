// Thin images through every export: the lighting correction's surround is sized
// by the longer side, so a strip would need transforms far larger than itself.
// Each export answers promptly, either with a result or with code 4.
#include <gtest/gtest.h>

#include <vector>

#include "OMRAFaceQuality.h"

namespace {

struct Shape {
    int width, height, channels;
    int indane;  // expected code of the eye-based lighting correction over the whole image
};

TEST(ImageShapes, ThinImagesThroughEveryExport) {
    const Shape shapes[] = {
        {4097, 3, 1, 4}, {8191, 2, 1, 4}, {3, 4097, 3, 4}, {1, 8191, 1, 4}, {8192, 1, 3, 4},
        {1, 1, 1, 0},    {2, 2, 3, 0},    {640, 24, 1, 0}, {64, 48, 3, 0},
    };
    for (const Shape& s : shapes) {
        std::vector<unsigned char> pixels(size_t(s.width) * s.height * s.channels);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(30 + (i * 7) % 200);
        FaceQuality q;
        q.m_image = pixels.data();
        q.m_width = s.width;
        q.m_height = s.height;
        q.m_channels = s.channels;
        // Eyes 10 pixels apart: too close for a face box, so the lighting
        // correction works on the whole image.
        q.m_eye1X = 1.0f;
        q.m_eye1Y = 1.0f;
        q.m_eye2X = 11.0f;
        q.m_eye2Y = 1.0f;
        q.SetAllQualityMetrics(true);
        EXPECT_EQ(q.CheckQuality(), 0) << s.width << " x " << s.height;
        for (int type = 1; type <= 4; ++type) {
            float overall = 0.0f;
            EXPECT_EQ(q.ComputeOverall(type, &overall), 0) << s.width << " x " << s.height;
            EXPECT_GE(overall, 0.0f);
            EXPECT_LE(overall, 10.0f);
        }
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        EXPECT_EQ(q.LightingCorrectionINDANE(out, w, h, c, 1.0f, 1, 0.0f, 0.0f), s.indane)
            << s.width << " x " << s.height;
        if (out) q.FreeOutputtedImageBuffer(out);
        EXPECT_EQ(out, nullptr);
        // The caller's rectangle keeps a guard margin of a twentieth of its longer
        // side, which leaves nothing of a strip to correct: it comes back as it is.
        EXPECT_EQ(q.LightingCorrectionINDANE_ROI(0, 0, s.width, s.height, out, w, h, c, 1.0f, 1), 0)
            << s.width << " x " << s.height;
        if (out) q.FreeOutputtedImageBuffer(out);
        // Descreening works on the face region: a strip gives an image or
        // "no output" (8), never a crash or a stall.
        const int descreen = q.RemoveScanningArtifacts(out, w, h, c, 0, 0.5f);
        EXPECT_TRUE(descreen == 0 || descreen == 8) << s.width << " x " << s.height << ": " << descreen;
        if (out) q.FreeOutputtedImageBuffer(out);
    }
}

}  // namespace
