// A file costs what its image does, whatever its shape and whatever follows
// the image: a row so wide that its decoder's buffers would pass both the
// image and 16 MiB is refused before any row is allocated, rows within that
// read as the same pixels in any shape, and coded data after the image's
// last row is not decoded, while a file cut short or of a bad CRC after its
// rows is still refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>


#include "imagecheck/ImageFiles.h"
#include "imagecheck/PngGifFiles.h"
#include "imagecheck/ShapeFiles.h"
#include "imageio/imageio.h"
#include "inflated_bytes.h"
#include "largest_allocation.h"
#include "support/photo_sources.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

// libtiff's codes, spelled here so the test needs no libtiff header.
enum { kLzw = 5, kDeflate = 8, kFax3 = 3, kFax4 = 4 };
enum { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kSeparated = 5 };

const char kRowRefusal[] = "more than the image needs";

Image Decode(const Bytes& bytes) { return imageio::decode(bytes.data(), bytes.size(), "file"); }
std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

TEST(ImageReading, RowsWiderThanTheirImageAllowsAreRefusedBeforeAnyIsAllocated) {
    // One row of 2^24 pixels, whose buffers at the file's depth pass both the
    // image's own bytes and 16 MiB: libpng's two rows (32 MB of 8-bit grey,
    // 256 MB of 16-bit RGBA), a TIFF's stored row of 16-bit grey or colour or
    // of grey with alpha, a fax decoder's runs (16 bytes a pixel for G4,
    // 8 for 1-D G3: refused at 2^21 and 2^22 pixels), CMYK's row and RGBA
    // raster row. Each file's image data is just large enough for its claim,
    // so only the row's cost refuses it, before a block of 1 MB is asked.
    // LargestAllocation sees operator new: the reader's own blocks and
    // libpng's (the reader hands it operator new), not libtiff's, which come
    // from malloc: that no TIFF row is decoded shows in the refusal only.
    std::vector<std::pair<std::string, Bytes>> files;
    const std::uint64_t w = std::uint64_t{1} << 24;
    for (const imagefiles::PngColourType& t : imagefiles::kPngColourTypes)
        for (const int depth : t.depths)
            for (const bool interlaced : {false, true}) {
                const std::uint64_t bytes = interlaced ? (w * t.samples * depth + 7) / 8 : 1 + (w * t.samples * depth + 7) / 8;
                files.push_back({"PNG type " + std::to_string(t.type) + ", " + std::to_string(depth) + " bits" +
                                     (interlaced ? ", interlaced" : ""),
                                 imagefiles::ClaimedPng(static_cast<std::uint32_t>(w), 1, depth, t.type, interlaced,
                                          static_cast<std::size_t>(std::max(bytes, w) / 1032 + 1), true)});
            }
    const auto tiff = [&](const std::string& name, std::uint32_t width, int depth, int samples, int compression,
                          int photometric, std::size_t decoded) {
        files.push_back({name, imagefiles::ClaimedTiff(width, 1, depth, samples, compression, photometric,
                                                       decoded / 1032 + 1)});
    };
    tiff("TIFF grey 16 bits", 1u << 24, 16, 1, kDeflate, kBlackIsZero, 2u << 24);
    tiff("TIFF grey and alpha", 1u << 24, 8, 2, kDeflate, kBlackIsZero, 2u << 24);
    tiff("TIFF RGB 16 bits", 1u << 23, 16, 3, kDeflate, kRgb, 6u << 23);
    tiff("TIFF CMYK", 1u << 22, 8, 4, kDeflate, kSeparated, 4u << 22);
    tiff("TIFF G4", 1u << 21, 1, 1, kFax4, kWhiteIsZero, 1u << 21);
    tiff("TIFF 1-D G3", 1u << 22, 1, 1, kFax3, kWhiteIsZero, 1u << 22);
    // A column of 16-bit grey in one LZW strip: its narrow rows decode a
    // strip at a time, and the strip (32 MB) passes the bound.
    files.push_back({"TIFF LZW column", imagefiles::ClaimedTiff(1, 1u << 24, 16, 1, kLzw, kBlackIsZero,
                                                                (1u << 24) / 1032 + 1)});
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string outcome;
        EXPECT_LT(testdata::LargestAllocation([&] { outcome = Outcome(bytes); }), 1u << 20);
        EXPECT_NE(outcome.find(kRowRefusal), std::string::npos) << outcome;
    }
}

