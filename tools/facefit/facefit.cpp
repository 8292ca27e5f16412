// facefit: the fitting engine's face models and its measurements.
//
//   facefit train [--keep PERCENT] [--net 0|1] [--out DIR] [--data DIR] [--threads N] [--limit N]
//       Warps every MTFL training photo (the lfw_5590 lines of training.txt
//       but the fifth the quality kit holds out, then, unless --net 0, the
//       net_7876 photos of net_7876.txt) and its mirror image through
//       the engine's own warp, posed by the engine's three-point pose on its
//       eight true landmarks (eyes and mouth corners as annotated, nose wings,
//       nose base and upper lip from the mesh the five points place; never the
//       annotated nose tip), equalises each model's pixels as the engine does
//       and keeps the mean and the 16 leading principal directions. Every
//       tenth photo is kept aside and scored with the new models: correct
//       fits, fits displaced by a quarter of the eye distance and fits on the
//       negative image. With --out the four tables and their records are
//       written to DIR.
//   facefit evaluate [--data DIR] [--threads N] [--limit N] [--record DIR]
//       The same three kinds of fit, through the exported FaceFitter, on the
//       held-out AFLW testing lines, with the quality classes they get and
//       the agreement of the fitted yaw sign with MTFL's head-pose labels;
//       then the turned faces (labels 2 and 4) as the exported FaceFinder
//       finds them, fitted from the finder's own eight landmarks, with and
//       without its yaw estimation; --record writes the figures into the
//       tables' records in DIR.
//   facefit draw IMAGE x0 y0 x1 y1 ... (eight landmarks) OUT.png
//       Fits one face and draws the projected mesh.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "HvnVEMLO.h"
#include "degrade/CommandLine.h"
#include "degrade/Parallel.h"
#include "facefinder/CandideX.h"
#include "facefinder/CandideXTables.h"
#include "facefinder/FaceFitEngine.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"
#include "modeltables/ModelTables.h"
#include "tools/facefind/FaceFindEvaluation.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

using namespace Halvern;
using namespace Halvern::facefit;

const char* kUsage =
    "usage: facefit train [--keep PERCENT] [--net 0|1] [--out DIR] [--data DIR] [--threads N] [--limit N]\n"
    "       facefit evaluate [--data DIR] [--threads N] [--limit N] [--record DIR]\n"
    "       facefit draw IMAGE X0 Y0 X1 Y1 ... X7 Y7 OUT.png\n"
    "Trains the fitting engine's four face models on the MTFL training photos\n"
    "(train), measures the fitter on the held-out AFLW testing lines (evaluate)\n"
    "or fits one face given its eight landmarks and draws the mesh (draw).\n"
    "train --net 0 leaves out the net_7876 photos (the lfw_5590 lines alone).\n";

constexpr std::uint32_t kSeed = 31;

struct Options {
    std::string data = datafolder::Default();
    std::string out;
    std::string record;
    int threads = 4;
    int limit = 0;
    int keep = 100;  // per cent of each model's pixels kept
    bool net = true;  // false: the lfw_5590 lines alone, without net_7876.txt
    std::string command;
};

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Grey readGrey(const std::string& path) {
    imageio::Image image = imageio::read(path, 1);
    Grey g;
    g.width = image.width;
    g.height = image.height;
    g.pixels = image.pixels;
    return g;
}

Grey mirrored(const Grey& g) {
    Grey m = g;
    for (int y = 0; y < g.height; ++y)
        std::reverse_copy(g.pixels.begin() + static_cast<std::ptrdiff_t>(y) * g.width,
                          g.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * g.width,
                          m.pixels.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
    return m;
}

Grey negative(const Grey& g) {
    Grey n = g;
    for (auto& p : n.pixels) p = static_cast<std::uint8_t>(255 - p);
    return n;
}

using Points = std::array<std::array<std::int32_t, 2>, 8>;

Points rounded(const facetruth::Landmarks& l) {
    Points p;
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 2; ++a) p[i][a] = static_cast<std::int32_t>(std::lround(l[i][a]));
    return p;
}

double eyeDistance(const Points& p) { return std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]); }

