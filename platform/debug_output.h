#pragma once
// Debugger output: diagnostic text that a library reports without failing the
// call. It goes to standard error unless a sink is installed (tests install one
// to read what was written).
#include <functional>
#include <string>

namespace platform {

using DebugSink = std::function<void(const std::string& utf8Text)>;

void debugOutput(const std::string& text);
void debugOutput(const std::wstring& text);

// Installs a sink and returns the previous one; an empty sink restores stderr.
DebugSink setDebugSink(DebugSink sink);

}  // namespace platform