TEST(ImageReading, RowsWithinTheBoundReadAsTheSamePixelsInAnyShape) {
    // 1,000,001 pixels as one row and as 101 x 9,901, at every PNG colour
    // type and depth (16-bit RGBA interlaced too) and in the TIFF layouts of
    // the widest rows (16-bit grey and colour, G4, whose runs take 16 bytes a
    // pixel), and 3,000,000 as a TIFF column and as 1,000 x 3,000: both read
    // as the same pixels, and no block of the row's or column's reading passes
    // half the rows' 16 MiB (libpng's row of 16-bit RGBA is 8 MB): of the
    // TIFFs', only the reader's own blocks are seen (libtiff's come from
    // malloc).
    std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> files;
    const std::uint32_t n = 1000001;
    for (const imagefiles::PngColourType& t : imagefiles::kPngColourTypes)
        for (const int depth : t.depths)
            files.push_back({"PNG type " + std::to_string(t.type) + ", " + std::to_string(depth) + " bits",
                             {imagefiles::ShapePng(n, 1, t.type, depth), imagefiles::ShapePng(101, 9901, t.type, depth)}});
    files.push_back({"PNG 16-bit RGBA interlaced",
                     {imagefiles::ShapePng(n, 1, 6, 16, true), imagefiles::ShapePng(101, 9901, 6, 16, true)}});
    const imagefiles::RowTiffForm tiffs[] = {
        {kDeflate, 16, 1, kBlackIsZero}, {kDeflate, 16, 3, kRgb}, {kFax4, 1, 1, kWhiteIsZero}};
    for (const auto& form : tiffs)
        files.push_back({"TIFF of " + std::to_string(form.depth) + "-bit samples, coding " + std::to_string(form.compression),
                         {imagefiles::ShapeTiff(n, 1, form), imagefiles::ShapeTiff(101, 9901, form)}});
    // Noise as a column of 3,000,000 rows in one LZW or deflate strip,
    // decoded a strip at a time in parts (of 1,048,576 rows, then the rest).
    const Image block = imagefiles::Noise(1000, 3000, 1);
    Image column = block;
    column.width = 1;
    column.height = 3000000;
    for (const int coding : {kLzw, kDeflate})
        files.push_back({"TIFF column, coding " + std::to_string(coding),
                         {imagefiles::Tiff(column, {coding, 3000000, 0, false, 8, false}),
                          imagefiles::Tiff(block, {coding, 0, 0, false, 8, false})}});
    for (const auto& [name, pair] : files) {
        SCOPED_TRACE(name);
        Image row, block;
        EXPECT_LT(testdata::LargestAllocation([&] { row = Decode(pair.first); }), (1u << 23) + 4096);
        ASSERT_NO_THROW(block = Decode(pair.second));
        EXPECT_EQ(static_cast<std::uint64_t>(row.width) * row.height, static_cast<std::uint64_t>(block.width) * block.height);
        EXPECT_EQ(row.channels, block.channels);
        EXPECT_TRUE(row.pixels == block.pixels);
    }
}