// All eight landmarks moved together by a quarter of the eye distance in a
// direction drawn from the seeded generator: the face a finder misplaces.
Points displaced(const Points& p, std::mt19937& rng) {
    std::uniform_real_distribution<double> angle(0.0, 2 * 3.141592653589793);
    const double a = angle(rng), r = 0.25 * eyeDistance(p);
    const int dx = static_cast<int>(std::lround(r * std::cos(a))), dy = static_cast<int>(std::lround(r * std::sin(a)));
    Points q = p;
    for (auto& pt : q) pt[0] += dx, pt[1] += dy;
    return q;
}

// ------------------------------------------------------------------ training

struct Warped {
    std::vector<std::uint8_t> canonical, half;  // kPixels, kHalfPixels
};

Warped warpAt(const Grey& g, const Points& p) {
    CandideX mesh;
    const std::int32_t params[21] = {};
    float pose[3][3];
    std::int32_t vertices[kMeshVertexCount][3];
    PoseAndProject(mesh, params, p[0].data(), p[1].data(), p[3].data(), pose, vertices);
    Warped w;
    w.canonical.resize(kPixels);
    w.half.resize(kHalfPixels);
    Warp(g.pixels.data(), g.width, g.height, vertices, w.canonical.data(), w.half.data());
    return w;
}

// The half masks: the left half of the face frame cut into three bands at
// the canonical rows halfway between eyes (58) and nose wings (85), and
// between nose base (86) and mouth corners (99): A eye and brow, B nose and
// cheek, C mouth and chin.
constexpr int kBandEnds[3] = {72, 92, kHeight};

std::vector<std::int16_t> makeMask(int m) {
    const WarpEntry* table = WarpTable();
    if (m == 0) {
        std::vector<std::int16_t> mask(kPixels);
        for (int i = 0; i < kPixels; ++i) mask[i] = table[i].triangle >= 0;
        return mask;
    }
    std::vector<std::int16_t> mask(kHalfPixels);
    const int first = m == 1 ? 0 : kBandEnds[m - 2];
    for (int row = first; row < kBandEnds[m - 1]; ++row)
        for (int col = 0; col < kHalfWidth; ++col) mask[row * kHalfWidth + col] = table[row * kWidth + col].triangle >= 0;
    return mask;
}

struct TrainedModel {
    std::vector<std::int16_t> mask, mean, eig;
    std::vector<double> variance;  // of each direction, in equalised grey levels squared
    double total = 0;              // total variance
    std::vector<double> residual;  // per pixel, summed over the samples
    std::vector<double> wrongResidual;  // the same over wrongly placed faces
    FaceModel view() const {
        return FaceModel{static_cast<int>(mask.size()), 0, mask.data(), mean.data(), eig.data()};
    }
};

