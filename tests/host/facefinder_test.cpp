// libHvnVEMLO.so seen exactly as a host sees it: the public header and the
// shared library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HvnVEMLO.h"

// GetVersion returns a fixed string. Face2D allows at most 8 landmarks and refuses 9, and its copy
// keeps the landmark set on the original. A default Face3D reports fitting quality Bad.
TEST(HvnVEMLOHost, VersionAndRecords) {
    EXPECT_STREQ(Halvern::VemloProductInfo::GetVersion(), "Vemlo 8.3.2008.174");
    Halvern::Face2D face;
    EXPECT_EQ(face.GetStatus(), HvnVemloOk);
    EXPECT_EQ(face.SetNumLandmarks(9), HvnVemloInvalidArgument);
    EXPECT_EQ(face.SetNumLandmarks(8), HvnVemloOk);
    EXPECT_EQ(face.SetLandmark(HvnVemloLandmark::RightMouthCorner, HvnVemloPoint{3, 4}), HvnVemloOk);
    Halvern::Face2D copy(face);
    HvnVemloPoint p{};
    EXPECT_EQ(copy.GetLandmark(HvnVemloLandmark::RightMouthCorner, p), HvnVemloOk);
    EXPECT_EQ(p.y, 4);
    Halvern::Face3D fitted;
    EXPECT_EQ(fitted.GetFittingQuality(), HvnFaceFitterQuality::Bad);
}

TEST(HvnVEMLOHost, SoftwareRendererThroughTheLibrary) {
    // Seeded with an error value, so the checks below show New writes HvnVemloOk on success.
    HvnVemloCode code = HvnVemloInternalError;
    Halvern::FaceSoftwareRenderer* renderer = Halvern::FaceSoftwareRenderer::New(code);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(code, HvnVemloOk);
    std::vector<unsigned char> src(64 * 64, 90), dst(32 * 40, 1);
    HvnVemloGrayImage source{src.data(), 64, 64}, destination{dst.data(), 32, 40};
    HvnVemloGrayImage empty{nullptr, 32, 40};
    Halvern::Face3D face;
    // A destination with null pixels is refused as an invalid argument.
    EXPECT_EQ(renderer->Render(source, face, empty, nullptr), HvnVemloInvalidArgument);
    // A face nothing has fitted has nothing to draw from: refused, nothing drawn.
    Halvern::Face2D out;
    EXPECT_EQ(renderer->Render(source, face, destination, &out), HvnVemloWrongState);
    // dst keeps its fill of 1 and out gets no landmarks.
    EXPECT_EQ(dst, std::vector<unsigned char>(32 * 40, 1));
    EXPECT_EQ(out.GetNumLandmarks(), 0);
    delete renderer;
}

TEST(HvnVEMLOHost, GlRendererRefusesToDrawWithoutSizeOrFace) {
    // Drawing itself needs a current OpenGL context (tests/facefinder draw
    // under Xvfb); these answers come before any GL call.
    HvnVemloCode code = HvnVemloInternalError;
    Halvern::FaceGlRenderer* renderer = Halvern::FaceGlRenderer::New(code);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(code, HvnVemloOk);
    EXPECT_TRUE(renderer->AutoFacePositionEnabled());
    // A zero width is an invalid argument, while a valid size with no face gives WrongState.
    EXPECT_EQ(renderer->Render(0, 10, nullptr), HvnVemloInvalidArgument);
    EXPECT_EQ(renderer->Render(10, 10, nullptr), HvnVemloWrongState);
    std::vector<unsigned char> grey(6, 50);
    EXPECT_EQ(renderer->SetTexture(HvnVemloGrayImage{grey.data(), 3, 2}), HvnVemloOk);
    // A negative height makes SetTexture refuse, and setting a texture alone does not let Render
    // go ahead.
    EXPECT_EQ(renderer->SetTexture(HvnVemloGrayImage{grey.data(), 3, -2}), HvnVemloInvalidArgument);
    EXPECT_EQ(renderer->Render(10, 10, nullptr), HvnVemloWrongState);
    delete renderer;
}
