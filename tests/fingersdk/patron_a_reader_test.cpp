/*
 * Drives PatronAReaderNode::Parse and the readSdkHead and checkSdkHead helpers with byte strings
 * built from small pieces: head() lays out the eight leading bytes, block() puts a four-byte
 * big-endian length in front of its data, and operator+ joins the pieces. Every parse goes through
 * parse(), which copies the input into a heap buffer of exactly its size so that any read past the
 * end shows under the address sanitizer. The grammar table pairs each input with the return code
 * Parse must give. A 0 must consume every byte, and any error must leave consumed at -1. Later
 * tests check the decoded fields, the start values, what a failed parse keeps, and the stream's
 * bounds and byte order.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fingersdk/PatronAReader.h"
#include "fingersdk/SdkHead.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left operand by value, so the result is a fresh vector with b appended; this lets
// inputs be written as head(...) + kProduct + block(...).
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Start of a head with control byte 8: owner, type, control, field byte, presence bits.
Bytes head(std::uint16_t owner, std::uint16_t presence, std::uint8_t fieldByte = 0, std::uint16_t type = 0x0002) {
    // Owner and type go high byte first, then control byte 8, the field byte and the 16-bit
    // presence mask, also high byte first; for example head(0x0101, 0x0003) gives 01 01 00 02 08
    // 00 00 03.
    return {static_cast<std::uint8_t>(owner >> 8), static_cast<std::uint8_t>(owner), static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type),       0x08,
            fieldByte,                              static_cast<std::uint8_t>(presence >> 8),
            static_cast<std::uint8_t>(presence)};
}

// The four bytes that must follow the head when presence bit 1 is set; FieldsOfAFullHead reads
// them back as productOwner 0x000C and productType 0x0C60.
const Bytes kProduct = {0x00, 0x0C, 0x0C, 0x60};
const Bytes kDate = {20, 26, 12, 14, 17, 48, 59, 'Z'};

Bytes block(const Bytes& data) {
    // The size goes out as four big-endian bytes, so block({1, 2, 3}) yields 00 00 00 03 01 02 03
    // and block({}) yields just four zeros.
    auto n = static_cast<std::uint32_t>(data.size());
    return Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n)} + data;
}

// Parses from a heap copy of exactly the given bytes, so that any read past
// the end shows under the address sanitizer.
int parse(const Bytes& bytes, int* consumed, PatronAReaderNode* node = nullptr) {
    PatronAReaderNode local;
    // Allocates one byte when the input is empty so that new[] always gets a nonzero size, while
    // Parse is still told the length is 0.
    auto* copy = new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
    std::copy(bytes.begin(), bytes.end(), copy);
    // Parses into the caller's node when one is given, so its fields can be checked afterwards;
    // otherwise the result goes into a throwaway local.
    int r = (node ? *node : local).Parse(copy, bytes.size(), consumed);
    delete[] copy;
    return r;
}

// One row of the grammar table: a label for SCOPED_TRACE, the input bytes and the expected return
// code of Parse.
struct GrammarCase {
    const char* name;
    Bytes bytes;
    int error;  // 0: valid, consuming every byte
};

TEST(PatronAReader, GrammarAndErrorTable) {
    // Error 41 wins over error 15 when both rules are broken, and any input that ends before an
    // announced field returns 5. Short blocks report 45, 46 or 47 by their position. A block
    // claiming 0xFFFFFFFF bytes over three real ones gives 45 rather than an over-read.
    const GrammarCase cases[] = {
        {"control byte 0: five bytes", {0x00, 0x0C, 0x0C, 0x60, 0x00}, 0},
        {"control byte 4", {0x00, 0x0C, 0x0C, 0x60, 0x04}, 3},
        {"control byte 9", {0x00, 0x0C, 0x0C, 0x60, 0x09}, 3},
        {"12-byte ISO head", head(0x0101, 0x0003) + kProduct, 0},
        {"12-byte ANSI head", head(0x001B, 0x0003, 0, 0x0201) + kProduct, 0},
        {"12-byte container head, field byte 3", head(0x000C, 0x0003, 3, 0x0C60) + kProduct, 0},
        {"field byte 3 outside owner 0x000C", head(0x0101, 0x0003, 3) + kProduct, 15},
        {"presence without bit 0", head(0x0101, 0x0002) + kProduct, 41},
        {"presence without bit 0 wins over the field-byte owner rule", head(0x0101, 0x0002, 3) + kProduct, 41},
        {"bit 0 alone: eight bytes", head(0x0101, 0x0001), 0},
        {"bit 2 read and discarded", head(0x0101, 0x0005) + Bytes{1, 2, 3, 4}, 0},
        {"bit 3 value", head(0x0101, 0x0009) + Bytes{0, 0, 1, 0}, 0},
        {"creation date", head(0x0101, 0x0011) + kDate, 0},
        {"creation date without Z", head(0x0101, 0x0011) + Bytes{20, 26, 12, 14, 17, 48, 59, 'Y'}, 36},
        {"creation month 13", head(0x0101, 0x0011) + Bytes{20, 26, 13, 14, 17, 48, 59, 'Z'}, 36},
        {"creation on 29 February of a common year", head(0x0101, 0x0011) + Bytes{20, 25, 2, 29, 0, 0, 0, 'Z'}, 36},
        {"creation on 29 February 2000", head(0x0101, 0x0011) + Bytes{20, 0, 2, 29, 0, 0, 0, 'Z'}, 0},
        {"creation hour 24", head(0x0101, 0x0011) + Bytes{20, 26, 1, 1, 24, 0, 0, 'Z'}, 36},
        {"year byte 100", head(0x0101, 0x0011) + Bytes{20, 100, 1, 1, 0, 0, 0, 'Z'}, 36},
        {"validity dates", head(0x0101, 0x0021) + kDate + kDate, 0},
        {"validity end on day 0", head(0x0101, 0x0021) + kDate + Bytes{20, 27, 1, 0, 0, 0, 0, 'Z'}, 36},
        {"biometric type, 20 bits", head(0x0101, 0x0041) + Bytes{0x0F, 0xFF, 0xFF}, 0},
        {"biometric type, high bits set", head(0x0101, 0x0041) + Bytes{0x10, 0x00, 0x08}, 3},
        {"biometric subtype", head(0x0101, 0x0081) + Bytes{0xFF}, 0},
        {"bit 8 byte 0x11", head(0x0101, 0x0101) + Bytes{0x11}, 0},
        {"bit 8 byte 0x12", head(0x0101, 0x0101) + Bytes{0x12}, 42},
        {"bit 9 byte 0x11", head(0x0101, 0x0201) + Bytes{0x11}, 0},
        {"bit 9 byte 0x10", head(0x0101, 0x0201) + Bytes{0x10}, 44},
        {"purpose 6", head(0x0101, 0x0401) + Bytes{6}, 0},
        {"purpose 7", head(0x0101, 0x0401) + Bytes{7}, 24},
        {"level 32", head(0x0101, 0x0801) + Bytes{32}, 0},
        {"level 128", head(0x0101, 0x0801) + Bytes{128}, 0},
        {"level 48", head(0x0101, 0x0801) + Bytes{48}, 25},
        {"quality 100", head(0x0101, 0x1001) + Bytes{100}, 0},
        {"quality 101", head(0x0101, 0x1001) + Bytes{101}, 26},
        {"quality 253", head(0x0101, 0x1001) + Bytes{253}, 26},
        {"quality 254", head(0x0101, 0x1001) + Bytes{254}, 0},
        {"quality 255", head(0x0101, 0x1001) + Bytes{255}, 0},
        {"three data blocks", head(0x0101, 0xE001) + block({1, 2, 3}) + block({}) + block({9}), 0},
        {"first block short", head(0x0101, 0x2001) + Bytes{0, 0, 0, 3, 1, 2}, 45},
        {"second block short", head(0x0101, 0x6001) + block({1}) + Bytes{0, 0, 0, 2, 1}, 46},
        {"third block short", head(0x0101, 0xE001) + block({}) + block({}) + Bytes{0, 0, 0, 1}, 47},
        {"block claiming 4 GiB", head(0x0101, 0x2001) + Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, 45},
        {"block length cut short", head(0x0101, 0x2001) + Bytes{0, 0, 0}, 5},
        {"empty", {}, 5},
        {"owner only", {0x01, 0x01}, 5},
        {"12-byte head cut to 11", head(0x0101, 0x0003) + Bytes{0x00, 0x0C, 0x0C}, 5},
        {"presence bit 1 without product", head(0x0101, 0x0003), 5},
        {"quality announced, not there", head(0x0101, 0x1001), 5},
        {"date cut short", head(0x0101, 0x0011) + Bytes{20, 26, 12}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with 1234, so the check below proves Parse writes consumed on success and on
        // failure alike.
        int consumed = 1234;
        EXPECT_EQ(parse(c.bytes, &consumed), c.error);
        // Success must consume exactly the input length; every failure must report -1.
        EXPECT_EQ(consumed, c.error == 0 ? static_cast<int>(c.bytes.size()) : -1);
    }
}

// All sixteen presence bits are set with owner 0x000C and field byte 3, so every optional field
// and all three blocks are present, and each decoded value can be matched against the bytes that
// went in.
TEST(PatronAReader, FieldsOfAFullHead) {
    const Bytes bytes = head(0x000C, 0xFFFF, 3, 0x0C60) + kProduct + Bytes{0xAA, 0xBB, 0xCC, 0xDD} +
                        Bytes{0x12, 0x34, 0x56, 0x78} + kDate + Bytes{19, 99, 1, 2, 3, 4, 5, 'Z'} + kDate +
                        Bytes{0x01, 0x02, 0x03} + Bytes{7} + Bytes{0x11, 0x11, 2, 64, 255} + block({5, 6}) +
                        block({}) + block({7, 8, 9, 10});
    PatronAReaderNode node;
    int consumed = 0;
    ASSERT_EQ(parse(bytes, &consumed, &node), 0);
    EXPECT_EQ(consumed, static_cast<int>(bytes.size()));
    EXPECT_EQ(node.formatOwner, 0x000C);
    EXPECT_EQ(node.formatType, 0x0C60);
    EXPECT_EQ(node.fieldByte, 3);
    EXPECT_EQ(node.presenceBits, 0xFFFFu);
    EXPECT_EQ(node.productOwner, 0x000C);
    EXPECT_EQ(node.productType, 0x0C60);
    EXPECT_EQ(node.bit3Value, 0x12345678u);
    // Year bytes 20 and 26 combine to 2026 and are stored as years since 1900, giving 126; month
    // byte 12 is stored as 11.
    EXPECT_EQ(node.creationDate.year, 2026 - 1900);
    EXPECT_EQ(node.creationDate.month, 11);
    EXPECT_EQ(node.creationDate.day, 14);
    EXPECT_EQ(node.creationDate.hour, 17);
    EXPECT_EQ(node.creationDate.minute, 48);
    EXPECT_EQ(node.creationDate.second, 59);
    // Bytes 19 and 99 give 1999, stored as 99, and month byte 1 becomes 0.
    EXPECT_EQ(node.validityStart.year, 99);
    EXPECT_EQ(node.validityStart.month, 0);
    EXPECT_EQ(node.validityEnd.year, 126);
    // The three biometric-type bytes 01 02 03 are read big-endian into 0x010203.
    EXPECT_EQ(node.biometricType, 0x010203);
    EXPECT_EQ(node.biometricSubtype, 7);
    EXPECT_EQ(node.purpose, 2);
    EXPECT_EQ(node.level, 64);
    // Quality byte 255 decodes to -1; the next test shows 254 decoding to -2, while an absent
    // quality stays -3.
    EXPECT_EQ(node.quality, -1);
    EXPECT_EQ(node.blocks[0].data, Bytes({5, 6}));
    EXPECT_TRUE(node.blocks[1].data.empty());
    EXPECT_EQ(node.blocks[2].data, Bytes({7, 8, 9, 10}));

    // Every cut-short copy of the same head fails without reading past its end.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // Each prefix, from 0 bytes up to one short of the whole, must fail with consumed set to
        // -1; the exact-size heap copy in parse() turns any read past n into a sanitizer error.
        SCOPED_TRACE(n);
        int c = 0;
        EXPECT_NE(parse(Bytes(bytes.begin(), bytes.begin() + n), &c), 0);
        EXPECT_EQ(c, -1);
    }
}

// A fresh node starts with -1 in the optional type, subtype, purpose and level fields and -3 in
// quality; a failed parse keeps what it decoded before the failing field.
TEST(PatronAReader, StartValuesAndWhatAFailureKeeps) {
    PatronAReaderNode node;
    EXPECT_EQ(node.bit2Marker, -1);
    EXPECT_EQ(node.biometricType, -1);
    EXPECT_EQ(node.biometricSubtype, -1);
    EXPECT_EQ(node.purpose, -1);
    EXPECT_EQ(node.level, -1);
    EXPECT_EQ(node.quality, -3);

    int consumed = 0;
    // Presence 0x1003 announces the product bytes and the quality byte; quality 254 is stored as
    // -2.
    ASSERT_EQ(parse(head(0x0101, 0x1003, 0, 0x0004) + kProduct + Bytes{254}, &consumed, &node), 0);
    EXPECT_EQ(node.quality, -2);

    PatronAReaderNode failed;
    // Presence 0x0C03 announces purpose and level. Purpose 3 is accepted and stored, then level
    // 200 is refused with 25. The head, product and purpose fields decoded before it remain set in
    // failed.
    ASSERT_EQ(parse(head(0x0101, 0x0C03, 0, 0x0004) + kProduct + Bytes{3, 200}, &consumed, &failed), 25);
    EXPECT_EQ(failed.formatOwner, 0x0101);
    EXPECT_EQ(failed.formatType, 0x0004);
    EXPECT_EQ(failed.productType, 0x0C60);
    EXPECT_EQ(failed.purpose, 3);
    // Checked on the first node, to show that the failed parse into a separate node left it alone.
    EXPECT_EQ(node.quality, -2);
}

// InputStream(data, size, bigEndian) reads fixed-width integers in the chosen byte order and
// throws InputStreamException once a read would pass size.
TEST(PatronAReader, StreamReadsWithinItsBounds) {
    const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    DactyraAux::InputStream big(data, 5, true);
    EXPECT_EQ(big.readU32(), 0x12345678u);
    // A Read into nullptr returns false without moving the position, as consumed() still gives 4
    // afterwards.
    EXPECT_FALSE(big.Read(nullptr, 2));
    EXPECT_EQ(big.consumed(), 4u);
    // Only one byte remains, so a two-byte read throws; the position is left where it was, because
    // the following readU8 still gets 0x9A.
    EXPECT_THROW(big.readU16(), DactyraAux::InputStreamException);
    EXPECT_EQ(big.readU8(), 0x9A);
    EXPECT_THROW(big.readU8(), DactyraAux::InputStreamException);

    DactyraAux::InputStream little(data, 5, false);
    // With false the bytes are taken low byte first, so 12 34 gives 0x3412.
    EXPECT_EQ(little.readU16(), 0x3412);
    EXPECT_EQ(little.readU16(), 0x7856);
    try {
        little.readU32();
        FAIL();
    } catch (const DactyraAux::Exception& e) {
        // The thrown exception is caught through the base Exception and carries code 5, the same
        // code Parse returns for input that ends early.
        EXPECT_EQ(e.code(), 5);
    }
    DactyraAux::InputStream none(nullptr, 10, true);
    // A stream over a null buffer refuses reads even though its size claims 10 bytes.
    EXPECT_FALSE(none.Read(nullptr, 1));

    int consumed = 0;
    // Parse on a null buffer returns 5 and sets consumed to -1.
    EXPECT_EQ(PatronAReaderNode().Parse(nullptr, 12, &consumed), 5);
    EXPECT_EQ(consumed, -1);
}

// readSdkHead returns the head length, 12 for control byte 8 and 5 for control byte 0, and writes
// owner, type and field only through the pointers it is given.
TEST(ReadSdkHead, ReadsOwnerTypeAndFieldByteWithinTheGivenSize) {
    const Bytes container = head(0x000C, 0x0003, 3, 0x0C60) + kProduct;
    std::uint16_t owner = 0, type = 0;
    std::uint8_t field = 0xEE;
    std::vector<std::uint8_t> buf(container);
    EXPECT_EQ(readSdkHead(buf.data(), buf.size(), &owner, &type, &field), 12);
    EXPECT_EQ(owner, 0x000C);
    EXPECT_EQ(type, 0x0C60);
    EXPECT_EQ(field, 3);

    // The same head in a buffer one byte short: refused, nothing set.
    std::vector<std::uint8_t> cut(container.begin(), container.end() - 1);
    // Zeroed so the next checks show that a buffer one byte too short returns -1 and leaves the
    // outputs unset.
    owner = type = 0;
    EXPECT_EQ(readSdkHead(cut.data(), cut.size(), &owner, &type, &field), -1);
    EXPECT_EQ(owner, 0);

    // A control-byte-0 head has no field byte to hand back.
    const Bytes plain = {0x01, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF};
    field = 0xEE;
    // Control byte 0 gives a five-byte head and leaves field at its 0xEE seed.
    EXPECT_EQ(readSdkHead(plain.data(), plain.size(), &owner, &type, &field), 5);
    EXPECT_EQ(owner, 0x0101);
    EXPECT_EQ(field, 0xEE);
    // All three output pointers may be null; the length is still returned.
    EXPECT_EQ(readSdkHead(plain.data(), plain.size(), nullptr, nullptr, nullptr), 5);
}

// checkSdkHead accepts a head only if its owner fits the internal code. Codes 4, 5 and 6 take the
// 0x0101 head and refuse owners 0x001B and 0x000C. Codes 2 and 3 need owner 0x001B whatever the
// format type. Codes 10 and 12 take the 0x000C head, and 11 refuses a 13-byte one. Unknown or
// negative codes give -1.
TEST(CheckSdkHead, OwnerRulesPerInternalFormat) {
    const Bytes iso = head(0x0101, 0x0003, 0, 0x0002) + kProduct;
    const Bytes ansiOwner = head(0x001B, 0x0003, 0, 0x0002) + kProduct;  // ISO format type, ANSI owner
    const Bytes container = head(0x000C, 0x0003, 3, 0x0C60) + kProduct;
    // Thirteen bytes: the 12-byte head and product, plus the quality byte that presence bit 12
    // announces.
    const Bytes longContainer = head(0x000C, 0x1003, 3, 0x0C60) + kProduct + Bytes{50};
    struct Case {
        const char* name;
        const Bytes* bytes;
        int internal;
        int length;
    } cases[] = {
        {"ISO record", &iso, 4, 12},
        {"ISO card", &iso, 5, 12},
        {"ISO compact card", &iso, 6, 12},
        {"ISO format with the ANSI owner", &ansiOwner, 4, -1},
        {"ANSI owner, format type not looked at", &ansiOwner, 2, 12},
        {"ANSI extended", &ansiOwner, 3, 12},
        {"ANSI needs 0x001B", &iso, 3, -1},
        {"container", &container, 12, 12},
        {"container inner heads", &container, 10, 12},
        {"container needs exactly 12 bytes", &longContainer, 11, -1},
        {"container owner on an ISO format", &container, 4, -1},
        {"unknown internal code", &iso, 14, -1},
        {"negative internal code", &iso, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t field = 0xEE;
        EXPECT_EQ(checkSdkHead(c.bytes->data(), c.bytes->size(), c.internal, &field), c.length);
        if (c.length > 0) {
            // On success the field byte handed back must equal byte 5 of the input.
            EXPECT_EQ(field, (*c.bytes)[5]);
        }
    }
    // Formats without a head are not read at all.
    for (int internal : {0, 1, 7, 8, 9, 13}) EXPECT_EQ(checkSdkHead(nullptr, 0, internal, nullptr), 0);
    // The bound holds here too: a head cut short is wrong, not read on.
    EXPECT_EQ(checkSdkHead(container.data(), 11, 12, nullptr), -1);
    // A null buffer with a nonzero size is refused with -1 for a format that has a head.
    EXPECT_EQ(checkSdkHead(nullptr, 12, 4, nullptr), -1);
}

}  // namespace
