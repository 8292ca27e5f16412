// Files that cost a reader more than the image they hold through what
// counted as room for it: tiles far larger than the image, JPEG bytes that
// code no block (padding after a scan, components left unscanned), JPEG
// strips in TIFF of more scans than a JPEG file may have, data that breaks
// off in a large image; and the TIFF and JPEG features at the edge of what
// the reader takes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imagecheck/AttackFiles.h"
#include "imagecheck/ImageFiles.h"
#include "imagecheck/PngGifFiles.h"
#include "imageio/imageio.h"
#include "largest_allocation.h"
#include "support/photo_sources.h"
#include "support/testdata.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

// libtiff's codes, spelled here so the test needs no libtiff header.
enum { kStored = 1, kLzw = 5, kJpegInTiff = 7, kDeflate = 8, kPackBits = 32773 };
const int kYCbCr = 6;  // photometric

const char kClaimRefusal[] = "more than the file can hold";
const char kTileRefusal[] = "more than the image needs";

Image Decode(const Bytes& bytes) { return imageio::decode(bytes.data(), bytes.size(), "file"); }
std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

using Sources = testdata::PhotoSources;
const Sources& Photo() { return testdata::PhotoCentre(); }

TEST(ImageFiles, TilesDecodeOnlyTheRowsOfTheImage) {
    // The photo centre (37 x 29) in every layout read row by row, in tiles
    // of 256 (as tiffcp writes a small image) and of 2,048, and the 16 x 16
    // gradient in one deflate tile of 16,384: only the tiles' rows that lie
    // in the image decode, so each reads the pixels written and no block
    // passes 1 MB (one tile of 2,048 is up to 25 MB, of 16,384 268 MB).
    const Sources& s = Photo();
    const struct {
        const char* name;
        const Image* image;
        imagefiles::TiffLayout layout;
        const Image* expected;
    } layouts[] = {
        {"grey deflate", &s.grey, {kDeflate, 0, 0, false, 8, false}, &s.grey},
        {"grey 16-bit LZW", &s.grey, {kLzw, 0, 0, false, 16, false}, &s.grey},
        {"colour deflate", &s.colour, {kDeflate, 0, 0, false, 8, false}, &s.colour},
        {"colour PackBits planes", &s.colour, {kPackBits, 0, 0, true, 8, false}, &s.colour},
        {"colour 16-bit stored", &s.colour, {kStored, 0, 0, false, 16, false}, &s.colour},
        {"palette LZW", &s.cube, {kLzw, 0, 0, false, 8, true}, &s.cube},
        {"grey and alpha deflate", &s.grey, {kDeflate, 0, 0, false, 8, false, false, 0, false, 1, 0}, &s.grey},
    };
    for (const auto& l : layouts)
        for (const int tile : {256, 2048}) {
            SCOPED_TRACE(std::string(l.name) + ", tiles of " + std::to_string(tile));
            imagefiles::TiffLayout layout = l.layout;
            layout.tile = tile;
            const Bytes bytes = imagefiles::Tiff(*l.image, layout);
            Image image;
            EXPECT_LT(testdata::LargestAllocation([&] { image = Decode(bytes); }), 1u << 20);
            EXPECT_EQ(image.channels, l.expected->channels);
            EXPECT_TRUE(image.pixels == l.expected->pixels);
        }
    const Bytes huge = imagefiles::TileBeyondImage(imagefiles::Gradient16(), 16384);
    Image image;
    EXPECT_LT(testdata::LargestAllocation([&] { image = Decode(huge); }), 1u << 20);
    EXPECT_TRUE(image.pixels == imagefiles::Gradient16().pixels);
}

