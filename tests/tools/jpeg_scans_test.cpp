// What of a Huffman-coded JPEG's scans counts as room for its image: the
// bytes libjpeg's decoder takes to code the blocks of its sequential and
// progressive DC first scans, to the byte. Files made to code exactly the
// bytes their image needs (a byte for 512 pixels), and one fewer, with
// restart markers, stray and fill bytes, with the scanned components
// sampled below the largest factors and sides that leave partial MCUs; and
// libjpeg's own files of every sampling, scan script and restart interval
// at small odd sides, which read as libjpeg decodes them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imagecheck/AttackFiles.h"
#include "imagecheck/ImageFiles.h"
#include "imageio/imageio.h"
#include "support/photo_sources.h"

namespace {

using imagefiles::Bytes;
using imageio::Image;

std::string Outcome(const Bytes& bytes) { return testdata::ReaderOutcome(bytes); }

// The bytes of scan data a width x height image needs at 512 pixels a byte.
std::size_t Needed(int width, int height) { return (static_cast<std::size_t>(width) * height + 511) / 512; }

std::string Refusal(int width, int height, std::size_t bytes) {
    return "file: " + std::to_string(width) + " x " + std::to_string(height) + " image in " + std::to_string(bytes) +
           " bytes: more than the file can hold";
}

TEST(JpegScans, RestartedScansCountToTheByte) {
    // Colour files whose luma (sampled 4 x 4) is never scanned, their chroma
    // (1 x 1) scanned alone or interleaved, progressive and sequential, with
    // a restart marker every MCU (64 x 32: two MCUs, one marker), every 2 or
    // 3 MCUs or every MCU row (128 x 256: 32 MCUs in rows of 4); plain, with
    // 3 stray bytes before each marker, with 5 fill bytes before each marker
    // and a stuffed byte, and with 5 fill bytes inside the stuffed byte.
    // Coding exactly the bytes their image needs, they are not refused for
    // their claim, and the valid ones read as libjpeg decodes them; one
    // byte fewer, they are refused for it: the markers and stuffed bytes
    // count, the stray and fill bytes do not. (At a marker every MCU, only
    // two MCUs code as few bytes as needed, with no room for a stuffed
    // byte.)
    const struct {
        int width, height;
        unsigned interval;
    } shapes[] = {{64, 32, 1}, {128, 256, 2}, {128, 256, 3}, {128, 256, 4}};
    enum Extra { Plain, Stray, Fills, StuffedFills };
    for (const auto& shape : shapes)
        for (const std::vector<int>& scanned : {std::vector<int>{1}, std::vector<int>{1, 2}})
            for (const bool progressive : {true, false})
                for (const Extra extra : {Plain, Stray, Fills, StuffedFills})
                    for (const std::size_t fewer : {0, 1}) {
                        if (shape.interval == 1 && (fewer || extra == StuffedFills)) continue;
                        SCOPED_TRACE("restart every " + std::to_string(shape.interval) + ", " +
                                     std::to_string(scanned.size()) + " scanned, " +
                                     (progressive ? "progressive" : "sequential") + ", extra bytes " +
                                     std::to_string(extra) + ", " + std::to_string(fewer) + " byte fewer");
                        imagefiles::ScannedJpegForm form;
                        form.width = shape.width;
                        form.height = shape.height;
                        form.sampling = {0x44, 0x11, 0x11};
                        form.scanned = scanned;
                        form.progressive = progressive;
                        form.restartInterval = shape.interval;
                        form.codedBytes = Needed(shape.width, shape.height) - fewer;
                        form.stray = extra == Stray ? 3 : 0;
                        form.fills = extra == Fills ? 5 : 0;
                        form.stuffed = extra >= Fills && shape.interval > 1;
                        form.stuffedFills = extra == StuffedFills ? 5 : 0;
                        const Bytes jpeg = imagefiles::ScannedJpeg(form);
                        if (fewer) {
                            EXPECT_EQ(Outcome(jpeg), Refusal(shape.width, shape.height, form.codedBytes));
                        } else if (extra == StuffedFills) {
                            EXPECT_EQ(Outcome(jpeg).find("more than the file can hold"), std::string::npos);
                        } else {
                            // libjpeg warns of no more than the stray bytes it
                            // skips.
                            const imagefiles::LibjpegDecoded direct = imagefiles::LibjpegDecode(jpeg);
                            if (extra != Stray) {
                                EXPECT_EQ(direct.warnings, 0);
                            }
                            testdata::ExpectReads(jpeg, direct.image);
                        }
                    }
}

TEST(JpegScans, BlocksCountAsLibjpegLaysThemOut) {
    // Colour files of sides that leave partial MCUs (97 x 129, 135 x 65,
    // 161 x 47), their scanned components sampled below the largest
    // factors, alone (a block a component's 8 x 8 samples, its width in
    // blocks rounded up on its own) or interleaved (whole MCUs of the
    // largest factors), a DC scan coding exactly the bytes the image needs
    // or one fewer, 64 zero bytes after it (which a walk of more blocks
    // than the scan has would take as blocks of difference 0). libjpeg
    // decodes each without a warning but for the zeros, the reader reads it
    // as libjpeg does, and refuses it a byte short.
    const struct {
        std::array<std::uint8_t, 3> sampling;
        std::vector<int> scanned;
    } layouts[] = {
        {{0x44, 0x11, 0x11}, {1}},       {{0x44, 0x11, 0x11}, {1, 2}}, {{0x44, 0x22, 0x11}, {1}},
        {{0x44, 0x22, 0x11}, {1, 2}},    {{0x42, 0x21, 0x11}, {1}},    {{0x24, 0x12, 0x11}, {1, 2}},
        {{0x44, 0x14, 0x41}, {2}},       {{0x44, 0x14, 0x41}, {1, 2}}, {{0x33, 0x11, 0x11}, {2}},
        {{0x11, 0x44, 0x22}, {0, 2}},
    };
    const std::pair<int, int> sides[] = {{97, 129}, {135, 65}, {161, 47}};
    for (const auto& layout : layouts)
        for (const auto& [width, height] : sides)
            for (const std::size_t fewer : {0, 1}) {
                SCOPED_TRACE("sampling " + std::to_string(layout.sampling[0]) + "/" +
                             std::to_string(layout.sampling[1]) + "/" + std::to_string(layout.sampling[2]) + ", " +
                             std::to_string(layout.scanned.size()) + " scanned, " + std::to_string(width) + " x " +
                             std::to_string(height) + ", " + std::to_string(fewer) + " byte fewer");
                imagefiles::ScannedJpegForm form;
                form.width = width;
                form.height = height;
                form.sampling = layout.sampling;
                form.scanned = layout.scanned;
                form.codedBytes = Needed(width, height) - fewer;
                form.padding = 64;
                const Bytes jpeg = imagefiles::ScannedJpeg(form);
                if (fewer) {
                    EXPECT_EQ(Outcome(jpeg), Refusal(width, height, form.codedBytes));
                    continue;
                }
                form.padding = 0;
                EXPECT_EQ(imagefiles::LibjpegDecode(imagefiles::ScannedJpeg(form)).warnings, 0);
                testdata::ExpectReads(jpeg, imagefiles::LibjpegDecode(jpeg).image);
            }
}

// `jpeg` with `stray` zero bytes and then `fills` fill bytes 0xFF before
// every restart marker of its scans, which change nothing libjpeg decodes,
// and `stuffedFills` fill bytes inside every stuffed byte 0xFF 0x00.
Bytes WithSkippedBytes(const Bytes& jpeg, std::size_t stray, std::size_t fills, std::size_t stuffedFills) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        const bool scan = jpeg[at + 1] == 0xDA;
        const std::size_t end = at + 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
        if (!scan) continue;
        for (const std::size_t data = imagefiles::JpegScanEnd(jpeg, at); at < data; ++at) {
            if (jpeg[at] == 0xFF && jpeg[at + 1] != 0) {
                out.resize(out.size() + stray, 0);
                out.resize(out.size() + fills, 0xFF);
            } else if (jpeg[at] == 0xFF) {
                out.resize(out.size() + stuffedFills, 0xFF);
            }
            out.push_back(jpeg[at]);
        }
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

TEST(JpegScans, LibjpegFilesReadAsLibjpegDecodesThem) {
    // libjpeg's own files of noise at every odd side from 1 to 17, grey and
    // colour in samplings of 1 to 4 each way, in each scan script (one
    // interleaved scan where an MCU takes at most 10 blocks, a scan a
    // component, progressive both ways), restarting never, every MCU,
    // every 2 MCUs or every MCU row of each scan (its DRI segment then
    // changes between scans). Each reads as libjpeg decodes it, and so it
    // does with a stray byte and 2 fill bytes before each restart marker. At
    // 17 x 15 and 3 x 17, its room is exactly the bytes of its scans that
    // code every block, restart markers and stuffed bytes included, with
    // those stray and fill bytes and with 2 fill bytes inside every stuffed
    // byte too: a frame claiming 512 x N pixels (N those bytes) is not
    // refused for its claim, 512 x (N + 1) is.
    const std::vector<std::array<std::uint8_t, 3>> samplings = {
        {0x11, 0, 0},          {0x22, 0, 0},          {0x11, 0x11, 0x11}, {0x21, 0x11, 0x11}, {0x12, 0x11, 0x11},
        {0x22, 0x11, 0x11},    {0x41, 0x11, 0x11},    {0x14, 0x11, 0x11}, {0x42, 0x11, 0x11}, {0x24, 0x11, 0x11},
        {0x44, 0x11, 0x11},    {0x22, 0x21, 0x12},    {0x11, 0x22, 0x22}, {0x31, 0x11, 0x11}, {0x33, 0x11, 0x11},
        {0x43, 0x21, 0x11},    {0x42, 0x12, 0x21},
    };
    using imagefiles::JpegScript;
    const JpegScript scripts[] = {JpegScript::Interleaved, JpegScript::ComponentScans, JpegScript::Progressive,
                                  JpegScript::ProgressiveComponentScans};
    const struct {
        unsigned mcus;
        int rows;
    } restarts[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    const auto claim = [](const Bytes& jpeg, std::size_t bytes) {
        return Outcome(imagefiles::ClaimedJpeg(jpeg, 512, static_cast<std::uint16_t>(bytes), jpeg.size()))
                   .find("more than the file can hold") != std::string::npos;
    };
    for (const auto& sampling : samplings) {
        const int channels = sampling[1] ? 3 : 1;
        int blocks = 0;
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
            blocks += (sampling[c] >> 4) * (sampling[c] & 15);
        for (const JpegScript script : scripts) {
            // libjpeg interleaves at most 10 blocks an MCU.
            if (channels == 3 && blocks > 10 && (script == JpegScript::Interleaved || script == JpegScript::Progressive))
                continue;
            for (const auto& restart : restarts)
                for (int width = 1; width <= 17; width += 2)
                    for (int height = 1; height <= 17; height += 2) {
                        SCOPED_TRACE("sampling " + std::to_string(sampling[0]) + "/" + std::to_string(sampling[1]) +
                                     "/" + std::to_string(sampling[2]) + ", script " +
                                     std::to_string(static_cast<int>(script)) + ", restart " +
                                     std::to_string(restart.mcus) + " MCUs " + std::to_string(restart.rows) +
                                     " rows, " + std::to_string(width) + " x " + std::to_string(height));
                        imagefiles::JpegForm form;
                        form.sampling = sampling;
                        form.restartInterval = restart.mcus;
                        form.restartRows = restart.rows;
                        form.script = script;
                        const Bytes jpeg = imagefiles::LibjpegFile(imagefiles::Noise(width, height, channels), form);
                        const imagefiles::LibjpegDecoded direct = imagefiles::LibjpegDecode(jpeg);
                        ASSERT_EQ(direct.warnings, 0);
                        testdata::ExpectReads(jpeg, direct.image);
                        const Bytes skipping = WithSkippedBytes(jpeg, 1, 2, 0);
                        if (restart.mcus || restart.rows) testdata::ExpectReads(skipping, direct.image);
                        if (!((width == 17 && height == 15) || (width == 3 && height == 17))) continue;
                        const bool progressive = script == JpegScript::Progressive ||
                                                 script == JpegScript::ProgressiveComponentScans;
                        const std::size_t room = imagefiles::JpegScanBytes(jpeg, progressive);
                        const Bytes fills = WithSkippedBytes(jpeg, 1, 2, 2);
                        for (const Bytes* file : {&jpeg, &fills}) {
                            EXPECT_FALSE(claim(*file, room));
                            EXPECT_TRUE(claim(*file, room + 1));
                        }
                    }
        }
    }
}

TEST(JpegScans, JpegInTiffStripsAreWalkedWithTheTablesOfJpegTables) {
    // A TIFF's 64 x 64 JPEG strip or tile, grey and YCbCr, whose Huffman
    // tables stand only in the file's JPEGTables: libjpeg's standard tables,
    // tables optimised for the image, and DC tables whose first block (a flat
    // corner) starts with nine ones, a code no standard table holds; without
    // restarts and with one every row of MCUs. Its scan is walked with those
    // tables, as libjpeg decodes it, so each reads as the whole JPEG file
    // does (libjpeg's standard tables would walk the third set's scan 3 bytes
    // and refuse it for its claim).
    using imagefiles::HuffmanTables;
    for (const int channels : {1, 3}) {
        Image image = imagefiles::Noise(64, 64, channels);
        for (int y = 0; y < 16; ++y) std::fill_n(image.row(y), 16 * channels, 128);
        for (const HuffmanTables huffman :
             {HuffmanTables::Standard, HuffmanTables::Optimised, HuffmanTables::BeyondStandard})
            for (const int restartRows : {0, 1})
                for (const std::uint32_t tile : {0u, 64u}) {
                    SCOPED_TRACE(std::string(channels == 1 ? "grey" : "YCbCr") +
                                 (huffman == HuffmanTables::Standard    ? ", standard tables"
                                  : huffman == HuffmanTables::Optimised ? ", optimised tables"
                                                                        : ", tables beyond the standard ones") +
                                 (restartRows ? ", restarts" : "") + (tile ? ", tile" : ", strip"));
                    imagefiles::JpegForm form;
                    if (channels == 1) form.sampling = {0x11, 0, 0};
                    form.huffman = huffman;
                    form.restartRows = restartRows;
                    const Bytes jpeg = imagefiles::LibjpegFile(image, form);
                    const imagefiles::JpegTablesApart apart = imagefiles::SplitJpegTables(jpeg);
                    testdata::ExpectReads(imagefiles::TiffAround(64, 64, 8, channels, 7, channels == 1 ? 1 : 6,
                                                                 apart.stream, 0, tile, apart.tables),
                                          imagefiles::LibjpegDecode(jpeg).image);
                }
    }
}

TEST(JpegScans, ScansBeforeTheDcFirstScanCodeNoBlock) {
    // A flat 256 x 256 progressive file whose DC first scan codes half its
    // blocks (64 bytes, where the claim needs 128), after an AC first scan,
    // a DC refinement or an AC refinement of 128 zero bytes: those scans
    // code no block wherever they stand, so each is refused for its claim
    // before libjpeg meets its progression out of order.
    using imagefiles::EarlyScan;
    const struct {
        EarlyScan kind;
        const char* name;
    } kinds[] = {{EarlyScan::AcFirst, "AC first"},
                 {EarlyScan::DcRefinement, "DC refinement"},
                 {EarlyScan::AcRefinement, "AC refinement"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Outcome(imagefiles::ScanBeforeDcJpeg(256, k.kind)), Refusal(256, 256, 64));
    }
}

}  // namespace
