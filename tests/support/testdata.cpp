/*
 * Finds the shared test data folder, taken from SDK_SHARED_DATA or else from the folder fixed at
 * build time, and checks that requested entries exist, so that a missing one throws with its full
 * path.
 */
#include "support/testdata.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testdata {

std::string root() {
    const char* env = std::getenv("SDK_SHARED_DATA");
    // A set but empty variable counts as unset.
    return env && *env ? std::string(env) : std::string(SDK_SHARED_DATA_DIR);
}

std::string path(const std::string& relative) {
    std::filesystem::path p = std::filesystem::path(root()) / relative;
    if (!std::filesystem::exists(p))
        throw std::runtime_error("shared test data missing: " + p.string() +
                                 " (set SDK_SHARED_DATA, or SDK_SHARED_DATA_DIR when configuring, to the data folder)");
    return p.string();
}

std::string rootWith(std::initializer_list<std::string> needed) {
    // path() is called only for its check, so the first missing entry throws.
    for (const std::string& relative : needed) path(relative);
    return root();
}

std::string outputDir() {
    std::filesystem::path p = std::filesystem::temp_directory_path() / "sdk-test-output";
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace testdata
