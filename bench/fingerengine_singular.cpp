// Cost of the singular-point chain and its core on a real finger image at
// the working resolution (an FVC2002 image of 388 x 374 pixels at 500 dpi,
// resampled to 268 x 260), stage by stage and as a whole.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "fingerengine/extraction/Codex.h"
#include "imageio/imageio.h"
#include "planedump/workingimage.h"

namespace {

const imageio::Image& workingImage() {
    // A function-local static, so the file is read and resampled once, on the first call, and
    // every engine made afterwards copies the same image.
    static const imageio::Image image =
        planedump::resampled(imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/101_1.tif", 1),
                             planedump::scaleForDpi(500));
    return image;
}

std::unique_ptr<dy6t::Codex> makeEngine() {
    const imageio::Image& g = workingImage();
    // Rounds both sides down to a multiple of 4; a width of 270 becomes 268.
    const int w = g.width / 4 * 4, h = g.height / 4 * 4;
    auto e = std::make_unique<dy6t::Codex>();
    e->setPlaneLimits(dy6t::CBase::kRunLimits);
    e->layoutLevels(w, h);
    e->setWindowToLevel(0);
    e->allocatePlaneBlock(true);
    e->allocateDerivativeBuffers();
    std::uint8_t* plane0 = e->getOrCreatePlane(0, 0);
    // Copies row by row, taking only the first w bytes of each source row. This drops the columns
    // cut by the rounding, so the plane rows are exactly w wide.
    for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, g.row(y), static_cast<std::size_t>(w));
    // The contrast stretch runs once on the whole plane, outside any timing.
    planedump::stretchContrast(*e, plane0, w * h);
    return e;
}

// Runs stage `last` with every stage before it done outside the timing.
template <void (*Before)(dy6t::Codex&), void (*Stage)(dy6t::Codex&)>
void stage(benchmark::State& state) {
    // One engine per benchmark, made outside the timed loop.
    auto e = makeEngine();
    for (auto _ : state) {
        // Before runs with the timer paused on every iteration, so each timed Stage starts from
        // freshly prepared planes and only the stage itself is counted.
        state.PauseTiming();
        Before(*e);
        state.ResumeTiming();
        Stage(*e);
    }
}

// The Before of the runs that need no preparation outside the timing.
void nothing(dy6t::Codex&) {}
void gradients(dy6t::Codex& e) { e.computeGradients(); }
void orientation(dy6t::Codex& e) { e.estimateBlockOrientation(); }
void clipping(dy6t::Codex& e) { e.clipStrengthPeaks(); }
void region(dy6t::Codex& e) { e.markReliableBlocks(); }
void singular(dy6t::Codex& e) { e.findSingularPoints(1); }
void pyramid(dy6t::Codex& e) { e.buildOrientationPyramid(1); }
// Paired with nothing, so the plane release and the whole core call fall inside the timing.
void core(dy6t::Codex& e) {
    e.releasePlanesFrom(2);
    e.singularPointCore(1);
}

// Name replaces the template-spelled name in the report; the registrations follow the order of the
// chain.
BENCHMARK(stage<nothing, gradients>)->Name("DirectionalGradients")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<gradients, orientation>)->Name("BlockOrientation")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<orientation, clipping>)->Name("StrengthClipping")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<clipping, region>)->Name("ReliableRegion")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<region, singular>)->Name("SingularPoints")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<singular, pyramid>)->Name("OrientationPyramid")->Unit(benchmark::kMillisecond);
BENCHMARK(stage<nothing, core>)->Name("WholeChainAndCore")->Unit(benchmark::kMillisecond);

}  // namespace
