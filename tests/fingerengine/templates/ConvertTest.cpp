// Template types and conversion: every (source, target) pair, the argument
// checks, image sizes, and round trips of real records through every
// writable type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "TemplateTestSupport.h"
#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/IsoRecord.h"
#include "fingerengine/templates/NativeTemplate.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/TemplateTypes.h"
#include "support/testdata.h"

using namespace dy6t;
using tpl_test::directionOf;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Width and height start at -1, so a conversion that reports no image size shows up as -1.
struct Converted {
    int result = 0;
    Bytes bytes;
    int width = -1, height = -1;
};

// Null pointers pass "not given" for finger position, impression and image size. On success the
// returned size must match the bytes and stay within the target type's buffer size.
Converted convert(const Bytes& src, unsigned from, unsigned to, const int* position = nullptr,
                  const int* impression = nullptr, const int* width = nullptr, const int* height = nullptr) {
    Converted c;
    int size = -1;
    c.result = convertTemplateType(src.data(), src.size(), from, position, impression, width, height, to, 0, 0,
                                   &c.width, &c.height, &c.bytes, &size);
    if (c.result == 0) {
        EXPECT_EQ(size, static_cast<int>(c.bytes.size()));
        EXPECT_LE(size, templateBufferSize(to));
    }
    return c;
}

// Takes the first dy5cSize(count) bytes of the struct's memory as the serialized record.
Bytes dy5cBytes(const DY5CTemplate& t) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    return Bytes(p, p + dy5cSize(t.count));
}

std::unique_ptr<DY5CTemplate> pivotOf(const Bytes& dy5c) {
    auto t = std::make_unique<DY5CTemplate>();
    int size = 0;
    EXPECT_EQ(loadDY5CRecord(dy5c.data(), dy5c.size(), t.get(), &size), 0);
    return t;
}

// One small valid template of every type.
std::vector<Bytes> fixtures() {
    // Type 7 is built directly from synthetic minutiae, and every other writable type is converted
    // from it. Types 0 and 13 are not conversion targets, so they are built by hand below.
    auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(20, 31));
    const Bytes dy5c = dy5cBytes(*pivot);
    std::vector<Bytes> out(kTemplateTypeCount);
    out[7] = dy5c;
    for (unsigned type : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u}) {
        auto c = convert(dy5c, 7, type);
        EXPECT_EQ(c.result, 0) << type;
        out[type] = c.bytes;
    }
    // Native: payload with an empty minutia section.
    Bytes native(8 + 88);
    // The first word states where appended data starts: here at 88, the end of the payload.
    // Offsets 52 and 54 hold a width of 320 and a height of 416, which the image-size test expects
    // back.
    putLe32(native.data(), 88);
    putLe16(native.data() + 52, 320);
    putLe16(native.data() + 54, 416);
    wrapNativeTemplate(native.data(), 88);
    out[0] = native;
    // 340 dpi: the pivot's head and minutiae scaled down.
    Bytes r340(20 + 10 * std::size_t(pivot->count));
    std::memcpy(r340.data(), dy5c.data(), 20);
    for (int i = 0; i < pivot->count; ++i) {
        std::uint8_t* p = r340.data() + 20 + 10 * i;
        const DY5CMinutia& m = pivot->minutiae[i];
        // Coordinates are scaled by 340/500, so x 250 becomes 170; the remaining four bytes of
        // each 10-byte entry stay zero.
        p[0] = static_cast<std::uint8_t>(m.x * 340 / 500);
        p[1] = static_cast<std::uint8_t>(m.y * 340 / 500);
        p[2] = m.radialAngle;
        p[3] = static_cast<std::uint8_t>(m.relativeDirection);
        p[4] = m.flags;
        p[5] = static_cast<std::uint8_t>(m.halfDistance);
    }
    out[13] = r340;
    return out;
}

// Same-type pairs, native (0) or 340 dpi (13) as target, and types 8 and 9 as source are all
// refused with -5.
bool unsupported(unsigned from, unsigned to) { return to == from || to == 0 || to == 13 || from == 8 || from == 9; }

}  // namespace

