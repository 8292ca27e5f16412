#pragma once
// Integer arithmetic shared by every part of the extraction engine.
//
// Two operations look alike and must never be mixed up:
//   - `/` on int is C++ division, which truncates toward zero (-7 / 2 == -3);
//   - `asr` is an arithmetic right shift, which rounds toward minus infinity
//     (asr(-7, 1) == -4).
// Where the engine shifts a value that can be negative it calls `asr`, so the
// rounding never depends on how a compiler treats `>>` on negative numbers.
#include <cstddef>
#include <cstdint>

namespace dy6t {

// Arithmetic right shift: floor(v / 2^n) for every v, n in 0..62 (asr32:
// n in 0..31).
constexpr std::int64_t asr(std::int64_t v, int n) {
    return v >= 0 ? (v >> n) : ~((~v) >> n);
}
constexpr int asr32(int v, int n) { return v >= 0 ? v >> n : ~(~v >> n); }

// Q13 products (8192 = 1.0) are rounded half away from zero:
// (p + 4096) >> 13 for p >= 0 and -((4096 - p) >> 13) below.
constexpr int q13Round(std::int64_t p) {
    return p >= 0 ? static_cast<int>((p + 4096) >> 13) : -static_cast<int>((4096 - p) >> 13);
}

// Whole degrees into 0..359; negative angles count up from 360. Most angles
// are already in range or one turn below it, which needs no division.
constexpr int normaliseAngle(int a) {
    if (static_cast<unsigned>(a) < 360u) return a;
    if (a < 0 && a >= -360) return a + 360;
    return a >= 0 ? a % 360 : 359 - ((-(a + 1)) % 360);
}

// A table index that comes from data is clamped to the table, never trusted.
constexpr int clampIndex(int i, int size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); }

constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Cursors are raw byte pointers that the visitors and walkers move over planes.
// A walk may carry them past a plane's edge (they are only read while inside),
// and cursors a stage does not use stay null, so they are moved by address
// arithmetic, which is defined for every value, rather than by pointer
// arithmetic, which is not.
inline std::uint8_t* cursorAdvance(std::uint8_t* p, std::ptrdiff_t n) {
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) +
                                           static_cast<std::uintptr_t>(n));
}

}  // namespace dy6t
