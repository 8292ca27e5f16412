// Trains and measures the eye subspaces of the face-quality library's eyes
// metric.
//
//   eyestrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]
//     Reads the lfw lines of faces/mtfl/training.txt without the measuring
//     kit's held-out fifth (N of them chosen by the seed when N is given, all
//     by default) and, for each photo and for its copies with hidden eyes
//     (light: one eye, heavy: both), the 16 gradient and 16 orientation busyness values of each eye, with
//     the metric's own code. Normal eyes are those of the photos, abnormal
//     ones the hidden eyes of the copies. Models 0, 1, 4, 5
//     (first and second eye, gradient and orientation) are centred on normal
//     eyes, models 2, 3, 6, 7 on abnormal ones; each basis is the whitened
//     principal directions of its samples, e_j / sqrt(lambda_j + eps). One
//     scale per numerator/denominator pair multiplies the numerator bases:
//     it places the medians of the pair's ratio on the photos and on the
//     copies geometrically about 0.6 and 1.5, so that the value (the sum of
//     the two pairs) has medians about 1.2 and 3. Writes EyesSubspace.bin
//     and its record to DIR (facequality/models by default).
//   eyestrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]
//     The value of the tables built into the library on the held-out fifth:
//     the median on the photos against 1.83 (the 0.7 knot) and on each kind
//     of copy against 2.16 (the 0.4 knot). --record writes the figures into
//     the table's record in DIR.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/TQualityEyes.h"
#include "imageio/imageio.h"
#include "tools/degrade/CommandLine.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/modeltables/ModelTables.h"
#include "tools/modeltables/TopEigen.h"
#include "tools/modeltables/Trainer.h"

