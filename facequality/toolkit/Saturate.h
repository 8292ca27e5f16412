#pragma once
// Conversions from float that must be defined for every input, NaN and
// infinities included: the C++ float-to-integer conversion is undefined outside
// the target's range, and callers hand us whatever they measured.
#include <cmath>
#include <cstdint>

namespace OMRA {

// Largest magnitude an eye coordinate keeps. Every integer up to 2^24 is exact
// in a float, and sums, eye distances and face boxes derived from coordinates
// of this size stay far inside int.
constexpr float kEyeCoordinateLimit = 16777216.0f;

// A caller's eye coordinate as the int the checks work with: truncated toward
// zero, NaN becomes 0 (which every eye check rejects) and magnitudes saturate
// at kEyeCoordinateLimit.
inline int EyeCoordinateToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v > kEyeCoordinateLimit) v = kEyeCoordinateLimit;
    if (v < -kEyeCoordinateLimit) v = -kEyeCoordinateLimit;
    return static_cast<int>(v);
}

// The low 8 bits of the value truncated toward zero, as a byte store of a
// float has always produced (300.7 -> 44, -1.2 -> 255). Scores were calibrated
// on this wrap-around, so it is kept; only its undefined corners are fixed:
// NaN and infinities give 0, and a magnitude of 2^31 or more gives 0 as well,
// which is the true low byte there (such floats are multiples of 256).
inline unsigned char LowByteOfTrunc(float v) {
    if (!(std::fabs(v) < 2147483648.0f)) return 0;
    const auto i = static_cast<std::int64_t>(v);
    return static_cast<unsigned char>(static_cast<std::uint64_t>(i) & 0xffu);
}

// Truncation toward zero that saturates at the ends of int; NaN gives 0.
inline int TruncToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace OMRA
