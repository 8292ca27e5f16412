#include "fingersdk/ImageGrey.h"

#include <cstring>

using platform::ImageRecord;
using platform::SafeArray;
using platform::Variant;

namespace {

constexpr platform::VarType kByteArray = platform::kVtArray | platform::kVtUi1;

bool isByteArray(const Variant& value) {
    return value.vt == kByteArray && value.array && value.array->elementSize == 1;
}

void handOut(Variant& cache, Variant* out) {
    platform::safeArrayLock(cache.array);
    *out = cache;
}

int bytesPerPixel(int bitCount) {
    switch (bitCount) {
    case 8: return 1;
    case 15: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// The luminance weights in 16.16 fixed point; they add up to 1.0 exactly, so
// equal red, green and blue give back the same grey.
constexpr std::uint32_t kRed = 19595, kGreen = 38470, kBlue = 7471;

inline std::uint8_t grey(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((r * kRed + g * kGreen + b * kBlue) >> 16);
}

// Converts the bitmap; false for a palette index past the palette.
bool convertBitmap(const ImageRecord& image, std::uint64_t width, std::uint64_t height, std::uint64_t stride,
                   std::uint8_t* dst) {
    const int bitCount = image.info->bitCount;
    const bool topDown = image.info->height < 0;

    std::uint8_t lut[256] = {};
    std::uint32_t entries = 0;
    if (bitCount == 8) {
        entries = image.info->clrUsed == 0 || image.info->clrUsed > 256 ? 256 : image.info->clrUsed;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const platform::RgbQuad& q = image.palette[i];
            lut[i] = grey(q.red, q.green, q.blue);
        }
    }

    for (std::uint64_t k = 0; k < height; ++k) {
        const std::uint8_t* src = image.bits + k * stride;
        std::uint8_t* row = dst + (topDown ? k : height - 1 - k) * width;
        switch (bitCount) {
        case 8:
            for (std::uint64_t x = 0; x < width; ++x) {
                if (src[x] >= entries) return false;
                row[x] = lut[src[x]];
            }
            break;
        case 15:
        case 16:
            for (std::uint64_t x = 0; x < width; ++x, src += 2) {
                const std::uint32_t p = static_cast<std::uint32_t>(src[0]) | static_cast<std::uint32_t>(src[1]) << 8;
                // Five bits a channel, so each weight is the 8-bit one times 8.
                const std::uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                row[x] = static_cast<std::uint8_t>((r * (kRed * 8) + g * (kGreen * 8) + b * (kBlue * 8)) >> 16);
            }
            break;
        case 24:
            for (std::uint64_t x = 0; x < width; ++x, src += 3) row[x] = grey(src[2], src[1], src[0]);
            break;
        case 32:
            for (std::uint64_t x = 0; x < width; ++x, src += 4) row[x] = grey(src[2], src[1], src[0]);
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

bool greyImageSize(const ImageRecord& image, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!image.info) return false;
    const std::int64_t w = image.info->width;
    std::int64_t h = image.info->height;
    if (h < 0) h = -h;
    // A height of INT_MIN has no int absolute value; with width 0 the product
    // alone would let it through.
    if (w < 0 || h > INT32_MAX || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxGreyPixels)
        return false;
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
    return true;
}

bool getGreyPixels(ImageRecord* image, Variant* out) {
    if (!image || !out) return false;
    // Everything derived from the picture is void once the library marks the
    // record stale, whoever still holds a lock on it.
    if (image->stale) image->dropDerived();

    int w = 0, h = 0;
    const bool sized = greyImageSize(*image, &w, &h);
    const std::uint64_t width = static_cast<std::uint64_t>(w), height = static_cast<std::uint64_t>(h);
    const std::uint64_t count = width * height;

    Variant& cache = image->greyCache;
    if (platform::variantHoldsArray(cache)) {
        // A cache that no longer matches the header would let callers read
        // past it; it is rebuilt, unless someone still holds it.
        if (sized && isByteArray(cache) && platform::safeArrayElementCount(cache.array) == count && count > 0) {
            handOut(cache, out);
            return true;
        }
        if (cache.array->locks > 0) return false;
        platform::variantClear(&cache);
    }

    if (!sized || width < 1 || height < 2) return false;

    // Every length is checked before the cache is made, so a refused image
    // leaves nothing behind and a lying header allocates nothing.
    const Variant& own = image->greyPixels;
    const bool fromOwnGrey = platform::variantHoldsArray(own);
    std::uint64_t stride = 0;
    if (fromOwnGrey) {
        if (!isByteArray(own) || platform::safeArrayElementCount(own.array) < count) return false;
    } else {
        const int bpp = bytesPerPixel(image->info->bitCount);
        if (bpp == 0 || !image->bits) return false;
        stride = (width * static_cast<std::uint64_t>(bpp) + 3) / 4 * 4;
        if (stride > image->bitsSize || height > image->bitsSize / stride) return false;
        if (image->info->bitCount == 8 && !image->palette) return false;
    }

    SafeArray* array = platform::safeArrayCreateBytes(0, static_cast<std::uint32_t>(count));
    if (!array) return false;
    void* data = nullptr;
    platform::safeArrayAccessData(array, &data);
    auto* dst = static_cast<std::uint8_t*>(data);

    bool ok = true;
    if (fromOwnGrey) {
        void* src = nullptr;
        platform::safeArrayAccessData(own.array, &src);
        std::memcpy(dst, src, static_cast<std::size_t>(count));
        platform::safeArrayUnaccessData(own.array);
    } else {
        ok = convertBitmap(*image, width, height, stride, dst);
    }
    platform::safeArrayUnaccessData(array);
    if (!ok) {
        platform::safeArrayDestroy(array);
        return false;
    }
    cache.vt = kByteArray;
    cache.array = array;
    handOut(cache, out);
    return true;
}

bool releaseGreyPixels(ImageRecord* image, Variant* out) {
    if (!out || !platform::variantHoldsArray(*out)) return false;
    // One lock was taken per hand-out, so one is given back. An array that is
    // no longer the cache was dropped when the record went stale: not touched.
    if (image && platform::variantHoldsArray(image->greyCache) && out->array == image->greyCache.array)
        platform::safeArrayUnlock(out->array);
    platform::variantInit(out);
    return true;
}
