// Fast forms of the intake, the run frame and the gradient, period and
// quality stages against their plain rules (written out here or kept in the
// library), on random, table-driven and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRun.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/GradientRows.h"
#include "fingerengine/extraction/stages/PeriodRows.h"

#include "gradient_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// A w x h image of the kind asked: random bytes, 0/255 columns (the
// operators' extremes), 0/255 rows, one flat value, or mostly flat with a
// few random pixels (long runs of one count).
std::vector<std::uint8_t> testImage(int w, int h, int kind, std::mt19937& random) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        image[i] = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                             : kind == 1 ? 255 * (x % 2)
                                             : kind == 2 ? 255 * (y % 2)
                                             : kind == 3 ? 255
                                                         : (random() % 50 == 0 ? random() % 256 : 0));
    }
    return image;
}

}  // namespace

TEST(Grad5FastPaths, PartialCountsAddUpToThePlainHistogram) {
    std::mt19937 random(5101);
    // Lengths around the four-byte step, runs of one value, both ends.
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 255u, 1021u, 4096u}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> bytes(n);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 0 : kind == 2 ? 255 : random() % 3);
            std::uint32_t expected[256] = {};
            for (std::uint8_t b : bytes) ++expected[b];
            PartialCounts counts;
            // Added in two pieces, the first of odd length, to the same tables.
            const std::size_t half = n / 2 | 1;
            const std::size_t first = std::min(half, n);
            counts.addBytes(bytes.data(), first);
            counts.addBytes(bytes.data() + first, n - first);
            for (int v = 0; v < 256; ++v) ASSERT_EQ(counts.total(v), expected[v]) << n << " " << kind << " " << v;
        }
    }
}

TEST(Grad5FastPaths, SampledImageCountsEverySecondRowAndColumn) {
    std::mt19937 random(5102);
    // Widths below, at and past the eight-pixel step (8k + 4 among them),
    // odd and even heights.
    for (int w : {3, 4, 9, 12, 17, 68, 92, 101}) {
        for (int h : {3, 4, 7, 10}) {
            for (int kind = 0; kind < 5; ++kind) {
                const std::vector<std::uint8_t> image = testImage(w, h, kind, random);
                int counts[256], expected[256];
                // The counts are added to what is there.
                for (int v = 0; v < 256; ++v) counts[v] = expected[v] = v % 7;
                gradients::countSampledImage(image.data(), w, h, counts);
                for (int y = 1; y < h - 1; y += 2)
                    for (int x = 1; x < w - 1; x += 2) {
                        int d[4];
                        gradtest::plainOperators(image.data(), w, x, y, d);
                        for (int k = 0; k < 4; ++k) ++expected[std::abs(d[k] >> 2)];
                    }
                for (int v = 0; v < 256; ++v) ASSERT_EQ(counts[v], expected[v]) << w << "x" << h << " " << kind << " " << v;
            }
        }
    }
}

TEST(Grad5FastPaths, RunWorkingImageIsTheStretchedRequest) {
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

TEST(Grad5FastPaths, GradientStageWritesEveryDerivativeItHandsOn) {
    // The run hands the derivative buffers over uncleared: whatever they
    // hold, the gradient stage leaves the same four derivative buffers and
    // planes. The fifth buffer is left as it was (its borrower writes what it
    // reads; fast_paths_grad26_test checks that).
    std::mt19937 random(5104);
    sptest::Grey noise{92, 67, {}};
    for (int i = 0; i < 92 * 67; ++i) noise.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
    for (const sptest::Grey& image : {sptest::circleRidges(68, 101, 8, 30, 50), noise}) {
        std::vector<std::vector<std::int16_t>> derivatives;
        std::vector<std::vector<std::uint8_t>> planes;
        for (int fill : {0x00, 0x5A, 0xFF}) {
            RunRequest request;
            request.width = static_cast<std::uint16_t>(image.width);
            request.height = static_cast<std::uint16_t>(image.height);
            request.pixels = image.pixels.data();
            request.integritySum = integritySum(image.pixels.data(), image.width, image.height);
            Codex e;
            ASSERT_EQ(e.run(&request, nullptr), 0);
            const auto n = static_cast<std::size_t>(e.level[0].size);
            for (std::int16_t* buffer : e.derivative) std::memset(buffer, fill, n * sizeof(std::int16_t));
            e.computeGradients();
            for (int k = 0; k < 4; ++k) {
                std::vector<std::int16_t> d(e.derivative[k], e.derivative[k] + n);
                if (fill == 0)
                    derivatives.push_back(d);
                else
                    ASSERT_EQ(d, derivatives[k]) << image.width << " fill " << fill << " buffer " << k;
            }
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p = e.planeIfExists(plane::kGradientFirst + k, 0);
                ASSERT_NE(p, nullptr);
                std::vector<std::uint8_t> bytes(p, p + n);
                if (fill == 0)
                    planes.push_back(bytes);
                else
                    ASSERT_EQ(bytes, planes[k]) << image.width << " fill " << fill << " plane " << k;
            }
        }
    }
}

