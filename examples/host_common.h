#pragma once
// Small helpers shared by the example hosts.
#include <link.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafolder.h"  // in the build, and copied beside this file for the installed-tree host
#include "numbers.h"     // the same

namespace host {

// The file the dynamic loader mapped for `soname` (for example
// "libDactyra6T.so"), or an empty string when it is not loaded.
inline std::string loadedLibrary(const char* soname) {
    struct Search {
        const char* name;
        std::string found;
    } search{soname, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* path = info->dlpi_name ? info->dlpi_name : "";
            const char* slash = std::strrchr(path, '/');
            const char* leaf = slash ? slash + 1 : path;
            if (std::strncmp(leaf, s->name, std::strlen(s->name)) == 0) {
                s->found = path;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// Prints where the loader found `soname`; 1 when it is not loaded.
inline int reportLoaded(const char* soname, const char* label) {
    std::string path = loadedLibrary(soname);
    if (path.empty()) {
        std::fprintf(stderr, "%s is not loaded\n", soname);
        return 1;
    }
    std::printf("%s loaded from %s\n", label, path.c_str());
    return 0;
}

// A status code of a library with the name and meaning its header gives it
// (name null where the header names none).
struct Status {
    long long value;
    const char* name;
    const char* meaning;
};

// "4 (invalid image fields ...)", "-3 DY6T_FAILED (processing ... failed)" or,
// with `hex`, "0xCA030001 HVN_EXTRACTION_FAILED (extraction failed)": the
// number as the library returned it, then what `table` says of it.
template <std::size_t N>
inline std::string describe(long long value, const Status (&table)[N], bool hex = false) {
    char number[32];
    if (hex)
        std::snprintf(number, sizeof number, "0x%08llX", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
    else
        std::snprintf(number, sizeof number, "%lld", value);
    for (const Status& s : table)
        if (s.value == value)
            return std::string(number) + (s.name ? std::string(" ") + s.name : std::string()) + " (" + s.meaning + ")";
    return std::string(number) + " (a code the header does not list)";
}

// Numbers on the command line are read strictly (numbers.h): "500abc",
// " 500", "5e2", an empty argument or one past the range is a usage error.

// The most pixels an image may have for any of the four libraries: each
// public header refuses more than 2^26 (8192 x 8192 or any other shape of
// that many) before it reads a pixel. The hosts read image files with this
// limit, so that a larger file is refused before it is decoded, by an error
// that names the limit, not after its pixels have been allocated.
constexpr std::uint64_t kLibraryMaxPixels = std::uint64_t{1} << 26;

// The resolutions the finger libraries take: the engine stores them as whole
// pixels per metre, which read back as 100..1000.
constexpr int kMinDpi = 101, kMaxDpi = 1001;

// A resolution argument of `program`; false, after saying why, when it is not
// a whole number kMinDpi..kMaxDpi.
inline bool parseDpi(const char* program, const char* text, int& dpi) {
    if (numbers::Whole(text, kMinDpi, kMaxDpi, dpi)) return true;
    std::fprintf(stderr, "%s: not a resolution of %d..%d dpi: '%s'\n", program, kMinDpi, kMaxDpi, text);
    return false;
}

// A file of the shared data set: below $SDK_SHARED_DATA, else below the
// folder the build was configured with (datafolder.h).
inline std::string sharedData(const std::string& relative) { return datafolder::Default() + "/" + relative; }

}  // namespace host
