// Cost of one whole extraction: bitmap intake, the singular-point and feature
// chains and the template, per image over the 80 images of FVC2002 DB1_B at
// 500 dpi, one thread (the median over the images is the figure to read).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"

namespace {

const std::vector<std::vector<std::uint8_t>>& bitmaps() {
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::string> paths;
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B"))
            if (e.path().extension() == ".tif") paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end());
        std::vector<std::vector<std::uint8_t>> out;
        for (const std::string& p : paths) out.push_back(planedump::bitmapOf(imageio::read(p, 1), 500));
        return out;
    }();
    return all;
}

void BM_ExtractImage(benchmark::State& state) {
    const auto& dib = bitmaps()[static_cast<std::size_t>(state.range(0))];
    dy6t::ExtractionHolder holder;
    std::vector<std::uint8_t> payload(16376);
    for (auto _ : state) {
        dy6t::ImageInputEntry in{1, dib.data(), dib.size()};
        dy6t::ImageOutputEntry out{0, payload.data()};
        benchmark::DoNotOptimize(holder.run(1, &in, &out));
    }
}
BENCHMARK(BM_ExtractImage)->DenseRange(0, 79)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
