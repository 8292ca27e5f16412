// Template codecs: the quadratic neighbour search on a full record, and the
// conversion of an ISO record into the other writable types.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/TemplateTypes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace {

// A fixed linear congruential sequence seeded with 12345, so every run and every argument gets the
// same minutiae. The state advances twice per minutia.
std::vector<dy6t::RawMinutia> minutiae(int count) {
    std::vector<dy6t::RawMinutia> out(static_cast<std::size_t>(count));
    unsigned state = 12345u;
    for (auto& m : out) {
        state = state * 1664525u + 1013904223u;
        // (state >> 8) % 380 lies in 0..379, so x lies in 10..389; y lies in 10..469 the same way.
        m.x = static_cast<std::int32_t>(10 + (state >> 8) % 380);
        state = state * 1664525u + 1013904223u;
        m.y = static_cast<std::int32_t>(10 + (state >> 8) % 460);
        // Direction and kind come from the same state as y: direction from the bits from 4 upward
        // (0..179), kind from the lowest bit (0 or 1).
        m.direction = static_cast<std::uint8_t>((state >> 4) % 180);
        m.kind = static_cast<std::uint8_t>(state & 1);
    }
    return out;
}

void NeighbourSearch(benchmark::State& state) {
    const auto raw = minutiae(static_cast<int>(state.range(0)));
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int size = 0;
    dy6t::rawMinutiaeToDY5C(raw.data(), static_cast<int>(raw.size()), t.get(), &size);
    for (auto _ : state) {
        // Reruns the search on the same template every iteration. Going from 40 to 250 minutiae
        // multiplies a quadratic cost by about (250 / 40)^2, roughly 39.
        dy6t::findNeighbours(*t);
        benchmark::DoNotOptimize(t->minutiae[0].slots[0]);
    }
}
BENCHMARK(NeighbourSearch)->Arg(40)->Arg(250);

void ConvertIsoRecord(benchmark::State& state) {
    // The record to convert is made once, outside the timing: 60 minutiae are turned into a
    // template, then converted once, with the result kept in iso.
    const auto raw = minutiae(60);
    auto t = std::make_unique<dy6t::DY5CTemplate>();
    int size = 0;
    // size receives the template's size here, and the call below passes it on as the input size.
    dy6t::rawMinutiaeToDY5C(raw.data(), 60, t.get(), &size);
    std::vector<std::uint8_t> iso;
    int w = 0, h = 0;
    dy6t::convertTemplateType(t.get(), std::size_t(size), 7, nullptr, nullptr, nullptr, nullptr, 10, 0, 0, &w, &h,
                              &iso, &size);
    // The loop converts the same iso bytes into the type given by the argument: 1, 3, 7 or 12.
    const auto target = static_cast<unsigned>(state.range(0));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        dy6t::convertTemplateType(iso.data(), iso.size(), 10, nullptr, nullptr, nullptr, nullptr, target, 0, 0, &w,
                                  &h, &out, &size);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ConvertIsoRecord)->Arg(1)->Arg(3)->Arg(7)->Arg(12);

}  // namespace