TEST(ImageFiles, TilesAreHeldToTheImageTheyHold) {
    // Tiles may decode to 8 times the image's pixels padded to whole 256 x
    // 256 tiles. Read row by row, a tile's rows are decoded whole: columns
    // 1 to 31 pixels wide and 4,096 high in tiles of 256 read (a narrow
    // image is never refused for the tiles tiffcp writes), 16 wide in tiles
    // of 2,048 decodes exactly 8 times its padded pixels and reads, in tiles
    // of 2,064 it is refused before anything is decoded. libtiff's RGBA
    // reader (CMYK here) decodes whole tiles: the 16 x 16 gradient in one of
    // 720 (under 8 of 256 x 256) reads, in one of 736 or 8,192 it is
    // refused, for its tile and not its data.
    for (const int width : {1, 16, 31}) {
        const Image narrow = imagefiles::Noise(width, 4096, 1);
        EXPECT_TRUE(Decode(imagefiles::Tiff(narrow, {kDeflate, 0, 256, false, 8, false})).pixels == narrow.pixels)
            << width;
    }
    const Image column = imagefiles::Noise(16, 4096, 1);
    EXPECT_TRUE(Decode(imagefiles::Tiff(column, {kDeflate, 0, 2048, false, 8, false})).pixels == column.pixels);
    EXPECT_EQ(Outcome(imagefiles::Tiff(column, {kDeflate, 0, 2064, false, 8, false})),
              "file: 16 x 4096 image in tiles of 2064 x 2064: " + std::string(kTileRefusal));
    const Image gradient = imagefiles::Gradient16();
    const Image cmyk = Decode(imagefiles::TileBeyondImage(gradient, 720, 4));
    EXPECT_EQ(cmyk.channels, 3);
    EXPECT_TRUE(imageio::toGrey(cmyk).pixels == gradient.pixels);
    for (const std::uint32_t tile : {736u, 8192u}) {
        const Bytes bytes = imagefiles::TileBeyondImage(gradient, tile, 4);
        std::string outcome;
        EXPECT_LT(testdata::LargestAllocation([&] { outcome = Outcome(bytes); }), 1u << 16);
        EXPECT_EQ(outcome, "file: 16 x 16 image in tiles of " + std::to_string(tile) + " x " + std::to_string(tile) +
                               ": " + kTileRefusal);
    }
}

TEST(ImageReading, JpegAndTiffFilesCostNoMoreThanTheirImage) {
    // A 2,048 x 2,048 noise image (4 MB grey, 12 MB colour) in each JPEG and
    // TIFF layout whose rows grow as they decode, its coded data cut to a
    // sixteenth: refused as the data breaks off, having asked for no block
    // of more than 2 MB (the image allocated before its data decodes would
    // be the whole 4 or 12 MB).
    const Image grey = imagefiles::Noise(2048, 2048, 1), colour = imagefiles::Noise(2048, 2048, 3);
    const auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 16)); };
    using imagefiles::CutCodedData;
    using imagefiles::Tiff;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"JPEG grey", cut(imagefiles::Jpeg(grey, imagefiles::JpegCoding::Baseline, 90))},
        {"JPEG colour", cut(imagefiles::Jpeg(colour, imagefiles::JpegCoding::Baseline, 90))},
        {"JPEG restarts", cut(imagefiles::RestartJpeg(colour, 4))},
        {"TIFF grey deflate strips", CutCodedData(Tiff(grey, {kDeflate, 64, 0, false, 8, false}), 1.0 / 16)},
        {"TIFF colour LZW strips", CutCodedData(Tiff(colour, {kLzw, 64, 0, false, 8, false}), 1.0 / 16)},
        {"TIFF colour planes", CutCodedData(Tiff(colour, {kPackBits, 64, 0, true, 8, false}), 1.0 / 16)},
        {"TIFF grey 16-bit deflate strips", CutCodedData(Tiff(grey, {kDeflate, 64, 0, false, 16, false}), 1.0 / 16)},
        {"TIFF grey stored, one strip", imagefiles::ClaimedTiff(2048, 2048, 8, 1, kStored, 1, 2048 * 2048 / 16, 2048 * 2048)},
        {"TIFF grey deflate tiles", CutCodedData(Tiff(grey, {kDeflate, 0, 256, false, 8, false}), 1.0 / 16)},
        {"TIFF grey JPEG strips", CutCodedData(Tiff(grey, {kJpegInTiff, 64, 0, false, 8, false}), 1.0 / 16)},
        {"TIFF colour JPEG tiles", CutCodedData(Tiff(colour, {kJpegInTiff, 0, 256, false, 8, false}), 1.0 / 16)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string outcome;
        EXPECT_LT(testdata::LargestAllocation([&] { outcome = Outcome(bytes); }), 2u << 20);
        EXPECT_NE(outcome, "read");
    }
}

