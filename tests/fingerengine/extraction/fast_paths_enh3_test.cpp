// The lane, row and sliding forms of the enhancement, the segmentation and
// the curve helpers give what their plain rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

// Planes for the comparisons: all 0, all 255, 0 and 255 at random, values
// near the top, and noise.
void fillPlane(std::vector<std::uint8_t>& plane, int kind, std::mt19937& random) {
    // Each byte takes its value from kind modulo 5, so kinds past 4 cycle back; the callers
    // advance kind on every refill, so each of the five patterns recurs, drawing from the caller's
    // generator.
    for (auto& b : plane) {
        switch (kind % 5) {
            case 0: b = 0; break;
            case 1: b = 255; break;
            case 2: b = static_cast<std::uint8_t>((random() & 1) * 255); break;
            // 250 + random() % 6 gives only 250 to 255, bytes at the top of the range, so sums
            // over many taps run near their largest.
            case 3: b = static_cast<std::uint8_t>(250 + random() % 6); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
}

// The kept filters of an engine of level-0 width `width`: every period and
// angle that has one.
std::vector<const enhancement::BandTaps*> keptFilters(Codex& e) {
    std::vector<const enhancement::BandTaps*> kept;
    // For each period below kShortLines - 1, both sides and each whole degree from 0 to 179 are
    // pushed in turn; the tests pick entries at random, so every period, side and angle can be
    // drawn.
    for (int period = 0; period < enhancement::kShortLines - 1; ++period)
        for (int side = 0; side < 2; ++side)
            for (int o = 0; o < 180; ++o) kept.push_back(enhancement::bandTaps(e, o, side, period));
    return kept;
}

}  // namespace

TEST(FastPathsEnh3, FourBlocksBandPassAsTheirPixels) {
    // Width 4 more than a multiple of 8; blocks anywhere their partners stay
    // on the plane, four distinct filters or one repeated (a part-full batch).
    constexpr int kWidth = 68, kHeight = 44;
    // The flat image only sizes the engine; the plane the filters read is filled separately below.
    auto e = sptest::engineFor(sptest::flatImage(kWidth, kHeight, 90));
    const std::vector<const enhancement::BandTaps*> kept = keptFilters(*e);
    std::mt19937 random(31);
    std::vector<std::uint8_t> plane(kWidth * kHeight);
    for (int round = 0; round < 4000; ++round) {
        // A refill every 40 rounds gives 100 refills over 4000 rounds, 20 of each of the five
        // kinds.
        if (round % 40 == 0) fillPlane(plane, round / 40, random);
        std::ptrdiff_t c[4];
        const enhancement::BandTaps* t[4];
        for (int j = 0; j < 4; ++j) {
            // On every seventh round, blocks 1 to 3 copy block 0's centre and filter, so the batch
            // holds one block four times.
            const bool repeat = round % 7 == 0 && j > 0;
            // With width 68, random() % 26 puts x1 in 4..29, so the block's left column 2 * x1 is
            // 8..58; height 44 likewise gives rows 8..34, keeping every tap's partners on the
            // plane.
            const int x1 = 4 + static_cast<int>(random() % (kWidth / 2 - 8));
            const int y1 = 4 + static_cast<int>(random() % (kHeight / 2 - 8));
            // c is the top-left pixel of a 2 by 2 block at even coordinates, as a flat index into
            // the plane.
            c[j] = repeat ? c[0] : std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;
            t[j] = repeat ? t[0] : kept[random() % kept.size()];
        }
        // Four results per block, in the order top-left, top-right, bottom-left, bottom-right,
        // matching the at[] offsets checked below.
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

TEST(FastPathsEnh3, RunsOfBlocksAsTheirPixels) {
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
        // n cycles through 1..11 as the rounds go, so every run length is tried 272 or 273 times.
        const int n = 1 + round % 11;
        // Runs shorter than kRunBlocks take the short form, which reads four blocks across
        // whatever n is, hence wide = 4 for them.
        const bool isShort = n < enhancement::kRunBlocks;
        const int wide = isShort ? 4 : n;  // blocks read across
        // The bound 31 - wide keeps the whole read inside the row: for wide = 4, x1 is at most 30,
        // so the read ends at column 67 of 76.
        const int x1 = 4 + static_cast<int>(random() % (kWidth / 2 - 8 - wide + 1));
        const int y1 = 4 + static_cast<int>(random() % (kHeight / 2 - 8));
        const std::ptrdiff_t c = std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;

        const enhancement::BandTaps& t = *kept[random() % kept.size()];
        // Filling with -999 first means a slot the run leaves unwritten almost surely fails the
        // comparison below.
        std::fill(r.begin(), r.end(), std::int16_t{-999});
        if (isShort)
            enhancement::bandPassShortRun(plane.data(), kWidth, c, n, t, r.data());
        else
            enhancement::bandPassRun(plane.data(), kWidth, c, n, t, r.data());
        // The top row's 2n results come first and the row below starts at index 2n; for n = 3,
        // r[0..5] is the top row and r[6..11] the one below.
        for (int q = 0; q < 2 * n; ++q) {
            ASSERT_EQ(r[q], enhancement::bandPassAt(t, plane.data(), c + q)) << "round " << round << " pixel " << q;
            ASSERT_EQ(r[2 * n + q], enhancement::bandPassAt(t, plane.data(), c + kWidth + q))
                << "round " << round << " pixel " << q << " below";
        }

        enhancement::RankTaps taps;
        for (auto& o : taps.offset)
            o = static_cast<int>(random() % 7) - 3 + (static_cast<int>(random() % 7) - 3) * kWidth;
        // Both vectors start as 7s and only the two rows of 2n pixels change in expected, so any
        // write outside them makes the comparison fail.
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
    // Background revision weighs the second scratch plane; unreliable revision weighs ridge
    // reliability instead.
    std::uint8_t* values = e.planeIfExists(bit == blockflag::kBackground ? plane::kScratchFirst + 1 : plane::kRidgeReliability, level);
    const bool skipBackground = bit == blockflag::kUnreliable;
    // Places the engine's cursor P, px and py on pixel (x, y) of the given plane, clears Q, walks
    // the ring of the given size and hands point the byte under P at each ring point.
    auto walk = [&](int size, std::uint8_t* plane, int x, int y, auto point) {
        e.P = plane + std::ptrdiff_t(y) * W + x;
        e.px = x;
        e.py = y;
        e.Q[0] = e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
        e.walkRingWith(level, size, 1, [&point](Codex& engine, int, int) { point(*engine.P); });
        e.onRingPoint = nullptr;
    };
    // The passes run r from level - 1 down to 0, each classifying then rewriting flags, so a later
    // pass sees the flags changed by an earlier one.
    for (int r = level - 1; r >= 0; --r) {
        // For widths of 4 or less this loop is skipped, and the update loop below then has no
        // columns either.
        for (int y = 2; W > 4 && y < L.height - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                const std::ptrdiff_t i = std::ptrdiff_t(y) * W + x;
                if (skipBackground && (flags[i] & blockflag::kBackground)) continue;
                // k counts pixels carrying bit in the 3 by 3 neighbourhood, the pixel itself
                // included, so it runs 0..9.
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) k += (flags[i + dy * W + dx] & bit) != 0;
                // Only a mixed neighbourhood (2..6 set) walks a ring; with 8 ring points, 3
                // flagged and its own bit set, the share is 99 * 4 / 9 = 44.
                if (k > 1 && k < 7) {
                    int points = 0, flagged = 0;
                    walk(r, flags, x, y, [&](int v) {
                        ++points;
                        flagged += (v & (blockflag::kBackground | blockflag::kUnreliable)) != 0;
                    });
                    ringClass[i] = static_cast<std::uint8_t>(
                        segmentation::ringClass(99 * (flagged + ((flags[i] & bit) ? 1 : 0)) / (points + 1)));
                } else {
                    // Seven or more set gives class 2, which sets the bit; zero or one gives class
                    // 0, which clears it.
                    ringClass[i] = static_cast<std::uint8_t>(k > 1 ? 2 : 0);
                }
            }
        for (int y = 2; y < L.height - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                const std::ptrdiff_t i = std::ptrdiff_t(y) * W + x;
                if (skipBackground && (flags[i] & blockflag::kBackground)) continue;
                // Class 2 sets and class 0 clears outright; only class 1 compares the pixel's
                // value with its ring.
                bool set = ringClass[i] == 2;
                if (ringClass[i] == 1) {
                    int largest = values[i], smallest = values[i];
                    // Largest and smallest start at the pixel's own value, and the ring here has
                    // size 4 - r, growing as r falls.
                    walk(4 - r, values, x, y, [&](int v) {
                        largest = std::max(largest, v);
                        smallest = std::min(smallest, v);
                    });
                    set = bit == blockflag::kBackground ? segmentation::brighterThanMix(values[i], largest, smallest, T)
                                                        : segmentation::lessReliableThanMix(values[i], largest, smallest, T);
                }
                // Flags change in place, but this loop reads only the pixel's own flags, ring
                // class and values, so its row order does not alter the result.
                flags[i] = static_cast<std::uint8_t>(set ? (flags[i] | bit) : (flags[i] & ~bit));
            }
    }
}

}  // namespace

TEST(FastPathsEnh3, RingRevisionRowsAreThePixelRule) {
    // Level-0 sizes whose level widths leave rows of whole sixteens, a
    // remainder, or too few pixels for lanes; flags in blobs (mixed
    // neighbourhoods along their edges) and at random, values at extremes.
    std::mt19937 random(41);
    for (auto [w, h] : {std::pair{132, 100}, std::pair{72, 52}, std::pair{180, 76}, std::pair{100, 68}}) {
        // Two engines from identical images: one runs reviseByRings, the other the per-pixel rule,
        // on the same planes.
        auto fast = sptest::engineFor(sptest::flatImage(w, h, 128));
        auto plain = sptest::engineFor(sptest::flatImage(w, h, 128));
        for (int round = 0; round < 12; ++round)
            for (int level = 1; level <= 3; ++level)
                for (int bit : {int(blockflag::kBackground), int(blockflag::kUnreliable)}) {
                    const Level& L = fast->level[level];
                    std::vector<std::vector<std::uint8_t>> planes;
                    const int keys[4] = {plane::kBlockFlags, plane::kScratchFirst, plane::kScratchFirst + 1,
                                         plane::kRidgeReliability};
                    // Blob centre anywhere on the level and radius 2..9, so blobs may cross the
                    // edges.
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
                                    // Every third round adds random other bits; bit is set inside
                                    // the blob except where noise is 0 (1 in 16 pixels), and noise
                                    // 1 adds kBackground.
                                    b = static_cast<std::uint8_t>(
                                        (round % 3 == 0 ? random() : 0) |
                                        ((inBlob != (noise == 0)) ? bit : 0) |
                                        (noise == 1 ? blockflag::kBackground : 0));
                                } else {
                                    // On every fourth round the values planes hold only 0 and 255.
                                    b = static_cast<std::uint8_t>(round % 4 == 0 ? (random() & 1) * 255 : random());
                                }
                            }
                        planes.push_back(v);
                    }
                    // Both engines get byte-for-byte the same four planes before each comparison.
                    for (Codex* e : {fast.get(), plain.get()})
                        for (int k = 0; k < 4; ++k)
                            std::memcpy(e->getOrCreatePlane(keys[k], level), planes[k].data(), planes[k].size());
                    const int T = static_cast<int>(random() % 256);
                    segmentation::reviseByRings(*fast, level, bit, T);
                    plainReviseByRings(*plain, level, bit, T);
                    // Only the flags and ring class planes are compared, the two the revision
                    // writes.
                    for (int k = 0; k < 2; ++k)
                        ASSERT_EQ(0, std::memcmp(fast->planeIfExists(keys[k], level), plain->planeIfExists(keys[k], level),
                                                 static_cast<std::size_t>(L.size)))
                            << w << " x " << h << " level " << level << " bit " << bit << " round " << round
                            << " plane " << keys[k];
                    // The walker ends where the last ring left it.
                    ASSERT_EQ(fast->px, plain->px);
                    ASSERT_EQ(fast->py, plain->py);
                    // The cursor's offset from each engine's own flags plane is compared, so plane
                    // addresses need not match.
                    ASSERT_EQ(fast->P - fast->planeIfExists(plane::kBlockFlags, level),
                              plain->P - plain->planeIfExists(plane::kBlockFlags, level));
                }
    }
}

