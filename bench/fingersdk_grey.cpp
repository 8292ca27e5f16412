// Grey pixels of an image object the size of an optical finger scan: the full
// conversion per bit depth (the record is marked changed before each call) and
// the cached hand-out that every later call of the SDK gets.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "fingersdk/ImageGrey.h"

namespace {

constexpr int kWidth = 388, kHeight = 374;

std::vector<std::uint8_t> pixels(int channels) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * channels);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    return p;
}

void convert(benchmark::State& state) {
    const int bitCount = static_cast<int>(state.range(0));
    const int channels = bitCount == 8 ? 1 : 3;
    const auto p = pixels(channels);
    platform::ImageRecord image(p.data(), kWidth, kHeight, channels, platform::RowOrder::BottomUp, bitCount);
    for (auto _ : state) {
        image.markChanged();
        platform::Variant out;
        if (!getGreyPixels(&image, &out)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(out.array->data);
        releaseGreyPixels(&image, &out);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(convert)->Arg(8)->Arg(24)->Arg(32);

void cached(benchmark::State& state) {
    const auto p = pixels(3);
    platform::ImageRecord image(p.data(), kWidth, kHeight, 3);
    for (auto _ : state) {
        platform::Variant out;
        getGreyPixels(&image, &out);
        benchmark::DoNotOptimize(out.array);
        releaseGreyPixels(&image, &out);
    }
}
BENCHMARK(cached);

}  // namespace
