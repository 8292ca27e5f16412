/*
 * Builds in-memory bitmaps (header, rows padded to four bytes, grey palette for 8 bits) and owns
 * the derived Variant arrays kept with them. A record can come from packed 1- or 3-channel pixels,
 * from existing bitmap rows with any stride, or from ready-made parts. Each way sets the public
 * pointers info, bits and palette into the record's own stores. dropDerived, also run by the
 * destructor, releases the derived arrays and clears every lock left on them first.
 */
#include "platform/image_object.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

// The record owns its arrays: whatever locks were left on them by readers that
// never released, they go with the record.
void discard(Variant& value) {
    if (variantHoldsArray(value)) {
        while (safeArrayUnlock(value.array) == OleResult::Ok) {
        }
    }
    variantClear(&value);
}

}  // namespace

std::uint64_t bitmapRowStride(std::int64_t width, int bitCount) {
    if (width <= 0 || bitCount <= 0) return 0;
    std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount);
    // Rows round up to whole 32-bit words; for example, width 5 at 24 bits is 120 bits, which
    // gives 16 bytes.
    return ((bits + 31) / 32) * 4;
}

ImageRecord::ImageRecord() = default;

ImageRecord::ImageRecord(const std::uint8_t* pixels, int width, int height, int channels, RowOrder order,
                         int bitCount) {
    if (!pixels || width <= 0 || height <= 0) throw std::invalid_argument("image record: no pixels or empty size");
    if (channels == 1) {
        // A bitCount of 0 picks the default for the channel count.
        if (bitCount == 0) bitCount = 8;
        if (bitCount != 8) throw std::invalid_argument("image record: grey pixels make 8-bit bitmaps only");
    } else if (channels == 3) {
        if (bitCount == 0) bitCount = 24;
        if (bitCount != 24 && bitCount != 32)
            throw std::invalid_argument("image record: colour pixels make 24- or 32-bit bitmaps only");
    } else {
        throw std::invalid_argument("image record: channels must be 1 or 3");
    }
    const std::uint64_t stride = bitmapRowStride(width, bitCount);
    const std::uint64_t total = stride * static_cast<std::uint64_t>(height);
    // The size must fit the header's 32-bit sizeImage.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("image record: bitmap too large");

    BitmapInfoHeader h;
    h.width = width;
    // A negative height marks rows stored top row first.
    h.height = order == RowOrder::TopDown ? -height : height;
    h.bitCount = static_cast<std::uint16_t>(bitCount);
    h.sizeImage = static_cast<std::uint32_t>(total);
    h.clrUsed = channels == 1 ? 256 : 0;
    header_ = h;

    bitsStore_.assign(static_cast<std::size_t>(total), 0);
    const int bytesPerPixel = bitCount / 8;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = pixels + static_cast<std::size_t>(y) * width * channels;
        // Input pixels are always top row first; order only chooses the storage layout. For
        // example, with height 3 bottom-up, source row 0 goes to stored row 2.
        const int stored = order == RowOrder::TopDown ? y : height - 1 - y;
        std::uint8_t* dst = bitsStore_.data() + static_cast<std::size_t>(stored) * stride;
        // For 32 bits, the fourth byte stays 0 from the zero fill, as does the row padding.
        for (int x = 0; x < width; ++x, src += channels, dst += bytesPerPixel) {
            if (channels == 1) {
                dst[0] = src[0];
            } else {
                dst[0] = src[2];  // bitmaps keep blue first
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
    }
    if (channels == 1) {
        paletteStore_.resize(256);
        for (int i = 0; i < 256; ++i) {
            auto v = static_cast<std::uint8_t>(i);
            paletteStore_[i] = RgbQuad{v, v, v, 0};
        }
    }
    // These pointers point into this record's own members and stay valid only while the stores are
    // unchanged.
    info = &*header_;
    bits = bitsStore_.data();
    bitsSize = bitsStore_.size();
    palette = paletteStore_.empty() ? nullptr : paletteStore_.data();
}

ImageRecord::ImageRecord(std::optional<BitmapInfoHeader> header, std::vector<std::uint8_t> bitsIn,
                         std::vector<RgbQuad> paletteIn)
    : header_(std::move(header)), bitsStore_(std::move(bitsIn)), paletteStore_(std::move(paletteIn)) {
    // info must be set before paletteEntries runs, since it reads the header through it; otherwise
    // it reports 0.
    if (header_) info = &*header_;
    if (!paletteStore_.empty() && paletteStore_.size() < paletteEntries())
        throw std::invalid_argument("image record: palette shorter than the header announces");
    // Empty bits give a null pointer, not a pointer to an empty buffer.
    bits = bitsStore_.empty() ? nullptr : bitsStore_.data();
    bitsSize = bitsStore_.size();
    palette = paletteStore_.empty() ? nullptr : paletteStore_.data();
}

std::unique_ptr<ImageRecord> ImageRecord::fromBitmap(const std::uint8_t* rows, int width, int height, int bitCount,
                                                     std::size_t stride, const RgbQuad* palette) {
    // INT_MIN is refused because negating it would overflow. The height's sign is kept as given.
    if (!rows || width <= 0 || height == 0 || height == std::numeric_limits<int>::min())
        throw std::invalid_argument("image record: no pixels or empty size");
    if (bitCount != 8 && bitCount != 24 && bitCount != 32)
        throw std::invalid_argument("image record: bitmaps of 8, 24 or 32 bits only");
    const std::uint64_t rowCount = static_cast<std::uint64_t>(height < 0 ? -height : height);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount / 8);
    const std::uint64_t ownStride = bitmapRowStride(width, bitCount);
    const std::uint64_t total = ownStride * rowCount;
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("image record: bitmap too large");
    // A stride of 0 means the rows are already padded like the record's own rows.
    if (stride == 0) stride = static_cast<std::size_t>(ownStride);
    if (stride < rowBytes) throw std::invalid_argument("image record: rows shorter than their pixels");

    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<std::uint16_t>(bitCount);
    h.sizeImage = static_cast<std::uint32_t>(total);
    h.clrUsed = bitCount == 8 ? 256 : 0;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(total), 0);
    // Rows are copied in the order given; each row's padding stays zero.
    for (std::uint64_t y = 0; y < rowCount; ++y)
        std::memcpy(bits.data() + y * ownStride, rows + y * stride, static_cast<std::size_t>(rowBytes));
    std::vector<RgbQuad> entries;
    if (bitCount == 8) {
        entries.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            // A given palette is read for all 256 entries.
            entries[i] = palette ? palette[i] : RgbQuad{v, v, v, 0};
        }
    }
    return std::make_unique<ImageRecord>(h, std::move(bits), std::move(entries));
}

ImageRecord::~ImageRecord() { dropDerived(); }

void ImageRecord::dropDerived() {
    discard(greyCache);
    discard(greyPixels);
    discard(derivedA);
    discard(derivedB);
    stale = 0;
}

void ImageRecord::setGreyPixels(const std::uint8_t* grey, std::uint32_t count) {
    // The new array is made before the old one is dropped, so a failed allocation leaves
    // greyPixels unchanged.
    SafeArray* array = safeArrayCreateBytes(0, count);
    if (!array) throw std::bad_alloc();
    // A count of 0 never reads grey.
    if (count > 0) std::memcpy(array->data, grey, count);
    discard(greyPixels);
    greyPixels.vt = kVtArray | kVtUi1;
    greyPixels.array = array;
}

std::uint32_t ImageRecord::paletteEntries() const {
    if (!info || info->bitCount == 0 || info->bitCount > 8) return 0;
    const std::uint32_t full = 1u << info->bitCount;
    // A clrUsed of 0 or above the full size means the full table, for example 256 entries at 8
    // bits.
    if (info->clrUsed == 0 || info->clrUsed > full) return full;
    return info->clrUsed;
}

}  // namespace platform
