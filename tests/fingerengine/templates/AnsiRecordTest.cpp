// ANSI 378 records: the standard's annex sample and a multi-view record read
// field by field, header checks, the written layout, round trips.
#include <gtest/gtest.h>

#include <cstring>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "support/testdata.h"

using namespace dy6t;
using tpl_test::directionOf;

namespace {

// Reads a fixture from the testdata templates directory as raw bytes.
std::vector<std::uint8_t> sample(const char* name) { return tpl_test::readFile(testdata::path(std::string("templates/") + name)); }

// A one-view record holding view `index` of a multi-view record.
std::vector<std::uint8_t> singleView(const std::vector<std::uint8_t>& record, int index) {
    // Builds a valid one-view record from view `index`. It copies the kAnsiHeadSize-byte record
    // header, then the view's own bytes as locateAnsiView bounds them. Byte 24 is set to a view
    // count of 1, and the big-endian length at offset 8 is rewritten to the new size. The readers
    // reject a buffer shorter than the stated length, so the length must be rewritten.
    std::size_t offset = 0, length = 0;
    EXPECT_TRUE(locateAnsiView(record.data(), record.size(), index, &offset, &length));
    std::vector<std::uint8_t> out(kAnsiHeadSize + length);
    std::memcpy(out.data(), record.data(), kAnsiHeadSize);
    std::memcpy(out.data() + kAnsiHeadSize, record.data() + offset, length);
    out[24] = 1;
    putBe16(out.data() + 8, static_cast<unsigned>(out.size()));
    return out;
}

// ANSI angle bytes are in 2-degree units; `* 0.22222222f` is 80/360, which turns degrees into one
// of 80 direction steps, rounded. The steps run the other way from the angle, hence `80 -`. Byte
// 34 gives 68 degrees, step 15, code 65. Byte 135 gives 270 degrees, step 60, code 20. A zero
// angle gives 80, which `(code + 80) % 80` folds to 0.
int expectedCodeOfAngleByte(int angle) {
    int code = 80 - static_cast<int>(angle * 2 * 0.22222222f + 0.5f);
    return (code + 80) % 80;
}

}  // namespace

TEST(AnsiRecord, AnnexSampleEveryView) {
    auto record = sample("ansi378v2004-sample.dat");
    // The annex record states 340 bytes, but its second view's extended data
    // runs to byte 342; let the view walk see the whole file.
    ASSERT_EQ(be16(record.data() + 8), 340);
    ASSERT_EQ(record.size(), 342u);
    putBe16(record.data() + 8, 342);
    const auto json = tpl_test::parseJson(tpl_test::readText(testdata::path("templates/ansi378v2004-sample.json")));
    // Only the low 12 bits of the big-endian word at offset 14 are compared; its top four bits are
    // masked off.
    EXPECT_EQ(be16(record.data() + 14) & 0x0FFF, json["sensorId"].asInt());
    EXPECT_EQ(be16(record.data() + 16), json["width"].asInt());
    EXPECT_EQ(be16(record.data() + 18), json["height"].asInt());
    EXPECT_EQ(be16(record.data() + 20), json["resolutionX"].asInt());
    EXPECT_EQ(be16(record.data() + 22), json["resolutionY"].asInt());
    const int positions[] = {7, 2};  // left index, right index
    for (int v = 0; v < 2; ++v) {
        const auto& fp = json["fingerprints"][std::size_t(v)];
        const auto one = singleView(record, v);
        // Position and impression start at 99, so a zero read back shows that the reader wrote
        // them.
        auto t = std::make_unique<DY5CTemplate>();
        int size = 0;
        std::uint8_t position = 99, impression = 99;
        ASSERT_EQ(readAnsiRecord(one.data(), one.size(), t.get(), &size, &position, &impression), 0);
        EXPECT_EQ(position, positions[v]);
        EXPECT_EQ(impression, 0);  // live plain
        // The view quality is the third byte of the view header. The template keeps no copy of it,
        // so it is checked on the raw bytes.
        EXPECT_EQ(one[kAnsiHeadSize + 2], fp["quality"].asInt());
        EXPECT_EQ(t->recordFlag, 0);
        // The expected centre is half the image width and height.
        EXPECT_EQ(t->centreX, json["width"].asInt() / 2);
        EXPECT_EQ(t->centreY, json["height"].asInt() / 2);
        const auto& minutiae = fp["minutiae"];
        ASSERT_EQ(t->count, static_cast<int>(minutiae.items.size()));
        // The reported size is the serialized size for the template's minutia count.
        EXPECT_EQ(size, dy5cSize(t->count));
        for (int i = 0; i < t->count; ++i) {
            const auto& m = minutiae[std::size_t(i)];
            EXPECT_EQ(t->minutiae[i].x, m["positionX"].asInt());
            EXPECT_EQ(t->minutiae[i].y, m["positionY"].asInt());
            EXPECT_EQ(t->minutiae[i].quality, m["quality"].asInt());
            // 143 is 0x8F and 15 is 0x0F; only bit 0x80 marks a bifurcation.
            EXPECT_EQ(t->minutiae[i].flags, m["type"].text == "BIFURCATION" ? 143 : 15);
            EXPECT_EQ(directionOf(*t, i), expectedCodeOfAngleByte(m["angle"].asInt())) << i;
        }
    }
}

