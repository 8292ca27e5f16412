// What the standard records can hold and where they put a print: a window's
// offset at 500 dpi, the move of an internal record by it, positions held in
// 14 bits and sides in 16 (refused beyond, never cut to their low bits), and
// the minutia counts every loader takes, at the ends of 0..250 and one past.
#include <gtest/gtest.h>

#include <cstring>

#include "Dactyra6T.h"
#include "TemplateTestSupport.h"
#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/V5Template.h"
#include "fingerengine/templates/WindowOffsetAt500.h"

using namespace dy6t;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const dy6t::DY5CTemplate& t) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    Bytes b(p, p + dy5cSize(t.count));
    b.resize(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_DY5C)), 0);
    return b;
}

}  // namespace

// offset x 500 / R, the nearest whole pixel with halves up; at 500 dpi (read
// back as 499 or 500) the offset itself, as the stated size is the image's
// own there. Each axis by its own resolution.
TEST(WindowOffsetAt500, ScaledByTheResolutionReadBackAndRoundedHalvesUp) {
    const struct {
        int offset, dpi, at500;
    } cases[] = {
        {976, 499, 976},  {976, 500, 976},  {0, 699, 0},        {1000, 699, 715},  // 715.31
        {1, 200, 3},      {3, 200, 8},      {2, 200, 5},        // 2.5 and 7.5 up, 5 exact
        {1, 1000, 1},     {1, 999, 1},      {65535, 100, 327675}, {65535, 1000, 32768},  // 32767.5 up
        {567, 999, 284},  {1234, 249, 2478},                     // 283.78 and 2477.91
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " at " + std::to_string(c.dpi));
        EXPECT_EQ(offsetAt500(c.offset, c.dpi), c.at500);
    }
}

// Every minutia and the centre move; the polar fields and neighbour slots,
// which are relative, stay. A position outside 0..16383 refuses the whole
// move and leaves the record as it was; a record of no minutiae keeps its
// stand-in centre.
TEST(WindowOffsetAt500, RecordMovesWholeOrNotAtAll) {
    auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(40, 5));
    int maxX = 0, maxY = 0, minX = 1 << 20, minY = 1 << 20;
    for (int i = 0; i < pivot->count; ++i) {
        maxX = std::max<int>(maxX, pivot->minutiae[i].x);
        maxY = std::max<int>(maxY, pivot->minutiae[i].y);
        minX = std::min<int>(minX, pivot->minutiae[i].x);
        minY = std::min<int>(minY, pivot->minutiae[i].y);
    }
    const Bytes before = bytesOf(*pivot);
    const struct {
        std::int64_t dx, dy;
        bool moves;
    } cases[] = {
        {0, 0, true},
        {kMaxRecordPosition - maxX, 0, true},          // the last position 14 bits hold
        {0, kMaxRecordPosition - maxY, true},
        {kMaxRecordPosition - maxX + 1, 0, false},     // one past
        {0, kMaxRecordPosition - maxY + 1, false},
        {-minX, -minY, true},                          // onto 0
        {-minX - 1, 0, false},
        {0, -minY - 1, false},
        {std::int64_t{1} << 16, 0, false},             // would wrap a 16-bit field into range
        {0, (std::int64_t{1} << 16) - 3000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        Bytes b = before;
        EXPECT_EQ(moveRecordPositions(b.data(), b.size(), c.dx, c.dy), c.moves);
        const auto* moved = reinterpret_cast<const dy6t::DY5CTemplate*>(b.data());
        if (!c.moves) {
            EXPECT_EQ(b, before);
            continue;
        }
        EXPECT_EQ(moved->centreX, pivot->centreX + c.dx);
        EXPECT_EQ(moved->centreY, pivot->centreY + c.dy);
        for (int i = 0; i < pivot->count; ++i) {
            const DY5CMinutia &m = moved->minutiae[i], &o = pivot->minutiae[i];
            EXPECT_EQ(m.x, o.x + c.dx);
            EXPECT_EQ(m.y, o.y + c.dy);
            EXPECT_EQ(std::memcmp(&m.radialAngle, &o.radialAngle, kDY5CMinutiaSize - 4), 0) << i;
        }
    }
    auto empty = tpl_test::pivotFromRaw({});
    Bytes b = bytesOf(*empty);
    EXPECT_TRUE(moveRecordPositions(b.data(), b.size(), 900, 850));
    EXPECT_EQ(b, bytesOf(*empty));
    // A count the bytes do not hold is refused.
    Bytes shortRecord(before.begin(), before.begin() + dy5cSize(pivot->count) - 1);
    EXPECT_FALSE(moveRecordPositions(shortRecord.data(), shortRecord.size(), 1, 1));
}