TEST(ImageFiles, JpegRoomIsWhatItsScansCode) {
    // 1,024 x 1,024 colour files whose full-resolution chroma is never
    // scanned, their 256 x 256 luma coded a bit a block (a progressive DC
    // scan, 128 bytes) or two (sequential, 256 bytes): refused for their
    // claim (2,048 bytes at least), and so with 4,096 zero bytes after the
    // scan, which libjpeg skips and which code nothing, and with the scan
    // 16 times over, which libjpeg decodes again and again for the same
    // blocks.
    for (const bool progressive : {true, false})
        for (const std::size_t padding : {0, 4096})
            for (const int repeats : {1, 16}) {
                SCOPED_TRACE(std::string(progressive ? "progressive" : "sequential") + ", padding " +
                             std::to_string(padding) + ", " + std::to_string(repeats) + " scans");
                imagefiles::ScannedJpegForm form;
                form.width = form.height = 1024;
                form.progressive = progressive;
                form.padding = padding;
                form.repeats = repeats;
                EXPECT_EQ(Outcome(imagefiles::ScannedJpeg(form)),
                          "file: 1024 x 1024 image in " + std::string(progressive ? "128" : "256") + " bytes: " +
                              kClaimRefusal);
            }
    // A flat grey progressive file codes its DC a bit a block, exactly what
    // its claim needs: it reads, with stray bytes before its end too. The
    // same bytes with a 32-byte-wider frame are one byte short.
    const Bytes flat = imagefiles::FlatProgressiveJpeg(1024, 0);
    EXPECT_EQ(Outcome(flat), "read");
    EXPECT_EQ(Outcome(imagefiles::WithStrayBytes(flat, 0xD9, Bytes(300, 0))), "read");
    EXPECT_NE(Outcome(imagefiles::ClaimedJpeg(flat, 1024 + 8, 1024, flat.size())).find(kClaimRefusal),
              std::string::npos);
}

