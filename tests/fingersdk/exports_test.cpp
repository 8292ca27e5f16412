// The SDK's exports: status tables in the order of their checks, and the
// flows over real FVC2002 impressions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HvnDactyra6.h"
#include "fingersdk/FingerClasses.h"
#include "fingersdk/SdkFormats.h"
#include "imageio/imageio.h"
#include "platform/dactyra/Dactyra.h"
#include "platform/image_object.h"
#include "support/testdata.h"

namespace {

// An image object as the image library hands it over.
struct ImageObject {
    std::unique_ptr<platform::ImageRecord> record;
    SdkHandleHeader header{0, 1, 2, 0, 0, 0, 0, nullptr};
    imageio::Image grey;

    explicit ImageObject(const std::string& fvc) {
        grey = imageio::read(testdata::path("fingerprints/fvc2002/" + fvc), 1);
        record = std::make_unique<platform::ImageRecord>(grey.pixels.data(), grey.width, grey.height, 1);
        header.payload = record.get();
    }
    ImageObject(const std::uint8_t* pixels, int width, int height) {
        record = std::make_unique<platform::ImageRecord>(pixels, width, height, 1);
        header.payload = record.get();
    }
    HvnHandle handle() { return &header; }
};

struct QualityHandle {
    HvnHandle h = nullptr;
    QualityHandle() { EXPECT_EQ(HvnCreateFingerQualityCheckHandle(&h), HVN_SUCCESS); }
    ~QualityHandle() { EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(h), HVN_SUCCESS); }
};
struct CreatorHandle {
    HvnHandle h = nullptr;
    CreatorHandle() { EXPECT_EQ(HvnCreateFingerTemplateCreatorHandle(&h, 7), HVN_SUCCESS); }
    ~CreatorHandle() { EXPECT_EQ(HvnDestroyFingerTemplateCreatorHandle(h), HVN_SUCCESS); }
};
struct VerifyHandle {
    HvnHandle h = nullptr;
    VerifyHandle() { EXPECT_EQ(HvnCreateVerifyFingerHandle(&h, 0), HVN_SUCCESS); }
    ~VerifyHandle() { EXPECT_EQ(HvnDestroyVerifyFingerHandle(h), HVN_SUCCESS); }
};

}  // namespace

TEST(HvnExports, HandleChecks) {
    QualityHandle q;
    CreatorHandle c;
    std::int32_t mode = 0;
    EXPECT_EQ(HvnCreateFingerQualityCheckHandle(nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCreateFingerTemplateCreatorHandle(nullptr, 0), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCreateVerifyFingerHandle(nullptr, 0), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnDestroyFingerQualityCheckHandle(nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnResetFingerQualityCheckProperties(nullptr), HVN_NULL_ARGUMENT);
    // Each word of the header that is checked, one at a time, changed in
    // the live handle itself.
    const SdkHandleHeader saved = *q.h;
    for (int field = 0; field < 4; ++field) {
        if (field == 0) q.h->reserved = 1;
        if (field == 1) q.h->owner = 0;
        if (field == 2) q.h->kind = 2;
        if (field == 3) q.h->payload = nullptr;
        EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 1, &mode), HVN_BAD_HANDLE) << field;
        *q.h = saved;
    }
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 1, &mode), HVN_SUCCESS);
    // A copy of a handle's header is no handle, however alike.
    SdkHandleHeader copy = *q.h;
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(&copy, 1, &mode), HVN_BAD_HANDLE);
    // A handle of another family, also through the verify handle's inner one.
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(c.h, 1, &mode), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnDestroyFingerTemplateCreatorHandle(q.h), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(c.h), HVN_BAD_HANDLE);
    float score = 0;
    const std::uint8_t probe[16] = {};
    EXPECT_EQ(HvnVerifyFingerTemplate(q.h, 101, probe, 101, nullptr, &score), HVN_BAD_HANDLE);
    // Verification checks its pointers, then the formats (the reference's
    // even when there is none), then the handle.
    EXPECT_EQ(HvnVerifyFingerTemplate(nullptr, 101, probe, 101, nullptr, nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnVerifyFingerTemplate(nullptr, 101, nullptr, 101, nullptr, &score), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnVerifyFingerTemplate(nullptr, 999, probe, 101, nullptr, &score), HVN_UNKNOWN_FORMAT);
    EXPECT_EQ(HvnVerifyFingerTemplate(nullptr, 101, probe, 999, nullptr, &score), HVN_UNKNOWN_FORMAT);
    EXPECT_EQ(HvnVerifyFingerTemplate(nullptr, 101, probe, 101, nullptr, &score), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnVerifyFinger(nullptr, 999, probe, nullptr, 500, 1, 1, &score), HVN_UNKNOWN_FORMAT);
    EXPECT_EQ(HvnVerifyFinger(c.h, 101, probe, nullptr, 500, 1, 1, &score), HVN_BAD_HANDLE);
    std::int32_t size = 0;
    EXPECT_EQ(HvnGetFingerTemplateSize(q.h, 101, &size), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnConvertFingerTemplate(c.h, 101, nullptr, 102, nullptr, nullptr), HVN_NULL_ARGUMENT);

    // A verify handle whose inner creator fails its check is refused, its
    // destroy included, and that destroy leaves it as it was.
    VerifyHandle v;
    // The verify payload: its family tag, then the inner creator handle.
    HvnHandle inner = *reinterpret_cast<HvnHandle*>(static_cast<std::uint8_t*>(v.h->payload) + sizeof(void*));
    inner->reserved = 1;
    EXPECT_EQ(HvnDestroyVerifyFingerHandle(v.h), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnVerifyFingerTemplate(v.h, 101, probe, 101, nullptr, &score), HVN_BAD_HANDLE);
    inner->reserved = 0;
    // No reference yet: past every handle check, no score.
    EXPECT_EQ(HvnVerifyFingerTemplate(v.h, 101, probe, 101, nullptr, &score), HVN_NO_SCORE);
}

