// libHvnDactyra6.so's image objects as a host makes them: through the public
// header's creation and release functions, with nothing of the image
// library's record in sight.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HvnDactyra6.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_OBJECT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_OBJECT_TEST_ASAN 1
#endif
#endif
#ifdef IMAGE_OBJECT_TEST_ASAN
// The sanitizer runtime's count of live heap bytes (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process holds allocated right now, from the allocator's own books
// (the sanitizer's allocator replaces the C library's under AddressSanitizer).
std::size_t allocatedBytes() {
#ifdef IMAGE_OBJECT_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

const imageio::Image& finger() {
    static const imageio::Image img = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"), 1);
    return img;
}

// A W x H cut from the middle of the finger, packed rows.
std::vector<std::uint8_t> centreCut(int W, int H) {
    const imageio::Image& g = finger();
    const int X0 = (g.width - W) / 2, Y0 = (g.height - H) / 2;
    std::vector<std::uint8_t> cut(std::size_t(W) * H);
    for (int y = 0; y < H; ++y) std::memcpy(&cut[std::size_t(y) * W], g.row(Y0 + y) + X0, std::size_t(W));
    return cut;
}

// The same grey picture as a bitmap of `bitCount` bits, its rows bottom-up
// and padded to whole words (the bitmap rule), or top-down `extra` bytes
// longer than a row.
std::vector<std::uint8_t> bitmapOf(const imageio::Image& g, int bitCount, bool topDown, int extra, int* stride) {
    const int bpp = bitCount / 8;
    *stride = topDown ? g.width * bpp + extra : (g.width * bpp + 3) / 4 * 4;
    std::vector<std::uint8_t> rows(std::size_t(*stride) * g.height, 0x5A);
    for (int y = 0; y < g.height; ++y) {
        std::uint8_t* dst = &rows[std::size_t(topDown ? y : g.height - 1 - y) * *stride];
        for (int x = 0; x < g.width; ++x)
            for (int c = 0; c < bpp; ++c) dst[x * bpp + c] = g.row(y)[x];
    }
    return rows;
}

struct Creator {
    HvnHandle h = nullptr;
    Creator() { EXPECT_EQ(HvnCreateFingerTemplateCreatorHandle(&h, 0), HVN_SUCCESS); }
    ~Creator() { HvnDestroyFingerTemplateCreatorHandle(h); }
    std::vector<std::uint8_t> container(HvnHandle image) {
        std::int32_t capacity = 0, size = 0;
        EXPECT_EQ(HvnGetFingerTemplateSize(h, HVN_FORMAT_CONTAINER, &capacity), HVN_SUCCESS);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity));
        EXPECT_EQ(HvnCreateFingerTemplate(h, image, 500, 1, 1, HVN_FORMAT_CONTAINER, out.data(), &size), HVN_SUCCESS);
        out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        return out;
    }
};

// Every bitmap form of one grey picture gives the very template the others
// give: the object hands the SDK the picture, whatever its layout.
TEST(HvnDactyra6Host, ImageObjectsOfEveryBitmapFormGiveOneTemplate) {
    const imageio::Image& g = finger();
    Creator creator;
    std::vector<std::uint8_t> reference;
    struct Form {
        int bitCount;
        bool topDown;
        int extra;
    } forms[] = {{8, false, 0}, {8, true, 3}, {24, false, 0}, {24, true, 5}, {32, false, 0}};
    for (const Form& f : forms) {
        SCOPED_TRACE(testing::Message() << f.bitCount << " bits, top-down " << f.topDown);
        int stride = 0;
        const std::vector<std::uint8_t> rows = bitmapOf(g, f.bitCount, f.topDown, f.extra, &stride);
        HvnHandle image = nullptr;
        ASSERT_EQ(HvnCreateImageObject(&image, rows.data(), g.width, f.topDown ? -g.height : g.height, f.bitCount,
                                       f.topDown ? stride : 0, nullptr),
                  HVN_SUCCESS);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->kind, 2);
        EXPECT_EQ(image->owner, 0);
        const std::vector<std::uint8_t> t = creator.container(image);
        ASSERT_GT(t.size(), 82u);
        if (reference.empty()) reference = t;
        EXPECT_EQ(t, reference);
        EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
    }

    // An 8-bit bitmap of inverted indices whose palette inverts them back:
    // the palette counts, not the indices.
    std::vector<std::uint8_t> inverted(g.pixels.size()), palette(1024, 0);
    for (std::size_t i = 0; i < inverted.size(); ++i) inverted[i] = static_cast<std::uint8_t>(255 - g.pixels[i]);
    for (int i = 0; i < 256; ++i) palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = std::uint8_t(255 - i);
    HvnHandle image = nullptr;
    ASSERT_EQ(HvnCreateImageObject(&image, inverted.data(), g.width, -g.height, 8, g.width, palette.data()),
              HVN_SUCCESS);
    EXPECT_EQ(creator.container(image), reference);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
}

