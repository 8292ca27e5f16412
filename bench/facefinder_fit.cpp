// FitFace of one real face (the annotated lfw_5590/Aaron_Eckhart_0001 photo
// with its eight true landmarks), with the nose base fixed (0) and searched (1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"

namespace {

// Times FitFace alone. The Face2D is built from the annotated landmarks rather than from a
// detection, and range(0) is passed as the SearchNoseBase setting.
void BM_FitFace(benchmark::State& state) {
    const std::string data = SDK_SHARED_DATA_DIR;
    facetruth::MtflFace face;
    // Scans every training face and keeps the last one whose name contains the photo's name; this
    // and all setup before the loop run once, outside the timing.
    for (const facetruth::MtflFace& f : facetruth::readTrainingFaces(data))
        if (f.name.find("Aaron_Eckhart_0001") != std::string::npos) face = f;
    const imageio::Image photo = imageio::read(face.path, 1);
    const facetruth::Landmarks l = facetruth::truthLandmarks(face, facetruth::placeMesh(face.pts));
    HvnVemloPoint pts[8];
    int scores[8] = {};
    for (int i = 0; i < 8; ++i)
        pts[i] = {static_cast<int>(std::lround(l[i][0])), static_cast<int>(std::lround(l[i][1]))};
    // The rectangle spans the whole photo, the pose is zero in all three angles, and all eight
    // scores stay zero.
    const Halvern::Face2D found(0, HvnVemloRectangle{0, 0, photo.width, photo.height}, 8, scores, pts,
                                HvnFacePose{0, 0, 0});
    HvnVemloCode code;
    std::unique_ptr<Halvern::FaceFitter> fitter(Halvern::FaceFitter::New(code));
    fitter->SetSetting(HvnFaceFitterSetting::SearchNoseBase, static_cast<int>(state.range(0)));
    const HvnVemloGrayImage image{const_cast<unsigned char*>(photo.pixels.data()), photo.width, photo.height};
    Halvern::Face3D fitted;
    for (auto _ : state) {
        // Each iteration refits into the same Face3D; passing its fitting score to DoNotOptimize
        // keeps the call from being dropped.
        fitter->FitFace(image, found, fitted);
        benchmark::DoNotOptimize(fitted.GetFittingScore());
    }
}
BENCHMARK(BM_FitFace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
