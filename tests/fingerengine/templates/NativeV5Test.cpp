// Native template head and its check value, native payload decoding through
// raw minutiae, V5 templates, the 340-dpi and 390-dpi records.
#include <gtest/gtest.h>

#include <cstring>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/EngineCrc.h"
#include "fingerengine/templates/NativeTemplate.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/V5Template.h"

using namespace dy6t;

namespace {

// A payload of `extra` bytes beyond the 88-byte head area with an empty
// minutia section, wrapped as a native template.
std::vector<std::uint8_t> nativeFixture(int subversion = 2, std::size_t extra = 0) {
    // The payload is built at the front of the buffer, and wrapNativeTemplate is given its length,
    // size minus 8. Afterwards the payload sits behind an 8-byte head, as HeadWrapAndCheck
    // confirms.
    std::vector<std::uint8_t> t(8 + 88 + extra);
    std::uint8_t* payload = t.data();
    // The first payload word is the offset of the appended neighbour pairs. With 88 + extra, that
    // offset is the payload end, so no pairs follow.
    putLe32(payload, static_cast<std::uint32_t>(88 + extra));
    payload[4] = 1;
    // Payload bytes 5 to 20 get a non-zero pattern. Bytes 0 to 20 are the ones the head check
    // covers, so this pattern lets a flipped bit show up.
    for (int i = 5; i < 21; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    putLe16(payload + 52, 320);
    putLe16(payload + 54, 416);
    wrapNativeTemplate(t.data(), static_cast<int>(t.size() - 8));
    // The subversion is written after wrapping. The check value covers only payload bytes, so
    // changing byte 3 leaves the check valid.
    t[3] = static_cast<std::uint8_t>(subversion);
    return t;
}

}  // namespace

TEST(EngineCrc, CastagnoliKnownAnswer) {
    const char* check = "123456789";
    // The ASCII digits 1 to 9 must give the published CRC-32C check value.
    EXPECT_EQ(engineCrc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xE3069283u);
    EXPECT_EQ(kEngineCrcTable.entry[0], 0u);
    EXPECT_EQ(kEngineCrcTable.entry[1], 0xF26B8303u);
    EXPECT_EQ(kEngineCrcTable.entry[255], 0xAD7D5351u);
    // A null pointer with length 0 yields 0.
    EXPECT_EQ(engineCrc32(nullptr, 0), 0u);
}

TEST(NativeTemplate, HeadWrapAndCheck) {
    auto t = nativeFixture();
    ASSERT_EQ(t.size(), 96u);
    // The head starts with the bytes 'D', 'Y', the version 6 and the subversion, which the fixture
    // sets to 2 by default.
    EXPECT_EQ(std::memcmp(t.data(), "DY\x06\x02", 4), 0);
    // Head bytes 4 to 7 hold the little-endian value of nativeHeadCrc32, taken over the payload
    // that starts 8 bytes in.
    EXPECT_EQ(le32(t.data() + 4), nativeHeadCrc32(t.data() + 8));
    EXPECT_EQ(le32(t.data() + 8), 88u);  // the payload moved up by 8
    EXPECT_EQ(unwrapNativeTemplate(t.data(), t.size()), t.data() + 8);

    for (int version : {5, 7}) {
        auto v = t;
        v[2] = static_cast<std::uint8_t>(version);
        EXPECT_EQ(unwrapNativeTemplate(v.data(), v.size()), nullptr) << version;
    }
    // Subversions 0 to 2 unwrap, and 3 is refused even though the check still matches.
    for (int sub : {0, 1, 2, 3}) {
        auto v = t;
        v[3] = static_cast<std::uint8_t>(sub);
        EXPECT_EQ(unwrapNativeTemplate(v.data(), v.size()) != nullptr, sub <= 2) << sub;
    }
    // Flipping bit 4 of each payload byte in turn shows the check spans payload offsets 0 to 20
    // only. Byte 29 onward can change freely.
    for (std::size_t at = 8; at < t.size(); ++at) {
        auto v = t;
        v[at] ^= 0x10;
        EXPECT_EQ(unwrapNativeTemplate(v.data(), v.size()) != nullptr, at >= 8 + 21) << at;
    }
    auto magic = t;
    magic[1] = 'Z';
    EXPECT_EQ(unwrapNativeTemplate(magic.data(), magic.size()), nullptr);
    // 29 bytes, the 8-byte head plus the 21 checked bytes, is the shortest input accepted.
    EXPECT_EQ(unwrapNativeTemplate(t.data(), 28), nullptr);  // too short for the finger head
    EXPECT_NE(unwrapNativeTemplate(t.data(), 29), nullptr);
}

TEST(NativeTemplate, PayloadDecoding) {
    auto t = nativeFixture();
    std::unique_ptr<DY5CTemplate> record;
    int size = -1;
    // An empty minutia section gives an empty record with the default centre.
    ASSERT_EQ(nativeToDY5C(t.data() + 8, t.size() - 8, &record, &size, true), 0);
    EXPECT_EQ(record->count, 0);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(record->centreX, 255);
    EXPECT_EQ(record->centreY, 254);
    EXPECT_EQ(record->recordFlag, 1);

    // Stated sections outside the payload are refused.
    auto beyond = t;
    // The 16-bit word at payload offset 40 states the minutia section length. With no extra bytes,
    // any non-zero length overruns the payload.
    putLe16(beyond.data() + 8 + 40, 9);
    EXPECT_EQ(nativeToDY5C(beyond.data() + 8, beyond.size() - 8, &record, &size, true), -3);
    // 87 bytes cannot even hold the 88-byte head area.
    EXPECT_EQ(nativeToDY5C(t.data() + 8, 87, &record, &size, true), -3);
    // Appended neighbour data must lie inside the payload even for no minutiae.
    auto appended = t;
    // The pair offset 200 lies past the 88-byte payload. It is refused only when pairs are to be
    // read (false) and ignored when true.
    putLe32(appended.data() + 8, 200);
    EXPECT_EQ(nativeToDY5C(appended.data() + 8, appended.size() - 8, &record, &size, false), -3);
    EXPECT_EQ(nativeToDY5C(appended.data() + 8, appended.size() - 8, &record, &size, true), 0);
}

TEST(NativeTemplate, MalformedMinutiaSectionIsRefused) {
    // A section of zero field widths with bytes left cannot be unpacked: it is
    // reported as undecodable rather than misread.
    auto t = nativeFixture(2, 10);
    putLe16(t.data() + 8 + 40, 10);
    std::unique_ptr<DY5CTemplate> record;
    int size = 0;
    EXPECT_EQ(nativeToDY5C(t.data() + 8, t.size() - 8, &record, &size, true), -3);
}

TEST(NativeTemplate, AppendedNeighbourPairs) {
    const auto raw = tpl_test::syntheticMinutiae(6, 12);
    const int n = 6;
    // The neighbour pairs start at offset 100, with 16 bytes per minutia: 8 slots, each a
    // neighbour index and a ridge count. Index 255 marks an empty slot, and its ridge count of 7
    // is not kept.
    std::vector<std::uint8_t> payload(100 + 16 * n);
    putLe32(payload.data(), 100);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            payload[100 + 16 * i + 2 * k] = 255;
            payload[100 + 16 * i + 2 * k + 1] = 7;
        }
    payload[100 + 16 * 2 + 2 * 3] = 4;  // minutia 2, slot 3: neighbour 4, 9 ridges
    payload[100 + 16 * 2 + 2 * 3 + 1] = 9;
    // Index 40 is at least n = 6, so slot 5 of minutia 1 is decoded as empty.
    payload[100 + 16 * 1 + 2 * 5] = 40;  // names no minutia of the record
    auto searched = std::make_unique<DY5CTemplate>(), decoded = std::make_unique<DY5CTemplate>();
    int size = 0;
    rawMinutiaeToDY5C(raw.data(), n, searched.get(), &size);
    // With false, the pairs replace neighbours and ridge counts. Distance and sector bytes come
    // from the same neighbour search that rawMinutiaeToDY5C does.
    ASSERT_EQ(nativeRecordsToDY5C(raw.data(), n, payload.data(), payload.size(), false, decoded.get(), &size), 0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            const DY5CSlot &s = decoded->minutiae[i].slots[k], &f = searched->minutiae[i].slots[k];
            const bool set = i == 2 && k == 3;
            EXPECT_EQ(decoded->minutiae[i].neighbours[k], set ? 4 : 255);
            EXPECT_EQ(s.ridgeCount, set ? 9 : 0);
            EXPECT_EQ(s.distance, f.distance);  // the other slot bytes stay as searched
            EXPECT_EQ(s.sectorPosition, f.sectorPosition);
        }
    // With true, the pairs are ignored and the result matches the searched record byte for byte.
    ASSERT_EQ(nativeRecordsToDY5C(raw.data(), n, payload.data(), payload.size(), true, decoded.get(), &size), 0);
    EXPECT_EQ(std::memcmp(decoded.get(), searched.get(), std::size_t(size)), 0);
    // The pairs need 100 + 6 × 16 = 196 bytes, so 195 is refused.
    EXPECT_EQ(nativeRecordsToDY5C(raw.data(), n, payload.data(), payload.size() - 1, false, decoded.get(), &size), -3);
}

