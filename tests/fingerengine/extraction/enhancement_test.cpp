// The segmentation and the enhancement: the lane, row and sliding forms of
// their filters, rank means, ring reads and curves give what their plain
// rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/PeriodRows.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "singular_support.h"

using namespace dy6t;

// Line steps, kept filters and band taps, rank batches, pixel values, means
// and ring offsets of the segmentation and the enhancement against their
// plain forms.

namespace {

bool sameSteps(const LineOffset* a, const LineOffset* b, int n) {
    for (int k = 0; k < n; ++k)
        if (a[k].dx != b[k].dx || a[k].dy != b[k].dy || a[k].offset != b[k].offset) return false;
    return true;
}

}  // namespace

TEST(Enhancement, ShortLineStepsAreTheLineSteps) {
    // Two widths (one 4 more than a multiple of 8): the offsets follow the
    // engine's own level even once the steps are kept.
    for (int width : {68, 96}) {
        auto e = sptest::engineFor(sptest::flatImage(width, 80, 90));
        for (int L = 0; L <= enhancement::kShortLines + 2; ++L)
            for (int t = -400; t <= 760; t += (t % 7 == 0 ? 1 : 13))
                for (int capacity : {-1, 0, 1, 2, 9, 15, 16, 17}) {
                    LineOffset plain[16] = {}, fast[16] = {};
                    const int n = lineSteps(*e, t, L, 0, plain, capacity);
                    e->P = e->planeIfExists(plane::kGrey, 0);
                    e->px = 5;
                    e->py = 7;
                    const int m = enhancement::shortLineSteps(*e, t, L, fast, capacity);
                    ASSERT_EQ(m, n) << "t " << t << " L " << L << " capacity " << capacity;
                    ASSERT_TRUE(sameSteps(fast, plain, n)) << "t " << t << " L " << L << " capacity " << capacity;
                    if (L < enhancement::kShortLines) {
                        // The kept lines leave the walker alone.
                        EXPECT_EQ(e->px, 5);
                        EXPECT_EQ(e->py, 7);
                        EXPECT_EQ(e->P, e->planeIfExists(plane::kGrey, 0));
                    }
                }
    }
}

TEST(Enhancement, KeptCrossFiltersAreTheFormedOnes) {
    for (int width : {68, 100}) {
        auto e = sptest::engineFor(sptest::flatImage(width, 72, 90));
        for (int period = -1; period <= 17; ++period)
            for (int side = 0; side < 2; ++side)
                for (int o = -90; o <= 270; ++o) {
                    // Twice: once forming, once kept.
                    for (int round = 0; round < 2; ++round) {
                        const enhancement::CrossFilter plain = enhancement::formCrossFilter(*e, o, side, period);
                        const enhancement::CrossFilter kept = enhancement::crossFilter(*e, o, side, period);
                        ASSERT_EQ(kept.row, plain.row) << o << " " << side << " " << period;
                        ASSERT_EQ(kept.taps, plain.taps) << o << " " << side << " " << period;
                        ASSERT_TRUE(sameSteps(kept.step, plain.step, enhancement::kMaxTaps)) << o << " " << period;
                        for (int k = 0; k < enhancement::kMaxTaps; ++k) ASSERT_EQ(kept.weight[k], plain.weight[k]);
                    }
                }
    }
}

TEST(Enhancement, ReciprocalDivisionIsTheQuotient) {
    // Every partner weight a filter can have (up to seven taps of 16 on both
    // sides), every sum up to all partners at 255.
    for (int d = 2; d <= 2 * enhancement::kMaxTaps * 16; ++d) {
        const std::uint64_t r = enhancement::reciprocalOf(d);
        for (int n = 0; n <= 255 * d + d / 2; ++n)
            ASSERT_EQ(enhancement::divideByReciprocal(n, r), n / d) << n << " / " << d;
    }
}

TEST(Enhancement, BandPassIsTheRoundedMeanOfThePartners) {
    auto e = sptest::engineFor(sptest::flatImage(68, 68, 90));
    std::mt19937 random(5);
    std::vector<std::uint8_t> plane(68 * 68);
    for (int round = 0; round < 200; ++round) {
        for (auto& b : plane) b = static_cast<std::uint8_t>(round % 4 == 0 ? (random() % 2) * 255 : random());
        const enhancement::CrossFilter f = enhancement::crossFilter(*e, static_cast<int>(random() % 180),
                                                                    static_cast<int>(random() % 2),
                                                                    static_cast<int>(random() % 14));
        for (int c : {20 * 68 + 20, 34 * 68 + 33, 47 * 68 + 40}) {
            int S = 0, W = 0;
            for (int k = 0; k < f.taps; ++k) {
                S += f.weight[k] * (plane[c + f.step[k].offset] + plane[c - f.step[k].offset]);
                W += 2 * f.weight[k];
            }
            const int plain = W == 0 ? plane[c] : plane[c] - (S + W / 2) / W;
            ASSERT_EQ(enhancement::crossRidgeMean(f, plane.data(), c), plain);
        }
    }
}

TEST(Enhancement, KeptBandTapsPassAsThePlainFilter) {
    // One engine whose width changes (widths 4 more than a multiple of 8, the
    // first taken again): the kept taps follow the engine's width.
    std::mt19937 random(11);
    auto e = sptest::engineFor(sptest::flatImage(68, 72, 90));
    for (int width : {68, 100, 68}) {
        e->layoutLevels(width, 72);
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * 72);
        for (int period = -1; period <= enhancement::kShortLines; ++period)
            for (int side = 0; side < 2; ++side)
                for (int o = -90; o <= 270; o += 1 + (o & 1)) {
                    const enhancement::BandTaps* t = enhancement::bandTaps(*e, o, side, period);
                    if (period < 0 || period > enhancement::kShortLines - 2) {
                        EXPECT_EQ(t, nullptr) << period;
                        continue;
                    }
                    ASSERT_NE(t, nullptr);
                    const enhancement::CrossFilter f = enhancement::formCrossFilter(*e, o, side, period);
                    ASSERT_EQ(t->taps, f.taps);
                    ASSERT_EQ(t->row, f.row);
                    // Extreme planes, then random ones; pixels well inside.
                    const int fill = o % 3;
                    for (auto& b : plane)
                        b = fill == 0 ? 0 : fill == 1 ? 255 : static_cast<std::uint8_t>(random());
                    for (int c : {20 * width + 20, 36 * width + 33, 51 * width + width - 21})
                        ASSERT_EQ(enhancement::bandPassAt(*t, plane.data(), c), enhancement::crossRidgeMean(f, plane.data(), c))
                            << "width " << width << " o " << o << " side " << side << " period " << period;
                }
    }
}

TEST(Enhancement, KeptAlongTapsAreTheWalksFirstSteps) {
    auto e = sptest::engineFor(sptest::flatImage(68, 40, 90));
    for (int width : {68, 96, 68}) {
        e->layoutLevels(width, 40);
        for (int side = 0; side < 3; ++side)
            for (int o = -10; o <= 190; ++o)
                for (int deviation : {-255, -46, -5, 0, 4, 5, 90, 127, 255}) {
                    const enhancement::RankTaps plain = enhancement::rankTaps(
                        enhancement::ridgeWalks(*e, o, side, deviation, 8, enhancement::kRankSteps));
                    const enhancement::RankTaps kept = enhancement::alongTaps(*e, o, side, deviation);
                    for (int k = 0; k < 2 * enhancement::kRankSteps; ++k)
                        ASSERT_EQ(kept.offset[k], plain.offset[k]) << width << " " << o << " " << side << " " << deviation;
                }
    }
}

