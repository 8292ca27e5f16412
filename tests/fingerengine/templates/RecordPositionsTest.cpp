// What the standard records can hold and where they put a print: a window's
// offset at 500 dpi, the move of an internal record by it, positions held in
// 14 bits and sides in 16 (refused beyond, never cut to their low bits), the
// card minutiae kept within their ranges (left out beyond, never cut), and
// the minutia counts every loader takes, at the ends of 0..250 and one past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Dactyra6T.h"
#include "TemplateTestSupport.h"
#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/V5Template.h"
#include "fingerengine/templates/WindowOffsetAt500.h"
#include "recordsize/StatedRecords.h"
#include "support/card_kinds.h"

using namespace dy6t;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const dy6t::DY5CTemplate& t) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    Bytes b(p, p + dy5cSize(t.count));
    b.resize(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_DY5C)), 0);
    return b;
}

using Points = std::vector<std::pair<int, int>>;

Points positionsOf(const dy6t::DY5CTemplate& t) {
    Points p;
    for (int i = 0; i < t.count; ++i) p.emplace_back(t.minutiae[i].x, t.minutiae[i].y);
    return p;
}

// `src` of type `from` converted to `to` (width and height given); the
// status, and the bytes cut to the size written.
int convert(const Bytes& src, unsigned from, unsigned to, Bytes* out) {
    out->assign(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, to)), 0);
    int width = 16000, height = 16000, size = 0;
    const int rc = DY6T_LITEconvertTemplate(src.data(), from, nullptr, nullptr, &width, &height, to, 0, 0, nullptr,
                                            nullptr, out->data(), &size);
    out->resize(rc == 0 ? std::size_t(size) : 0);
    return rc;
}

using testsupport::CardKind;
using testsupport::kCards;

// An ILO record of one finger: its view's card minutiae, read as a bare
// 5-byte card; lengthsMatch also needs its two length fields and the view's
// count to agree with them.
recordsize::Card iloFinger(const Bytes& r) {
    recordsize::Card none;
    if (r.size() < 46) return none;
    const std::size_t total = r[0] | r[1] << 8 | r[2] << 16 | std::size_t(r[3]) << 24;
    const std::size_t length = std::size_t(r[24] << 8 | r[25]), c1 = r[41];
    if (total != r.size() || length + 16 != total || length != 5 * (c1 + 6) || r[42 + 5 * c1 + 3] != 0) return none;
    return recordsize::readCard(Bytes(r.begin() + 42, r.begin() + 42 + 5 * std::ptrdiff_t(c1)), 0, false, 5);
}

int buildIlo(const dy6t::DY5CTemplate& t, Bytes* out) {
    out->assign(566, 0);
    int size = 0;
    const int rc = DY6T_LITEbuildILOBIR(reinterpret_cast<const ::DY5CTemplate*>(&t), 60, 2, nullptr, 0, 0,
                                        out->data(), &size);
    out->resize(rc == 0 ? std::size_t(size) : 0);
    return rc;
}

// What an ILO record holds of a finger: the fitting minutiae nearest its
// centre first, at most 52.
Points iloExpected(const dy6t::DY5CTemplate& t) {
    Points fit = recordsize::cardFitting(positionsOf(t), 5);
    auto d = [&](const std::pair<int, int>& p) {
        return std::int64_t(p.first - t.centreX) * (p.first - t.centreX) +
               std::int64_t(p.second - t.centreY) * (p.second - t.centreY);
    };
    std::stable_sort(fit.begin(), fit.end(), [&](const auto& a, const auto& b) { return d(a) < d(b); });
    if (fit.size() > 52) fit.resize(52);
    return fit;
}

}  // namespace

