// FaceFinder::FindFaces on a 640 x 480 group photograph with 38 faces of 10 to
// 30 pixels between the eyes (tools/detectortrain/FaceData.h composes it from
// held-out images only), in mode 3 at its defaults and with the small-face
// settings: the smallest minimum face size (setting 1 = 1) and the largest
// maximum (setting 2 = 1024). Both report up to 64 faces (setting 0), so the
// counters say how many faces each finds (both eye landmarks within 0.15 of
// the eye distance) and how many it reports in all.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"
#include "tools/detectortrain/FaceData.h"

namespace {

void BM_FindSmallFaces(benchmark::State& state) {
    std::vector<std::array<double, 4>> eyes;
    const imageio::Image img = facedata::GroupPhoto(SDK_SHARED_DATA_DIR, &eyes);
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> finder(Halvern::FaceFinder::New(code));
    const bool small = state.range(0) == 1;
    if (!finder || finder->SetMode(HvnFaceFinderMode::WholeImage) != HvnVemloOk ||
        finder->SetSetting(HvnFaceFinderSetting::MaxFaces, 64) != HvnVemloOk ||
        (small && (finder->SetSetting(HvnFaceFinderSetting::MinFaceSize, 1) != HvnVemloOk ||
                   finder->SetSetting(HvnFaceFinderSetting::MaxFaceSize, 1024) != HvnVemloOk))) {
        state.SkipWithError("no finder");
        return;
    }
    std::vector<Halvern::Face2D> faces(64);
    const HvnVemloGrayImage image{const_cast<unsigned char*>(img.pixels.data()), img.width, img.height};
    int count = 0;
    for (auto _ : state) {
        finder->FindFaces(image, count, faces.data());
        benchmark::DoNotOptimize(count);
    }
    int found = 0;
    for (const auto& e : eyes) {
        const double d = std::hypot(e[2] - e[0], e[3] - e[1]);
        for (int i = 0; i < count; ++i) {
            HvnVemloPoint p[2];
            faces[i].GetLandmark(HvnVemloLandmark::LeftEyeCentre, p[0]);
            faces[i].GetLandmark(HvnVemloLandmark::RightEyeCentre, p[1]);
            if (std::hypot(p[0].x - e[0], p[0].y - e[1]) <= 0.15 * d &&
                std::hypot(p[1].x - e[2], p[1].y - e[3]) <= 0.15 * d) {
                ++found;
                break;
            }
        }
    }
    state.counters["found"] = found;
    state.counters["reported"] = count;
}
BENCHMARK(BM_FindSmallFaces)
    ->ArgName("small")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
