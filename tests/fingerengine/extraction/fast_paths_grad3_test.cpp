// Fast forms of the intake, gradient, period and quality stages against their
// plain rules, on random and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/PeriodRows.h"
#include "fingerengine/extraction/stages/RidgeQuality.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Bytes are added into 32 bits and only cut to 16 at the end, so the result is the byte sum modulo
// 65536. For example, 300 bytes of 255 sum to 76500, returned as 76500 - 65536 = 10964. The
// largest count used below, 1024 * 1024 bytes of 255, sums to 267,386,880, which still fits in 32
// bits.
std::uint16_t plainIntegritySum(const std::uint8_t* p, std::int64_t n) {
    std::uint32_t sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace

// The fast sum takes a width and a height and must match the plain sum over width * height bytes.
TEST(Grad3FastPaths, IntegritySumIsTheByteSumModulo65536) {
    std::mt19937 random(3101);
    // Every length around the sixteen-byte step, and images of 255 large
    // enough for every lane to wrap many times.
    std::vector<std::uint8_t> bytes(1024 * 1024 + 37);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // A height of 1 makes the length n itself. Starting at offset 3 keeps the reads off any
    // aligned address. Lengths 0 to 79 cover empty input and the tails left after each
    // sixteen-byte step.
    for (int n = 0; n < 80; ++n) ASSERT_EQ(integritySum(bytes.data() + 3, n, 1), plainIntegritySum(bytes.data() + 3, n)) << n;
    for (const auto& size : {std::pair<int, int>{1024, 1024}, {388, 374}, {1021, 1023}}) {
        const std::int64_t n = std::int64_t(size.first) * size.second;
        EXPECT_EQ(integritySum(bytes.data() + 1, size.first, size.second), plainIntegritySum(bytes.data() + 1, n));
        // Here 1024 * 1024 bytes of 255 sum to a multiple of 65536, so both sides must give 0
        // despite every lane wrapping.
        std::vector<std::uint8_t> white(static_cast<std::size_t>(n), 255);
        EXPECT_EQ(integritySum(white.data(), size.first, size.second), plainIntegritySum(white.data(), n));
    }
}

// Each output pixel x must equal pickReweightedClass over the kClasses votes at column 3 + x,
// given the parent parents[x / 2]. Each parent therefore serves two neighbouring pixels.
TEST(Grad3FastPaths, DescendedRowsPickPixelByPixelAcrossRuns) {
    std::mt19937 random(3102);
    // Widths below, at and across the runs of 64 and the eight-pixel step
    // (8k + 4 among them); votes of every kind, every class as a parent.
    for (int width : {8, 12, 63, 64, 65, 71, 100, 132, 196, 517}) {
        for (int kind = 0; kind < 5; ++kind) {
            // Planes are width + 5 long, so reads from offset 3 to column 3 + width - 1 stay
            // inside them.
            std::vector<std::vector<std::uint8_t>> planes(period::kClasses, std::vector<std::uint8_t>(width + 5));
            // With kind 3, one class votes 255 and the others 254 or 255, giving near and exact
            // ties.
            const int strong = static_cast<int>(random() % period::kClasses);
            for (int k = 0; k < period::kClasses; ++k)
                for (auto& b : planes[k])
                    b = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 255
                                                  : kind == 2 ? 0
                                                  : kind == 3 ? (k == strong ? 255 : 254 + random() % 2)
                                                              : (random() % 3 == 0 ? 255 * (random() % 2) : random() % 4));
            // One parent is kept per pair of pixels, rounded up. A width of 63 gives 32 parents,
            // and the last parent covers only pixel 62.
            std::vector<std::uint8_t> parents((width + 1) / 2);
            for (std::size_t p = 0; p < parents.size(); ++p)
                parents[p] = static_cast<std::uint8_t>(period::kFirstClass + (p + random() % 2) % period::kClasses);
            const std::uint8_t* votes[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) votes[k] = planes[k].data();
            // The extra byte holds 99 and is checked afterwards, so any write past width shows.
            std::vector<std::uint8_t> out(width + 1, 99);
            period::descendPeriodRow(votes, 3, parents.data(), width, out.data());
            for (int x = 0; x < width; ++x) {
                int v[period::kClasses];
                for (int k = 0; k < period::kClasses; ++k) v[k] = planes[k][3 + x];
                ASSERT_EQ(out[x], period::pickReweightedClass(v, parents[x / 2])) << width << " " << kind << " " << x;
            }
            EXPECT_EQ(out[width], 99);
        }
    }
}

