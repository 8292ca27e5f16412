#pragma once
// What the face-quality subspace trainers share: their command line, the
// seeded choice of training photos, reading a photo, medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "datafolder.h"
#include "numbers.h"

namespace modeltables {

struct TrainerOptions {
    std::string data;
    std::string out;
    std::string record;
    int photos = 0;  // 0: all
    unsigned seed = 20261215;
    int jobs = 4;
    bool evaluate = false;
    std::string command;  // as recorded: without --out, --record and --jobs
};

// Parses [--evaluate] [--data DIR] [--out DIR] [--record DIR] [--photos N]
// [--seed S] [--jobs J] [--help] into opt (data from datafolder::Default()
// unless given). Returns -1 to go on, else the exit code (usage printed, or
// 1 when the data folder lacks the MTFL photos).
inline int ParseTrainerArgs(int argc, char** argv, const char* name, void (*usage)(std::FILE*),
                            TrainerOptions& opt) {
    opt.data = datafolder::Default();
    opt.command = name;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help") {
            usage(stdout);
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
            long v = 0;
            if (!numbers::WholeOption(name, a.c_str(), argv[++i], 0, 100000000, v)) {
                usage(stderr);
                return 2;
            }
            if (a == "--photos") opt.photos = static_cast<int>(v);
            if (a == "--jobs") opt.jobs = static_cast<int>(v);
            if (a == "--seed") opt.seed = static_cast<unsigned>(v);
            if (a != "--jobs") opt.command += " " + a + " " + argv[i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    // The photos are there before any work: training and evaluation both read
    // the training lines (the evaluation their held-out fifth).
    if (!datafolder::Holds(name, opt.data, datafolder::part::kTraining)) return 1;
    return -1;
}

// Keeps n of the photos (all when n <= 0 or beyond their number), chosen by
// the seed, in file order: the same seed keeps the same photos.
inline void PickPhotos(std::vector<photosets::Photo>& photos, int n, unsigned seed) {
    if (n <= 0 || n >= static_cast<int>(photos.size())) return;
    std::mt19937 rng(seed);
    std::vector<int> idx(photos.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
    for (std::size_t i = idx.size() - 1; i > 0; --i) std::swap(idx[i], idx[rng() % (i + 1)]);
    idx.resize(static_cast<std::size_t>(n));
    std::sort(idx.begin(), idx.end());
    std::vector<photosets::Photo> picked;
    for (int i : idx) picked.push_back(photos[static_cast<std::size_t>(i)]);
    photos.swap(picked);
}

// The photo's pixels; false (with a message) when it cannot be read.
inline bool ReadPlanar(const std::string& path, degrade::Planar& img) {
    try {
        imageio::Image im = imageio::read(path);
        img = degrade::Planar{im.width, im.height, im.channels, std::move(im.pixels)};
        return true;
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// For every photo (on opt.jobs threads) and every degradation name in
// `copies`: measure(i, c, copy, photo, ctx) with the photo's degraded copy
// (the photo's place i is its context's index). Unreadable photos are skipped.
template <class F>
void ForEachCopy(const TrainerOptions& opt, const std::vector<photosets::Photo>& photos,
                 const std::vector<const char*>& copies, F&& measure) {
    degrade::ForEach(static_cast<int>(photos.size()), opt.jobs, [&](int i) {
        const photosets::Photo& p = photos[static_cast<std::size_t>(i)];
        degrade::Planar img;
        if (!ReadPlanar(p.path, img)) return;
        degrade::Context ctx;
        std::copy(p.eyes, p.eyes + 4, ctx.eyes);
        ctx.index = i;
        for (int c = 0; c < static_cast<int>(copies.size()); ++c) {
            degrade::Planar copy = img;
            degrade::Find(copies[static_cast<std::size_t>(c)])->apply(copy, ctx);
            measure(i, c, copy, p, ctx);
        }
    });
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

inline std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace modeltables
