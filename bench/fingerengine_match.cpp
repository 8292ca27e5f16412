// One probe against a gallery of 100 internal records (the ISO records of
// FVC2002 DB1_B and the first of DB2_B, converted once): matches per second,
// reported as items per second.
//   pairs:    every gallery record prepared afresh and matched with the probe
//             (the two-record entry point, as a one-to-one verification does)
//   prepared: the probe prepared once as the matcher's gallery side and every
//             gallery record matched against it
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tools/matcheval/MatchEvaluation.h"

namespace {

constexpr std::size_t kGallerySize = 100;

struct Data {
    std::vector<std::shared_ptr<dy6t::DY5CTemplate>> gallery;
    std::shared_ptr<dy6t::DY5CTemplate> probe;
    std::string error;
};

const Data& data() {
    static const Data d = [] {
        Data out;
        for (const char* db : {"DB1_B", "DB2_B"}) {
            const matcheval::RecordSet set =
                matcheval::loadSet(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/" + db);
            if (!set.error.empty()) {
                out.error = set.error;
                return out;
            }
            for (const auto& finger : set.fingers)
                for (const auto& r : finger)
                    if (out.gallery.size() < kGallerySize) out.gallery.push_back(r);
        }
        if (out.gallery.size() < kGallerySize) out.error = "fewer than 100 records";
        else out.probe = out.gallery[9];  // 102_2: a genuine partner of seven gallery records
        return out;
    }();
    return d;
}

struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};

void pairs(benchmark::State& state) {
    const Data& d = data();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter> m(dy6t::NeighbourMatcher::Create());
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& g : d.gallery) {
            std::int32_t raw = 0;
            dy6t::matchDY5CRecords(g.get(), d.probe.get(), &raw, m.get());
            sum += raw;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.gallery.size()));
}
BENCHMARK(pairs)->Unit(benchmark::kMillisecond);

void prepared(benchmark::State& state) {
    const Data& d = data();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter> m(dy6t::NeighbourMatcher::Create());
    dy6t::loadGalleryRecord(d.probe.get(), m.get());
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& g : d.gallery) {
            std::int32_t raw = 0;
            dy6t::matchProbeRecord(g.get(), &raw, m.get());
            sum += raw;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d.gallery.size()));
}
BENCHMARK(prepared)->Unit(benchmark::kMillisecond);

}  // namespace
