#pragma once
// The engine's own minutiae record, the pivot of every template conversion.
//
// Little-endian, 20-byte head and up to 250 minutiae of 52 bytes. Besides
// position, direction and type each minutia keeps polar coordinates around
// the record centre and up to eight neighbours, one per 45-degree sector
// around its own direction.
//
// Directions are "direction codes": 80ths of a full turn (4.5 degrees) from
// +x towards +y; 80 names the same direction as 0 and 81 marks "no
// direction" (two coincident points).
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/RawMinutia.h"

namespace dy6t {

constexpr int kMaxDY5CMinutiae = 250;
constexpr int kDY5CHeadSize = 20;
constexpr int kDY5CMinutiaSize = 52;
constexpr int kDY5CCapacity = kDY5CHeadSize + kMaxDY5CMinutiae * kDY5CMinutiaSize;  // 13020

constexpr std::uint8_t kFlagsEnding = 15;
constexpr std::uint8_t kFlagsBifurcation = 143;
constexpr std::uint8_t kBifurcationBit = 0x80;
constexpr std::uint8_t kNoNeighbour = 255;
constexpr int kNoDirection = 81;
constexpr std::uint8_t kComputedRidgeCount = 15;  // slot byte 1 when not read from data
// A minutia's quality byte from the engine: ridge quality 0..63 in the low six
// bits, bit 7 set when it faces another minutia closely (or ends near the
// frame), bit 6 when it lies near a singular point.
constexpr std::uint8_t kRidgeQualityMask = 0x3F;

// One neighbour slot (4 bytes).
struct DY5CSlot {
    std::uint8_t distance = 0;           // pixels, rounded, at most 255
    std::uint8_t ridgeCount = 0;         // as read from ridge-count data, or 15 when computed
    std::uint8_t relativeDirection = 0;  // neighbour direction - own direction, 0..79
    std::uint8_t sectorPosition = 0;     // ((bearing + 5) mod 80) mod 10
};

struct DY5CMinutia {
    std::int16_t x = 0;  // pixels at 500 dpi
    std::int16_t y = 0;
    std::uint8_t radialAngle = 0;       // centre-to-minutia code + record direction, 0..79
    std::int8_t relativeDirection = 0;  // own direction - centre-to-minutia code, -39..40
    std::uint8_t flags = 0;             // bit 7: bifurcation; low bits 15 by default
    std::uint8_t reserved7 = 0;
    std::int16_t halfDistance = 0;  // rounded distance from the centre, div 2
    std::uint8_t quality = 0;
    std::uint8_t reserved11 = 0;
    DY5CSlot slots[8];
    std::uint8_t neighbours[8] = {255, 255, 255, 255, 255, 255, 255, 255};  // 0-based, 255 empty
};

struct DY5CTemplate {
    std::int16_t centreX = 0;
    std::int16_t centreY = 0;
    std::int16_t recordDirection = 0;  // direction code, may be negative
    std::uint8_t reserved6[3] = {0, 0, 0};
    std::uint8_t recordFlag = 0;  // 1 from the engine, ISO and card readers; 0 from ANSI
    std::uint8_t delta1X = 0;     // low 8 bits of the pixel coordinate; 0 = none
    std::uint8_t delta1Y = 0;
    std::uint8_t delta2X = 0;
    std::uint8_t delta2Y = 0;
    std::uint8_t reserved14[4] = {0, 0, 0, 0};
    std::int16_t count = 0;  // 0..250
    DY5CMinutia minutiae[kMaxDY5CMinutiae];
};

static_assert(sizeof(DY5CSlot) == 4, "slot layout");
static_assert(sizeof(DY5CMinutia) == kDY5CMinutiaSize, "minutia layout");
static_assert(offsetof(DY5CMinutia, halfDistance) == 8 && offsetof(DY5CMinutia, quality) == 10 &&
                  offsetof(DY5CMinutia, slots) == 12 && offsetof(DY5CMinutia, neighbours) == 44,
              "minutia field offsets");
static_assert(offsetof(DY5CTemplate, recordFlag) == 9 && offsetof(DY5CTemplate, delta1X) == 10 &&
                  offsetof(DY5CTemplate, count) == 18 && offsetof(DY5CTemplate, minutiae) == 20,
              "head field offsets");
static_assert(sizeof(DY5CTemplate) == kDY5CCapacity, "record capacity");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record is stored little-endian as laid out in memory");

// Bytes a record of `count` minutiae occupies.
constexpr int dy5cSize(int count) { return kDY5CHeadSize + kDY5CMinutiaSize * count; }

// Zero head and minutiae; every slot empty.
void clearDY5C(DY5CTemplate& t);

// All eight slots zero, all eight indices 255.
void clearSlots(DY5CMinutia& m);

// A minutia's own direction, (radial + relative - record direction) mod 80.
int minutiaDirection(const DY5CTemplate& t, const DY5CMinutia& m);

// Direction code of the vector from point 1 to point 2 (0..80, or 81 for
// two coincident points). The differences are taken as 16-bit values.
std::uint16_t pointDirectionCode(int x1, int y1, int x2, int y2);

// The value in -39..40 congruent to d modulo 80 (for d in -80..81 this is
// d - 80 above 40 and d + 80 below -39). Inline, as the neighbour search
// calls it in its innermost loop.
inline int wrapDifference(long long d) {
    if (d >= -80 && d <= 81) return static_cast<int>(d > 40 ? d - 80 : (d < -39 ? d + 80 : d));
    long long r = (d + 39) % 80;
    if (r < 0) r += 80;
    return static_cast<int>(r - 39);
}

// Polar fields of one minutia around the record centre.
void minutiaPolarToCentre(int centreX, int centreY, int recordDirection, int x, int y, int direction,
                          std::uint8_t* radialAngle, std::int8_t* relativeDirection,
                          std::int16_t* halfDistance);

// The same with the direction as a standard angle byte in 2-degree units,
// counter-clockwise.
void ansiMinutiaPolarToCentre(int centreX, int centreY, int recordDirection, int x, int y,
                              std::uint8_t angleByte, std::uint8_t* radialAngle,
                              std::int8_t* relativeDirection, std::int16_t* halfDistance);

// Direction code of a raw 2-degree direction byte, rounded half away from
// zero (179 gives 80).
int rawDirectionToCode(int direction);

// Builds a record from the engine's raw minutiae (the first 250 at most):
// centre, polar fields and neighbour slots. Always 0.
int rawMinutiaeToDY5C(const RawMinutia* raw, int count, DY5CTemplate* out, int* size);

// Neighbour slots from ISO ridge-count triples (minutia, neighbour, count),
// 1-based, eight per minutia. Triples naming a minutia beyond the record's
// count are dropped. Returns the number of triples used.
int fillSlotsFromIsoRidgeCounts(DY5CTemplate* t, const std::uint8_t* triples, std::size_t length);

// Neighbour slots from the ridge-count block of one ANSI 378 finger view
// (view head, minutiae, extended data), or from the neighbour search when the
// view has none usable. Returns 1 when filled from data, 0 when searched, -1
// when the view's extended data is malformed (nothing is filled then).
int fillSlotsFromAnsiRidgeCounts(DY5CTemplate* t, const std::uint8_t* fingerView, std::size_t viewLength);

// Loads a record from outside bytes (template type 7): the count must be
// 0..250, the bytes must hold 20 + 52 n, and every neighbour index must name
// a minutia of the record or be 255. 0, or -3 when refused.
int loadDY5CRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out, int* size);

}  // namespace dy6t
