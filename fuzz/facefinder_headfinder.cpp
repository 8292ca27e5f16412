// Arbitrary settings, sizes, regions and pixels for the head finder, and
// arbitrary control points and edge lists for the shape registry and the
// voting: whatever the numbers, nothing may read or write outside its arrays
// or overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "facefinder/HeadFinder.h"
#include "fuzz/FuzzReader.h"

using fuzzinput::Reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};

    // A shape of arbitrary control points voting with arbitrary edge points.
    {
        Halvern::CHoughInt hough;
        Halvern::HermitePoint points[4];
        const int count = in.small(5) - 1;
        for (auto& p : points) p = {in.real(), in.real(), in.real(), in.real()};
        const float spacing = in.real(), b = in.real(), c = in.real(), d = in.real();
        if (hough.AddShape(points, count, spacing, b, c, d) == 0) {
            const int group[1] = {0};
            hough.AddShapeGroup(group, 1);
            hough.minRadius = in.next();
            hough.maxRadius = in.next();
            hough.scaleCount = in.small(8);
            hough.minScore = in.next();
            hough.maxDetections = in.small(6) - 1;
            hough.mergeDistanceFactor = in.next();
            hough.mergeRadiusFactor = in.next();
            std::vector<Halvern::HoughEdgePoint> edges(static_cast<std::size_t>(in.small(32) - 1));
            const int w = in.small(64), h = in.small(64);
            for (auto& e : edges) e = {in.next(), in.next(), in.next()};
            const Halvern::ShapeConfiguration configuration{1, {0}};
            hough.VoteAndDetect(edges.data(), static_cast<int>(edges.size()), w, h, configuration);
        }
    }

    // The head finder on an arbitrary small image.
    Halvern::CHead2KInt heads;
    const int w = in.small(96), h = in.small(96);
    const int minSize = in.next(), maxSize = in.next();
    heads.autoStep = in.small(2) - 1;
    heads.autoScaleCount = in.small(2) - 1;
    heads.SetReductionStep(in.next());
    heads.SetScaleCount(in.small(16));
    heads.scaleCountOffset = in.small(64) - 33;
    heads.stepIncrement = in.small(2) - 1;
    heads.maxCandidates = in.small(8) - 1;
    heads.minScoreX10 = in.next();
    heads.mergeFlag = in.small(2) - 1;
    heads.configurationIndex = in.next();
    heads.outlineFlag = in.small(2) - 1;
    heads.roiFlag = in.small(2) - 1;
    heads.roi = {in.next(), in.next(), in.next(), in.next()};
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = in.size ? in.data[i % in.size] : static_cast<std::uint8_t>(i);
    heads.FindHeads(maxSize, w, image.data(), h, minSize);
    return 0;
}
