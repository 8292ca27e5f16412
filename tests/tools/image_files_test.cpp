// TIFF, JPEG, PNG and GIF files from outside: every layout the reader takes
// gives the pixels written, and a file that is cut short, corrupt, or claims
// more pixels than its bytes can hold is refused, the last before anything is
// allocated for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagecheck/AttackFiles.h"
#include "imagecheck/ImageFiles.h"
#include "imagecheck/PngGifFiles.h"
#include "imageio/imageio.h"
#include "support/photo_sources.h"
#include "support/testdata.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

// libtiff's codes, spelled here so the test needs no libtiff header.
enum { kStored = 1, kFax3 = 3, kFax4 = 4, kLzw = 5, kJpegInTiff = 7, kDeflate = 8, kPackBits = 32773 };
const int kSeparated = 5;  // photometric: CMYK

const char kClaimRefusal[] = "more than the file can hold";

using Sources = testdata::PhotoSources;
const Sources& Photo() { return testdata::PhotoCentre(); }

Image Decode(const Bytes& bytes, int channels = 0) { return imageio::decode(bytes.data(), bytes.size(), "file", channels); }

std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

double MeanDifference(const Image& a, const Image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / static_cast<double>(a.pixels.size());
}

// A file of each layout and what it must read as: exactly the pixels written
// (tolerance 0), within a mean difference (lossy coding), or only the size.
struct Layout {
    std::string name;
    Bytes bytes;
    const Image* expected;
    double tolerance;
};

std::vector<Layout> Layouts() {
    using namespace imagefiles;
    const Sources& s = Photo();
    return {
        {"JPEG grey", Jpeg(s.grey, JpegCoding::Baseline, 95), &s.grey, 3},
        {"JPEG colour", Jpeg(s.colour, JpegCoding::Baseline, 95), &s.colour, 4},
        {"JPEG progressive", Jpeg(s.colour, JpegCoding::Progressive, 95), &s.colour, 4},
        {"JPEG arithmetic", Jpeg(s.grey, JpegCoding::Arithmetic, 95), &s.grey, 3},
        {"PNG grey", PngFile(s.grey, {0, 8}), &s.grey, 0},
        {"PNG colour", PngFile(s.colour, {2, 8}), &s.colour, 0},
        {"PNG palette", PngFile(s.cube, {3, 8}), &s.cube, 0},
        {"PNG interlaced", PngFile(s.colour, {2, 8, true}), &s.colour, 0},
        {"PNG 16-bit", PngFile(s.grey, {0, 16}), &s.grey, 0},
        {"TIFF grey", Tiff(s.grey, {}), &s.grey, 0},
        {"TIFF grey strips", Tiff(s.grey, {kStored, 5, 0, false, 8, false}), &s.grey, 0},
        {"TIFF grey LZW strips", Tiff(s.grey, {kLzw, 4, 0, false, 8, false}), &s.grey, 0},
        {"TIFF grey deflate tiles", Tiff(s.grey, {kDeflate, 0, 16, false, 8, false}), &s.grey, 0},
        {"TIFF colour LZW strips", Tiff(s.colour, {kLzw, 8, 0, false, 8, false}), &s.colour, 0},
        {"TIFF colour PackBits planes", Tiff(s.colour, {kPackBits, 6, 0, true, 8, false}), &s.colour, 0},
        {"TIFF colour deflate tiles", Tiff(s.colour, {kDeflate, 0, 16, false, 8, false}), &s.colour, 0},
        {"TIFF palette", Tiff(s.cube, {kStored, 0, 0, false, 8, true}), &s.cube, 0},
        {"TIFF grey 16-bit", Tiff(s.grey, {kStored, 7, 0, false, 16, false}), &s.grey, 0},
        {"TIFF grey tiles", Tiff(s.grey, {kStored, 0, 16, false, 8, false}), &s.grey, 0},
        {"TIFF grey 16-bit LZW tiles", Tiff(s.grey, {kLzw, 0, 16, false, 16, false}), &s.grey, 0},
        {"TIFF grey 16-bit big-endian strips", Tiff(s.grey, {kDeflate, 5, 0, false, 16, false, true}), &s.grey, 0},
        {"TIFF grey big-endian tiles", Tiff(s.grey, {kPackBits, 0, 16, false, 8, false, true}), &s.grey, 0},
        {"TIFF colour 16-bit big-endian planes", Tiff(s.colour, {kLzw, 7, 0, true, 16, false, true}), &s.colour, 0},
        {"TIFF colour tiled planes", Tiff(s.colour, {kDeflate, 0, 16, true, 8, false}), &s.colour, 0},
        {"TIFF palette tiles", Tiff(s.cube, {kLzw, 0, 16, false, 8, true}), &s.cube, 0},
        {"TIFF bilevel", Tiff(s.bilevel, {kStored, 0, 0, false, 1, false}), &s.bilevel, 0},
        {"TIFF bilevel PackBits strips", Tiff(s.bilevel, {kPackBits, 6, 0, false, 1, false}), &s.bilevel, 0},
        {"TIFF bilevel G3 strips", Tiff(s.bilevel, {kFax3, 8, 0, false, 1, false}), &s.bilevel, 0},
        {"TIFF bilevel G4", Tiff(s.bilevel, {kFax4, 0, 0, false, 1, false}), &s.bilevel, 0},
        {"TIFF bilevel G4 big-endian", Tiff(s.bilevel, {kFax4, 0, 0, false, 1, false, true}), &s.bilevel, 0},
        {"TIFF colour JPEG tiles", Tiff(s.colour, {kJpegInTiff, 0, 16, false, 8, false}), &s.colour, 4},
        {"TIFF colour YCbCr JPEG", Tiff(s.colour, {kJpegInTiff, 16, 0, false, 8, false, false, 0, true}), &s.colour, 6},
        {"JPEG restart markers", imagefiles::RestartJpeg(s.colour, 1), &s.colour, 4},
        {"TIFF grey JPEG", Tiff(s.grey, {kJpegInTiff, 16, 0, false, 8, false}), &s.grey, 3},
        {"TIFF colour JPEG", Tiff(s.colour, {kJpegInTiff, 16, 0, false, 8, false}), &s.colour, 4},
        {"GIF grey", Gif(s.grey, {}), &s.grey, 0},
        {"GIF colour, two interlaced frames", Gif(s.cube, {true, 2}), &s.cube, 0},
    };
}

