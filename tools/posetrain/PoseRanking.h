#pragma once
// The photo lists of the pose trainer and the head-pose ranking figures on
// held-out photos: the head-pose score (public metric 3, 0x400) must order
// frontal photos above profile ones.
//
//   MTFL: every frontal line (head pose 3) of faces/mtfl/testing.txt against
//   every profile line (1, 5).
//   UMIST: each person's sweep from profile toward frontal in file order;
//   frames of its frontal third against frames of its profile third, pairs
//   within one person. Folders 1g and 1i turn back toward profile after
//   their most frontal frame (1g014, 1i013, chosen by eye); their sweeps end
//   there. The crops are 92 x 112 and carry no eye positions: every frame
//   gets the one eye pair kUmistEyes, read off the frontal frame 1a/face/
//   1a043.pgm at four times magnification (eye centres to the nearest
//   pixel). Profile frames are off that pair by construction, which is part
//   of what the score sees.
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/qualityrank/QualityKit.h"

namespace posetrain {

struct PhotoLine {
    std::string path;
    float eyes[4];  // left eye x, y, right eye x, y
    int pose;       // 1 left profile .. 3 frontal .. 5 right profile
};

// One line of an MTFL list: path, five x, five y, gender, smile, glasses,
// head pose. False for anything else.
inline bool ParseMtflLine(const std::string& line, std::string& rel, PhotoLine& p) {
    std::istringstream s(line);
    float v[10];
    int attr[4];
    if (!(s >> rel)) return false;
    for (float& f : v)
        if (!(s >> f)) return false;
    for (int& a : attr)
        if (!(s >> a)) return false;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    p.eyes[0] = v[0];
    p.eyes[1] = v[5];
    p.eyes[2] = v[1];
    p.eyes[3] = v[6];
    p.pose = attr[3];
    return true;
}

// Frontal lfw photos of training.txt, without the measuring kit's held-out
// lines (photosets::IsHeldOutTrainingLine), which are never read here.
inline std::vector<PhotoLine> TrainingPhotos(const std::string& data) {
    const std::string base = data + "/faces/mtfl/";
    std::ifstream in(base + "training.txt");
    std::vector<PhotoLine> out;
    std::string line, rel;
    int lfwIndex = 0;
    while (std::getline(in, line)) {
        PhotoLine p;
        if (!ParseMtflLine(line, rel, p) || rel.rfind("lfw_5590/", 0) != 0) continue;
        const bool heldOut = photosets::IsHeldOutTrainingLine(lfwIndex++);
        if (heldOut || p.pose != 3) continue;
        p.path = base + rel;
        out.push_back(p);
    }
    return out;
}

// Lines of testing.txt whose head pose is among `poses`, in file order.
inline std::vector<PhotoLine> TestingPhotos(const std::string& data, const std::set<int>& poses) {
    const std::string base = data + "/faces/mtfl/";
    std::ifstream in(base + "testing.txt");
    std::vector<PhotoLine> out;
    std::string line, rel;
    while (std::getline(in, line)) {
        PhotoLine p;
        if (!ParseMtflLine(line, rel, p) || poses.count(p.pose) == 0) continue;
        p.path = base + rel;
        out.push_back(p);
    }
    return out;
}

// The one eye pair of the 92 x 112 UMIST crops.
constexpr float kUmistEyes[4] = {41.0f, 46.0f, 75.0f, 46.0f};

struct UmistPerson {
    std::vector<std::string> profile, frontal;  // frame paths
};

inline std::vector<UmistPerson> UmistSweeps(const std::string& data) {
    const std::string base = data + "/faces/umist/";
    std::vector<UmistPerson> out;
    for (char c = 'a'; c <= 't'; ++c) {
        const std::string person = std::string("1") + c;
        const std::string folder = base + person + "/face/";
        std::vector<std::string> frames;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0) frames.push_back(name);
            }
            closedir(d);
        }
        std::sort(frames.begin(), frames.end());
        const std::string last = person == "1g" ? "1g014.pgm" : person == "1i" ? "1i013.pgm" : "";
        if (!last.empty()) {
            const auto at = std::find(frames.begin(), frames.end(), last);
            if (at != frames.end()) frames.erase(at + 1, frames.end());
        }
        const std::size_t third = frames.size() / 3;
        if (third == 0) continue;
        UmistPerson p;
        for (std::size_t i = 0; i < third; ++i) p.profile.push_back(folder + frames[i]);
        for (std::size_t i = frames.size() - third; i < frames.size(); ++i) p.frontal.push_back(folder + frames[i]);
        out.push_back(p);
    }
    return out;
}

