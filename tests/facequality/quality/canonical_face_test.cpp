#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

using namespace OMRA;

namespace {

struct LayoutCase {
    int distance, layout;
    int width, height;
    float leftX, rightX, eyeY;
};

void ExpectLayout(const CanonicalFace& f, const LayoutCase& c) {
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.eyeXLeft, c.leftX);
    EXPECT_EQ(f.eyeXRight, c.rightX);
    EXPECT_EQ(f.eyeYLeft, c.eyeY);
    EXPECT_EQ(f.eyeYRight, c.eyeY);
}

TEST(CanonicalFace, LayoutTable) {
    const LayoutCase cases[] = {
        {90, 2, 225, 270, 67, 156, 90},  {90, 0, 360, 480, 135, 224, 216}, {60, 6, 60, 66, 0, 59, 0},
        {90, 5, 156, 81, 33, 122, -4},   {60, 10, 171, 229, 55, 114, 114}, {60, 0, 240, 320, 90, 149, 144},
        {90, 11, 180, 252, 45, 134, 108},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " at " << c.distance);
        CanonicalFace f(c.distance, c.layout);
        ExpectLayout(f, c);
        EXPECT_EQ(f.layout, c.layout);
    }
    CanonicalFace custom(60, 0);
    custom.SetCustomLayout(90, 0.5f, 0.5f, 1.2f, 1.6f);
    ExpectLayout(custom, {90, 11, 180, 252, 45, 134, 108});
    EXPECT_EQ(custom.swapEyes, 0);

    // Numbers beyond 11 change nothing.
    CanonicalFace same(60, 3);
    same.SetLayout(60, 12);
    ExpectLayout(same, {60, 3, 110, 140, 25, 84, 40});
    EXPECT_EQ(same.layout, 3);
}

TEST(CanonicalFace, UpsideDownCustomLayoutSwapsTheEyes) {
    CanonicalFace f(90, 11);
    f.SetCustomLayout(90, 0.5f, 0.5f, -1.2f, -1.6f);
    EXPECT_EQ(f.swapEyes, 1);
    EXPECT_EQ(f.height, 252);
    EXPECT_EQ(f.eyeYLeft, 108.0f);
    ASSERT_TRUE(f.SetEyes(100.0f, 50.0f, 190.0f, 50.0f));
    EXPECT_EQ(f.srcEyeXa, 190.0f);
    EXPECT_EQ(f.srcEyeXb, 100.0f);
    EXPECT_NEAR(f.angle, 3.1415925f, 1e-6f);
}

TEST(CanonicalFace, PlacementMapsTheLeftEyeExactly) {
    struct Eyes {
        float x1, y1, x2, y2;
    };
    for (const Eyes& e : {Eyes{100, 120, 190, 120}, Eyes{87.5f, 140.25f, 161.0f, 118.5f}, Eyes{300, 80, 200, 90}}) {
        CanonicalFace f(90, 11);
        ASSERT_TRUE(f.SetEyes(e.x1, e.y1, e.x2, e.y2));
        float sx, sy;
        f.FrameToSource(f.eyeXLeft, f.eyeYLeft, sx, sy);
        EXPECT_NEAR(sx, e.x1, 1e-3f);
        EXPECT_NEAR(sy, e.y1, 1e-3f);
        // The frame's eyes are eyeDistance - 1 apart: the second source eye
        // lies one frame pixel beyond eyeXRight.
        f.FrameToSource(f.eyeXRight + 1.0f, f.eyeYRight, sx, sy);
        EXPECT_NEAR(sx, e.x2, 1e-3f);
        EXPECT_NEAR(sy, e.y2, 1e-3f);
    }
    CanonicalFace reversed(90, 11);
    ASSERT_TRUE(reversed.SetEyes(200.0f, 100.0f, 110.0f, 100.0f));
    EXPECT_NEAR(reversed.angle, 3.1415925f, 1e-6f);  // dx < 0: the frame turns upside down
}

