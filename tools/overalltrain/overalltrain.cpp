// Fits the free input rows of the overall-score networks.
//
// Each network (n inputs, 5 tanh units, linear output) must reproduce the
// weighted mean of its input set under its weight preset, on the public 0..10
// scale: y ~ 10 x sum(w_k v_k) / sum(w_k). Its biases, output weights and
// first input row are fixed; the other rows are fitted here by
// Levenberg-Marquardt on the squared error, from several starts (built by
// least squares, and seeded random ones), keeping the best.
//
// Score vectors are measured by this library (FaceQuality::CheckQuality with
// every metric enabled, then the evaluator's result cells) on MTFL photos and
// on copies degraded by blur, noise, block coding and under- and
// over-exposure. A cell whose metric the library does not compute yet holds
// -2 in every measured vector; for such a cell each measured vector is
// repeated with values drawn uniformly from 0..1 (seeded), so that its row
// learns the share the weighted mean gives it. Re-run when metrics join: the
// measured cells replace the drawn ones.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/OverallNets.h"
#include "facequality/quality/QualityEvaluator.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/PhotoSets.h"

namespace {

constexpr int kCells = 64;
constexpr int kDrawsPerVector = 4;
constexpr std::size_t kLinearStarts = 12;
constexpr int kRandomStarts = 4;
constexpr int kIterations = 150;  // Levenberg-Marquardt steps

struct Options {
    std::string data = SDK_SHARED_DATA_DIR;
    std::string out = std::string(SDK_SOURCE_DIR) + "/facequality/models/OverallNetWeights.cpp";
    int photos = 160;
    unsigned seed = 20261214;
};

struct Photo {
    std::string path;
    float eyes[4];
};

// Lines of training.txt: path, five x values, five y values, attributes.
std::vector<Photo> ReadList(const std::string& dir, int limit) {
    std::vector<Photo> list;
    std::ifstream in(dir + "/faces/mtfl/training.txt");
    std::string line;
    int lfw = 0;
    while (std::getline(in, line) && static_cast<int>(list.size()) < limit) {
        std::istringstream s(line);
        std::string rel;
        float v[10];
        if (!(s >> rel)) continue;
        bool ok = true;
        for (float& f : v) ok = ok && static_cast<bool>(s >> f);
        if (!ok || rel.rfind("lfw_5590", 0) != 0) continue;  // other folders are not shipped
        if (photosets::IsHeldOutTrainingLine(lfw++)) continue;  // the kit's figures are measured on these
        std::replace(rel.begin(), rel.end(), '\\', '/');
        list.push_back({dir + "/faces/mtfl/" + rel, {v[0], v[5], v[1], v[6]}});
    }
    return list;
}

// Result cells of one CheckQuality run with every public metric enabled.
std::array<float, kCells> Measure(imageio::Image& img, const float eyes[4]) {
    FaceQuality q;
    q.m_image = img.pixels.data();
    q.m_width = img.width;
    q.m_height = img.height;
    q.m_channels = img.channels;
    q.m_eye1X = eyes[0];
    q.m_eye1Y = eyes[1];
    q.m_eye2X = eyes[2];
    q.m_eye2Y = eyes[3];
    q.SetAllQualityMetrics(true);
    q.SetContinuosGlassesFlag(true);
    std::array<float, kCells> r{};
    const int code = q.CheckQuality();
    if (code != 0) {
        std::fprintf(stderr, "CheckQuality returned %d\n", code);
        std::exit(1);
    }
    for (int i = 0; i < kCells; ++i) r[i] = q.m_evaluator->results[i];
    return r;
}

struct Sample {
    std::vector<float> x;  // net inputs as the net reads them
    float target;          // 10 x weighted mean
};

float WeightedMeanTarget(const OMRA::QualityEvaluator& weightsOf, const std::array<float, kCells>& cells,
                         const int* bits, int n) {
    double s = 0.0, v = 0.0;
    for (int k = 0; k < n; ++k) {
        const float w = weightsOf.weights[bits[k]];
        const float c = cells[bits[k]] < 0.0f ? 0.0f : cells[bits[k]];
        s += w * c;
        v += w;
    }
    return v > 0.0 ? static_cast<float>(10.0 * s / v) : 0.0f;
}

float NetInput(int bit, float v) {
    if (v < 0.0f) return bit == 14 ? 1.0f : 0.0f;
    return v;
}

struct Fit {
    std::vector<float> params;
    double rmse = 1e30;
};

double Rmse(const std::vector<float>& p, int n, const std::vector<Sample>& data) {
    double e = 0.0;
    for (const Sample& s : data) {
        const double d = OMRA::EvaluateOverallNet(p.data(), n, s.x.data()) - s.target;
        e += d * d;
    }
    return std::sqrt(e / std::max<std::size_t>(1, data.size()));
}

// The parameter block with the fixed values in place and the free rows 0.
std::vector<float> FixedBlock(OMRA::OverallNetId id) {
    const int n = OMRA::kOverallNetInputs[id];
    const int H = OMRA::kOverallHidden;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    std::vector<float> p(OMRA::OverallNetParamCount(n), 0.0f);
    for (int j = 0; j < H; ++j) {
        p[j] = fx.firstRow[j];
        p[n * H + j] = fx.u[j];
        p[n * H + H + j] = fx.b[j];
    }
    p[n * H + 2 * H] = fx.c;
    return p;
}

// Solves (A + ridge I) w = r for a small symmetric system by elimination.
std::vector<double> Solve(std::vector<double> A, std::vector<double> r, int m) {
    for (int i = 0; i < m; ++i) A[i * m + i] += 1e-6;
    for (int c = 0; c < m; ++c) {
        int piv = c;
        for (int i = c + 1; i < m; ++i)
            if (std::fabs(A[i * m + c]) > std::fabs(A[piv * m + c])) piv = i;
        for (int k = 0; k < m; ++k) std::swap(A[c * m + k], A[piv * m + k]);
        std::swap(r[c], r[piv]);
        const double d = A[c * m + c];
        if (std::fabs(d) < 1e-12) continue;
        for (int i = c + 1; i < m; ++i) {
            const double f = A[i * m + c] / d;
            for (int k = c; k < m; ++k) A[i * m + k] -= f * A[c * m + k];
            r[i] -= f * r[c];
        }
    }
    std::vector<double> w(m, 0.0);
    for (int i = m - 1; i >= 0; --i) {
        double v = r[i];
        for (int k = i + 1; k < m; ++k) v -= A[i * m + k] * w[k];
        w[i] = std::fabs(A[i * m + i]) < 1e-12 ? 0.0 : v / A[i * m + i];
    }
    return w;
}

// A start in which one unit works in its linear range and the others sit in
// saturation (sign per bit of `signs`): the saturated units get one shared
// weight on every free input, large enough to hold them there over the data;
// the working unit's row is the least-squares fit of the pre-activation that
// would give each target exactly.
std::vector<float> LinearStart(OMRA::OverallNetId id, const std::vector<Sample>& data, int active, int signs) {
    const int n = OMRA::kOverallNetInputs[id];
    const int H = OMRA::kOverallHidden;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    std::vector<float> p = FixedBlock(id);
    double minFree = 1e30, minFirst = 1e30, maxFirst = -1e30;
    for (const Sample& s : data) {
        double f = 0.0;
        for (int k = 1; k < n; ++k) f += s.x[k];
        minFree = std::min(minFree, f);
        minFirst = std::min(minFirst, static_cast<double>(s.x[0]));
        maxFirst = std::max(maxFirst, static_cast<double>(s.x[0]));
    }
    minFree = std::max(minFree, 0.5);
    int bit = 0;
    for (int j = 0; j < H; ++j) {
        if (j == active) continue;
        const bool up = ((signs >> bit++) & 1) != 0;
        const double w0 = fx.firstRow[j];
        const double hi = fx.b[j] + std::max(w0 * minFirst, w0 * maxFirst);
        const double lo = fx.b[j] + std::min(w0 * minFirst, w0 * maxFirst);
        // Weights only ever add where the inputs are not 0, so a margin of 4
        // is asked of the smallest input sum.
        // A unit its bias already holds there still leans on the inputs a
        // little, in the direction that keeps it there.
        const double c = up ? std::max(0.05, (4.0 - lo) / minFree) : std::min(-0.05, (-4.0 - hi) / minFree);
        for (int k = 1; k < n; ++k) p[k * H + j] = static_cast<float>(c);
    }
    const int m = n - 1;
    std::vector<double> A(static_cast<std::size_t>(m) * m, 0.0), r(m, 0.0);
    for (const Sample& s : data) {
        double y = fx.c;
        for (int j = 0; j < H; ++j) {
            if (j == active) continue;
            double h = fx.b[j];
            for (int k = 0; k < n; ++k) h += p[k * H + j] * s.x[k];
            y += fx.u[j] * std::tanh(h);
        }
        const double t = std::clamp((s.target - y) / fx.u[active], -0.95, 0.95);
        const double want = std::atanh(t) - fx.b[active] - fx.firstRow[active] * s.x[0];
        for (int a = 0; a < m; ++a) {
            r[a] += s.x[a + 1] * want;
            for (int b = 0; b < m; ++b) A[a * m + b] += s.x[a + 1] * s.x[b + 1];
        }
    }
    const std::vector<double> w = Solve(A, r, m);
    for (int k = 1; k < n; ++k) p[k * H + active] = static_cast<float>(w[k - 1]);
    return p;
}

// Levenberg-Marquardt on the free rows (1..n-1) of W: the problem is a
// small least-squares fit (at most 130 free weights), for which it converges
// far better than gradient steps through saturated units.
void Refine(std::vector<float>& p, int n, const OMRA::OverallNetFixed& fx, const std::vector<Sample>& data) {
    const int H = OMRA::kOverallHidden;
    const int m = (n - 1) * H;  // free parameter k*H + j for k >= 1 sits at (k - 1) * H + j
    const auto loss = [&](const std::vector<float>& q) {
        const double e = Rmse(q, n, data);
        return e * e;
    };
    double current = loss(p);
    double lambda = 1e-2;
    std::vector<double> JtJ(static_cast<std::size_t>(m) * m), Jtr(m), row(m);
    for (int it = 0; it < kIterations; ++it) {
        std::fill(JtJ.begin(), JtJ.end(), 0.0);
        std::fill(Jtr.begin(), Jtr.end(), 0.0);
        for (const Sample& s : data) {
            double t[8];
            double y = fx.c;
            for (int j = 0; j < H; ++j) {
                double h = fx.b[j];
                for (int k = 0; k < n; ++k) h += p[k * H + j] * s.x[k];
                t[j] = std::tanh(h);
                y += fx.u[j] * t[j];
            }
            const double r = y - s.target;
            for (int k = 1; k < n; ++k)
                for (int j = 0; j < H; ++j) row[(k - 1) * H + j] = fx.u[j] * (1.0 - t[j] * t[j]) * s.x[k];
            for (int a = 0; a < m; ++a) {
                if (row[a] == 0.0) continue;
                Jtr[a] += row[a] * r;
                double* line = &JtJ[static_cast<std::size_t>(a) * m];
                for (int b = a; b < m; ++b) line[b] += row[a] * row[b];
            }
        }
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < a; ++b) JtJ[static_cast<std::size_t>(a) * m + b] = JtJ[static_cast<std::size_t>(b) * m + a];
        // Damping on the diagonal's own scale and on its mean, so that
        // weights of saturated units (near-zero diagonal) take small steps too.
        double meanDiag = 0.0;
        for (int a = 0; a < m; ++a) meanDiag += JtJ[static_cast<std::size_t>(a) * m + a] / m;
        bool improved = false;
        for (int attempt = 0; attempt < 16 && !improved; ++attempt) {
            std::vector<double> A = JtJ, rhs(m);
            for (int a = 0; a < m; ++a) {
                double& d = A[static_cast<std::size_t>(a) * m + a];
                d = d * (1.0 + lambda) + lambda * meanDiag + 1e-12;
                rhs[a] = -Jtr[a];
            }
            const std::vector<double> d = Solve(A, rhs, m);
            std::vector<float> q = p;
            for (int k = 1; k < n; ++k)
                for (int j = 0; j < H; ++j) q[k * H + j] += static_cast<float>(d[(k - 1) * H + j]);
            const double l = loss(q);
            if (std::isfinite(l) && l < current) {
                p = q;
                improved = true;
                const bool converged = current - l < 1e-9 * current;
                current = l;
                lambda = std::max(lambda / 3.0, 1e-9);
                if (converged) return;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved) return;
    }
}

// Starts: every choice of working unit and saturation signs of the others
// (least-squares rows), plus a few seeded random ones; the best starts are
// refined and the best result is kept.
Fit Train(OMRA::OverallNetId id, const std::vector<Sample>& data, std::mt19937& rng) {
    const int n = OMRA::kOverallNetInputs[id];
    const int H = OMRA::kOverallHidden;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];

