// libHvnDactyra6.so's image objects as a host makes them: through the public
// header's creation and release functions, with nothing of the image
// library's record in sight.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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
    // Room for the widest and the tallest objects made below.
    const std::vector<std::uint8_t> px(2 * 65536, 0x80);
    HvnHandle image = nullptr;
    struct Case {
        const std::uint8_t* rows;
        std::int32_t width, height, bitCount, stride;
        SdkStatus expected;
    } cases[] = {
        {nullptr, 4, 4, 8, 0, HVN_NULL_ARGUMENT},        {px.data(), 0, 4, 8, 0, HVN_UNUSABLE_IMAGE},
        {px.data(), 4, 0, 8, 0, HVN_UNUSABLE_IMAGE},     {px.data(), -4, 4, 8, 0, HVN_UNUSABLE_IMAGE},
        {px.data(), 4, 4, 16, 0, HVN_UNUSABLE_IMAGE},    {px.data(), 4, 4, 1, 0, HVN_UNUSABLE_IMAGE},
        {px.data(), 4, 4, 24, 11, HVN_UNUSABLE_IMAGE},   {px.data(), 4, 4, 8, -4, HVN_UNUSABLE_IMAGE},
        {px.data(), 8192, 8193, 8, 0, HVN_UNUSABLE_IMAGE}, {px.data(), 65536, INT32_MIN, 8, 0, HVN_UNUSABLE_IMAGE},
        // No function could use these: one row has no grey image, and the
        // extraction takes sides of at most 65535.
        {px.data(), 16, 1, 8, 0, HVN_UNUSABLE_IMAGE},    {px.data(), 16, -1, 8, 0, HVN_UNUSABLE_IMAGE},
        {px.data(), 65536, 2, 8, 0, HVN_UNUSABLE_IMAGE}, {px.data(), 2, -65536, 8, 2, HVN_UNUSABLE_IMAGE},
        {px.data(), 16, 2, 8, 0, HVN_SUCCESS},           {px.data(), 65535, -2, 8, 65535, HVN_SUCCESS},
        {px.data(), 2, 65535, 8, 2, HVN_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount << ", stride "
                                        << c.stride);
        image = nullptr;
        EXPECT_EQ(HvnCreateImageObject(&image, c.rows, c.width, c.height, c.bitCount, c.stride, nullptr),
                  c.expected);
        EXPECT_EQ(image != nullptr, c.expected == HVN_SUCCESS);
        if (image) {
            EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
        }
    }
    EXPECT_EQ(HvnCreateImageObject(nullptr, px.data(), 4, 4, 8, 0, nullptr), HVN_NULL_ARGUMENT);

    // Only what HvnCreateImageObject made, and has not been released, is
    // released: a header built elsewhere belongs to its maker, a released
    // object is gone, and neither is touched.
    EXPECT_EQ(HvnReleaseImageObject(nullptr), HVN_NULL_ARGUMENT);
    HvnHandle quality = nullptr;
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(quality), HVN_BAD_HANDLE);  // not an image object
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    int record = 0;
    SdkHandleHeader ownHeader{0, 1, 2, 0, 0, 0, 0, &record};
    EXPECT_EQ(HvnReleaseImageObject(&ownHeader), HVN_BAD_HANDLE);
    EXPECT_EQ(ownHeader.payload, &record);
    ASSERT_EQ(HvnCreateImageObject(&image, px.data(), 16, 2, 8, 0, nullptr), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_BAD_HANDLE);
}

// The palette is read for 8-bit bitmaps only: a host may pass any pointer,
// even one a few bytes from unmapped memory, with 24 or 32 bits.
TEST(HvnDactyra6Host, ImageObjectReadsNoPaletteBeyondEightBits) {
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, std::size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<std::uint8_t*>(pages) + page, std::size_t(page), PROT_NONE), 0);
    const std::uint8_t* lastBytes = static_cast<std::uint8_t*>(pages) + page - 4;
    const std::uint8_t px[4 * 4 * 4] = {};
    for (std::int32_t bitCount : {24, 32}) {
        HvnHandle image = nullptr;
        EXPECT_EQ(HvnCreateImageObject(&image, px, 4, 4, bitCount, 0, lastBytes), HVN_SUCCESS) << bitCount;
        if (image) {
            EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
        }
    }
    munmap(pages, std::size_t(2 * page));
}

