// The whole extraction: bitmap intake, the engine's run, minutiae, ridge
// relations and the native payload, on FVC2002 images with their reference
// minutiae and on small bitmaps built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"
#include "imageio/imageio.h"
#include "planedump/referenceminutiae.h"
#include "planedump/relationscheck.h"
#include "singular_support.h"
#include "support/testdata.h"

using namespace dy6t;

namespace {

// The size of every output buffer handed to a run; extract zeroes this many bytes first, so a run
// that writes nothing leaves a payload equal to an all-zero vector of this size.
constexpr int kPayloadBytes = 16376;

// Writes v as four little-endian bytes at d[at] to d[at + 3]; going through uint32 stores a
// negative value such as a top-down height as its two's-complement pattern.
void put32(std::vector<std::uint8_t>& d, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(std::uint32_t(v) >> (8 * i));
}

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;  // top-down, width bytes per row
};

// A bitmap of `p` at `ppm` pixels per metre; bottom-up rows when `bottomUp`;
// the palette entry i is (i, i, i) unless `greenPalette`, where it is (0, i, 0).
std::vector<std::uint8_t> dibOf(const Pixels& p, int ppmX, int ppmY, bool bottomUp = false,
                                bool greenPalette = false) {
    // Rows are padded to a multiple of 4 bytes, as the bitmap format requires: width 62 gives
    // stride 64, width 64 stays 64.
    const int stride = (p.width + 3) / 4 * 4;
    // A 40-byte info header, then 256 four-byte palette entries (1024 bytes), then the rows, so
    // pixel data starts at byte 1064; the zero fill leaves compression at 0.
    std::vector<std::uint8_t> d(40 + 1024 + std::size_t(stride) * p.height, 0);
    put32(d, 0, 40);
    // The width field gets the padded stride, so the bitmap is stride pixels wide and any padding
    // columns, left at zero, are part of its image.
    put32(d, 4, stride);
    // A negative height marks top-down row order in this header format; a positive one means the
    // bottom row is stored first.
    put32(d, 8, bottomUp ? p.height : -p.height);
    // One plane; byte 14 sets 8 bits per pixel, so each pixel is one palette index.
    d[12] = 1;
    d[14] = 8;
    put32(d, 20, stride * p.height);
    put32(d, 24, ppmX);
    put32(d, 28, ppmY);
    // The palette holds all 256 colours, one per possible index.
    put32(d, 32, 256);
    for (int i = 0; i < 256; ++i) {
        // Palette entries are stored blue, green, red, reserved, so the green palette sets only
        // the middle byte and leaves blue and red at 0.
        d[40 + 4 * i] = greenPalette ? 0 : static_cast<std::uint8_t>(i);
        d[41 + 4 * i] = static_cast<std::uint8_t>(i);
        d[42 + 4 * i] = greenPalette ? 0 : static_cast<std::uint8_t>(i);
    }
    for (int y = 0; y < p.height; ++y) {
        // For bottom-up, source row y is stored as row height - 1 - y, so the image's first row
        // ends up last in memory.
        const int row = bottomUp ? p.height - 1 - y : y;
        std::memcpy(&d[1064 + std::size_t(row) * stride], &p.grey[std::size_t(y) * p.width], p.width);
    }
    return d;
}

Pixels fvcPixels(const std::string& relative) {
    const imageio::Image img = imageio::read(testdata::path(relative), 1);
    return {img.width, img.height, img.pixels};
}

// Pixels per metre from dots per inch (an inch is 0.0254 m), rounded up: 350 dpi gives 13779.5, so
// 13780; 500 dpi gives 19685.04, so 19686.
int ppmOf(int dpi) { return static_cast<int>(std::ceil(dpi * 10000.0 / 254.0)); }

struct Extraction {
    int code = 0;
    std::vector<std::uint8_t> payload;
};

// Runs the holder on one bitmap with one input and one output entry and returns its code together
// with the buffer the output entry points at.
Extraction extract(ExtractionHolder& holder, const std::vector<std::uint8_t>& dib) {
    Extraction x;
    x.payload.assign(kPayloadBytes, 0);
    ImageInputEntry in{1, dib.data(), dib.size()};
    ImageOutputEntry out{0, x.payload.data()};
    x.code = holder.run(1, &in, &out);
    return x;
}

using planedump::RelationSlot;

// Reads a ridge-relation section back, given the minutia kinds in list
// order; every slot entry written per minutia, or an empty list when the
// section is malformed.
std::vector<std::vector<RelationSlot>> readRelations(const std::uint8_t* s, std::size_t length,
                                                     const std::vector<int>& kinds, int K) {
    std::vector<std::vector<RelationSlot>> blocks;
    // An empty section and a parse failure both give an empty list, so callers can tell them apart
    // only by the section length.
    if (length == 0 || !planedump::readRelationSlots(s, length, kinds, K, blocks)) return {};
    return blocks;
}

