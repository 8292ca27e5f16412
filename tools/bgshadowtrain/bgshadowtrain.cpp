// Trains and measures the strip subspaces of the face-quality library's
// background-shadows metric.
//
//   bgshadowtrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]
//     Reads the lfw lines of faces/mtfl/training.txt without the measuring
//     kit's held-out fifth (N of them chosen by the seed when N is given, all
//     by default) and cuts, with the metric's own code, the 13 x 48 strips
//     left and right of the face from each photo (clean strips) and from its
//     copies with a light and a heavy background shadow on the wider side
//     (the shadowed side's strip). The score rises with the projection norm,
//     so per side: mean = the mean shadowed strip; basis = the 7 leading
//     orthonormal principal directions of the clean strips' differences from
//     that mean. One global scale multiplies both bases so that the geometric
//     mean of two medians of sqrt(L R), on the photos and on the shadowed
//     copies, is 1507 (the 0.5 knot): the shadowed copies then score below
//     0.5 and the photos above. Writes BgShadowsSubspace.bin and its record
//     to DIR (facequality/models by default).
//   bgshadowtrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]
//     The median of sqrt(L R) with the tables built into the library on the
//     held-out fifth: photos and shadowed copies against 1507 (the 0.5 knot).
//     --record writes the figures into the table's record in DIR.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "facequality/models/EyeShadowModels.h"
#include "facequality/quality/TQualityBackgroundshadows.h"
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

constexpr int kN = OMRA::kBgStripLength;
constexpr int kK = OMRA::kBgShadowsCoefficients;
// The score's 0.5 knot: clean strips should land above it, shadowed ones
// below.
constexpr double kMiddleKnot = 1507.0;

// The photo, then its shadowed copies (the last one no trainer sees).
const char* const kCopies[] = {"original", "background-shadow-light", "background-shadow-heavy",
                               "background-shadow-both"};
constexpr int kTrainingCopies = 3;
constexpr int kCopyCount = 4;

struct Strips {
    bool ok = false;
    int shadowSide = -1;  // the canonical side of the shadow (-1 none, 2 both)
    float v[2][kN];
    float normProduct = 0.0f;  // sqrt(L R), when models were given
};

