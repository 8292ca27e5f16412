#pragma once
// How the overall scores rank compressed copies of held-out face photos: each
// photo of the MTFL testing lines (AFLW folder; no trainer reads them) is taken
// as an uncompressed capture and as JPEG copies of falling quality, each copy
// measured as a host would hand it over (pixels, annotated eyes, the byte count
// of its file), then CheckQuality and ComputeOverall types 1 to 4. Every pair
// of neighbouring copies (the lighter one first) is tallied per type: the
// heavier copy scored lower, equal or higher.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/qualityrank/QualityKit.h"

namespace overallrank {

// Lightest first; 0 stands for the uncompressed capture.
constexpr int kQualities[] = {0, 90, 75, 50, 30, 15, 5};
constexpr int kCopies = sizeof kQualities / sizeof kQualities[0];

struct Tally {
    int lower = 0, equal = 0, higher = 0;
    int pairs() const { return lower + equal + higher; }
    double shareLower() const { return pairs() > 0 ? static_cast<double>(lower) / pairs() : 0.0; }
};

struct Ranking {
    int photos = 0;
    Tally type[5];                // index 1..4
    double meanScore[5][kCopies] = {};  // per type and copy, over the photos
};

// Overall scores of types 1..4 (index 1..4) of one copy; fileBytes 0 gives no
// file size. A failed call throws imageio::Error with the code.
inline void OverallScores(imageio::Image& image, const float eyes[4], int fileBytes, float scores[5]) {
    FaceQuality q;
    qualitykit::Fill(q, image.pixels.data(), image.width, image.height, image.channels, eyes);
    q.m_imageFileSize = fileBytes;
    q.SetAllQualityMetrics(true);
    int code = q.CheckQuality();
    for (int type = 1; type <= 4 && code == 0; ++type) code = q.ComputeOverall(type, &scores[type]);
    if (code != 0) throw imageio::Error("FaceQuality returned code " + std::to_string(code));
}

// withFileSize false: the copies are handed over without a file, so only
// their pixels tell the compression. Photos are scored on `jobs` threads.
inline Ranking RankJpegCopies(const std::string& data, int photos, bool withFileSize = true, int jobs = 4) {
    const std::vector<photosets::Photo> list = photosets::Read(data, *photosets::Find("testing"), photos);
    const int n = static_cast<int>(list.size());
    std::vector<std::array<std::array<float, 5>, kCopies>> scores(n);
    std::vector<std::string> failures(n);
    degrade::ForEach(n, jobs, [&](int i) {
        try {
            imageio::Image photo = imageio::read(list[i].path, 3);
            for (int c = 0; c < kCopies; ++c) {
                imageio::Image copy = photo;
                int bytes = photo.width * photo.height * photo.channels;
                if (kQualities[c] > 0) {
                    const std::vector<std::uint8_t> file = imageio::encodeJpeg(photo, kQualities[c]);
                    copy = imageio::decodeJpeg(file);
                    bytes = static_cast<int>(file.size());
                }
                OverallScores(copy, list[i].eyes, withFileSize ? bytes : 0, scores[i][c].data());
            }
        } catch (const std::exception& e) {
            failures[i] = e.what();
        }
    });
    Ranking r;
    for (int i = 0; i < n; ++i) {
        if (!failures[i].empty()) throw imageio::Error(failures[i]);
        for (int c = 0; c < kCopies; ++c)
            for (int t = 1; t <= 4; ++t) r.meanScore[t][c] += scores[i][c][t];
        for (int c = 1; c < kCopies; ++c)
            for (int t = 1; t <= 4; ++t) {
                Tally& tally = r.type[t];
                if (scores[i][c][t] < scores[i][c - 1][t]) ++tally.lower;
                else if (scores[i][c][t] == scores[i][c - 1][t]) ++tally.equal;
                else ++tally.higher;
            }
        ++r.photos;
    }
    for (int t = 1; t <= 4; ++t)
        for (int c = 0; c < kCopies; ++c) r.meanScore[t][c] /= std::max(1, r.photos);
    return r;
}

}  // namespace overallrank
