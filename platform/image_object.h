#pragma once
// The image record of the SDK family's image library, as far as the fingerprint
// SDK sees it: a device-independent bitmap (information header, palette, pixel
// rows), the library's own grey pixels when it has them, a grey cache that the
// SDK fills, two further derived values and a stale flag the library raises
// when the picture changes.
//
// The record owns its bitmap and every array its variants hold. The public
// fields are what readers use; the constructors keep them consistent (bitsSize
// is the byte size behind `bits`, the palette holds paletteEntries() entries).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ole_variant.h"

namespace platform {

struct BitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: rows stored bottom-up; negative: top-down
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;  // palette entries; 0 means the full 2^bitCount for <= 8 bits
    std::uint32_t clrImportant = 0;
};

struct RgbQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
};

enum class RowOrder { BottomUp, TopDown };

// Bytes from one stored row to the next: whole 32-bit words.
std::uint64_t bitmapRowStride(std::int64_t width, int bitCount);

class ImageRecord {
public:
    // An empty record: no bitmap at all.
    ImageRecord();
    // From 8-bit pixels, rows top to bottom without padding. channels 1 (grey)
    // gives an 8-bit bitmap with a 256-step grey palette; channels 3
    // (interleaved red, green, blue) a 24-bit bitmap, or a 32-bit one when
    // bitCount is 32. Throws std::invalid_argument on a size or form it cannot
    // hold.
    ImageRecord(const std::uint8_t* pixels, int width, int height, int channels,
                RowOrder order = RowOrder::BottomUp, int bitCount = 0);
    // A bitmap taken as it is, for any bit count and palette; no header means a
    // record without a bitmap. Throws std::invalid_argument when the palette
    // has fewer entries than the header announces.
    ImageRecord(std::optional<BitmapInfoHeader> header, std::vector<std::uint8_t> bits,
                std::vector<RgbQuad> palette = {});
    // A bitmap as a host holds it: width x |height| pixels in rows `stride`
    // bytes apart (0: the bitmap's own stride), stored bottom-up for a
    // positive height and top-down for a negative one; bitCount 8 (indices
    // into `palette`, 256 entries, or grey levels when it is null), 24 (blue,
    // green, red) or 32 (blue, green, red, unused). The rows are copied.
    // Throws std::invalid_argument on a form or size it cannot hold.
    static std::unique_ptr<ImageRecord> fromBitmap(const std::uint8_t* rows, int width, int height, int bitCount,
                                                   std::size_t stride, const RgbQuad* palette);
    ~ImageRecord();
    ImageRecord(const ImageRecord&) = delete;
    ImageRecord& operator=(const ImageRecord&) = delete;

    // Gives the record grey pixels of its own, as the library does for images
    // it decoded to grey; `count` bytes are copied into a new byte array.
    void setGreyPixels(const std::uint8_t* grey, std::uint32_t count);
    // The library's own write access to its pixel rows; whoever changes them
    // calls markChanged() afterwards, as the library does.
    std::uint8_t* bitmapData() { return bitsStore_.empty() ? nullptr : bitsStore_.data(); }
    void markChanged() { stale = 1; }
    // Drops the grey cache and the other values derived from the picture,
    // whatever locks readers left on their arrays, and lowers the stale flag:
    // what a reader does with a stale record, and what goes with a record.
    void dropDerived();

    // Palette entries the bitmap may index: clrUsed, or 2^bitCount when it
    // is 0; never more than 256 and 0 for bitmaps without a palette.
    std::uint32_t paletteEntries() const;

    Variant greyCache;    // written by the SDK: its grey conversion
    Variant greyPixels;   // the library's own grey pixels, when it has them
    Variant derivedA;     // further forms the library derives from the picture;
    Variant derivedB;     // they are void once it changes
    const std::uint8_t* bits = nullptr;
    std::size_t bitsSize = 0;
    const BitmapInfoHeader* info = nullptr;
    const RgbQuad* palette = nullptr;
    std::int32_t stale = 0;

private:
    std::optional<BitmapInfoHeader> header_;
    std::vector<std::uint8_t> bitsStore_;
    std::vector<RgbQuad> paletteStore_;
};

}  // namespace platform
