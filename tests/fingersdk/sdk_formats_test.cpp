// The SDK's format codes, 12-byte heads and container, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fingersdk/SdkFormats.h"

using namespace sdkfmt;

namespace {

// Every container call gets this as the destination capacity: 16376 + 28 = 16404.
constexpr int kBuffer = 16376 + kNativeHeaderSize;  // the engine's native capacity + 28

// A native template of total length L: the header, then bytes that only
// have to come back unchanged.
std::vector<std::uint8_t> nativeTemplate(int L) {
    std::vector<std::uint8_t> t(static_cast<std::size_t>(L));
    // Each byte is i * 7 + 3 cut to eight bits, so any shift or loss in a round trip shows; the
    // header written below overwrites the first bytes.
    for (int i = 0; i < L; ++i) t[i] = static_cast<std::uint8_t>(i * 7 + 3);
    SdkNativeHeader h;
    h.resolution = 500;
    h.finger = 3;
    h.impression = 1;
    h.width = 388;
    h.height = 374;
    h.quality = 61;
    // The length counts the whole template, header included; setNativeLength later overwrites
    // these bytes inside a container to plant other lengths.
    h.totalLength = L;
    writeNativeHeader(h, t.data());
    return t;
}

std::vector<std::uint8_t> container(const std::vector<std::uint8_t>& native, std::uint8_t cls, float confidence) {
    std::uint8_t record[kPatternRecordSize];
    writePatternRecord(cls, confidence, record);
    std::vector<std::uint8_t> c(native.size() + kContainerOverhead, 0xEE);
    // The container is native.size() + kContainerOverhead bytes prefilled with 0xEE, and
    // writeContainer must return the native size plus 82, the overhead ContainerRoundTrip spells
    // out as 28 bytes before the template and 27 + 22 + 5 after it.
    EXPECT_EQ(writeContainer(native.data(), record, kBuffer, c.data()), int(native.size()) + 82);
    return c;
}

void setNativeLength(std::vector<std::uint8_t>& c, std::int32_t L) {
    // Overwrites the four bytes at offset 24 of the embedded template, low byte first, to plant a
    // chosen native length without rebuilding the container; -5 goes in as its two's-complement
    // bytes.
    for (int i = 0; i < 4; ++i) c[kContainerPrefix + 24 + i] = static_cast<std::uint8_t>(std::uint32_t(L) >> (8 * i));
}

}  // namespace

