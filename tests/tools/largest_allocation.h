#pragma once
// The largest block asked of operator new while a reading is watched: the
// reader's pixel buffers are vectors, so a claim allocated before its data
// decodes shows here. The test program replaces operator new for it
// (largest_allocation.cpp).
#include <cstddef>
#include <functional>

namespace testdata {

// Runs `work` and returns the largest single block it asked of operator new.
std::size_t LargestAllocation(const std::function<void()>& work);

}  // namespace testdata