TEST(Grad5FastPaths, SmoothedClassRowsTakeEachPixelsOwnWeights) {
    // Random orientations, so that neighbouring pixels have different
    // weights and a weight given to the wrong lane shows; widths around the
    // eight-pixel step (8k + 4 among them), offsets into the row, extremes.
    std::mt19937 random(5105);
    for (int width : {3, 9, 11, 12, 20, 28, 67, 134}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int x0 : {1, 2}) {
                std::vector<std::uint8_t> cls(3 * static_cast<std::size_t>(width)), orientation(width),
                    out(width, 0);
                for (auto& b : cls)
                    b = static_cast<std::uint8_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 : random() % 2 * 255);
                for (auto& o : orientation) o = static_cast<std::uint8_t>(random() % 256);
                const std::uint8_t* row = cls.data() + width;
                period::smoothClassRow(row, width, orientation.data(), x0, width - 1, out.data());
                for (int x = 0; x < width; ++x) {
                    const int expected = x >= x0 && x < width - 1
                                             ? std::clamp(period::smoothedClass(row + x, width, orientation[x]),
                                                          period::kFirstClass, period::kLastClass)
                                             : 0;
                    ASSERT_EQ(out[x], expected) << width << " " << kind << " " << x0 << " " << x;
                }
            }
        }
    }
}

TEST(Grad5FastPaths, ClassifiedRowsSuppressAndPickBlockByBlock) {
    // Votes random, all 0, all 255, a few values (ties, equal largest votes
    // at several classes), and strong lower harmonics; rows around the
    // eight-block step, from an offset.
    std::mt19937 random(5106);
    for (int n : {1, 7, 8, 9, 12, 16, 20, 30, 61}) {
        for (int kind = 0; kind < 5; ++kind) {
            const int start = 3, size = start + n + 5;
            std::vector<std::vector<std::uint8_t>> votes(period::kClasses, std::vector<std::uint8_t>(size));
            for (int k = 0; k < period::kClasses; ++k)
                for (auto& v : votes[k])
                    v = static_cast<std::uint8_t>(kind == 0   ? random() % 256
                                                  : kind == 1 ? 0
                                                  : kind == 2 ? 255
                                                  : kind == 3 ? 200 + random() % 2 * 55
                                                              : (k < 3 ? 255 : random() % 64));
            std::vector<std::vector<std::uint8_t>> suppressed(period::kClasses, std::vector<std::uint8_t>(size, 7));
            std::vector<std::uint8_t> classes(size, 7), strength(size, 7);
            const std::uint8_t* vp[period::kClasses];
            std::uint8_t* sp[period::kClasses];
            for (int k = 0; k < period::kClasses; ++k) {
                vp[k] = votes[k].data();
                sp[k] = suppressed[k].data();
            }
            period::classifyRow(vp, start, n, sp, classes.data(), strength.data());
            for (int i = 0; i < size; ++i) {
                if (i < start || i >= start + n) {
                    ASSERT_EQ(classes[i], 7) << n << " " << i;
                    ASSERT_EQ(strength[i], 7) << n << " " << i;
                    for (int k = 0; k < period::kClasses; ++k) ASSERT_EQ(suppressed[k][i], 7) << n << " " << i;
                    continue;
                }
                int v[period::kClasses], q[period::kClasses];
                for (int k = 0; k < period::kClasses; ++k) v[k] = votes[k][i];
                period::suppressHarmonics(v, q);
                const int c = period::pickPeriodClass(q, 0);
                for (int k = 0; k < period::kClasses; ++k)
                    ASSERT_EQ(suppressed[k][i], q[k]) << n << " " << kind << " " << i << " " << k;
                ASSERT_EQ(classes[i], c) << n << " " << kind << " " << i;
                ASSERT_EQ(strength[i], c != 0 ? q[c - period::kFirstClass] : 0) << n << " " << kind << " " << i;
            }
        }
    }
}
