#pragma once
// Row forms of the ridge period stage's per-pixel rules.
#include <cstdint>

namespace dy6t {
namespace period {

// out[x] = smoothedClass(cls + x, stride, orientation[x]) clamped to the
// classes 3..12, for x0 <= x < x1; cls and orientation point at the row.
void smoothClassRow(const std::uint8_t* cls, int stride, const std::uint8_t* orientation, int x0, int x1,
                    std::uint8_t* out);

}  // namespace period
}  // namespace dy6t