TEST(HvnExports, QualityProperties) {
    QualityHandle q;
    std::int32_t v = 0;
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 1, &v), HVN_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 2, &v), HVN_UNKNOWN_PROPERTY);
    EXPECT_EQ(HvnSetFingerQualityCheckPropertyLong(q.h, 2, 1), HVN_UNKNOWN_PROPERTY);
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 1, nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnSetAllFingerQualityCheckProperty(q.h, nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnGetAllFingerQualityCheckProperty(q.h, nullptr), HVN_NULL_ARGUMENT);
    const std::int32_t two[1] = {2};
    EXPECT_EQ(HvnSetAllFingerQualityCheckProperty(q.h, two), HVN_SUCCESS);
    std::int32_t all[1] = {0};
    EXPECT_EQ(HvnGetAllFingerQualityCheckProperty(q.h, all), HVN_SUCCESS);
    EXPECT_EQ(all[0], 2);
    EXPECT_EQ(HvnResetFingerQualityCheckProperties(q.h), HVN_SUCCESS);
    EXPECT_EQ(HvnGetFingerQualityCheckPropertyLong(q.h, 1, &v), HVN_SUCCESS);
    EXPECT_EQ(v, 1);
}

TEST(HvnExports, QualityCheck) {
    QualityHandle q;
    ImageObject finger("DB1_B/106_2.tif");
    std::int32_t quality = -7;
    float value = -1;
    // The level is the library's estimate; mode 2 maps 1..5 to 100..0.
    ASSERT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), 500, &quality, &value), HVN_SUCCESS);
    int level = 0;
    float expected = 0;
    ASSERT_EQ(DY5C_NistEstimateFinger(finger.grey.pixels.data(), finger.grey.width, finger.grey.height, 500, &level,
                                      &expected),
              0);
    EXPECT_EQ(quality, level);
    EXPECT_EQ(value, expected);
    ASSERT_EQ(HvnSetFingerQualityCheckPropertyLong(q.h, 1, 2), HVN_SUCCESS);
    ASSERT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), 500, &quality, &value), HVN_SUCCESS);
    EXPECT_EQ(quality, (5 - level) * 25);
    std::vector<std::uint8_t> white(200 * 200, 255);
    ImageObject blank(white.data(), 200, 200);
    ASSERT_EQ(HvnCheckFingerQuality(q.h, blank.handle(), 500, &quality, &value), HVN_SUCCESS);
    EXPECT_EQ(quality, 0);

    // Failures, each before the next check is reached.
    ImageObject oneRow(white.data(), 200, 1);
    platform::ImageRecord empty;
    SdkHandleHeader noBitmap{0, 1, 2, 0, 0, 0, 0, &empty};
    SdkHandleHeader ownedByUs{0, 1, 2, 0, 2, 0, 0, finger.record.get()};
    EXPECT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), 500, nullptr, &value), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), 500, &quality, nullptr), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCheckFingerQuality(nullptr, finger.handle(), 500, &quality, &value), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, nullptr, 500, &quality, &value), HVN_NULL_ARGUMENT);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, &ownedByUs, 500, &quality, &value), HVN_BAD_HANDLE);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, &noBitmap, 500, &quality, &value), HVN_UNUSABLE_IMAGE);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, oneRow.handle(), 500, &quality, &value), HVN_UNUSABLE_IMAGE);
    ASSERT_EQ(HvnSetFingerQualityCheckPropertyLong(q.h, 1, 3), HVN_SUCCESS);
    quality = -7;
    EXPECT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), 500, &quality, &value), HVN_BAD_QUALITY_MODE);
    EXPECT_EQ(HvnCheckFingerQuality(q.h, &noBitmap, 500, &quality, &value), HVN_UNUSABLE_IMAGE);
    EXPECT_EQ(quality, -7);
}

