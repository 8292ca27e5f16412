/*
 * Converts between wide and multi-byte strings with the C library in the current locale. Each
 * direction runs the conversion twice: first with a null destination to measure, then into a
 * buffer one element longer than that count. Text that does not convert raises Exception.
 */
#include "facefinder/gllib/StringUtilities.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "facefinder/gllib/Exception.h"

std::string MakeString(const std::wstring& wide) {
    const std::size_t n = std::wcstombs(nullptr, wide.c_str(), 0);
    if (n == static_cast<std::size_t>(-1))
        GLLIB_RAISE("Internal error: Cannot convert wide string to multi-byte string.", "MakeString");
    // The extra element holds the terminator, which the second pass does not write because its
    // limit is exactly n.
    std::vector<char> buffer(n + 1, '\0');
    const std::size_t m = std::wcstombs(buffer.data(), wide.c_str(), n);
    // A count differing from the measured one means the second pass converted differently, and
    // this is raised rather than returning a truncated string.
    if (m != n) {
        std::ostringstream s;
        s << "Internal error: Wide to multi-byte string conversion failed. Expected multi-byte string size: " << n
          << ". Actual size: " << m;
        GLLIB_RAISE(s.str(), "MakeString");
    }
    return std::string(buffer.data(), m);
}

std::wstring MakeWideString(const std::string& narrow) {
    const std::size_t n = std::mbstowcs(nullptr, narrow.c_str(), 0);
    if (n == static_cast<std::size_t>(-1))
        GLLIB_RAISE("Internal error: Cannot convert multi-byte string to wide string.", "MakeWideString");
    std::vector<wchar_t> buffer(n + 1, L'\0');
    const std::size_t m = std::mbstowcs(buffer.data(), narrow.c_str(), n);
    if (m != n) {
        std::ostringstream s;
        s << "Internal error: Multi-byte to wide string conversion failed. Expected wide string size: " << n
          << ". Actual size: " << m;
        GLLIB_RAISE(s.str(), "MakeWideString");
    }
    return std::wstring(buffer.data(), m);
}
