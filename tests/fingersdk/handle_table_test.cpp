// The table of handle headers: a released header is refused and its address
// kept out of use for the quarantine's length, and no longer, so a host that
// makes and releases handles for ever uses a bounded set of addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "fingersdk/HandleTable.h"

using fingersdk::HandleState;
using fingersdk::HandleTable;

TEST(HandleTable, ReleasedAddressesAreQuarantinedThenReused) {
    HandleTable table;
    int payload = 0;
    const SdkHandleHeader value{0, 1, 6, 0, 2, 0, 0, &payload};
    std::uint32_t family = 0;

    SdkHandleHeader* a = table.make(value, 7);
    EXPECT_EQ(a->payload, &payload);
    EXPECT_EQ(table.state(a, &family), HandleState::Live);
    EXPECT_EQ(family, 7u);
    EXPECT_FALSE(table.release(a, 8));  // another family's release
    EXPECT_EQ(table.state(a, nullptr), HandleState::Live);
    EXPECT_TRUE(table.release(a, 7));
    EXPECT_FALSE(table.release(a, 7));
    EXPECT_EQ(table.state(a, nullptr), HandleState::Refused);

    // Addresses that are no header of the table.
    SdkHandleHeader elsewhere = value;
    EXPECT_EQ(table.state(&elsewhere, nullptr), HandleState::Foreign);
    EXPECT_FALSE(table.release(&elsewhere, 7));
    const auto* inside = reinterpret_cast<const SdkHandleHeader*>(reinterpret_cast<const std::uint8_t*>(a) + 4);
    EXPECT_EQ(table.state(inside, nullptr), HandleState::Refused);

    // A's address stays out of use while the quarantine's number of handles
    // are made and released after it, and comes back on the next one.
    std::set<const SdkHandleHeader*> used{a};
    for (std::uint64_t i = 0; i < HandleTable::kQuarantine; ++i) {
        SdkHandleHeader* h = table.make(value, 7);
        ASSERT_NE(h, a) << i;
        used.insert(h);
        EXPECT_EQ(table.state(a, nullptr), HandleState::Refused);
        EXPECT_TRUE(table.release(h, 7));
    }
    SdkHandleHeader* again = table.make(value, 9);
    EXPECT_EQ(again, a);
    EXPECT_EQ(table.state(a, &family), HandleState::Live);
    EXPECT_EQ(family, 9u);
    EXPECT_TRUE(table.release(again, 9));

    // Cycling on, with three handles held: never more addresses than the
    // most handles live at once (four) and the quarantine.
    SdkHandleHeader* held[3] = {table.make(value, 1), table.make(value, 2), table.make(value, 3)};
    for (SdkHandleHeader* h : held) used.insert(h);
    for (int i = 0; i < 10 * int(HandleTable::kQuarantine); ++i) {
        SdkHandleHeader* h = table.make(value, 7);
        used.insert(h);
        ASSERT_TRUE(table.release(h, 7));
    }
    EXPECT_LE(used.size(), HandleTable::kQuarantine + 4);
    for (std::uint32_t f = 1; f <= 3; ++f) EXPECT_EQ(table.state(held[f - 1], &family), HandleState::Live);
}

// More live handles than a chunk holds: the table grows, and the headers
// released before it grew come back first, in the order of their release.
TEST(HandleTable, GrowsPastAChunkKeepingTheQuarantineOrder) {
    HandleTable table;
    const SdkHandleHeader value{0, 1, 2, 0, 0, 0, 0, nullptr};
    std::vector<SdkHandleHeader*> live;
    for (std::size_t i = 0; i < HandleTable::kChunk; ++i) live.push_back(table.make(value, 1));
    SdkHandleHeader* const released[3] = {live[5], live[1], live[9]};
    for (SdkHandleHeader* h : released) ASSERT_TRUE(table.release(h, 1));
    SdkHandleHeader* grown = table.make(value, 1);  // no header free: a new chunk
    for (SdkHandleHeader* h : live) EXPECT_NE(grown, h);
    // Three releases so far; the first released header comes back once the
    // quarantine's number of releases came after it.
    const std::set<const SdkHandleHeader*> quarantined(std::begin(released), std::end(released));
    for (std::uint64_t i = 3; i <= HandleTable::kQuarantine; ++i) {
        SdkHandleHeader* h = table.make(value, 1);
        ASSERT_EQ(quarantined.count(h), 0u) << i;
        ASSERT_TRUE(table.release(h, 1));
    }
    EXPECT_EQ(table.make(value, 1), released[0]);
    EXPECT_EQ(table.state(grown, nullptr), HandleState::Live);
    for (SdkHandleHeader* h : live) {
        const bool stillQuarantined = h == released[1] || h == released[2];
        EXPECT_EQ(table.state(h, nullptr), stillQuarantined ? HandleState::Refused : HandleState::Live);
    }
}

// A host that holds more handles than a chunk and makes and releases them
// for a long while: no address is handed out while it is live, every release
// of a live handle succeeds, and no more addresses are used than the most
// handles live at once plus the quarantine. Released headers wait in a ring
// as long as the table, which grows with it: each phase runs more releases
// than the ring is long, and the table grows a second time with released
// headers waiting past the ring's first kChunk places.
TEST(HandleTable, ManyHandlesOverManyCyclesNeverShareAnAddress) {
    HandleTable table;
    const SdkHandleHeader value{0, 1, 2, 0, 0, 0, 0, nullptr};
    std::set<SdkHandleHeader*> live, used;
    std::size_t peak = 0, shared = 0, refused = 0;
    const auto make = [&]() {
        SdkHandleHeader* h = table.make(value, 1);
        shared += !live.insert(h).second;  // a live address handed out again
        used.insert(h);
        peak = std::max(peak, live.size());
        return h;
    };
    const auto release = [&](SdkHandleHeader* h) {
        refused += !table.release(h, 1);
        live.erase(h);
    };
    const auto releaseAll = [&](std::vector<SdkHandleHeader*>& held) {
        for (SdkHandleHeader* h : held) release(h);
        held.clear();
    };
    const std::size_t kept = HandleTable::kChunk + 452;  // 2,500: two chunks
    std::vector<SdkHandleHeader*> held;
    // All made, then all released, eight times.
    for (int round = 0; round < 8; ++round) {
        while (held.size() < kept) held.push_back(make());
        releaseAll(held);
    }
    // More than three chunks at once, and all let go, twice.
    for (int round = 0; round < 2; ++round) {
        while (held.size() < 3 * HandleTable::kChunk + 500) held.push_back(make());
        releaseAll(held);
    }
    // Keeping `kept` handles, each replaced by a new one, eight times over.
    while (held.size() < kept) held.push_back(make());
    for (int round = 0; round < 8; ++round)
        for (SdkHandleHeader*& h : held) {
            SdkHandleHeader* next = make();
            release(h);
            h = next;
        }
    releaseAll(held);
    // One at a time, for more than the ring's length.
    for (std::size_t i = 0; i < 5 * HandleTable::kChunk; ++i) release(make());
    EXPECT_EQ(shared, 0u);
    EXPECT_EQ(refused, 0u);
    EXPECT_LE(used.size(), peak + HandleTable::kQuarantine);
}
