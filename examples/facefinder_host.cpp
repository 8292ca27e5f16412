// Example host for libHvnVEMLO.so: loads the library as an application would and
// exercises its public interface.
#include <cstdio>
#include <cstring>
#include <string>

#include "HvnVEMLO.h"
#include "host_common.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: facefinder_host version\n");
    return 2;
}

int version() {
    std::string path = host::loadedLibrary("libHvnVEMLO.so");
    if (path.empty()) {
        std::fprintf(stderr, "libHvnVEMLO.so is not loaded\n");
        return 1;
    }
    std::printf("HvnVEMLO loaded from %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    return usage();
}
