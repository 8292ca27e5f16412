// ISO records and card formats: the standard's annex sample, the FVC2002
// records of an independent extractor, cut-short records, written layouts,
// the two block-length conventions and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/IsoRecord.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"
#include "support/testdata.h"

using namespace dy6t;
using tpl_test::directionOf;

namespace {

// Reads a file from the test data directory.
std::vector<std::uint8_t> sample(const std::string& name) { return tpl_test::readFile(testdata::path(name)); }

// A one-view record holding view `index` of a multi-view record.
std::vector<std::uint8_t> singleIsoView(const std::vector<std::uint8_t>& record, int index) {
    // Views begin after the 24-byte header. Each is a 4-byte head whose last byte is its minutia
    // count, then 6 bytes per minutia, then a 2-byte big-endian extended-data length and that many
    // bytes.
    std::size_t at = 24;
    // The loop ends only by returning at the wanted view; record.at throws if a view head lies
    // past the end.
    for (int v = 0;; ++v) {
        const std::size_t extAt = at + 4 + 6 * std::size_t(record.at(at + 3));
        const std::size_t end = extAt + 2 + be16(record.data() + extAt);
        if (v == index) {
            std::vector<std::uint8_t> out(record.begin(), record.begin() + 24);
            out.insert(out.end(), record.begin() + long(at), record.begin() + long(end));
            // Byte 22 is set to one view, and the big-endian total length at byte 8 is rewritten,
            // so the result reads as a record on its own.
            out[22] = 1;
            putBe32(out.data() + 8, static_cast<std::uint32_t>(out.size()));
            return out;
        }
        at = end;
    }
}

std::unique_ptr<DY5CTemplate> readIso(const std::vector<std::uint8_t>& bytes, int mode, int expected = 0) {
    auto t = std::make_unique<DY5CTemplate>();
    // Size starts at -1, so a successful read that leaves it untouched fails the dy5cSize check.
    int size = -1;
    EXPECT_EQ(readIsoFamily(bytes.data(), bytes.size(), mode, t.get(), &size), expected);
    if (expected == 0) {
        EXPECT_EQ(size, dy5cSize(t->count));
    }
    return t;
}

std::vector<std::uint8_t> writeIso(const DY5CTemplate& t, int mode, bool wrapped = false, int dpi = 500) {
    // The buffer is sized for the largest record plus the wrapper head, then cut to the written
    // size.
    std::vector<std::uint8_t> out(std::size_t(kIsoRecordCapacity + kIsoWrapperHeadSize));
    int size = 0;
    // Per the layout test, 3 lands in byte 24, 1 in the low nibble of byte 25, 300 and 400 as
    // width and height, and 50 in byte 26. The default 500 dpi is stored as 197 per centimetre.
    const int result = wrapped ? writeIsoFamilyWrapped(&t, 3, 1, dpi, 300, 400, 50, out.data(), &size, mode)
                               : writeIsoFamily(&t, 3, 1, dpi, 300, 400, 50, out.data(), &size, mode);
    EXPECT_EQ(result, 0);
    out.resize(std::size_t(size));
    return out;
}

// The extended-data blocks of a one-view record as a strict reader of
// data-only lengths sees them: (type, data) in order, or nothing when the
// blocks do not tile the area exactly.
struct Block {
    // The block type, and its data without the 4-byte head.
    unsigned type;
    std::vector<std::uint8_t> data;
};
std::vector<Block> strictDataOnlyBlocks(const std::vector<std::uint8_t>& record) {
    // The area follows the 28 bytes of header and view head and 6 bytes per minutia; its 2-byte
    // length excludes itself.
    const std::size_t extAt = 28 + 6 * std::size_t(record.at(27));
    const std::size_t end = extAt + 2 + be16(record.data() + extAt);
    std::vector<Block> blocks;
    // Each block is a type, then a length counting data only. A block overrunning the area, or 1
    // to 3 bytes left over, returns an empty list rather than partial blocks.
    for (std::size_t at = extAt + 2; at < end;) {
        if (at + 4 > end) return {};
        const std::size_t length = be16(record.data() + at + 2);
        if (at + 4 + length > end) return {};
        blocks.push_back({be16(record.data() + at), {record.begin() + long(at + 4), record.begin() + long(at + 4 + length)}});
        at += 4 + length;
    }
    return blocks;
}

std::vector<std::uint8_t> base64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    // bits only grows, but unsigned overflow wraps and only its low have + 8 bits are ever read,
    // so high bits lost to the shift do not matter.
    unsigned bits = 0;
    int have = 0;
    for (char c : text) {
        const std::size_t v = digits.find(c);
        if (v == std::string::npos) break;  // '=' padding
        bits = (bits << 6) | unsigned(v);
        have += 6;
        // Six digits give 36 bits: four bytes, with the last four bits dropped.
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> have));
        }
    }
    return out;
}

