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

    // Minimum-error split into a dark and a bright class. For a candidate t
    // the lower class is firstBin..t and the upper class t + 1..lastBin, each
    // with count n, mean m and variance v; the criterion is
    //   J(t) = 2 (n_up ln v_up + n_low ln v_low) - (n_low ln n_low + n_up ln n_up)
    // with ln x taken as 0 for x <= 0. The facial shadows score is
    // calibrated on exactly these weights. firstBin is taken first; a later
    // candidate replaces the best only when strictly lower, so ties keep the
    // lower threshold. Afterwards threshold and bestThreshold hold the best t,
    // lowerCount .. upperVariance its classes, bestScore its criterion and
    // score the last one computed. One occupied bin gives that bin with an
    // empty upper class; an empty histogram gives 0.
    int FindMinimumErrorThreshold(const HistogramT<T>& h) {
        ClearFields();
        firstBin = h.bins;
        lastBin = -1;
        for (int i = 0; i < h.bins; ++i) {
            if (h.counts[i] >= 1 && firstBin == h.bins) firstBin = i;
            if (h.counts[i] > 0) lastBin = i;
        }
        if (lastBin < 0) {
            firstBin = lastBin = 0;
            return 0;
        }
        // Exact running sums of count, b count and b^2 count over the lower
        // class; the upper class is the rest.
        long long n = 0, s1 = 0, s2 = 0, N = 0, S1 = 0, S2 = 0;
        for (int b = firstBin; b <= lastBin; ++b) {
            const long long c = h.counts[b];
            N += c;
            S1 += c * b;
            S2 += c * b * b;
        }
        bool first = true;
        for (int t = firstBin; t == firstBin || t <= lastBin - 1; ++t) {
            const long long c = h.counts[t];
            n += c;
            s1 += c * t;
            s2 += c * t * t;
            float nl, ml, vl, nu, mu, vu;
            ClassMoments(n, s1, s2, nl, ml, vl);
            ClassMoments(N - n, S1 - s1, S2 - s2, nu, mu, vu);
            score = 2.0f * (nu * LogOrZero(vu) + nl * LogOrZero(vl)) - (nl * LogOrZero(nl) + nu * LogOrZero(nu));
            if (first || bestScore > score) {
                first = false;
                bestThreshold = threshold = t;
                bestScore = score;
                lowerCount = nl;
                lowerMean = ml;
                lowerVariance = vl;
                upperCount = nu;
                upperMean = mu;
                upperVariance = vu;
            }
        }
        return bestThreshold;
    }

    // Shape of the two classes of the last FindMinimumErrorThreshold, from
    // their third central moments c: exp(-|c_low| / v_low^1.5 -
    // sqrt(|c_up|) / v_up^1.5), 0 unless both variances are positive. The
    // lower class takes |c| and the upper sqrt(|c|): the facial shadows score
    // is calibrated on this asymmetry. Also kept in `shape`.
    float ClassShape(const HistogramT<T>& h) {
        shape = 0.0f;
        const int t = bestThreshold;
        double l3 = 0.0, u3 = 0.0;
        for (int b = firstBin; b <= lastBin && b < h.bins; ++b) {
            const double v = static_cast<double>(h.counts[b]) * b * b * b;
            if (b <= t) {
                l3 += v;
            } else {
                u3 += v;
            }
        }
        const auto central = [](double sum3, float n, float m, float v) {
            if (!(n > 0.0f)) return 0.0;
            const double dm = m;
            return sum3 / n - (3.0 * dm * v + dm * dm * dm);
        };
        const double sLow = std::fabs(central(l3, lowerCount, lowerMean, lowerVariance));
        const double sUp = std::sqrt(std::fabs(central(u3, upperCount, upperMean, upperVariance)));
        if (lowerVariance > 0.0f && upperVariance > 0.0f) {
            shape = static_cast<float>(std::exp(-sLow / std::pow(static_cast<double>(lowerVariance), 1.5) -
                                                sUp / std::pow(static_cast<double>(upperVariance), 1.5)));
        }
        return shape;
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
    // Classes of the minimum-error split (the upper class uses upperCount and
    // upperMean above) and their shape.
    float lowerCount = 0.0f;
    float lowerMean = 0.0f;
    float lowerVariance = 0.0f;
    float upperVariance = 0.0f;
    float shape = 0.0f;

private:
    void ClearFields() {
        threshold = bestThreshold = 0;
        bestUpperMean = bestScore = upperCount = upperMean = score = maxEntropy = 0.0f;
        lowerCount = lowerMean = lowerVariance = upperVariance = shape = 0.0f;
        firstBin = lastBin = 0;
    }

    static float LogOrZero(float x) { return x > 0.0f ? std::log(x) : 0.0f; }

    // Count, mean and variance of a class from its exact sums; mean and
    // variance stay 0 for an empty class.
    static void ClassMoments(long long n, long long s1, long long s2, float& count, float& mean, float& variance) {
        count = static_cast<float>(n);
        mean = variance = 0.0f;
        if (n <= 0) return;
        const double m = static_cast<double>(s1) / static_cast<double>(n);
        mean = static_cast<float>(m);
        variance = static_cast<float>(static_cast<double>(s2) / static_cast<double>(n) - m * m);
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
