// Fits the free input rows of the overall-score networks.
//
// Each network (n inputs, 5 tanh units, linear output) has its biases, output
// weights and first input row fixed; the other rows are fitted here by
// Levenberg-Marquardt on the squared error, from several starts (built by
// least squares, and seeded random ones), keeping the best.
//
// Inputs: exactly what ComputeOverall hands the network at run time. Every
// photo copy is measured by this library (FaceQuality::CheckQuality with every
// metric enabled, the file size given as a host would give it) and the
// network's inputs are gathered from the evaluator's result cells by the same
// routine CombineScores uses. A metric the library does not compute yet reads
// as 0 (unnatural colour, bit 14, as 1) in every copy, as it does at run time;
// the rows of inputs that are 0 in every copy multiply nothing and are left
// at 0. Re-run when a metric joins: its row is then fitted.
//
// Target: without quality ratings made by people, every network is fitted to
// one reference score of the copy, 10 x the weighted mean of the network's
// computed inputs under weight preset 7 (the preset ComputeOverall pairs with
// type 1, and the only one that weighs every computed measure; presets 2 and
// 8 give compression no weight although networks B and D read it with large
// fixed first-row weights). Not-computable results (-1) count as 0, as in the
// weighted means at run time.
//
// Copies: the training lines of the MTFL set (never its testing lines), each
// reduced to 9/10 by area averaging, which removes its JPEG block grid and
// stands for an undegraded capture stored uncompressed (compression score near
// 1), then stored as JPEG at six qualities (with their byte counts), given
// without a file, in grey stored as colour, JPEG series of a light colour
// cast and of the grey copy, with each defect of the measuring kit that a computed
// measure responds to (blur, noise, under- and over-exposure, a halftone
// grating, a motion smear, a colour cast, interlacing, side light, an uneven
// background), and the photo as it was loaded. The kit's held-out lines are
// skipped. Of every three photos two train and the third is held out for the
// errors the generated file records. Deterministic for given options,
// whatever the number of threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/OverallNets.h"
#include "facequality/quality/QualityEvaluator.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

constexpr int kCells = 64;
constexpr std::size_t kLinearStarts = 24;
constexpr int kRandomStarts = 12;
constexpr int kIterations = 150;  // Levenberg-Marquardt steps
constexpr int kReferencePreset = 7;
constexpr int kJpegQualities[] = {90, 75, 50, 30, 15, 5};
// Degradations of the measuring kit, by name: every defect a computed
// measure responds to. The kit's hot-spot, glare, dark-lens, hidden- and
// darkened-eye, background-shadow, contrast, shrink and crop copies are left
// out: fitted with them too, network C orders heavier JPEG copies of held-out
// photos below lighter ones in 72 % of pairs instead of 83 %.
const char* const kDegradations[] = {"blur-light", "blur-heavy",    "noise-light",   "noise-heavy",
                                     "dark",       "very-dark",     "bright",        "very-bright",
                                     "grating-light", "grating-heavy", "smear-light", "smear-heavy",
                                     "colour-cast-light", "colour-cast-heavy", "interlace-light", "interlace-heavy",
                                     "side-light-light", "side-light-heavy", "uneven-background-light",
                                     "uneven-background-heavy", "detail-light", "detail-heavy"};

constexpr const char* kCastSeries = "colour-cast-light";

constexpr int kDefaultPhotos = 40;
constexpr unsigned kDefaultSeed = 20261214;
constexpr const char* kTablePath = "facequality/models/OverallNetWeights.cpp";

