#pragma once
// The resolution of a fingerprint set, told by its folder's name when the
// command line gives none: FVC2002's DB2 was scanned at 569 dpi, its other
// sets at 500. Sets of other editions named so (FVC2004's DB2_B is 500 dpi)
// need the resolution given, which is why the tools print the one each set
// is read at and why.
#include <filesystem>
#include <string>

namespace datafolder {

// The folder's own name, also when it is written with a trailing slash.
inline std::string SetName(const std::string& folder) {
    const std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
    const std::string name = p.filename().string();
    return name.empty() ? p.parent_path().filename().string() : name;
}

constexpr int kDb2Dpi = 569, kSetDpi = 500;

// 569 for a folder named DB2_*, else 500.
inline int SetDpi(const std::string& folder) { return SetName(folder).rfind("DB2_", 0) == 0 ? kDb2Dpi : kSetDpi; }

// How a set's resolution was chosen, for the line that states it: `given`
// when the command line gave it (`option` names the option), else the rule.
inline std::string SetDpiOrigin(const std::string& folder, bool given, const char* option) {
    if (given) return std::string("given by ") + option;
    return SetDpi(folder) == kDb2Dpi ? std::string("a folder named DB2_*; ") + option + " D for another"
                                     : std::string("the default; ") + option + " D for another";
}

}  // namespace datafolder