TEST(Enhancement, RankBatchesAreThePixelsRankMeans) {
    // Batches of 1..9 blocks (part-full, full, and more than one), with
    // random taps reaching three pixels each way, on a width 4 more than a
    // multiple of 8.
    constexpr int kWidth = 44, kHeight = 40;
    std::mt19937 random(13);
    std::vector<std::uint8_t> plane(kWidth * kHeight), out(plane.size()), expected(plane.size());
    for (int round = 0; round < 300; ++round) {
        for (auto& b : plane)
            b = static_cast<std::uint8_t>(round % 3 == 0 ? (random() % 2) * 255 : round % 3 == 1 ? 250 + random() % 6 : random());
        std::fill(out.begin(), out.end(), 0);
        std::fill(expected.begin(), expected.end(), 0);
        enhancement::RankBatch batch(plane.data(), kWidth, out.data());
        const int blocks = 1 + round % 9;
        for (int j = 0; j < blocks; ++j) {
            // Blocks on distinct level-1 pixels 3 or more from the border.
            const int x1 = 3 + j * 2, y1 = 3 + static_cast<int>(random() % 14);
            const std::ptrdiff_t c = std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;
            enhancement::RankTaps t;
            for (auto& o : t.offset)
                o = static_cast<int>(random() % 7) - 3 + (static_cast<int>(random() % 7) - 3) * kWidth;
            batch.add(c, t);
            for (std::ptrdiff_t q : {c, c + 1, c + kWidth, c + kWidth + 1})
                expected[q] = static_cast<std::uint8_t>(enhancement::ridgeRankSmooth(t, plane.data(), q));
        }
        batch.flush();
        ASSERT_EQ(out, expected) << "round " << round;
    }
}

TEST(Enhancement, PixelValueRowsAreThePixelValues) {
    for (int R = -3; R <= 300; ++R) {
        const std::uint8_t* row = segmentation::pixelValueRow(R);
        for (int g = 0; g < 256; ++g) ASSERT_EQ(row[g], segmentation::pixelValue(g, R)) << "g " << g << " R " << R;
        if (R >= 0 && R < 256) {
            ASSERT_EQ(segmentation::pixelValueRows()[R], row) << R;
        }
    }
}

TEST(Enhancement, MeanValuesAreThePerPixelMeans) {
    // Level-0 sizes cutting the squares of every level, and whole ones.
    std::mt19937 random(17);
    for (auto [w, h] : {std::pair{21, 13}, std::pair{68, 40}, std::pair{9, 30}}) {
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 255 : i % 11 == 0 ? 0 : random());
        Level L0;
        L0.width = w;
        L0.height = h;
        for (int level = 1; level <= 3; ++level) {
            Level L;
            L.width = (w + (1 << level) - 1) >> level;
            L.height = (h + (1 << level) - 1) >> level;
            std::vector<std::uint8_t> reliability(static_cast<std::size_t>(L.width) * L.height), mean(reliability.size());
            for (auto& r : reliability) r = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : random());
            segmentation::meanValues(L0, L, level, grey.data(), reliability.data(), mean.data());
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    int sum = 0, n = 0;
                    for (int yy = y << level; yy < ((y + 1) << level) && yy < h; ++yy)
                        for (int xx = x << level; xx < ((x + 1) << level) && xx < w; ++xx, ++n)
                            sum += segmentation::pixelValue(grey[std::size_t(yy) * w + xx], reliability[std::size_t(y) * L.width + x]);
                    ASSERT_EQ(mean[std::size_t(y) * L.width + x], (sum + n / 2) / n)
                        << w << " x " << h << " level " << level << " at " << x << ", " << y;
                }
        }
    }
}

TEST(Enhancement, RingOffsetsAreTheWalksPoints) {
    // Width 4 more than a multiple of 8 at level 0; every ring size at every
    // level, every centre the offsets claim.
    auto e = sptest::engineFor(sptest::flatImage(132, 100, 90));
    std::mt19937 random(19);
    for (int level = 1; level <= 3; ++level) {
        const Level& L = e->level[level];
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
        for (auto& b : plane) b = static_cast<std::uint8_t>(random());
        for (int size = 0; size <= 4; ++size) {
            const segmentation::RingOffsets ring(*e, level, size);
            int claimed = 0;
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    if (!ring.clear(x, y)) continue;
                    ++claimed;
                    std::vector<int> walked, read;
                    e->P = plane.data() + std::ptrdiff_t(y) * L.width + x;
                    e->px = x;
                    e->py = y;
                    e->walkRingWith(level, size, 1, [&walked](Codex& engine, int, int) { walked.push_back(*engine.P); });
                    for (int j = 0; j < ring.count; ++j) read.push_back(plane[std::size_t(y) * L.width + x + ring.offset[j]]);
                    ASSERT_EQ(read, walked) << "level " << level << " size " << size << " at " << x << ", " << y;
                }
            // Level 3 (17 x 13) is too small for the widest rings.
            if (level < 3 || size < 3) {
                EXPECT_GT(claimed, 0) << level << " " << size;
            }
        }
    }
}

// The lane, row and sliding forms of the enhancement, the segmentation and
// the curve helpers give what their plain rules give.

namespace {

// Planes for the comparisons: all 0, all 255, 0 and 255 at random, values
// near the top, and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            case 3: b = static_cast<std::uint8_t>(250 + random() % 6); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

// The kept filters of an engine of level-0 width `width`: every period and
// angle that has one.
std::vector<const enhancement::BandTaps*> keptFilters(Codex& e) {
    std::vector<const enhancement::BandTaps*> kept;
    for (int period = 0; period < enhancement::kShortLines - 1; ++period)
        for (int side = 0; side < 2; ++side)
            for (int o = 0; o < 180; ++o) kept.push_back(enhancement::bandTaps(e, o, side, period));
    return kept;
}

}  // namespace

TEST(Enhancement, FourBlocksBandPassAsTheirPixels) {
    // Width 4 more than a multiple of 8; blocks anywhere their partners stay
    // on the plane, four distinct filters or one repeated (a part-full batch).
    constexpr int kWidth = 68, kHeight = 44;
    auto e = sptest::engineFor(sptest::flatImage(kWidth, kHeight, 90));
    const std::vector<const enhancement::BandTaps*> kept = keptFilters(*e);
    std::mt19937 random(31);
    std::vector<std::uint8_t> plane(kWidth * kHeight);
    for (int round = 0; round < 4000; ++round) {
        if (round % 40 == 0) fillPlane(plane, round / 40, random);
        std::ptrdiff_t c[4];
        const enhancement::BandTaps* t[4];
        for (int j = 0; j < 4; ++j) {
            const bool repeat = round % 7 == 0 && j > 0;
            const int x1 = 4 + static_cast<int>(random() % (kWidth / 2 - 8));
            const int y1 = 4 + static_cast<int>(random() % (kHeight / 2 - 8));
            c[j] = repeat ? c[0] : std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;
            t[j] = repeat ? t[0] : kept[random() % kept.size()];
        }
        std::int16_t r[16];
        enhancement::bandPassFour(plane.data(), kWidth, c, t, r);
        for (int j = 0; j < 4; ++j) {
            const std::ptrdiff_t at[4] = {c[j], c[j] + 1, c[j] + kWidth, c[j] + kWidth + 1};
            for (int q = 0; q < 4; ++q)
                ASSERT_EQ(r[4 * j + q], enhancement::bandPassAt(*t[j], plane.data(), at[q]))
                    << "round " << round << " block " << j << " pixel " << q;
        }
    }
}