TEST(CanonicalFace, CoincidentEyesPlaceNoFrame) {
    CanonicalFace f(90, 11);
    EXPECT_FALSE(f.SetEyes(50.0f, 60.0f, 50.0f, 60.0f));
    EXPECT_EQ(f.placed, 0);
    ImageT<unsigned char> src;
    src.Create(1, 100, 100, 200);
    ImageT<unsigned char> dst;
    EXPECT_FALSE(WarpToCanonicalFace(dst, f, src));
    ASSERT_EQ(dst.width, 180);
    for (int i = 0; i < dst.count; ++i) ASSERT_EQ(dst.data[i], 0);
    EXPECT_FALSE(f.SetEyes(std::nanf(""), 1.0f, 5.0f, 5.0f));
    // A refused placement also withdraws an earlier one.
    ASSERT_TRUE(f.SetEyes(10.0f, 10.0f, 40.0f, 10.0f));
    EXPECT_FALSE(f.SetEyes(10.0f, 10.0f, 10.0f, 10.0f));
    EXPECT_FALSE(WarpToCanonicalFace(dst, f, src));

    // A placed frame on a source too small to sample: filled, and reported.
    ASSERT_TRUE(f.SetEyes(1.0f, 1.0f, 3.0f, 1.0f));
    ImageT<GREY8> tiny;
    tiny.Create(1, 4, 4, GREY8(90));
    ImageT<unsigned char> grey;
    EXPECT_FALSE(WarpToCanonicalFaceGrey(tiny, f, grey, 3));
    ASSERT_EQ(grey.count, 180 * 252);
    EXPECT_EQ(grey.data[grey.count / 2], 255);
}

// Whether a placed frame meets the source, against an independent count: two
// convex outlines meet exactly when a point of one outline lies in the other
// shape or a corner of the other lies in the first (the frame's outline walked
// in quarter pixels, the source's corners taken into the frame). Frames are
// turned through every quarter and beyond, near every edge and corner, so
// that a frame can reach over a corner of the source with its bounding box
// while missing the source itself.
TEST(CanonicalFace, MeetsTheSourceExactlyWhereItsOutlineDoes) {
    constexpr int W = 250, H = 200;
    CanonicalFace f(90, 11);
    const float fw = static_cast<float>(f.width - 1), fh = static_cast<float>(f.height - 1);
    const auto inSource = [&](float x, float y) { return x >= 0.0f && x <= W - 1.0f && y >= 0.0f && y <= H - 1.0f; };
    int meets = 0, misses = 0, boxOnly = 0;
    for (int deg = 0; deg < 360; deg += 25) {
        const float a = static_cast<float>(deg) * 3.14159265f / 180.0f;
        for (float cx = -260.0f; cx <= 510.0f; cx += 35.0f)
            for (float cy = -260.0f; cy <= 460.0f; cy += 35.0f) {
                const float d = 50.0f;
                ASSERT_TRUE(f.SetEyes(cx, cy, cx + d * std::cos(a), cy + d * std::sin(a)));
                bool brute = false;
                float loX = 1e30f, hiX = -1e30f, loY = 1e30f, hiY = -1e30f;
                const auto visit = [&](float u, float v) {
                    float x, y;
                    f.FrameToSource(u, v, x, y);
                    brute = brute || inSource(x, y);
                    loX = std::min(loX, x), hiX = std::max(hiX, x), loY = std::min(loY, y), hiY = std::max(hiY, y);
                };
                for (float u = 0.0f; u <= fw; u += 0.25f) visit(u, 0.0f), visit(u, fh);
                for (float v = 0.0f; v <= fh; v += 0.25f) visit(0.0f, v), visit(fw, v);
                for (float x : {0.0f, W - 1.0f})
                    for (float y : {0.0f, H - 1.0f}) {
                        // The source corner in frame pixels.
                        const float dx = x - f.originX, dy = y - f.originY;
                        const float c = std::cos(f.angle), s = std::sin(f.angle);
                        const float u = (c * dx + s * dy) / f.srcScale, v = (c * dy - s * dx) / f.srcScale;
                        brute = brute || (u >= 0.0f && u <= fw && v >= 0.0f && v <= fh);
                    }
                const bool boxMeets = hiX >= 0.0f && loX <= W - 1.0f && hiY >= 0.0f && loY <= H - 1.0f;
                ASSERT_EQ(f.MeetsSource(W, H), brute) << deg << " degrees, eye at " << cx << ", " << cy;
                ++(brute ? meets : misses);
                if (boxMeets && !brute) ++boxOnly;
            }
    }
    // The sweep holds all three kinds of frame.
    EXPECT_GT(meets, 100);
    EXPECT_GT(misses, 100);
    EXPECT_GT(boxOnly, 10);
    // A region of the frame: the eye line alone meets the source when only it
    // reaches in from beyond the left edge.
    ASSERT_TRUE(f.SetEyes(-100.0f, 100.0f, -10.0f, 100.0f));
    EXPECT_TRUE(f.RegionMeetsSource(0.0f, f.eyeYLeft, fw, f.eyeYLeft, W, H));
    EXPECT_FALSE(f.RegionMeetsSource(0.0f, f.eyeYLeft, f.eyeXRight - 20.0f, f.eyeYLeft, W, H));
    // An unplaced frame meets nothing.
    EXPECT_FALSE(f.SetEyes(5.0f, 5.0f, 5.0f, 5.0f));
    EXPECT_FALSE(f.MeetsSource(W, H));
}