Strips Cut(degrade::Planar& img, const float eyes[4], const float* models) {
    Strips s;
    OMRA::TQualityBackgroundshadows m;
    m.models = models;
    m.SetImage(img.pixels.data(), img.width, img.height, img.channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    if (m.Compute(0) < 0.0f) return s;
    for (int side = 0; side < 2; ++side) std::copy(m.strips[side], m.strips[side] + kN, s.v[side]);
    s.normProduct = std::sqrt(m.norms[0] * m.norms[1]);
    s.ok = true;
    return s;
}

std::vector<std::vector<Strips>> CutAll(const Options& opt, const std::vector<photosets::Photo>& photos,
                                        const float* models, int copies) {
    std::vector<std::vector<Strips>> all(photos.size(), std::vector<Strips>(static_cast<std::size_t>(copies)));
    const std::vector<const char*> names(kCopies, kCopies + copies);
    modeltables::ForEachCopy(
        opt, photos, names, [&](int i, int c, degrade::Planar& copy, const photosets::Photo& p, const degrade::Context& ctx) {
            Strips s = Cut(copy, p.eyes, models);
            if (c > 0) {
                // The wider side of the photo (the degradation's choice); the
                // first eye lands left in the frame when its x is the smaller.
                const int wider = degrade::WiderSide(copy, ctx);
                s.shadowSide = c == 3 ? 2 : (p.eyes[0] <= p.eyes[2]) ? wider : 1 - wider;
            }
            all[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = s;
        });
    return all;
}


double Norm(const float* v, const float* model) {
    double s = 0.0;
    for (int j = 0; j < kK; ++j) {
        float c = 0.0f;
        for (int i = 0; i < kN; ++i) c += model[kN + i * kK + j] * (v[i] - model[i]);
        s += std::fabs(c);
    }
    return s;
}

int Train(const Options& opt) {
    std::vector<photosets::Photo> photos = photosets::TrainingLfw(opt.data, 0);
    if (photos.empty()) {
        std::fprintf(stderr, "no training photos under %s\n", opt.data.c_str());
        return 1;
    }
    modeltables::PickPhotos(photos, opt.photos, opt.seed);
    std::fprintf(stderr, "bgshadowtrain: %zu photos\n", photos.size());
    const auto all = CutAll(opt, photos, nullptr, kTrainingCopies);

    std::vector<float> table(static_cast<std::size_t>(OMRA::kBgShadowsModels) * OMRA::kBgShadowsModelFloats);
    std::ostringstream info;
    for (int side = 0; side < 2; ++side) {
        float* model = table.data() + static_cast<std::size_t>(side) * OMRA::kBgShadowsModelFloats;
        std::vector<double> mean(kN, 0.0);
        long shadowed = 0, clean = 0;
        for (const auto& row : all)
            for (int c = 1; c < kTrainingCopies; ++c) {
                const Strips& s = row[static_cast<std::size_t>(c)];
                if (!s.ok || s.shadowSide != side) continue;
                for (int i = 0; i < kN; ++i) mean[static_cast<std::size_t>(i)] += s.v[side][i];
                ++shadowed;
            }
        // A side of no strip would be written as zeros: no tables at all then.
        if (!datafolder::Yields("bgshadowtrain", shadowed,
                                std::string(side == 0 ? "left" : "right") +
                                    " shadowed strips (every photo unreadable)"))
            return 1;
        for (double& m : mean) m /= static_cast<double>(std::max(shadowed, 1L));
        std::vector<double> M(static_cast<std::size_t>(kN) * kN, 0.0), d(kN);
        for (const auto& row : all) {
            const Strips& s = row[0];
            if (!s.ok) continue;
            ++clean;
            for (int i = 0; i < kN; ++i) d[static_cast<std::size_t>(i)] = s.v[side][i] - mean[static_cast<std::size_t>(i)];
            for (int i = 0; i < kN; ++i) {
                const double di = d[static_cast<std::size_t>(i)];
                double* r = M.data() + static_cast<std::size_t>(i) * kN;
                for (int j = i; j < kN; ++j) r[j] += di * d[static_cast<std::size_t>(j)];
            }
        }
        if (!datafolder::Yields("bgshadowtrain", clean, "clean strips (every photo unreadable)")) return 1;
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < i; ++j)
                M[static_cast<std::size_t>(i) * kN + j] = M[static_cast<std::size_t>(j) * kN + i];
        std::vector<double> vectors, values;
        modeltables::TopEigen(M, kN, kK, vectors, values);
        for (int i = 0; i < kN; ++i) model[i] = static_cast<float>(mean[static_cast<std::size_t>(i)]);
        for (int i = 0; i < kN * kK; ++i) model[kN + i] = static_cast<float>(vectors[static_cast<std::size_t>(i)]);
        info << (side == 0 ? "left" : "right") << ": " << shadowed << " shadowed strips (mean), " << clean
             << " clean strips (directions); eigenvalues";
        for (double v : values) info << " " << modeltables::Fixed(v / std::max(clean, 1L), 1);
        info << "\n";
    }
    // sqrt(L R) is linear in the bases' scale: the medians are found once
    // unscaled, and the scale puts their geometric mean on the 0.5 knot.
    const auto medianProduct = [&](int from, int to) {
        std::vector<double> v;
        for (const auto& row : all)
            for (int c = from; c < to; ++c)
                if (row[static_cast<std::size_t>(c)].ok)
                    v.push_back(std::sqrt(
                        Norm(row[static_cast<std::size_t>(c)].v[0], table.data()) *
                        Norm(row[static_cast<std::size_t>(c)].v[1], table.data() + OMRA::kBgShadowsModelFloats)));
        return modeltables::Median(v);
    };
    const double cleanMedian = medianProduct(0, 1), shadowedMedian = medianProduct(1, kTrainingCopies);
    const double scale = kMiddleKnot / std::max(std::sqrt(cleanMedian * shadowedMedian), 1e-12);
    for (int side = 0; side < 2; ++side) {
        float* basis = table.data() + static_cast<std::size_t>(side) * OMRA::kBgShadowsModelFloats + kN;
        for (int i = 0; i < kN * kK; ++i) basis[i] = static_cast<float>(basis[i] * scale);
    }
    info << "global scale " << modeltables::Fixed(scale, 6) << " (median sqrt(L R) on the photos "
         << modeltables::Fixed(scale * cleanMedian, 1) << ", on the shadowed copies "
         << modeltables::Fixed(scale * shadowedMedian, 1) << "; their geometric mean on the 0.5 knot "
         << modeltables::Fixed(kMiddleKnot, 0) << ")\n";
    std::fputs(info.str().c_str(), stderr);

    modeltables::Record r;
    r.layout = "float32 little-endian, 2 models (0 left strip, 1 right strip) of 4992 floats: mean[624], "
               "basis[624][7] element-major (the 7 weights of strip element 0, then of element 1, ...)";
    r.command = opt.command;
    r.seed = std::to_string(opt.seed) + (opt.photos > 0 ? " (picks the photos)" : " (all photos: unused)");
    r.inputs = "faces/mtfl/training.txt lfw_5590 lines without every fifth (held out), " +
               std::to_string(photos.size()) +
               " photos; each with copies background-shadow-light/-heavy (tools/degrade)";
    r.more.push_back({"model", "mean = mean shadowed strip of the side; basis = the 7 leading orthonormal principal "
                               "directions of the clean strips' differences from that mean, times the global scale\n" +
                               info.str()});
    r.more.push_back({"global-scale", modeltables::Fixed(scale, 6)});
    r.heldOut = "see bgshadowtrain --evaluate --record";
    modeltables::WriteTable(opt.out, "BgShadowsSubspace", modeltables::FloatBytes(table), r);
    std::printf("wrote %s/BgShadowsSubspace.bin\n", opt.out.c_str());
    return 0;
}

int Evaluate(const Options& opt) {
    const float* models = OMRA::BuiltInBgShadowsModels();
    if (models == nullptr) {
        std::fprintf(stderr, "the library carries no background-shadow tables\n");
        return 1;
    }
    const std::vector<photosets::Photo> photos = photosets::Read(opt.data, *photosets::Find("margin"), opt.photos);
    const auto all = CutAll(opt, photos, models, kCopyCount);
    // A copy no photo could be measured on has no median: no figures at all.
    for (int c = 0; c < kCopyCount; ++c) {
        long measured = 0;
        for (const auto& row : all) measured += row[static_cast<std::size_t>(c)].ok ? 1 : 0;
        if (!datafolder::Yields("bgshadowtrain", measured,
                                std::string("photos of the held-out lfw fifth measured as ") + kCopies[c]))
            return 1;
    }
    std::ostringstream out;
    out << "held-out lfw fifth (" << photos.size() << " photos), median sqrt(L R) (clean above 1507, shadowed "
        << "below it; background-shadow-both unseen in training):\n";
    for (int c = 0; c < kCopyCount; ++c) {
        std::vector<double> v;
        for (const auto& row : all)
            if (row[static_cast<std::size_t>(c)].ok) v.push_back(row[static_cast<std::size_t>(c)].normProduct);
        const double med = modeltables::Median(v);
        const bool good = c == 0 ? med >= kMiddleKnot : med < kMiddleKnot;
        out << "  " << kCopies[c] << " " << modeltables::Fixed(med, 1) << " (" << v.size() << ") "
            << (c == 0 ? "above 1507" : "below 1507") << (good ? ": on its side" : ": NOT on its side") << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    if (!opt.record.empty()) modeltables::SetHeldOut(opt.record, "BgShadowsSubspace", out.str());
    return 0;
}

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: bgshadowtrain [--data DIR] [--photos N] [--seed S] [--jobs J] [--out DIR]\n"
                 "       bgshadowtrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]\n"
                 "Trains the background-shadows metric's two strip subspaces\n"
                 "(BgShadowsSubspace.bin) from lfw training photos and copies with a cast\n"
                 "background shadow, or measures the built-in tables on the held-out lfw fifth.\n");
}

}  // namespace

int Run(int argc, char** argv) {
    Options opt;
    opt.out = std::string(SDK_SOURCE_DIR) + "/facequality/models";
    const int code = modeltables::ParseTrainerArgs(argc, argv, "bgshadowtrain", Usage, opt);
    if (code >= 0) return code;
    return opt.evaluate ? Evaluate(opt) : Train(opt);
}

// A table that cannot be written or a worker's error ends the run with its
// message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("bgshadowtrain", Run, argc, argv); }
