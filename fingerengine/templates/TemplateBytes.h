#pragma once
// Byte-order access and rounding shared by the template codecs.
//
// Every reader of outside bytes goes through `ByteView`: it knows the length
// of the buffer it was given and answers `has(offset, count)` before any read,
// so a record that lies about its own lengths is refused instead of read past.
#include <climits>
#include <cstddef>
#include <cstdint>

namespace dy6t {

inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline void putBe16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void putLe16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A read-only window on caller bytes of known length.
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    bool has(std::size_t offset, std::size_t count) const {
        return data != nullptr && offset <= size && count <= size - offset;
    }
    ByteView sub(std::size_t offset, std::size_t count) const {  // caller checked has()
        return ByteView{data + offset, count};
    }
    std::uint8_t u8(std::size_t offset) const { return data[offset]; }
    std::uint16_t ube16(std::size_t offset) const { return be16(data + offset); }
    std::uint32_t ube32(std::size_t offset) const { return be32(data + offset); }
    std::uint16_t ule16(std::size_t offset) const { return le16(data + offset); }
    std::uint32_t ule32(std::size_t offset) const { return le32(data + offset); }
};

// Float to int without undefined behaviour for values outside int (NaN gives 0).
inline int saturateToInt(double v) {
    if (!(v == v)) return 0;
    if (v <= double(INT_MIN)) return INT_MIN;
    if (v >= double(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// "Add 0.5 and truncate toward zero", in single precision as the stored
// scale factors are single-precision constants.
inline int roundAddHalf(float v) { return saturateToInt(double(v + 0.5f)); }
inline int roundAddHalf(double v) { return saturateToInt(v + 0.5); }

// Round half away from zero.
inline int roundHalfAway(float v) { return saturateToInt(double(v < 0.0f ? v - 0.5f : v + 0.5f)); }
inline int roundHalfAway(double v) { return saturateToInt(v < 0.0 ? v - 0.5 : v + 0.5); }

}  // namespace dy6t