// The level and the value come from one score and one table of calibration
// quantiles: the value passes 10, 20, 40 and 70 where the level steps from 5
// to 4, 3, 2 and 1. Every impression of the four B sets, so that each band
// between two cuts holds impressions and a level cut moved to a neighbouring
// quantile shows; in mode 2, the figure the level gives.
TEST(HvnExports, QualityFigureFollowsTheValueOnEveryFvcImage) {
    QualityHandle q;
    ASSERT_EQ(HvnSetFingerQualityCheckPropertyLong(q.h, 1, 2), HVN_SUCCESS);
    int perFigure[5] = {0, 0, 0, 0, 0};
    for (int set = 1; set <= 4; ++set) {
        const int dpi = set == 2 ? 569 : 500;
        for (int f = 101; f <= 110; ++f) {
            for (int k = 1; k <= 8; ++k) {
                const std::string name =
                    "DB" + std::to_string(set) + "_B/" + std::to_string(f) + "_" + std::to_string(k) + ".tif";
                ImageObject finger(name);
                std::int32_t figure = -7;
                float value = -1;
                ASSERT_EQ(HvnCheckFingerQuality(q.h, finger.handle(), dpi, &figure, &value), HVN_SUCCESS) << name;
                const int level = value < 10 ? 5 : value < 20 ? 4 : value < 40 ? 3 : value < 70 ? 2 : 1;
                EXPECT_EQ(figure, (5 - level) * 25) << name << " value " << value;
                if (figure >= 0 && figure <= 100 && figure % 25 == 0) ++perFigure[figure / 25];
            }
        }
    }
    for (int figure = 0; figure < 5; ++figure) EXPECT_GT(perFigure[figure], 0) << figure * 25;
}

// ---- over the engine -------------------------------------------------------------

TEST(HvnExports, TemplateSizes) {
    CreatorHandle c;
    const std::pair<int, int> sizes[] = {{101, 7992}, {102, 1296}, {103, 786},   {201, 13028},
                                         {301, 1574}, {302, 7710}, {401, 16486}};
    for (const auto& s : sizes) {
        std::int32_t size = 0;
        EXPECT_EQ(HvnGetFingerTemplateSize(c.h, s.first, &size), HVN_SUCCESS) << s.first;
        EXPECT_EQ(size, s.second) << s.first;
    }
    std::int32_t size = 0;
    EXPECT_EQ(HvnGetFingerTemplateSize(c.h, 999, &size), HVN_UNKNOWN_FORMAT);
    EXPECT_EQ(HvnGetFingerTemplateSize(c.h, 101, nullptr), HVN_NULL_ARGUMENT);
}

TEST(HvnExports, CreationChecksInOrder) {
    CreatorHandle c;
    ImageObject finger("DB1_B/101_1.tif");
    std::vector<std::uint8_t> white(200, 255);
    ImageObject oneRow(white.data(), 200, 1);
    std::vector<std::uint8_t> out(16486);
    // The finger and impression codes are checked before the image is read,
    // the format after it.
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, oneRow.handle(), 500, 11, 1, 101, out.data(), nullptr), HVN_BAD_FINGER);
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, oneRow.handle(), 500, 1, 9, 101, out.data(), nullptr), HVN_BAD_IMPRESSION);
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, oneRow.handle(), 500, 1, 1, 999, out.data(), nullptr), HVN_UNUSABLE_IMAGE);
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 1, 1, 999, out.data(), nullptr), HVN_UNKNOWN_FORMAT);
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 1, 1, 101, nullptr, nullptr), HVN_NULL_ARGUMENT);
    // The 340-dpi record can be read but not made.
    EXPECT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 1, 1, 201, out.data(), nullptr),
              HVN_CONVERSION_FAILED);
}