    std::vector<std::pair<double, std::vector<float>>> starts;
    for (int active = 0; active < H; ++active)
        for (int signs = 0; signs < (1 << (H - 1)); ++signs) {
            std::vector<float> p = LinearStart(id, data, active, signs);
            starts.emplace_back(Rmse(p, n, data), std::move(p));
        }
    std::sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    starts.resize(std::min<std::size_t>(starts.size(), kLinearStarts));

    std::vector<double> meanX(n, 0.0);
    for (const Sample& s : data)
        for (int k = 0; k < n; ++k) meanX[k] += s.x[k];
    for (double& m : meanX) m /= std::max<std::size_t>(1, data.size());
    for (int start = 0; start < kRandomStarts; ++start) {
        // Random rows, then one shift per unit so that every unit starts in
        // its active range at the mean input.
        std::vector<float> p = FixedBlock(id);
        std::normal_distribution<float> init(0.0f, 1.0f + start);
        std::uniform_real_distribution<float> aim(-1.5f, 1.5f);
        double freeMass = 0.0;
        for (int k = 1; k < n; ++k) freeMass += meanX[k];
        for (int j = 0; j < H; ++j) {
            double h = fx.b[j] + fx.firstRow[j] * meanX[0];
            for (int k = 1; k < n; ++k) {
                p[k * H + j] = init(rng);
                h += p[k * H + j] * meanX[k];
            }
            if (freeMass > 1e-6) {
                const float shift = static_cast<float>((aim(rng) - h) / freeMass);
                for (int k = 1; k < n; ++k) p[k * H + j] += shift;
            }
        }
        starts.emplace_back(Rmse(p, n, data), std::move(p));
    }

