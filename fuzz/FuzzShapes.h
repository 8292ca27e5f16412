#pragma once
// Image sides for the face-quality fuzz targets: mostly small images, but also
// sides past 96 px (up to 192: larger ones only cost time) and thin strips
// (1 x N, N x 1, N x 2, 2 x N, N up to 8192), so that work growing with the
// longer side instead of the area shows up.
#include <cstdint>

#include "fuzz/FuzzReader.h"

struct FuzzShape {
    int width;
    int height;
};

inline FuzzShape PickFuzzShape(std::uint8_t kind, std::uint16_t a, std::uint16_t b) {
    const int longSide = 1 + a % 8192;
    switch (kind % 8) {
        case 4: return {97 + a % 96, 97 + b % 96};
        case 5: return (b & 1) ? FuzzShape{1, longSide} : FuzzShape{longSide, 1};
        case 6: return (b & 1) ? FuzzShape{2, longSide} : FuzzShape{longSide, 2};
        case 7: return {longSide, 1 + b % 4};
        default: return {1 + a % 96, 1 + b % 96};
    }
}

// Sides read from the input: up to 160 x 160, or, for a width above 144, a
// larger image or a thin strip instead.
inline FuzzShape ReadFuzzShape(fuzzinput::Reader& in) {
    const int width = in.small(160), height = in.small(160);
    if (width <= 144) return {width, height};
    return PickFuzzShape(static_cast<std::uint8_t>(width), static_cast<std::uint16_t>(height * 52),
                         static_cast<std::uint16_t>(height));
}