// How much of a placed frame's region the source holds, against a count of
// points a quarter pixel apart over the region's pixels, for frames turned
// every way and placed across every edge and corner; and source boxes
// reaching past the edges or larger than the source, exactly.
TEST(CanonicalFace, ShareOfARegionOnTheSourceAgreesWithACount) {
    constexpr int W = 250, H = 200;
    CanonicalFace f(90, 11);
    const float u0 = 10, v0 = 20, u1 = 120, v1 = 200;  // a region of the frame
    int partly = 0;
    for (int deg = 0; deg < 360; deg += 40) {
        const float a = static_cast<float>(deg) * 3.14159265f / 180.0f;
        for (float cx = -150.0f; cx <= 400.0f; cx += 110.0f)
            for (float cy = -150.0f; cy <= 350.0f; cy += 100.0f) {
                ASSERT_TRUE(f.SetEyes(cx, cy, cx + 60.0f * std::cos(a), cy + 60.0f * std::sin(a)));
                int in = 0, all = 0;
                for (float v = v0 - 0.375f; v <= v1 + 0.5f; v += 0.25f)
                    for (float u = u0 - 0.375f; u <= u1 + 0.5f; u += 0.25f) {
                        float x, y;
                        f.FrameToSource(u, v, x, y);
                        ++all;
                        in += x >= -0.5f && x <= W - 0.5f && y >= -0.5f && y <= H - 0.5f ? 1 : 0;
                    }
                const double share = f.RegionShareOfSource(u0, v0, u1, v1, W, H);
                ASSERT_NEAR(share, static_cast<double>(in) / all, 0.01) << deg << " degrees, eye at " << cx << ", " << cy;
                const double area = (u1 - u0 + 1) * (v1 - v0 + 1);
                EXPECT_NEAR(f.RegionAreaOnSource(u0, v0, u1, v1, W, H), share * area, 1e-6 * area);
                EXPECT_EQ(f.RegionInSource(u0, v0, u1, v1, W, H), share >= kLeastRegionShare);
                if (share > 0.05 && share < 0.95) ++partly;
            }
    }
    EXPECT_GT(partly, 20);
    EXPECT_FALSE(f.SetEyes(5.0f, 5.0f, 5.0f, 5.0f));
    EXPECT_EQ(f.RegionShareOfSource(u0, v0, u1, v1, W, H), 0.0);

    EXPECT_EQ(BoxShareOfSource(W, H, 0, 0, W - 1, H - 1), 1.0);
    EXPECT_EQ(BoxShareOfSource(W, H, -10, 0, 9, 9), 0.5);
    EXPECT_EQ(BoxShareOfSource(W, H, W - 5, H - 5, W + 4, H + 4), 0.25);
    EXPECT_EQ(BoxShareOfSource(W, H, W, 0, W + 9, 9), 0.0);
    EXPECT_EQ(BoxShareOfSource(W, H, 5, 5, 4, 9), 0.0);  // empty
    // A box larger than the source is judged against the source: covering
    // it whole is all it could hold; reaching half over it, half.
    EXPECT_EQ(BoxShareOfSource(W, H, -100, -100, W + 99, H + 99), 1.0);
    EXPECT_EQ(BoxShareOfSource(W, H, W / 2, -100, W / 2 + 2 * W - 1, H + 99), 0.5);
}

