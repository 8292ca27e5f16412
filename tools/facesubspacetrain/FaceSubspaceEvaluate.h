/*
 * Measures the built-in face subspaces on held-out photos. Evaluate loads each testing line, cuts
 * both model crops and projects each onto its stored mean and basis to get residual and total
 * squared deviation. It also scores the likeness metric on the photo and on a non-face resized to
 * the photo with the same eyes, and assigns the raw likeness crop to its nearest appearance
 * centre. A parallel loop fills one result slot per line; the slots are then summed in line order,
 * printed, and optionally copied into the held-out field of six table records.
 */
#pragma once
// The held-out figures of the built-in face subspaces: on crops of the MTFL
// testing lines (never read by the trainer), the share of variance each model
// explains; the likeness metric's raw value on faces against non-faces with
// the same eyes; the held-out crops per appearance cluster.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "facequality/models/FaceSubspaces.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/facesubspacetrain/FaceSubspaceData.h"
#include "tools/modeltables/ModelTables.h"
#include "datafolder.h"

namespace facesubspace {

// Residual and total squared deviation of v from the model's mean, after
// projection onto the model's basis.
inline void Explained(const float* mean, const float* basis, const std::vector<float>& v, double& residual,
                      double& total) {
    // Coefficient k is the dot product of the centred crop with basis column k; the basis is
    // pixel-major, so the weight of pixel i for column k sits at i*K + k.
    constexpr int K = OMRA::kFaceSubspaceCoefficients;
    std::vector<double> c(K, 0.0);
    for (int i = 0; i < kPixels; ++i) {
        const double d = v[static_cast<std::size_t>(i)] - mean[i];
        total += d * d;
        for (int k = 0; k < K; ++k) c[static_cast<std::size_t>(k)] += d * basis[static_cast<std::size_t>(i) * K + k];
    }
    // The second pass subtracts the reconstruction from each centred pixel, so residual/total is
    // the share the model leaves unexplained. Both outputs are added to rather than reset, so
    // callers must start them at zero, as Result does.
    for (int i = 0; i < kPixels; ++i) {
        double r = v[static_cast<std::size_t>(i)] - mean[i];
        for (int k = 0; k < K; ++k) r -= c[static_cast<std::size_t>(k)] * basis[static_cast<std::size_t>(i) * K + k];
        residual += r * r;
    }
}

// The metric's raw likeness (flag 2, before its curve).
inline float RawLikeness(Grey& g, const float eyes[4]) {
    // Input is the one-channel grey plane with the line's float eyes, not the int-truncated eyes
    // the crops use.
    OMRA::TQualityFaceLikeness m;
    m.SetImage(g.pixels.data(), g.width, g.height, 1);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    try {
        // A negative Compute result and a thrown C string both give -1, which the tally reads as
        // no score; otherwise the raw value is secondResult, not Compute's return.
        if (m.Compute(1) < 0.0f) return -1.0f;
    } catch (const char*) {
        return -1.0f;
    }
    return m.secondResult;
}

// The appearance cluster of a likeness crop as the metric's class measure
// finds it: the centre nearest in summed absolute coefficient differences.
inline int Cluster(const std::vector<float>& crop) {
    // Coefficients project the 60 x 65 crop itself, minus the likeness mean, the same projection
    // the trainer feeds to k-means.
    constexpr int K = OMRA::kFaceSubspaceCoefficients, C = OMRA::kFaceLikenessClasses;
    std::vector<float> c(K, 0.0f);
    for (int i = 0; i < kPixels; ++i) {
        const float d = crop[static_cast<std::size_t>(i)] - sdk_table_FaceLikenessMean[i];
        for (int k = 0; k < K; ++k) c[static_cast<std::size_t>(k)] += sdk_table_FaceLikenessBasis[static_cast<std::size_t>(i) * K + k] * d;
    }
    int best = 0;
    float bestD = 0.0f;
    for (int j = 0; j < C; ++j) {
        float d = 0.0f;
        // Centres are stored coordinate-major, so coordinate k of centre j is at k*C + j. The
        // distance here is summed absolute differences, while the trainer's k-means used squared
        // Euclidean distance.
        for (int k = 0; k < K; ++k) d += std::fabs(c[static_cast<std::size_t>(k)] - sdk_table_FaceLikenessCentres[k * C + j]);
        // j == 0 seeds the best; the strict < keeps the lower index on a tie.
        if (j == 0 || d < bestD) {
            bestD = d;
            best = j;
        }
    }
    return best;
}

inline std::string Percent(long a, long b) {
    char buf[32];
    // A zero denominator prints 0.00 % instead of dividing; for example, a = 3 and b = 4 print
    // "75.00 %".
    std::snprintf(buf, sizeof buf, "%.2f %%", b > 0 ? 100.0 * a / b : 0.0);
    return buf;
}

inline int Evaluate(const std::string& data, int jobs, const std::string& recordDir) {
    if (!OMRA::FaceSubspaceTablesComplete()) {
        std::fprintf(stderr, "the built-in face subspace tables are incomplete\n");
        return 1;
    }
    const std::vector<Line> lines = TestingLines(data);
    std::vector<std::string> negatives;
    // Sorting fixes which non-face goes with each line, whatever order the directory yields.
    for (const auto& e : std::filesystem::directory_iterator(data + "/faces/negatives"))
        if (imageio::hasImageExtension(e.path().string())) negatives.push_back(e.path().string());
    std::sort(negatives.begin(), negatives.end());
    if (lines.empty() || negatives.empty()) {
        std::fprintf(stderr, "no testing lines or non-face photos under %s\n", data.c_str());
        return 1;
    }
    const int n = static_cast<int>(lines.size());
    struct Result {
        bool ok = false;
        double residual[2] = {0, 0}, total[2] = {0, 0};
        float face = -1, nonFace = -1;
        int cluster = -1;
    };
    // Each slot is written only by its own index, so the parallel loop shares no result, and the
    // sums below run in line order.
    std::vector<Result> results(static_cast<std::size_t>(n));
    degrade::ForEach(n, jobs, [&](int i) {
        const Line& l = lines[static_cast<std::size_t>(i)];
        Result& r = results[static_cast<std::size_t>(i)];
        Grey g;
        std::vector<float> a, b, crop;
        // A line counts only when it loads and both crops succeed; otherwise ok stays false and
        // the line is left out of every figure.
        if (!Load(l.path, g) || !FaceCheckCrop(g, l.eyes, a) || !LikenessCrop(g, l.eyes, b, &crop)) return;
        r.ok = true;
        Explained(sdk_table_FaceCheckMean, sdk_table_FaceCheckBasis, a, r.residual[0], r.total[0]);
        Explained(sdk_table_FaceLikenessMean, sdk_table_FaceLikenessBasis, b, r.residual[1], r.total[1]);
        r.cluster = Cluster(crop);
        r.face = RawLikeness(g, l.eyes);
        Grey other;
        if (Load(negatives[static_cast<std::size_t>(i) % negatives.size()], other)) {
            const degrade::Planar small = degrade::Resized(degrade::Planar{other.width, other.height, 1, other.pixels}, g.width, g.height);
            Grey resized{small.width, small.height, small.pixels};
            r.nonFace = RawLikeness(resized, l.eyes);
        }
    });
    double res[2] = {0, 0}, tot[2] = {0, 0};
    long crops = 0, pairs = 0, ordered = 0, ties = 0;
    std::array<long, OMRA::kFaceLikenessClasses> clusters{};
    for (const Result& r : results) {
        if (!r.ok) continue;
        ++crops;
        for (int m = 0; m < 2; ++m) {
            res[m] += r.residual[m];
            tot[m] += r.total[m];
        }
        if (r.cluster >= 0) ++clusters[static_cast<std::size_t>(r.cluster)];
        // Only lines where both raw values are non-negative form a pair. ordered counts strict
        // wins for the face and ties are counted apart, so ordered + ties never exceeds pairs.
        if (r.face < 0 || r.nonFace < 0) continue;
        ++pairs;
        ordered += r.face > r.nonFace;
        ties += r.face == r.nonFace;
    }
    // If datafolder::Yields does not accept either count, the run ends with 1 before any figure is
    // printed.
    if (!datafolder::Yields("facesubspacetrain", crops, "testing faces cropped (every photo unreadable)") ||
        !datafolder::Yields("facesubspacetrain", pairs, "face and non-face pairs scored"))
        return 1;
    std::ostringstream out;
    out << "testing.txt: " << crops << " of " << n << " faces cropped\n";
    char buf[128];
    // Residuals and totals are pooled over all crops, not averaged per line; a summed residual of
    // 20 against a total of 100 prints 80.00 %.
    std::snprintf(buf, sizeof buf, "face check %.2f %%, likeness %.2f %%", 100.0 * (1 - res[0] / tot[0]),
                  100.0 * (1 - res[1] / tot[1]));
    out << "variance explained on held-out crops (about each model's mean): " << buf << "\n";
    out << "likeness raw value, faces above non-faces with the same eyes (faces/negatives in turn, resized to each "
           "photo): "
        << Percent(ordered, pairs) << " of " << pairs << " pairs (" << ties << " ties)\n";
    out << "held-out faces per appearance cluster (nearest centre as the metric finds it):";
    for (long c : clusters) out << " " << c;
    out << "\n";
    std::fputs(out.str().c_str(), stdout);
    // The same text, tagged with the command that produced it, goes into the held-out field of all
    // six tables' records.
    if (!recordDir.empty()) {
        for (const char* name : {"FaceCheckMean", "FaceCheckBasis", "FaceLikenessMean", "FaceLikenessBasis",
                                 "FaceLikenessCentres", "FaceLikenessNormalisers"})
            modeltables::SetHeldOut(recordDir, name, out.str() + "(facesubspacetrain --evaluate)");
        std::printf("held-out figures written into the records in %s\n", recordDir.c_str());
    }
    return 0;
}

}  // namespace facesubspace