// Share of reference minutiae with an extracted one within `radius` image pixels.
double foundShare(const EngineTemplateContents& t, const std::string& relative, int width, int height, int dpi,
                  double radius) {
    std::vector<planedump::ReferenceMinutia> ref;
    std::string iso = testdata::path(relative);
    // The reference minutiae sit beside the image in a file of the same name whose last four
    // characters, the extension, become .iso.
    iso.replace(iso.size() - 4, 4, ".iso");
    // A missing or empty reference returns 0, which fails the per-image floor in the suite test.
    if (!planedump::readReferenceMinutiae(iso, width, height, ref) || ref.empty()) return 0;
    int found = 0;
    for (const auto& r : ref) {
        for (int i = 0; i < t.minutiaCount; ++i) {
            // Extracted coordinates are in 500-dpi units; multiplying by dpi / 500 maps them back
            // to image pixels, e.g. x 200 at 250 dpi becomes image x 100.
            const double dx = t.minutiae[i].x * dpi / 500.0 - r.x, dy = t.minutiae[i].y * dpi / 500.0 - r.y;
            // Squared distances avoid a root: radius 8 accepts anything up to 64.
            if (dx * dx + dy * dy <= radius * radius) {
                ++found;
                // Each reference minutia counts once, however many extracted ones lie near it.
                break;
            }
        }
    }
    return double(found) / double(ref.size());
}

// One suite image: its name and resolution, the pixels handed over and the holder's result, shared
// by several tests.
struct SuiteRun {
    std::string name;
    int dpi;
    Pixels pixels;
    Extraction x;
    EngineTemplateContents t;
};

const std::vector<SuiteRun>& suiteRuns() {
    // A function-local static: the suite is extracted once per test process, on first use, and
    // later tests read the same stored results.
    static const std::vector<SuiteRun> runs = [] {
        std::vector<SuiteRun> out;
        // One holder serves every image in turn, so the first image is extracted by a fresh holder
        // and every later one by a holder that has already run.
        ExtractionHolder holder;
        for (const std::string& name : sptest::fvcSuite()) {
            SuiteRun r;
            r.name = name;
            r.dpi = sptest::fvcDpi(name);
            r.pixels = fvcPixels(name);
            // Both axes are declared at the image's own resolution, converted to pixels per metre.
            r.x = extract(holder, dibOf(r.pixels, ppmOf(r.dpi), ppmOf(r.dpi)));
            out.push_back(std::move(r));
        }
        return out;
    }();
    return runs;
}

}  // namespace

TEST(ExtractionRun, SuiteImagesGiveReadablePayloadsNearTheReference) {
    double shareSum = 0;
    for (const SuiteRun& r : suiteRuns()) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.x.code, 0);
        const std::uint8_t* p = r.x.payload.data();
        // The first four payload bytes give its total size, little-endian; the engine template
        // starts after a 21-byte head.
        const std::uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        // A payload no longer than the 21-byte head plus a template head cannot hold a template.
        ASSERT_GT(size, 21u + kEngineTemplateHeadSize);
        auto t = std::make_unique<EngineTemplateContents>();
        // Only the bytes after the head are handed over: size - 21 of them.
        ASSERT_EQ(readEngineTemplate(p + 21, size - 21, t.get()), 0);
        EXPECT_EQ(p[4], 1);
        // Bytes 11 and 12 repeat the minutia count (little-endian) and byte 14 the image quality,
        // so the head must agree with the template it precedes.
        EXPECT_EQ(p[11] | p[12] << 8, t->minutiaCount);
        EXPECT_EQ(p[14], t->imageQuality);
        EXPECT_GT(t->minutiaCount, 10);
        EXPECT_LE(t->imageQuality, 100);
        // The template describes the image at 500 dpi.
        EXPECT_EQ(t->imageWidth, int(r.pixels.width * (500.0f / r.dpi)) / 4 * 4);
        // One mask bit per pixel, eight to a byte, rounded up: width 372 gives 47 bytes.
        EXPECT_EQ(t->maskWidth, (t->imageWidth + 7) / 8);
        std::vector<int> kinds;
        for (int i = 0; i < t->minutiaCount; ++i) kinds.push_back(t->minutiae[i].kind);
        // The ridge-relation section is found by its offset and length in the template; parsing it
        // needs each minutia's kind, in list order, and the K of 17 used throughout this file.
        const auto blocks = readRelations(p + 21 + t->sectionOffset[kSectionRidgeRelations],
                                          t->sectionLength[kSectionRidgeRelations], kinds, 17);
        ASSERT_EQ(blocks.size(), kinds.size());
        // A minutia of kind 1 carries 33 slot entries; every other kind carries 35.
        for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(blocks[i].size(), kinds[i] == 1 ? 33u : 35u);
        const double share = foundShare(*t, r.name, r.pixels.width, r.pixels.height, r.dpi, 8.0);
        // Each image must reach 35 % of its reference minutiae within 8 px on its own.
        EXPECT_GE(share, 0.35);
        shareSum += share;
    }
    // Well short of the set-level goal (see the notes): a floor against regressions.
    EXPECT_GE(shareSum / suiteRuns().size(), 0.5);
}

TEST(ExtractionRun, PoisonBytesDoNotChangeThePayload) {
    // The first suite image and its stored payload serve as the expectation.
    const SuiteRun& r = suiteRuns()[0];
    const auto dib = dibOf(r.pixels, ppmOf(r.dpi), ppmOf(r.dpi));
    for (int poison : {0, 255}) {
        ExtractionHolder holder;
        // Each poison value is set on a fresh holder before its only run; whatever the value, the
        // payload must match the stored one byte for byte.
        holder.engine().setPoison(poison);
        const Extraction x = extract(holder, dib);
        ASSERT_EQ(x.code, 0);
        EXPECT_EQ(x.payload, r.x.payload) << "poison " << poison;
    }
}