// ---- metric conventions --------------------------------------------------------

class MeanMetric : public TQualityMetricCommon<unsigned char, float> {
public:
    float Compute(int) override {
        if (!HasImage()) return kNotComputable;
        score = 0.5f;
        return score;
    }
};

TEST(MetricInterface, ConventionsShared) {
    MeanMetric m;
    TQualityMetric<unsigned char, float>& base = m;
    EXPECT_EQ(base.scale, 100);
    EXPECT_EQ(base.Compute(0), -1.0f);
    unsigned char px[4] = {};
    EXPECT_EQ(base.SetImage(px, 2, 2, 3), 3);
    base.SetEyes(10.9f, -3.7f, 1e30f, std::nanf(""));
    EXPECT_EQ(m.eye1.x, 10);
    EXPECT_EQ(m.eye1.y, -3);
    EXPECT_EQ(m.eye2.y, 0);
    EXPECT_EQ(base.Compute(0), 0.5f);

    Coord2D<int> a(60, 50), b(63, 50);
    EXPECT_EQ(CheckEyes(a, b, 200, 100, 5), 0);
    EXPECT_EQ(a.x, 50);
    EXPECT_EQ(a.y, 50);
    EXPECT_EQ(b.x, 150);
    EXPECT_EQ(b.y, 50);
    Coord2D<int> c(60, 50), d(70, 50);
    EXPECT_EQ(CheckEyes(c, d, 200, 100, 5), 1);
    EXPECT_EQ(c.x, 60);

    CanonicalFace frame(90, 11);
    std::vector<unsigned char> canon(180 * 252);
    ImagePlainT<unsigned char> view;
    view.Wrap(canon.data(), 180, 252, 1);
    EXPECT_TRUE(IsCanonicalInput(view, Coord2D<int>(45, 108), Coord2D<int>(134, 108), frame));
    EXPECT_TRUE(IsCanonicalInput(view, Coord2D<int>(46, 107), Coord2D<int>(133, 109), frame));
    EXPECT_FALSE(IsCanonicalInput(view, Coord2D<int>(45, 110), Coord2D<int>(134, 108), frame));
    view.Wrap(canon.data(), 180, 84, 3);
    EXPECT_FALSE(IsCanonicalInput(view, Coord2D<int>(45, 108), Coord2D<int>(134, 108), frame));
}

// ---- real faces ----------------------------------------------------------------

struct MtflFace {
    std::string path;
    float x1, y1, x2, y2;
};

std::vector<MtflFace> TestFaces(std::size_t n) {
    std::ifstream in(testdata::path("faces/mtfl/testing.txt"));
    std::vector<MtflFace> out;
    std::string line;
    while (out.size() < n && std::getline(in, line)) {
        std::istringstream ls(line);
        std::string rel;
        float v[10];
        if (!(ls >> rel)) continue;
        for (float& f : v) ls >> f;
        if (!ls) continue;
        for (char& ch : rel)
            if (ch == '\\') ch = '/';
        out.push_back({"faces/mtfl/" + rel, v[0], v[5], v[1], v[6]});
    }
    return out;
}

