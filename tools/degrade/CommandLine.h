#pragma once
// Command-line helpers of the tools. OptionValue: the value after option argv[i] for the tools' command lines: advances i, or
// prints the usage and ends the tool with status 2 when the value is missing.
// Numbers are read strictly (numbers.h).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "numbers.h"

namespace degrade {

inline std::string OptionValue(int argc, char** argv, int& i, const char* usage) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n%s", argv[i], usage);
        std::exit(2);
    }
    return argv[++i];
}

// The whole number after option argv[i] within low..high (numbers.h):
// advances i, or prints why and the usage and ends the tool with status 2.
inline long long OptionWhole(int argc, char** argv, int& i, const char* usage, long long low, long long high) {
    const char* option = argv[i];
    const std::string value = OptionValue(argc, argv, i, usage);
    long long v = 0;
    if (!numbers::Whole(value.c_str(), low, high, v)) {
        std::fprintf(stderr, "%s takes a whole number %lld..%lld, not '%s'\n%s", option, low, high, value.c_str(),
                     usage);
        std::exit(2);
    }
    return v;
}

// The decimal or scientific number after option argv[i] within low..high,
// as OptionWhole.
inline double OptionReal(int argc, char** argv, int& i, const char* usage, double low, double high) {
    const char* option = argv[i];
    const std::string value = OptionValue(argc, argv, i, usage);
    double v = 0;
    if (!numbers::Real(value.c_str(), low, high, v)) {
        std::fprintf(stderr, "%s takes a number %g..%g, not '%s'\n%s", option, low, high, value.c_str(), usage);
        std::exit(2);
    }
    return v;
}

// A whole decimal count in 0..1000000 (photo counts, job counts, seeds);
// false for anything else, so a typo never becomes a silent 0.
inline bool ParseCount(const char* text, int& v) { return numbers::Whole(text, 0, 1000000, v); }

// run(argc, argv) as a tool's main: a failed file or call thrown from
// anywhere in the run (a table that cannot be written, a worker's error
// rethrown by Workers) prints "tool: what" and ends the tool with status 1,
// where it would otherwise abort.
inline int RunReporting(const char* tool, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
}

}  // namespace degrade
