#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fingersdk/ImageGrey.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

using platform::BitmapInfoHeader;
using platform::ImageRecord;
using platform::RgbQuad;
using platform::Variant;
using Bytes = std::vector<std::uint8_t>;

BitmapInfoHeader header(int width, int height, int bitCount, std::uint32_t clrUsed = 0) {
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<std::uint16_t>(bitCount);
    h.clrUsed = clrUsed;
    return h;
}

// Grey pixels of the record through one get and release; empty when refused.
Bytes greyOf(ImageRecord& image) {
    Variant out;
    if (!getGreyPixels(&image, &out)) return {};
    const auto* p = static_cast<const std::uint8_t*>(out.array->data);
    Bytes grey(p, p + platform::safeArrayElementCount(out.array));
    EXPECT_TRUE(releaseGreyPixels(&image, &out));
    return grey;
}

Bytes twice(const Bytes& b) {
    Bytes out = b;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

void expectRefused(ImageRecord& image) {
    Variant out;
    EXPECT_FALSE(getGreyPixels(&image, &out));
    EXPECT_FALSE(platform::variantHoldsArray(out));
    EXPECT_FALSE(platform::variantHoldsArray(image.greyCache));  // a later call tries again
}

struct DepthCase {
    const char* name;
    int bitCount;
    Bytes row;  // one stored row of three pixels, padding included
    Bytes grey;
    std::vector<RgbQuad> palette;
};

// Each case stores the same row twice (two rows is the least an image has).
TEST(ImageGrey, GoldenValuesPerBitDepth) {
    std::vector<RgbQuad> palette(4);
    palette[1] = RgbQuad{0, 0, 255, 0};     // red
    palette[2] = RgbQuad{30, 20, 10, 0};    // blue 30, green 20, red 10
    palette[3] = RgbQuad{255, 255, 255, 0};
    const DepthCase cases[] = {
        {"24-bit red, white, black", 24, {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}, {76, 255, 0}, {}},
        {"24-bit pure green and blue", 24, {0, 255, 0, 255, 0, 0, 1, 2, 3, 0, 0, 0}, {149, 29, 2}, {}},
        {"32-bit red, white, and the fourth byte ignored", 32,
         {0, 0, 255, 9, 255, 255, 255, 9, 0, 0, 0, 255}, {76, 255, 0}, {}},
        {"16-bit red bits, all bits, none", 16, {0x00, 0x7C, 0xFF, 0x7F, 0x00, 0x00, 0, 0}, {74, 248, 0}, {}},
        {"15-bit green and blue bits; the top bit ignored", 15, {0xE0, 0x03, 0x1F, 0x80, 0, 0, 0, 0}, {145, 28, 0}, {}},
        {"8-bit palette lookup", 8, {1, 2, 3, 0}, {76, 18, 255}, palette},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageRecord image(header(3, 2, c.bitCount, c.bitCount == 8 ? 4 : 0), twice(c.row), c.palette);
        EXPECT_EQ(greyOf(image), twice(c.grey));
    }
}

// Positive heights store the bottom row first; negative heights are top-down
// and are not turned over.
TEST(ImageGrey, RowOrderFollowsTheHeightSign) {
    const Bytes top = {10, 20, 30, 40, 50, 60};
    const Bytes middle = {70, 80, 90, 100, 110, 120};
    const Bytes bottom = {130, 140, 150, 160, 170, 180};
    Bytes pixels = top;
    pixels.insert(pixels.end(), middle.begin(), middle.end());
    pixels.insert(pixels.end(), bottom.begin(), bottom.end());
    for (auto order : {platform::RowOrder::BottomUp, platform::RowOrder::TopDown}) {
        ImageRecord grey(pixels.data(), 6, 3, 1, order);
        EXPECT_EQ(greyOf(grey), pixels);
        ImageRecord colour(imageio::toRgb(imageio::Image{6, 3, 1, pixels}).pixels.data(), 6, 3, 3, order);
        EXPECT_EQ(greyOf(colour), pixels);
    }
    // The same stored rows read with either sign: each a mirror of the other.
    Bytes stored = {1, 0, 0, 0, 2, 0, 0, 0};
    std::vector<RgbQuad> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = RgbQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    ImageRecord bottomUp(header(1, 2, 8), stored, ramp);
    ImageRecord topDown(header(1, -2, 8), stored, ramp);
    EXPECT_EQ(greyOf(bottomUp), Bytes({2, 1}));
    EXPECT_EQ(greyOf(topDown), Bytes({1, 2}));
}

TEST(ImageGrey, CacheIsReusedUntilTheImageChanges) {
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    ImageRecord image(pixels.data(), 3, 2, 1);
    image.derivedA.vt = platform::kVtArray | platform::kVtUi1;
    image.derivedA.array = platform::safeArrayCreateBytes(0, 3);
    platform::safeArrayLock(image.derivedA.array);

    Variant first, second;
    ASSERT_TRUE(getGreyPixels(&image, &first));
    ASSERT_TRUE(getGreyPixels(&image, &second));
    EXPECT_EQ(first.array, second.array);  // no second conversion
    EXPECT_EQ(image.greyCache.array, first.array);
    EXPECT_EQ(first.vt, platform::kVtArray | platform::kVtUi1);
    EXPECT_EQ(first.array->locks, 2u);
    EXPECT_TRUE(releaseGreyPixels(&image, &second));
    EXPECT_EQ(first.array->locks, 1u);  // the other hand-out still holds it
    EXPECT_FALSE(platform::variantHoldsArray(second));
    EXPECT_FALSE(releaseGreyPixels(&image, &second));
    EXPECT_TRUE(releaseGreyPixels(&image, &first));
    EXPECT_EQ(image.greyCache.array->locks, 0u);

    // The library changes the picture and marks the record stale.
    image.bitmapData()[0] = 99;  // bottom-left pixel, i.e. the start of the last grey row
    image.markChanged();
    EXPECT_EQ(greyOf(image), Bytes({1, 2, 3, 99, 5, 6}));
    EXPECT_EQ(image.stale, 0);
    EXPECT_FALSE(platform::variantHoldsArray(image.derivedA));  // cleared despite its lock
}

TEST(ImageGrey, RefusedImagesLeaveNoCache) {
    const Bytes four(16, 0x12);
    ImageRecord fourBit(header(4, 4, 4), four, std::vector<RgbQuad>(16));
    expectRefused(fourBit);
    const Bytes oneRow = {1, 2, 3, 4};
    ImageRecord single(oneRow.data(), 4, 1, 1);
    expectRefused(single);
    ImageRecord none;
    expectRefused(none);
    ImageRecord noWidth(header(0, 4, 8), Bytes(16), std::vector<RgbQuad>(256));
    expectRefused(noWidth);
    ImageRecord negativeWidth(header(-4, 4, 24), Bytes(64), {});
    expectRefused(negativeWidth);
    ImageRecord noBits(header(4, 4, 24), {}, {});
    expectRefused(noBits);
    ImageRecord noPalette(header(4, 4, 8), Bytes(16), {});
    expectRefused(noPalette);

    Variant out;
    EXPECT_FALSE(getGreyPixels(nullptr, &out));
    EXPECT_FALSE(getGreyPixels(&single, nullptr));
}

// Sizes are worked out in 64 bits and capped; the rows the header announces
// must all be inside the bitmap; no cache is made for a header that lies.
TEST(ImageGrey, HeadersThatClaimMoreThanThereIs) {
    struct Case {
        const char* name;
        BitmapInfoHeader h;
        std::size_t bitsSize;
    } cases[] = {
        {"24-bit, one byte short of the last row's padding", header(3, 2, 24), 23},
        {"16-bit rows of 8 bytes, 15 given", header(3, 2, 16), 15},
        {"32-bit height claims 1000 rows", header(4, 1000, 32), 64},
        {"width times height past the cap", header(1 << 16, 1 << 11, 8), 64},
        {"height INT_MIN", header(2, INT_MIN, 8), 64},
        {"width INT_MAX, height 2", header(INT_MAX, 2, 32), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageRecord image(c.h, Bytes(c.bitsSize, 7), c.h.bitCount == 8 ? std::vector<RgbQuad>(256) : std::vector<RgbQuad>{});
        expectRefused(image);
    }
    ImageRecord exact(header(3, 2, 24), Bytes(24, 7), {});
    EXPECT_EQ(greyOf(exact).size(), 6u);
}

// The size helper's height is an absolute value, also for the one height
// whose absolute value an int cannot hold.
TEST(ImageGrey, SizeIsNeverNegative) {
    for (int height : {INT_MIN, INT_MIN + 1, INT_MAX}) {
        SCOPED_TRACE(height);
        ImageRecord image(header(0, height, 8), Bytes(4), std::vector<RgbQuad>(256));
        int w = -1, h = -1;
        const bool sized = greyImageSize(image, &w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_GE(h, 0);
        if (sized) {
            EXPECT_EQ(h, INT_MAX);
        }
        expectRefused(image);
    }
}

// Indices are bounded by the palette the header announces; 0 colours used
// means all 256.
TEST(ImageGrey, PaletteIndicesStayInsideThePalette) {
    std::vector<RgbQuad> two = {RgbQuad{0, 0, 0, 0}, RgbQuad{255, 255, 255, 0}};
    ImageRecord inside(header(4, 2, 8, 2), Bytes{0, 1, 1, 0, 1, 0, 0, 1}, two);
    EXPECT_EQ(greyOf(inside), Bytes({255, 0, 0, 255, 0, 255, 255, 0}));
    ImageRecord outside(header(4, 2, 8, 2), Bytes{0, 1, 2, 0, 1, 0, 0, 1}, two);
    expectRefused(outside);

    std::vector<RgbQuad> full(256);
    full[255] = RgbQuad{255, 255, 255, 0};
    ImageRecord all(header(2, 2, 8, 0), Bytes{255, 0, 0, 0, 0, 255, 0, 0}, full);
    EXPECT_EQ(greyOf(all), Bytes({0, 255, 255, 0}));
}

// Grey pixels the library already holds are used as they are, once their
// element count is known to cover the image.
TEST(ImageGrey, LibraryGreyPixelsAreCopiedWhenLargeEnough) {
    const Bytes bitmapPixels = {0, 0, 0, 0, 0, 0};
    const Bytes own = {9, 8, 7, 6, 5, 4};
    ImageRecord image(bitmapPixels.data(), 3, 2, 1);
    image.setGreyPixels(own.data(), 6);
    EXPECT_EQ(greyOf(image), own);

    ImageRecord shortGrey(bitmapPixels.data(), 3, 2, 1);
    shortGrey.setGreyPixels(own.data(), 5);
    expectRefused(shortGrey);
    EXPECT_EQ(shortGrey.greyPixels.array->locks, 0u);

    // Once the record is stale its own grey pixels are void: the bitmap counts.
    shortGrey.markChanged();
    EXPECT_EQ(greyOf(shortGrey), bitmapPixels);
}

// A cache that no longer matches the header (it changed without the stale
// flag) is rebuilt rather than handed out too short.
TEST(ImageGrey, CacheThatNoLongerFitsIsRebuilt) {
    const Bytes pixels(16, 40);
    ImageRecord image(pixels.data(), 4, 4, 1);
    EXPECT_EQ(greyOf(image).size(), 16u);
    BitmapInfoHeader changed = *image.info;
    changed.height = 3;
    image.info = &changed;
    Variant held;
    ASSERT_TRUE(getGreyPixels(&image, &held));
    EXPECT_EQ(platform::safeArrayElementCount(held.array), 12u);
    EXPECT_EQ(image.greyCache.array, held.array);
    changed.height = 2;
    Variant out;
    EXPECT_FALSE(getGreyPixels(&image, &out));  // still held by a caller: not replaced under it
    EXPECT_EQ(platform::safeArrayElementCount(held.array), 12u);
    EXPECT_TRUE(releaseGreyPixels(&image, &held));
    EXPECT_EQ(greyOf(image).size(), 8u);
}

TEST(ImageGrey, ReleaseLeavesArraysOtherThanTheCacheAlone) {
    const Bytes pixels(6, 1);
    ImageRecord image(pixels.data(), 3, 2, 1);
    Variant old;
    ASSERT_TRUE(getGreyPixels(&image, &old));
    platform::SafeArray* foreign = platform::safeArrayCreateBytes(0, 4);
    platform::safeArrayLock(foreign);
    Variant other;
    other.vt = platform::kVtArray | platform::kVtUi1;
    other.array = foreign;
    EXPECT_TRUE(releaseGreyPixels(&image, &other));
    EXPECT_EQ(foreign->locks, 1u);
    EXPECT_EQ(image.greyCache.array->locks, 1u);
    EXPECT_TRUE(releaseGreyPixels(&image, &old));
    EXPECT_EQ(image.greyCache.array->locks, 0u);
    platform::safeArrayUnlock(foreign);
    platform::safeArrayDestroy(foreign);
}

struct FvcCase {
    const char* file;
    int channels;
    int bitCount;
    platform::RowOrder order;
    int cropRight;  // columns taken off, so that rows need padding
};

// Real finger images loaded into image objects as 8-, 24- and 32-bit bitmaps:
// the grey result is the original pixels, exactly.
TEST(ImageGrey, FvcFingerprintsComeBackUnchanged) {
    const FvcCase cases[] = {
        {"fingerprints/fvc2002/DB1_B/101_1.tif", 1, 8, platform::RowOrder::BottomUp, 0},
        {"fingerprints/fvc2002/DB1_B/101_1.tif", 3, 24, platform::RowOrder::BottomUp, 0},
        {"fingerprints/fvc2002/DB2_B/102_3.tif", 1, 8, platform::RowOrder::TopDown, 3},
        {"fingerprints/fvc2002/DB2_B/102_3.tif", 3, 24, platform::RowOrder::BottomUp, 1},
        {"fingerprints/fvc2002/DB3_B/105_2.tif", 3, 32, platform::RowOrder::TopDown, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + std::to_string(c.bitCount) + "-bit");
        imageio::Image grey = imageio::read(testdata::path(c.file), 1);
        ASSERT_EQ(grey.channels, 1);
        const int width = grey.width - c.cropRight;
        Bytes expected;
        for (int y = 0; y < grey.height; ++y) expected.insert(expected.end(), grey.row(y), grey.row(y) + width);
        imageio::Image source{width, grey.height, 1, expected};
        if (c.channels == 3) source = imageio::toRgb(source);
        ImageRecord image(source.pixels.data(), width, grey.height, c.channels, c.order, c.bitCount);
        EXPECT_EQ(greyOf(image), expected);
    }
}

}  // namespace
