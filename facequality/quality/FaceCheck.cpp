#include "facequality/quality/FaceCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "facequality/quality/TQualityTexture.h"
#include "facequality/models/FaceSubspaces.h"
#include "facequality/quality/FaceCrops.h"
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

namespace {

// The basis as the check's products read it (element (x, k) at k * 3900 + x)
// from the pixel-major table, and the reconstruction offset.
FaceSubspace MakeSubspace(const float* mean, const float* table) {
    FaceSubspace s;
    if (!FaceSubspaceTablesComplete()) return s;
    constexpr int N = kFaceSubspacePixels, K = kFaceSubspaceCoefficients;
    s.basis = BImage<float>(N, K);
    float* b = s.basis.writable();
    for (int x = 0; x < N; ++x)
        for (int k = 0; k < K; ++k) b[static_cast<std::size_t>(k) * N + x] = table[static_cast<std::size_t>(x) * K + k];
    const BVector<float> m(mean, N);
    s.offset = m - s.basis * (m * s.basis);
    return s;
}

float EyeDistance(const int e[4]) {
    const float dx = static_cast<float>(e[2] - e[0]), dy = static_cast<float>(e[3] - e[1]);
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

const FaceSubspace& FaceCheckSubspace() {
    static const FaceSubspace model = MakeSubspace(sdk_table_FaceCheckMean, sdk_table_FaceCheckBasis);
    return model;
}

const FaceSubspace& FaceLikenessSubspace() {
    static const FaceSubspace model = MakeSubspace(sdk_table_FaceLikenessMean, sdk_table_FaceLikenessBasis);
    return model;
}

float CombineFeatureSimilarities(const std::vector<float>& s) {
    if (s.size() != 18) return -1.0f;
    const auto mean = [&s](int from, int to) {
        float sum = 0.0f;
        for (int i = from; i < to; ++i) sum += s[static_cast<std::size_t>(i)];
        return sum / static_cast<float>(to - from);
    };
    const float a = mean(0, 4), b = mean(4, 12), g = mean(12, 18);
    const float c = (0.78f * a + 0.15f * b + 0.07f * g - 0.5f) * 2.5f;
    const float m = std::min(c, 0.7f);
    return std::clamp((0.611f * m + 0.614f) * c, 0.0f, 1.0f);
}

CFaceCheck::CFaceCheck() : subspace(&FaceCheckSubspace()) {
    std::fill(scores, scores + kTypes, -1.0f);
    // The check compares each feature at its centre only.
    bank.margin12 = 0;
    bank.margin30 = 0;
    bank.build();
}

CFaceCheck::~CFaceCheck() = default;

float CFaceCheck::Check(const unsigned char* grey, int width, int height, int x1, int y1, int x2, int y2,
                        int type) {
    const int eyes[4] = {x1, y1, x2, y2};
    if (type == 2) {
        // Face position reads the size only: no copy of the pixels.
        scores[1] = FacePositionScore(width, height, x1, y1, x2, y2);
        return GetScore(type);
    }
    BImage<unsigned char> image;
    if (grey != nullptr && width > 0 && height > 0) image = BImage<unsigned char>(grey, width, height);
    return Evaluate(image, eyes, type);
}

float CFaceCheck::Evaluate(const BImage<unsigned char>& image, const int eyes[4], int type) {
    switch (type) {
        case 0:
            scores[2] = HistogramSpread(image, eyes);
            scores[1] = FacePositionScore(image.width(), image.height(), eyes[0], eyes[1], eyes[2], eyes[3]);
            scores[0] = Likeness(image, eyes);
            scores[3] = HistogramEntropy(image, eyes);
            scores[4] = Texture(image, eyes);
            histogram.clear();
            break;
        case 1: scores[0] = Likeness(image, eyes); break;
        case 2: scores[1] = FacePositionScore(image.width(), image.height(), eyes[0], eyes[1], eyes[2], eyes[3]); break;
        case 3:
            scores[2] = HistogramSpread(image, eyes);
            histogram.clear();
            break;
        case 4:
            scores[3] = HistogramEntropy(image, eyes);
            histogram.clear();
            break;
        case 5: scores[4] = Texture(image, eyes); break;
        default: break;
    }
    return GetScore(type);
}

float CFaceCheck::LikenessOnce(const BImage<unsigned char>& image, const int eyes[4]) {
    if (EyeDistance(eyes) <= 1.0f || image.empty() || subspace->basis.empty()) return -1.0f;
    BImage<float> face;
    FaceCheckCanonical(image.data(), image.width(), image.height(), eyes, face);
    // A face wholly outside the image is an empty frame: nothing to compare.
    if (!FaceCheckCanonicalMeetsImage(image.width(), image.height(), eyes)) return -1.0f;
    const BVector<float> c = face.flatten() * subspace->basis;
    const BVector<float> r = subspace->basis * c + subspace->offset;
    BImage<float> rec(r.data(), kWidth, kHeight);
    Normalise(face.writable(), face.count(), 255.0f);
    Normalise(rec.writable(), rec.count(), 255.0f);
    const BImage<unsigned char> face8 = ConvertToUChar(face), rec8 = ConvertToUChar(rec);
    Torv::CFeatureSet reference(face8.data(), kWidth, kHeight, canonicalEyes, bank, true);
    reference.reset();
    const Torv::CFeatureSet probe(rec8.data(), kWidth, kHeight, canonicalEyes, bank, false);
    std::vector<float> s;
    Torv::CFeatureSet::compare(reference, probe, s, 0);
    return CombineFeatureSimilarities(s);
}

float CFaceCheck::Likeness(const BImage<unsigned char>& image, const int eyes[4]) {
    return LikenessWithRetries(eyes, retryThreshold, retry, [&](const int e[4]) { return LikenessOnce(image, e); });
}

bool CFaceCheck::BuildHistogram(const BImage<unsigned char>& image, const int eyes[4]) {
    if (!histogram.empty()) return true;
    if (image.empty()) return false;
    BImage<unsigned char> small, face;
    makeCanonicalImageT(image.data(), image.width(), image.height(), small, 50, 54, 13, 12, 25, eyes[0], eyes[1],
                        eyes[2], eyes[3]);
    makeCanonicalImageT(small.data(), 50, 54, face, kWidth, kHeight, 15, 15, 30, 13, 12, 37, 12);
    std::vector<float> h(256, 0.0f);
    int counted = 0;
    for (int y = boxTop; y < boxBottom; ++y)
        for (int x = boxLeft; x < boxRight; ++x) {
            h[face(x, y)] += 1.0f;
            ++counted;
        }
    if (counted == 0) return false;
    for (float& v : h) v /= static_cast<float>(counted);
    histogram = std::move(h);
    return true;
}

float CFaceCheck::HistogramSpread(const BImage<unsigned char>& image, const int eyes[4]) {
    if (EyeDistance(eyes) <= 1.0f || !BuildHistogram(image, eyes)) return -1.0f;
    const int n = static_cast<int>(std::count_if(histogram.begin(), histogram.end(), [](float p) { return p != 0.0f; }));
    return std::clamp(static_cast<float>(n - 30) * 0.01f, 0.0f, 1.0f);
}

float CFaceCheck::HistogramEntropy(const BImage<unsigned char>& image, const int eyes[4]) {
    if (EyeDistance(eyes) <= 1.0f || !BuildHistogram(image, eyes)) return -1.0f;
    float H = 0.0f;
    for (float p : histogram)
        if (p != 0.0f) H -= p * std::log2(p);
    return std::clamp((H / 7.0f - 0.6f) * 1.842f, 0.0f, 1.0f);
}

float CFaceCheck::Texture(const BImage<unsigned char>& image, const int eyes[4]) {
    if (EyeDistance(eyes) <= 1.0f || image.empty()) return -1.0f;
    if (!texture) texture = std::make_unique<TQualityTexture>();
    texture->SetImage(const_cast<unsigned char*>(image.data()), image.width(), image.height(), 1);
    texture->SetEyes(static_cast<float>(eyes[0]), static_cast<float>(eyes[1]), static_cast<float>(eyes[2]),
                     static_cast<float>(eyes[3]));
    texture->SetVariant(1);
    texture->Compute(1);
    const float score = texture->score;
    texture->SetImage(nullptr, 0, 0, 0);
    return std::clamp(score, 0.0f, 1.0f);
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
