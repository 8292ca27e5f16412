#pragma once
// The extraction holder: runs the engine on one bitmap at a time. It checks
// the bitmap, maps a colour palette to grey, brings the image to 350 dpi,
// turns it top-down, runs the engine (once more with background noise when
// the image is flat) and writes the native payload: the finger head and the
// engine template. The caller's bitmap is only read.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/templates/ImageSizeAt500.h"

namespace dy6t {

// Holder codes.
constexpr int kHolderBadImageCount = -202;
constexpr int kHolderNotCreated = -204;
constexpr int kHolderMissing = -206;
constexpr int kHolderUnexpected = -208;
constexpr int kHolderBadBitmap = -210;
constexpr int kHolderTooLarge = -212;
constexpr int kHolderResolution = -214;
constexpr int kHolderFlat = -216;
constexpr int kHolderRunFailed = -218;
constexpr int kHolderNullEntry = -220;
constexpr int kHolderTemplateTooLarge = 0xFFFF;

constexpr int kHolderBufferBytes = 1024 * 1024;
constexpr int kMaxPayloadTemplate = 12288;
constexpr int kBitmapInfoHeaderBytes = 40;

// One bitmap: the device-independent bitmap (information header, 256-entry
// palette, pixel rows padded to 4 bytes) and the number of bytes readable
// at `dib`, which every read is checked against.
struct ImageInputEntry {
    std::uint32_t fingerCode = 1;
    const std::uint8_t* dib = nullptr;
    std::size_t dibBytes = 0;
};
struct ImageOutputEntry {
    std::uint32_t fingerCode = 0;
    std::uint8_t* payload = nullptr;  // room for 21 + 12288 bytes
};

class ExtractionHolder {
public:
    // Throws std::bad_alloc when the engine or the buffers cannot be had.
    ExtractionHolder();

    // Extracts `count` (1..10) images in turn; 0 or the first failure's code.
    int run(int count, const ImageInputEntry* in, ImageOutputEntry* out);

    Codex& engine() { return *engine_; }
    bool keepPlanes = true;

    // The current image after the last intake (top-down, rows of width bytes).
    const std::uint8_t* currentImage() const { return current_; }
    int currentWidth() const { return width_; }
    int currentHeight() const { return height_; }
    // The resolution the last intake read from its bitmap, per axis (0 before
    // any, or when the bitmap was refused before its resolution was read).
    int bitmapDpiX() const { return dpiX_; }
    int bitmapDpiY() const { return dpiY_; }

private:
    int runOne(const ImageInputEntry& in, ImageOutputEntry& out);
    int intake(const ImageInputEntry& in);

    std::unique_ptr<Codex> engine_;
    std::unique_ptr<std::uint8_t[]> a_, b_;
    std::uint8_t* current_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int dpiX_ = 0;
    int dpiY_ = 0;
};

// Scales a W x H image (rows of W bytes, read through the 256-entry `map`)
// by sx, sy into dst: width trunc(sx W) rounded down to a multiple of 4,
// height trunc(sy H), both returned. Bilinear in single precision, the last
// column copied from the source's last column.
void bilinearResize(int W, int H, const std::uint8_t* src, const std::uint8_t* map, float sx, float sy,
                    std::uint8_t* dst, int* outWidth, int* outHeight);
// A resized pixel's byte: the value clamped to 0..255, rounded half away from
// zero (as std::lround).
int roundResizedPixel(float value);

// When one grey value covers more than half of the image, every pixel of
// that value moves by -5..4 from a generator seeded 1101 on every call, so
// the same image always gets the same noise.
void addBackgroundNoise(std::uint8_t* pixels, int width, int height);

}  // namespace dy6t