TEST(ImageFiles, EveryLayoutReadsThePixelsWritten) {
    // In the file's own form: grey (bilevel, 16-bit and tiled too) stays
    // grey, anything else is colour.
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.name);
        Image image;
        ASSERT_NO_THROW(image = Decode(l.bytes));
        ASSERT_EQ(image.channels, l.expected->channels);
        ASSERT_EQ(image.width, l.expected->width);
        ASSERT_EQ(image.height, l.expected->height);
        ASSERT_EQ(image.pixels.size(), l.expected->pixels.size());
        if (l.tolerance == 0) {
            EXPECT_TRUE(image.pixels == l.expected->pixels);
        } else if (l.tolerance > 0) {
            EXPECT_LT(MeanDifference(image, *l.expected), l.tolerance);
        }
    }
}

TEST(ImageFiles, FilesCutShortOrCorruptAreRefused) {
    // Every layout cut at an eighth, half and seven eighths of its length and
    // by its last byte (the end marker or trailer). A TIFF keeps its
    // directory (written last) with its strips or tiles declared shorter than
    // written; a single stored strip is left out, as libtiff rightly takes its
    // length from the image when the bytes are all there (stored strips that
    // end early follow below). A JPEG's scan overwritten by all-ones bits is a
    // code no Huffman table holds.
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.name);
        const bool tiff = l.name.rfind("TIFF", 0) == 0;
        if (l.name == "TIFF grey" || l.name == "TIFF palette" || l.name == "TIFF bilevel") continue;
        // The cut below edits little-endian files only.
        if (l.name.find("big-endian") != std::string::npos) continue;
        std::vector<Bytes> damaged;
        for (const double keep : {0.125, 0.5, 0.875}) {
            if (tiff) {
                damaged.push_back(imagefiles::CutCodedData(l.bytes, keep));
            } else {
                damaged.emplace_back(l.bytes.begin(), l.bytes.begin() + static_cast<std::ptrdiff_t>(l.bytes.size() * keep));
            }
        }
        if (!tiff) damaged.emplace_back(l.bytes.begin(), l.bytes.end() - 1);
        if (l.name.rfind("JPEG", 0) == 0 && l.name != "JPEG arithmetic") {
            Bytes bad = l.bytes;
            const std::size_t scan = imagefiles::JpegScanStart(bad);
            for (std::size_t i = scan + 8; i < scan + 24; i += 2) bad[i] = 0xFF, bad[i + 1] = 0x00;
            damaged.push_back(bad);
        }
        // Refused, or (a fax strip cut in its end-of-block code only) read
        // whole: never with pixels made up for what was lost.
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            if (Outcome(damaged[i]) == "read") {
                EXPECT_TRUE(Decode(damaged[i]).pixels == Decode(l.bytes).pixels) << "damage " << i;
            }
        }
    }
    // Stored strips that end early, read scanline by scanline (grey) and as a
    // whole image (colour).
    for (const int samples : {1, 3}) {
        const std::uint32_t full = 64 * 48 * samples;
        EXPECT_NE(Outcome(imagefiles::ClaimedTiff(64, 48, 8, samples, kStored, samples == 1 ? 1 : 2, full / 2, full)),
                  "read")
            << samples << " samples";
    }
}

