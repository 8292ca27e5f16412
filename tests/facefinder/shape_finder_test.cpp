#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "facefinder/ShapeFinder.h"

using namespace Halvern;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A circle of radius R as four Hermite arcs (tangents carry the factor 5 the
// sampler applies), centred on the origin.
std::vector<HermitePoint> circle(float R) {
    const float t = 0.5523f * 3 * R / 5;  // cubic quarter-arc tangent length, over 5
    return {{R, 0, 0, t}, {0, R, -t, 0}, {-R, 0, 0, -t}, {0, -R, t, 0}, {R, 0, 0, t}};
}

struct HoughProbe : CHoughInt {
    using CHoughInt::InsertCandidate;
    using CHoughInt::m_shapes;
};

// Edge points of a circle of radius r (reduced pixels) around (cx, cy), with
// the orientation bin of each point's normal.
std::vector<HoughEdgePoint> circleEdges(int cx, int cy, double r) {
    std::vector<HoughEdgePoint> edges;
    for (int k = 0; k < 360; k += 2) {
        const double a = k * kPi / 180;
        double o = std::fmod(k, 180.0);
        edges.push_back({int(std::lround(cx + r * std::cos(a))), int(std::lround(cy + r * std::sin(a))), int(o / 4)});
    }
    return edges;
}

}  // namespace

TEST(ShapeFinderAddShape, RefusesTooFewPointsAndValuesOutsideTheTable) {
    CHoughInt h;
    const std::vector<HermitePoint> c = circle(50);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(h.AddShape(c.data(), 1, 4, 50, 0, 0), -1);
    EXPECT_EQ(h.AddShape(nullptr, 5, 4, 50, 0, 0), -1);
    EXPECT_EQ(h.AddShape(c.data(), 5, 4, nan, 0, 0), -1);
    EXPECT_EQ(h.AddShape(c.data(), 5, 4, 50, 1e30f, 0), -1);  // reference point beyond 32 bits
    const HermitePoint far[2] = {{0, 0, 0, 0}, {3e6f, 0, 0, 0}};
    EXPECT_EQ(h.AddShape(far, 2, 4, 1, 0, 0), -1);
    EXPECT_EQ(h.ShapeCount(), 0);
    EXPECT_EQ(h.AddShape(c.data(), 2, 4, 50, 0, 0), 0);
    const int none[1] = {3};
    EXPECT_EQ(h.AddShapeGroup(none, 1), -1);
    EXPECT_EQ(h.AddShapeGroup(none, 0), -1);
}

// Every R-table entry of a circle points from its sample to the centre: one
// reference size long, and along the sample's normal, whose bin it carries.
TEST(ShapeFinderAddShape, CircleEntriesPointAlongTheirNormalToTheCentre) {
    for (const float b : {50.0f, 0.0f}) {  // 0: the RMS distance, here the radius
        HoughProbe h;
        const std::vector<HermitePoint> c = circle(50);
        ASSERT_EQ(h.AddShape(c.data(), 5, 4, b, 0, 0), 0) << b;
        const auto& shape = h.m_shapes[0];
        ASSERT_GT(shape.entries.size(), 40u);
        int previousBin = 0;
        for (int bin = 0; bin < kOrientationBins; ++bin) {
            EXPECT_LE(shape.binStart[bin], shape.binEnd[bin]);
            for (int k = shape.binStart[bin]; k < shape.binEnd[bin]; ++k) {
                const auto& e = shape.entries[k];
                EXPECT_EQ(e.bin, bin);
                EXPECT_GE(e.bin, previousBin);
                previousBin = e.bin;
                EXPECT_NEAR(std::hypot(e.dx, e.dy), 1024, 12) << b;
                double angle = std::atan2(e.dy, e.dx) * 180 / kPi;
                angle = std::fmod(angle + 360, 180);
                const double d = std::fabs(angle - (4 * bin + 2));
                EXPECT_LE(std::min(d, 180 - d), 3.0) << "bin " << bin << " angle " << angle;
            }
        }
    }
}