TEST(ImageFiles, JpegInTiffRoomIsWhatItsScansCode) {
    // A TIFF's 1,024 x 1,024 YCbCr JPEG strip or tile (luma sampled 2 x 2)
    // whose full-resolution luma is never scanned: its chroma, Cb alone or
    // with Cr, coded a bit a block (a progressive DC scan) or two
    // (sequential), with and without 4,096 zero bytes after the scan, once
    // and 16 times over. Its room is what its scan codes once, as for the
    // same bytes as a JPEG file: 512 to 2,048 bytes for 4,096 blocks of
    // each, where the claim needs 2,048. So both chroma coded sequentially
    // read, the rest is refused for its claim. (libtiff passes on libjpeg's
    // warning of the bytes skipped after the scan, which refuses the padded
    // TIFF that reads.)
    for (const std::uint32_t tile : {0u, 1024u})
        for (const bool progressive : {true, false})
            for (const std::size_t components : {1, 2})
                for (const std::size_t padding : {0, 4096})
                    for (const int repeats : {1, 16}) {
                        SCOPED_TRACE(std::string(tile ? "tile, " : "strip, ") +
                                     (progressive ? "progressive, " : "sequential, ") + std::to_string(components) +
                                     " scanned, padding " + std::to_string(padding) + ", " +
                                     std::to_string(repeats) + " scans");
                        imagefiles::ScannedJpegForm form;
                        form.width = form.height = 1024;
                        form.sampling = {0x22, 0x11, 0x11};
                        form.scanned = components == 1 ? std::vector<int>{1} : std::vector<int>{1, 2};
                        form.progressive = progressive;
                        form.padding = padding;
                        form.repeats = repeats;
                        const Bytes jpeg = imagefiles::ScannedJpeg(form);
                        const std::size_t coded = (progressive ? 1 : 2) * components * 4096 / 8;
                        const std::string refusal =
                            "file: 1024 x 1024 image in " + std::to_string(coded) + " bytes: " + kClaimRefusal;
                        const std::string skipped = "file: corrupt TIFF (JPEGLib: Corrupt JPEG data: ";
                        const std::string tiff =
                            Outcome(imagefiles::TiffAround(1024, 1024, 8, 3, kJpegInTiff, kYCbCr, jpeg, 0, tile));
                        EXPECT_EQ(coded >= 2048 && padding ? tiff.substr(0, skipped.size()) : tiff,
                                  coded < 2048 ? refusal : padding ? skipped : "read");
                        EXPECT_EQ(Outcome(jpeg), coded < 2048 ? refusal : "read");
                    }
    // A strip whose file's JPEG tables set a restart interval: the strip's
    // own start marker sets it back to none, as libjpeg reads it, and the
    // flat 64 x 64 DC scan that codes exactly what its claim needs reads.
    const Bytes tables{0xFF, 0xD8, 0xFF, 0xDD, 0, 4, 0, 1, 0xFF, 0xD9};
    EXPECT_EQ(Outcome(imagefiles::TiffAround(64, 64, 8, 1, kJpegInTiff, 1, imagefiles::FlatProgressiveJpeg(64, 0, 1), 0,
                                             0, tables)),
              "read");
}

TEST(ImageFiles, JpegInTiffIsHeldToAJpegFilesScans) {
    // A flat 64 x 64 grey JPEG of 64 scans as a TIFF's strip or tile reads;
    // of 65 or 127 it is refused before it is decoded.
    for (const std::uint32_t tile : {0u, 64u})
        for (const int scans : {64, 65, 127}) {
            SCOPED_TRACE(std::to_string(scans) + (tile ? " scans, tiled" : " scans"));
            const Bytes bytes = imagefiles::TiffAround(64, 64, 8, 1, kJpegInTiff, 1,
                                                       imagefiles::FlatProgressiveJpeg(64, 1, scans), 0, tile);
            EXPECT_EQ(Outcome(bytes), scans == 64 ? std::string("read")
                                                  : "file: JPEG " + std::string(tile ? "tile" : "strip") + " of " +
                                                        std::to_string(scans) + " scans: more than the limit of 64");
        }
}

TEST(ImageFiles, TiffSampleFormatsAndExtraSamples) {
    // Signed and floating-point samples are refused by name, grey and
    // colour, at 8 and 16 bits; grey with an alpha sample (0: transparent,
    // so that compositing would show) reads as its stored grey, in strips,
    // tiles and planes, at 8 and 16 bits; old-style LZW reads.
    const Sources& s = Photo();
    for (const Image* image : {&s.grey, &s.colour})
        for (const int depth : {8, 16})
            for (const int format : {2, 3}) {
                if (format == 3 && depth == 8) continue;
                SCOPED_TRACE(std::to_string(image->channels) + " channels, " + std::to_string(depth) + " bits");
                EXPECT_EQ(Outcome(imagefiles::Tiff(*image, {kStored, 0, 0, false, depth, false, false, 0, false, format})),
                          format == 2 ? "file: unsupported TIFF (signed samples)"
                                      : "file: unsupported TIFF (floating-point samples)");
            }
    for (const int depth : {8, 16})
        for (const imagefiles::TiffLayout& layout :
             {imagefiles::TiffLayout{kDeflate, 5, 0, false, depth, false, false, 0, false, 1, 0},
              imagefiles::TiffLayout{kLzw, 0, 16, false, depth, false, false, 0, false, 1, 0},
              imagefiles::TiffLayout{kPackBits, 7, 0, true, depth, false, true, 0, false, 1, 0}}) {
            SCOPED_TRACE(std::to_string(depth) + " bits" + (layout.tile ? ", tiles" : "") +
                         (layout.separate ? ", planes" : ""));
            const Image image = Decode(imagefiles::Tiff(s.grey, layout));
            EXPECT_EQ(image.channels, 1);
            EXPECT_TRUE(image.pixels == s.grey.pixels);
        }
    EXPECT_TRUE(Decode(imagefiles::OldStyleLzwTiff(s.grey)).pixels == s.grey.pixels);
}

