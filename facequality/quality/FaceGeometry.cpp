#include "facequality/quality/FaceGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "facequality/toolkit/Saturate.h"

namespace OMRA {

FaceGeometryReport::FaceGeometryReport() {
    std::fill(checks, checks + kChecks, 0);
    std::fill(scores, scores + kScores, -1.0f);
}

void FaceGeometryReport::EnableCheck(int index) {
    if (index >= 0 && index < kChecks) checks[index] = 1;
}

float FaceGeometryReport::GetScore(int index) const {
    if (index < 0 || index >= kScores) return -1.0f;
    return scores[index];
}

FaceGeometryCheck::FaceGeometryCheck() {
    std::fill(pointX, pointX + kPoints, 0);
    std::fill(pointY, pointY + kPoints, 0);
}

void FaceGeometryCheck::SetEye1(int x, int y) {
    pointX[kEye1] = x;
    pointY[kEye1] = y;
}

void FaceGeometryCheck::SetEye2(int x, int y) {
    pointX[kEye2] = x;
    pointY[kEye2] = y;
}

namespace {

// A margin of up to 10 pixels scores 0.4 per pixel, a wider one the full 10.
float MarginScore(int margin) { return margin <= 10 ? 0.4f * static_cast<float>(margin) : 10.0f; }

}  // namespace

void FaceGeometryCheck::Check(FaceGeometryReport& report, int imageHeight, int imageWidth) const {
    std::fill(report.scores, report.scores + FaceGeometryReport::kScores, -1.0f);
    bool any = false;
    for (int i = 0; i < FaceGeometryReport::kScores; ++i) any = any || report.checks[i] != 0;
    if (!any) return;

    const int x1 = pointX[kEye1], y1 = pointY[kEye1];
    const int x2 = pointX[kEye2], y2 = pointY[kEye2];
    if (x1 < 1 || y1 < 1 || x2 < 1 || y2 < 1) return;

    // Single precision throughout, every conversion to int truncating (and
    // saturating, for eyes far outside any image).
    const int cy = static_cast<int>(static_cast<float>(static_cast<std::int64_t>(y1) + y2) * 0.5f);
    // The squared distance in double: exact for all ordinary eyes, as the
    // integer sum would be, and without overflow for any int eyes.
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const float s = 0.04f * std::sqrt(static_cast<float>(dx * dx + dy * dy));

    int top = 0, bottom = 0, left = 0, right = 0;
    if (report.checks[FaceGeometryReport::kNarrowBoxCheck] != 0) {
        top = TruncToInt(static_cast<float>(cy) - 20.0f * s);
        bottom = TruncToInt(static_cast<float>(cy) + 40.0f * s);
        left = TruncToInt(static_cast<float>(x1) - 3.0f * s);
        right = TruncToInt(static_cast<float>(x2) + 3.0f * s);
    }
    if (top < 0) top = 0;
    if (bottom >= imageHeight) bottom = imageHeight - 1;
    if (left < 0) left = 0;
    if (right >= imageWidth) right = imageWidth - 1;

    const int bh = ((bottom - top + 1) / 4) * 4;
    bottom = top + bh - 1;
    const int bw = ((right - left + 1) / 4) * 4;
    right = left + bw - 1;

    if (report.checks[FaceGeometryReport::kShapeCheck] != 0) {
        float score = 10.0f;
        score = std::min(score, MarginScore(top));
        score = std::min(score, MarginScore(left));
        score = std::min(score, MarginScore(imageHeight - bottom - 1));
        score = std::min(score, MarginScore(imageWidth - right - 1));
        // A box trimmed to zero width has an infinite proportion, which scores
        // 10; it is decided here rather than by dividing by zero.
        if (bw != 0) {
            const float q = static_cast<float>(bh) / static_cast<float>(bw);
            score = std::min(score, q <= 1.0f ? 4.0f * q - 0.1f : 10.0f);
        }
        report.scores[FaceGeometryReport::kShapeCheck] = score;
    }
}

}  // namespace OMRA
