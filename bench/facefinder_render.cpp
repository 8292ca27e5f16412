// One software render of a real face at 640 x 480.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/FaceFitEngine.h"
#include "facefinder/SoftwareRenderer.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"

namespace {

// Fits the model once from true landmarks and deforms the mesh with the fitted parameters, then
// times only renderSoftware into a fixed 640 x 480 grey buffer; range(0) is the record's yaw, 0 or
// 30.
void BM_SoftwareRender640x480(benchmark::State& state) {
    // A frontal MTFL face (lfw_5590/Aaron_Eckhart_0001) fitted from its true landmarks.
    facetruth::MtflFace face;
    for (const facetruth::MtflFace& f : facetruth::readTrainingFaces(SDK_SHARED_DATA_DIR))
        if (f.name.find("Aaron_Eckhart_0001") != std::string::npos) face = f;
    const imageio::Image photo = imageio::read(face.path, 1);
    const facetruth::Landmarks l = facetruth::truthLandmarks(face, facetruth::placeMesh(face.pts));
    std::int32_t landmarks[8][2];
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 2; ++a) landmarks[i][a] = static_cast<std::int32_t>(l[i][a] + 0.5);
    Halvern::FittingResult fit;
    Halvern::FaceFitEngine engine;
    // FitModel's result supplies fit.parameters for deforming the mesh and fit.vertices for the
    // renderer.
    engine.FitModel(photo.pixels.data(), photo.width, photo.height, landmarks, fit, 1);
    Halvern::CandideX mesh;
    mesh.Deform(fit.parameters);
    Halvern::RenderRecord record;
    record.width = 640;
    record.height = 480;
    record.yaw = static_cast<double>(state.range(0));
    // One byte per output pixel, 640 * 480 = 307200 bytes, reused by every iteration.
    std::vector<std::uint8_t> out(640 * 480);
    Halvern::FaceGeometry geometry;
    for (auto _ : state) {
        Halvern::renderSoftware(record, geometry, photo.pixels.data(), photo.width, photo.height, mesh, fit.vertices,
                                out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts output pixels as items, so the report gives pixels per second: 307200 per iteration.
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_SoftwareRender640x480)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