TEST(ImageFiles, SmallFilesClaimingHugeImagesAreRefusedUnread) {
    // The files of a few hundred bytes that asked for up to 0.8 GB (a JPEG
    // cut into its scan, which libjpeg would have finished in grey), read from
    // disk as the hosts read them.
    const std::string dir = testdata::outputDir();
    for (const auto& file : imagefiles::HugeClaims()) {
        SCOPED_TRACE(file.name);
        EXPECT_LT(file.bytes.size(), 1300u);
        const std::string path = dir + "/" + std::to_string(getpid()) + "-" + file.name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        try {
            imageio::read(path);
            ADD_FAILURE() << "read";
        } catch (const imageio::Error& e) {
            EXPECT_NE(std::string(e.what()).find(kClaimRefusal), std::string::npos) << e.what();
        }
        std::remove(path.c_str());
    }
}

// A stored 256 x 256 grey TIFF in two strips of 128 rows, each declared
// 32,768 bytes long: at two places in the file, or both at one (the file then
// holds half the image's bytes).
Bytes TwoStrips(bool shared) {
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto le16 = [&](unsigned v) { b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8)); };
    const auto le32 = [&](std::uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    const std::uint32_t arrays = 8 + 2 + 9 * 12 + 4, data = arrays + 16;
    const std::uint32_t entries[][3] = {{256, 4, 256}, {257, 4, 256}, {258, 3, 8},   {259, 3, 1},   {262, 3, 1},
                                        {273, 4, arrays}, {277, 3, 1}, {278, 4, 128}, {279, 4, arrays + 8}};
    le16(9);
    for (const auto& e : entries) {
        le16(e[0]), le16(e[1]), le32(e[0] == 273 || e[0] == 279 ? 2 : 1);
        if (e[1] == 3) le16(e[2]), le16(0);
        else le32(e[2]);
    }
    le32(0);
    le32(data), le32(shared ? data : data + 32768), le32(32768), le32(32768);
    b.resize(b.size() + (shared ? 32768 : 65536), 0x5A);
    return b;
}

