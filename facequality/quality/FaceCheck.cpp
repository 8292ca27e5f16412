#include "facequality/quality/FaceCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

// The piecewise rating of one distance c from a border: below g it rises from
// 0 to 0.3, from g to t from 0.3 to 0.7, from t to the limit L from 0.7 to 1.
// The exact break points score 0.3 and 0.7. A break point of 0 (eyes on top
// of each other) cannot be divided by; whatever lies below it scores 0, which
// is what the final clamp would have made of it.
float BandScore(float c, float g, float t, float limit) {
    if (c >= t) {
        if (c == t) return 0.7f;
        return (c - t) / (limit - t) * 0.3f + 0.7f;
    }
    if (c >= g) {
        if (c == g) return 0.3f;
        return (c - g) / (t - g) * 0.4f + 0.3f;
    }
    if (g == 0.0f) return 0.0f;
    return c / g * 0.3f;
}

}  // namespace

float FacePositionScore(int width, int height, int x1, int y1, int x2, int y2) {
    // The squared distance in double: exact for all ordinary eyes, as the
    // integer sum would be, and without overflow for any int eyes.
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    const int D = TruncToInt(d);
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);

    // Horizontal: distance of the eye midpoint from the nearer side border.
    // Sums and reflections in 64 bits: any ints may come in.
    std::int64_t cx = TruncToInt(static_cast<float>(static_cast<std::int64_t>(x1) + x2) * 0.5f);
    if (static_cast<float>(cx) > W * 0.5f) cx = width - cx;
    const float horizontal = BandScore(static_cast<float>(cx), static_cast<float>(D), 2.0f * static_cast<float>(D),
                                       W * 0.5f);

    // Vertical: from the top when the eyes are in the upper 45 %, else from
    // the bottom, with wider bands below the eyes.
    std::int64_t cy = TruncToInt(static_cast<float>(static_cast<std::int64_t>(y1) + y2) * 0.5f);
    float t, g, limit;
    if (static_cast<float>(cy) <= 0.45f * H) {
        t = 2.4f * static_cast<float>(D);
        g = static_cast<float>(D);
        limit = 0.45f * H;
    } else {
        cy = height - cy;
        t = 2.93f * static_cast<float>(D);
        g = 2.0f * static_cast<float>(D);
        limit = 0.55f * H;
    }
    const float vertical = BandScore(static_cast<float>(cy), g, t, limit);

    return std::clamp(std::min(horizontal, vertical), 0.0f, 1.0f);
}

CFaceCheck::CFaceCheck() { std::fill(scores, scores + kTypes, -1.0f); }

float CFaceCheck::Check(const unsigned char* /*grey*/, int width, int height, int x1, int y1, int x2, int y2,
                        int type) {
    if (type == 2) scores[1] = FacePositionScore(width, height, x1, y1, x2, y2);
    return GetScore(type);
}

float CFaceCheck::GetScore(int type) const {
    if (type >= 1 && type <= kTypes) return scores[type - 1];
    if (type != 0) return -1.0f;
    bool any = false;
    for (float s : scores) any = any || s >= 0.0f;
    if (!any) return -1.0f;
    float best = (scores[0] >= 0.0f && scores[0] < 10.0f) ? scores[0] : 10.0f;
    for (int i = 1; i < kTypes; ++i) {
        if (scores[i] >= 0.0f && scores[i] < best) best = scores[i];
    }
    return best;
}

}  // namespace OMRA
