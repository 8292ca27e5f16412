// Example host for libHvnDactyra6.so: loads the library as an application would and
// exercises its public interface.
#include <cstdio>
#include <cstring>

#include "HvnDactyra6.h"
#include "host_common.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fingersdk_host version\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return host::reportLoaded("libHvnDactyra6.so", "HvnDactyra6");
    return usage();
}