TEST(Enhancement, RunsOfBlocksAsTheirPixels) {
    // Runs of 1..11 blocks (rows of 2..22 pixels: short runs read eight,
    // long ones whole chunks and every remainder) with one filter or one set
    // of rank taps, anywhere their partners (and, for a short run, those of
    // eight pixels) stay in the row, on a width 4 more than a multiple of 8.
    constexpr int kWidth = 76, kHeight = 40;
    auto e = sptest::engineFor(sptest::flatImage(kWidth, kHeight, 90));
    const std::vector<const enhancement::BandTaps*> kept = keptFilters(*e);
    std::mt19937 random(37);
    std::vector<std::uint8_t> plane(kWidth * kHeight), out(plane.size()), expected(plane.size());
    std::vector<std::int16_t> r(4 * 11 + 16);
    for (int round = 0; round < 3000; ++round) {
        if (round % 30 == 0) fillPlane(plane, round / 30, random);
        const int n = 1 + round % 11;
        const bool isShort = n < enhancement::kRunBlocks;
        const int wide = isShort ? 4 : n;  // blocks read across
        const int x1 = 4 + static_cast<int>(random() % (kWidth / 2 - 8 - wide + 1));
        const int y1 = 4 + static_cast<int>(random() % (kHeight / 2 - 8));
        const std::ptrdiff_t c = std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;

        const enhancement::BandTaps& t = *kept[random() % kept.size()];
        std::fill(r.begin(), r.end(), std::int16_t{-999});
        if (isShort)
            enhancement::bandPassShortRun(plane.data(), kWidth, c, n, t, r.data());
        else
            enhancement::bandPassRun(plane.data(), kWidth, c, n, t, r.data());
        for (int q = 0; q < 2 * n; ++q) {
            ASSERT_EQ(r[q], enhancement::bandPassAt(t, plane.data(), c + q)) << "round " << round << " pixel " << q;
            ASSERT_EQ(r[2 * n + q], enhancement::bandPassAt(t, plane.data(), c + kWidth + q))
                << "round " << round << " pixel " << q << " below";
        }

        enhancement::RankTaps taps;
        for (auto& o : taps.offset)
            o = static_cast<int>(random() % 7) - 3 + (static_cast<int>(random() % 7) - 3) * kWidth;
        std::fill(out.begin(), out.end(), 7);
        expected = out;
        for (std::ptrdiff_t row : {c, c + kWidth})
            for (int q = 0; q < 2 * n; ++q)
                expected[row + q] = static_cast<std::uint8_t>(enhancement::ridgeRankSmooth(taps, plane.data(), row + q));
        if (isShort)
            enhancement::rankSmoothShortRun(plane.data(), kWidth, c, n, taps, out.data());
        else
            enhancement::rankSmoothRun(plane.data(), kWidth, c, n, taps, out.data());
        ASSERT_EQ(out, expected) << "round " << round << " blocks " << n;
    }
}

namespace {

// The ring revision as a per-pixel rule, every ring walked.
void plainReviseByRings(Codex& e, int level, int bit, int T) {
    const Level& L = e.level[level];
    const int W = L.width;
    std::uint8_t* flags = e.planeIfExists(plane::kBlockFlags, level);
    std::uint8_t* ringClass = e.planeIfExists(plane::kScratchFirst, level);
    std::uint8_t* values = e.planeIfExists(bit == blockflag::kBackground ? plane::kScratchFirst + 1 : plane::kRidgeReliability, level);
    const bool skipBackground = bit == blockflag::kUnreliable;
    auto walk = [&](int size, std::uint8_t* plane, int x, int y, auto point) {
        e.P = plane + std::ptrdiff_t(y) * W + x;
        e.px = x;
        e.py = y;
        e.Q[0] = e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
        e.walkRingWith(level, size, 1, [&point](Codex& engine, int, int) { point(*engine.P); });
        e.onRingPoint = nullptr;
    };
    for (int r = level - 1; r >= 0; --r) {
        for (int y = 2; W > 4 && y < L.height - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                const std::ptrdiff_t i = std::ptrdiff_t(y) * W + x;
                if (skipBackground && (flags[i] & blockflag::kBackground)) continue;
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) k += (flags[i + dy * W + dx] & bit) != 0;
                if (k > 1 && k < 7) {
                    int points = 0, flagged = 0;
                    walk(r, flags, x, y, [&](int v) {
                        ++points;
                        flagged += (v & (blockflag::kBackground | blockflag::kUnreliable)) != 0;
                    });
                    ringClass[i] = static_cast<std::uint8_t>(
                        segmentation::ringClass(99 * (flagged + ((flags[i] & bit) ? 1 : 0)) / (points + 1)));
                } else {
                    ringClass[i] = static_cast<std::uint8_t>(k > 1 ? 2 : 0);
                }
            }
        for (int y = 2; y < L.height - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                const std::ptrdiff_t i = std::ptrdiff_t(y) * W + x;
                if (skipBackground && (flags[i] & blockflag::kBackground)) continue;
                bool set = ringClass[i] == 2;
                if (ringClass[i] == 1) {
                    int largest = values[i], smallest = values[i];
                    walk(4 - r, values, x, y, [&](int v) {
                        largest = std::max(largest, v);
                        smallest = std::min(smallest, v);
                    });
                    set = bit == blockflag::kBackground ? segmentation::brighterThanMix(values[i], largest, smallest, T)
                                                        : segmentation::lessReliableThanMix(values[i], largest, smallest, T);
                }
                flags[i] = static_cast<std::uint8_t>(set ? (flags[i] | bit) : (flags[i] & ~bit));
            }
    }
}

}  // namespace

