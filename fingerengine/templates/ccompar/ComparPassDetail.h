#pragma once
// Small pieces shared by the CCompar passes and the scorer: the minimum pair
// count, the variants a pair of minutia types is compared in, and the two
// sorts. Scores depend on the order in which equal entries come out of the
// sorts, so they are written out here rather than left to the library.
#include <utility>

#include "fingerengine/templates/ccompar/ComparTables.h"

namespace dy6t {
namespace compar {

// The point at (dx, dy) from a centre, turned by `rotation` degrees and
// scaled about it, then placed relative to (toX, toY).
struct MovedPoint {
    int x, y;
};
inline MovedPoint movePoint(const ComparTables& t, int dx, int dy, int toX, int toY, int rotation, float scale) {
    const int r = static_cast<int>(static_cast<float>(t.rootDistance(dx, dy)) * scale);
    int angle = t.angleOf(dx, dy) + rotation;
    if (angle >= 360) angle -= 360;
    return {toX + t.cosScaled(r, angle), toY + t.sinScaled(r, angle)};
}

// Fewest matched pairs a set needs, by the number of side-B minutiae.
inline int minimumPairs(int nB) { return nB <= 10 ? 3 : nB <= 20 ? 4 : nB <= 30 ? 5 : 6; }

// The slot permutations (-1: identity) a pair of minutia types is compared
// through, one per variant.
struct VariantPlan {
    int count;
    int permutation[3];
};

inline VariantPlan variantPlan(int typeB, int typeA) {
    if (typeB == typeA) return typeA == 0 ? VariantPlan{3, {-1, 4, 5}} : VariantPlan{1, {-1, -1, -1}};
    return typeB == 1 ? VariantPlan{2, {0, 1, -1}} : VariantPlan{2, {2, 3, -1}};
}

// The variant whose count of neighbour hits wins.
inline int chooseByHits(int variants, int h0, int h1, int h2) {
    if (variants == 3) {
        if (h0 < h1 && h1 >= h2) return 1;
        if (h0 < h2 && h2 >= h1) return 2;
        return 0;
    }
    if (variants == 2) return h0 < h1 ? 1 : 0;
    return 0;
}

// A raw set score after the corrections for few side-B minutiae, few pairs,
// few minutiae on either side and poor images; scores above 50 are first
// scaled by the side-B count and compressed above 80. `pairs` counts all
// surviving pairs, `base` those found before the extension.
inline float adjustedScore(float value, int nB, int nA, int base, int pairs, int qualityA, int qualityB) {
    if (value > 50.0f) {
        value *= (0.9f * static_cast<float>(nB) + 55.0f) / 164.0f;
        if (nB < 18) value *= (3.3f * static_cast<float>(nB) + 33.0f) / 85.0f;
        if (value > 80.0f) value = 80.0f + (value - 80.0f) * 0.8f;
    }
    const float v = static_cast<float>(base) + 0.8f * static_cast<float>(pairs - base);
    if (v < 12.0f) value *= 1.0f - (12.0f - v) / 30.0f;
    const int fewest = nA < nB ? nA : nB;
    if (fewest < 30) value -= value * static_cast<float>(30 - fewest) / 200.0f;
    const int poorest = qualityA < qualityB ? qualityA : qualityB;
    if (poorest < 55) value -= value * static_cast<float>(55 - poorest) / 90.0f;
    return value;
}

// Highest first; each step takes the first largest of the rest.
template <typename T, typename Key>
void selectionSort(T* s, int n, Key key) {
    for (int i = 0; i + 1 < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j)
            if (key(s[j]) > key(s[best])) best = j;
        if (best != i) std::swap(s[i], s[best]);
    }
}

// Highest first, by insertion passes over shrinking gaps that end with gap 1.
template <typename T, typename Key>
void gappedSort(T* s, int n, Key key) {
    if (n < 2) return;
    int k = n / 2;
    int previousGap = n;
    for (;;) {
        const int gap = 2 * (previousGap < 15 ? k / 2 : k) + 1;
        for (int i = gap; i < n; ++i) {
            const T x = s[i];
            int j = i;
            while (j >= gap && key(x) > key(s[j - gap])) {
                s[j] = s[j - gap];
                j -= gap;
            }
            s[j] = x;
        }
        if (gap == 1) break;
        previousGap = gap;
        k /= 2;
    }
}

}  // namespace compar
}  // namespace dy6t