TEST(ImageFiles, FeaturesTheLibrariesLackAreUnsupported) {
    // A JPEG of 12-bit samples, one whose height is given by a DNL marker
    // after its scan (0 in the frame), one of 11 components (the grey
    // photo's scan and 10 unscanned), ones sampled 3 and 2 times across or
    // down (no multiple of each other), and one 65,501 wide (65,500 reads);
    // a PNG past libpng's own limit of a million pixels a side reads.
    Bytes jpeg = imagefiles::Jpeg(Photo().grey, imagefiles::JpegCoding::Baseline);
    std::size_t frame = 2;
    while (jpeg[frame + 1] != 0xC0) frame += 2 + (jpeg[frame + 2] << 8 | jpeg[frame + 3]);
    Bytes twelve = jpeg, dnl = jpeg;
    twelve[frame + 4] = 12;
    dnl[frame + 5] = dnl[frame + 6] = 0;
    EXPECT_EQ(Outcome(twelve), "file: unsupported JPEG (Unsupported JPEG data precision 12)");
    EXPECT_EQ(Outcome(dnl), "file: unsupported JPEG (Empty JPEG image (DNL not supported))");
    Bytes eleven(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(frame + 10));
    eleven[frame + 3] = 8 + 3 * 11;
    eleven.back() = 11;
    for (std::uint8_t c = 1; c <= 11; ++c) eleven.insert(eleven.end(), {c, 0x11, 0});
    eleven.insert(eleven.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(frame + 2 + 8 + 3), jpeg.end());
    EXPECT_EQ(Outcome(eleven), "file: unsupported JPEG (Too many color components: 11, max 10)");
    using Sampling = std::array<std::uint8_t, 3>;
    for (const Sampling& sampling : {Sampling{0x31, 0x21, 0x11}, Sampling{0x13, 0x12, 0x11}}) {
        imagefiles::ScannedJpegForm form;
        form.width = form.height = 64;
        form.sampling = sampling;
        form.scanned = {0, 1, 2};
        EXPECT_EQ(Outcome(imagefiles::ScannedJpeg(form)), "file: unsupported JPEG (Fractional sampling not implemented yet)");
    }
    for (const int width : {65500, 65501}) {
        imagefiles::ScannedJpegForm form;
        form.width = width;
        form.height = 8;
        form.sampling = {0x11, 0x11, 0x11};
        form.scanned = {0, 1, 2};
        EXPECT_EQ(Outcome(imagefiles::ScannedJpeg(form)),
                  width == 65500 ? "read" : "file: unsupported JPEG (Maximum supported image dimension is 65500 pixels)");
    }
    Image wide;
    wide.width = 1000001;
    wide.height = 1;
    wide.channels = 1;
    wide.pixels.assign(1000001, 77);
    const Image image = Decode(imagefiles::PngFile(wide, {}));
    EXPECT_EQ(image.width, 1000001);
    EXPECT_TRUE(image.pixels == wide.pixels);
}

}  // namespace
