// TIFF, JPEG, PNG and GIF files from outside: every layout the reader takes
// gives the pixels written, and a file that is cut short, corrupt, or claims
// more pixels than its bytes can hold is refused, the last before anything is
// allocated for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagecheck/ImageFiles.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

// libtiff's codes, spelled here so the test needs no libtiff header.
enum { kStored = 1, kFax4 = 4, kLzw = 5, kJpegInTiff = 7, kDeflate = 8, kPackBits = 32773 };

const char kClaimRefusal[] = "more than the file can hold";

// Real pixels: the middle 37 x 29 of an lfw photo, in colour, in grey, and in
// colour on a 6 x 6 x 6 cube (few enough colours for a palette). Odd sides
// leave partial strips, tiles and interlace passes.
struct Sources {
    Image colour, grey, cube;
};

const Sources& Photo() {
    static const Sources s = [] {
        const Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
        Sources out;
        out.colour.width = 37;
        out.colour.height = 29;
        out.colour.channels = 3;
        for (int y = 0; y < 29; ++y)
            out.colour.pixels.insert(out.colour.pixels.end(), photo.row(110 + y) + 3 * 106, photo.row(110 + y) + 3 * 143);
        out.grey = imageio::toGrey(out.colour);
        out.cube = out.colour;
        for (auto& p : out.cube.pixels) p = static_cast<std::uint8_t>((p * 5 + 127) / 255 * 51);
        return out;
    }();
    return s;
}

Image Decode(const Bytes& bytes, int channels = 0) { return imageio::decode(bytes.data(), bytes.size(), "file", channels); }

// The reader's message for `bytes`, or "read" when it takes them.
std::string Outcome(const Bytes& bytes) {
    try {
        Decode(bytes);
        return "read";
    } catch (const imageio::Error& e) {
        return e.what();
    }
}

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
        {"PNG grey", Png(s.grey, {}), &s.grey, 0},
        {"PNG colour", Png(s.colour, {}), &s.colour, 0},
        {"PNG palette", Png(s.cube, {8, true, false}), &s.cube, 0},
        {"PNG interlaced", Png(s.colour, {8, false, true}), &s.colour, 0},
        {"PNG 16-bit", Png(s.grey, {16, false, false}), &s.grey, 0},
        {"TIFF grey", Tiff(s.grey, {}), &s.grey, 0},
        {"TIFF grey strips", Tiff(s.grey, {kStored, 5, 0, false, 8, false}), &s.grey, 0},
        {"TIFF grey LZW strips", Tiff(s.grey, {kLzw, 4, 0, false, 8, false}), &s.grey, 0},
        {"TIFF grey deflate tiles", Tiff(s.grey, {kDeflate, 0, 16, false, 8, false}), &s.grey, 0},
        {"TIFF colour LZW strips", Tiff(s.colour, {kLzw, 8, 0, false, 8, false}), &s.colour, 0},
        {"TIFF colour PackBits planes", Tiff(s.colour, {kPackBits, 6, 0, true, 8, false}), &s.colour, 0},
        {"TIFF colour deflate tiles", Tiff(s.colour, {kDeflate, 0, 16, false, 8, false}), &s.colour, 0},
        {"TIFF palette", Tiff(s.cube, {kStored, 0, 0, false, 8, true}), &s.cube, 0},
        {"TIFF grey 16-bit", Tiff(s.grey, {kStored, 7, 0, false, 16, false}), &s.grey, 0},
        {"TIFF grey JPEG", Tiff(s.grey, {kJpegInTiff, 16, 0, false, 8, false}), &s.grey, 3},
        {"TIFF colour JPEG", Tiff(s.colour, {kJpegInTiff, 16, 0, false, 8, false}), &s.colour, 4},
        {"GIF grey", Gif(s.grey, {}), &s.grey, 0},
        {"GIF colour, two interlaced frames", Gif(s.cube, {true, 2}), &s.cube, 0},
    };
}

