// The window face detector on a 640 x 480 grey photograph, as the finder's
// default mode drives it (whole image, cascade, frontal only, face sizes
// 51..430/1024, threshold 768) at scan step 1 and at the engine's default 2.
#include <benchmark/benchmark.h>

#include "imageio/imageio.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facedetect/Detection.h"

namespace {

void BM_Detect640x480(benchmark::State& state) {
    const imageio::Image img = facedata::CompositePhoto(SDK_SHARED_DATA_DIR);
    facedetect::SearchSettings settings;
    settings.step = static_cast<int>(state.range(0));
    Halvern::CDetectVEMLInt det;
    std::size_t found = 0;
    for (auto _ : state) {
        const facedetect::Result r = facedetect::Detect(det, settings, img);
        found = r.faces.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["detections"] = static_cast<double>(found);
}
BENCHMARK(BM_Detect640x480)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