TEST(TemplateTypes, BufferSizes) {
    // Buffer sizes indexed by type number; any type past the last one gets 0.
    const int sizes[] = {16376, 13028, 1562, 7698, 7992, 1296, 786, 13020, 1275, 765, 7980, 1284, 774, 13028};
    for (unsigned t = 0; t < kTemplateTypeCount; ++t) EXPECT_EQ(templateBufferSize(t), sizes[t]) << t;
    EXPECT_EQ(templateBufferSize(14), 0);
    EXPECT_EQ(templateBufferSize(0xFFFFFFFFu), 0);
}

TEST(TemplateTypes, EveryPairOfTypes) {
    const auto fx = fixtures();
    for (unsigned from = 0; from < kTemplateTypeCount; ++from) {
        // The same source, made unreadable: a wrong check value for the
        // native head, cut in half for the others.
        Bytes broken = fx[from];
        if (from == 0)
            broken[5] ^= 1;
        else
            broken.resize(broken.size() / 2);
        for (unsigned to = 0; to < kTemplateTypeCount; ++to) {
            const int expected = unsupported(from, to) ? -5 : 0;
            EXPECT_EQ(convert(fx[from], from, to).result, expected) << from << " -> " << to;
            // An unsupported pair gives -5 even for a broken source. Otherwise a broken native
            // head gives -4 and any other broken source -3.
            const int expectedBroken = unsupported(from, to) ? -5 : (from == 0 ? -4 : -3);
            EXPECT_EQ(convert(broken, from, to).result, expectedBroken) << "broken " << from << " -> " << to;
        }
        EXPECT_EQ(convert(fx[from], from, 14).result, -5);
        EXPECT_EQ(convert(fx[from], 14, 7).result, -5);
    }
}

TEST(TemplateTypes, FingerPositionAndImpressionRanges) {
    const auto fx = fixtures();
    const int good = 10, badPosition = 11, badImpression = 9, negative = -1, eight = 8;
    // Position 10 and impression 8 are accepted; position 11 or -1 and impression 9 are refused
    // with -4.
    EXPECT_EQ(convert(fx[7], 7, 10, &good, &eight).result, 0);
    EXPECT_EQ(convert(fx[7], 7, 10, &badPosition).result, -4);
    EXPECT_EQ(convert(fx[7], 7, 10, &negative).result, -4);
    EXPECT_EQ(convert(fx[7], 7, 10, nullptr, &badImpression).result, -4);
    // The range check comes before the pair check.
    EXPECT_EQ(convert(fx[7], 7, 7, &badPosition).result, -4);
}

TEST(TemplateTypes, EmptyRecordToCardMinutiae) {
    auto empty = std::make_unique<DY5CTemplate>();
    clearDY5C(*empty);
    const auto c = convert(dy5cBytes(*empty), 7, 8);
    EXPECT_EQ(c.result, 0);
    // With no minutiae the card type produces an empty output, not an error.
    EXPECT_TRUE(c.bytes.empty());
}

TEST(TemplateTypes, ImageSizesComeFromSourcesThatCarryThem) {
    const auto fx = fixtures();
    const int w = 300, h = 400;
    const auto ansi = convert(fx[7], 7, 2, nullptr, nullptr, &w, &h);
    EXPECT_EQ(be16(ansi.bytes.data() + 16), 300);
    // Only sources that store an image size report it. Types 1, 5 and 12 report none and leave -1.
    struct Case { unsigned type; Bytes bytes; int width, height; } cases[] = {
        {0, fx[0], 320, 416},
        {2, ansi.bytes, 300, 400},
        {3, convert(fx[7], 7, 3, nullptr, nullptr, &w, &h).bytes, 300, 400},
        {4, convert(fx[7], 7, 4, nullptr, nullptr, &w, &h).bytes, 300, 400},
        {10, convert(fx[7], 7, 10, nullptr, nullptr, &w, &h).bytes, 300, 400},
        {1, fx[1], -1, -1},
        {5, fx[5], -1, -1},
        {12, fx[12], -1, -1},
    };
    for (const Case& c : cases) {
        const auto out = convert(c.bytes, c.type, 7);
        ASSERT_EQ(out.result, 0) << c.type;
        EXPECT_EQ(out.width, c.width) << c.type;
        EXPECT_EQ(out.height, c.height) << c.type;
    }
}

