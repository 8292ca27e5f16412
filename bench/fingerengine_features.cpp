// Cost of feature stages 0..9 on a real finger image at the working
// resolution (FVC2002 DB1 101_1, 388 x 374 pixels at 500 dpi, resampled to
// 268 x 260), stage by stage, 0..6 together and 0..9 together. The singular-point chain
// and its core run once, outside the timing; each iteration restores the
// planes the stages read and rewrite (32, 112 and 128 at level 3, the
// gradient images and the saved gradients) before it runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "imageio/imageio.h"
#include "planedump/workingimage.h"

namespace {

const imageio::Image& workingImage() {
    static const imageio::Image image =
        planedump::resampled(imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/101_1.tif", 1),
                             planedump::scaleForDpi(500));
    return image;
}

// The planes left by the singular-point chain and its core that the feature
// stages read and, for some, rewrite or release.
struct Saved {
    int key;
    int level;
    std::vector<std::uint8_t> bytes;
};

struct Bench {
    std::unique_ptr<dy6t::Codex> engine;
    std::vector<Saved> saved;
    int singularCount = 0;
    dy6t::EngineRecord points[16] = {};
    std::uint16_t patternClass = 0;

    Bench() {
        const imageio::Image& g = workingImage();
        const int w = g.width / 4 * 4, h = g.height / 4 * 4;
        engine = std::make_unique<dy6t::Codex>();
        dy6t::Codex& e = *engine;
        e.setPlaneLimits(dy6t::CBase::kRunLimits);
        e.layoutLevels(w, h);
        e.setWindowToLevel(0);
        e.scanLetter = 'F';
        e.allocatePlaneBlock(true);
        e.allocateDerivativeBuffers();
        std::uint8_t* plane0 = e.getOrCreatePlane(0, 0);
        for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, g.row(y), static_cast<std::size_t>(w));
        planedump::stretchContrast(e, plane0, w * h);
        e.singularPointCore(1);
        singularCount = e.singularCount;
        std::memcpy(points, e.singularPoints, sizeof points);
        patternClass = e.patternClass;
        using namespace dy6t::plane;
        for (int key : {kBlockOrientation, kBlockCompanion, kBlockFlags}) keep(key, 3);
        for (int k = 0; k < 4; ++k) keep(kGradientFirst + k, 0);
        keep(kSavedGradientAngle, 0);
        keep(kSavedGradientMagnitude, 0);
    }
    void keep(int key, int level) {
        const std::uint8_t* p = engine->planeIfExists(key, level);
        saved.push_back({key, level, std::vector<std::uint8_t>(p, p + engine->level[level].size)});
    }
    // Back to the state right after the core: every feature plane released,
    // the kept planes restored with their original tags.
    void restore() {
        dy6t::Codex& e = *engine;
        e.releasePlanesFrom(10);
        for (const Saved& s : saved) {
            if (e.planeExists(s.key, s.level) < 0) {
                e.setLifetimeTag(s.key >= dy6t::plane::kSavedGradientAngle ? 7 : 2);
                e.getOrCreatePlane(s.key, s.level);
            }
            std::memcpy(e.planeIfExists(s.key, s.level), s.bytes.data(), s.bytes.size());
        }
        e.singularCount = singularCount;
        std::memcpy(e.singularPoints, points, sizeof points);
        e.patternClass = patternClass;
    }
};

// Stage `last` alone, the stages before it run outside the timing.
template <int Last>
void stage(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        state.PauseTiming();
        b.restore();
        if (Last > 0) b.engine->runFeatureStage(Last - 1, 1);
        state.ResumeTiming();
        b.engine->runFeatureStage(Last, 1);
    }
}

// Every stage up to the one that makes plane (Key, Level).
template <int Key, int Level>
void upTo(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        state.PauseTiming();
        b.restore();
        state.ResumeTiming();
        b.engine->requireFeaturePlane(Key, Level, 1);
    }
}

void allSeven(benchmark::State& state) { upTo<dy6t::plane::kPeriodFilterMean, 3>(state); }
void allTen(benchmark::State& state) { upTo<dy6t::plane::kEndNearFrame, 1>(state); }

BENCHMARK(stage<0>)->Name("SingularMarks")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<1>)->Name("OrientationSmoothing")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<2>)->Name("OrientationRefinement")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<3>)->Name("OrientationDeviation")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<4>)->Name("RidgeDistances")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<5>)->Name("RidgePeriod")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<6>)->Name("RidgeQuality")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<7>)->Name("Segmentation")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<8>)->Name("EnhancementAndRidgeMap")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<9>)->Name("Thinning")->Unit(benchmark::kMillisecond);
BENCHMARK(allSeven)->Name("Stages0To6")->Unit(benchmark::kMillisecond);
BENCHMARK(allTen)->Name("Stages0To9")->Unit(benchmark::kMillisecond);

}  // namespace
