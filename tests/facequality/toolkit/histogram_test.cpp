#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/Histogram.h"

using namespace OMRA;

namespace {

void Fill(HistogramT<int>& h, std::initializer_list<std::pair<int, int>> binCounts) {
    h.Clear();
    for (const auto& [bin, n] : binCounts) {
        h.counts[bin] = n;
        h.total += static_cast<float>(n);
    }
    h.Cumulate();
}

TEST(Histogram, Percentiles) {
    HistogramT<int> h(256);
    Fill(h, {{100, 10}});
    EXPECT_EQ(h.Percentile(0.5f), 99);   // bin 99 is the last with cumulative 0
    EXPECT_EQ(h.Percentile(1.0f), 255);  // no cumulative count exceeds the total
    EXPECT_EQ(h.UpperPercentile(0.0f), 100);
    EXPECT_EQ(h.UpperPercentile(1.0f), 0);

    Fill(h, {{10, 5}, {20, 5}});
    EXPECT_EQ(h.Percentile(0.0f), 9);
    EXPECT_EQ(h.Percentile(0.4f), 9);
    EXPECT_EQ(h.Percentile(0.5f), 19);  // cumulative 5 does not exceed 5
    EXPECT_EQ(h.UpperPercentile(0.4f), 20);  // 5 above bin 19 exceeds 4
    EXPECT_EQ(h.UpperPercentile(0.5f), 10);  // 5 above bin 10 does not exceed 5
    EXPECT_FLOAT_EQ(h.MeanBin(0, 255), 15.0f);
    EXPECT_FLOAT_EQ(h.MeanBin(15, 30), 20.0f);
}

TEST(Histogram, Entropy) {
    HistogramT<int> h(256);
    Fill(h, {{3, 7}, {200, 7}});
    EXPECT_NEAR(h.Entropy(), 1.0f, 1e-5f);
    EXPECT_NEAR(h.entropy, 1.0f, 1e-5f);
    Fill(h, {{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    EXPECT_NEAR(h.Entropy(), 2.0f, 1e-5f);
    EXPECT_NEAR(h.EntropyFrom(2), 1.0f, 1e-5f);
    EXPECT_EQ(h.EntropyFrom(4), 0.0f);
    Fill(h, {{42, 9}});
    EXPECT_NEAR(h.Entropy(), 0.0f, 1e-6f);
    h.Clear();
    EXPECT_EQ(h.Entropy(), 0.0f);
}

TEST(HistoThresholder, HandMadeHistograms) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;

    // One occupied bin: that bin, upper mean one above it (not above the top).
    Fill(h, {{17, 4}});
    EXPECT_EQ(t.FindThreshold(h), 17);
    EXPECT_EQ(t.bestUpperMean, 18.0f);
    EXPECT_EQ(t.maxEntropy, 0.0f);
    Fill(h, {{255, 4}});
    EXPECT_EQ(t.FindThreshold(h), 255);
    EXPECT_EQ(t.bestUpperMean, 255.0f);

    // Bins 0 (10), 2 (1), 3 (1): mean 5/12, first candidate 0.
    // t = 0: upper {1:0, 2:1, 3:1}, entropy 1 over log2(4)  -> -0.5
    // t = 1: upper {2:1, 3:1},      entropy 1 over log2(3)  -> -0.631 (best)
    // t = 2: upper {3:1},           entropy 0 over log2(2)  -> 0
    Fill(h, {{0, 10}, {2, 1}, {3, 1}});
    EXPECT_EQ(t.FindThreshold(h), 1);
    EXPECT_EQ(t.bestThreshold, 1);
    EXPECT_FLOAT_EQ(t.bestUpperMean, 2.5f);
    EXPECT_NEAR(t.maxEntropy, 1.0f / std::log2(3.0f), 1e-5f);
    EXPECT_NEAR(h.mean, 5.0f / 12.0f, 1e-6f);
    EXPECT_EQ(t.firstBin, 0);
    EXPECT_EQ(t.lastBin, 3);
    EXPECT_EQ(h.entropy, 0.0f);  // the last candidate's, not the best one's
}

// Every candidate's upper class holds one bin, so all score the same: the
// first candidate (the truncated mean) must stay.
TEST(HistoThresholder, TieKeepsTheLowerThreshold) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    Fill(h, {{0, 100}, {5, 1}});
    EXPECT_EQ(t.FindThreshold(h), 0);
    EXPECT_EQ(t.bestUpperMean, 5.0f);
    EXPECT_EQ(t.maxEntropy, 0.0f);
}

TEST(HistoThresholder, EmptyHistogramGivesZeroWithoutDividing) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    EXPECT_EQ(t.FindThreshold(h), 0);
    EXPECT_EQ(t.maxEntropy, 0.0f);
    EXPECT_FALSE(std::isnan(h.mean));
}

TEST(MinimumErrorThreshold, SplitsBetweenSeparatedModes) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    h.Clear();
    for (int b = 40; b <= 60; ++b) h.counts[b] = 30 - std::abs(b - 50);
    for (int b = 180; b <= 210; ++b) h.counts[b] = 40 - std::abs(b - 195);
    for (int b = 0; b < 256; ++b) h.total += static_cast<float>(h.counts[b]);
    h.Cumulate();
    const int th = t.FindMinimumErrorThreshold(h);
    EXPECT_GE(th, 60);
    EXPECT_LT(th, 180);
    EXPECT_NEAR(t.lowerMean, 50.0f, 1e-4f);
    EXPECT_NEAR(t.upperMean, 195.0f, 1e-4f);
    EXPECT_EQ(t.firstBin, 40);
    EXPECT_EQ(t.lastBin, 210);
}