TEST(ShapeFinderEdges, StepEdgesGiveTheirOrientation) {
    // Orientation of (gx, gy): 180 when gy is a sliver of the opposite sign.
    EXPECT_EQ(CCannyInt::Orientation(1000, -1), 180);
    EXPECT_EQ(CCannyInt::Orientation(1000, 1), 0);
    EXPECT_EQ(CCannyInt::Orientation(0, 5), 90);
    EXPECT_EQ(CCannyInt::Orientation(0, 0), 0);
    EXPECT_EQ(CCannyInt::Orientation(-7, 0), 0);
    EXPECT_EQ(CCannyInt::Orientation(5, 5), 45);
    EXPECT_EQ(CCannyInt::Orientation(5, -5), 135);

    const struct {
        const char* name;
        int nx, ny;  // direction in which the map rises
        int orientation;
    } cases[] = {{"vertical", 1, 0, 0}, {"horizontal", 0, 1, 90}, {"diagonal", 1, 1, 45}, {"antidiagonal", -1, 1, 135}};
    const int W = 24, H = 20;
    for (const auto& c : cases) {
        std::vector<std::int32_t> map(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A smooth step: no pixel beside it is flat.
                const double d = (c.nx * (x - 12) + c.ny * (y - 10)) / std::hypot(c.nx, c.ny);
                map[y * W + x] = static_cast<std::int32_t>(1044480 / (1 + std::exp(-d / 1.5)));
            }
        CCannyInt canny;
        const int n = canny.Detect(map.data(), W, H);
        ASSERT_GT(n, 0) << c.name;
        for (const HoughEdgePoint& e : canny.Edges()) {
            EXPECT_EQ(e.bin, c.orientation >> 2) << c.name;
            EXPECT_EQ(canny.EdgeImage()[e.y * W + e.x], c.orientation * 5 >> 2) << c.name;
            EXPECT_TRUE(e.x >= 2 && e.x < W - 2 && e.y >= 2 && e.y < H - 2);
        }
    }
    // Maps of 4 pixels or fewer a side have no edges.
    std::vector<std::int32_t> small(4 * 30, 0);
    for (int i = 0; i < 60; ++i) small[i] = 1044480;
    CCannyInt canny;
    EXPECT_EQ(canny.Detect(small.data(), 4, 30), 0);
    EXPECT_EQ(canny.Detect(small.data(), 30, 4), 0);
}

// An edge orientation of 180 degrees (bin 45) votes exactly as 0 does.
TEST(ShapeFinderVoting, Bin45VotesAsBinZero) {
    const std::vector<HermitePoint> c = circle(48);
    auto run = [&](bool useBin45, std::vector<HoughDetection>& out) {
        CHoughInt h;
        h.AddShape(c.data(), 5, 4, 48, 0, 0);
        const int g[1] = {0};
        h.AddShapeGroup(g, 1);
        h.minRadius = h.maxRadius = 12 * 1024;
        h.scaleCount = 1;
        std::vector<HoughEdgePoint> edges = circleEdges(40, 30, 12);
        int zeros = 0;
        for (HoughEdgePoint& e : edges)
            if (e.bin == 0) {
                ++zeros;
                if (useBin45) e.bin = kOrientationBins;
            }
        EXPECT_GT(zeros, 0);
        const ShapeConfiguration cfg{1, {0}};
        h.VoteAndDetect(edges.data(), static_cast<int>(edges.size()), 80, 60, cfg);
        out = h.Detections();
    };
    std::vector<HoughDetection> a, b;
    run(false, a);
    run(true, b);
    ASSERT_FALSE(a.empty());
    EXPECT_NEAR(a[0].x, 40, 2);
    EXPECT_NEAR(a[0].y, 30, 2);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        EXPECT_EQ(a[i].score, b[i].score);
    }
}

// A detection's score is its share of distinct shape points times a size
// factor 1 + (max - r) / max that favours the smaller radii of the range.
// The same circle searched at the same single radius r = 12 (the middle of
// the range): with the range 12..12 the factor is 1 and the score is the bare
// share; with the range 8..16 the votes are the same and the factor 1.25.
TEST(ShapeFinderVoting, ScoresFavourTheSmallerRadiiOfTheRange) {
    const std::vector<HermitePoint> c = circle(48);
    const auto best = [&](int minR, int maxR) {
        CHoughInt h;
        h.AddShape(c.data(), 5, 4, 48, 0, 0);
        const int g[1] = {0};
        h.AddShapeGroup(g, 1);
        h.minRadius = minR * 1024;
        h.maxRadius = maxR * 1024;
        h.scaleCount = 1;
        const std::vector<HoughEdgePoint> edges = circleEdges(40, 30, 12);
        const ShapeConfiguration cfg{1, {0}};
        h.VoteAndDetect(edges.data(), static_cast<int>(edges.size()), 80, 60, cfg);
        EXPECT_EQ(h.Radii()[0], 12 * 1024);
        EXPECT_FALSE(h.Detections().empty());
        return h.Detections().empty() ? HoughDetection{} : h.Detections()[0];
    };
    const HoughDetection bare = best(12, 12), favoured = best(8, 16);
    EXPECT_GT(bare.score, 256);
    EXPECT_EQ(favoured.score, (bare.score * (1024 + 4096 * 1024 / (16 * 1024))) >> 10);
    EXPECT_EQ(favoured.x, bare.x);
    EXPECT_EQ(favoured.y, bare.y);
}

