// The canonical-face warp per interpolation kernel (one 180 x 252 frame from
// a 640 x 480 photo-sized source), and the direct 2-D filter per kernel size.
#include <random>

#include <benchmark/benchmark.h>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/Kernels.h"

namespace {

// Fills a single-channel w x h image with bytes from a generator with a fixed seed (1), so every
// run and both benchmarks get the same input; the cast keeps only the low 8 bits of each draw.
OMRA::ImageT<unsigned char> Noise(int w, int h) {
    std::mt19937 rng(1);
    OMRA::ImageT<unsigned char> im;
    im.Create(1, w, h);
    for (int i = 0; i < im.count; ++i) im.data[i] = static_cast<unsigned char>(rng());
    return im;
}

// Each iteration warps the whole 640 x 480 noise source into the frame and reuses dst. The
// argument sets frame.interpolation to 1, 2 or 3. Items count output pixels (frame.width *
// frame.height), not source pixels.
void BM_WarpToCanonicalFace(benchmark::State& state) {
    const OMRA::ImageT<unsigned char> src = Noise(640, 480);
    OMRA::CanonicalFace frame(90, OMRA::CanonicalFace::kCustomLayout);
    frame.interpolation = static_cast<int>(state.range(0));
    frame.SetEyes(280.0f, 220.0f, 372.0f, 236.0f);
    OMRA::ImageT<unsigned char> dst;
    for (auto _ : state) {
        OMRA::WarpToCanonicalFace(dst, frame, src);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * frame.width * frame.height);
}
BENCHMARK(BM_WarpToCanonicalFace)->Arg(1)->Arg(2)->Arg(3);

// The kernel is an n x n Gaussian with sigma n / 3; n = 7, for example, gives about 2.33. Each
// iteration filters the whole 256 x 256 source into a reused dst, so items are 65536 source pixels
// per iteration.
void BM_Correlate2D(benchmark::State& state) {
    OMRA::ImageT<unsigned char> src = Noise(256, 256);
    const int n = static_cast<int>(state.range(0));
    OMRA::ImageT<float> kernel;
    kernel.Create(1, n, n, 1.0f);
    kernel.SetGaussian2D(n / 3.0f);
    OMRA::ImageT<float> dst;
    for (auto _ : state) {
        OMRA::Correlate2D(kernel, src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * src.count);
}
BENCHMARK(BM_Correlate2D)->Arg(3)->Arg(7)->Arg(15);

}  // namespace