// Card minutiae hold x and y in 14 bits of 0.01 mm (5-byte: pixels up to
// 3225 at 500 dpi) or 8 bits of 0.1 mm (3-byte: up to 502). A minutia at the
// last pixel is kept, one a pixel past it (or far past it, where its cut
// code would land inside the range again) is left out, on either axis; the
// other minutiae stay, in their order, each where it was to its unit. Every
// card kind, converted from the internal record and from the standard
// records that hold image coordinates (ANSI 378 with and without extended
// data, ISO), and the ILO record's view, which keeps the nearest 52.
TEST(CardLimits, EveryCardKeepsTheMinutiaeItsRangeHoldsInTheirOrder) {
    const unsigned sources[] = {DY6T_DY5C, DY6T_ANSI378, DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD};
    for (int bytesPer : {5, 3}) {
        const int last = recordsize::cardLastPixel(bytesPer);
        for (int value : {last, last + 1, 16383})
            for (bool onX : {true, false}) {
                auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(12, 9, 400, 480));
                (onX ? pivot->minutiae[3].x : pivot->minutiae[3].y) = static_cast<std::int16_t>(value);
                const Points expected = recordsize::cardFitting(positionsOf(*pivot), bytesPer);
                ASSERT_EQ(expected.size(), value <= last ? 12u : 11u);
                for (unsigned source : sources) {
                    Bytes src = bytesOf(*pivot);
                    if (source != DY6T_DY5C) {
                        Bytes record;
                        ASSERT_EQ(convert(src, DY6T_DY5C, source, &record), 0);
                        record.resize(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, source)), 0);
                        src = record;
                    }
                    for (const CardKind& k : kCards) {
                        if (k.bytesPer != bytesPer) continue;
                        SCOPED_TRACE(testing::Message() << "type " << source << " to " << k.type << ", "
                                                        << (onX ? "x" : "y") << " = " << value);
                        Bytes card;
                        ASSERT_EQ(convert(src, source, k.type, &card), 0);
                        EXPECT_TRUE(recordsize::cardHoldsExactly(recordsize::readCard(card, k.head, k.tlv, bytesPer),
                                                                 expected, bytesPer));
                    }
                }
                if (bytesPer == 5) {
                    SCOPED_TRACE(testing::Message() << "ILO, " << (onX ? "x" : "y") << " = " << value);
                    Bytes ilo;
                    ASSERT_EQ(buildIlo(*pivot, &ilo), 0);
                    EXPECT_TRUE(recordsize::cardHoldsExactly(iloFinger(ilo), iloExpected(*pivot), 5));
                }
            }
    }
}

// The length fields of a card (the 0x90 tag's and the outer 0x7F2E's, whose
// forms change at 128 and 256 bytes), the size of the bare minutiae and the
// ILO record's lengths count the minutiae kept, not those given: counts kept
// on either side of each change of form, with minutiae left out among them.
TEST(CardLimits, LengthFieldsCountTheMinutiaeKept) {
    const struct {
        int bytesPer, fit, out;
    } cases[] = {
        {3, 42, 3}, {3, 43, 40}, {3, 85, 5}, {3, 86, 1},  // inner 126 | 129, outer 128; inner 255 | 258
        {5, 25, 4}, {5, 26, 30}, {5, 51, 3}, {5, 52, 9},  // inner 125 | 130, outer 127; inner 255 | 260
    };
    for (const auto& c : cases) {
        const int n = c.fit + c.out, last = recordsize::cardLastPixel(c.bytesPer);
        auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(n, 21, 400, 480));
        ASSERT_EQ(pivot->count, n);
        // The minutiae left out spread among the kept ones, past on x or y.
        for (int i = 0; i < n; ++i)
            if ((i * c.out) / n != ((i + 1) * c.out) / n)
                (i % 2 ? pivot->minutiae[i].x : pivot->minutiae[i].y) = static_cast<std::int16_t>(last + 1 + i);
        const Points expected = recordsize::cardFitting(positionsOf(*pivot), c.bytesPer);
        ASSERT_EQ(int(expected.size()), c.fit);
        for (const CardKind& k : kCards) {
            if (k.bytesPer != c.bytesPer) continue;
            SCOPED_TRACE(testing::Message() << "type " << k.type << ": " << c.fit << " kept, " << c.out << " left out");
            Bytes card;
            ASSERT_EQ(convert(bytesOf(*pivot), DY6T_DY5C, k.type, &card), 0);
            EXPECT_TRUE(recordsize::cardHoldsExactly(recordsize::readCard(card, k.head, k.tlv, c.bytesPer), expected,
                                                     c.bytesPer));
        }
        if (c.bytesPer == 5) {
            Bytes ilo;
            ASSERT_EQ(buildIlo(*pivot, &ilo), 0);
            EXPECT_TRUE(recordsize::cardHoldsExactly(iloFinger(ilo), iloExpected(*pivot), 5)) << c.fit << " kept";
        }
    }
}

