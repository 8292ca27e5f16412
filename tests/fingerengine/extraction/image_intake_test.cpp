// The image intake's fast forms (the resize, the working image cut or
// stretched from the request, the background noise and the integrity sum)
// against their plain per-pixel rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

TEST(ImageIntake, ResizedPixelRoundsAsLround) {
    auto plain = [](float v) { return v >= 255.0f ? 255 : (v <= 0.0f ? 0 : static_cast<int>(std::lround(v))); };
    std::vector<float> values = {-1.0f, -0.0f, 0.0f, FLT_MIN, 0.25f, 0.5f, 1.5f, 2.5f, 127.5f, 254.5f, 255.0f, 300.0f};
    for (float v : {0.5f, 1.5f, 2.5f, 127.5f, 253.5f, 254.5f, 1.0f, 254.0f}) {
        values.push_back(std::nextafter(v, 0.0f));
        values.push_back(std::nextafter(v, 256.0f));
    }
    std::mt19937 random(26);
    std::uniform_real_distribution<float> anywhere(-2.0f, 258.0f);
    for (int i = 0; i < 100000; ++i) values.push_back(anywhere(random));
    for (float v : values) ASSERT_EQ(roundResizedPixel(v), plain(v)) << v;
}

TEST(ImageIntake, ResizeIsThePerPixelRule) {
    struct Case {
        int W, H;
        float sx, sy;
    };
    const Case cases[] = {
        {388, 374, 0.7f, 0.7f},        // a 500-dpi image
        {300, 300, 350.0f / 569, 350.0f / 569},
        {68, 45, 1.75f, 2.5f},         // upscaling extrapolates past the last row
        {1, 9, 12.0f, 1.0f},           // one column
        {9, 1, 1.0f, 6.0f},            // one row
        {700, 20, 3.5f, 0.35f},        // wider than the column cache: 2448 columns
        {1023, 5, 1.0f, 1.0f},
    };
    std::mt19937 random(7);
    std::uint8_t identity[256], inverted[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<std::uint8_t>(i);
        inverted[i] = static_cast<std::uint8_t>(255 - i);
    }
    for (const Case& c : cases) {
        std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W) * static_cast<std::size_t>(c.H));
        // Extreme values beside random ones.
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = i % 5 == 0 ? static_cast<std::uint8_t>(i % 2 ? 255 : 0) : static_cast<std::uint8_t>(random());
        for (const std::uint8_t* map : {identity, inverted}) {
            ASSERT_NO_FATAL_FAILURE(gradtest::expectResizedAsPlain(c.W, c.H, src.data(), map, c.sx, c.sy));
        }
    }
}

