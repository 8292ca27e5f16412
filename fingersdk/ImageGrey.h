#pragma once
// 8-bit grey pixels of an image object, top row first, width x height bytes
// with the rows back to back. The grey image is made once per image object and
// kept in the object's grey cache until the image library marks the object
// stale; it is handed out as a locked byte array in a Variant.
#include <cstdint>

#include "platform/image_object.h"

// Largest grey image handed out (width x height bytes).
inline constexpr std::uint64_t kMaxGreyPixels = std::uint64_t{1} << 26;

// Width and the absolute height from the object's bitmap information; false
// (both 0) when there is none or the image is larger than kMaxGreyPixels.
bool greyImageSize(const platform::ImageRecord& image, int* width, int* height);

// True with *out holding a locked byte array of width x height grey pixels.
// False for an image without a bitmap header, with fewer than two rows, an
// unsupported bit count, or a bitmap or grey array that does not hold what its
// header announces; a failed call leaves no cached array behind.
bool getGreyPixels(platform::ImageRecord* image, platform::Variant* out);

// Ends one getGreyPixels: unlocks the array it handed out and empties *out.
// False when out holds no array.
bool releaseGreyPixels(platform::ImageRecord* image, platform::Variant* out);
