/*
 * Shared checks and helpers for the format readers. checkSize refuses empty or oversized
 * dimensions, and checkClaim builds on it by comparing the claimed pixels and decoded bytes with
 * what the file's bytes could code. rowBuffersFit and checkRowBuffers bound a decoder's per-row
 * memory, growTo extends pixel storage as rows decode, and greyWhenEveryPixelIs turns all-grey
 * colour into one channel. Products saturate through product(), so an overflowing claim reads as
 * too large.
 */
#include "imageio/reader_common.h"

namespace imageio::detail {

void checkSize(std::int64_t w, std::int64_t h, const std::string& path, std::uint64_t maxPixels) {
    if (w <= 0 || h <= 0) throw Error(path + ": unsupported image size");
    // The caller's maxPixels can only lower the cap, never raise it past kMostPixels.
    const std::uint64_t limit = std::min<std::uint64_t>(maxPixels, kMostPixels);
    if (product(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) > limit)
        throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image: more than the limit of " +
                    std::to_string(limit) + " pixels");
}

void checkClaim(const std::string& what, std::uint64_t maxPixels, std::int64_t w, std::int64_t h,
                std::size_t fileBytes, std::uint64_t pixelsPerByte, std::uint64_t decoded, Ratio ratio) {
    checkSize(w, h, what, maxPixels);
    // checkSize has already held w x h to at most kMostPixels, so this plain multiply cannot
    // overflow.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    // Cross-multiplied to compare decoded / fileBytes with num / den. For example, with kLzw
    // {32768, 12} a 12-byte file may decode to at most 32,768 bytes. The default ratio {0, 1} with
    // decoded 0 compares 0 > 0, so it never refuses.
    if (pixels > product(pixelsPerByte, fileBytes) || product(decoded, ratio.den) > product(ratio.num, fileBytes))
        throw Error(what + ": " + std::to_string(w) + " x " + std::to_string(h) + " image in " +
                    std::to_string(fileBytes) + " bytes: more than the file can hold");
}

bool rowBuffersFit(std::uint64_t w, std::uint64_t h, int channels, std::uint64_t rowBufferBytes) {
    // A 1 x 1 grey image still allows 2^24 bytes of buffers, because the larger of the two bounds
    // is used.
    return rowBufferBytes <= std::max(kMostRowBufferBytes, product(product(w, h), static_cast<std::uint64_t>(channels)));
}

void checkRowBuffers(const std::string& path, std::uint64_t w, std::uint64_t h, int channels,
                     std::uint64_t rowBufferBytes) {
    if (!rowBuffersFit(w, h, channels, rowBufferBytes))
        throw Error(path + ": " + std::to_string(w) + " x " + std::to_string(h) + " image whose rows take " +
                    std::to_string(rowBufferBytes) + " bytes to decode: more than the image needs");
}

void growTo(std::vector<std::uint8_t>& pixels, std::size_t bytes, std::size_t total) {
    if (bytes > pixels.capacity())
        pixels.reserve(std::min(total, std::max({bytes, 2 * pixels.capacity(), std::size_t{1} << 20})));
    if (bytes > pixels.size()) pixels.resize(bytes);
}

Image greyWhenEveryPixelIs(Image img) {
    // Pixels are taken three samples at a time. The first pixel whose samples differ returns the
    // image unchanged.
    for (std::size_t i = 0; i < img.pixels.size(); i += 3)
        if (img.pixels[i] != img.pixels[i + 1] || img.pixels[i + 1] != img.pixels[i + 2]) return img;
    return toGrey(img);
}

}  // namespace imageio::detail