// Gathers the .iso files of four database folders. Sorting fixes the order, since
// directory_iterator guarantees none.
std::vector<std::string> fvcRecords() {
    std::vector<std::string> out;
    for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        for (const auto& e : std::filesystem::directory_iterator(testdata::path(std::string("fingerprints/fvc2002/") + db)))
            if (e.path().extension() == ".iso") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(IsoRecord, AnnexSampleEveryView) {
    const auto record = sample("templates/iso19794p2v2005-sample.dat");
    const auto json = tpl_test::parseJson(tpl_test::readText(testdata::path("templates/iso19794p2v2005-sample.json")));
    // Header fields are big-endian 16-bit: width at 14, height at 16, sensor id in the low 12 bits
    // at 12, resolutions at 18 and 20.
    EXPECT_EQ(be16(record.data() + 14), json["width"].asInt());
    EXPECT_EQ(be16(record.data() + 16), json["height"].asInt());
    EXPECT_EQ(be16(record.data() + 12) & 0x0FFF, json["sensorId"].asInt());
    EXPECT_EQ(be16(record.data() + 18), json["resolutionX"].asInt());
    EXPECT_EQ(be16(record.data() + 20), json["resolutionY"].asInt());
    // The sample holds two views; each is cut out into a record of its own and read.
    for (int v = 0; v < 2; ++v) {
        const auto one = singleIsoView(record, v);
        const auto& fp = json["fingerprints"][std::size_t(v)];
        EXPECT_EQ(one[24], v == 0 ? 7 : 2);  // left index, right index
        EXPECT_EQ(one[26], fp["quality"].asInt());
        auto t = readIso(one, kIsoModeRecord);
        EXPECT_EQ(t->recordFlag, 1);
        const auto& minutiae = fp["minutiae"];
        ASSERT_EQ(t->count, static_cast<int>(minutiae.items.size()));
        std::int16_t centre[2];
        minutiaeCentre(t->count, t->minutiae, centre);
        EXPECT_EQ(t->centreX, centre[0]);  // no core block
        EXPECT_EQ(t->centreY, centre[1]);
        for (int i = 0; i < t->count; ++i) {
            const auto& m = minutiae[std::size_t(i)];
            EXPECT_EQ(t->minutiae[i].x, m["positionX"].asInt());
            EXPECT_EQ(t->minutiae[i].y, m["positionY"].asInt());
            EXPECT_EQ(t->minutiae[i].quality, m["quality"].asInt());
            EXPECT_EQ(t->minutiae[i].flags, m["type"].text == "BIFURCATION" ? 143 : 15);
            // The stored direction is the angle byte's code reduced modulo 80.
            EXPECT_EQ(directionOf(*t, i), codeOfIsoAngleByte(m["angle"].asInt()) % 80);
        }
    }
    // The second view's vendor block counts its data only; it still reads.
    const auto second = singleIsoView(record, 1);
    // This offset lies past the 28 bytes of header and view head and the second view's 22
    // minutiae.
    const std::size_t extAt = 28 + 6 * 22;
    EXPECT_EQ(isoBlockLengthConvention(second.data() + extAt + 2, be16(second.data() + extAt)), IsoBlockLengths::DataOnly);
}

TEST(IsoRecord, AnnexExtendedBlockFramesAsTheWriterFramesIt) {
    const auto record = sample("templates/iso19794p2v2005-sample.dat");
    const auto json = tpl_test::parseJson(tpl_test::readText(testdata::path("templates/iso19794p2v2005-sample.json")));
    const auto& extension = json["fingerprints"][1]["extensions"][0];
    // The JSON gives the extension data in base64, which decodes to six bytes.
    const auto data = base64(extension["data"].text);
    ASSERT_EQ(data.size(), 6u);
    std::vector<std::uint8_t> framed(2 + 4 + data.size());
    // putIsoBlockHead writes type and length and returns where the data goes. The area length in
    // front counts everything after itself.
    std::uint8_t* p = putIsoBlockHead(framed.data() + 2, static_cast<std::uint16_t>(extension["type"].asInt()), data.size());
    std::memcpy(p, data.data(), data.size());
    putBe16(framed.data(), static_cast<unsigned>(framed.size() - 2));
    // The second view's area is the end of the record: length 10, block 0221 of length 6.
    const std::vector<std::uint8_t> tail(record.end() - long(framed.size()), record.end());
    EXPECT_EQ(framed, tail);
    EXPECT_EQ(be16(tail.data()), 10);
    EXPECT_EQ(be16(tail.data() + 4), 6);
}

TEST(IsoRecord, IndependentExtractorRecordsReadAndRoundTrip) {
    const auto files = fvcRecords();
    // 320 records across the four folders.
    ASSERT_EQ(files.size(), 320u);
    for (const auto& file : files) {
        const auto bytes = tpl_test::readFile(file);
        auto t = readIso(bytes, kIsoModeRecord);
        // The count read equals the record's count byte 27, so no minutia is dropped at these
        // sizes.
        ASSERT_EQ(t->count, bytes[27]) << file;
        ASSERT_GT(t->count, 0) << file;
        const auto again = writeIso(*t, kIsoModeRecord);
        // 31n + 75 bytes are 24 header, 4 view head, 6n minutiae and a 2-byte area length. Then
        // come five blocks with 4-byte heads and 24n + 1, n, 15, 5 and 4 data bytes, which sum to
        // 25n + 45.
        EXPECT_EQ(again.size(), std::size_t(31 * t->count + 75));
        // A reader that knows only data-only lengths finds every block.
        const auto blocks = strictDataOnlyBlocks(again);
        ASSERT_EQ(blocks.size(), 5u) << file;
        const unsigned types[] = {0x0001, 0x0102, 0x0002, 0x0103, 0x0104};
        // The ridge-count block is one method byte plus eight 3-byte triples per minutia; the
        // vendor block has one byte per minutia.
        const std::size_t lengths[] = {24 * std::size_t(t->count) + 1, std::size_t(t->count), 15, 5, 4};
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(blocks[b].type, types[b]);
            EXPECT_EQ(blocks[b].data.size(), lengths[b]);
        }
        // In the third block a leading byte precedes the centre, with x in the low 14 bits of the
        // next two bytes and y in the two after.
        EXPECT_EQ(be16(blocks[2].data.data() + 1) & 0x3FFF, t->centreX);
        EXPECT_EQ(be16(blocks[2].data.data() + 3), t->centreY);
        // The vendor block keeps each minutia's flags without bit 0x80.
        for (int i = 0; i < t->count; ++i) ASSERT_EQ(blocks[1].data[std::size_t(i)], t->minutiae[i].flags & 0x7F);
        // Reading the written record back must reproduce centre, record direction, each minutia
        // and its neighbour indices.
        auto back = readIso(again, kIsoModeRecord);
        ASSERT_EQ(back->count, t->count);
        EXPECT_EQ(back->centreX, t->centreX) << file;
        EXPECT_EQ(back->centreY, t->centreY);
        EXPECT_EQ(back->recordDirection, t->recordDirection);
        for (int i = 0; i < t->count; ++i) {
            const DY5CMinutia &a = t->minutiae[i], &b = back->minutiae[i];
            ASSERT_EQ(b.x, a.x) << file << " #" << i;
            ASSERT_EQ(b.y, a.y);
            ASSERT_EQ(b.flags, a.flags);
            ASSERT_EQ(b.quality, a.quality);
            ASSERT_EQ(directionOf(*back, i), directionOf(*t, i));
            for (int k = 0; k < 8; ++k) {
                ASSERT_EQ(b.neighbours[k], a.neighbours[k]) << file << " #" << i << " slot " << k;
                ASSERT_EQ(b.slots[k].ridgeCount, a.slots[k].ridgeCount == 15 ? 15 : a.slots[k].ridgeCount);
            }
        }
    }
}