const char kUsage[] =
    "usage: overalltrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out FILE]\n"
    "       overalltrain --evaluate [--data DIR] [--photos N] [--seed S] [--jobs J]\n"
    "  Fits the overall-score networks' free input weights on MTFL training photos\n"
    "  and copies of them measured by this library, and writes the weights table\n"
    "  to FILE (standard output without --out). Run from the project root, the\n"
    "  defaults reproduce the committed table:\n"
    "    overalltrain --out facequality/models/OverallNetWeights.cpp\n"
    "  --data DIR   shared data folder (default: $SDK_SHARED_DATA, else ../shared/data)\n"
    "  --photos N   photos to train on; half as many more are held out (default 40)\n"
    "  --seed S     seed of the noise copies and the random starts (default 20261214)\n"
    "  --jobs J     threads measuring the photos and refining the fits (default 4; the table does\n"
    "               not depend on it)\n"
    "  --evaluate   fit nothing: measure the same copies and print, per network, the built-in\n"
    "               table's rms error on the held-out copies (0..10 scale) beside the spread of\n"
    "               their targets, and every input that no copy computed (a stand-in)\n";

struct Options {
    std::string data;
    std::string out;  // empty: standard output
    int photos = kDefaultPhotos;
    unsigned seed = kDefaultSeed;
    int jobs = 4;
    bool evaluate = false;
};

// The first `limit` lfw_5590 lines of training.txt that no held-out set of
// the measuring kit claims (the list's other folders are not shipped).
std::vector<photosets::Photo> TrainingPhotos(const std::string& data, int limit) {
    return photosets::TrainingLfw(data, limit);
}

// A copy of a photo as a host would hand it over: pixels, eyes and the byte
// count of the file it came from (0: no file given).
struct Copy {
    imageio::Image image;
    float eyes[4];
    int fileBytes;
};

// Reduces the photo to num/den of its size by averaging the source area under
// every new pixel (eyes scaled along).
Copy Reduced(const imageio::Image& a, const float eyes[4], int num, int den) {
    Copy c;
    imageio::Image& b = c.image;
    b.width = a.width * num / den;
    b.height = a.height * num / den;
    b.channels = a.channels;
    b.pixels.resize(static_cast<std::size_t>(b.width) * b.height * b.channels);
    const double step = static_cast<double>(den) / num;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const double x0 = x * step, x1 = (x + 1) * step, y0 = y * step, y1 = (y + 1) * step;
            for (int ch = 0; ch < a.channels; ++ch) {
                double sum = 0.0, area = 0.0;
                for (int yy = static_cast<int>(y0); yy < std::min(a.height, static_cast<int>(std::ceil(y1))); ++yy)
                    for (int xx = static_cast<int>(x0); xx < std::min(a.width, static_cast<int>(std::ceil(x1))); ++xx) {
                        const double w = (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0)) *
                                         (std::min<double>(yy + 1, y1) - std::max<double>(yy, y0));
                        if (w <= 0.0) continue;
                        sum += w * a.row(yy)[xx * a.channels + ch];
                        area += w;
                    }
                b.row(y)[x * b.channels + ch] = degrade::ClampByte(sum / area);
            }
        }
    for (int i = 0; i < 4; ++i) c.eyes[i] = eyes[i] * static_cast<float>(num) / static_cast<float>(den);
    c.fileBytes = b.width * b.height * b.channels;  // stored uncompressed
    return c;
}

// The photo in grey (its luma in all three channels).
Copy Greyed(const Copy& a) {
    Copy c = a;
    for (std::size_t i = 0; i + 2 < c.image.pixels.size(); i += 3) {
        const std::uint8_t* p = &a.image.pixels[i];
        const std::uint8_t v = degrade::ClampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        c.image.pixels[i] = c.image.pixels[i + 1] = c.image.pixels[i + 2] = v;
    }
    return c;
}

