// Kept curves, fused passes and lane forms of the segmentation, the
// enhancement and the rank means give what their plain rules give.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/CRank.h"
#include "fingerengine/extraction/stages/Segmentation.h"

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
