/*
 * Reads one section of an INI-style text file into a map from lower-cased value name to raw text,
 * and converts that text only when queried. openFromFile scans the whole file and keeps
 * assignments only while the current header normalises to the wanted key. An unreadable file, no
 * matching section or a file over the byte cap all yield no key, and bad lines are skipped.
 */
#include "platform/registry.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// Reaching this 1 MiB cap rejects the whole file rather than returning a partial key.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxLineLength = 4096;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Key paths compare without the hive prefix, without surrounding separators and
// with either slash.
std::string normaliseKey(std::string key) {
    // Example: " HKLM/Software/Vendor/ " becomes "software\vendor".
    for (char& c : key) if (c == '/') c = '\\';
    key = lower(trim(key));
    for (const char* hive : {"hkey_local_machine\\", "hklm\\"}) {
        std::string h(hive);
        if (key.compare(0, h.size(), h) == 0) key.erase(0, h.size());
    }
    while (!key.empty() && key.front() == '\\') key.erase(0, 1);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

// Strips a trailing comment that is not inside a quoted string.
std::string stripComment(const std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Every double quote toggles the state, so in label = "a;b" ; note only the second
        // semicolon starts the comment.
        if (line[i] == '"') quoted = !quoted;
        if (!quoted && (line[i] == ';' || line[i] == '#')) return line.substr(0, i);
    }
    return line;
}

// Checking the limit after each digit keeps v near 2^32 at most before the next multiply, so the
// 64-bit arithmetic cannot overflow; empty input fails.
bool parseUnsigned(const std::string& digits, int base, std::uint64_t limit, std::uint64_t& out) {
    if (digits.empty() || digits.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        if (d >= base) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (v > limit) return false;
    }
    out = v;
    return true;
}

std::optional<std::uint32_t> parseDword(const std::string& raw) {
    std::string s = lower(trim(raw));
    std::uint64_t v = 0;
    if (s.compare(0, 6, "dword:") == 0) {
        std::string hex = s.substr(6);
        // More than eight hex digits is refused, even when the extra digits are leading zeros.
        if (hex.size() > 8 || !parseUnsigned(hex, 16, 0xFFFFFFFFull, v)) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    if (s.compare(0, 2, "0x") == 0) {
        if (!parseUnsigned(s.substr(2), 16, 0xFFFFFFFFull, v)) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    // Negative decimals wrap to two's complement: "-1" gives 0xFFFFFFFF, "-2147483648" gives
    // 0x80000000, and anything lower fails the limit.
    if (!s.empty() && s[0] == '-') {
        if (!parseUnsigned(s.substr(1), 10, 0x80000000ull, v)) return std::nullopt;
        return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(v));
    }
    if (!parseUnsigned(s, 10, 0xFFFFFFFFull, v)) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<RegistryKey> RegistryKey::openLocalMachine(const std::string& subkey) {
    const char* file = std::getenv(kRegistryFileVariable);
    if (file == nullptr || *file == '\0') return std::nullopt;
    return openFromFile(file, subkey);
}

std::optional<RegistryKey> RegistryKey::openFromFile(const std::string& file, const std::string& subkey) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;

    const std::string wanted = normaliseKey(subkey);
    bool found = false;
    bool inWanted = false;
    RegistryKey key;
    std::size_t total = 0;
    std::string line;
    while (std::getline(in, line)) {
        total += line.size() + 1;
        if (total > kMaxFileBytes) return std::nullopt;  // not a settings file
        if (line.size() > kMaxLineLength) continue;
        std::string text = trim(stripComment(line));
        if (text.empty()) continue;
        if (text.front() == '[') {
            // A header without its closing bracket ends the wanted section, so the lines after it
            // are not taken as values.
            if (text.back() != ']') { inWanted = false; continue; }
            inWanted = normaliseKey(text.substr(1, text.size() - 2)) == wanted;
            // A matching header counts even when its section holds no values, and a repeated
            // section merges into the same key, with later names replacing earlier ones.
            found = found || inWanted;
            continue;
        }
        if (!inWanted) continue;
        std::size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        std::string name = lower(trim(text.substr(0, eq)));
        std::string value = trim(text.substr(eq + 1));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        // The +2 leaves room for the quotes around a value of the full 255 characters.
        if (name.empty() || value.empty() || value.size() > kMaxValueLength + 2) continue;
        key.values_[name] = value;
    }
    if (!found) return std::nullopt;
    return key;
}

std::optional<std::uint32_t> RegistryKey::queryDword(const std::string& name) const {
    auto it = values_.find(lower(name));
    if (it == values_.end()) return std::nullopt;
    return parseDword(it->second);
}

std::optional<std::string> RegistryKey::queryString(const std::string& name) const {
    auto it = values_.find(lower(name));
    if (it == values_.end()) return std::nullopt;
    const std::string& v = it->second;
    // Quotes are stripped before the length check, so a quoted value of up to 255 characters
    // passes while an unquoted one of 256 or 257 is refused.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    if (v.size() > kMaxValueLength) return std::nullopt;
    return v;
}

}  // namespace platform