TEST(ImageFiles, ClaimsAreHeldToTheirCodingsLimit) {
    // Each coding's limit, just passed and just met: passed, the claim is
    // refused before decoding; met, the file may fail otherwise (its data is
    // a pattern) but not for its claim. Sizes are picked so that only the
    // limit named binds.
    using imagefiles::ClaimedGif;
    using imagefiles::ClaimedPng;
    using imagefiles::ClaimedTiff;
    const Bytes jpeg = imagefiles::Jpeg(Photo().grey, imagefiles::JpegCoding::Baseline);
    const std::size_t scanBytes = jpeg.size() - 2 - imagefiles::JpegScanStart(jpeg);
    const Bytes commented = imagefiles::WithComments(jpeg, 600);
    const struct {
        const char* name;
        Bytes over, met;
    } cases[] = {
        // Only the strip's or tile's own bytes count, not the file's header.
        // Stored: one byte a byte.
        {"TIFF stored", ClaimedTiff(256, 256, 8, 1, kStored, 1, 65535), ClaimedTiff(256, 256, 8, 1, kStored, 1, 65536)},
        // Tiles are decoded whole: a 1 x 1 image in one 4,096-pixel-square
        // stored tile is 16 MB; met, a 16 x 16 image in a 16 x 16 tile.
        {"TIFF tile", ClaimedTiff(1, 1, 8, 1, kStored, 1, 65536, 0, 4096),
         ClaimedTiff(16, 16, 8, 1, kStored, 1, 256, 0, 16)},
        // PackBits: 64 bytes a byte: 65,536 in 1,024.
        {"TIFF PackBits", ClaimedTiff(256, 256, 8, 1, kPackBits, 1, 1023), ClaimedTiff(256, 256, 8, 1, kPackBits, 1, 1024)},
        // LZW: 4,096 bytes a 12-bit code; 16-bit colour is 25,165,824 bytes
        // for 2,048 x 2,048 pixels, at least 9,216 of data.
        {"TIFF LZW", ClaimedTiff(2048, 2048, 16, 3, kLzw, 2, 9215), ClaimedTiff(2048, 2048, 16, 3, kLzw, 2, 9216)},
        // Deflate: 1,032 bytes a byte; 196,608 bytes of colour need 191.
        {"TIFF deflate", ClaimedTiff(256, 256, 8, 3, kDeflate, 2, 190), ClaimedTiff(256, 256, 8, 3, kDeflate, 2, 191)},
        // JPEG: 512 pixels a byte; 65,536 pixels need 128 bytes.
        {"TIFF JPEG", ClaimedTiff(256, 256, 8, 1, kJpegInTiff, 1, 127), ClaimedTiff(256, 256, 8, 1, kJpegInTiff, 1, 128)},
        // Codings of no ratio of their own give at most 8 bytes (four 16-bit
        // samples) for each of 1,032 pixels a byte: 64 samples of 256 x 256
        // pixels need 509 bytes.
        {"TIFF many samples", ClaimedTiff(256, 256, 8, 64, kJpegInTiff, 1, 508),
         ClaimedTiff(256, 256, 8, 64, kJpegInTiff, 1, 509)},
        // Fax has no limit of its own: 1,032 pixels a byte at most, 1,017
        // bytes for 1,048,576.
        {"TIFF fax", ClaimedTiff(1024, 1024, 1, 1, kFax4, 0, 1016), ClaimedTiff(1024, 1024, 1, 1, kFax4, 0, 1017)},
        // Strip bytes past the end of the file, and a second strip on the
        // same bytes as the first, hold nothing more: 256 rows of 256 stored
        // bytes in two strips that share 32,768 bytes of data.
        {"TIFF strip past the end", ClaimedTiff(256, 256, 8, 1, kStored, 1, 65535, 65536),
         ClaimedTiff(256, 256, 8, 1, kStored, 1, 65536, 65536)},
        {"TIFF strips sharing data", TwoStrips(true), TwoStrips(false)},
        // PNG: only the image data counts. Rows of a filter byte and one
        // sample, two bytes a row: 69,144 rows in 134 bytes of data;
        // interlaced, filter bytes are not counted (passes make rows of their
        // own). Every colour type follows in PngReading.
        {"PNG", ClaimedPng(1, 69145, 8, 0, false, 134), ClaimedPng(1, 69144, 8, 0, false, 134)},
        {"PNG interlaced", ClaimedPng(1, 138289, 8, 0, true, 134), ClaimedPng(1, 138288, 8, 0, true, 134)},
        // One bit a pixel: 1,032 pixels a byte binds before deflate.
        {"PNG 1-bit", ClaimedPng(1024, 1024, 1, 0, false, 1016), ClaimedPng(1024, 1024, 1, 0, false, 1017)},
        // GIF: 1,032 pixels a byte of the frame's codes.
        {"GIF", ClaimedGif(1032, 1001, 1000), ClaimedGif(1032, 1000, 1000)},
        // JPEG: 512 pixels a byte of its scans (the file's other segments,
        // here 600 bytes of comment, are no capacity).
        {"JPEG", imagefiles::ClaimedJpeg(commented, 512, static_cast<std::uint16_t>(scanBytes + 1), jpeg.size()),
         imagefiles::ClaimedJpeg(commented, 512, static_cast<std::uint16_t>(scanBytes), jpeg.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Outcome(c.over).find(kClaimRefusal), std::string::npos) << Outcome(c.over);
        EXPECT_EQ(Outcome(c.met).find(kClaimRefusal), std::string::npos) << Outcome(c.met);
    }
}

TEST(ImageFiles, FilesThatLieAboutWhatTheyHoldAreRefusedBeforeDecoding) {
    // Each JPEG and TIFF attack file, with the reader's own limit and with
    // the hosts' 2^26 pixels: padding (comments, space beside or in a strip)
    // is no capacity, a JPEG of more scans than any encoder writes is
    // refused, a file whose data breaks off is refused as it breaks off, and
    // a claim past the caller's limit is refused by a message naming it.
    const std::string hostLimit = "more than the limit of 67108864 pixels";
    const struct {
        const char* name;
        std::string own, host;  // "" where the same; "read" where read
    } cases[] = {
        {"jpeg-comments-16000.jpg", "16000 x 16000 image in 600 bytes: " + std::string(kClaimRefusal), hostLimit},
        // Its bytes code three blocks before a code no table holds.
        {"jpeg-garbage-scan-8192.jpg", "8192 x 8192 image in 3 bytes: " + std::string(kClaimRefusal), ""},
        {"jpeg-883-scans-16384.jpg", "JPEG of 883 scans: more than the limit of 64", hostLimit},
        {"jpeg-883-scans-8192.jpg", "JPEG of 883 scans: more than the limit of 64", ""},
        {"jpeg-883-scans-4096.jpg", "JPEG of 883 scans: more than the limit of 64", ""},
        {"jpeg-64-scans-4096.jpg", "read", ""},
        {"jpeg-arithmetic-flat-4096.jpg", kClaimRefusal, ""},
        {"tiff-g4-blank-16384-padded.tif", "16384 x 16384 image in 2051 bytes: " + std::string(kClaimRefusal), hostLimit},
        {"tiff-g4-blank-16384-in-strip.tif", "", hostLimit},  // reads 268 MB: not here
        {"tiff-g4-dead-space-16384.tif", "corrupt TIFF (Fax4Decode: Premature EOL", hostLimit},
        {"tiff-g4-letter-page.tif", "1728 x 2200 image in 278 bytes: " + std::string(kClaimRefusal), ""},
        {"tiff-deflate-strip-8192.tif", "corrupt TIFF (ZIPDecode", ""},
        {"tiff-deflate-tile-8192.tif", "corrupt TIFF (ZIPDecode", ""},
        {"tiff-deflate-tile-16384.tif", "corrupt TIFF (ZIPDecode", hostLimit},
        {"tiff-cmyk-deflate-strip-8192.tif", "corrupt TIFF (ZIPDecode", ""},
        // Its pixel count does not fit 64 bits (the sanitizer build checks
        // the sum is made without overflow).
        {"tiff-size-past-64-bits.tif", "4294902160 x 2516644240 image: more than the limit of 268435456 pixels",
         "4294902160 x 2516644240 image: " + hostLimit},
    };
    const auto files = imagefiles::JpegTiffAttackFiles();
    ASSERT_EQ(files.size(), std::size(cases));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(files[i].name, c.name);
        SCOPED_TRACE(c.name);
        const Bytes& bytes = files[i].bytes;
        const auto outcome = [&](std::uint64_t limit) {
            try {
                const Image image = imageio::decode(bytes.data(), bytes.size(), "file", 0, limit);
                // The one valid flat file: mid-grey throughout.
                EXPECT_EQ(image.channels, 1);
                EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 128),
                          static_cast<std::ptrdiff_t>(image.pixels.size()));
                return std::string("read");
            } catch (const imageio::Error& e) {
                return std::string(e.what());
            }
        };
        if (!c.own.empty()) {
            const std::string own = outcome(imageio::kMostPixels);
            EXPECT_NE(own.find(c.own), std::string::npos) << own;
        }
        const std::string host = outcome(std::uint64_t{1} << 26);
        const std::string expected = c.host.empty() ? c.own : c.host;
        EXPECT_NE(host.find(expected), std::string::npos) << host;
    }
}

