// PNG, GIF and PGM/PPM files read as what they store: every PNG colour type
// and depth, whatever its gamma, transparency and text chunks say; the first
// frame of a GIF of any layout. A file costs no more than its image: chunks
// and padding beside the image data neither count as room for a claim nor
// cost memory, and rows are kept as they decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagecheck/PngGifFiles.h"
#include "imageio/imageio.h"
#include "largest_allocation.h"
#include "support/photo_sources.h"
#include "support/testdata.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

const char kClaimRefusal[] = "more than the file can hold";

Image Decode(const Bytes& bytes, std::uint64_t maxPixels = imageio::kMostPixels) {
    return imageio::decode(bytes.data(), bytes.size(), "file", 0, maxPixels);
}

std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

using Sources = testdata::PhotoSources;
const Sources& Photo() { return testdata::PhotoCentre(); }

// `image` with every value on one of `levels` evenly spaced levels (what a
// grey PNG of fewer than 8 bits can store).
Image Levels(Image image, int levels) {
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>((p * (levels - 1) + 127) / 255 * (255 / (levels - 1)));
    return image;
}

Image OnCube(Image image) {
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>((p * 5 + 127) / 255 * 51);
    return image;
}

TEST(PngReading, EveryLayoutReadsItsStoredValues) {
    // Every colour type at every depth, plain and interlaced, bare and with
    // each chunk that could change a sample: gamma 1.0 and 0.45455 with sRGB,
    // transparency, a profile, texts before and after the data, a private
    // chunk. Alpha (a pattern of its own) is dropped, not composited; grey
    // types and palettes of grey stay grey.
    const Sources& s = Photo();
    const Image cube = OnCube(s.colour);
    const imagefiles::PngForm extras[] = {
        {},
        {0, 8, false, false, 100000},
        {0, 8, false, false, 45455, true},
        {0, 8, false, true},
        {0, 8, false, false, 0, false, true, true, true},
    };
    for (const imagefiles::PngColourType& t : imagefiles::kPngColourTypes)
        for (const int depth : t.depths)
            for (const bool interlaced : {false, true})
                for (std::size_t e = 0; e < std::size(extras); ++e) {
                    imagefiles::PngForm form = extras[e];
                    form.colourType = t.type;
                    form.depth = depth;
                    form.interlaced = interlaced;
                    const bool colour = t.type == 2 || t.type == 6 || (t.type == 3 && depth == 8);
                    const Image stored = colour ? (t.type == 3 ? cube : s.colour)
                                                : depth < 8 ? Levels(s.grey, 1 << depth) : s.grey;
                    SCOPED_TRACE("type " + std::to_string(t.type) + ", " + std::to_string(depth) + " bits, " +
                                 (interlaced ? "interlaced, " : "") + "extras " + std::to_string(e));
                    testdata::ExpectReads(imagefiles::PngFile(stored, form), stored);
                }
}

TEST(PngReading, PrintsAt16BitsOrWithGammaOneReadAsTheir8BitSource) {
    // An FVC2002 print stored as v x 257 (no gamma chunk: taken as linear by
    // a reader that converts), and at 8 bits with gAMA 1.0.
    const Image print = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"));
    ASSERT_EQ(print.channels, 1);
    const imagefiles::PngForm forms[] = {
        {0, 16}, {0, 16, true}, {0, 16, false, false, 100000}, {0, 8, false, false, 100000}, {4, 16},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(std::to_string(form.depth) + " bits, gamma " + std::to_string(form.gamma));
        testdata::ExpectReads(imagefiles::PngFile(print, form), print);
    }
}

TEST(ImageReading, SixteenBitSamplesReadAsTheNearest8BitValueInEveryFormat) {
    // Every 16-bit value once, as a 256 x 256 grey PNG and a binary PGM of
    // maximum 65535: each reads round(v x 255 / 65535), so v x 257 reads v.
    std::vector<std::uint16_t> values;
    std::string pgm = "P5 256 256 65535\n";
    std::vector<std::uint8_t> expected;
    for (unsigned v = 0; v < 65536; ++v) {
        values.push_back(static_cast<std::uint16_t>(v));
        pgm += static_cast<char>(v >> 8);
        pgm += static_cast<char>(v & 0xFF);
        expected.push_back(static_cast<std::uint8_t>(std::lround(v * 255.0 / 65535.0)));
    }
    EXPECT_TRUE(Decode(imagefiles::PngGrey16(values, 256, 256)).pixels == expected);
    EXPECT_TRUE(Decode(Bytes(pgm.begin(), pgm.end())).pixels == expected);
}