TEST(V5Template, RoundTripAndHeadCheck) {
    auto t = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(30, 5));
    // These fields are set to non-zero values to show which ones the V5 form keeps. reserved7 and
    // reserved11 are lost and cleared again before the comparison, while reserved6 and
    // recordDirection survive.
    t->minutiae[4].reserved7 = 9;
    t->minutiae[4].reserved11 = 9;
    t->reserved6[1] = 0x5A;
    t->recordDirection = -7;
    std::vector<std::uint8_t> buffer(kV5TemplateCapacity);
    int size = 0;
    dy5cToV5Body(t.get(), buffer.data(), &size);
    // The body is a 20-byte head plus 50 bytes per minutia, and wrapping adds an 8-byte head.
    EXPECT_EQ(size, 20 + 50 * 30);
    wrapV5Template(buffer.data(), &size);
    ASSERT_EQ(size, 28 + 50 * 30);
    buffer.resize(std::size_t(size));
    EXPECT_EQ(std::memcmp(buffer.data(), "DY\x05\x04", 4), 0);
    // Body bytes 4 to 5 store the direction as a big-endian 16-bit value, so -7 becomes 0xFFF9.
    EXPECT_EQ(be16(buffer.data() + 8 + 4), 0xFFF9);  // record direction, big-endian
    EXPECT_EQ(buffer[8 + 20 + 50 * 1 + 10], t->minutiae[1].slots[0].sectorPosition);  // slot bytes reversed

    std::unique_ptr<DY5CTemplate> back;
    int backSize = 0;
    ASSERT_EQ(v5ToDY5C(buffer.data(), buffer.size(), &back, &backSize), 0);
    t->minutiae[4].reserved7 = 0;
    t->minutiae[4].reserved11 = 0;
    ASSERT_EQ(backSize, dy5cSize(30));
    EXPECT_EQ(std::memcmp(back.get(), t.get(), std::size_t(backSize)), 0);

    auto head = buffer;
    // The head check covers the 20-byte body head, giving -4. A flipped minutia byte below still
    // decodes with 0.
    head[8 + 3] ^= 1;  // a body head byte
    EXPECT_EQ(v5ToDY5C(head.data(), head.size(), &back, &backSize), -4);
    auto minutia = buffer;
    minutia[8 + 20 + 3] ^= 1;
    EXPECT_EQ(v5ToDY5C(minutia.data(), minutia.size(), &back, &backSize), 0);
    // Versions 4 and above are accepted and version 3 is refused.
    for (int version : {3, 4, 200}) {
        auto v = buffer;
        v[2] = static_cast<std::uint8_t>(version);
        v[3] = 77;  // the subversion is not looked at
        EXPECT_EQ(v5ToDY5C(v.data(), v.size(), &back, &backSize), version >= 4 ? 0 : -4) << version;
    }
    EXPECT_EQ(v5ToDY5C(buffer.data(), buffer.size() - 1, &back, &backSize), -3);
    auto index = buffer;
    // Byte 42 of minutia 0 is a neighbour index. 30 equals the count, so it names no minutia and
    // gives -3.
    index[8 + 20 + 42] = 30;  // neighbour index beyond the record
    EXPECT_EQ(v5ToDY5C(index.data(), index.size(), &back, &backSize), -3);

    auto empty = std::make_unique<DY5CTemplate>();
    clearDY5C(*empty);
    std::vector<std::uint8_t> small(64);
    dy5cToV5Body(empty.get(), small.data(), &size);
    wrapV5Template(small.data(), &size);
    // An empty record wraps to just the two heads, 8 + 20 bytes.
    EXPECT_EQ(size, 28);
}

