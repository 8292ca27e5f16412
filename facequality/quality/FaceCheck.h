#pragma once
// CFaceCheck rates a face photograph by independent checks, each a score in
// [0, 1] or -1 when it cannot be computed: 1 face likeness, 2 face position,
// 3 grey-level spread, 4 grey-level entropy, 5 texture; 0 runs all of them.
//
// Face likeness compares the face with its reconstruction in a trained face
// subspace, feature by feature. The subspace is a constant model shared by
// every check object (FaceSubspace below): a check holds references to it, so
// constructing one copies no model data.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureBank.h"

namespace OMRA {

class TQualityTexture;

// How well the eye midpoint sits in the frame, measured in eye distances from
// the nearer side border and from the top or bottom border; [0, 1]. Either
// eye order gives the same result. Reads only the size and the eyes.
float FacePositionScore(int width, int height, int x1, int y1, int x2, int y2);

// A face subspace of the 60 x 65 canonical face as the face check applies it:
// the basis M (element (x, k): weight of pixel x in basis vector k) and the
// reconstruction offset mean - M (mean M), so that M (v M) + offset is the
// mean plus the projection of v - mean. Built once per process.
struct FaceSubspace {
    BImage<float> basis;   // 3900 x 201
    BVector<float> offset; // 3900
};
const FaceSubspace& FaceCheckSubspace();
const FaceSubspace& FaceLikenessSubspace();

// The combination of the 18 feature similarities into the likeness score:
// -1 unless there are exactly 18.
float CombineFeatureSimilarities(const std::vector<float>& s);

// The likeness with retries: tryEyes(eyes) is one try. Below the threshold,
// eyes shifted by s = int(0.1 d + 0.5) are tried, y unchanged: A both x + s,
// B both x - s, C x1 + s and x2 - s, D x1 - s and x2 + s; the first try
// above the threshold wins. Last, V: the better of A and B (or no shift)
// moved down by s. Otherwise the best value seen.
template <class Try>
float LikenessWithRetries(const int eyes[4], float threshold, bool retry, Try&& tryEyes) {
    const float r0 = tryEyes(eyes);
    if (!retry || r0 >= threshold) return r0;
    const float dx = static_cast<float>(eyes[2] - eyes[0]), dy = static_cast<float>(eyes[3] - eyes[1]);
    const int s = static_cast<int>(0.1f * std::sqrt(dx * dx + dy * dy) + 0.5f);
    const int shifts[4][2] = {{s, s}, {-s, -s}, {s, -s}, {-s, s}};
    float r[4];
    float best = r0;
    for (int k = 0; k < 4; ++k) {
        const int e[4] = {eyes[0] + shifts[k][0], eyes[1], eyes[2] + shifts[k][1], eyes[3]};
        r[k] = tryEyes(e);
        if (r[k] > threshold) return r[k];
        best = std::max(best, r[k]);
    }
    int shift = 0;
    if (r[0] > r0) shift = s;
    if (r[1] > r0 && r[1] > r[0]) shift = -s;
    const int v[4] = {eyes[0] + shift, eyes[1] + s, eyes[2] + shift, eyes[3] + s};
    const float rV = tryEyes(v);
    if (rV > threshold) return rV;
    return std::max(best, rV);
}

class CFaceCheck {
public:
    static constexpr int kTypes = 5;
    static constexpr int kWidth = 60;
    static constexpr int kHeight = 65;
    static constexpr int kEyeRow = 15;
    static constexpr int kEyeDistance = 30;

    CFaceCheck();
    ~CFaceCheck();
    CFaceCheck(const CFaceCheck&) = delete;
    CFaceCheck& operator=(const CFaceCheck&) = delete;

    // Copies the grey pixels, runs check `type` on them and the eyes and
    // returns its score. Types 1, 3 and 4 expect the eye with the smaller x
    // first. Eyes 1 < d < 3 apart throw the resampler's text.
    float Check(const unsigned char* grey, int width, int height, int x1, int y1, int x2, int y2, int type);
    float Evaluate(const BImage<unsigned char>& image, const int eyes[4], int type);

    // Types 1..5: the stored score; 0: the smallest non-negative score (-1
    // when all are negative); other types -1.
    float GetScore(int type) const;

    void SetRetry(bool on) { retry = on; }
    // Makes the likeness check use another subspace (shared, not copied).
    void UseSubspace(const FaceSubspace& model) { subspace = &model; }

    // One likeness try with the given eyes, without retries; -1 when the
    // eyes are 1 pixel apart or closer or put the face wholly outside the
    // image.
    float LikenessOnce(const BImage<unsigned char>& image, const int eyes[4]);

    float scores[kTypes];  // types 1..5, -1 until computed
    float retryThreshold = 0.4f;
    bool retry = true;
    const int canonicalEyes[4] = {kWidth / 2 - kEyeDistance / 2, kEyeRow, kEyeDistance / 2 + kWidth / 2, kEyeRow};
    // Rows [top, bottom) and columns [left, right) of the histogram box.
    const int boxTop = kEyeRow - static_cast<int>(kEyeDistance * 0.25f);
    const int boxBottom = boxTop + kEyeDistance;
    const int boxLeft = kWidth / 2 - kEyeDistance / 2;
    const int boxRight = kWidth / 2 + kEyeDistance / 2;
    // Relative grey-level frequencies of the box; empty when absent.
    std::vector<float> histogram;

    const FaceSubspace* subspace;
    Torv::CFeatureBank bank;
    std::unique_ptr<TQualityTexture> texture;

private:
    float Likeness(const BImage<unsigned char>& image, const int eyes[4]);
    bool BuildHistogram(const BImage<unsigned char>& image, const int eyes[4]);
    float HistogramSpread(const BImage<unsigned char>& image, const int eyes[4]);
    float HistogramEntropy(const BImage<unsigned char>& image, const int eyes[4]);
    float Texture(const BImage<unsigned char>& image, const int eyes[4]);
};

}  // namespace OMRA
