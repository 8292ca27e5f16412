// The CCompar unpacker on synthetic payloads whose sections are written field
// by field: the bit stream's word handling, section bounds and lengths, and
// the head check.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ComparFixtures.h"
#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"

using namespace dy6t;
using compar_test::Synth;
using compar_test::SynthMinutia;

namespace {

// The unpacker is held on the heap, so returning this struct by value never moves it; the mask
// buffer starts as kComparMaskCells zeroes for Unpack to fill.
struct Unpacked {
    int code = 0;
    std::unique_ptr<ComparTemplateUnpacker> u = std::make_unique<ComparTemplateUnpacker>();
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kComparMaskCells, 0);
};

// Unpack is given the built payload starting 21 bytes in, and writes the mask into r.mask; the
// returned code is 0 on success and otherwise the kUnpack value of the first failing section.
Unpacked unpack(const Synth& s) {
    Unpacked r;
    const std::vector<std::uint8_t> p = s.build();
    r.code = r.u->Unpack(r.mask.data(), p.data() + 21);
    return r;
}

// Three minutiae; the second is a ridge end that the first links to.
Synth threeMinutiae() {
    // Positions (20, 40), (50, 50) and (80, 60), types 0, 1, 0 and directions 0, 10, 20.
    Synth s;
    s.minutiae.resize(3);
    for (int i = 0; i < 3; ++i) {
        s.minutiae[i].x = 20 + 30 * i;
        s.minutiae[i].y = 40 + 10 * i;
        s.minutiae[i].type = i == 1 ? 1 : 0;
        s.minutiae[i].direction = 10 * i;
    }
    // Each slot is written as {code, flag, neighbour index}, as the neighbour test reads them
    // back; minutia 1 gets no slots and minutia 2 links back to minutia 0.
    s.minutiae[0].slots = {{2, 0, 1}, {0, 0, 0}, {7, 1, 2}};
    s.minutiae[2].slots = {{5, 0, 0}};
    return s;
}

}  // namespace

TEST(ComparUnpacker, FieldsAcrossWordEndsReadBackExactly) {
    // 15 + 15 + 1 + 1 bits: the value field ends exactly at the first word's
    // end, so the quality byte must come from bit 0 of the next word; later
    // records straddle words.
    Synth s;
    s.width = 1440;
    s.height = 1440;
    // 15 bits hold any coordinate up to 32767, so every x and y below 1440 fits.
    s.widthX = s.widthY = 15;
    s.widthValue = 1;
    for (int i = 0; i < 5; ++i) {
        SynthMinutia m;
        // x runs from 1400 down to 1372 and y from 1000 up to 1388, all inside the 1440 image.
        m.x = 1400 - 7 * i;
        m.y = 1000 + 97 * i;
        m.type = i & 1;
        m.value = 1 - (i & 1);
        // The top bit is set so that a byte read short by a bit would differ.
        m.qualityByte = 0x80 | (10 + i);
        m.direction = 170 - 3 * i;
        s.minutiae.push_back(m);
    }
    const Unpacked r = unpack(s);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.u->minutiaCount, 5);
    for (int i = 0; i < 5; ++i) {
        const ComparMinutiaRecord& m = r.u->minutiae[i];
        EXPECT_EQ(m.x, s.minutiae[i].x);
        EXPECT_EQ(m.y, s.minutiae[i].y);
        EXPECT_EQ(m.type, s.minutiae[i].type);
        // The one-bit value comes back offset by 24, so 0 reads as 24 and 1 as 25.
        EXPECT_EQ(m.ridgeValue, s.minutiae[i].value + 24);
        EXPECT_EQ(m.qualityByte, s.minutiae[i].qualityByte);
        EXPECT_EQ(m.direction, s.minutiae[i].direction);
        // No slots are written, yet ridge ends report 9 slots and the others 11.
        EXPECT_EQ(m.slotCount, m.type == 1 ? 9 : 11);
    }
    // The grid has one cell per 8 pixels a side: 1440 / 8 = 180, as 1480 gives 185 below.
    EXPECT_EQ(r.u->maskWidth, 180);
    EXPECT_EQ(r.u->maskHeight, 180);
    EXPECT_EQ(r.mask[0], kComparMaskForeground);
}