// Finger codes 0..10 and impression codes 0..8 are taken, each end
// included, and reach the template as given; the codes just outside are
// refused. A container exercises the classifier's finger map too.
TEST(HvnExports, FingerAndImpressionCodeBounds) {
    CreatorHandle c;
    ImageObject finger("DB1_B/103_1.tif");
    std::vector<std::uint8_t> out(16486);
    const struct {
        std::int32_t finger, impression;
        SdkStatus expected;
    } cases[] = {
        {-1, 1, HVN_BAD_FINGER}, {0, 1, HVN_SUCCESS},       {10, 1, HVN_SUCCESS},       {11, 1, HVN_BAD_FINGER},
        {1, -1, HVN_BAD_IMPRESSION}, {1, 0, HVN_SUCCESS}, {1, 8, HVN_SUCCESS}, {1, 9, HVN_BAD_IMPRESSION},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "finger " << k.finger << ", impression " << k.impression);
        EXPECT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, k.finger, k.impression, 401, out.data(), nullptr),
                  k.expected);
        if (k.expected != HVN_SUCCESS) continue;
        sdkfmt::SdkNativeHeader h;
        ASSERT_TRUE(sdkfmt::readNativeHeader(out.data() + sdkfmt::kContainerPrefix, 28, &h));
        EXPECT_EQ(h.finger, k.finger);
        EXPECT_EQ(h.impression, k.impression);
    }
}

TEST(HvnExports, ContainerAndConversions) {
    CreatorHandle c;
    ImageObject finger("DB1_B/106_1.tif");
    std::vector<std::uint8_t> container(16486);
    std::int32_t size = 0;
    ASSERT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 2, 1, 401, container.data(), &size), HVN_SUCCESS);
    // The container is its native template's length plus 82, and gives it back.
    sdkfmt::SdkNativeHeader h;
    ASSERT_TRUE(sdkfmt::readNativeHeader(container.data() + sdkfmt::kContainerPrefix, 28, &h));
    EXPECT_EQ(size, h.totalLength + 82);
    EXPECT_EQ(h.resolution, 500);
    EXPECT_EQ(h.finger, 2);
    EXPECT_EQ(h.width, finger.grey.width);
    EXPECT_EQ(sdkfmt::containerLength(container.data(), container.size(), 16404), size);
    std::uint8_t record[5];
    ASSERT_TRUE(sdkfmt::readPatternRecord(container.data(), container.size(), 16404, record));

    // 401 to 102: the 12-byte head, then the engine's card template.
    std::vector<std::uint8_t> card(1296);
    std::int32_t cardSize = 0;
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 401, container.data(), 102, card.data(), &cardSize), HVN_SUCCESS);
    const std::uint8_t head[12] = {0x01, 0x01, 0x00, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x0C, 0x60};
    EXPECT_EQ(0, std::memcmp(card.data(), head, 12));
    EXPECT_GT(cardSize, 12);

    // Formats that cannot be produced, and a head of the wrong owner.
    std::vector<std::uint8_t> ansi(1574), other(16486);
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 401, container.data(), 301, ansi.data(), nullptr), HVN_SUCCESS);
    EXPECT_EQ(HvnConvertFingerTemplate(c.h, 301, ansi.data(), 301, other.data(), nullptr), HVN_CONVERSION_FAILED);
    for (int target : {201, 401})
        EXPECT_EQ(HvnConvertFingerTemplate(c.h, 301, ansi.data(), target, other.data(), nullptr),
                  HVN_CONVERSION_FAILED)
            << target;
    std::vector<std::uint8_t> iso(7992);
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 301, ansi.data(), 101, iso.data(), nullptr), HVN_SUCCESS);
    iso[0] = 0x00;
    iso[1] = 0x1B;
    EXPECT_EQ(HvnConvertFingerTemplate(c.h, 101, iso.data(), 102, other.data(), nullptr), HVN_CONVERSION_FAILED);

    // A container whose header holds codes or a size no record takes still
    // converts; the record states 0 for each of them and keeps the rest.
    h.finger = 42;
    h.impression = 8;
    h.width = 70000;
    sdkfmt::writeNativeHeader(h, container.data() + sdkfmt::kContainerPrefix);
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 401, container.data(), 101, iso.data(), nullptr), HVN_SUCCESS);
    const std::uint8_t* stated = iso.data() + 12;
    EXPECT_EQ(stated[24], 0);
    EXPECT_EQ(stated[25], 8);
    EXPECT_EQ(stated[14] << 8 | stated[15], 0);
    EXPECT_EQ(stated[16] << 8 | stated[17], 0);
}

