#pragma once
// Numbers on a tool's command line are taken only when the whole argument is
// one, within the option's range: "500abc", " 500", "5e2" (for a whole
// number), an empty argument or one past the range is a usage error, never a
// value the tool guessed at. Read loosely, "abc" is 0 and "500abc" 500, and a
// run of minutes goes ahead with a value nobody asked for.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace numbers {

// A whole decimal number (an optional sign, then digits only) within
// low..high, into out.
template <class T>
bool Whole(const char* text, long long low, long long high, T& out) {
    if (text == nullptr) return false;
    const char* digits = text + (*text == '-' || *text == '+');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != '\0' || value < low || value > high) return false;
    out = static_cast<T>(value);
    return true;
}

// A decimal or scientific number within low..high (never nan or infinite).
template <class T>
bool Real(const char* text, double low, double high, T& out) {
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || !(value >= low && value <= high)) return false;
    out = static_cast<T>(value);
    return true;
}

// A coordinate handed on as it is: any decimal or scientific number, also
// nan or inf (a tool may mean to hand a library eyes that are not numbers);
// one too large for a float is refused rather than read as infinity.
inline bool Coordinate(const char* text, float& out) {
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (*end != '\0' || (errno == ERANGE && std::isinf(value))) return false;
    out = value;
    return true;
}

// Whole(), and when it fails "TOOL: OPTION takes a whole number LOW..HIGH,
// not 'TEXT'" on standard error; the caller then prints its usage and exits 2.
template <class T>
bool WholeOption(const char* tool, const char* option, const char* text, long long low, long long high, T& out) {
    if (Whole(text, low, high, out)) return true;
    std::fprintf(stderr, "%s: %s takes a whole number %lld..%lld, not '%s'\n", tool, option, low, high,
                 text != nullptr ? text : "");
    return false;
}

// Real(), and when it fails "TOOL: OPTION takes a number LOW..HIGH, not 'TEXT'".
template <class T>
bool RealOption(const char* tool, const char* option, const char* text, double low, double high, T& out) {
    if (Real(text, low, high, out)) return true;
    std::fprintf(stderr, "%s: %s takes a number %g..%g, not '%s'\n", tool, option, low, high,
                 text != nullptr ? text : "");
    return false;
}

// Coordinate(), and when it fails "TOOL: not a coordinate: 'TEXT'".
inline bool CoordinateArgument(const char* tool, const char* text, float& out) {
    if (Coordinate(text, out)) return true;
    std::fprintf(stderr, "%s: not a coordinate: '%s'\n", tool, text != nullptr ? text : "");
    return false;
}

}  // namespace numbers
