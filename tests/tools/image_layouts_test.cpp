// The reader's layouts at the ends of what they store: palette colours one
// channel off grey (PNG, GIF), grey TIFFs of every depth with every stored
// value, min-is-white and min-is-black, palette TIFF maps written at 8 bits,
// as v x 257 and as v << 8, and each JPEG frame type libjpeg takes on both
// sides of its coding's limit of pixels per byte of scan data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecheck/AttackFiles.h"
#include "imagecheck/ImageFiles.h"
#include "imagecheck/PngGifFiles.h"
#include "imageio/imageio.h"
#include "support/photo_sources.h"
#include "support/testdata.h"

namespace {

using imagefiles::Bytes;
using imagefiles::JpegFrame;
using imageio::Image;

const char kClaimRefusal[] = "more than the file can hold";

Image Decode(const Bytes& bytes) { return imageio::decode(bytes.data(), bytes.size(), "file"); }

std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

Image Filled(int width, int height, int channels, std::uint8_t value) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(static_cast<std::size_t>(width) * height * channels, value);
    return image;
}

TEST(ImageLayouts, PaletteColoursOffGreyInOneChannelReadAsColour) {
    // A 5 x 3 image of one grey, the first or the last pixel of it moved in a
    // single channel (0 to 1, 255 to 254, 100 to 200), each channel in turn:
    // as a PNG palette of every depth, plain and interlaced, and as a GIF,
    // plain and interlaced. It reads as colour, every pixel as written;
    // without the moved pixel, as grey.
    const struct {
        std::uint8_t grey, moved;
    } steps[] = {{0, 1}, {255, 254}, {100, 200}};
    const auto files = [](const Image& image) {
        std::vector<std::pair<std::string, Bytes>> out;
        for (const int depth : {1, 2, 4, 8})
            for (const bool interlaced : {false, true})
                out.emplace_back("PNG " + std::to_string(depth) + " bits" + (interlaced ? " interlaced" : ""),
                                 imagefiles::PngFile(image, {3, depth, interlaced}));
        for (const bool interlaced : {false, true})
            out.emplace_back(std::string("GIF") + (interlaced ? " interlaced" : ""),
                             imagefiles::GifFile(image, {interlaced}));
        return out;
    };
    for (const auto& step : steps) {
        const Image grey = Filled(5, 3, 3, step.grey);
        for (const auto& [name, bytes] : files(grey)) {
            SCOPED_TRACE(name + ", grey " + std::to_string(step.grey));
            testdata::ExpectReads(bytes, Filled(5, 3, 1, step.grey));
        }
        for (int channel = 0; channel < 3; ++channel)
            for (const std::size_t pixel : {std::size_t{0}, std::size_t{14}}) {
                Image image = grey;
                image.pixels[3 * pixel + static_cast<std::size_t>(channel)] = step.moved;
                for (const auto& [name, bytes] : files(image)) {
                    SCOPED_TRACE(name + ", grey " + std::to_string(step.grey) + ", channel " +
                                 std::to_string(channel) + " of pixel " + std::to_string(pixel) + " at " +
                                 std::to_string(step.moved));
                    testdata::ExpectReads(bytes, image);
                }
            }
    }
}

TEST(ImageLayouts, GreyTiffsReadEveryStoredValueAtEachDepth) {
    // Min-is-black and min-is-white at 1, 2, 4, 8 and 16 bits, in one strip
    // and in 16 x 16 tiles: every value the depth stores (all 65,536 at 16
    // bits), on rows of 17 that end mid-byte and mid-tile. Each reads as
    // v x 255 / max rounded, and min-is-white as 255 less that: stored 0 is
    // white, max black.
    for (const int depth : {1, 2, 4, 8, 16}) {
        const std::uint32_t values = 1u << depth, most = values - 1;
        const int width = 17, height = static_cast<int>((values + 16) / 17);
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i % values);
        for (const int photometric : {0, 1})
            for (const int tile : {0, 16}) {
                SCOPED_TRACE(std::to_string(depth) + " bits, " + (photometric ? "min-is-black" : "min-is-white") +
                             (tile ? ", tiles" : ", strip"));
                Image expected = Filled(width, height, 1, 0);
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    const auto v = static_cast<std::uint8_t>(std::lround(samples[i] * 255.0 / most));
                    expected.pixels[i] = static_cast<std::uint8_t>(photometric ? v : 255 - v);
                }
                imagefiles::SampleTiffForm form;
                form.depth = depth;
                form.photometric = photometric;
                form.tile = tile;
                testdata::ExpectReads(imagefiles::SampleTiff(samples, width, height, form), expected);
            }
    }
}

