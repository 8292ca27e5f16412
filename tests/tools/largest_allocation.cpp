#include "largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
}  // namespace

// Not inlined, so that the compiler sees no malloc paired with delete.
__attribute__((noinline)) void* operator new(std::size_t n) {
    if (watching && n > largest) largest = n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace testdata {

std::size_t LargestAllocation(const std::function<void()>& work) {
    largest = 0;
    watching = true;
    work();
    watching = false;
    return largest.load();
}

}  // namespace testdata
