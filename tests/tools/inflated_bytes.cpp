#include "inflated_bytes.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>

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

// libtiff built with libdeflate inflates a whole strip or tile through it, not
// through zlib: found before libdeflate's in the same way (libtiff's call
// exports it from the program), it counts what that gives out, all of
// `avail` when the call does not say (libtiff gives it a strip's size and
// takes a call that runs out of room). Declared here, so that the test needs
// no libdeflate header: where libtiff is built without it, nothing calls it.
extern "C" int libdeflate_zlib_decompress(void* decompressor, const void* in, std::size_t inBytes, void* out,
                                          std::size_t avail, std::size_t* actual) {
    using Decompress = int (*)(void*, const void*, std::size_t, void*, std::size_t, std::size_t*);
    static const auto own = reinterpret_cast<Decompress>(dlsym(RTLD_NEXT, "libdeflate_zlib_decompress"));
    if (!own) return 1;  // LIBDEFLATE_BAD_DATA: no libdeflate to hand the call on to
    const int result = own(decompressor, in, inBytes, out, avail, actual);
    if (watching) inflated += actual && result == 0 ? *actual : avail;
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
