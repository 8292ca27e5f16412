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
#include "tools/matcheval/IntegralEvaluation.h"

namespace {

// Extracts the three named DB1_B images once, on the first call, into a function-local static that
// every benchmark below shares. A payload is kept only when its extraction returns code 0, so each
// index follows the order of the successful extractions.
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

// Each iteration decodes the head and then the minutiae of one payload into side B's record, which
// is reused. The counter reports the minutia count left by the last decode.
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
    // Only slot 0 gets a payload; aggregate initialisation sets every other slot to null.
    const void* gallery[dy6t::kComparGallerySlots] = {p.data()};
    // LoadFingers runs once, outside the timing. Each iteration then only restores slot 0 into
    // side B, and the counter reports that slot's snapshot size.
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
    // Side A is copied from the decoded side B, so that BuildSlotLists(A) works on the same finger
    // that ComputeDensity covers.
    m->sideA = m->sideB;
    for (auto _ : state) {
        m->ComputeDensity();  // side B's density and bit sets
        m->BuildSlotLists(dy6t::ComparSideId::A);
        benchmark::DoNotOptimize(m->density);
    }
}
BENCHMARK(BM_BuildSideData)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// One loaded gallery (DB1 101_1) against the other 79 payloads of its set
// (72 impostors, 7 genuine mates) and against its 7 mates alone, at search
// speeds 0 and 2 as the holder runs them, probe decoding included. One
// iteration is one comparison.
const std::vector<std::vector<std::uint8_t>>& db1Payloads() {
    // Holds 80 entries in a fixed order: fingers 101..110, impressions 1..8. The index is (finger
    // - 101) * 8 + (k - 1), so 105_4 is at 35. A failed extraction leaves an empty vector, so the
    // positions never shift.
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::vector<std::uint8_t>> out;
        dy6t::ExtractionHolder holder;
        for (int finger = 101; finger <= 110; ++finger)
            for (int k = 1; k <= 8; ++k) {
                const std::string path = std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B/" +
                                         std::to_string(finger) + "_" + std::to_string(k) + ".tif";
                planedump::Extracted x = planedump::extractImage(holder, imageio::read(path, 1), 500);
                out.push_back(x.code == 0 ? std::move(x.payload) : std::vector<std::uint8_t>());
            }
        return out;
    }();
    return all;
}

void BM_MatchFinger(benchmark::State& state) {
    const int speed = static_cast<int>(state.range(0));
    const bool genuineOnly = state.range(1) != 0;
    const auto& all = db1Payloads();
    std::vector<const std::uint8_t*> probes;
    // With genuine set, i runs from 1 to 7, the other impressions of finger 101; otherwise it runs
    // from 1 to 79. Empty entries are skipped, so there may be fewer probes.
    for (std::size_t i = 1; i < (genuineOnly ? 8 : all.size()); ++i)
        if (!all[i].empty()) probes.push_back(all[i].data());
    auto m = std::make_unique<dy6t::CCompar>();
    const void* gallery[dy6t::kComparGallerySlots] = {all[0].data()};
    m->LoadFingers(gallery);
    // Speed 2 selects search mode 2; the other speeds select mode 1. Speed 0 also passes 160
    // instead of 0 as the fifth argument of MatchFinger.
    m->searchMode = speed == 2 ? 2 : 1;
    dy6t::ComparMatchResult result{};
    std::size_t next = 0;
    long matched = 0;
    for (auto _ : state) {
        const int score = m->MatchFinger(1, probes[next], 196, 180, speed == 0 ? 160 : 0, 0, &result);
        matched += score > 0;
        benchmark::DoNotOptimize(score);
        // The probes are visited round-robin, wrapping back to 0 after the last one.
        next = next + 1 == probes.size() ? 0 : next + 1;
    }
    state.counters["comparisons/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // This is the fraction of iterations with a positive score; 7 positives in 7 iterations, for
    // example, gives 1.0.
    state.counters["scored>0"] = double(matched) / double(state.iterations());
}
BENCHMARK(BM_MatchFinger)
    ->ArgNames({"speed", "genuine"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- the integral check ----

// One probe's singular-point check against the 79 other records of a set
// (DB1_B): head records only, no minutiae. Items are checks.
void BM_IntegralCheck(benchmark::State& state) {
    // The set loads once per process and is shared by all three argument cases.
    static const matcheval::IntegralSet set =
        matcheval::loadIntegralSet(std::string(SDK_SHARED_DATA_DIR) + "/fingerprints/fvc2002/DB1_B", 4);
    // The images are flattened in finger order, and the argument picks the probe by its position
    // in that list (0, 37 or 79).
    std::vector<const matcheval::IntegralImage*> images;
    for (const auto& finger : set.fingers)
        for (const auto& image : finger) images.push_back(&image);
    const matcheval::IntegralImage& probe = *images[static_cast<std::size_t>(state.range(0))];
    auto m = std::make_unique<dy6t::CCompar>();
    int compatible = 0;
    for (auto _ : state) {
        compatible = 0;
        for (const matcheval::IntegralImage* listed : images)
            if (listed != &probe) compatible += matcheval::checkPair(*m, *listed, probe) > 0;
        benchmark::DoNotOptimize(compatible);
    }
    // Each iteration is images.size() - 1 checks, one for each listed image other than the probe.
    state.SetItemsProcessed(state.iterations() * std::int64_t(images.size() - 1));
    state.counters["compatible"] = compatible;
}
BENCHMARK(BM_IntegralCheck)->Arg(0)->Arg(37)->Arg(79)->Unit(benchmark::kMicrosecond);
