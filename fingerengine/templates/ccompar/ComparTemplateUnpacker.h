#pragma once
// Expands an engine template's bit-packed sections (singular points,
// minutiae, minutia-to-singular-point relations, ridge relations) and its
// run-length foreground mask into fixed records. Payloads carry no length of
// their own: the template's size word bounds every section, and it must lie
// inside what a native template can hold.
#include <cstdint>

#include "fingerengine/templates/ccompar/ComparTables.h"

namespace dy6t {

constexpr int kComparUnpackMinutiae = 2550;
constexpr int kComparUnpackSingular = 16;
constexpr int kComparMinTemplate = 67;
constexpr int kComparMaxTemplate = 16376 - 8 - 21;
// Largest foreground grid the engine writes (a 1460-pixel image at 500 dpi).
constexpr int kComparMaskSide = 183;
constexpr int kComparMaskCells = kComparMaskSide * kComparMaskSide;
// Mask cell values: the first run's state (background) and the other one.
constexpr std::uint8_t kComparMaskBackground = 64;
constexpr std::uint8_t kComparMaskForeground = 32;
constexpr int kComparMaxOffsetWidth = 32;

// Codes of the unpacker.
constexpr int kUnpackSingularBad = -2;
constexpr int kUnpackMinutiaeBad = -3;
constexpr int kUnpackRelationsBad = -4;
constexpr int kUnpackRidgeBad = -5;
constexpr int kUnpackMaskBad = -6;
constexpr int kUnpackHeadBad = -9;

struct ComparMinutiaRecord {
    std::int32_t x;
    std::int32_t y;
    std::uint8_t type;         // 1 ridge end, 0 junction
    std::uint8_t ridgeValue;   // field + 24
    std::uint8_t qualityByte;  // bits 0..5 quality, 6 near a singular point, 7 facing
    std::uint8_t direction;    // 2-degree units
    std::uint8_t relations[16];
    std::uint8_t neighbourCode[kComparSlots];
    std::uint8_t neighbourFlag[kComparSlots];
    std::uint16_t neighbourIndex[kComparSlots];
    std::uint16_t neighbourDistance[kComparSlots];  // 1/128 of the period divisor
    std::uint8_t slotCount;
};

struct ComparSingularRecord {
    std::int32_t x;
    std::int32_t y;
    std::uint8_t kind;       // 1 whorl, 2 core, 8 delta, 16 reference point
    std::uint8_t strength;   // field + 24
    std::uint8_t quality;
    std::uint8_t direction;  // 2-degree units
};

class ComparTemplateUnpacker {
public:
    // Writes the mask grid (one byte per cell, background or foreground,
    // row by row; at most kComparMaskCells) to maskOut. 0, or a code above.
    int Unpack(std::uint8_t* maskOut, const std::uint8_t* engineTemplate);

    int minutiaCount = 0;
    int singularCount = 0;
    std::uint32_t totalLength = 0;
    int maskWidth = 0;
    int maskHeight = 0;
    std::uint8_t imageQuality = 0;   // byte 10
    int periodDivisor = 0;           // byte 11 + 24
    std::uint8_t patternFlags = 0;   // byte 12
    std::uint8_t scanLetter = 0;     // byte 13
    std::uint8_t kernelSize = 0;     // byte 17
    int imageWidth = 0;              // bytes 31..32
    int imageHeight = 0;             // bytes 33..34
    ComparMinutiaRecord minutiae[kComparUnpackMinutiae];
    ComparSingularRecord singular[kComparUnpackSingular];

private:
    int readHead(const std::uint8_t* t);
    int readSingular(const std::uint8_t* t);
    int readMinutiae(const std::uint8_t* t);
    int readRelations(const std::uint8_t* t);
    int readRidgeRelations(const std::uint8_t* t);
    int readMask(const std::uint8_t* t, std::uint8_t* maskOut);
};

}  // namespace dy6t