// Interior pixels must equal curve[i] * g shifted by asr32 by 8, plus 127 and clamped to 0..255.
// Here i is d * 32 / L + 127, clamped, and L is highBin but at least 1. Frame pixels must be 127
// whatever their derivative. For example, L = 300 and d = 1020 give i = 108 + 127 = 235. With d =
// -1020, integer division gives -108 and i = 19.
TEST(Grad3FastPaths, GradientPlanesMapEveryDerivativeByThePlainRule) {
    std::mt19937 random(3103);
    // Sizes with a width 4 more than a multiple of 8 and odd heights;
    // derivatives at and past the operators' range and at the 16-bit ends.
    for (const auto& size : {std::pair<int, int>{68, 65}, {92, 67}, {64, 64}}) {
        const int w = size.first, h = size.second;
        auto e = sptest::blankEngine(w, h);
        ASSERT_TRUE(e->allocateDerivativeBuffers());
        const int n = e->level[0].size;
        static const int kEdges[] = {-32768, -1021, -1020, -1019, -1, 0, 1, 1019, 1020, 1021, 32767};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < n; ++i) {
                const int pick = static_cast<int>(random() % 40);
                e->derivative[k][i] = static_cast<std::int16_t>(
                    pick < 11 ? kEdges[pick] : (pick < 13 ? static_cast<int>(random() % 65536) - 32768
                                                          : static_cast<int>(random() % 2041) - 1020));
            }
        for (int round = 0; round < 3; ++round) {
            // In round 0, highBin is 0, so L is raised to 1 and a derivative of 1020 gives 32640 +
            // 127, clamped to 255.
            e->highBin = round == 0 ? 0 : static_cast<int>(random() % 300);
            // Curve values run from -127 to 128 and gains up to 4095, so the products, about
            // 524,000 at most, reach both clamps after the shift.
            for (int& c : e->curve) c = static_cast<int>(random() % 256) - 127;
            for (int& g : e->gain) g = static_cast<int>(random() % 4096);
            for (int k = 0; k < 4; ++k) ASSERT_TRUE(e->getOrCreatePlane(plane::kGradientFirst + k, 0));
            e->mapGradientPlanes();
            const int L = std::max(1, e->highBin);
            const int g = e->gainAt(L);
            // Output plane k reads derivative buffer kSource[k]. Planes 0 and 1 come from buffers
            // 2 and 3, and planes 2 and 3 from buffers 0 and 1.
            static const int kSource[4] = {2, 3, 0, 1};
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* out = e->planeIfExists(plane::kGradientFirst + k, 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int d = e->derivative[kSource[k]][y * w + x];
                        const int i = std::clamp(d * 32 / L + 127, 0, 255);
                        const int expected = (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                                                 ? 127
                                                 : std::clamp(asr32(e->curve[i] * g, 8) + 127, 0, 255);
                        ASSERT_EQ(out[y * w + x], expected) << k << " " << x << "," << y << " " << d;
                    }
            }
        }
    }
}

