#include "inflated_bytes.h"

#include <dlfcn.h>

#include <atomic>

#include <zlib.h>

namespace {
std::atomic<bool> watching{false};
std::atomic<std::uint64_t> inflated{0};
}  // namespace

// Found before zlib's by the libraries that call it; counts what zlib's own
// gives out.
extern "C" int inflate(z_streamp stream, int flush) {
    static const auto zlibInflate = reinterpret_cast<int (*)(z_streamp, int)>(dlsym(RTLD_NEXT, "inflate"));
    const uLong before = stream->total_out;
    const int result = zlibInflate(stream, flush);
    if (watching) inflated += stream->total_out - before;
    return result;
}

namespace testdata {

std::uint64_t InflatedBytes(const std::function<void()>& work) {
    inflated = 0;
    watching = true;
    work();
    watching = false;
    return inflated.load();
}

}  // namespace testdata
