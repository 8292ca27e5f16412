#pragma once
// The extraction engine's raw minutia as the template side consumes it: the
// 14-byte engine record (x, y as 32-bit values, then kind, local ridge value,
// quality and direction bytes, two bytes never stored). The extraction side
// fills an array of these, and the template builders take it as it is.
#include <cstddef>
#include <cstdint>

namespace dy6t {

#pragma pack(push, 1)
struct RawMinutia {
    std::int32_t x = 0;           // level-0 pixels at 500 dpi
    std::int32_t y = 0;
    std::uint8_t kind = 0;        // non-zero: ridge ending; 0: bifurcation
    std::uint8_t ridgeValue = 0;  // not read by the template side
    std::uint8_t quality = 0;     // bit 7 is a flag of the feature chain
    std::uint8_t direction = 0;   // 2-degree units, 0..179, from +x towards +y
    std::uint8_t spare[2] = {0, 0};
};
#pragma pack(pop)

static_assert(sizeof(RawMinutia) == 14, "raw minutia is the 14-byte engine record");
static_assert(offsetof(RawMinutia, kind) == 8 && offsetof(RawMinutia, quality) == 10 &&
                  offsetof(RawMinutia, direction) == 11,
              "raw minutia field offsets");

// Room the decoders keep for raw minutiae unpacked from a native payload.
constexpr int kRawMinutiaCapacity = 255;

}  // namespace dy6t