// Mean and 16 leading principal directions of the equalised samples, by
// subspace iteration from a seeded start (deterministic for a given thread
// count: every sum runs in sample order within fixed blocks).
TrainedModel trainModel(int m, const std::vector<std::int16_t>& mask, const std::vector<const std::uint8_t*>& samples,
                        const std::vector<const std::uint8_t*>& wrong, int threads) {
    TrainedModel t;
    t.mask = mask;
    const int P = static_cast<int>(t.mask.size());
    const std::size_t N = samples.size();
    FaceModel view{P, kModelShifts[m], t.mask.data(), nullptr, nullptr};
    std::vector<std::uint8_t> eq(N * P);
    degrade::ForEach(static_cast<int>(N), threads, [&](int i) {
        std::copy(samples[i], samples[i] + P, eq.begin() + static_cast<std::ptrdiff_t>(i) * P);
        Equalise(eq.data() + static_cast<std::size_t>(i) * P, view);
    });
    std::vector<double> mean(P, 0.0);
    for (std::size_t i = 0; i < N; ++i)
        for (int j = 0; j < P; ++j) mean[j] += eq[i * P + j];
    for (double& v : mean) v /= static_cast<double>(N);
    t.mean.resize(P);
    for (int j = 0; j < P; ++j) t.mean[j] = static_cast<std::int16_t>(std::lround(2 * mean[j]));
    // Centre on the stored mean, so that the directions describe exactly the
    // differences the engine projects.
    std::vector<float> X(N * P);
    for (std::size_t i = 0; i < N; ++i)
        for (int j = 0; j < P; ++j) X[i * P + j] = static_cast<float>(eq[i * P + j] - 0.5 * t.mean[j]);
    for (std::size_t i = 0; i < N * P; ++i) t.total += static_cast<double>(X[i]) * X[i];
    t.total /= static_cast<double>(N);

    constexpr int K = kEigenvectors;
    std::mt19937 rng(kSeed + static_cast<std::uint32_t>(m));
    std::normal_distribution<double> normal;
    std::vector<double> Q(static_cast<std::size_t>(K) * P);
    for (int j = 0; j < P; ++j)
        for (int k = 0; k < K; ++k) Q[static_cast<std::size_t>(k) * P + j] = t.mask[j] ? normal(rng) : 0.0;
    auto orthonormalise = [&]() {
        for (int k = 0; k < K; ++k) {
            double* q = &Q[static_cast<std::size_t>(k) * P];
            for (int l = 0; l < k; ++l) {
                const double* r = &Q[static_cast<std::size_t>(l) * P];
                double dot = 0;
                for (int j = 0; j < P; ++j) dot += q[j] * r[j];
                for (int j = 0; j < P; ++j) q[j] -= dot * r[j];
            }
            double n = 0;
            for (int j = 0; j < P; ++j) n += q[j] * q[j];
            n = std::sqrt(n);
            for (int j = 0; j < P; ++j) q[j] /= n;
        }
    };
    orthonormalise();
    const int blocks = 64;
    const std::size_t per = (N + blocks - 1) / blocks;
    std::vector<double> eigenvalue(K, 0.0);
    for (int iteration = 0; iteration < 30; ++iteration) {
        // Y = X^T X Q, summed per block of samples, blocks added in order.
        std::vector<std::vector<double>> partial(blocks, std::vector<double>(static_cast<std::size_t>(K) * P, 0.0));
        degrade::ForEach(blocks, threads, [&](int b) {
            std::vector<double>& y = partial[b];
            double c[K];
            for (std::size_t i = b * per; i < std::min(N, (b + 1) * per); ++i) {
                const float* x = &X[i * P];
                for (int k = 0; k < K; ++k) {
                    const double* q = &Q[static_cast<std::size_t>(k) * P];
                    double s = 0;
                    for (int j = 0; j < P; ++j) s += x[j] * q[j];
                    c[k] = s;
                }
                for (int k = 0; k < K; ++k) {
                    double* yk = &y[static_cast<std::size_t>(k) * P];
                    for (int j = 0; j < P; ++j) yk[j] += c[k] * x[j];
                }
            }
        });
        std::fill(Q.begin(), Q.end(), 0.0);
        for (int b = 0; b < blocks; ++b)
            for (std::size_t j = 0; j < Q.size(); ++j) Q[j] += partial[b][j];
        for (int k = 0; k < K; ++k) {
            double n = 0;
            for (int j = 0; j < P; ++j) n += Q[static_cast<std::size_t>(k) * P + j] * Q[static_cast<std::size_t>(k) * P + j];
            eigenvalue[k] = std::sqrt(n) / static_cast<double>(N);
        }
        orthonormalise();
    }
    t.variance = eigenvalue;
    // What the 16 directions leave of each pixel, over the samples and over
    // the wrongly placed ones.
    t.residual.assign(P, 0.0);
    t.wrongResidual.assign(P, 0.0);
    std::vector<std::uint8_t> e(P);
    for (std::size_t i = 0; i < N + wrong.size(); ++i) {
        std::vector<float> w;
        const float* x = i < N ? &X[i * P] : nullptr;
        if (!x) {
            std::copy(wrong[i - N], wrong[i - N] + P, e.begin());
            Equalise(e.data(), view);
            w.resize(P);
            for (int j = 0; j < P; ++j) w[j] = static_cast<float>(e[j] - 0.5 * t.mean[j]);
            x = w.data();
        }
        std::vector<double> r(x, x + P);
        for (int k = 0; k < K; ++k) {
            const double* q = &Q[static_cast<std::size_t>(k) * P];
            double c = 0;
            for (int j = 0; j < P; ++j) c += x[j] * q[j];
            for (int j = 0; j < P; ++j) r[j] -= c * q[j];
        }
        std::vector<double>& sum = i < N ? t.residual : t.wrongResidual;
        for (int j = 0; j < P; ++j) sum[j] += r[j] * r[j];
    }
    const double scale = static_cast<double>(1 << kModelShifts[m]);
    t.eig.resize(static_cast<std::size_t>(K) * P);
    for (std::size_t i = 0; i < t.eig.size(); ++i) t.eig[i] = static_cast<std::int16_t>(std::lround(Q[i] * scale));
    return t;
}