TEST(OldRecords, Record340Dpi) {
    std::vector<std::uint8_t> r(20 + 10 * 3);
    // The 340-dpi record has a 20-byte head whose count sits at offset 18, followed by 10 bytes
    // per minutia. Coordinates are scaled and rounded to nearest: 17 × 1.4705882 = 24.99999
    // becomes 25, and 100 becomes 147.
    putLe16(r.data(), 17);
    putLe16(r.data() + 2, 100);
    // The direction is copied unscaled, so -3 stays -3.
    putLe16(r.data() + 4, static_cast<std::uint16_t>(-3));
    r[9] = 1;
    r[10] = 34;  // first delta x
    r[15] = 0x77;
    putLe16(r.data() + 18, 3);
    const int xy[][2] = {{17, 30}, {60, 90}, {120, 40}};
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* p = r.data() + 20 + 10 * i;
        p[0] = static_cast<std::uint8_t>(xy[i][0]);
        p[1] = static_cast<std::uint8_t>(xy[i][1]);
        // Byte 2 is copied unscaled, so minutia 2 gives radial angle 20.
        p[2] = static_cast<std::uint8_t>(10 * i);
        p[3] = static_cast<std::uint8_t>(-5);
        p[4] = i == 1 ? 143 : 15;
        p[5] = 44;
        p[6] = 0xEE;  // not read
    }
    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    ASSERT_EQ(read340DpiRecord(r.data(), r.size(), t.get(), &size), 0);
    EXPECT_EQ(size, dy5cSize(3));
    EXPECT_EQ(t->centreX, 25);  // 17 x 1.4705882 = 25.0
    EXPECT_EQ(t->centreY, 147);
    EXPECT_EQ(t->recordDirection, -3);
    EXPECT_EQ(t->recordFlag, 1);
    EXPECT_EQ(t->delta1X, 50);
    EXPECT_EQ(t->reserved14[1], 0x77);
    EXPECT_EQ(t->minutiae[0].x, 25);
    EXPECT_EQ(t->minutiae[0].y, 44);
    EXPECT_EQ(t->minutiae[1].flags, 143);
    EXPECT_EQ(t->minutiae[2].radialAngle, 20);
    EXPECT_EQ(t->minutiae[2].relativeDirection, -5);
    EXPECT_EQ(t->minutiae[2].halfDistance, 44);  // not scaled
    EXPECT_EQ(t->minutiae[2].quality, 0);
    int filled = 0;
    for (int k = 0; k < 8; ++k) {
        if (t->minutiae[0].neighbours[k] == 255) continue;
        ++filled;
        EXPECT_EQ(t->minutiae[0].slots[k].ridgeCount, 15);
    }
    // With three minutiae, minutia 0 can have at most two neighbours. Those come from a search,
    // each with ridge count 15.
    EXPECT_EQ(filled, 2);  // neighbours searched

    EXPECT_EQ(read340DpiRecord(r.data(), r.size() - 1, t.get(), &size), 1);
    auto many = r;
    // A count of 251 is refused even though the buffer holds all 251 entries.
    putLe16(many.data() + 18, 251);
    many.resize(20 + 10 * 251);
    EXPECT_EQ(read340DpiRecord(many.data(), many.size(), t.get(), &size), 1);
    EXPECT_EQ(read340DpiRecord(nullptr, 0, t.get(), &size), 1);
}

