#pragma once
// A finger image's size at 500 dpi, the resolution every minutia is expressed
// at and every standard record states. The extraction sizes its write phase
// with it, and the engine's and the SDK's records state it, so that their
// minutiae and core lie on the image they describe. Header only: the SDK
// reaches the engine through its exports alone, yet must state the very size
// the engine states for the same image.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dy6t {

// What the standard minutiae records hold: positions in 14 bits, the image's
// sides in 16. A value beyond would be cut to its low bits and put the print
// or its image elsewhere: the writers refuse the record instead.
constexpr int kMaxRecordPosition = 16383;
constexpr int kMaxRecordSide = 65535;
inline bool recordHoldsPosition(std::int64_t v) { return v >= 0 && v <= kMaxRecordPosition; }
inline bool recordHoldsSide(std::int64_t v) { return v >= 0 && v <= kMaxRecordSide; }

// Whole pixels per metre written for a resolution in dpi (the resolution
// taken within 1..100000, so that nothing overflows).
inline std::int32_t pixelsPerMetre(int dpi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(dpi, 1, 100000) * 10000 / 254);
}

// The resolution the intake reads from a bitmap's pixels per metre:
// trunc(pixels per metre * 25.4 / 1000), so 19685 (500 dpi written as an
// integer) reads as 499.
inline int dpiOfPixelsPerMetre(std::int32_t pixelsPerMetre) {
    return static_cast<int>(std::trunc(double(pixelsPerMetre) * 25.4 / 1000.0));
}

// The resolution the intake reads from a bitmap written at `dpi`: the whole
// pixels per metre lose a fraction, so 500 reads as 499, 100 as 99 (refused)
// and 1001 as 1000 (taken).
inline int readBackDpi(int dpi) { return dpiOfPixelsPerMetre(pixelsPerMetre(dpi)); }

// `side` pixels at `dpi` (as read back, 100..1000) measured at 500 dpi:
// trunc(side x (500 / dpi)) with a single-precision factor, rounded down to a
// multiple of 4, as the engine lays out its 500-dpi planes.
// A resolution the intake never read (0 after a refused bitmap, or beyond
// its range) gives 0 or a size held within int, never an overflow.
inline int sideAt500(std::int64_t side, int dpi) {
    if (dpi < 1 || side < 1) return 0;
    const float at500 = static_cast<float>(side) * (500.0f / static_cast<float>(dpi));
    return static_cast<int>(std::min(at500, 2.0e9f)) / 4 * 4;
}

// Whether records of an image at `dpi` (as read back) state it as given:
// 500 dpi, which reads back as 499 (or 500 from 501).
inline bool isStatedAsGiven(int dpi) { return dpi == 499 || dpi == 500; }

// What a record made from an image at `dpi` (as read back) states for one of
// the image's sides. At 500 dpi the image's own side, which its minutiae
// already lie on: those records keep the bytes they always had.
inline int statedSide(int side, int dpi) { return isStatedAsGiven(dpi) ? side : sideAt500(side, dpi); }

}  // namespace dy6t
