// PGM/PPM reading: plain (P2, P3) files read as their binary twins do, and
// files whose header or samples cannot be trusted are refused by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

// Files of their own per process, as test programs run side by side; removed
// when the test ends.
struct Files {
    std::vector<std::string> written;
    ~Files() {
        for (const std::string& path : written) std::remove(path.c_str());
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = testdata::outputDir() + "/pnm-" + std::to_string(getpid()) + "-" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        written.push_back(path);
        return path;
    }
};

// The image as a plain PGM/PPM: a comment, samples wrapped at irregular
// points with mixed whitespace, as writers of the format do.
std::string PlainText(const imageio::Image& image) {
    std::string text = image.channels == 1 ? "P2" : "P3";
    text += "\n# written by the test\n" + std::to_string(image.width) + "  " + std::to_string(image.height) +
            "\n255\n";
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        text += std::to_string(image.pixels[i]) + (i % 17 == 16 ? "\n" : i % 5 == 4 ? "\t" : " ");
    return text;
}

TEST(PnmReading, PlainFilesOfRealImagesReadAsTheirBinaryFiles) {
    // A Yale B face (binary PGM) and an lfw photo (JPEG, colour) as plain files.
    const imageio::Image grey = imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"));
    ASSERT_EQ(grey.channels, 1);
    const imageio::Image colour = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
    ASSERT_EQ(colour.channels, 3);
    Files files;
    for (const imageio::Image* image : {&grey, &colour}) {
        const imageio::Image plain = imageio::read(files.Write("plain.pnm", PlainText(*image)));
        EXPECT_EQ(plain.width, image->width);
        EXPECT_EQ(plain.height, image->height);
        EXPECT_EQ(plain.channels, image->channels);
        EXPECT_TRUE(plain.pixels == image->pixels);
        const std::string binary = files.Write("binary.pnm", "");
        imageio::writePnm(binary, *image);
        EXPECT_TRUE(imageio::read(binary).pixels == image->pixels);
    }
}

TEST(PnmReading, SamplesScaleFromTheirMaximum) {
    // Maximum 15: 0, 8 and 15 become 0, 136 and 255; the last sample needs no
    // separator after it. Maximum 1000 reads as a 16-bit binary file would.
    Files files;
    const imageio::Image small = imageio::read(files.Write("max15.pgm", "P2 3 1 15 0 8 15"));
    EXPECT_EQ(small.pixels, (std::vector<std::uint8_t>{0, 136, 255}));
    const imageio::Image wide = imageio::read(files.Write("max1000.pgm", "P2 2 1 1000\n500 1000\n"));
    const imageio::Image wideBinary =
        imageio::read(files.Write("max1000b.pgm", std::string("P5 2 1 1000\n\x01\xF4\x03\xE8", 16)));
    EXPECT_EQ(wide.pixels, (std::vector<std::uint8_t>{128, 255}));
    EXPECT_EQ(wideBinary.pixels, wide.pixels);
}

TEST(PnmReading, UntrustworthyFilesAreRefusedByName) {
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"fewer samples than the header", "P2 2 2 255 1 2 3", "truncated PNM"},
        {"a sample above the maximum", "P2 2 1 15 3 16", "bad PNM sample"},
        {"a sample that is no number", "P2 2 1 255 3 x", "bad PNM sample"},
        {"a sample run into a letter", "P2 2 1 255 3 4x", "bad PNM sample"},
        {"a negative sample", "P2 2 1 255 3 -4", "bad PNM sample"},
        {"a colour file one sample short", "P3 1 1 255 1 2", "truncated PNM"},
        {"a huge image in a few bytes", "P2 16384 16384 255 0 0 0 0", "truncated PNM"},
        {"a huge binary image in a few bytes", "P6 16384 16384 65535\n\x01\x02", "truncated PNM"},
        {"a size past the pixel limit", "P2 65536 65536 255 0", "65536 x 65536 image: more than the limit of 268435456 pixels"},
        {"a size with too many digits", "P2 99999999999999999999 1 255 0", "bad PNM header"},
        {"maximum 0", "P2 1 1 0 0", "bad PNM maximum"},
        {"maximum above 16 bits", "P2 1 1 65536 0", "bad PNM header"},
        {"no size", "P2\n# only a comment\n", "bad PNM header"},
        {"magic run into the width", "P21 1 255 0", "bad PNM header"},
        {"binary raster without its separator", "P5 1 1 255", "bad PNM header"},
    };
    Files files;
    for (const auto& c : cases) {
        const std::string path = files.Write("bad.pgm", c.bytes);
        try {
            imageio::read(path);
            ADD_FAILURE() << c.name << ": read";
        } catch (const imageio::Error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + c.error) << c.name;
        }
    }
    // P1 and P4 (bitmaps) stay unknown to the reader.
    EXPECT_THROW(imageio::read(files.Write("bitmap.pbm", "P1 1 1 0")), imageio::Error);
}

}  // namespace
