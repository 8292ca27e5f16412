#pragma once
// Pixel types of the toolkit's images.

namespace OMRA {

// 8-bit grey pixel; unlike a plain unsigned char it starts at 0.
class GREY8 {
public:
    GREY8() : value(0) {}
    GREY8(unsigned char v) : value(v) {}
    operator unsigned char() const { return value; }
    bool operator==(const GREY8& o) const { return value == o.value; }
    bool operator!=(const GREY8& o) const { return value != o.value; }

    unsigned char value;
};
static_assert(sizeof(GREY8) == 1, "GREY8 is one byte");

// Colour pixel, bytes R, G, B in this order; starts black.
template <class C>
struct ColorRGB {
    ColorRGB() : R(), G(), B() {}
    ColorRGB(C r, C g, C b) : R(r), G(g), B(b) {}
    // Packed colour: low byte R, next byte G, bits 16 to 23 B.
    static ColorRGB FromPacked(int packed) {
        return ColorRGB(static_cast<unsigned char>(packed & 0xff),
                        static_cast<unsigned char>((packed >> 8) & 0xff),
                        static_cast<unsigned char>((packed >> 16) & 0xff));
    }
    bool operator==(const ColorRGB& o) const { return R == o.R && G == o.G && B == o.B; }
    bool operator!=(const ColorRGB& o) const { return !(*this == o); }

    C R, G, B;
};
static_assert(sizeof(ColorRGB<GREY8>) == 3, "ColorRGB<GREY8> is three bytes");

// Colour pixel of the restoration code (same layout, its own type).
template <class C>
struct Color601RGB {
    Color601RGB() : R(), G(), B() {}
    Color601RGB(C r, C g, C b) : R(r), G(g), B(b) {}
    bool operator==(const Color601RGB& o) const { return R == o.R && G == o.G && B == o.B; }
    bool operator!=(const Color601RGB& o) const { return !(*this == o); }

    C R, G, B;
};
static_assert(sizeof(Color601RGB<unsigned char>) == 3, "Color601RGB is three bytes");

// Bytes per pixel as the images record it.
template <class T> struct PixelTraits;
template <> struct PixelTraits<unsigned char> { static constexpr float bytes = 1.0f; };
template <> struct PixelTraits<GREY8> { static constexpr float bytes = 1.0f; };
template <> struct PixelTraits<float> { static constexpr float bytes = 4.0f; };
template <> struct PixelTraits<ColorRGB<GREY8>> { static constexpr float bytes = 3.0f; };
template <> struct PixelTraits<Color601RGB<unsigned char>> { static constexpr float bytes = 3.0f; };

}  // namespace OMRA
