// What libDactyra6T.so writes into records from real finger images: ISO
// finger minutiae records read as a standards validator reads them and read
// back by the engine itself, and the image sizes the records can hold (a size
// they cannot hold, or one no buffer could back, is refused before a pixel is
// read; the buffers here are far smaller than the sizes they are said to
// have, so a read would show under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "support/testdata.h"

namespace {

struct Handle {
    EngineHandle* h = nullptr;
    Handle() { EXPECT_EQ(DY6T_LITEinitSDK(&h), 0); }
    ~Handle() { DY6T_LITEcloseSDK(&h); }
};

int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
int le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// A template of `type` in a block of exactly its buffer size.
std::vector<std::uint8_t> process(EngineHandle* h, const imageio::Image& img, unsigned type) {
    std::vector<std::uint8_t> t(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
    int size = 0;
    unsigned char quality = 0;
    EXPECT_EQ(DY6T_LITEprocess(h, img.pixels.data(), img.width, img.height, 500, 2, 0, type, t.data(), &size,
                               &quality),
              0);
    return t;
}

// `src` of type `from` converted to type `to` as the SDK converts (finger 2,
// impression 0 and the image's size given).
std::vector<std::uint8_t> convert(const std::vector<std::uint8_t>& src, unsigned from, unsigned to,
                                  const imageio::Image& img, int* size) {
    std::vector<std::uint8_t> t(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, to)));
    int finger = 2, impression = 0, width = img.width, height = img.height;
    EXPECT_EQ(DY6T_LITEconvertTemplate(src.data(), from, &finger, &impression, &width, &height, to, 0, 0, nullptr,
                                       nullptr, t.data(), size),
              0);
    return t;
}

// The engine's minutia quality byte carries two flags above the ridge quality
// (0..63); the standard allows 0..100, so a record holds the ridge quality
// alone. An ISO record made of a native template and read back gives the
// native template's minutiae again, apart from those two flags: that is all
// its minutiae lose.
TEST(Dactyra6THost, IsoRecordsOfRealImagesHoldQualitiesTheStandardAllows) {
    Handle e;
    int records = 0, minutiae = 0, flagged = 0;
    for (int finger = 101; finger <= 110; ++finger)
        for (int k = 1; k <= 8; ++k) {
            const std::string name = std::to_string(finger) + "_" + std::to_string(k);
            SCOPED_TRACE(name);
            const imageio::Image img =
                imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/" + name + ".tif"), 1);
            const std::vector<std::uint8_t> native = process(e.h, img, DY6T_NATIVE);
            int isoSize = 0;
            const std::vector<std::uint8_t> iso = convert(native, DY6T_NATIVE, DY6T_ISO_RECORD, img, &isoSize);
            if (records == 0) {
                // Extraction straight into an ISO record writes the same bytes.
                const std::vector<std::uint8_t> direct = process(e.h, img, DY6T_ISO_RECORD);
                ASSERT_EQ(std::memcmp(direct.data(), iso.data(), static_cast<std::size_t>(isoSize)), 0);
            }
            ASSERT_EQ(std::memcmp(iso.data(), "FMR\0 20\0", 8), 0);
            const int n = iso[27];
            ASSERT_EQ(isoSize, 31 * n + 75);
            for (int i = 0; i < n; ++i) ASSERT_LE(iso[28 + 6 * i + 5], 63) << "minutia " << i;
            ++records;

            // The native template's own internal record, and the ISO one read
            // back.
            std::vector<std::uint8_t> own(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 7)));
            int ownSize = 0, size = 0;
            ASSERT_EQ(DY6T_LITEextractDY5CTemplate(native.data() + 8, own.data(), &ownSize), 0);
            const std::vector<std::uint8_t> back = convert(iso, DY6T_ISO_RECORD, DY6T_DY5C, img, &size);
            ASSERT_EQ(le16(&own[18]), n);
            ASSERT_EQ(size, ownSize);
            EXPECT_EQ(std::memcmp(back.data(), own.data(), 20), 0) << "record head";
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* a = &own[20 + 52 * i];
                const std::uint8_t* b = &back[20 + 52 * i];
                EXPECT_EQ(b[10], a[10] & 0x3F) << "minutia " << i;
                std::vector<std::uint8_t> x(a, a + 52), y(b, b + 52);
                x[10] = y[10] = 0;
                EXPECT_EQ(x, y) << "minutia " << i;
                flagged += (a[10] & 0xC0) != 0;
            }
            minutiae += n;
        }
    EXPECT_EQ(records, 80);
    // The set exercises the flags: many minutiae carry one.
    EXPECT_GT(flagged, minutiae / 10);
}

TEST(Dactyra6THost, ProcessDibTakesRecordSizesOf1To65535) {
    Handle e;
    const imageio::Image img = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"), 1);
    std::vector<std::uint8_t> dib(std::size_t((img.width + 3) / 4 * 4) * img.height + 1064);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(img.pixels.data(), img.width, img.height, 500, &dibSize,
                                 reinterpret_cast<GreyDib*>(dib.data())),
              0);
    std::vector<std::uint8_t> iso(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 10)));
    struct Case {
        int width, height;
        int result;
        int recordWidth, recordHeight;  // the ISO record's image size when written
    } cases[] = {
        {0, 374, DY6T_BAD_ARGUMENT, 0, 0},       {-5, 374, DY6T_BAD_ARGUMENT, 0, 0},
        {65536, 374, DY6T_BAD_ARGUMENT, 0, 0},   {70000, 374, DY6T_BAD_ARGUMENT, 0, 0},
        {388, 0, DY6T_BAD_ARGUMENT, 0, 0},       {388, 65536, DY6T_BAD_ARGUMENT, 0, 0},
        {388, -65536, DY6T_BAD_ARGUMENT, 0, 0},  {388, INT_MIN, DY6T_BAD_ARGUMENT, 0, 0},
        {INT_MAX, 374, DY6T_BAD_ARGUMENT, 0, 0}, {388, 374, 0, 388, 374},
        {388, -374, 0, 388, 374},                {65535, -65535, 0, 65535, 65535},
        {1, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        int size = -1;
        unsigned char quality = 0;
        ASSERT_EQ(DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), c.width, c.height, 500, 1, 0,
                                 DY6T_ISO_RECORD, iso.data(), &size, &quality),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(size, -1);
            continue;
        }
        EXPECT_EQ(be16(&iso[14]), c.recordWidth);
        EXPECT_EQ(be16(&iso[16]), c.recordHeight);
    }
}

