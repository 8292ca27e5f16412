#pragma once
// The engine's 14-byte in-memory record of a minutia or a singular point
// (little-endian, as the engine's own formats are).
#include <cstdint>

namespace dy6t {

#pragma pack(push, 1)
struct EngineRecord {
    std::int32_t x;          // level-0 pixels
    std::int32_t y;
    std::uint8_t kind;       // minutia: non-zero ridge ending; singular point: 1, 2, 8 or 16
    std::uint8_t value;      // minutia: local ridge value; singular point: strength
    std::uint8_t quality;
    std::uint8_t direction;  // 2-degree units, 0..179
    std::uint8_t unused[2];
};
#pragma pack(pop)
static_assert(sizeof(EngineRecord) == 14, "the engine record is 14 bytes");

}  // namespace dy6t