TEST(ImageFiles, ScansBeyondWhatEncodersWriteAreRefused) {
    // 64 scans read, 127 (one refinement of each AC coefficient) do not;
    // the file's comments change nothing.
    const Bytes at = imagefiles::FlatProgressiveJpeg(64, 0), past = imagefiles::FlatProgressiveJpeg(64, 1);
    EXPECT_EQ(Outcome(at), "read");
    EXPECT_EQ(Outcome(imagefiles::WithComments(at, 70000)), "read");
    EXPECT_EQ(Outcome(past), "file: JPEG of 127 scans: more than the limit of 64");
}

TEST(ImageFiles, JpegWarningsThatLoseNothingAreRead) {
    // Stray bytes before a marker: libjpeg skips them with a warning and
    // decodes every block; the pixels are the intact file's. Damage that
    // loses data is refused (FilesCutShortOrCorruptAreRefused).
    const Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
    for (const auto coding : {imagefiles::JpegCoding::Baseline, imagefiles::JpegCoding::Progressive}) {
        const Bytes intact = imagefiles::Jpeg(photo, coding, 90);
        const Image expected = Decode(intact);
        for (const std::uint8_t marker : {0xDA, 0xD9}) {
            SCOPED_TRACE(marker);
            const Bytes stray = imagefiles::WithStrayBytes(intact, marker, {0x12, 0x34});
            ASSERT_EQ(stray.size(), intact.size() + 2);
            Image image;
            ASSERT_NO_THROW(image = Decode(stray));
            EXPECT_TRUE(image.pixels == expected.pixels);
        }
    }
    // A CMYK file is not damaged: the reader does not convert it.
    EXPECT_EQ(Outcome(imagefiles::CmykJpeg(32, 24)), "file: unsupported JPEG (CMYK colour)");
}

