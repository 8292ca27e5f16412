#include "facefinder/Exception.h"

#include <utility>

#include "platform/debug_output.h"

namespace Halvern {

namespace {
std::wstring widen(const char* text) {
    std::wstring out;
    for (const char* p = text ? text : ""; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}
}  // namespace

Exception::Exception(std::wstring message, const char* function, const char* file, int line)
    : message_(std::move(message)), function_(function ? function : ""), file_(file ? file : ""), line_(line) {}

std::wstring Exception::Describe() const {
    return widen(file_) + L"(" + std::to_wstring(line_) + L"): " + widen(function_) + L": " + message_;
}

// Called from the catch clauses of exported operations: the report itself
// builds strings and may fail (no memory, a failing sink), and such a failure
// must not leave the export. The code is returned either way.
HvnVemloCode ReportException(const Exception& e) noexcept {
    try {
        platform::debugOutput(e.Describe());
    } catch (...) {
    }
    return HvnVemloInternalError;
}

HvnVemloCode ReportUnknownException(const char* operation) noexcept {
    try {
        platform::debugOutput(std::string("HvnVEMLO: unexpected failure in ") + (operation ? operation : "?"));
    } catch (...) {
    }
    return HvnVemloInternalError;
}

}  // namespace Halvern
