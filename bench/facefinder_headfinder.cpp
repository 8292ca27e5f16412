// The shape finder on a 640 x 480 photograph (a face-free one of the data set) with the finder's default head
// search: sizes 51..430 x1024 of the shorter side (23..201 pixels), derived
// step 5 and 12 head sizes, configuration 3 (outlines 1, 2 and the crown and
// chin arcs).
#include <benchmark/benchmark.h>

#include <string>

#include "facefinder/HeadFinder.h"
#include "imageio/imageio.h"

namespace {

void BM_FindShapes640x480(benchmark::State& state) {
    const imageio::Image photo =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/negatives/UMD_001.jpg", 1);
    Halvern::CHead2KInt heads;
    const int side = photo.width < photo.height ? photo.width : photo.height;
    // Sets the shape finder up as a search does.
    heads.FindHeads(side * 430 >> 10, photo.width, photo.pixels.data(), photo.height, side * 51 >> 10);
    Halvern::CShapeFinderInt& shapes = heads.ShapeFinder();
    const Halvern::ShapeConfiguration& configuration = heads.Configuration(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(shapes.FindShapes(photo.height, photo.width, photo.pixels.data(), configuration));
    }
    state.counters["edges"] = static_cast<double>(shapes.canny.Edges().size());
    state.counters["step"] = shapes.reductionStep;
    state.counters["sizes"] = shapes.scaleCount;
}
BENCHMARK(BM_FindShapes640x480)->Unit(benchmark::kMillisecond);

void BM_FindHeads640x480(benchmark::State& state) {
    const imageio::Image photo =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/negatives/UMD_001.jpg", 1);
    Halvern::CHead2KInt heads;
    const int side = photo.width < photo.height ? photo.width : photo.height;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            heads.FindHeads(side * 430 >> 10, photo.width, photo.pixels.data(), photo.height, side * 51 >> 10));
    }
}
BENCHMARK(BM_FindHeads640x480)->Unit(benchmark::kMillisecond);

}  // namespace
