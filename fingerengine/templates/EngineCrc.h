#pragma once
// The engine's 32-bit check value over template heads: the reflected,
// table-driven CRC with the Castagnoli polynomial (CRC-32C). The table is
// generated from the polynomial at compile time rather than typed in.
#include <cstddef>
#include <cstdint>

namespace dy6t {

constexpr std::uint32_t kEngineCrcPolynomial = 0x82F63B78u;  // reflected 0x1EDC6F41

struct EngineCrcTable {
    std::uint32_t entry[256];
};

constexpr EngineCrcTable makeEngineCrcTable() {
    EngineCrcTable table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kEngineCrcPolynomial : c >> 1;
        table.entry[i] = c;
    }
    return table;
}

inline constexpr EngineCrcTable kEngineCrcTable = makeEngineCrcTable();

// Start with all bits set, one table step per byte, complement at the end.
inline std::uint32_t engineCrc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = kEngineCrcTable.entry[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

}  // namespace dy6t
