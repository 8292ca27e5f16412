/*
 * Parses one template head from a byte buffer into a PatronAReaderNode, using InputStream as a
 * bounded cursor. The buffer overload wraps the bytes in a big-endian stream. The stream overload
 * turns the exceptions that short reads throw into their code. parseFields reads the fixed start,
 * then each field whose presence bit is set, in bit order. A failed check returns its Error number
 * at once, so the node holds only the fields read up to then. readSdkHead runs this on a fresh
 * node and reports the head's length, owner, type and field byte.
 */
#include "fingersdk/PatronAReader.h"

#include <climits>
#include <cstring>
#include <utility>

namespace DactyraAux {

// A null data pointer makes end_ equal to start_, so the stream holds zero bytes and every read
// fails without touching memory.
InputStream::InputStream(const std::uint8_t* data, std::size_t size, bool bigEndian)
    : bigEndian_(bigEndian), start_(data), current_(data), end_(data ? data + size : data) {}

bool InputStream::Read(void* dst, std::size_t n) {
    // Comparing n with what is left, rather than forming current_ + n, keeps a huge n from
    // wrapping the pointer; on refusal the position stays where it was.
    if (n > remaining()) return false;
    // A null dst turns the read into a skip, which parseFields uses for the four bytes of presence
    // bit 2.
    if (dst && n > 0) std::memcpy(dst, current_, n);
    current_ += n;
    return true;
}

void InputStream::readBytes(void* dst, std::size_t n) {
    // The exception carries code 5, the same number as StreamEnd, so any short read ends
    // Parse(stream) with StreamEnd.
    if (!Read(dst, n)) throw InputStreamException();
}

std::uint8_t InputStream::readU8() {
    std::uint8_t b[1];
    readBytes(b, 1);
    return b[0];
}

std::uint16_t InputStream::readU16() {
    std::uint8_t b[2];
    readBytes(b, 2);
    // Example: bytes 0x01 0x02 give 0x0102 when big-endian and 0x0201 otherwise.
    return bigEndian_ ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t InputStream::readU32() {
    std::uint8_t b[4];
    readBytes(b, 4);
    // For little-endian input the bytes are reversed first, so the single big-endian assembly
    // below serves both orders.
    if (!bigEndian_) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace DactyraAux

namespace {

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, since days[month - 1] is not bounds-checked; readDate checks the
    // month before calling.
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Eight bytes: century, year of the century, month, day, hour, minute,
// second, 'Z' (the time is UTC). False for a date that cannot exist.
bool readDate(DactyraAux::InputStream& stream, PatronADate& date) {
    std::uint8_t b[8];
    // All eight bytes are consumed before any check, so a rejected date still moves the stream on
    // by eight.
    stream.readBytes(b, sizeof b);
    const int century = b[0], yearOfCentury = b[1], month = b[2], day = b[3];
    const int hour = b[4], minute = b[5], second = b[6];
    if (century > 99 || yearOfCentury > 99) return false;
    const int year = century * 100 + yearOfCentury;
    if (month < 1 || month > 12) return false;
    // Example: century 20, year 24, month 2, day 29 gives 2024, a leap year, so day 29 passes; in
    // 2100 it would fail.
    if (day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    if (b[7] != 'Z') return false;
    // The output is reset and written only after every check passes, so the three fields the head
    // does not carry end up 0.
    date = PatronADate{};
    date.second = second;
    date.minute = minute;
    date.hour = hour;
    date.day = day;
    // Example: month 2 is stored as 1 and year 2024 as 124.
    date.month = month - 1;
    date.year = year - 1900;
    return true;
}

// A block's length is checked against what is left before anything is
// allocated, so a head cannot make the reader reserve more than it was given.
bool readBlock(DactyraAux::InputStream& stream, PatronAReaderNode::DataBlock& block) {
    const std::uint32_t n = stream.readU32();
    // If even the four length bytes are missing, readU32 throws instead, and the head fails with
    // StreamEnd rather than a Short…Block number.
    if (n > stream.remaining()) return false;
    block.data.resize(n);
    stream.readBytes(block.data.data(), n);
    return true;
}

}  // namespace

int PatronAReaderNode::Parse(DactyraAux::InputStream& stream) {
    try {
        // Only DactyraAux exceptions are caught here; an allocation failure in readBlock passes
        // through to the catch-all of the buffer overload.
        return parseFields(stream);
    } catch (const DactyraAux::Exception& e) {
        return e.code();
    }
}

int PatronAReaderNode::parseFields(DactyraAux::InputStream& stream) {
    // Owner and type are stored before any check, so even a failing head leaves them set.
    formatOwner = stream.readU16();
    formatType = stream.readU16();
    const std::uint8_t control = stream.readU8();
    if (control != 0 && control != 8) return BadControlOrType;
    // Control 0 ends a five-byte head with no presence word; control 8 means a field byte and a
    // presence word follow.
    if (control == 0) return Ok;

    fieldByte = stream.readU8();
    presenceBits = stream.readU16();
    if (!(presenceBits & 0x0001)) return NoFieldBytePresence;
    // Only heads whose format owner is kOwnerWithFieldByte may carry a field byte other than 0.
    if (fieldByte != 0 && formatOwner != kOwnerWithFieldByte) return FieldByteNeedsOwner;

    // The optional fields follow in presence-bit order; reading them in another order would
    // misalign every later field.
    if (presenceBits & (1u << 1)) {
        productOwner = stream.readU16();
        productType = stream.readU16();
    }
    // The four bytes of bit 2 are skipped, so bit2Marker keeps its value.
    if (presenceBits & (1u << 2)) stream.readBytes(nullptr, 4);
    if (presenceBits & (1u << 3)) bit3Value = stream.readU32();
    if (presenceBits & (1u << 4)) {
        if (!readDate(stream, creationDate)) return BadDate;
    }
    if (presenceBits & (1u << 5)) {
        if (!readDate(stream, validityStart)) return BadDate;
        if (!readDate(stream, validityEnd)) return BadDate;
    }
    if (presenceBits & (1u << 6)) {
        std::uint8_t b[3];
        stream.readBytes(b, 3);
        // The top four bits of the first byte must be clear, so the largest accepted type is
        // 0x0FFFFF.
        if (b[0] & 0xF0) return BadControlOrType;
        biometricType = b[0] << 16 | b[1] << 8 | b[2];
    }
    if (presenceBits & (1u << 7)) biometricSubtype = stream.readU8();
    if (presenceBits & (1u << 8)) {
        if (stream.readU8() != 0x11) return BadBit8Byte;
    }
    if (presenceBits & (1u << 9)) {
        if (stream.readU8() != 0x11) return BadBit9Byte;
    }
    if (presenceBits & (1u << 10)) {
        purpose = stream.readU8();
        if (purpose > 6) return BadPurpose;
    }
    if (presenceBits & (1u << 11)) {
        level = stream.readU8();
        if (level != 32 && level != 64 && level != 128) return BadLevel;
    }
    if (presenceBits & (1u << 12)) {
        // Example: 254 stores -2 and 255 stores -1; 150 is stored as 150 before BadQuality is
        // returned, so quality can hold a refused value.
        const int q = stream.readU8();
        if (q == 254) {
            quality = -2;
        } else if (q == 255) {
            quality = -1;
        } else {
            quality = q;
            if (q > 100) return BadQuality;
        }
    }
    // Presence bits 13, 14 and 15 announce blocks 0, 1 and 2; a failed block returns the error for
    // its position.
    static const int shortBlock[3] = {ShortFirstBlock, ShortSecondBlock, ShortThirdBlock};
    for (int i = 0; i < 3; ++i) {
        if (presenceBits & (1u << (13 + i))) {
            if (!readBlock(stream, blocks[i])) return shortBlock[i];
        }
    }
    return Ok;
}

int PatronAReaderNode::Parse(const std::uint8_t* buffer, std::size_t length, int* consumed) {
    // Set to -1 first so that every early return leaves the failure marker.
    if (consumed) *consumed = -1;
    if (!buffer) return StreamEnd;
    try {
        DactyraAux::InputStream stream(buffer, length, true);
        const int result = Parse(stream);
        if (result != Ok) return result;
        // The count must fit the int out-parameter; a larger head is reported as StreamEnd rather
        // than truncated.
        if (stream.consumed() > static_cast<std::size_t>(INT_MAX)) return StreamEnd;
        if (consumed) *consumed = static_cast<int>(stream.consumed());
        return Ok;
    } catch (...) {
        // Only a block's storage can fail here.
        return StreamEnd;
    }
}

int readSdkHead(const std::uint8_t* data, std::size_t size, std::uint16_t* owner, std::uint16_t* type,
                std::uint8_t* fieldByte) {
    // A fresh node for each call, so no field survives from an earlier head.
    PatronAReaderNode node;
    int consumed = -1;
    if (node.Parse(data, size, &consumed) != PatronAReaderNode::Ok) return -1;
    if (owner) *owner = node.formatOwner;
    if (type) *type = node.formatType;
    // With control 0 the presence word is never read and stays 0, so *fieldByte is left untouched;
    // with control 8 a successful parse implies that bit 0 is set.
    if (fieldByte && (node.presenceBits & 0x0001)) *fieldByte = node.fieldByte;
    return consumed;
}
