#pragma once
// Scoring the head finder on annotated face photos: a photo counts as found
// when one of the first few head boxes holds both annotated eyes and has a
// side between 1.5 and 4 eye distances.
//
// Header-only so that the evaluation program and the test that guards the
// measured share run the very same code.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facefinder/HeadFinder.h"
#include "imageio/imageio.h"

namespace headeval {

struct Photo {
    std::string path;  // absolute
    double eyes[2][2];  // (x, y) of the two annotated eyes
    int pose;           // 1 left profile .. 3 frontal .. 5 right profile
};

// The lines of an MTFL list ("testing.txt"): path with a backslash, five x,
// five y, gender, smile, glasses, pose. Reads at most `limit` lines (0: all).
inline std::vector<Photo> readMtflList(const std::string& mtflFolder, const std::string& listName, int limit = 0) {
    std::vector<Photo> photos;
    std::ifstream in(mtflFolder + "/" + listName);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string rel;
        double v[10];
        int attributes[4];
        if (!(fields >> rel)) continue;
        bool ok = true;
        for (double& x : v) ok = ok && static_cast<bool>(fields >> x);
        for (int& a : attributes) ok = ok && static_cast<bool>(fields >> a);
        if (!ok) continue;
        for (char& c : rel)
            if (c == '\\') c = '/';
        photos.push_back({mtflFolder + "/" + rel, {{v[0], v[5]}, {v[1], v[6]}}, attributes[3]});
        if (limit > 0 && static_cast<int>(photos.size()) >= limit) break;
    }
    return photos;
}

// Face-size settings as the finding engine takes them: x1024 of the shorter
// image side, turned into head half-sizes in pixels.
struct SizeSettings {
    int minFace = 51;
    int maxFace = 430;
    int minPixels(int width, int height) const { return (width < height ? width : height) * minFace >> 10; }
    int maxPixels(int width, int height) const { return (width < height ? width : height) * maxFace >> 10; }
};

// Why a box does not count: 0 it does, 1 too small, 2 too large, 3 an eye outside.
inline int boxVerdict(const HvnVemloRectangle& box, const Photo& p) {
    const double eyeDistance = std::hypot(p.eyes[1][0] - p.eyes[0][0], p.eyes[1][1] - p.eyes[0][1]);
    const double side = box.right - box.left;
    if (side < 1.5 * eyeDistance) return 1;
    if (side > 4 * eyeDistance) return 2;
    for (const auto& e : p.eyes)
        if (e[0] < box.left || e[0] > box.right || e[1] < box.top || e[1] > box.bottom) return 3;
    return 0;
}

inline bool boxHoldsEyes(const HvnVemloRectangle& box, const Photo& p) { return boxVerdict(box, p) == 0; }

// Rank (0-based) of the first head box that holds both eyes, or -1.
inline int rankOfHead(const Halvern::CHead2KInt& finder, const Photo& p) {
    for (int i = 0; i < finder.CandidateCount(); ++i)
        if (boxHoldsEyes(finder.CandidateRectangles()[i], p)) return i;
    return -1;
}

struct Tally {
    int photos = 0, unreadable = 0;
    int withinFirst[3] = {0, 0, 0};  // found at rank <= 0, 1, 2
    int anywhere = 0;
    int perPose[6][2] = {};  // [pose][0: photos, 1: found among the first three]
    // Photos missed within the first three, by the first box's verdict:
    // 0 no box at all, 1 too small, 2 too large, 3 an eye outside.
    int missedBy[4] = {0, 0, 0, 0};
    double share3() const { return photos ? 100.0 * withinFirst[2] / photos : 0; }
};

// Runs the head finder over the photos. `found` (if given) receives each
// photo's rank, -1 when no box holds the eyes, -2 when unreadable.
inline Tally evaluate(Halvern::CHead2KInt& finder, const std::vector<Photo>& photos, const SizeSettings& sizes,
                      std::vector<int>* found = nullptr) {
    Tally t;
    for (const Photo& p : photos) {
        imageio::Image grey;
        try {
            grey = imageio::read(p.path, 1);
        } catch (const imageio::Error&) {
            ++t.unreadable;
            if (found) found->push_back(-2);
            continue;
        }
        finder.FindHeads(sizes.maxPixels(grey.width, grey.height), grey.width, grey.pixels.data(), grey.height,
                         sizes.minPixels(grey.width, grey.height));
        const int rank = rankOfHead(finder, p);
        ++t.photos;
        for (int k = 0; k < 3; ++k)
            if (rank >= 0 && rank <= k) ++t.withinFirst[k];
        if (rank >= 0) ++t.anywhere;
        if (rank < 0 || rank > 2)
            ++t.missedBy[finder.CandidateCount() ? boxVerdict(finder.CandidateRectangles()[0], p) : 0];
        if (p.pose >= 1 && p.pose <= 5) {
            ++t.perPose[p.pose][0];
            if (rank >= 0 && rank < 3) ++t.perPose[p.pose][1];
        }
        if (found) found->push_back(rank);
    }
    return t;
}

}  // namespace headeval