TEST(ImageLayouts, TiffExtraSamplesAreDroppedInEveryLayout) {
    // Grey of 17 x 5 at 1, 2, 4, 8 and 16 bits with an alpha sample, and
    // with an alpha and two samples of no stated meaning, each the grey's
    // complement: in one strip and in 16 x 16 tiles, contiguous and in
    // planes, each reads as its grey alone. The photo centre in colour at 8
    // and 16 bits with an alpha of 0, 4, 8 ... along the rows (so that
    // colour multiplied by it would show), unassociated and associated,
    // alone and before two samples of no stated meaning, in strips of 5 rows
    // and 16 x 16 tiles, contiguous and in planes: each reads its stored
    // colour (an associated alpha's colour as stored, premultiplied).
    for (const int depth : {1, 2, 4, 8, 16}) {
        const std::uint32_t most = (1u << depth) - 1;
        std::vector<std::uint16_t> samples(17 * 5);
        Image expected = Filled(17, 5, 1, 0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::uint16_t>((i * 40503 + 17) & most);
            expected.pixels[i] = static_cast<std::uint8_t>(std::lround(samples[i] * 255.0 / most));
        }
        for (const int extra : {1, 3})
            for (const int tile : {0, 16})
                for (const bool separate : {false, true}) {
                    SCOPED_TRACE("grey " + std::to_string(depth) + " bits, " + std::to_string(extra) + " extra" +
                                 (tile ? ", tiles" : ", strip") + (separate ? ", planes" : ""));
                    imagefiles::SampleTiffForm form;
                    form.depth = depth;
                    form.tile = tile;
                    form.extra = extra;
                    form.separate = separate;
                    testdata::ExpectReads(imagefiles::SampleTiff(samples, 17, 5, form), expected);
                }
    }
    const Image& colour = testdata::PhotoCentre().colour;
    for (const int depth : {8, 16})
        for (const bool associated : {false, true})
            for (const int unspecified : {0, 2})
                for (const int tile : {0, 16})
                    for (const bool separate : {false, true}) {
                        SCOPED_TRACE("colour " + std::to_string(depth) + " bits, " +
                                     (associated ? "associated" : "unassociated") + " alpha and " +
                                     std::to_string(unspecified) + " more" + (tile ? ", tiles" : ", strips") +
                                     (separate ? ", planes" : ""));
                        imagefiles::TiffLayout layout;
                        layout.rowsPerStrip = 5;
                        layout.tile = tile;
                        layout.separate = separate;
                        layout.depth = depth;
                        layout.alpha = 0;
                        layout.alphaStep = 4;
                        layout.associated = associated;
                        layout.unspecified = unspecified;
                        testdata::ExpectReads(imagefiles::Tiff(colour, layout), colour);
                    }
}

