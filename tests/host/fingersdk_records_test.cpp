// What libHvnDactyra6.so's templates say of the finger and the image a host
// gave: the standard records (101, 301, 302) read at the standards' own
// offsets behind the SDK's 12-byte head, made directly and out of a container,
// against libDactyra6T.so's record of the same image; the card templates (102,
// 103), which hold none of it; and what a resolution that does not fit the
// print gives.
#include <gtest/gtest.h>

#include <algorithm>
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
using fingerhost::Creator;
using fingerhost::Engine;
using fingerhost::ImageObject;
using recordsize::Stated;

// Every SDK template but the 340-dpi record and the container starts with it.
constexpr std::size_t kSdkHead = 12;

bool isAnsi(int format) { return format == HVN_FORMAT_ANSI || format == HVN_FORMAT_ANSI_EXTENDED; }

// The print at half its resolution: each 2 x 2 block of pixels averaged.
imageio::Image halved(const imageio::Image& g) {
    imageio::Image h;
    h.width = g.width / 2;
    h.height = g.height / 2;
    h.channels = 1;
    h.pixels.resize(std::size_t(h.width) * h.height);
    for (int y = 0; y < h.height; ++y)
        for (int x = 0; x < h.width; ++x) {
            const int sum = g.row(2 * y)[2 * x] + g.row(2 * y)[2 * x + 1] + g.row(2 * y + 1)[2 * x] +
                            g.row(2 * y + 1)[2 * x + 1];
            h.row(y)[x] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    return h;
}

imageio::Image print(const std::string& name) {
    return imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/" + name + ".tif"), 1);
}

unsigned engineTypeOf(int format) {
    switch (format) {
    case HVN_FORMAT_ISO: return DY6T_ISO_RECORD;
    case HVN_FORMAT_ISO_CARD_NORMAL: return DY6T_ISO_CARD_NORMAL;
    case HVN_FORMAT_ISO_CARD_COMPACT: return DY6T_ISO_CARD_COMPACT;
    case HVN_FORMAT_ANSI: return DY6T_ANSI378;
    default: return DY6T_ANSI378_EXTENDED;
    }
}

}  // namespace

