// The engine template: packed record sections, the run-length mask, the
// checksum, and whole templates written by the engine and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"

using namespace dy6t;

namespace {

EngineRecord record(int x, int y, int kind, int value, int quality, int direction) {
    EngineRecord r{};
    r.x = x;
    r.y = y;
    r.kind = static_cast<std::uint8_t>(kind);
    r.value = static_cast<std::uint8_t>(value);
    r.quality = static_cast<std::uint8_t>(quality);
    r.direction = static_cast<std::uint8_t>(direction);
    return r;
}

std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// An engine of 200 x 240 working pixels with singular points, minutiae in
// plane 176 of level 1 and a mask section in plane 182 of level 3.
std::unique_ptr<Codex> engineWithResults(int singular, int minutiae) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(200, 240);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    e->scanLetter = 'F';
    e->fingerCode = 1;
    e->imageQuality = 77;
    e->ridgeSpacing = 13;
    e->patternFlags = 0x84;
    for (int i = 0; i < singular; ++i)
        e->singularPoints[i] = record(20 + 9 * i, 30 + 5 * i, i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 8, 3 * i, i * 4, 7 * i);
    e->singularCount = singular;
    auto* list = reinterpret_cast<EngineRecord*>(e->getOrCreatePlane(176, 1));
    for (int i = 0; i < minutiae; ++i) list[i] = record(3 * i + 1, 199 - i, i & 1, i, (i * 37) & 0xFF, (i * 11) % 180);
    e->minutiae = list;
    e->minutiaCount = minutiae;
    std::uint8_t cells[25 * 30];
    for (int i = 0; i < 25 * 30; ++i) cells[i] = (i / 7) % 3 == 0;
    const int n = encodeMaskSection(cells, 25, 30, e->getOrCreatePlane(182, 3), e->level[3].size);
    EXPECT_GT(n, 4);
    e->sectionLength[kSectionMask] = n;
    return e;
}

std::vector<std::uint8_t> written(Codex& e) {
    int size = 0;
    EXPECT_GT(e.measureTemplate(&size), 0);
    std::vector<std::uint8_t> t(static_cast<std::size_t>(size));
    EXPECT_EQ(e.writeTemplate(t.data()), size);
    return t;
}

}  // namespace

TEST(EngineTemplate, PackedSectionsOfTheListedExamples) {
    // No singular points: the head alone, widths 0, 0, 5, 0, 6, 8, 0, 0.
    std::uint8_t buf[64];
    int w[8];
    std::memcpy(w, kSingularWidths, sizeof w);
    ASSERT_EQ(packRecordSection(buf, sizeof buf, nullptr, 0, w), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{0x00, 0x05, 0x86, 0x00}));

    // Two minutiae: widths 2, 3, 1, 0, 8, 8; 22 bits per record; 10 bytes.
    const EngineRecord m[2] = {record(3, 1, 1, 0, 50, 10), record(2, 6, 0, 0, 200, 20)};
    std::memcpy(w, kMinutiaWidths, sizeof w);
    ASSERT_EQ(packRecordSection(buf, sizeof buf, m, 2, w), 10);
    EXPECT_EQ((std::vector<int>(w, w + 8)), (std::vector<int>{2, 3, 1, 0, 8, 8, 0, 0}));
    EngineRecord back[4] = {};
    ASSERT_EQ(unpackPackedFields(back, 4, buf, 10), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(+back[i].x, +m[i].x);
        EXPECT_EQ(+back[i].y, +m[i].y);
        EXPECT_EQ(back[i].kind, m[i].kind);
        EXPECT_EQ(back[i].value, 24);  // read back 24 higher than stored
        EXPECT_EQ(back[i].quality, m[i].quality);
        EXPECT_EQ(back[i].direction, m[i].direction);
    }
    // One byte more than the packed data, one less, or too small a capacity.
    EXPECT_EQ(unpackPackedFields(back, 4, buf, 11), kTemplateMalformed);
    EXPECT_EQ(unpackPackedFields(back, 4, buf, 9), kTemplateMalformed);
    EXPECT_EQ(unpackPackedFields(back, 1, buf, 10), kTemplateMalformed);
    EXPECT_EQ(unpackPackedFields(back, 4, buf, 0), 0);
    EXPECT_EQ(unpackPackedFields(back, 4, buf, 3), kTemplateMalformed);
    // Records of no bits with bytes left can never end; they are refused.
    const std::uint8_t zeroWidths[6] = {0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(unpackPackedFields(back, 4, zeroWidths, 6), kTemplateMalformed);
    EXPECT_EQ(unpackPackedFields(back, 4, zeroWidths, 4), 0);
    // A writer never writes past its capacity.
    EXPECT_EQ(packRecordSection(buf, 9, m, 2, w), -1);
}

TEST(EngineTemplate, MaskRunsAndTheirReading) {
    std::vector<std::uint8_t> cells(300, 1), out(400);
    std::uint8_t buf[16];
    ASSERT_EQ(encodeMaskSection(cells.data(), 20, 15, buf, sizeof buf), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(buf + 4, buf + 8), (std::vector<std::uint8_t>{0, 255, 0, 45}));
    int w = 0, h = 0;
    ASSERT_EQ(decodeMaskSection(buf, 8, out.data(), 400, &w, &h), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 15);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 300), cells);
    EXPECT_EQ(encodeMaskSection(cells.data(), 20, 15, buf, 7), -1);
    // Runs that fall short of the grid, or run past it, or a grid larger
    // than the caller's room, are refused.
    EXPECT_EQ(decodeMaskSection(buf, 7, out.data(), 400, &w, &h), kTemplateMalformed);
    buf[7] = 46;
    EXPECT_EQ(decodeMaskSection(buf, 8, out.data(), 400, &w, &h), kTemplateMalformed);
    buf[7] = 45;
    EXPECT_EQ(decodeMaskSection(buf, 8, out.data(), 299, &w, &h), kTemplateMalformed);
    EXPECT_EQ(decodeMaskSection(buf, 3, out.data(), 400, &w, &h), kTemplateMalformed);
}

