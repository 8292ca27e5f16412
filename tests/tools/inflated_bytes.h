#pragma once
// The bytes zlib inflates while a reading is watched, whichever library asks
// (libpng, libtiff): the test program puts its own inflate before zlib's
// (inflated_bytes.cpp), so that what a decoder inflates past the image shows
// without timing it.
#include <cstdint>
#include <functional>

namespace testdata {

// Runs `work` and returns the bytes zlib's inflate gave out meanwhile.
std::uint64_t InflatedBytes(const std::function<void()>& work);

}  // namespace testdata
