// Arbitrary bytes as a native payload for the CCompar matcher: loaded as a
// gallery finger beside a real one, and matched as a probe against a real
// gallery. Every decoder step must stay inside the payload's stated size and
// the matcher's arrays; a refused payload leaves the matcher empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparHolder.h"

namespace {

constexpr std::size_t kPayload = 16376;

// The seed folder, found from the source tree whatever folder the fuzzer runs in.
std::string seed(const char* name) { return std::string(FUZZ_CORPUS_DIR "/fingerengine_ccompar/") + name; }

// The gallery finger: a real payload from the seed folder; without it, the
// first input that loads.
std::vector<std::uint8_t>& gallery() {
    static std::vector<std::uint8_t> g = [] {
        std::vector<std::uint8_t> bytes;
        if (std::FILE* f = std::fopen(seed("db1_101_1").c_str(), "rb")) {
            bytes.assign(kPayload, 0);
            const std::size_t n = std::fread(bytes.data(), 1, kPayload, f);
            std::fclose(f);
            if (n == 0) bytes.clear();
        }
        return bytes;
    }();
    return g;
}

// The integral list: three real records listed (tags 1, 0 and 2), the input
// added as a fourth and checked against them as a probe on either side, and
// the real payloads checked against the list with the input in it. Every
// check must leave the listed records as they were stored.
void checkIntegral(const std::vector<std::uint8_t>& probe, std::size_t size) {
    static std::vector<std::vector<std::uint8_t>> real = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const char* name : {"db2_101_1", "db3_101_1", "db4_101_1"})
            if (std::FILE* f = std::fopen(seed(name).c_str(), "rb")) {
                std::vector<std::uint8_t> bytes(kPayload, 0);
                if (std::fread(bytes.data(), 1, kPayload, f) > 0) out.push_back(std::move(bytes));
                std::fclose(f);
            }
        return out;
    }();
    static std::unique_ptr<dy6t::CCompar> m = [] {
        auto c = std::make_unique<dy6t::CCompar>();
        int tag = 1;
        for (const auto& p : real)
            if (c->AddIntegral(p.data(), tag) == 0) tag = (tag + 2) % 3;
        return c;
    }();
    static const int listed = m->integralCount;
    m->integralCount = listed;  // the list as it was before this input
    m->AddIntegral(probe.data(), int(size % 3));
    std::vector<dy6t::ComparFingerRecord> stored(m->integral, m->integral + m->integralCount);
    // Without the real records the list may be empty, and memcmp takes no
    // null pointer even for no bytes.
    const auto unchanged = [&] {
        return (stored.empty() || std::memcmp(stored.data(), m->integral, stored.size() * sizeof stored[0]) == 0) &&
               m->hypothesisCount >= 0 && m->hypothesisCount <= dy6t::kComparHypotheses;
    };
    for (int probeOnA : {0, 1}) {
        const int rc = m->MatchIntegral(probe.data(), probeOnA);
        if (rc > 1 || !unchanged()) __builtin_trap();
        for (const auto& p : real)
            if (m->MatchIntegral(p.data(), probeOnA) < 0 || !unchanged()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Payloads carry no length: the decoder trusts the buffer to hold what the
    // template's size word says, up to a native template's room.
    std::vector<std::uint8_t> probe(kPayload, 0);
    std::memcpy(probe.data(), data, size < kPayload ? size : kPayload);
    checkIntegral(probe, size);
    static std::unique_ptr<dy6t::ComparHolder> holder = [] {
        auto h = std::make_unique<dy6t::ComparHolder>();
        h->Create();
        return h;
    }();
    if (gallery().empty()) {
        // Without the seed file the first input that loads becomes the gallery.
        const dy6t::FingerEntry e{1, probe.data()};
        if (holder->LoadFingers(1, &e) == 0) gallery() = probe;
        return 0;
    }
    const dy6t::FingerEntry entries[2] = {{1, gallery().data()}, {2, probe.data()}};
    const int loaded = holder->LoadFingers(2, entries);
    std::uint8_t score = 0;
    const int rc = holder->MatchFinger(static_cast<int>(size % 3), 1, probe.data(), 30, 30, &score);
    if (loaded != 0 && rc != dy6t::kHolderNotLoaded) __builtin_trap();
    if (rc == 0 && score > dy6t::kHolderScoreCap) __builtin_trap();
    if (loaded == 0) {
        holder->MatchFinger(1, 2, gallery().data(), 30, 30, &score);
        // The probe against itself: a poor print goes through the thorough
        // pass, grows its sets and scores them.
        holder->MatchFinger(0, 2, probe.data(), 180, 196, &score);
        if (score > dy6t::kHolderScoreCap) __builtin_trap();
    }
    // Restore the real gallery for the next input.
    const dy6t::FingerEntry real{1, gallery().data()};
    if (holder->LoadFingers(1, &real) != 0) __builtin_trap();
    return 0;
}
