#pragma once
// The held-out photo sets the measuring kit reports figures on, one line of
// Sets() each:
//   - testing: every line of faces/mtfl/testing.txt (the AFLW photos);
//   - margin: every fifth lfw line of faces/mtfl/training.txt (the 5th, 10th,
//     ... line naming lfw_5590), for metrics that need background around the
//     face or a frame reaching well above the eyes (the forehead), which the
//     tightly cropped AFLW photos lack;
//   - glasses: the lines of testing.txt labelled as photos with glasses.
// No training program reads them: none opens testing.txt, and one that reads
// training.txt skips every line IsHeldOutTrainingLine names.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace photosets {

struct PhotoSet {
    const char* name;
    const char* list;    // file under faces/mtfl/
    const char* folder;  // only lines whose path starts so ("" all)
    int every;           // of the lines that pass, take one in `every`...
    int phase;           // ...the one at this place (0-based)
    int glasses = 0;     // 1: only lines labelled with glasses; 0: any line
};

inline const std::vector<PhotoSet>& Sets() {
    static const std::vector<PhotoSet> sets = {
        {"testing", "testing.txt", "", 1, 0},
        {"margin", "training.txt", "lfw_5590/", 5, 4},
        {"glasses", "testing.txt", "", 1, 0, 1},
    };
    return sets;
}

inline const PhotoSet* Find(const std::string& name) {
    for (const PhotoSet& s : Sets())
        if (name == s.name) return &s;
    return nullptr;
}

struct Photo {
    std::string path;
    float eyes[4];  // first (left) eye x, y, second eye x, y
    float nose[2] = {0, 0};
    bool hasNose = false;
};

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

// The photos of a set in file order; limit <= 0 takes all.
inline std::vector<Photo> Read(const std::string& dataDir, const PhotoSet& set, int limit = 0) {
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

}  // namespace photosets
