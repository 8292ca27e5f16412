// The feature classes on the bank's cut sizes: one compare of a reference
// window with a probe window (vector and scalar inner product), one transform
// of a cut, and the canonical resampling of a photo-sized face to 60 x 65.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureClasses.h"
#include "facequality/quality/FeatureFilter.h"

namespace {

BImage<float> Noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 255.0f);
    BImage<float> image(w, h);
    float* p = image.writable();
    for (int i = 0; i < image.count(); ++i) p[i] = u(rng);
    return image;
}

// Window w x h with margin m (the bank's base-12 features have 3, base-30 ones 5).
Torv::FeatureGeometry Geometry(const benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int m = static_cast<int>(state.range(2));
    return {m == 3 ? 12 : 30, w, h, m, m, 2, -w / 2, 0, false};
}

Torv::FeatureImages Value(const Torv::FeatureGeometry& g, unsigned seed, bool reference) {
    Torv::FeatureImages images{ConvertToFixed16(Noise(g.width + 2 * g.marginX, g.height + 2 * g.marginY, seed), !reference)};
    Torv::CFeatureComparatorCorrelation(&g).computeRunningSums(images, reference);
    return images;
}

void BM_FeatureCompare(benchmark::State& state) {
    const Torv::FeatureGeometry g = Geometry(state);
    const Torv::CFeatureComparatorCorrelation cmp(&g);
    const Torv::FeatureImages ref = Value(g, 1, true), probe = Value(g, 2, false);
    const Torv::FeatureOffset centre{g.marginX, g.marginY};
    Torv::FeatureOffset at{1, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmp.compare(ref, at, probe, centre));
        at.x = at.x == 1 ? 3 : 1;
    }
}
BENCHMARK(BM_FeatureCompare)->Args({24, 25, 3})->Args({24, 10, 3})->Args({8, 15, 3})->Args({36, 15, 5})->Args({20, 25, 5});

void BM_FeatureInnerProductScalar(benchmark::State& state) {
    const Torv::FeatureGeometry g = Geometry(state);
    const Torv::FeatureImages ref = Value(g, 1, true), probe = Value(g, 2, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(Torv::FeatureInnerProductScalar(ref[0], 1, 1, probe[0], g.marginX, g.marginY, g.width, g.height));
}
BENCHMARK(BM_FeatureInnerProductScalar)->Args({24, 25, 3})->Args({36, 15, 5});

// Filter settings 1 (weighted, base 12, scale 2) and 5 (base 30, scale 1) on
// cuts of feature 0 and feature 14 with the default margins.
void BM_FeatureTransform(benchmark::State& state) {
    const bool base30 = state.range(0) == 30;
    const Torv::FeatureGeometry g = base30 ? Torv::FeatureGeometry{30, 36, 15, 5, 5, 2, -18, 27, false}
                                           : Torv::FeatureGeometry{12, 24, 25, 3, 3, 2, -12, -6, false};
    const int scale = base30 ? 1 : 2;
    Torv::CFeatureTransformatorConvolve filter =
        base30 ? Torv::CFeatureTransformatorConvolve(1, 1, 0.45f, 0.45f, 13, 1, &g, false)
               : Torv::CFeatureTransformatorConvolve(0, 1, 0.5f, 0.5f, 10, 1, &g, true);
    const BImage<float> cut = Noise(scale * (g.width + 2 * g.marginX), scale * (g.height + 2 * g.marginY), 3);
    std::vector<BImage<float>> out;
    for (auto _ : state) {
        filter.transform(out, cut, scale);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetLabel(std::to_string(cut.width()) + " x " + std::to_string(cut.height()));
}
BENCHMARK(BM_FeatureTransform)->Arg(30)->Arg(12);

void BM_MakeCanonicalImageT(benchmark::State& state) {
    std::mt19937 rng(4);
    std::vector<unsigned char> photo(250 * 250);
    for (unsigned char& p : photo) p = static_cast<unsigned char>(rng());
    BImage<float> face;
    for (auto _ : state) {
        makeCanonicalImageT(photo.data(), 250, 250, face, 60, 65, 15, 15, 30, 107, 108, 147, 113);
        benchmark::DoNotOptimize(face.data());
    }
}
BENCHMARK(BM_MakeCanonicalImageT);

}  // namespace
