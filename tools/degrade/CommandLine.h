#pragma once
// The value after option argv[i] for the tools' command lines: advances i, or
// prints the usage and ends the tool with status 2 when the value is missing.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace degrade {

inline std::string OptionValue(int argc, char** argv, int& i, const char* usage) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n%s", argv[i], usage);
        std::exit(2);
    }
    return argv[++i];
}

}  // namespace degrade
