#pragma once
// The bytes zlib inflates while a reading is watched, whichever library asks
// (libpng, libtiff), and those libdeflate inflates for libtiff where libtiff
// is built with it: the test program puts its own inflate and
// libdeflate_zlib_decompress before the libraries' (inflated_bytes.cpp), so
// that what a decoder inflates past the image shows without timing it.
#include <cstdint>
#include <functional>

namespace testdata {

// Runs `work` and returns the bytes inflated meanwhile.
std::uint64_t InflatedBytes(const std::function<void()>& work);

}  // namespace testdata
