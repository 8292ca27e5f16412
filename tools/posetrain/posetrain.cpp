// Trains and measures the head-pose model of the face-quality library.
//
//   posetrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]
//     Takes the frontal photos (head pose 3) of the lfw lines of
//     faces/mtfl/training.txt, leaving out every fifth lfw line (held out),
//     N of them chosen by the seed when N is given (all by default); places
//     the CandideX mesh on each by its eyes, renders the face at the 88 grid
//     poses over the photo's own background, and turns every render into the
//     pose metric's 4480-byte feature vector with the library's own code.
//     Model: mean of all vectors; basis = the top 64 principal directions
//     of the 88 pose means (orthonormal, each signed so that its largest
//     component is positive): directions along which poses differ, rather
//     than faces;
//     manifold point n = mean coefficients of the renders at grid pose n,
//     projected through the library's projection. Writes PoseMean.bin,
//     PoseBasis.bin and PoseManifold.bin with their records to DIR
//     (facequality/models by default). The same seed gives the same bytes.
//   posetrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]
//     Measures the model built into the library on held-out data: renders of
//     the frontal photos of faces/mtfl/testing.txt at the 88 poses (share
//     whose nearest point lies within one grid step in yaw and pitch, share
//     of frontal renders whose nearest point is 38), and the head-pose score
//     (public metric 3, 0x400) of frontal against profile photos of the
//     testing lines and of UMIST sweeps. --record writes the figures into the
//     tables' records in DIR.
//   posetrain --show IMAGE x1 y1 x2 y2
//     The pose metric on one photo: nearest manifold point, yaw and pitch
//     steps, roll and the four sub-scores.
//   posetrain --poses IMAGE x1 y1 x2 y2 OUT.png
//     Writes the 40 x 56 faces the metric sees of the photo turned to the 88
//     grid poses, as an 11 x 8 grid (yaw across, pitch down).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facequality/models/PoseModel.h"
#include "facequality/quality/TQualityPose.h"
#include "facequality/toolkit/Subspace.h"
#include "imageio/imageio.h"
#include "tools/modeltables/ModelTables.h"
#include "tools/modeltables/TopEigen.h"
#include "tools/posetrain/PoseRanking.h"
#include "tools/posetrain/PoseRender.h"
#include "tools/degrade/CommandLine.h"
#include "numbers.h"
#include "datafolder.h"