// The middle of three rows is passed, with stride width. Pixels 1 to width - 2 must be the
// oriented 3x3 mean clamped to kFirstClass..kLastClass. The two end pixels are never written and
// stay 0.
TEST(Grad3FastPaths, SmoothedClassRowsAreTheClampedOrientedMeans) {
    std::mt19937 random(3104);
    // Every orientation byte somewhere in the rows; classes, any bytes, and
    // all 255 (the largest sums); widths around the eight-pixel step.
    for (int width : {3, 9, 10, 12, 17, 36, 68}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Start advances by width, so together the calls give orientation bytes 0 to 255
            // across every position of the row.
            for (int start = 0; start < 256; start += width) {
                std::vector<std::uint8_t> cls(3 * width), orientation(width), out(width, 0);
                for (auto& b : cls)
                    b = static_cast<std::uint8_t>(kind == 0 ? period::kFirstClass + random() % 10
                                                  : kind == 1 ? random() % 256
                                                              : 255);
                for (int x = 0; x < width; ++x) orientation[x] = static_cast<std::uint8_t>((start + x) % 256);
                period::smoothClassRow(cls.data() + width, width, orientation.data(), 1, width - 1, out.data());
                for (int x = 1; x < width - 1; ++x) {
                    const int mean = orientedMean3x3(cls.data() + width + x, width, orientation[x]);
                    ASSERT_EQ(out[x], std::clamp(mean, period::kFirstClass, period::kLastClass))
                        << width << " " << kind << " " << x;
                }
                EXPECT_EQ(out[0], 0);
                EXPECT_EQ(out[width - 1], 0);
            }
        }
    }
}

// Quality is max(0, least - 127) * 63 / 127. A byte of 255 gives 8064 / 127 = 63, a byte of 200
// gives 4599 / 127 = 36, and any byte up to 127 gives 0.
TEST(Grad3FastPaths, QualityRowsTakeThePositivePartOfEveryByte) {
    // Every byte value, at every position of the eight-pixel step, in rows
    // of widths around it.
    for (int width : {1, 7, 8, 12, 67, 260}) {
        // Shift moves each byte value to another column relative to the eight-pixel step.
        for (int shift = 0; shift < 8; ++shift) {
            std::vector<std::uint8_t> least(width), quality(width + 1, 99);
            for (int v = 0; v < 256; v += width) {
                for (int x = 0; x < width; ++x) least[x] = static_cast<std::uint8_t>((v + x + shift) % 256);
                qualityOfRow(least.data(), width, quality.data());
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(quality[x], std::max(0, least[x] - 127) * 63 / 127) << width << " " << int(least[x]);
                ASSERT_EQ(quality[width], 99);
            }
        }
    }
}

// After computeGradientBuffers, curve must hold a count per bin for all four derivatives. Only odd
// rows and odd columns inside the frame are counted, each in the bin given by the absolute value
// of asr32(d, 2).
TEST(Grad3FastPaths, GradientHistogramCountsTheSampledDerivatives) {
    std::mt19937 random(3105);
    // Widths on both sides of the eight-lane step (8k + 4 among them), odd and
    // even heights; random bytes and 0/255 stripes (the largest derivatives).
    for (const auto& size : {std::pair<int, int>{68, 65}, {64, 64}, {75, 66}, {13, 9}}) {
        const int w = size.first, h = size.second;
        auto e = sptest::blankEngine(w, h);
        ASSERT_TRUE(e->allocateDerivativeBuffers());
        std::uint8_t* grey = e->getOrCreatePlane(plane::kGrey, 0);
        for (int kind = 0; kind < 2; ++kind) {
            for (int i = 0; i < w * h; ++i)
                grey[i] = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : 255 * ((i + i / w) % 3 == 0));
            e->Fill(0);
            e->computeGradientBuffers();
            std::vector<int> expected(256, 0);
            for (int y = 1; y < h - 1; y += 2)
                for (int x = 1; x < w - 1; x += 2)
                    for (int k = 0; k < 4; ++k) ++expected[std::abs(asr32(e->derivative[k][y * w + x], 2))];
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(e->curve))) << w << " " << kind;
        }
    }
}