TEST(ShapeFinderVoting, RadiiRunFromTheMinimumTowardsTheMaximum) {
    CHoughInt h;
    const std::vector<HermitePoint> c = circle(48);
    h.AddShape(c.data(), 5, 4, 48, 0, 0);
    const int g[1] = {0};
    h.AddShapeGroup(g, 1);
    const ShapeConfiguration cfg{1, {0}};
    const HoughEdgePoint edge{10, 10, 0};
    h.minRadius = 3072;
    h.maxRadius = 6144;
    h.scaleCount = 1;
    h.VoteAndDetect(&edge, 1, 40, 40, cfg);
    ASSERT_EQ(h.Radii().size(), 1u);
    EXPECT_EQ(h.Radii()[0], (3072 + 6144) / 2);
    h.scaleCount = 6;
    h.VoteAndDetect(&edge, 1, 40, 40, cfg);
    ASSERT_EQ(h.Radii().size(), 6u);
    EXPECT_EQ(h.Radii()[0], 3072);
    for (int i = 1; i < 6; ++i) {
        EXPECT_GT(h.Radii()[i], h.Radii()[i - 1]);
        EXPECT_LT(h.Radii()[i], 6144);
    }
    // Bounds near the int range and the largest count accepted stay exact
    // (the spacing term grows with the square of the index); one more is refused.
    h.minRadius = INT32_MAX - 1000;
    h.maxRadius = INT32_MAX;
    h.scaleCount = kMaxShapeScaleCount;
    h.VoteAndDetect(&edge, 1, 40, 40, cfg);
    ASSERT_EQ(h.Radii().size(), std::size_t(kMaxShapeScaleCount));
    EXPECT_EQ(h.Radii().back(), INT32_MAX - 1000 + (1000LL * 255 * 255 / (256 * 256) + 1000LL * 255 / 256) / 2);
    h.scaleCount = kMaxShapeScaleCount + 1;
    EXPECT_EQ(h.VoteAndDetect(&edge, 1, 40, 40, cfg), 0);
}

TEST(ShapeFinderDetections, InsertionKeepsTheBestInOrder) {
    HoughProbe h;
    h.maxDetections = 5;
    h.mergeDistanceFactor = 768;
    h.mergeRadiusFactor = 512;
    const std::int32_t r = 10 * 1024;
    // Five separate objects, 20 cells apart.
    for (int k = 0; k < 5; ++k) h.InsertCandidate(20 * k, 5, r, 500 + 10 * k, 0);
    auto scores = [&] {
        std::vector<int> s;
        for (const auto& d : h.Detections()) s.push_back(d.score);
        return s;
    };
    EXPECT_EQ(scores(), (std::vector<int>{540, 530, 520, 510, 500}));
    EXPECT_EQ(h.Detections()[0].x, 160);  // reduced pixels: the cell index << 1

    // Within 0.75 radius of a listed object: an equal score changes nothing,
    // a higher one moves it and takes its place in the order.
    h.InsertCandidate(21, 6, r, 510, 3);
    EXPECT_EQ(h.Detections()[3].x, 40);
    EXPECT_EQ(h.Detections()[3].group, 0);
    h.InsertCandidate(21, 6, r, 535, 3);
    EXPECT_EQ(scores(), (std::vector<int>{540, 535, 530, 520, 500}));
    EXPECT_EQ(h.Detections()[1].x, 42);
    EXPECT_EQ(h.Detections()[1].y, 12);
    EXPECT_EQ(h.Detections()[1].group, 3);
    // A clearly different radius is another object.
    h.InsertCandidate(21, 6, 3 * r, 501, 0);
    EXPECT_EQ(scores(), (std::vector<int>{540, 535, 530, 520, 501}));

    // A full list: a new object replaces the last only when strictly better.
    h.InsertCandidate(200, 200, r, 501, 1);
    EXPECT_EQ(scores(), (std::vector<int>{540, 535, 530, 520, 501}));
    EXPECT_NE(h.Detections()[4].x, 400);
    h.InsertCandidate(200, 200, r, 525, 1);
    EXPECT_EQ(scores(), (std::vector<int>{540, 535, 530, 525, 520}));
    EXPECT_EQ(h.Detections()[3].x, 400);
}