TEST(Enhancement, RingRevisionRowsAreThePixelRule) {
    // Level-0 sizes whose level widths leave rows of whole sixteens, a
    // remainder, or too few pixels for lanes; flags in blobs (mixed
    // neighbourhoods along their edges) and at random, values at extremes.
    std::mt19937 random(41);
    for (auto [w, h] : {std::pair{132, 100}, std::pair{72, 52}, std::pair{180, 76}, std::pair{100, 68}}) {
        auto fast = sptest::engineFor(sptest::flatImage(w, h, 128));
        auto plain = sptest::engineFor(sptest::flatImage(w, h, 128));
        for (int round = 0; round < 12; ++round)
            for (int level = 1; level <= 3; ++level)
                for (int bit : {int(blockflag::kBackground), int(blockflag::kUnreliable)}) {
                    const Level& L = fast->level[level];
                    std::vector<std::vector<std::uint8_t>> planes;
                    const int keys[4] = {plane::kBlockFlags, plane::kScratchFirst, plane::kScratchFirst + 1,
                                         plane::kRidgeReliability};
                    const int cx = static_cast<int>(random() % L.width), cy = static_cast<int>(random() % L.height);
                    const int radius = 2 + static_cast<int>(random() % 8);
                    for (int key : keys) {
                        std::vector<std::uint8_t> v(static_cast<std::size_t>(L.size));
                        for (int y = 0; y < L.height; ++y)
                            for (int x = 0; x < L.width; ++x) {
                                std::uint8_t& b = v[std::size_t(y) * L.width + x];
                                if (key == plane::kBlockFlags) {
                                    const bool inBlob = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
                                    const int noise = static_cast<int>(random() % 16);
                                    b = static_cast<std::uint8_t>(
                                        (round % 3 == 0 ? random() : 0) |
                                        ((inBlob != (noise == 0)) ? bit : 0) |
                                        (noise == 1 ? blockflag::kBackground : 0));
                                } else {
                                    b = static_cast<std::uint8_t>(round % 4 == 0 ? (random() & 1) * 255 : random());
                                }
                            }
                        planes.push_back(v);
                    }
                    for (Codex* e : {fast.get(), plain.get()})
                        for (int k = 0; k < 4; ++k)
                            std::memcpy(e->getOrCreatePlane(keys[k], level), planes[k].data(), planes[k].size());
                    const int T = static_cast<int>(random() % 256);
                    segmentation::reviseByRings(*fast, level, bit, T);
                    plainReviseByRings(*plain, level, bit, T);
                    for (int k = 0; k < 2; ++k)
                        ASSERT_EQ(0, std::memcmp(fast->planeIfExists(keys[k], level), plain->planeIfExists(keys[k], level),
                                                 static_cast<std::size_t>(L.size)))
                            << w << " x " << h << " level " << level << " bit " << bit << " round " << round
                            << " plane " << keys[k];
                    // The walker ends where the last ring left it.
                    ASSERT_EQ(fast->px, plain->px);
                    ASSERT_EQ(fast->py, plain->py);
                    ASSERT_EQ(fast->P - fast->planeIfExists(plane::kBlockFlags, level),
                              plain->P - plain->planeIfExists(plane::kBlockFlags, level));
                }
    }
}

TEST(Enhancement, SlidingBoxFilterIsTheWindowSum) {
    // Lengths from 1 (every tap the one value) past 256 (the kept copy moves
    // to the heap), radii past the length, extreme values at random.
    auto plain = [](std::vector<std::int32_t> v, int r) {
        const int n = static_cast<int>(v.size()), d = 2 * r + 1;
        std::vector<std::int32_t> out(v);
        for (int k = 0; r > 0 && k < n; ++k) {
            std::int64_t s = v[k];
            for (int i = 1; i <= r; ++i) s += v[std::min(k + i, n - 1)] + std::int64_t{v[std::max(k - i, 0)]};
            out[k] = static_cast<std::int32_t>(s > 0 ? (s + d / 2) / d : (s - d / 2) / d);
        }
        return out;
    };
    std::mt19937 random(43);
    for (int length : {1, 2, 3, 9, 181, 256, 300})
        for (int r : {0, 1, 2, 5, 9, 12, 400})
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<std::int32_t> v(static_cast<std::size_t>(length));
                for (auto& x : v)
                    x = kind == 0   ? static_cast<std::int32_t>(random() % 2001) - 1000
                        : kind == 1 ? (random() & 1 ? INT32_MAX : INT32_MIN)
                                    : static_cast<std::int32_t>(random());
                std::vector<std::int32_t> fast(v);
                boxFilter(fast.data(), length, r);
                ASSERT_EQ(fast, plain(v, r)) << "length " << length << " r " << r << " kind " << kind;
            }
}

TEST(Enhancement, LagrangeValuesAreThePointwiseValues) {
    // Curves of the stages' sizes, points at the same x (no polynomial) and
    // steep ones (terms clamped), more points than the kept denominators.
    std::mt19937 random(47);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + round % 19;
        std::vector<CurvePoint> points(static_cast<std::size_t>(n));
        for (auto& p : points) {
            p.x = static_cast<int>(random() % (round % 5 == 0 ? 4 : 300)) - 20;
            p.y = round % 7 == 0 ? static_cast<int>(random()) : static_cast<int>(random() % 512) - 128;
        }
        const int t0 = static_cast<int>(random() % 100) - 50;
        std::vector<int> fast(256);
        lagrangeValues(points.data(), n, t0, 256, fast.data());
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(fast[k], lagrangeValue(points.data(), n, t0 + k)) << "round " << round << " t " << t0 + k;
    }
}

// Kept curves, fused passes and lane forms of the segmentation, the
// enhancement and the rank means give what their plain rules give.

TEST(Enhancement, KeptCurvesAreThePointwiseValues) {
    // More point lists than a thread keeps, met again in another order (kept
    // ones and evicted ones), lists that share points but not their count,
    // the same list over other ranges, and a second thread with its own store.
    std::mt19937 random(53);
    struct Query {
        std::vector<CurvePoint> points;
        int t0, count;
    };
    std::vector<Query> queries;
    for (int k = 0; k < 24; ++k) {
        std::vector<CurvePoint> points(static_cast<std::size_t>(1 + k % 8));
        for (auto& p : points) p = {static_cast<int>(random() % 200) - 10, static_cast<int>(random() % 300) - 20};
        queries.push_back({points, 0, k % 3 == 0 ? 256 : 91});
    }
    queries.push_back({{queries[7].points.begin(), queries[7].points.end() - 1}, 0, 256});
    queries.push_back({queries[7].points, 5, 256});
    queries.push_back({queries[7].points, 0, 128});
    queries.push_back({{{0, 30}, {30, 24}, {127, 127}}, 0, 128});
    queries.push_back({{{16, 0}, {32, 48}, {255, 255}}, 0, 256});
    queries.push_back({{{3, 1}, {3, 9}}, 0, 256});  // two points at one x
    auto check = [&queries](int pass) {
        for (std::size_t j = 0; j < queries.size(); ++j) {
            const Query& q = queries[pass % 2 ? queries.size() - 1 - j : (j * 7) % queries.size()];
            const int n = static_cast<int>(q.points.size());
            std::vector<int> fast(static_cast<std::size_t>(q.count) + 1, -77);
            lagrangeValues(q.points.data(), n, q.t0, q.count, fast.data());
            for (int k = 0; k < q.count; ++k)
                ASSERT_EQ(fast[k], lagrangeValue(q.points.data(), n, q.t0 + k)) << "pass " << pass << " t " << q.t0 + k;
            ASSERT_EQ(fast[q.count], -77) << "nothing written past the count";
        }
    };
    for (int pass = 0; pass < 4; ++pass) check(pass);
    std::thread other([&check] {
        for (int pass = 0; pass < 2; ++pass) check(pass);
    });
    other.join();
}