TEST(ImageReading, NarrowStripsPastTheBoundReadARowAtATime) {
    // A strip of narrow rows decodes whole only while it fits the bound with
    // the decoder's other buffers; past it the rows read one at a time, as
    // the same pixels as a square: 16-bit grey in one LZW strip of 50,000
    // rows (20 MB against the image's 10 MB and 16 MiB), and a G4 column
    // whose strip fits the bound alone but not with the decoder's runs.
    const struct {
        const char* name;
        imagefiles::RowTiffForm form;
        std::uint32_t width, height, squareWidth;
    } cases[] = {{"LZW 16-bit grey", {kLzw, 16, 1, kBlackIsZero, 0, false, 50000}, 200, 50000, 2000},
                 {"G4 column", {kFax4, 1, 1, kWhiteIsZero, 0, false, 16777000}, 1, 16777000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t squareHeight = static_cast<std::uint32_t>(std::uint64_t{c.width} * c.height / c.squareWidth);
        Image narrow, square;
        ASSERT_NO_THROW(narrow = Decode(imagefiles::ShapeTiff(c.width, c.height, c.form)));
        ASSERT_NO_THROW(square = Decode(imagefiles::ShapeTiff(c.squareWidth, squareHeight, c.form)));
        EXPECT_EQ(narrow.height, static_cast<int>(c.height));
        EXPECT_TRUE(narrow.pixels == square.pixels);
    }
}

TEST(ImageReading, DataAfterTheImageIsNotDecoded) {
    // A 16 x 16 grey PNG whose image data stream goes on with 64 MB of zeros
    // (64 KB of file), plain and interlaced, reads as the file without them
    // and inflates at most what one of libpng's 8 KB reads holds past the
    // rows (8.4 MB), not the 64 MB. So does every format's file of coded
    // data after its image (a megabyte of it): PNG IDAT chunks after the
    // stream's end, TIFF deflate, PackBits and G4 strips, a JPEG's bytes
    // after its scan and its end, a GIF frame's codes, a PGM's bytes.
    // The PNG streams of a megabyte more have libpng's allowance too; IDAT
    // chunks after the stream's end and a TIFF deflate strip (whose decoder
    // stops at the strip's size) inflate not a byte more than the file
    // without them, and each of these files without trailing data inflates
    // its rows: the count is seen. PackBits, G4, JPEG, GIF and PGM inflate
    // nothing: for them only that they read as the file without trailing
    // data is checked here, not what walking their trailing data costs.
    struct Case {
        std::string name;
        Bytes with, without;
        bool inflates;
        std::uint64_t allowance;
    };
    constexpr std::uint64_t kLibpngRead = 8192 * 1032;
    std::vector<Case> files;
    for (const bool interlaced : {false, true})
        files.push_back({interlaced ? "PNG interlaced, 64 MB" : "PNG, 64 MB",
                         imagefiles::PngWithTrailingZeros(64u << 20, interlaced),
                         imagefiles::PngWithTrailingZeros(0, interlaced), true, kLibpngRead});
    const auto trailing = imagefiles::TrailingDataFiles(1);
    for (std::size_t i = 0; i + 1 < trailing.size(); i += 2) {
        const std::string& name = trailing[i].name;
        const bool inflates = name.rfind("trail-png-", 0) == 0 || name.rfind("trail-tiff-deflate", 0) == 0;
        const bool stream = name.rfind("trail-png-stream", 0) == 0;
        files.push_back({name, trailing[i].bytes, trailing[i + 1].bytes, inflates, stream ? kLibpngRead : 0});
    }
    // Both 64 MB PNGs, the three PNGs and the TIFF deflate strip of a megabyte.
    ASSERT_EQ(std::count_if(files.begin(), files.end(), [](const Case& c) { return c.inflates; }), 6);
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        Image with, without;
        const std::uint64_t inflatedWith = testdata::InflatedBytes([&] { with = Decode(c.with); });
        const std::uint64_t inflatedWithout = testdata::InflatedBytes([&] { without = Decode(c.without); });
        EXPECT_LE(inflatedWith, inflatedWithout + c.allowance);
        if (c.inflates) {
            EXPECT_GT(inflatedWithout, 0u);
        }
        EXPECT_EQ(with.width, without.width);
        EXPECT_TRUE(with.pixels == without.pixels);
    }
}

TEST(ImageReading, AFileCutShortOrDamagedAfterItsRowsIsStillRefused) {
    // The PNG with 64 MB of zeros after its rows, its last IDAT chunk's CRC
    // wrong, its IEND missing, or cut inside its image data's last chunk
    // (after the rows, and before its last row); the file without the zeros
    // cut before its last row; and chunks after the image data that libpng
    // refuses there: a critical chunk the format does not know, and one
    // longer than libpng takes (its header alone).
    const Bytes png = imagefiles::PngWithTrailingZeros(64u << 20);
    const std::size_t iend = png.size() - 12;
    Bytes badCrc = png;
    badCrc[iend - 1] ^= 1;
    const Bytes plain = imagefiles::PngWithTrailingZeros(0);
    const auto beforeEnd = [&](const Bytes& chunk) {
        Bytes b(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend));
        b.insert(b.end(), chunk.begin(), chunk.end());
        b.insert(b.end(), png.begin() + static_cast<std::ptrdiff_t>(iend), png.end());
        return b;
    };
    Bytes unknownCritical;
    imagefiles::PngChunk(unknownCritical, "ABCD", {1, 2, 3});
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {badCrc, "file: corrupt PNG (IDAT: CRC error)"},
        {Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend)), "file: truncated PNG"},
        {Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend - 100)), "file: truncated PNG"},
        {Bytes(plain.begin(), plain.begin() + 80), "file: truncated PNG"},
        {beforeEnd(unknownCritical), "file: corrupt PNG (ABCD: unhandled critical chunk)"},
        {beforeEnd(Bytes{0x00, 0x7A, 0x12, 0x01, 't', 'E', 'X', 't'}), "file: corrupt PNG (tEXt: chunk data is too large)"},
    };
    for (const auto& [bytes, refusal] : cases) {
        SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
        std::string outcome;
        EXPECT_LE(testdata::InflatedBytes([&] { outcome = Outcome(bytes); }), 8192u * 1032 + 16 * 17);
        EXPECT_EQ(outcome, refusal);
    }
}

}  // namespace
