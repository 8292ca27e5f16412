#pragma once
// Reader of the big-endian template heads in the style of the CBEFF patron
// format A: a fixed start (format owner, format type, control byte), then the
// fields that a 16-bit presence word announces, each with its own check.
//
// Every read is bounded by the size of the buffer the caller names; a head that
// claims more than is there fails with a number, it never reads on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace DactyraAux {

class Exception {
public:
    explicit Exception(int code) : code_(code) {}
    virtual ~Exception() = default;
    int code() const { return code_; }

private:
    int code_;
};

// A read that the stream cannot serve.
class InputStreamException : public Exception {
public:
    InputStreamException() : Exception(5) {}
};

class NotSupportedField : public Exception {
public:
    NotSupportedField() : Exception(5) {}
};

// Reads from a byte range that it never leaves. Multi-byte values are
// big-endian when the byte-order flag says so, little-endian otherwise.
class InputStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size, bool bigEndian);
    virtual ~InputStream() = default;

    // Copies n bytes to dst (or skips them when dst is nullptr) and advances;
    // false, with nothing read, when fewer than n bytes are left.
    virtual bool Read(void* dst, std::size_t n);

    // As Read, but an unserved read throws InputStreamException.
    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    void readBytes(void* dst, std::size_t n);

    std::size_t consumed() const { return static_cast<std::size_t>(current_ - start_); }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - current_); }

private:
    bool bigEndian_;
    const std::uint8_t* start_;
    const std::uint8_t* current_;
    const std::uint8_t* end_;
};

}  // namespace DactyraAux

// Second, minute, hour, day, month - 1, year - 1900 and three further numbers
// (day of week, day of year, summer time) that the head does not carry.
struct PatronADate {
    int second = 0;
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int weekDay = 0;
    int yearDay = 0;
    int summerTime = 0;
};

class PatronAReaderNode {
public:
    // The numbers Parse answers; 0 is a valid head.
    enum Error {
        Ok = 0,
        BadControlOrType = 3,          // control byte not 0 or 8, or a biometric type above 24 bits
        StreamEnd = 5,                 // the head runs past the end of the data
        FieldByteNeedsOwner = 15,      // a field byte other than 0 outside format owner 0x000C
        BadPurpose = 24,
        BadLevel = 25,
        BadQuality = 26,
        BadDate = 36,
        NoFieldBytePresence = 41,      // presence bit 0 not set
        BadBit8Byte = 42,
        BadBit9Byte = 44,
        ShortFirstBlock = 45,
        ShortSecondBlock = 46,
        ShortThirdBlock = 47,
    };

    static constexpr std::uint16_t kOwnerWithFieldByte = 0x000C;

    virtual ~PatronAReaderNode() = default;

    // Parses one head from the stream; 0 or the number of the first failed
    // check. The node keeps what was read before a failure.
    virtual int Parse(DactyraAux::InputStream& stream);
    // Parses the head at the start of `length` bytes. *consumed (when given)
    // receives the bytes read, or -1 on failure.
    virtual int Parse(const std::uint8_t* buffer, std::size_t length, int* consumed);

    struct DataBlock {
        std::vector<std::uint8_t> data;
    };

    std::uint32_t presenceBits = 0;
    std::uint16_t formatOwner = 0;
    std::uint16_t formatType = 0;
    std::uint8_t fieldByte = 0;
    std::uint16_t productOwner = 0;
    std::uint16_t productType = 0;
    int bit2Marker = -1;
    std::uint32_t bit3Value = 0;
    PatronADate creationDate;
    PatronADate validityStart;
    PatronADate validityEnd;
    std::int32_t biometricType = -1;
    int biometricSubtype = -1;
    int purpose = -1;
    int level = -1;
    int quality = -3;
    std::array<DataBlock, 3> blocks;

private:
    int parseFields(DactyraAux::InputStream& stream);
};

// Reads the head of an SDK template from `size` bytes at `data` (the caller's
// size, or the format's capacity when the template's own length is unknown).
// Returns the head's length and sets owner, type and, when the head has one,
// the field byte; -1 when the head is not valid or not all there.
int readSdkHead(const std::uint8_t* data, std::size_t size, std::uint16_t* owner, std::uint16_t* type,
                std::uint8_t* fieldByte);