TEST(IsoRecord, CutShortRecordsAreRefused) {
    for (const char* name : {"101_1_truncate_1_byte.iso", "101_1_truncate_2_bytes.iso", "101_1_truncate_3_bytes.iso"}) {
        const auto bytes = sample(std::string("fingerprints/malformed-iso/") + name);
        // Each truncated sample is refused bare and again inside the wrapper.
        readIso(bytes, kIsoModeRecord, 1);
        // Exact-size heap copy, so the sanitizers see any read past the end.
        std::vector<std::uint8_t> wrapped(kIsoWrapperHeadSize + bytes.size());
        // Only the first two wrapper bytes are set, matching the 01 01 a written wrapper starts
        // with; the rest stay zero.
        wrapped[0] = wrapped[1] = 1;
        std::memcpy(wrapped.data() + kIsoWrapperHeadSize, bytes.data(), bytes.size());
        auto t = std::make_unique<DY5CTemplate>();
        int size = 0;
        EXPECT_NE(readIsoFamilyWrapped(wrapped.data(), wrapped.size(), kIsoModeRecord, t.get(), &size), 0) << name;
    }
    // Any shorter prefix of a real record is refused as well.
    const auto whole = sample("fingerprints/fvc2002/DB1_B/101_1.iso");
    // Every seventh cut from the end of a real record, down to a one-byte prefix, is refused.
    for (std::size_t cut = 1; cut < whole.size(); cut += 7) {
        std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + long(whole.size() - cut));
        readIso(prefix, kIsoModeRecord, 1);
    }
}

