// Bitmap files from outside through the context's file reader: whatever the
// file and its header claim, the reader writes only the capacity it was
// given, reads only the file, and answers with one of its codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fingerengine/extraction/SdkContext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dy6t;
    static SdkContext* context = [] {
        int code = 0;
        return SdkContext::Create(&code);
    }();
    // The reader takes a path: a file in memory that has no name on disk, so
    // that none is left behind however the fuzzer ends.
    static const int fd = memfd_create("fuzz-bmpreader", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0) std::abort();
    // The first two bytes set the caller's capacity; the rest is the file.
    if (size < 2) return 0;
    const unsigned capacity = data[0] | data[1] << 8;
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, data + 2, size - 2, 0) != static_cast<ssize_t>(size - 2))
        std::abort();
    std::vector<std::uint8_t> out(capacity);
    unsigned ioSize = capacity;
    const int code = SdkContext::ReadBitmap(context, path.c_str(), &ioSize, out.empty() ? nullptr : out.data());
    switch (code) {
        case kContextOk:
            if (ioSize != size - 2 - 14 || ioSize > capacity) __builtin_trap();
            break;
        case kContextNullPointer:
        case kContextBufferTooSmall:
        case kContextNotGreyBitmap:
        case kContextFileFailed:
            break;
        default:
            __builtin_trap();
    }
    return 0;
}
