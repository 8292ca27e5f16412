#pragma once
// A read-only settings store in the shape of the Win32 registry's local-machine
// hive. The values live in a small text file named by the environment variable
// SDK_REGISTRY_FILE:
//
//     ; comment
//     [Software\Vendor\Product]
//     angle = 90                ; decimal, may be negative
//     displacement = dword:0000000a
//     timeOut = 0xffffffff
//     label = "text"
//
// Key paths and value names are case-insensitive, as in the registry. A missing
// file, key or value reads as absent and callers fall back to their defaults;
// malformed lines and over-long values are ignored rather than guessed at.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kRegistryFileVariable = "SDK_REGISTRY_FILE";

class RegistryKey {
public:
    // Opens `subkey` below the local-machine root for reading.
    static std::optional<RegistryKey> openLocalMachine(const std::string& subkey);
    // As above, from an explicit file instead of the environment variable.
    static std::optional<RegistryKey> openFromFile(const std::string& file, const std::string& subkey);

    // A 4-byte number; absent when the value is missing or not a number.
    std::optional<std::uint32_t> queryDword(const std::string& name) const;
    std::optional<std::string> queryString(const std::string& name) const;

    static constexpr std::size_t kMaxValueLength = 255;

private:
    std::map<std::string, std::string> values_;  // lower-case name -> raw text
};

}  // namespace platform