// A 340-dpi record holds no check value, so one of zeros is a valid record
// of no minutiae: it scores 0 against a finger, never a match, from either
// side, and converts to every format the SDK writes. The records it converts
// to verify as it does; the card templates (5 or 3 bytes per minutia behind
// a tag whose length is 0) are written but refused by every reader.
TEST(HvnExports, RecordWithoutMinutiaeIsAnEmptyTemplate) {
    CreatorHandle c;
    VerifyHandle v;
    ImageObject finger("DB1_B/106_1.tif"), other("DB1_B/106_2.tif");
    const std::vector<std::uint8_t> empty(13028, 0);
    std::vector<std::uint8_t> iso(7992), emptyIso(7992);
    std::int32_t size = 0, emptySize = 0;
    ASSERT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 1, 1, 101, iso.data(), &size), HVN_SUCCESS);
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 201, empty.data(), 101, emptyIso.data(), &emptySize), HVN_SUCCESS);
    // The minutia count of the one finger view, behind the SDK head and the
    // 24-byte record head.
    EXPECT_GT(emptySize, 12 + 24 + 4);
    EXPECT_EQ(emptyIso[12 + 27], 0);
    EXPECT_GT(iso[12 + 27], 10);
    float score = -1;
    EXPECT_EQ(HvnVerifyFingerTemplate(v.h, 201, empty.data(), 101, iso.data(), &score), HVN_SUCCESS);
    EXPECT_EQ(score, 0.0f);
    score = -1;
    EXPECT_EQ(HvnVerifyFingerTemplate(v.h, 101, iso.data(), 201, empty.data(), &score), HVN_SUCCESS);
    EXPECT_EQ(score, 0.0f);

    // Each target as probe (against a template and against an image of a
    // real finger) and as reference (against a real probe, then reused).
    // A refused verification leaves *score as it was.
    struct Case {
        int format;
        SdkStatus asProbe, asReference, reusedReference, convertedOn;
    };
    const Case cases[] = {
        {101, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS},
        {102, HVN_NO_SCORE, HVN_ENROLMENT_FAILED, HVN_NO_SCORE, HVN_CONVERSION_FAILED},
        {103, HVN_NO_SCORE, HVN_ENROLMENT_FAILED, HVN_NO_SCORE, HVN_CONVERSION_FAILED},
        {301, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS},
        {302, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS, HVN_SUCCESS},
    };
    const auto scoreAfter = [](SdkStatus status) { return status == HVN_SUCCESS ? 0.0f : -1.0f; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        std::vector<std::uint8_t> real(16486), probe(16486), converted(16486), onward(16486);
        ASSERT_EQ(HvnCreateFingerTemplate(c.h, finger.handle(), 500, 1, 1, k.format, real.data(), nullptr),
                  HVN_SUCCESS);
        ASSERT_EQ(HvnCreateFingerTemplate(c.h, other.handle(), 500, 1, 2, k.format, probe.data(), nullptr),
                  HVN_SUCCESS);
        std::int32_t convertedSize = 0;
        ASSERT_EQ(HvnConvertFingerTemplate(c.h, 201, empty.data(), k.format, converted.data(), &convertedSize),
                  HVN_SUCCESS);
        // Card templates: the head and a tag of no minutiae.
        if (k.format == 102 || k.format == 103) {
            EXPECT_EQ(convertedSize, 17);
        } else {
            EXPECT_GT(convertedSize, 12);
        }

        // The real pair itself matches, so a 0 below is the empty template's.
        score = -1;
        ASSERT_EQ(HvnVerifyFingerTemplate(v.h, k.format, probe.data(), k.format, real.data(), &score), HVN_SUCCESS);
        EXPECT_GT(score, 3.8f);

        score = -1;
        EXPECT_EQ(HvnVerifyFingerTemplate(v.h, k.format, converted.data(), k.format, real.data(), &score), k.asProbe);
        EXPECT_EQ(score, scoreAfter(k.asProbe));
        score = -1;
        EXPECT_EQ(HvnVerifyFinger(v.h, k.format, converted.data(), finger.handle(), 500, 1, 1, &score), k.asProbe);
        EXPECT_EQ(score, scoreAfter(k.asProbe));

        score = -1;
        EXPECT_EQ(HvnVerifyFingerTemplate(v.h, k.format, probe.data(), k.format, converted.data(), &score),
                  k.asReference);
        EXPECT_EQ(score, scoreAfter(k.asReference));
        score = -1;
        EXPECT_EQ(HvnVerifyFingerTemplate(v.h, k.format, probe.data(), k.format, nullptr, &score), k.reusedReference);
        EXPECT_EQ(score, scoreAfter(k.reusedReference));

        std::int32_t onwardSize = -1;
        EXPECT_EQ(HvnConvertFingerTemplate(c.h, k.format, converted.data(), k.format == 101 ? 301 : 101,
                                           onward.data(), &onwardSize),
                  k.convertedOn);
        if (k.convertedOn != HVN_SUCCESS) {
            EXPECT_EQ(onwardSize, -1);
        }
    }
}

