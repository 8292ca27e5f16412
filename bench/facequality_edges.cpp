// The local-scale-control edge detectors on the 300 x 360 canonical face
// (an MTFL photo warped by its annotated eyes to eyes at (90, 120) and
// (209, 120)), and single recursive filter passes.
#include <benchmark/benchmark.h>

#include <string>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/EdgeDetector.h"
#include "facequality/toolkit/ImageOps.h"
#include "tools/imageio/imageio.h"

namespace {

// Warps the colour photo once, on first call, to the canonical frame and keeps its luma; every
// benchmark in this file reads this same image.
const OMRA::ImageT<unsigned char>& CanonicalFace() {
    static const OMRA::ImageT<unsigned char> face = [] {
        imageio::Image src =
            imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 3);
        OMRA::ImagePlainT<unsigned char> view;
        // The decoded buffer is interleaved with 3 channels; the view lets FromInterleaved turn it
        // into a colour image for the warp.
        view.Wrap(src.pixels.data(), src.width, src.height, 3);
        OMRA::ImageT<OMRA::ColorRGB<OMRA::GREY8>> colour;
        colour.FromInterleaved(view);
        OMRA::CanonicalFace frame(120, 2);
        // Source eye centres in the photo's own pixels, the same four values the face-quality
        // benchmarks use.
        frame.SetEyes(107.25f, 108.75f, 147.75f, 113.25f);
        frame.sourceWidth = src.width;
        frame.sourceHeight = src.height;
        OMRA::ImageT<unsigned char> out;
        OMRA::WarpToCanonicalFaceLuma(colour, frame, out, 0);
        return out;
    }();
    return face;
}

// Times one detector type on the shared face. The crossing maps are cleared before each Detect, so
// every iteration starts from cleared maps.
template <class Detector>
void RunDetector(benchmark::State& state) {
    const OMRA::ImageT<unsigned char>& face = CanonicalFace();
    Detector d;
    d.SetSource(&face);
    for (auto _ : state) {
        d.ClearCrossingMaps();
        d.Detect(0);
        benchmark::DoNotOptimize(d.meanBlur);
    }
    // Face size and the edge count left by the last iteration.
    state.SetLabel(std::to_string(face.width) + " x " + std::to_string(face.height) +
                   ", edges " + std::to_string(d.edgeCount));
}

// The two detectors differ only in template, recursive filtering against kernel filtering, with
// the other template arguments the same. Process CPU time counts work on every thread, and
// UseRealTime reports wall time.
void BM_RecursiveDetector(benchmark::State& state) { RunDetector<OMRA::TEdgeDetectorLSC_IIR<unsigned char, float, 6>>(state); }
BENCHMARK(BM_RecursiveDetector)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_KernelDetector(benchmark::State& state) { RunDetector<OMRA::TEdgeDetectorLSC<unsigned char, float, 6>>(state); }
BENCHMARK(BM_KernelDetector)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One pass along rows or columns of the whole face at sigma 4.
void BM_RecursivePass(benchmark::State& state) {
    const OMRA::ImageT<unsigned char>& face = CanonicalFace();
    OMRA::GaussianIIRFilter<unsigned char, float> f;
    OMRA::ImageT<float> out;
    // A nonzero range(0) smooths along rows with SmoothX, zero along columns with SmoothY,
    // matching the labels.
    const bool alongX = state.range(0) != 0;
    for (auto _ : state) {
        if (alongX) {
            f.SmoothX(face, out, 4.0f);
        } else {
            f.SmoothY(face, out, 4.0f);
        }
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel(alongX ? "rows" : "columns");
}
BENCHMARK(BM_RecursivePass)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