std::vector<std::uint8_t> tableBytes(const TrainedModel& t) {
    std::vector<std::uint8_t> out;
    auto put = [&](const std::vector<std::int16_t>& v) {
        for (std::int16_t x : v) {
            const auto u = static_cast<std::uint16_t>(x);
            out.push_back(static_cast<std::uint8_t>(u & 0xff));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    };
    put(t.mask);
    put(t.mean);
    put(t.eig);
    return out;
}

// ------------------------------------------------------------------ fitting

struct Fit {
    int score = 0;
    int qualityClass = 0;
    int yaw = 0;
};

struct Shares {
    std::vector<int> scores;
    int classes[5] = {};  // -2..2
    void add(const Fit& f) {
        scores.push_back(f.score);
        ++classes[std::clamp(f.qualityClass, -2, 2) + 2];
    }
    double below(int t) const {
        return scores.empty() ? 0 : 100.0 * std::count_if(scores.begin(), scores.end(), [t](int s) { return s < t; }) / scores.size();
    }
    double atLeast(int t) const { return scores.empty() ? 0 : 100.0 - below(t); }
    int median() const {
        if (scores.empty()) return 0;
        std::vector<int> s = scores;
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        return s[s.size() / 2];
    }
    std::string line(const char* name) const {
        char b[400];
        std::snprintf(b, sizeof b,
                      "%s: %zu fits, median score %d, below 6400 %.1f %%, below 7600 %.1f %%, 9000 or more %.1f %%; "
                      "classes 2/1/-1/-2: %d/%d/%d/%d",
                      name, scores.size(), median(), below(6400), below(7600), atLeast(9000), classes[4], classes[3],
                      classes[1], classes[0]);
        return b;
    }
};

Fit fitWithEngine(FaceFitEngine& engine, const Grey& g, const Points& p) {
    std::int32_t l[8][2];
    for (int i = 0; i < 8; ++i) l[i][0] = p[i][0], l[i][1] = p[i][1];
    FittingResult r;
    engine.FitModel(g.pixels.data(), g.width, g.height, l, r, 1);
    return Fit{r.quality.fittingScore, r.quality.qualityClass, r.pose.yaw};
}

Fit fitWithFitter(FaceFitter& fitter, const Grey& g, const Points& p) {
    HvnVemloPoint pts[8];
    int scores[8] = {};
    for (int i = 0; i < 8; ++i) pts[i] = HvnVemloPoint{p[i][0], p[i][1]};
    const Face2D face(0, HvnVemloRectangle{0, 0, g.width, g.height}, 8, scores, pts, HvnFacePose{0, 0, 0});
    const HvnVemloGrayImage image{const_cast<std::uint8_t*>(g.pixels.data()), g.width, g.height};
    Face3D fitted;
    if (fitter.FitFace(image, face, fitted) != 0) return Fit{0, -2, 0};
    return Fit{fitted.GetFittingScore(), fitted.GetFittingQuality() == HvnFaceFitterQuality::High ? 2
                                         : fitted.GetFittingQuality() == HvnFaceFitterQuality::Medium ? 1
                                         : fitted.GetFittingQuality() == HvnFaceFitterQuality::Low ? -1 : -2,
               fitted.GetEstimatedPose().yaw};
}

struct Measured {
    Shares correct, moved, negated;
    int yawAgree = 0, yawCounted = 0;
    int faces = 0;  // photos read and fitted
};

// The three kinds of fit on each face; fit(k, grey, points) runs one fit on
// worker k.
template <class FitFn>
Measured measure(const std::vector<facetruth::MtflFace>& faces, int threads, FitFn fit) {
    std::vector<std::array<Fit, 3>> fits(faces.size());
    std::vector<char> ok(faces.size(), 0);
    degrade::ForEach(static_cast<int>(faces.size()), threads, [&](int i) {
        Grey g;
        try {
            g = readGrey(faces[i].path);
        } catch (const std::exception&) {
            return;
        }
        const Points p = rounded(facetruth::truthLandmarks(faces[i], facetruth::placeMesh(faces[i].pts)));
        std::mt19937 rng(kSeed * 1000003u + static_cast<std::uint32_t>(i));
        fits[i][0] = fit(g, p);
        fits[i][1] = fit(g, displaced(p, rng));
        fits[i][2] = fit(negative(g), p);
        ok[i] = 1;
    });
    Measured m;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!ok[i]) continue;
        ++m.faces;
        m.correct.add(fits[i][0]);
        m.moved.add(fits[i][1]);
        m.negated.add(fits[i][2]);
        // Labels 2 and 4 are the two half-turned sides (1 and 5 the
        // profiles).
        if (faces[i].poseLabel == 2 || faces[i].poseLabel == 4) {
            ++m.yawCounted;
            m.yawAgree += facetruth::yawSignAgrees(faces[i].poseLabel, fits[i][0].yaw);
        }
    }
    return m;
}