TEST(HvnExports, GalleryBookkeeping) {
    ImageObject finger("DB1_B/106_1.tif");
    fingersdk::CDactyra6Minutia m;
    fingersdk::FingerImage img{finger.grey.pixels.data(), finger.grey.width, finger.grey.height, 500, 1, 1};
    std::vector<std::uint8_t> native(static_cast<std::size_t>(m.Size()));
    ASSERT_TRUE(m.ExtractFromImage(img, native.data(), 0));
    EXPECT_EQ(m.MatchGallery(native.data(), 0), -1.0f);
    EXPECT_EQ(m.MatchGallery(native.data(), sdkfmt::kInternalContainer), 0.0f);
    for (int k = 1; k <= 100; ++k) ASSERT_TRUE(m.EnrolNative(k, 1, native.data(), 1, false)) << k;
    EXPECT_FALSE(m.EnrolNative(101, 1, native.data(), 1, false));
    EXPECT_TRUE(m.EnrolNative(50, 1, native.data(), 1, true));
    EXPECT_EQ(m.CountEntries(), 100);
    // Equal scores everywhere: the first entry stays the best.
    const float best = m.MatchGallery(native.data(), 0);
    EXPECT_GT(best, 0.0f);
    EXPECT_EQ(m.BestKey(), 1);
    EXPECT_EQ(m.ScoreOfEntry(100, 1), best);
    EXPECT_EQ(m.IsBestOfKey(7, 1), 1.0f);
    m.ClearGallery();
    EXPECT_EQ(m.CountEntries(), 0);
    EXPECT_EQ(m.MatchGallery(native.data(), 0), -1.0f);
    // A native template whose header claims more than a buffer holds.
    sdkfmt::SdkNativeHeader h;
    ASSERT_TRUE(sdkfmt::readNativeHeader(native.data(), 28, &h));
    h.totalLength = m.Size() + 1;
    sdkfmt::writeNativeHeader(h, native.data());
    EXPECT_FALSE(m.EnrolNative(1, 1, native.data(), 1, true));
}

