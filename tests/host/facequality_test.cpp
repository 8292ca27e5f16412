// The face-quality library as a host sees it: the exported class only, on real
// face photographs with hand-marked eyes.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

struct MarkedFace {
    std::string path;
    float leftX, leftY, rightX, rightY;
};

// The first n lines of the test list: path, five x values, five y values, ...
std::vector<MarkedFace> MarkedFaces(std::size_t n) {
    std::ifstream in(testdata::path("faces/mtfl/testing.txt"));
    std::vector<MarkedFace> faces;
    std::string line;
    while (faces.size() < n && std::getline(in, line)) {
        std::istringstream fields(line);
        MarkedFace f;
        float x[5], y[5];
        if (!(fields >> f.path >> x[0] >> x[1] >> x[2] >> x[3] >> x[4] >> y[0] >> y[1] >> y[2] >> y[3] >> y[4]))
            continue;
        std::replace(f.path.begin(), f.path.end(), '\\', '/');
        f.path = testdata::path("faces/mtfl/" + f.path);
        f.leftX = x[0];
        f.rightX = x[1];
        f.leftY = y[0];
        f.rightY = y[1];
        faces.push_back(f);
    }
    return faces;
}

void Fill(FaceQuality& q, imageio::Image& image, const MarkedFace& f) {
    q.m_image = image.pixels.data();
    q.m_width = image.width;
    q.m_height = image.height;
    q.m_channels = image.channels;
    q.m_eye1X = f.leftX;
    q.m_eye1Y = f.leftY;
    q.m_eye2X = f.rightX;
    q.m_eye2Y = f.rightY;
}

TEST(FaceQualityHost, VersionAndFreshScores) {
    FaceQuality q;
    EXPECT_STREQ(q.GetVersion(), "6.5.0.2");
    EXPECT_EQ(q.GetQualityScore(2, 0x1), -2.0f);
    EXPECT_EQ(q.GetQualityScore(9, 0x1), -1.0f);
}

// 150 x 150 photo, eyes (56, 43) and (101, 58) after truncation: D = 47; the
// midpoint 72 from the right border rates (72 - 47) / 47 x 0.4 + 0.3 = 0.513,
// the eye line 50 from the top (50 - 47) / (112.8 - 47) x 0.4 + 0.3 = 0.318,
// the smaller one counts. The face box keeps more than 10 pixels to every
// border and is taller than wide: face shape 10.
TEST(FaceQualityHost, KnownPhotoScores) {
    const MarkedFace f = MarkedFaces(1).at(0);
    imageio::Image image = imageio::read(f.path);
    ASSERT_EQ(image.width, 150);
    ASSERT_EQ(image.height, 150);
    FaceQuality q;
    Fill(q, image, f);
    q.SetQualityMetrics(2, 0x1 | 0x2, true);
    ASSERT_EQ(q.CheckQuality(), 0);
    EXPECT_NEAR(q.GetQualityScore(2, 0x1), (3.0f / 65.8f * 0.4f + 0.3f) * 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(q.GetQualityScore(2, 0x2), 10.0f);
}

TEST(FaceQualityHost, RealFacesThroughTheExportedClass) {
    const std::vector<MarkedFace> faces = MarkedFaces(40);
    ASSERT_EQ(faces.size(), 40u);
    FaceQuality q;  // one object reused image after image
    q.SetQualityMetrics(2, 0x1 | 0x2, true);
    int shapesScored = 0;
    for (const MarkedFace& f : faces) {
        SCOPED_TRACE(f.path);
        imageio::Image rgb = imageio::read(f.path, 3);
        Fill(q, rgb, f);
        ASSERT_EQ(q.CheckQuality(), 0);
        const float position = q.GetQualityScore(2, 0x1);
        const float shape = q.GetQualityScore(2, 0x2);
        EXPECT_GE(position, 0.0f);
        EXPECT_LE(position, 10.0f);
        EXPECT_TRUE(shape == -1.0f || (shape >= 0.0f && shape <= 10.0f)) << shape;
        shapesScored += shape >= 0.0f;
        EXPECT_EQ(q.GetQualityScore(2, 0x4), -2.0f);  // not enabled

        // The geometry scores depend on the eyes and the size only: the grey
        // form of the photo scores the same.
        imageio::Image grey = imageio::toGrey(rgb);
        FaceQuality g;
        g.SetQualityMetrics(2, 0x3, true);
        Fill(g, grey, f);
        ASSERT_EQ(g.CheckQuality(), 0);
        EXPECT_EQ(g.GetQualityScore(2, 0x1), position);
        EXPECT_EQ(g.GetQualityScore(2, 0x2), shape);

        // Face position does not care which eye comes first; face shape does.
        std::swap(g.m_eye1X, g.m_eye2X);
        std::swap(g.m_eye1Y, g.m_eye2Y);
        ASSERT_EQ(g.CheckQuality(), 0);
        EXPECT_EQ(g.GetQualityScore(2, 0x1), position);
        if (static_cast<int>(f.leftX) + 1 < static_cast<int>(f.rightX)) {
            EXPECT_EQ(g.GetQualityScore(2, 0x2), -1.0f);
        }
    }
    EXPECT_GT(shapesScored, 30);
}

TEST(FaceQualityHost, MetricsBeyondGeometryRunThroughTheEvaluator) {
    const MarkedFace f = MarkedFaces(1).at(0);
    imageio::Image image = imageio::read(f.path);
    FaceQuality q;
    Fill(q, image, f);
    q.SetSubsetofQualityMetrics(true);
    q.SetQualityMetrics(2, 0x1, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    EXPECT_GE(q.GetQualityScore(2, 0x1), 0.0f);
    EXPECT_GT(q.GetQualityScore(1, 0x1), 0.0f);  // spatial resolution
    EXPECT_GE(q.GetQualityScore(1, 0x2), 0.0f);  // dynamic range
    float overall = -5.0f;
    EXPECT_EQ(q.ComputeOverall(2, &overall), 0);
    EXPECT_GE(overall, 0.0f);
    EXPECT_LE(overall, 10.0f);

    q.m_channels = 2;
    EXPECT_EQ(q.CheckQuality(), 4);
    q.m_channels = 3;
    q.m_image = nullptr;
    EXPECT_EQ(q.CheckQuality(), 4);
}

TEST(FaceQualityHost, CopiesOwnTheirTables) {
    FaceQuality a;
    a.SetQualityMetrics(3, 0x400, true);
    a.m_scores[3][10] = 0.5f;
    FaceQuality b(a);
    FaceQuality c;
    c = b;
    a.ResetQualityScores();
    EXPECT_FLOAT_EQ(b.GetQualityScore(3, 0x400), 5.0f);
    EXPECT_FLOAT_EQ(c.GetQualityScore(3, 0x400), 5.0f);
    EXPECT_EQ(a.GetQualityScore(3, 0x400), -2.0f);
}

}  // namespace
