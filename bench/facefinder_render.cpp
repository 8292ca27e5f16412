// One software render of a real face at 640 x 480.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/FacePlacement.h"
#include "facefinder/SoftwareRenderer.h"
#include "imageio/imageio.h"

namespace {

void BM_SoftwareRender640x480(benchmark::State& state) {
    // A frontal MTFL face with its annotated eyes (lfw_5590/Aaron_Eckhart_0001).
    const imageio::Image photo =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 1);
    const Halvern::FittingResult fit = Halvern::placeFaceByEyes(HvnVemloPoint{107, 109}, HvnVemloPoint{148, 113});
    Halvern::CandideX mesh;
    mesh.Deform(fit.parameters);
    Halvern::RenderRecord record;
    record.width = 640;
    record.height = 480;
    record.yaw = static_cast<double>(state.range(0));
    std::vector<std::uint8_t> out(640 * 480);
    Halvern::FaceGeometry geometry;
    for (auto _ : state) {
        Halvern::renderSoftware(record, geometry, photo.pixels.data(), photo.width, photo.height, mesh, fit.vertices,
                                out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_SoftwareRender640x480)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
