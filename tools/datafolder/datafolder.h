#pragma once
// The shared data folder a tool or example host reads when its command line
// names none: $SDK_SHARED_DATA, else the folder the build was configured with
// (its CMake setting SDK_SHARED_DATA_DIR, which the build's tests read), so
// that a tool run by hand reads the data the tests read; a program compiled
// outside the build (the installed-tree host) has no such folder and looks in
// ../shared/data from the working folder. Header only: the installed-tree
// check copies it beside the example hosts' helper.
//
// Also the one rule for a folder a tool is to read, the data folder or a set
// in it: when it is missing, or holds nothing the tool reads, the tool says
// so naming the folder and exits 1 before any work, rather than report on
// nothing read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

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

// Whether the data folder `data` is there, holds anything, and holds each of
// `parts` (paths under it), none of them an empty file or folder; when not,
// prints "TOOL: ..." naming the folder and the part on standard error and
// returns false.
inline bool Holds(const char* tool, const std::string& data, const std::vector<std::string>& parts = {}) {
    namespace fs = std::filesystem;
    std::error_code e;
    if (!fs::is_directory(data, e)) {
        std::fprintf(stderr, "%s: no data folder %s (SDK_SHARED_DATA, --data where the tool takes it, else the "
                     "build's folder names it)\n", tool, data.c_str());
        return false;
    }
    if (fs::is_empty(data, e) || e) {
        std::fprintf(stderr, "%s: the data folder %s %s\n", tool, data.c_str(), e ? "cannot be read" : "is empty");
        return false;
    }
    for (const std::string& part : parts) {
        const fs::path path = fs::path(data) / part;
        if (!fs::exists(path, e)) {
            std::fprintf(stderr, "%s: the data folder %s holds no %s\n", tool, data.c_str(), part.c_str());
            return false;
        }
        // An empty list or folder yields no case: every figure would be 0 of 0.
        if (fs::is_empty(path, e) || e) {
            std::fprintf(stderr, "%s: %s in the data folder %s %s\n", tool, part.c_str(), data.c_str(),
                         e ? "cannot be read" : "is empty");
            return false;
        }
    }
    return true;
}

// The parts of the data folder the face tools read: each MTFL list with the
// folder of the photos it names, and the sets that are folders of photos.
namespace part {
inline const std::vector<std::string> kTesting = {"faces/mtfl/testing.txt", "faces/mtfl/AFLW"};
inline const std::vector<std::string> kTraining = {"faces/mtfl/training.txt", "faces/mtfl/lfw_5590"};
inline const std::vector<std::string> kNet = {"faces/mtfl/net_7876.txt", "faces/mtfl/net_7876"};
inline const std::vector<std::string> kNegatives = {"faces/negatives"};
inline const std::vector<std::string> kYaleB = {"faces/yaleb"};
inline const std::vector<std::string> kUmist = {"faces/umist"};
inline const std::vector<std::string> kFvc2002 = {"fingerprints/fvc2002/DB1_B", "fingerprints/fvc2002/DB2_B",
                                                  "fingerprints/fvc2002/DB3_B", "fingerprints/fvc2002/DB4_B"};
}  // namespace part

// The parts of several groups, each once, in order.
inline std::vector<std::string> Parts(std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& g : groups)
        for (const std::string& p : g)
            if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
    return all;
}

// Whether a measurement met any case; when it met none (every photo or print
// unreadable, every pair left out), prints "TOOL: no WHAT" on standard error
// and returns false: the tool then exits 1 instead of printing figures of 0
// of 0.
inline bool Yields(const char* tool, long long cases, const std::string& what) {
    if (cases > 0) return true;
    std::fprintf(stderr, "%s: no %s: nothing measured\n", tool, what.c_str());
    return false;
}

// The files of the folder `folder` (below it, in every subfolder, when
// `recursive`) that `wanted` takes, in path order. When the folder is
// missing, cannot be read or holds none, prints "TOOL: ..." naming it (and
// `what` it lacks, e.g. ".tif prints") on standard error and returns an
// empty list.
template <class Wanted>
std::vector<std::filesystem::path> SetFiles(const char* tool, const std::string& folder, const char* what,
                                            Wanted wanted, bool recursive = false) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code e;
    if (!fs::is_directory(folder, e)) {
        std::fprintf(stderr, "%s: no folder %s\n", tool, folder.c_str());
        return files;
    }
    const auto take = [&](const fs::directory_entry& entry) {
        std::error_code f;
        if (entry.is_regular_file(f) && wanted(entry.path())) files.push_back(entry.path());
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) take(*it);
    } else {
        for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) take(*it);
    }
    if (e) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, folder.c_str(), e.message().c_str());
        files.clear();
        return files;
    }
    if (files.empty()) std::fprintf(stderr, "%s: %s holds no %s\n", tool, folder.c_str(), what);
    std::sort(files.begin(), files.end());
    return files;
}

// A file's extension is `extension` (".tif").
inline auto WithExtension(const char* extension) {
    return [extension](const std::filesystem::path& p) { return p.extension() == extension; };
}

}  // namespace datafolder