// The records that state an image keep positions in 14 bits and the image's
// sides in 16: a position of 16383 and a side of 65535 are written, one more
// (or a negative one) refuses the record, for a minutia's x and y and the
// core, in every such record (ANSI 378 with and without extended data, ISO
// and its wrapped form), where before they were cut to their low bits.
TEST(RecordLimits, PositionsPast14BitsAndSidesPast16AreRefusedNotCut) {
    enum Field { MinutiaX, MinutiaY, CoreX, CoreY, Width, Height };
    const struct {
        Field field;
        int value;
        bool written;
    } cases[] = {
        // -2: the ANSI writers round by adding 0.5 and truncating towards
        // zero, so -1 is written as 0.
        {MinutiaX, 16383, true}, {MinutiaX, 16384, false}, {MinutiaX, -2, false},
        {MinutiaY, 16383, true}, {MinutiaY, 16384, false}, {MinutiaY, -2, false},
        {CoreX, 16383, true},    {CoreX, 16384, false},    {CoreX, -2, false},
        {CoreY, 16383, true},    {CoreY, 16384, false},    {CoreY, -2, false},
        {Width, 65535, true},    {Width, 65536, false},    {Width, -1, false},
        {Height, 65535, true},   {Height, 65536, false},   {Height, -1, false},
    };
    for (unsigned type : {DY6T_ANSI378, DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD_WRAPPED, DY6T_ISO_RECORD})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", field " << c.field << " = " << c.value);
            auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(12, 9));
            int width = 0, height = 0;  // no size given: nothing limits the core
            switch (c.field) {
                case MinutiaX: pivot->minutiae[3].x = static_cast<std::int16_t>(c.value); break;
                case MinutiaY: pivot->minutiae[3].y = static_cast<std::int16_t>(c.value); break;
                case CoreX: pivot->centreX = static_cast<std::int16_t>(c.value); break;
                case CoreY: pivot->centreY = static_cast<std::int16_t>(c.value); break;
                case Width: width = c.value; break;
                case Height: height = c.value; break;
            }
            const bool hasCore = type != DY6T_ANSI378;
            const bool written = c.written || (!hasCore && (c.field == CoreX || c.field == CoreY));
            Bytes src = bytesOf(*pivot);
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)), 0xEE);
            int size = -1;
            EXPECT_EQ(DY6T_LITEconvertTemplate(src.data(), DY6T_DY5C, nullptr, nullptr, &width, &height, type, 0, 0,
                                               nullptr, nullptr, out.data(), &size),
                      written ? 0 : DY6T_FAILED);
            if (!written) {
                EXPECT_EQ(size, -1);
                continue;
            }
            // The value stands in its field as given.
            const std::size_t head = type == DY6T_ISO_RECORD_WRAPPED ? 12 : 0;
            const bool ansi = type == DY6T_ANSI378 || type == DY6T_ANSI378_EXTENDED;
            const std::uint8_t* r = out.data() + head + (ansi ? 2 : 0);
            const std::uint8_t* minutia = r + 28 + 6 * 3;
            switch (c.field) {
                case MinutiaX: EXPECT_EQ(be16(minutia) & 0x3FFF, c.value); break;
                case MinutiaY: EXPECT_EQ(be16(minutia + 2) & 0x3FFF, c.value); break;
                case Width: EXPECT_EQ(be16(r + 14), c.value); break;
                case Height: EXPECT_EQ(be16(r + 16), c.value); break;
                default: break;
            }
        }
}

// The extraction's own ANSI 378 writer holds its raw minutiae to the same 14
// bits and its sides to 16.
TEST(RecordLimits, RawWriterRefusesPositionsPast14Bits) {
    const struct {
        int x, y, width;
        int result;
    } cases[] = {
        {16383, 16383, 65535, 0}, {16384, 10, 400, -1}, {10, 16384, 400, -1}, {-2, 10, 400, -1}, {10, 10, 65536, -1},
    };
    for (const auto& c : cases) {
        std::vector<RawMinutia> raw = tpl_test::syntheticMinutiae(5, 3);
        raw[2].x = c.x;
        raw[2].y = c.y;
        Bytes out(1562);
        int size = 0;
        EXPECT_EQ(writeAnsiRecordFromRaw(raw.data(), 5, 250, 1, 0, 500, c.width, 480, 0, out.data(), &size), c.result)
            << c.x << ", " << c.y << ", " << c.width;
    }
}