TEST(AnsiRecord, MultiViewRecordThirdView) {
    const auto record = sample("fmr.ansi2004");
    // View index 2 is the record's third view.
    const auto view3 = singleView(record, 2);
    std::size_t offset = 0, length = 0;
    ASSERT_TRUE(locateAnsiView(record.data(), record.size(), 2, &offset, &length));

    AnsiCoreDeltas cd;
    // The search runs from the view's start to the end of the whole record, and it returns 1 when
    // core and delta data are found.
    ASSERT_EQ(findAnsiCoreAndDeltas(record.data() + offset, record.size() - offset, &cd), 1);
    EXPECT_EQ(cd.coreCount, 2);
    EXPECT_EQ(cd.coreInfoType, 1);
    EXPECT_EQ(cd.core.x, 150);
    EXPECT_EQ(cd.core.y, 250);
    EXPECT_EQ(cd.core.angle, 90);
    EXPECT_EQ(cd.deltaCount, 4);
    EXPECT_EQ(cd.deltas[0].x, 143);
    EXPECT_EQ(cd.deltas[0].y, 232);
    EXPECT_EQ(cd.deltas[0].angle, 100);

    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    std::uint8_t position = 0, impression = 0;
    ASSERT_EQ(readAnsiRecordExtended(view3.data(), view3.size(), t.get(), &size, &position, &impression), 0);
    EXPECT_EQ(position, 3);  // right middle
    // 26 is the record header size, so this is the view quality byte.
    EXPECT_EQ(view3[26 + 2], 69);
    ASSERT_EQ(t->count, 28);
    EXPECT_EQ(t->minutiae[0].x, 26);
    EXPECT_EQ(t->minutiae[0].y, 216);
    EXPECT_EQ(t->minutiae[0].flags, 15);
    // 34 is the first minutia's raw angle byte; it is compared through the same 80-step
    // conversion.
    EXPECT_EQ(directionOf(*t, 0), expectedCodeOfAngleByte(34));
    EXPECT_EQ(t->minutiae[27].x, 90);
    EXPECT_EQ(t->minutiae[27].y, 158);
    EXPECT_EQ(directionOf(*t, 27), expectedCodeOfAngleByte(140));
    // The first core is the centre; its 90-degree angle is record direction 20.
    EXPECT_EQ(t->centreX, 150);
    EXPECT_EQ(t->centreY, 250);
    EXPECT_EQ(t->recordDirection, 20);
    EXPECT_EQ(t->delta1X, 143);
    EXPECT_EQ(t->delta1Y, 232);
    // The second delta comes from the record's delta list, not from deltas[0].
    EXPECT_EQ(t->delta2X, 103);
    EXPECT_EQ(t->delta2Y, 104);

    // 224 ridge-count entries, eight per minutia; each non-empty one sets its slot.
    const std::size_t ridgeAt = offset + 4 + 6 * 28 + 2;
    ASSERT_EQ(be16(record.data() + ridgeAt), 1);
    // The block length counts its own 4-byte type and length head, one method byte and 224
    // three-byte triples: 5 + 672 = 677.
    ASSERT_EQ(be16(record.data() + ridgeAt + 2), 5 + 224 * 3);
    const std::uint8_t* triples = record.data() + ridgeAt + 5;
    // Triples hold a 1-based minutia, a 1-based neighbour and a ridge count. The first is minutia
    // 1 to minutia 2 across 1 ridge; the last is minutia 28 to minutia 5 across 5 ridges.
    EXPECT_EQ(triples[0], 1);
    EXPECT_EQ(triples[1], 2);
    EXPECT_EQ(triples[2], 1);
    EXPECT_EQ(triples[223 * 3], 28);
    EXPECT_EQ(triples[223 * 3 + 1], 5);
    EXPECT_EQ(triples[223 * 3 + 2], 5);
    int used = 0;
    // Entry i fills slot i % 8 of its minutia. This holds only while the entries come in runs of
    // eight per minutia in order. Any zero field marks an unused entry, and indices are stored
    // 0-based in the template.
    for (int i = 0; i < 224; ++i) {
        const std::uint8_t* p = triples + 3 * i;
        if (p[0] == 0 || p[1] == 0 || p[2] == 0) continue;
        ++used;
        const DY5CMinutia& m = t->minutiae[p[0] - 1];
        EXPECT_EQ(m.neighbours[i % 8], p[1] - 1) << i;
        EXPECT_EQ(m.slots[i % 8].ridgeCount, p[2]) << i;
    }
    // More than 100 of the 224 entries carry a count.
    EXPECT_GT(used, 100);

    // Read whole, only the first view counts and a multi-view record is not
    // searched for cores: the centre is the image centre.
    ASSERT_EQ(readAnsiRecordExtended(record.data(), record.size(), t.get(), &size, &position, &impression), 0);
    EXPECT_EQ(t->count, 27);
    EXPECT_EQ(t->centreX, 256);
    EXPECT_EQ(t->recordDirection, 0);
}

