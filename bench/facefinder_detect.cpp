// The window face detector on a 640 x 480 grey photograph, as the finder's
// default mode drives it (whole image, cascade, frontal only, face sizes
// 51..430/1024, threshold 768) at scan step 1 and at the engine's default 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "imageio/imageio.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facedetect/Detection.h"

namespace {

// The first held-out negative, cropped or padded to 640 x 480, with an MTFL
// face pasted in so that the networks have something to find.
imageio::Image Photo() {
    const auto negs = facedata::Negatives(SDK_SHARED_DATA_DIR, true);
    const imageio::Image src = imageio::read(negs.front(), 1);
    imageio::Image img;
    img.width = 640;
    img.height = 480;
    img.channels = 1;
    img.pixels.assign(640 * 480, 128);
    for (int y = 0; y < std::min(480, src.height); ++y)
        std::copy(src.row(y), src.row(y) + std::min(640, src.width), img.row(y));
    const imageio::Image face =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 1);
    for (int y = 0; y < face.height && 100 + y < 480; ++y)
        std::copy(face.row(y), face.row(y) + face.width, img.row(100 + y) + 300);
    return img;
}

void BM_Detect640x480(benchmark::State& state) {
    const imageio::Image img = Photo();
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