TEST(ImageLayouts, PaletteTiffMapsReadAtTheDepthTheyWereWrittenAt) {
    // Palette TIFFs of 1, 2, 4 and 8 bits, every index once, each map entry
    // a value v of 0..255 (0 and 255 in every channel, the channels apart).
    // A map written as v x 257 reads v; as v << 8, the nearest 8-bit value
    // of each 16-bit entry; as v itself, v: a map whose every entry is below
    // 256 was written at 8 bits, as libtiff's own reader takes it. At the
    // edge, a map of 8-bit entries with one of 256 is a 16-bit map.
    enum Form { Times257, Shifted, EightBit, OneOf256 };
    for (const int depth : {1, 2, 4, 8}) {
        const std::uint32_t entries = 1u << depth;
        std::vector<std::uint16_t> indices(entries), v(3 * entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            indices[i] = static_cast<std::uint16_t>(i);
            const std::uint32_t ramp = i * 255 / (entries - 1);
            v[i] = static_cast<std::uint16_t>(ramp);
            v[entries + i] = static_cast<std::uint16_t>(255 - ramp);
            v[2 * entries + i] = static_cast<std::uint16_t>((ramp + 128) % 256);
        }
        for (const Form form : {Times257, Shifted, EightBit, OneOf256}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, map form " + std::to_string(form));
            std::vector<std::uint16_t> map(v.size());
            for (std::size_t k = 0; k < v.size(); ++k)
                map[k] = static_cast<std::uint16_t>(form == Times257 ? v[k] * 257 : form == Shifted ? v[k] << 8 : v[k]);
            if (form == OneOf256) map.back() = 256;
            Image expected = Filled(static_cast<int>(entries), 1, 3, 0);
            for (std::uint32_t i = 0; i < entries; ++i)
                for (std::uint32_t c = 0; c < 3; ++c) {
                    const std::uint16_t entry = map[c * entries + i];
                    expected.pixels[3 * i + c] = static_cast<std::uint8_t>(
                        form == Times257 || form == EightBit ? v[c * entries + i] : std::lround(entry * 255.0 / 65535));
                }
            testdata::ExpectReads(imagefiles::SampleTiff(indices, static_cast<int>(entries), 1, {depth, 3, 0, map}), expected);
        }
    }
}

// The frame type a JPEG states: its first SOFn marker.
int FrameMarker(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;
         at += 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3])) {
        const int marker = jpeg[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
    }
    return 0;
}

struct Frame {
    const char* name;
    JpegFrame frame;
    int marker;
    double limit;  // pixels a byte of scan data
};

// Huffman coding spends at least a bit on every 8 x 8 block; arithmetic
// coding has no such floor and is held to the limit of any coding.
const Frame kFrames[] = {
    {"baseline", JpegFrame::Baseline, 0xC0, 512},
    {"extended", JpegFrame::Extended, 0xC1, 512},
    {"progressive", JpegFrame::Progressive, 0xC2, 512},
    {"arithmetic", JpegFrame::Arithmetic, 0xC9, 1032},
    {"arithmetic progressive", JpegFrame::ArithmeticProgressive, 0xCA, 1032},
};

TEST(ImageLayouts, EachJpegFrameTypeIsHeldToItsCodingsLimit) {
    // Each frame type libjpeg writes, of the grey and the colour photo
    // centre: read whole, then with its frame claiming 0.9 and 1.1 times the
    // pixels its coding's limit allows for its scans' bytes. Past the limit
    // the claim is refused before decoding; within it, not for its claim
    // (the data then falls short of the image, or arithmetic coding supplies
    // the zeros its encoders leave out).
    const testdata::PhotoSources& s = testdata::PhotoCentre();
    for (const Frame& f : kFrames)
        for (const Image* image : {&s.grey, &s.colour}) {
            SCOPED_TRACE(std::string(f.name) + (image == &s.grey ? ", grey" : ", colour"));
            const Bytes jpeg = imagefiles::JpegOfFrame(*image, f.frame);
            ASSERT_EQ(FrameMarker(jpeg), f.marker);
            Image read;
            ASSERT_NO_THROW(read = Decode(jpeg));
            EXPECT_EQ(read.channels, image->channels);
            EXPECT_EQ(read.width, image->width);
            // A progressive Huffman file's room is its DC first scans alone.
            const bool firstDcOnly = f.frame == JpegFrame::Progressive;
            const double room = f.limit * static_cast<double>(imagefiles::JpegScanBytes(jpeg, firstDcOnly));
            for (const double share : {0.9, 1.1}) {
                const std::uint16_t width = 1024;
                const auto height = static_cast<std::uint16_t>(std::lround(share * room / width));
                const std::string outcome = Outcome(imagefiles::ClaimedJpeg(jpeg, width, height, jpeg.size()));
                EXPECT_EQ(outcome.find(kClaimRefusal) != std::string::npos, share > 1)
                    << share << " x the limit, " << width << " x " << height << ": " << outcome;
            }
        }
}