// Every copy of one photo, in a fixed order (the generated file lists it).
std::vector<Copy> CopiesOf(const imageio::Image& photo, const photosets::Photo& p, int index, unsigned seed) {
    std::vector<Copy> copies;
    const Copy base = Reduced(photo, p.eyes, 9, 10);
    copies.push_back(base);
    Copy noFile = base;
    noFile.fileBytes = 0;
    copies.push_back(noFile);
    degrade::Context context;
    std::copy(base.eyes, base.eyes + 4, context.eyes);
    context.index = index;
    context.seed = seed;
    // The JPEG series runs over the capture itself and over two versions of
    // it whose unnatural-colour cell lies elsewhere: a light colour cast
    // (skin tones off the model, as in many casual photos) and the photo in
    // grey stored as colour (the cell's -4, which the networks read as 1).
    // Without them every compressed copy has the training photos' own, mostly
    // natural, colour and the fit learns compression only for those.
    Copy cast = base;
    {
        degrade::Planar planar{base.image.width, base.image.height, base.image.channels, base.image.pixels};
        degrade::Find(kCastSeries)->apply(planar, context);
        cast.image.pixels = std::move(planar.pixels);
    }
    Copy grey = Greyed(base);
    copies.push_back(grey);  // the cast copy comes with the kit's defects below
    for (const Copy* s : std::initializer_list<const Copy*>{&base, &cast, &grey}) {
        for (int quality : kJpegQualities) {
            const std::vector<std::uint8_t> bytes = imageio::encodeJpeg(s->image, quality);
            Copy c = *s;
            c.image = imageio::decodeJpeg(bytes);
            c.fileBytes = static_cast<int>(bytes.size());
            copies.push_back(std::move(c));
        }
    }
    for (const char* name : kDegradations) {
        degrade::Planar planar{base.image.width, base.image.height, base.image.channels, base.image.pixels};
        degrade::Context moved = context;
        degrade::ApplyTo(*degrade::Find(name), planar, moved);
        Copy c = base;
        c.image.width = planar.width;
        c.image.height = planar.height;
        c.image.pixels = std::move(planar.pixels);
        std::copy(moved.eyes, moved.eyes + 4, c.eyes);
        if (c.image.width != base.image.width || c.image.height != base.image.height)
            c.fileBytes = c.image.width * c.image.height * c.image.channels;  // stored uncompressed too
        copies.push_back(std::move(c));
    }
    Copy loaded;
    loaded.image = photo;
    std::copy(p.eyes, p.eyes + 4, loaded.eyes);
    loaded.fileBytes = 0;
    copies.push_back(std::move(loaded));
    return copies;
}

std::string CopyList() {
    std::string s = "as stored uncompressed, without a file, in grey stored as colour; each of these three, the "
                    "capture, the capture with the kit's " +
                    std::string(degrade::Find(kCastSeries)->description) + " and the grey one, as JPEG of quality";
    for (int q : kJpegQualities) s += " " + std::to_string(q);
    for (const char* name : kDegradations) s += std::string(", ") + degrade::Find(name)->description;
    return s + "; and the photo as loaded, without a file";
}

// Result cells of one CheckQuality run with every public metric enabled.
std::array<float, kCells> Measure(Copy& c) {
    FaceQuality q;
    qualitykit::Fill(q, c.image.pixels.data(), c.image.width, c.image.height, c.image.channels, c.eyes);
    q.m_imageFileSize = c.fileBytes;
    q.SetAllQualityMetrics(true);
    q.SetContinuosGlassesFlag(true);
    std::array<float, kCells> r{};
    const int code = q.CheckQuality();
    if (code != 0) throw std::runtime_error("CheckQuality returned " + std::to_string(code));
    for (int i = 0; i < kCells; ++i) r[i] = q.m_evaluator->results[i];
    return r;
}

struct Sample {
    std::vector<float> x;  // net inputs as the net reads them
    float target;          // the reference score, 0..10
};

