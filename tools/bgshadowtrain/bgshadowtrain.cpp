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
//     that mean. One global scale multiplies both bases so that the median of
//     sqrt(L R) on the photos is 2148 (the 0.7 knot). Writes
//     BgShadowsSubspace.bin and its record to DIR (facequality/models by
//     default).
//   bgshadowtrain --evaluate [--data DIR] [--photos N] [--jobs J] [--record DIR]
//     The median of sqrt(L R) with the tables built into the library on the
//     held-out fifth: photos against 2148, shadowed copies against 1039 (the
//     0.4 knot). --record writes the figures into the table's record in DIR.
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
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/modeltables/ModelTables.h"
#include "tools/modeltables/TopEigen.h"

namespace {

struct Options {
    std::string data = SDK_SHARED_DATA_DIR;
    std::string out = std::string(SDK_SOURCE_DIR) + "/facequality/models";
    std::string record;
    int photos = 0;
    unsigned seed = 20261215;
    int jobs = 4;
    bool evaluate = false;
    std::string command;
};

constexpr int kN = OMRA::kBgStripLength;
constexpr int kK = OMRA::kBgShadowsCoefficients;
constexpr double kCleanKnot = 2148.0, kShadowKnot = 1039.0;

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
    degrade::ForEach(static_cast<int>(photos.size()), opt.jobs, [&](int i) {
        const photosets::Photo& p = photos[static_cast<std::size_t>(i)];
        degrade::Planar img;
        try {
            imageio::Image im = imageio::read(p.path);
            img = degrade::Planar{im.width, im.height, im.channels, std::move(im.pixels)};
        } catch (const imageio::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return;
        }
        degrade::Context ctx;
        std::copy(p.eyes, p.eyes + 4, ctx.eyes);
        ctx.index = i;
        // The first eye of the photo lands left in the frame when its x is the smaller.
        const int wider = degrade::WiderSide(img, ctx);
        const int canonicalSide = (p.eyes[0] <= p.eyes[2]) ? wider : 1 - wider;
        for (int c = 0; c < copies; ++c) {
            degrade::Planar copy = img;
            degrade::Find(kCopies[c])->apply(copy, ctx);
            Strips s = Cut(copy, p.eyes, models);
            s.shadowSide = c == 0 ? -1 : c == 3 ? 2 : canonicalSide;
            all[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = s;
        }
    });
    return all;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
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
    if (opt.photos > 0 && opt.photos < static_cast<int>(photos.size())) {
        std::mt19937 rng(opt.seed);
        std::vector<int> idx(photos.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
        for (std::size_t i = idx.size() - 1; i > 0; --i) std::swap(idx[i], idx[rng() % (i + 1)]);
        idx.resize(static_cast<std::size_t>(opt.photos));
        std::sort(idx.begin(), idx.end());
        std::vector<photosets::Photo> picked;
        for (int i : idx) picked.push_back(photos[static_cast<std::size_t>(i)]);
        photos.swap(picked);
    }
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
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < i; ++j)
                M[static_cast<std::size_t>(i) * kN + j] = M[static_cast<std::size_t>(j) * kN + i];
        std::vector<double> vectors, values;
        modeltables::TopEigen(M, kN, kK, vectors, values);
        for (int i = 0; i < kN; ++i) model[i] = static_cast<float>(mean[static_cast<std::size_t>(i)]);
        for (int i = 0; i < kN * kK; ++i) model[kN + i] = static_cast<float>(vectors[static_cast<std::size_t>(i)]);
        info << (side == 0 ? "left" : "right") << ": " << shadowed << " shadowed strips (mean), " << clean
             << " clean strips (directions); eigenvalues";
        for (double v : values) info << " " << Fixed(v / std::max(clean, 1L), 1);
        info << "\n";
    }
    std::vector<double> products;
    for (const auto& row : all)
        if (row[0].ok)
            products.push_back(std::sqrt(Norm(row[0].v[0], table.data()) *
                                         Norm(row[0].v[1], table.data() + OMRA::kBgShadowsModelFloats)));
    const double scale = kCleanKnot / std::max(Median(products), 1e-12);
    for (int side = 0; side < 2; ++side) {
        float* basis = table.data() + static_cast<std::size_t>(side) * OMRA::kBgShadowsModelFloats + kN;
        for (int i = 0; i < kN * kK; ++i) basis[i] = static_cast<float>(basis[i] * scale);
    }
    std::vector<double> shadowedProducts;
    for (const auto& row : all)
        for (int c = 1; c < kTrainingCopies; ++c)
            if (row[static_cast<std::size_t>(c)].ok)
                shadowedProducts.push_back(
                    std::sqrt(Norm(row[static_cast<std::size_t>(c)].v[0], table.data()) *
                              Norm(row[static_cast<std::size_t>(c)].v[1], table.data() + OMRA::kBgShadowsModelFloats)));
    info << "global scale " << Fixed(scale, 6) << " (median sqrt(L R) on the photos " << Fixed(kCleanKnot, 0)
         << "; on the shadowed copies " << Fixed(Median(shadowedProducts), 1) << ", against " << Fixed(kShadowKnot, 0)
         << ")\n";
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
    r.more.push_back({"global-scale", Fixed(scale, 6)});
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
    std::ostringstream out;
    out << "held-out lfw fifth (" << photos.size() << " photos), median sqrt(L R) (clean above 2148, shadowed "
        << "below 1039; background-shadow-both unseen in training):\n";
    for (int c = 0; c < kCopyCount; ++c) {
        std::vector<double> v;
        for (const auto& row : all)
            if (row[static_cast<std::size_t>(c)].ok) v.push_back(row[static_cast<std::size_t>(c)].normProduct);
        const double med = Median(v);
        const bool good = c == 0 ? med >= kCleanKnot * 0.999 : med < kShadowKnot;
        out << "  " << kCopies[c] << " " << Fixed(med, 1) << " (" << v.size() << ") against "
            << (c == 0 ? "2148" : "1039") << (good ? ": on its side" : ": NOT on its side") << "\n";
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

int main(int argc, char** argv) {
    Options opt;
    if (const char* env = std::getenv("SDK_SHARED_DATA")) opt.data = env;
    opt.command = "bgshadowtrain";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--evaluate") {
            opt.evaluate = true;
            opt.command += " --evaluate";
        } else if (a == "--data" && hasValue) {
            opt.data = argv[++i];
        } else if (a == "--out" && hasValue) {
            opt.out = argv[++i];
        } else if (a == "--record" && hasValue) {
            opt.record = argv[++i];
        } else if ((a == "--photos" || a == "--jobs" || a == "--seed") && hasValue) {
            const long v = std::strtol(argv[++i], nullptr, 10);
            if (v < 0 || v > 100000000) {
                Usage(stderr);
                return 2;
            }
            if (a == "--photos") opt.photos = static_cast<int>(v);
            if (a == "--jobs") opt.jobs = static_cast<int>(v);
            if (a == "--seed") opt.seed = static_cast<unsigned>(v);
            if (a != "--jobs") opt.command += " " + a + " " + argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    return opt.evaluate ? Evaluate(opt) : Train(opt);
}
