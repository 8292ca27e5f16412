#pragma once
// How the overall scores take eyes that miss the face: each held-out photo is
// scored with its true eyes and with eyes that put its face wholly outside it
// (past each side and corner, and far away; OffPhotoEyes.h), each as a host
// hands it over (pixels and eyes, no file), CheckQuality with every metric on
// and then ComputeOverall types 1 to 4. With no measure of the face usable, a
// score should fall below the photo's own.
//
// The photos are held out from every fit: the MTFL testing lines (AFLW, which
// no trainer reads) or the net_7876 photos of the sources the overall
// networks' trainer holds out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/overallrank/JpegRanking.h"
#include "tools/overalltrain/OffPhotoEyes.h"
#include "tools/overalltrain/TrainingPhotos.h"

namespace overallrank {

struct OffPhotoRow {
    std::string name;  // file name
    int width = 0, height = 0;
    std::array<float, 5> truth{};                   // types 1..4 with the true eyes
    std::vector<std::array<float, 5>> off;          // per placement
};

struct OffPhotoRanking {
    std::vector<std::string> placements;  // their names, in the rows' order
    std::vector<OffPhotoRow> rows;
    int below[5] = {}, pairs[5] = {};  // per type: off-photo copies scoring strictly below the true eyes
    float offLow[5] = {}, offHigh[5] = {};      // per type: the range of the off-photo scores
    float trueLow[5] = {}, trueHigh[5] = {};    // and of the true-eye scores
};

// The held-out photos of `set` ("testing" or "net"; any other name: none),
// in file order.
inline std::vector<photosets::Photo> OffPhotoCandidates(const std::string& data, const std::string& set) {
    if (set == "testing") return photosets::Read(data, *photosets::Find("testing"));
    std::vector<photosets::Photo> out;
    if (set == "net")
        for (const overalltrain::TrainingPhoto& t : overalltrain::HeldOutNetPhotos(data)) out.push_back(t);
    return out;
}

// Scores up to `limit` photos of `set` (of size width x height when both are
// above 0) on `jobs` threads. A failed call throws imageio::Error.
inline OffPhotoRanking RankOffPhoto(const std::string& data, const std::string& set, int limit, int width = 0,
                                    int height = 0, int jobs = 4) {
    const std::vector<photosets::Photo> candidates = OffPhotoCandidates(data, set);
    // The photos to score, read in turn until `limit` of the size are found.
    std::vector<std::pair<photosets::Photo, imageio::Image>> photos;
    for (const photosets::Photo& p : candidates) {
        if (static_cast<int>(photos.size()) >= limit) break;
        imageio::Image image = imageio::read(p.path, 3);
        if (width > 0 && height > 0 && (image.width != width || image.height != height)) continue;
        photos.emplace_back(p, std::move(image));
    }
    const int n = static_cast<int>(photos.size());
    OffPhotoRanking r;
    r.rows.resize(static_cast<std::size_t>(n));
    std::vector<std::string> failures(static_cast<std::size_t>(n));
    degrade::ForEach(n, jobs, [&](int i) {
        const photosets::Photo& p = photos[static_cast<std::size_t>(i)].first;
        const imageio::Image& photo = photos[static_cast<std::size_t>(i)].second;
        OffPhotoRow& row = r.rows[static_cast<std::size_t>(i)];
        row.name = p.path.substr(p.path.find_last_of('/') + 1);
        row.width = photo.width;
        row.height = photo.height;
        try {
            imageio::Image copy = photo;
            OverallScores(copy, p.eyes, 0, row.truth.data());
            for (const overalltrain::OffPhotoPlacement& placed :
                 overalltrain::OffPhotoPlacements(photo.width, photo.height, p.eyes, false)) {
                copy = photo;
                row.off.emplace_back();
                OverallScores(copy, placed.eyes, 0, row.off.back().data());
            }
        } catch (const std::exception& e) {
            failures[static_cast<std::size_t>(i)] = row.name + ": " + e.what();
        }
    });
    for (const std::string& f : failures)
        if (!f.empty()) throw imageio::Error(f);
    const float eyes[4] = {100.0f, 100.0f, 150.0f, 100.0f};
    for (const overalltrain::OffPhotoPlacement& placed : overalltrain::OffPhotoPlacements(250, 250, eyes, false))
        r.placements.push_back(placed.name);
    for (int t = 1; t <= 4; ++t) {
        r.offLow[t] = r.trueLow[t] = 1e9f;
        r.offHigh[t] = r.trueHigh[t] = -1e9f;
        for (const OffPhotoRow& row : r.rows) {
            r.trueLow[t] = std::min(r.trueLow[t], row.truth[t]);
            r.trueHigh[t] = std::max(r.trueHigh[t], row.truth[t]);
            for (const auto& off : row.off) {
                ++r.pairs[t];
                r.below[t] += off[t] < row.truth[t] ? 1 : 0;
                r.offLow[t] = std::min(r.offLow[t], off[t]);
                r.offHigh[t] = std::max(r.offHigh[t], off[t]);
            }
        }
    }
    return r;
}

}  // namespace overallrank
