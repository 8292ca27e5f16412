// The pyramid's eight-lane forms (gradient bytes, level vector bytes, the
// binomial of eight pixels, the test of a cell row's weights) against the
// plain per-pixel rules, and the sector agreement's 16-bit sums against the
// walked vote.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

int plainGradientBytes(int hx, int vy) {
    const std::int64_t n = static_cast<std::int64_t>(hx) * hx + static_cast<std::int64_t>(vy) * vy;
    return vectorAngle(-hx, vy) / 2 | ((roundedSqrt(n) >> 2) & 0xFF) << 8;
}

// Orientation and magnitude of a level vector with biased components.
int plainLevelVector(int bx, int by) {
    const int x = bx - 127, y = by - 127;
    const int magnitude = clampInt(roundedSqrt(std::int64_t(x) * x + std::int64_t(y) * y), 0, 255);
    const int orientation = (x == 0 && y == 0) ? 0 : vectorAngle(x, y) / 2;
    return orientation | magnitude << 8;
}

void expectRowBytes(const std::vector<std::int16_t>& hx, const std::vector<std::int16_t>& vy, const char* what) {
    const int n = static_cast<int>(hx.size());
    std::vector<std::uint8_t> angle(hx.size() + 8, 0xA5), magnitude(hx.size() + 8, 0x5A);
    gradientBytesRow(hx.data(), vy.data(), n, angle.data(), magnitude.data());
    for (std::size_t i = 0; i < hx.size(); ++i) {
        const int plain = plainGradientBytes(hx[i], vy[i]);
        ASSERT_EQ(angle[i], plain & 0xFF) << what << " n " << n << " at " << i << ": " << hx[i] << "," << vy[i];
        ASSERT_EQ(magnitude[i], plain >> 8) << what << " n " << n << " at " << i << ": " << hx[i] << "," << vy[i];
    }
    for (std::size_t i = hx.size(); i < angle.size(); ++i) {
        ASSERT_EQ(angle[i], 0xA5) << what << " wrote past the row at " << i;
        ASSERT_EQ(magnitude[i], 0x5A) << what << " wrote past the row at " << i;
    }
}

}  // namespace

TEST(PyramidGradientRows, ShortRunsAndSingleLongLanesAreThePixelBytes) {
    // Every short pair (both within -64..63) passes through each lane of a
    // group of eight that is short throughout, then groups with one long or
    // far pair in each lane in turn; widths 4 more than a multiple of 8.
    std::vector<std::int16_t> hx, vy;
    for (int h = -64; h < 64; ++h)
        for (int v = -64; v < 64; ++v) {
            hx.push_back(static_cast<std::int16_t>(h));
            vy.push_back(static_cast<std::int16_t>(v));
        }
    hx.resize(hx.size() + 4, 63);
    vy.resize(vy.size() + 4, -64);
    expectRowBytes(hx, vy, "all short");
    // The same pairs shifted by one lane, so each meets every lane.
    hx.insert(hx.begin(), 5, std::int16_t{-64});
    vy.insert(vy.begin(), 5, std::int16_t{63});
    expectRowBytes(hx, vy, "shifted");

    std::mt19937 random(2658);
    const std::int16_t kLong[] = {-32768, -32767, -1024, -1023, -65, 64, 65, 1020, 1023, 1024, 32767};
    for (int lane = 0; lane < 8; ++lane)
        for (std::int16_t odd : kLong)
            for (int round = 0; round < 4; ++round) {
                const int n = 8 * (1 + round) + 4;
                std::vector<std::int16_t> rowX(n), rowY(n);
                for (int i = 0; i < n; ++i) {
                    rowX[i] = static_cast<std::int16_t>(static_cast<int>(random() % 128) - 64);
                    rowY[i] = static_cast<std::int16_t>(static_cast<int>(random() % 128) - 64);
                }
                for (int g = 0; g + 8 <= n; g += 8) (round % 2 ? rowY : rowX)[g + lane] = odd;
                expectRowBytes(rowX, rowY, "one long lane");
            }
}

TEST(PyramidLevelVectors, EightLaneBytesAreTheTableAndThePlainRule) {
    // Every pair of biased components, eight to a call: by runs along the
    // lanes, then the same with the lanes reversed and bx varying per lane.
    for (int bx = 0; bx < 256; ++bx)
        for (int by0 = 0; by0 < 256; by0 += 8) {
            std::uint8_t x[8], y[8], orientation[9], magnitude[9];
            for (int j = 0; j < 8; ++j) {
                x[j] = static_cast<std::uint8_t>(j % 2 ? bx : 255 - bx);
                y[j] = static_cast<std::uint8_t>(by0 + (7 - j));
            }
            orientation[8] = magnitude[8] = 0xC3;
            levelVectorBytesEight(x, y, orientation, magnitude);
            for (int j = 0; j < 8; ++j) {
                const int entry = kLevelVectors.entry[x[j]][y[j]];
                ASSERT_EQ(orientation[j], entry & 0xFF) << int(x[j]) << "," << int(y[j]);
                ASSERT_EQ(magnitude[j], entry >> 8) << int(x[j]) << "," << int(y[j]);
            }
            ASSERT_EQ(orientation[8], 0xC3);
            ASSERT_EQ(magnitude[8], 0xC3);
        }
    // The table itself against the plain rule at the corners, the axes and
    // the zero vector.
    const int kEdges[] = {0, 1, 63, 126, 127, 128, 190, 254, 255};
    for (int bx : kEdges)
        for (int by : kEdges) EXPECT_EQ(kLevelVectors.entry[bx][by], plainLevelVector(bx, by)) << bx << "," << by;
}