namespace {

using Options = modeltables::TrainerOptions;

// The copies: the photo itself, then the abnormal ones. Darkened eyes are
// not among them: the window equalisation makes their texture that of normal
// eyes (they are the brightness measure's), and as abnormal samples they
// pulled the abnormal models towards the normal ones. --evaluate reports
// them all.
struct Copy {
    const char* degradation;
    int abnormalEyes;  // 0 none, 1 the hidden eye of the light copy (index % 2), 2 both
};
const Copy kCopies[] = {{"original", 0},
                        {"eyes-hidden-light", 1},
                        {"eyes-hidden-heavy", 2},
                        {"eyes-darkened-light", 2},
                        {"eyes-darkened-heavy", 2},
                        {"eyes-hidden-wide", 2}};
constexpr int kTrainingCopies = 3;
constexpr int kCopyCount = 6;
constexpr int kN = OMRA::kEyesInput;
// Whitening floor: eps = this share of the largest eigenvalue.
constexpr double kEpsShare = 1e-2;
// Target medians of one pair's ratio on normal and on abnormal eyes.
constexpr double kNormalTarget = 0.6, kAbnormalTarget = 1.5;

// The busyness vectors of one image: [eye][0 gradient, 1 orientation][16].
struct Busyness {
    bool ok = false;
    float v[2][2][kN];
    float value = 0.0f;  // the metric's value, when models were given
};

Busyness Measure(degrade::Planar& img, const float eyes[4], const float* models) {
    Busyness b;
    OMRA::TQualityEyes m;
    m.models = models;
    m.SetImage(img.pixels.data(), img.width, img.height, img.channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    if (m.CheckEyes() == 0) return b;
    if (models != nullptr) {
        m.flags = OMRA::TQualityEyes::kSubspace;
        m.ComputeSubScores();
        b.value = m.measureValues[0];
    } else if (!m.MeasureBusyness()) {
        return b;
    }
    for (int e = 0; e < 2; ++e) {
        std::copy(m.gradientBusyness[e].values, m.gradientBusyness[e].values + kN, b.v[e][0]);
        std::copy(m.orientationBusyness[e].values, m.orientationBusyness[e].values + kN, b.v[e][1]);
    }
    b.ok = true;
    return b;
}

// Every copy of every photo: [photo][copy].
std::vector<std::vector<Busyness>> MeasureAll(const Options& opt, const std::vector<photosets::Photo>& photos,
                                              const float* models, int copies) {
    std::vector<std::vector<Busyness>> all(photos.size(), std::vector<Busyness>(static_cast<std::size_t>(copies)));
    std::vector<const char*> names;
    for (int c = 0; c < copies; ++c) names.push_back(kCopies[c].degradation);
    modeltables::ForEachCopy(opt, photos, names,
                             [&](int i, int c, degrade::Planar& copy, const photosets::Photo& p, const degrade::Context&) {
                                 all[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
                                     Measure(copy, p.eyes, models);
                             });
    return all;
}

// Mean and whitened basis (element-major) of samples of 16 values.
void Fit(const std::vector<std::vector<float>>& samples, float* mean, float* basis, double& eps) {
    const std::size_t n = samples.size();
    std::vector<double> mu(kN, 0.0), C(static_cast<std::size_t>(kN) * kN, 0.0);
    for (const auto& s : samples)
        for (int i = 0; i < kN; ++i) mu[static_cast<std::size_t>(i)] += s[static_cast<std::size_t>(i)];
    for (double& m : mu) m /= static_cast<double>(n);
    for (const auto& s : samples)
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j)
                C[static_cast<std::size_t>(i) * kN + j] += (s[static_cast<std::size_t>(i)] - mu[static_cast<std::size_t>(i)]) *
                                                          (s[static_cast<std::size_t>(j)] - mu[static_cast<std::size_t>(j)]);
    for (double& c : C) c /= static_cast<double>(n > 1 ? n - 1 : 1);
    std::vector<double> vectors, values;
    modeltables::TopEigen(C, kN, kN, vectors, values);
    eps = kEpsShare * std::max(values[0], 1e-30);
    for (int i = 0; i < kN; ++i) mean[i] = static_cast<float>(mu[static_cast<std::size_t>(i)]);
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            basis[i * kN + j] = static_cast<float>(vectors[static_cast<std::size_t>(i) * kN + j] /
                                                   std::sqrt(std::max(values[static_cast<std::size_t>(j)], 0.0) + eps));
}

float L1Norm(const float* v, const float* model) {
    float s = 0.0f;
    for (int j = 0; j < kN; ++j) {
        float c = 0.0f;
        for (int i = 0; i < kN; ++i) c += model[kN + i * kN + j] * (v[i] - model[i]);
        s += std::fabs(c);
    }
    return s;
}


// Ratio of one pair (kind 0 gradient, 1 orientation) of a copy: the larger of
// the two eyes' numerator/denominator norms.
double PairRatio(const Busyness& b, const std::vector<float>& table, int kind) {
    const float* t = table.data();
    double r = 0.0;
    for (int e = 0; e < 2; ++e) {
        const int num = 4 * e + kind, den = 4 * e + 2 + kind;
        const float sn = L1Norm(b.v[e][kind], t + num * OMRA::kEyesModelFloats);
        float sd = L1Norm(b.v[e][kind], t + den * OMRA::kEyesModelFloats);
        if (sd < 0.000001f) sd = 1.1920929e-7f;
        r = std::max(r, static_cast<double>(sn / sd));
    }
    return r;
}

int Train(const Options& opt) {
    std::vector<photosets::Photo> photos = photosets::TrainingLfw(opt.data, 0);
    if (photos.empty()) {
        std::fprintf(stderr, "no training photos under %s\n", opt.data.c_str());
        return 1;
    }
    modeltables::PickPhotos(photos, opt.photos, opt.seed);
    std::fprintf(stderr, "eyestrain: %zu photos, %d copies each\n", photos.size(), kTrainingCopies);
    const auto all = MeasureAll(opt, photos, nullptr, kTrainingCopies);

    // samples[eye][kind][normal 0 / abnormal 1]
    std::vector<std::vector<float>> samples[2][2][2];
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int c = 0; c < kTrainingCopies; ++c) {
            const Busyness& b = all[i][static_cast<std::size_t>(c)];
            if (!b.ok) continue;
            for (int e = 0; e < 2; ++e) {
                int cls = 0;
                if (kCopies[c].abnormalEyes == 2 || (kCopies[c].abnormalEyes == 1 && e == static_cast<int>(i % 2)))
                    cls = 1;
                else if (kCopies[c].abnormalEyes != 0)
                    continue;  // the visible eye of a one-eye copy is its photo's again
                for (int k = 0; k < 2; ++k) samples[e][k][cls].emplace_back(b.v[e][k], b.v[e][k] + kN);
            }
        }

    // A model of no sample would be written as zeros: no tables at all then.
    for (int k = 0; k < OMRA::kEyesModels; ++k)
        if (!datafolder::Yields("eyestrain", static_cast<long long>(samples[k / 4][k % 2][(k % 4) / 2].size()),
                                "training samples for model " + std::to_string(k) + " (every photo unreadable)"))
            return 1;
    std::vector<float> table(static_cast<std::size_t>(OMRA::kEyesModels) * OMRA::kEyesModelFloats);
    std::ostringstream epsText;
    for (int k = 0; k < OMRA::kEyesModels; ++k) {
        const int eye = k / 4, kind = k % 2, cls = (k % 4) / 2;
        float* m = table.data() + static_cast<std::size_t>(k) * OMRA::kEyesModelFloats;
        double eps = 0.0;
        Fit(samples[eye][kind][cls], m, m + kN, eps);
        epsText << "model " << k << ": " << samples[eye][kind][cls].size() << " samples, eps " << eps << "\n";
    }
    // The pair scales.
    std::ostringstream scaleText;
    double scales[2];
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<double> normal, abnormal;
        for (std::size_t i = 0; i < all.size(); ++i)
            for (int c = 0; c < kTrainingCopies; ++c) {
                const Busyness& b = all[i][static_cast<std::size_t>(c)];
                if (!b.ok) continue;
                (kCopies[c].abnormalEyes == 0 ? normal : abnormal).push_back(PairRatio(b, table, kind));
            }
        const double mn = modeltables::Median(normal), ma = modeltables::Median(abnormal);
        scales[kind] = std::sqrt(kNormalTarget / std::max(mn, 1e-12) * kAbnormalTarget / std::max(ma, 1e-12));
        scaleText << (kind == 0 ? "gradient" : "orientation") << " pair: ratio medians " << modeltables::Fixed(mn, 4) << " normal, "
                  << modeltables::Fixed(ma, 4) << " abnormal; scale " << modeltables::Fixed(scales[kind], 6) << "\n";
        for (int e = 0; e < 2; ++e) {
            float* basis = table.data() + static_cast<std::size_t>(4 * e + kind) * OMRA::kEyesModelFloats + kN;
            for (int i = 0; i < kN * kN; ++i) basis[i] = static_cast<float>(basis[i] * scales[kind]);
        }
    }
    // Training medians of the value.
    std::vector<double> vn, va;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int c = 0; c < kTrainingCopies; ++c) {
            const Busyness& b = all[i][static_cast<std::size_t>(c)];
            if (!b.ok) continue;
            (kCopies[c].abnormalEyes == 0 ? vn : va).push_back(PairRatio(b, table, 0) + PairRatio(b, table, 1));
        }
    scaleText << "value medians on the training photos: " << modeltables::Fixed(modeltables::Median(vn), 4) << " normal, "
              << modeltables::Fixed(modeltables::Median(va), 4) << " abnormal\n";
    std::fputs(epsText.str().c_str(), stderr);
    std::fputs(scaleText.str().c_str(), stderr);

    modeltables::Record r;
    r.layout = "float32 little-endian, 8 models k = 0..7 of 272 floats: mean[16], basis[16][16] element-major "
               "(the 16 weights of input 0, then of input 1, ...)";
    r.command = opt.command;
    r.seed = std::to_string(opt.seed) + (opt.photos > 0 ? " (picks the photos)" : " (all photos: unused)");
    r.inputs = "faces/mtfl/training.txt lfw_5590 lines without every fifth (held out), " +
               std::to_string(photos.size()) + " photos; each with copies eyes-hidden-light/-heavy (tools/degrade)";
    r.more.push_back({"models", "0/1 first eye gradient/orientation on normal eyes, 2/3 the same on abnormal eyes, "
                                "4..7 likewise for the second eye; basis e_j / sqrt(lambda_j + eps), eps = " +
                                modeltables::Fixed(kEpsShare, 4) + " x the largest eigenvalue\n" + epsText.str()});
    r.more.push_back({"scales", scaleText.str()});
    r.heldOut = "see eyestrain --evaluate --record";
    modeltables::WriteTable(opt.out, "EyesSubspace", modeltables::FloatBytes(table), r);
    std::printf("wrote %s/EyesSubspace.bin\n", opt.out.c_str());
    return 0;
}