// A claimed size is checked before the crop reads the image: sides above
// 65535 or more than 2^26 pixels are refused whatever the buffer holds.
TEST(Dactyra6THost, ProcessRefusesSizesBeyondItsCapBeforeReading) {
    Handle e;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 0)));
    const std::vector<std::uint8_t> tiny(16, 128);
    struct Case {
        int width, height;
    } refused[] = {{20000, 20000}, {INT_MAX, 1}, {1, INT_MAX}, {65536, 1}, {1, 65536}, {8192, 8193}, {8193, 8192},
                   {65536, 1024}};
    for (const Case& c : refused) {
        int size = -1;
        unsigned char quality = 0;
        EXPECT_EQ(DY6T_LITEprocess(e.h, tiny.data(), c.width, c.height, 500, 1, 0, 0, out.data(), &size, &quality),
                  DY6T_BAD_ARGUMENT)
            << c.width << " x " << c.height;
        EXPECT_EQ(size, -1);
    }
    // Inside the cap a blank image is taken (and found to hold no finger):
    // long strips, and the largest images both ways, 2^26 pixels exactly
    // among them.
    const std::vector<std::uint8_t> blank(std::size_t{65535} * 1024, 200);
    for (const Case& c : {Case{65535, 1}, Case{1, 65535}, Case{8192, 8191}, Case{8192, 8192}, Case{65535, 1024}}) {
        int size = -1;
        unsigned char quality = 0;
        const int rc = DY6T_LITEprocess(e.h, blank.data(), c.width, c.height, 500, 1, 0, 0, out.data(), &size,
                                        &quality);
        EXPECT_NE(rc, DY6T_BAD_ARGUMENT) << c.width << " x " << c.height;
        EXPECT_EQ(size, -1);
    }
}

}  // namespace

namespace {

// A record the extraction cannot write is refused with -3 and leaves the
// caller's buffer, size and quality as they were, as every failure does:
// a finger position or impression out of range, refused where the record is
// converted from the extraction's, and a stated side past 16 bits (65,535
// pixels of a bitmap at 250 dpi are 131,596 at 500), for the extraction's
// own ANSI 378 writer (type 2) as for the others. The ANSI 378 record
// written by the extraction maps finger and impression codes instead.
TEST(Dactyra6THost, ProcessRefusalsLeaveBufferSizeAndQualityAsTheyWere) {
    Handle e;
    const imageio::Image img = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"), 1);
    auto untouched = [](unsigned type, int rc, const std::vector<std::uint8_t>& out, int size, int quality) {
        EXPECT_EQ(rc, DY6T_FAILED) << "type " << type;
        EXPECT_EQ(size, -1);
        EXPECT_EQ(quality, 255);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(out.size()));
    };
    const struct {
        int finger, impression;
    } codes[] = {{-1, 0}, {11, 0}, {1, -1}, {1, 9}};
    for (unsigned type : {DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD_WRAPPED, DY6T_ISO_CARD_COMPACT, DY6T_ISO_RECORD}) {
        for (const auto& c : codes) {
            SCOPED_TRACE(testing::Message() << "finger " << c.finger << ", impression " << c.impression);
            std::vector<std::uint8_t> out(
                static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)), 0xA5);
            int size = -1;
            unsigned char quality = 255;
            const int rc = DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, c.finger,
                                            c.impression, type, out.data(), &size, &quality);
            untouched(type, rc, out, size, quality);
        }
    }
    const imageio::Image half = recordsize::resample(img, 500, 250);
    std::vector<std::uint8_t> dib(std::size_t((half.width + 3) / 4 * 4) * half.height + 1064);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(half.pixels.data(), half.width, half.height, 250, &dibSize,
                                 reinterpret_cast<GreyDib*>(dib.data())),
              0);
    for (unsigned type : {DY6T_ANSI378, DY6T_ISO_RECORD}) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)),
                                      0xA5);
        int size = -1;
        unsigned char quality = 255;
        // The bitmap is taken: its own size is stated.
        ASSERT_EQ(DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), half.width, half.height, 250, 1,
                                 0, type, out.data(), &size, &quality),
                  0);
        std::fill(out.begin(), out.end(), 0xA5);
        size = -1;
        quality = 255;
        const int rc = DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), 65535, half.height, 250, 1,
                                      0, type, out.data(), &size, &quality);
        untouched(type, rc, out, size, quality);
    }
    // Type 2 writes finger 0 and impression 3 for codes it does not keep; its
    // extraction writes no native template and measures no image quality.
    std::vector<std::uint8_t> ansi(static_cast<std::size_t>(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 2)));
    int size = -1;
    unsigned char quality = 255;
    ASSERT_EQ(DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, 11, 9, DY6T_ANSI378, ansi.data(),
                               &size, &quality),
              0);
    EXPECT_EQ(ansi[26], 0);
    EXPECT_EQ(ansi[27], 3);
    EXPECT_EQ(ansi[28], 0);
    EXPECT_EQ(quality, 0);
}

}  // namespace