TEST(AnsiRecord, HeaderChecks) {
    const auto good = singleView(sample("ansi378v2004-sample.dat"), 0);
    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        int expected;
    } cases[] = {
        {"version 020", 4, '0', 0},
        {"version 120", 4, '1', -1},
        {"identifier", 0, 'G', -1},
        {"reserved byte 25", 25, 1, -1},
        {"zero x resolution", 20, 0, 0},  // high byte only: 197 stays
        {"record length under 30", 8, 0, -1},
        {"record length above 13028", 8, 0x40, -2},
        {"count beyond the record", 29, 200, -1},
    };
    // Each case changes one byte of a good record and expects that return code.
    for (const Case& c : cases) {
        auto bytes = good;
        bytes[c.at] = c.value;
        // The record-length case with a value of 0 also sets the low byte, giving a stated length
        // of 29. The 0x40 case keeps the low byte, so its length is at least 0x4000, which is
        // 16384.
        if (c.at == 8 && c.value == 0) bytes[9] = 29;
        EXPECT_EQ(readAnsiRecord(bytes.data(), bytes.size(), t.get(), &size, nullptr, nullptr), c.expected) << c.what;
    }
    auto zeroRes = good;
    // With both bytes of the x resolution cleared the record is refused, unlike the high-byte case
    // above.
    zeroRes[20] = zeroRes[21] = 0;
    EXPECT_EQ(readAnsiRecord(zeroRes.data(), zeroRes.size(), t.get(), &size, nullptr, nullptr), -1);
    // A buffer shorter than the stated record.
    for (std::size_t cut = 1; cut <= 3; ++cut)
        EXPECT_EQ(readAnsiRecordExtended(good.data(), good.size() - cut, t.get(), &size, nullptr, nullptr), -1);
    EXPECT_EQ(readAnsiRecord(nullptr, 0, t.get(), &size, nullptr, nullptr), -1);
}