TEST(ShapeFinderSearch, ReductionSizes) {
    const struct {
        int width, height, step;
        bool roi;
        int left, top, right, bottom;
        int reducedW, reducedH;
    } cases[] = {
        {200, 160, 4, false, 0, 0, 0, 0, 50, 40},
        {200, 160, 4, true, 109, 99, 10, 20, 25, 20},    // corners in any order
        {200, 160, 4, true, -50, -50, 500, 500, 50, 40},  // clipped to the image
        {20, 20, 4, false, 0, 0, 0, 0, 5, 5},             // the smallest map with edges
        {200, 160, 0, false, 0, 0, 0, 0, 200, 160},       // a step below 1 is 1
        {200, 160, 300, false, 0, 0, 0, 0, 0, 0},         // no area
        {200, 160, 4, true, 300, 300, 400, 400, 0, 0},    // region outside the image
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image(static_cast<std::size_t>(c.width) * c.height);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 7919) % 251);
        CShapeFinderInt f;
        const int g[1] = {0};
        const std::vector<HermitePoint> circ = circle(48);
        f.AddShape(circ.data(), 5, 4, 48, 0, 0);
        f.AddShapeGroup(g, 1);
        f.reductionStep = c.step;
        f.minSize = 10;
        f.maxSize = 20;
        f.roiFlag = c.roi;
        f.roi[0] = c.left;
        f.roi[1] = c.top;
        f.roi[2] = c.right;
        f.roi[3] = c.bottom;
        f.FindShapes(c.height, c.width, image.data(), ShapeConfiguration{1, {0}});
        EXPECT_EQ(f.ReducedWidth(), c.reducedW) << c.width << "x" << c.height << " step " << c.step;
        EXPECT_EQ(f.ReducedHeight(), c.reducedH) << c.width << "x" << c.height << " step " << c.step;
        if (c.reducedW > 0) {
            EXPECT_EQ(f.AccumulatorWidth(), c.reducedW / 2);
            EXPECT_EQ(f.AccumulatorHeight(), c.reducedH / 2);
        }
    }
}

// Blocks of 100 x 100 pixels sum past 32 bits once scaled by 4096; the
// stretched map still puts a mid-grey block exactly between white and black.
TEST(ShapeFinderSearch, LargeBlocksReduceExactly) {
    const int W = 300, H = 100;
    std::vector<std::uint8_t> image(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) image[y * W + x] = x < 100 ? 255 : x < 200 ? 128 : 0;
    CShapeFinderInt f;
    f.reductionStep = 100;
    f.smoothing = 0;
    f.FindShapes(H, W, image.data(), ShapeConfiguration{0, {}});
    ASSERT_EQ(f.ReducedWidth(), 3);
    ASSERT_EQ(f.ReducedHeight(), 1);
    EXPECT_EQ(f.ReducedMap()[0], 1044480);
    EXPECT_EQ(f.ReducedMap()[1], 524288);
    EXPECT_EQ(f.ReducedMap()[2], 0);
}

TEST(ShapeFinderSearch, RefusesBadInput) {
    std::vector<std::uint8_t> image(100 * 100, 9);
    const ShapeConfiguration cfg{1, {0}};
    auto run = [&](auto change, const std::uint8_t* pixels = nullptr, int w = 100, int h = 100) {
        CShapeFinderInt f;
        const std::vector<HermitePoint> c = circle(48);
        f.AddShape(c.data(), 5, 4, 48, 0, 0);
        const int g[1] = {0};
        f.AddShapeGroup(g, 1);
        change(f);
        return f.FindShapes(h, w, pixels ? pixels : image.data(), cfg);
    };
    EXPECT_EQ(run([](CShapeFinderInt& f) { f.minSize = 0; }), 0);
    EXPECT_EQ(run([](CShapeFinderInt& f) { f.maxDetections = 0; }), 0);
    // Sizes whose radius would leave 32 bits.
    EXPECT_EQ(run([](CShapeFinderInt& f) { f.reductionStep = 1, f.maxSize = INT_MAX; }), 0);
    EXPECT_EQ(run([](CShapeFinderInt&) {}, image.data(), 0, 100), 0);
    CShapeFinderInt f;
    EXPECT_EQ(f.FindShapes(100, 100, nullptr, cfg), 0);
    // A configuration naming a group that does not exist.
    EXPECT_EQ(f.FindShapes(100, 100, image.data(), ShapeConfiguration{1, {7}}), 0);
}
