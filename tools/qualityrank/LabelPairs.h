#pragma once
// Comparisons of photos by an annotated label: a fixed number of pairs (a
// photo with the label's good value, one with its bad value), drawn with a
// fixed seed from the MTFL testing lines; a pair is ordered when the good
// photo's public score is the higher (a tie is wrong, a pair with a score of
// -1 is excluded).
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/qualityrank/QualityKit.h"

namespace qualitykit {

struct LabelComparison {
    const char* name;
    int category, flag;  // the public metric
    bool continuousGlasses;
    int attribute;          // 0 gender, 1 smile, 2 glasses, 3 head pose
    int goodValue, badValue;
    int pairs;
    unsigned seed;
};

// Glasses: photos without glasses (label 2) must score above photos with
// (label 1) on the continuous glasses score (1 = no glasses).
constexpr LabelComparison kGlassesPairs = {"glasses", 3, 0x1, true, 2, 2, 1, 20000, 20261215u};

struct LabelFigure {
    long ordered = 0, counted = 0, excluded = 0;
    int good = 0, bad = 0;  // photos with each value
};

// The testing lines with their labels.
struct LabelledPhoto {
    photosets::Photo photo;
    int attributes[4];
};

inline std::vector<LabelledPhoto> ReadLabelled(const std::string& dataDir, const char* list) {
    const std::string base = dataDir + "/faces/mtfl/";
    std::ifstream in(base + list);
    std::vector<LabelledPhoto> photos;
    std::string line, rel;
    while (std::getline(in, line)) {
        LabelledPhoto p;
        if (!photosets::ParseLine(line, rel, p.photo.eyes, nullptr, p.attributes)) continue;
        p.photo.path = base + rel;
        photos.push_back(p);
    }
    return photos;
}

// The public score of one photo, or -1.
inline float LabelScore(const LabelComparison& c, const photosets::Photo& p) {
    imageio::Image img;
    try {
        img = imageio::read(p.path);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return -1.0f;
    }
    FaceQuality q;
    Fill(q, img.pixels.data(), img.width, img.height, img.channels, p.eyes);
    q.SetContinuosGlassesFlag(c.continuousGlasses);
    q.SetQualityMetrics(c.category, c.flag, true);
    if (q.CheckQuality() != 0) return -1.0f;
    const float s = q.GetQualityScore(c.category, c.flag);
    return s < 0.0f ? -1.0f : s;
}

inline LabelFigure RankLabelPairs(const LabelComparison& c, const std::string& dataDir, int jobs, bool verbose) {
    const std::vector<LabelledPhoto> all = ReadLabelled(dataDir, "testing.txt");
    std::vector<int> good, bad;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        const int v = all[static_cast<std::size_t>(i)].attributes[c.attribute];
        if (v == c.goodValue) good.push_back(i);
        if (v == c.badValue) bad.push_back(i);
    }
    LabelFigure f;
    f.good = static_cast<int>(good.size());
    f.bad = static_cast<int>(bad.size());
    if (good.empty() || bad.empty()) return f;
    std::vector<float> score(all.size(), -1.0f);
    std::vector<int> used(all.size(), 0);
    for (int i : good) used[static_cast<std::size_t>(i)] = 1;
    for (int i : bad) used[static_cast<std::size_t>(i)] = 1;
    degrade::ForEach(static_cast<int>(all.size()), jobs, [&](int i) {
        if (used[static_cast<std::size_t>(i)] == 0) return;
        score[static_cast<std::size_t>(i)] = LabelScore(c, all[static_cast<std::size_t>(i)].photo);
        if (verbose)
            std::fprintf(stderr, "%s %s label %d %.3f\n", c.name, all[static_cast<std::size_t>(i)].photo.path.c_str(),
                         all[static_cast<std::size_t>(i)].attributes[c.attribute], score[static_cast<std::size_t>(i)]);
    });
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<std::size_t> pickGood(0, good.size() - 1), pickBad(0, bad.size() - 1);
    for (int k = 0; k < c.pairs; ++k) {
        const float a = score[static_cast<std::size_t>(good[pickGood(rng)])];
        const float b = score[static_cast<std::size_t>(bad[pickBad(rng)])];
        if (a < 0.0f || b < 0.0f) {
            ++f.excluded;
            continue;
        }
        ++f.counted;
        if (a > b) ++f.ordered;
    }
    return f;
}

}  // namespace qualitykit
