// facesubspacetrain: trains the two face subspaces of the face-quality
// library from lfw photos of the MTFL training lines and their mirror images
// (the kit's held-out fifth is skipped), and measures the built-in models on
// the held-out testing lines.
//
//   facesubspacetrain [--data DIR] [--out DIR] [--seed S] [--jobs J]
//   facesubspacetrain --evaluate [--data DIR] [--jobs J] [--record DIR]
//
// Face-check model: principal directions of the face check's own canonical
// faces. Likeness model: principal directions of the likeness metric's crops
// as its embedded face check resamples them, plus 7 appearance clusters of
// the training coefficients (deterministic k-means). Each basis holds the top
// 201 eigenvectors of the sample covariance: orthonormal columns, so that the
// reconstruction mean + B B^T (v - mean) is a projection.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "facequality/models/FaceSubspaces.h"
#include "tools/degrade/CommandLine.h"
#include "tools/degrade/Parallel.h"
#include "tools/facesubspacetrain/FaceSubspaceData.h"
#include "tools/facesubspacetrain/FaceSubspaceEvaluate.h"
#include "tools/modeltables/ModelTables.h"
#include "tools/modeltables/TopEigen.h"
#include "datafolder.h"


namespace {

using facesubspace::Grey;
using facesubspace::Line;
// The layout strings written into the records spell these sizes out as 3900, 201 and 7, so those
// strings must change with them.
constexpr int kN = facesubspace::kPixels;
constexpr int kK = OMRA::kFaceSubspaceCoefficients;
constexpr int kC = OMRA::kFaceLikenessClasses;

struct Options {
    std::string data = datafolder::Default();
    std::string out = std::string(SDK_SOURCE_DIR) + "/facequality/models";
    std::string record;
    // A fixed default seed makes repeated runs choose the same k-means++ starting centres.
    unsigned seed = 20261215;
    int jobs = 4;
    bool evaluate = false;
};

const char kUsage[] =
    "usage: facesubspacetrain [--data DIR] [--out DIR] [--seed S] [--jobs J]\n"
    "       facesubspacetrain --evaluate [--data DIR] [--jobs J] [--record DIR]\n"
    "Trains the face-check and face-likeness subspaces (tables FaceCheck*.bin and\n"
    "FaceLikeness*.bin with their records) from the lfw photos of MTFL training.txt\n"
    "and their mirror images, skipping the held-out fifth; --evaluate measures the\n"
    "built-in models on the held-out testing lines (--record DIR also writes the\n"
    "figures into the records there).\n";

// Training crops of both models: photo and mirror image of each line.
struct Crops {
    // Row s of check, likeness and likenessCrops all come from the same slot, so they always hold
    // equal row counts.
    std::vector<float> check, likeness;  // rows of kN
    std::vector<float> likenessCrops;    // the metric's crops, rows of kN
    int photos = 0;
};

Crops CollectCrops(const std::vector<Line>& lines, int jobs) {
    // Two slots per line (photo, mirror); a slot that cannot be cropped stays
    // empty and is skipped, in line order, so the result is independent of
    // the threads.
    const std::size_t n = lines.size();
    std::vector<std::vector<float>> check(2 * n), likeness(2 * n), raw(2 * n);
    degrade::ForEach(static_cast<int>(n), jobs, [&](int i) {
        Grey g;
        if (!facesubspace::Load(lines[static_cast<std::size_t>(i)].path, g)) return;
        float mirrored[4];
        const Grey m = facesubspace::Mirror(g, lines[static_cast<std::size_t>(i)].eyes, mirrored);
        const Grey* images[2] = {&g, &m};
        const float* eyes[2] = {lines[static_cast<std::size_t>(i)].eyes, mirrored};
        for (int k = 0; k < 2; ++k) {
            std::vector<float> a, b, c;
            const std::size_t slot = 2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k);
            // A slot is filled only when both crops succeed; if the mirror's likeness crop fails,
            // neither of its crops is kept.
            if (facesubspace::FaceCheckCrop(*images[k], eyes[k], a) &&
                facesubspace::LikenessCrop(*images[k], eyes[k], b, &c)) {
                check[slot] = std::move(a);
                likeness[slot] = std::move(b);
                raw[slot] = std::move(c);
            }
        }
    });
    Crops c;
    for (std::size_t s = 0; s < 2 * n; ++s) {
        // Testing check alone is enough because all three arrays are filled together or not at
        // all.
        if (check[s].empty()) continue;
        c.check.insert(c.check.end(), check[s].begin(), check[s].end());
        c.likeness.insert(c.likeness.end(), likeness[s].begin(), likeness[s].end());
        c.likenessCrops.insert(c.likenessCrops.end(), raw[s].begin(), raw[s].end());
    }
    // photos counts lines with at least one kept slot, so a line whose photo fails but whose
    // mirror succeeds still counts once.
    for (std::size_t i = 0; i < n; ++i) c.photos += !check[2 * i].empty() || !check[2 * i + 1].empty();
    return c;
}