TEST(Enhancement, LevelThreeMeansAndHistogramAsThePixels) {
    // Level-0 sizes with whole squares only, cut squares in both directions
    // (a width 4 more than a multiple of 8), and fewer than eight pixels.
    std::mt19937 random(59);
    for (auto [w, h] : {std::pair{64, 40}, std::pair{68, 43}, std::pair{7, 5}, std::pair{132, 17}}) {
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 255 : i % 11 == 0 ? 0 : random());
        Level L0, L3;
        L0.width = w;
        L0.height = h;
        L3.width = (w + 7) >> 3;
        L3.height = (h + 7) >> 3;
        std::vector<std::uint8_t> reliability(static_cast<std::size_t>(L3.width) * L3.height), mean(reliability.size());
        // Both sides of the count's sign, and the reliabilities that weigh
        // every value down to 0.
        const int kinds[] = {0, 127, segmentation::kReliableFrom - 1, segmentation::kReliableFrom, 254, 255};
        for (auto& r : reliability) r = static_cast<std::uint8_t>(random() % 2 ? kinds[random() % 6] : random());
        std::int32_t curve[256];
        for (auto& c : curve) c = 5;  // the pass adds to what is there
        segmentation::meanValuesAndHistogram(L0, L3, grey.data(), reliability.data(), mean.data(), curve);

        std::vector<std::uint8_t> plainMean(mean.size());
        segmentation::meanValues(L0, L3, 3, grey.data(), reliability.data(), plainMean.data());
        ASSERT_EQ(mean, plainMean) << w << " x " << h;
        std::int32_t plainCurve[256];
        for (auto& c : plainCurve) c = 5;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int R = reliability[std::size_t(y >> 3) * L3.width + (x >> 3)];
                plainCurve[segmentation::pixelValue(grey[std::size_t(y) * w + x], R)] +=
                    R < segmentation::kReliableFrom ? 1 : -1;
            }
        for (int v = 0; v < 256; ++v) ASSERT_EQ(curve[v], plainCurve[v]) << w << " x " << h << " value " << v;
    }
}

TEST(Enhancement, KeptTermsAreTheBoundedRules) {
    // Every pixel of a level whose width is 4 more than a multiple of 8 (the
    // frame, the corners and the inside), filters of every period class and
    // walks of every length the stage forms, on planes of extreme values.
    auto e = sptest::engineFor(sptest::flatImage(68, 44, 90));
    const Level& L0 = e->level[0];
    ASSERT_EQ(L0.width, 68);
    std::mt19937 random(61);
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(L0.size));
    for (int round = 0; round < 40; ++round) {
        for (auto& b : plane) {
            const int kind = round % 4;
            b = static_cast<std::uint8_t>(kind == 0 ? 255 : kind == 1 ? (random() & 1) * 255 : random());
        }
        const int orientation = static_cast<int>(random() % 180), side = round % 2;
        const int period = round % 20;  // kept filters below 15, formed ones above
        const enhancement::CrossFilter f = enhancement::crossFilter(*e, orientation, side, period);
        const enhancement::RidgeWalks w =
            enhancement::ridgeWalks(*e, orientation, side, static_cast<int>(random() % 91), period / 2 + 1);
        for (int y = 0; y < L0.height; ++y)
            for (int x = 0; x < L0.width; ++x) {
                const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * L0.width + x;
                ASSERT_EQ(enhancement::boundedBandPass(enhancement::boundedTerms(f, L0, x, y), plane.data(), c),
                          enhancement::crossRidgeMeanBounded(f, plane.data(), L0, x, y))
                    << "round " << round << " at " << x << ", " << y;
                ASSERT_EQ(enhancement::meanOfTerms(enhancement::ridgeMeanTerms(w, L0, x, y), plane.data(), c),
                          enhancement::ridgeMean(w, plane.data(), L0, x, y))
                    << "round " << round << " at " << x << ", " << y;
            }
    }
}

TEST(Enhancement, RowRulesAsThePlainOnes) {
    // Lengths from 0 through two whole vectors and every remainder, bytes
    // across each rule's edges; nothing is written past the length.
    std::mt19937 random(67);
    const std::int16_t responses[] = {-32768, -255, -2, -1, 0, 1, 2, 255, 32767};
    const std::uint8_t reliabilities[] = {0, 1, 126, 127, 128, 129, 254, 255};
    for (int n = 0; n <= 40; ++n)
        for (int round = 0; round < 8; ++round) {
            std::vector<std::int16_t> r(static_cast<std::size_t>(n));
            for (auto& v : r) v = round == 0 ? responses[random() % 9] : static_cast<std::int16_t>(random() % 511 - 255);
            std::vector<std::uint8_t> a(static_cast<std::size_t>(n) + 1, 77), b(a);
            enhancement::ridgeMapRow(r.data(), n, a.data(), b.data());
            for (int q = 0; q < n; ++q) {
                ASSERT_EQ(a[q], r[q] < 0 ? enhancement::kRidgeByte : enhancement::kValleyByte) << n << " " << q;
                ASSERT_EQ(b[q], a[q]) << n << " " << q;
            }
            ASSERT_EQ(a[n], 77);
            ASSERT_EQ(b[n], 77);

            std::vector<std::uint8_t> reliability(static_cast<std::size_t>(n)), excess(static_cast<std::size_t>(n) + 1, 77);
            for (auto& v : reliability)
                v = round % 2 ? reliabilities[random() % 8] : static_cast<std::uint8_t>(round == 2 ? random() % 128 : random());
            int largest = 1;
            const int got = enhancement::reliabilityExcess(reliability.data(), n, excess.data());
            for (int q = 0; q < n; ++q) {
                const int x = reliability[q] > 127 ? reliability[q] - 127 : 0;
                ASSERT_EQ(excess[q], x) << n << " " << q;
                largest = x > largest ? x : largest;
            }
            ASSERT_EQ(got, largest) << n;
            ASSERT_EQ(excess[n], 77);
        }
}

TEST(Enhancement, BlockClassesOfEveryFlagAndMark) {
    // Every pair of flag and mark bytes, from every starting lane so each
    // falls in the vectors and in the remainder.
    std::vector<std::uint8_t> flags(65536 + 15), mark(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i) {
        flags[i] = static_cast<std::uint8_t>(i);
        mark[i] = static_cast<std::uint8_t>(i >> 8);
    }
    for (int start = 0; start < 16; ++start)
        for (int n : {65536 - start, 15, 17, 0}) {
            std::vector<std::uint8_t> cls(static_cast<std::size_t>(n) + 1, 77);
            enhancement::blockClasses(flags.data() + start, mark.data() + start, n, cls.data());
            for (int q = 0; q < n; ++q) {
                const int f = flags[start + q], m = mark[start + q];
                const int plain = !(f & blockflag::kUsable)                ? enhancement::kOutsideClass
                                  : (m & enhancement::kSingularMarkBits) ? enhancement::kNearSingularClass
                                                                         : enhancement::kNormalClass;
                ASSERT_EQ(cls[q], plain) << "start " << start << " flags " << f << " mark " << m;
            }
            ASSERT_EQ(cls[n], 77);
        }
}

namespace {

template <int kLanes>
void checkSevenLanes(std::mt19937& random, int kind) {
    std::uint8_t v[7][kLanes], sorted[7][kLanes], mean[kLanes];
    for (int l = 0; l < kLanes; ++l)
        for (int i = 0; i < 7; ++i) {
            // The 0/1 patterns of all seven rows in turn (a network sorting
            // every one of them sorts everything), extremes, then noise.
            const int bit = ((l + kind * kLanes) % 128 >> i) & 1;
            v[i][l] = static_cast<std::uint8_t>(kind < 2 ? bit * (kind == 0 ? 1 : 255)
                                                : kind == 2 ? 250 + random() % 6
                                                            : random());
        }
    std::memcpy(sorted, v, sizeof v);
    sortSevenLanes(sorted);
    rankMeansOfLanes(v, mean);
    for (int l = 0; l < kLanes; ++l) {
        std::uint8_t lane[7], expected[7];
        for (int i = 0; i < 7; ++i) lane[i] = expected[i] = v[i][l];
        std::sort(expected, expected + 7);
        const int plainMean = rankMean7(lane);
        int weighted = kRankRounding;
        for (int i = 0; i < 7; ++i) {
            ASSERT_EQ(sorted[i][l], expected[i]) << kLanes << " lanes, kind " << kind << " lane " << l;
            ASSERT_EQ(lane[i], expected[i]) << "rankMean7 sorts in place";
            weighted += kRankWeight[i] * expected[i];
        }
        ASSERT_EQ(plainMean, weighted / kRankDivisor);
        ASSERT_EQ(mean[l], plainMean) << kLanes << " lanes, kind " << kind << " lane " << l;
    }
}

}  // namespace

