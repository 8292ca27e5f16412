#pragma once
// The shared data folder a tool or example host reads when its command line
// names none: $SDK_SHARED_DATA, else the folder the build was configured with
// (its CMake setting SDK_SHARED_DATA_DIR, which the build's tests read), so
// that a tool run by hand reads the data the tests read; a program compiled
// outside the build (the installed-tree host) has no such folder and looks in
// ../shared/data from the working folder. Header only: the installed-tree
// check copies it beside the example hosts' helper.
#include <cstdlib>
#include <string>

namespace datafolder {

inline std::string Default() {
    const char* env = std::getenv("SDK_SHARED_DATA");
    if (env != nullptr && *env != '\0') return env;
#ifdef SDK_CONFIGURED_DATA_DIR
    return SDK_CONFIGURED_DATA_DIR;
#else
    return "../shared/data";
#endif
}

}  // namespace datafolder