TEST(OldRecords, Headerless390Dpi) {
    std::vector<std::uint8_t> r(20 + 10 * 2);
    // The 390-dpi values are also rounded to nearest: 39 becomes 50, 78 becomes 100, 200 becomes
    // 256 (too big for a byte), and halfDistance 20 × 1.282 = 25.6 becomes 26.
    putLe16(r.data(), 39);
    putLe16(r.data() + 2, 78);
    r[10] = 39;  // delta bytes are not scaled
    putLe16(r.data() + 18, 2);
    const std::uint8_t m0[] = {39, 78, 5, 3, 15, 20, 11, 12, 13, 14};
    // 0xFE is read as a signed byte, giving -2. The last byte, 255, becomes slot 3's distance
    // unchanged.
    const std::uint8_t m1[] = {200, 1, 6, 0xFE, 143, 100, 0, 0, 0, 255};
    std::memcpy(r.data() + 20, m0, 10);
    std::memcpy(r.data() + 30, m1, 10);
    auto t = std::make_unique<DY5CTemplate>();
    ASSERT_EQ(readHeaderless390DpiRecord(r.data(), r.size(), t.get()), 0);
    EXPECT_EQ(t->centreX, 50);
    EXPECT_EQ(t->centreY, 100);
    EXPECT_EQ(t->delta1X, 39);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(t->minutiae[0].x, 50);
    EXPECT_EQ(t->minutiae[0].halfDistance, 26);
    EXPECT_EQ(t->minutiae[1].x, 256);
    EXPECT_EQ(t->minutiae[1].relativeDirection, -2);
    for (int k = 0; k < 8; ++k) {
        // Minutia bytes 6 to 9 become the distances of slots 0 to 3 without scaling, and slots 4
        // to 7 stay 0. No neighbour search runs here, unlike the 340-dpi reader.
        EXPECT_EQ(t->minutiae[0].slots[k].distance, k < 4 ? 11 + k : 0);
        EXPECT_EQ(t->minutiae[0].slots[k].ridgeCount, 0);
        EXPECT_EQ(t->minutiae[0].neighbours[k], 255);
    }
    EXPECT_EQ(t->minutiae[1].slots[3].distance, 255);
    // One byte short of the stated two minutiae is refused with 1.
    EXPECT_EQ(readHeaderless390DpiRecord(r.data(), r.size() - 1, t.get()), 1);
}
