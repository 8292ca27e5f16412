/*
 * Loads a text catalogue of "id<TAB>text" lines into a map from id to text. open picks the file
 * either from the environment variable or from the folder of the module holding the given address,
 * and hands the path to openFile. openFile takes only a regular file up to 1 MiB and parses it
 * line by line. text looks up an id and cuts the result to length.
 */
#include "platform/error_text.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr std::size_t kMaxCatalogueBytes = 1 << 20;

}  // namespace

std::unique_ptr<ErrorTextCatalogue> ErrorTextCatalogue::open(const char* fileName, const void* addressInModule) {
    // When the variable is set, it wins even if its file fails to open; there is no fallback to
    // the module folder.
    if (const char* path = std::getenv(kErrorTextFileVariable)) return openFile(path);
    Dl_info info{};
    if (!addressInModule || dladdr(addressInModule, &info) == 0 || !info.dli_fname) return nullptr;
    const std::string module(info.dli_fname);
    const std::size_t slash = module.find_last_of('/');
    // A module found without a folder was loaded by a bare name; its folder
    // is unknown, and the working folder is never searched.
    if (slash == std::string::npos) return nullptr;
    // For example, module "/a/b/lib.so" with fileName "errors.txt" opens "/a/b/errors.txt".
    return openFile(module.substr(0, slash + 1) + fileName);
}

std::unique_ptr<ErrorTextCatalogue> ErrorTextCatalogue::openFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxCatalogueBytes)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto catalogue = std::unique_ptr<ErrorTextCatalogue>(new ErrorTextCatalogue);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        // The id field must be 1 to 11 characters, room for a sign and the ten digits of an int.
        if (tab == std::string::npos || tab == 0 || tab > 11) continue;
        char* end = nullptr;
        const long id = std::strtol(line.c_str(), &end, 10);
        // strtol must stop exactly at the tab, so "12x\tA" is skipped.
        if (end != line.c_str() + tab) continue;
        // A later line with the same id replaces the earlier one.
        catalogue->texts_[static_cast<int>(id)] = line.substr(tab + 1);
    }
    // A file with no valid lines gives an empty catalogue, not null.
    return catalogue;
}

bool ErrorTextCatalogue::text(int id, std::string* out, std::size_t maxLength) const {
    const auto it = texts_.find(id);
    if (it == texts_.end()) return false;
    *out = it->second.substr(0, maxLength);
    return true;
}

}  // namespace platform
