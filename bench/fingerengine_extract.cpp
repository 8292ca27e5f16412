// Cost of one whole extraction: bitmap intake, the singular-point and feature
// chains and the template, per image over the 80 images of FVC2002 DB1_B at
// 500 dpi, one thread (the median over the images is the figure to read).
// StageTable: the thread CPU time of each stage of both chains per DB1 image
// (the least of three runs of each image), median over the 80 images, in ms as
// counters; the first stage's time includes the intake, the singular marking's
// the singular-point core, "finish" the re-expression, mask and template. The
// DB2..DB4 entries give the median whole extraction of those sets.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"

namespace {

std::vector<std::vector<std::uint8_t>> loadSet(const std::string& set, int dpi) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/" + set))
        if (e.path().extension() == ".tif") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<std::uint8_t>> out;
    for (const std::string& p : paths) out.push_back(planedump::bitmapOf(imageio::read(p, 1), dpi));
    return out;
}

const std::vector<std::vector<std::uint8_t>>& bitmaps() {
    static const std::vector<std::vector<std::uint8_t>> all = loadSet("DB1_B", 500);
    return all;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Stage times of one extraction: (stage entry, seconds since the previous
// stage ended), then "finish".
struct StageClock {
    std::vector<std::pair<std::string, double>> times;
    double last = 0;
};

void StageTable(benchmark::State& state) {
    dy6t::ExtractionHolder holder;
    std::vector<std::uint8_t> payload(16376);
    StageClock clock;
    holder.engine().afterStageContext = &clock;
    holder.engine().afterStage = [](dy6t::Codex&, const dy6t::StageEntry& stage, void* context) {
        StageClock& c = *static_cast<StageClock*>(context);
        const double now = threadSeconds();
        c.times.emplace_back(stage.method, now - c.last);
        c.last = now;
    };
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> perStage;  // per image: the least of the runs
    for (auto _ : state) {
        perStage.clear();
        for (const auto& dib : bitmaps()) {
            std::map<std::string, double> best;
            for (int run = 0; run < 3; ++run) {
                clock.times.clear();
                clock.last = threadSeconds();
                const double start = clock.last;
                dy6t::ImageInputEntry in{1, dib.data(), dib.size()};
                dy6t::ImageOutputEntry out{0, payload.data()};
                benchmark::DoNotOptimize(holder.run(1, &in, &out));
                const double end = threadSeconds();
                clock.times.emplace_back("finish", end - clock.last);
                clock.times.emplace_back("total", end - start);
                if (order.empty())
                    for (const auto& t : clock.times) order.push_back(t.first);
                for (const auto& t : clock.times) {
                    auto it = best.find(t.first);
                    if (it == best.end() || t.second < it->second) best[t.first] = t.second;
                }
            }
            for (const auto& b : best) perStage[b.first].push_back(b.second);
        }
    }
    int k = 0;
    for (const std::string& name : order) {
        char label[64];
        std::snprintf(label, sizeof label, "%02d_%s", k++, name.c_str());
        state.counters[label] = 1000.0 * median(perStage[name]);
    }
    holder.engine().afterStage = nullptr;
}
BENCHMARK(StageTable)->Iterations(1)->Unit(benchmark::kMillisecond);

// The median whole extraction (least of three runs per image) of a set, in ms.
void SetMedian(benchmark::State& state, const char* set, int dpi) {
    const auto dibs = loadSet(set, dpi);
    dy6t::ExtractionHolder holder;
    std::vector<std::uint8_t> payload(16376);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (const auto& dib : dibs) {
            double least = 1e9;
            for (int run = 0; run < 3; ++run) {
                const double start = threadSeconds();
                dy6t::ImageInputEntry in{1, dib.data(), dib.size()};
                dy6t::ImageOutputEntry out{0, payload.data()};
                benchmark::DoNotOptimize(holder.run(1, &in, &out));
                least = std::min(least, threadSeconds() - start);
            }
            times.push_back(least);
        }
    }
    state.counters["median_ms"] = 1000.0 * median(times);
}
BENCHMARK_CAPTURE(SetMedian, DB1, "DB1_B", 500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SetMedian, DB2, "DB2_B", 569)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SetMedian, DB3, "DB3_B", 500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SetMedian, DB4, "DB4_B", 500)->Iterations(1)->Unit(benchmark::kMillisecond);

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