TEST(ExtractionRun, WithoutWriteSwitchOnlyRawMinutiaeRemain) {
    const SuiteRun& r = suiteRuns()[0];
    ExtractionHolder holder;
    // With writeSwitch off the run still succeeds and finds minutiae, but nothing reaches the
    // output buffer, which stays as extract zeroed it.
    holder.engine().writeSwitch = false;
    const Extraction x = extract(holder, dibOf(r.pixels, ppmOf(r.dpi), ppmOf(r.dpi)));
    ASSERT_EQ(x.code, 0);
    EXPECT_EQ(x.payload, std::vector<std::uint8_t>(kPayloadBytes, 0));
    EXPECT_GT(holder.engine().minutiaCount, 10);
    // No plane keyed 182 exists at level 3 after such a run; planeExists reports that as -1.
    EXPECT_EQ(holder.engine().planeExists(182, 3), -1);
}

TEST(ExtractionRun, RunRequestSizesAndContrast) {
    struct Case {
        int width, height;
        int fill;  // -1: ramp, else one grey value over a ramp's corner
        int expected;
    };
    // The first case is accepted; 60 columns are too narrow, 1028 too wide, and an image mostly
    // covered by one grey value is flat.
    const Case cases[] = {{280, 350, -1, 0},  {60, 400, -1, kRunImageTooSmall}, {1028, 500, -1, kRunImageTooLarge},
                          {128, 128, 200, kRunImageFlat}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(std::size_t(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) px[std::size_t(y) * c.width + x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
        // The fill covers the first 160/255 of the pixels plus one: for 128 x 128 that is 16384 *
        // 160 / 255 + 1 = 10281 pixels, about 63 %, all at grey 200.
        if (c.fill >= 0) std::fill(px.begin(), px.begin() + px.size() * 160 / 255 + 1, std::uint8_t(c.fill));
        Codex e;
        RunRequest q;
        q.width = static_cast<std::uint16_t>(c.width);
        q.height = static_cast<std::uint16_t>(c.height);
        q.pixels = px.data();
        // The request carries a sum over its pixels, which run checks against the pixels it is
        // given.
        q.integritySum = integritySum(px.data(), c.width, c.height);
        // No output is passed; only the return code and the engine's own state are checked.
        EXPECT_EQ(e.run(&q, nullptr), c.expected) << c.width << " x " << c.height;
        if (c.expected == 0) {
            EXPECT_EQ(e.level[0].width, 280);
            // The height 350 is cut to 348, a multiple of 4, while 280 already is one.
            EXPECT_EQ(e.level[0].height, 348);
            EXPECT_EQ(q.workingResolution, 500);
            // A sum one less than the pixels give must make run refuse with the integrity code,
            // though the pixels themselves are unchanged.
            --q.integritySum;
            EXPECT_EQ(e.run(&q, nullptr), kRunIntegrity);
        }
    }
}

TEST(ExtractionRun, NarrowHistogramIsFlatAndWideOneIsNotStretched) {
    const int w = 128, h = 128;
    std::vector<std::uint8_t> narrow(w * h), wide(w * h);
    for (int i = 0; i < w * h; ++i) {
        // Narrow holds only grey 100 to 109; wide cycles through all 256 levels, 64 times over.
        narrow[i] = static_cast<std::uint8_t>(100 + i % 10);
        wide[i] = static_cast<std::uint8_t>(i % 256);
    }
    for (auto* px : {&narrow, &wide}) {
        Codex e;
        RunRequest q;
        q.width = w;
        q.height = h;
        q.pixels = px->data();
        q.integritySum = integritySum(px->data(), w, h);
        const int result = e.run(&q, nullptr);
        if (px == &narrow) {
            EXPECT_EQ(result, kRunImageFlat);
        } else {
            ASSERT_EQ(result, 0);
            // A histogram that already spans 0 to 255 is passed through: plane 0 at level 0 equals
            // the input byte for byte.
            EXPECT_EQ(std::memcmp(e.planeIfExists(0, 0), px->data(), w * h), 0);
        }
    }
}

TEST(ImageIntake, ResolutionAndSizeTable) {
    struct Case {
        int width, height, ppm;
        int expected, outWidth, outHeight;
    };
    // Each case gives the expected code and, on success, the working size: 499 dpi scales by
    // 350/500 to 280 x 350, 350 and 346 dpi are copied, 344 dpi scales up (280 * 350 / 344 = 284.9
    // gives 284), below 100, above 1000 or 0 dpi is refused, and 1200 x 1200 is too large unless
    // it is scaled down.
    const Case cases[] = {
        {400, 500, 19685, 0, 280, 350},  // 499 dpi
        {280, 348, 13780, 0, 280, 348},  // 350 dpi: copied
        {280, 348, ppmOf(346), 0, 280, 348},
        {280, 348, ppmOf(344), 0, 284, 354},
        {400, 500, ppmOf(99), kHolderResolution, 0, 0},
        {400, 500, ppmOf(1001), kHolderResolution, 0, 0},
        {400, 500, 0, kHolderResolution, 0, 0},
        {1200, 1200, 19685, 0, 840, 841},
        {1200, 1200, 13780, kHolderTooLarge, 0, 0},
    };
    ExtractionHolder holder;
    // Only the intake is checked here, so no template is written.
    holder.engine().writeSwitch = false;
    for (const Case& c : cases) {
        Pixels p{c.width, c.height, std::vector<std::uint8_t>(std::size_t(c.width) * c.height)};
        // Multiplying by 37 modulo 251 varies the grey value from pixel to pixel.
        for (std::size_t i = 0; i < p.grey.size(); ++i) p.grey[i] = static_cast<std::uint8_t>((i * 37) % 251);
        const auto dib = dibOf(p, c.ppm, c.ppm);
        std::vector<std::uint8_t> payload(kPayloadBytes);
        ImageInputEntry in{1, dib.data(), dib.size()};
        ImageOutputEntry out{0, payload.data()};
        const int code = holder.run(1, &in, &out);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.ppm));
        // Refused cases are checked by code only; the working size is read just after a success.
        if (c.expected != 0) {
            EXPECT_EQ(code, c.expected);
            continue;
        }
        EXPECT_EQ(holder.currentWidth(), c.outWidth);
        EXPECT_EQ(holder.currentHeight(), c.outHeight);
    }
}

