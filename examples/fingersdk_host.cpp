// Example host for libHvnDactyra6.so: loads the library as an application would and
// exercises its public interface.
#include <cstdio>
#include <cstring>
#include <string>

#include "HvnDactyra6.h"
#include "host_common.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fingersdk_host version\n");
    return 2;
}

int version() {
    std::string path = host::loadedLibrary("libHvnDactyra6.so");
    if (path.empty()) {
        std::fprintf(stderr, "libHvnDactyra6.so is not loaded\n");
        return 1;
    }
    std::printf("HvnDactyra6 loaded from %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    return usage();
}