TEST(MinimumErrorThreshold, OneOccupiedBinIsTheThresholdWithAnEmptyUpperClass) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    Fill(h, {{77, 12}});
    EXPECT_EQ(t.FindMinimumErrorThreshold(h), 77);
    EXPECT_EQ(t.lowerCount, 12.0f);
    EXPECT_EQ(t.upperCount, 0.0f);
    EXPECT_EQ(t.lowerVariance, 0.0f);
    EXPECT_EQ(t.ClassShape(h), 0.0f);
    h.Clear();
    EXPECT_EQ(t.FindMinimumErrorThreshold(h), 0);
}

// The criterion weighs counts, not shares, and variances, not standard
// deviations: J(t) = 2 (n_up ln v_up + n_low ln v_low) - (n_low ln n_low +
// n_up ln n_up). On this histogram it splits at 0 with J = 24.0806; the
// textbook weighting would split at 7.
TEST(MinimumErrorThreshold, CriterionWeightsAreKept) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    Fill(h, {{0, 5}, {6, 3}, {7, 5}, {20, 1}});
    EXPECT_EQ(t.FindMinimumErrorThreshold(h), 0);
    EXPECT_NEAR(t.bestScore, 24.0806f, 1e-3f);
    EXPECT_EQ(t.lowerCount, 5.0f);
    EXPECT_EQ(t.upperCount, 9.0f);
}

