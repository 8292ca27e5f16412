// A tiny host of the installed SDK: calls what the libraries export, then
// checks that every library it expects was loaded from under PREFIX (argv[1]),
// never from a build tree. Built with SDK_ONLY it includes and links the
// fingerprint SDK layer alone, and the engine must still come along.
#include <cstdio>
#include <string>

#ifdef SDK_ONLY
#include "HvnDactyra6.h"
#else
#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "HvnVEMLO.h"
#include "OMRAFaceQuality.h"
#endif
#include "host_common.h"  // the example hosts' helper, copied in beside this file

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host PREFIX\n");
        return 2;
    }
    const std::string prefix = argv[1];
#ifdef SDK_ONLY
    const char* expected[] = {"libHvnDactyra6.so", "libDactyra6T.so"};
#else
    FaceQuality quality;
    std::printf("OMRAFaceQuality %s, %s\n", quality.GetVersion(), Halvern::VemloProductInfo::GetVersion());
    const char* expected[] = {"libOMRAFaceQuality.so", "libHvnVEMLO.so", "libDactyra6T.so", "libHvnDactyra6.so"};
#endif
    int status = 0;
    for (const char* name : expected) {
        const std::string path = host::loadedLibrary(name);
        if (path.empty()) {
            std::printf("%s: not loaded\n", name);
            status = 1;
        } else if (path.compare(0, prefix.size(), prefix) != 0) {
            std::printf("%s: loaded from %s, outside %s\n", name, path.c_str(), prefix.c_str());
            status = 1;
        } else {
            std::printf("%s: %s\n", name, path.c_str());
        }
    }
    return status;
}