// Each cell covers a 4x4 block whose start is pulled back to fit the level. For w1 = 97, w3 = 25,
// and cell 24 starts at column 93 rather than 96. Levels narrower than 4 start at 0 and cover only
// what exists. A flag sharing any bit with bad counts -1, any other flag +1. Only a positive
// balance gives 1, so 8 against 8 gives 0.
TEST(Grad3FastPaths, MaskCellsWeighTheirSixteenFlags) {
    std::mt19937 random(3106);
    // Levels whose last cells are shifted back, too small for a whole cell,
    // and exactly whole; flags with every bit pattern, half bad (ties), mostly
    // good; bad bits with and without the top bit.
    for (const auto& size : {std::pair<int, int>{97, 94}, {4, 4}, {5, 7}, {3, 9}, {11, 2}, {64, 61}}) {
        const int w1 = size.first, h1 = size.second;
        // The width is halved twice, rounding up each time. For example, 97 becomes 49 and then
        // 25, and 3 becomes 2 and then 1.
        const int w3 = ((w1 + 1) / 2 + 1) / 2, h3 = ((h1 + 1) / 2 + 1) / 2;
        // Under both masks, 0x7A is good, while 0x01 and 0x84 are bad. For 0x84 this comes from
        // bit 0x04 with 0x05 and bit 0x80 with 0x81. Kind 1 is therefore half bad, and kind 2
        // about one flag in eight bad.
        for (const std::uint8_t bad : {0x05, 0x81})
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<std::uint8_t> flags(static_cast<std::size_t>(w1) * h1);
                for (auto& f : flags)
                    f = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? (random() % 2 ? (random() % 2 ? 0x01 : 0x84) : 0x7A)
                                                              : (random() % 8 ? 0x7A : 0x01));
                // The trailing 7 detects a write past the w3 * h3 cells.
                std::vector<std::uint8_t> cells(static_cast<std::size_t>(w3) * h3 + 1, 7);
                maskCells(flags.data(), w1, h1, bad, w3, h3, cells.data());
                for (int cy = 0; cy < h3; ++cy)
                    for (int cx = 0; cx < w3; ++cx) {
                        const int y0 = std::max(0, std::min(4 * cy, h1 - 4));
                        const int x0 = std::max(0, std::min(4 * cx, w1 - 4));
                        int balance = 0;
                        for (int y = y0; y < std::min(y0 + 4, h1); ++y)
                            for (int x = x0; x < std::min(x0 + 4, w1); ++x)
                                balance += (flags[y * w1 + x] & bad) ? -1 : 1;
                        ASSERT_EQ(cells[cy * w3 + cx], balance > 0 ? 1 : 0)
                            << w1 << " " << int(bad) << " " << kind << " " << cx << "," << cy;
                    }
                EXPECT_EQ(cells.back(), 7);
            }
    }
}

// Since inverted[255 - s] is s, the flipped image through the inverted palette maps to the same
// values as the source through identity. Only the path taken inside bilinearResize differs.
TEST(Grad3FastPaths, GreyPaletteResizeIsTheMappedResize) {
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
            // Every third pixel is 0 or 255, alternating with i's parity, so interpolation meets
            // the extreme bytes.
            src[i] = i % 3 == 0 ? static_cast<std::uint8_t>(i % 2 ? 255 : 0) : static_cast<std::uint8_t>(random());
            flipped[i] = static_cast<std::uint8_t>(255 - src[i]);
        }
        // Room is the output size bound from the scales plus 4 per axis. Both buffers start at 77,
        // so bytes outside the written area must stay equal too.
        const std::size_t room = static_cast<std::size_t>(c.W * c.sx + 4) * static_cast<std::size_t>(c.H * c.sy + 4);
        std::vector<std::uint8_t> grey(room, 77), general(room, 77);
        int gw = 0, gh = 0, w = 0, h = 0;
        bilinearResize(c.W, c.H, src.data(), identity, c.sx, c.sy, grey.data(), &gw, &gh);
        bilinearResize(c.W, c.H, flipped.data(), inverted, c.sx, c.sy, general.data(), &w, &h);
        // The output sizes are checked first, so a mismatch in size is reported on its own rather
        // than as a difference in pixels.
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        EXPECT_EQ(grey, general) << c.W << " x " << c.H;
    }
}
