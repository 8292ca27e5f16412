/*
 * Tests of ImageRecord, which turns caller pixels into a bitmap header, row bytes and, for grey, a
 * palette, or takes a header, bits and palette given directly. They check row padding, byte order
 * and row direction, the inputs refused with std::invalid_argument, and that the arrays held in
 * the record's variants are replaced even while locked.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image_object.h"

namespace {

using namespace platform;

// 5 x 2 grey: rows padded to 8 bytes; bottom-up keeps the top row last.
TEST(ImageRecord, GreyPixelsMakeAn8BitBitmap) {
    const std::uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
        ImageRecord r(px, 5, 2, 1, order);
        ASSERT_NE(r.info, nullptr);
        EXPECT_EQ(r.info->bitCount, 8);
        EXPECT_EQ(r.info->width, 5);
        // Row order shows as the sign of the height: positive for bottom-up, negative for
        // top-down.
        EXPECT_EQ(r.info->height, order == RowOrder::BottomUp ? 2 : -2);
        // Each 5-byte row pads to the next multiple of 4, which is 8 bytes, so two rows take 16.
        EXPECT_EQ(r.bitsSize, 16u);
        // Grey gets a full 256-entry palette in which entry n is (n, n, n), as entry 200 shows.
        EXPECT_EQ(r.paletteEntries(), 256u);
        ASSERT_NE(r.palette, nullptr);
        EXPECT_EQ(r.palette[200].red, 200);
        EXPECT_EQ(r.palette[200].green, 200);
        EXPECT_EQ(r.palette[200].blue, 200);
        // Bottom-up stores the last image row first, so the top row starts at byte 8; top-down
        // keeps it at byte 0.
        const std::uint8_t* top = r.bits + (order == RowOrder::BottomUp ? 8 : 0);
        const std::uint8_t* bottom = r.bits + (order == RowOrder::BottomUp ? 0 : 8);
        EXPECT_EQ(std::vector<std::uint8_t>(top, top + 5), std::vector<std::uint8_t>({1, 2, 3, 4, 5}));
        EXPECT_EQ(std::vector<std::uint8_t>(bottom, bottom + 5), std::vector<std::uint8_t>({6, 7, 8, 9, 10}));
    }
}

// Colour pixels are stored blue first; 24-bit rows pad to whole words, 32-bit
// pixels carry a fourth byte.
TEST(ImageRecord, ColourPixelsMake24And32BitBitmaps) {
    const std::uint8_t px[] = {10, 20, 30, 40, 50, 60};  // 1 x 2, red green blue
    ImageRecord r24(px, 1, 2, 3);
    EXPECT_EQ(r24.info->bitCount, 24);
    // One 3-byte pixel per row pads to 4 bytes, so two rows take 8, and colour carries no palette.
    EXPECT_EQ(r24.bitsSize, 8u);
    EXPECT_EQ(r24.palette, nullptr);
    EXPECT_EQ(r24.paletteEntries(), 0u);
    // The default order is bottom-up, so the second pixel comes first; each pixel's red, green,
    // blue become blue, green, red followed by a padding zero.
    EXPECT_EQ(std::vector<std::uint8_t>(r24.bits, r24.bits + 8),
              std::vector<std::uint8_t>({60, 50, 40, 0, 30, 20, 10, 0}));

    ImageRecord r32(px, 1, 2, 3, RowOrder::TopDown, 32);
    EXPECT_EQ(r32.info->bitCount, 32);
    // At 32 bits each pixel fills four bytes, so no padding is added, and top-down keeps the first
    // pixel first.
    EXPECT_EQ(std::vector<std::uint8_t>(r32.bits, r32.bits + r32.bitsSize),
              std::vector<std::uint8_t>({30, 20, 10, 0, 60, 50, 40, 0}));
}

TEST(ImageRecord, RefusesWhatItCannotHold) {
    const std::uint8_t px[12] = {};
    // The refused inputs are null pixels, zero width, negative height, two channels, grey forced
    // to 24 bits, colour at 16 bits, and a 2^20 by 2^20 colour image too large to hold.
    EXPECT_THROW(ImageRecord(nullptr, 2, 2, 1), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 0, 2, 1), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 2, -2, 1), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 2, 2, 2), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 2, 2, 1, RowOrder::BottomUp, 24), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 2, 2, 3, RowOrder::BottomUp, 16), std::invalid_argument);
    EXPECT_THROW(ImageRecord(px, 1 << 20, 1 << 20, 3), std::invalid_argument);

    BitmapInfoHeader h;
    h.width = 2;
    h.height = 2;
    h.bitCount = 8;
    h.clrUsed = 4;
    // The header claims 4 colours used but only 3 palette entries are given; exactly 4 is
    // accepted.
    EXPECT_THROW(ImageRecord(h, std::vector<std::uint8_t>(8), std::vector<RgbQuad>(3)), std::invalid_argument);
    ImageRecord ok(h, std::vector<std::uint8_t>(8), std::vector<RgbQuad>(4));
    EXPECT_EQ(ok.paletteEntries(), 4u);
    h.clrUsed = 0;
    // With clrUsed at 0, an empty palette is accepted and no palette is stored.
    ImageRecord full(h, std::vector<std::uint8_t>(8), {});
    EXPECT_EQ(full.paletteEntries(), 256u);  // 0 colours used means all of them
    EXPECT_EQ(full.palette, nullptr);

    // A default record holds neither a header nor bits.
    ImageRecord none;
    EXPECT_EQ(none.info, nullptr);
    EXPECT_EQ(none.bits, nullptr);
}

// The record owns its arrays even when a reader left locks on them (a leak
// here shows under the address sanitizer).
TEST(ImageRecord, OwnsItsArraysWhateverTheirLocks) {
    const std::uint8_t grey[] = {9, 8, 7};
    ImageRecord r;
    // setGreyPixels puts the bytes into a one-dimensional byte array held in the greyPixels
    // variant.
    r.setGreyPixels(grey, 3);
    ASSERT_TRUE(variantHoldsArray(r.greyPixels));
    EXPECT_EQ(safeArrayElementCount(r.greyPixels.array), 3u);
    EXPECT_EQ(static_cast<std::uint8_t*>(r.greyPixels.array->data)[2], 7);
    // A lock makes a plain destroy refuse the array, as the variant tests show, yet setGreyPixels
    // still replaces it with the new two-byte array.
    safeArrayLock(r.greyPixels.array);
    r.setGreyPixels(grey, 2);  // replaces the locked one
    EXPECT_EQ(safeArrayElementCount(r.greyPixels.array), 2u);
    r.derivedA.vt = kVtArray | kVtUi1;
    r.derivedA.array = safeArrayCreateBytes(0, 5);
    safeArrayLock(r.derivedA.array);
    // stale starts at zero and markChanged sets it non-zero; the locked derivedA array is left for
    // the record to free, which the sanitizer checks.
    EXPECT_EQ(r.stale, 0);
    r.markChanged();
    EXPECT_NE(r.stale, 0);
}

}  // namespace
