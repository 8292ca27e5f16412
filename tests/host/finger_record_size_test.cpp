// The image that the standard finger records state, as libDactyra6T.so and
// libHvnDactyra6.so write them from real prints resampled to other
// resolutions: the image's size at 500 dpi, the resolution the records state
// and hold their minutiae at, so that every minutia and the core lie on it,
// and at 500 dpi the image's own size, byte for byte what the libraries
// wrote before the size followed the resolution.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "finger_handles.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "support/testdata.h"

namespace {

using fingerhost::Bytes;
using recordsize::expectedSide;
using recordsize::readAnsi;
using recordsize::readIso;
using recordsize::Stated;

imageio::Image print(const std::string& name) {
    return imageio::read(testdata::path("fingerprints/fvc2002/" + name + ".tif"), 1);
}

// The handles with the finger and impression every record here is made of.
struct Engine : fingerhost::Engine {
    Bytes process(const imageio::Image& g, int dpi, unsigned type) {
        return fingerhost::Engine::process(g, dpi, 3, 1, type);
    }
    // Through a bitmap made at `dpi`, the image's size given beside it.
    Bytes processDib(const imageio::Image& g, int dpi, unsigned type) {
        Bytes dib(std::size_t((g.width + 3) / 4 * 4) * g.height + 1064);
        int dibSize = static_cast<int>(dib.size());
        EXPECT_EQ(DY6T_LITEformatDIB(g.pixels.data(), g.width, g.height, dpi, &dibSize,
                                     reinterpret_cast<GreyDib*>(dib.data())),
                  0);
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
        int size = 0;
        unsigned char quality = 0;
        EXPECT_EQ(DY6TprocessDIB(h, reinterpret_cast<const GreyDib*>(dib.data()), g.width, g.height, dpi, 3, 1, type,
                                 out.data(), &size, &quality),
                  0)
            << "type " << type;
        out.resize(std::size_t(size));
        return out;
    }
};

struct Sdk : fingerhost::Creator {
    Bytes make(const imageio::Image& g, int dpi, int format) { return Creator::make(g, dpi, 3, 1, format); }
};

// Where the record's centre puts the core: the native template converted to
// type 3 with no image size, which limits nothing.
Stated unclampedCore(const Bytes& native) {
    Bytes t(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_ANSI378_EXTENDED)));
    int size = 0;
    EXPECT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, nullptr, nullptr, nullptr, nullptr,
                                       DY6T_ANSI378_EXTENDED, 0, 0, nullptr, nullptr, t.data(), &size),
              0);
    return readAnsi(t);
}

}  // namespace