// The quality estimate takes exactly the resolutions templates are made at:
// the engine reads a resolution from a bitmap's whole pixels per metre, 100
// dpi as 99 (refused) and 1001 as 1000 (taken).
TEST(HvnDactyra6Host, QualityCheckAndTemplateCreationTakeOneResolutionRange) {
    // A cut small enough for the engine at 101 dpi too (3.5 times enlarged).
    const int W = 256, H = 256;
    const std::vector<std::uint8_t> cut = centreCut(W, H);
    HvnHandle image = nullptr, quality = nullptr;
    Creator creator;
    ASSERT_EQ(HvnCreateImageObject(&image, cut.data(), W, -H, 8, W, nullptr), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);
    std::vector<std::uint8_t> iso(7992);
    for (std::int32_t dpi : {INT32_MIN, -1, 0, 99, 100, 101, 500, 1000, 1001, 1002, INT32_MAX}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        const bool taken = dpi >= 101 && dpi <= 1001;
        std::int32_t level = -7, size = 0;
        float value = -7;
        EXPECT_EQ(HvnCheckFingerQuality(quality, image, dpi, &level, &value),
                  taken ? HVN_SUCCESS : HVN_QUALITY_FAILED);
        EXPECT_EQ(HvnCreateFingerTemplate(creator.h, image, dpi, 1, 1, HVN_FORMAT_ISO, iso.data(), &size),
                  taken ? HVN_SUCCESS : HVN_EXTRACTION_FAILED);
        if (taken) {
            EXPECT_GE(level, 1);
            EXPECT_LE(level, 5);
        } else {
            EXPECT_EQ(level, -7);
        }
    }
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    EXPECT_EQ(HvnReleaseImageObject(image), HVN_SUCCESS);
}

// The grey image the SDK caches inside an object goes with the object: a host
// that makes an object, checks its quality, creates a template of it,
// verifies against it and releases it all day holds no more memory for it.
// The picture is a small cut of a real finger, so that every cycle runs the
// whole extraction and match and the cycles stay cheap.
TEST(HvnDactyra6Host, ImageObjectCyclesHoldNoMemory) {
    const int W = 128, H = 128;
    const std::vector<std::uint8_t> cut = centreCut(W, H);

    Creator creator;
    std::int32_t capacity = 0;
    ASSERT_EQ(HvnGetFingerTemplateSize(creator.h, HVN_FORMAT_ISO, &capacity), HVN_SUCCESS);
    std::vector<std::uint8_t> reference(static_cast<std::size_t>(capacity)), probe(reference.size());
    HvnHandle verify = nullptr, quality = nullptr;
    ASSERT_EQ(HvnCreateVerifyFingerHandle(&verify, 0), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&quality), HVN_SUCCESS);

    // One cycle: object, template, verification of the template against the
    // reference template, release; every tenth cycle also checks the
    // object's quality and verifies against the object itself (each runs
    // the extraction in an engine of its own, ten times the cost).
    struct Scores {
        std::int32_t level = 0;
        float image = 0, reference = 0;
    };
    const auto cycle = [&](std::vector<std::uint8_t>& out, bool full, Scores* scores) {
        HvnHandle object = nullptr;
        std::int32_t size = 0;
        float value = 0;
        ASSERT_EQ(HvnCreateImageObject(&object, cut.data(), W, -H, 8, W, nullptr), HVN_SUCCESS);
        ASSERT_EQ(HvnCreateFingerTemplate(creator.h, object, 500, 1, 1, HVN_FORMAT_ISO, out.data(), &size),
                  HVN_SUCCESS);
        if (full) {
            ASSERT_EQ(HvnCheckFingerQuality(quality, object, 500, &scores->level, &value), HVN_SUCCESS);
            ASSERT_EQ(HvnVerifyFinger(verify, HVN_FORMAT_ISO, out.data(), object, 500, 1, 1, &scores->image),
                      HVN_SUCCESS);
        }
        ASSERT_EQ(HvnVerifyFingerTemplate(verify, HVN_FORMAT_ISO, out.data(), HVN_FORMAT_ISO, reference.data(),
                                          &scores->reference),
                  HVN_SUCCESS);
        ASSERT_EQ(HvnReleaseImageObject(object), HVN_SUCCESS);
    };
    Scores first, scores;
    cycle(reference, true, &first);  // the first template is the reference
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(first.reference, 10.0f);  // the picture verifies against itself
    EXPECT_GT(first.image, 10.0f);
    // Warm-up: whatever the library and the C library keep for good is in
    // place before counting (some 8 KB over the first hundred cycles; the C
    // library's caches of freed blocks still add a few hundred bytes now and
    // then, 2 to 5 KB over the 600 cycles counted, depending on the machine).
    const auto run = [&](int cycles) {
        for (int i = 0; i < cycles && !HasFatalFailure(); ++i) cycle(probe, i % 10 == 0, &scores);
    };
#ifdef IMAGE_OBJECT_TEST_ASAN
    // The sanitizer's allocator keeps no caches, and its own leak check sees
    // what a short count might miss.
    const int warmUp = 150, cycles = 200;
    const std::size_t slack = 4 * 1024;
#else
    const int warmUp = 400, cycles = 600;
    const std::size_t slack = 12 * 1024;
#endif
    run(warmUp);
    const std::size_t before = allocatedBytes();
    run(cycles);
    const std::size_t after = allocatedBytes();
    EXPECT_EQ(scores.level, first.level);
    EXPECT_EQ(scores.image, first.image);
    EXPECT_EQ(scores.reference, first.reference);
    // A grey cache left behind would hold W x H bytes a cycle, an object's
    // header some 48 bytes: 9 KB or 28 KB over the cycles counted, well
    // above the allocator's own drift.
    EXPECT_LT(after, before + slack) << "grew by " << (after - before) << " bytes over " << cycles << " cycles";
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(quality), HVN_SUCCESS);
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(verify), HVN_SUCCESS);
}

}  // namespace
