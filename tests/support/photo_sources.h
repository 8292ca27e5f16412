#pragma once
// Real pixels for the image-file tests, and what the reader makes of a
// file (its message, or whether it reads as an expected image): the middle
// 37 x 29 of an lfw photo, in colour, in grey, in colour on a 6 x 6 x 6 cube
// (few enough colours for a palette) and in black and white. Odd sides
// leave partial strips, tiles and interlace passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "support/testdata.h"

namespace testdata {

struct PhotoSources {
    imageio::Image colour, grey, cube, bilevel;
};

inline const PhotoSources& PhotoCentre() {
    static const PhotoSources s = [] {
        const imageio::Image photo = imageio::read(path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
        PhotoSources out;
        out.colour.width = 37;
        out.colour.height = 29;
        out.colour.channels = 3;
        for (int y = 0; y < 29; ++y)
            out.colour.pixels.insert(out.colour.pixels.end(), photo.row(110 + y) + 3 * 106, photo.row(110 + y) + 3 * 143);
        out.grey = imageio::toGrey(out.colour);
        out.cube = out.colour;
        for (auto& p : out.cube.pixels) p = static_cast<std::uint8_t>((p * 5 + 127) / 255 * 51);
        out.bilevel = out.grey;
        for (auto& p : out.bilevel.pixels) p = p > 127 ? 255 : 0;
        return out;
    }();
    return s;
}

// The reader's message for a file's bytes, or "read" when it takes them.
inline std::string ReaderOutcome(const std::vector<std::uint8_t>& bytes) {
    try {
        imageio::decode(bytes.data(), bytes.size(), "file");
        return "read";
    } catch (const imageio::Error& e) {
        return e.what();
    }
}

// The reader reads `file` as `expected`: its size, channels and every
// sample.
inline void ExpectReads(const std::vector<std::uint8_t>& file, const imageio::Image& expected) {
    imageio::Image image;
    ASSERT_NO_THROW(image = imageio::decode(file.data(), file.size(), "file"));
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    ASSERT_EQ(image.channels, expected.channels);
    EXPECT_TRUE(image.pixels == expected.pixels);
}

}  // namespace testdata
