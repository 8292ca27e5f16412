#pragma once
// What the extraction holder hands the engine's run for one image, and the
// integrity sum both sides compute over its pixels.
#include <cstdint>

namespace dy6t {

#pragma pack(push, 1)
struct RunRequest {
    std::uint16_t reserved0 = 0;
    std::uint16_t rotation = 0;  // degrees
    std::uint8_t scanLetter = 'F';
    std::uint8_t fingerCode = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t inputResolution = 500;
    std::uint16_t workingResolution = 350;
    std::uint8_t kernelSize = 17;
    std::uint8_t reserved15 = 0;
    const std::uint8_t* pixels = nullptr;  // top-down rows of `width` bytes
    std::uint16_t integritySum = 0;
};
#pragma pack(pop)

// Run results.
constexpr int kRunOutOfMemory = -1;
constexpr int kRunImageTooLarge = -2;
constexpr int kRunImageTooSmall = -3;
constexpr int kRunImageFlat = -4;
constexpr int kRunIntegrity = -9;

// The 16-bit sum of every pixel of a width x height image (rows of `width`
// bytes): any changed pixel changes it unless changes cancel out mod 65536.
std::uint16_t integritySum(const std::uint8_t* pixels, int width, int height);

// The cells of the foreground mask: cell (cx, cy) of a width3 x height3 grid
// covers 4 x 4 flags of a width1 x height1 level from (4 cx, 4 cy), shifted
// back to end at the level's edge, and is 1 when more of its flags lack both
// `bad` bits than have one.
void maskCells(const std::uint8_t* flags, int width1, int height1, std::uint8_t bad, int width3, int height3,
               std::uint8_t* cells);

}  // namespace dy6t