float ReferenceScore(const float* weights, const std::array<float, kCells>& cells, const bool* computed,
                     const int* bits, int n) {
    double s = 0.0, v = 0.0;
    for (int k = 0; k < n; ++k) {
        if (!computed[bits[k]]) continue;
        const float w = weights[bits[k]];
        const float c = cells[bits[k]] < 0.0f || std::isnan(cells[bits[k]]) ? 0.0f : cells[bits[k]];
        s += w * c;
        v += w;
    }
    return v > 0.0 ? static_cast<float>(10.0 * s / v) : 0.0f;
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

// The rows a fit may change: inputs after the first that are not 0 in every
// training sample.
std::vector<int> FreeRows(int n, const std::vector<Sample>& data) {
    std::vector<int> rows;
    for (int k = 1; k < n; ++k)
        for (const Sample& s : data)
            if (s.x[k] != 0.0f) {
                rows.push_back(k);
                break;
            }
    return rows;
}

// A start in which one unit works in its linear range and the others sit in
// saturation (sign per bit of `signs`): the saturated units get one shared
// weight on every free input, large enough to hold them there over the data;
// the working unit's row is the least-squares fit of the pre-activation that
// would give each target exactly.
std::vector<float> LinearStart(OMRA::OverallNetId id, const std::vector<Sample>& data, const std::vector<int>& rows,
                               int active, int signs) {
    const int n = OMRA::kOverallNetInputs[id];
    const int H = OMRA::kOverallHidden;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    std::vector<float> p = FixedBlock(id);
    double minFree = 1e30, minFirst = 1e30, maxFirst = -1e30;
    for (const Sample& s : data) {
        double f = 0.0;
        for (int k : rows) f += s.x[k];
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
        // is asked of the smallest input sum. A unit its bias already holds
        // there still leans on the inputs a little, in the direction that
        // keeps it there.
        const double c = up ? std::max(0.05, (4.0 - lo) / minFree) : std::min(-0.05, (-4.0 - hi) / minFree);
        for (int k : rows) p[k * H + j] = static_cast<float>(c);
    }
    const int m = static_cast<int>(rows.size());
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
            r[a] += s.x[rows[a]] * want;
            for (int b = 0; b < m; ++b) A[a * m + b] += s.x[rows[a]] * s.x[rows[b]];
        }
    }
    const std::vector<double> w = Solve(A, r, m);
    for (int a = 0; a < m; ++a) p[rows[a] * H + active] = static_cast<float>(w[a]);
    return p;
}

