// Image objects whose bitmap header, palette and pixel bytes disagree: the grey
// conversion must refuse them or read only what is there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingersdk/ImageGrey.h"

namespace {

// Reads up to n bytes little-endian, moving data and size past them; input that runs out leaves
// the high bytes zero, so bytes 0x34 0x12 give 0x1234 and a lone 0x34 gives 0x34.
std::uint32_t take(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && size > 0; ++i, ++data, --size) v |= static_cast<std::uint32_t>(*data) << (8 * i);
    return v;
}

// Reads every handed-out byte, so that a short array shows under the sanitizer.
void consume(platform::ImageRecord& image) {
    platform::Variant out;
    if (!getGreyPixels(&image, &out)) {
        // A refusal must leave no array behind, in the image's cache or in out.
        if (platform::variantHoldsArray(image.greyCache) || platform::variantHoldsArray(out)) __builtin_trap();
        return;
    }
    int w = 0, h = 0;
    if (!greyImageSize(image, &w, &h)) __builtin_trap();
    // Widened to 64 bits before multiplying, so a width and height of 32,767 give 1,073,676,289
    // without wrapping.
    const std::uint64_t count = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (platform::safeArrayElementCount(out.array) != count) __builtin_trap();
    const auto* p = static_cast<const volatile std::uint8_t*>(out.array->data);
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < count; ++i) sum += p[i];
    (void)sum;
    releaseGreyPixels(&image, &out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kBitCounts[8] = {1, 4, 8, 15, 16, 24, 32, 8};
    const std::uint32_t flags = take(data, size, 1);
    platform::BitmapInfoHeader h;
    h.width = static_cast<std::int16_t>(take(data, size, 2));
    h.height = static_cast<std::int16_t>(take(data, size, 2));
    // Flag 0x10 keeps the height's sign but makes it extreme, so the header claims far more rows
    // than the bytes hold.
    if (flags & 0x10) h.height = h.height < 0 ? INT32_MIN : INT32_MAX;
    h.bitCount = static_cast<std::uint16_t>(kBitCounts[flags & 7]);
    h.clrUsed = take(data, size, 2) & 0x1FF;
    // Flag 8 drops the palette; otherwise a count of 0 or past 256 reads 256 entries, so clrUsed
    // 300 still yields 256.
    const std::uint32_t paletteEntries = (flags & 8) ? 0 : (h.clrUsed == 0 || h.clrUsed > 256 ? 256 : h.clrUsed);
    std::vector<platform::RgbQuad> palette(paletteEntries);
    for (auto& q : palette) {
        q.blue = static_cast<std::uint8_t>(take(data, size, 1));
        q.green = q.red = q.blue;
    }
    const std::uint32_t ownGrey = (flags & 0x20) ? take(data, size, 2) : 0;
    std::vector<std::uint8_t> bits(data, data + size);

    platform::ImageRecord image(h, bits, palette);
    if (ownGrey) image.setGreyPixels(bits.data(), static_cast<std::uint32_t>(std::min<std::size_t>(ownGrey, bits.size())));
    consume(image);
    consume(image);
    // The third pass comes after markChanged, following two passes on the same unchanged image.
    image.markChanged();
    consume(image);
    return 0;
}
