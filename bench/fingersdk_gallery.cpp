// A minutiae object's gallery of 100 enrolled templates: the resident memory
// it adds (every entry owns an engine instance) and the time one probe takes
// against all of them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fingersdk/FingerClasses.h"
#include "imageio/imageio.h"

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::vector<std::uint8_t> nativeOf(fingersdk::CDactyra6Minutia& m, const char* name) {
    const imageio::Image grey =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/" + name, 1);
    std::vector<std::uint8_t> t(static_cast<std::size_t>(m.Size()));
    fingersdk::FingerImage img{grey.pixels.data(), grey.width, grey.height, 500, 1, 1};
    if (!m.ExtractFromImage(img, t.data(), 0)) t.clear();
    return t;
}

void gallery100(benchmark::State& state) {
    fingersdk::CDactyra6Minutia m;
    const std::vector<std::uint8_t> reference = nativeOf(m, "101_1.tif"), probe = nativeOf(m, "101_2.tif");
    if (reference.empty() || probe.empty()) {
        state.SkipWithError("extraction failed");
        return;
    }
    const long before = residentKiB();
    for (int k = 1; k <= 100; ++k)
        if (!m.EnrolNative(k, 1, reference.data(), 1, true)) {
            state.SkipWithError("enrolment failed");
            return;
        }
    const long after = residentKiB();
    for (auto _ : state) benchmark::DoNotOptimize(m.MatchGallery(probe.data(), 0));
    state.counters["resident_MiB_for_100"] = double(after - before) / 1024.0;
}
BENCHMARK(gallery100)->Unit(benchmark::kMillisecond);

}  // namespace
