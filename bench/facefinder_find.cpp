// FaceFinder::FindFaces on a 640 x 480 grey photograph with one face, in each
// of the four modes (3 is the default), on the calling thread.
#include <benchmark/benchmark.h>

#include <memory>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"
#include "tools/detectortrain/FaceData.h"

namespace {

void BM_FindFaces640x480(benchmark::State& state) {
    imageio::Image img = facedata::CompositePhoto(SDK_SHARED_DATA_DIR);
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> finder(Halvern::FaceFinder::New(code));
    if (!finder || finder->SetMode(static_cast<HvnFaceFinderMode::Enum>(state.range(0))) != HvnVemloOk) {
        state.SkipWithError("no finder");
        return;
    }
    Halvern::Face2D faces[1];
    const HvnVemloGrayImage image{img.pixels.data(), img.width, img.height};
    int count = 0;
    for (auto _ : state) {
        finder->FindFaces(image, count, faces);
        benchmark::DoNotOptimize(count);
    }
    state.counters["faces"] = count;
    state.counters["checks"] = count ? faces[0].GetcheckFaceScore() : 0;
}
BENCHMARK(BM_FindFaces640x480)
    ->ArgName("mode")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