// Records at 195..199 pixels per centimetre (500 dpi as writers round it) are
// taken as they are; any other x resolution rescales both coordinates to 500
// dpi. The y resolution only has to lie within 10 % of the x resolution.
TEST(IsoRecord, ResolutionBandsAndScale) {
    enum Read { kRefused, kAsStored, kRescaled };
    const struct {
        int xres, yres;
        Read read;
    } table[] = {
        {194, 194, kRescaled}, {195, 195, kAsStored}, {199, 199, kAsStored}, {200, 200, kRescaled},
        // The band is the x resolution's alone.
        {195, 194, kAsStored}, {194, 195, kRescaled}, {199, 200, kAsStored}, {200, 199, kRescaled},
        // Within 10 % of the x resolution, both sides; at 200 the limit is exact.
        {197, 178, kAsStored}, {197, 177, kRefused}, {197, 216, kAsStored}, {197, 217, kRefused},
        {200, 180, kRescaled}, {200, 179, kRefused}, {200, 220, kRescaled}, {200, 221, kRefused},
        {394, 394, kRescaled}, {0, 0, kRefused}, {197, 0, kRefused}, {0, 197, kRefused},
    };
    // Each row overwrites the big-endian x and y resolutions at bytes 18 and 20 of one real
    // record.
    auto bytes = sample("fingerprints/fvc2002/DB1_B/101_1.iso");
    const int n = bytes.at(27);
    ASSERT_GT(n, 10);
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << "x " << r.xres << " y " << r.yres);
        putBe16(bytes.data() + 18, static_cast<std::uint16_t>(r.xres));
        putBe16(bytes.data() + 20, static_cast<std::uint16_t>(r.yres));
        const auto t = readIso(bytes, kIsoModeRecord, r.read == kRefused ? 1 : 0);
        if (r.read == kRefused) continue;
        ASSERT_EQ(t->count, n);
        // Pixels per centimetre times 2.54 is dpi, so the scale is 500 over that. At 194 per
        // centimetre that is 492.76 dpi and a scale of about 1.0147.
        const double scale = r.read == kAsStored ? 1.0 : 500.0 / (r.xres * 2.54);
        int moved = 0;
        for (int i = 0; i < n; ++i) {
            // Stored coordinates are the low 14 bits of each minutia's first two big-endian
            // fields.
            const int x = be16(bytes.data() + 28 + 6 * i) & 0x3FFF, y = be16(bytes.data() + 30 + 6 * i) & 0x3FFF;
            if (r.read == kAsStored) {
                EXPECT_EQ(t->minutiae[i].x, x) << i;
                EXPECT_EQ(t->minutiae[i].y, y) << i;
            } else {
                // Rounded to the nearest pixel in single precision, as stored
                // records have always been read.
                const float f = 500.0f / (static_cast<float>(r.xres) * 2.54f);
                // At 194 per centimetre, x = 200 becomes 200 * 1.0147 + 0.5 = 203.4, stored as
                // 203.
                EXPECT_EQ(t->minutiae[i].x, static_cast<int>(static_cast<float>(x) * f + 0.5f)) << i;
                EXPECT_EQ(t->minutiae[i].y, static_cast<int>(static_cast<float>(y) * f + 0.5f)) << i;
                // The result lies within half a pixel of the double-precision value, with slack
                // for float rounding.
                EXPECT_NEAR(t->minutiae[i].x, scale * x, 0.5 + 1e-3) << i;
            }
            moved += t->minutiae[i].x != x || t->minutiae[i].y != y;
        }
        // Next to the band the scale is within 2 % of 1: the record must hold
        // minutiae far enough out to show it.
        if (r.read == kRescaled) {
            EXPECT_GT(moved, n / 2);
        }
    }
}

TEST(IsoRecord, WrittenLayoutAndBlockConventions) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(3, 5));
    t->minutiae[1].flags = 0x80 | 0x2A;  // a vendor flag value
    // The delta position is carried by the core block, and the read must restore it.
    t->delta1X = 40;
    t->delta1Y = 41;
    const auto rec = writeIso(*t, kIsoModeRecord);
    // 31 * 3 + 75 = 168, the total length in bytes 8 to 11 of the head below.
    ASSERT_EQ(rec.size(), 31u * 3 + 75);
    // Byte 25: view number 0 in the high nibble, impression 1 in the low one.
    const std::uint8_t head[] = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 0, 168, 0, 0, 0x01, 0x2C, 0x01, 0x90,
                                 0, 197, 0, 197, 1, 0, 3, 0x01, 50, 3};
    EXPECT_EQ(std::memcmp(rec.data(), head, sizeof head), 0);
    // Extended data begins after the 28-byte head and 3 minutiae of 6 bytes.
    const std::size_t ext = 28 + 18;
    // An area of 25 * 3 + 45 = 120 bytes holds all five blocks with data-only lengths.
    EXPECT_EQ(be16(rec.data() + ext), 25 * 3 + 45);
    EXPECT_EQ(isoBlockLengthConvention(rec.data() + ext + 2, 25 * 3 + 45), IsoBlockLengths::DataOnly);
    const auto blocks = strictDataOnlyBlocks(rec);
    ASSERT_EQ(blocks.size(), 5u);
    // The first block is the ridge counts: type 1, length 73 and method byte 2.
    const std::uint8_t* ridge = rec.data() + ext + 2;
    EXPECT_EQ(be16(ridge), 1);
    EXPECT_EQ(be16(ridge + 2), 24 * 3 + 1);
    EXPECT_EQ(ridge[4], 2);
    // Computed neighbours (ridge byte 15) are written as 14 ridges.
    for (int k = 0; k < 8; ++k) {
        // Triple k of minutia 1 names that minutia (1-based), then its slot k neighbour, 1-based,
        // or 0 when empty.
        const std::uint8_t* triple = ridge + 5 + 3 * k;
        EXPECT_EQ(triple[0], 1);
        if (t->minutiae[0].slots[k].ridgeCount == 0) {
            EXPECT_EQ(triple[1], 0);
        } else {
            EXPECT_EQ(triple[1], t->minutiae[0].neighbours[k] + 1);
            EXPECT_EQ(triple[2], 14);
        }
    }
    // Minutia 1's vendor byte is its flags without bit 0x80.
    EXPECT_EQ(blocks[1].data[1], 0x2A);
    const std::uint8_t* core = blocks[2].data.data();
    // The core block holds a count of 1, then x with 0x4000 set above the 14-bit coordinate. Then
    // comes an angle byte of 64 for record direction 0, a byte of 2 and the delta x of 40.
    EXPECT_EQ(core[0], 1);
    EXPECT_EQ(be16(core + 1), 0x4000 | t->centreX);
    EXPECT_EQ(core[5], 64);  // record direction 0
    EXPECT_EQ(core[6], 2);
    EXPECT_EQ(be16(core + 7), 40);
    // The last two blocks hold five zero bytes and the four characters DA54.
    EXPECT_EQ(blocks[3].data, std::vector<std::uint8_t>(5, 0));
    EXPECT_EQ(std::string(blocks[4].data.begin(), blocks[4].data.end()), "DA54");

    auto back = readIso(rec, kIsoModeRecord);
    EXPECT_EQ(back->minutiae[1].flags, 0x80 | 0x2A);  // vendor block keeps the low seven bits
    EXPECT_EQ(back->delta1X, 40);
    EXPECT_EQ(back->delta1Y, 41);

    // The same blocks with head-inclusive lengths read the same.
    auto countHead = rec;
    // Each block's length is rewritten to include its 4-byte head. The walk advances by the old
    // data length plus 4, the block's full span.
    for (std::size_t at = ext + 2; at < countHead.size();) {
        const unsigned length = be16(countHead.data() + at + 2);
        putBe16(countHead.data() + at + 2, length + 4);
        at += length + 4;
    }
    EXPECT_EQ(isoBlockLengthConvention(countHead.data() + ext + 2, 25 * 3 + 45), IsoBlockLengths::CountHead);
    auto fallback = readIso(countHead, kIsoModeRecord);
    // Both conventions yield byte-identical records.
    EXPECT_EQ(std::memcmp(fallback.get(), back.get(), std::size_t(dy5cSize(3))), 0);

    // Refused: a vendor block of the wrong size (lengths kept consistent), a
    // core of information type 10, more cores than the block holds, and an
    // extended-data length that runs past the record.
    auto shortVendor = rec;
    // The vendor block starts past the area length, the ridge block's head and its 73 data bytes.
    const std::size_t vendorAt = ext + 2 + 4 + 24 * 3 + 1;
    // One vendor data byte is dropped, and the block, area and record lengths are lowered to
    // match. The vendor block being one byte short of one per minutia is then the only mismatch.
    shortVendor.erase(shortVendor.begin() + long(vendorAt + 4));
    putBe16(shortVendor.data() + vendorAt + 2, 3 - 1);
    putBe16(shortVendor.data() + ext, 25 * 3 + 45 - 1);
    putBe32(shortVendor.data() + 8, static_cast<std::uint32_t>(shortVendor.size()));
    readIso(shortVendor, kIsoModeRecord, 1);
    // The core block's data starts past the vendor block (4-byte head, 3 bytes) and the core
    // block's own head.
    const std::size_t coreAt = vendorAt + 4 + 3 + 4;
    auto coreType = rec;
    // 0x80 in the high byte of the core's x field sets its top two bits to binary 10.
    coreType[coreAt + 1] = 0x80;
    readIso(coreType, kIsoModeRecord, 1);
    auto coreBeyond = rec;
    coreBeyond[coreAt] = 4;  // four cores do not fit the block
    readIso(coreBeyond, kIsoModeRecord, 1);
    auto areaBeyond = rec;
    // One byte more than the record holds.
    putBe16(areaBeyond.data() + ext, 25 * 3 + 45 + 1);
    readIso(areaBeyond, kIsoModeRecord, 1);
}

