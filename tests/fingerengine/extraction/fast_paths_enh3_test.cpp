// The enhancement's and segmentation's lane and row forms give what their
// per-pixel rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "singular_support.h"

using namespace dy6t;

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

TEST(FastPathsEnh3, FourBlocksBandPassAsTheirPixels) {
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

TEST(FastPathsEnh3, RunsOfBlocksAsTheirPixels) {
    // Runs of 4..11 blocks (rows of 8..22 pixels: whole chunks and every
    // remainder) with one filter or one set of rank taps, anywhere their
    // partners stay on a plane of a width 4 more than a multiple of 8.
    constexpr int kWidth = 76, kHeight = 40;
    auto e = sptest::engineFor(sptest::flatImage(kWidth, kHeight, 90));
    const std::vector<const enhancement::BandTaps*> kept = keptFilters(*e);
    std::mt19937 random(37);
    std::vector<std::uint8_t> plane(kWidth * kHeight), out(plane.size()), expected(plane.size());
    std::vector<std::int16_t> r(4 * 11);
    for (int round = 0; round < 3000; ++round) {
        if (round % 30 == 0) fillPlane(plane, round / 30, random);
        const int n = enhancement::kRunBlocks + round % 8;
        const int x1 = 4 + static_cast<int>(random() % (kWidth / 2 - 8 - n + 1));
        const int y1 = 4 + static_cast<int>(random() % (kHeight / 2 - 8));
        const std::ptrdiff_t c = std::ptrdiff_t(2 * y1) * kWidth + 2 * x1;

        const enhancement::BandTaps& t = *kept[random() % kept.size()];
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
        enhancement::rankSmoothRun(plane.data(), kWidth, c, n, taps, out.data());
        ASSERT_EQ(out, expected) << "round " << round << " blocks " << n;
    }
}