TEST(HvnDactyra6Host, ImageObjectArgumentsAndRelease) {
    const std::uint8_t px[64] = {};
    HvnHandle image = nullptr;
    struct Case {
        const std::uint8_t* rows;
        std::int32_t width, height, bitCount, stride;
        SdkStatus expected;
    } cases[] = {
        {nullptr, 4, 4, 8, 0, HVN_NULL_ARGUMENT},  {px, 0, 4, 8, 0, HVN_UNUSABLE_IMAGE},
        {px, 4, 0, 8, 0, HVN_UNUSABLE_IMAGE},      {px, -4, 4, 8, 0, HVN_UNUSABLE_IMAGE},
        {px, 4, 4, 16, 0, HVN_UNUSABLE_IMAGE},     {px, 4, 4, 1, 0, HVN_UNUSABLE_IMAGE},
        {px, 4, 4, 24, 11, HVN_UNUSABLE_IMAGE},    {px, 4, 4, 8, -4, HVN_UNUSABLE_IMAGE},
        {px, 8192, 8193, 8, 0, HVN_UNUSABLE_IMAGE}, {px, 65536, INT32_MIN, 8, 0, HVN_UNUSABLE_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount << ", stride "
                                        << c.stride);
        EXPECT_EQ(HvnCreateImageObject(&image, c.rows, c.width, c.height, c.bitCount, c.stride, nullptr),
                  c.expected);
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(HvnCreateImageObject(nullptr, px, 4, 4, 8, 0, nullptr), HVN_NULL_ARGUMENT);

    EXPECT_EQ(HvnReleaseImageObject(nullptr), HVN_NULL_ARGUMENT);
    HvnHandle quality = nullptr;
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(quality), HVN_BAD_HANDLE);  // not an image object: left alone
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);

    // A one-row object can be made; the SDK finds no grey image in it.
    ASSERT_EQ(HvnCreateImageObject(&image, px, 16, 1, 8, 0, nullptr), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    std::int32_t level = 0;
    float value = 0;
    EXPECT_EQ(HvnCheckFingerQuality(quality, image, 500, &level, &value), HVN_UNUSABLE_IMAGE);
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
}

// The quality estimate takes the resolutions templates are made at and
// refuses the others, as template creation does.
TEST(HvnDactyra6Host, QualityCheckTakesTheEngineResolutions) {
    // A cut small enough for the engine at 100 dpi too (3.5 times enlarged).
    const int W = 256, H = 256;
    const std::vector<std::uint8_t> cut = centreCut(W, H);
    HvnHandle image = nullptr, quality = nullptr;
    ASSERT_EQ(HvnCreateImageObject(&image, cut.data(), W, -H, 8, W, nullptr), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    for (std::int32_t dpi : {0, -1, 99, 1001, INT32_MAX, INT32_MIN}) {
        std::int32_t level = -7;
        float value = -7;
        EXPECT_EQ(HvnCheckFingerQuality(quality, image, dpi, &level, &value), HVN_QUALITY_FAILED) << dpi;
        EXPECT_EQ(level, -7) << dpi;
    }
    for (std::int32_t dpi : {100, 500, 1000}) {
        std::int32_t level = -7;
        float value = -7;
        EXPECT_EQ(HvnCheckFingerQuality(quality, image, dpi, &level, &value), HVN_SUCCESS) << dpi;
        EXPECT_GE(level, 1) << dpi;
        EXPECT_LE(level, 5) << dpi;
    }
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
}

// The grey image the SDK caches inside an object goes with the object: a host
// that makes an object, creates a template of it, verifies that and releases
// the object all day holds no more memory for it. The picture is a small cut
// of a real finger, so that every cycle runs the whole extraction and match
// and the thousand stay cheap.
TEST(HvnDactyra6Host, ImageObjectCyclesHoldNoMemory) {
    const int W = 128, H = 128;
    const std::vector<std::uint8_t> cut = centreCut(W, H);

    Creator creator;
    std::int32_t capacity = 0;
    ASSERT_EQ(HvnGetFingerTemplateSize(creator.h, HVN_FORMAT_ISO, &capacity), HVN_SUCCESS);
    std::vector<std::uint8_t> reference(static_cast<std::size_t>(capacity)), probe(reference.size());
    HvnHandle verify = nullptr;
    ASSERT_EQ(HvnCreateVerifyFingerHandle(&verify, 0), HVN_SUCCESS);

    // One cycle: object, template, verification against the reference the
    // handle keeps, release.
    const auto cycle = [&](std::vector<std::uint8_t>& out, const std::uint8_t* newReference, float* score) {
        HvnHandle object = nullptr;
        std::int32_t size = 0;
        ASSERT_EQ(HvnCreateImageObject(&object, cut.data(), W, -H, 8, W, nullptr), HVN_SUCCESS);
        ASSERT_EQ(HvnCreateFingerTemplate(creator.h, object, 500, 1, 1, HVN_FORMAT_ISO, out.data(), &size),
                  HVN_SUCCESS);
        ASSERT_EQ(HvnVerifyFingerTemplate(verify, HVN_FORMAT_ISO, out.data(), HVN_FORMAT_ISO, newReference, score),
                  HVN_SUCCESS);
        ASSERT_EQ(HvnReleaseImageObject(object), HVN_SUCCESS);
    };
    float first = -1, score = 0;
    cycle(reference, reference.data(), &first);  // the first template is enrolled as the reference
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(first, 10.0f);  // the picture verifies against itself
    // Warm-up: whatever the library keeps for good is in place before counting.
    for (int i = 0; i < 20 && !HasFatalFailure(); ++i) cycle(probe, nullptr, &score);
    const std::size_t before = allocatedBytes();
    for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) cycle(probe, nullptr, &score);
    const std::size_t after = allocatedBytes();
    EXPECT_EQ(score, first);
    // A grey cache left behind would hold W x H bytes a cycle (16 MB here).
    EXPECT_LT(after, before + 256 * 1024) << "grew by " << (after - before) << " bytes over 1,000 cycles";
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(verify), HVN_SUCCESS);
}

}  // namespace