namespace {

using posetrain::GreyImage;
using posetrain::PhotoLine;

constexpr int kN = OMRA::kPoseFeatureLength;
constexpr int kK = OMRA::kPoseCoefficients;
constexpr int kP = OMRA::kPosePoints;

struct Options {
    std::string data = datafolder::Default();
    std::string out = std::string(SDK_SOURCE_DIR) + "/facequality/models";
    std::string record;
    int photos = 0;
    unsigned seed = 20260301;
    int jobs = 4;
    bool verbose = false;
    std::string command;
};

int Usage(std::FILE* to, int code) {
    std::fprintf(to,
                 "usage: posetrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]\n"
                 "       posetrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]\n"
                 "       posetrain --show IMAGE x1 y1 x2 y2\n"
                 "       posetrain --poses IMAGE x1 y1 x2 y2 OUT.png\n");
    return code;
}

// The metric's feature vector of a grey image with its eyes; false when the
// metric cannot place its face frame.
bool FeatureOf(const GreyImage& img, const float eyes[4], std::uint8_t* out) {
    OMRA::TQualityPose metric;
    metric.SetImage(const_cast<std::uint8_t*>(img.pixels.data()), img.width, img.height, 1);
    metric.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    if (metric.CheckEyes() == 0 || !metric.MakeFeatureImage()) return false;
    std::copy(metric.feature.data, metric.feature.data + kN, out);
    return true;
}

bool LoadGrey(const std::string& path, GreyImage& grey) {
    try {
        const imageio::Image img = imageio::read(path);
        grey = posetrain::GreyOf(img.pixels.data(), img.width, img.height, img.channels);
        return true;
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// ---- training -------------------------------------------------------------

std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

int Train(const Options& opt) {
    std::vector<PhotoLine> all = posetrain::TrainingPhotos(opt.data);
    if (all.empty()) {
        std::fprintf(stderr, "no training photos under %s\n", opt.data.c_str());
        return 1;
    }
    std::vector<PhotoLine> photos = all;
    if (opt.photos > 0 && opt.photos < static_cast<int>(all.size())) {
        // A seeded Fisher-Yates draw (mt19937 is the same everywhere), kept in
        // file order.
        std::vector<int> order(all.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::mt19937 rng(opt.seed);
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            const std::size_t j = rng() % (i + 1);
            std::swap(order[i], order[j]);
        }
        order.resize(static_cast<std::size_t>(opt.photos));
        std::sort(order.begin(), order.end());
        photos.clear();
        for (int i : order) photos.push_back(all[static_cast<std::size_t>(i)]);
    }
    const int nPhotos = static_cast<int>(photos.size());
    std::fprintf(stderr, "rendering %d photos at %d poses\n", nPhotos, kP);
    std::vector<std::uint8_t> vectors(static_cast<std::size_t>(nPhotos) * kP * kN);
    std::vector<char> usable(static_cast<std::size_t>(nPhotos), 0);
    std::atomic<int> done{0};
    posetrain::ForEachOf(nPhotos, opt.jobs, [&](int p) {
        GreyImage grey;
        const PhotoLine& photo = photos[static_cast<std::size_t>(p)];
        if (!LoadGrey(photo.path, grey)) return;
        const posetrain::FacePoser poser(grey, photo.eyes);
        if (!poser.ok()) return;
        for (int n = 0; n < kP; ++n) {
            const posetrain::PosedFace posed = poser.Pose(posetrain::GridYaw(n), posetrain::GridPitch(n));
            std::uint8_t* out = vectors.data() + (static_cast<std::size_t>(p) * kP + static_cast<std::size_t>(n)) * kN;
            if (!FeatureOf(posed.image, posed.eyes, out)) return;
        }
        usable[static_cast<std::size_t>(p)] = 1;
        const int d = ++done;
        if (d % 200 == 0) std::fprintf(stderr, "  %d photos\n", d);
    });
    // Keep the usable photos' vectors, in photo order.
    std::size_t kept = 0;
    for (int p = 0; p < nPhotos; ++p) {
        if (!usable[static_cast<std::size_t>(p)]) continue;
        if (kept != static_cast<std::size_t>(p))
            std::memmove(vectors.data() + kept * kP * kN, vectors.data() + static_cast<std::size_t>(p) * kP * kN,
                         static_cast<std::size_t>(kP) * kN);
        ++kept;
    }
    const std::size_t rows = kept * kP;
    std::fprintf(stderr, "%zu photos usable, %zu vectors; moments\n", kept, rows);
    if (kept == 0) return 1;

    // Pose means (every photo contributes one render to each) and their
    // scatter about the overall mean.
    std::vector<double> poseMean(static_cast<std::size_t>(kP) * kN, 0.0), mean(kN, 0.0);
    for (int n = 0; n < kP; ++n) {
        std::vector<std::int64_t> sum(kN, 0);
        for (std::size_t p = 0; p < kept; ++p) {
            const std::uint8_t* x = vectors.data() + (p * kP + static_cast<std::size_t>(n)) * kN;
            for (int i = 0; i < kN; ++i) sum[static_cast<std::size_t>(i)] += x[i];
        }
        for (int i = 0; i < kN; ++i) {
            const double m = static_cast<double>(sum[static_cast<std::size_t>(i)]) / static_cast<double>(kept);
            poseMean[static_cast<std::size_t>(n) * kN + static_cast<std::size_t>(i)] = m;
            mean[static_cast<std::size_t>(i)] += m / kP;
        }
    }
    for (int n = 0; n < kP; ++n)
        for (int i = 0; i < kN; ++i) poseMean[static_cast<std::size_t>(n) * kN + static_cast<std::size_t>(i)] -= mean[static_cast<std::size_t>(i)];
    // The principal directions of the pose means are the eigenvectors of
    // their scatter sum_n (m_n - mean)(m_n - mean)^T; with only 88 means they
    // come from the 88 x 88 Gram matrix G = M^T M: u = M v / |M v|.
    std::vector<double> G(static_cast<std::size_t>(kP) * kP);
    double trace = 0;
    for (int a = 0; a < kP; ++a)
        for (int b = a; b < kP; ++b) {
            double d = 0;
            const double* ma = poseMean.data() + static_cast<std::size_t>(a) * kN;
            const double* mb = poseMean.data() + static_cast<std::size_t>(b) * kN;
            for (int i = 0; i < kN; ++i) d += ma[i] * mb[i];
            G[static_cast<std::size_t>(a) * kP + b] = G[static_cast<std::size_t>(b) * kP + a] = d;
            if (a == b) trace += d;
        }
    std::fprintf(stderr, "eigen-decomposition\n");
    std::vector<double> gramVectors, eigenvalues;
    modeltables::TopEigen(G, kP, kK, gramVectors, eigenvalues);
    double kept64 = 0;
    for (double v : eigenvalues) kept64 += v;
    std::vector<double> basisD(static_cast<std::size_t>(kN) * kK, 0.0);
    for (int k = 0; k < kK; ++k) {
        double norm = 0;
        for (int i = 0; i < kN; ++i) {
            double u = 0;
            for (int n = 0; n < kP; ++n)
                u += poseMean[static_cast<std::size_t>(n) * kN + static_cast<std::size_t>(i)] * gramVectors[static_cast<std::size_t>(n) * kK + static_cast<std::size_t>(k)];
            basisD[static_cast<std::size_t>(i) * kK + static_cast<std::size_t>(k)] = u;
            norm += u * u;
        }
        norm = std::sqrt(norm);
        int big = 0;
        for (int i = 1; i < kN; ++i)
            if (std::fabs(basisD[static_cast<std::size_t>(i) * kK + static_cast<std::size_t>(k)]) > std::fabs(basisD[static_cast<std::size_t>(big) * kK + static_cast<std::size_t>(k)])) big = i;
        const double f = (basisD[static_cast<std::size_t>(big) * kK + static_cast<std::size_t>(k)] < 0 ? -1.0 : 1.0) / norm;
        for (int i = 0; i < kN; ++i) basisD[static_cast<std::size_t>(i) * kK + static_cast<std::size_t>(k)] *= f;
    }

    std::vector<float> meanTable(kN), basisTable(static_cast<std::size_t>(kN) * kK), manifold(static_cast<std::size_t>(kK) * kP);
    for (int i = 0; i < kN; ++i) meanTable[static_cast<std::size_t>(i)] = static_cast<float>(mean[static_cast<std::size_t>(i)]);
    for (std::size_t i = 0; i < basisTable.size(); ++i) basisTable[i] = static_cast<float>(basisD[i]);

    // Manifold points: mean coefficients per grid pose, projected exactly as
    // the metric projects (single precision, the float tables).
    std::vector<float> coeffs(rows * kK);
    {
        posetrain::ForEachOf(static_cast<int>(kept), opt.jobs, [&](int p) {
            OMRA::TPoseSubspace<0, kN, kK, float> model;
            for (int n = 0; n < kP; ++n) {
                const std::size_t r = static_cast<std::size_t>(p) * kP + static_cast<std::size_t>(n);
                OMRA::Project(model, vectors.data() + r * kN, meanTable.data(), basisTable.data());
                std::copy(model.coefficients.data, model.coefficients.data + kK, coeffs.data() + r * kK);
            }
        });
        for (int n = 0; n < kP; ++n)
            for (int k = 0; k < kK; ++k) {
                double s = 0;
                for (std::size_t p = 0; p < kept; ++p) s += coeffs[(p * kP + static_cast<std::size_t>(n)) * kK + static_cast<std::size_t>(k)];
                manifold[static_cast<std::size_t>(k) * kP + static_cast<std::size_t>(n)] = static_cast<float>(s / static_cast<double>(kept));
            }
    }

    std::ostringstream inputs, eig;
    inputs << "faces/mtfl/training.txt: lfw_5590 lines with head pose 3 (frontal); every fifth lfw line (the 5th, "
              "10th, ...) is held out and never read\n"
           << kept << " photos used (" << nPhotos << " drawn of " << all.size() << " available), each rendered at the "
           << kP << " grid poses: " << rows << " feature vectors";
    eig << "top 64 principal directions of the 88 pose means keep " << Fixed(100.0 * kept64 / trace, 2)
        << " % of their scatter; first eigenvalues (scatter of the 88 means)";
    for (int j = 0; j < 5; ++j) eig << " " << Fixed(eigenvalues[static_cast<std::size_t>(j)], 1);
    const std::string grid =
        "point n = yaw column n % 11, pitch row n / 11; yaw = 8 degrees x (column - 5), pitch = 8 degrees x (row - 3)\n"
        "signs: a positive yaw is the renderer's positive rotation about the mesh's vertical axis, a positive pitch its "
        "positive rotation about the horizontal axis; the metric scores only |step|, so only their consistency matters";
    const std::string renders =
        "CandideX placed by the eyes, software renderer at (pitch, yaw, photo roll), face composited over the photo's "
        "own grey (full-range BT.601) pixels, the renderer's eye landmarks as the eyes";
    modeltables::Record base;
    base.command = opt.command;
    base.seed = std::to_string(opt.seed) + (opt.photos > 0 ? " (draws the photos)" : " (all photos used; not drawn)");
    base.inputs = inputs.str();
    base.heldOut = "not yet measured: posetrain --evaluate --record DIR";
    base.more = {{"renders", renders}, {"grid", grid}};
    modeltables::Record r = base;
    r.layout = "float32 little-endian, 4480: mean of the feature vectors";
    modeltables::WriteTable(opt.out, "PoseMean", modeltables::FloatBytes(meanTable), r);
    r = base;
    r.layout = "float32 little-endian, 4480 x 64 element-major: the 64 weights of feature element 0, then of element 1, ...";
    r.more.push_back({"basis", eig.str() + "\northonormal principal directions of the 88 pose means (each signed so that its largest-magnitude component is positive)"});
    modeltables::WriteTable(opt.out, "PoseBasis", modeltables::FloatBytes(basisTable), r);
    r = base;
    r.layout = "float32 little-endian, 64 x 88 coordinate-major: row k holds coefficient k of the 88 manifold points";
    r.more.push_back({"points", "point n = mean coefficients of the renders at grid pose n"});
    modeltables::WriteTable(opt.out, "PoseManifold", modeltables::FloatBytes(manifold), r);
    std::printf("wrote PoseMean.bin, PoseBasis.bin, PoseManifold.bin to %s\n", opt.out.c_str());
    return 0;
}

// ---- evaluation -----------------------------------------------------------

// Nearest manifold point of a grey image with its eyes; -1 when none.
int NearestPoint(const GreyImage& img, const float eyes[4]) {
    OMRA::TQualityPose metric;
    metric.SetImage(const_cast<std::uint8_t*>(img.pixels.data()), img.width, img.height, 1);
    metric.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    metric.flags = OMRA::TQualityPose::kYaw | OMRA::TQualityPose::kPitch;
    if (metric.Compute(1) < 0.0f) return -1;
    return metric.manifold.nearest;
}

int Evaluate(const Options& opt) {
    if (!OMRA::PoseModelTablesComplete()) {
        std::fprintf(stderr, "the library's pose tables are incomplete\n");
        return 1;
    }
    std::vector<PhotoLine> photos = posetrain::TestingPhotos(opt.data, {3});
    if (opt.photos > 0 && opt.photos < static_cast<int>(photos.size())) photos.resize(static_cast<std::size_t>(opt.photos));
    const int n = static_cast<int>(photos.size());
    std::vector<int> near(static_cast<std::size_t>(n), 0), total(static_cast<std::size_t>(n), 0),
        frontal(static_cast<std::size_t>(n), -1);
    posetrain::ForEachOf(n, opt.jobs, [&](int p) {
        GreyImage grey;
        if (!LoadGrey(photos[static_cast<std::size_t>(p)].path, grey)) return;
        const posetrain::FacePoser poser(grey, photos[static_cast<std::size_t>(p)].eyes);
        if (!poser.ok()) return;
        for (int g = 0; g < kP; ++g) {
            const posetrain::PosedFace posed = poser.Pose(posetrain::GridYaw(g), posetrain::GridPitch(g));
            const int got = NearestPoint(posed.image, posed.eyes);
            ++total[static_cast<std::size_t>(p)];
            if (got >= 0 && std::abs(got % 11 - g % 11) <= 1 && std::abs(got / 11 - g / 11) <= 1)
                ++near[static_cast<std::size_t>(p)];
            if (g == OMRA::kPoseFrontalPoint) frontal[static_cast<std::size_t>(p)] = got;
            if (opt.verbose) std::fprintf(stderr, "%s pose %d nearest %d\n", photos[static_cast<std::size_t>(p)].path.c_str(), g, got);
        }
    });
    long nearSum = 0, totalSum = 0, frontalRenders = 0, frontalAt38 = 0;
    for (int p = 0; p < n; ++p) {
        nearSum += near[static_cast<std::size_t>(p)];
        totalSum += total[static_cast<std::size_t>(p)];
        if (total[static_cast<std::size_t>(p)] == 0) continue;
        ++frontalRenders;
        if (frontal[static_cast<std::size_t>(p)] == OMRA::kPoseFrontalPoint) ++frontalAt38;
    }
    if (!datafolder::Yields("posetrain", totalSum, "renders of frontal testing photos")) return 1;
    std::ostringstream fig;
    fig << "renders of " << frontalRenders << " frontal photos of faces/mtfl/testing.txt at the 88 poses: "
        << Fixed(totalSum > 0 ? 100.0 * nearSum / totalSum : 0.0, 2) << " % within one grid step in yaw and pitch ("
        << totalSum << " renders); " << Fixed(frontalRenders > 0 ? 100.0 * frontalAt38 / frontalRenders : 0.0, 2)
        << " % of frontal renders nearest to point 38";
    std::printf("%s\n", fig.str().c_str());
    std::fflush(stdout);
    if (opt.photos <= 0) {
        const std::vector<posetrain::RankFigure> figures = posetrain::HeadPoseRanks(opt.data, opt.jobs);
        for (const posetrain::RankFigure& f : figures)
            if (!datafolder::Yields("posetrain", f.pairs, "pairs for " + f.name)) return 1;
        for (const posetrain::RankFigure& f : figures) {
            std::printf("%s\n", f.Line().c_str());
            fig << "\n" << f.Line();
        }
    }
    if (!opt.record.empty()) {
        const std::string text = fig.str() + "\n(posetrain --evaluate)";
        for (const char* name : {"PoseMean", "PoseBasis", "PoseManifold"}) modeltables::SetHeldOut(opt.record, name, text);
        std::printf("figures written into the records in %s\n", opt.record.c_str());
    }
    return 0;
}

// ---- one photo ------------------------------------------------------------

bool ParseEyes(char** argv, float eyes[4]) {
    for (int i = 0; i < 4; ++i)
        if (!numbers::Coordinate(argv[i], eyes[i]) || !std::isfinite(eyes[i])) return false;
    return true;
}

int Show(const std::string& path, const float eyes[4]) {
    imageio::Image img;
    try {
        img = imageio::read(path);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    OMRA::TQualityPose metric;
    metric.SetImage(img.pixels.data(), img.width, img.height, img.channels);
    metric.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    metric.flags = 15;
    const float score = metric.Compute(1);
    const int nearest = metric.manifold.nearest;
    std::printf("nearest manifold point %d (yaw column %d, pitch row %d)\n", nearest, nearest >= 0 ? nearest % 11 : -1,
                nearest >= 0 ? nearest / 11 : -1);
    std::printf("yaw step %g, pitch step %g (8 degrees per step), roll %.2f degrees\n", metric.yawStep,
                metric.pitchStep, metric.rollAngle);
    std::printf("subspace value %.4f\n", metric.subspaceValue);
    std::printf("sub-scores: subspace %.4f, yaw %.4f, pitch %.4f, roll %.4f; score %.4f\n", metric.subScores[0],
                metric.subScores[1], metric.subScores[2], metric.subScores[3], score);
    return 0;
}

int Poses(const std::string& path, const float eyes[4], const std::string& out) {
    GreyImage grey;
    if (!LoadGrey(path, grey)) return 1;
    const posetrain::FacePoser poser(grey, eyes);
    if (!poser.ok()) return 1;
    const int W = OMRA::TQualityPose::kFaceWidth, H = OMRA::TQualityPose::kFaceHeight;
    imageio::Image grid;
    grid.width = 11 * W;
    grid.height = 8 * H;
    grid.channels = 1;
    grid.pixels.assign(static_cast<std::size_t>(grid.width) * grid.height, 0);
    for (int n = 0; n < kP; ++n) {
        const posetrain::PosedFace posed = poser.Pose(posetrain::GridYaw(n), posetrain::GridPitch(n));
        OMRA::TQualityPose metric;
        metric.SetImage(const_cast<std::uint8_t*>(posed.image.pixels.data()), posed.image.width, posed.image.height, 1);
        metric.SetEyes(posed.eyes[0], posed.eyes[1], posed.eyes[2], posed.eyes[3]);
        if (metric.CheckEyes() == 0 || !metric.MakeFeatureImage()) continue;
        for (int y = 0; y < H; ++y)
            std::copy(metric.canonicalGrey.PixelAt(0, y), metric.canonicalGrey.PixelAt(0, y) + W,
                      grid.row((n / 11) * H + y) + (n % 11) * W);
    }
    imageio::writePng(out, grid);
    std::printf("wrote %s\n", out.c_str());
    return 0;
}

}  // namespace

int Run(int argc, char** argv) {
    Options opt;
    opt.command = "posetrain";
    bool evaluate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") return Usage(stdout, 0);
        if ((a == "--show" && i + 6 == argc) || (a == "--poses" && i + 7 == argc)) {
            float eyes[4];
            if (!ParseEyes(argv + i + 2, eyes)) return Usage(stderr, 2);
            return a == "--show" ? Show(argv[i + 1], eyes) : Poses(argv[i + 1], eyes, argv[i + 6]);
        }
        if (a == "--evaluate") {
            evaluate = true;
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--data" && i + 1 < argc) {
            opt.data = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            opt.out = argv[++i];
        } else if (a == "--record" && i + 1 < argc) {
            opt.record = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            int s = 0;
            if (!degrade::ParseCount(argv[++i], s)) return Usage(stderr, 2);
            opt.seed = static_cast<unsigned>(s);
            opt.command += " --seed " + std::to_string(s);
        } else if ((a == "--photos" || a == "--jobs") && i + 1 < argc) {
            int& v = a == "--photos" ? opt.photos : opt.jobs;
            if (!degrade::ParseCount(argv[++i], v)) return Usage(stderr, 2);
            if (a == "--photos") opt.command += " --photos " + std::to_string(v);
        } else {
            return Usage(stderr, 2);
        }
    }
    if (opt.jobs < 1) opt.jobs = 1;
    // Training reads the frontal training lines; the evaluation the testing
    // lines and, over all of them, the UMIST sweeps.
    const std::vector<std::string> parts =
        !evaluate ? datafolder::part::kTraining
                  : datafolder::Parts({datafolder::part::kTesting,
                                       opt.photos <= 0 ? datafolder::part::kUmist : std::vector<std::string>{}});
    if (!datafolder::Holds("posetrain", opt.data, parts)) return 1;
    return evaluate ? Evaluate(opt) : Train(opt);
}

// A table that cannot be written or a worker's error ends the run with its
// message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("posetrain", Run, argc, argv); }
