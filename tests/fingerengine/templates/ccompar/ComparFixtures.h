#pragma once
// Payloads for the CCompar tests: small synthetic ones whose every section is
// written here field by field, and real ones extracted from suite images.
#include <cstdint>
#include <vector>

namespace compar_test {

constexpr int kPayloadBytes = 16376;

// Little-endian bit stream, least significant bit first.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bit = 0;
    void put(std::uint64_t value, int width);
    // Pads to a whole byte count (the consumed-bytes rule of the reader).
    std::vector<std::uint8_t> done() const { return bytes; }
};

struct SynthMinutia {
    int x = 0, y = 0;
    int type = 1;  // 1 ridge end, 0 junction
    int value = 0;
    int qualityByte = 40;
    int direction = 0;
    // Neighbour slots as written: (code, flag, neighbour index); code 0 empty.
    struct Slot {
        int code = 0, flag = 0, neighbour = 0;
    };
    std::vector<Slot> slots;  // up to the minutia's slot count
};

struct SynthPoint {
    int x = 0, y = 0, kind = 2, strength = 40, quality = 20, direction = 0;
};

struct Synth {
    std::vector<SynthMinutia> minutiae;
    std::vector<SynthPoint> points;
    int kernel = 5;
    int scan = 'F';
    int format = 'I';
    int spacing = 8;      // byte 11
    int quality = 50;     // byte 10
    int width = 160, height = 120;
    int widthX = 9, widthY = 9, widthValue = 4;  // minutia field widths
    int minutiaPad = 0;   // extra bytes after the minutia records
    int ridgePad = 0;
    int offsetWidthOverride = -1;  // written offset width (-1: from the data)
    int baseOverride = -1;
    std::vector<std::uint8_t> mask;     // raw mask section; empty: all inside
    bool noMask = false;                // a mask section of 0 bytes
    std::vector<std::uint8_t> fourth;   // raw section 4
    int lengthOverride = 0;             // template size word when not 0
    std::vector<std::uint8_t> build() const;  // a kPayloadBytes buffer
};

// A mask section (width, height, runs) of a grid filled with one state.
std::vector<std::uint8_t> plainMask(int gridW, int gridH);

// Payloads extracted from a few suite images (built once).
const std::vector<std::vector<std::uint8_t>>& suitePayloads();

}  // namespace compar_test