    Fit best;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::vector<float> p = starts[i].second;
        const bool linear = i < kLinearStarts;
        Refine(p, n, fx, data);
        const double e = Rmse(p, n, data);
        std::fprintf(stderr, "  net %c %s start %zu: rmse %.4f -> %.4f\n", "ABCD"[id], linear ? "linear" : "random", i,
                     starts[i].first, e);
        if (e < best.rmse) {
            best.rmse = e;
            best.params = p;
        }
    }
    return best;
}

// A float as a C++ literal that reads back to the same value.
std::string FloatLiteral(float v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f,";
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data") opt.data = argv[i + 1];
        else if (a == "--photos") opt.photos = std::atoi(argv[i + 1]);
        else if (a == "--seed") opt.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--out") opt.out = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: overalltrain [--data DIR] [--photos N] [--seed S] [--out FILE]\n");
            return 2;
        }
    }
    // Every other listed photo trains, the ones between are held out.
    const std::vector<Photo> photos = ReadList(opt.data, 2 * opt.photos);
    if (photos.empty()) {
        std::fprintf(stderr, "no photos under %s/faces/mtfl\n", opt.data.c_str());
        return 1;
    }

    std::vector<std::array<float, kCells>> trainCells, testCells;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        imageio::Image base = imageio::read(photos[i].path);
        for (degrade::Kind kind : degrade::kAllKinds) {
            degrade::Planar p{base.width, base.height, base.channels, base.pixels};
            degrade::Apply(p, kind, opt.seed + static_cast<unsigned>(i));
            imageio::Image img;
            img.width = p.width;
            img.height = p.height;
            img.channels = p.channels;
            img.pixels = std::move(p.pixels);
            (i % 2 == 0 ? trainCells : testCells).push_back(Measure(img, photos[i].eyes));
        }
    }

    // Cells some vector measured.
    bool measured[kCells] = {false};
    for (const auto* set : {&trainCells, &testCells})
        for (const auto& c : *set)
            for (int i = 0; i < kCells; ++i) measured[i] = measured[i] || c[i] != -2.0f;

    std::mt19937 rng(opt.seed);
    std::uniform_real_distribution<float> standIn(0.0f, 1.0f);
    OMRA::QualityEvaluator weights;

    std::ostringstream table;
    std::ostringstream notes;
    for (int id = 0; id < OMRA::kOverallNetCount; ++id) {
        const auto net = static_cast<OMRA::OverallNetId>(id);
        const int n = OMRA::kOverallNetInputs[id];
        const int* bits = OMRA::kOverallNetBits[id];
        weights.SetWeightPreset(OMRA::kOverallNetWeightPreset[id]);
        const auto build = [&](const std::vector<std::array<float, kCells>>& cells) {
            std::vector<Sample> out;
            for (const auto& c0 : cells) {
                for (int d = 0; d < kDrawsPerVector; ++d) {
                    std::array<float, kCells> c = c0;
                    for (int k = 0; k < n; ++k)
                        if (!measured[bits[k]]) c[bits[k]] = standIn(rng);
                    Sample s;
                    s.x.resize(n);
                    for (int k = 0; k < n; ++k) s.x[k] = NetInput(bits[k], c[bits[k]]);
                    s.target = WeightedMeanTarget(weights, c, bits, n);
                    out.push_back(std::move(s));
                }
            }
            return out;
        };
        const std::vector<Sample> train = build(trainCells);
        const std::vector<Sample> test = build(testCells);
        std::fprintf(stderr, "net %c: %zu training and %zu held-out samples\n", "ABCD"[id], train.size(),
                     test.size());
        const Fit fit = Train(net, train, rng);
        const double heldOut = Rmse(fit.params, n, test);
        // The spread of the targets: the error of always answering their mean.
        double mean = 0.0, spread = 0.0;
        for (const Sample& s : test) mean += s.target;
        mean /= std::max<std::size_t>(1, test.size());
        for (const Sample& s : test) spread += (s.target - mean) * (s.target - mean);
        spread = std::sqrt(spread / std::max<std::size_t>(1, test.size()));

        std::string measuredBits, drawnBits;
        for (int k = 0; k < n; ++k) {
            std::string& s = measured[bits[k]] ? measuredBits : drawnBits;
            s += (s.empty() ? "" : " ") + std::to_string(bits[k]);
        }
        char line[512];
        std::snprintf(line, sizeof line,
                      "// Net %c (weight preset %d): rms error %.3f on training, %.3f held out (0..10 scale;\n"
                      "//   the held-out targets spread %.3f around their mean).\n"
                      "//   measured inputs: %s\n//   drawn inputs: %s\n",
                      "ABCD"[id], OMRA::kOverallNetWeightPreset[id], fit.rmse, heldOut, spread, measuredBits.c_str(),
                      drawnBits.empty() ? "none" : drawnBits.c_str());
        notes << line;

        table << "const float kParams" << "ABCD"[id] << "[" << fit.params.size() << "] = {\n";
        const int H = OMRA::kOverallHidden;
        for (int k = 0; k < n; ++k) {
            table << "    ";
            for (int j = 0; j < H; ++j) table << FloatLiteral(fit.params[k * H + j]) << (j + 1 < H ? " " : "");
            table << "  // bit " << bits[k] << (k == 0 ? " (fixed)" : "") << "\n";
        }
        for (int part = 0; part < 3; ++part) {
            const int from = n * H + part * H, count = part == 2 ? 1 : H;
            table << "    ";
            for (int j = 0; j < count; ++j) table << FloatLiteral(fit.params[from + j]) << (j + 1 < count ? " " : "");
            table << (part == 0 ? "  // u (fixed)\n" : part == 1 ? "  // b (fixed)\n" : "  // c (fixed)\n");
        }
        table << "};\n\n";
    }

    std::ofstream out(opt.out);
    out << "// Generated by tools/overalltrain; do not edit. Re-run it when metrics join the evaluator:\n"
        << "//   overalltrain --photos " << opt.photos << " --seed " << opt.seed << "\n"
        << "// Data: the first " << photos.size() << " lfw_5590 lines of faces/mtfl/training.txt (even positions\n"
        << "// train, odd ones are held out), each as it is and degraded:";
    for (degrade::Kind kind : degrade::kAllKinds) out << (kind == degrade::Kind::None ? " " : ", ") << degrade::Name(kind);
    out << ".\n// Inputs whose metric is not computed yet were drawn from 0..1, " << kDrawsPerVector
        << " draws per measured vector.\n"
        << notes.str() << "#include \"facequality/models/OverallNets.h\"\n\nnamespace OMRA {\n\nnamespace {\n\n"
        << table.str() << "}  // namespace\n\n"
        << "const float* const kOverallNetParams[kOverallNetCount] = {kParamsA, kParamsB, kParamsC, kParamsD};\n\n"
        << "}  // namespace OMRA\n";
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "wrote %s\n", opt.out.c_str());
    return 0;
}
