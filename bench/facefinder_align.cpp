// The landmark aligner on a real face: full alignment per pose class, eyes
// only, and one template evaluation.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "facefinder/LandmarkAligner.h"
#include "facefinder/LandmarkPatch.h"
#include "imageio/imageio.h"

namespace {

using namespace Halvern;

// A frontal MTFL face (lfw_5590/Aaron_Eckhart_0001, eyes near (107, 109) and
// (148, 113)) and a rectangle around it.
const imageio::Image& photo() {
    static const imageio::Image image =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 1);
    return image;
}

SPositionVEML2 face(int yaw) {
    SPositionVEML2 c;
    c.Reset();
    c.left = 95;
    c.top = 98;
    c.right = 162;
    c.bottom = 165;
    c.yawIndex = yaw;
    return c;
}

void BM_Align(benchmark::State& state) {
    const imageio::Image& image = photo();
    auto aligner = std::make_unique<CVEMLAligner>(nullptr);
    aligner->eyesOnly = state.range(1) ? 1 : 0;
    int scores[8];
    for (auto _ : state) {
        SPositionVEML2 c = face(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(aligner->Align(image.pixels.data(), image.width, image.height, scores, c));
    }
}
// Yaw (90 frontal, 120 turned, 160 profile, 60 mirrored), eyes only.
BENCHMARK(BM_Align)->Args({90, 0})->Args({120, 0})->Args({160, 0})->Args({60, 0})->Args({90, 1})->Unit(benchmark::kMillisecond);

void BM_EvaluateTemplate(benchmark::State& state) {
    std::mt19937 rng(1);
    std::int16_t inputs[landmarks::kInputCount];
    for (auto& v : inputs) v = static_cast<std::int16_t>(static_cast<int>(rng() % 2048) - 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(landmarks::EvaluateTemplate(landmarks::LandmarkTemplates(), inputs));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EvaluateTemplate);

}  // namespace
