// A minutiae object's gallery of 100 enrolled templates: the memory it adds
// (every entry owns an engine instance) and the time one probe takes against
// all of them.
//
// Counters:
//   heap_MiB_for_100      heap bytes the 100 entries hold, from the
//                         allocator's own count: the same on every run.
//   resident_MiB_for_100  resident growth while the first gallery of the
//                         process is enrolled. Google Benchmark calls this
//                         function several times while it settles the number
//                         of iterations, each time with a new gallery, and a
//                         later gallery reuses pages an earlier one freed: its
//                         resident growth depends on how many came before
//                         (which depends on timing), so only the first counts.
//                         Most of an entry's heap is buffers that an entry
//                         which never extracts does not touch: resident growth
//                         stays well below the heap figure.
#include <malloc.h>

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

std::size_t heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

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
    static double firstResidentMiB = -1;
    const long before = residentKiB();
    const std::size_t heapBefore = heapBytes();
    for (int k = 1; k <= 100; ++k)
        if (!m.EnrolNative(k, 1, reference.data(), 1, true)) {
            state.SkipWithError("enrolment failed");
            return;
        }
    const std::size_t heapAfter = heapBytes();
    const long after = residentKiB();
    if (firstResidentMiB < 0) firstResidentMiB = double(after - before) / 1024.0;
    for (auto _ : state) benchmark::DoNotOptimize(m.MatchGallery(probe.data(), 0));
    state.counters["heap_MiB_for_100"] = double(heapAfter - heapBefore) / (1024.0 * 1024.0);
    state.counters["resident_MiB_for_100"] = firstResidentMiB;
}
BENCHMARK(gallery100)->Unit(benchmark::kMillisecond);

}  // namespace