// Real prints at 101 to 1001 dpi (the ends of the range and the next ones
// in), cut to odd and even sizes: every record
// that states an image (engine types 2, 3, 4 and 10, and 10 from a bitmap;
// SDK 101, 301 and 302, made directly and out of a container) states 500 dpi and the image's size
// at 500 dpi, every minutia lies on that image, and the core lies on it
// where the record's centre puts it, moved by no limit. At 500 dpi the size
// stated is the image's own.
TEST(FingerRecordSize, MinutiaeAndCoreLieOnTheImageStatedAtEveryResolution) {
    struct Print {
        const char* name;
        int dpi;
    } prints[] = {{"DB1_B/101_1", 500}, {"DB2_B/103_2", 569}};
    const int resolutions[] = {101, 102, 250, 333, 500, 700, 1000, 1001};
    Engine e;
    Sdk sdk;
    int records = 0, minutiae = 0, cores = 0;
    for (const Print& p : prints) {
        const imageio::Image own = print(p.name);
        for (int dpi : resolutions) {
            const imageio::Image resampled = recordsize::resample(own, p.dpi, dpi);
            const int fullW = resampled.width, fullH = resampled.height;
            // An odd width with an even height, and a width two past a
            // multiple of 4 with an odd height.
            const std::pair<int, int> sizes[] = {{(fullW - 1) | 1, fullH & ~1}, {fullW / 4 * 4 - 2, (fullH - 2) | 1}};
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(testing::Message() << p.name << " at " << dpi << " dpi, " << w << " x " << h);
                const imageio::Image g = recordsize::crop(resampled, w, h);
                const Bytes native = e.process(g, dpi, DY6T_NATIVE);
                const Stated centre = unclampedCore(native);
                const Bytes container = sdk.make(g, dpi, HVN_FORMAT_CONTAINER);
                const struct Made {
                    const char* what;
                    Bytes bytes;
                    std::size_t head;
                    bool ansi;
                } made[] = {
                    {"engine 2", e.process(g, dpi, DY6T_ANSI378), 0, true},
                    {"engine 3", e.process(g, dpi, DY6T_ANSI378_EXTENDED), 0, true},
                    {"engine 4", e.process(g, dpi, DY6T_ISO_RECORD_WRAPPED), 12, false},
                    {"engine 10", e.process(g, dpi, DY6T_ISO_RECORD), 0, false},
                    {"engine bitmap 10", e.processDib(g, dpi, DY6T_ISO_RECORD), 0, false},
                    {"101", sdk.make(g, dpi, HVN_FORMAT_ISO), 12, false},
                    {"301", sdk.make(g, dpi, HVN_FORMAT_ANSI), 12, true},
                    {"302", sdk.make(g, dpi, HVN_FORMAT_ANSI_EXTENDED), 12, true},
                    {"401 to 101", sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ISO), 12, false},
                    {"401 to 301", sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ANSI), 12, true},
                    {"401 to 302", sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ANSI_EXTENDED), 12,
                     true},
                };
                for (const Made& m : made) {
                    SCOPED_TRACE(m.what);
                    ASSERT_GE(m.bytes.size(), m.head + 32);
                    const Stated s = recordsize::readStated(m.bytes, m.head, m.ansi);
                    ++records;
                    EXPECT_EQ(s.pixelsPerCm, 197);
                    EXPECT_EQ(s.width, expectedSide(w, dpi));
                    EXPECT_EQ(s.height, expectedSide(h, dpi));
                    // Below 200 dpi a pixel is over 2.5 at 500 dpi and a print's
                    // ridges a pixel or two apart: the engine may find a minutia on
                    // the grey padding of the bitmap's rows (up to 3 pixels past the
                    // image), held there to the bitmap's width at 500 dpi.
                    const int rightBound = dpi < 200 ? expectedSide((w + 3) / 4 * 4, dpi) + 4 : s.width;
                    for (const auto& [x, y] : s.minutiae) {
                        EXPECT_LT(x, rightBound);
                        EXPECT_LT(y, s.height);
                    }
                    minutiae += int(s.minutiae.size());
                    if (!s.hasCore) continue;
                    ++cores;
                    EXPECT_LT(s.coreX, s.width);
                    EXPECT_LT(s.coreY, s.height);
                    EXPECT_EQ(s.coreX, centre.coreX);
                    EXPECT_EQ(s.coreY, centre.coreY);
                }
            }
        }
    }
    EXPECT_EQ(records, 2 * 8 * 2 * 11);
    EXPECT_GT(minutiae, records * 10);
    // Types 3, 4 and 10 and their SDK forms carry a core (ISO and ANSI
    // extended data); 301 and the engine's type 2 do not.
    EXPECT_EQ(cores, 2 * 8 * 2 * 8);
}

// The core of a type 3 record written with no image size lies where the
// internal record's centre puts it: no size limits nothing.
TEST(FingerRecordSize, CoreWrittenWithNoSizeIsTheRecordCentre) {
    Engine e;
    for (const char* name : {"DB1_B/101_1", "DB3_B/105_4"}) {
        SCOPED_TRACE(name);
        const Bytes native = e.process(print(name), 500, DY6T_NATIVE);
        Bytes internal(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_DY5C)));
        int size = 0;
        ASSERT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, nullptr, nullptr, nullptr, nullptr, DY6T_DY5C,
                                           0, 0, nullptr, nullptr, internal.data(), &size),
                  0);
        const int centreX = std::int16_t(internal[0] | internal[1] << 8);
        const int centreY = std::int16_t(internal[2] | internal[3] << 8);
        ASSERT_GT(centreX, 0);
        ASSERT_GT(centreY, 0);
        const Stated core = unclampedCore(native);
        ASSERT_TRUE(core.hasCore);
        EXPECT_EQ(core.coreX, centreX);
        EXPECT_EQ(core.coreY, centreY);
    }
}