TEST(AnsiRecord, TypeElevenReadsAsEnding) {
    auto bytes = singleView(sample("ansi378v2004-sample.dat"), 0);
    // Byte 30 is the first minutia's first byte, and its top two bits hold the type. Setting both
    // bits gives type 11, which is expected to read as an ending (flags 15).
    bytes[30] |= 0xC0;
    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    ASSERT_EQ(readAnsiRecord(bytes.data(), bytes.size(), t.get(), &size, nullptr, nullptr), 0);
    EXPECT_EQ(t->minutiae[0].flags, 15);
}

TEST(AnsiRecord, ExtendedDataIsCheckedAgainstItsArea) {
    // Five synthetic minutiae are written with extended data, then single fields of the result are
    // damaged.
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(5, 2));
    std::vector<std::uint8_t> out(kAnsiRecordExtendedCapacity);
    int size = 0;
    ASSERT_EQ(writeAnsiRecordExtended(t.get(), 1, 0, 500, 400, 480, 50, out.data(), &size), 0);
    out.resize(std::size_t(size));
    auto back = std::make_unique<DY5CTemplate>();
    int backSize = 0;
    // The offset is 30 bytes of headers, 30 bytes of minutiae, the 2-byte area length and the
    // ridge block's 2-byte type, which lands on the ridge block's length.
    const std::size_t ridgeLength = 30 + 6 * 5 + 2 + 2;
    // The ridge block takes 5 head bytes and 24 bytes per minutia (eight three-byte triples). Past
    // that block and the core block's 4-byte head sits the byte that carries the core count.
    const std::size_t coreCountAt = 30 + 6 * 5 + 2 + 5 + 24 * 5 + 4;
    struct Case { const char* what; std::size_t at; unsigned value; } cases[] = {
        {"zero block length", ridgeLength, 0},
        {"short block length", ridgeLength, 3},
        {"block beyond the area", ridgeLength, 200},
        {"area beyond the record", 30 + 6 * 5, 300},
        {"core count beyond its block", coreCountAt, 0x45},
    };
    for (const Case& c : cases) {
        auto bytes = out;
        // The core count is a single byte; every other case overwrites a 16-bit big-endian length.
        if (c.at == coreCountAt)
            bytes[c.at] = static_cast<std::uint8_t>(c.value);
        else
            putBe16(bytes.data() + c.at, c.value);
        EXPECT_EQ(readAnsiRecordExtended(bytes.data(), bytes.size(), back.get(), &backSize, nullptr, nullptr), -1)
            << c.what;
    }
}

