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

HvnVemloCode ReportException(const Exception& e) {
    platform::debugOutput(e.Describe());
    return HvnVemloInternalError;
}

HvnVemloCode ReportUnknownException(const char* operation) {
    platform::debugOutput(std::string("HvnVEMLO: unexpected failure in ") + (operation ? operation : "?"));
    return HvnVemloInternalError;
}

}  // namespace Halvern