// The turned faces (head poses 2 and 4) as the finder reports them: mode 3
// with eight landmarks (setting 5 = 3), and with yaw estimation over the
// whole yaw range when asked (settings 9, 10, 11 = 1, -90, 90). The reported face whose eye landmarks lie nearest the annotated eyes
// counts as found within 0.15 of the eye distance, and is fitted from its own
// eight landmarks, never from the annotations.
struct FinderFits {
    int faces[2] = {}, found[2] = {}, agree[2] = {};  // head poses 2, 4
    std::string line(bool estimateYaw) const {
        char b[400];
        const int f = found[0] + found[1], a = agree[0] + agree[1];
        std::snprintf(b, sizeof b,
                      "fitted yaw sign from the finder's own landmarks (mode 3, 8 landmarks, yaw estimation %s) agrees "
                      "with head-pose labels 2 and 4 for %d of %d found faces, %.1f %% (pose 2: %d of %d, pose 4: %d of "
                      "%d; found %d of %d faces)",
                      estimateYaw ? "on, yaw -90..90" : "off", a, f, f ? 100.0 * a / f : 0.0, agree[0], found[0], agree[1], found[1],
                      f, faces[0] + faces[1]);
        return b;
    }
};

FinderFits fitFinderFaces(const std::vector<facetruth::MtflFace>& faces, int threads, bool estimateYaw) {
    std::vector<int> outcome(faces.size(), -1);  // -1 not counted, 0 not found, 1 found, 2 found and agreeing
    const int n = static_cast<int>(faces.size());
    std::atomic<int> next{0};
    // A finder or fitter that cannot be made ends the run: its faces would
    // otherwise go uncounted and the line would read as a measurement.
    degrade::Workers(threads, [&] { next = n; }, [&] {
        HvnVemloCode code = HvnVemloOk;
        std::unique_ptr<FaceFinder> finder(FaceFinder::New(code));
        if (!finder) throw std::runtime_error("FaceFinder::New failed with " + std::to_string(static_cast<int>(code)));
        std::unique_ptr<FaceFitter> fitter(FaceFitter::New(code));
        if (!fitter) throw std::runtime_error("FaceFitter::New failed with " + std::to_string(static_cast<int>(code)));
        facefind::Configuration config;
        config.settings = {{HvnFaceFinderSetting::LandmarkLevel, 3}};
        if (estimateYaw)
            config.settings.insert(config.settings.end(), {{HvnFaceFinderSetting::EstimateYaw, 1},
                                                           {HvnFaceFinderSetting::MinYaw, -90},
                                                           {HvnFaceFinderSetting::MaxYaw, 90}});
        int failed = 0;
        if ((code = facefind::Configure(*finder, config, &failed)) != HvnVemloOk)
            throw std::runtime_error((failed < 0 ? "mode " + std::to_string(config.mode)
                                                 : "setting " + std::to_string(failed)) +
                                     " refused with code " + std::to_string(static_cast<int>(code)));
        for (int i = next++; i < n; i = next++) {
            const facetruth::MtflFace& f = faces[i];
            if (f.poseLabel != 2 && f.poseLabel != 4) continue;
            imageio::Image grey;
            try {
                grey = imageio::read(f.path, 1);
            } catch (const std::exception&) {
                continue;
            }
            const int l = f.pts[0][0] < f.pts[1][0] ? 0 : 1;
            const facefind::Eyes eyes{{f.pts[l][0], f.pts[1 - l][0]}, {f.pts[l][1], f.pts[1 - l][1]}};
            const facefind::Search s = facefind::Find(*finder, grey);
            const auto best = facefind::BestEyeError(s.faces, eyes);
            outcome[i] = 0;
            if (best.second < 0 || best.first > facefind::kFoundEyeError) continue;
            const HvnVemloGrayImage image{grey.pixels.data(), grey.width, grey.height};
            Face3D fitted;
            const bool fit = fitter->FitFace(image, s.faces[static_cast<std::size_t>(best.second)], fitted) == 0;
            outcome[i] = fit && facetruth::yawSignAgrees(f.poseLabel, fitted.GetEstimatedPose().yaw) ? 2 : 1;
        }
    });
    FinderFits r;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (outcome[i] < 0) continue;
        const int side = faces[i].poseLabel == 4 ? 1 : 0;
        ++r.faces[side];
        r.found[side] += outcome[i] > 0;
        r.agree[side] += outcome[i] == 2;
    }
    return r;
}