// The public head-pose score 0..10 of a photo, -1 when not computable.
inline float HeadPoseScore(const std::string& path, const float eyes[4]) {
    imageio::Image img;
    try {
        img = imageio::read(path);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return -1.0f;
    }
    FaceQuality q;
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
    q.SetQualityMetrics(3, 0x400, true);
    if (q.CheckQuality() != 0) return -1.0f;
    const float s = q.GetQualityScore(3, 0x400);
    return s < 0.0f ? -1.0f : s;
}

// head-pose/mtfl-frontal-vs-profile: MTFL testing lines, head pose 3 against
// 1 and 5; head-pose/umist-frontal-vs-profile: UMIST sweeps, frontal third
// against profile third of each person. A pair is ordered when the frontal
// photo scores higher (a tie is not); photos without a score take no part.
struct RankFigure {
    std::string name;
    long ordered = 0, pairs = 0;
    int excluded = 0;  // photos without a score

    // "name percent-ordered pairs excluded", as qualityrank prints its lines.
    std::string Line() const {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s %.2f %ld %d", name.c_str(), pairs > 0 ? 100.0 * ordered / pairs : 0.0,
                      pairs, excluded);
        return buf;
    }
};

// Counts pairs (a, b) with a > b; a tie is not ordered, -1 scores take no part.
inline void CountPairs(const std::vector<float>& high, const std::vector<float>& low, RankFigure& f) {
    for (float a : high)
        for (float b : low) {
            if (a < 0.0f || b < 0.0f) continue;
            ++f.pairs;
            if (a > b) ++f.ordered;
        }
}

template <class F>
void ForEachOf(int n, int jobs, F&& body) {
    degrade::ForEach(n, jobs, body);
}

inline std::vector<RankFigure> HeadPoseRanks(const std::string& data, int jobs) {
    std::vector<RankFigure> figures;
    {
        RankFigure f;
        f.name = "head-pose/mtfl-frontal-vs-profile";
        const std::vector<PhotoLine> photos = TestingPhotos(data, {1, 3, 5});
        std::vector<float> score(photos.size(), -1.0f);
        ForEachOf(static_cast<int>(photos.size()), jobs,
                  [&](int i) { score[static_cast<std::size_t>(i)] = HeadPoseScore(photos[static_cast<std::size_t>(i)].path, photos[static_cast<std::size_t>(i)].eyes); });
        std::vector<float> frontal, profile;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (score[i] < 0.0f) ++f.excluded;
            (photos[i].pose == 3 ? frontal : profile).push_back(score[i]);
        }
        CountPairs(frontal, profile, f);
        figures.push_back(f);
    }
    {
        RankFigure f;
        f.name = "head-pose/umist-frontal-vs-profile";
        for (const UmistPerson& p : UmistSweeps(data)) {
            std::vector<float> frontal(p.frontal.size()), profile(p.profile.size());
            ForEachOf(static_cast<int>(frontal.size()), jobs, [&](int i) { frontal[static_cast<std::size_t>(i)] = HeadPoseScore(p.frontal[static_cast<std::size_t>(i)], kUmistEyes); });
            ForEachOf(static_cast<int>(profile.size()), jobs, [&](int i) { profile[static_cast<std::size_t>(i)] = HeadPoseScore(p.profile[static_cast<std::size_t>(i)], kUmistEyes); });
            for (float s : frontal) f.excluded += s < 0.0f;
            for (float s : profile) f.excluded += s < 0.0f;
            CountPairs(frontal, profile, f);
        }
        figures.push_back(f);
    }
    return figures;
}

}  // namespace posetrain
