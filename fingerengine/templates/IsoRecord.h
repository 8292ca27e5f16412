#pragma once
// ISO/IEC 19794-2:2005 finger minutiae records (template type 10), card
// templates with 5-byte (11) and 3-byte (12) minutiae in tag-length-value
// wrapping, the same three behind a 12-byte wrapper head (4, 5, 6), and the
// bare card minutiae arrays (8, 9, written only). Big-endian; readers scale
// to 500 dpi and keep the first 250 minutiae.
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/DY5CTemplate.h"

namespace dy6t {

constexpr int kIsoRecordCapacity = 7980;
constexpr int kIsoCardNormalCapacity = 1284;   // 255 x 5 + two tag-length heads
constexpr int kIsoCardCompactCapacity = 774;   // 255 x 3 + two tag-length heads
constexpr int kIsoWrapperHeadSize = 12;
constexpr int kCardNormalMinutiaeCapacity = 1275;
constexpr int kCardCompactMinutiaeCapacity = 765;

// Modes of the family readers and writers.
constexpr int kIsoModeRecord = 1;
constexpr int kIsoModeCardNormal = 2;
constexpr int kIsoModeCardCompact = 3;

// Card minutiae hold positions in their own units, each axis: the 5-byte
// form trunc(v x 5.08) in 14 bits, pixels 0..3225 at 500 dpi; the 3-byte form
// round(v x 0.508) in 8 bits, pixels 0..502. A card keeps, in their order,
// the minutiae that fit its range and leaves out the others: a value cut to
// its low bits would put the minutia elsewhere.
bool cardNormalHolds(const DY5CMinutia& m);
bool cardCompactHolds(const DY5CMinutia& m);
// How many minutiae of `t` a card of `bytesPer`-byte minutiae (5 or 3) keeps.
int cardMinutiaeKept(const DY5CTemplate* t, int bytesPer);
// A record (null for none) that has minutiae of which such a card keeps none:
// its card would be one no reader takes, so it is refused.
bool cardKeepsNone(const DY5CTemplate* t, int bytesPer);
// One 5-byte card minutia, which must fit the range; returns its end.
std::uint8_t* putCardNormalMinutia(const DY5CTemplate& t, const DY5CMinutia& m, std::uint8_t* out);

// Writers: `out` must have the capacity of the type; *size receives the real
// length. 0 on success, 1 for a NULL argument, another mode, or a written
// length that differs from the computed one; for the record (mode 1) also 1
// for a width or height outside 0..65535 or a minutia or core position
// outside 0..16383, which its 16 and 14 bits cannot hold; for a card (modes
// 2 and 3) also 1, with nothing written, when the record has minutiae and
// none fits the card's range (a record of no minutiae gives the empty card).
// The card's two length fields count the minutiae kept.
int writeIsoFamily(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                   int quality, std::uint8_t* out, int* size, int mode);
int writeIsoFamilyWrapped(const DY5CTemplate* t, int fingerPos, int impression, int dpi, int width, int height,
                          int quality, std::uint8_t* out, int* size, int mode);

// The bare card minutiae of the minutiae that fit the form's range, in their
// order; returns the end of what was written.
std::uint8_t* writeCardNormalMinutiae(const DY5CTemplate* t, std::uint8_t* out);
std::uint8_t* writeCardCompactMinutiae(const DY5CTemplate* t, std::uint8_t* out);

// Readers: 0 on success, non-zero (1) on any failed check. Nothing is read
// beyond `length` or beyond the lengths the data states.
int readIsoFamily(const std::uint8_t* data, std::size_t length, int mode, DY5CTemplate* out, int* size);
int readIsoFamilyWrapped(const std::uint8_t* data, std::size_t length, int mode, DY5CTemplate* out, int* size);

// A record built from `count` 5-byte (bytesPer 5) or 3-byte (bytesPer 3) card
// minutiae: centre of the minutiae, record direction 0, record flag 1,
// neighbours searched. The bytes must hold count x bytesPer; at most 250
// are kept.
void cardMinutiaeToDY5C(const std::uint8_t* minutiae, int count, int bytesPer, DY5CTemplate* out, int* size);

// Angle bytes of a direction code: counter-clockwise 360/256-degree units
// (record and 5-byte card minutiae) and the 6-bit 5.625-degree code (3-byte).
std::uint8_t isoAngleByteOfCode(int code);
std::uint8_t compactAngleCodeOfCode(int code);
int codeOfIsoAngleByte(int angle);
int codeOfCompactAngleCode(int code);

// Extended-data blocks are an u16 type, an u16 length counting the data
// only, then the data. Writes the head of one block and returns where its
// data goes.
std::uint8_t* putIsoBlockHead(std::uint8_t* p, std::uint16_t type, std::size_t dataLength);

// How the block lengths of an extended-data area count. Data-only lengths are
// what this engine writes and what the standard's own example carries; some
// writers count the 4-byte block head as well. An area that tiles exactly
// under data-only lengths is read so, else one that tiles with head-inclusive
// lengths is read so; an area that tiles under neither is walked with
// data-only lengths, and the blocks that cannot be framed inside it are
// ignored.
enum class IsoBlockLengths { DataOnly, CountHead, Untiled };
IsoBlockLengths isoBlockLengthConvention(const std::uint8_t* blocks, std::size_t totalLength);

// The data of the first block of `type`, under the area's convention.
// False when there is none; a block whose head or data would end beyond the
// area is never returned.
bool findIsoExtendedBlock(const std::uint8_t* blocks, std::size_t totalLength, std::uint16_t type,
                          const std::uint8_t** data, std::size_t* dataLength);

}  // namespace dy6t
