#pragma once
// What the face-quality repair targets read first: the image's sides (up to
// 160 x 160; a width above 144 picks a larger image or a thin strip instead)
// and, once the other arguments are read, its pixels from the rest of the
// input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzReader.h"
#include "fuzz/FuzzShapes.h"

inline FuzzShape ReadRepairShape(fuzzinput::Reader& in) {
    const int width = in.small(160), height = in.small(160);
    if (width <= 144) return {width, height};
    return PickFuzzShape(static_cast<std::uint8_t>(width), static_cast<std::uint16_t>(height * 52),
                         static_cast<std::uint16_t>(height));
}

inline std::vector<unsigned char> RepairPixels(const fuzzinput::Reader& in, int width, int height, int channels) {
    std::vector<unsigned char> pixels(std::size_t(width) * height * (channels > 0 ? channels : 1));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = in.size > 0 ? in.data[i % in.size] : static_cast<std::uint8_t>(i);
    return pixels;
}