namespace {

std::uint16_t plainIntegritySum(const std::uint8_t* p, std::int64_t n) {
    std::uint32_t sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace

TEST(ImageIntake, IntegritySumIsTheByteSumModulo65536) {
    std::mt19937 random(3101);
    // Every length around the sixteen-byte step, and images of 255 large
    // enough for every lane to wrap many times.
    std::vector<std::uint8_t> bytes(1024 * 1024 + 37);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    for (int n = 0; n < 80; ++n) ASSERT_EQ(integritySum(bytes.data() + 3, n, 1), plainIntegritySum(bytes.data() + 3, n)) << n;
    for (const auto& size : {std::pair<int, int>{1024, 1024}, {388, 374}, {1021, 1023}}) {
        const std::int64_t n = std::int64_t(size.first) * size.second;
        EXPECT_EQ(integritySum(bytes.data() + 1, size.first, size.second), plainIntegritySum(bytes.data() + 1, n));
        std::vector<std::uint8_t> white(static_cast<std::size_t>(n), 255);
        EXPECT_EQ(integritySum(white.data(), size.first, size.second), plainIntegritySum(white.data(), n));
    }
}

TEST(ImageIntake, GreyPaletteResizeIsTheMappedResize) {
    // A grey palette reads column pairs as words; the inverted palette over
    // the inverted image gives the same mapped values by the general path.
    struct Case {
        int W, H;
        float sx, sy;
    };
    const Case cases[] = {{2, 6, 3.0f, 1.0f},   {3, 3, 2.5f, 2.5f},   {388, 374, 0.7f, 0.7f},
                          {296, 560, 0.615f, 0.615f}, {68, 45, 1.75f, 2.5f}, {21, 7, 0.62f, 0.7f}};
    std::mt19937 random(3107);
    std::uint8_t identity[256], inverted[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<std::uint8_t>(i);
        inverted[i] = static_cast<std::uint8_t>(255 - i);
    }
    for (const Case& c : cases) {
        std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W) * c.H), flipped(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = i % 3 == 0 ? static_cast<std::uint8_t>(i % 2 ? 255 : 0) : static_cast<std::uint8_t>(random());
            flipped[i] = static_cast<std::uint8_t>(255 - src[i]);
        }
        const std::size_t room = static_cast<std::size_t>(c.W * c.sx + 4) * static_cast<std::size_t>(c.H * c.sy + 4);
        std::vector<std::uint8_t> grey(room, 77), general(room, 77);
        int gw = 0, gh = 0, w = 0, h = 0;
        bilinearResize(c.W, c.H, src.data(), identity, c.sx, c.sy, grey.data(), &gw, &gh);
        bilinearResize(c.W, c.H, flipped.data(), inverted, c.sx, c.sy, general.data(), &w, &h);
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        EXPECT_EQ(grey, general) << c.W << " x " << c.H;
    }
}

TEST(ImageIntake, ResizedRowsRoundAndClampEveryLane) {
    struct Case {
        int W, H;
        float sx, sy;
    };
    // Rows of 4, 8, 12 and 16 destination pixels (the last four formed
    // again), doubling (exact halves to round), upscaling on both axes (values
    // extrapolated far below 0 and above 255), the working scales.
    const Case cases[] = {{2, 5, 2.0f, 2.0f},   {4, 4, 2.0f, 1.0f},    {6, 6, 2.0f, 3.5f},    {8, 3, 2.0f, 3.5f},
                          {5, 9, 3.5f, 3.5f},   {17, 13, 0.7f, 0.7f},  {388, 374, 0.7f, 0.7f},
                          {300, 41, 350.0f / 569, 350.0f / 569},      {33, 2, 1.0f, 3.5f}};
    std::mt19937 random(4102);
    std::uint8_t identity[256], shuffled[256];
    for (int i = 0; i < 256; ++i) identity[i] = shuffled[i] = static_cast<std::uint8_t>(i);
    std::shuffle(shuffled, shuffled + 256, random);
    for (const Case& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W) * c.H);
            for (std::size_t i = 0; i < src.size(); ++i) {
                const int x = static_cast<int>(i) % c.W, y = static_cast<int>(i) / c.W;
                src[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                   : kind == 1 ? 255 * ((x + y) % 2)  // the largest swings
                                                               : 255 * (y % 2));
            }
            for (const std::uint8_t* map : {identity, shuffled}) {
                ASSERT_NO_FATAL_FAILURE(gradtest::expectResizedAsPlain(c.W, c.H, src.data(), map, c.sx, c.sy));
            }
        }
    }
}

