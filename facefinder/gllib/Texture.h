#pragma once
// RGB pixels in memory: 3 bytes a pixel, rows of width x 3 bytes without
// padding, top row first.
#include <cstddef>
#include <vector>

class Texture {
public:
    Texture() = default;
    // Copies the pixels when they are given and both sizes are positive;
    // otherwise the texture is empty with the sizes recorded.
    Texture(int width, int height, const unsigned char* rgb);
    // Takes the pixels over; they must hold ByteCount(width, height) bytes.
    Texture(int width, int height, std::vector<unsigned char>&& rgb);
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;
    virtual ~Texture();

    virtual void Clear();

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return pixels_.empty(); }
    const unsigned char* Pixels() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    unsigned char* Pixels() { return pixels_.empty() ? nullptr : pixels_.data(); }

    // Bytes of a width x height RGB image; sizes whose product does not fit
    // raise Exception.
    static std::size_t ByteCount(int width, int height);

private:
    std::vector<unsigned char> pixels_;
    int width_ = 0;
    int height_ = 0;
};

// Nearest-neighbour resampling; an empty texture when the source is empty or a
// size is not positive.
Texture resizeTexture(const Texture& source, int newWidth, int newHeight);
