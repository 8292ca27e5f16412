#pragma once
// The images the exported calls take (finder, fitter, renderers): pixels
// given, both sides at least 1, and no more than kMaxImagePixels pixels. The
// library trusts a buffer to hold what its size claims, so a size is the only
// thing it can check; the cap is checked before any pixel is read or written.
namespace Halvern {

// 2^26 pixels (8192 x 8192, or any other shape of that many). Within it
// every byte count and pixel index the library forms from a size (an RGB
// texture's 3 bytes a pixel included) stays far inside int, and the work
// buffers made from the image within a few hundred megabytes; a claimed
// 20000 x 20000 or INT_MAX x 1 image is refused instead of trusted.
constexpr long long kMaxImagePixels = 1LL << 26;

inline bool UsableImage(const void* pixels, int width, int height) {
    return pixels != nullptr && width > 0 && height > 0 &&
           static_cast<long long>(width) * height <= kMaxImagePixels;
}

}  // namespace Halvern
