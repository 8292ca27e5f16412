#pragma once
// Runs a tool's per-photo work on several threads. Each call of body(i)
// writes only its own slot of the results, so the outcome does not depend on
// how the work is shared out.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace degrade {

// body(i) for i in 0..n-1 on `jobs` threads (at least one).
template <class F>
void ForEach(int n, int jobs, F&& body) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, jobs); ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) body(i);
        });
    for (std::thread& t : pool) t.join();
}

}  // namespace degrade
