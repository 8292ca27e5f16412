#pragma once
// The held-out photo sets the measuring kit reports figures on, one line of
// Sets() each:
//   - testing: every line of faces/mtfl/testing.txt (the AFLW photos);
//   - margin: every fifth lfw line of faces/mtfl/training.txt (the 5th, 10th,
//     ... line naming lfw_5590), for metrics that need background around the
//     face or a frame reaching well above the eyes (the forehead), which the
//     tightly cropped AFLW photos lack;
//   - yaleb: pairs of one subject of faces/yaleb under two lights: the
//     frontal light (azimuth and elevation 0) against every light at 50
//     degrees of azimuth or more to either side, any elevation. The first of
//     a pair must score higher;
//   - glasses: the lines of testing.txt labelled as photos with glasses.
// No training program reads them: none opens testing.txt or faces/yaleb, and
// one that reads training.txt skips every line IsHeldOutTrainingLine names.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace photosets {

struct Photo {
    std::string path;
    float eyes[4];        // first (left) eye x, y, second eye x, y
    int pairWith = -1;  // in a set of pairs: the photo that must score above this one, else -1
    float nose[2] = {0, 0};
    bool hasNose = false;
};

struct PhotoSet;
using SetReader = std::vector<Photo> (*)(const std::string& dataDir, const PhotoSet& set, int limit);
std::vector<Photo> ReadYaleB(const std::string& dataDir, const PhotoSet& set, int limit);

struct PhotoSet {
    const char* name;
    const char* list;    // file under faces/mtfl/
    const char* folder;  // only lines whose path starts so ("" all)
    int every;           // of the lines that pass, take one in `every`...
    int phase;           // ...the one at this place (0-based)
    SetReader reader;    // sets that are not MTFL lines read themselves
    int glasses = 0;     // 1: only lines labelled with glasses; 0: any line
};

inline const std::vector<PhotoSet>& Sets() {
    static const std::vector<PhotoSet> sets = {
        {"testing", "testing.txt", "", 1, 0, nullptr},
        {"margin", "training.txt", "lfw_5590/", 5, 4, nullptr},
        {"yaleb", "", "", 1, 0, ReadYaleB},
        {"glasses", "testing.txt", "", 1, 0, nullptr, 1},
    };
    return sets;
}

inline const PhotoSet* Find(const std::string& name) {
    for (const PhotoSet& s : Sets())
        if (name == s.name) return &s;
    return nullptr;
}

// True when the set is made of pairs rather than single photos.
inline bool IsPaired(const std::vector<Photo>& photos) {
    for (const Photo& p : photos)
        if (p.pairWith >= 0) return true;
    return false;
}

// A line: path, five x values (left eye, right eye, nose, mouth corners), five
// y values, then attributes. False for anything else. When given, nose gets
// the nose point and attributes the four labels (gender 1 male 2 female,
// smile, glasses and 1 yes 2 no, head pose 1..5); a line without them then
// fails.
inline bool ParseLine(const std::string& line, std::string& rel, float eyes[4], float* nose = nullptr,
                      int* attributes = nullptr) {
    std::istringstream s(line);
    float v[10];
    if (!(s >> rel)) return false;
    for (float& f : v)
        if (!(s >> f)) return false;
    if (attributes != nullptr)
        for (int k = 0; k < 4; ++k)
            if (!(s >> attributes[k])) return false;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    eyes[0] = v[0];
    eyes[1] = v[5];
    eyes[2] = v[1];
    eyes[3] = v[6];
    if (nose != nullptr) {
        nose[0] = v[2];
        nose[1] = v[7];
    }
    return true;
}

// True when the line at `place` among the lines of `list` under `folder` (path
// relative to faces/mtfl with forward slashes) belongs to a held-out set.
inline bool IsHeldOut(const std::string& list, const std::string& rel, int place) {
    for (const PhotoSet& s : Sets())
        if (list == s.list && rel.rfind(s.folder, 0) == 0 && place % s.every == s.phase) return true;
    return false;
}

// For trainers reading training.txt: lfwIndex counts its lfw_5590 lines from 0.
inline bool IsHeldOutTrainingLine(int lfwIndex) {
    return IsHeldOut("training.txt", "lfw_5590/", lfwIndex);
}

