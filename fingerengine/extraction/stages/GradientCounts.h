#pragma once
// The sampled magnitude histogram of the directional gradient stage over a
// whole image.
#include <cstdint>

namespace dy6t {
namespace gradients {

// countSampledRow over the odd rows 1, 3, ... below h - 1 of a w x h grey
// image, added to counts.
void countSampledImage(const std::uint8_t* grey, int w, int h, int counts[256]);

}  // namespace gradients
}  // namespace dy6t