TEST(FastPathsEnh3, SlidingBoxFilterIsTheWindowSum) {
    // Lengths from 1 (every tap the one value) past 256 (the kept copy moves
    // to the heap), radii past the length, extreme values at random.
    auto plain = [](std::vector<std::int32_t> v, int r) {
        const int n = static_cast<int>(v.size()), d = 2 * r + 1;
        std::vector<std::int32_t> out(v);
        // With r = 0 the output stays a copy of v.
        for (int k = 0; r > 0 && k < n; ++k) {
            std::int64_t s = v[k];
            // Indices past either end repeat the end value, summed in 64 bits; for v = {1, 2, 4}
            // and r = 1, the sums are 4, 7 and 10.
            for (int i = 1; i <= r; ++i) s += v[std::min(k + i, n - 1)] + std::int64_t{v[std::max(k - i, 0)]};
            // Division rounds half away from zero: those sums over d = 3 give (4 + 1) / 3 = 1, (7
            // + 1) / 3 = 2 and (10 + 1) / 3 = 3.
            out[k] = static_cast<std::int32_t>(s > 0 ? (s + d / 2) / d : (s - d / 2) / d);
        }
        return out;
    };
    std::mt19937 random(43);
    // Radius 400 exceeds every length, so each window clamps at both ends; lengths 256 and 300
    // straddle the heap copy's threshold.
    for (int length : {1, 2, 3, 9, 181, 256, 300})
        for (int r : {0, 1, 2, 5, 9, 12, 400})
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<std::int32_t> v(static_cast<std::size_t>(length));
                // Kind 1 uses only INT32_MAX and INT32_MIN, so window sums overflow 32 bits,
                // testing the fast form's wider sums.
                for (auto& x : v)
                    x = kind == 0   ? static_cast<std::int32_t>(random() % 2001) - 1000
                        : kind == 1 ? (random() & 1 ? INT32_MAX : INT32_MIN)
                                    : static_cast<std::int32_t>(random());
                std::vector<std::int32_t> fast(v);
                boxFilter(fast.data(), length, r);
                ASSERT_EQ(fast, plain(v, r)) << "length " << length << " r " << r << " kind " << kind;
            }
}