struct Model {
    std::vector<float> mean;   // kN
    std::vector<float> basis;  // kN x kK, pixel-major
    std::vector<double> eigenvalues;
    double totalVariance = 0;
};

// Sum of a[i] b[i] in a fixed order (four running sums, then combined).
double Dot(const double* a, const double* b, int n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

Model Fit(const std::vector<float>& rows, int jobs) {
    // Both the mean and the covariance divide by the sample count n, not n - 1.
    const int n = static_cast<int>(rows.size() / kN);
    Model m;
    std::vector<double> mean(kN, 0.0);
    for (int s = 0; s < n; ++s)
        for (int i = 0; i < kN; ++i) mean[static_cast<std::size_t>(i)] += rows[static_cast<std::size_t>(s) * kN + i];
    for (double& v : mean) v /= n;
    m.mean.assign(mean.begin(), mean.end());

    // Centred data, pixel-major (row i: pixel i over all samples).
    std::vector<double> xt(static_cast<std::size_t>(kN) * n);
    for (int s = 0; s < n; ++s)
        for (int i = 0; i < kN; ++i)
            xt[static_cast<std::size_t>(i) * n + s] = rows[static_cast<std::size_t>(s) * kN + i] - mean[static_cast<std::size_t>(i)];
    std::vector<double> cov(static_cast<std::size_t>(kN) * kN);
    // Worker i fills row i from the diagonal on and mirrors it into column i. Two workers never
    // write the same entry, because (i, j) and (j, i) coincide only on the diagonal.
    degrade::ForEach(kN, jobs, [&](int i) {
        for (int j = i; j < kN; ++j) {
            const double v = Dot(&xt[static_cast<std::size_t>(i) * n], &xt[static_cast<std::size_t>(j) * n], n) / n;
            cov[static_cast<std::size_t>(i) * kN + j] = v;
            cov[static_cast<std::size_t>(j) * kN + i] = v;
        }
    });
    // The trace equals the sum of all kN eigenvalues, so Spectrum can state the share kept by the
    // top kK.
    for (int i = 0; i < kN; ++i) m.totalVariance += cov[static_cast<std::size_t>(i) * kN + i];

    std::vector<double> vectors;
    // The eigenvectors are narrowed from double to float as they are copied into the basis.
    modeltables::TopEigen(cov, kN, kK, vectors, m.eigenvalues);
    m.basis.assign(vectors.begin(), vectors.end());
    return m;
}

// Computes B^T (v - mean), accumulated in double, reading row i of the pixel-major basis for pixel
// i.
std::vector<double> Coefficients(const Model& m, const float* v) {
    std::vector<double> c(kK, 0.0);
    for (int i = 0; i < kN; ++i) {
        const double d = static_cast<double>(v[i]) - m.mean[static_cast<std::size_t>(i)];
        const float* b = &m.basis[static_cast<std::size_t>(i) * kK];
        for (int k = 0; k < kK; ++k) c[static_cast<std::size_t>(k)] += d * b[k];
    }
    return c;
}

struct Clusters {
    std::vector<double> centres;  // kC x kK, centre-major
    std::vector<int> sizes;
    int iterations = 0;
};

// Uniform in [0, 1) from the generator's raw output, the same on every
// standard library.
double Uniform(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

// k-means (squared Euclidean distance) with k-means++ seeding from `seed`;
// ties go to the lower index; stops when no assignment changes (at most 200
// rounds).
Clusters KMeans(const std::vector<std::vector<double>>& x, unsigned seed) {
    const std::size_t n = x.size();
    const auto dist2 = [](const std::vector<double>& a, const double* b) {
        double s = 0;
        for (int k = 0; k < kK; ++k) s += (a[static_cast<std::size_t>(k)] - b[k]) * (a[static_cast<std::size_t>(k)] - b[k]);
        return s;
    };
    std::mt19937 rng(seed);
    Clusters c;
    c.centres.assign(static_cast<std::size_t>(kC) * kK, 0.0);
    // The first centre is a uniformly drawn sample; a draw of 0.5 with n = 1000 picks sample 500.
    std::size_t first = static_cast<std::size_t>(Uniform(rng) * static_cast<double>(n));
    std::copy(x[first].begin(), x[first].end(), c.centres.begin());
    // nearest holds each sample's squared distance to its closest centre so far. Only the newest
    // centre is checked each round, which keeps this incremental.
    std::vector<double> nearest(n, 1e300);
    for (int j = 1; j < kC; ++j) {
        double total = 0;
        for (std::size_t s = 0; s < n; ++s) {
            nearest[s] = std::min(nearest[s], dist2(x[s], &c.centres[static_cast<std::size_t>(j - 1) * kK]));
            total += nearest[s];
        }
        // A sample is picked with probability proportional to nearest by walking the running sum
        // until the target goes negative. With nearest {0, 1, 3}, total 4 and a draw of 0.5, the
        // target 2 becomes 2, 1, -2, so sample 2 is picked. Samples already chosen have distance 0
        // and cannot be picked.
        double target = Uniform(rng) * total;
        // Falls back to the last sample if rounding leaves the target at or above zero after the
        // walk.
        std::size_t pick = n - 1;
        for (std::size_t s = 0; s < n; ++s) {
            target -= nearest[s];
            if (target < 0) {
                pick = s;
                break;
            }
        }
        std::copy(x[pick].begin(), x[pick].end(), c.centres.begin() + static_cast<std::ptrdiff_t>(j) * kK);
    }
    std::vector<int> assign(n, -1);
    // assign starts at -1, so the first round always counts as changed and at least two rounds
    // run.
    for (c.iterations = 1; c.iterations <= 200; ++c.iterations) {
        bool changed = false;
        for (std::size_t s = 0; s < n; ++s) {
            int best = 0;
            double bestD = dist2(x[s], &c.centres[0]);
            for (int j = 1; j < kC; ++j) {
                const double d = dist2(x[s], &c.centres[static_cast<std::size_t>(j) * kK]);
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            changed = changed || assign[s] != best;
            assign[s] = best;
        }
        std::vector<double> sum(static_cast<std::size_t>(kC) * kK, 0.0);
        c.sizes.assign(kC, 0);
        for (std::size_t s = 0; s < n; ++s) {
            ++c.sizes[static_cast<std::size_t>(assign[s])];
            for (int k = 0; k < kK; ++k) sum[static_cast<std::size_t>(assign[s]) * kK + k] += x[s][static_cast<std::size_t>(k)];
        }
        // A cluster left with no samples keeps its previous centre instead of dividing by zero.
        for (int j = 0; j < kC; ++j)
            if (c.sizes[static_cast<std::size_t>(j)] > 0)
                for (int k = 0; k < kK; ++k)
                    c.centres[static_cast<std::size_t>(j) * kK + k] =
                        sum[static_cast<std::size_t>(j) * kK + k] / c.sizes[static_cast<std::size_t>(j)];
        // The stop test comes after the update, so the returned centres are the means of the final
        // assignment and sizes match it.
        if (!changed) break;
    }
    return c;
}

std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Shows kept over the covariance trace; eigenvalues summing to 90 of a trace of 100 print 90.00 %.
// It reads the first five eigenvalues, so kK must be at least 5.
std::string Spectrum(const Model& m) {
    double kept = 0;
    for (double e : m.eigenvalues) kept += e;
    std::ostringstream s;
    s << "top " << kK << " principal directions keep " << Fixed(100.0 * kept / m.totalVariance, 2)
      << " % of the training variance; first eigenvalues";
    for (int k = 0; k < 5; ++k) s << " " << Fixed(m.eigenvalues[static_cast<std::size_t>(k)], 1);
    return s.str();
}

// Steps run in order: crops, both fits, coefficients of the raw crops under the fitted likeness
// model, k-means, then six tables written to opt.out.
int Train(const Options& opt) {
    const std::vector<Line> lines = facesubspace::TrainingLines(opt.data);
    if (lines.empty()) {
        std::fprintf(stderr, "no training lines under %s\n", opt.data.c_str());
        return 1;
    }
    std::fprintf(stderr, "cropping %zu photos and their mirror images...\n", lines.size());
    const Crops crops = CollectCrops(lines, opt.jobs);
    const int samples = static_cast<int>(crops.check.size() / kN);
    std::fprintf(stderr, "%d crops; fitting the face-check model...\n", samples);
    const Model check = Fit(crops.check, opt.jobs);
    std::fprintf(stderr, "fitting the likeness model...\n");
    const Model likeness = Fit(crops.likeness, opt.jobs);

    std::vector<std::vector<double>> coefficients(static_cast<std::size_t>(samples));
    degrade::ForEach(samples, opt.jobs, [&](int s) {
        // Coefficients come from the raw 60 x 65 crops, not the canonical crops the likeness model
        // was fitted on, matching how Cluster projects at evaluation.
        coefficients[static_cast<std::size_t>(s)] = Coefficients(likeness, &crops.likenessCrops[static_cast<std::size_t>(s) * kN]);
    });
    const Clusters clusters = KMeans(coefficients, opt.seed);
    // The centres are transposed to coordinate-major, so coordinate k of centre j is at k*kC + j,
    // the layout Cluster reads.
    std::vector<float> centres(static_cast<std::size_t>(kK) * kC), normalisers(kC);
    for (int j = 0; j < kC; ++j) {
        double len2 = 0;
        for (int k = 0; k < kK; ++k) {
            const double v = clusters.centres[static_cast<std::size_t>(j) * kK + k];
            centres[static_cast<std::size_t>(k) * kC + j] = static_cast<float>(v);
            // The squared length is taken from the float-rounded coordinates, so the normaliser
            // matches the centres as stored rather than their double values.
            len2 += static_cast<double>(static_cast<float>(v)) * static_cast<float>(v);
        }
        normalisers[static_cast<std::size_t>(j)] = static_cast<float>(len2);
    }

    modeltables::Record r;
    r.command = "facesubspacetrain (from the project root; --data DIR for another data folder, --seed S)";
    r.inputs = "faces/mtfl/training.txt: the lfw_5590 lines except every fifth (the 5th, 10th, ...), which is held "
               "out and never read: " +
               std::to_string(lines.size()) + " lines, " + std::to_string(crops.photos) +
               " photos cropped, each with its mirror image: " + std::to_string(samples) + " crops";
    r.heldOut = "(facesubspacetrain --evaluate --record facequality/models)";
    const std::string basisLayout = "float32 little-endian, 3900 x 201 pixel-major: the 201 weights of pixel 0 of "
                                    "the 60 x 65 face (row order), then of pixel 1, ...; orthonormal columns";
    const std::string meanLayout = "float32 little-endian, 3900: one per pixel of the 60 x 65 face in row order";

    r.seed = "none (no random draws)";
    // r is reused: each WriteTable takes whatever fields are set at that moment, so layout, more
    // and seed are reassigned before the tables they describe.
    r.more = {{"crop", "the face check's canonical face: makeCanonicalImageT of the photo's grey (luma) image into "
                       "60 x 65 floats, first eye (15, 15), eyes 30 apart, eyes truncated to int"},
              {"basis", Spectrum(check)}};
    r.layout = meanLayout;
    modeltables::WriteTable(opt.out, "FaceCheckMean", modeltables::FloatBytes(check.mean), r);
    r.layout = basisLayout;
    modeltables::WriteTable(opt.out, "FaceCheckBasis", modeltables::FloatBytes(check.basis), r);

    r.more = {{"crop", "the likeness metric's crop: WarpToCanonicalFaceGrey of the grey (luma) image into its 60 x "
                       "65 frame (eyes (15, 15) and (44, 15)), then makeCanonicalImageT of that crop into 60 x 65 "
                       "floats, first eye (15, 15), eyes 30 apart, from the eyes (15, 15) and (44, 15)"},
              {"basis", Spectrum(likeness)}};
    r.layout = meanLayout;
    modeltables::WriteTable(opt.out, "FaceLikenessMean", modeltables::FloatBytes(likeness.mean), r);
    r.layout = basisLayout;
    modeltables::WriteTable(opt.out, "FaceLikenessBasis", modeltables::FloatBytes(likeness.basis), r);

    std::ostringstream sizes;
    for (int j = 0; j < kC; ++j) sizes << (j ? ", " : "") << clusters.sizes[static_cast<std::size_t>(j)];
    // The seed field changes only here, because k-means++ seeding is the only random draw.
    r.seed = std::to_string(opt.seed) + " (k-means++ seeding, std::mt19937)";
    r.more = {{"clusters", "k-means (k = 7, squared Euclidean distance, ties to the lower index) of the " +
                               std::to_string(samples) +
                               " training crops' coefficients in the likeness model (each crop projected as the metric's class measure projects it: the 60 x 65 crop itself minus the mean); unsupervised appearance clusters, no "
                               "labels; " +
                               std::to_string(clusters.iterations) + " rounds; sizes " + sizes.str()},
              {"normalisers", "normaliser j = |centre j|^2 (single precision centres)"}};
    r.layout = "float32 little-endian, 201 x 7 coordinate-major: coordinate k of the 7 centres in row k";
    modeltables::WriteTable(opt.out, "FaceLikenessCentres", modeltables::FloatBytes(centres), r);
    r.layout = "float32 little-endian, 7: one per centre";
    modeltables::WriteTable(opt.out, "FaceLikenessNormalisers", modeltables::FloatBytes(normalisers), r);
    std::cout << "wrote FaceCheckMean, FaceCheckBasis, FaceLikenessMean, FaceLikenessBasis, FaceLikenessCentres, "
                 "FaceLikenessNormalisers (.bin and .bin.txt) to "
              << opt.out << "\n"
              << "face check: " << Spectrum(check) << "\nlikeness: " << Spectrum(likeness) << "\ncluster sizes "
              << sizes.str() << "\n";
    return 0;
}

}  // namespace

// Options are read left to right, and a repeated option overrides the earlier one; --help returns
// at once and ignores the rest.
int Run(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option with no value after it prints usage and exits with 2 from inside the loop.
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--data") {
            opt.data = next();
        } else if (a == "--out") {
            opt.out = next();
        } else if (a == "--seed") {
            // --seed and --jobs are read through degrade::OptionWhole with the bounds given here;
            // jobs must lie between 1 and 1000.
            opt.seed = static_cast<unsigned>(degrade::OptionWhole(argc, argv, i, kUsage, 0, UINT_MAX));
        } else if (a == "--jobs") {
            opt.jobs = static_cast<int>(degrade::OptionWhole(argc, argv, i, kUsage, 1, 1000));
        } else if (a == "--evaluate") {
            opt.evaluate = true;
        } else if (a == "--record") {
            opt.record = next();
        } else {
            // An unknown argument prints usage and returns 2 before any data is checked.
            std::cerr << kUsage;
            return 2;
        }
    }
    // Training reads the training lines alone; the evaluation the testing
    // lines and non-faces.
    if (!datafolder::Holds("facesubspacetrain", opt.data,
                           opt.evaluate ? datafolder::Parts({datafolder::part::kTesting, datafolder::part::kNegatives})
                                        : datafolder::part::kTraining))
        return 1;
    // Evaluation uses only data, jobs and record; training ignores record.
    if (opt.evaluate) return facesubspace::Evaluate(opt.data, opt.jobs, opt.record);
    return Train(opt);
}

// A file the run cannot read or write ends it with its message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("facesubspacetrain", Run, argc, argv); }