// Every reader of a record with a minutia count takes 0, 1, 249 and 250
// minutiae and refuses 251, and the minutiae matcher takes whatever they
// read: through DY6T_LITEloadTemplate (0), DY6T_LITEmatchEx (0) and
// DY6T_LITEmatch, for the internal record, the V5 template and the 340-dpi
// record, which carry their own count, and for the ISO and ANSI records,
// written from those internal records. The matcher alone refuses a record
// outside 0..250 with 14.
TEST(MinutiaCounts, EveryLoaderTakes0To250AndRefuses251) {
    EngineHandle* h = nullptr;
    ASSERT_EQ(DY6T_LITEinitSDK(&h), 0);
    auto bufferOf = [](unsigned type, const Bytes& content) {
        Bytes b(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)), 0);
        EXPECT_LE(content.size(), b.size());
        std::copy(content.begin(), content.begin() + std::min(content.size(), b.size()), b.begin());
        return b;
    };
    for (int n : {0, 1, 249, 250, 251}) {
        SCOPED_TRACE(testing::Message() << n << " minutiae");
        // 251 minutiae: the first 250 of a record written whole, the count
        // field set one past them.
        auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(std::min(n, 250), 17, 1200, 1400));
        ASSERT_EQ(pivot->count, std::min(n, 250));
        std::vector<std::pair<unsigned, Bytes>> records;
        Bytes dy5c = bytesOf(*pivot);
        Bytes v5(std::size_t(dy5cSize(pivot->count)) + 8);
        int v5Size = 0;
        dy5cToV5Body(pivot.get(), v5.data(), &v5Size);
        Bytes r340(20 + 10 * std::size_t(n), 0);
        std::memcpy(r340.data(), dy5c.data(), 20);
        for (int i = 0; i < pivot->count; ++i) {
            r340[20 + 10 * i] = static_cast<std::uint8_t>(i % 200);
            r340[21 + 10 * i] = static_cast<std::uint8_t>(i / 200 * 50 + 10);
            r340[24 + 10 * i] = kFlagsEnding;
        }
        if (n == 251) {
            putLe16(dy5c.data() + 18, 251);
            putBe16(v5.data() + 18, 251);  // the V5 body's count, big-endian as the writer puts it
            putLe16(r340.data() + 18, 251);
        } else {
            putLe16(r340.data() + 18, static_cast<unsigned>(n));
        }
        wrapV5Template(v5.data(), &v5Size);
        records.push_back({DY6T_DY5C, dy5c});
        records.push_back({DY6T_V5, Bytes(v5.begin(), v5.begin() + v5Size)});
        records.push_back({DY6T_RECORD_340DPI, r340});
        for (unsigned type : {DY6T_ISO_RECORD, DY6T_ANSI378_EXTENDED}) {
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
            int size = 0;
            const Bytes whole = bytesOf(*pivot);
            ASSERT_EQ(DY6T_LITEconvertTemplate(whole.data(), DY6T_DY5C, nullptr, nullptr, nullptr, nullptr, type, 0,
                                               0, nullptr, nullptr, out.data(), &size),
                      0);
            if (n == 251) continue;  // no writer writes more than 250
            out.resize(std::size_t(size));
            records.push_back({type, out});
        }
        for (const auto& [type, bytes] : records) {
            SCOPED_TRACE(testing::Message() << "type " << type);
            const Bytes t = bufferOf(type, bytes);
            const int expected = n <= 250 ? 0 : DY6T_FAILED;
            EXPECT_EQ(DY6T_LITEloadTemplate(h, type, t.data()), expected);
            int context = -1, matcher = -1;
            float score = -1;
            EXPECT_EQ(DY6T_LITEmatchEx(h, t.data(), type, &context, &matcher, &score), n <= 250 ? 0 : DY6T_FAILED);
            EXPECT_EQ(DY6T_LITEmatch(h, t.data(), type, t.data(), type, &context, &matcher, &score), 0);
            // A record of many minutiae matches itself; one that cannot be read scores 0.
            EXPECT_EQ(matcher > 0, n == 249 || n == 250) << matcher;
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_DY5C)));
            int size = 0;
            if (type != DY6T_DY5C) {
                EXPECT_EQ(DY6T_LITEconvertTemplate(t.data(), type, nullptr, nullptr, nullptr, nullptr, DY6T_DY5C, 0, 0,
                                                   nullptr, nullptr, out.data(), &size),
                          expected);
            }
        }
    }
    DY6T_LITEcloseSDK(&h);
}