TEST(Enhancement, SevenLanesSortAndMeanAsEachLane) {
    // Whole vectors (the ridge filter's 64 lanes), a remainder, and fewer
    // lanes than a vector.
    std::mt19937 random(71);
    for (int kind = 0; kind < 4; ++kind)
        for (int round = 0; round < (kind == 3 ? 50 : 2); ++round) {
            checkSevenLanes<64>(random, kind);
            checkSevenLanes<19>(random, kind);
            checkSevenLanes<3>(random, kind);
        }
}

TEST(Enhancement, FlagRowsAsThePixelRules) {
    // Every flag byte against parents and reliabilities across the rules'
    // edges, over lengths through whole vectors and every remainder (odd ones
    // read a last parent for one child).
    std::mt19937 random(73);
    const std::uint8_t reliabilities[] = {0, 127, segmentation::kReliableFrom - 1, segmentation::kReliableFrom,
                                          segmentation::kReliableFrom + 1, 255};
    for (int n : {0, 1, 2, 15, 16, 17, 31, 33, 64, 255, 256, 257}) {
        for (int round = 0; round < 6; ++round) {
            std::vector<std::uint8_t> flags(static_cast<std::size_t>(n) + 1), parent(static_cast<std::size_t>(n + 1) / 2 + 1),
                reliability(flags.size());
            for (std::size_t x = 0; x < flags.size(); ++x)
                flags[x] = static_cast<std::uint8_t>(round == 0 ? x * 37 + round : random());
            for (auto& v : parent) v = static_cast<std::uint8_t>(random());
            for (auto& v : reliability) v = round % 2 ? reliabilities[random() % 6] : static_cast<std::uint8_t>(random());
            flags[static_cast<std::size_t>(n)] = 0xAA;  // past the row: left alone

            std::vector<std::uint8_t> child(flags.size(), 0xAA);
            copyParentRow(parent.data(), n, child.data());
            std::vector<std::uint8_t> inherited(flags), decided(flags), usable(flags);
            segmentation::inheritUnreliableRow(parent.data(), n, inherited.data());
            segmentation::unreliableRow(reliability.data(), n, decided.data());
            segmentation::markUsable(usable.data(), n);
            for (int x = 0; x <= n; ++x) {
                const std::uint8_t f = flags[x];
                const bool in = x < n, background = f & blockflag::kBackground;
                ASSERT_EQ(child[x], in ? parent[x >> 1] : 0xAA) << n << " " << x;
                const bool inherits = in && !background && (parent[x >> 1] & blockflag::kUnreliable);
                ASSERT_EQ(inherited[x], inherits ? f | blockflag::kUnreliable : f) << n << " " << x;
                const int plainDecided = !in || background                             ? f
                                         : reliability[x] <= segmentation::kReliableFrom ? f | blockflag::kUnreliable
                                                                                         : f & ~blockflag::kUnreliable;
                ASSERT_EQ(decided[x], plainDecided) << n << " " << x;
                const bool free = in && !(f & (blockflag::kBackground | blockflag::kUnreliable));
                ASSERT_EQ(usable[x], free ? f | blockflag::kUsable : f) << n << " " << x;
            }
        }
    }
}

TEST(Enhancement, RingValuesAsTheWalkPresentsThem) {
    // Every centre of every level (the frame, the corners, levels smaller
    // than the widest ring) and every ring size; values that tell the points
    // apart, so order counts too.
    for (auto [w, h] : {std::pair{68, 44}, std::pair{132, 100}}) {
        auto e = sptest::engineFor(sptest::flatImage(w, h, 90));
        for (int level = 1; level <= 3; ++level) {
            const Level& L = e->level[level];
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
            for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
            for (int size = 0; size <= 4; ++size)
                for (int y = 0; y < L.height; ++y)
                    for (int x = 0; x < L.width; ++x) {
                        std::vector<std::uint8_t> walked;
                        e->P = plane.data() + static_cast<std::ptrdiff_t>(y) * L.width + x;
                        e->px = x;
                        e->py = y;
                        e->Q[0] = e->Q[1] = e->Q[2] = e->Q[3] = nullptr;
                        e->walkRingWith(level, size, 1, [&walked](Codex& c, int, int) { walked.push_back(*c.P); });
                        std::uint8_t read[kRingEntries];
                        const int n = segmentation::ringValuesAt(*e, level, size, plane.data(), x, y, read);
                        ASSERT_EQ(std::vector<std::uint8_t>(read, read + n), walked)
                            << w << " x " << h << " level " << level << " size " << size << " at " << x << ", " << y;
                    }
        }
    }
}

// The disc-row forms of the segmentation's ring reads, and the row forms of
// the enhancement, give what their plain rules give.

namespace discrowtest {

namespace {

// Plane bytes: all 0, all 255, 0 and 255 at random, one flag bit at random,
// and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            case 3: b = static_cast<std::uint8_t>((random() & 1) ? blockflag::kBackground : blockflag::kUnreliable); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

}  // namespace

TEST(Enhancement, DiscRowsReadWhatTheRingPresents) {
    // Every centre whose ring keeps off the frame, on levels wide enough for
    // the disc rows (a width 4 more than a multiple of 8 among them) and too
    // narrow for them, every ring size: the count of flagged points and the
    // extremes of the ring and its centre against the points the walk
    // presents.
    std::mt19937 random(53);
    for (auto [w, h] : {std::pair{200, 100}, std::pair{132, 98}, std::pair{100, 68}, std::pair{40, 36}})
        for (int level = 1; level <= 3; ++level) {
            auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
            const Level& L = e->level[level];
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
            for (int size = 0; size <= 4; ++size) {
                const segmentation::RingOffsets ring(*e, level, size);
                if (L.width >= segmentation::kSpanLanes) {
                    EXPECT_GT(ring.spans, 0) << w << " level " << level << " size " << size;
                }
                for (int kind = 0; kind < 5; ++kind) {
                    fillPlane(plane, kind, random);
                    for (int y = ring.y0; y <= ring.y1; ++y)
                        for (int x = ring.x0; x <= ring.x1; ++x) {
                            const std::uint8_t* centre = plane.data() + std::ptrdiff_t(y) * L.width + x;
                            std::uint8_t points[kRingEntries];
                            const int n = segmentation::ringValuesAt(*e, level, size, plane.data(), x, y, points);
                            ASSERT_EQ(n, ring.count);
                            for (int bits : {0x41, 0x01, 0x40, 0xFF}) {
                                const int flagged = static_cast<int>(
                                    std::count_if(points, points + n, [bits](std::uint8_t v) { return (v & bits) != 0; }));
                                ASSERT_EQ(segmentation::ringCount(ring, centre, bits), flagged)
                                    << w << " level " << level << " size " << size << " at " << x << "," << y;
                            }
                            int largest = -1, smallest = -1;
                            segmentation::ringExtremes(ring, centre, &largest, &smallest);
                            ASSERT_EQ(largest, std::max<int>(*centre, *std::max_element(points, points + n)));
                            ASSERT_EQ(smallest, std::min<int>(*centre, *std::min_element(points, points + n)));
                        }
                }
            }
        }
}

TEST(Enhancement, SquareRankSmoothBlocksAreTheirPixels) {
    // A plane 4 more than a multiple of 8 wide with an odd height; blocks
    // of 1..4 (free lanes repeating the first) anywhere their neighbourhoods
    // stay on the plane. The first 512 rounds set one block's 3 x 3 to each
    // 0/255 pattern; the rest use the fills above. Nothing but the blocks'
    // pixels is written.
    constexpr int kWidth = 68, kHeight = 45;
    std::mt19937 random(59);
    std::vector<std::uint8_t> plane(kWidth * kHeight);
    for (int round = 0; round < 3000; ++round) {
        if (round % 30 == 0) fillPlane(plane, round / 30, random);
        const int n = 1 + round % 4;
        std::ptrdiff_t c[4];
        for (int j = 0; j < n; ++j)
            c[j] = std::ptrdiff_t(1 + random() % (kHeight - 3)) * kWidth + std::ptrdiff_t(1 + random() % (kWidth - 3));
        if (round < 512)
            for (int k = 0; k < 9; ++k) plane[c[0] + (k / 3 - 1) * kWidth + k % 3 - 1] = (round >> k & 1) ? 255 : 0;
        std::vector<std::uint8_t> fast(plane.size(), 77), plain(plane.size(), 77);
        enhancement::squareRankSmoothBlocks(plane.data(), kWidth, c, n, fast.data());
        for (int j = 0; j < n; ++j)
            for (std::ptrdiff_t q : {c[j], c[j] + 1, c[j] + kWidth, c[j] + kWidth + 1})
                plain[q] = static_cast<std::uint8_t>(enhancement::squareRankSmooth(plane.data(), q, kWidth));
        ASSERT_EQ(fast, plain) << "round " << round;
    }
}

}  // namespace discrowtest

