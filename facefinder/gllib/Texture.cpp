/*
 * Holds RGB pixels with their size and resamples them by nearest neighbour. ByteCount is the size
 * check both constructors rely on: the pointer constructor copies that many bytes, and the vector
 * constructor requires exactly that many. resizeTexture steps through the source in 16.16 fixed
 * point and hands its buffer to the vector constructor.
 */
#include "facefinder/gllib/Texture.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "facefinder/gllib/Exception.h"

std::size_t Texture::ByteCount(int width, int height) {
    // A zero or negative side counts as no bytes instead of raising.
    if (width <= 0 || height <= 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Dividing the maximum by 3 and by h tests w x h x 3 for overflow without forming the product.
    if (w > std::numeric_limits<std::size_t>::max() / 3 / h)
        GLLIB_RAISE("Internal error: texture size too large.", "Texture::ByteCount");
    return w * h * 3;
}

Texture::Texture(int width, int height, const unsigned char* rgb) : width_(width), height_(height) {
    if (rgb && width > 0 && height > 0) pixels_.assign(rgb, rgb + ByteCount(width, height));
}

Texture::Texture(int width, int height, std::vector<unsigned char>&& rgb)
    : pixels_(std::move(rgb)), width_(width), height_(height) {
    if (pixels_.size() != ByteCount(width, height))
        GLLIB_RAISE("Internal error: pixel count does not match the texture size.", "Texture::Texture");
}

Texture::~Texture() = default;

void Texture::Clear() {
    pixels_.clear();
    // shrink_to_fit asks for the memory back, not only an empty vector.
    pixels_.shrink_to_fit();
    width_ = 0;
    height_ = 0;
}

Texture resizeTexture(const Texture& source, int newWidth, int newHeight) {
    if (source.Empty() || newWidth <= 0 || newHeight <= 0) return Texture();
    std::vector<unsigned char> pixels(Texture::ByteCount(newWidth, newHeight));
    // Source sizes up to 2^31 shifted by 16 need 64 bits.
    const std::int64_t xStep = (static_cast<std::int64_t>(source.Width()) << 16) / newWidth;
    const std::int64_t yStep = (static_cast<std::int64_t>(source.Height()) << 16) / newHeight;
    const std::size_t sourceRow = static_cast<std::size_t>(source.Width()) * 3;
    const unsigned char* src = source.Pixels();
    unsigned char* dst = pixels.data();
    std::int64_t y = 0;
    for (int j = 0; j < newHeight; ++j, y += yStep) {
        const unsigned char* row = src + static_cast<std::size_t>(y >> 16) * sourceRow;
        std::int64_t x = 0;
        // Example: 4 wide to 3 wide gives xStep = (4 << 16) / 3 = 87381, and x >> 16 picks columns
        // 0, 1, 2. Because the step is rounded down, the last index stays below the source width.
        for (int i = 0; i < newWidth; ++i, x += xStep) {
            std::memcpy(dst, row + static_cast<std::size_t>(x >> 16) * 3, 3);
            dst += 3;
        }
    }
    return Texture(newWidth, newHeight, std::move(pixels));
}