// Finger and impression codes at their ends, at 500 dpi and at 250 dpi (the
// print halved): every standard record states the codes the host gave and
// the image's size at 500 dpi (its own at 500 dpi), as the engine's record
// of the image does, whether made directly or out of a container (the same
// bytes), and keeps them when converted to another standard format. The
// engine's ANSI 378 record, which its extraction writes, alone writes
// impressions above 2 as 3 and a finger quality of 0 (the others 50). The
// card templates hold no such fields: they are the engine's card of the
// native template, converted with nothing given.
TEST(FingerSdkRecords, StateTheFingerAndImageTheHostGave) {
    const imageio::Image full = print("101_1"), half = halved(full);
    const struct Row {
        const imageio::Image* image;
        int dpi, finger, impression;
    } rows[] = {
        {&full, 500, 0, 0}, {&full, 500, 10, 8}, {&full, 500, 4, 5}, {&half, 250, 0, 8}, {&half, 250, 10, 0},
    };
    const int standard[] = {HVN_FORMAT_ISO, HVN_FORMAT_ANSI, HVN_FORMAT_ANSI_EXTENDED};
    Creator c;
    Engine e;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.dpi << " dpi, finger " << row.finger << ", impression "
                                        << row.impression);
        const imageio::Image& g = *row.image;
        ImageObject image(g);
        const Bytes container = c.make(image.h, row.dpi, row.finger, row.impression, HVN_FORMAT_CONTAINER);
        for (int format : standard) {
            SCOPED_TRACE(format);
            const Bytes direct = c.make(image.h, row.dpi, row.finger, row.impression, format);
            ASSERT_GT(direct.size(), kSdkHead + 30);
            EXPECT_EQ(c.convert(HVN_FORMAT_CONTAINER, container, format), direct);
            const Stated sdk = recordsize::readStated(direct, kSdkHead, isAnsi(format));
            const Stated engine = recordsize::readStated(
                e.process(g, row.dpi, row.finger, row.impression, engineTypeOf(format)), 0, isAnsi(format));
            const int width = recordsize::expectedSide(g.width, row.dpi),
                      height = recordsize::expectedSide(g.height, row.dpi);
            EXPECT_EQ(sdk.finger, row.finger);
            EXPECT_EQ(sdk.impression, row.impression);
            EXPECT_EQ(sdk.width, width);
            EXPECT_EQ(sdk.height, height);
            EXPECT_EQ(sdk.quality, 50);
            const bool fromExtraction = format == HVN_FORMAT_ANSI;
            EXPECT_EQ(sdk.finger, engine.finger);
            EXPECT_EQ(engine.impression, fromExtraction && row.impression > 2 ? 3 : sdk.impression);
            EXPECT_EQ(engine.quality, fromExtraction ? 0 : sdk.quality);
            EXPECT_EQ(sdk.width, engine.width);
            EXPECT_EQ(sdk.height, engine.height);
            // Minutiae and stated resolution at 500 dpi, whatever the image's.
            EXPECT_EQ(sdk.pixelsPerCm, 197);
            EXPECT_EQ(sdk.pixelsPerCm, engine.pixelsPerCm);
            if (format == HVN_FORMAT_ISO) {
                int right = 0, bottom = 0;
                for (const auto& [x, y] : sdk.minutiae) {
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
                EXPECT_LT(right, width);
                EXPECT_LT(bottom, height);
                // On the stated image in proportion: the minutiae reach past
                // the image's own size at 250 dpi.
                if (row.dpi < 500) {
                    EXPECT_GE(right, g.width);
                }
            }
            for (int to : standard) {
                if (to == format) continue;
                const Bytes onward = c.convert(format, direct, to);
                const Stated kept = recordsize::readStated(onward, kSdkHead, isAnsi(to));
                EXPECT_EQ(kept.finger, row.finger) << "to " << to;
                EXPECT_EQ(kept.impression, row.impression) << "to " << to;
                EXPECT_EQ(kept.width, width) << "to " << to;
                EXPECT_EQ(kept.height, height) << "to " << to;
            }
        }
        const Bytes native = e.process(g, row.dpi, row.finger, row.impression, DY6T_NATIVE);
        for (int format : {HVN_FORMAT_ISO_CARD_NORMAL, HVN_FORMAT_ISO_CARD_COMPACT}) {
            SCOPED_TRACE(format);
            const Bytes direct = c.make(image.h, row.dpi, row.finger, row.impression, format);
            EXPECT_EQ(c.convert(HVN_FORMAT_CONTAINER, container, format), direct);
            Bytes card(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, engineTypeOf(format))));
            int size = 0;
            ASSERT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, nullptr, nullptr, nullptr, nullptr,
                                               engineTypeOf(format), 0, 0, nullptr, nullptr, card.data(), &size),
                      0);
            Bytes expected = {0x01, 0x01, 0x00, std::uint8_t(format == HVN_FORMAT_ISO_CARD_NORMAL ? 0x04 : 0x06),
                              0x08, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x0C, 0x60};
            expected.insert(expected.end(), card.begin(), card.begin() + size);
            EXPECT_EQ(direct, expected);
        }
    }
}