TEST(ImageIntake, FlipPaletteAndCallerBuffer) {
    Pixels p{64, 80, std::vector<std::uint8_t>(64 * 80)};
    // Each row carries its own offset (3 per row), so rows in the wrong order fail the comparison
    // below.
    for (std::size_t i = 0; i < p.grey.size(); ++i) p.grey[i] = static_cast<std::uint8_t>(i / 64 * 3 + i % 7);
    ExtractionHolder holder;
    holder.engine().writeSwitch = false;
    for (bool bottomUp : {false, true})
        for (bool green : {false, true}) {
            // 13780 per metre is 350 dpi, so the intake copies the image without scaling.
            auto dib = dibOf(p, 13780, 13780, bottomUp, green);
            // Index i shows green i: the intake must read grey i.
            const auto before = dib;
            std::vector<std::uint8_t> payload(kPayloadBytes);
            ImageInputEntry in{1, dib.data(), dib.size()};
            ImageOutputEntry out{0, payload.data()};
            // The return code is not checked here; the test reads the holder's current image
            // instead.
            holder.run(1, &in, &out);
            // The caller's bitmap must come back unchanged.
            EXPECT_EQ(dib, before);
            ASSERT_EQ(holder.currentWidth(), 64);
            // In all four layouts the current image must be the top-down grey image.
            EXPECT_EQ(std::memcmp(holder.currentImage(), p.grey.data(), p.grey.size()), 0)
                << "bottom-up " << bottomUp << " green " << green;
        }
}

TEST(ImageIntake, MalformedBitmapsAreRefused) {
    Pixels p{64, 64, std::vector<std::uint8_t>(64 * 64, 9)};
    const auto good = dibOf(p, 13780, 13780);
    struct Case {
        std::size_t at;
        std::int32_t value;
    };
    // Each case breaks one header field: size 39 or 125, width 0, height 0 or INT32_MIN, 24 bits
    // per pixel, 2 planes, compression 1, or 16 palette colours.
    const Case cases[] = {{0, 39}, {0, 125}, {4, 0}, {8, 0}, {8, INT32_MIN}, {14, 24}, {12, 2}, {16, 1}, {32, 16}};
    ExtractionHolder holder;
    for (const Case& c : cases) {
        auto dib = good;
        // Offsets 12 and 14 hold two-byte fields, so only their low byte is written; the other
        // fields go through put32.
        if (c.at == 14 || c.at == 12) {
            dib[c.at] = static_cast<std::uint8_t>(c.value);
        } else {
            put32(dib, c.at, c.value);
        }
        ImageInputEntry in{1, dib.data(), dib.size()};
        std::vector<std::uint8_t> payload(kPayloadBytes);
        ImageOutputEntry out{0, payload.data()};
        EXPECT_EQ(holder.run(1, &in, &out), kHolderBadBitmap) << "offset " << c.at << " value " << c.value;
    }
    // A bitmap one byte shorter than its pixel data is refused as well.
    ImageInputEntry cut{1, good.data(), good.size() - 1};
    std::vector<std::uint8_t> payload(kPayloadBytes);
    ImageOutputEntry out{0, payload.data()};
    EXPECT_EQ(holder.run(1, &cut, &out), kHolderBadBitmap);
    // An image count of 0 and a null input array have their own codes.
    EXPECT_EQ(holder.run(0, &cut, &out), kHolderBadImageCount);
    EXPECT_EQ(holder.run(1, nullptr, &out), kHolderNullEntry);
}

TEST(ImageIntake, NoiseTouchesOnlyTheModeAndRepeats) {
    std::vector<std::uint8_t> base(100 * 100);
    // Two thirds of the pixels hold 220, the most common value; the rest hold i % 200, which is
    // never 220.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = i % 3 == 0 ? static_cast<std::uint8_t>(i % 200) : 220;
    std::vector<std::uint8_t> first = base;
    addBackgroundNoise(first.data(), 100, 100);
    int changed = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (base[i] != 220) {
            // Pixels other than the mode must be left alone.
            EXPECT_EQ(first[i], base[i]);
        }
        // Mode pixels may move only within 215 to 224.
        EXPECT_GE(first[i], base[i] == 220 ? 215 : 0);
        EXPECT_LE(first[i], base[i] == 220 ? 224 : 255);
        changed += first[i] != base[i];
    }
    // More than 1000 of the 6666 mode pixels must actually change.
    EXPECT_GT(changed, 1000);
    std::vector<std::uint8_t> again = base, threaded = base;
    addBackgroundNoise(again.data(), 100, 100);
    // A second call and a call on another thread must both reproduce the first result exactly.
    std::thread([&] { addBackgroundNoise(threaded.data(), 100, 100); }).join();
    EXPECT_EQ(again, first);
    EXPECT_EQ(threaded, first);
    // At most half covered: nothing changes.
    std::vector<std::uint8_t> half(100, 100);
    for (int i = 0; i < 50; ++i) half[i] = static_cast<std::uint8_t>(i);
    const auto halfBefore = half;
    addBackgroundNoise(half.data(), 10, 10);
    EXPECT_EQ(half, halfBefore);
}

