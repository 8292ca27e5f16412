#pragma once
// The text a call throws as `const char*` (the face-quality arrays and
// features report failures so), or "" when it does not throw.
#include <string>

namespace testsupport {

template <typename F>
std::string ThrownText(F&& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

}  // namespace testsupport