TEST(IsoRecord, UntileableAreaKeepsItsRecord) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(3, 5));
    t->minutiae[1].flags = 0x80 | 0x2A;
    const auto rec = writeIso(*t, kIsoModeRecord);
    const auto whole = readIso(rec, kIsoModeRecord);
    const std::size_t ext = 28 + 18;

    // Two stray bytes after the last block: every block is still found.
    auto stray = rec;
    // Two extra bytes follow the last block, with the area and record lengths raised. They leave a
    // remainder too short for a block head, so neither convention tiles the area.
    stray.push_back(0xEE);
    stray.push_back(0xEE);
    putBe16(stray.data() + ext, 25 * 3 + 45 + 2);
    putBe32(stray.data() + 8, static_cast<std::uint32_t>(stray.size()));
    ASSERT_EQ(isoBlockLengthConvention(stray.data() + ext + 2, 25 * 3 + 45 + 2), IsoBlockLengths::Untiled);
    // Read anyway, the record matches the untouched one byte for byte.
    auto a = readIso(stray, kIsoModeRecord);
    EXPECT_EQ(std::memcmp(a.get(), whole.get(), std::size_t(dy5cSize(3))), 0);

    // A ridge-count block of length 3: the walk past it lands in its data and
    // frames nothing more; the minutiae are read, their neighbours searched.
    auto broken = rec;
    // Changing the ridge block's length to 3 leaves an area that neither convention tiles;
    // positions and directions still match.
    putBe16(broken.data() + ext + 2 + 2, 3);
    ASSERT_EQ(isoBlockLengthConvention(broken.data() + ext + 2, 25 * 3 + 45), IsoBlockLengths::Untiled);
    auto b = readIso(broken, kIsoModeRecord);
    ASSERT_EQ(b->count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->minutiae[i].x, whole->minutiae[i].x);
        EXPECT_EQ(b->minutiae[i].y, whole->minutiae[i].y);
        EXPECT_EQ(directionOf(*b, i), directionOf(*whole, i));
    }

    // A record of several views whose second view's area overruns the file:
    // the first view is what is read.
    const auto views = sample("templates/fmr.iso2005");
    auto first = readIso(views, kIsoModeRecord);
    ASSERT_EQ(first->count, 27);
    EXPECT_EQ(first->minutiae[0].x, 100);
    EXPECT_EQ(first->minutiae[0].y, 14);
}