std::string report(const Measured& m) {
    char b[200];
    std::snprintf(b, sizeof b, "yaw sign agrees with the head-pose label (2: yaw < 0, 4: yaw > 0): %d of %d, %.1f %%",
                  m.yawAgree, m.yawCounted, m.yawCounted ? 100.0 * m.yawAgree / m.yawCounted : 0.0);
    return m.correct.line("correct") + "\n" + m.moved.line("displaced by a quarter eye distance") + "\n" +
           m.negated.line("negative image") + "\n" + b + "\n";
}

int train(const Options& opt) {
    std::vector<facetruth::MtflFace> all = facetruth::readTrainingFaces(opt.data);
    if (!opt.net)
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const facetruth::MtflFace& f) { return f.name.rfind("net_7876", 0) == 0; }),
                  all.end());
    if (opt.limit > 0 && static_cast<std::size_t>(opt.limit) < all.size()) all.resize(opt.limit);
    std::vector<facetruth::MtflFace> faces, aside;
    for (std::size_t i = 0; i < all.size(); ++i) (i % 10 == 9 ? aside : faces).push_back(all[i]);
    std::printf("%zu training photos (lfw_5590 lines of training.txt less the held-out fifth%s), %zu kept aside\n",
                faces.size(), opt.net ? ", net_7876.txt" : "", aside.size());
    std::vector<Warped> warped(2 * faces.size()), wrongWarped(faces.size());
    std::vector<char> ok(faces.size(), 0);
    degrade::ForEach(static_cast<int>(faces.size()), opt.threads, [&](int i) {
        Grey g;
        try {
            g = readGrey(faces[i].path);
        } catch (const std::exception&) {
            return;
        }
        const facetruth::Landmarks truth = facetruth::truthLandmarks(faces[i], facetruth::placeMesh(faces[i].pts));
        warped[2 * i] = warpAt(g, rounded(truth));
        warped[2 * i + 1] = warpAt(mirrored(g), rounded(facetruth::mirrorLandmarks(truth, g.width)));
        std::mt19937 rng(kSeed + static_cast<std::uint32_t>(i));
        wrongWarped[i] = warpAt(g, displaced(rounded(truth), rng));
        ok[i] = 1;
    });
    // Models of no photo would be written as zeros: no tables at all then.
    if (!datafolder::Yields("facefit", std::count(ok.begin(), ok.end(), 1),
                            "training photos read (every photo unreadable)"))
        return 1;
    std::vector<const std::uint8_t*> full, half, wrongFull, wrongHalf;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (ok[i])
            for (int k = 0; k < 2; ++k) {
                full.push_back(warped[2 * i + k].canonical.data());
                half.push_back(warped[2 * i + k].half.data());
            }
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (ok[i]) wrongFull.push_back(wrongWarped[i].canonical.data()), wrongHalf.push_back(wrongWarped[i].half.data());
    std::printf("%zu warped faces (photos and mirror images)\n", full.size());
    TrainedModel models[kModelCount];
    FaceModels view;
    for (int m = 0; m < kModelCount; ++m) {
        models[m] = trainModel(m, makeMask(m), m == 0 ? full : half, m == 0 ? wrongFull : wrongHalf, opt.threads);
        if (opt.keep < 100) {
            // Calibration to the fixed class thresholds: the model keeps the
            // share of its pixels whose residual tells correct placements
            // from displaced ones best (the residual grows with the square
            // root of the pixel count).
            std::vector<int> order;
            for (int j = 0; j < static_cast<int>(models[m].mask.size()); ++j)
                if (models[m].mask[j]) order.push_back(j);
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int b) {
                                 const TrainedModel& t = models[m];
                                 return t.wrongResidual[a] * t.residual[b] > t.wrongResidual[b] * t.residual[a];
                             });
            std::vector<std::int16_t> mask(models[m].mask.size(), 0);
            const std::size_t n = order.size() * static_cast<std::size_t>(opt.keep) / 100;
            for (std::size_t j = 0; j < n; ++j) mask[order[j]] = 1;
            models[m] = trainModel(m, mask, m == 0 ? full : half, {}, opt.threads);
        }
        view.model[m] = models[m].view();
        view.model[m].shift = kModelShifts[m];
        double kept = 0;
        for (double v : models[m].variance) kept += v;
        int n = 0;
        for (std::int16_t x : models[m].mask) n += x != 0;
        std::printf("%s: %d pixels, 16 directions hold %.1f %% of the variance\n", kModelNames[m], n,
                    100.0 * kept / models[m].total);
    }
    std::vector<std::unique_ptr<FaceFitEngine>> engines;
    for (int t = 0; t < opt.threads; ++t) engines.emplace_back(new FaceFitEngine(&view));
    std::atomic<int> nextEngine{0};
    thread_local int myEngine = -1;
    const Measured kept = measure(aside, opt.threads, [&](const Grey& g, const Points& p) {
        if (myEngine < 0) myEngine = nextEngine++;
        return fitWithEngine(*engines[myEngine], g, p);
    });
    const std::string figures = report(kept);
    std::printf("kept-aside training photos:\n%s", figures.c_str());
    if (opt.out.empty()) return 0;
    for (int m = 0; m < kModelCount; ++m) {
        modeltables::Record r;
        int n = 0;
        for (std::int16_t x : models[m].mask) n += x != 0;
        const int P = kModelPixels[m];
        r.layout = "int16 little-endian: mask " + std::to_string(P) + " (1 in the model, " + std::to_string(n) +
                   " pixels), mean x2 " + std::to_string(P) + ", 16 eigenvectors x " + std::to_string(P) +
                   " (unit vectors x 2^" + std::to_string(kModelShifts[m]) + ")";
        r.command = opt.command;
        r.seed = std::to_string(kSeed + m) + " (start of the subspace iteration, 30 iterations)";
        r.inputs = std::string("faces/mtfl/training.txt: its lfw_5590 lines not held out for the quality figures") +
                   (opt.net ? ", then faces/mtfl/net_7876.txt," : "") +
                   " and their mirror images, every tenth line kept aside; "
                   "testing.txt is never read\nlandmarks: eyes and mouth corners as annotated; nose wings, nose base "
                   "and upper lip from the CandideX mesh placed by the five annotated points; pose by the engine's "
                   "three-point pose with all mesh parameters 0";
        if (m > 0)
            r.more.push_back({"mask", std::string("left half of the face frame, rows ") +
                                          std::to_string(m == 1 ? 0 : kBandEnds[m - 2]) + ".." +
                                          std::to_string(kBandEnds[m - 1] - 1) +
                                          (m == 1 ? " (eye and brow)" : m == 2 ? " (nose and cheek)" : " (mouth and chin)")});
        char b[100];
        double keptVar = 0;
        for (double v : models[m].variance) keptVar += v;
        std::snprintf(b, sizeof b, "16 directions hold %.1f %% of the training variance", 100.0 * keptVar / models[m].total);
        r.more.push_back({"variance", b});
        r.more.push_back({"kept-aside", figures});
        r.heldOut = "see facefit evaluate --record";
        modeltables::WriteTable(opt.out, kModelNames[m], tableBytes(models[m]), r);
    }
    std::printf("tables written to %s\n", opt.out.c_str());
    return 0;
}