// Enrol impression 1, verify impressions 2..8 of the same finger and the first
// impressions of the other fingers; a probe whose head fails gives no score.
// (DB1_B 106: 106_4 scores 0 against 106_1, the others 21..145; impostors
// stay below 1.5.)
TEST(HvnExports, VerificationOnFvc) {
    VerifyHandle v;
    CreatorHandle c;
    float score = 0;
    std::vector<std::uint8_t> probe(16486);
    EXPECT_EQ(HvnVerifyFingerTemplate(v.h, 401, probe.data(), 401, nullptr, &score), HVN_NO_SCORE);
    ImageObject reference("DB1_B/106_1.tif");
    std::vector<float> genuine, impostor;
    for (int k = 2; k <= 8; ++k) {
        ImageObject img("DB1_B/106_" + std::to_string(k) + ".tif");
        ASSERT_EQ(HvnCreateFingerTemplate(c.h, img.handle(), 500, 1, k % 9, 401, probe.data(), nullptr), HVN_SUCCESS);
        // The first call enrols the reference image, the later ones reuse it.
        ASSERT_EQ(HvnVerifyFinger(v.h, 401, probe.data(), k == 2 ? reference.handle() : nullptr, 500, 1, 1, &score),
                  HVN_SUCCESS);
        genuine.push_back(score);
    }
    for (int f = 101; f <= 110; ++f) {
        if (f == 106) continue;
        ImageObject img("DB1_B/" + std::to_string(f) + "_1.tif");
        ASSERT_EQ(HvnCreateFingerTemplate(c.h, img.handle(), 500, 1, 1, 401, probe.data(), nullptr), HVN_SUCCESS);
        ASSERT_EQ(HvnVerifyFinger(v.h, 401, probe.data(), nullptr, 500, 1, 1, &score), HVN_SUCCESS);
        impostor.push_back(score);
    }
    // At the engine's fused score for FMR 1 % on the FVC2002 B sets (23.28, the
    // engine host's threshold), divided as the SDK divides: no impostor
    // matches, and at most two of the seven genuine probes fail (106_4 is a
    // hard impression of this finger).
    const float threshold = 23.28f / 3.6f;
    int genuineMatches = 0, impostorMatches = 0;
    for (float s : genuine) genuineMatches += s >= threshold;
    for (float s : impostor) impostorMatches += s >= threshold;
    EXPECT_GE(genuineMatches, 5);
    EXPECT_EQ(impostorMatches, 0);
    std::vector<std::uint8_t> iso(7992);
    ASSERT_EQ(HvnConvertFingerTemplate(c.h, 401, probe.data(), 101, iso.data(), nullptr), HVN_SUCCESS);
    iso[1] = 0x1B;
    EXPECT_EQ(HvnVerifyFinger(v.h, 101, iso.data(), nullptr, 500, 1, 1, &score), HVN_NO_SCORE);
}

// Two pattern records disagree only when both are sure of their classes.
TEST(FingerClasses, PatternRecordsCompare) {
    fingersdk::CNISTFingerPattern pattern;
    std::uint8_t a[5], b[5];
    const struct {
        std::uint8_t classA;
        float confidenceA;
        std::uint8_t classB;
        float confidenceB;
        float score;
    } cases[] = {
        {3, 0.95f, 3, 0.95f, 10}, {3, 0.95f, 4, 0.95f, 0}, {3, 0.5f, 4, 0.95f, 10},
        {3, 0.95f, 4, 0.89f, 10}, {5, 0.9f, 1, 0.9f, 0},
    };
    for (const auto& c : cases) {
        sdkfmt::writePatternRecord(c.classA, c.confidenceA, a);
        sdkfmt::writePatternRecord(c.classB, c.confidenceB, b);
        EXPECT_EQ(pattern.CompareTemplates(a, b), c.score) << int(c.classA) << " " << c.confidenceA;
    }
    EXPECT_EQ(pattern.Size(), 5);
    EXPECT_EQ(pattern.KindId(), 21);
}