// The resolution is taken as given. Outside 101..1001 dpi templates are
// refused; a container's classifier runs first, so it refuses some such
// resolutions itself (at 100 dpi it classifies at 100 and fails, at 1002 it
// classifies and the extraction fails). A 500 dpi print declared far lower
// still gives 101 templates, of no minutiae, while the quality check, the
// container or the enrolment of the same image may fail; the print
// resampled to the resolution declared works throughout.
TEST(FingerSdkResolution, IsTakenAsGivenAndRefusedOnlyOutOfRange) {
    const imageio::Image full = print("101_1"), half = halved(full);
    const struct Row {
        const imageio::Image* image;
        int dpi;
        SdkStatus quality, iso, container, verify;
        bool noMinutiae;
    } rows[] = {
        {&full, 500, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, false},
        {&half, 250, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, false},
        {&full, 120, HVN_QUALITY_FAILED, HVN_SUCCESS, HVN_CLASSIFICATION_FAILED, HVN_SUCCESS, true},
        {&full, 200, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_ENROLMENT_FAILED, true},
        {&full, 100, HVN_QUALITY_FAILED, HVN_EXTRACTION_FAILED, HVN_CLASSIFICATION_FAILED, HVN_ENROLMENT_FAILED, false},
        {&full, 1002, HVN_QUALITY_FAILED, HVN_EXTRACTION_FAILED, HVN_EXTRACTION_FAILED, HVN_ENROLMENT_FAILED, false},
    };
    Creator c;
    HvnHandle q = nullptr, v = nullptr;
    ASSERT_EQ(HvnCreateFingerQualityCheckHandle(&q), HVN_SUCCESS);
    ASSERT_EQ(HvnCreateVerifyFingerHandle(&v, 0), HVN_SUCCESS);
    ImageObject other(print("101_2"));
    Bytes probe = c.make(other.h, 500, 1, 0, HVN_FORMAT_ISO);
    probe.resize(Creator::buffer().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.image->width << " x " << row.image->height << " at " << row.dpi);
        ImageObject image(*row.image);
        std::int32_t level = 0;
        float value = 0, score = -1;
        EXPECT_EQ(HvnCheckFingerQuality(q, image.h, row.dpi, &level, &value), row.quality);
        SdkStatus s = 0;
        const Bytes iso = c.make(image.h, row.dpi, 1, 0, HVN_FORMAT_ISO, &s);
        EXPECT_EQ(s, row.iso);
        if (s == HVN_SUCCESS) {
            EXPECT_EQ(iso[kSdkHead + 27] == 0, row.noMinutiae) << int(iso[kSdkHead + 27]);
        }
        c.make(image.h, row.dpi, 1, 0, HVN_FORMAT_CONTAINER, &s);
        EXPECT_EQ(s, row.container);
        EXPECT_EQ(HvnVerifyFinger(v, HVN_FORMAT_ISO, probe.data(), image.h, row.dpi, 1, 0, &score), row.verify);
        // A refused enrolment leaves no reference behind.
        if (row.verify == HVN_ENROLMENT_FAILED) {
            EXPECT_EQ(HvnVerifyFinger(v, HVN_FORMAT_ISO, probe.data(), nullptr, 500, 1, 0, &score), HVN_NO_SCORE);
        }
        // A genuine pair scores when the image has minutiae to match.
        if (row.verify == HVN_SUCCESS) {
            EXPECT_EQ(score > 0, !row.noMinutiae) << score;
        }
    }
    HvnDestroyVerifyFingerHandle(v);
    HvnDestroyFingerQualityCheckHandle(q);
}

// A conversion the SDK refuses leaves the caller's buffer and size as they
// were, the 12-byte head included, whatever refused it: a container whose
// native header states a side the records cannot hold (65,535 pixels at
// 250 dpi are 131,596 at 500) for 101, 301 and 302, and its compact card of
// a print lying past the card's 502 pixels for 103.
TEST(FingerSdkRecords, RefusedConversionsLeaveTheBufferAsItWas) {
    Creator c;
    const Bytes container = c.make(print("103_1"), 500, 1, 0, HVN_FORMAT_CONTAINER);
    ASSERT_GT(container.size(), 28u + 28);
    auto refused = [&](const Bytes& src, int format) {
        Bytes in = Creator::buffer(), out(in.size(), 0xA5);
        std::copy(src.begin(), src.end(), in.begin());
        std::int32_t size = -1;
        EXPECT_EQ(HvnConvertFingerTemplate(c.h, HVN_FORMAT_CONTAINER, in.data(), format, out.data(), &size),
                  HVN_CONVERSION_FAILED)
            << format;
        EXPECT_EQ(size, -1);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), std::ptrdiff_t(out.size())) << format;
    };
    // The native header behind the container's two heads and marker:
    // resolution, finger, impression, width, height (little-endian).
    Bytes wide = container;
    const std::uint32_t fields[][2] = {{0, 250}, {12, 65535}};
    for (const auto& [at, value] : fields)
        for (int i = 0; i < 4; ++i) wide[28 + at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    for (int format : {HVN_FORMAT_ISO, HVN_FORMAT_ANSI, HVN_FORMAT_ANSI_EXTENDED}) refused(wide, format);
    const imageio::Image p = print("103_1");
    const Bytes right = c.make(recordsize::pasted(p, 1200, p.height, 1200 - p.width, 0), 500, 1, 0,
                               HVN_FORMAT_CONTAINER);
    refused(right, HVN_FORMAT_ISO_CARD_COMPACT);
}