// A card none of whose minutiae its range holds would be the empty card,
// which no reader takes: refused with -3 (the ILO record too), the caller's
// buffer and size left as they were. A record of no minutiae still gives the
// empty card (0 bytes of bare minutiae).
TEST(CardLimits, ACardOfNoMinutiaTheRangeHoldsIsRefused) {
    for (const CardKind& k : kCards)
        for (int count : {0, 5}) {
            SCOPED_TRACE(testing::Message() << "type " << k.type << ", " << count << " minutiae");
            auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(count, 4, 400, 480));
            for (int i = 0; i < count; ++i)
                pivot->minutiae[i].x = static_cast<std::int16_t>(recordsize::cardLastPixel(k.bytesPer) + 1);
            const Bytes src = bytesOf(*pivot);
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, k.type)), 0xEE);
            int size = -1;
            const int rc = DY6T_LITEconvertTemplate(src.data(), DY6T_DY5C, nullptr, nullptr, nullptr, nullptr, k.type,
                                                    0, 0, nullptr, nullptr, out.data(), &size);
            if (count == 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(size, k.tlv ? int(k.head) + 5 : 0);
                continue;
            }
            EXPECT_EQ(rc, DY6T_FAILED);
            EXPECT_EQ(size, -1);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), std::ptrdiff_t(out.size()));
        }
    auto pivot = tpl_test::pivotFromRaw(tpl_test::syntheticMinutiae(5, 4, 400, 480));
    for (int i = 0; i < 5; ++i) pivot->minutiae[i].y = 3226;
    Bytes ilo(566, 0xEE);
    int size = -1;
    EXPECT_EQ(DY6T_LITEbuildILOBIR(reinterpret_cast<const ::DY5CTemplate*>(pivot.get()), 60, 2, nullptr, 0, 0,
                                   ilo.data(), &size),
              DY6T_FAILED);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(std::count(ilo.begin(), ilo.end(), 0xEE), 566);
}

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
                // Refused, the caller's buffer and size are as they were.
                EXPECT_EQ(size, -1);
                EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), std::ptrdiff_t(out.size()));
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
// bits and the image's sides to 16, each side on its own with the other
// within, with minutiae and with none (the empty record has a writer of its
// own); a refused record leaves the caller's buffer as it was.
TEST(RecordLimits, RawWriterRefusesPositionsPast14BitsAndSidesPast16) {
    const struct {
        int x, y, width, height;
        int result;
    } cases[] = {
        {16383, 16383, 65535, 65535, 0}, {16384, 10, 400, 480, -1}, {10, 16384, 400, 480, -1},
        {-2, 10, 400, 480, -1},          {10, 10, 65536, 480, -1},  {10, 10, 400, 65536, -1},
        {10, 10, -1, 480, -1},           {10, 10, 400, -1, -1},
    };
    for (int count : {5, 0})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << count << " minutiae, " << c.x << ", " << c.y << " on " << c.width
                                            << " x " << c.height);
            const bool positionOnly = c.width >= 0 && c.width <= 65535 && c.height >= 0 && c.height <= 65535;
            if (count == 0 && positionOnly && c.result != 0) continue;  // no minutia to place
            std::vector<RawMinutia> raw = tpl_test::syntheticMinutiae(count, 3);
            if (count > 0) {
                raw[2].x = c.x;
                raw[2].y = c.y;
            }
            Bytes out(1562, 0xEE);
            int size = -1;
            EXPECT_EQ(writeAnsiRecordFromRaw(raw.data(), count, 250, 1, 0, 500, c.width, c.height, 0, out.data(), &size),
                      c.result);
            if (c.result == 0) {
                EXPECT_EQ(be16(out.data() + 16), c.width);
                EXPECT_EQ(be16(out.data() + 18), c.height);
                continue;
            }
            EXPECT_EQ(size, -1);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), std::ptrdiff_t(out.size()));
        }
    // The record of no minutia is written on its own too: its side checks hold
    // each axis by itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "empty record on " << c.width << " x " << c.height);
        const bool sidesFit = c.width >= 0 && c.width <= 65535 && c.height >= 0 && c.height <= 65535;
        Bytes out(32, 0xEE);
        int size = -1;
        EXPECT_EQ(writeEmptyAnsiRecord(1, 0, c.width, c.height, 0, out.data(), &size), sidesFit ? 0 : -1);
        if (sidesFit) {
            EXPECT_EQ(size, 32);
            EXPECT_EQ(be16(out.data() + 16), c.width);
            EXPECT_EQ(be16(out.data() + 18), c.height);
            continue;
        }
        EXPECT_EQ(size, -1);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), std::ptrdiff_t(out.size()));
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