namespace {

// An engine laid out for a 64 x 64 working image with the planes the last
// two stages read, all background, period class 7 and orientation 0.
std::unique_ptr<Codex> smallEngine(int flags, int quality) {
    auto e = std::make_unique<Codex>();
    // The calls run in this order: plane limits, the level layout for 64 x 64, then the plane
    // block from which the planes below are taken.
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(64, 64);
    e->scanLetter = 'F';
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    // Level sizes are pixel counts, so each memset below fills a whole plane.
    const int n0 = e->level[0].size, n1 = e->level[1].size;
    std::memset(e->getOrCreatePlane(plane::kRidgeMap, 0), 128, n0);
    std::memset(e->getOrCreatePlane(plane::kRidgeMap2, 0), 128, n0);
    // Each level-1 plane takes one value throughout: period filter mean 32, period class 7,
    // orientation 0, no singular marks, and the caller's ridge quality and block flags.
    const std::pair<int, int> level1[] = {{plane::kEndNearFrame, 2}, {plane::kPeriodFilterMean, 32},
                                          {plane::kSingularMark, 0}, {plane::kRefinedOrientation, 0},
                                          {plane::kRidgeQuality, quality}, {plane::kPeriodClass, 7},
                                          {plane::kBlockFlags, flags}};
    for (const auto& [key, value] : level1) std::memset(e->getOrCreatePlane(key, 1), value, n1);
    return e;
}

}  // namespace

TEST(MinutiaStage, HeadValuesWithoutUsableAreaAndAtSaturation) {
    struct Case {
        int flags, quality, expected;
    };
    // 1024 level-1 pixels: weight 1 each without usable area, 16 with.
    const Case cases[] = {{blockflag::kBackground, 40, (40 * 1024 / 43) * 100 / 1024},
                          {blockflag::kUnreliable, 40, (40 * 1024 / 43) * 100 / 1024},
                          {blockflag::kUsable, 63, 100}};
    // Without usable area the quality is 40 * 1024 / 43 = 952, times 100, over 1024, giving 92;
    // with usable area the weight of 16 pushes the value past 100, and it is held at 100.
    for (const Case& c : cases) {
        auto e = smallEngine(c.flags, c.quality);
        // A ridge with an end: found only where the area is usable.
        std::uint8_t* s = e->planeIfExists(plane::kRidgeMap2, 0);
        // A horizontal ridge on row 20 from x 10 to 39, whose left pixel is marked as an end.
        for (int x = 10; x < 40; ++x) s[20 * 64 + x] = 7;
        s[20 * 64 + 10] = 1;
        minutiaStageBody(*e, 1);
        EXPECT_EQ(e->minutiaCount, c.flags == blockflag::kUsable ? 1 : 0) << c.flags;
        EXPECT_EQ(e->imageQuality, c.expected) << c.flags;
        // The spacing is the period filter mean of 32 scaled by 50/35 and rounded: 45.7 gives 46.
        EXPECT_EQ(e->ridgeSpacing, int(32 * 50.0 / 35.0 + 0.5));
    }
}

TEST(RidgeRelationStage, HeadAndOneMinutiaBlockAndRescaling) {
    // Empty list: the 3-byte head 4, 3, 2, 1, 0, 0.
    auto empty = smallEngine(blockflag::kUsable, 30);
    // An empty minutia-list plane at level 1, with the engine's list pointer aimed at it and a
    // count of 0.
    empty->getOrCreatePlane(plane::kMinutiaList, 1);
    empty->minutiae = reinterpret_cast<EngineRecord*>(empty->planeIfExists(plane::kMinutiaList, 1));
    ridgeRelationStageBody(*empty, 1);
    // Only the head is written, 3 bytes long.
    ASSERT_EQ(empty->sectionLength[kSectionRidgeRelations], 3);
    const std::uint8_t* h = empty->planeIfExists(plane::kRidgeRelations, 1);
    EXPECT_EQ(h[0], 0x34);
    EXPECT_EQ(h[1], 0x12);
    EXPECT_EQ(h[2], 0x00);

    // One ridge end: Wn = Ww = 1 and a block of 33 codes.
    auto one = smallEngine(blockflag::kUsable, 30);
    std::uint8_t* s = one->planeIfExists(plane::kRidgeMap2, 0);
    for (int x = 10; x < 40; ++x) s[20 * 64 + x] = 7;
    s[20 * 64 + 10] = 1;
    minutiaStageBody(*one, 1);
    ASSERT_EQ(one->minutiaCount, 1);
    EXPECT_EQ(int(one->minutiae[0].direction), 0);  // an end points along its ridge, here towards +x
    ridgeRelationStageBody(*one, 1);
    const std::uint8_t* r = one->planeIfExists(plane::kRidgeRelations, 1);
    // The third head byte packs Wn and Ww, both 1 here.
    EXPECT_EQ(r[2], 0x11);
    // The single minutia has kind 1, so its block holds 33 slot entries.
    const auto blocks = readRelations(r, one->sectionLength[kSectionRidgeRelations], {1}, 17);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 33u);
    EXPECT_EQ(int(one->minutiae[0].x), 14);  // 10 * 10 / 7 = 14.3
    EXPECT_EQ(int(one->minutiae[0].y), 29);  // 20 * 10 / 7 = 28.6

    // Without a template only the coordinates move: 7 and 10 become 10 and 14.
    auto plain = smallEngine(blockflag::kUsable, 30);
    // With writeSwitch off the stage still rescales coordinates but writes no section.
    plain->writeSwitch = false;
    // The list is filled by hand: one record at working position (7, 10).
    auto* list = reinterpret_cast<EngineRecord*>(plain->getOrCreatePlane(plane::kMinutiaList, 1));
    list[0] = EngineRecord{};
    list[0].x = 7;
    list[0].y = 10;
    plain->minutiae = list;
    plain->minutiaCount = 1;
    ridgeRelationStageBody(*plain, 1);
    EXPECT_EQ(int(list[0].x), 10);
    EXPECT_EQ(int(list[0].y), 14);
    EXPECT_EQ(plain->sectionLength[kSectionRidgeRelations], 0);
}