namespace {

// Background noise one pixel at a time, the generator stepped per pixel.
void plainBackgroundNoise(std::uint8_t* pixels, int width, int height) {
    const std::int64_t n = std::int64_t(width) * height;
    std::int64_t histogram[256] = {};
    for (std::int64_t i = 0; i < n; ++i) ++histogram[pixels[i]];
    int m = 0;
    for (int v = 1; v < 256; ++v)
        if (histogram[v] > histogram[m]) m = v;
    if (histogram[m] * 2 <= n) return;
    std::uint32_t state = 1101;
    for (std::int64_t i = 0; i < n; ++i) {
        if (pixels[i] != m) continue;
        state = state * 214013u + 2531011u;
        const int v = m + static_cast<int>((state >> 16) & 0x7FFF) % 10 - 5;
        pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

}  // namespace

TEST(ImageIntake, BackgroundNoiseFollowsThePixelByPixelGenerator) {
    std::mt19937 random(4103);
    struct Case {
        int width, height, mode, share;  // share: percent of pixels with the mode
    };
    // Modes at both ends of the byte range (the clamps) and inside; sizes that
    // leave a tail after sixteen-pixel blocks; modes in long runs, scattered
    // among other values, and covering all or just over half of the image.
    const Case cases[] = {{268, 261, 255, 80}, {268, 261, 0, 95}, {67, 33, 3, 60},  {1, 1, 17, 100},
                          {15, 1, 250, 100},   {31, 3, 128, 51},  {1024, 1024, 200, 100}, {10, 10, 100, 50}};
    for (const Case& c : cases) {
        for (int runs = 0; runs < 2; ++runs) {
            std::vector<std::uint8_t> image(static_cast<std::size_t>(c.width) * c.height);
            for (std::size_t i = 0; i < image.size(); ++i) {
                const bool mode = runs ? (i / 37) % 100 < static_cast<std::size_t>(c.share)
                                       : static_cast<int>(random() % 100) < c.share;
                image[i] = static_cast<std::uint8_t>(mode ? c.mode : (c.mode + 1 + random() % 255) % 256);
            }
            std::vector<std::uint8_t> plain = image;
            plainBackgroundNoise(plain.data(), c.width, c.height);
            addBackgroundNoise(image.data(), c.width, c.height);
            ASSERT_EQ(image, plain) << c.width << " x " << c.height << " " << c.mode << " " << runs;
        }
    }
}

TEST(ImageIntake, FullRangeWorkingImageIsTheCutRequest) {
    // A request whose grey levels span nearly the whole range keeps them: the
    // working image is its pixels cut to whole cells (width and height
    // rounded down to multiples of 4), row by row.
    std::mt19937 random(4107);
    const int width = 70, height = 67;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random() % 256);
    RunRequest request;
    request.width = width;
    request.height = height;
    request.pixels = pixels.data();
    request.integritySum = integritySum(pixels.data(), width, height);
    Codex e;
    ASSERT_EQ(e.run(&request, nullptr), 0);
    const std::uint8_t* plane0 = e.planeIfExists(0, 0);
    ASSERT_NE(plane0, nullptr);
    ASSERT_EQ(e.level[0].width, 68);
    ASSERT_EQ(e.level[0].height, 64);
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(0, std::memcmp(plane0 + y * 68, pixels.data() + y * width, 68)) << y;
}

TEST(ImageIntake, RunWorkingImageIsTheStretchedRequest) {
    // The run's working image against the intake written out (histogram of
    // the cut image, smoothing, stretch), for widths and heights that are
    // not multiples of 4 and grey levels that do and do not need a stretch.
    std::mt19937 random(5103);
    for (int width : {70, 101, 256}) {
        for (int span : {60, 200, 256}) {
            const int height = width + 1;
            sptest::Grey g{width, height, {}};
            for (int i = 0; i < width * height; ++i) {
                // Long runs of the lightest grey, as a scanner's background.
                const bool background = (i % width) < width / 3;
                g.pixels.push_back(static_cast<std::uint8_t>(background ? span - 1 : random() % span));
            }
            RunRequest request;
            request.width = static_cast<std::uint16_t>(width);
            request.height = static_cast<std::uint16_t>(height);
            request.pixels = g.pixels.data();
            request.integritySum = integritySum(g.pixels.data(), width, height);
            Codex e;
            ASSERT_EQ(e.run(&request, nullptr), 0) << width << " " << span;
            auto plain = sptest::engineFor(g);
            const int n = plain->level[0].size;
            ASSERT_EQ(e.level[0].size, n);
            ASSERT_EQ(0, std::memcmp(e.planeIfExists(0, 0), plain->planeIfExists(0, 0), static_cast<std::size_t>(n)))
                << width << " " << span;
        }
    }
}