TEST(ImageFiles, SixteenBitTiffSamplesReadAsTheNearest8BitValue) {
    // 0x12FF, 0x8000, 0x80FF and 0xFF00 lie nearest 0x13, 0x80, 0x80 and
    // 0xFE, where their high bytes are 0x12, 0x80, 0x80 and 0xFF: grey and
    // colour alike, as PNG and PGM read them.
    const Bytes grey{0xFF, 0x12, 0x00, 0x80, 0xFF, 0x80, 0x00, 0xFF};
    const Image g = Decode(imagefiles::TiffAround(4, 1, 16, 1, kStored, 1, grey));
    EXPECT_EQ(g.channels, 1);
    EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{0x13, 0x80, 0x80, 0xFE}));
    Bytes colour;
    for (int i = 0; i < 3; ++i) colour.insert(colour.end(), grey.begin(), grey.begin() + 6);
    const Image c = Decode(imagefiles::TiffAround(3, 1, 16, 3, kStored, 2, colour));
    EXPECT_EQ(c.pixels, (std::vector<std::uint8_t>{0x13, 0x80, 0x80, 0x13, 0x80, 0x80, 0x13, 0x80, 0x80}));
}

TEST(ImageFiles, TiffLayoutsOfLibtiffsOwnReaderReadWhole) {
    // CMYK goes through libtiff's RGBA reader in bands of rows, each twice
    // the last: a 1,100 x 1,000 image in one strip takes two, the second
    // read from the strip's start again. Of no black ink, it reads as
    // 255 less each ink.
    const Image noise = imagefiles::Noise(1100, 1000, 3);
    Bytes samples;
    for (std::size_t i = 0; i < noise.pixels.size(); i += 3)
        samples.insert(samples.end(), {static_cast<std::uint8_t>(255 - noise.pixels[i]),
                                       static_cast<std::uint8_t>(255 - noise.pixels[i + 1]),
                                       static_cast<std::uint8_t>(255 - noise.pixels[i + 2]), 0});
    const Image image = Decode(imagefiles::TiffAround(1100, 1000, 8, 4, kStored, kSeparated, samples));
    EXPECT_EQ(image.channels, 3);
    EXPECT_TRUE(image.pixels == noise.pixels);
}

TEST(ImageFiles, TiffOrientationIsLeftAsideInStripsAndTiles) {
    // Every Orientation value, in strips and in tiles, grey, colour and
    // palette: the rows read as stored, the first stored row on top.
    const Sources& s = Photo();
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const int tile : {0, 16})
            for (const Image* image : {&s.grey, &s.colour, &s.bilevel}) {
                SCOPED_TRACE(std::to_string(orientation) + (tile ? " tiles " : " strips ") +
                             std::to_string(image->channels));
                if (tile && image == &s.bilevel) continue;
                const Bytes bytes = imagefiles::Tiff(
                    *image, {kDeflate, 5, tile, false, image == &s.bilevel ? 1 : 8, false, false, orientation});
                const Image read = Decode(bytes);
                EXPECT_EQ(read.width, image->width);
                EXPECT_EQ(read.height, image->height);
                EXPECT_TRUE(read.pixels == image->pixels);
            }
    // CMYK goes through libtiff's RGBA reader, told the same: a 4 x 2 image
    // of no black ink reads its rows as stored.
    Image colour;
    colour.width = 4;
    colour.height = 2;
    colour.channels = 3;
    for (int i = 0; i < 24; ++i) colour.pixels.push_back(static_cast<std::uint8_t>(10 * i + 5));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(std::to_string(orientation) + " CMYK");
        imagefiles::TiffLayout layout;
        layout.orientation = orientation;
        layout.cmyk = true;
        const Bytes bytes = imagefiles::Tiff(colour, layout);
        EXPECT_TRUE(Decode(bytes).pixels == colour.pixels);
    }
}

}  // namespace
