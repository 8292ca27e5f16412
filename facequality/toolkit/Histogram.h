#pragma once
// Histograms with cumulative counts, percentiles and entropy; the two-class
// threshold search; the 3 x 3 rank-order buffer; quickselect and the binary
// entropy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "facequality/toolkit/ImageT.h"

namespace OMRA {

template <class T>
class HistogramT {
    static_assert(std::is_same_v<T, int>, "HistogramT exists for int counts");

public:
    explicit HistogramT(int nbins) : bins(nbins < 0 ? 0 : nbins) {
        counts = new T[static_cast<std::size_t>(bins)]();
        cumulative = new float[static_cast<std::size_t>(bins)]();
    }
    HistogramT(const HistogramT&) = delete;
    HistogramT& operator=(const HistogramT&) = delete;

    virtual ~HistogramT() {
        delete[] counts;
        delete[] cumulative;
        delete[] auxiliary;
    }

    void Clear() {
        std::fill(counts, counts + bins, T(0));
        std::fill(cumulative, cumulative + bins, 0.0f);
        total = 0.0f;
    }

    void Cumulate() {
        if (bins == 0) return;
        cumulative[0] = static_cast<float>(counts[0]);
        for (int i = 1; i < bins; ++i) cumulative[i] = cumulative[i - 1] + static_cast<float>(counts[i]);
    }

    // The last bin whose cumulative count does not exceed fraction x total,
    // 0 at the floor, bins - 1 when every cumulative count is at or below it.
    int Percentile(float fraction) const {
        const float x = total * fraction;
        for (int i = 0; i < bins; ++i) {
            if (x < cumulative[i]) return i >= 1 ? i - 1 : 0;
        }
        return bins - 1;
    }

    // The lowest bin whose mass strictly above it is at most fraction x total.
    int UpperPercentile(float fraction) const {
        const float x = total * fraction;
        for (int n = bins - 1; n >= 0; --n) {
            if (x < total - cumulative[n]) return n < bins - 1 ? n + 1 : bins - 1;
        }
        return 0;
    }

    // Mean bin of first..last; the caller guarantees a non-zero count there.
    float MeanBin(int first, int last) const {
        float weighted = 0.0f, n = 0.0f;
        for (int i = first; i <= last; ++i) {
            weighted += static_cast<float>(i) * static_cast<float>(counts[i]);
            n += static_cast<float>(counts[i]);
        }
        return weighted / n;
    }

    float Entropy() {
        entropy = EntropyOf(0, total);
        return entropy;
    }

    float EntropyFrom(int first) {
        if (first < 0) first = 0;
        float s = 0.0f;
        for (int i = first; i < bins; ++i) s += static_cast<float>(counts[i]);
        entropy = total <= 0.0f ? 0.0f : EntropyOf(first, s);
        return entropy;
    }

    int bins;
    T* counts;
    float total = 0.0f;
    float* cumulative;
    float mean = 0.0f;
    float entropy = 0.0f;
    float* auxiliary = nullptr;

private:
    // Entropy in bits of bins first..bins-1 with the given mass.
    float EntropyOf(int first, float mass) const {
        if (mass <= 0.0f) return 0.0f;
        float sum = 0.0f;
        for (int i = first; i < bins; ++i) {
            if (counts[i] > 0) {
                const float c = static_cast<float>(counts[i]);
                sum += c * std::log10(c);
            }
        }
        return (std::log10(mass) - sum / mass) * 3.321928f;
    }
};

template <class T>
class HistoThresholderT {
    static_assert(std::is_same_v<T, int>, "HistoThresholderT exists for int counts");

public:
    HistoThresholderT() = default;
    virtual ~HistoThresholderT() = default;

    // Picks the threshold whose upper class spreads its mass most evenly over
    // its width. The first candidate is the truncated mean; later candidates
    // replace it only when strictly better, so on a tie the lower one stays.
    int FindThreshold(HistogramT<T>& h) {
        ClearFields();
        firstBin = h.bins;
        lastBin = -1;
        double counted = 0.0;
        for (int i = 0; i < h.bins; ++i) {
            if (h.counts[i] >= 1) {
                if (firstBin == h.bins) firstBin = i;
                lastBin = i;
            }
            counted += h.counts[i];
        }
        if (lastBin < 0) return 0;  // nothing to split: threshold 0, entropy 0
        if (firstBin == lastBin) {
            maxEntropy = 0.0f;
            bestThreshold = firstBin;
            bestUpperMean = static_cast<float>(firstBin == h.bins - 1 ? firstBin : firstBin + 1);
            return firstBin;
        }

        float weighted = 0.0f;
        for (int i = 0; i < h.bins; ++i) weighted += static_cast<float>(i) * static_cast<float>(h.counts[i]);
        const float mass = h.total > 0.0f ? h.total : static_cast<float>(counted);
        h.mean = weighted / mass;
        int t0 = static_cast<int>(h.mean);
        if (t0 >= lastBin) t0 = lastBin - 1;  // a rounded-up mean must still leave an upper class

        Score(h, t0);
        bestThreshold = t0;
        bestScore = score;
        bestUpperMean = upperMean;
        for (int t = t0 + 1; t <= lastBin - 1; ++t) {
            Score(h, t);
            if (bestScore > score) {
                bestThreshold = t;
                bestScore = score;
                bestUpperMean = upperMean;
            }
        }
        maxEntropy = -bestScore;
        return bestThreshold;
    }