TEST(IsoRecord, BytesThatAreNoRecordAreRefused) {
    // Each would read as a record if only its length and resolutions counted.
    auto jpeg = tpl_test::readFile(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
    // The JPEG is cut to the size its own byte 27 would give a minutia area, so only identifier
    // and version can tell it from a record.
    jpeg.resize(28 + 6 * std::size_t(jpeg.at(27)));
    auto version30 = sample("fingerprints/fvc2002/DB1_B/101_1.iso");
    // A real record with its version field changed to 030.
    std::memcpy(version30.data() + 4, "030\0", 4);
    // 0xAA everywhere, with room for 0xAA minutiae after the 28-byte head.
    std::vector<std::uint8_t> pattern(28 + 6 * 0xAA, 0xAA);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"JPEG file head", jpeg}, {"version 030", version30}, {"0xAA bytes", pattern}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Total length and both resolutions are set to values that would pass, 197 per centimetre
        // being inside the 500 dpi band.
        putBe32(c.bytes.data() + 8, static_cast<std::uint32_t>(c.bytes.size()));
        putBe16(c.bytes.data() + 18, 197);
        putBe16(c.bytes.data() + 20, 197);
        readIso(c.bytes, kIsoModeRecord, 1);
        std::vector<std::uint8_t> wrapped(kIsoWrapperHeadSize + c.bytes.size());
        wrapped[0] = wrapped[1] = 1;
        std::memcpy(wrapped.data() + kIsoWrapperHeadSize, c.bytes.data(), c.bytes.size());
        auto t = std::make_unique<DY5CTemplate>();
        int size = 0;
        EXPECT_NE(readIsoFamilyWrapped(wrapped.data(), wrapped.size(), kIsoModeRecord, t.get(), &size), 0);
        // The identifier and either version make them read.
        for (const char* version : {" 20", "020"}) {
            // Four bytes are copied each time, so the identifier and the version each carry a
            // trailing NUL.
            std::memcpy(c.bytes.data(), "FMR", 4);
            std::memcpy(c.bytes.data() + 4, version, 4);
            readIso(c.bytes, kIsoModeRecord, 0);
        }
    }
}

TEST(IsoRecord, CoreAngleGivesTheRecordDirection) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(8, 9));
    // Only congruence modulo 80 is required of the record direction, so -20 coming back as 60
    // would pass. Minutia directions must come back exactly.
    for (int direction : {-20, -7, 0, 13, 59}) {
        t->recordDirection = static_cast<std::int16_t>(direction);
        auto back = readIso(writeIso(*t, kIsoModeRecord), kIsoModeRecord);
        EXPECT_EQ(((back->recordDirection - direction) % 80 + 80) % 80, 0) << direction;
        for (int i = 0; i < t->count; ++i) EXPECT_EQ(directionOf(*back, i), directionOf(*t, i));
    }
}

TEST(IsoCard, WrittenLayout) {
    auto ten = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(10, 4));
    const auto compact = writeIso(*ten, kIsoModeCardCompact);
    // Five head bytes plus 3 bytes per minutia give 5 + 30 = 35. The outer length 0x20 = 32 covers
    // the inner tag, its length 0x1E = 30 and the minutiae.
    ASSERT_EQ(compact.size(), 35u);
    const std::uint8_t start[] = {0x7F, 0x2E, 0x20, 0x90, 0x1E};
    EXPECT_EQ(std::memcmp(compact.data(), start, 5), 0);
    const DY5CMinutia& m = ten->minutiae[0];
    // x = 100 gives 100 * 0.508 + 0.5 = 51.3, written as 51.
    EXPECT_EQ(compact[5], static_cast<std::uint8_t>(static_cast<int>(m.x * 0.508f + 0.5f)));
    // The top two bits of a minutia's third byte are 2 when flag bit 0x80 is set and 1 otherwise.
    EXPECT_EQ(compact[7] >> 6, (m.flags & 0x80) ? 2 : 1);

    auto fifty = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(50, 4));
    const auto compact50 = writeIso(*fifty, kIsoModeCardCompact);
    // Lengths above 127 take the form 0x81 plus one byte. The inner length is 0x96 = 150 for 50
    // minutiae; the outer 0x99 = 153 adds the inner tag and its two length bytes.
    const std::uint8_t start50[] = {0x7F, 0x2E, 0x81, 0x99, 0x90, 0x81, 0x96};
    EXPECT_EQ(std::memcmp(compact50.data(), start50, 7), 0);
    EXPECT_EQ(compact50.size(), 7u + 150);

    const auto normal = writeIso(*fifty, kIsoModeCardNormal);
    // The normal form uses 5 bytes per minutia: inner 0xFA = 250, outer 0xFD = 253.
    const std::uint8_t startNormal[] = {0x7F, 0x2E, 0x81, 0xFD, 0x90, 0x81, 0xFA};
    EXPECT_EQ(std::memcmp(normal.data(), startNormal, 7), 0);
    const DY5CMinutia& n0 = fifty->minutiae[0];
    // Normal x is the pixel x times 5.08, truncated, in the low 14 bits.
    EXPECT_EQ(be16(normal.data() + 7) & 0x3FFF, static_cast<int>(n0.x * 5.08f));
    // The fifth byte of a normal minutia is its ISO angle byte.
    EXPECT_EQ(normal[11], isoAngleByteOfCode(directionOf(*fifty, 0)));

    std::vector<std::uint8_t> bare(kCardNormalMinutiaeCapacity);
    // The bare writers return their end pointer. Normal writes 5 * 50 bytes, identical to the card
    // body; compact writes 3 * 50.
    EXPECT_EQ(writeCardNormalMinutiae(fifty.get(), bare.data()) - bare.data(), 250);
    EXPECT_EQ(std::memcmp(bare.data(), normal.data() + 7, 250), 0);
    EXPECT_EQ(writeCardCompactMinutiae(fifty.get(), bare.data()) - bare.data(), 150);

    auto empty = std::make_unique<DY5CTemplate>();
    clearDY5C(*empty);
    // With no minutiae, the inner length is 0 and the outer length 2.
    const std::uint8_t emptyCard[] = {0x7F, 0x2E, 0x02, 0x90, 0x00};
    const auto e = writeIso(*empty, kIsoModeCardNormal);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(std::memcmp(e.data(), emptyCard, 5), 0);
}

