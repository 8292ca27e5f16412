#pragma once
// The scans of a JPEG stream (a JPEG file, or a TIFF's JPEG tables and one of
// its strips or tiles): how many, and the bytes that truly code blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio::detail {

// Real encoders write a handful of scans: libjpeg's progressive script 6 for
// grey and 10 for colour, optimising encoders' searched scripts rarely more
// than 20. Spectral selection with successive approximation allows some 900
// in one file, and every scan costs libjpeg a pass over all the blocks of its
// components, however few bytes code it (one end-of-band run covers 32,767
// blocks): 64 scans bound a decode to 64 such passes.
inline constexpr std::uint64_t kMostJpegScans = 64;

// A Huffman table as libjpeg decodes with it: the largest code of each
// length (-1: none) and where that length's values start.
struct HuffmanTable {
    bool defined = false;
    std::int32_t maxcode[18] = {};
    std::int32_t valoffset[18] = {};
    std::uint8_t values[256] = {};
};

// A JPEG stream's scans. `bytes` counts every byte from each scan's header
// to the next marker; `coded` only those that libjpeg's Huffman decoder
// takes for the scans that code every block in at least one bit (sequential
// scans and progressive DC first scans), walked code by code as libjpeg
// decodes them: bytes it skips before a marker, fill bytes 0xFF (before a
// marker or inside a stuffed 0xFF 0x00), scans of AC coefficients (one
// end-of-band run covers 32,767 blocks), components left unscanned and
// scans of components already coded code no block. Every Huffman-coded
// file that codes a full-resolution component has at least a bit per 8 x 8
// block of the image there.
struct JpegScans {
    std::uint64_t count = 0, bytes = 0, coded = 0;
    bool arithmetic = false, frame = false;

    // Reads the segments of a stream (or of a TIFF's JPEG tables, then of a
    // strip that uses them) from after its start marker, which sets the
    // restart interval back to none as libjpeg does (tables carry over).
    void walk(const std::uint8_t* d, std::size_t n);

   private:
    struct Component {
        int id, h, v;
        bool coded = false;  // by an earlier scan that codes every block
    };
    std::vector<Component> components;
    std::uint32_t width = 0, height = 0;
    bool progressive = false;
    unsigned restartInterval = 0;
    HuffmanTable dcTables[4], acTables[4];

    void segment(std::uint8_t marker, const std::uint8_t* b, std::size_t n);
    std::uint64_t scan(const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* d, std::size_t from,
                       std::size_t n);
};

JpegScans jpegScans(const std::uint8_t* d, std::size_t n);

}  // namespace imageio::detail