    int threshold = 0;
    int bestThreshold = 0;
    float bestUpperMean = 0.0f;
    float bestScore = 0.0f;
    float upperCount = 0.0f;
    float upperMean = 0.0f;
    float score = 0.0f;
    float maxEntropy = 0.0f;
    int firstBin = 0;
    int lastBin = 0;

private:
    void ClearFields() {
        threshold = bestThreshold = 0;
        bestUpperMean = bestScore = upperCount = upperMean = score = maxEntropy = 0.0f;
        firstBin = lastBin = 0;
    }

    // S(t): minus the entropy of the upper class over the largest entropy its
    // width allows.
    void Score(HistogramT<T>& h, int t) {
        threshold = t;
        upperCount = 0.0f;
        upperMean = 0.0f;
        for (int i = std::max(firstBin, t + 1); i <= lastBin; ++i) {
            upperCount += static_cast<float>(h.counts[i]);
            upperMean += static_cast<float>(i) * static_cast<float>(h.counts[i]);
        }
        if (upperCount > 0.0f) upperMean /= upperCount;
        const int n = lastBin - t + 1;
        const float w = n > 0 ? std::log2(static_cast<float>(n)) : 0.0f;
        const float e = h.EntropyFrom(t + 1);
        score = w > 0.0f ? -e / w : 0.0f;
    }
};

// Rank-order buffer of a 3 x 3 window.
template <class T>
class OrderingMachine {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, unsigned char>,
                  "OrderingMachine exists for float and unsigned char");

public:
    OrderingMachine() = default;
    OrderingMachine(const OrderingMachine&) = delete;
    OrderingMachine& operator=(const OrderingMachine&) = delete;

    virtual ~OrderingMachine() {
        if (owns) delete[] buffer;
        buffer = nullptr;
        length = 0;
        count = 0;
    }

    void Init() {
        if (owns) delete[] buffer;
        buffer = new T[9];
        if constexpr (std::is_same_v<T, unsigned char>) std::memset(buffer, 0, 9);
        length = 9;
        owns = 1;
        count = 0;
    }

    T* buffer = nullptr;
    int length = 0;
    int owns = 0;
    int count = 0;
};

// Partitions values[first..last] around the pivot values[first]: afterwards
// every element left of *pivotPos is <= the pivot and every element right of
// it is greater. (For floats a NaN counts as not greater, so the loops always
// end.)
template <class T>
void QuickSelectPartition(int last, T* values, int first, int* pivotPos) {
    const T pivot = values[first];
    int i = first;
    int j = last;
    for (;;) {
        while (pivot < values[j]) --j;
        while (i < j && !(pivot < values[i])) ++i;
        if (i >= j) break;
        std::swap(values[i], values[j]);
    }
    values[first] = values[j];
    values[j] = pivot;
    *pivotPos = j;
}

namespace detail {

template <class T>
T SelectMedianOf(int last, T* data) {
    if (last < 0) return T(0);
    const int pos = last / 2;
    int lo = 0, hi = last;
    while (lo < hi) {
        int p = 0;
        QuickSelectPartition(hi, data, lo, &p);
        if (p == pos) return data[p];
        if (pos < p) {
            hi = p - 1;
        } else {
            lo = p + 1;
        }
    }
    return data[pos];
}

}  // namespace detail

// The median of data[0..last] (the element of rank last / 2), reordering the
// array. An empty array (last < 0) gives 0 and is not read.
inline unsigned char SelectMedian(int last, unsigned char* data) { return detail::SelectMedianOf(last, data); }
template <class T, std::enable_if_t<std::is_same_v<T, float>, int> = 0>
T SelectMedian(int last, T* data) {
    return detail::SelectMedianOf(last, data);
}

// -p log2 p - (1 - p) log2 (1 - p); 0 at and beyond both ends (p <= 0 or p >= 1).
inline float BinaryEntropy(float p) {
    if (!(p > 0.0f) || p >= 1.0f) return 0.0f;
    const float q = 1.0f - p;
    return -p * std::log2(p) - q * std::log2(q);
}

// ---- ImageT members that fill and use histograms ---------------------------

template <class T>
template <class U>
void ImageT<T>::AccumulateHistogram(HistogramT<int>& h) const {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, GREY8> || std::is_same_v<T, float>,
                  "histograms are taken of grey images");
    const Span s = CornerSpan();
    for (int r = 0; r < s.rows; ++r) {
        const T* p = s.first + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int i = 0; i < s.rowLength; ++i) {
            int k;
            if constexpr (std::is_same_v<T, float>) {
                const float v = p[i];
                if (!(v > -1.0f && v < static_cast<float>(h.bins))) continue;  // also skips NaN
                k = static_cast<int>(v);
            } else {
                k = static_cast<unsigned char>(p[i]);
                if (k >= h.bins) continue;
            }
            h.counts[k] += 1;
            h.total += 1.0f;
        }
    }
}

template <class T>
template <class U>
HistogramT<int>* ImageT<T>::MakeHistogram() const {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, GREY8>, "8-bit images only");
    auto* h = new HistogramT<int>(256);
    for (int i = 0; i < count; ++i) {
        h->counts[static_cast<unsigned char>(data[i])] += 1;
        h->total += 1.0f;
    }
    h->Cumulate();
    return h;
}

template <class T>
template <class U>
void ImageT<T>::EqualizeHistogram() {
    static_assert(std::is_same_v<T, unsigned char>, "unsigned char images only");
    if (count <= 0) return;
    HistogramT<int>* h = MakeHistogram();
    for (int i = 0; i < count; ++i) {
        data[i] = static_cast<unsigned char>(static_cast<int>(h->cumulative[data[i]] / h->total * 255.0f));
    }
    delete h;
}

}  // namespace OMRA