TEST(IsoCard, ReadChecksAndCounts) {
    // The outer length 9 is 2 + 7. Inner length 7 holds two whole 3-byte minutiae, and its seventh
    // byte, 99, is left over.
    std::vector<std::uint8_t> seven = {0x7F, 0x2E, 0x09, 0x90, 0x07, 10, 20, 0x45, 30, 40, 0x80 | 16, 99};
    auto t = readIso(seven, kIsoModeCardCompact);
    ASSERT_EQ(t->count, 2);  // 7 bytes of 3-byte minutiae
    // Byte 10 gives x 20 and byte 20 gives y 39, each the byte divided by 0.508 and rounded.
    EXPECT_EQ(t->minutiae[0].x, 20);
    EXPECT_EQ(t->minutiae[0].y, 39);
    // The top bits 01 of 0x45 give flags 15; the top bits 10 of 0x90 give 143.
    EXPECT_EQ(t->minutiae[0].flags, 15);
    EXPECT_EQ(t->minutiae[1].flags, 143);
    EXPECT_EQ(directionOf(*t, 1), 60);  // 16 x 5.625 = 90 degrees counter-clockwise
    EXPECT_EQ(t->recordFlag, 1);

    // Each case is refused in both card modes. The cases are: empty content, an outer length too
    // small for the inner head, and wrong tags. The rest are an inner length past the outer one,
    // an outer length past the buffer, a three-byte long form, and bytes ending inside a length.
    struct Case { const char* what; std::vector<std::uint8_t> bytes; } refused[] = {
        {"inner length 0", {0x7F, 0x2E, 0x02, 0x90, 0x00}},
        {"outer length 1", {0x7F, 0x2E, 0x01, 0x90}},
        {"wrong outer tag", {0x7F, 0x2F, 0x05, 0x90, 0x03, 1, 2, 3}},
        {"wrong inner tag", {0x7F, 0x2E, 0x05, 0x91, 0x03, 1, 2, 3}},
        {"inner beyond outer", {0x7F, 0x2E, 0x04, 0x90, 0x03, 1, 2, 3}},
        {"outer beyond buffer", {0x7F, 0x2E, 0x09, 0x90, 0x03, 1, 2, 3}},
        {"long form 0x83", {0x7F, 0x2E, 0x83, 0x00, 0x00, 0x05, 0x90, 0x03, 1, 2, 3}},
        {"cut in the length", {0x7F, 0x2E, 0x82, 0x00}},
    };
    for (const auto& c : refused) {
        readIso(c.bytes, kIsoModeCardCompact, 1);
        readIso(c.bytes, kIsoModeCardNormal, 1);
    }
}

TEST(IsoCard, RoundTripKeepsPositionsToTheStepAndDirections) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(60, 21));
    // Normal cards keep positions exactly and compact cards to within a pixel and a direction
    // step. Quality is not carried and comes back 0.
    for (int mode : {kIsoModeCardNormal, kIsoModeCardCompact}) {
        auto back = readIso(writeIso(*t, mode), mode);
        ASSERT_EQ(back->count, t->count);
        std::int16_t centre[2];
        minutiaeCentre(back->count, back->minutiae, centre);
        EXPECT_EQ(back->centreX, centre[0]);
        for (int i = 0; i < t->count; ++i) {
            const DY5CMinutia &a = t->minutiae[i], &b = back->minutiae[i];
            EXPECT_NEAR(b.x, a.x, mode == kIsoModeCardNormal ? 0 : 1);
            EXPECT_NEAR(b.y, a.y, mode == kIsoModeCardNormal ? 0 : 1);
            EXPECT_EQ(b.flags, (a.flags & 0x80) ? 143 : 15);
            EXPECT_EQ(b.quality, 0);
            EXPECT_LE(tpl_test::codeDistance(directionOf(*back, i), directionOf(*t, i)), mode == kIsoModeCardNormal ? 0 : 1);
        }
    }
}

