// Kept curves, fused passes and lane forms of the segmentation, the
// enhancement and the rank means give what their plain rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
#include "fingerengine/extraction/stages/Segmentation.h"
#include "singular_support.h"

using namespace dy6t;

TEST(FastPathsEnh4, KeptCurvesAreThePointwiseValues) {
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

TEST(FastPathsEnh4, LevelThreeMeansAndHistogramAsThePixels) {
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

TEST(FastPathsEnh4, KeptTermsAreTheBoundedRules) {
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

TEST(FastPathsEnh4, RowRulesAsThePlainOnes) {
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

TEST(FastPathsEnh4, BlockClassesOfEveryFlagAndMark) {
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

TEST(FastPathsEnh4, SevenLanesSortAndMeanAsEachLane) {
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

TEST(FastPathsEnh4, FlagRowsAsThePixelRules) {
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

TEST(FastPathsEnh4, RingValuesAsTheWalkPresentsThem) {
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