TEST(RidgeRelationStage, NeighbouringRidgesAreFollowedToTheMinutiaeTheyLeadTo) {
    // Two ridges one period (7) apart. The upper one's left end looks across
    // at the lower ridge. The minutiae these ridges lead to (the other ends,
    // and the side mark the upper right end leaves on the lower ridge) lie
    // 25 pixels away along them: far beyond a period.
    auto e = smallEngine(blockflag::kUsable, 30);
    std::uint8_t* s = e->planeIfExists(plane::kRidgeMap2, 0);
    for (int x = 30; x <= 55; ++x) s[20 * 64 + x] = 7;
    for (int x = 5; x <= 60; ++x) s[27 * 64 + x] = 7;
    // Each ridge's two end pixels are marked 1, giving four minutiae.
    for (int at : {20 * 64 + 30, 20 * 64 + 55, 27 * 64 + 5, 27 * 64 + 60}) s[at] = 1;
    minutiaStageBody(*e, 1);
    ASSERT_EQ(e->minutiaCount, 4);
    ridgeRelationStageBody(*e, 1);
    std::vector<int> kinds;
    auto indexAt = [&](int x, int y) {  // working-grid position, found at 500 dpi
        for (int i = 0; i < e->minutiaCount; ++i)
            if (e->minutiae[i].x == (x * 20 + 7) / 14 && e->minutiae[i].y == (y * 20 + 7) / 14) return i;
        return -1;
    };
    for (int i = 0; i < e->minutiaCount; ++i) kinds.push_back(e->minutiae[i].kind);
    const auto blocks = readRelations(e->planeIfExists(plane::kRidgeRelations, 1),
                                      e->sectionLength[kSectionRidgeRelations], kinds, 17);
    ASSERT_EQ(blocks.size(), 4u);
    const int upperLeft = indexAt(30, 20), upperRight = indexAt(55, 20), lowerLeft = indexAt(5, 27);
    ASSERT_GE(upperLeft, 0);
    // The slot entries of the upper ridge's left end.
    const std::vector<RelationSlot>& b = blocks[std::size_t(upperLeft)];
    // Slot 0 follows its own ridge to the far end; the first step across
    // (slot 1, entries 1 and 2) leads to the lower ridge's left end, distant
    // and so not short, and to the upper right end's side mark.
    EXPECT_EQ(b[0].neighbour, upperRight);
    EXPECT_EQ(b[0].code, 15);
    std::vector<int> across = {b[1].neighbour, b[2].neighbour};
    // The two across-neighbours may come in either order, so both lists are sorted before
    // comparing.
    std::sort(across.begin(), across.end());
    std::vector<int> expected = {lowerLeft, upperRight};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(across, expected);
    // Whichever of slots 1 and 2 holds the lower ridge's left end must carry code 15 and flag 0.
    for (int k : {1, 2})
        if (b[std::size_t(k)].neighbour == lowerLeft) {
            EXPECT_EQ(b[std::size_t(k)].code, 15);
            EXPECT_EQ(b[std::size_t(k)].flag, 0);
        }
    for (std::size_t k = 3; k < b.size(); ++k) EXPECT_EQ(b[k].code, 0) << k;  // nothing further out
}