// The verification score is the engine's own score of the pair divided by
// 3.6: the fused score for two containers (their native templates, with the
// image's reference enrolled by HvnVerifyFinger the same), the single
// matcher's for two ISO records.
TEST(HvnExports, ScoreIsTheEngineScoreOverThreePointSix) {
    CreatorHandle c;
    VerifyHandle v;
    ImageObject referenceImage("DB1_B/101_1.tif"), probeImage("DB1_B/101_2.tif");
    const auto make = [&](ImageObject& img, int format) {
        std::vector<std::uint8_t> t(16486);
        EXPECT_EQ(HvnCreateFingerTemplate(c.h, img.handle(), 500, 1, 1, format, t.data(), nullptr), HVN_SUCCESS);
        return t;
    };
    EngineHandle* engine = nullptr;
    ASSERT_EQ(DY6T_LITEinitSDK(&engine), 0);
    // The engine's score of probe against reference, both of engine type
    // `type`, read `skip` bytes into the SDK's templates.
    const auto engineScore = [&](const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& probe,
                                 unsigned type, std::size_t skip) {
        int context = 0, matcher = 0;
        float raw = -1;
        EXPECT_EQ(DY6T_LITEloadTemplate(engine, type, reference.data() + skip), 0);
        EXPECT_EQ(DY6T_LITEmatchEx(engine, probe.data() + skip, type, &context, &matcher, &raw), 0);
        return raw;
    };
    const std::size_t nativeAt = sdkfmt::kContainerPrefix + sdkfmt::kNativeHeaderSize;

    const std::vector<std::uint8_t> ref401 = make(referenceImage, 401), probe401 = make(probeImage, 401);
    const float fused = engineScore(ref401, probe401, 0, nativeAt);
    ASSERT_GT(fused, 20.0f);
    float score = 0;
    ASSERT_EQ(HvnVerifyFingerTemplate(v.h, 401, probe401.data(), 401, ref401.data(), &score), HVN_SUCCESS);
    EXPECT_FLOAT_EQ(score, static_cast<float>(fused / 3.6));
    score = 0;
    ASSERT_EQ(HvnVerifyFinger(v.h, 401, probe401.data(), referenceImage.handle(), 500, 1, 1, &score), HVN_SUCCESS);
    EXPECT_FLOAT_EQ(score, static_cast<float>(fused / 3.6));
    // A header made elsewhere that is no image object's (another owner, or a
    // reserved word that is not 0) is no image, as NULL is: the reference
    // stays the one just enrolled, not the probe's own image the header holds.
    const float enrolled = score;
    SdkHandleHeader notImage = *probeImage.handle(), reservedSet = *probeImage.handle();
    notImage.owner = 2;
    reservedSet.reserved = 1;
    for (HvnHandle none : {&notImage, &reservedSet, static_cast<HvnHandle>(nullptr)}) {
        score = 0;
        EXPECT_EQ(HvnVerifyFinger(v.h, 401, probe401.data(), none, 500, 1, 1, &score), HVN_SUCCESS);
        EXPECT_EQ(score, enrolled);
    }

    const std::vector<std::uint8_t> refIso = make(referenceImage, 101), probeIso = make(probeImage, 101);
    const float single = engineScore(refIso, probeIso, 10, 12);
    ASSERT_GT(single, 0.0f);
    score = 0;
    ASSERT_EQ(HvnVerifyFingerTemplate(v.h, 101, probeIso.data(), 101, refIso.data(), &score), HVN_SUCCESS);
    EXPECT_FLOAT_EQ(score, static_cast<float>(single / 3.6));
    DY6T_LITEcloseSDK(&engine);
}

// A container (401) the SDK cannot make of so large an image (its pattern
// classifier has no window), but whose native template is the SDK's own: a
// print lying past 16,383 pixels at 500 dpi converts to no record that
// states the image (101, 301, 302), from the container or from the native
// template, since their 14-bit positions cannot hold it; the card form (102)
// keeps the window's coordinates and is made. Just inside the limit all are.
TEST(FingerClasses, ContainerOfAPrintPast14BitsGivesNoRecordThatStatesTheImage) {
    ImageObject finger("DB1_B/101_1.tif");
    const imageio::Image& p = finger.grey;
    fingersdk::CDactyra6Minutia m;
    for (int at : {15800, 16450}) {
        SCOPED_TRACE(at);
        const bool inside = at + p.width <= 16383;
        const int width = 17000, height = 500;
        std::vector<std::uint8_t> canvas(std::size_t(width) * height, 255);
        for (int y = 0; y < p.height; ++y) std::memcpy(&canvas[std::size_t(y + 60) * width + at], p.row(y), p.width);
        const fingersdk::FingerImage img{canvas.data(), width, height, 500, 3, 1};
        std::vector<std::uint8_t> native(std::size_t(m.Size())), container(std::size_t(m.ContainerBound()));
        ASSERT_TRUE(m.ExtractFromImage(img, native.data(), 0));
        std::uint8_t pattern[sdkfmt::kPatternRecordSize];
        sdkfmt::writePatternRecord(1, 0.5f, pattern);
        ASSERT_TRUE(m.WriteContainer(native.data(), pattern, container.data()));
        for (const auto& [internal, states] : {std::pair<int, bool>{4, true}, {2, true}, {3, true}, {5, false}}) {
            SCOPED_TRACE(internal);
            std::vector<std::uint8_t> fromContainer(std::size_t(m.TemplateSize(internal))), fromNative = fromContainer;
            int a = 0, b = 0;
            EXPECT_EQ(m.ConvertTemplate(container.data(), sdkfmt::kInternalContainer, fromContainer.data(), internal, &a),
                      inside || !states);
            EXPECT_EQ(m.ConvertTemplate(native.data(), sdkfmt::kInternalNative, fromNative.data(), internal, &b),
                      inside || !states);
            EXPECT_EQ(fromContainer, fromNative);
        }
    }
}
