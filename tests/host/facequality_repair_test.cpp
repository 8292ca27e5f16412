// Repairs of the face-quality library as a host uses them: the exported class,
// a buffer handed out by the library and returned to it.
#include <gtest/gtest.h>

#include <string>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

TEST(FaceQualityRepairHost, INDANEOnAColourFaceHandsBackABufferTheLibraryFrees) {
    // A colour face photo with its eye centres from the landmark list.
    imageio::Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    FaceQuality quality;
    quality.m_image = photo.pixels.data();
    quality.m_width = photo.width;
    quality.m_height = photo.height;
    quality.m_channels = 3;
    quality.m_eye1X = 107.25f;
    quality.m_eye1Y = 108.75f;
    quality.m_eye2X = 147.75f;
    quality.m_eye2Y = 113.25f;

    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    ASSERT_EQ(quality.LightingCorrectionINDANE(out, w, h, c, 1.0f, 1, 0.0f, 0.0f), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(w, photo.width);
    EXPECT_EQ(h, photo.height);
    EXPECT_EQ(c, 3);
    // The corrected face area differs from the input; the corner, far outside
    // the face box, is passed through (up to the colour round trip).
    long changed = 0;
    for (int y = 80; y < 180; ++y)
        for (int x = 80; x < 170; ++x)
            changed += out[(y * w + x) * 3] != photo.pixels[(y * w + x) * 3];
    EXPECT_GT(changed, 1000);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], photo.pixels[k], 3);

    unsigned char* grey = nullptr;
    ASSERT_EQ(quality.LightingCorrectionINDANE_ROI(60, 60, 190, 200, grey, w, h, c, 1.0f, 0), 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(quality.FreeOutputtedImageBuffer(grey), 0);
    EXPECT_EQ(quality.FreeOutputtedImageBuffer(out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(quality.FreeOutputtedImageBuffer(out), 2);
}

}  // namespace
