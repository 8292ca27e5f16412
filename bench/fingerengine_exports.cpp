// The engine's exports as a host calls them, at the default search speed:
//   Process: DY6T_LITEprocess of one DB1_B image (388 x 374, 500 dpi) into a
//            native template, per image over the first ten images
//   Match:   DY6T_LITEmatch of two native templates (both matchers and the
//            fused score), per pair over the genuine and impostor pairs of
//            those ten images
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Dactyra6T.h"
#include "imageio/imageio.h"

namespace {

constexpr int kImages = 10;

struct Engine {
    EngineHandle* h = nullptr;
    Engine() { DY6T_LITEinitSDK(&h); }
    ~Engine() { DY6T_LITEcloseSDK(&h); }
};

const std::vector<imageio::Image>& images() {
    static const std::vector<imageio::Image> all = [] {
        std::vector<imageio::Image> out;
        const std::string folder = std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/";
        for (int finger = 101; finger <= 102; ++finger)
            for (int k = 1; k <= 5; ++k)
                out.push_back(imageio::read(folder + std::to_string(finger) + "_" + std::to_string(k) + ".tif", 1));
        return out;
    }();
    return all;
}

void Process(benchmark::State& state) {
    Engine e;
    const auto& imgs = images();
    std::vector<unsigned char> out(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 0)));
    std::size_t i = 0;
    for (auto _ : state) {
        const imageio::Image& img = imgs[i++ % imgs.size()];
        int size = 0;
        unsigned char quality = 0;
        if (DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, 1, 0, 0, out.data(), &size,
                             &quality) != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Process)->Unit(benchmark::kMillisecond);

void Match(benchmark::State& state) {
    Engine e;
    const auto& imgs = images();
    const int capacity = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 0);
    std::vector<std::vector<unsigned char>> templates;
    for (const imageio::Image& img : imgs) {
        templates.emplace_back(static_cast<std::size_t>(capacity));
        int size = 0;
        unsigned char quality = 0;
        if (DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, 1, 0, 0, templates.back().data(),
                             &size, &quality) != 0) {
            state.SkipWithError("extraction failed");
            return;
        }
    }
    std::size_t pair = 0;
    const std::size_t n = templates.size();
    for (auto _ : state) {
        const std::size_t a = pair % n, b = (pair / n + a + 1) % n;
        ++pair;
        int context = 0, raw = 0;
        float score = 0;
        DY6T_LITEmatch(e.h, templates[a].data(), 0, templates[b].data(), 0, &context, &raw, &score);
        benchmark::DoNotOptimize(score);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Match)->Unit(benchmark::kMicrosecond);

}  // namespace
