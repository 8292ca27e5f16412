#pragma once
// Command-line helpers of the tools. OptionValue: the value after option argv[i] for the tools' command lines: advances i, or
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

// A whole decimal count in 0..1000000 (photo counts, job counts, seeds);
// false for anything else, so a typo never becomes a silent 0.
inline bool ParseCount(const char* text, int& v) {
    char* end = nullptr;
    const long x = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || x < 0 || x > 1000000) return false;
    v = static_cast<int>(x);
    return true;
}

}  // namespace degrade
