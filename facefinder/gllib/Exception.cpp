/*
 * Builds the library's exceptions. Each one keeps its wide message, the raising function, the
 * source file cut to its last path component and the line. It also keeps a narrow copy made once
 * at construction, so what() converts nothing. Conversions go through MakeString and
 * MakeWideString but fall back to a per-character copy, so building an exception never throws a
 * conversion error of its own. Narrow messages are widened and passed to the wide constructor, and
 * GlException turns a GL code into text through GLU.
 */
#include "facefinder/gllib/Exception.h"

#include <GL/glu.h>

#include <sstream>

#include "facefinder/gllib/StringUtilities.h"

namespace {

std::string baseName(const char* path) {
    std::string p = path ? path : "";
    // Both separators are searched, so "src/gl/Exception.cpp" and "src\gl\Exception.cpp" both give
    // "Exception.cpp"; a null path gives an empty string.
    const std::size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// An exception under construction must not turn into another one because its
// text does not convert in the current locale: such text is carried over
// character by character instead ('?' for what a byte cannot hold).
std::string narrowForReport(const std::wstring& text) {
    try {
        return MakeString(text);
    } catch (...) {
        std::string out;
        for (wchar_t c : text) out += (c >= 0 && c < 0x80) ? static_cast<char>(c) : '?';
        return out;
    }
}

std::wstring widenForReport(const std::string& text) {
    try {
        return MakeWideString(text);
    } catch (...) {
        std::wstring out;
        for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
        return out;
    }
}

std::wstring describeGlError(unsigned code) {
    const GLubyte* text = gluErrorString(code);
    // gluErrorString gives null for codes it does not know; such a code is shown in hex instead,
    // e.g. 1281 gives "OpenGL error 0x501".
    if (text) return widenForReport(reinterpret_cast<const char*>(text));
    std::ostringstream s;
    s << "OpenGL error 0x" << std::hex << code;
    return widenForReport(s.str());
}

}  // namespace

Exception::Exception(const std::wstring& message, const char* function, const char* file, int line)
    : message_(message), function_(function ? function : ""), file_(baseName(file)), line_(line),
      narrow_(narrowForReport(message_)) {}

Exception::Exception(const std::string& message, const char* function, const char* file, int line)
    : Exception(widenForReport(message), function, file, line) {}

Exception::~Exception() = default;

std::wstring Exception::GetFullMessage() const {
    // Without a function name the location part is left out entirely.
    if (function_.empty()) return message_;
    return message_ + L"\nError location: " + widenForReport(file_) + L"(" + std::to_wstring(line_) + L") in " +
           widenForReport(function_);
}

GlException::GlException(unsigned errorCode, const char* function, const char* file, int line)
    : Exception(describeGlError(errorCode), function, file, line), errorCode_(errorCode) {}