TEST(IsoCard, WrappedFormsAndTheirFormatTypes) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(12, 8));
    for (int mode : {kIsoModeRecord, kIsoModeCardNormal, kIsoModeCardCompact}) {
        const auto w = writeIso(*t, mode, true);
        // The 12-byte wrapper head differs between modes only in byte 3, 2 * mode. The body after
        // it equals the bare write, and both read to the same record.
        const std::uint8_t head[] = {0x01, 0x01, 0x00, static_cast<std::uint8_t>(2 * mode), 0x08, 0x00,
                                     0x00, 0x03, 0x00, 0x0C, 0x0A, 0x50};
        EXPECT_EQ(std::memcmp(w.data(), head, 12), 0);
        const auto bare = writeIso(*t, mode);
        EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 12, w.end()), bare);
        auto a = std::make_unique<DY5CTemplate>(), b = std::make_unique<DY5CTemplate>();
        int sa = 0, sb = 0;
        ASSERT_EQ(readIsoFamilyWrapped(w.data(), w.size(), mode, a.get(), &sa), 0);
        ASSERT_EQ(readIsoFamily(bare.data(), bare.size(), mode, b.get(), &sb), 0);
        EXPECT_EQ(sa, sb);
        EXPECT_EQ(std::memcmp(a.get(), b.get(), std::size_t(sa)), 0);
    }
    auto normal = writeIso(*t, kIsoModeCardNormal, true);
    auto out = std::make_unique<DY5CTemplate>();
    int size = 0;
    // Byte 3 changed to 3 is still accepted in normal mode.
    normal[3] = 3;
    EXPECT_EQ(readIsoFamilyWrapped(normal.data(), normal.size(), kIsoModeCardNormal, out.get(), &size), 0);
    auto compact = writeIso(*t, kIsoModeCardCompact, true);
    // A compact wrapper is refused by normal mode and accepted by compact mode, so card modes
    // check the format type.
    EXPECT_NE(readIsoFamilyWrapped(compact.data(), compact.size(), kIsoModeCardNormal, out.get(), &size), 0);
    EXPECT_EQ(readIsoFamilyWrapped(compact.data(), compact.size(), kIsoModeCardCompact, out.get(), &size), 0);
    compact[11] = 0x51;  // product type
    EXPECT_NE(readIsoFamilyWrapped(compact.data(), compact.size(), kIsoModeCardCompact, out.get(), &size), 0);
    auto record = writeIso(*t, kIsoModeRecord, true);
    record[3] = 9;  // the record mode does not test the format type
    EXPECT_EQ(readIsoFamilyWrapped(record.data(), record.size(), kIsoModeRecord, out.get(), &size), 0);
    record[1] = 2;  // but the owner
    EXPECT_NE(readIsoFamilyWrapped(record.data(), record.size(), kIsoModeRecord, out.get(), &size), 0);
}

TEST(IsoRecord, CountsAbove250KeepTheFirst250) {
    // 255 minutiae and a ridge-count block whose triples also name minutiae
    // 251..255: those triples are dropped, the others fill their slots.
    const int n = 255;
    const std::size_t ridgeData = 1 + 24 * std::size_t(n);
    std::vector<std::uint8_t> r(28 + 6 * n + 2 + 4 + ridgeData);
    // A hand-built record: identifier, 197 per centimetre in both directions, one view, and the
    // count 255 in byte 27.
    std::memcpy(r.data(), "FMR\0 20\0", 8);
    putBe32(r.data() + 8, static_cast<std::uint32_t>(r.size()));
    putBe16(r.data() + 18, 197);
    putBe16(r.data() + 20, 197);
    r[22] = 1;
    r[27] = n;
    for (int i = 0; i < n; ++i) {
        std::uint8_t* p = r.data() + 28 + 6 * i;
        // x is 10 + 3 * (i % 60) with 0x4000 set above the 14 bits, y is 10 + 7 * (i / 60), the
        // angle byte is i and quality stays 0.
        putBe16(p, 0x4000u | unsigned(10 + 3 * (i % 60)));
        putBe16(p + 2, unsigned(10 + 7 * (i / 60)));
        p[4] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t* ext = r.data() + 28 + 6 * n;
    // The area length and the ridge block's length both count the block's 4-byte head, the
    // head-inclusive convention.
    putBe16(ext, static_cast<unsigned>(4 + ridgeData));
    putBe16(ext + 2, 1);
    putBe16(ext + 4, static_cast<unsigned>(4 + ridgeData));
    // Method byte 2 precedes the triples.
    ext[6] = 2;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            std::uint8_t* triple = ext + 7 + 24 * i + 3 * k;
            triple[0] = static_cast<std::uint8_t>(i + 1);
            // Slot 0 names 255 - i. The other slots name (i + k) % n + 1, a 1-based index from 1
            // to 255, each with 3 ridges.
            triple[1] = static_cast<std::uint8_t>(k == 0 ? 255 - i : (i + k) % n + 1);
            triple[2] = 3;
        }
    auto t = readIso(r, kIsoModeRecord);
    ASSERT_EQ(t->count, 250);
    EXPECT_EQ(t->minutiae[249].x, 10 + 3 * (249 % 60));
    for (int i = 0; i < 250; ++i) {
        const int named = 255 - i;  // slot 0 names minutia `named` (1-based)
        EXPECT_EQ(t->minutiae[i].neighbours[0], named <= 250 ? named - 1 : 255) << i;
        const bool itself = named - 1 == i;  // a triple naming the minutia itself leaves an empty slot
        // Kept counts are stored plus one, so 3 becomes 4. i = 5 names minutia 250, which is kept,
        // while i = 0..4 name 251..255 and stay empty. i = 127 names itself and keeps index 127
        // with count 0.
        EXPECT_EQ(t->minutiae[i].slots[0].ridgeCount, named <= 250 && !itself ? 4 : 0) << i;
    }
}