TEST(FastPathsEnh3, LagrangeValuesAreThePointwiseValues) {
    // Curves of the stages' sizes, points at the same x (no polynomial) and
    // steep ones (terms clamped), more points than the kept denominators.
    std::mt19937 random(47);
    for (int round = 0; round < 300; ++round) {
        // n cycles 1..19, so both single points and more points than the kept denominators occur.
        const int n = 1 + round % 19;
        std::vector<CurvePoint> points(static_cast<std::size_t>(n));
        for (auto& p : points) {
            // Every fifth round draws x from just four values, -20..-17, so points repeat an x.
            p.x = static_cast<int>(random() % (round % 5 == 0 ? 4 : 300)) - 20;
            // Every seventh round y may take any int value, making steep curves whose terms are
            // clamped.
            p.y = round % 7 == 0 ? static_cast<int>(random()) : static_cast<int>(random() % 512) - 128;
        }
        const int t0 = static_cast<int>(random() % 100) - 50;
        std::vector<int> fast(256);
        // Fills 256 values at t0, t0 + 1, ..., t0 + 255, each checked against lagrangeValue at the
        // same t.
        lagrangeValues(points.data(), n, t0, 256, fast.data());
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(fast[k], lagrangeValue(points.data(), n, t0 + k)) << "round " << round << " t " << t0 + k;
    }
}