TEST(PyramidBlockRows, AllBelowIsTheByteByByteTest) {
    // Every row length 0..8, every bound at and around the bytes present,
    // with the bytes past the row set to pass or fail the bound (they must
    // not count).
    std::mt19937 random(2659);
    for (int round = 0; round < 4000; ++round) {
        std::uint8_t bytes[8];
        const int base = static_cast<int>(random() % 256);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4 ? base : random() % 256);
        const int n = static_cast<int>(random() % 9);
        for (int least : {1, 2, 127, 128, 129, 254, 255, base, base + 1, clampInt(base - 1, 1, 255)}) {
            if (least < 1 || least > 255) continue;
            bool plain = true;
            for (int j = 0; j < n; ++j) plain = plain && bytes[j] < least;
            ASSERT_EQ(allBelow(bytes, n, least), plain) << "n " << n << " least " << least << " round " << round;
        }
    }
}

TEST(PyramidLevelVectors, BinomialOfEightIsThePlainSum) {
    // Three rows of ten readable bytes (x - 1..x + 8): random, all 0, all
    // 255, and 0/255 stripes, against the plain 3 x 3 sum per pixel.
    std::mt19937 random(2660);
    for (int round = 0; round < 3000; ++round) {
        std::uint8_t rows[3][10];
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 10; ++i) {
                switch (round % 4) {
                case 0: rows[r][i] = static_cast<std::uint8_t>(random() % 256); break;
                case 1: rows[r][i] = round % 8 == 1 ? 0 : 255; break;
                case 2: rows[r][i] = (i + r) % 2 ? 255 : 0; break;
                default: rows[r][i] = static_cast<std::uint8_t>(random() % 2 ? 255 - random() % 3 : random() % 3);
                }
            }
        std::uint8_t out[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), binomialEight(rows[0], rows[1], rows[2], 1));
        for (int j = 0; j < 8; ++j) {
            const auto p = [&](int i) { return rows[0][i] + 2 * rows[1][i] + rows[2][i]; };
            ASSERT_EQ(out[j], (p(j) + 2 * p(j + 1) + p(j + 2) + 8) >> 4) << "round " << round << " pixel " << j;
        }
    }
}

namespace {

struct SectorVote {
    const std::uint8_t* P;
    int px, py, multiplier, points;
    std::vector<int> sums;
    bool operator==(const SectorVote& o) const {
        return P == o.P && px == o.px && py == o.py && multiplier == o.multiplier && points == o.points &&
               sums == o.sums;
    }
};

SectorVote sectorVoteOf(const Codex& e) {
    return {e.P, e.px, e.py, e.ringMultiplier, e.votePoints, std::vector<int>(e.voteH, e.voteH + 8)};
}

}  // namespace

TEST(SectorAgreementSums, SixteenBitSumsAreTheWalkedVote) {
    // Weights as the core forms them, then of either sign up to the largest
    // whose sums fit 16 bits on the 68-point ring (481) and just past it
    // (482: the 32-bit sums on that ring, the 16-bit ones on the smaller);
    // directions over the whole byte, on a width 4 more than a multiple of 8
    // and odd levels, at every centre up to the borders.
    std::mt19937 random(2661);
    for (const int bound : {0, 481, 482}) {
        for (const auto& size : {std::pair<int, int>{284, 90}, std::pair<int, int>{283, 77}}) {
            auto e = sptest::blankEngine(size.first, size.second);
            if (bound == 0) {
                static const CurvePoint kWeights[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
                e->AngleWeightsThrough(kWeights, 4);
                e->SmoothAngleWeights(1);
                for (auto& w : e->angleWeights) w *= 2;
            } else {
                for (auto& w : e->angleWeights)
                    w = random() % 4 == 0 ? (random() % 2 ? bound : -bound)
                                          : static_cast<int>(random() % (2 * bound + 1)) - bound;
            }
            const SectorAgreementTable table(*e);
            for (int level = 1; level <= 2; ++level) {
                const Level& L = e->level[level];
                std::uint8_t* direction = e->getOrCreatePlane(1, level);
                for (int i = 0; i < L.size; ++i) direction[i] = static_cast<std::uint8_t>(random() % 256);
                for (int ringSize = 2; ringSize <= 3; ++ringSize) {
                    const RingOffsets ring(*e, level, ringSize);
                    for (int y = 0; y < L.height; ++y)
                        for (int x = 0; x < L.width; ++x) {
                            const int centre = static_cast<int>(random() % 256);
                            const std::ptrdiff_t i = std::ptrdiff_t(y) * L.width + x;
                            e->P = direction + i;
                            e->Q[0] = e->Q[1] = e->Q[2] = e->Q[3] = nullptr;
                            e->px = x;
                            e->py = y;
                            e->voteCentre = centre;
                            e->clearVotes();
                            e->walkRingWith<0>(level, ringSize, 1, [](Codex& en, int, int) { vote::sectorAgreement(en); });
                            const SectorVote walked = sectorVoteOf(*e);
                            ringSectorAgreement(*e, ring, table, x, y, direction, centre);
                            ASSERT_TRUE(sectorVoteOf(*e) == walked)
                                << "bound " << bound << " level " << level << " ring " << ringSize << " at " << x
                                << "," << y << " centre " << centre;
                        }
                }
            }
        }
    }
}
