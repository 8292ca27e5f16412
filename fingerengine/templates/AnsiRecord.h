#pragma once
// Finger minutiae records in the ANSI INCITS 378-2004 layout, without
// (template type 2) and with (type 3) extended data. Big-endian; readers
// scale to 500 dpi and read the first finger view.
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/RawMinutia.h"

namespace dy6t {

constexpr int kAnsiRecordCapacity = 1562;          // 32 + 255 x 6
constexpr int kAnsiRecordExtendedCapacity = 7698;  // 48 + 255 x 30
constexpr int kAnsiMaxRecordLength = 13028;
constexpr int kAnsiHeadSize = 26;
constexpr std::uint16_t kProductTypeConverted = 0x0A50;
constexpr std::uint16_t kProductTypeProcess = 0x0D60;

// Writers: `out` must have the capacity of the type; *size receives the real
// length. 0 on success; -1 for a NULL argument, a width or height outside
// 0..65535, or a minutia or core position outside 0..16383: the record's 16
// and 14 bits cannot hold them (out may then hold part of a record, but for
// writeAnsiRecordFromRaw, which writes nothing then).
int writeAnsiRecord(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                    int quality, std::uint8_t* out, int* size);
int writeAnsiRecordExtended(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width,
                            int height, int quality, std::uint8_t* out, int* size);

// The process writer: the first maxCount raw minutiae in order of their angle
// around the minutiae's mean position.
int writeAnsiRecordFromRaw(const RawMinutia* raw, int count, int maxCount, int fingerPos, int impression,
                           int dpi, int width, int height, int quality, std::uint8_t* out, int* size);
int writeEmptyAnsiRecord(int fingerPos, int impression, int width, int height, int quality,
                         std::uint8_t* out, int* size);

// Readers: 0, -1 (NULL argument or invalid record, the buffer `length`
// included) or -2 (record length above 13028). fingerPos and impression may
// be NULL. Up to 250 minutiae are kept.
int readAnsiRecord(const std::uint8_t* record, std::size_t length, DY5CTemplate* out, int* size,
                   std::uint8_t* fingerPos, std::uint8_t* impression);
int readAnsiRecordExtended(const std::uint8_t* record, std::size_t length, DY5CTemplate* out, int* size,
                           std::uint8_t* fingerPos, std::uint8_t* impression);

// Format identifier, version (" 20" or "020"), record length at least 30 and
// not beyond `length`, reserved byte 25 zero.
bool checkAnsiRecordHeader(const std::uint8_t* header, std::size_t length);

struct AnsiPoint {
    int x = 0;  // 14-bit values as stored, unscaled
    int y = 0;
    int angle = 0;
};

struct AnsiCoreDeltas {
    int coreCount = 0;
    int coreInfoType = 0;  // 1: angles present
    AnsiPoint core;        // the first core
    int deltaCount = 0;
    int deltaInfoType = 0;
    AnsiPoint deltas[2];  // the first two deltas (as many as deltaCount)
};

// The first core-and-delta block of a view's extended data
// (`view` = the 4-byte view head, its minutiae and its extended data).
// 1 when a block with at least one core was found, 0 when none, -1 when the
// extended data or the block is malformed (cores or the deltas read beyond
// their block).
int findAnsiCoreAndDeltas(const std::uint8_t* view, std::size_t viewLength, AnsiCoreDeltas* out);

// Offset and length of finger view `index` (0-based) of a record, walking the
// views through their minutia counts and extended-data lengths.
bool locateAnsiView(const std::uint8_t* record, std::size_t length, int index, std::size_t* offset,
                    std::size_t* viewLength);

}  // namespace dy6t
