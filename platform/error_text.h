#pragma once
// A message catalogue in place of a resource-only library: a text file of
// lines "id<TAB>text" opened as data (nothing in it runs). It is looked for
// at the path in SDK_ERROR_TEXT_FILE when that variable is set, otherwise
// beside the shared object that holds a given address; never in the working
// folder.
#include <map>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kErrorTextFileVariable = "SDK_ERROR_TEXT_FILE";

class ErrorTextCatalogue {
public:
    // Null when there is no catalogue (no file, unreadable, or not a text
    // catalogue).
    static std::unique_ptr<ErrorTextCatalogue> open(const char* fileName, const void* addressInModule);
    static std::unique_ptr<ErrorTextCatalogue> openFile(const std::string& path);

    // The text of `id`, cut to `maxLength` characters; false when there is none.
    bool text(int id, std::string* out, std::size_t maxLength) const;

private:
    std::map<int, std::string> texts_;
};

}  // namespace platform
