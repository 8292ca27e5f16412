// The CCompar matcher's per-template work: decoding a payload, restoring a
// gallery snapshot, and building the side data (bit sets, slot lists,
// density) on a few FVC2002 DB1 payloads.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"

namespace {

const std::vector<std::vector<std::uint8_t>>& payloads() {
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::vector<std::uint8_t>> out;
        dy6t::ExtractionHolder holder;
        for (const char* name : {"101_1", "105_4", "110_8"}) {
            const std::string path = std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/" + name + ".tif";
            planedump::Extracted x = planedump::extractImage(holder, imageio::read(path, 1), 500);
            if (x.code == 0) out.push_back(std::move(x.payload));
        }
        return out;
    }();
    return all;
}

void BM_DecodePayload(benchmark::State& state) {
    const auto& p = payloads()[static_cast<std::size_t>(state.range(0))];
    auto m = std::make_unique<dy6t::CCompar>();
    dy6t::ComparFingerRecord& r = m->sideB.record;
    for (auto _ : state) {
        m->DecodeFingerHead(p.data(), &r);
        benchmark::DoNotOptimize(m->DecodeMinutiae(p.data(), &r, dy6t::ComparSideId::B));
    }
    state.counters["minutiae"] = r.minutiaCount;
}
BENCHMARK(BM_DecodePayload)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_RestoreSnapshot(benchmark::State& state) {
    const auto& p = payloads()[static_cast<std::size_t>(state.range(0))];
    auto m = std::make_unique<dy6t::CCompar>();
    const void* gallery[dy6t::kComparGallerySlots] = {p.data()};
    m->LoadFingers(gallery);
    for (auto _ : state) {
        m->RestoreSlot(0, dy6t::ComparSideId::B);
        benchmark::DoNotOptimize(m->sideB.x[0]);
    }
    state.counters["bytes"] = double(m->slots[0].snapshot->size);
}
BENCHMARK(BM_RestoreSnapshot)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_BuildSideData(benchmark::State& state) {
    const auto& p = payloads()[static_cast<std::size_t>(state.range(0))];
    auto m = std::make_unique<dy6t::CCompar>();
    dy6t::ComparFingerRecord& r = m->sideB.record;
    m->DecodeFingerHead(p.data(), &r);
    m->DecodeMinutiae(p.data(), &r, dy6t::ComparSideId::B);
    m->sideA = m->sideB;
    for (auto _ : state) {
        m->ComputeDensity();  // side B's density and bit sets
        m->BuildSlotLists(dy6t::ComparSideId::A);
        benchmark::DoNotOptimize(m->density);
    }
}
BENCHMARK(BM_BuildSideData)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