TEST(ImageFiles, EveryLayoutReadsThePixelsWritten) {
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.name);
        Image image;
        ASSERT_NO_THROW(image = Decode(l.bytes, l.expected->channels));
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
        if (l.name == "TIFF grey" || l.name == "TIFF palette") continue;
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
        for (std::size_t i = 0; i < damaged.size(); ++i)
            EXPECT_NE(Outcome(damaged[i]), "read") << "damage " << i;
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

TEST(ImageFiles, ClaimsAreHeldToTheirCodingsLimit) {
    // Each coding's limit, just passed and just met: passed, the claim is
    // refused before decoding; met, the file may fail otherwise (its data is
    // a pattern) but not for its claim. Sizes are picked so that only the
    // limit named binds.
    using imagefiles::ClaimedGif;
    using imagefiles::ClaimedPng;
    using imagefiles::ClaimedTiff;
    const Bytes jpeg = imagefiles::Jpeg(Photo().grey, imagefiles::JpegCoding::Baseline);
    const struct {
        const char* name;
        Bytes over, met;
    } cases[] = {
        // Stored: one byte a byte; 122 bytes of header.
        {"TIFF stored", ClaimedTiff(256, 256, 8, 1, kStored, 1, 65536 - 123), ClaimedTiff(256, 256, 8, 1, kStored, 1, 65536 - 122)},
        // Tiles are decoded whole: a 1 x 1 image in one 4,096-pixel-square
        // stored tile is 16 MB; met, a 16 x 16 image in a 16 x 16 tile.
        {"TIFF tile", ClaimedTiff(1, 1, 8, 1, kStored, 1, 65536 - 122, 0, 4096),
         ClaimedTiff(16, 16, 8, 1, kStored, 1, 256, 0, 16)},
        // PackBits: 64 bytes a byte: 65,536 in 1,024.
        {"TIFF PackBits", ClaimedTiff(256, 256, 8, 1, kPackBits, 1, 901), ClaimedTiff(256, 256, 8, 1, kPackBits, 1, 902)},
        // LZW: 4,096 bytes a 12-bit code; 16-bit colour is 25,165,824 bytes
        // for 2,048 x 2,048 pixels, at least 9,216 of file.
        {"TIFF LZW", ClaimedTiff(2048, 2048, 16, 3, kLzw, 2, 9093), ClaimedTiff(2048, 2048, 16, 3, kLzw, 2, 9094)},
        // Deflate: 1,032 bytes a byte; 196,608 bytes of colour need 191.
        {"TIFF deflate", ClaimedTiff(256, 256, 8, 3, kDeflate, 2, 68), ClaimedTiff(256, 256, 8, 3, kDeflate, 2, 69)},
        // JPEG: 512 pixels a byte; 65,536 pixels need 128 bytes.
        {"TIFF JPEG", ClaimedTiff(256, 256, 8, 1, kJpegInTiff, 1, 5), ClaimedTiff(256, 256, 8, 1, kJpegInTiff, 1, 6)},
        // Fax has no limit of its own: 1,032 pixels a byte at most, 1,017
        // bytes for 1,048,576.
        {"TIFF fax", ClaimedTiff(1024, 1024, 1, 1, kFax4, 0, 894), ClaimedTiff(1024, 1024, 1, 1, kFax4, 0, 895)},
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
        {"JPEG", imagefiles::ClaimedJpeg(jpeg, 512, static_cast<std::uint16_t>(jpeg.size() + 1), jpeg.size()),
         imagefiles::ClaimedJpeg(jpeg, 512, static_cast<std::uint16_t>(jpeg.size()), jpeg.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Outcome(c.over).find(kClaimRefusal), std::string::npos) << Outcome(c.over);
        EXPECT_EQ(Outcome(c.met).find(kClaimRefusal), std::string::npos) << Outcome(c.met);
    }
}

}  // namespace