// A standard record converted to another keeps the finger position,
// impression and image size it states, each unless the caller gives one;
// sources that state none (the internal record, the native template, whose
// finger position is not stored) write 0.
TEST(TemplateTypes, RecordSourcesKeepTheFingerAndImageTheyState) {
    const auto fx = fixtures();
    // Finger position, impression, width and height as a record of `type`
    // states them.
    const auto fieldsOf = [](const Bytes& r, unsigned type) {
        // Type 4 fields sit after its wrapper head. ANSI records have two more header bytes than
        // the ISO layout, so an offset of 2 lines their fields up with ISO offsets 24–25 and
        // 14–17.
        const std::size_t at = type == 4 ? kIsoWrapperHeadSize : type == 2 || type == 3 ? 2 : 0;
        // Impression is the low nibble of byte 25.
        return std::vector<int>{r[at + 24], r[at + 25] & 0x0F, be16(&r[at + 14]), be16(&r[at + 16])};
    };
    const int finger = 7, impression = 8, w = 300, h = 420;
    const int givenFinger = 3, givenImpression = 1, givenW = 50, givenH = 60;
    const std::vector<int> stated = {finger, impression, w, h}, none = {0, 0, 0, 0},
                           given = {givenFinger, givenImpression, givenW, givenH};
    const unsigned records[] = {2, 3, 4, 10};
    for (unsigned from : records) {
        const auto source = convert(fx[7], 7, from, &finger, &impression, &w, &h);
        ASSERT_EQ(source.result, 0) << from;
        ASSERT_EQ(fieldsOf(source.bytes, from), stated) << from;
        for (unsigned to : records) {
            if (to == from) continue;
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            EXPECT_EQ(fieldsOf(convert(source.bytes, from, to).bytes, to), stated);
            EXPECT_EQ(fieldsOf(convert(source.bytes, from, to, &givenFinger, &givenImpression, &givenW, &givenH).bytes,
                               to),
                      given);
        }
    }
    for (unsigned from : {0u, 1u, 7u})
        for (unsigned to : records) EXPECT_EQ(fieldsOf(convert(fx[from], from, to).bytes, to), none) << from;
}

TEST(TemplateTypes, AnsiSampleToIsoRecord) {
    auto ansi = tpl_test::readFile(testdata::path("templates/ansi378v2004-sample.dat"));
    const auto iso = convert(ansi, 2, 10);
    ASSERT_EQ(iso.result, 0);
    EXPECT_EQ(iso.bytes[24], 7);  // the ANSI record's finger position
    EXPECT_EQ(iso.bytes[25], 0x00);  // view 0, impression 0
    EXPECT_EQ(iso.width, 512);
    const int three = 3;
    EXPECT_EQ(convert(ansi, 2, 10, &three).bytes[24], 3);

    // ANSI minutiae start at byte 30 and ISO minutiae at 28, six bytes each.
    const int n = ansi[29];
    ASSERT_EQ(iso.bytes[27], n);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* a = ansi.data() + 30 + 6 * i;
        const std::uint8_t* b = iso.bytes.data() + 28 + 6 * i;
        EXPECT_EQ(be16(b) & 0x3FFF, be16(a) & 0x3FFF) << i;
        EXPECT_EQ(b[0] >> 6, (a[0] >> 6) == 2 ? 2 : 1) << i;  // type 00 ("other") reads as an ending
        EXPECT_EQ(be16(b + 2), be16(a + 2));
        // ANSI angles are in 2-degree units and ISO angles in 360/256-degree units, so ANSI 90 and
        // ISO 128 are both 180 degrees. The difference is wrapped to at most 180 and allowed 4.5
        // degrees.
        const double ansiDegrees = a[4] * 2.0, isoDegrees = b[4] * 360.0 / 256.0;
        double diff = std::fmod(std::fabs(ansiDegrees - isoDegrees), 360.0);
        diff = std::min(diff, 360.0 - diff);
        EXPECT_LE(diff, 4.5) << i;
    }
}

