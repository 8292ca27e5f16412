#pragma once
// Histogram-and-curve helper shared by the stages of one run: a 256-bin
// histogram that the stages count into (`++curve[v]`) and then reshape in place
// into a 256-entry value map, a second map used as a gain per level, and a
// 181-entry table of signed weights per orientation difference.
#include <cstdint>

namespace dy6t {

// A point list for the curve builders: n points (x, y).
struct CurvePoint {
    int x;
    int y;
};

class CRank {
public:
    std::int32_t reserved = 0;
    std::int32_t peakCount = 0;   // largest bin, written by PeakShare
    std::int32_t totalCount = 0;  // sum of the bins, written by every percentile
    std::int32_t lowBin = 0;      // LowPermille
    std::int32_t highBin = 0;     // HighPermille
    std::int32_t spare[6] = {};
    std::int32_t angleWeights[181] = {};  // index 90 + d, d = -90..90
    std::int32_t curve[256] = {};         // histogram, then value map
    std::int32_t gain[256] = {};

    // Table reads whose index comes from data: clamped to the table.
    int curveAt(int i) const;
    int gainAt(int i) const;
    int angleWeightAt(int d) const { return angleWeights[90 + d < 0 ? 0 : (90 + d > 180 ? 180 : 90 + d)]; }  // d = -90..90

    void Fill(int value);
    void Identity();
    // 0 up to lowBin, 255 from highBin, linear between (truncating).
    void LinearStretch();
    // lowBin = smallest k whose bins 0..k reach a * total / 1000 (at most 255).
    int LowPermille(int a);
    // highBin = largest k whose bins k..255 reach a * total / 1000 (at least 0).
    int HighPermille(int a);
    // Largest k in 255..1 whose bins k..255 reach a * total / 100; 255 when the
    // threshold is 0 and 0 when no k reaches it. Note: callers that add 1 get
    // up to 256; read tables with curveAt / gainAt.
    int TopPercentBin(int a);
    int TopPercentGainBin(int a);
    // a * peak / total (0 for an empty histogram).
    int PeakShare(int a);
    // Box filters of radius r (edges repeated, halves rounded away from zero).
    void SmoothCurve(int r);
    void SmoothGain(int r);
    void SmoothAngleWeights(int r);
    // Curves through points by the Lagrange polynomial, clamped to 0..255.
    void CurveThrough(const CurvePoint* points, int n);
    void GainThrough(const CurvePoint* points, int n);
    // curve[0..127] through the points, curve[255 - i] = 255 - curve[i].
    void OddCurveThrough(const CurvePoint* points, int n);
    // angleWeights[90 + i] through the points clamped to 0..90, and
    // angleWeights[90 - i] its negation (written second), i = 0..90.
    void AngleWeightsThrough(const CurvePoint* points, int n);
    // gain[k] = a * log[k] / 2048 (log[255] = 2048).
    void LogGain(int a);

private:
    int topPercent(const std::int32_t* bins, int a);
};

// The Lagrange polynomial through the points at t: each term formed in
// extended precision and truncated toward zero before it is added.
int lagrangeValue(const CurvePoint* points, int n, int t);
// out[k] = lagrangeValue(points, n, t0 + k) for k < count.
void lagrangeValues(const CurvePoint* points, int n, int t0, int count, int* out);

// Box filter of radius r over values[0..length - 1] in place.
void boxFilter(std::int32_t* values, int length, int r);

// round(2048 ln k / ln 255) for k = 1..255, 0 for k = 0.
const std::int32_t* logTable();

}  // namespace dy6t