// The first `limit` (<= 0: all) lfw_5590 lines of training.txt that no
// held-out set claims, in file order: what the training programs read.
inline std::vector<Photo> TrainingLfw(const std::string& dataDir, int limit) {
    std::vector<Photo> list;
    std::ifstream in(dataDir + "/faces/mtfl/training.txt");
    std::string line, rel;
    int lfw = 0;
    while (std::getline(in, line) && (limit <= 0 || static_cast<int>(list.size()) < limit)) {
        Photo p;
        if (!ParseLine(line, rel, p.eyes) || rel.rfind("lfw_5590/", 0) != 0) continue;
        if (IsHeldOutTrainingLine(lfw++)) continue;
        p.path = dataDir + "/faces/mtfl/" + rel;
        list.push_back(p);
    }
    return list;
}

// The photos of a set in file order; limit <= 0 takes all.
inline std::vector<Photo> Read(const std::string& dataDir, const PhotoSet& set, int limit = 0) {
    if (set.reader != nullptr) return set.reader(dataDir, set, limit);
    const std::string base = dataDir + "/faces/mtfl/";
    std::ifstream in(base + set.list);
    std::vector<Photo> list;
    std::string line, rel;
    int place = 0;
    while (std::getline(in, line) && (limit <= 0 || static_cast<int>(list.size()) < limit)) {
        Photo p;
        int labels[4] = {0, 0, 0, 0};
        if (!ParseLine(line, rel, p.eyes, p.nose, set.glasses != 0 ? labels : nullptr) ||
            rel.rfind(set.folder, 0) != 0)
            continue;
        p.hasNose = true;
        if (set.glasses != 0 && labels[2] != set.glasses) continue;
        if (place++ % set.every != set.phase) continue;
        p.path = base + rel;
        list.push_back(p);
    }
    return list;
}

// The cropped Yale B faces are aligned: every photo has its eyes here.
constexpr float kYaleBEyes[4] = {35.0f, 48.0f, 128.0f, 47.0f};
// Pairs: the frontal light against lights this far to either side or more.
constexpr int kYaleBMinAzimuth = 50;

// Light azimuth and elevation from a name yaleBss_P00AaaaaEeee.pgm; false
// for other names (the ambient-light photo).
inline bool YaleBLight(const std::string& name, int& azimuth, int& elevation) {
    const std::size_t a = name.find("_P00A");
    if (a == std::string::npos || name.size() < a + 14 || name.compare(name.size() - 4, 4, ".pgm") != 0) return false;
    const std::string az = name.substr(a + 5, 4), el = name.substr(a + 10, 3);
    if (name[a + 9] != 'E') return false;
    char* end = nullptr;
    azimuth = static_cast<int>(std::strtol(az.c_str(), &end, 10));
    if (end != az.c_str() + az.size()) return false;
    elevation = static_cast<int>(std::strtol(el.c_str(), &end, 10));
    return end == el.c_str() + el.size();
}

// Per subject folder (in name order): the frontal photo, then each photo lit
// from kYaleBMinAzimuth degrees or more, paired with it. limit counts photos.
inline std::vector<Photo> ReadYaleB(const std::string& dataDir, const PhotoSet&, int limit) {
    namespace fs = std::filesystem;
    std::vector<Photo> list;
    const fs::path base = fs::path(dataDir) / "faces" / "yaleb";
    std::error_code ec;
    std::vector<fs::path> subjects;
    for (const fs::directory_entry& e : fs::directory_iterator(base, ec))
        if (e.is_directory()) subjects.push_back(e.path());
    std::sort(subjects.begin(), subjects.end());
    for (const fs::path& subject : subjects) {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(subject, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        int frontal = -1;
        std::vector<std::string> sideLit;
        for (const std::string& n : names) {
            int az = 0, el = 0;
            if (!YaleBLight(n, az, el)) continue;
            if (az == 0 && el == 0 && frontal < 0) {
                Photo p;
                p.path = (subject / n).string();
                std::copy(kYaleBEyes, kYaleBEyes + 4, p.eyes);
                frontal = static_cast<int>(list.size());
                list.push_back(p);
            } else if (std::abs(az) >= kYaleBMinAzimuth) {
                sideLit.push_back(n);
            }
        }
        if (frontal < 0) continue;
        for (const std::string& n : sideLit) {
            if (limit > 0 && static_cast<int>(list.size()) >= limit) return list;
            Photo p;
            p.path = (subject / n).string();
            std::copy(kYaleBEyes, kYaleBEyes + 4, p.eyes);
            p.pairWith = frontal;
            list.push_back(p);
        }
    }
    return list;
}

}  // namespace photosets