TEST(ComparUnpacker, NeighbourSlotsCodesFlagsIndicesAndDistances) {
    const Synth s = threeMinutiae();
    const Unpacked r = unpack(s);
    ASSERT_EQ(r.code, 0);
    const ComparMinutiaRecord& m0 = r.u->minutiae[0];
    // The neighbour of slot 0 is a ridge end: bit 3 joins its code.
    EXPECT_EQ(m0.neighbourCode[0], 2 | 8);
    EXPECT_EQ(m0.neighbourCode[1], 0);
    EXPECT_EQ(m0.neighbourCode[2], 7);
    EXPECT_EQ(m0.neighbourFlag[2], 1);
    EXPECT_EQ(m0.neighbourIndex[0], 1);
    EXPECT_EQ(m0.neighbourIndex[2], 2);
    // (30, 10) apart: root 32, times 16384 / 32 = 512, over 128.
    EXPECT_EQ(m0.neighbourDistance[0], 512 * 32 >> 7);
    // Minutia 2's neighbour is minutia 0, which is not a ridge end, so bit 3 stays clear.
    EXPECT_EQ(r.u->minutiae[2].neighbourCode[0], 5);
    EXPECT_EQ(r.u->minutiae[1].neighbourCode[0], 0);
}

TEST(ComparUnpacker, SectionLengthsAndBounds) {
    struct Case {
        const char* name;
        void (*change)(Synth&);
        int code;
    };
    // The sizes 66, 70 and 80 stop successively later, at the head, the singular points and then
    // the minutiae; index 3 equals the three-minutia count, one past the last record.
    const Case cases[] = {
        {"all sections as written", [](Synth&) {}, 0},
        {"no minutiae and no points: empty sections", [](Synth& s) { s.minutiae.clear(); s.points.clear(); }, 0},
        {"a padding byte after the minutiae", [](Synth& s) { s.minutiaPad = 1; }, kUnpackMinutiaeBad},
        {"a padding byte after the relations", [](Synth& s) { s.ridgePad = 1; }, kUnpackRidgeBad},
        {"mask section of 0 bytes", [](Synth& s) { s.noMask = true; }, kUnpackMaskBad},
        {"mask section of 1 byte", [](Synth& s) { s.mask = {20}; }, kUnpackMaskBad},
        {"mask section of 2 bytes", [](Synth& s) { s.mask = {20, 0}; }, kUnpackMaskBad},
        {"mask section of 3 bytes", [](Synth& s) { s.mask = {20, 0, 15}; }, kUnpackMaskBad},
        {"mask runs short of the grid", [](Synth& s) { s.mask = {20, 0, 15, 0, 0, 200}; }, kUnpackMaskBad},
        {"mask with a spare run byte", [](Synth& s) { s.mask = compar_test::plainMask(20, 15); s.mask.push_back(0); }, kUnpackMaskBad},
        {"mask grid not the image's", [](Synth& s) { s.mask = compar_test::plainMask(21, 15); }, kUnpackMaskBad},
        {"mask grid above 183 cells a side", [](Synth& s) { s.width = 1480; s.mask = compar_test::plainMask(185, 15); }, kUnpackMaskBad},
        {"offset onto index minutiaCount", [](Synth& s) { s.minutiae[2].slots = {{5, 0, 3}}; }, kUnpackRidgeBad},
        {"offset width above 32", [](Synth& s) { s.offsetWidthOverride = 33; }, kUnpackRidgeBad},
        {"offset width of 32", [](Synth& s) { s.offsetWidthOverride = 32; }, 0},
        {"template size below its head", [](Synth& s) { s.lengthOverride = 66; }, kUnpackHeadBad},
        {"template size above a native template's room", [](Synth& s) { s.lengthOverride = 16348; }, kUnpackHeadBad},
        {"singular points beyond the template size", [](Synth& s) { s.lengthOverride = 70; }, kUnpackSingularBad},
        {"minutiae beyond the template size", [](Synth& s) { s.lengthOverride = 80; }, kUnpackMinutiaeBad},
    };
    // Each case starts from a fresh fixture, so one change never carries into the next.
    for (const Case& c : cases) {
        Synth s = threeMinutiae();
        // One singular point makes the singular section non-empty, so a size of 70 can cut into
        // it.
        s.points = {{30, 40, 2, 40, 20, 45}};
        c.change(s);
        EXPECT_EQ(unpack(s).code, c.code) << c.name;
    }
}
