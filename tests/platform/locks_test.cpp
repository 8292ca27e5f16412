/*
 * Tests of the re-entrant CriticalSection, its scope guard and AutoResetEvent. Where it can, each
 * test probes from another thread with tryEnter or tryWait, so a fault shows as a wrong result
 * instead of a hang. They check that the section stays held until every enter is matched by a
 * leave, and that one set lets exactly one wait through.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/critical_section.h"
#include "platform/event.h"

namespace {

TEST(CriticalSection, OwnerMayReenterOthersWait) {
    platform::CriticalSection cs;
    cs.enter();
    cs.enter();  // re-entry by the owner must not deadlock
    std::atomic<bool> otherGotIn{false};
    std::thread other([&] {
        otherGotIn = cs.tryEnter();
        if (otherGotIn) cs.leave();
    });
    other.join();
    EXPECT_FALSE(otherGotIn);
    // This is one leave of two, so the owner still holds the section once.
    cs.leave();
    // Still held once: another thread stays out.
    std::thread second([&] {
        otherGotIn = cs.tryEnter();
        if (otherGotIn) cs.leave();
    });
    second.join();
    EXPECT_FALSE(otherGotIn);
    // The second leave frees the section, so the third thread gets in and leaves again.
    cs.leave();
    std::thread third([&] {
        otherGotIn = cs.tryEnter();
        if (otherGotIn) cs.leave();
    });
    third.join();
    EXPECT_TRUE(otherGotIn);
}

TEST(CriticalSection, SerialisesAnUnprotectedCounter) {
    platform::CriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                platform::CriticalSectionGuard outer(cs);
                // Nested guards on one thread re-enter. If the section did not serialise the
                // threads, the read-then-write of counter would lose increments and fall short of
                // 4 × 20000 = 80000.
                platform::CriticalSectionGuard inner(cs);
                counter = counter + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(AutoResetEvent, CreatedSignalledLetsOneWaiterThroughThenResets) {
    platform::AutoResetEvent ev(true);
    EXPECT_TRUE(ev.tryWait());
    EXPECT_FALSE(ev.tryWait());
    ev.set();
    // The event is a single flag: two sets leave one pass, so the second tryWait fails.
    ev.set();  // a second set before a wait does not accumulate
    EXPECT_TRUE(ev.tryWait());
    EXPECT_FALSE(ev.tryWait());
}

TEST(AutoResetEvent, SetReleasesExactlyOneBlockedWaiter) {
    platform::AutoResetEvent ev(false);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ev.wait();
            ++passed;
        });
    ev.set();
    // Wait until one waiter has gone through; the other must stay blocked.
    while (passed.load() < 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passed.load(), 1);
    ev.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed.load(), 2);
    // Each of the two sets was taken by one waiter, so the event ends reset.
    EXPECT_FALSE(ev.tryWait());
}

TEST(AutoResetEvent, GuardsALazilyBuiltCacheAcrossThreads) {
    // The usage pattern of the weight caches: wait, build once, set on exit.
    platform::AutoResetEvent lock(true);
    int builds = 0;
    std::vector<int> cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                lock.wait();
                if (cache.empty()) {
                    ++builds;
                    cache.assign(16, 7);
                }
                lock.set();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds, 1);
}

}  // namespace