// Levenberg-Marquardt on the free rows of W: a small least-squares fit, for
// which it converges far better than gradient steps through saturated units.
void Refine(std::vector<float>& p, int n, const OMRA::OverallNetFixed& fx, const std::vector<Sample>& data,
            const std::vector<int>& rows) {
    const int H = OMRA::kOverallHidden;
    const int m = static_cast<int>(rows.size()) * H;  // free parameter (rows[a], j) sits at a * H + j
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
            double t[OMRA::kOverallHidden];
            double y = fx.c;
            for (int j = 0; j < H; ++j) {
                double h = fx.b[j];
                for (int k = 0; k < n; ++k) h += p[k * H + j] * s.x[k];
                t[j] = std::tanh(h);
                y += fx.u[j] * t[j];
            }
            const double r = y - s.target;
            for (std::size_t a = 0; a < rows.size(); ++a)
                for (int j = 0; j < H; ++j) row[a * H + j] = fx.u[j] * (1.0 - t[j] * t[j]) * s.x[rows[a]];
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
            for (std::size_t a = 0; a < rows.size(); ++a)
                for (int j = 0; j < H; ++j) q[rows[a] * H + j] += static_cast<float>(d[a * H + j]);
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
Fit Train(OMRA::OverallNetId id, const std::vector<Sample>& data, const std::vector<int>& rows, std::mt19937& rng,
          int jobs) {
    const int n = OMRA::kOverallNetInputs[id];
    const int H = OMRA::kOverallHidden;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    if (rows.empty()) {
        Fit only;
        only.params = FixedBlock(id);
        only.rmse = Rmse(only.params, n, data);
        return only;
    }

    std::vector<std::pair<double, std::vector<float>>> starts;
    for (int active = 0; active < H; ++active)
        for (int signs = 0; signs < (1 << (H - 1)); ++signs) {
            std::vector<float> p = LinearStart(id, data, rows, active, signs);
            starts.emplace_back(Rmse(p, n, data), std::move(p));
        }
    std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    starts.resize(std::min<std::size_t>(starts.size(), kLinearStarts));

    std::vector<double> meanX(n, 0.0);
    for (const Sample& s : data)
        for (int k = 0; k < n; ++k) meanX[k] += s.x[k];
    for (double& m : meanX) m /= std::max<std::size_t>(1, data.size());
    double freeMass = 0.0;
    for (int k : rows) freeMass += meanX[k];
    for (int start = 0; start < kRandomStarts; ++start) {
        // Random rows, then one shift per unit so that every unit starts in
        // its active range at the mean input.
        std::vector<float> p = FixedBlock(id);
        std::normal_distribution<float> init(0.0f, 1.0f + start);
        std::uniform_real_distribution<float> aim(-1.5f, 1.5f);
        for (int j = 0; j < H; ++j) {
            double h = fx.b[j] + fx.firstRow[j] * meanX[0];
            for (int k : rows) {
                p[k * H + j] = init(rng);
                h += p[k * H + j] * meanX[k];
            }
            if (freeMass > 1e-6) {
                const float shift = static_cast<float>((aim(rng) - h) / freeMass);
                for (int k : rows) p[k * H + j] += shift;
            }
        }
        starts.emplace_back(Rmse(p, n, data), std::move(p));
    }

    // The starts are refined side by side; the best is picked in start order.
    std::vector<std::vector<float>> refined(starts.size());
    degrade::ForEach(static_cast<int>(starts.size()), jobs, [&](int i) {
        refined[i] = starts[i].second;
        Refine(refined[i], n, fx, data, rows);
    });
    Fit best;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::vector<float>& p = refined[i];
        const double e = Rmse(p, n, data);
        std::fprintf(stderr, "  net %c %s start %zu: rmse %.4f -> %.4f\n", "ABCD"[id],
                     i < kLinearStarts ? "linear" : "random", i, starts[i].first, e);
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

// Text as comment lines of at most 80 columns, each starting with `lead`.
std::string Comment(const std::string& text, const std::string& lead) {
    std::istringstream words(text);
    std::string word, line = lead, out;
    while (words >> word) {
        if (line.size() > lead.size() && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = lead;
        }
        line += (line.size() > lead.size() ? " " : "") + word;
    }
    return out + line + "\n";
}

std::string Bits(const std::vector<int>& bits) {
    std::string s;
    for (int b : bits) s += (s.empty() ? "" : " ") + std::to_string(b);
    return s.empty() ? "none" : s;
}

// 0 parsed, 1 --help given, 2 a usage error.
int Parse(int argc, char** argv, Options& opt) {
    const char* env = std::getenv("SDK_SHARED_DATA");
    opt.data = env != nullptr && *env != '\0' ? env : "../shared/data";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return 1;
        if (a == "--evaluate") {
            opt.evaluate = true;
            continue;
        }
        if (i + 1 >= argc) return 2;
        const char* value = argv[++i];
        char* end = nullptr;
        if (a == "--data") {
            opt.data = value;
        } else if (a == "--out") {
            opt.out = value;
        } else if (a == "--photos") {
            const long v = std::strtol(value, &end, 10);
            if (*end != '\0' || v < 1 || v > 2500) return 2;
            opt.photos = static_cast<int>(v);
        } else if (a == "--jobs") {
            const long v = std::strtol(value, &end, 10);
            if (*end != '\0' || v < 1 || v > 64) return 2;
            opt.jobs = static_cast<int>(v);
        } else if (a == "--seed") {
            const unsigned long v = std::strtoul(value, &end, 10);
            if (*end != '\0' || *value == '-' || v > 0xffffffffUL) return 2;
            opt.seed = static_cast<unsigned>(v);
        } else {
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    switch (Parse(argc, argv, opt)) {
        case 1: std::fputs(kUsage, stdout); return 0;
        case 2: std::fputs(kUsage, stderr); return 2;
        default: break;
    }
    // Of every three listed photos the third is held out.
    const std::vector<photosets::Photo> photos = TrainingPhotos(opt.data, opt.photos + opt.photos / 2);
    if (photos.empty()) {
        std::fprintf(stderr, "no photos under %s/faces/mtfl (--data or SDK_SHARED_DATA names the data folder)\n",
                     opt.data.c_str());
        return 1;
    }

    // Each photo's copies are measured into its own slot, on several threads.
    std::vector<std::vector<std::array<float, kCells>>> cellsOf(photos.size());
    std::vector<std::string> failures(photos.size());
    degrade::ForEach(static_cast<int>(photos.size()), opt.jobs, [&](int i) {
        try {
            const imageio::Image photo = imageio::read(photos[i].path);
            for (Copy& c : CopiesOf(photo, photos[i], i, opt.seed + static_cast<unsigned>(i)))
                cellsOf[i].push_back(Measure(c));
        } catch (const std::exception& e) {
            failures[i] = e.what();
        }
    });
    std::vector<std::array<float, kCells>> trainCells, testCells;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (!failures[i].empty()) {
            std::fprintf(stderr, "%s\n", failures[i].c_str());
            return 1;
        }
        for (const auto& c : cellsOf[i]) (i % 3 != 2 ? trainCells : testCells).push_back(c);
    }
    const std::size_t copiesPerPhoto = cellsOf[0].size();

    // Cells some copy has a value in: the metrics the library computes.
    bool computed[kCells] = {false};
    for (const auto* set : {&trainCells, &testCells})
        for (const auto& c : *set)
            for (int i = 0; i < kCells; ++i) computed[i] = computed[i] || c[i] != OMRA::kCellNotComputed;

    std::mt19937 rng(opt.seed);
    OMRA::QualityEvaluator reference;
    reference.SetWeightPreset(kReferencePreset);

    if (opt.evaluate) {
        // The built-in table on the held-out copies, and the inputs no copy
        // computed (which would be stand-ins).
        std::printf("held out: %zu copies of %zu photos; rms error of the built-in networks on the 0..10 scale\n",
                    testCells.size(), testCells.size() / copiesPerPhoto);
        int standIns = 0;
        for (int id = 0; id < OMRA::kOverallNetCount; ++id) {
            const auto net = static_cast<OMRA::OverallNetId>(id);
            const int n = OMRA::kOverallNetInputs[id];
            const int* bits = OMRA::kOverallNetBits[id];
            double e = 0.0, mean = 0.0, spread = 0.0;
            std::vector<float> targets;
            for (const auto& c : testCells) {
                std::vector<float> x(static_cast<std::size_t>(n));
                OMRA::GatherOverallNetInputs(net, c.data(), x.data());
                const float t = ReferenceScore(reference.weights, c, computed, bits, n);
                const double d = OMRA::EvaluateOverallNet(OMRA::kOverallNetParams[id], n, x.data()) - t;
                e += d * d;
                targets.push_back(t);
                mean += t;
            }
            const double count = static_cast<double>(std::max<std::size_t>(1, targets.size()));
            mean /= count;
            for (float t : targets) spread += (t - mean) * (t - mean);
            std::vector<int> missing;
            for (int k = 0; k < n; ++k)
                if (!computed[bits[k]]) missing.push_back(bits[k]);
            standIns += static_cast<int>(missing.size());
            std::printf("net %c: %2d inputs, held-out rms %.3f, target spread %.3f, inputs never computed: %s\n",
                        "ABCD"[id], n, std::sqrt(e / count), std::sqrt(spread / count), Bits(missing).c_str());
        }
        std::printf("%d stand-in input%s\n", standIns, standIns == 1 ? "" : "s");
        return 0;
    }

    std::ostringstream table;
    std::ostringstream notes;
    for (int id = 0; id < OMRA::kOverallNetCount; ++id) {
        const auto net = static_cast<OMRA::OverallNetId>(id);
        const int n = OMRA::kOverallNetInputs[id];
        const int* bits = OMRA::kOverallNetBits[id];
        const auto build = [&](const std::vector<std::array<float, kCells>>& cells) {
            std::vector<Sample> out;
            for (const auto& c : cells) {
                Sample s;
                s.x.resize(n);
                OMRA::GatherOverallNetInputs(net, c.data(), s.x.data());
                s.target = ReferenceScore(reference.weights, c, computed, bits, n);
                out.push_back(std::move(s));
            }
            return out;
        };
        const std::vector<Sample> train = build(trainCells);
        const std::vector<Sample> test = build(testCells);
        const std::vector<int> rows = FreeRows(n, train);
        std::fprintf(stderr, "net %c: %zu training and %zu held-out samples, %zu free rows\n", "ABCD"[id],
                     train.size(), test.size(), rows.size());
        const Fit fit = Train(net, train, rows, rng, opt.jobs);
        const double heldOut = Rmse(fit.params, n, test);
        // The spread of the targets: the error of always answering their mean.
        double mean = 0.0, spread = 0.0;
        for (const Sample& s : test) mean += s.target;
        mean /= std::max<std::size_t>(1, test.size());
        for (const Sample& s : test) spread += (s.target - mean) * (s.target - mean);
        spread = std::sqrt(spread / std::max<std::size_t>(1, test.size()));

        std::vector<int> computedBits, fittedBits, zeroBits;
        for (int k = 0; k < n; ++k) {
            if (computed[bits[k]]) computedBits.push_back(bits[k]);
            if (k == 0) continue;
            (std::find(rows.begin(), rows.end(), k) != rows.end() ? fittedBits : zeroBits).push_back(bits[k]);
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "Net %c: rms error %.3f on training, %.3f held out (0..10 scale; the held-out reference "
                      "scores spread %.3f around their mean).",
                      "ABCD"[id], fit.rmse, heldOut, spread);
        notes << Comment(line, "// ") << Comment("computed inputs (bits): " + Bits(computedBits), "//   ")
              << Comment("fitted rows (bits): " + Bits(fittedBits), "//   ")
              << Comment("rows left at 0, their inputs being 0 at run time (bits): " + Bits(zeroBits), "//   ");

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

    std::string command = "overalltrain";
    if (opt.photos != kDefaultPhotos) command += " --photos " + std::to_string(opt.photos);
    if (opt.seed != kDefaultSeed) command += " --seed " + std::to_string(opt.seed);
    command += std::string(" --out ") + kTablePath;

    std::ostringstream text;
    text << "// Generated by tools/overalltrain; do not edit. Re-run it from the project root\n"
         << "// whenever a metric joins the evaluator:\n"
         << "//   " << command << "\n"
         << Comment("Data: the first " + std::to_string(photos.size()) +
                        " lfw_5590 lines of faces/mtfl/training.txt that no held-out set claims (of every "
                        "three, two train and the third is held out), each reduced to 9/10 and taken in " +
                        std::to_string(copiesPerPhoto) + " copies: " + CopyList() + ".",
                    "// ")
         << Comment("Inputs as ComputeOverall feeds them; target: 10 x the weighted mean of the computed inputs "
                    "under weight preset " +
                        std::to_string(kReferencePreset) + ".",
                    "// ")
         << notes.str() << "#include \"facequality/models/OverallNets.h\"\n\nnamespace OMRA {\n\nnamespace {\n\n"
         << table.str() << "}  // namespace\n\n"
         << "const float* const kOverallNetParams[kOverallNetCount] = {kParamsA, kParamsB, kParamsC, kParamsD};\n\n"
         << "}  // namespace OMRA\n";
    if (opt.out.empty()) {
        std::fputs(text.str().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream out(opt.out, std::ios::binary);
    out << text.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "wrote %s\n", opt.out.c_str());
    return 0;
}