// Each row maps an SDK code to an internal code, and that code to an engine type and a head-table
// row; -1 in the last column means no head row.
TEST(SdkFormats, CodeMaps) {
    const int table[][4] = {
        // SDK code, internal, engine type, head row
        {101, 4, 10, 0}, {102, 5, 11, 1}, {103, 6, 12, 2}, {201, 13, 13, -1},
        {301, 2, 2, 3},  {302, 3, 3, 4},  {401, 12, 14, -1},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(internalFormatOf(r[0]), r[1]);
        EXPECT_EQ(engineTypeOf(r[1]), r[2]);
        EXPECT_EQ(headRowOf(r[1]), r[3]);
    }
    // Codes next to valid ones, and a negative code, all map to -1.
    for (int code : {0, 100, 104, 202, 303, 400, 402, 999, -101}) EXPECT_EQ(internalFormatOf(code), -1) << code;
    // Internal codes no SDK code reaches, and the ones that can only be read.
    EXPECT_EQ(engineTypeOf(8), 11);
    EXPECT_EQ(engineTypeOf(9), 12);
    EXPECT_EQ(engineTypeOf(10), kEngineInvalid);
    EXPECT_EQ(engineTypeOf(11), kEngineInvalid);
    // Only internal codes 1 to 9 can be conversion targets, and each targets its own engine type.
    for (int internal : {0, 10, 11, 12, 13, 14, -1}) EXPECT_EQ(conversionTargetOf(internal), kEngineInvalid) << internal;
    for (int internal : {1, 2, 3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(conversionTargetOf(internal), engineTypeOf(internal));
}

TEST(SdkFormats, HeadsAreBigEndianWithTheProductOfThisSdk) {
    std::uint8_t head[kSdkHeadSize + 1] = {};
    // A guard byte past the head is set to 0x5A, so a write longer than 12 bytes would change it.
    head[kSdkHeadSize] = 0x5A;
    // writeSdkHead returns the pointer just past the 12 bytes it wrote; row 1 with field byte 0
    // must produce exactly the bytes in card.
    EXPECT_EQ(writeSdkHead(1, 0, head), head + kSdkHeadSize);
    const std::uint8_t card[kSdkHeadSize] = {0x01, 0x01, 0x00, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x0C, 0x60};
    EXPECT_EQ(0, std::memcmp(head, card, kSdkHeadSize));
    EXPECT_EQ(head[kSdkHeadSize], 0x5A);
    // A negative field byte or a row outside the table writes nothing.
    std::uint8_t untouched[kSdkHeadSize] = {};
    // Each refused call returns the destination pointer unchanged.
    EXPECT_EQ(writeSdkHead(3, -1, untouched), untouched);
    EXPECT_EQ(writeSdkHead(8, 0, untouched), untouched);
    EXPECT_EQ(untouched[0], 0);
}

TEST(SdkFormats, ContainerRoundTrip) {
    const std::vector<std::uint8_t> native = nativeTemplate(1000);
    const std::vector<std::uint8_t> c = container(native, 3, 0.75f);
    // 1000 native bytes plus the 82-byte overhead give 1082.
    ASSERT_EQ(c.size(), 1082u);
    const std::uint8_t firstHeads[28] = {0x00, 0x0C, 0x0C, 0x60, 0x08, 0x03, 0x00, 0x03, 0x00, 0x0C,
                                         0x0C, 0x60, 0x00, 0x0C, 0x0D, 0x60, 0x08, 0x00, 0x00, 0x03,
                                         0x00, 0x0C, 0x0C, 0x60, 'D',  'Y',  0x06, 0x00};
    EXPECT_EQ(0, std::memcmp(c.data(), firstHeads, 28));
    const std::uint8_t patternBlock[27] = {0x00, 0x0C, 0x0E, 0x60, 0x08, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x0C, 0x60,
                                           'D',  'Y',  'I',  'D',  'D',  'Y',  0x06, 0x00, 0x00, 0x0F, 0x03,
                                           0x00, 0x00, 0x40, 0x3F};  // class 3, 0.75f little-endian
    // After the template comes a 27-byte pattern block, then a repeat of its first 22 bytes, then
    // five zero bytes, which accounts for the 82 bytes of overhead as 28 + 27 + 22 + 5.
    EXPECT_EQ(0, std::memcmp(&c[28 + 1000], patternBlock, 27));
    EXPECT_EQ(0, std::memcmp(&c[28 + 1000 + 27], patternBlock, 22));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[28 + 1000 + 27 + 22 + i], 0);

    EXPECT_EQ(containerLength(c.data(), c.size(), kBuffer), 1082);
    std::vector<std::uint8_t> back(kBuffer, 0);
    // containerToNative returns the template length, 1000, and the bytes copied out match the
    // original.
    EXPECT_EQ(containerToNative(c.data(), c.size(), kBuffer, back.data()), 1000);
    EXPECT_TRUE(std::equal(native.begin(), native.end(), back.begin()));
    std::uint8_t record[kPatternRecordSize];
    // The pattern record is found again, and readPatternRecordFields restores class 3 and 0.75f
    // exactly.
    ASSERT_TRUE(readPatternRecord(c.data(), c.size(), kBuffer, record));
    std::uint8_t cls = 0;
    float confidence = 0;
    readPatternRecordFields(record, &cls, &confidence);
    EXPECT_EQ(cls, 3);
    EXPECT_EQ(confidence, 0.75f);
}

// Byte 5, the container's field byte, decides how many blocks are counted. With 2 the length is
// 500 + 15 + 40. With 1 only the head and the template count, 500 + 28, and no pattern record is
// found.
TEST(SdkFormats, FieldByteCountsTheBlocks) {
    std::vector<std::uint8_t> c = container(nativeTemplate(500), 1, 0.5f);
    c[5] = 2;
    EXPECT_EQ(containerLength(c.data(), c.size(), kBuffer), 500 + 15 + 40);
    c[5] = 1;
    EXPECT_EQ(containerLength(c.data(), c.size(), kBuffer), 500 + 28);
    std::uint8_t record[kPatternRecordSize];
    EXPECT_FALSE(readPatternRecord(c.data(), c.size(), kBuffer, record));
    std::vector<std::uint8_t> out(kBuffer);
    EXPECT_EQ(containerToNative(c.data(), c.size(), kBuffer, out.data()), 500);
}

// An embedded length the buffer cannot hold, or too small for a native
// template, is refused before anything is copied; so are wrong heads, a wrong
// marker and a container cut short.
TEST(SdkFormats, ContainerRefusals) {
    const std::vector<std::uint8_t> good = container(nativeTemplate(600), 2, 0.9f);
    struct Case {
        const char* what;
        void (*spoil)(std::vector<std::uint8_t>&);
        std::size_t cut;  // bytes removed from the end
    };
    // Each case corrupts a fresh copy of one good container or cuts bytes off its end. The last
    // case removes 83 bytes, the 82 overhead bytes plus the template's final byte.
    const Case cases[] = {
        {"length above the buffer", [](std::vector<std::uint8_t>& c) { setNativeLength(c, kBuffer + 1); }, 0},
        {"huge length", [](std::vector<std::uint8_t>& c) { setNativeLength(c, 0x7FFFFFFF); }, 0},
        {"negative length", [](std::vector<std::uint8_t>& c) { setNativeLength(c, -5); }, 0},
        {"below the smallest native", [](std::vector<std::uint8_t>& c) { setNativeLength(c, kSmallestNative - 1); },
         0},
        {"length past the container", [](std::vector<std::uint8_t>& c) { setNativeLength(c, 700); }, 0},
        {"first head owned by another", [](std::vector<std::uint8_t>& c) { c[1] = 0x1B; }, 0},
        {"native block head owned by another", [](std::vector<std::uint8_t>& c) { c[13] = 0x01; }, 0},
        {"marker", [](std::vector<std::uint8_t>& c) { c[26] = 0x05; }, 0},
        {"cut inside the native template", [](std::vector<std::uint8_t>&) {}, 82 + 1},
    };
    std::vector<std::uint8_t> out(kBuffer, 0x11);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::uint8_t> c = good;
        k.spoil(c);
        c.resize(c.size() - k.cut);
        EXPECT_EQ(containerToNative(c.data(), c.size(), kBuffer, out.data()), -1);
        EXPECT_EQ(containerLength(c.data(), c.size(), kBuffer), -1);
        std::uint8_t record[kPatternRecordSize];
        EXPECT_FALSE(readPatternRecord(c.data(), c.size(), kBuffer, record));
        // Checked on every case, to show that a refused call copies nothing into the output.
        EXPECT_EQ(out[0], 0x11);
    }
    // Cut inside the pattern blocks: the native template still comes out, the
    // pattern record and the length do not.
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 40);
    // Dropping the last 40 bytes cuts into the pattern blocks: the template still comes out, but
    // the pattern record and the full length are refused.
    EXPECT_EQ(containerToNative(cut.data(), cut.size(), kBuffer, out.data()), 600);
    std::uint8_t record[kPatternRecordSize];
    EXPECT_FALSE(readPatternRecord(cut.data(), cut.size(), kBuffer, record));
    EXPECT_EQ(containerLength(cut.data(), cut.size(), kBuffer), -1);

    // The writer takes the same bounds.
    std::vector<std::uint8_t> big = nativeTemplate(kSmallestNative);
    // Room for the largest container plus slack, so only the length checks can make writeContainer
    // fail.
    std::vector<std::uint8_t> dst(kBuffer + kContainerOverhead + 8);
    SdkNativeHeader h;
    ASSERT_TRUE(readNativeHeader(big.data(), big.size(), &h));
    // Re-stamps the header with lengths above kBuffer, below kSmallestNative, zero and negative;
    // each must make writeContainer return -1, here with a null pattern record.
    for (int L : {kBuffer + 1, kSmallestNative - 1, 0, -1}) {
        h.totalLength = L;
        writeNativeHeader(h, big.data());
        EXPECT_EQ(writeContainer(big.data(), nullptr, kBuffer, dst.data()), -1) << L;
    }
    // The largest container is kBuffer plus the overhead: 16404 + 82 = 16486.
    EXPECT_EQ(containerBound(kBuffer), 16486);
}