// Intensity-weighted centre of the pixels within `r` of (cx, cy).
void Centroid(const ImageT<unsigned char>& im, int cx, int cy, int r, double& mx, double& my) {
    double s = 0, sx = 0, sy = 0;
    for (int y = std::max(cy - r, 0); y <= std::min(cy + r, im.height - 1); ++y)
        for (int x = std::max(cx - r, 0); x <= std::min(cx + r, im.width - 1); ++x) {
            const double v = im.data[y * im.width + x];
            s += v;
            sx += v * x;
            sy += v * y;
        }
    mx = s > 0 ? sx / s : -1e9;
    my = s > 0 ? sy / s : -1e9;
}

TEST(CanonicalWarp, RealFacesLandWithTheirEyesOnTheFrameEyes) {
    const auto faces = TestFaces(12);
    ASSERT_EQ(faces.size(), 12u);
    for (const MtflFace& face : faces) {
        SCOPED_TRACE(face.path);
        const imageio::Image photo = imageio::read(testdata::path(face.path), 3);
        CanonicalFace frame(90, 11);
        ASSERT_TRUE(frame.SetEyes(face.x1, face.y1, face.x2, face.y2));

        // Inverse map: the given eyes in frame coordinates.
        const float c = std::cos(frame.angle), s = std::sin(frame.angle);
        const auto toFrame = [&](float x, float y, float& u, float& v) {
            const float px = (x - frame.originX) / frame.srcScale, py = (y - frame.originY) / frame.srcScale;
            u = c * px + s * py;
            v = -s * px + c * py;
        };
        float u, v;
        toFrame(face.x1, face.y1, u, v);
        EXPECT_NEAR(u, frame.eyeXLeft, 1e-2f);
        EXPECT_NEAR(v, frame.eyeYLeft, 1e-2f);
        toFrame(face.x2, face.y2, u, v);
        EXPECT_LE(std::hypot(u - frame.eyeXRight, v - frame.eyeYRight), 1.0f + 1e-3f);

        // Through the resampler: a blob painted on each given eye comes out
        // centred on the frame's eye positions.
        ImageT<unsigned char> marker;
        marker.Create(1, photo.width, photo.height, 0);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                const float d1 = std::hypot(x - face.x1, y - face.y1), d2 = std::hypot(x - face.x2, y - face.y2);
                const float g = 255.0f * (std::exp(-d1 * d1 / 4.5f) + std::exp(-d2 * d2 / 4.5f));
                marker.data[y * photo.width + x] = static_cast<unsigned char>(std::min(g, 255.0f));
            }
        frame.interpolation = 1;
        ImageT<unsigned char> warped;
        ASSERT_TRUE(WarpToCanonicalFace(warped, frame, marker));
        double mx, my;
        Centroid(warped, 45, 108, 20, mx, my);
        EXPECT_LE(std::hypot(mx - 45, my - 108), 0.5);
        Centroid(warped, 134, 108, 20, mx, my);
        EXPECT_LE(std::hypot(mx - 134, my - 108), 1.25);  // the frame's second eye sits one pixel short

        // The face itself: a luma frame of the photo with real content.
        ImageT<ColorRGB<GREY8>> colour;
        colour.Create(1, photo.width, photo.height);
        std::memcpy(colour.data, photo.pixels.data(), photo.pixels.size());
        ImageT<unsigned char> luma;
        ASSERT_TRUE(WarpToCanonicalFaceLuma(colour, frame, luma, 2));
        int lo = 255, hi = 0;
        for (int i = 0; i < luma.count; ++i) {
            lo = std::min(lo, int(luma.data[i]));
            hi = std::max(hi, int(luma.data[i]));
        }
        EXPECT_GT(hi - lo, 60);
    }
}

}  // namespace
