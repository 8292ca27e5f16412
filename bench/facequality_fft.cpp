// Our complex 2-D transform against FFTW's (estimate plan, reference only) on
// square grids from 64 x 64 to 1024 x 1024. Each benchmark reports the time of one
// forward transform; compare the pairs (BM_OurFFT2D/n against BM_FftwFFT2D/n) for
// the ratio. Tables and the column work area are kept between iterations, as the
// spectrum code's callers would.
#include <benchmark/benchmark.h>
#include <fftw3.h>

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
    std::vector<float> data = randomGrid(n);
    std::vector<float*> rows(n);
    for (int r = 0; r < n; ++r) rows[r] = data.data() + 2 * size_t(r) * n;
    std::vector<int> bits(OMRA::FFTBitReversalTableLength(n, n), 0);
    std::vector<float> twiddles(OMRA::FFTTwiddleTableLength(n, n));
    std::vector<float> work(OMRA::FFTWorkLength(n, 2 * n));
    for (auto _ : state) {
        OMRA::ComplexFFT2D(n, 2 * n, -1, rows.data(), work.data(), bits.data(), twiddles.data(),
                           int(bits.size()), int(twiddles.size()), int(work.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

void BM_FftwFFT2D(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<float> data = randomGrid(n);
    auto* buffer = reinterpret_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n * n));
    std::copy(data.begin(), data.end(), reinterpret_cast<float*>(buffer));
    fftwf_plan plan = fftwf_plan_dft_2d(n, n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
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