TEST(AnsiRecord, WrittenLayout) {
    auto t = std::make_unique<DY5CTemplate>();
    clearDY5C(*t);
    t->count = 2;
    t->centreX = 120;
    // Height is 480 here, so the written core y is 479 (0x01DF).
    t->centreY = 700;  // beyond the image: limited to height - 1
    t->recordDirection = 0;
    const int codes[] = {0, 20};
    const int xy[][2] = {{100, 50}, {200, 60}};
    for (int i = 0; i < 2; ++i) {
        DY5CMinutia& m = t->minutiae[i];
        m.x = static_cast<std::int16_t>(xy[i][0]);
        m.y = static_cast<std::int16_t>(xy[i][1]);
        m.flags = i == 0 ? 15 : 143;
        // Each minutia's polar fields are derived against the centre and direction 0, as the
        // writers expect them to be filled.
        minutiaPolarToCentre(t->centreX, t->centreY, 0, m.x, m.y, codes[i], &m.radialAngle,
                             &m.relativeDirection, &m.halfDistance);
    }
    // Slot 2 of minutia 0 points to minutia 1 across 4 ridges; this is the only ridge count set.
    t->minutiae[0].neighbours[2] = 1;
    t->minutiae[0].slots[2].ridgeCount = 4;

    // Filling with 0xEE makes any byte the writer skips visible in the memcmp checks.
    std::vector<std::uint8_t> out(kAnsiRecordExtendedCapacity, 0xEE);
    int size = 0;
    ASSERT_EQ(writeAnsiRecord(t.get(), 3, 1, 500, 400, 480, 50, out.data(), &size), 0);
    // 26 bytes of record header, 4 of view header, 6 per minutia and the 2-byte extended-area
    // length: 26 + 4 + 12 + 2 = 44.
    ASSERT_EQ(size, 32 + 12);
    // Bytes 16–23 carry width 400, height 480 and 197 twice, which is the resolution argument 500
    // as written. Bytes 26–29 carry finger 3, impression 1, quality 50 and 2 minutiae.
    const std::uint8_t head[] = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 44, 0x00, 0x0C, 0x0A, 0x50, 0, 0,
                                 0x01, 0x90, 0x01, 0xE0, 0, 197, 0, 197, 1, 0, 3, 1, 50, 2};
    EXPECT_EQ(std::memcmp(out.data(), head, sizeof head), 0);
    // The type sits in the top two bits of each minutia's x: 0x40 is an ending and 0x80 a
    // bifurcation. Direction code 20 is written as angle byte 135 (270 degrees), which
    // expectedCodeOfAngleByte maps back to 20.
    const std::uint8_t minutiae[] = {0x40, 100, 0, 50, 0, 0, 0x80, 200, 0, 60, 135, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out.data() + 30, minutiae, sizeof minutiae), 0);

    ASSERT_EQ(writeAnsiRecordExtended(t.get(), 3, 1, 500, 400, 480, 50, out.data(), &size), 0);
    ASSERT_EQ(size, 48 + 60);
    EXPECT_EQ(be16(out.data() + 8), 108);
    // Offset 42 is the extended-area length that follows the two minutiae. It covers a 53-byte
    // ridge block and an 11-byte core block: 64 = 24 * 2 + 16.
    EXPECT_EQ(be16(out.data() + 42), 24 * 2 + 16);
    const std::uint8_t ridgeHead[] = {0, 1, 0, 24 * 2 + 5, 2};
    EXPECT_EQ(std::memcmp(out.data() + 44, ridgeHead, sizeof ridgeHead), 0);
    // Minutia 1's first four triples: empty slots are written with neighbour 0 and count 0, and
    // slot 2 holds neighbour 2 and count 4 in 1-based form.
    const std::uint8_t firstTriples[] = {1, 0, 0, 1, 0, 0, 1, 2, 4, 1, 0, 0};
    EXPECT_EQ(std::memcmp(out.data() + 49, firstTriples, sizeof firstTriples), 0);
    // The core block has type 2 and length 11. It gives x 120 and y 479, with the centre clamped
    // to height - 1.
    const std::uint8_t core[] = {0, 2, 0, 11, 0x41, 0, 120, 0x01, 0xDF, 45, 0};
    EXPECT_EQ(std::memcmp(out.data() + 49 + 48, core, sizeof core), 0);
}

TEST(AnsiRecord, RoundTripKeepsPositionsDirectionsTypesAndExtendedData) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(40, 11));
    t->recordDirection = 0;
    std::vector<std::uint8_t> out(kAnsiRecordExtendedCapacity);
    for (bool extended : {false, true}) {
        int size = 0;
        // The same template goes through both writers and the matching readers with finger
        // position 2.
        ASSERT_EQ((extended ? writeAnsiRecordExtended : writeAnsiRecord)(t.get(), 2, 0, 500, 400, 480, 50,
                                                                          out.data(), &size), 0);
        auto back = std::make_unique<DY5CTemplate>();
        int backSize = 0;
        std::uint8_t position = 0;
        ASSERT_EQ((extended ? readAnsiRecordExtended : readAnsiRecord)(out.data(), std::size_t(size), back.get(),
                                                                         &backSize, &position, nullptr), 0);
        EXPECT_EQ(position, 2);
        ASSERT_EQ(back->count, t->count);
        EXPECT_EQ(back->recordFlag, 0);
        if (extended) {
            // Only the extended record carries a core, so only there is the centre expected to
            // survive.
            EXPECT_EQ(back->centreX, t->centreX);
            EXPECT_EQ(back->centreY, t->centreY);
        }
        for (int i = 0; i < t->count; ++i) {
            const DY5CMinutia &a = t->minutiae[i], &b = back->minutiae[i];
            EXPECT_EQ(b.x, a.x);
            EXPECT_EQ(b.y, a.y);
            EXPECT_EQ(b.flags & 0x80, a.flags & 0x80);
            // Minutia quality is not carried through this writer and reader; it comes back as 0.
            EXPECT_EQ(b.quality, 0);
            EXPECT_EQ(directionOf(*back, i), directionOf(*t, i));
            if (!extended) continue;
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(b.slots[k].ridgeCount, a.slots[k].ridgeCount);
                // Neighbours are compared only for slots with a ridge count, because empty slots
                // are written with neighbour 0.
                if (a.slots[k].ridgeCount != 0) {
                    EXPECT_EQ(b.neighbours[k], a.neighbours[k]);
                }
            }
        }
    }
}