TEST(TemplateTypes, IndependentRecordsThroughEveryWritableType) {
    std::vector<std::string> files;
    for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        for (const auto& e : std::filesystem::directory_iterator(testdata::path(std::string("fingerprints/fvc2002/") + db)))
            if (e.path().extension() == ".iso") files.push_back(e.path().string());
    // 80 ISO records from each of the four databases.
    ASSERT_EQ(files.size(), 320u);
    const int w = 300, h = 400;
    for (const auto& file : files) {
        const Bytes iso = tpl_test::readFile(file);
        const auto direct = convert(iso, 10, 7);
        ASSERT_EQ(direct.result, 0) << file;
        EXPECT_EQ(direct.width, 300);
        EXPECT_EQ(direct.height, 400);
        const auto pivot = pivotOf(direct.bytes);
        const int n = pivot->count;
        // Every writable type except the source type 10 and the pivot type 7.
        for (unsigned type : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 11u, 12u}) {
            const auto written = convert(iso, 10, type, nullptr, nullptr, &w, &h);
            ASSERT_EQ(written.result, 0) << file << " -> " << type;
            if (type == 8 || type == 9) {
                // Types 8 and 9 cannot be read back, so only their size is checked: 5 and 3 bytes
                // per minutia.
                EXPECT_EQ(written.bytes.size(), std::size_t(n * (type == 8 ? 5 : 3)));
                continue;
            }
            const auto back = convert(written.bytes, type, 7);
            ASSERT_EQ(back.result, 0) << file << " <- " << type;
            if (type == 1) {  // everything
                EXPECT_EQ(back.bytes, direct.bytes) << file;
                continue;
            }
            const auto t = pivotOf(back.bytes);
            ASSERT_EQ(t->count, n);
            // Types 3 and 4 carry core and ridge data; type 2 does not, so its centre falls back
            // to the image centre of the given 300 x 400.
            const bool ansi = type == 2 || type == 3;
            const bool isoRecord = type == 4;
            if (type == 3 || isoRecord) {
                EXPECT_EQ(t->centreX, pivot->centreX);
                EXPECT_EQ(t->centreY, pivot->centreY);
                EXPECT_EQ(t->recordDirection, pivot->recordDirection);
            }
            if (type == 2) {
                EXPECT_EQ(t->centreX, 150);  // the image centre
                EXPECT_EQ(t->centreY, 200);
            }
            EXPECT_EQ(t->recordFlag, ansi ? 0 : 1);
            // Types 6 and 12 may move a position or direction code by one step.
            const int stepTolerance = (type == 6 || type == 12) ? 1 : 0;
            for (int i = 0; i < n; ++i) {
                const DY5CMinutia &a = pivot->minutiae[i], &b = t->minutiae[i];
                ASSERT_NEAR(b.x, a.x, stepTolerance) << file << " type " << type << " #" << i;
                ASSERT_NEAR(b.y, a.y, stepTolerance);
                ASSERT_EQ(b.flags & 0x80, a.flags & 0x80);
                ASSERT_LE(tpl_test::codeDistance(directionOf(*t, i), directionOf(*pivot, i)), stepTolerance);
                if (isoRecord) {
                    ASSERT_EQ(b.flags, a.flags);
                    ASSERT_EQ(b.quality, a.quality);
                } else {
                    ASSERT_EQ(b.quality, 0);
                    // Outside the ISO record only the bifurcation bit survives, so flags are
                    // rebuilt as 143 or 15.
                    ASSERT_EQ(b.flags, (a.flags & 0x80) ? 143 : 15);
                }
                if (type == 3 || isoRecord) {
                    for (int k = 0; k < 8; ++k) {
                        ASSERT_EQ(b.slots[k].ridgeCount, a.slots[k].ridgeCount);
                        ASSERT_EQ(b.neighbours[k], a.neighbours[k]);
                    }
                }
            }
        }
    }
}

TEST(TemplateTypes, NativeAppendedDataStaysInsideTheTypeCapacity) {
    // A payload may state where its appended neighbour data starts; a start
    // beyond a native template's capacity is refused even in a larger buffer.
    auto native = [](std::uint32_t appendedAt, int subversion) {
        // Byte 3 holds the subversion, and the payload after the 8-byte head is declared 88 bytes
        // long.
        Bytes t(17000);
        putLe32(t.data(), appendedAt);
        wrapNativeTemplate(t.data(), 88);
        t[3] = static_cast<std::uint8_t>(subversion);
        return t;
    };
    for (int sub : {0, 1, 2}) {
        // Type 0 has a capacity of 16376, which is the 8-byte head plus 16368. A start of 16369
        // lies one byte past that and is refused for subversions 0 and 1 but not for 2.
        EXPECT_EQ(convert(native(16369, sub), 0, 7).result, sub == 2 ? 0 : -3) << sub;
        EXPECT_EQ(convert(native(16368, sub), 0, 7).result, 0) << sub;  // at the end: no minutiae, nothing read
    }
}