TEST(ExtractionRun, ReexpressionAt500AndMaskMajority) {
    // A 400 x 500 bitmap at 499 dpi: worked at 280 x 350, written at 400 x 500.
    const Pixels finger = fvcPixels("fingerprints/fvc2002/DB1_B/101_1.tif");
    Pixels p{400, 500, std::vector<std::uint8_t>(400 * 500, 200)};
    // The finger goes at row 60, column 6 of a grey-200 canvas, at most 388 columns wide so it
    // stays inside the 400 columns.
    for (int y = 0; y < finger.height && y < 500; ++y)
        std::memcpy(&p.grey[std::size_t(y + 60) * 400 + 6], &finger.grey[std::size_t(y) * finger.width],
                    std::min(finger.width, 388));
    ExtractionHolder holder;
    // 19685 per metre is just under 500 dpi.
    const Extraction x = extract(holder, dibOf(p, 19685, 19685));
    ASSERT_EQ(x.code, 0);
    const Codex& e = holder.engine();
    EXPECT_EQ(e.level[1].width, 200);
    EXPECT_EQ(e.level[1].height, 250);
    auto t = std::make_unique<EngineTemplateContents>();
    // Three little-endian size bytes suffice here; byte 3 is left out.
    const std::uint32_t size = x.payload[0] | x.payload[1] << 8 | x.payload[2] << 16;
    ASSERT_EQ(readEngineTemplate(x.payload.data() + 21, size - 21, t.get()), 0);
    EXPECT_EQ(t->imageWidth, 400);
    EXPECT_EQ(t->imageHeight, 500);
    // One mask cell per 8 pixels: 400 / 8 = 50 columns and 500 / 8 rounded up = 63 rows.
    ASSERT_EQ(t->maskWidth, 50);
    ASSERT_EQ(t->maskHeight, 63);
    const std::uint8_t* flags = e.planeIfExists(plane::kBlockFlags, 1);
    int usable = 0;
    for (int cy = 0; cy < 63; ++cy)
        for (int cx = 0; cx < 50; ++cx) {
            // Each cell covers 4 x 4 level-1 flag pixels; the last row, which would start at 252,
            // is clamped to start at 246 so it stays inside the 250 rows.
            const int y0 = std::min(4 * cy, 250 - 4);
            int balance = 0;
            for (int y = y0; y < y0 + 4; ++y)
                for (int x0 = 4 * cx; x0 < 4 * cx + 4; ++x0) balance += (flags[y * 200 + x0] & 0x41) ? -1 : 1;
            EXPECT_EQ(t->mask[cy * 50 + cx], balance > 0 ? 1 : 0) << cx << ", " << cy;
            usable += balance > 0;
        }
    // More than 200 of the 3150 cells must be usable, so an all-zero mask does not pass.
    EXPECT_GT(usable, 200);
}

namespace {

Pixels rescaled(const Pixels& in, double scale) {
    sptest::Grey g{in.width, in.height, in.grey};
    // sptest::resample cuts the sides to multiples of 4, as any bitmap may be.
    const sptest::Grey r = sptest::resample(g, scale);
    return {r.width, r.height, r.pixels};
}

int neighbourScore(const EngineTemplateContents& a, const EngineTemplateContents& b) {
    // Both templates' minutiae are read as RawMinutia arrays, turned into DY5C records, and
    // matched with a neighbour matcher created and destroyed for this one call.
    auto ra = std::make_unique<DY5CTemplate>(), rb = std::make_unique<DY5CTemplate>();
    clearDY5C(*ra);
    clearDY5C(*rb);
    // size is written by each conversion and not read afterwards.
    int size = 0;
    rawMinutiaeToDY5C(reinterpret_cast<const RawMinutia*>(a.minutiae), a.minutiaCount, ra.get(), &size);
    rawMinutiaeToDY5C(reinterpret_cast<const RawMinutia*>(b.minutiae), b.minutiaCount, rb.get(), &size);
    NeighbourMatcher* m = NeighbourMatcher::Create();
    std::int32_t raw = 0;
    matchDY5CRecords(ra.get(), rb.get(), &raw, m);
    NeighbourMatcher::Destroy(m);
    return raw;
}

}  // namespace

// The same finger handed over at other resolutions keeps its minutiae (in
// 500-dpi coordinates) and matches its 500-dpi extraction above the DB1
// threshold at 1 % false matches of `matcheval evaluate --images` (1018).
TEST(ExtractionRun, ResolutionSweepKeepsTheMinutiae) {
    const Pixels base = fvcPixels("fingerprints/fvc2002/DB1_B/101_1.tif");
    ExtractionHolder holder;
    const Extraction x500 = extract(holder, dibOf(base, ppmOf(500), ppmOf(500)));
    ASSERT_EQ(x500.code, 0);
    auto t500 = std::make_unique<EngineTemplateContents>();
    // The whole payload after the 21-byte head is passed, not just the stated size.
    ASSERT_EQ(readEngineTemplate(x500.payload.data() + 21, x500.payload.size() - 21, t500.get()), 0);
    for (int dpi : {300, 400, 600, 800, 1000}) {
        SCOPED_TRACE(dpi);
        // The image is resampled by dpi / 500 and declared at that dpi, so it shows the same
        // finger at another resolution: 0.6 times the size for 300 dpi, twice for 1000.
        const Extraction x = extract(holder, dibOf(rescaled(base, dpi / 500.0), ppmOf(dpi), ppmOf(dpi)));
        ASSERT_EQ(x.code, 0);
        auto t = std::make_unique<EngineTemplateContents>();
        ASSERT_EQ(readEngineTemplate(x.payload.data() + 21, x.payload.size() - 21, t.get()), 0);
        int partnered = 0;
        // For each 500-dpi minutia, any partner within 8 template pixels counts once.
        for (int i = 0; i < t500->minutiaCount; ++i)
            for (int j = 0; j < t->minutiaCount; ++j) {
                const double dx = t->minutiae[j].x - t500->minutiae[i].x, dy = t->minutiae[j].y - t500->minutiae[i].y;
                if (dx * dx + dy * dy <= 64) {
                    ++partnered;
                    break;
                }
            }
        const double share = double(partnered) / t500->minutiaCount;
        // 300 dpi needs only 60 %; every higher resolution needs 80 %.
        EXPECT_GE(share, dpi == 300 ? 0.6 : 0.8);
        EXPECT_GT(neighbourScore(*t500, *t), 1018);
    }
    // Below 300 dpi: a template or a clear code.
    for (int dpi : {100, 150, 200, 250}) {
        const Extraction x = extract(holder, dibOf(rescaled(base, dpi / 500.0), ppmOf(dpi), ppmOf(dpi)));
        // Any of these three outcomes is accepted; any other code fails.
        EXPECT_TRUE(x.code == 0 || x.code == kHolderRunFailed || x.code == kHolderFlat) << dpi << ": " << x.code;
    }
}