TEST(AnsiRecord, ProcessWriterOrdersByAngleAroundTheMean) {
    // Mean (100, 100); the minutiae sit at -170, 10 and 100 degrees seen from it.
    std::vector<RawMinutia> raw(3);
    const int xy[][2] = {{100, 50}, {200, 117}, {0, 133}};
    const int kinds[] = {1, 0, 1};
    const int dirs[] = {0, 30, 179};
    for (int i = 0; i < 3; ++i) {
        raw[i].x = xy[i][0];
        raw[i].y = xy[i][1];
        raw[i].kind = static_cast<std::uint8_t>(kinds[i]);
        raw[i].direction = static_cast<std::uint8_t>(dirs[i]);
    }
    // Angles of (mean - minutia): (0, 50) -> 90; (-100, -17) -> -170; (100, -33) -> -18.
    std::vector<std::uint8_t> out(kAnsiRecordCapacity);
    int size = 0;
    // The third argument is 250 and the finger position 12. Impression 7 is mapped to 3 as checked
    // below, and quality is 61.
    ASSERT_EQ(writeAnsiRecordFromRaw(raw.data(), 3, 250, 12, 7, 500, 300, 400, 61, out.data(), &size), 0);
    ASSERT_EQ(size, 32 + 18);
    EXPECT_EQ(be16(out.data() + 12), 0x0D60);
    EXPECT_EQ(out[26], 0);  // finger position 12 is not kept
    EXPECT_EQ(out[27], 3);  // impression 7 becomes 3
    EXPECT_EQ(out[28], 61);
    // Sorted by the angles above, ascending: -170 (raw 1), -18 (raw 2), 90 (raw 0).
    const int order[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t* p = out.data() + 30 + 6 * i;
        const RawMinutia& m = raw[order[i]];
        EXPECT_EQ(be16(p) & 0x3FFF, int(m.x)) << i;
        // A nonzero kind is written as type 1 and kind 0 as type 2.
        EXPECT_EQ(p[0] >> 6, m.kind ? 1 : 2);
        EXPECT_EQ(be16(p + 2), int(m.y));
        // Direction 30 is written as 150 and direction 0 as 0; the modulo keeps 180 - 0 from
        // becoming 180.
        EXPECT_EQ(p[4], (180 - m.direction) % 180);
    }
    // A third argument of 2 in place of 250 writes only two of the three minutiae.
    ASSERT_EQ(writeAnsiRecordFromRaw(raw.data(), 3, 2, 4, 1, 500, 300, 400, 61, out.data(), &size), 0);
    EXPECT_EQ(size, 32 + 12);

    ASSERT_EQ(writeAnsiRecordFromRaw(raw.data(), 0, 250, 4, 1, 1000, 300, 400, 61, out.data(), &size), 0);
    ASSERT_EQ(size, 32);
    // A resolution argument of 1000 still writes 197 in both fields.
    EXPECT_EQ(be16(out.data() + 20), 197);
    EXPECT_EQ(be16(out.data() + 22), 197);
    EXPECT_EQ(out[24], 1);
    EXPECT_EQ(out[29], 0);
}