TEST(EngineTemplate, WrittenTemplateReadsBackEveryField) {
    auto e = engineWithResults(12, 40);
    const std::vector<std::uint8_t> t = written(*e);
    EXPECT_EQ(e->singularCount, 10);  // the writer keeps the first ten
    EXPECT_EQ(le32(t.data()), t.size());
    EXPECT_EQ(le32(t.data() + 63), t.size());
    // Every offset is the previous one plus the previous section's length.
    const std::uint32_t lengths[6] = {t[18],          le16(&t[19]), le16(&t[21]),
                                      le16(&t[23]),   le16(&t[25]), le32(&t[27])};
    std::uint32_t at = 67;
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(le32(t.data() + 35 + 4 * s), at) << s;
        at += lengths[s];
    }
    EXPECT_EQ(le32(t.data() + 59), at);
    EXPECT_EQ(at + 1, t.size());
    EXPECT_EQ(verifyChecksum(t.data(), t.size()), 1);

    auto c = std::make_unique<EngineTemplateContents>();
    ASSERT_EQ(readEngineTemplate(t.data(), t.size(), c.get()), 0);
    EXPECT_EQ(c->formatLetter, 'I');
    EXPECT_EQ(c->fingerCode, 1);
    EXPECT_EQ(c->inputResolution, 500);
    EXPECT_EQ(c->workingResolution, 500);
    EXPECT_EQ(c->imageQuality, 77);
    EXPECT_EQ(c->ridgeSpacing, 13);
    EXPECT_EQ(c->patternFlags, 0x84);
    EXPECT_EQ(c->scanLetter, 'F');
    EXPECT_EQ(c->displacementWindow, 20);
    EXPECT_EQ(c->angleWindow, 20);
    EXPECT_EQ(c->kernelSize, 17);
    EXPECT_EQ(c->imageWidth, 200);
    EXPECT_EQ(c->imageHeight, 240);
    ASSERT_EQ(c->singularCount, 10);
    for (int i = 0; i < 10; ++i) {
        const EngineRecord& a = e->singularPoints[i];
        const EngineRecord& b = c->singular[i];
        EXPECT_EQ(+b.x, +a.x);
        EXPECT_EQ(+b.y, +a.y);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.value, a.value + 24);
        EXPECT_EQ(b.quality, a.quality);
        EXPECT_EQ(b.direction, a.direction);
    }
    ASSERT_EQ(c->minutiaCount, 40);
    for (int i = 0; i < 40; ++i) {
        const EngineRecord& a = e->minutiae[i];
        const EngineRecord& b = c->minutiae[i];
        EXPECT_EQ(+b.x, +a.x);
        EXPECT_EQ(+b.y, +a.y);
        EXPECT_EQ(b.kind, a.kind & 1);  // a minutia kind is stored as its lowest bit
        EXPECT_EQ(b.quality, a.quality);
        EXPECT_EQ(b.direction, a.direction);
    }
    ASSERT_EQ(c->maskWidth, 25);
    ASSERT_EQ(c->maskHeight, 30);
    for (int i = 0; i < 25 * 30; ++i) ASSERT_EQ(c->mask[i], (i / 7) % 3 == 0 ? 1 : 0) << i;

    EngineRecord sp[16];
    EXPECT_EQ(unpackSingularPoints(sp, 16, t.data(), t.size()), 10);
}

TEST(EngineTemplate, DamagedTemplatesAreRefused) {
    auto e = engineWithResults(3, 25);
    const std::vector<std::uint8_t> t = written(*e);
    auto c = std::make_unique<EngineTemplateContents>();
    ASSERT_EQ(readEngineTemplate(t.data(), t.size(), c.get()), 0);

    // Any byte changed by 16 before the checksum is caught (only a change by
    // a multiple of 251 would keep the sum).
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        std::vector<std::uint8_t> bad = t;
        bad[i] ^= 0x10;
        EXPECT_EQ(verifyChecksum(bad.data(), bad.size()), 0) << i;
        EXPECT_EQ(readEngineTemplate(bad.data(), bad.size(), c.get()), kTemplateMalformed) << i;
    }
    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < t.size(); ++n)
        EXPECT_EQ(readEngineTemplate(t.data(), n, c.get()), kTemplateMalformed) << n;

    // Crafted heads with a correct checksum: an offset that leaves a gap, and
    // a section length that reaches past the template.
    auto crafted = [&](int at, std::uint8_t value) {
        std::vector<std::uint8_t> bad = t;
        bad[at] = value;
        writeChecksum(bad.data());
        return readEngineTemplate(bad.data(), bad.size(), c.get());
    };
    EXPECT_EQ(crafted(39, static_cast<std::uint8_t>(t[39] + 1)), kTemplateMalformed);
    EXPECT_EQ(crafted(20, 0x7F), kTemplateMalformed);
    EXPECT_EQ(crafted(18, static_cast<std::uint8_t>(t[18] - 1)), kTemplateMalformed);
    std::vector<std::uint8_t> huge = t;
    huge[0] = huge[63] = 0xFF;
    huge[1] = huge[64] = 0xFF;
    EXPECT_EQ(readEngineTemplate(huge.data(), huge.size(), c.get()), kTemplateMalformed);
    EXPECT_EQ(verifyChecksum(huge.data(), huge.size()), 0);
}
