#pragma once
// Image files from outside through the image reader, from memory as read()
// reads them: whatever a file claims, the reader gives an image of the size
// it states and of no more pixels than its bytes can hold (1,032 a byte at
// most), or refuses with its error. Each format's target takes only inputs
// that start as that format; the others would go to other libraries. An
// allocation far beyond what the input can hold stops the fuzzer through the
// memory limits in the target's .options file (scripts/fuzz).
#include <cstddef>
#include <cstdint>
#include <utility>

#include "imageio/imageio.h"

namespace fuzzinput {

// Reads `data` and checks the image (kept in `out` when given); false when
// the reader refuses it.
inline bool CheckImageRead(const std::uint8_t* data, std::size_t size, imageio::Image* out = nullptr) {
    try {
        imageio::Image image = imageio::decode(data, size, "input");
        const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        if (image.width < 1 || image.height < 1 || (image.channels != 1 && image.channels != 3) ||
            image.pixels.size() != pixels * static_cast<std::size_t>(image.channels) || pixels > 1032 * size)
            __builtin_trap();
        if (out) *out = std::move(image);
        return true;
    } catch (const imageio::Error&) {
        return false;
    }
}

}  // namespace fuzzinput