// The sixteen-bit division of the band-pass runs and the lane forms of the
// ridge map give what their plain rules give; the ring revision's kept ring
// offsets follow the level size.

namespace {

std::uint8_t ridgeByte(int r) { return r < 0 ? enhancement::kRidgeByte : enhancement::kValleyByte; }

// Responses at the sign's edge, the band-pass extremes and the lane limits,
// or at random.
std::int16_t response(int round, std::mt19937& random) {
    static const std::int16_t kEdges[] = {-32768, -256, -255, -2, -1, 0, 1, 2, 255, 256, 32767};
    return round % 2 ? kEdges[random() % 11] : static_cast<std::int16_t>(static_cast<int>(random() % 511) - 255);
}

}  // namespace

TEST(Enhancement, LaneDivisorsKeepEveryQuotient) {
    // Every divisor a filter's partners can weigh (and many more) against
    // every numerator a band-pass can reach (below 2^16 up to d = 256):
    // each d from 2 to 128 has a divisor, d = 0 (no partners) and d = 1
    // have none.
    EXPECT_EQ(enhancement::laneDivisorOf(0).multiplier, 0);
    EXPECT_EQ(enhancement::laneDivisorOf(1).multiplier, 0);
    for (int d = 2; d <= 256; ++d) {
        const enhancement::LaneDivisor v = enhancement::laneDivisorOf(d);
        if (d <= 128) {
            ASSERT_NE(v.multiplier, 0) << d;
        }
        if (v.multiplier == 0) continue;
        for (int n = 0; n <= 255 * d + d / 2; ++n) {
            const std::int64_t q = (std::int64_t{n} * v.multiplier) >> 16 >> v.shift;
            ASSERT_EQ(q, n / d) << "d " << d << " n " << n;
        }
    }
}

TEST(Enhancement, RidgeMapLaneFormsAreThePixelRule) {
    // Rows of 1..40 (whole vectors, an overlapping last eight, scalar
    // lengths), both rows of runs of one to three blocks, and one to four
    // blocks: nothing is written off their pixels.
    std::mt19937 random(71);
    for (int round = 0; round < 200; ++round) {
        for (int n = 1; n <= 40; ++n) {
            std::vector<std::int16_t> r(static_cast<std::size_t>(n));
            for (auto& v : r) v = response(round, random);
            std::vector<std::uint8_t> a(static_cast<std::size_t>(n) + 1, 77), b(a);
            enhancement::ridgeMapRow(r.data(), n, a.data(), b.data());
            for (int q = 0; q < n; ++q) {
                ASSERT_EQ(a[q], ridgeByte(r[q])) << n << " " << q;
                ASSERT_EQ(b[q], a[q]) << n << " " << q;
            }
            ASSERT_EQ(a[n], 77);
            ASSERT_EQ(b[n], 77);
        }

        constexpr int kWidth = 12;
        for (int n = 2; n <= 6; n += 2) {
            std::int16_t r[16];
            for (auto& v : r) v = response(round, random);
            std::vector<std::uint8_t> a(2 * kWidth, 77), b(a), expected(a);
            for (int q = 0; q < n; ++q) {
                expected[q] = ridgeByte(r[q]);
                expected[kWidth + q] = ridgeByte(r[n + q]);
            }
            enhancement::ridgeMapShortRows(r, n, a.data(), b.data(), kWidth);
            ASSERT_EQ(a, expected) << "round " << round << " pixels " << n;
            ASSERT_EQ(b, expected) << "round " << round << " pixels " << n;
        }

        // Blocks two pixels apart or more, in any order, on rows 20 apart.
        constexpr int kRow = 20;
        const int blocks = 1 + round % 4;
        const std::ptrdiff_t c[4] = {6, 0, 14, 3};
        std::int16_t r[16];
        for (auto& v : r) v = response(round, random);
        std::vector<std::uint8_t> a(2 * kRow, 77), b(a), expected(a);
        for (int j = 0; j < blocks; ++j) {
            const std::ptrdiff_t at[4] = {c[j], c[j] + 1, c[j] + kRow, c[j] + kRow + 1};
            for (int q = 0; q < 4; ++q) expected[at[q]] = ridgeByte(r[4 * j + q]);
        }
        enhancement::ridgeMapBlocks(r, c, blocks, a.data(), b.data(), kRow);
        ASSERT_EQ(a, expected) << "round " << round << " blocks " << blocks;
        ASSERT_EQ(b, expected) << "round " << round << " blocks " << blocks;
    }
}

namespace {

// The flags of levels 1..3 after both ring revisions of an engine of size
// w x h, its planes filled from `seed`: flags in a blob with noise, values
// at random.
std::vector<std::uint8_t> revisedFlags(int w, int h, unsigned seed) {
    auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    for (int level = 3; level >= 1; --level) {
        const Level& L = e->level[level];
        for (int key : {plane::kBlockFlags, plane::kScratchFirst + 1, plane::kRidgeReliability}) {
            std::uint8_t* p = e->getOrCreatePlane(key, level);
            for (int y = 0; y < L.height; ++y)
                for (int x = 0; x < L.width; ++x) {
                    const bool inBlob = (2 * x - L.width) * (2 * x - L.width) + (2 * y - L.height) * (2 * y - L.height) <
                                        L.width * L.height / 2;
                    p[y * L.width + x] = key == plane::kBlockFlags
                                             ? static_cast<std::uint8_t>((inBlob != (random() % 8 == 0)) ? 0 : 0x41)
                                             : static_cast<std::uint8_t>(random());
                }
        }
        for (int bit : {int(blockflag::kBackground), int(blockflag::kUnreliable)})
            segmentation::reviseByRings(*e, level, bit, 140);
        const std::uint8_t* flags = e->planeIfExists(plane::kBlockFlags, level);
        out.insert(out.end(), flags, flags + L.size);
    }
    return out;
}

}  // namespace

