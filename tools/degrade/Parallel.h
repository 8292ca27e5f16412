#pragma once
// Runs a tool's per-photo work on several threads. Each call of body(i)
// writes only its own slot of the results, so the outcome does not depend on
// how the work is shared out.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace degrade {

// Runs work() on `threads` threads (at least one) and waits for them all. A
// worker that throws (a photo that cannot be read) ends the run, not the
// process: stop() is called so that the others take no more work, and the
// first exception is rethrown here once every worker has ended, for the
// tool to report (exit 1).
template <class Stop, class Work>
void Workers(int threads, Stop&& stop, Work&& work) {
    std::exception_ptr failed;
    std::mutex lock;
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            try {
                work();
            } catch (...) {
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    if (!failed) failed = std::current_exception();
                }
                stop();
            }
        });
    for (std::thread& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
}

// body(i) for i in 0..n-1 on `jobs` threads (at least one), as Workers.
template <class F>
void ForEach(int n, int jobs, F&& body) {
    std::atomic<int> next{0};
    Workers(jobs, [&] { next = n; }, [&] {
        for (int i = next++; i < n; i = next++) body(i);
    });
}

}  // namespace degrade