TEST(GifReading, EveryLayoutReadsItsFirstFrame) {
    // Global and local palettes, interlaced, after extensions, at an offset
    // on a larger screen, followed by frames of other indices; a frame of
    // grey colours stays grey.
    const Sources& s = Photo();
    const Image cube = OnCube(s.colour);
    const imagefiles::GifForm forms[] = {
        {}, {true}, {false, true}, {false, false, true}, {false, false, false, 3}, {true, true, true, 2, 5},
    };
    for (const Image* image : {&s.grey, &cube})
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(image == &cube ? "colour" : "grey") + (form.interlaced ? ", interlaced" : "") +
                         (form.localPalette ? ", local palette" : "") + (form.extensions ? ", extensions" : "") +
                         ", " + std::to_string(form.frames) + " frames at " + std::to_string(form.offset));
            testdata::ExpectReads(imagefiles::GifFile(*image, form), *image);
        }
}

TEST(ImageReading, FilesCostNoMoreThanTheirImage) {
    // Each file: ancillary chunks inflating to gigabytes, thousands of frames
    // or megabytes of extensions beside a small image, which reads as that
    // image; padding (text, private chunks, dead space, a comment) beside a
    // few bytes of data claiming 16,384 x 16,384, refused for its claim; data
    // that decodes to nothing or stops after 64 rows, refused as it decodes.
    // No reading asks for a block of more than 16 MB (a 16,384-pixel row is
    // 16 KB; the claim, 256 MB).
    for (const auto& file : imagefiles::PngGifAttackFiles()) {
        SCOPED_TRACE(file.name);
        std::string outcome;
        EXPECT_LT(testdata::LargestAllocation([&] { outcome = Outcome(file.bytes); }), 16u << 20);
        if (file.name.find("-reads") != std::string::npos) {
            EXPECT_EQ(outcome, "read");
        } else if (file.name.find("garbage") != std::string::npos) {
            EXPECT_NE(outcome.find("corrupt"), std::string::npos) << outcome;
        } else {
            EXPECT_NE(outcome.find(kClaimRefusal), std::string::npos) << outcome;
        }
    }
}

TEST(PngReading, ClaimsCountEverySampleOfTheirLayout) {
    // 2,000 x 1,500 pixels in each colour type and depth, plain and
    // interlaced, over image data one byte short of the least a deflate
    // stream needs for the rows the standard lays out (samples a pixel:
    // grey 1, RGB 3, palette 1, grey and alpha 2, RGBA 4; a filter byte
    // a row when not interlaced), and over exactly that least: the first is
    // refused for its claim, the second is not (its data then fails).
    const std::uint64_t w = 2000, h = 1500;
    for (const imagefiles::PngColourType& t : imagefiles::kPngColourTypes)
        for (const int depth : t.depths)
            for (const bool interlaced : {false, true}) {
                const std::uint64_t bits = w * t.samples * depth;
                const std::uint64_t least = interlaced ? (bits * h + 7) / 8 : h * (1 + (bits + 7) / 8);
                const std::size_t need = static_cast<std::size_t>((std::max(least, w * h) + 1031) / 1032);
                SCOPED_TRACE("type " + std::to_string(t.type) + ", " + std::to_string(depth) + " bits" +
                             (interlaced ? ", interlaced" : "") + ": " + std::to_string(need) + " bytes");
                const std::string over = Outcome(imagefiles::ClaimedPng(w, h, depth, t.type, interlaced, need - 1, true));
                const std::string met = Outcome(imagefiles::ClaimedPng(w, h, depth, t.type, interlaced, need, true));
                EXPECT_NE(over.find(kClaimRefusal), std::string::npos) << over;
                EXPECT_EQ(met.find(kClaimRefusal), std::string::npos) << met;
            }
    // The 3 KB grey and alpha file of 2,000 x 1,500 (5,816 bytes needed).
    EXPECT_NE(Outcome(imagefiles::ClaimedPng(2000, 1500, 8, 4, false, 3000)).find(kClaimRefusal), std::string::npos);
}

TEST(ImageReading, TheCallersLimitRefusesALargerImageOfEachFormat) {
    // A 37 x 29 image (1,073 pixels) of each format, read with a limit of
    // 1,072 pixels and of 1,073.
    const Sources& s = Photo();
    auto pnm = [](const Image& image, bool plain) {
        std::string text = std::string(plain ? "P2" : "P5") + " 37 29 255\n";
        for (const std::uint8_t p : image.pixels) text += plain ? std::to_string(p) + " " : std::string(1, static_cast<char>(p));
        return Bytes(text.begin(), text.end());
    };
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"PNG", imagefiles::PngFile(s.grey, {})},
        {"PNG interlaced", imagefiles::PngFile(s.colour, {2, 16, true})},
        {"GIF", imagefiles::GifFile(s.grey, {})},
        {"PGM", pnm(s.grey, false)},
        {"plain PGM", pnm(s.grey, true)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        try {
            Decode(bytes, 1072);
            ADD_FAILURE() << "read";
        } catch (const imageio::Error& e) {
            EXPECT_EQ(std::string(e.what()), "file: 37 x 29 image: more than the limit of 1072 pixels");
        }
        EXPECT_EQ(Decode(bytes, 1073).width, 37);
    }
}

}  // namespace
