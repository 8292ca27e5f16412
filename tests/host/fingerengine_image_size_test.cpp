// The sizes libDactyra6T.so's extraction exports take: a size the records
// cannot hold, or one no buffer could back, is refused before a pixel is
// read (the buffers here are far smaller than the sizes they are said to
// have, so a read would show under the sanitizers).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "Dactyra6T.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

struct Handle {
    EngineHandle* h = nullptr;
    Handle() { EXPECT_EQ(DY6T_LITEinitSDK(&h), 0); }
    ~Handle() { DY6T_LITEcloseSDK(&h); }
};

int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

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
    } refused[] = {{20000, 20000}, {INT_MAX, 1}, {1, INT_MAX}, {65536, 1}, {1, 65536}, {8192, 8193}, {8193, 8192}};
    for (const Case& c : refused) {
        int size = -1;
        unsigned char quality = 0;
        EXPECT_EQ(DY6T_LITEprocess(e.h, tiny.data(), c.width, c.height, 500, 1, 0, 0, out.data(), &size, &quality),
                  DY6T_BAD_ARGUMENT)
            << c.width << " x " << c.height;
        EXPECT_EQ(size, -1);
    }
    // Inside the cap a long strip is taken (and found to hold no finger).
    const std::vector<std::uint8_t> strip(65535, 200);
    for (const Case& c : {Case{65535, 1}, Case{1, 65535}}) {
        int size = -1;
        unsigned char quality = 0;
        const int rc = DY6T_LITEprocess(e.h, strip.data(), c.width, c.height, 500, 1, 0, 0, out.data(), &size,
                                        &quality);
        EXPECT_NE(rc, DY6T_BAD_ARGUMENT) << c.width << " x " << c.height;
    }
}

}  // namespace
