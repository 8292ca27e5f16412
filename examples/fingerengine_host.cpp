// Example host for libDactyra6T.so: loads the library as an application would and
// exercises its public interface.
#include <cstdio>
#include <cstring>
#include <string>

#include "Dactyra6T.h"
#include "host_common.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fingerengine_host version\n");
    return 2;
}

int version() {
    std::string path = host::loadedLibrary("libDactyra6T.so");
    if (path.empty()) {
        std::fprintf(stderr, "libDactyra6T.so is not loaded\n");
        return 1;
    }
    std::printf("Dactyra6T loaded from %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    return usage();
}