int evaluate(const Options& opt) {
    std::vector<facetruth::MtflFace> faces = facetruth::readTestingFaces(opt.data);
    if (opt.limit > 0 && static_cast<std::size_t>(opt.limit) < faces.size()) faces.resize(opt.limit);
    std::vector<FaceFitter*> fitters;
    for (int t = 0; t < opt.threads; ++t) {
        HvnVemloCode code;
        FaceFitter* f = FaceFitter::New(code);
        if (!f) {
            std::fprintf(stderr, "FaceFitter::New failed with %d\n", static_cast<int>(code));
            return 1;
        }
        fitters.push_back(f);
    }
    std::atomic<int> next{0};
    thread_local int mine = -1;
    const Measured m = measure(faces, opt.threads, [&](const Grey& g, const Points& p) {
        if (mine < 0) mine = next++;
        return fitWithFitter(*fitters[mine], g, p);
    });
    for (FaceFitter* f : fitters) delete f;
    if (!datafolder::Yields("facefit", m.faces, "testing photos read (every photo unreadable)")) return 1;
    std::string figures = "AFLW testing lines (" + std::to_string(faces.size()) + " photos):\n" + report(m);
    for (bool estimateYaw : {true, false}) figures += fitFinderFaces(faces, opt.threads, estimateYaw).line(estimateYaw) + "\n";
    std::printf("%s", figures.c_str());
    if (!opt.record.empty())
        for (const char* name : kModelNames) modeltables::SetHeldOut(opt.record, name, figures + "(facefit evaluate)");
    return 0;
}

