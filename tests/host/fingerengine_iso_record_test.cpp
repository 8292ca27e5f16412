// ISO finger minutiae records written by libDactyra6T.so from real finger
// images, read as a standards validator reads them and read back by the
// engine itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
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

// The engine's minutia quality byte carries two flags above the ridge quality
// (0..63); the standard allows 0..100, so a record holds the ridge quality
// alone. Reading a record back gives the engine's minutiae again, apart from
// those two flags.
TEST(Dactyra6THost, IsoRecordsOfRealImagesHoldQualitiesTheStandardAllows) {
    Handle e;
    int records = 0, minutiae = 0, flagged = 0;
    for (int finger = 101; finger <= 110; ++finger)
        for (int k = 1; k <= 8; ++k) {
            const std::string name = std::to_string(finger) + "_" + std::to_string(k);
            SCOPED_TRACE(name);
            const imageio::Image img =
                imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/" + name + ".tif"), 1);
            const std::vector<std::uint8_t> iso = process(e.h, img, DY6T_ISO_RECORD);
            ASSERT_EQ(std::memcmp(iso.data(), "FMR\0 20\0", 8), 0);
            const int n = iso[27];
            ASSERT_EQ(static_cast<std::size_t>(31 * n + 75), std::size_t(iso[8]) << 24 | iso[9] << 16 | be16(&iso[10]));
            for (int i = 0; i < n; ++i) ASSERT_LE(iso[28 + 6 * i + 5], 63) << "minutia " << i;
            ++records;

            // The engine's own record of the same extraction, and the ISO one
            // read back.
            const std::vector<std::uint8_t> own = process(e.h, img, DY6T_DY5C);
            std::vector<std::uint8_t> back(own.size());
            int size = 0;
            ASSERT_EQ(DY6T_LITEconvertTemplate(iso.data(), DY6T_ISO_RECORD, nullptr, nullptr, nullptr, nullptr,
                                               DY6T_DY5C, 0, 0, nullptr, nullptr, back.data(), &size),
                      0);
            ASSERT_EQ(le16(&own[18]), n);
            ASSERT_EQ(size, 20 + 52 * n);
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

}  // namespace
