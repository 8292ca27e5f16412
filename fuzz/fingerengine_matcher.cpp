// Two internal minutiae records from outside bytes, matched both ways and
// through a prepared gallery: whatever their counts, slot bytes, indices,
// directions and distances say, the matcher must stay inside its tables and
// records and give the same score twice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

namespace {

// The first two bytes give the length of the first record's bytes.
void split(const std::uint8_t* data, std::size_t size, dy6t::DY5CTemplate& a, dy6t::DY5CTemplate& b) {
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    std::memset(static_cast<void*>(&b), 0, sizeof b);
    if (size < 2) return;
    std::size_t first = std::size_t(data[0]) | (std::size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (first > size) first = size;
    std::memcpy(static_cast<void*>(&a), data, first < sizeof a ? first : sizeof a);
    const std::size_t rest = size - first;
    std::memcpy(static_cast<void*>(&b), data + first, rest < sizeof b ? rest : sizeof b);
}

struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter> m(dy6t::NeighbourMatcher::Create());
    auto a = std::make_unique<dy6t::DY5CTemplate>();
    auto b = std::make_unique<dy6t::DY5CTemplate>();
    split(data, size, *a, *b);

    std::int32_t ab = -1, again = -1, ba = -1, probe = -1;
    const int rc = dy6t::matchDY5CRecords(a.get(), b.get(), &ab, m.get());
    const bool countsOk = a->count >= 0 && a->count <= 250 && b->count >= 0 && b->count <= 250;
    if ((rc == 0) != countsOk) __builtin_trap();
    if (rc != 0) return 0;
    if (ab < 0) __builtin_trap();
    dy6t::matchDY5CRecords(a.get(), b.get(), &again, m.get());
    if (again != ab) __builtin_trap();
    dy6t::matchDY5CRecords(b.get(), a.get(), &ba, m.get());
    if (ba < 0) __builtin_trap();
    if (dy6t::loadGalleryRecord(a.get(), m.get()) != 0) __builtin_trap();
    if (dy6t::matchProbeRecord(b.get(), &probe, m.get()) != 0 || probe != ab) __builtin_trap();
    return 0;
}