void drawLine(imageio::Image& img, int x0, int y0, int x1, int y1) {
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    if (n > 4 * (img.width + img.height)) return;
    for (int k = 0; k <= n; ++k) {
        const int x = n ? x0 + (x1 - x0) * k / n : x0, y = n ? y0 + (y1 - y0) * k / n : y0;
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
        std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3];
        p[0] = 0, p[1] = 255, p[2] = 0;
    }
}

// Fits the face given by its eight landmarks and draws the front-facing
// triangles of the fitted mesh over the photo.
int draw(int argc, char** argv) {
    if (argc != 20) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::int32_t l[8][2];
    for (int i = 0; i < 16; ++i)
        if (!numbers::WholeOption("facefit", "draw", argv[3 + i], INT_MIN, INT_MAX, l[i / 2][i % 2])) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    const imageio::Image photo = imageio::read(argv[2]);
    const Grey g = readGrey(argv[2]);
    FaceFitEngine engine;
    if (!engine.IsOk()) return 1;
    FittingResult r;
    engine.FitModel(g.pixels.data(), g.width, g.height, l, r, 1);
    std::printf("score %d, class %d, pitch %d, yaw %d, roll %d\n", r.quality.fittingScore, r.quality.qualityClass,
                r.pose.pitch, r.pose.yaw, r.pose.roll);
    imageio::Image out = imageio::toRgb(photo);
    for (const auto& t : candidex::kTriangles) {
        const auto& v = r.vertices;
        const std::int64_t area = static_cast<std::int64_t>(v[t[0]][0]) * (v[t[1]][1] - v[t[2]][1]) +
                                  static_cast<std::int64_t>(v[t[1]][0]) * (v[t[2]][1] - v[t[0]][1]) +
                                  static_cast<std::int64_t>(v[t[2]][0]) * (v[t[0]][1] - v[t[1]][1]);
        if (area <= 0) continue;
        for (int e = 0; e < 3; ++e)
            drawLine(out, v[t[e]][0], v[t[e]][1], v[t[(e + 1) % 3]][0], v[t[(e + 1) % 3]][1]);
    }
    imageio::writePng(argv[19], out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string mode = argv[1];
    if (mode == "draw") {
        try {
            return draw(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "facefit: %s\n", e.what());
            return 1;
        }
    }
    Options opt;
    opt.command = "facefit " + mode;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" || a == "--threads" || a == "--net" || a == "--limit") {
            const long long high = a == "--keep" ? 100 : a == "--net" ? 1 : INT_MAX;
            const long long low = a == "--limit" || a == "--net" ? 0 : 1;
            const int n = static_cast<int>(degrade::OptionWhole(argc, argv, i, kUsage, low, high));
            if (a == "--keep") opt.keep = n;
            if (a == "--threads") opt.threads = std::min(n, 4);
            if (a == "--net") opt.net = n != 0;
            if (a == "--limit") opt.limit = n;
            if (a != "--threads") opt.command += " " + a + " " + argv[i];
            continue;
        }
        const std::string v = degrade::OptionValue(argc, argv, i, kUsage);
        if (a == "--data") opt.data = v;
        else if (a == "--out") opt.out = v;
        else if (a == "--record") opt.record = v;
        else {
            std::fprintf(stderr, "unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        if (a == "--out") opt.command += " --out " + v;
    }
    if (mode == "train" &&
        !datafolder::Holds("facefit", opt.data,
                           datafolder::Parts({datafolder::part::kTraining,
                                              opt.net ? datafolder::part::kNet : std::vector<std::string>{}})))
        return 1;
    if (mode == "evaluate" && !datafolder::Holds("facefit", opt.data, datafolder::part::kTesting)) return 1;
    try {
        if (mode == "train") return train(opt);
        if (mode == "evaluate") return evaluate(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "facefit: %s\n", e.what());
        return 1;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