TEST(MinutiaStage, FacingEndsAndSingularNeighboursAreFlagged) {
    // Two ridges whose ends face each other 4 pixels apart (closer than
    // sqrt(3) (class + 1) = 13.9 for the filter index 32), and a third,
    // parallel ridge far from both.
    auto e = smallEngine(blockflag::kUsable, 30);
    std::uint8_t* s = e->planeIfExists(plane::kRidgeMap2, 0);
    for (int x = 10; x <= 30; ++x) s[20 * 64 + x] = 7;
    for (int x = 34; x <= 55; ++x) s[20 * 64 + x] = 7;
    for (int x = 10; x <= 30; ++x) s[50 * 64 + x] = 7;
    // The outer ends are marked 3, so only the three ends marked 1 become minutiae.
    s[20 * 64 + 10] = s[20 * 64 + 55] = s[50 * 64 + 10] = s[50 * 64 + 30] = 3;  // not minutiae
    s[20 * 64 + 30] = s[20 * 64 + 34] = 1;
    s[50 * 64 + 30] = 1;
    // A core 16 pixels beside the right end (within sqrt(5) (class + 1)); a
    // singular point of type 16 next to the left end does not count.
    e->singularPoints[0] = EngineRecord{};
    // A core (kind 2) at (50, 20), 16 px right of the end at x 34 on row 20: within sqrt(5) * 8 =
    // 17.9.
    e->singularPoints[0].x = 50;
    e->singularPoints[0].y = 20;
    e->singularPoints[0].kind = 2;
    e->singularPoints[1] = EngineRecord{};
    // The kind-16 point at (30, 22) lies 2 px from the end at x 30, yet it does not flag that end.
    e->singularPoints[1].x = 30;
    e->singularPoints[1].y = 22;
    e->singularPoints[1].kind = 16;
    e->singularCount = 2;
    minutiaStageBody(*e, 1);
    ASSERT_EQ(e->minutiaCount, 3);
    const EngineRecord* m = e->minutiae;
    EXPECT_EQ(int(m[0].x), 30);
    // Directions are stored at half scale: the end at x 30 points 180 degrees, towards -x along
    // its ridge, and the end at x 34 points 0 degrees.
    EXPECT_EQ(2 * int(m[0].direction), 180);
    EXPECT_EQ(int(m[1].x), 34);
    EXPECT_EQ(2 * int(m[1].direction), 0);
    // Bit 0x80 marks both facing ends and 0x40 only the end with the core nearby; the low bits
    // carry the ridge quality 30, which the lone end on row 50 keeps alone.
    EXPECT_EQ(int(m[0].quality), 0x80 | 30);
    EXPECT_EQ(int(m[1].quality), 0x80 | 0x40 | 30);
    EXPECT_EQ(int(m[2].quality), 30);
}

// Straight ridges with two dislocations of opposite sign (the phase turns by
// one period around each): one extra ridge starts at each point, so each is a
// minutia whose direction lies along the ridges. Both are found within 8 px
// and 20 degrees of the ridge axis, and nothing else away from the edge.
TEST(MinutiaStage, RidgeDislocationsAreFoundAndNothingElse) {
    constexpr int kSize = 256;
    constexpr double kPeriod = 8, kPi = 3.14159265358979323846;
    // The two dislocation points, on the same row and 80 px apart.
    const int at[2][2] = {{88, 126}, {168, 126}};
    sptest::Grey g{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize)};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The phase rises one period per 8 rows, so the ridges run horizontally; each atan2
            // adds a full turn around its point, with opposite signs, and the half-pixel offset
            // keeps each point between pixel centres.
            const double phase = 2 * kPi * y / kPeriod + std::atan2(y - at[0][1] + 0.5, x - at[0][0] + 0.5) -
                                 std::atan2(y - at[1][1] + 0.5, x - at[1][0] + 0.5);
            // Grey values run from 28 to 228.
            g.pixels[std::size_t(y) * kSize + x] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(phase)));
        }
    auto e = sptest::engineFor(g);
    e->writeSwitch = false;
    // The singular-point core runs before the minutia list is required at level 1.
    e->singularPointCore(1);
    ASSERT_NE(e->requireFeaturePlane(plane::kMinutiaList, 1, 1), nullptr);
    bool found[2] = {};
    int strays = 0;
    for (int i = 0; i < e->minutiaCount; ++i) {
        const EngineRecord& m = e->minutiae[i];
        bool near = false;
        for (int k = 0; k < 2; ++k) {
            const int dx = m.x - at[k][0], dy = m.y - at[k][1];
            if (dx * dx + dy * dy > 64) continue;
            near = true;
            // Twice the stored direction is degrees; modulo 180 it gives the axis, and within 20
            // degrees of 0 or 180 means along the ridges.
            const int axis = (2 * m.direction) % 180;
            if (axis <= 20 || axis >= 160) found[k] = true;
        }
        // Minutiae within 40 px of a side are not counted as strays.
        const bool inside = m.x > 40 && m.x < kSize - 40 && m.y > 40 && m.y < kSize - 40;
        if (!near && inside) ++strays;
    }
    EXPECT_TRUE(found[0]);
    EXPECT_TRUE(found[1]);
    EXPECT_EQ(strays, 0);
}