TEST(Enhancement, KeptRingOffsetsFollowTheLevelSize) {
    // Engines of two sizes (one width 4 more than a multiple of 8, odd
    // heights) in turn on one thread give what each gives on a fresh thread.
    const std::pair<int, int> sizes[2] = {{132, 101}, {76, 53}};
    std::vector<std::uint8_t> fresh[2];
    for (int k = 0; k < 2; ++k)
        std::thread([&, k] { fresh[k] = revisedFlags(sizes[k].first, sizes[k].second, 5u + k); }).join();
    for (int round = 0; round < 4; ++round) {
        const int k = round % 2;
        ASSERT_EQ(revisedFlags(sizes[k].first, sizes[k].second, 5u + k), fresh[k]) << "round " << round;
    }
}

TEST(Enhancement, RunOfBytesEndsAtTheFirstOther) {
    // Runs ending in the first vector, past it, in the remainder and not at
    // all, from every offset of a 40-byte row; extreme bytes as the value.
    for (int v : {0, 16, 255})
        for (int n = 0; n <= 40; ++n)
            for (int end = 0; end <= n; ++end) {
                std::vector<std::uint8_t> row(static_cast<std::size_t>(n) + 1, static_cast<std::uint8_t>(v));
                row[static_cast<std::size_t>(end)] = static_cast<std::uint8_t>(v ^ (end % 2 ? 0x80 : 0x01));
                const int expected = end < n ? end : n;
                ASSERT_EQ(enhancement::runOf(row.data(), n, static_cast<std::uint8_t>(v)), expected)
                    << "value " << v << " length " << n << " end " << end;
            }
}

// The disc-row sums of the ridge period's ring reads give what the points
// the ring walk presents give.

namespace perioddisctest {

namespace {

// Plane bytes as the period classes lie: all 0, all 255, 0 and 255 at
// random, classes 3..12 with holes, and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            case 3: b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 3 + random() % 10); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

}  // namespace

TEST(Enhancement, DiscSumsAreThoseOfThePointsTheRingPresents) {
    // Every centre whose ring keeps off the frame, on levels wide enough for
    // the disc rows (a width 4 more than a multiple of 8 among them, odd
    // heights), every ring size, centres of 0 and not: the count of points
    // that are not 0, their sum and their squared differences from the
    // centre against the points the walk presents.
    std::mt19937 random(61);
    for (auto [w, h] : {std::pair{200, 101}, std::pair{132, 98}, std::pair{260, 131}})
        for (int level = 1; level <= 3; ++level) {
            auto e = sptest::engineFor(sptest::flatImage(w, h, 128));
            const Level& L = e->level[level];
            if (L.width < segmentation::kSpanLanes) continue;  // no disc rows
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size));
            for (int size = 0; size <= 4; ++size) {
                const segmentation::RingOffsets ring(*e, level, size);
                ASSERT_GT(ring.spans, 0) << w << " level " << level << " size " << size;
                for (int kind = 0; kind < 5; ++kind) {
                    fillPlane(plane, kind, random);
                    for (int y = ring.y0; y <= ring.y1; ++y)
                        for (int x = ring.x0; x <= ring.x1; ++x) {
                            const std::uint8_t* centre = plane.data() + std::ptrdiff_t(y) * L.width + x;
                            std::uint8_t points[kRingEntries];
                            const int n = segmentation::ringValuesAt(*e, level, size, plane.data(), x, y, points);
                            ASSERT_EQ(n, ring.count);
                            int count = 0, sum = 0, squares = 0;
                            for (int k = 0; k < n; ++k)
                                if (points[k] != 0) {
                                    ++count;
                                    sum += points[k];
                                    squares += (*centre - points[k]) * (*centre - points[k]);
                                }
                            const period::DiscSums d = period::ringSumsOfDisc(ring, centre);
                            ASSERT_EQ(d.count, count) << w << " level " << level << " size " << size << " at " << x << "," << y;
                            ASSERT_EQ(d.sum, sum) << w << " level " << level << " size " << size << " at " << x << "," << y;
                            ASSERT_EQ(d.squares, squares) << w << " level " << level << " size " << size << " at " << x << "," << y;
                        }
                }
            }
        }
}

TEST(Enhancement, DiscSumsAtTheExtremes) {
    // The largest squares: a centre of 255 among points of 1, and of 1
    // among points of 255; the centre alone set; every point set but the
    // centre 0.
    auto e = sptest::engineFor(sptest::flatImage(260, 131, 128));
    const Level& L = e->level[3];
    for (int size = 0; size <= 4; ++size) {
        const segmentation::RingOffsets ring(*e, 3, size);
        ASSERT_GT(ring.spans, 0);
        const int x = (ring.x0 + ring.x1) / 2, y = (ring.y0 + ring.y1) / 2;
        const std::ptrdiff_t i = std::ptrdiff_t(y) * L.width + x;
        struct Case {
            std::uint8_t around, centre;
            int count, sum, squares;
        };
        const int n = ring.count;
        const Case cases[] = {{1, 255, n, n, n * 254 * 254},
                              {255, 1, n, n * 255, n * 254 * 254},
                              {0, 200, 0, 0, 0},
                              {7, 0, n, 7 * n, n * 49},
                              {255, 255, n, n * 255, 0}};
        for (const Case& c : cases) {
            std::vector<std::uint8_t> plane(static_cast<std::size_t>(L.size), c.around);
            plane[static_cast<std::size_t>(i)] = c.centre;
            const period::DiscSums d = period::ringSumsOfDisc(ring, plane.data() + i);
            EXPECT_EQ(d.count, c.count) << "size " << size << " around " << int(c.around);
            EXPECT_EQ(d.sum, c.sum) << "size " << size << " around " << int(c.around);
            EXPECT_EQ(d.squares, c.squares) << "size " << size << " around " << int(c.around);
        }
    }
}

}  // namespace perioddisctest

// The rank mean of seven against a plain sort.

TEST(Enhancement, RankMeanOfSevenSortsAndWeighsLikeAPlainSort) {
    std::mt19937 random(2607);
    for (int round = 0; round < 20000; ++round) {
        std::array<std::uint8_t, 7> v;
        // Every 0/255 pattern (a network that sorts them sorts everything),
        // then few distinct values, then any bytes.
        for (int k = 0; k < 7; ++k)
            v[k] = round < 128 ? ((round >> k) & 1 ? 255 : 0)
                               : static_cast<std::uint8_t>(round % 2 ? random() % 3 : random() % 256);
        std::array<std::uint8_t, 7> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        const int expected = (sorted[0] + sorted[1] + 2 * sorted[2] + 4 * sorted[3] + 2 * sorted[4] + sorted[5] +
                              sorted[6] + 6) / 12;
        ASSERT_EQ(rankMean7(v.data()), expected) << round;
        ASSERT_EQ(v, sorted) << round;
    }
}