int Evaluate(const Options& opt) {
    const float* models = OMRA::BuiltInEyesModels();
    if (models == nullptr) {
        std::fprintf(stderr, "the library carries no eye tables\n");
        return 1;
    }
    const std::vector<photosets::Photo> photos =
        photosets::Read(opt.data, *photosets::Find("margin"), opt.photos);
    const auto all = MeasureAll(opt, photos, models, kCopyCount);
    // A copy no photo could be measured on has no median: no figures at all.
    for (int c = 0; c < kCopyCount; ++c) {
        long measured = 0;
        for (const auto& row : all) measured += row[static_cast<std::size_t>(c)].ok ? 1 : 0;
        if (!datafolder::Yields("eyestrain", measured,
                                std::string("photos of the held-out lfw fifth measured as ") + kCopies[c].degradation))
            return 1;
    }
    std::ostringstream out;
    out << "held-out lfw fifth (" << photos.size() << " photos), median value (good below 1.83, bad above 2.16):\n";
    for (int c = 0; c < kCopyCount; ++c) {
        std::vector<double> v;
        for (const auto& row : all)
            if (row[static_cast<std::size_t>(c)].ok) v.push_back(row[static_cast<std::size_t>(c)].value);
        const double med = modeltables::Median(v);
        const bool good = kCopies[c].abnormalEyes == 0 ? med < 1.83 : med > 2.16;
        out << "  " << kCopies[c].degradation << " " << modeltables::Fixed(med, 4) << " (" << v.size() << ") "
            << (kCopies[c].abnormalEyes == 0 ? "against 1.83" : "against 2.16") << (good ? ": on its side" : ": NOT on its side")
            << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    if (!opt.record.empty()) modeltables::SetHeldOut(opt.record, "EyesSubspace", out.str());
    return 0;
}

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: eyestrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]\n"
                 "       eyestrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]\n"
                 "Trains the eyes metric's eight subspaces (EyesSubspace.bin) from lfw training\n"
                 "photos and copies with hidden eyes, or measures the built-in tables on\n"
                 "the held-out lfw fifth (also on darkened eyes and an unseen wider window).\n");
}

}  // namespace

int Run(int argc, char** argv) {
    Options opt;
    opt.out = std::string(SDK_SOURCE_DIR) + "/facequality/models";
    const int code = modeltables::ParseTrainerArgs(argc, argv, "eyestrain", Usage, opt);
    if (code >= 0) return code;
    return opt.evaluate ? Evaluate(opt) : Train(opt);
}

// A table that cannot be written or a worker's error ends the run with its
// message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("eyestrain", Run, argc, argv); }