// At 500 dpi (and 501, which reads back as 500) every record that states an
// image is the conversion of the native template with the image's own width
// and height given, as it always was: the engine's types 3, 4 and 10 and the
// SDK's 101, 301 and 302 behind their 12-byte heads, on an odd-sized cut too.
TEST(FingerRecordSize, At500DpiRecordsStateTheImagesOwnSizeAsBefore) {
    Engine e;
    Sdk sdk;
    const imageio::Image own = print("DB1_B/101_1");
    const imageio::Image cut = recordsize::crop(own, own.width - 2, own.height - 1);
    for (const imageio::Image* g : {&own, &cut})
        for (int dpi : {500, 501}) {
            SCOPED_TRACE(testing::Message() << g->width << " x " << g->height << " at " << dpi);
            const Bytes native = e.process(*g, dpi, DY6T_NATIVE);
            const Bytes container = sdk.make(*g, dpi, HVN_FORMAT_CONTAINER);
            auto converted = [&](unsigned type) {
                Bytes t(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
                int finger = 3, impression = 1, width = g->width, height = g->height, size = 0;
                EXPECT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, &finger, &impression, &width, &height,
                                                   type, 0, 0, nullptr, nullptr, t.data(), &size),
                          0);
                t.resize(std::size_t(size));
                return t;
            };
            for (unsigned type : {DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD_WRAPPED, DY6T_ISO_RECORD})
                EXPECT_EQ(e.process(*g, dpi, type), converted(type)) << "type " << type;
            const struct {
                int format;
                unsigned type;
            } sdkFormats[] = {{HVN_FORMAT_ISO, DY6T_ISO_RECORD},
                              {HVN_FORMAT_ANSI, DY6T_ANSI378},
                              {HVN_FORMAT_ANSI_EXTENDED, DY6T_ANSI378_EXTENDED}};
            for (const auto& f : sdkFormats) {
                const Bytes direct = sdk.make(*g, dpi, f.format);
                ASSERT_GT(direct.size(), 12u);
                EXPECT_EQ(Bytes(direct.begin() + 12, direct.end()), converted(f.type)) << f.format;
                EXPECT_EQ(sdk.convert(HVN_FORMAT_CONTAINER, container, f.format), direct) << f.format;
            }
            // The engine's own ANSI 378 record, written from the extraction.
            const Stated ansi = readAnsi(e.process(*g, dpi, DY6T_ANSI378));
            EXPECT_EQ(ansi.width, g->width);
            EXPECT_EQ(ansi.height, g->height);
        }
}

// A bitmap whose two axes have their own resolutions: each side is stated at
// 500 dpi by its own axis's resolution, and the minutiae lie on that image;
// the native template's head holds the size of its 500-dpi planes, each of
// the bitmap's sides (its rows padded to a multiple of 4) by its own axis.
TEST(FingerRecordSize, EachSideFollowsItsOwnAxisResolution) {
    Engine e;
    const imageio::Image own = print("DB1_B/101_1");
    // Halved across (250 dpi), doubled down (1000 dpi).
    imageio::Image g;
    g.width = own.width / 2;
    g.height = own.height * 2;
    g.channels = 1;
    g.pixels.resize(std::size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.row(y)[x] = static_cast<std::uint8_t>((own.row(y / 2)[2 * x] + own.row(y / 2)[2 * x + 1] + 1) / 2);
    Bytes dib(std::size_t((g.width + 3) / 4 * 4) * g.height + 1064);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(g.pixels.data(), g.width, g.height, 250, &dibSize,
                                 reinterpret_cast<GreyDib*>(dib.data())),
              0);
    const std::int32_t ppm1000 = 1000 * 10000 / 254;
    std::memcpy(&dib[28], &ppm1000, 4);  // little-endian, as the bitmap stores it
    Bytes iso(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_ISO_RECORD)));
    int size = 0;
    unsigned char quality = 0;
    ASSERT_EQ(DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), g.width, g.height, 250, 3, 1,
                             DY6T_ISO_RECORD, iso.data(), &size, &quality),
              0);
    const Stated s = readIso(iso);
    EXPECT_EQ(s.width, expectedSide(g.width, 250));
    EXPECT_EQ(s.height, expectedSide(g.height, 1000));
    Bytes native(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_NATIVE)));
    ASSERT_EQ(DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), g.width, g.height, 250, 3, 1,
                             DY6T_NATIVE, native.data(), &size, &quality),
              0);
    // Payload bytes 52 and 54 (little-endian), behind the 8-byte head.
    EXPECT_EQ(native[60] | native[61] << 8, expectedSide((g.width + 3) / 4 * 4, 250));
    EXPECT_EQ(native[62] | native[63] << 8, expectedSide(g.height, 1000));
    EXPECT_GT(s.minutiae.size(), 10u);
    for (const auto& [x, y] : s.minutiae) {
        EXPECT_LT(x, s.width);
        EXPECT_LT(y, s.height);
    }
}
