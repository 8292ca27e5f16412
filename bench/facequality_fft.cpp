// Our complex 2-D transform against FFTW's measured plan (reference only) on
// square grids from 64 x 64 to 1024 x 1024. Each benchmark reports the time of
// one forward transform of fresh input: the same random grid is copied in
// before every iteration with the clock stopped (transforming the output again
// and again would soon overflow to inf and NaN, which no caller sees). FFTW
// plans once, with FFTW_MEASURE, before timing starts; our tables and column
// work area are likewise kept between iterations, as the spectrum code's
// callers would. Compare BM_OurFFT2D/n with BM_FftwFFT2D/n for the ratio.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "facequality/toolkit/ComplexFFT2D.h"

namespace {

std::vector<float> randomGrid(int n) {
    std::vector<float> v(2 * size_t(n) * n);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& x : v) x = dist(gen);
    return v;
}

void BM_OurFFT2D(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> input = randomGrid(n);
    std::vector<float> data(input.size());
    std::vector<float*> rows(n);
    for (int r = 0; r < n; ++r) rows[r] = data.data() + 2 * size_t(r) * n;
    std::vector<int> bits(OMRA::FFTBitReversalTableLength(n, n), 0);
    std::vector<float> twiddles(OMRA::FFTTwiddleTableLength(n, n));
    std::vector<float> work(OMRA::FFTWorkLength(n, 2 * n));
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(input.begin(), input.end(), data.begin());
        state.ResumeTiming();
        OMRA::ComplexFFT2D(n, 2 * n, -1, rows.data(), work.data(), bits.data(), twiddles.data(),
                           int(bits.size()), int(twiddles.size()), int(work.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

void BM_FftwFFT2D(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> input = randomGrid(n);
    auto* buffer = reinterpret_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n * n));
    // Measuring overwrites the buffer, so the plan is made before the input goes in.
    fftwf_plan plan = fftwf_plan_dft_2d(n, n, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
    float* values = reinterpret_cast<float*>(buffer);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(input.begin(), input.end(), values);
        state.ResumeTiming();
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(buffer);
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

}  // namespace

BENCHMARK(BM_OurFFT2D)->RangeMultiplier(2)->Range(64, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwFFT2D)->RangeMultiplier(2)->Range(64, 1024)->Unit(benchmark::kMicrosecond);