// A side x side mid-grey image whose first `blocks` 8 x 8 blocks (in rows of
// blocks from the top) hold faint noise: as many bytes of arithmetic-coded
// data as wanted, a block at a time.
Image Detailed(int side, int channels, int blocks) {
    Image image = Filled(side, side, channels, 128);
    const Image noise = imagefiles::Noise(side, side, channels);
    const int across = side / 8;
    for (int b = 0; b < blocks; ++b)
        for (int y = b / across * 8; y < b / across * 8 + 8; ++y)
            for (int x = b % across * 8 * channels; x < (b % across * 8 + 8) * channels; ++x)
                image.row(y)[x] = static_cast<std::uint8_t>(120 + noise.row(y)[x] / 16);
    return image;
}

TEST(ImageLayouts, ArithmeticJpegsReadUpToTheLimitAndAreRefusedPastIt) {
    // Genuine arithmetic-coded files, sequential and progressive, grey and
    // colour, of a 1,024 x 1,024 image detailed in as many blocks as bring
    // it within 4 % of 0.9 and of 1.1 times the limit of 1,032 pixels a byte
    // of scan data: the first reads as written (within the coding's loss),
    // the second is refused for its claim, as flat arithmetic images are.
    const int side = 1024;
    const double pixels = double{side} * side;
    for (const Frame& f : kFrames) {
        if (f.limit != 1032) continue;
        for (const int channels : {1, 3})
            for (const double share : {0.9, 1.1}) {
                SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(channels) + " channels, " +
                             std::to_string(share) + " x the limit");
                const auto ratio = [&](const Bytes& jpeg) {
                    return pixels / static_cast<double>(imagefiles::JpegScanBytes(jpeg)) / f.limit;
                };
                // The fewest detailed blocks that bring the file to the share
                // or below it (more detail, more bytes), and the most that
                // keep it above: the nearer of the two.
                int low = 0, high = (side / 8) * (side / 8);
                while (high - low > 1) {
                    const int mid = (low + high) / 2;
                    (ratio(imagefiles::JpegOfFrame(Detailed(side, channels, mid), f.frame)) > share ? low : high) = mid;
                }
                const Image below = Detailed(side, channels, high), above = Detailed(side, channels, low);
                const Bytes belowFile = imagefiles::JpegOfFrame(below, f.frame);
                const Bytes aboveFile = imagefiles::JpegOfFrame(above, f.frame);
                const bool nearerBelow = share - ratio(belowFile) < ratio(aboveFile) - share;
                const Image& image = nearerBelow ? below : above;
                const Bytes& jpeg = nearerBelow ? belowFile : aboveFile;
                ASSERT_EQ(FrameMarker(jpeg), f.marker);
                ASSERT_NEAR(ratio(jpeg), share, 0.04 * share);
                if (share < 1) {
                    Image read;
                    ASSERT_NO_THROW(read = Decode(jpeg));
                    ASSERT_EQ(read.channels, channels);
                    ASSERT_EQ(read.pixels.size(), image.pixels.size());
                    double difference = 0;
                    for (std::size_t i = 0; i < read.pixels.size(); ++i)
                        difference += std::abs(read.pixels[i] - image.pixels[i]);
                    EXPECT_LT(difference / static_cast<double>(read.pixels.size()), 1.0);
                } else {
                    const std::string outcome = Outcome(jpeg);
                    EXPECT_NE(outcome.find(kClaimRefusal), std::string::npos) << outcome;
                }
            }
    }
}

TEST(ImageLayouts, JpegFramesLibjpegDoesNotTakeAreUnsupported) {
    // Lossless (SOF3, SOF11) and hierarchical (SOF5-7, SOF13-15) frames,
    // a baseline file's marker changed to each: unsupported, not corrupt.
    Bytes jpeg = imagefiles::JpegOfFrame(testdata::PhotoCentre().grey, JpegFrame::Baseline);
    std::size_t frame = 2;
    while (jpeg[frame + 1] != 0xC0) frame += 2 + static_cast<std::size_t>(jpeg[frame + 2] << 8 | jpeg[frame + 3]);
    for (const std::uint8_t marker : {0xC3, 0xC5, 0xC6, 0xC7, 0xCB, 0xCD, 0xCE, 0xCF}) {
        jpeg[frame + 1] = marker;
        EXPECT_NE(Outcome(jpeg).find("file: unsupported JPEG"), std::string::npos) << std::hex << int{marker};
    }
}

}  // namespace