// Lower class {0, 1, 4}, upper {20, 23, 24}: mirror images with variance
// 26/9 and third central moments +-70/27. The lower class enters as |c|,
// the upper as sqrt(|c|): exp(-2.5926 / 4.9101 - 1.6102 / 4.9101) = 0.42489
// (|c| for both would give 0.34784).
TEST(MinimumErrorThreshold, ClassShapeTakesTheUpperMomentsSquareRoot) {
    HistogramT<int> h(256);
    HistoThresholderT<int> t;
    Fill(h, {{0, 1}, {1, 1}, {4, 1}, {20, 1}, {23, 1}, {24, 1}});
    EXPECT_EQ(t.FindMinimumErrorThreshold(h), 4);
    EXPECT_NEAR(t.lowerVariance, 26.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(t.upperVariance, 26.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(t.ClassShape(h), 0.42489f, 1e-4f);
    EXPECT_EQ(t.shape, t.ClassShape(h));
}

TEST(Histogram, AccumulateFromImages) {
    ImageT<float> f;
    f.Create(1, 6, 1);
    const float values[] = {-0.5f, -1.5f, 256.0f, 255.9f, 3.2f, std::nanf("")};
    std::copy(std::begin(values), std::end(values), f.data);
    HistogramT<int> h(256);
    f.AccumulateHistogram(h);
    EXPECT_EQ(h.counts[0], 1);
    EXPECT_EQ(h.counts[255], 1);
    EXPECT_EQ(h.counts[3], 1);
    EXPECT_EQ(h.total, 3.0f);

    // The ROI corners count even when the flag is off; counts add up.
    ImageT<unsigned char> b;
    b.Create(1, 4, 4, 9);
    b.SetROI(0, 0, 1, 1);
    b.roiActive = false;
    b.AccumulateHistogram(h);
    EXPECT_EQ(h.counts[9], 4);
    EXPECT_EQ(h.total, 7.0f);
    b.AccumulateHistogram(static_cast<HistogramT<int>*>(nullptr));  // ignored

    HistogramT<int> small(8);  // values beyond the bins are skipped
    b.SetFullROI();
    b.AccumulateHistogram(small);
    EXPECT_EQ(small.total, 0.0f);

    std::unique_ptr<HistogramT<int>> m(b.MakeHistogram());
    EXPECT_EQ(m->counts[9], 16);
    EXPECT_EQ(m->cumulative[255], 16.0f);
}

TEST(Histogram, EqualizeSpreadsLevels) {
    ImageT<unsigned char> b;
    b.Create(1, 4, 1);
    const unsigned char v[] = {10, 10, 20, 30};
    std::copy(std::begin(v), std::end(v), b.data);
    b.EqualizeHistogram();
    EXPECT_EQ(b.data[0], 127);  // 2/4 x 255 = 127.5
    EXPECT_EQ(b.data[2], 191);  // 3/4 x 255 = 191.25
    EXPECT_EQ(b.data[3], 255);
}

TEST(SelectMedian, MatchesNthElementOnRandomArrays) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<unsigned char> a(static_cast<std::size_t>(n));
        const int range = trial % 3 == 0 ? 4 : 256;  // many ties in a third of the cases
        for (auto& v : a) v = static_cast<unsigned char>(rng() % range);
        std::vector<unsigned char> ref = a;
        const int pos = (n - 1) / 2;
        std::nth_element(ref.begin(), ref.begin() + pos, ref.end());
        EXPECT_EQ(SelectMedian(n - 1, a.data()), ref[static_cast<std::size_t>(pos)]) << "trial " << trial;
    }
}

TEST(SelectMedian, SmallCases) {
    std::vector<unsigned char> same(9, 77);
    EXPECT_EQ(SelectMedian(8, same.data()), 77);
    std::vector<unsigned char> perm = {8, 3, 0, 5, 1, 7, 2, 6, 4};
    EXPECT_EQ(SelectMedian(8, perm.data()), 4);
    EXPECT_EQ(SelectMedian(-1, nullptr), 0);  // empty: nothing is read
    unsigned char one = 5;
    EXPECT_EQ(SelectMedian(0, &one), 5);
}

TEST(QuickSelectPartition, SplitsAroundThePivot) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<float> v(1 + rng() % 30);
        for (auto& x : v) x = static_cast<float>(rng() % 10);
        const float pivot = v[0];
        int p = -1;
        QuickSelectPartition(static_cast<int>(v.size()) - 1, v.data(), 0, &p);
        ASSERT_GE(p, 0);
        EXPECT_EQ(v[static_cast<std::size_t>(p)], pivot);
        for (int i = 0; i < p; ++i) EXPECT_LE(v[static_cast<std::size_t>(i)], pivot);
        for (std::size_t i = static_cast<std::size_t>(p) + 1; i < v.size(); ++i) EXPECT_GT(v[i], pivot);
    }
    // A NaN pivot must not loop for ever.
    std::vector<float> n = {std::nanf(""), 3.0f, 1.0f, 2.0f};
    int p = -1;
    QuickSelectPartition(3, n.data(), 0, &p);
    EXPECT_GE(p, 0);
}

TEST(OrderingMachine, InitGivesNineZeroedElements) {
    OrderingMachine<unsigned char> m;
    m.Init();
    EXPECT_EQ(m.length, 9);
    EXPECT_EQ(m.owns, 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.buffer[i], 0);
    m.Init();  // re-initialising frees the old buffer
    OrderingMachine<float> f;
    f.Init();
    EXPECT_EQ(f.length, 9);
}

TEST(BinaryEntropy, Values) {
    EXPECT_NEAR(BinaryEntropy(0.5f), 1.0f, 1e-6f);
    EXPECT_EQ(BinaryEntropy(1.0f), 0.0f);
    EXPECT_EQ(BinaryEntropy(2.0f), 0.0f);
    EXPECT_EQ(BinaryEntropy(0.0f), 0.0f);  // the limit, not NaN
    EXPECT_NEAR(BinaryEntropy(0.25f), 0.811278f, 1e-5f);
    EXPECT_NEAR(BinaryEntropy(0.25f), BinaryEntropy(0.75f), 1e-6f);
}

}  // namespace
